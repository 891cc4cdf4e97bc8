// app/extraction/stand_ins_photo_segmentation.h
// stand-in: photo segmentation is not built yet. Until its own issue replaces this, no photographed subject is
// ever found, so page analysis treats every page as a drawing.
#pragma once

#include "app/extraction/boxes.h"

#include <opencv2/core.hpp>

#include <vector>

namespace korvex::extraction {

struct PhotoFurniture {
    cv::Mat auxiliary;                // 8-bit furniture of the photograph
    std::vector<AuxiliaryBox> boxes;  // its reasons
    cv::Mat protected_mask;           // the subjects, never background
    std::vector<Box> subjects;
};

// The subject boxes of a photograph (`rgb`) on its foreground `mask`.
inline std::vector<Box> photo_subjects(const cv::Mat& /*rgb*/, const cv::Mat& /*mask*/) { return {}; }

// Furniture and protected subjects of a photographed page; `images` are the boxes of its placed images.
inline PhotoFurniture photo_furniture(const cv::Mat& rgb, const cv::Mat& /*foreground*/,
                                      const std::vector<BoxF>& /*images*/)
{
    return {cv::Mat::zeros(rgb.size(), CV_8UC1), {}, cv::Mat::zeros(rgb.size(), CV_8UC1), {}};
}

}  // namespace korvex::extraction
