// app/three_d/navigation.h
// Camera geometry shared by the model dialog, the six-view thumbnails and view generation: the seven output
// cameras of a base pair, azimuth and elevation, mouse orbit and quarter turns. Pure functions.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace korvex::three_d {

using Camera = std::pair<cv::Vec3d, cv::Vec3d>;  // front (from the model toward the viewer), up

// The output cameras, keyed by these names in this order; a caption is the name followed by "图".
inline constexpr std::array<std::string_view, 7> VIEW_NAMES = {"主视", "后视", "左视", "右视", "俯视", "仰视", "立体"};
using OutputCameras = std::array<Camera, 7>;  // in VIEW_NAMES order

// The camera of a view name; a name outside VIEW_NAMES is a ProgrammingError.
const Camera& camera_for(const OutputCameras& cameras, std::string_view name);

// The six orthographic cameras and the diagonal "立体" camera of the base pair, from one basis() call.
OutputCameras standard_views(const cv::Vec3d& front, const cv::Vec3d& up);

// standard_views(), with "立体" replaced by `isometric` when given: checked like a saved pair, kept unnormalised.
OutputCameras output_views(const cv::Vec3d& front, const cv::Vec3d& up,
                           const std::optional<Camera>& isometric = std::nullopt);

struct CameraAngles {
    double azimuth_deg;    // in the X–Y plane from +X toward +Y, −180 … 180
    double elevation_deg;  // above that plane toward +Z, −90 … 90
};
CameraAngles camera_angles(const cv::Vec3d& front);

// Orbit by a pointer drag of (dx, dy) pixels (right, down): 0.4° per pixel, first about the image's up axis,
// then about the new right axis, so roll is kept and the poles can be passed. Returns a unit, orthogonal pair.
Camera rotate_camera(const cv::Vec3d& front, const cv::Vec3d& up, double dx, double dy);

// 90° about the camera's own screen axes: "left", "right", "roll_left", "roll_right", "up", "down";
// any other word: "未知的旋转方向".
Camera quarter_turn(const cv::Vec3d& front, const cv::Vec3d& up, std::string_view direction);

}  // namespace korvex::three_d
