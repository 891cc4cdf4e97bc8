/*
 * Checks an exported canvas against its intended margins, and measures the margins an image really
 * has. The first check is exact and throws, while the measurement tolerates small colour
 * differences and returns numbers.
 */
#include "app/model/export_padding.h"

#include "app/model/backgrounds.h"
#include "app/model/image_codec.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

namespace korvex::model {

void validate_added_padding(const cv::Mat& image, cv::Size content_size, int margin, std::string_view key)
{
    // Content of 100 x 50 with a margin of 10 needs a canvas of 120 x 70.
    if (margin < 0 || image.cols != content_size.width + 2 * margin || image.rows != content_size.height + 2 * margin)
        throw UserError("导出边距或画布尺寸异常");
    if (margin == 0)
        return;
    const std::optional<Rgb> color = background_color(key);
    const int w = image.cols, h = image.rows;
    // Top, bottom, left and right; the corners belong to two strips each.
    const cv::Rect strips[] = {{0, 0, w, margin}, {0, h - margin, w, margin}, {0, 0, margin, h}, {w - margin, 0, margin, h}};
    for (const cv::Rect& strip : strips) {
        bool ok = false;
        if (!color) {
            // Only alpha matters here, so hidden colour in transparent pixels is accepted.
            ok = image.type() == CV_8UC4 && channel_range(image, strip).high[3] == 0;
        } else if (image.type() == CV_8UC3) {
            const ChannelRange range = channel_range(image, strip);
            const int wanted[3] = {color->r, color->g, color->b};
            ok = true;
            // Lowest and highest both equal to the wanted value means every pixel in the strip has
            // it. Other image types leave ok false.
            for (int c = 0; c < 3; ++c)
                ok = ok && range.low[size_t(c)] == wanted[c] && range.high[size_t(c)] == wanted[c];
        }
        if (!ok)
            throw UserError("导出四边背景与设置不一致");
    }
}

std::optional<std::array<int, 4>> observed_margins(const cv::Mat& image, std::string_view key)
{
    const cv::Mat rgba = to_rgba(image);
    const std::optional<Rgb> color = background_color(key);
    cv::Mat content;
    if (!color) {
        cv::Mat alpha;
        cv::extractChannel(rgba, alpha, 3);
        content = alpha > 0;
    } else {
        cv::Mat difference;
        cv::absdiff(to_rgb(rgba), cv::Scalar(color->r, color->g, color->b), difference);
        std::vector<cv::Mat> planes;
        cv::split(difference, planes);
        cv::Mat largest;
        cv::max(planes[0], planes[1], largest);
        cv::max(largest, planes[2], largest);
        // The largest channel difference decides, so a pixel off by 1 in all three channels is
        // still background.
        content = largest > 1;
    }
    const cv::Rect box = cv::boundingRect(content);
    if (box.area() == 0)
        return std::nullopt;
    // br() lies just past the box: columns 10 to 89 of 100 give 10 on both sides.
    return std::array<int, 4>{box.x, box.y, rgba.cols - box.br().x, rgba.rows - box.br().y};
}

}  // namespace korvex::model
