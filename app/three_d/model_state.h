// app/three_d/model_state.h
// Small, JSON-only editor snapshots stored with the views generated from a model (meta "editor_state"): the
// visible parts, display style and palette, part appearances, orientation and dialog settings. No geometry.
#pragma once

#include "app/model/strict_json.h"
#include "app/three_d/mesh_record.h"

#include <opencv2/core.hpp>

#include <utility>

namespace korvex::model {
struct Project;
struct View;
}  // namespace korvex::model

namespace korvex::three_d {

inline constexpr int EDITOR_STATE_VERSION = 1;

// [x, y, z] as JSON reals.
model::Json vector_json(const cv::Vec3d& v);

// A saved front and up: "保存的三维方向无效，请重新导入模型" unless each is a flat list of three finite numbers;
// then the camera basis check ("正面方向与上方不能平行", zero length). Returned as given, not normalised.
std::pair<cv::Vec3d, cv::Vec3d> vectors(const model::Json& front, const model::Json& up);

// A new editor state: version, the selection record, the appearance record, part_appearance, the directions
// and the dialog's defaults.
model::Json default_record(const ModelMesh& mesh, const cv::Vec3d& front, const cv::Vec3d& up);

// The view's stored editor state (a copy), or one rebuilt from the meta of a view generated without it, with
// the directions of its group's 主视图 of the same model and parts, and "legacy_state" true.
model::Json record_for_view(const model::Project& project, const model::View& view);

// The mesh to reopen for a record: checks signature, directions, selection and appearance list, then applies
// the record's display style, palette and part_appearance. All parts stay visible; the caller selects.
ModelMesh restore_mesh(const ModelMesh& mesh, const model::Json& record);

}  // namespace korvex::three_d
