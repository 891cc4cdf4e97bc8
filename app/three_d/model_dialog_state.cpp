/*
 * Turns the dialog's choices into a JSON record and back, and answers the small geometric
 * questions the dialog asks on the way. Writing starts from default_record() and lays the dialog's
 * keys over it; reading checks the base direction first, because the axis texts and the preview
 * camera fall back on it. The perspective camera is worked out in one place, isometric_camera(),
 * which both the record and the pending check use. The functions share no state: they work on the
 * values passed in.
 */
#include "app/three_d/model_dialog_state.h"

#include "app/model/design_state.h"
#include "app/three_d/model_state.h"
#include "platform/errors.h"

#include <algorithm>
#include <cmath>

namespace korvex::three_d {

using model::Json;

namespace {

const char* const BAD_DIRECTION = "保存的三维方向无效，请重新导入模型";

// Closeness relative to `b`, the reference vector.
bool close(const cv::Vec3d& a, const cv::Vec3d& b)
{
    // The test is negated so that a NaN component, for which every comparison is false, counts as
    // not close. The tolerance comes from `b` alone, so swapping the arguments can change the
    // answer: a reference component of 1 allows about 1.001e-5, one of 0 only 1e-8.
    for (int c = 0; c < 3; ++c)
        if (!(std::abs(a[c] - b[c]) <= 1e-8 + 1e-5 * std::abs(b[c])))
            return false;
    return true;
}

const Json& required(const Json& record, const char* key)
{
    if (!record.contains(key))
        throw UserError(BAD_DIRECTION);
    return record[key];
}

// `absent` is used only when the key is missing; a stored value of whatever type is judged by
// model::is_true().
bool flag(const Json& record, const char* key, bool absent)
{
    return record.contains(key) ? model::is_true(record[key]) : absent;
}

// The record's axis text, else the label of the direction, else what the combo shows now.
std::string axis_text(const Json& record, const char* key, const cv::Vec3d& direction, const std::string& current)
{
    if (record.contains(key) && record[key].is_string() && !record[key].get<std::string>().empty())
        return record[key].get<std::string>();
    return axis_label(direction).value_or(current);
}

}  // namespace

DialogFit dialog_fit(int available_width, int available_height)
{
    // The first height and the minimum height share the cap of available_height - 60, so the
    // minimum can't exceed the first size. For 1366 x 768 this gives a minimum of 1060 x 680 and a
    // first size of 1326 x 708, which is compact; for 1920 x 1080 it gives 1440 x 980, not
    // compact.
    const int height = std::min(980, available_height - 60);
    return {std::min(1060, available_width - 40), std::min(680, available_height - 60),
            std::min(1440, available_width - 40), height, height < 850};
}

bool close_vectors(const cv::Vec3d& a, const cv::Vec3d& b)
{
    return close(a, b);
}

std::optional<std::string_view> matching_view(const cv::Vec3d& base_front, const cv::Vec3d& base_up,
                                              const cv::Vec3d& front, const cv::Vec3d& up)
{
    const OutputCameras cameras = standard_views(base_front, base_up);
    // The bound leaves out the last name, so 立体 has to stay last in VIEW_NAMES, and the cameras
    // have to come in the order of the names.
    for (std::size_t i = 0; i + 1 < VIEW_NAMES.size(); ++i)  // 立体 is lit only in its own mode
        if (close(front, cameras[i].first) && close(up, cameras[i].second))
            return VIEW_NAMES[i];
    return std::nullopt;
}

Camera isometric_camera(const IsometricChoice& choice, const cv::Vec3d& base_front, const cv::Vec3d& base_up)
{
    // Both conditions count: a choice marked custom without a camera falls back to the default one
    // instead of reading an empty optional.
    if (choice.custom && choice.camera)
        return *choice.camera;
    return camera_for(standard_views(base_front, base_up), "立体");
}

bool isometric_pending(const IsometricChoice& choice, const cv::Vec3d& base_front, const cv::Vec3d& base_up)
{
    if (!choice.draft)
        return false;
    const Camera current = isometric_camera(choice, base_front, base_up);
    return !(close(choice.draft->first, current.first) && close(choice.draft->second, current.second));
}

void adopt_isometric(IsometricChoice& choice, const Camera& view)
{
    // vectors() takes JSON, hence the round trip. It runs before the first assignment, so a throw
    // leaves the choice as it was.
    const Camera checked = vectors(vector_json(view.first), vector_json(view.second));
    choice.camera = checked;
    choice.custom = true;
    choice.draft.reset();
}

void reset_isometric(IsometricChoice& choice)
{
    choice.custom = false;
    choice.camera.reset();
    choice.draft.reset();
}

IsometricModeTexts isometric_mode_texts(bool editing)
{
    if (editing)
        return {"调整立体图", "中键转动模型，再点击「设为立体图」；六视图方向保持不变。", "立体图角度", "设为立体图",
                true};
    return {"设置主视图", "转动模型，让产品正面朝向你，再点击「设为主视图」。", "当前观察", "设为主视图", false};
}

cv::Vec3d axis_vector(std::string_view label)
{
    for (const auto& [name, v] : AXIS_LABELS)
        if (name == label)
            return cv::Vec3d(v[0], v[1], v[2]);
    throw ProgrammingError("axis_vector: no axis labelled " + std::string(label));
}

std::optional<std::string> axis_label(const cv::Vec3d& v)
{
    // The unit vector is the reference, so length matters as well as direction: (0, -0.999995, 0)
    // is "Y-", while (0, -2, 0) has no label.
    for (const auto& [name, unit] : AXIS_LABELS)
        if (close(cv::Vec3d(unit[0], unit[1], unit[2]), v))
            return std::string(name);
    return std::nullopt;
}

Json editor_state(const ModelMesh& output_mesh, const DialogSettings& s)
{
    Json record = default_record(output_mesh, s.base_front, s.base_up);
    record["view_front"] = vector_json(s.view_front);
    record["view_up"] = vector_json(s.view_up);
    record["axes_front"] = s.axes_front;
    record["axes_up"] = s.axes_up;
    record["mode"] = s.mode;
    record["custom_orientation"] = s.custom_orientation;
    record["parts_expanded"] = s.parts_expanded;
    record["preview_quality"] = s.preview_quality;
    record["visibility_action"] = s.visibility_action;
    // The camera in effect is stored even when it is the default; settings_from_record() reads it
    // back only if "isometric_custom" is true. A draft is not stored.
    const Camera iso = isometric_camera(s.isometric, s.base_front, s.base_up);
    record["isometric_front"] = vector_json(iso.first);
    record["isometric_up"] = vector_json(iso.second);
    record["isometric_custom"] = s.isometric.custom;
    record["editing_isometric"] = s.isometric.editing;
    return record;
}

DialogSettings settings_from_record(const Json& record, const DialogSettings& current)
{
    // Starting from a copy lets the preview quality and visibility action survive when the record
    // lacks them or holds something other than a string.
    DialogSettings s = current;
    std::tie(s.base_front, s.base_up) = vectors(required(record, "front"), required(record, "up"));
    // A fresh choice drops the camera and draft of `current`, which belong to the earlier base
    // direction.
    s.isometric = IsometricChoice{};
    s.isometric.custom = flag(record, "isometric_custom", false);
    if (s.isometric.custom)
        s.isometric.camera = vectors(required(record, "isometric_front"), required(record, "isometric_up"));
    s.isometric.editing = flag(record, "editing_isometric", false);
    s.axes_front = axis_text(record, "axes_front", s.base_front, current.axes_front);
    s.axes_up = axis_text(record, "axes_up", s.base_up, current.axes_up);
    s.custom_orientation = flag(record, "custom_orientation", false);
    // Taken as stored: the dialog treats anything but "orbit" as the axes mode.
    s.mode = record.contains("mode") && record["mode"].is_string() ? record["mode"].get<std::string>() : "axes";
    // Each half falls back on its own to "front" or "up", which required() has already found
    // above; a const record must not be indexed with a missing key.
    std::tie(s.view_front, s.view_up) =
        vectors(record.contains("view_front") ? record["view_front"] : record["front"],
                record.contains("view_up") ? record["view_up"] : record["up"]);
    s.parts_expanded = flag(record, "parts_expanded", true);
    if (record.contains("preview_quality") && record["preview_quality"].is_string())
        s.preview_quality = record["preview_quality"].get<std::string>();
    if (record.contains("visibility_action") && record["visibility_action"].is_string())
        s.visibility_action = record["visibility_action"].get<std::string>();
    return s;
}

}  // namespace korvex::three_d
