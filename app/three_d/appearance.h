// app/three_d/appearance.h
// Immutable appearance snapshots shared by preview and export: display style and seeded part palette, silhouette
// candidates of a mesh and the edge segments of a view direction.
#pragma once

#include "app/model/strict_json.h"
#include "app/three_d/mesh_record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex::three_d {

// "shaded" (上色, the default), "edges" (带边线上色), "hidden_lines" (消除隐藏线).
inline constexpr std::array<std::string_view, 3> RENDER_STYLES = {"shaded", "edges", "hidden_lines"};

// A new record with the style and, for a seed, a palette colour per part; without a seed the model's own
// colours. Throws "未知的模型显示模式" for another style word.
ModelMesh with_appearance(const ModelMesh& mesh, std::string_view style = "shaded",
                          std::optional<std::uint64_t> seed = std::nullopt);

// The palette seed of a saved appearance entry: none for a null entry, the number for a non-negative integer;
// anything else (a negative number, a fraction, text) is refused with "保存的零件配色无效，请重新导入模型".
std::optional<std::uint64_t> color_seed_of(const model::Json& value);

// {"render_style": …, "color_seed": … or null}
model::Json appearance_record(const ModelMesh& mesh);

// The palette of `count` parts for a seed: count × 3 CV_64F.
cv::Mat part_palette(std::uint64_t seed, int count);

// Edges where two faces of one part meet at an angle. vertices n × 3, triangles m × 3 CV_32S, part_ids m CV_32S
// or empty (one part).
Contours contour_candidates(const cv::Mat& vertices, const cv::Mat& triangles, const cv::Mat& part_ids = cv::Mat());

// The feature edges followed by the candidates that are outlines seen from `front`: k × 2 CV_32FC3.
cv::Mat edge_segments(const ModelMesh& mesh, const cv::Vec3d& front);

}  // namespace korvex::three_d
