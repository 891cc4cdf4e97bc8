/*
 * Draws line segments and the borders between owned regions straight into the caller's RGBA
 * canvas. Both segment routines wrap the matrices in strided views, check their shapes, load a
 * segment at a time and ask one shared probe, pixel by pixel, whether the stroke is close enough
 * and not hidden by the depth buffer. One of them overwrites pixels at once with an opaque colour;
 * the other first gathers the strongest coverage per pixel and blends black in a single pass at
 * the end. The border routine uses neither segments nor depth and compares each pixel's owner with
 * its four neighbours.
 */
#include "native/render_native.h"
#include "native/strided.h"

#include <cmath>
#include <new>

namespace korvex::native {

namespace {

// Radii past this only make every box the whole canvas; clamping keeps the integer conversions defined.
constexpr double MAX_REACH = 1073741824.0;
// Sample counts past this can no longer be counted exactly in a double.
constexpr double MAX_STEPS = 4503599627370496.0;

// Endpoints a and b with b - a in the image plane. f is the squared length of that plane vector
// alone, so a segment running only in depth has f = 0.
struct Segment {
    double ax, ay, az, bx, by, bz, dx, dy, f;
};

// Expects the layout segment × endpoint × (x, y, z), so check_segments has to pass first.
Segment segment_at(const Strided& segments, std::int64_t s)
{
    Segment g;
    g.ax = segments.at<double>(s, 0, 0);
    g.ay = segments.at<double>(s, 0, 1);
    g.az = segments.at<double>(s, 0, 2);
    g.bx = segments.at<double>(s, 1, 0);
    g.by = segments.at<double>(s, 1, 1);
    g.bz = segments.at<double>(s, 1, 2);
    g.dx = g.bx - g.ax;
    g.dy = g.by - g.ay;
    g.f = g.dx * g.dx + g.dy * g.dy;
    return g;
}

// Short and non-finite segments draw nothing.
bool drawable(const Segment& g)
{
    // The limit is on the squared length, so it drops segments shorter than 1e-6 pixels and keeps
    // the division by f in probe defined. A finite f also implies finite x and y at both ends,
    // which leaves only the two depths to check.
    return g.f >= 1e-12 && std::isfinite(g.f) && std::isfinite(g.az) && std::isfinite(g.bz);
}

// Squared distance from the pixel centre to the segment, and whether the stroke there lies no more than
// `tolerance` behind the farthest depth of the 2 × 2 block around its closest point.
struct Probe {
    double d2;
    bool visible;
};

Probe probe(const Segment& g, double px, double py, const Strided& zbuf, double tolerance, double reach2)
{
    // Projects the pixel centre onto the segment's line: 0 is endpoint a and 1 is endpoint b. The
    // clamping that follows makes distances beyond an end count from the endpoint, which rounds
    // the stroke's caps.
    double s = ((py - g.ay) * g.dy + (px - g.ax) * g.dx) / g.f;
    s = std::min(s, 1.0);
    s = std::max(s, 0.0);
    const double cx = g.ax + g.dx * s;
    const double cy = g.ay + g.dy * s;
    const double d2 = (px - cx) * (px - cx) + (py - cy) * (py - cy);
    // Written negated so that a NaN distance is rejected too. Leaving here also spares far pixels
    // the depth lookups.
    if (!(d2 <= reach2))
        return {d2, false};
    const double zs = g.az + s * (g.bz - g.az);
    // Pixel centres lie at half coordinates, so subtracting 0.5 finds the block whose centres
    // surround the closest point. For cx = 10.2 and cy = 5.7 that is columns 9 and 10, rows 5 and
    // 6.
    const double r0 = std::floor(cy - 0.5);
    const double c0 = std::floor(cx - 0.5);
    const double last_row = static_cast<double>(zbuf.shape[0] - 1);
    const double last_col = static_cast<double>(zbuf.shape[1] - 1);
    // Stays this large when the whole block lies off the canvas, and the stroke then counts as
    // hidden for ordinary depths.
    double surface = 1e100;
    // Rows and columns are stepped as doubles and range-checked before conversion, because the
    // closest point may lie too far outside the canvas for an integer.
    for (double r = r0; r <= r0 + 1.0; r += 1.0) {
        if (!(r >= 0.0 && r <= last_row))
            continue;
        for (double c = c0; c <= c0 + 1.0; c += 1.0) {
            if (!(c >= 0.0 && c <= last_col))
                continue;
            surface = std::min(surface, zbuf.at<double>(static_cast<std::int64_t>(r), static_cast<std::int64_t>(c)));
        }
    }
    // Larger depths are nearer. With surface 5.0 and tolerance 0.1, a stroke at 4.95 is visible
    // and one at 4.8 is hidden.
    return {d2, !(surface - tolerance > zs)};
}

void check_canvas(const Strided& rgba, const Strided& plane)
{
    // The dimension count is tested first, since the two extents passed on only describe a canvas
    // when the plane is two-dimensional.
    if (plane.ndim != 2 || !rgba.has_shape(plane.shape[0], plane.shape[1], 4))
        throw ValueError("");
}

void check_segments(const Strided& segments)
{
    if (segments.ndim < 2 || segments.shape[1] != 2)
        throw ValueError("");
    if (segments.ndim != 3 || segments.shape[2] != 3)
        throw ValueError("");
}

// Replaces all four bytes without blending, so painting a pixel repeatedly with one colour gives
// the same result as painting it once.
void paint(const Strided& rgba, std::int64_t i, std::int64_t j, const unsigned char colour[4])
{
    for (int c = 0; c < 4; ++c)
        rgba.at<unsigned char>(i, j, c) = colour[c];
}

// Narrows [first, last] to the sample numbers n whose position a + delta · n / steps lies in [lo, hi]; false
// when none. An axis that does not move leaves the window as the other axis narrowed it: an edge parallel to the
// canvas and reaching far outside it must not be sampled along its whole length.
bool sample_window(double a, double delta, double steps, double lo, double hi, double& first, double& last)
{
    // Every sample then sits at a, and the division below would be by zero.
    if (delta == 0.0)
        return a >= lo && a <= hi;
    // Solves for the sample numbers at both limits. With a = -100, delta = 400, steps = 600, lo =
    // -3 and hi = 51 they are 145.5 and 226.5, so the window becomes 143 to 229. A negative delta
    // yields them in reverse, hence the swap.
    double t0 = (lo - a) / delta * steps;
    double t1 = (hi - a) / delta * steps;
    if (t0 > t1)
        std::swap(t0, t1);
    first = std::max(first, std::floor(t0) - 2.0);
    last = std::min(last, std::ceil(t1) + 2.0);
    return first <= last;
}

}  // namespace

// Walks samples along each segment and tests the pixels in a box around each one. The samples only
// select candidates; probe measures the distance to the segment itself, so their spacing does not
// shape the stroke.
void draw_edges(cv::Mat& rgba_mat, const cv::Mat& zbuf_mat, const cv::Mat& segments_mat, double radius,
                double tolerance, bool black)
{
    // The view shares the matrix's memory, so writes land in the caller's canvas. The number is
    // the required bytes per channel element, and a mismatch throws TypeError.
    const Strided rgba = strided(rgba_mat, 1, "draw_edges");
    const Strided zbuf = strided(zbuf_mat, 8, "draw_edges");
    const Strided segments = strided(segments_mat, 8, "draw_edges");
    const std::int64_t k = segments.rows();
    // Comes before the shape checks, so an input without rows draws nothing, whatever its other
    // extents.
    if (k == 0)
        return;
    check_segments(segments);
    check_canvas(rgba, zbuf);
    // The negated test turns away a NaN radius as well as a negative one.
    if (!(radius >= 0.0))
        return;
    const std::int64_t h = zbuf.shape[0];
    const std::int64_t w = zbuf.shape[1];
    const double reach = std::min(std::ceil(radius), MAX_REACH);
    const std::int64_t r = static_cast<std::int64_t>(reach);
    // Taken from the unclamped radius: the clamp on reach limits only the boxes, not the distance
    // test.
    const double radius2 = radius * radius;
    const unsigned char colour[4] = {static_cast<unsigned char>(black ? 0 : 24),
                                     static_cast<unsigned char>(black ? 0 : 29),
                                     static_cast<unsigned char>(black ? 0 : 33), 255};

    for (std::int64_t s = 0; s < k; ++s) {
        const Segment g = segment_at(segments, s);
        if (!drawable(g))
            continue;
        if (reach > static_cast<double>(h + w + 4)) {
            // Any sample near the canvas has the whole canvas in its box: test every pixel once instead of
            // once per sample.
            for (std::int64_t i = 0; i < h; ++i)
                for (std::int64_t j = 0; j < w; ++j)
                    if (probe(g, static_cast<double>(j) + 0.5, static_cast<double>(i) + 0.5, zbuf, tolerance,
                              radius2)
                            .visible)
                        paint(rgba, i, j, colour);
            continue;
        }
        // Spaces samples at most two thirds of a pixel apart on the longer axis: dx = 10 and dy =
        // 4 give 15 steps. The upper limit keeps n += 1.0 below able to advance.
        const double steps = std::min(std::max(std::ceil(1.5 * std::max(std::fabs(g.dx), std::fabs(g.dy))), 1.0),
                                      MAX_STEPS);
        // Only samples whose box can reach the canvas matter; the window is widened, then each sample re-checked.
        double first = 0.0, last = steps;
        // Both calls narrow the same window, so what remains is the overlap of the row and column
        // ranges.
        if (!sample_window(g.ay, g.dy, steps, -reach - 2.0, static_cast<double>(h) + reach, first, last) ||
            !sample_window(g.ax, g.dx, steps, -reach - 2.0, static_cast<double>(w) + reach, first, last))
            continue;
        for (double n = first; n <= last; n += 1.0) {
            const double t = n / steps;
            const double row = std::trunc(g.ay + g.dy * t);
            const double col = std::trunc(g.ax + g.dx * t);
            // These limits are exactly the positions whose box still touches the canvas: at row =
            // -reach - 1 the box ends on row 0. Testing them as doubles also keeps the conversions
            // below in range.
            if (!(row >= -reach - 1.0 && row <= static_cast<double>(h - 1) + reach && col >= -reach - 1.0 &&
                  col <= static_cast<double>(w - 1) + reach))
                continue;
            const std::int64_t jr = static_cast<std::int64_t>(row);
            const std::int64_t lc = static_cast<std::int64_t>(col);
            // The box runs from r pixels before to r + 1 after, clipped to the canvas. Radius 1.5
            // gives r = 2, so a sample at row 7.8 truncates to 7 and covers rows 5 to 10.
            const std::int64_t i_first = std::max<std::int64_t>(0, jr - r);
            const std::int64_t i_last = std::min<std::int64_t>(jr + r + 1, h - 1);
            const std::int64_t j_first = std::max<std::int64_t>(0, lc - r);
            const std::int64_t j_last = std::min<std::int64_t>(lc + r + 1, w - 1);
            for (std::int64_t i = i_first; i <= i_last; ++i)
                for (std::int64_t j = j_first; j <= j_last; ++j) {
                    const Probe p = probe(g, static_cast<double>(j) + 0.5, static_cast<double>(i) + 0.5, zbuf,
                                          tolerance, radius2);
                    if (p.visible)
                        paint(rgba, i, j, colour);
                }
        }
    }
}

// Keeps the maximum coverage over all segments before touching the canvas, so strokes that overlap
// or meet at a joint do not darken a pixel twice.
void draw_coverage_edges(cv::Mat& rgba_mat, const cv::Mat& zbuf_mat, const cv::Mat& segments_mat, double radius,
                         double tolerance)
{
    const Strided rgba = strided(rgba_mat, 1, "draw_coverage_edges");
    const Strided zbuf = strided(zbuf_mat, 8, "draw_coverage_edges");
    const Strided segments = strided(segments_mat, 8, "draw_coverage_edges");
    // Needed here already, because the extents size the coverage plane before check_canvas runs.
    if (zbuf.ndim != 2)
        throw ValueError("");
    const std::int64_t h = zbuf.shape[0];
    const std::int64_t w = zbuf.shape[1];
    cv::Mat coverage;
    try {
        coverage = cv::Mat::zeros(static_cast<int>(h), static_cast<int>(w), CV_32F);
    } catch (const cv::Exception&) {
        // Reports a failed allocation as the standard exception instead of OpenCV's own.
        throw std::bad_alloc();
    }
    const std::int64_t k = segments.rows();
    if (k == 0)
        return;
    check_segments(segments);
    check_canvas(rgba, zbuf);
    if (!(radius >= 0.0))
        return;
    // Coverage falls from 1 at radius - 0.5 to 0 at radius + 0.5. For radius 1.5, l is 2, and a
    // pixel at distance 1.25 gets 0.75.
    const double l = radius + 0.5;
    const double l2 = l * l;
    const double reach = std::min(std::ceil(l), MAX_REACH);

    for (std::int64_t s = 0; s < k; ++s) {
        const Segment g = segment_at(segments, s);
        if (!drawable(g))
            continue;
        // Stepping along the longer axis keeps the slope within -1 to 1 and its divisor away from
        // zero.
        const bool columns = std::fabs(g.dx) >= std::fabs(g.dy);
        const double major_a = columns ? g.ax : g.ay;
        const double major_b = columns ? g.bx : g.by;
        const double major_extent = columns ? g.dx : g.dy;
        const double minor_a = columns ? g.ay : g.ax;
        const double minor_extent = columns ? g.dy : g.dx;
        const double major_last = static_cast<double>((columns ? w : h) - 1);
        const double minor_last = static_cast<double>((columns ? h : w) - 1);
        const double slope = minor_extent / major_extent;
        const double major_first_d = std::max(0.0, std::floor(std::min(major_a, major_b)) - reach);
        const double major_last_d = std::min(major_last, std::ceil(std::max(major_a, major_b)) + reach);
        if (!(major_first_d <= major_last_d))
            continue;
        // A perpendicular distance l spans l · sqrt(1 + slope²) along the minor axis. Slope 0.75
        // with l = 2 gives 2.5, rounded up to 3, plus one pixel because the centre line is
        // floored.
        const double band = std::min(std::ceil(std::sqrt(slope * slope + 1.0) * l), MAX_REACH) + 1.0;
        for (double major = major_first_d; major <= major_last_d; major += 1.0) {
            // Clamped to the endpoints, so columns or rows past an end still centre their band on
            // it and the cap is covered.
            double sm = (major + 0.5 - major_a) / major_extent;
            sm = std::min(sm, 1.0);
            sm = std::max(sm, 0.0);
            const double c = std::floor(minor_a + sm * minor_extent);
            const double minor_first = std::max(0.0, c - band);
            const double minor_last_d = std::min(c + band, minor_last);
            if (!(minor_first <= minor_last_d))
                continue;
            const std::int64_t mj = static_cast<std::int64_t>(major);
            for (std::int64_t minor = static_cast<std::int64_t>(minor_first);
                 minor <= static_cast<std::int64_t>(minor_last_d); ++minor) {
                const std::int64_t i = columns ? minor : mj;
                const std::int64_t j = columns ? mj : minor;
                const Probe p = probe(g, static_cast<double>(j) + 0.5, static_cast<double>(i) + 0.5, zbuf,
                                      tolerance, l2);
                // probe also accepts a distance of exactly l, where coverage would be 0; the
                // strict comparison drops it.
                if (!(p.d2 < l2) || !p.visible)
                    continue;
                const double cov = std::min(1.0, l - std::sqrt(p.d2));
                float& cell = coverage.at<float>(static_cast<int>(i), static_cast<int>(j));
                if (cov > static_cast<double>(cell))
                    cell = static_cast<float>(cov);
            }
        }
    }

    for (int i = 0; i < static_cast<int>(h); ++i) {
        const float* crow = coverage.ptr<float>(i);
        for (int j = 0; j < static_cast<int>(w); ++j) {
            const float c = crow[j];
            // Skipping uncovered pixels leaves their bytes untouched and guarantees a > 0 for the
            // division below.
            if (!(c > 0.0f))
                continue;
            unsigned char* pixel = &rgba.at<unsigned char>(i, j, 0);
            // Channels are reached through the view's own stride rather than assumed to be
            // adjacent.
            const std::int64_t step = rgba.stride[2];
            // Black over a non-premultiplied pixel: v is the old alpha that still shows through,
            // and black adds nothing to the colour, so scaling by v / a suffices. An opaque 200
            // under coverage 0.25 becomes 150 and stays opaque; a fully transparent pixel becomes
            // black with alpha 64.
            const float v = (static_cast<float>(pixel[3 * step]) / 255.0f) * (1.0f - c);
            const float a = c + v;
            const float keep = v / a;
            for (int ch = 0; ch < 3; ++ch)
                pixel[ch * step] = static_cast<unsigned char>(
                    std::min(255.0f, std::nearbyint(static_cast<float>(pixel[ch * step]) * keep)));
            pixel[3 * step] = static_cast<unsigned char>(std::min(255.0f, std::nearbyint(a * 255.0f)));
        }
    }
}

// Reads only the owners and writes only the canvas, so pixels painted earlier never influence
// later ones.
void draw_visible_part_boundaries(cv::Mat& rgba_mat, const cv::Mat& owners_mat)
{
    const Strided rgba = strided(rgba_mat, 1, "draw_visible_part_boundaries");
    const Strided owners = strided(owners_mat, 4, "draw_visible_part_boundaries");
    check_canvas(rgba, owners);
    const std::int64_t h = owners.shape[0];
    const std::int64_t w = owners.shape[1];
    const unsigned char black[4] = {0, 0, 0, 255};
    for (std::int64_t i = 0; i < h; ++i)
        for (std::int64_t j = 0; j < w; ++j) {
            const std::int32_t b = owners.at<std::int32_t>(i, j);
            // Negative means no owner; such pixels are never painted, so an outline against them
            // lies on the owned side.
            if (b < 0)
                continue;
            // Between two owners only the smaller number counts the other as different, which
            // keeps the line one pixel wide: where 2 meets 5, the pixel of 2 is painted and that
            // of 5 is not.
            auto differs = [&](std::int64_t r, std::int64_t c) {
                const std::int32_t d = owners.at<std::int32_t>(r, c);
                return d != b && (d < 0 || b < d);
            };
            // Each bounds test guards the read after it, and the canvas edge itself does not count
            // as a boundary.
            if ((i > 0 && differs(i - 1, j)) || (j > 0 && differs(i, j - 1)) || (i + 1 < h && differs(i + 1, j)) ||
                (j + 1 < w && differs(i, j + 1)))
                paint(rgba, i, j, black);
        }
}

}  // namespace korvex::native
