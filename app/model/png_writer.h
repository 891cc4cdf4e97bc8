// app/model/png_writer.h
// The PNG encoder of the files the program writes for itself (work folder images): rows filtered and
// deflated in parallel bands, one zlib stream, decoded by any PNG reader to the same pixels.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace korvex::model {

// Deflate level of the program's own PNGs, by measurement on rendered views and photos: level 1 writes two to
// four times faster than level 6; photos grow by some 10 %, rendered views up to twofold (a few hundred KB).
inline constexpr int OWN_PNG_LEVEL = 1;

// An 8-bit grey, RGB or RGBA image (continuous or not) as PNG bytes: colour type 0, 2 or 6, no other chunks.
// Each row gets the filter of smallest absolute sum, as common encoders choose.
std::string parallel_png(const cv::Mat& image, int level = OWN_PNG_LEVEL);

}  // namespace korvex::model
