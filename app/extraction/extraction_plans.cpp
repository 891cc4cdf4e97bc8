/*
 * Builds a plan's keep mask in layers: foreground, clearing of auxiliary content, brush strokes,
 * and last the sample's own alpha as a ceiling. The region preview and the check for regions
 * emptied by cleaning both read that mask, so a change to the layering shows in both. Paper colour
 * comes from paper_light when it is filled and otherwise from the background record. Other
 * functions serialise a plan, copy it with its own pixels, or carry its regions to a page of
 * similar proportions.
 */
#include "app/extraction/extraction_plans.h"

#include "app/extraction/region_masks.h"
#include "app/model/design_state.h"
#include "app/model/image_codec.h"
#include "app/model/text.h"
#include "app/model/view_pixels.h"
#include "app/model/working_pair.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace korvex::extraction {

namespace {

void check_sample(const cv::Mat& sample, const char* where)
{
    // The mask and preview code address channel 3 as alpha, so a three-channel image must stop
    // here.
    if (sample.type() != CV_8UC4)
        throw ProgrammingError(std::string(where) + ": the analysis image must be RGBA, type " +
                               std::to_string(sample.type()));
}

model::Json box_list(const std::vector<Box>& boxes)
{
    model::Json list = model::Json::array();
    for (const Box& box : boxes)
        list.push_back(box);
    return list;
}

int to_int(double value)
{
    // Clamping happens in 64 bits before the narrowing, so a far-off coordinate saturates instead
    // of wrapping to the other side.
    const std::int64_t rounded = model::round_half_even(value);
    return int(std::clamp<std::int64_t>(rounded, INT32_MIN, INT32_MAX));
}

// The background record's surface (rows for the terms 1, x, y, x·y, x², y², one column per channel) at a point
// of normalised coordinates; none when the record carries no such surface.
std::optional<std::array<double, 3>> surface_at(const model::Json& record, double x, double y)
{
    const auto surface = record.find("model");
    if (surface == record.end() || !surface->is_array() || surface->size() != 6)
        return std::nullopt;
    const double terms[] = {1.0, x, y, x * y, x * x, y * y};
    std::array<double, 3> colour{};
    for (std::size_t k = 0; k < 6; ++k) {
        const model::Json& row = (*surface)[k];
        // One malformed row voids the whole surface; a partial sum would be a plausible but wrong
        // colour.
        if (!row.is_array() || row.size() != 3)
            return std::nullopt;
        for (std::size_t c = 0; c < 3; ++c) {
            if (!row[c].is_number())
                return std::nullopt;
            // At x = 0.5, y = 0 the six rows weigh 1, 0.5, 0, 0, 0.25 and 0.
            colour[c] += row[c].get<double>() * terms[k];
        }
    }
    return colour;
}

// The hue a tinted paper shows, in the words a user would use: cream and yellow read as yellow.
std::string_view tint_word(const std::array<double, 3>& rgb)
{
    // Float input in 0 to 1 makes OpenCV return hue in 0 to 360 degrees; 8-bit input would halve
    // it and the bounds below would no longer fit. Cream (250, 240, 210) gives 60 * 30 / 40 = 45,
    // which reads as yellow.
    cv::Mat3f pixel(1, 1, cv::Vec3f(float(rgb[0] / 255.0), float(rgb[1] / 255.0), float(rgb[2] / 255.0)));
    cv::Mat3f hsv;
    cv::cvtColor(pixel, hsv, cv::COLOR_RGB2HSV);
    const float hue = hsv(0, 0)[0];  // degrees
    if (hue >= 20 && hue < 75)
        return "偏黄";
    if (hue >= 75 && hue < 165)
        return "偏绿";
    if (hue >= 165 && hue < 260)
        return "偏蓝";
    // Red straddles the wrap of the hue circle, so hues below 20 and from 260 upwards both end
    // here, purple included.
    return "偏红";
}

}  // namespace

std::string_view type_label(std::string_view source_type)
{
    for (const TypeName& entry : TYPE_NAMES)
        if (entry.key == source_type)
            return entry.label;
    throw ProgrammingError("type_label: unknown source type \"" + std::string(source_type) + "\"");
}

cv::Mat ExtractionPlan::mask() const
{
    check_sample(sample, "ExtractionPlan::mask");
    // The clone matters: a plain Mat copy shares its pixels, and the clearing and strokes below
    // would then write into the plan's foreground.
    cv::Mat keep = remove_background ? foreground.clone() : cv::Mat(sample.size(), CV_8UC1, cv::Scalar(255));
    if (remove_auxiliary && !auxiliary.empty()) {
        cv::Mat clear = auxiliary > 0;
        if (!remove_background && !grain.empty())
            clear.setTo(0, grain);
        // With the background kept, grain pixels have been taken out of the clearing, so paper
        // texture under auxiliary content stays.
        keep.setTo(0, clear);
    }
    // Strokes follow the clearing so that a restore stroke can bring back cleaned content; where
    // strokes overlap, the later one wins.
    for (const Stroke& stroke : strokes)
        draw_stroke(keep, stroke);
    cv::Mat alpha;
    cv::extractChannel(sample, alpha, 3);
    // The minimum keeps transparent pixels transparent even under a restore stroke, and partly
    // transparent ones at their own alpha.
    return cv::min(keep, alpha);
}

std::vector<int> emptied_by_cleaning(const ExtractionPlan& plan)
{
    if (!plan.remove_auxiliary || plan.auxiliary.empty() || cv::countNonZero(plan.auxiliary) == 0)
        return {};
    check_sample(plan.sample, "emptied_by_cleaning");
    // Ink: what reads as a line on the page, well darker than paper and its grain.
    std::vector<cv::Mat> channels;
    cv::split(plan.sample, channels);
    // Taking the darkest channel lets coloured lines count as ink: pure red (255, 0, 0) scores 0,
    // though its red channel is at full level.
    cv::Mat darkest = cv::min(cv::min(channels[0], channels[1]), channels[2]);
    const cv::Mat ink = (darkest <= 160) & (channels[3] > 0);
    const cv::Mat cleaned = plan.mask() > 0;
    // The copy shares pixels with the plan, which is enough here because mask() draws into a
    // buffer of its own. Switching off this one flag leaves cleaning as the sole difference
    // between the two masks.
    ExtractionPlan kept_all = plan;
    kept_all.remove_auxiliary = false;
    const cv::Mat uncleaned = kept_all.mask() > 0;
    std::vector<int> rows;
    for (std::size_t i = 0; i < plan.regions.size(); ++i) {
        const Region& region = plan.regions[i];
        if (!region.enabled)
            continue;
        const cv::Rect rect = box_region(region.box, plan.sample.size());
        if (rect.empty())
            continue;
        const int before = cv::countNonZero(ink(rect) & uncleaned(rect));
        const int after = cv::countNonZero(ink(rect) & cleaned(rect));
        // A region is reported when it had at least 8 ink pixels and at most a tenth remain: of
        // 50, 5 left is reported and 6 is not. The value stored is the index into plan.regions, so
        // disabled regions still take up a number.
        if (before >= 8 && after * 10 <= before)
            rows.push_back(int(i));
    }
    return rows;
}

model::Json ExtractionPlan::record() const
{
    model::Json boxes = model::Json::array();
    for (const AuxiliaryBox& item : auxiliary_boxes)
        boxes.push_back(item.box);
    model::Json record = model::Json::object();
    record["算法版本"] = EXTRACTION_VERSION;
    record["资料类型"] = std::string(type_label(source_type));
    record["背景分析"] = background;
    record["分离底色"] = remove_background;
    record["清理图纸附属内容"] = remove_auxiliary;
    if (correct_skew)
        record["扫描校正角度"] = deskew;
    else
        record["扫描校正角度"] = 0;
    record["人工画笔修正次数"] = strokes.size();
    record["疑似区域_分析图坐标"] = box_list(uncertain_boxes);
    record["附属区域_分析图坐标"] = boxes;
    record["分析图像素"] = {sample.cols, sample.rows};
    record["提醒"] = warnings;
    return record;
}

std::optional<model::Rgb> ExtractionPlan::paper_color(const Box& box) const
{
    if (remove_background || source_type == "alpha" || sample.empty())
        return std::nullopt;
    // A drawing sheet's paper is the light the analysis divided out, tint and shade included.
    if (!paper_light.empty()) {
        const cv::Rect r = box_region(box, paper_light.size());
        if (r.empty())
            return std::nullopt;
        const cv::Scalar mean = cv::mean(paper_light(r));
        // Rounded and clamped to 0..255 before narrowing to a byte.
        auto level = [&](int c) { return std::uint8_t(std::clamp<std::int64_t>(model::round_half_even(mean[c]), 0, 255)); };
        return model::Rgb{level(0), level(1), level(2)};
    }
    // The right and bottom edges are exclusive, hence the -1 for the middle pixel: a box from 0 to
    // 101 on a page 101 wide gives 50 / 100 = 0.5. The max avoids dividing by zero on a page one
    // pixel wide or high.
    const double x = (box[0] + box[2] - 1) / 2.0 / std::max(1, sample.cols - 1);
    const double y = (box[1] + box[3] - 1) / 2.0 / std::max(1, sample.rows - 1);
    const std::optional<std::array<double, 3>> colour = surface_at(background, x, y);
    if (!colour)
        return std::nullopt;
    // A fitted surface can leave the byte range towards the page's edges, so the clamp is needed
    // here too.
    auto level = [&](std::size_t c) {
        return std::uint8_t(std::clamp<std::int64_t>(model::round_half_even((*colour)[c]), 0, 255));
    };
    return model::Rgb{level(0), level(1), level(2)};
}

std::vector<std::string_view> visible_paper(const ExtractionPlan& plan)
{
    // Grain whose spread (the 80th percentile of a patch's departure from its median) reaches this many levels
    // shows as speckle on screen and in print; finer grain reads as even paper.
    constexpr double GRAIN_NOISE = 4.0;
    // Paper whose darkest channel lies this far below white shows as a sheet behind a view on white.
    constexpr int GREY_PAPER = 240;
    // Paper whose channels lie this many levels apart shows a colour of its own (cream, blue, green), not grey.
    constexpr int TINTED_PAPER = 10;
    const model::Json& background = plan.background;
    // A scan, or a raster page that analysis took for a line drawing on paper (it then measured the paper's grain).
    if (plan.source_type != "scan" && !background.contains("grain_level"))
        return {};
    std::vector<std::string_view> traits;
    const model::Json& noise = model::record_entry(background, "noise");
    if (noise.is_number() && noise.get<double>() >= GRAIN_NOISE)
        traits.emplace_back("颗粒");
    std::array<double, 3> rgb{};
    if (!plan.paper_light.empty()) {
        // The paper as its own light shows it: the record describes the page once that light is divided out.
        // Light varying by this many levels over the middle of the page's paper shows as uneven.
        constexpr double UNEVEN_LIGHT = 8.0;
        cv::Mat grey;
        cv::cvtColor(plan.paper_light, grey, cv::COLOR_RGB2GRAY);
        std::vector<unsigned char> levels(grey.begin<unsigned char>(), grey.end<unsigned char>());
        std::sort(levels.begin(), levels.end());
        // Comparing the 5th and 95th percentiles ignores small dark or bright spots. For 200
        // pixels these are the sorted entries 10 and 190.
        if (levels[levels.size() * 95 / 100] - levels[levels.size() * 5 / 100] > UNEVEN_LIGHT)
            traits.emplace_back("明暗不均");
        const cv::Scalar mean = cv::mean(plan.paper_light);
        rgb = {mean[0], mean[1], mean[2]};
    } else {
        if (model::record_entry(background, "type") == "渐变／不均匀底色")
            traits.emplace_back("明暗不均");
        const model::Json& paper = model::record_entry(background, "edge_color");
        // Without a usable edge colour the tint cannot be judged, but traits already found are
        // still returned.
        if (!paper.is_array() || paper.size() != 3 ||
            !std::all_of(paper.begin(), paper.end(), [](const model::Json& c) { return c.is_number(); }))
            return traits;
        rgb = {paper[0].get<double>(), paper[1].get<double>(), paper[2].get<double>()};
    }
    const auto [low, high] = std::minmax({rgb[0], rgb[1], rgb[2]});
    // Cream (250, 240, 210) has a low of 210 and a spread of 40, so it gets a hue word; (230, 228,
    // 225) spreads by 5 and reads as grey. At a low of 240 or more no colour trait is added.
    if (low < GREY_PAPER)
        traits.emplace_back(high - low >= TINTED_PAPER ? tint_word(rgb) : "偏灰");
    return traits;
}

ExtractionPlan deep_copy(const ExtractionPlan& plan)
{
    ExtractionPlan copy = plan;
    // The copy above duplicates just the Mat headers. An image member left out of this list would
    // stay shared, and edits to one plan would show in the other.
    for (cv::Mat* image : {&copy.sample, &copy.foreground, &copy.auxiliary, &copy.protected_mask, &copy.grain,
                           &copy.sheet_ink, &copy.paper_light, &copy.edit_current, &copy.edit_restore})
        *image = image->clone();
    return copy;
}

cv::Mat region_preview(const ExtractionPlan& plan, const Region& region)
{
    check_sample(plan.sample, "region_preview");
    const Box box = clamp_box({double(region.box[0]), double(region.box[1]), double(region.box[2]),
                               double(region.box[3])},
                              plan.sample.size());
    const cv::Rect rect = box_region(box, plan.sample.size());
    if (rect.empty())
        throw ProgrammingError("region_preview: empty region box");
    // Crop and mask are cloned because the steps below change them in place, while the plan stays
    // const.
    cv::Mat crop = plan.sample(rect).clone();
    cv::Mat keep = plan.mask()(rect).clone();
    settle_paper_colors(plan, crop, keep, {double(rect.x), double(rect.y), double(rect.br().x), double(rect.br().y)});
    cv::insertChannel(keep, crop, 3);
    const double angle = plan.straightening();
    // Rotation comes after the mask has become the alpha channel, so both turn together.
    if (angle != 0.0)
        crop = model::rotate(crop, angle, plan.paper_color(box));
    return model::flatten(crop);
}

void apply_template(const ExtractionPlan& source, ExtractionPlan& target)
{
    const double sw = source.sample.cols, sh = source.sample.rows;
    const double tw = target.sample.cols, th = target.sample.rows;
    if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0)
        throw ProgrammingError("apply_template: a plan without analysis image");
    // The tolerance is relative: 1000 x 1400 onto 1000 x 1430 differs by about 2.1 % and passes,
    // onto 1000 x 1450 by about 3.6 % and is refused.
    if (std::abs((sw / sh) / (tw / th) - 1.0) > 0.025)
        throw UserError("页面宽高比不同，未套用范围；请单独调整该页");
    // Collected aside and moved in at the end, so the target keeps its old regions if a step
    // fails, and source and target may be the same plan.
    std::vector<Region> regions;
    for (const Region& region : source.regions) {
        const Box& b = region.box;
        regions.push_back({clamp_box({b[0] * tw / sw, b[1] * th / sh, b[2] * tw / sw, b[3] * th / sh},
                                     target.sample.size()),
                           region.enabled, true});
    }
    target.regions = std::move(regions);
    // Appended on each call, so applying a template twice leaves the warning twice.
    target.warnings.emplace_back(TEMPLATE_WARNING);
}

void draw_stroke(cv::Mat& mask, const Stroke& stroke, std::pair<double, double> scale, std::pair<double, double> offset)
{
    if (mask.type() != CV_8UC1)
        throw ProgrammingError("draw_stroke: mask type " + std::to_string(mask.type()));
    const model::Json& points = stroke.at("points");
    if (!points.is_array() || points.empty())
        throw ProgrammingError("draw_stroke: a stroke without points");
    std::vector<cv::Point> path;
    // The offset is in the stroke's own coordinates and comes off before scaling: x = 110 with
    // offset 100 and scale 2 lands at 20.
    for (const model::Json& point : points)
        path.emplace_back(to_int((point.at(0).get<double>() - offset.first) * scale.first),
                          to_int((point.at(1).get<double>() - offset.second) * scale.second));
    // A disc cannot follow unequal scales, so their mean is used: radius 6 at scales 2 and 1
    // becomes 9. The floor of 1 keeps a thin stroke visible on a much smaller mask.
    const int radius = std::clamp(to_int(stroke.at("radius").get<double>() * (scale.first + scale.second) / 2.0), 1,
                                  MAX_STROKE_RADIUS);
    const model::Json& mode = stroke.at("mode");
    // Any mode other than "restore" erases.
    const cv::Scalar value(mode.is_string() && mode.get<std::string>() == "restore" ? 255 : 0);
    if (path.size() > 1)
        cv::polylines(mask, path, false, value, 2 * radius, cv::LINE_8);
    // The discs give the line round ends of the same width; for a stroke of one point they are the
    // whole mark.
    cv::circle(mask, path.front(), radius, value, cv::FILLED, cv::LINE_8);
    cv::circle(mask, path.back(), radius, value, cv::FILLED, cv::LINE_8);
}

}  // namespace korvex::extraction
