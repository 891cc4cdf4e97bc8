#include "native/render_native.h"
#include "native/strided.h"

#include <opencv2/core/utility.hpp>

#include <immintrin.h>

#include <sys/mman.h>

#include <algorithm>
#include <array>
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

// Row i of a triangle: the row's terms of the weights, and the columns of [first, last] the triangle can cover
// (none when first > last).
struct RowSpan {
    double row0, row1;
    std::int64_t first, last;
};

// The reciprocals of a triangle's three weight slopes along a row, for narrowing its rows.
struct Slopes {
    double inverse0, inverse1, inverse2;

    explicit Slopes(const Corners& c) : inverse0(1.0 / c.a0), inverse1(1.0 / c.a1), inverse2(-1.0 / (c.a0 + c.a1)) {}
};

// reach_px: the largest |px| or |x2| the row formulas meet, for the rounding bound of the narrowing.
inline RowSpan row_span(const Corners& c, const Slopes& slopes, int i, double reach_px, std::int64_t first,
                        std::int64_t last)
{
    const double py = static_cast<double>(i) + 0.5;
    const double row0 = c.row0(py), row1 = c.row1(py);
    const double d = c.d, a0 = c.a0, a1 = c.a1;
    const double c0 = row0 - a0 * c.x2, c1 = row1 - a1 * c.x2;
    narrow_columns(c0, a0, slopes.inverse0, d, 1e-8, std::fabs(row0) + std::fabs(a0) * reach_px, first, last);
    narrow_columns(c1, a1, slopes.inverse1, d, 1e-8, std::fabs(row1) + std::fabs(a1) * reach_px, first, last);
    narrow_columns(d - c0 - c1, -(a0 + a1), slopes.inverse2, d, 1e-8,
                   std::fabs(d) + std::fabs(row0) + std::fabs(row1) + (std::fabs(a0) + std::fabs(a1)) * reach_px,
                   first, last);
    return {row0, row1, first, last};
}

// The winner (and its part) of the lanes set in mask.
inline void store_winners(int mask, std::int32_t* ws, std::int32_t k, std::int32_t* os, std::int32_t part)
{
    for (int lane = 0; lane < 4; ++lane)
        if (mask & (1 << lane)) {
            ws[lane] = k;
            if (os)
                os[lane] = part;
        }
}

// Depth test of columns [j, j + 4) of one row, with the same operations in the same order as the scalar test
// (IEEE division is exact in both, and no multiply-add is fused), so the results are bit for bit the same; wins
// are written like the scalar test writes them.
__attribute__((target("avx2"))) inline void depth_quad(const Corners& c, double row0, double row1, std::int64_t j,
                                                      double* zs, std::int32_t* os, std::int32_t part,
                                                      std::int32_t* ws, std::int32_t k)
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
    const __m256d stored = _mm256_loadu_pd(zs);
    const __m256d wins = _mm256_and_pd(inside, _mm256_cmp_pd(stored, z, _CMP_NGT_UQ));
    const int mask = _mm256_movemask_pd(wins);
    if (mask == 0)
        return;
    _mm256_storeu_pd(zs, _mm256_blendv_pd(stored, z, wins));
    store_winners(mask, ws, k, os, part);
}

// Columns [j, j + 4) of row i in a triangle's depth test, `last` being the row's last column to test and row0 and
// row1 the row's terms of the weights.
struct DepthQuad {
    double row0, row1;
    std::int64_t j, last;
    int i;
};

// The depth test of one triangle over rows [i_first, i_last] and columns [j_first, j_last] of a tile, without
// dividing: weights through the reciprocal of d differ from the divided ones by a few units in the last place, so
// every pixel whose coverage or depth order is decided by more than a generous bound of that difference comes out
// as the exact test would, and the others go to settle(i, j, zs, ws) for the exact test. Depths are stored
// estimated, within slack / 3 of the exact ones. depth and winners: the tile's buffers, `stride` a row, the
// first pixel being (r0, c0), with four elements to spare at the end (the last quad of a row may read past it).
// The rows' quads are listed first (in `quads`, kept by the caller for the next triangle) and tested in one loop:
// the rows are short, and one loop over all of them keeps the quads' chains of steps overlapping.
template <typename Settle>
__attribute__((target("avx2"))) void depth_estimated(const Corners& c, std::int64_t j_first, std::int64_t j_last,
                                                     double reach_px, int i_first, int i_last, int r0, int c0,
                                                     double* depth, std::int32_t* winners, std::size_t stride,
                                                     std::int32_t k, double slack, std::vector<DepthQuad>& quads,
                                                     Settle&& settle)
{
    const __m256d x2 = _mm256_set1_pd(c.x2), va0 = _mm256_set1_pd(c.a0), va1 = _mm256_set1_pd(c.a1);
    const __m256d inverse_d = _mm256_set1_pd(1.0 / c.d), one = _mm256_set1_pd(1.0);
    const __m256d z0 = _mm256_set1_pd(c.z0), z1 = _mm256_set1_pd(c.z1), z2 = _mm256_set1_pd(c.z2);
    const __m256d low = _mm256_set1_pd(-1e-8 - 1.3e-13), high = _mm256_set1_pd(-1e-8 + 1.3e-13);
    const __m256d tie = _mm256_set1_pd(slack), lanes = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    const __m256d centres = _mm256_set_pd(3.5, 2.5, 1.5, 0.5);
    // Narrowing a row costs more than testing the two quads at most of a narrow box.
    const bool wide = j_last - j_first >= 8;
    const Slopes slopes(c);
    quads.clear();
    for (int i = i_first; i <= i_last; ++i) {
        const auto [row0, row1, first, last] = wide ? row_span(c, slopes, i, reach_px, j_first, j_last)
                                                    : RowSpan{c.row0(i + 0.5), c.row1(i + 0.5), j_first, j_last};
        for (std::int64_t j = first; j <= last; j += 4)
            quads.push_back({row0, row1, j, last, i});
    }
    const __m128i winner = _mm_set1_epi32(k);
    for (const DepthQuad& quad : quads) {
        const auto [row0, row1, j, last, i] = quad;
        const std::size_t row = static_cast<std::size_t>(i - r0) * stride;
        const __m256d vrow0 = _mm256_set1_pd(row0), vrow1 = _mm256_set1_pd(row1);
        double* zs = depth + row + static_cast<std::size_t>(j - c0);
        std::int32_t* ws = winners + row + static_cast<std::size_t>(j - c0);
        const __m256d column = _mm256_set1_pd(static_cast<double>(j));
        const __m256d dx = _mm256_sub_pd(_mm256_add_pd(column, centres), x2);
        const __m256d w0 = _mm256_mul_pd(_mm256_add_pd(vrow0, _mm256_mul_pd(va0, dx)), inverse_d);
        const __m256d w1 = _mm256_mul_pd(_mm256_add_pd(vrow1, _mm256_mul_pd(dx, va1)), inverse_d);
        const __m256d w2 = _mm256_sub_pd(_mm256_sub_pd(one, w0), w1);
        // Out for sure: past the row's last column, or a weight clearly below the tolerance. In for sure: all
        // three clearly above it. The margin is far above the rounding difference of weights up to about 80 in
        // size; a lane with larger ones has a weight far below zero, so it is out either way.
        __m256d out = _mm256_cmp_pd(lanes, _mm256_set1_pd(static_cast<double>(last - j)), _CMP_GT_OQ);
        out = _mm256_or_pd(out, _mm256_cmp_pd(w0, low, _CMP_LT_OQ));
        out = _mm256_or_pd(out, _mm256_cmp_pd(w1, low, _CMP_LT_OQ));
        out = _mm256_or_pd(out, _mm256_cmp_pd(w2, low, _CMP_LT_OQ));
        if (_mm256_movemask_pd(out) == 0xf)
            continue;
        __m256d in = _mm256_and_pd(_mm256_cmp_pd(w0, high, _CMP_GE_OQ), _mm256_cmp_pd(w1, high, _CMP_GE_OQ));
        in = _mm256_andnot_pd(out, _mm256_and_pd(in, _mm256_cmp_pd(w2, high, _CMP_GE_OQ)));
        const __m256d z = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w0, z0), _mm256_mul_pd(w1, z1)),
                                        _mm256_mul_pd(w2, z2));
        const __m256d stored = _mm256_loadu_pd(zs);
        const __m256d wins = _mm256_and_pd(in, _mm256_cmp_pd(_mm256_sub_pd(z, stored), tie, _CMP_GT_OQ));
        const __m256d loses = _mm256_and_pd(in, _mm256_cmp_pd(_mm256_sub_pd(stored, z), tie, _CMP_GT_OQ));
        // Stored without branching on which lanes won: lanes that did not keep what they had.
        _mm256_storeu_pd(zs, _mm256_blendv_pd(stored, z, wins));
        _mm_maskstore_epi32(ws, _mm256_cvtpd_epi32(_mm256_and_pd(wins, _mm256_set1_pd(-1.0))), winner);
        if (const int unsure = 0xf & ~_mm256_movemask_pd(_mm256_or_pd(out, _mm256_or_pd(wins, loses))))
            for (int lane = 0; lane < 4; ++lane)
                if (unsure & (1 << lane))
                    settle(row0, row1, i, j + lane, zs + lane, ws + lane);
    }
}

// A winning triangle's lighting inputs, gathered once for all its runs of pixels (a run is ten pixels or so on a
// fine view of a small model, so per-run set-up counts).
struct TriangleShading {
    Corners c;
    TriangleNormals n;
    double color[3];
    double inverse_d = 0.0;
    // What shade_quads trusts of the interpolated normal: a squared length above `shortest`, (0.01 · the largest
    // component of the three normals)², so it did not shrink much, and a z component beyond `sideways`.
    double shortest = 0.0, sideways = 0.0;
    bool plain = false;  // colours and normals shade_quads lights four at a time

    TriangleShading(const Strided& points, const Strided& triangles, const Strided& normals, const Strided& colors,
                    std::int64_t t)
        : c(points, triangles, t), inverse_d(1.0 / c.d)
    {
        double normal_scale = 0.0;
        for (int axis = 0; axis < 3; ++axis) {
            n.n0[axis] = normals.at<double>(c.i0, axis);
            n.n1[axis] = normals.at<double>(c.i1, axis);
            n.n2[axis] = normals.at<double>(c.i2, axis);
            normal_scale =
                std::max({normal_scale, std::fabs(n.n0[axis]), std::fabs(n.n1[axis]), std::fabs(n.n2[axis])});
        }
        for (int ch = 0; ch < 3; ++ch)
            color[ch] = colors.at<double>(t, ch);
        plain = std::fabs(color[0]) <= 4.0 && std::fabs(color[1]) <= 4.0 && std::fabs(color[2]) <= 4.0 &&
                std::isfinite(normal_scale);
        shortest = std::max(1e-4 * normal_scale * normal_scale, 1e-30);
        sideways = 1e-12 * normal_scale;
    }
};

// Slots of triangle lighting inputs a tile's shading keeps (see raster): enough for the triangles of a few rows.
constexpr int SHADING_SLOT_BITS = 6;
constexpr std::size_t SHADING_SLOTS = std::size_t{1} << SHADING_SLOT_BITS;

// Four neighbouring pixels of a row, from column j, of which the first `count` are won by the triangle `lit`.
struct ShadeQuad {
    const TriangleShading* lit;
    int j, count;
};

// Lights the quads of row py, through reciprocals instead of divisions and square roots. A channel then errs by
// about 1e-9 at most, so its byte can differ from the exact lighting (shade) only where it lies within 1e-6 of a
// whole number, or where the normal nearly faces sideways or shrinks under interpolation; those lanes are lit
// again by shade. One loop over the whole row's quads rather than one per run: the runs are short, and each
// quad's long chain of dependent steps then overlaps the next quad's instead of ending with its run.
__attribute__((target("avx2"))) void shade_quads(const ShadeQuad* quads, std::size_t count, double py,
                                                 const Light& light, unsigned char* crow)
{
    const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    const __m256d centres = _mm256_set_pd(3.5, 2.5, 1.5, 0.5), lanes = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d longest = _mm256_set1_pd(1e30);
    const __m256d half = _mm256_set1_pd(0.5), three_halves = _mm256_set1_pd(1.5);
    const __m256d near = _mm256_set1_pd(1e-6), byte_max = _mm256_set1_pd(255.0), top = _mm256_set1_pd(255.25);
    for (std::size_t q = 0; q < count; ++q) {
        const TriangleShading& s = *quads[q].lit;
        const Corners& c = s.c;
        const int j = quads[q].j;
        const __m256d dx = _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(static_cast<double>(j)), centres),
                                         _mm256_set1_pd(c.x2));
        const __m256d inverse_d = _mm256_set1_pd(s.inverse_d);
        const __m256d w0 = _mm256_mul_pd(
            _mm256_add_pd(_mm256_set1_pd(c.row0(py)), _mm256_mul_pd(_mm256_set1_pd(c.a0), dx)), inverse_d);
        const __m256d w1 = _mm256_mul_pd(
            _mm256_add_pd(_mm256_set1_pd(c.row1(py)), _mm256_mul_pd(dx, _mm256_set1_pd(c.a1))), inverse_d);
        const __m256d w2 = _mm256_sub_pd(_mm256_sub_pd(one, w0), w1);
        __m256d v[3];
        for (int axis = 0; axis < 3; ++axis)
            v[axis] = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w0, _mm256_set1_pd(s.n.n0[axis])),
                                                  _mm256_mul_pd(w1, _mm256_set1_pd(s.n.n1[axis]))),
                                    _mm256_mul_pd(w2, _mm256_set1_pd(s.n.n2[axis])));
        const __m256d square = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(v[0], v[0]), _mm256_mul_pd(v[1], v[1])), _mm256_mul_pd(v[2], v[2]));
        // Sure only where the normal keeps a length (in single precision's range, for the first guess below) and
        // clearly faces one way.
        __m256d sure = _mm256_and_pd(_mm256_cmp_pd(square, _mm256_set1_pd(s.shortest), _CMP_GT_OQ),
                                     _mm256_cmp_pd(square, longest, _CMP_LT_OQ));
        const __m256d facing = _mm256_cmp_pd(_mm256_andnot_pd(sign, v[2]), _mm256_set1_pd(s.sideways), _CMP_GT_OQ);
        sure = _mm256_and_pd(sure, facing);
        // 1 / length: single precision's guess (relative error below 4e-4), refined twice by Newton's step to
        // about 1e-13.
        __m256d inverse = _mm256_cvtps_pd(_mm_rsqrt_ps(_mm256_cvtpd_ps(square)));
        for (int step = 0; step < 2; ++step) {
            const __m256d error = _mm256_mul_pd(_mm256_mul_pd(half, square), _mm256_mul_pd(inverse, inverse));
            inverse = _mm256_mul_pd(inverse, _mm256_sub_pd(three_halves, error));
        }
        // Facing away: turned towards the viewer, as shade does after normalising (the sign is the same).
        inverse = _mm256_xor_pd(inverse, _mm256_and_pd(sign, v[2]));
        for (int axis = 0; axis < 3; ++axis)
            v[axis] = _mm256_mul_pd(v[axis], inverse);
        const __m256d lit = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(v[0], _mm256_set1_pd(light.lx)),
                                                        _mm256_mul_pd(v[1], _mm256_set1_pd(light.ly))),
                                          _mm256_mul_pd(v[2], _mm256_set1_pd(light.lz)));
        const __m256d diffuse =
            _mm256_add_pd(_mm256_set1_pd(0.58), _mm256_mul_pd(_mm256_set1_pd(0.42), _mm256_max_pd(lit, zero)));
        const __m256d half_vector = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(-0.3), v[0]), _mm256_mul_pd(_mm256_set1_pd(0.45), v[1])),
            _mm256_mul_pd(_mm256_set1_pd(1.8390495483208027), v[2]));
        const __m256d nh = _mm256_mul_pd(half_vector, _mm256_set1_pd(1.0 / 1.9169254657338528));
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
                _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(s.color[ch]), diffuse), specular), byte_max);
            // Clamped to [0.5, 255.25] the value truncates to the same byte (below 1 it is 0, above 255 it is 255
            // either way), and only the whole numbers 1 … 255, the edges between bytes, lie within `near` of it: a
            // byte is sure unless one does. A lane that is not a number is unsure already (its length test fails).
            const __m256d clamped = _mm256_min_pd(_mm256_max_pd(value, half), top);
            const __m256d whole = _mm256_round_pd(clamped, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            sure = _mm256_and_pd(
                sure, _mm256_cmp_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(clamped, whole)), near, _CMP_GE_OQ));
            channel[ch] = _mm256_cvttpd_epi32(clamped);
        }
        const __m128i pixels = _mm_or_si128(
            _mm_or_si128(channel[0], _mm_slli_epi32(channel[1], 8)),
            _mm_or_si128(_mm_slli_epi32(channel[2], 16), _mm_set1_epi32(static_cast<int>(0xff000000u))));
        const __m256d valid = _mm256_cmp_pd(lanes, _mm256_set1_pd(static_cast<double>(quads[q].count)), _CMP_LT_OQ);
        const __m128i store = _mm256_cvtpd_epi32(_mm256_and_pd(valid, _mm256_set1_pd(-1.0)));
        _mm_maskstore_epi32(reinterpret_cast<int*>(crow + 4 * j), store, pixels);
        if (const int unsure = _mm256_movemask_pd(_mm256_andnot_pd(sure, valid)))
            for (int lane = 0; lane < 4; ++lane)
                if (unsure & (1 << lane))
                    shade(c, s.n, s.color, static_cast<double>(j + lane) + 0.5, py, light, crow + 4 * (j + lane));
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

// Tiles of the canvas: a tile's depth and winners (12 bytes a pixel) fit a core's cache, and there are enough
// tiles for every core to stay busy.
struct TileGrid {
    int tile_rows, tile_columns, rows, columns;
};

TileGrid tile_grid(int w, int h)
{
    constexpr int TILE_ROWS = 32, TILE_COLUMNS = 256;
    const int tile_columns = std::max(1, std::min(TILE_COLUMNS, w));
    return {TILE_ROWS, tile_columns, (h + TILE_ROWS - 1) / TILE_ROWS, (w + tile_columns - 1) / tile_columns};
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

    // Every pixel sees the triangles in index order whichever tile it lies in, so tiles are drawn independently
    // with the same result; small enough that a tile's depth and winners stay in the core's cache. Each tile's
    // triangles are listed once, in order.
    const TileGrid grid = tile_grid(w, h);
    const int tiles = grid.rows * grid.columns;
    std::vector<std::size_t> tile_start(static_cast<std::size_t>(tiles) + 1, 0);
    const auto for_each_tile = [&](const Box& box, auto&& visit) {
        for (int tr = box.i_first / grid.tile_rows; tr <= box.i_last / grid.tile_rows; ++tr)
            for (int tc = box.j_first / grid.tile_columns; tc <= box.j_last / grid.tile_columns; ++tc)
                visit(static_cast<std::size_t>(tr) * static_cast<std::size_t>(grid.columns) + static_cast<std::size_t>(tc));
    };
    for (const Box& box : boxes)
        for_each_tile(box, [&](std::size_t tile) { ++tile_start[tile + 1]; });
    for (int t = 0; t < tiles; ++t)
        tile_start[static_cast<std::size_t>(t) + 1] += tile_start[static_cast<std::size_t>(t)];
    std::vector<std::int32_t> tile_boxes(tile_start.back());
    {
        std::vector<std::size_t> fill(tile_start.begin(), tile_start.end() - 1);
        for (std::size_t k = 0; k < boxes.size(); ++k)
            for_each_tile(boxes[k], [&](std::size_t tile) { tile_boxes[fill[tile]++] = static_cast<std::int32_t>(k); });
    }

    const Light light = make_light();
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // Without a kept depth buffer the depth test may store estimated depths (depth_estimated): each within
    // 1e-12 · the largest |z| of the exact one, about a hundred times the worst rounding difference, so two of them
    // compare as their exact depths do unless they lie within `slack`; such pixels are settled exactly.
    double largest_z = 0.0;
    for (std::int64_t v = 0; v < points.rows(); ++v)
        largest_z = std::max(largest_z, std::fabs(points.at<double>(v, 2)));
    // Depths near the largest double could overflow in one computation and not in the other: exact only there.
    const bool estimate = avx2 && !keep_depth && !track_parts && largest_z < 1e300;
    const double slack = 3e-12 * largest_z;
    // The exact depth at (i, j) of the triangle of box k, as the exact test computes it; EMPTY_DEPTH for none.
    const auto exact_depth = [&](std::int32_t k, int i, std::int64_t j) {
        if (k < 0)
            return EMPTY_DEPTH;
        const Corners o(points, triangles, boxes[static_cast<std::size_t>(k)].t);
        const double py = static_cast<double>(i) + 0.5, px = static_cast<double>(j) + 0.5;
        const double w0 = o.w0(o.row0(py), px);
        const double w1 = o.w1(o.row1(py), px);
        const double w2 = 1.0 - w0 - w1;
        return w0 * o.z0 + w1 * o.z1 + w2 * o.z2;
    };
    // The exact test of pixel (i, j), whose depth, winner and owner are at zs, ws and os; against an estimated
    // depth, only where the two are too close to tell apart is the stored one computed again exactly.
    const auto settle = [&](const Corners& c, double row0, double row1, int i, std::int64_t j, double* zs,
                            std::int32_t* os, std::int32_t part, std::int32_t* ws, std::int32_t k) {
        const double px = static_cast<double>(j) + 0.5;
        const double w0 = c.w0(row0, px);
        if (w0 < -1e-8)
            return;
        const double w1 = c.w1(row1, px);
        if (w1 < -1e-8)
            return;
        const double w2 = 1.0 - w0 - w1;
        if (w2 < -1e-8)
            return;
        const double z = w0 * c.z0 + w1 * c.z1 + w2 * c.z2;
        if (estimate) {
            if (!(z - *zs > slack) && (*zs - z > slack || exact_depth(*ws, i, j) > z))
                return;
        } else if (*zs > z) {
            return;
        }
        *zs = z;
        if (os)
            *os = part;
        *ws = k;
    };

    cv::parallel_for_(cv::Range(0, tiles), [&](const cv::Range& range) {
        std::vector<std::int32_t> winners;
        std::vector<double> tile_depth;
        std::array<std::int32_t, SHADING_SLOTS> slot_owner;
        slot_owner.fill(-1);
        std::vector<std::optional<TriangleShading>> shadings(SHADING_SLOTS);  // "slots" is a Qt macro
        std::vector<ShadeQuad> row_quads;
        std::vector<DepthQuad> depth_quads;
        for (int tile = range.start; tile < range.end; ++tile) {
            const int r0 = tile / grid.columns * grid.tile_rows, r1 = std::min(h, r0 + grid.tile_rows);
            const int c0 = tile % grid.columns * grid.tile_columns, c1 = std::min(w, c0 + grid.tile_columns);
            const std::size_t tw = static_cast<std::size_t>(c1 - c0);
            const std::size_t tile_pixels = static_cast<std::size_t>(r1 - r0) * tw;
            // Depth not kept lives in a buffer of this tile, reused and warm; the colour is cleared by the shading.
            // Fill directly: OpenCV's setTo copies the scalar pattern block by block, several times slower here.
            if (!keep_depth) {
                tile_depth.resize(tile_pixels + 4);
                if (avx2)
                    clear_depth_avx2(tile_depth.data(), tile_pixels + 4);
                else
                    std::fill_n(tile_depth.data(), tile_pixels + 4, EMPTY_DEPTH);
            }
            for (int i = r0; i < r1; ++i) {
                if (keep_depth) {
                    if (avx2)
                        clear_depth_avx2(result.zbuf.ptr<double>(i) + c0, tw);
                    else
                        std::fill_n(result.zbuf.ptr<double>(i) + c0, tw, EMPTY_DEPTH);
                }
                if (track_parts)
                    std::fill_n(result.owners.ptr<std::int32_t>(i) + c0, tw, -1);
            }
            // Pixel (i, j) of the tile: its depth, winner and owner.
            const auto depth_at = [&](int i, std::int64_t j) {
                const std::size_t at = static_cast<std::size_t>(i - r0) * tw + static_cast<std::size_t>(j - c0);
                return keep_depth ? result.zbuf.ptr<double>(i) + j : tile_depth.data() + at;
            };
            const auto winner_at = [&](int i, std::int64_t j) {
                return winners.data() + static_cast<std::size_t>(i - r0) * tw + static_cast<std::size_t>(j - c0);
            };
            const auto owner_at = [&](int i, std::int64_t j) {
                return track_parts ? result.owners.ptr<std::int32_t>(i) + j : nullptr;
            };
            // Depth pass: the nearest (latest on a tie) triangle of every pixel; only the winners are lit after.
            winners.resize(tile_pixels + 4);
            std::memset(winners.data(), 0xff, (tile_pixels + 4) * sizeof(std::int32_t));  // all -1
            const std::size_t listed = static_cast<std::size_t>(tile);
            for (std::size_t n = tile_start[listed]; n < tile_start[listed + 1]; ++n) {
                const std::int32_t winner = tile_boxes[n];
                const Box& box = boxes[static_cast<std::size_t>(winner)];
                const Corners c(points, triangles, box.t);
                const std::int32_t part = track_parts ? part_ids.item<std::int32_t>(box.t) : -1;
                const std::int64_t j_first = std::max<std::int64_t>(box.j_first, c0);
                const std::int64_t j_last = std::min<std::int64_t>(box.j_last, c1 - 1);
                // Largest |px| or |x2| the row formulas meet, for the rounding bound of the column narrowing.
                const double reach_px = std::max(std::fabs(c.x2), static_cast<double>(box.j_last) + 1.0) * 2.0;
                const int i_first = std::max<int>(box.i_first, r0), i_last = std::min<int>(box.i_last, r1 - 1);
                if (estimate) {
                    depth_estimated(c, j_first, j_last, reach_px, i_first, i_last, r0, c0, tile_depth.data(),
                                    winners.data(), tw, winner, slack, depth_quads,
                                    [&](double row0, double row1, int i, std::int64_t j, double* zs, std::int32_t* ws) {
                                        settle(c, row0, row1, i, j, zs, nullptr, -1, ws, winner);
                                    });
                    continue;
                }
                const Slopes slopes(c);
                for (int i = i_first; i <= i_last; ++i) {
                    const auto [row0, row1, first, last] = row_span(c, slopes, i, reach_px, j_first, j_last);
                    if (first > last)
                        continue;
                    double* zs = depth_at(i, first);
                    std::int32_t* ws = winner_at(i, first);
                    std::int32_t* os = owner_at(i, first);
                    const auto step = [&](std::int64_t by) {
                        zs += by;
                        ws += by;
                        if (os)
                            os += by;
                    };
                    std::int64_t j = first;
                    if (avx2) {
                        for (; j + 3 <= last; j += 4, step(4))
                            depth_quad(c, row0, row1, j, zs, os, part, ws, winner);
                    }
                    for (; j <= last; ++j, step(1))
                        settle(c, row0, row1, i, j, zs, os, part, ws, winner);
                }
            }
            // Shading pass. A tile's next row meets much the same triangles as the row above, a run of ten pixels
            // or so each: their lighting inputs stay in a few slots rather than being gathered again for every run.
            // A row's quads are queued and lit together.
            for (int i = r0; i < r1; ++i) {
                const std::int32_t* wrow = winner_at(i, c0);
                unsigned char* crow = result.rgba.ptr<unsigned char>(i);
                const double py = static_cast<double>(i) + 0.5;
                row_quads.clear();
                for (int j = c0; j < c1;) {
                    const std::int32_t k = wrow[j - c0];
                    if (k < 0) {
                        int end = j + 1;
                        while (end < c1 && wrow[end - c0] < 0)
                            ++end;
                        std::fill_n(crow + 4 * j, 4 * (end - j), static_cast<unsigned char>(0));
                        j = end;
                        continue;
                    }
                    const std::size_t slot = (static_cast<std::uint32_t>(k) * 2654435761u) >> (32 - SHADING_SLOT_BITS);
                    if (slot_owner[slot] != k) {
                        // Queued quads may still point into the slot: they are lit before it is taken over.
                        if (slot_owner[slot] >= 0 && !row_quads.empty()) {
                            shade_quads(row_quads.data(), row_quads.size(), py, light, crow);
                            row_quads.clear();
                        }
                        slot_owner[slot] = k;
                        shadings[slot].emplace(points, triangles, normals, colors, boxes[static_cast<std::size_t>(k)].t);
                    }
                    const TriangleShading& lit = *shadings[slot];
                    int end = j + 1;
                    while (end < c1 && wrow[end - c0] == k)
                        ++end;
                    // Runs of one or two pixels (tiny triangles on a small canvas) are lit faster one by one, and
                    // very bright colours only so.
                    if (avx2 && end - j > 2 && lit.plain)
                        for (int q = j; q < end; q += 4)
                            row_quads.push_back({&lit, q, std::min(4, end - q)});
                    else
                        for (int p = j; p < end; ++p)
                            shade(lit.c, lit.n, lit.color, static_cast<double>(p) + 0.5, py, light, crow + 4 * p);
                    j = end;
                }
                if (!row_quads.empty())
                    shade_quads(row_quads.data(), row_quads.size(), py, light, crow);
            }
        }
    });
    return result;
}

}  // namespace korvex::native
