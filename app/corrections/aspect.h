// app/corrections/aspect.h
// A view scaled by a width and a height factor, recorded as one edit step with its scale evidence withdrawn.
#pragma once

#include "app/model/view.h"

#include <opencv2/core.hpp>

#include <string_view>
#include <utility>
#include <vector>

namespace korvex::model {
struct Project;
}

namespace korvex::corrections {

inline constexpr std::string_view ASPECT_OP = "宽高比校正";
inline constexpr std::string_view ASPECT_SCALE_BASIS = "宽高比校正后需重新核对比例";

// Both images resized (Lanczos, as RGBA) to corrected_size of the current image's size; an image already of that
// size comes back as an unchanged copy in its own format. Sizes must agree ("图片与恢复图层尺寸不一致").
std::pair<cv::Mat, cv::Mat> correct_pair(const cv::Mat& current, const cv::Mat& restore,
                                         const std::vector<double>& factors);

// Scales what the view shows now by (width factor, height factor) as the step "宽高比校正". False, with nothing
// done, when the pixel size would not change. All pixel work and the visibility check come before the checkpoint
// (taken only with `checkpoint`), so a refusal leaves the project and its undo list untouched.
bool apply_correction(model::Project& project, model::View& view, const std::vector<double>& factors,
                      bool checkpoint = true);

}  // namespace korvex::corrections
