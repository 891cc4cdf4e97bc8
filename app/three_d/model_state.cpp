/*
 * Writes a view's directions, part selection and appearance into a JSON record and applies such a
 * record to a mesh again. default_record() describes a mesh with given directions, while
 * record_for_view() returns the state stored with a view or rebuilds one from its older entries. A
 * stored state is returned as it stands; its directions are checked when restore_mesh() receives
 * it. restore_mesh() tests the selection too, but does not return the cut-out mesh.
 */
#include "app/three_d/model_state.h"

#include "app/model/project.h"
#include "app/three_d/appearance.h"
#include "app/three_d/model_appearance.h"
#include "app/three_d/model_parts.h"
#include "app/three_d/step.h"
#include "platform/errors.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace korvex::three_d {

namespace {

using model::Json;

const char* const BAD_DIRECTION = "保存的三维方向无效，请重新导入模型";

// Accepts exactly three finite numbers and keeps their length: (0, 0, 2) is not scaled to a unit
// vector.
cv::Vec3d direction_of(const Json& value)
{
    if (!value.is_array() || value.size() != 3)
        throw UserError(BAD_DIRECTION);
    cv::Vec3d v;
    for (int c = 0; c < 3; ++c) {
        // Texts and nulls come only from hand-edited files: refused in the same words.
        const std::optional<double> number = model::json_real(value[static_cast<std::size_t>(c)]);
        if (!number || !std::isfinite(*number))
            throw UserError(BAD_DIRECTION);
        v[c] = *number;
    }
    return v;
}

// A record's direction, which must be there.
const Json& required(const Json& record, const char* key)
{
    // The record must already be known to be an object, as restore_mesh() ensures. The reference
    // returned points into it and lives no longer than it does.
    if (!record.contains(key))
        throw UserError(BAD_DIRECTION);
    return record[key];
}

// An absent entry and a null one are the same when looking for a view's model and parts.
Json entry_or_null(const Json& meta, const char* key)
{
    return meta.is_object() && meta.contains(key) ? meta[key] : Json();
}

}  // namespace

Json vector_json(const cv::Vec3d& v)
{
    return Json::array({v[0], v[1], v[2]});
}

// The result of basis() is dropped, so the pair comes back as given and not made perpendicular;
// the call serves only to let its errors through.
std::pair<cv::Vec3d, cv::Vec3d> vectors(const Json& front, const Json& up)
{
    const cv::Vec3d f = direction_of(front);
    const cv::Vec3d u = direction_of(up);
    basis(f, u);
    return {f, u};
}

Json default_record(const ModelMesh& mesh, const cv::Vec3d& front, const cv::Vec3d& up)
{
    const auto [f, u] = vectors(vector_json(front), vector_json(up));
    Json record = Json::object();
    record["version"] = EDITOR_STATE_VERSION;
    const Json selection = selection_record(mesh), appearance = appearance_record(mesh);
    // Both sets of entries are copied before the fixed ones, so the assignments further down win
    // where a key is the same.
    for (const auto& [key, value] : selection.items())
        record[key] = value;
    for (const auto& [key, value] : appearance.items())
        record[key] = value;
    record["part_appearance"] = mesh.part_appearance ? *mesh.part_appearance : Json::array();
    record["front"] = vector_json(f);
    record["up"] = vector_json(u);
    record["view_front"] = vector_json(f);
    record["view_up"] = vector_json(u);
    // The same limit as "model_quality" in selection_record(): 0.08 or an unknown tolerance is
    // "fine", 0.35 is "fast".
    record["preview_quality"] = mesh.tolerance.value_or(0.08) > 0.08 ? "fast" : "fine";
    record["mode"] = "axes";
    record["custom_orientation"] = false;
    record["parts_expanded"] = true;
    return record;
}

Json record_for_view(const model::Project& project, const model::View& view)
{
    const Json& meta = view.meta;
    if (meta.is_object() && meta.contains("editor_state")) {
        const Json& stored = meta["editor_state"];
        // Only a record can be a state; anything else (empty, hand-edited) is rebuilt like a legacy view's.
        if (stored.is_object() && !stored.empty())
            return stored;
    }
    const model::View* primary = nullptr;
    // The first main view of the same group, model and parts supplies the directions, ahead of the
    // view's own. Views that both lack an entry match on it.
    for (const model::View& candidate : project.views)
        if (candidate.kind == "step" && candidate.name == "主视图" && candidate.group == view.group &&
            entry_or_null(candidate.meta, "native") == entry_or_null(meta, "native") &&
            entry_or_null(candidate.meta, "selected_part_ids") == entry_or_null(meta, "selected_part_ids")) {
            primary = &candidate;
            break;
        }
    const Json& source = primary ? primary->meta : meta;
    // Each direction falls back by itself when absent. One that is present but malformed is not
    // replaced, and vectors() refuses it.
    const auto pick = [&](const char* key, const cv::Vec3d& fallback) {
        return source.is_object() && source.contains(key) ? source[key] : vector_json(fallback);
    };
    const auto [front, up] = vectors(pick("front", cv::Vec3d(0, -1, 0)), pick("up", cv::Vec3d(0, 0, 1)));
    // Built on the view's own entries, not the main view's; only the directions can come from
    // there.
    Json record = meta.is_object() ? meta : Json::object();
    record["version"] = EDITOR_STATE_VERSION;
    record["front"] = vector_json(front);
    record["up"] = vector_json(up);
    record["view_front"] = vector_json(front);
    record["view_up"] = vector_json(up);
    record["preview_quality"] = "fast";
    record["mode"] = "axes";
    record["custom_orientation"] = true;
    record["parts_expanded"] = true;
    record["legacy_state"] = true;
    return record;
}

// The checks run before the appearance is applied, so a bad record ends in an error with no result
// half restored.
ModelMesh restore_mesh(const ModelMesh& mesh, const Json& record)
{
    if (!record.is_object())
        throw UserError(BAD_DIRECTION);
    const Json signature = record.value("model_signature", Json());
    // A record without a signature is let through, but one that has it is refused by a mesh that
    // has none.
    if (!signature.is_null() && signature != Json("") &&
        (!mesh.model_signature || signature != Json(*mesh.model_signature)))
        throw UserError("模型文件已改变，请重新导入并核对零件及方向");
    vectors(required(record, "front"), required(record, "up"));
    // Each view direction falls back separately, so a record with only "view_front" has it checked
    // against "up".
    vectors(record.contains("view_front") ? record["view_front"] : record["front"],
            record.contains("view_up") ? record["view_up"] : record["up"]);
    if (record.value("isometric_custom", Json(false)) == Json(true))
        vectors(required(record, "isometric_front"), required(record, "isometric_up"));
    // Called for their errors only, the results of both are dropped: a selection or override that
    // does not fit this mesh stops the restore here.
    restore_selection(mesh, record);
    overrides_for(mesh, record);
    const Json style = record.value("render_style", Json("shaded"));
    if (!style.is_string())
        throw UserError("未知的模型显示模式");
    ModelMesh result =
        with_appearance(mesh, style.get<std::string>(), color_seed_of(record.value("color_seed", Json())));
    // An absent list and a null one both become an empty array, so the result always carries a
    // list.
    const Json list = record.value("part_appearance", Json());
    result.part_appearance = list.is_null() ? Json::array() : list;
    return result;
}

}  // namespace korvex::three_d
