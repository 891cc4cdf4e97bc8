#include "app/raster/pen_rings.h"

#include "app/model/resample.h"
#include "app/model/text.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace korvex::raster {

namespace {

// Twice the size stays under 48 million pixels of temporary canvas.
constexpr double SUPERSAMPLE_LIMIT_PX = 12'000'000;

std::vector<cv::Point> simplified(const std::vector<cv::Point>& contour, double epsilon)
{
    std::vector<cv::Point> out;
    cv::approxPolyDP(contour, out, epsilon, true);
    return out;
}

// Pen points as far out as a drawing program's canvas reaches: beyond this (supersampled) distance a point would
// overflow the int coordinates of the fill and its box, so a ring is cut there, one side of the square at a time
// (Sutherland-Hodgman). Rings inside it, every ring of any photo, are left exactly as they are.
constexpr double FAR = double(1 << 26);

std::vector<cv::Point2d> clipped_far(std::vector<cv::Point2d> polygon)
{
    const auto outside = [](const cv::Point2d& p) { return std::abs(p.x) > FAR || std::abs(p.y) > FAR; };
    if (std::none_of(polygon.begin(), polygon.end(), outside))
        return polygon;
    // Each side as "coordinate `axis` times `sign` stays at most FAR".
    for (const auto& [axis, sign] : {std::pair{0, 1.0}, {0, -1.0}, {1, 1.0}, {1, -1.0}}) {
        const auto value = [&](const cv::Point2d& p) { return sign * (axis == 0 ? p.x : p.y); };
        std::vector<cv::Point2d> kept;
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const cv::Point2d& a = polygon[i];
            const cv::Point2d& b = polygon[(i + 1) % polygon.size()];
            const bool a_in = value(a) <= FAR, b_in = value(b) <= FAR;
            if (a_in)
                kept.push_back(a);
            if (a_in != b_in) {
                const double t = (FAR - value(a)) / (value(b) - value(a));
                cv::Point2d cut = a + (b - a) * t;
                (axis == 0 ? cut.x : cut.y) = sign * FAR;  // exactly on the side, whatever the rounding
                kept.push_back(cut);
            }
        }
        polygon = std::move(kept);
    }
    return polygon;
}

}  // namespace

bool drawable(const PenRing& ring)
{
    return ring.closed && ring.points.size() >= 3;
}

std::vector<PenRing> contours_from_mask(const cv::Mat& mask, double tolerance_px)
{
    if (mask.type() != CV_8UC1)
        throw ProgrammingError("contours_from_mask: mask type " + std::to_string(mask.type()) + ", CV_8UC1 expected");
    cv::Mat binary;
    cv::threshold(mask, binary, 127, 1, cv::THRESH_BINARY);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(binary, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    std::vector<PenRing> rings;
    if (hierarchy.empty())
        return rings;
    // NaN and anything below 0.1 become 0.1.
    const double epsilon = std::max(0.1, tolerance_px);
    for (std::size_t i = 0; i < contours.size(); ++i) {
        if (contours[i].size() < 3)
            continue;
        std::vector<cv::Point> points = simplified(contours[i], epsilon);
        if (points.size() < 3)
            points = simplified(contours[i], 0.1);
        if (points.size() < 3)
            continue;
        int depth = 0;
        for (int parent = hierarchy[i][3]; parent >= 0; parent = hierarchy[std::size_t(parent)][3])
            ++depth;
        PenRing ring{{}, true, depth};
        ring.points.reserve(points.size());
        for (const cv::Point& p : points)
            ring.points.emplace_back(p.x, p.y);
        rings.push_back(std::move(ring));
    }
    return rings;
}

cv::Mat polygon_mask(cv::Size size, const std::vector<PenRing>& rings)
{
    if (size.width <= 0 || size.height <= 0)
        throw ProgrammingError("polygon_mask: size " + std::to_string(size.width) + "x" +
                               std::to_string(size.height));
    const int factor = double(size.width) * size.height <= SUPERSAMPLE_LIMIT_PX ? 2 : 1;
    std::vector<const PenRing*> order;
    for (const PenRing& ring : rings)
        if (drawable(ring))
            order.push_back(&ring);
    // Deeper rings are painted later, so holes cut into their outline and islands come back, in any list order.
    std::stable_sort(order.begin(), order.end(), [](const PenRing* a, const PenRing* b) { return a->depth < b->depth; });
    std::vector<std::vector<cv::Point>> polygons;
    cv::Rect bounds;
    for (const PenRing* ring : order) {
        std::vector<cv::Point2d> scaled;
        for (const cv::Point2d& p : ring->points) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y))
                throw ProgrammingError("polygon_mask: a ring point is not finite");
            // Bounded first, so that differences of two points stay finite while the ring is cut.
            scaled.emplace_back(std::clamp(p.x * factor, -1e300, 1e300), std::clamp(p.y * factor, -1e300, 1e300));
        }
        std::vector<cv::Point>& polygon = polygons.emplace_back();
        for (const cv::Point2d& p : clipped_far(std::move(scaled)))
            polygon.emplace_back(int(model::round_half_even(p.x)), int(model::round_half_even(p.y)));
        if (!polygon.empty())
            bounds |= cv::boundingRect(polygon);
    }
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    // Only the rings' box (with room for the filter's reach) is drawn and reduced: outside it everything is 0
    // either way, and a box starting at an even supersampled pixel reduces onto exactly the same output pixels.
    const int margin = 8 * factor;
    cv::Point from((bounds.x - margin) / factor, (bounds.y - margin) / factor);
    cv::Point to((bounds.br().x + margin) / factor + 1, (bounds.br().y + margin) / factor + 1);
    const cv::Rect area = cv::Rect(from, to) & cv::Rect(cv::Point(0, 0), size);
    if (order.empty() || area.empty())
        return mask;
    cv::Mat canvas = cv::Mat::zeros(area.height * factor, area.width * factor, CV_8UC1);
    for (std::size_t i = 0; i < polygons.size(); ++i)
        if (!polygons[i].empty())
            cv::fillPoly(canvas, std::vector<std::vector<cv::Point>>{polygons[i]},
                         cv::Scalar(order[i]->depth % 2 == 0 ? 255 : 0), cv::LINE_8, 0, -area.tl() * factor);
    if (factor == 1)
        canvas.copyTo(mask(area));
    else
        model::resample(canvas, area.size(), model::Filter::lanczos).copyTo(mask(area));
    return mask;
}

cv::Mat cut_mask(const cv::Mat& base, const cv::Mat& selection, bool keep)
{
    if (base.type() != CV_8UC1 || selection.type() != CV_8UC1 || base.size() != selection.size())
        throw ProgrammingError("cut_mask: base " + std::to_string(base.cols) + "x" + std::to_string(base.rows) +
                               " type " + std::to_string(base.type()) + ", selection " +
                               std::to_string(selection.cols) + "x" + std::to_string(selection.rows) + " type " +
                               std::to_string(selection.type()));
    cv::Mat out(base.size(), CV_8UC1);
    const int invert = keep ? 0 : 255;
    cv::parallel_for_(cv::Range(0, base.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const std::uint8_t* b = base.ptr<std::uint8_t>(y);
            const std::uint8_t* s = selection.ptr<std::uint8_t>(y);
            std::uint8_t* o = out.ptr<std::uint8_t>(y);
            for (int x = 0; x < base.cols; ++x) {
                // At most 255 * 255 + 127 = 65152: 16 bits suffice and the division by a constant stays exact.
                const std::uint16_t product = std::uint16_t(b[x] * std::abs(invert - s[x]) + 127);
                o[x] = std::uint8_t(product / 255);
            }
        }
    });
    return out;
}

}  // namespace korvex::raster
