// app/three_d/standard_views.h
// New project views from a model: the six orthographic views at one common scale with one scale key, and
// perspective views each framed on its own.
#pragma once

#include "app/model/view.h"
#include "app/three_d/mesh_record.h"
#include "app/three_d/navigation.h"
#include "platform/job.h"

#include <opencv2/core.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace korvex::model {
struct Project;
}

namespace korvex::three_d {

// Largest horizontal and vertical extents of the six orthographic views (1731 and 2558 px): the scale all six
// share, from the vertices alone.
double common_scale(const ModelMesh& mesh, const std::array<Camera, 7>& axes);

// The seven views in STANDARD order, rendered with supersample 2; the model file is copied into the project
// once unless it lies there already. Nothing is added to the project. Interrupted("已取消模型出图").
std::vector<model::View> import_step(const model::Project& project, const std::filesystem::path& path,
                                     const cv::Vec3d& front = cv::Vec3d(0, -1, 0),
                                     const cv::Vec3d& up = cv::Vec3d(0, 0, 1),
                                     const std::optional<ModelMesh>& mesh = std::nullopt,
                                     const Progress& progress = NO_PROGRESS, const Cancel& cancel = NEVER_CANCEL,
                                     const std::optional<Camera>& isometric = std::nullopt);

// One further perspective view from the given camera.
std::vector<model::View> import_isometric(const model::Project& project, const std::filesystem::path& path,
                                          const cv::Vec3d& front, const cv::Vec3d& up, const ModelMesh& mesh,
                                          const Progress& progress = NO_PROGRESS,
                                          const Cancel& cancel = NEVER_CANCEL);

}  // namespace korvex::three_d
