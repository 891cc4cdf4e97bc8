/*
 * Blends translucent, shaded triangles into an RGBA image in place, one after another in the order
 * given, and returns that same image. Input shapes and corner indices are checked first; then each
 * triangle is clipped to the image, each row is narrowed to the columns it may touch, and each
 * pixel centre is tested by its corner weights. The depth buffer is only read, so it hides
 * triangles behind what it holds, but the triangles never hide each other. Nothing is sorted here,
 * so the caller's order decides which layer lies on top.
 */
#include "native/render_native.h"
#include "native/strided.h"

#include <cmath>

namespace korvex::native {

namespace {

// Of two triangles sharing an edge on opposite sides, exactly one owns it, so a centre on it blends once.
bool owns_edge(double start_x, double start_y, double end_x, double end_y, double sign)
{
    // The sign turns both windings the same way round, so two neighbours walk their shared edge in
    // opposite directions and only one sees dy > 0. For example, (0,0) to (0,5) gives dy = 5 and
    // is owned, while the way back gives -5 and is not. Level edges are decided by dx instead.
    const double dy = (end_y - start_y) * sign;
    const double dx = (end_x - start_x) * sign;
    return dy > 0.0 || (dy == 0.0 && dx < 0.0);
}

unsigned char rounded_alpha(double value)
{
    // Written as a negated comparison so that NaN also ends as 0.
    if (!(value > 0.0))
        return 0;
    if (value >= 255.0)
        return 255;
    return static_cast<unsigned char>(std::nearbyint(value));  // halves to even
}

}  // namespace

cv::Mat blend_alpha(const cv::Mat& points_mat, const cv::Mat& normals_mat, const cv::Mat& triangles_mat,
                    const cv::Mat& colors_mat, const cv::Mat& opacity_mat, cv::Mat& rgba_mat, const cv::Mat& zbuf_mat)
{
    const Strided points = strided(points_mat, 8, "blend_alpha");
    const Strided normals = strided(normals_mat, 8, "blend_alpha");
    const Strided triangles = strided(triangles_mat, 4, "blend_alpha");
    const Strided colors = strided(colors_mat, 8, "blend_alpha");
    const Strided opacity = strided(opacity_mat, 8, "blend_alpha");
    const Strided rgba = strided(rgba_mat, 1, "blend_alpha");
    const Strided zbuf = strided(zbuf_mat, 8, "blend_alpha");

    const Light light = make_light();
    const std::int64_t m = triangles.rows();
    // With no triangles the image is returned untouched, before the shapes are compared.
    if (m == 0)
        return rgba_mat;
    if (!triangles.has_shape(m, 3))
        throw ValueError("");
    // Checked again here so that no call can read or write outside an array.
    const std::int64_t n = points.rows();
    if (!points.has_shape(n, 3) || !normals.same_shape(points) || !colors.has_shape(m, 3) ||
        !opacity.is_vector(m) || zbuf.ndim != 2 || !rgba.has_shape(zbuf.shape[0], zbuf.shape[1], 4))
        throw ValueError("");
    // The loop uses the corner indices without further checks, so this must come before it.
    require_corner_indices(triangles, n);
    const std::int64_t h = zbuf.shape[0];
    const std::int64_t w = zbuf.shape[1];

    for (std::int64_t k = 0; k < m; ++k) {
        const std::int32_t ia = triangles.at<std::int32_t>(k, 0);
        const std::int32_t ib = triangles.at<std::int32_t>(k, 1);
        const std::int32_t ic = triangles.at<std::int32_t>(k, 2);
        const double ax = points.at<double>(ia, 0), ay = points.at<double>(ia, 1), az = points.at<double>(ia, 2);
        const double bx = points.at<double>(ib, 0), by = points.at<double>(ib, 1), bz = points.at<double>(ib, 2);
        const double cx = points.at<double>(ic, 0), cy = points.at<double>(ic, 1), cz = points.at<double>(ic, 2);
        // Twice the signed area: (0,0), (4,0), (0,4) gives 16. Slivers, NaN and infinite values
        // are skipped, as the weights are divided by this.
        const double den = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy);
        if (!(std::fabs(den) >= 1e-12) || !std::isfinite(den))
            continue;
        std::int64_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
        const bool in_image = clipped_range(std::min({ax, bx, cx}), std::max({ax, bx, cx}), w, x0, x1) &&
                              clipped_range(std::min({ay, by, cy}), std::max({ay, by, cy}), h, y0, y1);
        const double sign = den > 0.0 ? 1.0 : -1.0;
        const bool own_bc = owns_edge(bx, by, cx, cy, sign);
        const bool own_ca = owns_edge(cx, cy, ax, ay, sign);
        const bool own_ab = owns_edge(ax, ay, bx, by, sign);
        const double alpha = opacity.item<double>(k);
        if (!(alpha > 0.0) || !in_image)
            continue;

        const double nax = normals.at<double>(ia, 0), nay = normals.at<double>(ia, 1), naz = normals.at<double>(ia, 2);
        const double nbx = normals.at<double>(ib, 0), nby = normals.at<double>(ib, 1), nbz = normals.at<double>(ib, 2);
        const double ncx = normals.at<double>(ic, 0), ncy = normals.at<double>(ic, 1), ncz = normals.at<double>(ic, 2);
        const double colour[3] = {colors.at<double>(k, 0), colors.at<double>(k, 1), colors.at<double>(k, 2)};
        const double keep = 1.0 - alpha;
        // An upper bound for |px - cx| in the columns visited: cx = 10 and x1 = 99 give 200. It
        // sizes the magnitudes passed to narrow_columns.
        const double reach_px = std::max(std::fabs(cx), static_cast<double>(x1) + 1.0) * 2.0;
        // The weights' slopes along a row, and their reciprocals for narrowing the rows.
        const double su = by - cy, sv = cy - ay;
        // The three weights sum to 1, so the third slope is minus the sum of the other two. A
        // level edge has slope 0 and an infinite reciprocal.
        const double inverse_u = 1.0 / su, inverse_v = 1.0 / sv, inverse_w = -1.0 / (su + sv);

        for (std::int64_t y = y0; y <= y1; ++y) {
            const double py = static_cast<double>(y) + 0.5;
            const double row_u = (cx - bx) * (py - cy);
            const double row_v = (ax - cx) * (py - cy);
            // Test only the columns the triangle can touch in this row.
            std::int64_t first = x0, last = x1;
            // Weights times den at px = 0, so that u * den = cu + su * px along the row. The third
            // weight follows as den - cu - cv.
            const double cu = row_u - su * cx, cv = row_v - sv * cx;
            narrow_columns(cu, su, inverse_u, den, 1e-10, std::fabs(row_u) + std::fabs(su) * reach_px, first, last);
            narrow_columns(cv, sv, inverse_v, den, 1e-10, std::fabs(row_v) + std::fabs(sv) * reach_px, first, last);
            narrow_columns(den - cu - cv, -(su + sv), inverse_w, den, 1e-10,
                           std::fabs(den) + std::fabs(row_u) + std::fabs(row_v) + (std::fabs(su) + std::fabs(sv)) * reach_px,
                           first, last);
            for (std::int64_t x = first; x <= last; ++x) {
                const double px = static_cast<double>(x) + 0.5;
                // u, v and wt are the weights of corners a, b and c. In the triangle (0,0), (4,0),
                // (0,4), the centre (0.5, 0.5) gives u = (-2 + 14) / 16 = 0.75 and v = wt = 0.125.
                const double u = ((by - cy) * (px - cx) + row_u) / den;
                if (u < -1e-10)
                    continue;
                const double v = ((cy - ay) * (px - cx) + row_v) / den;
                if (v < -1e-10)
                    continue;
                const double wt = 1.0 - u - v;
                if (wt < -1e-10)
                    continue;
                // A weight near 0 puts the centre on the edge opposite its corner. The tolerance
                // above lets such centres through, and ownership then settles them; otherwise a
                // shared edge would be blended twice and show as a seam.
                if ((std::fabs(u) < 1e-10 && !own_bc) || (std::fabs(v) < 1e-10 && !own_ca) ||
                    (std::fabs(wt) < 1e-10 && !own_ab))
                    continue;
                const double z = u * az + v * bz + wt * cz;
                // Larger z is nearer, and a triangle at exactly the stored depth stays hidden.
                if (zbuf.at<double>(y, x) >= z)
                    continue;

                double nx = u * nax + v * nbx + wt * ncx;
                double ny = u * nay + v * nby + wt * ncy;
                double nz = u * naz + v * nbz + wt * ncz;
                // The floor avoids dividing by zero when the corner normals cancel out.
                const double length = std::max(std::sqrt(nx * nx + ny * ny + nz * nz), 1e-20);
                nx /= length;
                ny /= length;
                nz /= length;
                // Normals facing away are turned round, so both sides of a surface are lit alike.
                if (nz < 0.0) {
                    nx = -nx;
                    ny = -ny;
                    nz = -nz;
                }
                const double shade = 0.58 + 0.42 * std::max(nx * light.lx + ny * light.ly + nz * light.lz, 0.0);
                const double highlight = 0.16 * power32(std::max(nx * light.hx + ny * light.hy + nz * light.hz, 0.0));

                unsigned char* pixel = &rgba.at<unsigned char>(y, x, 0);
                const double d = pixel[3 * rgba.stride[2]] / 255.0;
                // Stored colours are not multiplied by alpha, so each is weighted by its own
                // coverage and the sum divided by the combined alpha. Over an opaque pixel, old
                // 100 and source 200 at alpha 0.25 give 125; over a fully transparent one, the
                // source colour alone remains.
                const double a = keep * d + alpha;
                for (int c = 0; c < 3; ++c) {
                    const double source = std::min(255.0, 255.0 * (colour[c] * shade + highlight));
                    const double old = pixel[c * rgba.stride[2]];
                    pixel[c * rgba.stride[2]] = truncated_byte((old * d * keep + source * alpha) / a);
                }
                pixel[3 * rgba.stride[2]] = rounded_alpha(a * 255.0);
            }
        }
    }
    return rgba_mat;
}

}  // namespace korvex::native
