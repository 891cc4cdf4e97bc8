/*
 * Rescales both layers of a view's working pair by a width and a height factor and records the
 * outcome as one edit. apply_correction compares pixel sizes first, then has correct_pair resize
 * both layers, and touches the project only after the visibility check: optional checkpoint,
 * appended step, cleared scale data.
 */
#include "app/corrections/aspect.h"

#include "app/model/aspect_correction.h"
#include "app/model/edit_history.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/model/resample.h"
#include "app/model/working_pair.h"
#include "platform/errors.h"

#include <opencv2/core.hpp>

namespace korvex::corrections {
namespace {

cv::Mat corrected(const cv::Mat& image, cv::Size target)
{
    // Copying a cv::Mat header shares its pixels, so the unscaled case clones to hand back an
    // image independent of the input.
    if (image.size() == target)
        return image.clone();
    return model::resample(model::to_rgba(image), target, model::Filter::lanczos);
}

bool has_visible_pixel(const cv::Mat& rgba)
{
    cv::Mat alpha;
    cv::extractChannel(rgba, alpha, 3);
    return cv::countNonZero(alpha) > 0;
}

}  // namespace

std::pair<cv::Mat, cv::Mat> correct_pair(const cv::Mat& current, const cv::Mat& restore,
                                         const std::vector<double>& factors)
{
    if (current.size() != restore.size())
        throw UserError("图片与恢复图层尺寸不一致");
    // One target, taken from the current layer, serves both, so the two results are equal in size.
    const cv::Size target = model::corrected_size(current.size(), factors);
    return {corrected(current, target), corrected(restore, target)};
}

bool apply_correction(model::Project& project, model::View& view, const std::vector<double>& factors,
                      bool checkpoint)
{
    const model::WorkingPair pair = model::working_pair(view);
    if (model::corrected_size(pair.current.size(), factors) == pair.current.size())
        return false;
    auto [current, restore] = correct_pair(pair.current, pair.restore, factors);
    // The recorder refuses an invisible result too, but only after the checkpoint would have been taken.
    if (!has_visible_pixel(model::to_rgba(current)))
        throw UserError("没有保留可见内容，请调整选区");
    if (checkpoint)
        project.checkpoint();
    model::Json details = model::Json::object();
    details["width_factor"] = factors[0];
    details["height_factor"] = factors[1];
    model::append_edit(project, view, current, restore, std::string(ASPECT_OP), details);
    // Resizing changes how many pixels cover a given length, so the stored scale is dropped
    // instead of being carried over.
    view.px_per_unit.reset();
    view.scale_key.clear();
    view.scale_basis = std::string(ASPECT_SCALE_BASIS);
    view.meta.erase("scale_review");
    view.meta.erase("scale_before");
    return true;
}

}  // namespace korvex::corrections
