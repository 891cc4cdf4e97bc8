#include "native/render_native.h"
#include "native/strided.h"

#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <limits>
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

RasterResult raster(const cv::Mat& points_mat, const cv::Mat& normals_mat, const cv::Mat& triangles_mat,
                    const cv::Mat& colors_mat, std::int64_t width, std::int64_t height, const cv::Mat& part_ids_mat,
                    bool track_parts)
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
    RasterResult result;
    // Filled directly: OpenCV's setTo copies the scalar pattern block by block, several times slower here.
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    result.rgba.create(h, w, CV_8UC4);
    prefer_huge_pages(result.rgba);
    std::fill_n(result.rgba.ptr<unsigned char>(), pixels * 4, static_cast<unsigned char>(0));
    result.zbuf.create(h, w, CV_64F);
    prefer_huge_pages(result.zbuf);
    std::fill_n(result.zbuf.ptr<double>(), pixels, EMPTY_DEPTH);
    if (track_parts) {
        result.owners.create(h, w, CV_32S);
        prefer_huge_pages(result.owners);
        std::fill_n(result.owners.ptr<std::int32_t>(), pixels, -1);
    } else {
        result.owners.create(0, 0, CV_32S);
    }

    const std::int64_t m = triangles.rows();
    if (m == 0)
        return result;
    if (!triangles.has_shape(m, 3))
        throw ValueError("");
    // The boundary guarantees these; they are checked again so that no call can read outside an array.
    const std::int64_t n = points.rows();
    if (!points.has_shape(n, 3) || !normals.same_shape(points) || !colors.has_shape(m, 3) ||
        (track_parts && !part_ids.is_vector(m)))
        throw ValueError("");
    require_corner_indices(triangles, n);

    const Light light = make_light();
    cv::Mat& rgba = result.rgba;
    cv::Mat& zbuf = result.zbuf;
    for (std::int64_t t = 0; t < m; ++t) {
        const std::int32_t i0 = triangles.at<std::int32_t>(t, 0);
        const std::int32_t i1 = triangles.at<std::int32_t>(t, 1);
        const std::int32_t i2 = triangles.at<std::int32_t>(t, 2);
        const double x0 = points.at<double>(i0, 0), y0 = points.at<double>(i0, 1), z0 = points.at<double>(i0, 2);
        const double x1 = points.at<double>(i1, 0), y1 = points.at<double>(i1, 1), z1 = points.at<double>(i1, 2);
        const double x2 = points.at<double>(i2, 0), y2 = points.at<double>(i2, 1), z2 = points.at<double>(i2, 2);
        const double d = (y0 - y2) * (x2 - x1) + (x0 - x2) * (y1 - y2);
        // A non-finite determinant means a non-finite or overflowing corner: nothing sensible to draw.
        if (!(std::fabs(d) >= 1e-12) || !std::isfinite(d))
            continue;
        std::int64_t j_first = 0, j_last = -1, i_first = 0, i_last = -1;
        if (!clipped_range(std::min({x0, x1, x2}), std::max({x0, x1, x2}), w, j_first, j_last) ||
            !clipped_range(std::min({y0, y1, y2}), std::max({y0, y1, y2}), h, i_first, i_last))
            continue;

        const double n0x = normals.at<double>(i0, 0), n0y = normals.at<double>(i0, 1), n0z = normals.at<double>(i0, 2);
        const double n1x = normals.at<double>(i1, 0), n1y = normals.at<double>(i1, 1), n1z = normals.at<double>(i1, 2);
        const double n2x = normals.at<double>(i2, 0), n2y = normals.at<double>(i2, 1), n2z = normals.at<double>(i2, 2);
        const double cr = colors.at<double>(t, 0), cg = colors.at<double>(t, 1), cb = colors.at<double>(t, 2);
        const std::int32_t part = track_parts ? part_ids.item<std::int32_t>(t) : -1;
        const double a0 = y1 - y2, a1 = y2 - y0, b0 = x2 - x1, b1 = x0 - x2;
        // Largest |px| or |x2| the row formulas meet, for the rounding bound of the column narrowing.
        const double reach_px = std::max(std::fabs(x2), static_cast<double>(j_last) + 1.0) * 2.0;

        for (std::int64_t i = i_first; i <= i_last; ++i) {
            const double py = static_cast<double>(i) + 0.5;
            const double row0 = b0 * (py - y2);
            const double row1 = (py - y2) * b1;
            double* zrow = zbuf.ptr<double>(static_cast<int>(i));
            unsigned char* crow = rgba.ptr<unsigned char>(static_cast<int>(i));
            std::int32_t* orow = track_parts ? result.owners.ptr<std::int32_t>(static_cast<int>(i)) : nullptr;
            // Test only the columns the triangle can touch in this row.
            std::int64_t first = j_first, last = j_last;
            const double c0 = row0 - a0 * x2, c1 = row1 - a1 * x2;
            narrow_columns(c0, a0, d, 1e-8, std::fabs(row0) + std::fabs(a0) * reach_px, first, last);
            narrow_columns(c1, a1, d, 1e-8, std::fabs(row1) + std::fabs(a1) * reach_px, first, last);
            narrow_columns(d - c0 - c1, -(a0 + a1), d, 1e-8,
                           std::fabs(d) + std::fabs(row0) + std::fabs(row1) + (std::fabs(a0) + std::fabs(a1)) * reach_px,
                           first, last);
            for (std::int64_t j = first; j <= last; ++j) {
                const double px = static_cast<double>(j) + 0.5;
                const double w0 = (row0 + a0 * (px - x2)) / d;
                if (w0 < -1e-8)
                    continue;
                const double w1 = (row1 + (px - x2) * a1) / d;
                if (w1 < -1e-8)
                    continue;
                const double w2 = 1.0 - w0 - w1;
                if (w2 < -1e-8)
                    continue;
                const double z = w0 * z0 + w1 * z1 + w2 * z2;
                if (zrow[j] > z)
                    continue;
                zrow[j] = z;
                if (orow)
                    orow[j] = part;
                double nx = w0 * n0x + w1 * n1x + w2 * n2x;
                double ny = w0 * n0y + w1 * n1y + w2 * n2y;
                double nz = w0 * n0z + w1 * n1z + w2 * n2z;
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
                const double specular = 0.16 * std::pow(std::max(0.0, nh), 32);
                unsigned char* pixel = crow + 4 * j;
                pixel[0] = truncated_byte((cr * diffuse + specular) * 255.0);
                pixel[1] = truncated_byte((cg * diffuse + specular) * 255.0);
                pixel[2] = truncated_byte((cb * diffuse + specular) * 255.0);
                pixel[3] = 255;
            }
        }
    }
    return result;
}

}  // namespace korvex::native
