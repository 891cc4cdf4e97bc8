// app/three_d/model_parts.h
// Part selection, saved part appearance and the model editor record, as view generation and the fine re-read
// for export use them.
// Stand-in until the model parts and appearance subsystem is built: the least view generation and export mesh
// loading need (no highlight tint, part panel or appearance cache).
#pragma once

#include "app/model/strict_json.h"
#include "app/three_d/mesh_record.h"
#include "app/three_d/step.h"

#include <optional>
#include <utility>
#include <vector>

namespace korvex::three_d {

// The one renderer entry for model images: translucent meshes (some preview_opacity below 1, style not
// "hidden_lines") go to the preview renderer, everything else to render().
RenderedImage render_model(const ModelMesh& mesh, const cv::Vec3d& front = DEFAULT_FRONT,
                           const cv::Vec3d& up = DEFAULT_UP, std::optional<double> scale = std::nullopt,
                           cv::Size max_size = DEFAULT_MAX_SIZE, int supersample = 1);

// Saved directions: "保存的三维方向无效，请重新导入模型" unless each holds three finite numbers; then the basis
// check. Returns the two vectors as given.
std::pair<cv::Vec3d, cv::Vec3d> vectors(const model::Json& front, const model::Json& up);

// {selected_part_ids, selected_part_keys, selected_part_names, model_quality, model_signature}
model::Json selection_record(const ModelMesh& mesh);

// The model editor state stored with generated views.
model::Json default_record(const ModelMesh& mesh, const cv::Vec3d& front, const cv::Vec3d& up);

// The mesh restricted to the parts a selection record names (by key when it has keys, else by id).
ModelMesh restore_selection(const ModelMesh& mesh, const model::Json& record);

// The mesh restricted to the triangles of `ids` (all parts when none), re-centred; "请至少显示一个有效零件".
ModelMesh select_parts(const ModelMesh& mesh, const std::optional<std::vector<int>>& ids);

// Re-applies a record's saved "part_appearance" list (part colours and opacities) to a mesh.
ModelMesh restore_appearance(const ModelMesh& mesh, const model::Json& record);
ModelMesh restore_appearance(const ModelMesh& mesh, const ModelMesh& source);

// A Json vector of three floats.
model::Json vector_json(const cv::Vec3d& v);

}  // namespace korvex::three_d
