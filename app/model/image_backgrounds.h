// app/model/image_backgrounds.h
// The project-wide export background of 2D views (every view whose kind is not "step").
#pragma once

#include "app/model/strict_json.h"
#include "app/model/view.h"

#include <span>
#include <string>
#include <string_view>

namespace korvex::model {

struct Project;

// "transparent" -> "white"; any other valid background key unchanged, hex case kept. "未知背景颜色" otherwise.
std::string clean_export_color(std::string_view key);

// The stored preference record cleaned: {"image_background": key} when present, else {}; other entries dropped.
// Fails with "项目二维背景设置无效" when `value` is no mapping, and as clean_export_color does.
Json clean_preferences(const Json& value);

// Gives every 2D view of `views` the project's export key ("white" when none is chosen) and drops its
// "preview_background". Checks the key before touching any view; takes no checkpoint.
void inherit_backgrounds(const Project& project, std::span<View> views);

// Sets the project's key and writes it to every 2D view, one checkpoint first. False, with nothing changed,
// when there is no 2D view or everything already holds the key. `field` must be "image_background"
// ("主界面仅设置二维导出背景", checked before the key).
bool set_project_background(Project& project, std::string_view field, std::string_view key);

}  // namespace korvex::model
