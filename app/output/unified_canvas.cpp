/*
 * Places each view's visible content on a canvas of fixed size and draws it there. prepare_canvas
 * first finds every view's content box and fill colour, then settles one scale per bucket of
 * views, which needs all members measured. render_canvas later takes one of those entries, cuts
 * out the box, scales it and pastes it in the centre. The entry is the only link between the two
 * steps, so both must see the same processed pixels and the same canvas settings. background_mask
 * serves both: it separates content from background when measuring, and finds the pixels to
 * recolour when drawing.
 */
#include "app/output/unified_canvas.h"

#include "app/output/output_render.h"

#include "app/model/backgrounds.h"
#include "app/model/edge_background.h"
#include "app/model/image_codec.h"
#include "app/model/resample.h"
#include "app/model/scale_records.h"
#include "app/model/scale_types.h"
#include "app/model/settings.h"
#include "app/model/text.h"
#include "app/model/unified_canvas.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace korvex::output {

namespace {

// Largest difference in one 8-bit channel that still counts as the same colour, both for the mask
// and for comparing an edited view with its source.
constexpr int TOLERANCE = 8;

std::string quoted(const model::View& view)
{
    return "“" + view.name + "”";
}

model::Rgb hex_color(const std::string& text)
{
    // Expects a leading character and six hex digits: "#1a2b3c" is read at 1, 3 and 5 and gives
    // 26, 43, 60. Shorter text makes substr or stoi throw.
    const auto pair = [&](int at) { return std::uint8_t(std::stoi(text.substr(std::size_t(at), 2), nullptr, 16)); };
    return {pair(1), pair(3), pair(5)};
}

bool has_alpha(const cv::Mat& rgba)
{
    std::vector<cv::Mat> channels;
    // Needs four channels, since the alpha is read at index 3.
    cv::split(rgba, channels);
    double low = 255;
    cv::minMaxLoc(channels[3], &low);
    return low < 255;
}

struct Content {
    cv::Rect bounds;
    model::Rgb color;
    // Set only for an opaque image whose edge colour is reliable; color, by contrast, always holds
    // the fill to use.
    std::optional<model::Rgb> sampled;
    bool alpha = false;
};

Content content_of(const cv::Mat& rgba, const model::Json& canvas, const model::View& view,
                   const model::Settings& settings)
{
    Content result;
    result.alpha = has_alpha(rgba);
    // An image with transparency needs no edge colour: its alpha already tells content from
    // background.
    if (!result.alpha) {
        result.sampled = model::edge_background(rgba);
        const bool edited = view.crop.has_value() ||
                            (view.meta.contains("edit_steps") && !view.meta["edit_steps"].empty() &&
                             !view.meta["edit_steps"].is_null()) ||
                            view.meta.contains("perspective");
        if (result.sampled && edited) {
            // A cut image's edges may lie inside the product: the unedited source must agree.
            const std::optional<model::Rgb> reference =
                model::edge_background(model::display_pixels(model::source_image(view), view));
            // One channel is enough to reject: 240 against 248 agrees, 240 against 249 does not.
            const auto far = [&](std::uint8_t a, std::uint8_t b) { return std::abs(int(a) - int(b)) > TOLERANCE; };
            if (!reference || far(result.sampled->r, reference->r) || far(result.sampled->g, reference->g) ||
                far(result.sampled->b, reference->b))
                result.sampled.reset();
        }
    }
    const std::string mode = canvas["background"].get<std::string>();
    if (mode == "auto") {
        // Automatic mode extends the view's own background, so an opaque image without a reliable
        // edge colour has nothing to extend. A transparent one takes its configured background, or
        // white when there is none.
        if (!result.alpha && !result.sampled)
            throw UserError(quoted(view) + "的背景识别不可靠。请先去除背景，或选择自定义画布颜色并核对衔接。");
        result.color = result.alpha ? model::background_color(model::background_for(view, settings))
                                          .value_or(model::Rgb{255, 255, 255})
                                    : *result.sampled;
    } else if (mode == "white") {
        result.color = {255, 255, 255};
    } else {
        result.color = hex_color(canvas["color"].get<std::string>());
    }
    cv::Mat content;
    if (result.alpha) {
        // Any alpha above 0 counts as content, so faint shadows and soft edges widen the box.
        cv::extractChannel(rgba, content, 3);
    } else if (result.sampled) {
        // Only background connected to the border is left out; an enclosed area of the same colour
        // stays content.
        content = background_mask(rgba, *result.sampled) == 0;
    } else if (mode == "white") {
        throw UserError(quoted(view) + "需先处理背景再使用纯白画布，不能只补白边。");
    } else {
        // With a custom colour and no known background the whole image is the content.
        content = cv::Mat(rgba.size(), CV_8UC1, cv::Scalar(1));
    }
    std::vector<cv::Point> points;
    cv::findNonZero(content, points);
    // Happens when the image is fully transparent or all background. An empty box would later be a
    // division by zero in prepare_canvas.
    if (points.empty())
        throw UserError(quoted(view) + "未检测到可见产品，请核对背景与内容。");
    result.bounds = cv::boundingRect(points);
    return result;
}

int scaled(int length, double factor)
{
    // Halves go to the even number, so 5 × 0.5 gives 2. The floor of 1 keeps a thin part from
    // vanishing: 3 × 0.1 would round to 0.
    return int(std::max<std::int64_t>(1, model::round_half_even(length * factor)));
}

}  // namespace

cv::Mat background_mask(const cv::Mat& image, model::Rgb color)
{
    // Channels are in RGB order from here on, so index 0 is compared with r.
    const cv::Mat rgb = model::to_rgb(image);
    cv::Mat near(rgb.size(), CV_8UC1);
    for (int y = 0; y < rgb.rows; ++y) {
        const cv::Vec3b* row = rgb.ptr<cv::Vec3b>(y);
        uchar* out = near.ptr<uchar>(y);
        for (int x = 0; x < rgb.cols; ++x) {
            const int d = std::max({std::abs(row[x][0] - color.r), std::abs(row[x][1] - color.g),
                                    std::abs(row[x][2] - color.b)});
            out[x] = d <= TOLERANCE ? 1 : 0;
        }
    }
    cv::Mat labels;
    // With 4-connectivity, background does not leak into the product through pixels that touch
    // only at a corner, as along a thin diagonal outline.
    cv::connectedComponents(near, labels, 4, CV_32S);
    std::set<int> border;
    for (int x = 0; x < labels.cols; ++x) {
        border.insert(labels.at<int>(0, x));
        border.insert(labels.at<int>(labels.rows - 1, x));
    }
    for (int y = 0; y < labels.rows; ++y) {
        border.insert(labels.at<int>(y, 0));
        border.insert(labels.at<int>(y, labels.cols - 1));
    }
    // Label 0 marks the pixels that are not near the colour. Left in, it would turn product pixels
    // touching the border into background.
    border.erase(0);
    cv::Mat mask(labels.size(), CV_8UC1, cv::Scalar(0));
    if (border.empty())
        return mask;
    for (int y = 0; y < labels.rows; ++y) {
        const int* row = labels.ptr<int>(y);
        uchar* out = mask.ptr<uchar>(y);
        for (int x = 0; x < labels.cols; ++x)
            out[x] = row[x] != 0 && border.count(row[x]) ? 1 : 0;
    }
    return mask;
}

CanvasLayout prepare_canvas(const std::vector<const model::View*>& views, const model::Settings& settings,
                            const Progress& progress, const Cancel& cancel)
{
    const model::Json canvas = model::clean_canvas(settings.canvas);
    const model::CanvasPixels pixels = model::canvas_pixels(settings);
    struct Member {
        std::string uid;
        double density;
        double limit;
    };
    // A vector searched by key, so that buckets keep the order in which the views first name them.
    std::vector<std::pair<std::string, std::vector<Member>>> buckets;
    CanvasLayout layout;
    const int total = 2 * int(views.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        const model::View& view = *views[i];
        if (cancel())
            throw Interrupted("已取消统一画布导出");
        const Content content = content_of(model::to_rgba(model::processed(view)), canvas, view, settings);
        const double density = model::source_density(view);
        const double limit = raster_limit(view);
        if (!std::isfinite(density) || density <= 0 || !std::isfinite(limit) || limit <= 0)
            throw UserError("视图比例参数无效，请重新核对比例");
        // The largest factor this view allows alone; 1.0 rules out enlarging. On a canvas 2000
        // wide with margins of 100, content 3600 wide allows 1800 / 3600 = 0.5.
        const double member_limit = std::min({1.0, limit, double(pixels.width - 2 * pixels.margin) / content.bounds.width,
                                              double(pixels.height - 2 * pixels.margin) / content.bounds.height});
        // Views whose name has axes share one bucket per group and thus one scale; any other view
        // gets a bucket of its own, keyed by uid.
        const std::string key = model::has_axes(view.name) ? view.group + "\x1f" "six" : view.uid + "\x1f" "independent";
        auto bucket = std::find_if(buckets.begin(), buckets.end(), [&](const auto& b) { return b.first == key; });
        if (bucket == buckets.end())
            bucket = buckets.insert(buckets.end(), {key, {}});
        bucket->second.push_back({view.uid, density, member_limit});
        // The factor 1.0 is only a placeholder until the bucket's common scale is known.
        const CanvasEntry entry{content.bounds, 1.0, content.color, content.sampled, content.alpha};
        auto same = std::find_if(layout.begin(), layout.end(), [&](const auto& e) { return e.first == view.uid; });
        // A uid listed twice keeps its first position and takes the later entry.
        if (same != layout.end())
            same->second = entry;
        else
            layout.emplace_back(view.uid, entry);
        progress(int(i), total, "统一画布检查 " + view.name);
    }
    for (const auto& [key, members] : buckets) {
        // The smallest density × limit decides, so that factor × density is equal for the whole
        // bucket and no member exceeds its own limit. Densities 10 and 20 with limits 0.8 and 0.5
        // give 8 and 10: the common value is 8 and the factors are 0.8 and 0.4.
        double common = INFINITY;
        for (const Member& m : members)
            common = std::min(common, m.density * m.limit);
        for (const Member& m : members)
            for (auto& [uid, entry] : layout)
                if (uid == m.uid)
                    entry.factor = common / m.density;
    }
    return layout;
}

cv::Mat render_canvas(const model::View& view, const model::Settings& settings, const CanvasEntry& entry,
                      const std::optional<cv::Mat>& image)
{
    const model::Json canvas = model::clean_canvas(settings.canvas);
    const model::CanvasPixels pixels = model::canvas_pixels(settings);
    cv::Mat rgba = model::to_rgba(image ? *image : model::processed(view));
    // The box can still contain the view's own background, which would show as a patch on a
    // different fill, so it is recoloured first. In "auto" the fill is that same colour, and a
    // transparent view lets the fill through by itself.
    if (!entry.alpha && entry.source_color && canvas["background"] != "auto") {
        const cv::Mat mask = background_mask(rgba, *entry.source_color);
        rgba.setTo(cv::Scalar(entry.color.r, entry.color.g, entry.color.b, 0), mask);
        // setTo wrote alpha 0 too: give those pixels back their own alpha (opaque images: 255).
        std::vector<cv::Mat> channels;
        cv::split(rgba, channels);
        channels[3].setTo(255, mask);
        cv::merge(channels, rgba);
    }
    // The intersection differs from the entry when the given image is smaller than the one
    // measured; cutting would then fail or take the wrong part.
    const cv::Rect bounds = entry.bounds & cv::Rect(0, 0, rgba.cols, rgba.rows);
    if (bounds != entry.bounds || bounds.empty())
        throw ProgrammingError("render_canvas: the entry's bounds lie outside the image");
    cv::Mat crop = rgba(bounds).clone();
    const cv::Size target(scaled(crop.cols, entry.factor), scaled(crop.rows, entry.factor));
    // Checked again because the entry may have been prepared under other canvas settings.
    if (target.width > pixels.width - 2 * pixels.margin || target.height > pixels.height - 2 * pixels.margin)
        throw UserError("统一画布可用区域不足");
    // At an unchanged size the pixels go through without a resampling pass.
    if (target != crop.size())
        crop = model::resample(crop, target, model::Filter::lanczos);
    cv::Mat result(pixels.height, pixels.width, CV_8UC3, cv::Scalar(entry.color.r, entry.color.g, entry.color.b));
    // Integer division puts an odd leftover pixel on the right or bottom: 500 on a width of 1001
    // starts at 250 and leaves 251.
    const cv::Rect place((pixels.width - target.width) / 2, (pixels.height - target.height) / 2, target.width,
                         target.height);
    // area shares its pixels with result, so the copy lands on the canvas. That holds only while
    // the pasted image has the same size and type; otherwise copyTo would give area a new buffer
    // and leave result untouched.
    cv::Mat area = result(place);
    model::paste_through_alpha(area.clone(), crop).copyTo(area);
    return result;
}

}  // namespace korvex::output
