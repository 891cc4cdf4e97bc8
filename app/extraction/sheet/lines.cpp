// app/extraction/sheet/lines.cpp
#include "app/extraction/sheet/lines.h"

#include "app/extraction/deskew.h"
#include "app/extraction/sheet/units.h"
#include "app/model/statistics.h"
#include "app/model/text.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

namespace korvex::extraction {
namespace {

// The least gain each way that is a turn: at least what one straight line TURN_LENGTH stroke widths long gives,
// about the shortest edge a view draws (collinear pieces, a view's edge broken by its details or a row of text on
// its baseline, add up), and TURN_EVIDENCE times the sweep's own noise. On photographed products and desks the best
// angle stands out up to about nine times that noise; on turned pages mostly tens to thousands, and a sparse page
// standing out less is left as it lies rather than turned wrongly.
constexpr double TURN_LENGTH = 10.0;     // stroke widths
constexpr double TURN_EVIDENCE = 12.0;   // the sweep's noise
constexpr double COARSE_STEP = 0.1;      // degrees: the detector's own resolution
constexpr double FINE_STEP = 0.01;       // degrees: the result is rounded to two places

// At each angle from `from` by `step`, how sharply the edge pixels gather when projected across the rows and down
// the columns of the page turned back by it: the sum of each profile's squared counts, where an aligned line adds
// its length squared.
struct Sweep {
    std::vector<double> angles, rows, columns;
};

Sweep sweep(const std::vector<cv::Point>& points, cv::Size size, double from, double to, double step,
            const Cancel& check)
{
    const int reach = int(std::ceil(std::hypot(double(size.width), double(size.height))));
    std::vector<int> rows(std::size_t(2 * reach + 1)), columns(rows.size());
    const auto sharpness = [](const std::vector<int>& profile) {
        return std::accumulate(profile.begin(), profile.end(), 0.0, [](double sum, int n) { return sum + double(n) * n; });
    };
    Sweep out;
    for (int k = 0; k <= int(std::lround((to - from) / step)); ++k) {
        cancelled(check);
        const double a = from + k * step, c = std::cos(a * CV_PI / 180.0), s = std::sin(a * CV_PI / 180.0);
        std::fill(rows.begin(), rows.end(), 0);
        std::fill(columns.begin(), columns.end(), 0);
        for (const cv::Point& q : points) {
            ++rows[std::size_t(reach + cvRound(q.y * c - q.x * s))];
            ++columns[std::size_t(reach + cvRound(q.x * c + q.y * s))];
        }
        out.angles.push_back(a);
        out.rows.push_back(sharpness(rows));
        out.columns.push_back(sharpness(columns));
    }
    return out;
}

// The spread of a sweep's second differences across its angles, as a standard deviation from their median
// absolute deviation, so that the spike of one aligned angle does not count; at least 1.
double sweep_noise(const std::vector<double>& values)
{
    std::vector<double> curvature;
    for (std::size_t k = 1; k + 1 < values.size(); ++k)
        curvature.push_back(values[k] - (values[k - 1] + values[k + 1]) / 2);
    const double middle = model::median(curvature);
    for (double& c : curvature)
        c = std::abs(c - middle);
    return std::max(1.0, model::median(curvature) / MAD_PER_SIGMA);
}

}  // namespace

double page_turn(const cv::Mat& mask, const Cancel& check)
{
    if (mask.dims != 2 || mask.type() != CV_8UC1)
        throw ProgrammingError("page_turn: mask type " + std::to_string(mask.type()));
    cv::Mat edges;
    cv::Canny(mask, edges, 70, 150);
    std::vector<cv::Point> points;
    cv::findNonZero(edges, points);
    // The page turned back by its turn stands its long lines, views' edges and text rows' baselines alike, each
    // in one row or column, where it adds its length squared to the projection's sharpness. Lines align at a few
    // angles only: the median over all is what unaligned ink gives.
    const double limit = SKEW_LIMIT - COARSE_STEP;
    const Sweep coarse = sweep(points, mask.size(), -limit, limit, COARSE_STEP, check);
    const double base_rows = model::median(coarse.rows), base_columns = model::median(coarse.columns);
    // A turned sheet turns its lines across and down alike, so the turn is where both gain together; an object's
    // edges leaning one way only (a taper, a slanted silhouette) give no page's turn.
    const auto gains = [&](const Sweep& s, std::size_t k) {
        return std::pair{std::max(0.0, s.rows[k] - base_rows), std::max(0.0, s.columns[k] - base_columns)};
    };
    const auto best = [&](const Sweep& s) {
        std::size_t top = 0;
        double most = 0;
        for (std::size_t k = 0; k < s.angles.size(); ++k)
            if (const auto [r, c] = gains(s, k); r * c > most)
                most = r * c, top = k;
        return top;
    };
    const std::size_t k = best(coarse);
    const auto [across, down] = gains(coarse, k);
    // Unaligned ink, a product's curved outline or a desk's grain swell the sweep smoothly across angles; aligned
    // lines stand out of it as a spike at their angle.
    const double length = TURN_LENGTH * stroke_width(mask);
    if (std::min(across, down) < length * length || across < TURN_EVIDENCE * sweep_noise(coarse.rows) ||
        down < TURN_EVIDENCE * sweep_noise(coarse.columns))
        return 0.0;
    const Sweep fine = sweep(points, mask.size(), coarse.angles[k] - COARSE_STEP, coarse.angles[k] + COARSE_STEP,
                             FINE_STEP, check);
    const double turn = fine.angles[best(fine)];
    if (std::abs(turn) < SKEW_MIN)
        return 0.0;
    return model::round_half_even(turn, 2);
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
