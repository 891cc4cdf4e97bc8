/*
 * Draws black-on-white test sheets from a layout and derives from them what page tests feed on: a
 * skewed copy, an ink mask, a PNG-backed view. Pictures are RGB throughout, which the colour
 * conversions rely on. A skew check would turn a drawn sheet, take its ink, then pass that mask to
 * hough_deskew. No state is shared; only image_view writes to disk.
 */
#include "tests/extraction/sheet_maker.h"

#include "app/extraction/deskew.h"
#include "app/model/image_codec.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace korvex::testing {

cv::Mat draw_sheet(const SheetLayout& layout)
{
    const int w = layout.size.width, h = layout.size.height;
    cv::Mat rgb(layout.size, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar ink(0, 0, 0);
    const int o = layout.outer_inset, i = layout.inner_inset;
    cv::rectangle(rgb, cv::Point(o, o), cv::Point(w - 1 - o, h - 1 - o), ink, 1);
    cv::rectangle(rgb, cv::Point(i, i), cv::Point(w - 1 - i, h - 1 - i), ink, 1);
    if (layout.ticks && i > o) {
        for (int k = 1; k <= 6; ++k) {
            // Ticks fall at odd sixteenths of each side: for w = 1414, x runs from 265 (k = 1) to
            // 1148 (k = 6).
            const int x = w * (2 * k + 1) / 16, y = h * (2 * k + 1) / 16;
            if (x > 0.15 * w && x < 0.85 * w) {
                cv::line(rgb, cv::Point(x, o), cv::Point(x, i), ink, 1);
                cv::line(rgb, cv::Point(x, h - 1 - i), cv::Point(x, h - 1 - o), ink, 1);
            }
            if (y > 0.15 * h && y < 0.85 * h) {
                cv::line(rgb, cv::Point(o, y), cv::Point(i, y), ink, 1);
                cv::line(rgb, cv::Point(w - 1 - i, y), cv::Point(w - 1 - o, y), ink, 1);
            }
        }
    }
    if (layout.title) {
        // 3 rows x 4 columns standing on the inner bottom rule against the inner right rule.
        const int right = w - 1 - i, bottom = h - 1 - i, tw = int(0.3 * w), th = int(0.1 * h);
        const int left = right - tw, top = bottom - th;
        // Multiplying before dividing puts the last rule exactly on the frame: th = 100 gives
        // offsets 0, 33, 66, 100.
        for (int r = 0; r <= 3; ++r)
            cv::line(rgb, cv::Point(left, top + r * th / 3), cv::Point(right, top + r * th / 3), ink, 1);
        for (int c = 0; c <= 4; ++c)
            cv::line(rgb, cv::Point(left + c * tw / 4, top), cv::Point(left + c * tw / 4, bottom), ink, 1);
    }
    if (layout.views) {
        cv::rectangle(rgb, cv::Rect(int(0.2 * w), int(0.25 * h), int(0.2 * w), int(0.3 * h)), ink, 2);
        cv::circle(rgb, cv::Point(int(0.3 * w), int(0.4 * h)), int(0.08 * h), ink, 2);
        cv::rectangle(rgb, cv::Rect(int(0.55 * w), int(0.25 * h), int(0.2 * w), int(0.3 * h)), ink, 2);
        // A dimension line with arrows and its value between the views.
        const int y = int(0.6 * h);
        // arrowedLine puts the head at its second point, so the two heads land near 0.2 w and 0.4
        // w, the left view's sides.
        cv::arrowedLine(rgb, cv::Point(int(0.45 * w), y), cv::Point(int(0.2 * w), y), ink, 1);
        cv::arrowedLine(rgb, cv::Point(int(0.45 * w), y), cv::Point(int(0.4 * w), y), ink, 1);
        cv::putText(rgb, "120", cv::Point(int(0.28 * w), y - 6), cv::FONT_HERSHEY_SIMPLEX, 0.6, ink, 1);
    }
    return rgb;
}

cv::Mat ink_of(const cv::Mat& rgb)
{
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    // The threshold is on weighted grey, not on single channels: pure red (76) is ink, pure yellow
    // (226) is not.
    return grey < 128;
}

model::View image_view(const TempDir& tmp, const cv::Mat& rgb)
{
    // The name is fixed, so a second call with the same tmp replaces the first picture. The view
    // holds only the path.
    const std::filesystem::path file = tmp.path() / "page.png";
    cv::Mat rgba;
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    model::write_png(rgba, file);
    return model::View{.image = file.string(), .source = file.string(), .kind = "photo"};
}

cv::Mat turned(const cv::Mat& rgb, double degrees, const cv::Scalar& fill)
{
    // Pixel centres run from 0 to cols - 1, hence the - 1. The output keeps the input's size, so
    // turned corners can be cut off.
    const cv::Point2f centre((rgb.cols - 1) / 2.0f, (rgb.rows - 1) / 2.0f);
    // getRotationMatrix2D turns counter-clockwise for a positive angle, so clockwise is the negative one.
    const cv::Mat m = cv::getRotationMatrix2D(centre, -degrees, 1.0);
    cv::Mat out;
    cv::warpAffine(rgb, out, m, rgb.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, fill);
    return out;
}

double hough_deskew(const cv::Mat& mask)
{
    const int h = mask.rows, w = mask.cols, shorter = std::min(h, w);
    cv::Mat edges;
    cv::Canny(mask, edges, 70, 150);
    std::vector<cv::Vec4i> lines;
    cv::HoughLinesP(edges, lines, 1, CV_PI / 1800, std::max(35, shorter / 6), shorter * 0.3, 12);
    std::vector<double> angles;
    for (const cv::Vec4i& l : lines) {
        // One end within the outer 13 % of the picture is enough to count as border.
        const bool border = std::min(l[1], l[3]) < h * 0.13 || std::max(l[1], l[3]) > h * 0.87 ||
                            std::min(l[0], l[2]) < w * 0.13 || std::max(l[0], l[2]) > w * 0.87;
        // Folds the direction into [-45, 45) so that upright and level rules vote for the same
        // skew: 92 becomes 137, 47, then 2. fmod keeps the sign, so -88 gives -43, which needs the
        // + 90 to reach 2 as well.
        double angle = std::fmod(std::atan2(l[3] - l[1], l[2] - l[0]) * 180 / CV_PI + 45, 90);
        angle = (angle < 0 ? angle + 90 : angle) - 45;
        if (border && std::abs(angle) > 0.25 && std::abs(angle) < 7)
            angles.push_back(angle);
    }
    return extraction::skew_from_angles(angles);
}

std::optional<extraction::PagePlacement> first_page(const cv::Mat& rgb, int longer)
{
    // Only pages in on_darker count, and the first is taken as the best, so this depends on the
    // order of that list.
    std::vector<extraction::PagePlacement> pages = extraction::find_pages(rgb, longer).on_darker;
    if (pages.empty())
        return std::nullopt;
    return std::move(pages.front());
}

}  // namespace korvex::testing
