/*
 * Validates a stretch and turn, then applies it to an image and its restore layer. The check is
 * pure arithmetic on sizes and comes before any resampling, so an oversized request fails early
 * instead of allocating a huge canvas. Both images get the same target size and folded angle,
 * which keeps them aligned.
 */
#include "app/model/manual_transform.h"

#include "app/model/aspect_correction.h"
#include "app/model/image_codec.h"
#include "app/model/resample.h"
#include "app/model/working_pair.h"
#include "platform/errors.h"

#include <cmath>
#include <numbers>

namespace korvex::model {

namespace {

constexpr int MAX_SIDE = 30000;
constexpr double MAX_AREA = 40'000'000;

// The stretch must come before the turn: it runs along the image's own width and height, and after
// a rotation it would skew the content.
cv::Mat transformed(const cv::Mat& image, cv::Size size, double angle)
{
    cv::Mat out = to_rgba(image);
    if (out.size() != size)
        out = resample(out, size, Filter::lanczos);
    if (std::abs(angle) > 1e-7)
        out = rotate(out, -angle);  // rotate() turns counter-clockwise
    return out;
}

}  // namespace

double normalized_angle(double angle)
{
    if (!std::isfinite(angle))
        throw UserError("旋转角度无效，请重置当前图后重试");
    // std::fmod keeps the sign of its first argument, hence the correction below: -190 -> -10 ->
    // 350 -> 170.
    double folded = std::fmod(angle + 180.0, 360.0);
    if (folded < 0)
        folded += 360.0;
    if (folded >= 360.0)  // a tiny negative remainder rounds up to a full turn
        folded -= 360.0;
    return folded - 180.0;
}

cv::Size transformed_size(cv::Size size, double sx, double sy, double angle)
{
    const cv::Size stretched = corrected_size(size, {sx, sy});
    const double a = normalized_angle(angle) * std::numbers::pi / 180.0;
    const double w = stretched.width, h = stretched.height;
    // Bounding box of the turned rectangle plus margin: 100x50 at 45 degrees gives ceil(106.07) +
    // 2 = 109 on both sides.
    const double rw = std::ceil(std::abs(w * std::cos(a)) + std::abs(h * std::sin(a))) + 2;
    const double rh = std::ceil(std::abs(w * std::sin(a)) + std::abs(h * std::cos(a))) + 2;
    if (std::max(rw, rh) > MAX_SIDE || rw * rh > MAX_AREA)
        throw UserError("调整后的图片过大，请减小拉伸幅度或先裁剪图片");
    // The size before the turn, because that is what the resampling step needs.
    return stretched;
}

std::pair<cv::Mat, cv::Mat> transform_pair(const cv::Mat& current, const cv::Mat& restore, double sx, double sy,
                                           double angle)
{
    if (current.size() != restore.size())
        throw UserError("图片与恢复图层尺寸不一致，请重新打开校正窗口");
    const cv::Size size = transformed_size(current.size(), sx, sy, angle);
    const double a = normalized_angle(angle);
    return {transformed(current, size, a), transformed(restore, size, a)};
}

// Compares the folded angle, so a full turn of 360 counts as unchanged; a non-finite angle throws.
bool is_changed(const ManualViewState& state)
{
    return std::abs(state.sx - 1) > 1e-7 || std::abs(state.sy - 1) > 1e-7 ||
           std::abs(normalized_angle(state.angle)) > 1e-7;
}

}  // namespace korvex::model
