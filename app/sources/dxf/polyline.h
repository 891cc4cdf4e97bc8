// app/sources/dxf/polyline.h
// Width data of polylines, read and replaced on detached copies (drawing wide polylines as centre lines).
#pragma once

#include "app/sources/dxf/document.h"

#include <vector>

namespace korvex::sources::dxf {

struct PolylinePoint {
    double x = 0, y = 0;
    double start_width = 0, end_width = 0;
    double bulge = 0;
};

// The vertices of an LWPOLYLINE in order.
std::vector<PolylinePoint> lwpolyline_points(const Entity& lwpolyline);
// Replaces the vertices (groups 10, 20, 40, 41, 42 and the count 90) of an LWPOLYLINE.
void set_lwpolyline_points(Entity& lwpolyline, const std::vector<PolylinePoint>& points);

// A POLYLINE that is neither 3-D nor a mesh: its vertices carry widths and bulges.
bool is_2d_polyline(const Entity& polyline);

// Any non-zero width: the constant width (43) or a vertex width of an LWPOLYLINE; the default widths (40, 41) or a
// vertex width of a 2-D POLYLINE.
bool has_width(const Entity& polyline);

}  // namespace korvex::sources::dxf
