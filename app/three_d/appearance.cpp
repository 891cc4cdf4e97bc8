#include "app/three_d/appearance.h"

#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace korvex::three_d {

namespace {

// PCG64: 128-bit LCG state, XSL-RR 64-bit output.
class Pcg64 {
public:
    explicit Pcg64(std::uint64_t seed)
    {
        // Seed sequence: four SplitMix64 outputs of the seed give the initial state and stream.
        std::uint64_t mix = seed;
        const std::uint64_t a = splitmix(mix), b = splitmix(mix), c = splitmix(mix), d = splitmix(mix);
        const Uint128 init_state = (Uint128(a) << 64) | b;
        const Uint128 init_seq = (Uint128(c) << 64) | d;
        m_state = 0;
        m_increment = (init_seq << 1) | 1u;
        step();
        m_state += init_state;
        step();
    }

    std::uint64_t next()
    {
        step();
        const std::uint64_t folded = static_cast<std::uint64_t>(m_state >> 64) ^ static_cast<std::uint64_t>(m_state);
        const unsigned rotation = static_cast<unsigned>(m_state >> 122);
        return (folded >> rotation) | (folded << ((64u - rotation) & 63u));
    }

    // Top 53 bits times 2^-53: uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    using Uint128 = unsigned __int128;
    static constexpr Uint128 MULTIPLIER = (Uint128(0x2360ED051FC65DA4ull) << 64) | 0x4385DF649FCCF645ull;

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

cv::Vec3d hsv_to_rgb(double h, double s, double v)
{
    const double i = std::floor(h * 6.0);
    const double f = h * 6.0 - i;
    const double p = v * (1.0 - s);
    const double q = v * (1.0 - s * f);
    const double t = v * (1.0 - s * (1.0 - f));
    switch (((static_cast<int>(i) % 6) + 6) % 6) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
    }
}

cv::Vec3d row3(const cv::Mat& array, int row)
{
    if (array.depth() == CV_32F)
        return {array.at<float>(row, 0), array.at<float>(row, 1), array.at<float>(row, 2)};
    return {array.at<double>(row, 0), array.at<double>(row, 1), array.at<double>(row, 2)};
}

}  // namespace

cv::Mat part_palette(std::uint64_t seed, int count)
{
    Pcg64 generator(seed);
    const double u0 = generator.uniform();
    cv::Mat palette(count, 3, CV_64F);
    for (int k = 0; k < count; ++k) {
        const double hue = std::fmod(u0 + k * 0.61803398875, 1.0);
        const double saturation = 0.45 + (0.68 - 0.45) * generator.uniform();
        const double value = 0.72 + (0.94 - 0.72) * generator.uniform();
        const cv::Vec3d rgb = hsv_to_rgb(hue, saturation, value);
        for (int c = 0; c < 3; ++c)
            palette.at<double>(k, c) = rgb[c];
    }
    return palette;
}

ModelMesh with_appearance(const ModelMesh& mesh, std::string_view style, std::optional<std::uint64_t> seed)
{
    if (std::find(RENDER_STYLES.begin(), RENDER_STYLES.end(), style) == RENDER_STYLES.end())
        throw UserError("未知的模型显示模式");
    ModelMesh result = mesh;
    const std::optional<cv::Mat> source = mesh.original_colors ? mesh.original_colors : mesh.colors;
    result.render_style = std::string(style);
    result.color_seed = seed;
    if (!source)
        return result;
    result.original_colors = source;
    if (!seed) {
        result.colors = source;
        return result;
    }
    const int count = static_cast<int>(mesh.parts.size());
    const cv::Mat palette = part_palette(*seed, count);
    if (static_cast<int>(mesh.part_ids.total()) != mesh.triangle_count())
        throw UserError("无效的零件归属");
    cv::Mat ids;
    mesh.part_ids.reshape(1, mesh.triangle_count()).convertTo(ids, CV_32S);
    cv::Mat colors(mesh.triangle_count(), 3, CV_64F);
    for (int t = 0; t < colors.rows; ++t) {
        const int id = ids.at<int>(t);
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
    record["render_style"] = mesh.render_style.value_or("shaded");
    record["color_seed"] = mesh.color_seed ? model::Json(*mesh.color_seed) : model::Json(nullptr);
    return record;
}

Contours contour_candidates(const cv::Mat& vertices_in, const cv::Mat& triangles_in, const cv::Mat& part_ids_in)
{
    cv::Mat vertices, triangles, part_ids;
    vertices_in.convertTo(vertices, CV_64F);
    triangles_in.convertTo(triangles, CV_32S);
    if (!part_ids_in.empty())
        part_ids_in.convertTo(part_ids, CV_32S);
    const int n = vertices_in.rows;
    const int m = triangles_in.rows;
    if (m > 0 && (triangles.cols != 3 || vertices.cols != 3 || (!part_ids.empty() && int(part_ids.total()) != m)))
        throw ProgrammingError("contour_candidates: arrays of mismatched shapes");
    for (int t = 0; t < m; ++t)
        for (int k = 0; k < 3; ++k)
            if (triangles.at<int>(t, k) < 0 || triangles.at<int>(t, k) >= n)
                throw ProgrammingError("contour_candidates: vertex index " + std::to_string(triangles.at<int>(t, k)) +
                                       " of " + std::to_string(n));

    std::vector<cv::Vec3d> face_normals(m);
    for (int t = 0; t < m; ++t) {
        const cv::Vec3d a = row3(vertices, triangles.at<int>(t, 0));
        const cv::Vec3d b = row3(vertices, triangles.at<int>(t, 1));
        const cv::Vec3d c = row3(vertices, triangles.at<int>(t, 2));
        const cv::Vec3d normal = (b - a).cross(c - a);
        face_normals[t] = normal / std::max(cv::norm(normal), 1e-20);
    }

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
    const double weld = std::max(extent * 1e-10, 1e-12);
    std::vector<std::array<double, 3>> quantised(n);
    for (int v = 0; v < n; ++v) {
        const cv::Vec3d p = row3(vertices, v);
        for (int c = 0; c < 3; ++c) {
            const double q = std::nearbyint((p[c] - low[c]) / weld);
            // Non-finite coordinates all weld into one point rather than break the ordering.
            quantised[v][c] = std::isnan(q) ? std::numeric_limits<double>::infinity() : q;
        }
    }
    std::vector<int> by_position(n);
    std::iota(by_position.begin(), by_position.end(), 0);
    std::sort(by_position.begin(), by_position.end(), [&](int a, int b) { return quantised[a] < quantised[b]; });
    std::vector<std::int64_t> welded(n);
    std::int64_t id = -1;
    for (int k = 0; k < n; ++k) {
        if (k == 0 || quantised[by_position[k]] != quantised[by_position[k - 1]])
            ++id;
        welded[by_position[k]] = id;
    }

    struct HalfEdge {
        int part;
        std::int64_t key;
        int low_vertex, high_vertex, owner;
        std::int64_t welded_low, welded_high;
    };
    std::vector<HalfEdge> half_edges;
    half_edges.reserve(3 * static_cast<std::size_t>(m));
    const int corner_pairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (const auto& pair : corner_pairs)
        for (int t = 0; t < m; ++t) {
            const int a = triangles.at<int>(t, pair[0]);
            const int b = triangles.at<int>(t, pair[1]);
            HalfEdge e;
            e.low_vertex = std::min(a, b);
            e.high_vertex = std::max(a, b);
            e.owner = t;
            e.welded_low = std::min(welded[e.low_vertex], welded[e.high_vertex]);
            e.welded_high = std::max(welded[e.low_vertex], welded[e.high_vertex]);
            e.key = e.welded_low * n + e.welded_high;
            e.part = part_ids.empty() ? 0 : part_ids.at<int>(t);
            half_edges.push_back(e);
        }
    std::stable_sort(half_edges.begin(), half_edges.end(), [](const HalfEdge& a, const HalfEdge& b) {
        return a.part != b.part ? a.part < b.part : a.key < b.key;
    });

    std::vector<std::array<int, 2>> kept;
    for (std::size_t k = 0; k + 1 < half_edges.size(); ++k) {
        const HalfEdge& first = half_edges[k];
        const HalfEdge& second = half_edges[k + 1];
        if (first.key != second.key || first.part != second.part)
            continue;
        const double dot = face_normals[first.owner].dot(face_normals[second.owner]);
        if (std::fabs(dot) < 0.999999999 && first.welded_low != first.welded_high)
            kept.push_back({static_cast<int>(k), static_cast<int>(k + 1)});
    }

    Contours contours;
    const int k = static_cast<int>(kept.size());
    contours.points.create(k, 2, CV_32FC3);
    contours.first_normals.create(k, 3, CV_32F);
    contours.second_normals.create(k, 3, CV_32F);
    for (int r = 0; r < k; ++r) {
        const HalfEdge& first = half_edges[kept[r][0]];
        const HalfEdge& second = half_edges[kept[r][1]];
        contours.points.at<cv::Vec3f>(r, 0) = cv::Vec3f(row3(vertices, first.low_vertex));
        contours.points.at<cv::Vec3f>(r, 1) = cv::Vec3f(row3(vertices, first.high_vertex));
        for (int c = 0; c < 3; ++c) {
            contours.first_normals.at<float>(r, c) = static_cast<float>(face_normals[first.owner][c]);
            contours.second_normals.at<float>(r, c) = static_cast<float>(face_normals[second.owner][c]);
        }
    }
    return contours;
}

cv::Mat edge_segments(const ModelMesh& mesh, const cv::Vec3d& front)
{
    cv::Mat features(0, 2, CV_32FC3);
    if (mesh.edges && !mesh.edges->empty())
        mesh.edges->convertTo(features, CV_32FC3);
    if (!mesh.contours || mesh.contours->points.rows == 0)
        return features;
    const Contours& candidates = *mesh.contours;
    if (candidates.first_normals.rows != candidates.points.rows ||
        candidates.second_normals.rows != candidates.points.rows || candidates.first_normals.cols != 3 ||
        candidates.second_normals.cols != 3)
        throw UserError("模型轮廓不完整");
    std::vector<int> outlines;
    for (int r = 0; r < candidates.points.rows; ++r) {
        const double da = row3(candidates.first_normals, r).dot(front);
        const double db = row3(candidates.second_normals, r).dot(front);
        if ((da >= 0.0) != (db >= 0.0))
            outlines.push_back(r);
    }
    if (outlines.empty())
        return features;
    cv::Mat points;
    candidates.points.convertTo(points, CV_32FC3);
    cv::Mat result(features.rows + static_cast<int>(outlines.size()), 2, CV_32FC3);
    if (features.rows > 0)
        features.copyTo(result.rowRange(0, features.rows));
    for (int k = 0; k < static_cast<int>(outlines.size()); ++k)
        points.row(outlines[k]).copyTo(result.row(features.rows + k));
    return result;
}

}  // namespace korvex::three_d
