/*
 * Guards a mesh record's part ids and colours and copies chosen rows out of its arrays; a wrong
 * array type, missing colours or a bad row is a ProgrammingError, while a part id outside the list
 * is a UserError.
 */
#include "app/three_d/mesh_record.h"

#include "platform/errors.h"

#include <cstring>

namespace korvex::three_d {

void check_mesh(const ModelMesh& mesh)
{
    if (mesh.part_ids.type() != CV_32S)
        throw ProgrammingError("check_mesh: part_ids of type " + std::to_string(mesh.part_ids.type()));
    // The flat pointer walk below needs gapless rows, so a view into a wider matrix is cloned
    // first.
    const cv::Mat ids = mesh.part_ids.isContinuous() ? mesh.part_ids : mesh.part_ids.clone();
    const int* values = ids.ptr<int>();
    for (std::size_t t = 0; t < ids.total(); ++t) {
        const int id = values[t];
        if (id < 0 || id >= static_cast<int>(mesh.parts.size()))
            throw UserError("无效的零件归属");
    }
}

const cv::Mat& required_colors(const ModelMesh& mesh)
{
    // The returned reference points into the record, so it must not outlive mesh.
    if (!mesh.colors)
        throw ProgrammingError("ModelMesh: the record has no colors");
    return *mesh.colors;
}

cv::Mat take_rows(const cv::Mat& array, const std::vector<int>& rows)
{
    if (array.dims > 2)
        throw ProgrammingError("take_rows: array of " + std::to_string(array.dims) + " dimensions");
    cv::Mat out(static_cast<int>(rows.size()), array.cols, array.type());
    const std::size_t row_bytes = array.cols * array.elemSize();
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        // Rows may repeat or run backwards: {2, 0, 2} gives three rows. Only the range is checked,
        // before the raw copy.
        if (rows[r] < 0 || rows[r] >= array.rows)
            throw ProgrammingError("take_rows: row " + std::to_string(rows[r]) + " of " + std::to_string(array.rows));
        std::memcpy(out.ptr(r), array.ptr(rows[r]), row_bytes);
    }
    return out;
}

}  // namespace korvex::three_d
