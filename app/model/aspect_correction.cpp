/*
 * Works out the pixel size of an image after separate scaling of width and height, refusing
 * unusable factors and oversized results.
 */
#include "app/model/aspect_correction.h"

#include "app/model/text.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace korvex::model {

cv::Size corrected_size(cv::Size size, const std::vector<double>& factors)
{
    // The count is tested first because factors[0] and factors[1] are read below without a further
    // check.
    const bool factors_ok = factors.size() == 2 && std::all_of(factors.begin(), factors.end(), [](double f) {
                                return std::isfinite(f) && f >= 0.05 && f <= 5.0;
                            });
    if (!factors_ok)
        throw UserError("宽度和高度比例应在 5%～500% 之间");
    if (size.width < 0 || size.height < 0)
        throw ProgrammingError("corrected_size: negative size");
    // 64-bit sides keep the area product from overflowing before it is tested. A side of 3 at 0.05
    // gives 0.15, rounds to 0 and is raised to 1.
    const std::int64_t width = std::max<std::int64_t>(1, round_half_even(size.width * factors[0]));
    const std::int64_t height = std::max<std::int64_t>(1, round_half_even(size.height * factors[1]));
    // The limits hold for the result even at factor 1: 8000 x 6000 is 48,000,000 pixels and is
    // refused.
    if (std::max(width, height) > 30000 || width * height > 40'000'000)
        throw UserError("调整后图片过大，请降低比例或先裁剪图片");
    return {int(width), int(height)};
}

}  // namespace korvex::model
