// app/raster/stand_ins_segmentation.h
// stand-in: the offline photo segmentation belongs to the background dialog's own issue. Until it replaces this,
// GrabCut seeded by the frame (or the photo less a 4 % border) proposes the subject.
#pragma once

#include "app/raster/photo_ui.h"

#include <opencv2/core.hpp>

#include <optional>

namespace korvex::raster {

// The subject of `rgba` as a CV_8UC1 mask (255 subject), never above the alpha. Fails with the sentence
// "未识别到主体，请框选产品或改用“钢笔抠图”。" when nothing is found.
cv::Mat propose_subject(const cv::Mat& rgba, const std::optional<PhotoBox>& rect);

}  // namespace korvex::raster
