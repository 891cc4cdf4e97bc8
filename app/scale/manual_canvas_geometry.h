// app/scale/manual_canvas_geometry.h
// The arithmetic of the manual scale canvas without widgets: frame and handle points, snapping to guides, the
// pointer stretch and turn, grid and ruler steps, guide spacing marks and label texts. Scene units are output pixels.
#pragma once

#include "app/model/manual_transform.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvex::scale {

// What the loader delivers per view; the canvas adds `base_size` (content size x base_factor) at load.
struct LoadedViewRecord {
    cv::Mat thumbnail;  // RGBA, at most 900 x 700
    cv::Size content_size;
    std::string name;
    double base_factor = 1.0;
    QSizeF base_size;
};

// A line across the whole canvas: 'h' at scene y = value, 'v' at scene x = value.
struct ManualGuide {
    char axis = 'h';
    double value = 0.0;
    bool operator==(const ManualGuide&) const = default;
};

// The eight frame handles in the frame's own axes, clockwise from the top-left corner; the rotate handle is index 8.
inline constexpr std::array<std::pair<int, int>, 8> HANDLE_AXES{
    {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}}};
inline constexpr int ROTATE_HANDLE = 8;

inline constexpr double ZOOM_FLOOR = 1e-05;
inline constexpr double SNAP_PX = 7.0;
inline constexpr double MIN_STRETCH = 0.05;
inline constexpr double MAX_STRETCH = 5.0;

struct FramePoints {
    std::array<QPointF, 8> points;  // HANDLE_AXES order
    QPointF rotation;               // 32 screen pixels beyond the middle of the top edge
};

// Local (px, py) -> (x + cos a px - sin a py, y + sin a px + cos a py), a clockwise on screen.
QPointF to_scene(const model::ManualViewState& state, QPointF local);
FramePoints frame_points(const model::ManualViewState& state, QSizeF base_size, double zoom);

// 7 screen pixels in scene units.
double snap_tolerance(double zoom);
// The point's y onto the nearest 'h' guide and its x onto the nearest 'v' guide, each within `tolerance`;
// ties go to the guide created first.
QPointF snap_point(QPointF point, const std::vector<ManualGuide>& guides, double tolerance);
// The shift that puts the box's left, centre or right on the nearest 'v' guide and its top, centre or bottom on
// the nearest 'h' guide, per axis 0 when nothing lies within `tolerance`.
QPointF snap_move_offset(const QRectF& box, const std::vector<ManualGuide>& guides, double tolerance);

// The turn of a rotate drag: the pointer's direction from the centre now against at the press, added to the angle
// at the press and folded; with Shift whole multiples of 15 (ties to even, 180 allowed).
double drag_angle(const model::ManualViewState& old, QPointF start, QPointF pointer, bool shift);

struct Stretch {
    double sx = 1.0, sy = 1.0, x = 0.0, y = 0.0;
};
struct StretchKeys {
    bool lock_ratio = false;
    bool shift = false;
    bool alt = false;
};
// A stretch by frame handle 0..7: the moving side goes to `pointer` (already snapped), the opposite side stays.
Stretch drag_stretch(const model::ManualViewState& old, QSizeF base_size, int handle, QPointF pointer,
                     StretchKeys keys);

// Grid spacing: 1, 2, 4 or 8 x 10^n scene units, 20..45 screen pixels apart.
double grid_step(double zoom);
// Ruler major tick spacing: 1, 2, 4 or 8 x 10^n scene units, at least 55 screen pixels apart.
double ruler_step(double zoom);

struct RulerTick {
    double value;   // scene coordinate
    double screen;  // ruler pixel, fractional
};
// The tick groups of a ruler whose pixel 0 shows scene `start`, `length` pixels long.
std::vector<RulerTick> ruler_ticks(double start, double zoom, double length);
QString ruler_label(double value);  // "%g": 80, -160, 0.8, 1e+06

// Neighbouring distinct guide values of one axis, ascending, the first 8 pairs.
std::vector<std::pair<double, double>> spacing_pairs(const std::vector<ManualGuide>& guides, char axis);

QString view_label(const std::string& name, bool reference, bool locked);
QString rotate_hint(double angle);
QString stretch_hint(double sx, double sy);

}  // namespace korvex::scale
