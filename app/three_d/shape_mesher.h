// app/three_d/shape_mesher.h
// Tessellating one part with OpenCASCADE's incremental mesher at a part's deflection and angle, with two changes
// that keep very long boundary segments and very finely meshed free-form faces from costing quadratic time.
#pragma once

#include "app/three_d/step_reader.h"

#include <vector>

class TopoDS_Face;
class TopoDS_Shape;

namespace korvex::three_d {

// A boundary segment longer than this many linear deflections is cut into pieces of at most SEGMENT_PIECE
// deflections. Below the tolerance cap a part's deflection is at least its span / 20000, so only parts whose
// deflection the tolerance caps (tens of metres meshed to a tenth of a millimetre) have segments this long.
inline constexpr double LONG_SEGMENT = 40000;
inline constexpr double SEGMENT_PIECE = 4000;

// How a free-form face finds the circles of its triangles while deflection passes multiply them: in a grid rebuilt
// for the triangles of the pass once the mesher's own grid is overloaded, or in the mesher's own grid throughout
// (kept to show that both make the same triangles).
enum class CircleGrid { rebuilt, stock };

// Fills the triangulation of every face of `shape` and the polygons of its edges, in parallel over faces, the
// costliest first. Each face keeps the mesher's deflection and angle checks; only the boundary segments longer than
// LONG_SEGMENT deflections get points between their ends, on the edge's own curve. Returns how many times a face's
// circle grid was rebuilt.
int mesh_part(const TopoDS_Shape& shape, const MeshingParameters& meshing, CircleGrid grid = CircleGrid::rebuilt);

// The order in which mesh_part starts meshing `faces` (indices into it): the costliest first, by the area of each
// face's own parameter box on its surface, a hundredfold for the surfaces deflection passes refine.
std::vector<int> meshing_order(const std::vector<TopoDS_Face>& faces);

}  // namespace korvex::three_d
