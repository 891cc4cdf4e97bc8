#include "native/render_native.h"
#include "native/strided.h"

#include <opencv2/core/utility.hpp>

#include <immintrin.h>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>
#include <string>

namespace korvex::native {

Strided strided(const cv::Mat& m, std::size_t element_size, const char* kernel)
{
    if (m.elemSize1() != element_size)
        throw TypeError(std::string(kernel) + ": array of element size " + std::to_string(m.elemSize1()) +
                        " where " + std::to_string(element_size) + " is needed");
    Strided s;
    s.data = m.data;
    const int channels = m.channels();
    s.ndim = m.dims + (channels > 1 ? 1 : 0);
    if (s.ndim > 4)
        throw ValueError("");
    for (int d = 0; d < m.dims; ++d) {
        s.shape[d] = m.size[d];
        s.stride[d] = static_cast<std::int64_t>(m.step[d]);
    }
    if (channels > 1) {
        s.shape[m.dims] = channels;
        s.stride[m.dims] = static_cast<std::int64_t>(m.elemSize1());
    }
    return s;
}

Light make_light()
{
    const double x = -0.3, y = 0.45, z = 0.84;
    const double length = std::sqrt(x * x + y * y + z * z);
    Light light{x / length, y / length, z / length, 0, 0, 0};
    const double hx = light.lx, hy = light.ly, hz = light.lz + 1.0;
    const double half_length = std::sqrt(hx * hx + hy * hy + hz * hz);
    light.hx = hx / half_length;
    light.hy = hy / half_length;
    light.hz = hz / half_length;
    return light;
}

namespace {

// Large result buffers are first touched by the fill below; on huge pages that costs a fraction of the page faults.
void prefer_huge_pages(cv::Mat& buffer)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t PAGE = 2u << 20;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(buffer.data) + PAGE - 1) & ~(PAGE - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(buffer.data + buffer.total() * buffer.elemSize()) &
                               ~(PAGE - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint: failure changes nothing
#else
    (void)buffer;
#endif
}

int checked_extent(std::int64_t value)
{
    if (value < 0)
        throw ValueError("raster: negative canvas size");
    if (value > std::numeric_limits<int>::max())
        throw ValueError("raster: canvas size too large");
    return static_cast<int>(value);
}

}  // namespace

namespace {

// One triangle's image-space constants, computed the same way wherever they are needed so that the depth pass
// and the shading pass see bit-identical weights.
struct Corners {
    std::int32_t i0, i1, i2;
    double x0, y0, z0, x1, y1, z1, x2, y2, z2;
    double d;
    double a0, a1, b0, b1;

    Corners(const Strided& points, const Strided& triangles, std::int64_t t)
        : i0(triangles.at<std::int32_t>(t, 0)),
          i1(triangles.at<std::int32_t>(t, 1)),
          i2(triangles.at<std::int32_t>(t, 2)),
          x0(points.at<double>(i0, 0)), y0(points.at<double>(i0, 1)), z0(points.at<double>(i0, 2)),
          x1(points.at<double>(i1, 0)), y1(points.at<double>(i1, 1)), z1(points.at<double>(i1, 2)),
          x2(points.at<double>(i2, 0)), y2(points.at<double>(i2, 1)), z2(points.at<double>(i2, 2)),
          d((y0 - y2) * (x2 - x1) + (x0 - x2) * (y1 - y2)),
          a0(y1 - y2), a1(y2 - y0), b0(x2 - x1), b1(x0 - x2)
    {
    }
    double row0(double py) const { return b0 * (py - y2); }
    double row1(double py) const { return (py - y2) * b1; }
    double w0(double row0, double px) const { return (row0 + a0 * (px - x2)) / d; }
    double w1(double row1, double px) const { return (row1 + (px - x2) * a1) / d; }
};

// A triangle that reaches the canvas, with its clipped pixel box.
struct Box {
    std::int64_t t;
    std::int32_t i_first, i_last, j_first, j_last;
};

// The vertex normals of one triangle.
struct TriangleNormals {
    double n0[3], n1[3], n2[3];
};

// Lights the pixel of triangle `c` at (px, py) with its weights; the fragment already won the depth test.
inline void shade(const Corners& c, const TriangleNormals& n, const double* color, double px, double py,
                  const Light& light, unsigned char* pixel)
{
    const double w0 = c.w0(c.row0(py), px);
    const double w1 = c.w1(c.row1(py), px);
    const double w2 = 1.0 - w0 - w1;
    double nx = w0 * n.n0[0] + w1 * n.n1[0] + w2 * n.n2[0];
    double ny = w0 * n.n0[1] + w1 * n.n1[1] + w2 * n.n2[1];
    double nz = w0 * n.n0[2] + w1 * n.n1[2] + w2 * n.n2[2];
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (length > 0.0) {
        nx /= length;
        ny /= length;
        nz /= length;
    }
    if (nz < 0.0) {
        nx = -nx;
        ny = -ny;
        nz = -nz;
    }
    const double diffuse = 0.58 + 0.42 * std::max(0.0, nx * light.lx + ny * light.ly + nz * light.lz);
    const double nh = (-0.3 * nx + 0.45 * ny + 1.8390495483208027 * nz) / 1.9169254657338528;
    const double specular = 0.16 * power32(std::max(0.0, nh));
    pixel[0] = truncated_byte((color[0] * diffuse + specular) * 255.0);
    pixel[1] = truncated_byte((color[1] * diffuse + specular) * 255.0);
    pixel[2] = truncated_byte((color[2] * diffuse + specular) * 255.0);
    pixel[3] = 255;
}

// Four pixels at a time with the same operations in the same order as the scalar code above (IEEE division and
// square root are exact in both, and no multiply-add is fused), so the results are bit for bit the same.

// Depth test of columns [j, j + 4) of one row: wins are written like the scalar loop writes them.
__attribute__((target("avx2"))) inline void depth_quad(const Corners& c, double row0, double row1, std::int64_t j,
                                                      double* zrow, std::int32_t* orow, std::int32_t part,
                                                      std::int32_t* wrow, std::int32_t k)
{
    const __m256d px = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(j)), _mm256_set_pd(3.5, 2.5, 1.5, 0.5));
    const __m256d dx = _mm256_sub_pd(px, _mm256_set1_pd(c.x2));
    const __m256d d = _mm256_set1_pd(c.d);
    const __m256d w0 = _mm256_div_pd(_mm256_add_pd(_mm256_set1_pd(row0), _mm256_mul_pd(_mm256_set1_pd(c.a0), dx)), d);
    const __m256d w1 = _mm256_div_pd(_mm256_add_pd(_mm256_set1_pd(row1), _mm256_mul_pd(dx, _mm256_set1_pd(c.a1))), d);
    const __m256d w2 = _mm256_sub_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), w0), w1);
    const __m256d limit = _mm256_set1_pd(-1e-8);
    __m256d inside = _mm256_and_pd(_mm256_cmp_pd(w0, limit, _CMP_NLT_UQ), _mm256_cmp_pd(w1, limit, _CMP_NLT_UQ));
    inside = _mm256_and_pd(inside, _mm256_cmp_pd(w2, limit, _CMP_NLT_UQ));
    if (_mm256_testz_pd(inside, inside))
        return;
    const __m256d z = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w0, _mm256_set1_pd(c.z0)),
                                                  _mm256_mul_pd(w1, _mm256_set1_pd(c.z1))),
                                    _mm256_mul_pd(w2, _mm256_set1_pd(c.z2)));
    const __m256d stored = _mm256_loadu_pd(zrow + j);
    const __m256d wins = _mm256_and_pd(inside, _mm256_cmp_pd(stored, z, _CMP_NGT_UQ));
    const int mask = _mm256_movemask_pd(wins);
    if (mask == 0)
        return;
    _mm256_storeu_pd(zrow + j, _mm256_blendv_pd(stored, z, wins));
    for (int lane = 0; lane < 4; ++lane)
        if (mask & (1 << lane)) {
            wrow[j + lane] = k;
            if (orow)
                orow[j + lane] = part;
        }
}

// Lighting of four neighbouring pixels of one triangle: the scalar shade(), lane by lane.
__attribute__((target("avx2"))) inline void shade_quad(const Corners& c, const TriangleNormals& n, const double* color,
                                                      int j, double py, const Light& light, unsigned char* pixels)
{
    const __m256d px = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(j)), _mm256_set_pd(3.5, 2.5, 1.5, 0.5));
    const __m256d dx = _mm256_sub_pd(px, _mm256_set1_pd(c.x2));
    const __m256d d = _mm256_set1_pd(c.d);
    const __m256d w0 = _mm256_div_pd(_mm256_add_pd(_mm256_set1_pd(c.row0(py)), _mm256_mul_pd(_mm256_set1_pd(c.a0), dx)), d);
    const __m256d w1 = _mm256_div_pd(_mm256_add_pd(_mm256_set1_pd(c.row1(py)), _mm256_mul_pd(dx, _mm256_set1_pd(c.a1))), d);
    const __m256d w2 = _mm256_sub_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), w0), w1);
    __m256d v[3];
    for (int axis = 0; axis < 3; ++axis)
        v[axis] = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w0, _mm256_set1_pd(n.n0[axis])),
                                              _mm256_mul_pd(w1, _mm256_set1_pd(n.n1[axis]))),
                                _mm256_mul_pd(w2, _mm256_set1_pd(n.n2[axis])));
    const __m256d length = _mm256_sqrt_pd(_mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(v[0], v[0]), _mm256_mul_pd(v[1], v[1])), _mm256_mul_pd(v[2], v[2])));
    const __m256d zero = _mm256_setzero_pd();
    const __m256d positive = _mm256_cmp_pd(length, zero, _CMP_GT_OQ);
    for (int axis = 0; axis < 3; ++axis)
        v[axis] = _mm256_blendv_pd(v[axis], _mm256_div_pd(v[axis], length), positive);
    const __m256d away = _mm256_cmp_pd(v[2], zero, _CMP_LT_OQ);
    const __m256d sign = _mm256_set1_pd(-0.0);
    for (int axis = 0; axis < 3; ++axis)
        v[axis] = _mm256_blendv_pd(v[axis], _mm256_xor_pd(v[axis], sign), away);
    const __m256d lit = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(v[0], _mm256_set1_pd(light.lx)),
                                                    _mm256_mul_pd(v[1], _mm256_set1_pd(light.ly))),
                                      _mm256_mul_pd(v[2], _mm256_set1_pd(light.lz)));
    // max_pd(x, 0) is x > 0 ? x : 0, as std::max(0.0, x) (NaN gives 0 in both).
    const __m256d diffuse = _mm256_add_pd(_mm256_set1_pd(0.58), _mm256_mul_pd(_mm256_set1_pd(0.42), _mm256_max_pd(lit, zero)));
    const __m256d nh = _mm256_div_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(-0.3), v[0]), _mm256_mul_pd(_mm256_set1_pd(0.45), v[1])),
                      _mm256_mul_pd(_mm256_set1_pd(1.8390495483208027), v[2])),
        _mm256_set1_pd(1.9169254657338528));
    __m256d p = _mm256_max_pd(nh, zero);
    p = _mm256_mul_pd(p, p);
    p = _mm256_mul_pd(p, p);
    p = _mm256_mul_pd(p, p);
    p = _mm256_mul_pd(p, p);
    p = _mm256_mul_pd(p, p);
    const __m256d specular = _mm256_mul_pd(_mm256_set1_pd(0.16), p);
    __m128i channel[3];
    for (int ch = 0; ch < 3; ++ch) {
        const __m256d value = _mm256_mul_pd(
            _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(color[ch]), diffuse), specular), _mm256_set1_pd(255.0));
        // truncated_byte: not above 0 (or NaN) gives 0, 255 and above give 255, else the fraction dropped.
        const __m256d clamped = _mm256_min_pd(_mm256_max_pd(value, zero), _mm256_set1_pd(255.0));
        channel[ch] = _mm256_cvttpd_epi32(clamped);
    }
    alignas(16) std::int32_t r[4], g[4], b[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(r), channel[0]);
    _mm_store_si128(reinterpret_cast<__m128i*>(g), channel[1]);
    _mm_store_si128(reinterpret_cast<__m128i*>(b), channel[2]);
    for (int lane = 0; lane < 4; ++lane) {
        unsigned char* pixel = pixels + 4 * lane;
        pixel[0] = static_cast<unsigned char>(r[lane]);
        pixel[1] = static_cast<unsigned char>(g[lane]);
        pixel[2] = static_cast<unsigned char>(b[lane]);
        pixel[3] = 255;
    }
}

// n doubles of EMPTY_DEPTH, four at a time (the build's optimisation level leaves std::fill_n scalar).
__attribute__((target("avx2"))) void clear_depth_avx2(double* depth, std::size_t n)
{
    const __m256d empty = _mm256_set1_pd(EMPTY_DEPTH);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm256_storeu_pd(depth + i, empty);
    std::fill(depth + i, depth + n, EMPTY_DEPTH);
}

// Rows per band: enough bands for every core to stay busy, few enough that binning stays cheap.
int band_rows(int h)
{
    const int threads = std::max(1, cv::getNumThreads());
    return std::clamp(h / (threads * 6), 16, 256);
}

}  // namespace

RasterResult raster(const cv::Mat& points_mat, const cv::Mat& normals_mat, const cv::Mat& triangles_mat,
                    const cv::Mat& colors_mat, std::int64_t width, std::int64_t height, const cv::Mat& part_ids_mat,
                    bool track_parts, bool keep_depth)
{
    const Strided points = strided(points_mat, 8, "raster");
    const Strided normals = strided(normals_mat, 8, "raster");
    const Strided triangles = strided(triangles_mat, 4, "raster");
    const Strided colors = strided(colors_mat, 8, "raster");
    const Strided part_ids = strided(part_ids_mat, 4, "raster");

    const int w = checked_extent(width);
    const int h = checked_extent(height);
    // 16 bytes per pixel over the three buffers.
    if (w > 0 && h > std::numeric_limits<std::int64_t>::max() / 16 / w)
        throw ValueError("raster: canvas size too large");
    const std::int64_t m = triangles.rows();
    if (m > 0) {
        if (!triangles.has_shape(m, 3))
            throw ValueError("");
        // The boundary guarantees these; they are checked again so that no call can read outside an array.
        const std::int64_t n = points.rows();
        if (!points.has_shape(n, 3) || !normals.same_shape(points) || !colors.has_shape(m, 3) ||
            (track_parts && !part_ids.is_vector(m)))
            throw ValueError("");
        require_corner_indices(triangles, n);
    }

    RasterResult result;
    result.rgba.create(h, w, CV_8UC4);
    prefer_huge_pages(result.rgba);
    if (keep_depth) {
        result.zbuf.create(h, w, CV_64F);
        prefer_huge_pages(result.zbuf);
    } else {
        result.zbuf.create(0, 0, CV_64F);
    }
    if (track_parts) {
        result.owners.create(h, w, CV_32S);
        prefer_huge_pages(result.owners);
    } else {
        result.owners.create(0, 0, CV_32S);
    }
    if (w == 0 || h == 0)
        return result;

    // The triangles that can draw, in index order, with their boxes: found in chunks side by side, then joined.
    constexpr std::int64_t CHUNK = 16384;
    const int chunks = static_cast<int>((m + CHUNK - 1) / CHUNK);
    std::vector<std::vector<Box>> found(static_cast<std::size_t>(chunks));
    cv::parallel_for_(cv::Range(0, chunks), [&](const cv::Range& range) {
        for (int chunk = range.start; chunk < range.end; ++chunk) {
            std::vector<Box>& out = found[static_cast<std::size_t>(chunk)];
            for (std::int64_t t = chunk * CHUNK; t < std::min(m, (chunk + 1) * CHUNK); ++t) {
                const Corners c(points, triangles, t);
                // A non-finite determinant means a non-finite or overflowing corner: nothing sensible to draw.
                if (!(std::fabs(c.d) >= 1e-12) || !std::isfinite(c.d))
                    continue;
                std::int64_t j_first = 0, j_last = -1, i_first = 0, i_last = -1;
                if (!clipped_range(std::min({c.x0, c.x1, c.x2}), std::max({c.x0, c.x1, c.x2}), w, j_first, j_last) ||
                    !clipped_range(std::min({c.y0, c.y1, c.y2}), std::max({c.y0, c.y1, c.y2}), h, i_first, i_last))
                    continue;
                out.push_back({t, static_cast<std::int32_t>(i_first), static_cast<std::int32_t>(i_last),
                               static_cast<std::int32_t>(j_first), static_cast<std::int32_t>(j_last)});
            }
        }
    });
    std::vector<Box> boxes;
    std::size_t count = 0;
    for (const std::vector<Box>& part : found)
        count += part.size();
    boxes.reserve(count);
    for (const std::vector<Box>& part : found)
        boxes.insert(boxes.end(), part.begin(), part.end());

    // Every pixel sees the triangles in index order whichever band it lies in, so bands of rows are drawn
    // independently with the same result. Each band's triangles are listed once, in order.
    const int rows_per_band = band_rows(h);
    const int bands = (h + rows_per_band - 1) / rows_per_band;
    std::vector<std::size_t> band_start(static_cast<std::size_t>(bands) + 1, 0);
    for (const Box& box : boxes)
        for (int b = box.i_first / rows_per_band; b <= box.i_last / rows_per_band; ++b)
            ++band_start[static_cast<std::size_t>(b) + 1];
    for (int b = 0; b < bands; ++b)
        band_start[static_cast<std::size_t>(b) + 1] += band_start[static_cast<std::size_t>(b)];
    std::vector<std::int32_t> band_boxes(band_start.back());
    {
        std::vector<std::size_t> fill(band_start.begin(), band_start.end() - 1);
        for (std::size_t k = 0; k < boxes.size(); ++k) {
            const Box& box = boxes[k];
            for (int b = box.i_first / rows_per_band; b <= box.i_last / rows_per_band; ++b)
                band_boxes[fill[static_cast<std::size_t>(b)]++] = static_cast<std::int32_t>(k);
        }
    }

    const Light light = make_light();
    static const bool avx2 = __builtin_cpu_supports("avx2");
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        std::vector<std::int32_t> winners;
        std::vector<double> band_depth;
        for (int band = range.start; band < range.end; ++band) {
            const int r0 = band * rows_per_band, r1 = std::min(h, r0 + rows_per_band);
            const std::size_t band_pixels = static_cast<std::size_t>(r1 - r0) * static_cast<std::size_t>(w);
            // Fill directly: OpenCV's setTo copies the scalar pattern block by block, several times slower here.
            // Depth not kept lives in a buffer of this band, reused and warm; the colour is cleared by the shading.
            double* depth = keep_depth ? result.zbuf.ptr<double>(r0) : nullptr;
            if (!keep_depth) {
                band_depth.resize(band_pixels);
                depth = band_depth.data();
            }
            if (avx2)
                clear_depth_avx2(depth, band_pixels);
            else
                std::fill_n(depth, band_pixels, EMPTY_DEPTH);
            if (track_parts)
                std::fill_n(result.owners.ptr<std::int32_t>(r0), band_pixels, -1);
            // Depth pass: the nearest (latest on a tie) triangle of every pixel; only the winners are lit after.
            winners.resize(band_pixels);
            std::memset(winners.data(), 0xff, band_pixels * sizeof(std::int32_t));  // all -1
            for (std::size_t k = band_start[band]; k < band_start[band + 1]; ++k) {
                const Box& box = boxes[static_cast<std::size_t>(band_boxes[k])];
                const Corners c(points, triangles, box.t);
                const std::int32_t part = track_parts ? part_ids.item<std::int32_t>(box.t) : -1;
                const double d = c.d, a0 = c.a0, a1 = c.a1;
                // Largest |px| or |x2| the row formulas meet, for the rounding bound of the column narrowing.
                const double reach_px = std::max(std::fabs(c.x2), static_cast<double>(box.j_last) + 1.0) * 2.0;
                const int i_first = std::max<int>(box.i_first, r0), i_last = std::min<int>(box.i_last, r1 - 1);
                for (int i = i_first; i <= i_last; ++i) {
                    const double py = static_cast<double>(i) + 0.5;
                    const double row0 = c.row0(py);
                    const double row1 = c.row1(py);
                    double* zrow = depth + static_cast<std::size_t>(i - r0) * static_cast<std::size_t>(w);
                    std::int32_t* orow = track_parts ? result.owners.ptr<std::int32_t>(i) : nullptr;
                    std::int32_t* wrow = winners.data() + static_cast<std::size_t>(i - r0) * static_cast<std::size_t>(w);
                    // Test only the columns the triangle can touch in this row.
                    std::int64_t first = box.j_first, last = box.j_last;
                    const double c0 = row0 - a0 * c.x2, c1 = row1 - a1 * c.x2;
                    narrow_columns(c0, a0, d, 1e-8, std::fabs(row0) + std::fabs(a0) * reach_px, first, last);
                    narrow_columns(c1, a1, d, 1e-8, std::fabs(row1) + std::fabs(a1) * reach_px, first, last);
                    narrow_columns(d - c0 - c1, -(a0 + a1), d, 1e-8,
                                   std::fabs(d) + std::fabs(row0) + std::fabs(row1) +
                                       (std::fabs(a0) + std::fabs(a1)) * reach_px,
                                   first, last);
                    std::int64_t j = first;
                    if (avx2)
                        for (; j + 3 <= last; j += 4)
                            depth_quad(c, row0, row1, j, zrow, orow, part, wrow, static_cast<std::int32_t>(band_boxes[k]));
                    for (; j <= last; ++j) {
                        const double px = static_cast<double>(j) + 0.5;
                        const double w0 = c.w0(row0, px);
                        if (w0 < -1e-8)
                            continue;
                        const double w1 = c.w1(row1, px);
                        if (w1 < -1e-8)
                            continue;
                        const double w2 = 1.0 - w0 - w1;
                        if (w2 < -1e-8)
                            continue;
                        const double z = w0 * c.z0 + w1 * c.z1 + w2 * c.z2;
                        if (zrow[j] > z)
                            continue;
                        zrow[j] = z;
                        if (orow)
                            orow[j] = part;
                        wrow[j] = static_cast<std::int32_t>(band_boxes[k]);
                    }
                }
            }
            // Shading pass; neighbouring pixels mostly share a triangle, whose constants are kept.
            std::int32_t current = -1;
            std::optional<Corners> c;
            TriangleNormals n{};
            double color[3] = {0, 0, 0};
            for (int i = r0; i < r1; ++i) {
                const std::int32_t* wrow = winners.data() + static_cast<std::size_t>(i - r0) * static_cast<std::size_t>(w);
                unsigned char* crow = result.rgba.ptr<unsigned char>(i);
                const double py = static_cast<double>(i) + 0.5;
                for (int j = 0; j < w;) {
                    const std::int32_t k = wrow[j];
                    if (k < 0) {
                        int end = j + 1;
                        while (end < w && wrow[end] < 0)
                            ++end;
                        std::fill_n(crow + 4 * j, 4 * (end - j), static_cast<unsigned char>(0));
                        j = end;
                        continue;
                    }
                    if (k != current) {
                        current = k;
                        const std::int64_t t = boxes[static_cast<std::size_t>(k)].t;
                        c.emplace(points, triangles, t);
                        for (int axis = 0; axis < 3; ++axis) {
                            n.n0[axis] = normals.at<double>(c->i0, axis);
                            n.n1[axis] = normals.at<double>(c->i1, axis);
                            n.n2[axis] = normals.at<double>(c->i2, axis);
                        }
                        for (int ch = 0; ch < 3; ++ch)
                            color[ch] = colors.at<double>(t, ch);
                    }
                    if (avx2 && j + 3 < w && wrow[j + 1] == k && wrow[j + 2] == k && wrow[j + 3] == k) {
                        shade_quad(*c, n, color, j, py, light, crow + 4 * j);
                        j += 4;
                    } else {
                        shade(*c, n, color, static_cast<double>(j) + 0.5, py, light, crow + 4 * j);
                        ++j;
                    }
                }
            }
        }
    });
    return result;
}

}  // namespace korvex::native
