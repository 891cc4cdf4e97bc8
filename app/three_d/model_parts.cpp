#include "app/three_d/model_parts.h"

#include "app/three_d/appearance.h"
#include "app/three_d/preview_render.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace korvex::three_d {

namespace {

using model::Json;

std::vector<int> present_ids(const ModelMesh& mesh)
{
    std::set<int> ids;
    for (int t = 0; t < mesh.part_ids.rows; ++t)
        ids.insert(mesh.part_ids.at<int>(t));
    return {ids.begin(), ids.end()};
}

double tolerance_or_fine(const ModelMesh& mesh)
{
    return mesh.tolerance.value_or(0.08);
}

// A saved value as a number: numbers, true/false and texts that spell a number; otherwise none.
std::optional<double> number_of(const Json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) {
        try {
            std::size_t used = 0;
            const std::string text = value.get<std::string>();
            const double parsed = std::stod(text, &used);
            if (used == text.size())
                return parsed;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

struct Override {
    std::optional<cv::Vec3d> color;
    std::optional<double> opacity;
};

std::map<int, Override> overrides_for(const ModelMesh& mesh, const Json& list)
{
    std::map<std::string, int> by_key;
    for (int i = 0; i < static_cast<int>(mesh.part_keys.size()); ++i)
        by_key[mesh.part_keys[i]] = i;
    const std::vector<int> valid = present_ids(mesh);
    std::map<int, Override> result;
    if (!list.is_array())
        return result;
    for (const Json& entry : list) {
        std::optional<int> part;
        if (entry.contains("part_key") && !entry["part_key"].is_null()) {
            const auto found = entry["part_key"].is_string() ? by_key.find(entry["part_key"].get<std::string>()) : by_key.end();
            if (found != by_key.end())
                part = found->second;
        } else if (entry.contains("part_id") && entry["part_id"].is_number_integer()) {
            part = entry["part_id"].get<int>();
        }
        if (!part || (mesh.part_keys.empty() && !std::binary_search(valid.begin(), valid.end(), *part)))
            throw UserError("保存外观的零件结构已改变，请重新导入核对");
        Override item;
        if (entry.contains("color")) {
            const Json& color = entry["color"];
            if (!color.is_array() || color.size() != 3)
                throw UserError("保存的零件颜色无效");
            cv::Vec3d rgb;
            for (int c = 0; c < 3; ++c) {
                const std::optional<double> value = number_of(color[c]);
                if (!value || !std::isfinite(*value) || *value < 0 || *value > 1)
                    throw UserError("保存的零件颜色无效");
                rgb[c] = *value;
            }
            item.color = rgb;
        }
        if (entry.contains("opacity")) {
            const std::optional<double> value = number_of(entry["opacity"]);
            if (!value || !std::isfinite(*value) || *value < 0 || *value > 1)
                throw UserError("保存的不透明度无效");
            item.opacity = value;
        }
        result[*part] = item;
    }
    return result;
}

}  // namespace

Json vector_json(const cv::Vec3d& v)
{
    return Json::array({v[0], v[1], v[2]});
}

RenderedImage render_model(const ModelMesh& mesh, const cv::Vec3d& front, const cv::Vec3d& up,
                           std::optional<double> scale, cv::Size max_size, int supersample)
{
    bool translucent = false;
    if (mesh.preview_opacity && mesh.render_style.value_or("shaded") != "hidden_lines") {
        cv::Mat alpha;
        mesh.preview_opacity->convertTo(alpha, CV_64F);
        for (std::size_t i = 0; i < alpha.total() && !translucent; ++i)
            translucent = !(alpha.ptr<double>()[i] >= 1.0);
    }
    if (translucent)
        return render_preview(mesh, front, up, scale, max_size, supersample);
    return render(mesh, front, up, scale, max_size, supersample);
}

std::pair<cv::Vec3d, cv::Vec3d> vectors(const Json& front, const Json& up)
{
    cv::Vec3d out[2];
    const Json* given[2] = {&front, &up};
    for (int k = 0; k < 2; ++k) {
        const Json& v = *given[k];
        if (!v.is_array() || v.size() != 3)
            throw UserError("保存的三维方向无效，请重新导入模型");
        for (int c = 0; c < 3; ++c) {
            if (!v[c].is_number() || !std::isfinite(v[c].get<double>()))
                throw UserError("保存的三维方向无效，请重新导入模型");
            out[k][c] = v[c].get<double>();
        }
    }
    basis(out[0], out[1]);
    return {out[0], out[1]};
}

Json selection_record(const ModelMesh& mesh)
{
    const std::vector<int> ids = mesh.selected_part_ids ? *mesh.selected_part_ids : present_ids(mesh);
    Json keys = Json::array(), names = Json::array();
    for (int id : ids) {
        if (!mesh.part_keys.empty())
            keys.push_back(mesh.part_keys.at(static_cast<std::size_t>(id)));
        names.push_back(mesh.parts.at(static_cast<std::size_t>(id)));
    }
    Json record = Json::object();
    record["selected_part_ids"] = ids;
    record["selected_part_keys"] = keys;
    record["selected_part_names"] = names;
    record["model_quality"] = tolerance_or_fine(mesh) <= 0.08 ? "fine" : "fast";
    record["model_signature"] = mesh.model_signature.value_or("");
    return record;
}

Json default_record(const ModelMesh& mesh, const cv::Vec3d& front, const cv::Vec3d& up)
{
    const auto [f, u] = vectors(vector_json(front), vector_json(up));
    Json record = Json::object();
    record["version"] = 1;
    const Json selection = selection_record(mesh), appearance = appearance_record(mesh);
    for (const auto& [key, value] : selection.items())
        record[key] = value;
    for (const auto& [key, value] : appearance.items())
        record[key] = value;
    record["part_appearance"] = mesh.part_appearance && mesh.part_appearance->is_array() ? *mesh.part_appearance : Json::array();
    record["front"] = vector_json(f);
    record["up"] = vector_json(u);
    record["view_front"] = vector_json(f);
    record["view_up"] = vector_json(u);
    record["preview_quality"] = tolerance_or_fine(mesh) > 0.08 ? "fast" : "fine";
    record["mode"] = "axes";
    record["custom_orientation"] = false;
    record["parts_expanded"] = true;
    return record;
}

ModelMesh restore_selection(const ModelMesh& mesh, const Json& record)
{
    std::vector<int> ids;
    const Json keys = record.value("selected_part_keys", Json::array());
    if (keys.is_array() && !keys.empty()) {
        for (const Json& key : keys) {
            const auto found = key.is_string() ? std::find(mesh.part_keys.begin(), mesh.part_keys.end(), key.get<std::string>())
                                               : mesh.part_keys.end();
            if (found == mesh.part_keys.end())
                throw UserError("模型零件结构已改变，请重新导入后选择零件");
            ids.push_back(static_cast<int>(found - mesh.part_keys.begin()));
        }
    } else {
        for (const Json& id : record.value("selected_part_ids", Json::array()))
            if (id.is_number_integer())
                ids.push_back(id.get<int>());
    }
    return select_parts(mesh, ids);
}

ModelMesh select_parts(const ModelMesh& mesh, const std::optional<std::vector<int>>& ids_in)
{
    const std::vector<int> present = present_ids(mesh);
    std::vector<int> ids = ids_in ? *ids_in : present;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.empty())
        throw UserError("请至少显示一个有效零件");
    for (int id : ids)
        if (!std::binary_search(present.begin(), present.end(), id))
            throw UserError("请至少显示一个有效零件");
    ModelMesh result = mesh;
    result.selected_part_ids = ids;
    if (ids == present)
        return result;
    if (!mesh.edge_part_ids)
        throw UserError("旧模型缺少零件边线归属，请重新读取模型");

    std::vector<int> triangles, remap(mesh.vertices.rows, -1), kept_vertices;
    for (int t = 0; t < mesh.triangles.rows; ++t)
        if (std::binary_search(ids.begin(), ids.end(), mesh.part_ids.at<int>(t)))
            triangles.push_back(t);
    cv::Mat tri(static_cast<int>(triangles.size()), 3, CV_32S);
    for (int r = 0; r < tri.rows; ++r)
        for (int c = 0; c < 3; ++c) {
            const int v = mesh.triangles.at<int>(triangles[r], c);
            if (remap[v] < 0) {
                remap[v] = static_cast<int>(kept_vertices.size());
                kept_vertices.push_back(v);
            }
            tri.at<int>(r, c) = remap[v];
        }
    cv::Mat vertices = take_rows(mesh.vertices, kept_vertices);
    double lo[3], hi[3];
    for (int axis = 0; axis < 3; ++axis)
        cv::minMaxIdx(vertices.col(axis), &lo[axis], &hi[axis]);
    const cv::Vec3d center((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2);
    for (int r = 0; r < vertices.rows; ++r)
        for (int axis = 0; axis < 3; ++axis)
            vertices.at<double>(r, axis) -= center[axis];
    result.vertices = vertices;
    result.normals = take_rows(mesh.normals, kept_vertices);
    result.triangles = tri;
    result.part_ids = take_rows(mesh.part_ids, triangles);
    if (mesh.colors)
        result.colors = take_rows(*mesh.colors, triangles);
    if (mesh.original_colors)
        result.original_colors = take_rows(*mesh.original_colors, triangles);
    if (mesh.preview_opacity)
        result.preview_opacity = take_rows(mesh.preview_opacity->reshape(1, mesh.triangles.rows), triangles);
    std::vector<int> segments;
    for (int s = 0; s < mesh.edge_part_ids->rows; ++s)
        if (std::binary_search(ids.begin(), ids.end(), mesh.edge_part_ids->at<int>(s)))
            segments.push_back(s);
    result.edge_part_ids = take_rows(*mesh.edge_part_ids, segments);
    if (mesh.edges) {
        cv::Mat edges = take_rows(*mesh.edges, segments);
        for (int s = 0; s < edges.rows; ++s)
            for (int end = 0; end < 2; ++end) {
                cv::Vec3f& p = edges.at<cv::Vec3f>(s, end);
                for (int axis = 0; axis < 3; ++axis)
                    p[axis] = static_cast<float>(p[axis] - center[axis]);
            }
        result.edges = edges;
    }
    for (int axis = 0; axis < 3; ++axis)
        result.bounds[axis] = hi[axis] - lo[axis];
    result.contours = contour_candidates(result.vertices, result.triangles, result.part_ids);
    return result;
}

ModelMesh restore_appearance(const ModelMesh& mesh, const Json& record)
{
    const std::map<int, Override> overrides = overrides_for(mesh, record.value("part_appearance", Json::array()));
    ModelMesh result = mesh;
    Json list = Json::array();
    for (const auto& [part, item] : overrides) {
        if (!item.color && !item.opacity)
            continue;
        Json entry = Json::object();
        if (!mesh.part_keys.empty())
            entry["part_key"] = mesh.part_keys.at(static_cast<std::size_t>(part));
        else
            entry["part_id"] = part;
        if (item.color)
            entry["color"] = vector_json(*item.color);
        if (item.opacity)
            entry["opacity"] = *item.opacity;
        list.push_back(entry);
    }
    const int triangles = mesh.triangle_count();
    cv::Mat opacity(triangles, 1, CV_32F, cv::Scalar(1.0f));
    if (mesh.colors) {
        cv::Mat colors = mesh.colors->clone();
        for (int t = 0; t < triangles; ++t) {
            const auto found = overrides.find(mesh.part_ids.at<int>(t));
            if (found == overrides.end())
                continue;
            if (found->second.color)
                for (int c = 0; c < 3; ++c)
                    colors.at<double>(t, c) = (*found->second.color)[c];
            if (found->second.opacity)
                opacity.at<float>(t) = static_cast<float>(*found->second.opacity);
        }
        result.colors = colors;
    }
    result.preview_opacity = opacity;
    result.part_appearance = list;
    return result;
}

ModelMesh restore_appearance(const ModelMesh& mesh, const ModelMesh& source)
{
    Json record = Json::object();
    record["part_appearance"] = source.part_appearance ? *source.part_appearance : Json::array();
    return restore_appearance(mesh, record);
}

}  // namespace korvex::three_d
