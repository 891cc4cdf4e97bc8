/*
 * Computes camera directions as pairs of front and up: the set of output views, the angles of a
 * direction, free orbits and quarter turns. The functions that turn a camera first pass the pair
 * through basis and work on its right, up and front axes. Nothing is stored here, so callers keep
 * the returned pair and pass it in again.
 */
#include "app/three_d/navigation.h"

#include "app/three_d/model_state.h"
#include "app/three_d/step.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace korvex::three_d {

namespace {

// A drag of 225 pixels turns the model by 90 degrees.
constexpr double ORBIT_DEG_PER_PX = 0.4;

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

double degrees(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}

// Right-handed rotation of v about the unit axis (Rodrigues).
cv::Vec3d rotate(const cv::Vec3d& v, const cv::Vec3d& axis, double angle_deg)
{
    const double a = radians(angle_deg);
    return v * std::cos(a) + axis.cross(v) * std::sin(a) + axis * axis.dot(v) * (1.0 - std::cos(a));
}

}  // namespace

const Camera& camera_for(const OutputCameras& cameras, std::string_view name)
{
    const auto found = std::find(VIEW_NAMES.begin(), VIEW_NAMES.end(), name);
    if (found == VIEW_NAMES.end())
        throw ProgrammingError("camera_for: no output camera named " + std::string(name));
    // The position in VIEW_NAMES is the index into the cameras, so both must keep the same order.
    return cameras[static_cast<std::size_t>(found - VIEW_NAMES.begin())];
}

OutputCameras standard_views(const cv::Vec3d& front, const cv::Vec3d& up)
{
    const CameraBasis b = basis(front, up);
    // Looking along the up axis, that axis cannot serve as up, so those two views take -f and f
    // instead.
    const cv::Vec3d r = b.right, u = b.up, f = b.front;
    return {Camera{f, u},  Camera{-f, u}, Camera{-r, u}, Camera{r, u},
            Camera{u, -f}, Camera{-u, f}, Camera{unit((f + r) + u), u}};
}

OutputCameras output_views(const cv::Vec3d& front, const cv::Vec3d& up, const std::optional<Camera>& isometric)
{
    OutputCameras cameras = standard_views(front, up);
    // A custom isometric replaces the last camera after the same checks as a saved direction.
    if (isometric)
        cameras.back() = vectors(vector_json(isometric->first), vector_json(isometric->second));
    return cameras;
}

CameraAngles camera_angles(const cv::Vec3d& front)
{
    const double length = std::sqrt(front.dot(front));
    if (!std::isfinite(length) || length == 0.0)
        throw UserError("三维方向无效：正面与上方都必须是非零的有限向量。");
    const cv::Vec3d f = front / length;
    // The front (0, -1, 0) gives -90 and 0 degrees. Rounding can push f[2] just past 1, where asin
    // would return NaN, hence the clamp.
    return {degrees(std::atan2(f[1], f[0])), degrees(std::asin(std::clamp(f[2], -1.0, 1.0)))};
}

Camera rotate_camera(const cv::Vec3d& front, const cv::Vec3d& up, double dx, double dy)
{
    // A non-finite drag would turn the camera into NaN vectors.
    if (!std::isfinite(dx) || !std::isfinite(dy))
        throw UserError("旋转角度无效：拖动距离必须是有限数值。");
    const CameraBasis b = basis(front, up);
    const cv::Vec3d u = b.up;
    cv::Vec3d f = rotate(b.front, u, -ORBIT_DEG_PER_PX * dx);
    // Taken after the sideways turn, so the tilt follows the new horizontal axis. Front and up
    // then tilt by the same angle and stay perpendicular.
    const cv::Vec3d r = unit(u.cross(f));
    const double tilt = -ORBIT_DEG_PER_PX * dy;
    const cv::Vec3d tilted_up = rotate(u, r, tilt);
    f = rotate(f, r, tilt);
    const CameraBasis out = basis(f, tilted_up);
    return {out.front, out.up};
}

Camera quarter_turn(const cv::Vec3d& front, const cv::Vec3d& up, std::string_view direction)
{
    // The results are only swapped or negated axes, so no angle rounding comes in; four "up" turns
    // run through -u, -f, u and back to f.
    const CameraBasis b = basis(front, up);
    const cv::Vec3d r = b.right, u = b.up, f = b.front;
    if (direction == "left")
        return {r, u};
    if (direction == "right")
        return {-r, u};
    if (direction == "roll_left")
        return {f, r};
    if (direction == "roll_right")
        return {f, -r};
    if (direction == "up")
        return {-u, f};
    if (direction == "down")
        return {u, -f};
    throw UserError("未知的旋转方向");
}

}  // namespace korvex::three_d
