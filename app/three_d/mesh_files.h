// app/three_d/mesh_files.h
// The mesh record on disk: a folder with "mesh.npz" (uncompressed ZIP of NPY arrays) and "mesh.json" (the plain
// values), and the structural check every record read from files passes before anything renders it.
#pragma once

#include "app/three_d/mesh_record.h"
#include "platform/errors.h"
#include "platform/job.h"

#include <filesystem>

namespace korvex::three_d {

// Writes "mesh.npz" then "mesh.json" into an existing folder, each straight to its name. OsError on failure.
void write_mesh(const std::filesystem::path& folder, const ModelMesh& mesh);

// Reads the two files back, each array in its record element type (narrower integer indices widened, other
// numeric model arrays converted; indices stored as reals are left for validate_mesh to refuse). Interrupted("已取消模型读取") when cancel answers true before a member; a missing
// file is MissingFile/OsError; broken JSON, a damaged archive, an unknown element type, an array header that
// claims more bytes than its member holds, a member declaring more than its stored bytes can unpack to, and an
// array too large for the memory there is are each a MeshFileError.
ModelMesh read_mesh(const std::filesystem::path& folder, const Cancel& cancel = NEVER_CANCEL);

// A mesh file that cannot be what write_mesh wrote (the cache treats it as a damaged entry).
class MeshFileError : public UserError {
public:
    using UserError::UserError;
};

// The record's structure and values, in rule order: "无效的模型顶点", "无效的模型三角面", "无效的模型索引",
// "模型法线或颜色不完整", "无效的零件归属", "无效的模型边线", "模型边线归属不完整", "模型轮廓不完整",
// "模型包含无效数值" (UserError). Also refuses edge part ids outside the parts, a part_keys list that is not
// one key per part (native consumers index by both) and any array not of its record element type, under the
// rule of that array: consumers read them with exactly that type.
void validate_mesh(const ModelMesh& mesh);

}  // namespace korvex::three_d
