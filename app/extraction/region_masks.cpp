#include "app/extraction/region_masks.h"

#include "app/extraction/background_model.h"
#include "app/extraction/boxes.h"
#include "app/extraction/extraction_geometry.h"
#include "app/extraction/sheet_rules.h"
#include "app/model/design_state.h"
#include "app/model/image_codec.h"
#include "app/model/text.h"
#include "app/model/view_pixels.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace korvex::extraction {

namespace {

// A sample-frame mask cut to `crop` and spread over `target` by the crop pixel under each target pixel's centre.
cv::Mat carry_over(const cv::Mat& sample_mask, const cv::Rect& crop, cv::Size target)
{
    const cv::Mat cut = sample_mask(crop);
    std::vector<int> xs(std::size_t(target.width)), ys(std::size_t(target.height));
    for (int x = 0; x < target.width; ++x)
        xs[std::size_t(x)] = std::min(crop.width - 1, int(std::floor((x + 0.5) * crop.width / target.width)));
    for (int y = 0; y < target.height; ++y)
        ys[std::size_t(y)] = std::min(crop.height - 1, int(std::floor((y + 0.5) * crop.height / target.height)));
    cv::Mat out(target, CV_8UC1);
    for (int y = 0; y < target.height; ++y) {
        const uchar* in = cut.ptr<uchar>(ys[std::size_t(y)]);
        uchar* row = out.ptr<uchar>(y);
        for (int x = 0; x < target.width; ++x)
            row[x] = in[xs[std::size_t(x)]];
    }
    return out;
}

int nearest(double value)
{
    return int(model::round_half_even(value));
}

// The place of the columns first..last of a crop whose own first and last columns sit at `from` and `to`.
std::pair<double, double> sub_place(double from, double to, int first, int last, int count)
{
    if (count <= 1)
        return {from, from};
    return {from + (to - from) * first / (count - 1), from + (to - from) * last / (count - 1)};
}

// What of `working`, the separated native pixels `rgb` of a drawing sheet (showing the crop `crop` of the analysis
// image, placed at `place`), is its ink as the analysis decided it: only within the ink it kept, so a speck or
// grain it dropped stays out and a faint line it kept stays in, whoever drew the region. About the pieces that
// hold a stroke's core, only the pixels next to that core: grain clinging to a line at the view's resolution is
// no part of the line's edge.
cv::Mat sheet_ink_at(const ExtractionPlan& plan, const cv::Mat& working, const cv::Mat& rgb, const cv::Rect& crop,
                     const std::array<double, 4>& place)
{
    const model::Json& background = plan.background;
    const double core_level = std::max(background.at("threshold").get<double>(),
                                       sheet_rules::STROKE_CORE * background.value("grain_level", 0.0));
    const cv::Size target = rgb.size();
    const cv::Mat decided = plan.sheet_ink(crop) != 0;
    // The analysis's own pieces without a core: faint lines and dots it kept all the same.
    cv::Mat sample_rgb = model::flatten(plan.sample(crop));
    const double sw = std::max(1, plan.sample.cols - 1), sh = std::max(1, plan.sample.rows - 1);
    const cv::Mat sample_core = ink_mask(sample_rgb, background, core_level,
                                         {crop.x / sw, crop.y / sh, (crop.br().x - 1) / sw, (crop.br().y - 1) / sh});
    cv::Mat labels;
    const int n = cv::connectedComponents(decided, labels, 8, CV_32S);
    std::vector<unsigned char> cored(std::size_t(n), 0);
    flag_touched(labels, sample_core & decided, cored, 1);
    std::vector<unsigned char> faint(std::size_t(n), 0);
    for (int i = 1; i < n; ++i)
        faint[std::size_t(i)] = cored[std::size_t(i)] == 0;
    const cv::Mat faint_pieces = carry_over(flagged_pixels(labels, faint), {0, 0, crop.width, crop.height}, target);

    const int reach = std::max(1, nearest(double(target.width) / crop.width));
    const cv::Mat core = ink_mask(rgb, background, core_level, place);
    cv::Mat near_core;
    cv::dilate(core, near_core, cv::getStructuringElement(cv::MORPH_RECT, {2 * reach + 1, 2 * reach + 1}));
    const cv::Mat keep = working & carry_over(decided, {0, 0, crop.width, crop.height}, target) &
                         (near_core | faint_pieces);
    // What stays holds a core or lies on a faint piece, and is more than a crumb: no edge pixel is left behind by a
    // core outside the ink, no grain pixel as dark as a core beside a line.
    cv::Mat kept_labels, stats, centroids;
    const int m = cv::connectedComponentsWithStats(keep, kept_labels, stats, centroids, 8, CV_32S);
    std::vector<unsigned char> cored_here(std::size_t(m), 0), faint_here(std::size_t(m), 0);
    flag_touched(kept_labels, core & keep, cored_here, 1);
    flag_touched(kept_labels, faint_pieces & keep, faint_here, 1);
    std::vector<unsigned char> held(std::size_t(m), 0);
    const int crumb = (2 * reach + 1) * (2 * reach + 1);
    for (int i = 1; i < m; ++i)
        held[std::size_t(i)] = (cored_here[std::size_t(i)] != 0 || faint_here[std::size_t(i)] != 0) &&
                               stats.at<int>(i, cv::CC_STAT_AREA) > crumb;
    return flagged_pixels(kept_labels, held);
}

}  // namespace

cv::Mat mask_for_region(const ExtractionPlan& plan, const cv::Mat& image, const std::array<double, 4>& box)
{
    if (image.empty() || image.depth() != CV_8U)
        throw ProgrammingError("mask_for_region: image type " + std::to_string(image.type()));
    const int w = plan.sample.cols, h = plan.sample.rows;
    const auto [x0, y0, x1, y1] = box;
    if (!(x1 > x0 && y1 > y0))
        throw ProgrammingError("mask_for_region: empty box");
    const cv::Rect crop = box_region(clamp_box(box, plan.sample.size()), plan.sample.size());
    if (crop.empty())
        throw ProgrammingError("mask_for_region: box outside the analysis image");
    const int W = image.cols, H = image.rows;
    const cv::Size target(W, H);
    const model::Json& background = plan.background;

    const bool separate = plan.remove_background &&
                          (plan.source_type != "alpha" ||
                           model::is_true(model::record_entry(background, "refine_alpha_background")));
    cv::Mat working;
    if (separate) {
        const cv::Mat rgb = model::flatten(model::to_rgba(image));
        const double wn = std::max(1, w - 1), hn = std::max(1, h - 1);
        working = background_mask(rgb, background, {x0 / wn, y0 / hn, (x1 - 1) / wn, (y1 - 1) / hn});
        const model::Json& locals = model::record_entry(background, "local_images");
        if (locals.is_array())
            for (const model::Json& local : locals) {
                const model::Json& lb = local.at("box");
                const double lx0 = lb.at(0).get<double>(), ly0 = lb.at(1).get<double>();
                const double lx1 = lb.at(2).get<double>(), ly1 = lb.at(3).get<double>();
                const double ix0 = std::max(x0, lx0), iy0 = std::max(y0, ly0);
                const double ix1 = std::min(x1, lx1), iy1 = std::min(y1, ly1);
                if (ix0 >= ix1 || iy0 >= iy1)
                    continue;
                const int dx0 = std::clamp(nearest((ix0 - x0) * W / (x1 - x0)), 0, W);
                const int dy0 = std::clamp(nearest((iy0 - y0) * H / (y1 - y0)), 0, H);
                const int dx1 = std::clamp(nearest((ix1 - x0) * W / (x1 - x0)), 0, W);
                const int dy1 = std::clamp(nearest((iy1 - y0) * H / (y1 - y0)), 0, H);
                if (dx1 <= dx0 || dy1 <= dy0)
                    continue;
                const double lw = std::max(1.0, lx1 - lx0 - 1), lh = std::max(1.0, ly1 - ly0 - 1);
                // Only the overlap is evaluated, at the places the whole crop would give it.
                const auto [left, right] = sub_place((x0 - lx0) / lw, (x1 - 1 - lx0) / lw, dx0, dx1 - 1, W);
                const auto [top, bottom] = sub_place((y0 - ly0) / lh, (y1 - 1 - ly0) / lh, dy0, dy1 - 1, H);
                const cv::Rect overlap(dx0, dy0, dx1 - dx0, dy1 - dy0);
                background_mask(rgb(overlap), local.at("background"), {left, top, right, bottom})
                    .copyTo(working(overlap));
            }
        // A drawing sheet's ink was decided once, by the analysis; a photograph keeps all its details.
        if (!plan.sheet_ink.empty())
            working = sheet_ink_at(plan, working, rgb, crop, {x0 / wn, y0 / hn, (x1 - 1) / wn, (y1 - 1) / hn});
        if (!plan.protected_mask.empty())
            working = cv::max(working, carry_over(plan.protected_mask, crop, target));
        cv::Mat support;
        cv::dilate(plan.foreground, support, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}), {-1, -1}, 1,
                   cv::BORDER_CONSTANT, cv::Scalar(0));
        working = refine_native_support(working, carry_over(support, crop, target));
    } else {
        working = cv::Mat(target, CV_8UC1, cv::Scalar(255));
    }
    if (plan.remove_auxiliary && !plan.auxiliary.empty()) {
        cv::Mat clear = carry_over(plan.auxiliary, crop, target) > 0;
        if (!plan.remove_background && !plan.grain.empty())
            clear.setTo(0, carry_over(plan.grain, crop, target));  // kept paper keeps its grain
        working.setTo(0, clear);
    }
    for (const Stroke& stroke : plan.strokes)
        draw_stroke(working, stroke, {W / (x1 - x0), H / (y1 - y0)}, {x0, y0});
    cv::Mat alpha;
    cv::extractChannel(model::to_rgba(image), alpha, 3);
    return cv::min(working, alpha);
}

bool settle_paper_colors(const ExtractionPlan& plan, cv::Mat& image, cv::Mat& mask, const std::array<double, 4>& box)
{
    if (image.type() != CV_8UC4 || mask.type() != CV_8UC1 || mask.size() != image.size())
        throw ProgrammingError("settle_paper_colors: image and mask differ");
    const model::Json& background = plan.background;
    const bool sheet = plan.source_type == "scan" || background.contains("grain_level");
    if (!sheet || plan.source_type == "alpha" || !background.contains("model") || plan.sample.empty())
        return false;
    const bool kept = !plan.remove_background;
    const auto [x0, y0, x1, y1] = box;
    const double wn = std::max(1, plan.sample.cols - 1), hn = std::max(1, plan.sample.rows - 1);
    const cv::Mat paper =
        modelled_background(background, image.size(), {x0 / wn, y0 / hn, (x1 - 1) / wn, (y1 - 1) / hn});
    bool changed = false;
    for (int y = 0; y < image.rows; ++y) {
        cv::Vec4b* pixel = image.ptr<cv::Vec4b>(y);
        const cv::Vec3b* under = paper.ptr<cv::Vec3b>(y);
        uchar* keep = mask.ptr<uchar>(y);
        for (int x = 0; x < image.cols; ++x) {
            if (kept) {
                if (keep[x] != 0 || pixel[x][3] != 255)
                    continue;
                pixel[x] = {under[x][0], under[x][1], under[x][2], 255};
                keep[x] = 255;
                changed = true;
            } else if (keep[x] != 0) {
                for (int c = 0; c < 3; ++c) {
                    const uchar white = cv::saturate_cast<uchar>(pixel[x][c] * 255.0 / std::max<int>(1, under[x][c]));
                    changed = changed || white != pixel[x][c];
                    pixel[x][c] = white;
                }
            }
        }
    }
    return changed;
}

}  // namespace korvex::extraction
