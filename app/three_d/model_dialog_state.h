// app/three_d/model_dialog_state.h
// The model dialog's choices as plain values: the perspective (立体) camera the user may adopt, and the editor
// record kept with generated views so that "返回三维编辑" reopens the dialog as it was left. No widgets.
#pragma once

#include "app/model/strict_json.h"
#include "app/three_d/mesh_record.h"
#include "app/three_d/navigation.h"

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvex::three_d {

// The perspective camera: by default it follows the adopted main view; the user may adopt one of their own.
// `camera` is set exactly when `custom` is; `draft` is the last orbit in the perspective mode not yet adopted.
struct IsometricChoice {
    bool editing = false;  // the perspective mode is on
    bool custom = false;
    std::optional<Camera> camera;
    std::optional<Camera> draft;
};

// The adopted camera, else the "立体" camera of the base pair; errors of the base pass through.
Camera isometric_camera(const IsometricChoice& choice, const cv::Vec3d& base_front, const cv::Vec3d& base_up);

// A draft that differs from isometric_camera() beyond |a − b| ≤ 1e-8 + 1e-5·|b| in any component.
bool isometric_pending(const IsometricChoice& choice, const cv::Vec3d& base_front, const cv::Vec3d& base_up);

// Adopts the shown preview's camera, checked by vectors() and kept unnormalised; clears the draft. On an
// invalid camera it throws the UserError of vectors() and `choice` is unchanged.
void adopt_isometric(IsometricChoice& choice, const Camera& view);

// Back to the default camera: custom off, camera and draft cleared. The mode is the caller's (it shows 立体).
void reset_isometric(IsometricChoice& choice);

// The texts and visibility the dialog shows in and out of the perspective mode.
struct IsometricModeTexts {
    const char* orientation_title;
    const char* orientation_hint;
    const char* observation_title;
    const char* adopt;  // the adopt button's text and accessible name
    bool reset_visible;
};
IsometricModeTexts isometric_mode_texts(bool editing);

// Closeness of a vector to the reference `b`: |a − b| ≤ 1e-8 + 1e-5·|b| in every component.
bool close_vectors(const cv::Vec3d& a, const cv::Vec3d& b);

// The orthographic view of the base pair whose camera the given one is (立体 never), or none.
std::optional<std::string_view> matching_view(const cv::Vec3d& base_front, const cv::Vec3d& base_up,
                                              const cv::Vec3d& front, const cv::Vec3d& up);

// The model dialog on a screen of that available area: its minimum and first size, and whether it starts in the
// compact layout (below 850 px high).
struct DialogFit {
    int min_width, min_height, width, height;
    bool compact;
    bool operator==(const DialogFit&) const = default;
};
DialogFit dialog_fit(int available_width, int available_height);

// The main-view axis labels in their order, with their unit vectors.
inline constexpr std::array<std::pair<std::string_view, std::array<int, 3>>, 6> AXIS_LABELS = {{
    {"X+", {1, 0, 0}}, {"X-", {-1, 0, 0}}, {"Y+", {0, 1, 0}}, {"Y-", {0, -1, 0}}, {"Z+", {0, 0, 1}}, {"Z-", {0, 0, -1}},
}};
cv::Vec3d axis_vector(std::string_view label);  // an unknown label is a ProgrammingError
// The first label whose vector equals `v` within the closeness above, or none for a tilted direction.
std::optional<std::string> axis_label(const cv::Vec3d& v);

// Everything of the dialog the editor record holds besides the mesh's own part and appearance keys.
struct DialogSettings {
    cv::Vec3d base_front{0, -1, 0}, base_up{0, 0, 1};  // the adopted main view
    cv::Vec3d view_front{0, -1, 0}, view_up{0, 0, 1};  // the camera of the last requested preview
    std::string axes_front = "Y-", axes_up = "Z+";
    std::string mode = "axes";  // "axes" or "orbit"
    bool custom_orientation = false;
    bool parts_expanded = true;
    std::string preview_quality = "fine";  // "fast" or "fine"
    std::string visibility_action = "all";
    IsometricChoice isometric;
};

// A fresh record: default_record() of the output mesh at the base direction, then the dialog's keys.
model::Json editor_state(const ModelMesh& output_mesh, const DialogSettings& settings);

// The settings a stored record puts back, the part and appearance keys aside (applied before the dialog is
// built). `current` supplies what the record leaves open: the axis texts when neither the record nor the
// direction names one, the preview quality and the visibility action. `front` and `up` are required, and
// with `isometric_custom` also the perspective pair; a missing or invalid one throws the UserError of vectors().
DialogSettings settings_from_record(const model::Json& record, const DialogSettings& current = {});

}  // namespace korvex::three_d
