/*
 * Turns a mesh into one flat vertex record per triangle corner and, for each camera direction, the
 * order in which to draw them. The constructor validates the arrays, fills the position and normal
 * columns and the triangle centres, then hands over to update for colour, opacity and the opaque
 * and transparent lists. The indices method only reads those lists and the centres, so a camera
 * turn leaves the vertex data untouched. same_geometry compares array identity, which is the
 * condition under which update may replace a full rebuild.
 */
#include "app/three_d/indexed_payload.h"

#include "platform/errors.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace korvex::three_d {

namespace {

// Rows of three doubles, whatever the stored depth.
cv::Mat as_doubles(const cv::Mat& array)
{
    // Returned without copying: the result shares the caller's buffer, so it is for reading only.
    if (array.depth() == CV_64F && array.isContinuous())
        return array;
    cv::Mat out;
    array.convertTo(out, CV_64F);
    return out;
}

bool is_rows_of_three(const cv::Mat& array, int rows)
{
    return array.dims == 2 && array.channels() == 1 && array.cols == 3 && array.rows == rows;
}

// One opacity per triangle: the record's, or ones.
cv::Mat opacities_of(const ModelMesh& mesh, int triangles)
{
    if (!mesh.preview_opacity)
        return cv::Mat(triangles, 1, CV_32F, cv::Scalar(1.0f));
    const cv::Mat& alpha = *mesh.preview_opacity;
    // The count check also makes the reshape below valid, so a row or a column of opacities is
    // accepted: 1 x 4 for four triangles becomes 4 x 1.
    if (static_cast<int>(alpha.total()) != triangles || alpha.channels() != 1)
        throw UserError("三维透明渲染数组无效。");
    cv::Mat out;
    alpha.reshape(1, triangles).convertTo(out, CV_32F);
    return out;
}

struct SortItem {
    std::uint32_t key;
    int triangle;
};

// Unsigned keys whose integer order is the numeric order of the depths; NaN sorts farthest, and −0 is 0 so that
// it ties with it.
std::uint32_t orderable_key(double depth)
{
    float value = std::isnan(depth) ? -std::numeric_limits<float>::infinity() : static_cast<float>(depth);
    // −0 compares equal to 0, so this assignment clears its sign bit. Otherwise −0 would get key
    // 0x7FFFFFFF and 0 would get 0x80000000.
    if (value == 0.0f)
        value = 0.0f;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // Negative floats have bit patterns that grow as the value falls, so they are inverted; the
    // others get the top bit and land above them. −1 gives 0x407FFFFF, 0 gives 0x80000000 and 1
    // gives 0xBF800000.
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

// Least significant byte first, each pass stable: equal keys keep their input order.
void stable_radix_sort(std::vector<SortItem>& items)
{
    std::vector<SortItem> spare(items.size());
    for (int shift = 0; shift < 32; shift += 8) {
        std::array<std::size_t, 257> start{};
        // Counting one slot higher makes the running sum leave in start[b] the number of items
        // with a smaller byte, which is where byte b begins. Bytes 2, 0, 2 give starts 0, 1, 1 for
        // bytes 0, 1, 2.
        for (const SortItem& item : items)
            ++start[((item.key >> shift) & 0xFFu) + 1];
        for (std::size_t b = 1; b < start.size(); ++b)
            start[b] += start[b - 1];
        for (const SortItem& item : items)
            spare[start[(item.key >> shift) & 0xFFu]++] = item;
        items.swap(spare);
    }
}

}  // namespace

IndexedPayload::IndexedPayload(const ModelMesh& mesh) : vertices(mesh.vertices), triangles(mesh.triangles)
{
    const int n = vertices.rows;
    const int m = triangles.rows;
    if (m > 0 && (triangles.dims != 2 || triangles.channels() != 1 || triangles.cols != 3 ||
                  (vertices.cols != 3 || vertices.channels() != 1)))
        throw UserError("无效的模型三角面");
    // Normals go by vertex (n rows), colours by triangle (m rows); a mesh without triangles needs
    // neither.
    if (m > 0 && (!is_rows_of_three(mesh.normals, n) || !mesh.colors || !is_rows_of_three(*mesh.colors, m)))
        throw UserError("模型法线或颜色不完整");
    cv::Mat corners;
    // Changing the row count in reshape needs continuous memory, hence the clone. Entry 3t + k is
    // then corner k of triangle t.
    if (m > 0)
        (triangles.isContinuous() ? triangles : triangles.clone()).reshape(1, m * 3).convertTo(corners, CV_32S);
    for (int i = 0; i < corners.rows; ++i) {
        // The parallel loop below uses these values as row numbers without checking them again.
        const int v = corners.at<int>(i);
        if (v < 0 || v >= n)
            throw UserError("无效的模型索引");
    }

    const cv::Mat positions = n > 0 ? as_doubles(vertices) : cv::Mat(0, 3, CV_64F);
    const cv::Mat normals = m > 0 ? as_doubles(mesh.normals) : cv::Mat(0, 3, CV_64F);
    double largest = 0.0;
    for (int v = 0; v < n; ++v) {
        const double* p = positions.ptr<double>(v);
        largest = std::max(largest, p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    }
    // The floor keeps the division below defined when there are no vertices or all lie at the
    // origin. With (3, 4, 0) as the farthest vertex the radius is 5 and its record starts 0.6,
    // 0.8, 0.
    radius = std::max(1e-12, std::sqrt(largest));

    centres.resize(m);
    data.create(3 * m, VERTEX_FLOATS, CV_32F);
    const int* corner = corners.empty() ? nullptr : corners.ptr<int>();
    // No lock is needed: triangle t writes only records 3t to 3t + 2 and its own centre.
    cv::parallel_for_(cv::Range(0, m), [&](const cv::Range& range) {
        for (int t = range.start; t < range.end; ++t) {
            cv::Vec3d centre(0, 0, 0);
            for (int k = 0; k < 3; ++k) {
                const int v = corner[3 * t + k];
                const double* p = positions.ptr<double>(v);
                const double* nv = normals.ptr<double>(v);
                float* record = data.ptr<float>(3 * t + k);
                for (int c = 0; c < 3; ++c) {
                    record[c] = static_cast<float>(p[c] / radius);
                    record[3 + c] = static_cast<float>(nv[c]);
                    centre[c] += p[c];
                }
            }
            centres[t] = centre / 3.0;
        }
    });
    // Comes last because it writes into the records allocated above and takes the triangle count
    // from the member.
    update(mesh);
}

void IndexedPayload::update(const ModelMesh& mesh)
{
    const int m = triangles.rows;
    if (m > 0 && (!mesh.colors || !is_rows_of_three(*mesh.colors, m)))
        throw UserError("模型法线或颜色不完整");
    const cv::Mat colors = m > 0 ? as_doubles(*mesh.colors) : cv::Mat(0, 3, CV_64F);
    const cv::Mat alpha = opacities_of(mesh, m);
    // Bad colours or opacities have been refused by now, so a refused update leaves the earlier
    // lists and records as they were.
    opaque.clear();
    transparent.clear();
    for (int t = 0; t < m; ++t) {
        const float a = alpha.at<float>(t);
        const double* rgb = colors.ptr<double>(t);
        for (int k = 0; k < 3; ++k) {
            float* record = data.ptr<float>(3 * t + k);
            for (int c = 0; c < 3; ++c)
                record[6 + c] = static_cast<float>(rgb[c]);
            record[9] = a;
        }
        // NaN fails both comparisons and, like zero or a negative opacity, puts the triangle in
        // neither list: its records stay in data but no index names them.
        if (a >= 1.0f)
            opaque.push_back(t);
        else if (a > 0.0f)
            transparent.push_back(t);
    }
}

IndexList IndexedPayload::indices(const cv::Vec3d& front) const
{
    // Depths as single-precision keys, sorted by a stable radix sort: a turn of a large translucent model sorts
    // close to a million triangles per frame. Rounding to float is monotonic, so it can only turn depths a few
    // parts in ten million apart into ties, which then keep ascending triangle order.
    std::vector<SortItem> keyed(transparent.size());
    for (std::size_t i = 0; i < transparent.size(); ++i) {
        const int t = transparent[i];
        // Ascending keys put the smallest projection on front first, and that counts as the
        // farthest triangle.
        keyed[i] = {orderable_key(centres[t].dot(front)), t};
    }
    stable_radix_sort(keyed);

    IndexList list;
    list.indices.reserve(3 * (opaque.size() + keyed.size()));
    const auto add = [&list](int t) {
        // Corners are not shared between triangles, so the indices follow from the number alone:
        // triangle 2 uses 6, 7 and 8.
        const auto first = static_cast<std::uint32_t>(3 * t);
        list.indices.insert(list.indices.end(), {first, first + 1, first + 2});
    };
    for (const int t : opaque)
        add(t);
    for (const SortItem& item : keyed)
        add(item.triangle);
    list.count = static_cast<int>(list.indices.size());
    // Counted in indices, not triangles: two opaque and one translucent triangle give count 9 and
    // opaque_count 6.
    list.opaque_count = static_cast<int>(3 * opaque.size());
    return list;
}

bool IndexedPayload::same_geometry(const ModelMesh& mesh) const
{
    // The payload's own references keep the buffers alive, so an equal address cannot be a freed
    // and reused one. Values edited in place go unnoticed.
    const auto same = [](const cv::Mat& a, const cv::Mat& b) {
        return a.data == b.data && a.u == b.u && a.size == b.size && a.type() == b.type();
    };
    return same(vertices, mesh.vertices) && same(triangles, mesh.triangles);
}

void check_indices(const IndexList& list, int vertex_records)
{
    if (list.count != static_cast<int>(list.indices.size()) || list.opaque_count < 0 ||
        list.opaque_count > list.count)
        throw ProgrammingError("check_indices: counts " + std::to_string(list.count) + ", " +
                               std::to_string(list.opaque_count) + " for " +
                               std::to_string(list.indices.size()) + " indices");
    // Without the clamp a negative record count would convert to a huge unsigned limit and let
    // indices through; as 0 it refuses every index.
    const auto limit = static_cast<std::uint32_t>(std::max(vertex_records, 0));
    for (const std::uint32_t index : list.indices)
        if (index >= limit)
            throw UserError("无效的模型索引");
}

}  // namespace korvex::three_d
