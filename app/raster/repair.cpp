// app/raster/repair.cpp
#include "app/raster/repair.h"

#include "app/model/image_codec.h"
#include "app/model/resample.h"
#include "app/model/text.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace korvex::raster {

namespace {

// Callers read rows through ptr<cv::Vec4b>, which reinterprets bytes without converting them, so
// another type has to be refused before the loops start.
void require_rgba(const cv::Mat& image, const char* function)
{
    if (image.type() != CV_8UC4)
        throw ProgrammingError(std::string(function) + ": image must be CV_8UC4, got type " +
                               std::to_string(image.type()));
}

void require_mask(const cv::Mat& mask, cv::Size size, const char* function)
{
    // An empty mask passes and means no restriction; the loops then work with a null row pointer.
    if (!mask.empty() && (mask.type() != CV_8UC1 || mask.size() != size))
        throw ProgrammingError(std::string(function) + ": mask must be CV_8UC1 of the image's size");
}

// c * w + v * (1 - w), nearest integer with halves to even; always between c and v, so it fits 8 bits.
std::uint8_t blend(double c, double v, double w)
{
    return static_cast<std::uint8_t>(model::round_half_even(c * w + v * (1.0 - w)));
}

}  // namespace

// Paints straight into `target`. Each channel is mixed by the pixel's coverage, so repeated dabs
// over the soft edge build up towards the full colour.
void color_dab(cv::Mat& target, cv::Point2d point, const std::array<int, 3>& color, double diameter,
               const cv::Mat& allowed)
{
    require_rgba(target, "color_dab");
    require_mask(allowed, target.size(), "color_dab");
    const double x = point.x, y = point.y;
    const double r = std::max(0.5, diameter / 2.0);
    // The coverage below reaches 0 at r + 0.5 from the centre, so one pixel of margin loses
    // nothing. Right and bottom are exclusive: x = 3 with r = 0.5 gives columns 1 to 4. Clipping
    // to the image can leave an empty box, which ends the dab.
    const int left = std::max(0, int(std::floor(x - r - 1)));
    const int top = std::max(0, int(std::floor(y - r - 1)));
    const int right = std::min(target.cols, int(std::ceil(x + r + 1)));
    const int bottom = std::min(target.rows, int(std::ceil(y + r + 1)));
    if (left >= right || top >= bottom)
        return;
    for (int row = top; row < bottom; ++row) {
        auto* px = target.ptr<cv::Vec4b>(row);
        const std::uint8_t* mask = allowed.empty() ? nullptr : allowed.ptr<std::uint8_t>(row);
        const double dy = row - y;
        for (int col = left; col < right; ++col) {
            if (px[col][3] == 0 || (mask && mask[col] == 0))
                continue;
            const double dx = col - x;
            // Full coverage up to r - 0.5, none from r + 0.5, linear between. With r = 0.5 the
            // centre pixel gets 1 and its neighbour at distance 1 gets 0.
            const double w = std::clamp(r + 0.5 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
            if (w == 0.0)
                continue;
            for (int c = 0; c < 3; ++c)
                px[col][c] = blend(color[c], px[col][c], w);
        }
    }
}

// Source colours come from `snapshot`, not from `target`, so a stroke whose source area overlaps
// its own path does not copy paint it has just laid down.
void clone_dab(cv::Mat& target, const cv::Mat& snapshot, cv::Point2d point, cv::Point offset, double diameter,
               const cv::Mat& allowed)
{
    require_rgba(target, "clone_dab");
    require_rgba(snapshot, "clone_dab");
    require_mask(allowed, target.size(), "clone_dab");
    if (snapshot.size() != target.size())
        throw ProgrammingError("clone_dab: snapshot and target differ in size");
    const double x = point.x, y = point.y;
    const int ox = offset.x, oy = offset.y;
    const int w_img = target.cols, h_img = target.rows;
    const double r = std::max(1.0, diameter / 2.0);
    int x0 = std::max(0, int(std::floor(x - r)));
    int y0 = std::max(0, int(std::floor(y - r)));
    int x1 = std::min(w_img, int(std::ceil(x + r + 1)));
    int y1 = std::min(h_img, int(std::ceil(y + r + 1)));
    // Also keeps the source pixel (col + ox, row + oy) inside the image. In an image 100 wide, ox
    // = -20 limits the columns to 20 and up, and ox = 20 to those below 80. The unchecked row
    // access below relies on this.
    x0 = std::max(x0, -ox);
    y0 = std::max(y0, -oy);
    x1 = std::min(x1, w_img - ox);
    y1 = std::min(y1, h_img - oy);
    if (x1 <= x0 || y1 <= y0)
        return;
    for (int row = y0; row < y1; ++row) {
        auto* dst = target.ptr<cv::Vec4b>(row);
        const auto* src = snapshot.ptr<cv::Vec4b>(row + oy);
        const std::uint8_t* mask_dst = allowed.empty() ? nullptr : allowed.ptr<std::uint8_t>(row);
        const std::uint8_t* mask_src = allowed.empty() ? nullptr : allowed.ptr<std::uint8_t>(row + oy);
        const double dy = row - y;
        for (int col = x0; col < x1; ++col) {
            const cv::Vec4b& s = src[col + ox];
            if (dst[col][3] == 0 || s[3] == 0)
                continue;
            if (mask_dst && (mask_dst[col] == 0 || mask_src[col + ox] == 0))
                continue;
            const double dx = col - x;
            const double d = std::sqrt(dx * dx + dy * dy) / r;
            // `d` is the distance as a share of the radius. The weight is 1 up to d = 0.75 and
            // falls to 0 at the rim; d = 0.9 gives 0.1 / 0.25 = 0.4.
            const double w = std::clamp((1.0 - d) / 0.25, 0.0, 1.0);
            if (w == 0.0)
                continue;
            for (int c = 0; c < 3; ++c)
                dst[col][c] = blend(s[c], dst[col][c], w);
        }
    }
}

// The spacing grows with the brush, so large brushes need fewer dabs for the same way. A press
// without movement has distance 0 and still yields one step, so a single click paints.
int stroke_steps(cv::Point2d last, cv::Point2d p, double diameter)
{
    const double spacing = std::max(1.0, 0.15 * diameter);
    const double distance = std::hypot(p.x - last.x, p.y - last.y);
    return std::max(1, int(std::ceil(distance / spacing)));
}

std::vector<cv::Point2d> stroke_points(cv::Point2d last, cv::Point2d p, int steps)
{
    steps = std::max(1, steps);
    std::vector<cv::Point2d> points;
    points.reserve(steps);
    // Starts at 1 because the previous call already ended on `last`; a dab there again would
    // darken the soft edge twice. From (0, 0) to (10, 0) in 3 steps the centres are at about 3.33,
    // 6.67 and 10.
    for (int t = 1; t <= steps; ++t)
        points.emplace_back((p.x - last.x) * t / steps + last.x, (p.y - last.y) * t / steps + last.y);
    return points;
}

// Works on a clone, so the caller can use the result as a preview and keep `image` as it was.
cv::Mat copy_patch(const cv::Mat& image, const cv::Mat& patch, cv::Point2d position, const cv::Mat& allowed)
{
    require_rgba(image, "copy_patch");
    require_rgba(patch, "copy_patch");
    require_mask(allowed, image.size(), "copy_patch");
    cv::Mat result = image.clone();
    const int x = int(model::round_half_even(position.x));
    const int y = int(model::round_half_even(position.y));
    // The patch may hang over any edge. At x = -5 a patch 20 wide covers columns 0 to 14 and is
    // read from its own columns 5 to 19.
    const int left = std::max(0, x), top = std::max(0, y);
    const int right = std::min(image.cols, x + patch.cols), bottom = std::min(image.rows, y + patch.rows);
    if (left >= right || top >= bottom)
        return result;
    for (int row = top; row < bottom; ++row) {
        auto* dst = result.ptr<cv::Vec4b>(row);
        const auto* src = patch.ptr<cv::Vec4b>(row - y);
        const std::uint8_t* mask = allowed.empty() ? nullptr : allowed.ptr<std::uint8_t>(row);
        for (int col = left; col < right; ++col) {
            const cv::Vec4b& s = src[col - x];
            // Alpha is only a yes or no here: a half-transparent patch pixel still hands over its
            // colour at full strength, and the target keeps its own alpha.
            if (s[3] == 0 || dst[col][3] == 0 || (mask && mask[col] == 0))
                continue;
            dst[col][0] = s[0];
            dst[col][1] = s[1];
            dst[col][2] = s[2];
        }
    }
    return result;
}

// Reduces the selection to pixels that may change, cuts a work box around them, fills hidden and
// locked pixels with a neutral colour, inpaints the box and copies back just the selected pixels.
// The refusals run before the inpainting, the cheap ones first.
cv::Mat auto_repair(const cv::Mat& image_in, const cv::Mat& selection_in, const cv::Mat& allowed)
{
    const cv::Mat image = image_in.type() == CV_8UC4 ? image_in : model::to_rgba(image_in);
    if (selection_in.size() != image.size())
        throw UserError("修补范围与图片尺寸不一致");
    require_mask(allowed, image.size(), "auto_repair");
    const cv::Mat selection = selection_in.type() == CV_8UC1 ? selection_in : model::to_grey(selection_in);

    // Selected: marked, visible and allowed.
    cv::Mat selected(image.size(), CV_8UC1, cv::Scalar(0));
    // The bounds start inside out, so the first selected pixel sets all four.
    int min_x = image.cols, min_y = image.rows, max_x = -1, max_y = -1;
    std::int64_t count = 0;
    for (int row = 0; row < image.rows; ++row) {
        const auto* px = image.ptr<cv::Vec4b>(row);
        const auto* sel = selection.ptr<std::uint8_t>(row);
        const std::uint8_t* mask = allowed.empty() ? nullptr : allowed.ptr<std::uint8_t>(row);
        auto* out = selected.ptr<std::uint8_t>(row);
        for (int col = 0; col < image.cols; ++col) {
            if (sel[col] == 0 || px[col][3] == 0 || (mask && mask[col] == 0))
                continue;
            out[col] = 255;
            ++count;
            min_x = std::min(min_x, col);
            max_x = std::max(max_x, col);
            min_y = std::min(min_y, row);
            max_y = std::max(max_y, row);
        }
    }
    if (count == 0)
        throw UserError("请先框选或涂选需要修补的区域");

    // The far bounds are exclusive, hence 41. Selected columns 100 to 119 give x0 = 60 and x1 =
    // 160, a box 100 wide, unless the image edge cuts it short.
    const int x0 = std::max(0, min_x - 40), y0 = std::max(0, min_y - 40);
    const int x1 = std::min(image.cols, max_x + 41), y1 = std::min(image.rows, max_y + 41);
    const cv::Rect box(x0, y0, x1 - x0, y1 - y0);
    // The product is taken in 64 bits so that a huge box cannot overflow before it is compared.
    // The box and the selected pixels have separate limits, because two small marks far apart
    // already span a large box.
    if (std::int64_t(box.width) * box.height > 6'000'000 || count > 1'000'000)
        throw UserError("本次修补区域过大，请缩小范围或分几次修补");

    const cv::Mat m = selected(box);
    const std::int64_t in_box = cv::countNonZero(m);
    // Compares the selected share with the whole box, margin included. A solid 1,000 x 900
    // selection away from the edges sits in a 1,080 x 980 box and fills about 85% of it, so it is
    // refused although it passes the size limits.
    if (double(in_box) / (double(box.width) * box.height) > 0.8)
        throw UserError("周围可取样区域太少，请缩小修补范围");

    // Reference pixels: visible, allowed and not selected.
    const cv::Mat block = image(box);
    cv::Mat rgb(box.size(), CV_8UC3);
    cv::Mat usable(box.size(), CV_8UC1);
    std::array<std::vector<std::uint8_t>, 3> reference;
    for (int row = 0; row < box.height; ++row) {
        const auto* px = block.ptr<cv::Vec4b>(row);
        const auto* sel = m.ptr<std::uint8_t>(row);
        // The mask covers the whole image while `row` and `col` count inside the box, so the
        // pointer is moved by the box origin.
        const std::uint8_t* mask = allowed.empty() ? nullptr : allowed.ptr<std::uint8_t>(row + y0) + x0;
        auto* out = rgb.ptr<cv::Vec3b>(row);
        auto* use = usable.ptr<std::uint8_t>(row);
        for (int col = 0; col < box.width; ++col) {
            out[col] = cv::Vec3b(px[col][0], px[col][1], px[col][2]);
            // Selected pixels count as usable too, so they keep their colours in `rgb`; only as
            // reference samples are they left out.
            use[col] = px[col][3] > 0 && (!mask || mask[col] > 0);
            if (use[col] && sel[col] == 0)
                for (int c = 0; c < 3; ++c)
                    reference[c].push_back(px[col][c]);
        }
    }
    if (reference[0].empty())
        throw UserError("周围没有可参考的产品像素，请使用取样修补");

    // A neutral colour under transparent or forbidden pixels, so the inpainting never draws on hidden colours.
    cv::Vec3b neutral;
    for (int c = 0; c < 3; ++c) {
        auto& values = reference[c];
        const std::size_t n = values.size(), half = n / 2;
        // nth_element puts the upper median at `half` and nothing larger before it, so for an even
        // count the lower median is the maximum of the first half. The values 10, 20, 30, 40 give
        // 30 and 20, hence 25. Each channel has its own median.
        std::nth_element(values.begin(), values.begin() + half, values.end());
        int median = values[half];
        if (n % 2 == 0) {
            const int lower = *std::max_element(values.begin(), values.begin() + half);
            median = (median + lower) / 2;  // both non-negative: dropping the fraction
        }
        neutral[c] = std::uint8_t(median);
    }
    // Must come before the inpainting, which takes its colours from the unselected pixels around
    // the hole.
    rgb.setTo(neutral, usable == 0);

    cv::Mat inpainted;
    cv::inpaint(rgb, m, inpainted, 3, cv::INPAINT_TELEA);

    // Writing back only selected pixels keeps the neutral fill out of the result, since hidden and
    // locked pixels were never selected. Alpha is not written.
    cv::Mat result = image.clone();
    for (int row = 0; row < box.height; ++row) {
        auto* dst = result.ptr<cv::Vec4b>(row + y0) + x0;
        const auto* src = inpainted.ptr<cv::Vec3b>(row);
        const auto* sel = m.ptr<std::uint8_t>(row);
        for (int col = 0; col < box.width; ++col)
            if (sel[col])
                for (int c = 0; c < 3; ++c)
                    dst[col][c] = src[col][c];
    }
    return result;
}

cv::Size repair_display_size(cv::Size size, int limit)
{
    // The ratio is capped at 1, so small pictures are not enlarged. The floor of 1 matters for
    // thin ones: 5,000 x 1 at 1,600 scales the height to 0.32, which rounds to 0.
    const double ratio = std::min(1.0, double(limit) / std::max(size.width, size.height));
    return {std::max<int>(1, int(model::round_half_even(size.width * ratio))),
            std::max<int>(1, int(model::round_half_even(size.height * ratio)))};
}

// Built in layers from the bottom: checkerboard, picture, selection tint. The tint comes last so
// that marked areas stay visible over transparent parts as well.
cv::Mat repair_display(const cv::Mat& source, const cv::Mat& allowed, const cv::Mat& selection, int limit)
{
    require_rgba(source, "repair_display");
    require_mask(allowed, source.size(), "repair_display");
    const cv::Size size = repair_display_size(source.size(), limit);
    cv::Mat im = model::resample(source, size, model::Filter::lanczos);
    if (!allowed.empty()) {
        const cv::Mat a = model::resample(allowed, size, model::Filter::lanczos);
        cv::Mat alpha;
        cv::extractChannel(im, alpha, 3);
        // The smaller of picture alpha and mask wins, so a locked pixel shows the checkerboard,
        // and a pixel that is already transparent does not become visible by being allowed.
        cv::min(alpha, a, alpha);
        cv::insertChannel(alpha, im, 3);
    }
    cv::Mat checker(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        auto* row = checker.ptr<cv::Vec3b>(y);
        for (int x = 0; x < size.width; ++x) {
            const std::uint8_t level = (x / 12 + y / 12) % 2 == 0 ? 250 : 232;
            row[x] = cv::Vec3b(level, level, level);
        }
    }
    cv::Mat bg = model::paste_through_alpha(checker, im);
    if (!selection.empty()) {
        cv::Mat tint_alpha;
        // Nearest neighbour keeps the mask two-valued; smoothing would create small non-zero
        // values at the rim, and setTo would tint them as fully as the rest.
        cv::resize(selection, tint_alpha, size, 0, 0, cv::INTER_NEAREST);
        cv::Mat tint(size, CV_8UC4, cv::Scalar(0, 122, 255, 0));
        tint.setTo(cv::Scalar(0, 122, 255, 70), tint_alpha);
        bg = model::paste_through_alpha(bg, tint);
    }
    return bg;
}

// Finds the bounding rectangle of the changed colours and stores only that part of both images, so
// a small repair on a large picture costs little.
bool RepairHistory::push(const cv::Mat& before, const cv::Mat& after)
{
    require_rgba(before, "RepairHistory::push");
    require_rgba(after, "RepairHistory::push");
    if (before.size() != after.size())
        throw ProgrammingError("RepairHistory::push: before and after differ in size");
    int min_x = before.cols, min_y = before.rows, max_x = -1, max_y = -1;
    for (int row = 0; row < before.rows; ++row) {
        const auto* a = before.ptr<cv::Vec4b>(row);
        const auto* b = after.ptr<cv::Vec4b>(row);
        // Skips untouched rows quickly. The comparison covers alpha too, so a row differing only
        // in alpha gets past it and is dropped below when no colour column is found.
        if (std::memcmp(a, b, std::size_t(before.cols) * 4) == 0)
            continue;
        int first = -1, last = -1;
        for (int col = 0; col < before.cols; ++col)
            if (a[col][0] != b[col][0] || a[col][1] != b[col][1] || a[col][2] != b[col][2]) {
                if (first < 0)
                    first = col;
                last = col;
            }
        if (first < 0)
            continue;
        min_x = std::min(min_x, first);
        max_x = std::max(max_x, last);
        min_y = std::min(min_y, row);
        // Rows run downwards, so the latest changed row is the lowest one.
        max_y = row;
    }
    if (max_x < 0)
        return false;
    const cv::Rect box(min_x, min_y, max_x - min_x + 1, max_y - min_y + 1);
    // Cloned, because a plain region would share pixels with images that later strokes paint in
    // place.
    past.push_back({box, before(box).clone(), after(box).clone()});
    // The undone steps belong to a state this edit has left; redoing them would put old rectangles
    // over new content.
    future.clear();
    auto total = [this] {
        std::int64_t sum = 0;
        for (const Entry& entry : past)
            sum += entry.cost();
        return sum;
    };
    // Drops the oldest steps until both limits hold. Stopping at one entry lets an oversized step
    // be undone: a change over 4,000 x 3,000 pixels costs 96,000,000 bytes, more than the limit,
    // and stays alone.
    while (past.size() > 1 && (past.size() > MAX_ENTRIES || total() > MAX_BYTES))
        past.erase(past.begin());
    return true;
}

// The step moves to `future`, then its earlier pixels are written back. image(box) shares memory
// with `image`, so copyTo changes it in place. `image` must have the size and state that the last
// recorded step left, since only the rectangle is stored.
void RepairHistory::undo(cv::Mat& image)
{
    if (past.empty())
        return;
    future.push_back(std::move(past.back()));
    past.pop_back();
    future.back().before.copyTo(image(future.back().box));
}

// Mirror of undo: the step returns to the end of `past`, so undo and redo can alternate in any
// number.
void RepairHistory::redo(cv::Mat& image)
{
    if (future.empty())
        return;
    past.push_back(std::move(future.back()));
    future.pop_back();
    past.back().after.copyTo(image(past.back().box));
}

bool rgb_differs(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return true;
    for (int row = 0; row < a.rows; ++row) {
        const auto* pa = a.ptr<cv::Vec4b>(row);
        const auto* pb = b.ptr<cv::Vec4b>(row);
        for (int col = 0; col < a.cols; ++col)
            if (pa[col][0] != pb[col][0] || pa[col][1] != pb[col][1] || pa[col][2] != pb[col][2])
                return true;
    }
    return false;
}

cv::Mat repaired_restore(const cv::Mat& current, const cv::Mat& repaired, const cv::Mat& restore)
{
    if (current.type() != CV_8UC4 || repaired.type() != CV_8UC4 || restore.type() != CV_8UC4 ||
        current.size() != repaired.size() || current.size() != restore.size())
        throw UserError("编辑结果与恢复图层坐标不一致");
    // `out` starts as the old restore colours and is read as such in the mix, pixel by pixel,
    // before it is overwritten.
    cv::Mat out = restore.clone();
    for (int row = 0; row < out.rows; ++row) {
        const auto* weight = current.ptr<cv::Vec4b>(row);
        const auto* fresh = repaired.ptr<cv::Vec4b>(row);
        auto* o = out.ptr<cv::Vec4b>(row);
        for (int col = 0; col < out.cols; ++col) {
            const int m = weight[col][3];
            // Adding 127 before the division rounds to the nearest value. Alpha 255 gives exactly
            // the repaired colour and 0 exactly the old one; alpha 128 with 200 over 100 gives
            // 38,427 / 255 = 150.
            for (int c = 0; c < 3; ++c)
                o[col][c] = std::uint8_t((fresh[col][c] * m + o[col][c] * (255 - m) + 127) / 255);
        }
    }
    return out;
}

}  // namespace korvex::raster
