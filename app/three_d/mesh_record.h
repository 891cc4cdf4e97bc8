// app/three_d/mesh_record.h
// The mesh record of one model read: arrays and values, shared between threads as an immutable value.
#pragma once

#include "app/model/strict_json.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvex::three_d {

// Silhouette candidates: edges where two faces of one part meet at an angle, with both face normals.
struct Contours {
    cv::Mat points;          // k × 2 CV_32FC3: both end points, model coordinates
    cv::Mat first_normals;   // k × 3 CV_32F
    cv::Mat second_normals;  // k × 3 CV_32F
};

// The tessellated model of one read (its stored form is mesh_files.h). Copies are shallow (cv::Mat shares its
// data); no array of a record is ever changed in place, so an operation that changes a record returns a new one.
// Optional fields are entries a record may lack (older or hand-made records); a read fills every one.
struct ModelMesh {
    cv::Mat vertices;               // n × 3 CV_64F, centred on their bounding box
    cv::Mat normals;                // n × 3 CV_64F, one per vertex
    cv::Mat triangles;              // m × 3 CV_32S vertex indices; corner order gives the face normal
    cv::Mat part_ids;               // m × 1 CV_32S, positions in parts
    std::vector<std::string> part_keys;    // "1/3/0": stable across reads; may be empty
    std::optional<cv::Mat> edge_part_ids;  // k × 1 CV_32S
    std::optional<double> tolerance;       // tessellation tolerance: 0.35 fast, 0.08 fine
    bool aligned_edges = false;            // edges run through mesh vertices
    int suppressed_patch_seams = 0;
    std::optional<cv::Mat> edges;          // k × 2 CV_32FC3 feature edges, model coordinates
    std::optional<Contours> contours;
    std::optional<cv::Mat> colors;  // m × 3 CV_64F red, green, blue in 0 … 1
    std::vector<std::string> parts;
    std::vector<std::string> warnings;     // distinct, sorted by code point
    std::optional<std::string> model_format;  // "STEP" or "IGES"
    int missing_color = 0;                 // faces shown in the provisional colour
    std::array<double, 3> bounds{0, 0, 0};  // extent along x, y, z
    int roots = 0;                         // free shapes of the document
    std::optional<std::string> model_signature;  // SHA-256 of the source file

    // Display entries.
    std::optional<std::string> render_style;         // "shaded", "edges" or "hidden_lines"
    std::optional<std::uint64_t> color_seed;         // absent: the model's own colours
    std::optional<cv::Mat> original_colors;          // m × 3 CV_64F
    std::optional<std::vector<int>> selected_part_ids;
    std::optional<cv::Mat> preview_opacity;          // m × 1 CV_32F
    std::optional<model::Json> part_appearance;

    int vertex_count() const { return vertices.rows; }
    int triangle_count() const { return triangles.rows; }
};

// Refuses part ids outside the parts list ("无效的零件归属").
void check_mesh(const ModelMesh& mesh);

// The colours a renderer draws; a record without them is a broken contract.
const cv::Mat& required_colors(const ModelMesh& mesh);

// The given rows of a 2-D array, in that order; keeps the column count and type even when no row is taken.
cv::Mat take_rows(const cv::Mat& array, const std::vector<int>& rows);

}  // namespace korvex::three_d
