#include "app/extraction/deskew.h"

#include "app/model/statistics.h"
#include "app/model/text.h"
#include "platform/errors.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace korvex::extraction {

double skew_from_angles(std::span<const double> angles)
{
    if (angles.size() < 3)
        return 0.0;
    const double middle = model::median(angles);
    std::vector<double> deviation;
    for (const double a : angles)
        deviation.push_back(std::abs(a - middle));
    if (model::median(deviation) > 0.8)
        return 0.0;
    if (std::abs(middle) < 0.25)
        return 0.0;
    return model::round_half_even(middle, 2);
}

double deskew_angle(const cv::Mat& mask)
{
    if (mask.dims != 2 || mask.type() != CV_8UC1)
        throw ProgrammingError("deskew_angle: mask type " + std::to_string(mask.type()));
    const int h = mask.rows, w = mask.cols;
    cv::Mat edges;
    cv::Canny(mask, edges, 70, 150);
    std::vector<cv::Vec4i> lines;
    const int shorter = std::min(h, w);
    cv::HoughLinesP(edges, lines, 1, CV_PI / 1800, std::max(35, shorter / 6), shorter * 0.3, 12);
    std::vector<double> angles;
    for (const cv::Vec4i& l : lines) {
        const int x0 = l[0], y0 = l[1], x1 = l[2], y1 = l[3];
        const bool border = std::min(y0, y1) < h * 0.13 || std::max(y0, y1) > h * 0.87 ||
                            std::min(x0, x1) < w * 0.13 || std::max(x0, x1) > w * 0.87;
        if (!border)
            continue;
        const double raw = std::atan2(double(y1 - y0), double(x1 - x0)) * 180.0 / M_PI;
        // Floored modulo: near-horizontal and near-vertical lines in either direction fold to one small turn.
        double angle = std::fmod(raw + 45.0, 90.0);
        if (angle < 0)
            angle += 90.0;
        angle -= 45.0;
        if (std::abs(angle) > 0.25 && std::abs(angle) < 7.0)
            angles.push_back(angle);
    }
    return skew_from_angles(angles);
}

}  // namespace korvex::extraction
