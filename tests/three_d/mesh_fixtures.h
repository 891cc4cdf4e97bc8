// tests/three_d/mesh_fixtures.h
// Small meshes for the rendering tests.
#pragma once

#include "app/three_d/mesh_record.h"

#include <array>
#include <map>
#include <vector>

namespace korvex::three_d::testing {

using Quad = std::array<cv::Vec3d, 4>;  // corners counter-clockwise seen from outside

// Each quad becomes two triangles (0, 1, 2) and (0, 2, 3) of one part; with shared corners equal positions are one
// vertex, else every face has its own four. Normals are the face normals; colours white.
inline ModelMesh quads_mesh(const std::vector<Quad>& quads, bool shared_corners = false,
                            std::vector<int> quad_parts = {})
{
    std::vector<cv::Vec3d> positions, normals;
    std::map<std::array<double, 3>, int> index_of;
    std::vector<std::array<int, 3>> triangles;
    std::vector<int> parts;
    for (std::size_t q = 0; q < quads.size(); ++q) {
        const Quad& quad = quads[q];
        const cv::Vec3d normal = cv::normalize((quad[1] - quad[0]).cross(quad[2] - quad[0]));
        int ids[4];
        for (int c = 0; c < 4; ++c) {
            const std::array<double, 3> key{quad[c][0], quad[c][1], quad[c][2]};
            if (shared_corners && index_of.count(key)) {
                ids[c] = index_of[key];
                continue;
            }
            ids[c] = static_cast<int>(positions.size());
            index_of[key] = ids[c];
            positions.push_back(quad[c]);
            normals.push_back(normal);
        }
        triangles.push_back({ids[0], ids[1], ids[2]});
        triangles.push_back({ids[0], ids[2], ids[3]});
        const int part = quad_parts.empty() ? 0 : quad_parts[q];
        parts.push_back(part);
        parts.push_back(part);
    }
    ModelMesh mesh;
    mesh.vertices.create(static_cast<int>(positions.size()), 3, CV_64F);
    mesh.normals.create(static_cast<int>(positions.size()), 3, CV_64F);
    for (int v = 0; v < mesh.vertices.rows; ++v)
        for (int c = 0; c < 3; ++c) {
            mesh.vertices.at<double>(v, c) = positions[v][c];
            mesh.normals.at<double>(v, c) = normals[v][c];
        }
    mesh.triangles.create(static_cast<int>(triangles.size()), 3, CV_32S);
    mesh.part_ids.create(static_cast<int>(triangles.size()), 1, CV_32S);
    for (int t = 0; t < mesh.triangles.rows; ++t) {
        for (int c = 0; c < 3; ++c)
            mesh.triangles.at<int>(t, c) = triangles[t][c];
        mesh.part_ids.at<int>(t) = parts[t];
    }
    mesh.colors = cv::Mat(mesh.triangles.rows, 3, CV_64F, cv::Scalar(1.0));
    const int part_count = parts.empty() ? 0 : *std::max_element(parts.begin(), parts.end()) + 1;
    for (int p = 0; p < part_count; ++p)
        mesh.parts.push_back("零件" + std::to_string(p + 1));
    return mesh;
}

// The cube [-1, 1]³.
inline std::vector<Quad> cube_quads()
{
    return {
        Quad{cv::Vec3d(1, -1, -1), cv::Vec3d(1, 1, -1), cv::Vec3d(1, 1, 1), cv::Vec3d(1, -1, 1)},
        Quad{cv::Vec3d(-1, -1, -1), cv::Vec3d(-1, -1, 1), cv::Vec3d(-1, 1, 1), cv::Vec3d(-1, 1, -1)},
        Quad{cv::Vec3d(-1, 1, -1), cv::Vec3d(-1, 1, 1), cv::Vec3d(1, 1, 1), cv::Vec3d(1, 1, -1)},
        Quad{cv::Vec3d(-1, -1, -1), cv::Vec3d(1, -1, -1), cv::Vec3d(1, -1, 1), cv::Vec3d(-1, -1, 1)},
        Quad{cv::Vec3d(-1, -1, 1), cv::Vec3d(1, -1, 1), cv::Vec3d(1, 1, 1), cv::Vec3d(-1, 1, 1)},
        Quad{cv::Vec3d(-1, -1, -1), cv::Vec3d(-1, 1, -1), cv::Vec3d(1, 1, -1), cv::Vec3d(1, -1, -1)},
    };
}

// A quad in the plane y = depth facing -y (toward the default camera front (0, -1, 0)), x in [x0, x1], z in [z0, z1].
inline Quad facing_quad(double x0, double x1, double z0, double z1, double depth)
{
    return {cv::Vec3d(x0, depth, z0), cv::Vec3d(x1, depth, z0), cv::Vec3d(x1, depth, z1), cv::Vec3d(x0, depth, z1)};
}

inline cv::Mat opacities(std::vector<float> values)
{
    return cv::Mat(values, true).reshape(1, static_cast<int>(values.size()));
}

}  // namespace korvex::three_d::testing
