// app/extraction/stage_images.h
// What each stage of a page's analysis hands on, shown as an image to whoever asked on this thread (scan_regions
// --dump, tests that count the stages run); nothing is kept or drawn when nobody did.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <string>

namespace korvex::extraction {

using StageImage = std::function<void(const std::string& stage, const cv::Mat& image)>;

// Installs `show` for the analyses this thread runs from now on; an empty one removes it.
void show_stages(StageImage show);

// Hands `image` (any 8-bit picture or mask) to the installed StageImage; none installed, does nothing.
void stage_image(const std::string& stage, const cv::Mat& image);

}  // namespace korvex::extraction
