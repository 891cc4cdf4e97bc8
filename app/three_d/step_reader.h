// app/three_d/step_reader.h
// Reading a STEP or IGES file with OpenCASCADE into one tessellated, coloured mesh record: the assembly walk,
// per-part tessellation, feature edges without patch seams, silhouette candidates.
#pragma once

#include "app/three_d/mesh_record.h"
#include "platform/job.h"

#include <array>
#include <filesystem>
#include <optional>

class TopoDS_Shape;

namespace korvex::three_d {

// Grey-blue shown for faces without any readable colour.
inline constexpr std::array<double, 4> PROVISIONAL_COLOR{0.67, 0.72, 0.76, 1.0};

// Reads under the process-wide, re-entrant model read lock (IGES translation keeps global state). ".igs" and
// ".iges" (any case) use the IGES reader, anything else the STEP reader. Millimetres, centred on the bounding
// box. Throws Interrupted("已取消模型读取") at its checkpoints and UserError for unreadable or empty models.
ModelMesh read_step(const std::filesystem::path& path, double tolerance = 0.08, const Progress& progress = NO_PROGRESS,
                    const Cancel& cancel = NEVER_CANCEL);

// xmin, ymin, zmin, xmax, ymax, zmax of a shape; none for a null shape or an empty container (compounds holding
// only empty compounds). A non-empty shape without a finite box is a fault of the file (UserError).
std::optional<std::array<double, 6>> shape_bounds(const TopoDS_Shape& shape);

// Meshing parameters of one part of largest side `span`: linear deflection and angle in radians.
struct MeshingParameters {
    double deflection;
    double angle;
};
MeshingParameters meshing_parameters(double span, double tolerance);

// "1/3/0" for the path (1, 3, 0).
std::string part_key(const std::vector<int>& stack);

}  // namespace korvex::three_d
