/*
 * Turns a saved appearance list into per-part colour and opacity overrides, writes overrides back
 * as such a list, and applies them to a mesh. Reading resolves each entry to a part index and
 * refuses the whole list at the first entry that does not fit. snapshot writes the list, reads it
 * back through the same checks and only then builds the preview mesh; restore is a read followed
 * by snapshot. render_model later picks the renderer from the opacities the mesh carries.
 */
#include "app/three_d/model_appearance.h"

#include "app/three_d/preview_render.h"
#include "platform/errors.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace korvex::three_d {

namespace {

using model::Json;

const char* const STRUCTURE_CHANGED = "保存外观的零件结构已改变，请重新导入核对";
const char* const BAD_COLOR = "保存的零件颜色无效";
const char* const BAD_OPACITY = "保存的不透明度无效";

// A saved share in 0 … 1: numbers, true/false and texts that spell a number.
std::optional<double> share_of(const Json& value)
{
    const std::optional<double> number = model::json_real(value);
    if (!number || !std::isfinite(*number) || *number < 0.0 || *number > 1.0)
        return std::nullopt;
    return number;
}

std::optional<int> saved_part_id(const Json& value)
{
    // Unlike share_of, only real JSON numbers pass. 2.0 gives 2, while 2.5 is refused; the
    // magnitude test runs before the cast because converting a double outside the int range is
    // undefined.
    const std::optional<double> number = value.is_number() ? model::json_real(value) : std::nullopt;
    if (!number || *number != std::trunc(*number) || std::fabs(*number) > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*number);
}

Json color_json(const cv::Vec3d& rgb)
{
    return Json::array({rgb[0], rgb[1], rgb[2]});
}

}  // namespace

Overrides overrides_for(const ModelMesh& mesh, const Json& record)
{
    const std::vector<std::string>& keys = mesh.part_keys;
    std::map<std::string, int> by_key;
    for (std::size_t i = 0; i < keys.size(); ++i)
        by_key[keys[i]] = static_cast<int>(i);  // a repeated key: its last index counts
    const std::vector<int> valid = available_ids(mesh);
    // A record that is no object, or whose list is absent or null, means no overrides; any other
    // value that is not an array is refused.
    const Json list = record.is_object() ? record.value("part_appearance", Json()) : Json();
    Overrides result;
    if (list.is_null())
        return result;
    if (!list.is_array())
        throw UserError(STRUCTURE_CHANGED);
    for (const Json& entry : list) {
        if (!entry.is_object())
            throw UserError(STRUCTURE_CHANGED);
        std::optional<int> part;
        // A non-null key decides alone: if it is unknown or not a string, part stays empty and the
        // entry is refused, even when a valid part_id stands beside it.
        if (entry.contains("part_key") && !entry["part_key"].is_null()) {
            const auto found = entry["part_key"].is_string() ? by_key.find(entry["part_key"].get<std::string>())
                                                             : by_key.end();
            if (found != by_key.end())
                part = found->second;
        } else if (entry.contains("part_id") && !entry["part_id"].is_null()) {
            part = saved_part_id(entry["part_id"]);
        }
        if (!part)
            throw UserError(STRUCTURE_CHANGED);
        // Without keys the id must be one of available_ids, and binary_search relies on that list
        // being in ascending order.
        if (keys.empty() && !std::binary_search(valid.begin(), valid.end(), *part))
            throw UserError(STRUCTURE_CHANGED);
        // A bare id on a keyed mesh is taken unchecked, but it must still name one of the keys.
        if (!keys.empty() && (*part < 0 || static_cast<std::size_t>(*part) >= keys.size()))
            throw UserError(STRUCTURE_CHANGED);
        PartOverride item;
        if (entry.contains("color")) {
            const Json& color = entry["color"];
            if (!color.is_array() || color.size() != 3)
                throw UserError(BAD_COLOR);
            cv::Vec3d rgb;
            for (int c = 0; c < 3; ++c) {
                const std::optional<double> value = share_of(color[static_cast<std::size_t>(c)]);
                if (!value)
                    throw UserError(BAD_COLOR);
                rgb[c] = *value;
            }
            item.color = rgb;
        }
        if (entry.contains("opacity")) {
            const std::optional<double> value = share_of(entry["opacity"]);
            if (!value)
                throw UserError(BAD_OPACITY);
            item.opacity = *value;
        }
        // A later entry for the same part replaces the earlier one whole: colour first and opacity
        // second leaves only the opacity.
        result[*part] = item;
    }
    return result;
}

Json appearance_list(const ModelMesh& mesh, const Overrides& overrides)
{
    Json list = Json::array();
    for (const auto& [part, item] : overrides) {
        // An override that sets nothing leaves no entry, so reading the list back does not return
        // that part.
        if (item.empty())
            continue;
        Json entry = Json::object();
        // A keyed mesh is saved by key, so the entry follows the part if its index changes in
        // another read; the bare index is written only when there are no keys.
        if (!mesh.part_keys.empty()) {
            if (part < 0 || static_cast<std::size_t>(part) >= mesh.part_keys.size())
                throw UserError(STRUCTURE_CHANGED);
            entry["part_key"] = mesh.part_keys[static_cast<std::size_t>(part)];
        } else {
            entry["part_id"] = part;
        }
        if (item.color)
            entry["color"] = color_json(*item.color);
        if (item.opacity)
            entry["opacity"] = *item.opacity;
        list.push_back(std::move(entry));
    }
    return list;
}

ModelMesh snapshot(const ModelMesh& mesh, const Overrides& overrides, AppearanceCache* cache)
{
    const Json list = appearance_list(mesh, overrides);
    // Overrides built by the part panel pass the same checks as a saved list.
    const Overrides checked = overrides_for(mesh, Json{{"part_appearance", list}});
    ModelMesh result = preview_appearance(mesh, checked, {}, cache);
    // The stored list is the one that was checked, so the record describes the same overrides its
    // preview was built from.
    result.part_appearance = list;
    return result;
}

ModelMesh restore(const ModelMesh& mesh, const Json& record)
{
    // The list is rewritten on the way: an entry saved as part_id 1 on a keyed mesh comes out with
    // the part_key of part 1.
    return snapshot(mesh, overrides_for(mesh, record));
}

RenderedImage render_model(const ModelMesh& mesh, const cv::Vec3d& front, const cv::Vec3d& up,
                           std::optional<double> scale, cv::Size max_size, int supersample)
{
    bool translucent = false;
    // Opacity has no say in the "hidden_lines" style, and a record without a style counts as
    // "shaded".
    if (mesh.preview_opacity && mesh.render_style.value_or("shaded") != "hidden_lines") {
        cv::Mat alpha;
        // Converting to a fresh CV_64F matrix lets the loop read doubles through one flat pointer,
        // whatever the stored element type.
        mesh.preview_opacity->convertTo(alpha, CV_64F);
        const double* values = alpha.ptr<double>();
        // One value below 1 settles it: opacities 1, 0.4, 1 stop the loop after the second. The
        // negated comparison also counts NaN as translucent.
        for (std::size_t t = 0; t < alpha.total() && !translucent; ++t)
            translucent = !(values[t] >= 1.0);
    }
    if (translucent)
        return render_preview(mesh, front, up, scale, max_size, supersample);
    return render(mesh, front, up, scale, max_size, supersample);
}

}  // namespace korvex::three_d
