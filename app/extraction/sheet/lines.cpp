// app/extraction/sheet/lines.cpp
#include "app/extraction/sheet/lines.h"

#include "app/extraction/deskew.h"
#include "app/extraction/sheet_marks.h"
#include "app/model/statistics.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <string>
#include <vector>

namespace korvex::extraction {
namespace {

// Stroke widths: a segment that gives the turn is at least this long (a letter, a tick or a short hatch is not),
// with gaps of at most TURN_GAP joined (a dashed line stays one).
constexpr double TURN_LENGTH = 40.0;
constexpr double TURN_GAP = 6.0;

// Whether `angle` lies within the middle half of `angles`, widened by `slack` either way.
bool among(std::span<const double> angles, double angle, double slack)
{
    return model::percentile(angles, 25) - slack <= angle && angle <= model::percentile(angles, 75) + slack;
}

}  // namespace

double page_turn(const cv::Mat& mask, const Cancel& check)
{
    if (mask.dims != 2 || mask.type() != CV_8UC1)
        throw ProgrammingError("page_turn: mask type " + std::to_string(mask.type()));
    const double stroke = stroke_width(mask);
    cv::Mat edges;
    cv::Canny(mask, edges, 70, 150);
    const int length = int(std::lround(TURN_LENGTH * stroke));
    // A stroke's two edges both vote: a segment's votes are about its length.
    const std::vector<cv::Vec4i> segments =
        hough_segments(edges, std::max(8, length / 2), length, int(std::lround(TURN_GAP * stroke)), check);
    std::vector<double> angles, across, down;
    for (const cv::Vec4i& l : segments) {
        const double dx = double(l[2] - l[0]), dy = double(l[3] - l[1]);
        double angle = std::fmod(std::atan2(dy, dx) * 180.0 / CV_PI + 45.0, 90.0);
        angle = (angle < 0 ? angle + 90.0 : angle) - 45.0;
        if (std::abs(angle) < SKEW_LIMIT) {
            angles.push_back(angle);
            (std::abs(dx) >= std::abs(dy) ? across : down).push_back(angle);
        }
    }
    // A turned sheet turns its lines across and down alike; a photographed object's edges running one way only
    // (a slanted silhouette) give no page's turn. Upright lines count too: a view's own slanted outline (a tapered
    // shank) is outvoted by the page's others.
    const double turn_across = skew_from_angles(across), turn_down = skew_from_angles(down);
    const double turn = skew_from_angles(angles);
    if (turn_across == 0.0 || turn_down == 0.0)
        return 0.0;
    // Alike: the two ways' turns close, or, where a few short edges scatter a pixel or so off their lines and
    // their medians with them, the page's turn among the middle half of each way's.
    const bool alike = std::abs(turn_across - turn_down) <= 2 * SKEW_MIN ||
                       (among(across, turn, SKEW_MIN) && among(down, turn, SKEW_MIN));
    return alike ? turn : 0.0;
}

bool upside_down(const std::vector<Box>& titles, const Box& frame)
{
    const auto area = [](const Box& b) { return double(b[2] - b[0]) * double(b[3] - b[1]); };
    const auto largest = std::max_element(titles.begin(), titles.end(),
                                          [&](const Box& a, const Box& b) { return area(a) < area(b); });
    if (largest == titles.end())
        return false;
    const double cx = ((*largest)[0] + (*largest)[2]) / 2.0, cy = ((*largest)[1] + (*largest)[3]) / 2.0;
    return cx < (frame[0] + frame[2]) / 2.0 && cy < (frame[1] + frame[3]) / 2.0;
}


bool upside_down(const cv::Mat& furniture, const Box& frame)
{
    if (furniture.dims != 2 || furniture.type() != CV_8UC1)
        throw ProgrammingError("upside_down: furniture type " + std::to_string(furniture.type()));
    const cv::Rect r = box_region(frame, furniture.size());
    if (r.height < 2)
        return false;
    // The frame's rules and margins weigh alike above and below; the title block, a table of rules and text,
    // hangs at the foot of an upright sheet's frame.
    const int above = cv::countNonZero(furniture(r).rowRange(0, r.height / 2));
    const int below = cv::countNonZero(furniture(r).rowRange(r.height - r.height / 2, r.height));
    return above > below;
}

}  // namespace korvex::extraction
