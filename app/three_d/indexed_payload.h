// app/three_d/indexed_payload.h
// What the OpenGL preview keeps on the GPU for one mesh: one interleaved vertex record per triangle corner, built
// once, and the corner indices in draw order (opaque triangles, then translucent ones farthest first), which is
// all a camera turn re-sorts and uploads.
#pragma once

#include "app/three_d/mesh_record.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace korvex::three_d {

// Floats of one vertex record: position / radius (3), normal (3), colour (3), opacity (1).
inline constexpr int VERTEX_FLOATS = 10;
inline constexpr int VERTEX_BYTES = VERTEX_FLOATS * 4;

struct IndexList {
    std::vector<std::uint32_t> indices;  // three per drawn triangle
    int count = 0;                       // indices.size()
    int opaque_count = 0;                // leading indices of opaque triangles
};

class IndexedPayload {
public:
    // Refuses, before building anything, colours, normals or opacities of the wrong length and corner indices
    // outside the vertices ("无效的模型索引", "模型法线或颜色不完整", "三维透明渲染数组无效。").
    explicit IndexedPayload(const ModelMesh& mesh);

    // New colours and opacities for the very same geometry: rewrites columns 6 to 9 of data only.
    void update(const ModelMesh& mesh);

    // The draw order for a camera front (any positive length; only the order of depths matters).
    IndexList indices(const cv::Vec3d& front) const;

    // Whether the mesh holds the very arrays (not equal copies) this payload was built from.
    bool same_geometry(const ModelMesh& mesh) const;

    int vertex_records() const { return data.rows; }
    const void* bytes() const { return data.ptr(); }
    std::size_t byte_count() const { return data.total() * data.elemSize(); }

    cv::Mat vertices;   // the record's own arrays, held so that their identity stays theirs
    cv::Mat triangles;
    double radius = 1e-12;          // farthest vertex from the model origin, at least 1e-12
    std::vector<cv::Vec3d> centres;  // one per triangle, model units
    cv::Mat data;                    // 3m × VERTEX_FLOATS CV_32F, record 3t + k = corner k of triangle t
    std::vector<int> opaque;         // opacity >= 1, ascending
    std::vector<int> transparent;    // 0 < opacity < 1, ascending; anything else is never drawn
};

// Refuses an index list that names a vertex record the vertex buffer does not hold.
void check_indices(const IndexList& list, int vertex_records);

}  // namespace korvex::three_d
