/*
 * Picks the background key for a view and resolves keys into colours, labels and finished
 * pictures. background_for only chooses a key; a bad one surfaces later, when background_color
 * looks it up in the table or reads it as hex digits. composite_background relies on that lookup
 * and takes an empty colour to mean that transparency is kept.
 */
#include "app/model/backgrounds.h"

#include "app/model/settings.h"
#include "app/model/unified_canvas.h"
#include "app/model/view_pixels.h"
#include "platform/errors.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace korvex::model {
namespace {

// Expects a character already known to be a hex digit; background_color makes sure of that with
// is_hex_color.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Grey and RGB input gets an opaque alpha of 255. RGBA input is cloned, so changes to the result
// don't reach the caller's pixels.
cv::Mat to_rgba(const cv::Mat& im)
{
    cv::Mat rgba;
    switch (im.type()) {
    case CV_8UC1:
        cv::cvtColor(im, rgba, cv::COLOR_GRAY2RGBA);
        break;
    case CV_8UC3:
        cv::cvtColor(im, rgba, cv::COLOR_RGB2RGBA);
        break;
    case CV_8UC4:
        rgba = im.clone();
        break;
    default:
        throw ProgrammingError("composite_background: expected an 8-bit grey, RGB or RGBA image, not type " +
                               std::to_string(im.type()));
    }
    return rgba;
}

}  // namespace

std::string background_for(const View& view, const Settings& settings)
{
    std::string key;
    if (view.kind == "step") {
        key = settings.step_background;
    } else {
        const auto it = view.meta.find("image_background");
        if (it == view.meta.end())
            key = "white";
        else if (it->is_string())
            key = it->get<std::string>();
        // any other stored value stays empty and fails in background_color
    }
    // Applies to both branches, the settings' key as well as the view's own.
    return key == "transparent" ? std::string("white") : key;
}

std::optional<Rgb> background_color(std::string_view key)
{
    // A table entry wins over the hex form, and its colour may be empty, which is a valid answer
    // and not a failure.
    if (const BackgroundEntry* entry = find_background(key))
        return entry->color;
    if (!is_hex_color(key))
        throw UserError("未知背景颜色");
    // Joins two digits into one channel: for "1A" it is 1 * 16 + 10 = 26. The positions 1, 3 and 5
    // skip the "#".
    const auto pair = [&](int at) { return static_cast<std::uint8_t>(hex_digit(key[at]) * 16 + hex_digit(key[at + 1])); };
    return Rgb{pair(1), pair(3), pair(5)};
}

std::string background_label(std::string_view key)
{
    if (const BackgroundEntry* entry = find_background(key))
        return std::string(entry->label);
    return std::string(key);
}

cv::Mat composite_background(const cv::Mat& im, std::string_view key)
{
    const std::optional<Rgb> color = background_color(key);
    return color ? flatten(im, *color) : to_rgba(im);
}

}  // namespace korvex::model
