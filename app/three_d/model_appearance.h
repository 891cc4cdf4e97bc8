// app/three_d/model_appearance.h
// JSON part appearances, independent of the part list's selection and of mesh quality: the saved
// "part_appearance" list, the styled output mesh, and the one renderer entry for model images.
//   [{"part_key": "1/3/0", "color": [1.0, 0.0, 0.0]}, {"part_key": "1/4/0", "opacity": 0.5}]
#pragma once

#include "app/model/strict_json.h"
#include "app/three_d/mesh_record.h"
#include "app/three_d/model_parts.h"
#include "app/three_d/step.h"

#include <optional>

namespace korvex::three_d {

// The overrides a record's "part_appearance" list gives for this mesh; entries name parts by "part_key" when
// present, else by "part_id". Refusals: "保存外观的零件结构已改变，请重新导入核对", "保存的零件颜色无效",
// "保存的不透明度无效". An absent list reads as empty.
Overrides overrides_for(const ModelMesh& mesh, const model::Json& record);

// The overrides as a saved list (ascending part id, empty entries left out): by key when the mesh has keys.
model::Json appearance_list(const ModelMesh& mesh, const Overrides& overrides);

// The output mesh: overrides applied, never tinted, with part_appearance set to the saved list. The overrides
// pass the same checks as a saved list.
ModelMesh snapshot(const ModelMesh& mesh, const Overrides& overrides, AppearanceCache* cache = nullptr);

// snapshot() of the overrides a record saved, for a freshly read mesh.
ModelMesh restore(const ModelMesh& mesh, const model::Json& record);

// The one renderer entry for model images: translucent meshes (some preview_opacity below 1, style not
// "hidden_lines") go to render_preview(), everything else to render(); arguments pass through unchanged.
RenderedImage render_model(const ModelMesh& mesh, const cv::Vec3d& front = DEFAULT_FRONT,
                           const cv::Vec3d& up = DEFAULT_UP, std::optional<double> scale = std::nullopt,
                           cv::Size max_size = DEFAULT_MAX_SIZE, int supersample = 1);

}  // namespace korvex::three_d
