/*
 * Turns four user-set corners into a homography and an output canvas, then resamples the image
 * through it. Control runs from validate_quad to perspective_geometry, which finds the ratio,
 * solves the matrix and fits the canvas around the visible pixels, and then to warp_rgba. Bad
 * corners, an extreme ratio, an empty image, a steep tilt or an oversized canvas throw in the
 * geometry step, before any pixel is warped. The functions share no state beyond the limits and
 * messages below.
 */
#include "app/model/rectify.h"

#include "app/model/image_codec.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvex::model {

namespace {

const char* const BAD_POINTS = "请设置四个有效角点。";
const char* const CROSSED = "四角不能交叉或重合，请按左上、右上、右下、左下排列。";
const char* const BAD_RATIO = "宽高比例应在 1:50 至 50:1 之间。";
const char* const NOTHING_VISIBLE = "当前图片没有可见内容。";
const char* const TOO_OBLIQUE = "校正范围倾斜过大。请先分离背景或裁去远处背景，再调整四角。";
const char* const TOO_LARGE = "校正后的画布过大，请缩小背景范围或调整四角。";

constexpr int MAX_SIDE = 12000;
// Binds well before two full sides do: 12000 x 4000 just passes, 12000 x 4001 does not.
constexpr double MAX_AREA = 48'000'000;

double length(cv::Point2d v)
{
    return std::hypot(v.x, v.y);
}

}  // namespace

std::vector<std::vector<double>> quad_points(const Json& points)
{
    std::vector<std::vector<double>> out;
    if (!points.is_array())
        return out;
    for (const Json& point : points) {
        std::vector<double> values;
        // A point that is not an array stays an empty vector, which validate_quad refuses by its
        // size.
        if (point.is_array())
            for (const Json& v : point)
                values.push_back(v.is_number() ? v.get<double>() : std::numeric_limits<double>::quiet_NaN());
        out.push_back(values);
    }
    return out;
}

Quad validate_quad(const std::vector<std::vector<double>>& points)
{
    if (points.size() != 4)
        throw UserError(BAD_POINTS);
    Quad p;
    for (size_t i = 0; i < 4; ++i) {
        if (points[i].size() != 2 || !std::isfinite(points[i][0]) || !std::isfinite(points[i][1]))
            throw UserError(BAD_POINTS);
        p[i] = {points[i][0], points[i][1]};
    }
    double smallest_turn = std::numeric_limits<double>::infinity();
    double shortest_edge = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < 4; ++i) {
        const cv::Point2d e = p[(i + 1) % 4] - p[i];
        const cv::Point2d next = p[(i + 2) % 4] - p[(i + 1) % 4];
        // Cross product of consecutive edges, positive for a clockwise turn with y downward: the
        // square (0,0), (10,0), (10,10), (0,10) gives 100 at each corner. Requiring all four
        // positive excludes crossed, concave and counter-clockwise quads at once.
        smallest_turn = std::min(smallest_turn, e.x * next.y - e.y * next.x);
        shortest_edge = std::min(shortest_edge, length(e));
    }
    if (smallest_turn <= 4.0 || shortest_edge < 4.0)
        throw UserError(CROSSED);
    return p;
}

double quad_ratio(const Quad& p)
{
    return (length(p[1] - p[0]) + length(p[2] - p[3])) / std::max(0.000001, length(p[3] - p[0]) + length(p[2] - p[1]));
}

PerspectiveGeometry perspective_geometry(const cv::Mat& image, const std::vector<std::vector<double>>& points,
                                         std::optional<double> ratio, cv::Point2d origin)
{
    Quad p = validate_quad(points);
    for (cv::Point2d& corner : p)
        corner -= origin;
    // A NaN ratio is not equal to 0, so it is kept here and refused by the range check.
    double r = (!ratio || *ratio == 0.0) ? quad_ratio(p) : *ratio;
    if (!std::isfinite(r) || r < 0.02 || r > 50.0)
        throw UserError(BAD_RATIO);
    const double side_w = (length(p[1] - p[0]) + length(p[2] - p[3])) / 2.0;
    const double side_h = (length(p[3] - p[0]) + length(p[2] - p[1])) / 2.0;
    // Keeps the area of the averaged sides while imposing the ratio: sides of 400 x 100 with r = 1
    // give 200 x 200.
    const double height = std::max(4.0, std::sqrt(side_w * side_h / r));
    const double width = height * r;
    const cv::Point2f from[4] = {p[0], p[1], p[2], p[3]};
    const cv::Point2f to[4] = {{0.0f, 0.0f}, {float(width), 0.0f}, {float(width), float(height)}, {0.0f, float(height)}};
    const cv::Matx33d m(cv::getPerspectiveTransform(from, to));

    cv::Mat alpha;
    const cv::Mat rgba = to_rgba(image);
    cv::extractChannel(rgba, alpha, 3);
    // Bounds the pixels with nonzero alpha; br() is exclusive, so the corners below lie on the
    // outer pixel edges.
    const cv::Rect visible = cv::boundingRect(alpha);
    if (visible.area() == 0)
        throw UserError(NOTHING_VISIBLE);
    const double x0 = visible.x, y0 = visible.y, x1 = visible.br().x, y1 = visible.br().y;
    const cv::Vec3d corners[4] = {m * cv::Vec3d(x0, y0, 1), m * cv::Vec3d(x1, y0, 1), m * cv::Vec3d(x1, y1, 1),
                                  m * cv::Vec3d(x0, y1, 1)};
    // The perspective divisor is linear in x and y, so its extremes over the visible rectangle lie
    // at the corners. Keeping it clearly positive there keeps the horizon, where coordinates run
    // to infinity, out of the content.
    double low_den = std::numeric_limits<double>::infinity(), high_den = -low_den;
    for (const cv::Vec3d& c : corners) {
        low_den = std::min(low_den, c[2]);
        high_den = std::max(high_den, c[2]);
    }
    if (low_den <= 0.03 || high_den / low_den > 50.0)
        throw UserError(TOO_OBLIQUE);
    double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
    for (const cv::Vec3d& c : corners) {
        lo_x = std::min(lo_x, c[0] / c[2]);
        lo_y = std::min(lo_y, c[1] / c[2]);
        hi_x = std::max(hi_x, c[0] / c[2]);
        hi_y = std::max(hi_y, c[1] / c[2]);
    }
    lo_x = std::floor(lo_x);
    lo_y = std::floor(lo_y);
    // Two extra pixels leave a one-pixel margin on each side: x from -3.4 to 96.2 gives lo_x = -4
    // and w = 97 + 4 + 2 = 103. The limits are tested in double, before the cast to int.
    const double w = std::ceil(hi_x) - lo_x + 2, h = std::ceil(hi_y) - lo_y + 2;
    if (w < 2 || h < 2 || w > MAX_SIDE || h > MAX_SIDE || w * h > MAX_AREA)
        throw UserError(TOO_LARGE);
    // Moves the content into the canvas after the projection; in that example x shifts by 5, to
    // 1.6..101.2.
    const cv::Matx33d shift(1, 0, 1 - lo_x, 0, 1, 1 - lo_y, 0, 0, 1);
    return {shift * m, cv::Size(int(w), int(h))};
}

cv::Mat warp_rgba(const cv::Mat& image, const cv::Matx33d& matrix, cv::Size2d size)
{
    cv::Mat values;
    to_rgba(image).convertTo(values, CV_32FC4, 1.0 / 255.0);
    // Premultiplying keeps the hidden colour of transparent pixels from bleeding into the edges
    // during interpolation.
    values.forEach<cv::Vec4f>([](cv::Vec4f& v, const int*) {
        v[0] *= v[3];
        v[1] *= v[3];
        v[2] *= v[3];
    });
    cv::Mat warped;
    cv::warpPerspective(values, warped, cv::Mat(matrix), cv::Size(int(size.width), int(size.height)), cv::INTER_CUBIC,
                        cv::BORDER_CONSTANT, cv::Scalar::all(0));
    warped.forEach<cv::Vec4f>([](cv::Vec4f& v, const int*) {
        // Cubic interpolation can overshoot, so values are clamped before the division by alpha.
        for (int c = 0; c < 4; ++c)
            v[c] = std::clamp(v[c], 0.0f, 1.0f);
        // The floor avoids dividing by zero, and fully transparent black stays black.
        const float a = std::max(v[3], 0.000001f);
        v[0] /= a;
        v[1] /= a;
        v[2] /= a;
    });
    cv::Mat out;
    warped.convertTo(out, CV_8UC4, 255.0);  // rounds halves to even and clips
    return out;
}

cv::Mat rectify(const cv::Mat& image, const std::vector<std::vector<double>>& points, std::optional<double> ratio,
                cv::Point2d origin)
{
    const PerspectiveGeometry g = perspective_geometry(image, points, ratio, origin);
    return warp_rgba(image, g.matrix, g.size);
}

std::pair<cv::Mat, cv::Mat> rectify_pair(const cv::Mat& image, const cv::Mat& restore,
                                         const std::vector<std::vector<double>>& points, std::optional<double> ratio,
                                         cv::Point2d origin)
{
    // Only the alpha of `image` decides the canvas; `restore` is sampled at the same source
    // coordinates.
    const PerspectiveGeometry g = perspective_geometry(image, points, ratio, origin);
    return {warp_rgba(image, g.matrix, g.size), warp_rgba(restore, g.matrix, g.size)};
}

}  // namespace korvex::model
