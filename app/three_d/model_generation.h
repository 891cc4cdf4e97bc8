// app/three_d/model_generation.h
// What the views generated from the model dialog carry: their group, source, editor record and, for an added
// perspective view, a name that is free in its destination.
#pragma once

#include "app/model/strict_json.h"
#include "app/three_d/mesh_record.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvex::model {
struct Project;
struct View;
}  // namespace korvex::model

namespace korvex::three_d {

// The group new views go to: the source view's group, else the model file's stem.
std::string destination_group(const std::filesystem::path& model_path, const model::View* source_view);

// The names already used where the new views go: with a design member, the views whose meta "member_id" is it,
// whatever their group; else the views of `group`.
std::vector<std::string> destination_names(const model::Project& project, const std::string& group,
                                           const std::optional<model::Json>& member_id);

// "立体图", else the first of 立体图2, 立体图3, … not in `taken`.
std::string free_isometric_name(std::span<const std::string> taken);

// Each view gets its own copy of the editor record, a confirmed direction, the destination group and, when
// generated from another view, that view's source.
void finish_generated_views(std::vector<model::View>& views, const model::Json& editor_state,
                            const std::filesystem::path& model_path, const model::View* source_view);

// An added perspective view made from `source`: a fresh uid, its own image and framing, no scale, and the
// source's meta with the camera, the output mesh's appearance and selection and the editor record on top.
model::View extra_isometric_view(const model::View& source, const std::string& image, const std::string& name,
                                 const cv::Vec3d& front, const cv::Vec3d& up, const ModelMesh& mesh,
                                 const model::Json& editor_state);

}  // namespace korvex::three_d
