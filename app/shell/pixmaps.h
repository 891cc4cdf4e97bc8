// app/shell/pixmaps.h
// Where pixels meet the screen: images of the image library as pixmaps.
#pragma once

#include <QPixmap>

#include <opencv2/core.hpp>

namespace korvex::shell {

// A deep-copied pixmap of a grey, grey-alpha, RGB or RGBA image of any depth (reduced to 8 bits the way the
// image reader does); no alpha means opaque.
QPixmap pixmap(const cv::Mat& im);

}  // namespace korvex::shell
