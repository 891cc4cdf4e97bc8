/*
 * Pixels are read for import or from a view as RGBA, and simple questions about them are answered.
 * Import decodes the file, turns it upright and then applies its colour profile, noting the file's
 * own properties on the way. source_image returns what is stored for a view, while processed
 * returns the edited result. flatten, content_bbox and classify work on any image handed to them
 * and only read it.
 */
#include "app/model/view_pixels.h"

#include "app/model/image_codec.h"
#include "app/model/resample.h"
#include "app/model/working_pair.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace korvex::model {

namespace {

// Writes a whole resolution as an integer, so 300.0 becomes 300 while 299.72 stays a decimal. The
// finite test and the 1e15 limit keep the cast within int64 and exact.
Json resolution_value(double v)
{
    if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15)
        return Json(static_cast<std::int64_t>(v));
    return Json(v);
}

// An empty path counts as none, so source_image does not try to open it.
bool has_path(const std::optional<std::string>& path)
{
    return path && !path->empty();
}

}  // namespace

std::pair<cv::Mat, Json> read_image(const std::filesystem::path& path)
{
    const DecodedImage decoded = decode_image_file(path);
    const ImageFileInfo& file = decoded.info;
    Json info = Json::object();
    // Taken before the image is turned: for an orientation with a quarter turn, the returned image
    // has width and height swapped against this.
    info["pixels"] = Json::array({file.width, file.height});
    info["dpi"] = file.dpi ? Json::array({resolution_value(file.dpi->first), resolution_value(file.dpi->second)})
                           : Json(nullptr);
    info["mode"] = file.mode;
    info["format"] = file.format;
    info["orientation"] = file.orientation;
    info["icc"] = !file.icc.empty();
    cv::Mat image = apply_orientation(decoded.rgba, file.orientation);
    if (!file.icc.empty()) {
        try {
            // If this throws, the assignment does not happen and image keeps its upright,
            // unconverted pixels. Failures other than UserError still reach the caller.
            image = icc_to_srgb(image, file.icc);
        } catch (const UserError& failure) {
            // A profile we cannot apply never fails the import; the plain conversion stands.
            info["icc_warning"] = std::string("色彩配置无法转换：") + failure.what();
        }
    }
    return {image, json_ready(info)};
}

cv::Mat source_image(const View& view, bool repaired)
{
    cv::Mat image = read_rgba(view.image);
    if (!repaired || !has_path(view.repair))
        return image;
    cv::Mat patch = read_rgba(*view.repair);
    // The channel copy below needs both images to have the same size.
    if (patch.size() != image.size())
        throw UserError("局部修补与原图尺寸不一致");
    // Copies channel 3 of the stored image over channel 3 of the patch: colours come from the
    // repair, transparency from the original, and the repair's own alpha is lost.
    const int from_to[] = {3, 3};
    cv::mixChannels(&image, 1, &patch, 1, from_to, 1);
    return patch;
}

cv::Mat processed(const View& view)
{
    return display_pixels(working_pair(view, false).current, view);
}

cv::Mat flatten(const cv::Mat& im, Rgb color)
{
    const cv::Mat rgba = im.type() == CV_8UC4 ? im : to_rgba(im);  // read only: no copy needed
    // Channels are in RGB order here, not OpenCV's customary BGR.
    const cv::Mat background(rgba.size(), CV_8UC3, cv::Scalar(color.r, color.g, color.b));
    return paste_through_alpha(background, rgba);
}

cv::Rect content_bbox(const cv::Mat& im)
{
    const cv::Mat rgba = im.type() == CV_8UC4 ? im : to_rgba(im);  // read only: no copy needed
    cv::Mat alpha;
    cv::extractChannel(rgba, alpha, 3);
    double lowest_alpha = 0;
    cv::minMaxLoc(alpha, &lowest_alpha);
    cv::Mat content;
    // One pixel of alpha 254 is enough to choose the alpha rule, and an otherwise opaque white
    // sheet then counts as content from edge to edge.
    if (lowest_alpha < 255) {
        content = alpha > 0;  // any transparency: the alpha alone decides, even under white pixels
    } else {
        cv::Mat rgb = to_rgb(rgba), darkest;
        std::vector<cv::Mat> planes;
        cv::split(rgb, planes);
        // The darkest channel catches bright colours too: pure yellow has a blue of 0 and counts
        // as content.
        cv::min(planes[0], planes[1], darkest);
        cv::min(darkest, planes[2], darkest);
        content = darkest < 254;  // 254 and 255 are paper
    }
    const cv::Rect box = cv::boundingRect(content);
    if (box.area() == 0)
        throw UserError("未检测到可见产品。请核对空白图或背景擦除记录。");
    return box;
}

std::string classify(const cv::Mat& im)
{
    // The fixed size, whatever the proportions, makes the counts below comparable between images:
    // there are always 32400 pixels.
    const cv::Mat thumb = resample(to_rgb(im), cv::Size(180, 180), Filter::bicubic);
    int dark = 0, colourful = 0;
    for (int y = 0; y < thumb.rows; ++y) {
        const cv::Vec3b* row = thumb.ptr<cv::Vec3b>(y);
        for (int x = 0; x < thumb.cols; ++x) {
            const int low = std::min({row[x][0], row[x][1], row[x][2]});
            const int high = std::max({row[x][0], row[x][1], row[x][2]});
            if (low >= 235)
                continue;
            ++dark;
            if (high - low > 25)
                ++colourful;
        }
    }
    // Too few marks to judge; this also keeps the division below from dividing by zero.
    if (dark < 10)
        return "photo";
    const double colourful_share = double(colourful) / dark;
    const double dark_share = double(dark) / (thumb.rows * thumb.cols);
    // With 3000 dark pixels, 150 colourful ones give shares of 0.05 and 0.09, so "line"; 300
    // colourful ones give 0.1, so "photo".
    return colourful_share < 0.08 && dark_share < 0.4 ? "line" : "photo";
}

}  // namespace korvex::model
