// tests/three_d/part_meshes.h
// A small model of several parts with colours, keys, owned feature edges and silhouette candidates, for the
// part selection and appearance tests.
#pragma once

#include "app/three_d/appearance.h"
#include "tests/three_d/mesh_fixtures.h"

#include <string>
#include <vector>

namespace korvex::three_d::testing {

// The cube [-1, 1]³ moved by `offset`.
inline std::vector<Quad> moved_cube(const cv::Vec3d& offset)
{
    std::vector<Quad> quads = cube_quads();
    for (Quad& quad : quads)
        for (cv::Vec3d& corner : quad)
            corner += offset;
    return quads;
}

// Part 0: the unit cube at the origin (red); part 1: one at x = 4 (green); part 2: one at z = 5 (blue); part 3
// is listed but owns no triangle. Each face has one feature edge (its first side) owned by its part; keys
// "k0" … "k3"; every face has its own corners, so each cube gives 12 silhouette candidates.
inline ModelMesh three_cubes()
{
    std::vector<Quad> quads;
    std::vector<int> owners;
    const cv::Vec3d offsets[] = {{0, 0, 0}, {4, 0, 0}, {0, 0, 5}};
    for (int part = 0; part < 3; ++part)
        for (const Quad& quad : moved_cube(offsets[part])) {
            quads.push_back(quad);
            owners.push_back(part);
        }
    ModelMesh mesh = quads_mesh(quads, false, owners);
    const cv::Vec3d rgb[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int t = 0; t < mesh.triangle_count(); ++t)
        for (int c = 0; c < 3; ++c)
            mesh.colors->at<double>(t, c) = rgb[mesh.part_ids.at<int>(t)][c];
    mesh.original_colors = mesh.colors->clone();
    mesh.parts = {"底座", "侧块", "顶块", "空零件"};
    mesh.part_keys = {"k0", "k1", "k2", "k3"};
    cv::Mat edges(static_cast<int>(quads.size()), 2, CV_32FC3);
    cv::Mat edge_owners(static_cast<int>(quads.size()), 1, CV_32S);
    for (int q = 0; q < edges.rows; ++q) {
        edges.at<cv::Vec3f>(q, 0) = cv::Vec3f(quads[q][0]);
        edges.at<cv::Vec3f>(q, 1) = cv::Vec3f(quads[q][1]);
        edge_owners.at<int>(q) = owners[q];
    }
    mesh.edges = edges;
    mesh.edge_part_ids = edge_owners;
    mesh.contours = contour_candidates(mesh.vertices, mesh.triangles, mesh.part_ids);
    mesh.bounds = {6, 2, 7};
    mesh.tolerance = 0.35;
    mesh.model_signature = std::string(64, 'a');
    return mesh;
}

// The parts (by id) that own the rows of a per-triangle or per-segment array.
inline std::vector<int> owners_of(const cv::Mat& ids)
{
    std::vector<int> out;
    for (int r = 0; r < static_cast<int>(ids.total()); ++r)
        out.push_back(ids.at<int>(r));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace korvex::three_d::testing
