// app/shell/pixmaps.h
// Where pixels meet the screen: images of the image library as pixmaps.
#pragma once

#include <QPixmap>

#include <opencv2/core.hpp>

namespace korvex::shell {

// A deep-copied pixmap of an 8-bit grey, RGB (RGBA order) or RGBA image; no alpha means opaque.
QPixmap pixmap(const cv::Mat& im);

}  // namespace korvex::shell
