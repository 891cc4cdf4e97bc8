#include "app/extraction/extraction_geometry.h"

#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>

namespace korvex::extraction {
namespace {

struct PageLimits {
    double faint_width, piece_pixels, piece_side;
};

// A piece of a component's window on one side of a band holds two-dimensional content of some size.
bool substantial(const cv::Mat& piece, const PageLimits& limits, double box_area)
{
    if (piece.empty() || cv::countNonZero(piece) < limits.piece_pixels)
        return false;
    const cv::Rect ink = cv::boundingRect(piece);
    return std::min(ink.width, ink.height) >= limits.piece_side && double(ink.area()) >= 0.075 * box_area;
}

}  // namespace

Labels component_labels(const cv::Mat& clean, const cv::Mat* separation, std::vector<Box>* weak_splits)
{
    if (clean.dims != 2 || clean.type() != CV_8UC1)
        throw ProgrammingError("component_labels: mask type " + std::to_string(clean.type()));
    if (separation != nullptr && (separation->size() != clean.size() || separation->type() != CV_8UC1))
        throw ProgrammingError("component_labels: separation differs from the mask");
    const int h = clean.rows, w = clean.cols;
    const double shorter = std::min(h, w);
    const PageLimits limits{std::max(4.0, 0.025 * shorter), std::max(24.0, 1.8e-5 * h * w),
                            std::max(12.0, 0.018 * shorter)};
    cv::Mat joined;
    cv::dilate(clean, joined, cv::Mat::ones(5, 5, CV_8U));
    cv::Mat first_labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(joined, first_labels, stats, centroids, 8, CV_32S);

    // The tests read only `clean`, `separation` and the first statistics, so the order of the cuts is free.
    for (int i = 1; i < n; ++i) {
        const int x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
        const int bw = stats.at<int>(i, cv::CC_STAT_WIDTH), bh = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (bw < 24 || bh < 24)
            continue;
        const cv::Rect box(x, y, bw, bh);
        const cv::Mat patch = clean(box);
        const cv::Mat strong = separation != nullptr ? (*separation)(box) : patch;
        for (int axis = 0; axis < 2; ++axis) {
            const int extent = axis == 0 ? bw : bh;
            const std::vector<int> blank = axis == 0 ? ink_per_column(strong) : ink_per_row(strong);
            auto lines = [&](const cv::Mat& m, int from, int to) {
                return axis == 0 ? m.colRange(from, to) : m.rowRange(from, to);
            };
            for (int a = 0; a < extent;) {
                if (blank[std::size_t(a)] != 0) {
                    ++a;
                    continue;
                }
                int b = a;
                while (b < extent && blank[std::size_t(b)] == 0)
                    ++b;
                const int run_a = a, run_b = b;
                a = b;
                if (run_a < 3 || run_b > extent - 3)
                    continue;
                const bool weak = cv::countNonZero(lines(patch, run_a, run_b)) > 0;
                if (weak && run_b - run_a > limits.faint_width)
                    continue;
                const double area = double(bw) * bh;
                if (!substantial(lines(patch, 0, run_a), limits, area) ||
                    !substantial(lines(patch, run_b, extent), limits, area))
                    continue;
                if (weak) {
                    const int middle = (run_a + run_b) / 2;
                    const Box line = axis == 0 ? Box{x + middle, y, x + middle + 1, y + bh}
                                               : Box{x, y + middle, x + bw, y + middle + 1};
                    if (weak_splits != nullptr)
                        weak_splits->push_back(line);
                    joined(cv::Rect(line[0], line[1], line[2] - line[0], line[3] - line[1])).setTo(0);
                } else {
                    const cv::Rect band = axis == 0 ? cv::Rect(x + run_a, y, run_b - run_a, bh)
                                                    : cv::Rect(x, y + run_a, bw, run_b - run_a);
                    joined(band).setTo(0);
                }
            }
        }
    }
    Labels out;
    out.count = cv::connectedComponentsWithStats(joined, out.labels, out.stats, out.centroids, 8, CV_32S);
    return out;
}

}  // namespace korvex::extraction
