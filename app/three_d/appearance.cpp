/*
 * Gives a mesh its display colours and works out the lines drawn over it. with_appearance copies a
 * mesh record and paints its triangles from a palette that depends only on the seed and the part
 * number, so the small record saved by appearance_record, read back through color_seed_of, is
 * enough to repeat the colours. Outlines are split in two: contour_candidates does the slow part
 * that no view direction affects, pairing the triangles at each edge and keeping their normals,
 * and edge_segments then only compares signs for a given direction. Nothing is kept between calls,
 * and input arrays are read, not written.
 */
#include "app/three_d/appearance.h"

#include "platform/errors.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace korvex::three_d {

namespace {

// PCG64: 128-bit LCG state, XSL-RR 64-bit output.
class Pcg64 {
public:
    explicit Pcg64(std::uint64_t seed)
    {
        // Seed sequence: four SplitMix64 outputs of the seed give the initial state and stream.
        std::uint64_t mix = seed;
        // The declarators are evaluated from left to right, so a to d are four successive outputs;
        // reordering them would change the palette of every seed.
        const std::uint64_t a = splitmix(mix), b = splitmix(mix), c = splitmix(mix), d = splitmix(mix);
        const Uint128 init_state = (Uint128(a) << 64) | b;
        const Uint128 init_seq = (Uint128(c) << 64) | d;
        m_state = 0;
        // The low bit makes the increment odd, which the generator needs to run through all 2^128
        // states.
        m_increment = (init_seq << 1) | 1u;
        step();
        // The state is added between two steps, so the first number drawn already depends on both
        // the state and the stream.
        m_state += init_state;
        step();
    }

    std::uint64_t next()
    {
        step();
        const std::uint64_t folded = static_cast<std::uint64_t>(m_state >> 64) ^ static_cast<std::uint64_t>(m_state);
        // The top six bits of the state, so 0 to 63.
        const unsigned rotation = static_cast<unsigned>(m_state >> 122);
        // A rotation to the right. The mask covers rotation 0, where a plain 64 - 0 would shift by
        // the full word width, which is undefined; masked it becomes 0 and the value passes
        // unchanged.
        return (folded >> rotation) | (folded << ((64u - rotation) & 63u));
    }

    // Top 53 bits times 2^-53: uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    using Uint128 = unsigned __int128;
    // Saved seeds rely on this number and on those in splitmix: another value would recolour
    // existing models.
    static constexpr Uint128 MULTIPLIER = (Uint128(0x2360ED051FC65DA4ull) << 64) | 0x4385DF649FCCF645ull;

    // Advances x through the reference, so repeated calls walk along one sequence. Unsigned
    // wrap-around is part of the arithmetic.
    static std::uint64_t splitmix(std::uint64_t& x)
    {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    void step() { m_state = m_state * MULTIPLIER + m_increment; }

    Uint128 m_state = 0;
    Uint128 m_increment = 1;
};

// Hue is in turns, not degrees, and the result is red, green, blue. Hue 0.5 with s = v = 1 gives i
// = 3, f = 0, p = 0, q = 1, hence (0, 1, 1), cyan.
cv::Vec3d hsv_to_rgb(double h, double s, double v)
{
    const double i = std::floor(h * 6.0);
    const double f = h * 6.0 - i;
    const double p = v * (1.0 - s);
    const double q = v * (1.0 - s * f);
    const double t = v * (1.0 - s * (1.0 - f));
    // The second modulo brings negative sectors into range: hue -0.1 has i = -1, which becomes 5.
    // Hue 1.0 has i = 6 and wraps to 0.
    switch (((static_cast<int>(i) % 6) + 6) % 6) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
    }
}

// Reads float or double matrices only: whatever is not CV_32F is taken as double, so other depths
// have to be converted before.
cv::Vec3d row3(const cv::Mat& array, int row)
{
    if (array.depth() == CV_32F)
        return {array.at<float>(row, 0), array.at<float>(row, 1), array.at<float>(row, 2)};
    return {array.at<double>(row, 0), array.at<double>(row, 1), array.at<double>(row, 2)};
}

}  // namespace

// The first draw sets the starting hue, then each part takes two draws, saturation before value.
// Colours therefore do not depend on count: a longer palette begins with the same rows as a
// shorter one.
cv::Mat part_palette(std::uint64_t seed, int count)
{
    Pcg64 generator(seed);
    const double u0 = generator.uniform();
    cv::Mat palette(count, 3, CV_64F);
    for (int k = 0; k < count; ++k) {
        // Steps of the golden ratio's fraction keep neighbouring parts far apart in hue: from u0 =
        // 0.5 the hues run 0.5, 0.118, 0.736.
        const double hue = std::fmod(u0 + k * 0.61803398875, 1.0);
        const double saturation = 0.45 + (0.68 - 0.45) * generator.uniform();
        const double value = 0.72 + (0.94 - 0.72) * generator.uniform();
        const cv::Vec3d rgb = hsv_to_rgb(hue, saturation, value);
        for (int c = 0; c < 3; ++c)
            palette.at<double>(k, c) = rgb[c];
    }
    return palette;
}

std::optional<std::uint64_t> color_seed_of(const model::Json& value)
{
    if (value.is_null())
        return std::nullopt;
    // Tested before the signed case, because a seed above the signed 64-bit maximum would turn
    // negative there and be refused.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    throw UserError("保存的零件配色无效，请重新导入模型");
}

ModelMesh with_appearance(const ModelMesh& mesh, std::string_view style, std::optional<std::uint64_t> seed)
{
    if (std::find(RENDER_STYLES.begin(), RENDER_STYLES.end(), style) == RENDER_STYLES.end())
        throw UserError("未知的模型显示模式");
    // Copying the record copies matrix headers, so the pixel data is shared with the input;
    // colours are replaced as a whole below and never written in place.
    ModelMesh result = mesh;
    // Prefers the colours saved earlier. Otherwise a mesh already painted from a palette would
    // have that palette taken for its own colours, and dropping the seed could not bring the real
    // ones back.
    const std::optional<cv::Mat> source = mesh.original_colors ? mesh.original_colors : mesh.colors;
    result.render_style = std::string(style);
    result.color_seed = seed;
    // A mesh without colours still records style and seed but gets no palette.
    if (!source)
        return result;
    result.original_colors = source;
    if (!seed) {
        result.colors = source;
        return result;
    }
    const int count = static_cast<int>(mesh.parts.size());
    const cv::Mat palette = part_palette(*seed, count);
    // One part id per triangle is required; total() accepts them as a row or as a column.
    if (static_cast<int>(mesh.part_ids.total()) != mesh.triangle_count())
        throw UserError("无效的零件归属");
    cv::Mat ids;
    mesh.part_ids.reshape(1, mesh.triangle_count()).convertTo(ids, CV_32S);
    cv::Mat colors(mesh.triangle_count(), 3, CV_64F);
    for (int t = 0; t < colors.rows; ++t) {
        const int id = ids.at<int>(t);
        // The id picks a palette row, so it must lie below the number of parts.
        if (id < 0 || id >= count)
            throw UserError("无效的零件归属");
        palette.row(id).copyTo(colors.row(t));
    }
    result.colors = colors;
    return result;
}

model::Json appearance_record(const ModelMesh& mesh)
{
    model::Json record = model::Json::object();
    // A mesh that never had a style set is recorded as "shaded", and a missing seed as null, which
    // color_seed_of reads back as none.
    record["render_style"] = mesh.render_style.value_or("shaded");
    record["color_seed"] = mesh.color_seed ? model::Json(*mesh.color_seed) : model::Json(nullptr);
    return record;
}

namespace {

// The array itself when it already has that depth and is continuous, else a converted copy.
cv::Mat with_depth(const cv::Mat& array, int depth)
{
    // Continuity matters because part ids are later read through a single pointer. The result may
    // share the caller's data and is for reading only.
    if (array.depth() == depth && array.isContinuous())
        return array;
    cv::Mat converted;
    array.convertTo(converted, depth);
    return converted;
}

// One side of a triangle edge: its welded end points (low < high unless the edge collapsed), the part, and
// which side it is.
struct HalfEdge {
    // Welded ids, not mesh vertex indices, so corners stored twice at one position compare equal.
    std::uint32_t low, high;
    std::uint32_t part;  // biased: unsigned order is the order of the signed part ids
    // Names both triangle and side: index % m is the triangle, index / m the corner pair.
    std::uint32_t index;
};

// Sorts by (part, low, high) and keeps the given order among equals: a counting sort by low end, then the few
// edges of one low end by high end, then a byte-wise counting sort by part (skipped when all share it). Several
// times faster than a comparison sort of the whole array.
void sort_half_edges(std::vector<HalfEdge>& records, std::size_t vertex_count)
{
    std::vector<HalfEdge> scratch(records.size());
    // Welded ids are below vertex_count. For low ends 0, 0, 2 and three vertices the counts are 0,
    // 2, 0, 1 and the sums 0, 2, 2, 3, so the edge at vertex 2 goes to slot 2.
    std::vector<std::uint32_t> end(vertex_count + 1, 0);
    for (const HalfEdge& e : records)
        ++end[e.low + 1];
    for (std::size_t v = 0; v < vertex_count; ++v)
        end[v + 1] += end[v];
    // Placing moves each entry from the start of its range to the end, which is why the loop below
    // can take end[v] as the limit of vertex v.
    for (const HalfEdge& e : records)
        scratch[end[e.low]++] = e;
    const auto by_high = [](const HalfEdge& a, const HalfEdge& b) { return a.high < b.high; };
    std::size_t from = 0;
    for (std::size_t v = 0; v < vertex_count; ++v) {
        const auto first = scratch.begin() + static_cast<std::ptrdiff_t>(from);
        const auto last = scratch.begin() + static_cast<std::ptrdiff_t>(end[v]);
        if (last - first > 32) {
            std::stable_sort(first, last, by_high);
        } else {
            // Insertion sort for short ranges. Only a strictly smaller high end moves forward, so
            // equals keep their order; the start expression stays at last when the range is empty.
            for (auto it = first + (first != last); it < last; ++it)
                for (auto at = it; at > first && by_high(*at, *(at - 1)); --at)
                    std::iter_swap(at, at - 1);
        }
        from = end[v];
    }
    records.swap(scratch);
    // Goes from the lowest byte to the highest. Each pass is stable, so it keeps the order of the
    // earlier passes and of the low and high ends within equal bytes.
    for (int shift = 0; shift < 32; shift += 8) {
        std::array<std::size_t, 257> next{};
        for (const HalfEdge& e : records)
            ++next[((e.part >> shift) & 0xFFu) + 1];
        // A count equal to the whole size means all records share this byte and the pass would
        // move nothing. A mesh of one part skips all four.
        if (std::any_of(next.begin(), next.end(), [&](std::size_t c) { return c == records.size(); }))
            continue;
        for (int b = 0; b < 256; ++b)
            next[b + 1] += next[b];
        for (const HalfEdge& e : records)
            scratch[next[(e.part >> shift) & 0xFFu]++] = e;
        records.swap(scratch);
    }
}

}  // namespace

Contours contour_candidates(const cv::Mat& vertices_in, const cv::Mat& triangles_in, const cv::Mat& part_ids_in)
{
    const cv::Mat vertices = with_depth(vertices_in, CV_64F);
    const cv::Mat triangles = with_depth(triangles_in, CV_32S);
    const cv::Mat part_ids = part_ids_in.empty() ? cv::Mat() : with_depth(part_ids_in, CV_32S);
    const int n = vertices_in.rows;
    const int m = triangles_in.rows;
    if (m > 0 && (triangles.cols != 3 || vertices.cols != 3 || (!part_ids.empty() && int(part_ids.total()) != m)))
        throw ProgrammingError("contour_candidates: arrays of mismatched shapes");
    // Half-edge indices are 32 bits wide and there are three per triangle.
    if (3 * static_cast<std::uint64_t>(m) > UINT32_MAX)
        throw ProgrammingError("contour_candidates: too many triangles");
    // Checked before the parallel loops, which use the indices without looking at them again.
    for (int t = 0; t < m; ++t) {
        const int* corners = triangles.ptr<int>(t);
        for (int k = 0; k < 3; ++k)
            if (corners[k] < 0 || corners[k] >= n)
                throw ProgrammingError("contour_candidates: vertex index " + std::to_string(corners[k]) + " of " +
                                       std::to_string(n));
    }
    const int* parts = part_ids.empty() ? nullptr : part_ids.ptr<int>();

    // Every step below is independent per triangle, vertex or candidate, so each runs side by side in ranges.
    std::vector<cv::Vec3d> face_normals(m);
    cv::parallel_for_(cv::Range(0, m), [&](const cv::Range& range) {
        for (int t = range.start; t < range.end; ++t) {
            const int* corners = triangles.ptr<int>(t);
            const cv::Vec3d a = row3(vertices, corners[0]);
            const cv::Vec3d b = row3(vertices, corners[1]);
            const cv::Vec3d c = row3(vertices, corners[2]);
            const cv::Vec3d normal = (b - a).cross(c - a);
            // The lower bound leaves a triangle without area a zero normal instead of a division
            // by zero.
            face_normals[t] = normal / std::max(cv::norm(normal), 1e-20);
        }
    });

    // Weld vertices that quantise to one integer triple, so duplicated corners still pair up.
    cv::Vec3d low(0, 0, 0), high(0, 0, 0);
    for (int v = 0; v < n; ++v) {
        const cv::Vec3d p = row3(vertices, v);
        for (int c = 0; c < 3; ++c) {
            low[c] = v == 0 ? p[c] : std::min(low[c], p[c]);
            high[c] = v == 0 ? p[c] : std::max(high[c], p[c]);
        }
    }
    const double extent = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    // The cell scales with the model: an extent of 100 gives 1e-8, so offsets of 2.0e-8 and 2.3e-8
    // both round to 2 and weld. The floor keeps the divisor above zero when all points coincide.
    const double weld = std::max(extent * 1e-10, 1e-12);
    // Each vertex's quantised position beside its index, sorted by position (sorting the pairs themselves rather
    // than indices into the positions keeps the sort in cache).
    std::vector<std::pair<std::array<double, 3>, int>> by_position(n);
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& range) {
        for (int v = range.start; v < range.end; ++v) {
            const cv::Vec3d p = row3(vertices, v);
            for (int c = 0; c < 3; ++c) {
                const double q = std::nearbyint((p[c] - low[c]) / weld);
                // Non-finite coordinates all weld into one point rather than break the ordering.
                by_position[v].first[c] = std::isnan(q) ? std::numeric_limits<double>::infinity() : q;
            }
            by_position[v].second = v;
        }
    });
    // Only positions are compared; the order among equal ones is open, which does no harm since
    // they all receive the same id.
    std::sort(by_position.begin(), by_position.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> welded(n);
    std::uint32_t id = 0;
    for (int k = 0; k < n; ++k) {
        if (k > 0 && by_position[k].first != by_position[k - 1].first)
            ++id;
        welded[by_position[k].second] = id;
    }

    // Half edge i is corner pair i / m of triangle i % m; the sort keeps them in that order within one edge.
    const int corner_pairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    const auto um = static_cast<std::uint32_t>(m);
    // Returns mesh indices rather than welded ids, because callers look up positions with them.
    auto ends = [&](std::uint32_t index) {  // low and high vertex, triangle
        const int t = static_cast<int>(index % um);
        const int* corners = triangles.ptr<int>(t);
        const auto& pair = corner_pairs[index / um];
        return std::array<int, 3>{std::min(corners[pair[0]], corners[pair[1]]),
                                  std::max(corners[pair[0]], corners[pair[1]]), t};
    };
    std::vector<HalfEdge> half_edges(3 * static_cast<std::size_t>(m));
    cv::parallel_for_(cv::Range(0, m), [&](const cv::Range& range) {
        for (int t = range.start; t < range.end; ++t) {
            // Biased so that the unsigned digits order negative part ids first.
            const std::uint32_t part = static_cast<std::uint32_t>(parts ? parts[t] : 0) ^ 0x80000000u;
            for (std::uint32_t side = 0; side < 3; ++side) {
                const std::uint32_t index = side * um + static_cast<std::uint32_t>(t);
                const auto [a, b, owner] = ends(index);
                // Low and high are taken anew, since welded ids need not follow the order of mesh
                // indices. Each side writes only its own slot, so the ranges need no lock.
                half_edges[index] = {std::min(welded[a], welded[b]), std::max(welded[a], welded[b]), part, index};
            }
        }
    });
    sort_half_edges(half_edges, static_cast<std::size_t>(n));

    // Neighbours in the sorted order that share an edge of one part and meet at an angle; ranges are joined in
    // order afterwards.
    const int pairs = std::max(static_cast<int>(half_edges.size()) - 1, 0);
    // At least about 4096 pairs per chunk: 40000 pairs on 8 threads give min(32, 9) = 9 chunks,
    // and a small mesh runs as one.
    const int chunks = std::min(std::max(cv::getNumThreads(), 1) * 4, std::max(pairs / 4096, 1));
    std::vector<std::vector<std::array<std::uint32_t, 2>>> found(static_cast<std::size_t>(chunks));
    cv::parallel_for_(cv::Range(0, chunks), [&](const cv::Range& range) {
        for (int chunk = range.start; chunk < range.end; ++chunk) {
            // One chunk ends where the next begins, so no pair is missed or taken twice, and k + 1
            // stays inside the array.
            const std::size_t from = static_cast<std::size_t>(pairs) * chunk / chunks;
            const std::size_t to = static_cast<std::size_t>(pairs) * (chunk + 1) / chunks;
            for (std::size_t k = from; k < to; ++k) {
                const HalfEdge& first = half_edges[k];
                const HalfEdge& second = half_edges[k + 1];
                // An edge with a single triangle has no equal neighbour and is dropped; one shared
                // by three gives two pairs, first with second and second with third.
                if (first.low != second.low || first.high != second.high || first.part != second.part)
                    continue;
                const auto [a, b, owner] = ends(first.index);
                const double dot = face_normals[owner].dot(face_normals[second.index % um]);
                // The absolute value also drops flat neighbours with opposite winding, whose dot
                // is -1. The limit is an angle of about 0.0026 degrees. Edges whose ends weld
                // together have no length and are left out.
                if (std::fabs(dot) < 0.999999999 && welded[a] != welded[b])
                    found[static_cast<std::size_t>(chunk)].push_back({first.index, second.index});
            }
        }
    });
    // Joining in chunk order makes the result the same for any number of threads.
    std::vector<std::array<std::uint32_t, 2>> kept;
    for (const auto& part : found)
        kept.insert(kept.end(), part.begin(), part.end());

    Contours contours;
    const int k = static_cast<int>(kept.size());
    contours.points.create(k, 2, CV_32FC3);
    contours.first_normals.create(k, 3, CV_32F);
    contours.second_normals.create(k, 3, CV_32F);
    cv::parallel_for_(cv::Range(0, k), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            // End points come from the first triangle's own corners; the second supplies only its
            // normal.
            const auto [low_vertex, high_vertex, first_owner] = ends(kept[r][0]);
            const int second_owner = static_cast<int>(kept[r][1] % um);
            contours.points.at<cv::Vec3f>(r, 0) = cv::Vec3f(row3(vertices, low_vertex));
            contours.points.at<cv::Vec3f>(r, 1) = cv::Vec3f(row3(vertices, high_vertex));
            for (int c = 0; c < 3; ++c) {
                contours.first_normals.at<float>(r, c) = static_cast<float>(face_normals[first_owner][c]);
                contours.second_normals.at<float>(r, c) = static_cast<float>(face_normals[second_owner][c]);
            }
        }
    });
    return contours;
}

cv::Mat edge_segments(const ModelMesh& mesh, const cv::Vec3d& front)
{
    // Typed from the start, so a mesh without any lines still returns a 0 × 2 matrix of the
    // promised type.
    cv::Mat features(0, 2, CV_32FC3);
    if (mesh.edges && !mesh.edges->empty())
        mesh.edges->convertTo(features, CV_32FC3);
    if (!mesh.contours || mesh.contours->points.rows == 0)
        return features;
    const Contours& candidates = *mesh.contours;
    // Both normals are read by the row of the point pair, so all three arrays must have equal
    // rows.
    if (candidates.first_normals.rows != candidates.points.rows ||
        candidates.second_normals.rows != candidates.points.rows || candidates.first_normals.cols != 3 ||
        candidates.second_normals.cols != 3)
        throw UserError("模型轮廓不完整");
    std::vector<int> outlines;
    for (int r = 0; r < candidates.points.rows; ++r) {
        const double da = row3(candidates.first_normals, r).dot(front);
        const double db = row3(candidates.second_normals, r).dot(front);
        // An edge is an outline when one face looks towards front and the other away: 0.3 and -0.2
        // qualify, 0 and 0.5 do not. Only signs count, so front need not have unit length.
        if ((da >= 0.0) != (db >= 0.0))
            outlines.push_back(r);
    }
    if (outlines.empty())
        return features;
    cv::Mat points;
    candidates.points.convertTo(points, CV_32FC3);
    // Feature edges keep the first rows and outlines follow in candidate order.
    cv::Mat result(features.rows + static_cast<int>(outlines.size()), 2, CV_32FC3);
    if (features.rows > 0)
        features.copyTo(result.rowRange(0, features.rows));
    for (int k = 0; k < static_cast<int>(outlines.size()); ++k)
        points.row(outlines[k]).copyTo(result.row(features.rows + k));
    return result;
}

}  // namespace korvex::three_d
