/*
 * Turns a view's stored records into pixels. working_pair takes the pair from the last edit step
 * or, when there is none, builds it from the source through mask, crop and perspective, and turns
 * both images last. That order matters, because the mask is checked against the uncropped size and
 * the perspective step works on the cropped pixels. rotate also serves other callers, and with a
 * paper colour it looks at the image's own border before using it. The line-colour functions only
 * derive a display image and leave the input's pixels alone.
 */
#include "app/model/working_pair.h"

#include "app/model/edit_history.h"
#include "app/model/image_codec.h"
#include "app/model/rectify.h"
#include "app/model/view_pixels.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace korvex::model {

namespace {

// A missing or non-string entry raises ProgrammingError rather than UserError: a step without its
// image path is treated as a broken record, not as something the user entered.
std::string step_path(const Json& step, const char* key)
{
    const auto it = step.find(key);
    if (it == step.end() || !it->is_string())
        throw ProgrammingError(std::string("working_pair: edit step without \"") + key + "\"");
    return it->get<std::string>();
}

// Replaces the pair's images with their rectified versions. The pixels are already cropped at this
// point, so the crop's top-left corner goes along as `origin`; without a crop it is (0, 0). A
// "ratio" that is absent or not a number is passed on as no ratio, while missing "points" is an
// error.
void apply_perspective(const View& view, const Json& record, WorkingPair& pair)
{
    const auto points = record.find("points");
    if (points == record.end())
        throw ProgrammingError("working_pair: perspective record without \"points\"");
    std::optional<double> ratio;
    if (const auto r = record.find("ratio"); r != record.end() && r->is_number())
        ratio = r->get<double>();
    const cv::Point2d origin = view.crop ? cv::Point2d((*view.crop)[0], (*view.crop)[1]) : cv::Point2d(0, 0);
    if (pair.restore.empty()) {
        pair.current = rectify(pair.current, quad_points(*points), ratio, origin);
    } else {
        // Both images go through one call, so that they come out on the same grid; an empty
        // restore image takes the branch above instead.
        auto [current, restore] = rectify_pair(pair.current, pair.restore, quad_points(*points), ratio, origin);
        pair.current = current;
        pair.restore = restore;
    }
}

// At least half of the outermost rows and columns fully opaque: the image's edge shows what lay around it.
bool mostly_opaque_border(const cv::Mat& rgba)
{
    cv::Mat alpha;
    cv::extractChannel(rgba, alpha, 3);
    const int w = alpha.cols, h = alpha.rows;
    const cv::Mat edges[] = {alpha.row(0), alpha.row(h - 1), alpha.col(0), alpha.col(w - 1)};
    int opaque = 0, all = 0;
    for (const cv::Mat& edge : edges) {
        opaque += cv::countNonZero(edge == 255);
        all += int(edge.total());
    }
    return 2 * opaque >= all;
}

}  // namespace

// The last step alone decides the pixels when there are edit steps: mask, crop and perspective are
// then not applied again. The angle is applied in both cases.
WorkingPair working_pair(const View& view, bool restore_needed)
{
    WorkingPair pair;
    const Json& history = steps(view);
    if (!history.empty()) {
        const Json& last = history.back();
        // Earlier steps are not replayed; the last one names complete images.
        pair.current = read_rgba(step_path(last, "image"));
        if (restore_needed)
            pair.restore = read_rgba(step_path(last, "restore"));
    } else {
        pair.current = source_image(view);
        if (restore_needed)
            pair.restore = pair.current.clone();  // before the mask: the restore image keeps the source alpha
        if (view.mask && !view.mask->empty()) {
            const cv::Mat mask = read_grey(*view.mask);
            if (mask.size() != pair.current.size())
                throw UserError("背景处理与当前图片尺寸不一致");
            cv::Mat alpha;
            cv::extractChannel(pair.current, alpha, 3);
            // The smaller value wins, so the mask can only take opacity away: source alpha 200
            // with mask 120 gives 120, with mask 255 it stays 200. This writes into the current
            // image in place, which is why the restore image was cloned before.
            cv::min(alpha, mask, alpha);
            cv::insertChannel(alpha, pair.current, 3);
        }
        if (view.crop) {
            const auto& c = *view.crop;
            // Fractions are cut off first: a crop of [10.7, 5.2, 110.9, 55] becomes x 10 to 110
            // and y 5 to 55, a box of 100 x 50. The check below runs on doubles before the
            // conversion to int, and its negated form also turns away NaN.
            const double x0 = std::trunc(c[0]), y0 = std::trunc(c[1]), x1 = std::trunc(c[2]), y1 = std::trunc(c[3]);
            if (!(0 <= x0 && x0 < x1 && x1 <= pair.current.cols && 0 <= y0 && y0 < y1 && y1 <= pair.current.rows))
                throw UserError("裁剪范围超出图片");
            const cv::Rect box(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
            // The clone gives the cut its own pixels; a bare sub-rectangle would share and keep
            // alive the whole source buffer.
            pair.current = pair.current(box).clone();
            if (!pair.restore.empty())
                pair.restore = pair.restore(box).clone();
        }
        if (const auto p = view.meta.find("perspective"); p != view.meta.end() && p->is_object() && !p->empty())
            apply_perspective(view, *p, pair);
    }
    // Both images get the same angle and paper, but rotate tests each one's own border. A current
    // image whose background was cleared can get transparent corners while its restore image gets
    // paper-coloured ones.
    const std::optional<Rgb> paper = paper_color(view);
    pair.current = rotate(pair.current, view.angle, paper);
    if (!pair.restore.empty())
        pair.restore = rotate(pair.restore, view.angle, paper);
    return pair;
}

bool supports_line_color(const View* view)
{
    if (!view)
        return false;
    if (view->kind == "dxf")
        return true;
    const auto source = view->meta.find("cad_line_color_source");
    return view->kind == "photo" && source != view->meta.end() && *source == "dxf";
}

bool line_color_enabled(const View* view)
{
    // The order matters: the first call answers false for a null view, so `lineart` is read only
    // from a real one.
    return supports_line_color(view) && view->lineart;
}

// With line colour off, the returned Mat shares its pixels with `image`, so writing to it would
// change both. With it on, a pure red line (255, 0, 0) turns black and white paper stays white.
cv::Mat display_pixels(const cv::Mat& image, const View& view)
{
    if (!line_color_enabled(&view))
        return image;
    cv::Mat rgba = to_rgba(image);
    std::vector<cv::Mat> planes;
    cv::split(rgba, planes);
    cv::Mat grey;
    cv::min(planes[0], planes[1], grey);
    cv::min(grey, planes[2], grey);
    cv::merge(std::vector<cv::Mat>{grey, grey, grey, planes[3]}, rgba);
    return rgba;
}

std::optional<Rgb> paper_color(const View& view)
{
    const auto entry = view.meta.find("paper_color");
    if (entry == view.meta.end() || !entry->is_array() || entry->size() != 3)
        return std::nullopt;
    std::array<std::uint8_t, 3> channels{};
    for (std::size_t c = 0; c < 3; ++c) {
        const Json& value = (*entry)[c];
        // Floats are refused even when whole, and the range is tested in 64 bits before narrowing.
        // [255, 250, 240] is a colour; [255, 250, 256] yields none, with no clamping.
        if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 255)
            return std::nullopt;
        channels[c] = std::uint8_t(value.get<int>());
    }
    return Rgb{channels[0], channels[1], channels[2]};
}

std::optional<Rgb> kept_paper(const View& view, const cv::Mat& rgba)
{
    const std::optional<Rgb> paper = paper_color(view);
    // The emptiness test has to come before the border test, which indexes the last row and
    // column.
    if (!paper || rgba.empty() || !mostly_opaque_border(to_rgba(rgba)))
        return std::nullopt;
    return paper;
}

cv::Mat rotate(const cv::Mat& image, double angle, const std::optional<Rgb>& paper)
{
    if (angle == 0)
        return image;
    // Brings the turn into 0 to 360: -90 becomes 270 and takes the clockwise quarter turn, 450
    // becomes 90. A whole turn such as 720 returns a copy, unlike angle 0, which shares the
    // pixels.
    double turn = std::fmod(angle, 360.0);
    if (turn < 0)
        turn += 360.0;
    cv::Mat out;
    if (turn == 0)
        return image.clone();
    if (turn == 90 || turn == 180 || turn == 270) {
        cv::rotate(image, out, turn == 90    ? cv::ROTATE_90_COUNTERCLOCKWISE
                               : turn == 180 ? cv::ROTATE_180
                                             : cv::ROTATE_90_CLOCKWISE);
        return out;
    }
    // Only the free angles convert to RGBA; the exact turns above keep the channels they were
    // given.
    const cv::Mat rgba = to_rgba(image);
    // Reduced first (exact, and the angle itself below one turn), so 1e308 cannot overflow on its way to radians.
    const double radians = std::fmod(angle, 360.0) * CV_PI / 180.0, c = std::cos(radians), s = std::sin(radians);
    // Corners of the continuous image rectangle turned about its centre (y down, counter-clockwise on screen).
    const double w = rgba.cols, h = rgba.rows;
    double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
    for (const cv::Point2d p : {cv::Point2d(0, 0), cv::Point2d(w, 0), cv::Point2d(w, h), cv::Point2d(0, h)}) {
        const double dx = p.x - w / 2, dy = p.y - h / 2;
        const double x = c * dx + s * dy, y = -s * dx + c * dy;
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    // Rounding outwards keeps the corners inside. A 100 x 50 image at 45 degrees reaches about
    // 53.03 each way from the centre, so the range is -54 to 54 and the canvas 108 x 108.
    const double width = std::ceil(max_x) - std::floor(min_x), height = std::ceil(max_y) - std::floor(min_y);
    // A non-finite angle leaves no finite size (NaN compares false, so it fails here too).
    constexpr double most = std::numeric_limits<int>::max();
    if (!(width >= 1 && height >= 1 && width <= most && height <= most))
        throw UserError("视图旋转角度无效，无法旋转图片");
    const int out_w = int(width), out_h = int(height);
    cv::Matx23d forward(c, s, 0, -s, c, 0);
    // Centres are in pixel coordinates, where 100 columns run from 0 to 99 and the middle is 49.5.
    // The translation below sends the input's middle to the output's middle; using w / 2 here
    // would shift the picture by a fraction of a pixel.
    const double in_cx = (w - 1) / 2, in_cy = (h - 1) / 2, out_cx = (out_w - 1) / 2.0, out_cy = (out_h - 1) / 2.0;
    forward(0, 2) = out_cx - (c * in_cx + s * in_cy);
    forward(1, 2) = out_cy - (-s * in_cx + c * in_cy);
    // Premultiplied, so the transparent surround lends no colour to the edge; only the alpha fades there. An
    // opaque paper surround blends into the edge the same way, as if the cut had been made wider.
    const cv::Scalar surround = paper && mostly_opaque_border(rgba) ? cv::Scalar(paper->r, paper->g, paper->b, 255)
                                                                    : cv::Scalar::all(0);
    cv::Mat premultiplied;
    cv::cvtColor(rgba, premultiplied, cv::COLOR_RGBA2mRGBA);
    cv::warpAffine(premultiplied, out, forward, cv::Size(out_w, out_h), cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                   surround);
    cv::cvtColor(out, out, cv::COLOR_mRGBA2RGBA);
    // Where alpha is 0, undoing the premultiplication cannot bring a colour back, so these pixels
    // are set to transparent white. The lambda may run on several threads and touches only its own
    // pixel.
    out.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) {
        if (p[3] == 0)
            p = cv::Vec4b(255, 255, 255, 0);
    });
    return out;
}

}  // namespace korvex::model
