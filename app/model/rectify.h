// app/model/rectify.h
// Four-corner perspective correction: maps a photographed face onto an upright rectangle of a chosen
// width-to-height ratio, keeping every visible pixel of the image. Refusals are UserErrors with the sentence.
#pragma once

#include "app/model/strict_json.h"

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace korvex::model {

// Corners top-left, top-right, bottom-right, bottom-left, y downward (clockwise on screen).
using Quad = std::array<cv::Point2d, 4>;

// The forward map image -> canvas (last row as getPerspectiveTransform gives it) and the canvas size.
struct PerspectiveGeometry {
    cv::Matx33d matrix;
    cv::Size size;
};

// Points as stored in a perspective record ([[x, y], ...]); any non-number becomes NaN so the check refuses it.
std::vector<std::vector<double>> quad_points(const Json& points);

// Refuses anything but four finite pairs in strictly convex clockwise order with edges of at least 4 px.
Quad validate_quad(const std::vector<std::vector<double>>& points);

// (top + bottom) / (left + right) edge lengths; not validated, four equal corners give 0.
double quad_ratio(const Quad& points);

// `ratio` absent or 0: estimated from the quad. `origin` is subtracted from every point first.
PerspectiveGeometry perspective_geometry(const cv::Mat& image, const std::vector<std::vector<double>>& points,
                                         std::optional<double> ratio = std::nullopt,
                                         cv::Point2d origin = {0.0, 0.0});

// Cubic warp on premultiplied alpha onto transparent black; each size value is truncated.
cv::Mat warp_rgba(const cv::Mat& image, const cv::Matx33d& matrix, cv::Size2d size);

cv::Mat rectify(const cv::Mat& image, const std::vector<std::vector<double>>& points,
                std::optional<double> ratio = std::nullopt, cv::Point2d origin = {0.0, 0.0});

// One geometry, computed from `image`, applied to both, so the pair stays on one grid.
std::pair<cv::Mat, cv::Mat> rectify_pair(const cv::Mat& image, const cv::Mat& restore,
                                         const std::vector<std::vector<double>>& points,
                                         std::optional<double> ratio = std::nullopt,
                                         cv::Point2d origin = {0.0, 0.0});

}  // namespace korvex::model
