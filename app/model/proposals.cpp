/*
 * Proposes where the subjects of an image lie and cuts a subject from its background. auto_regions
 * boxes the parts that stand out from a near-white ground, and remove_background makes a mask with
 * OpenCV's grabCut. Both work on a reduced copy and bring the result back to full-size pixels;
 * they share no state.
 */
#include "app/model/proposals.h"

#include "app/model/image_codec.h"
#include "app/model/resample.h"
#include "app/model/text.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvex::model {

std::vector<cv::Rect> auto_regions(const cv::Mat& im)
{
    const cv::Mat rgb = to_rgb(im);
    const int W = rgb.cols, H = rgb.rows;
    const double f = std::min(1.0, 1400.0 / std::max(W, H));
    // At least 1 pixel a side: 10000 by 2 has f = 0.14, and the height of 0.28 would round to 0.
    const cv::Size thumb_size(int(std::max<std::int64_t>(1, round_half_even(W * f))),
                              int(std::max<std::int64_t>(1, round_half_even(H * f))));
    const cv::Mat thumb = resample(rgb, thumb_size, Filter::bicubic);
    std::vector<cv::Mat> planes;
    cv::split(thumb, planes);
    cv::Mat darkest;
    cv::min(planes[0], planes[1], darkest);
    cv::min(darkest, planes[2], darkest);
    // One channel below 240 is enough, so pale yellow (255, 255, 200) counts as content.
    cv::Mat mask = darkest < 240;
    // Grows content by 9 pixels each way, joining parts up to 18 pixels apart into one region.
    cv::dilate(mask, mask, cv::Mat::ones(19, 19, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
    std::vector<cv::Rect> boxes;
    // Label 0 is the background.
    for (int label = 1; label < count; ++label) {
        const int x = stats.at<int>(label, cv::CC_STAT_LEFT), y = stats.at<int>(label, cv::CC_STAT_TOP);
        const int w = stats.at<int>(label, cv::CC_STAT_WIDTH), h = stats.at<int>(label, cv::CC_STAT_HEIGHT);
        if (stats.at<int>(label, cv::CC_STAT_AREA) < 100 || w < 12 || h < 12)
            continue;
        // Adds a 2-pixel margin, then undoes the scale: f = 0.5, x = 100, w = 50 gives 196 to 304.
        const int left = std::max(0, int(std::trunc((x - 2) / f)));
        const int top = std::max(0, int(std::trunc((y - 2) / f)));
        const int right = std::min(W, int(std::trunc((x + w + 2) / f)));
        const int bottom = std::min(H, int(std::trunc((y + h + 2) / f)));
        boxes.emplace_back(left, top, right - left, bottom - top);
    }
    std::stable_sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) {
        // Sorts by bands 50 pixels high, then left to right: y = 40, x = 300 comes before y = 10,
        // x = 500.
        return std::pair(a.y / 50, a.x) < std::pair(b.y / 50, b.x);
    });
    return boxes;
}

cv::Mat remove_background(const cv::Mat& im, const std::optional<cv::Vec4d>& rect)
{
    const cv::Mat rgb = to_rgb(im);
    const int W = rgb.cols, H = rgb.rows;
    const double s = std::min(1.0, 1800.0 / std::max(W, H));
    cv::Mat work = rgb;
    if (s < 1.0) {
        // The segmentation wants point-sampled bilinear interpolation, not an area-averaging reduction.
        const cv::Size size(int(round_half_even(W * s)), int(round_half_even(H * s)));
        cv::resize(rgb, work, size, 0, 0, cv::INTER_LINEAR);
    }
    // Without a rectangle, a one-pixel border is left outside the box, which grabCut takes as
    // certain background.
    cv::Rect box(1, 1, work.cols - 2, work.rows - 2);
    if (rect) {
        const cv::Vec4d& r = *rect;
        // `rect` holds two corners in full-size pixels, not a width and height.
        box = cv::Rect(int(round_half_even(r[0] * s)), int(round_half_even(r[1] * s)),
                       int(std::max<std::int64_t>(2, round_half_even((r[2] - r[0]) * s))),
                       int(std::max<std::int64_t>(2, round_half_even((r[3] - r[1]) * s))));
    }
    cv::Mat labels = cv::Mat::zeros(work.size(), CV_8UC1);
    cv::Mat background_model = cv::Mat::zeros(1, 65, CV_64F), foreground_model = cv::Mat::zeros(1, 65, CV_64F);
    cv::Mat bgr;
    cv::cvtColor(work, bgr, cv::COLOR_RGB2BGR);  // the colour models do not care, but keep OpenCV's order
    cv::grabCut(bgr, labels, box, background_model, foreground_model, 5, cv::GC_INIT_WITH_RECT);
    cv::Mat mask = (labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD);
    if (work.size() == rgb.size())
        return mask;
    // Interpolation can leave grey values along edges; the unscaled mask holds only 0 and 255.
    return resample(mask, rgb.size(), Filter::lanczos);
}

}  // namespace korvex::model
