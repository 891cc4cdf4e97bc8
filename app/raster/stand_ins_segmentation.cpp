/*
 * Separates a subject from its background with GrabCut on a reduced copy, then scales the labels
 * back up and limits them by the picture's alpha.
 */
#include "app/raster/stand_ins_segmentation.h"

#include "app/model/resample.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvex::raster {

cv::Mat propose_subject(const cv::Mat& rgba, const std::optional<PhotoBox>& rect)
{
    const char* const none = "未识别到主体，请框选产品或改用“钢笔抠图”。";
    // GrabCut is slow on camera sizes; a reduced copy finds the same subject.
    const double factor = std::min(1.0, 600.0 / std::max(rgba.cols, rgba.rows));
    // A 3000 x 2000 photo gets factor 0.2 and becomes 600 x 400; smaller ones keep their size. The
    // lower bound of 1 stops a very thin picture from losing a dimension.
    const cv::Mat small = model::resample(
        rgba, {std::max(1, int(rgba.cols * factor)), std::max(1, int(rgba.rows * factor))}, model::Filter::box);
    cv::Mat rgb;
    cv::cvtColor(small, rgb, cv::COLOR_RGBA2RGB);
    const cv::Rect whole(0, 0, small.cols, small.rows);
    cv::Rect area = whole;
    if (rect) {
        const auto& [x0, y0, x1, y1] = *rect;
        // Rounds outward; the extra 1 is there because cv::Rect excludes its second corner. At
        // factor 0.2, x from 101 to 499 covers columns 20 to 100.
        area = cv::Rect(cv::Point(int(std::floor(x0 * factor)), int(std::floor(y0 * factor))),
                        cv::Point(int(std::ceil(x1 * factor)) + 1, int(std::ceil(y1 * factor)) + 1)) & whole;
    }
    // GrabCut needs some background outside the frame.
    if (area == whole) {
        // Also the path without a frame: 600 x 400 is inset by 24 and 16 to 552 x 368.
        const int dx = std::max(1, small.cols / 25), dy = std::max(1, small.rows / 25);
        area = cv::Rect(dx, dy, small.cols - 2 * dx, small.rows - 2 * dy);
    }
    // Also catches a frame that lies outside the picture, whose intersection is empty.
    if (area.width < 3 || area.height < 3)
        throw UserError(none);
    cv::Mat labels(small.size(), CV_8UC1, cv::Scalar(cv::GC_BGD)), bgd, fgd;
    cv::grabCut(rgb, labels, area, bgd, fgd, 4, cv::GC_INIT_WITH_RECT);
    cv::Mat subject = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    cv::Mat mask = model::resample(subject, rgba.size(), model::Filter::bilinear), alpha;
    // Enlarging blurs the labels into greys; this restores a hard edge. The alpha limit must come
    // later, so that a subject pixel with alpha 90 keeps 90.
    cv::threshold(mask, mask, 127, 255, cv::THRESH_BINARY);
    cv::extractChannel(rgba, alpha, 3);
    mask = cv::min(mask, alpha);
    if (cv::countNonZero(mask) == 0)
        throw UserError(none);
    return mask;
}

}  // namespace korvex::raster
