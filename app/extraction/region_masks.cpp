#include "app/extraction/region_masks.h"

#include "app/extraction/background_model.h"
#include "app/extraction/boxes.h"
#include "app/extraction/extraction_geometry.h"
#include "app/extraction/sheet/paper.h"
#include "app/model/design_state.h"
#include "app/model/image_codec.h"
#include "app/model/resample.h"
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

// The paper's light of a drawing sheet behind the crop `crop` of the analysis image, at `target`: the light the
// analysis divided out, or, without it, the background model's surface.
cv::Mat paper_light_at(const ExtractionPlan& plan, const cv::Rect& crop, cv::Size target)
{
    if (!plan.paper_light.empty())
        return model::resample(plan.paper_light(crop), target, model::Filter::bilinear);
    const double wn = std::max(1, plan.sample.cols - 1), hn = std::max(1, plan.sample.rows - 1);
    return modelled_background(plan.background, target,
                               {crop.x / wn, crop.y / hn, (crop.br().x - 1) / wn, (crop.br().y - 1) / hn});
}

// Of the darkening an analysis pixel shows: a finer pixel within it darker by this share holds some of its ink.
// At n times the analysis's resolution the pixel's ink lies in some of its n x n finer pixels, each darker than the
// analysis pixel's mean; the paper beside a stroke shows none of it.
constexpr double HELD_SHARE = 0.25;

// The darkening of `rgb` (CV_8UC3) under the paper on `light` (its size), in grey levels: the darkest channel's.
cv::Mat darkening(const cv::Mat& rgb, const cv::Mat& light)
{
    std::vector<cv::Mat> channels;
    cv::split(divided_by(rgb, light), channels);
    cv::Mat darkest = cv::min(cv::min(channels[0], channels[1]), channels[2]);
    cv::Mat out;
    cv::subtract(cv::Scalar(PAPER_WHITE), darkest, out);
    return out;
}

// The ink the analysis decided on a drawing sheet, on the native pixels `rgb` showing the crop `crop` of the
// analysis image: at the analysis's own resolution exactly its pixels; finer, the pixels within them darker than
// the paper's light by the paper's threshold, or by a share of their analysis pixel's own darkening where that is
// faint, so that edges follow the finer pixels and nothing the analysis left out (a speck, grain) or joined (a
// faint stretch of a stroke, its finer pixels scattered about the threshold) is decided again.
cv::Mat decided_ink_at(const ExtractionPlan& plan, const cv::Mat& rgb, const cv::Rect& crop)
{
    const cv::Size target = rgb.size();
    const cv::Mat decided = plan.sheet_ink(crop) != 0;
    if (target == crop.size())
        return decided.clone();
    const cv::Rect whole_crop(0, 0, crop.width, crop.height);
    const cv::Mat fine = darkening(rgb, paper_light_at(plan, crop, target));
    const cv::Mat seen = model::flatten(plan.sample(crop));
    const cv::Mat analysed = darkening(seen, paper_light_at(plan, crop, crop.size()));
    const cv::Mat coarse = carry_over(analysed, whole_crop, target);
    const cv::Mat held = carry_over(decided, whole_crop, target);
    const double threshold = plan.background.at("threshold").get<double>();
    cv::Mat kept = cv::Mat::zeros(target, CV_8UC1);
    for (int y = 0; y < target.height; ++y) {
        const uchar* f = fine.ptr<uchar>(y);
        const uchar* c = coarse.ptr<uchar>(y);
        const uchar* h = held.ptr<uchar>(y);
        uchar* k = kept.ptr<uchar>(y);
        for (int x = 0; x < target.width; ++x)
            k[x] = h[x] != 0 && f[x] > 0 && f[x] >= std::min(threshold, HELD_SHARE * c[x]) ? 255 : 0;
    }
    // A crumb no larger than an analysis pixel with the edge about it was decided at that pixel's resolution, as part
    // of a piece whose finer pixels lie under the paper's threshold: grain in the piece's halo.
    const int reach = std::max(1, nearest(double(target.width) / crop.width));
    cv::Mat labels, stats;
    const int n = labelled_components(kept, labels, stats);
    std::vector<unsigned char> whole(std::size_t(n), 0);
    for (int i = 1; i < n; ++i)
        whole[std::size_t(i)] = stats.at<int>(i, cv::CC_STAT_AREA) > (2 * reach + 1) * (2 * reach + 1);
    return flagged_pixels(labels, whole);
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
            working = decided_ink_at(plan, rgb, crop);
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
    // The paper as the analysis saw it at each pixel: its light, tint and shades.
    const cv::Rect crop = box_region(clamp_box(box, plan.sample.size()), plan.sample.size());
    if (crop.empty())
        return false;
    const cv::Mat paper = paper_light_at(plan, crop, image.size());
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
