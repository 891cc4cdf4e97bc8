// tests/dxf/pdf_raster.h
// Rasterising the first page of PDF bytes with MuPDF, to check rendered drawings pixel by pixel.
#pragma once

#include <QByteArray>

#include <opencv2/core.hpp>

namespace korvex::testing {

struct RasterPage {
    cv::Mat rgb;  // CV_8UC3
    double width_pt = 0, height_pt = 0;
};

RasterPage rasterize(const QByteArray& pdf, double dpi);

// Pixels darker than `below` in every channel.
int dark_pixels(const cv::Mat& rgb, const cv::Rect& area, int below = 128);

}  // namespace korvex::testing
