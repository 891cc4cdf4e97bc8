/*
 * Keeps one export background key in step between the project's preference record and the metadata
 * of its views, passing over views of kind "step". Keys are validated by clean_export_color before
 * anything is stored, so a bad key throws while views and record are still untouched.
 */
#include "app/model/image_backgrounds.h"

#include "app/model/backgrounds.h"
#include "app/model/project.h"
#include "platform/errors.h"

#include <vector>

namespace korvex::model {
namespace {

// A value of another JSON type is refused with the same message as an unknown key.
std::string stored_key(const Json& value)
{
    if (!value.is_string())
        throw UserError("未知背景颜色");
    return clean_export_color(value.get_ref<const std::string&>());
}

}  // namespace

std::string clean_export_color(std::string_view key)
{
    const std::string_view cleaned = key == "transparent" ? std::string_view("white") : key;
    background_color(cleaned);  // validates only
    return std::string(cleaned);
}

Json clean_preferences(const Json& value)
{
    if (!value.is_object())
        throw UserError("项目二维背景设置无效");
    Json cleaned = Json::object();
    if (const auto it = value.find("image_background"); it != value.end())
        cleaned["image_background"] = stored_key(*it);
    return cleaned;
}

void inherit_backgrounds(const Project& project, std::span<View> views)
{
    // This default holds when the record is no object or lacks the entry; an entry that is present
    // but invalid throws instead of falling back to it.
    std::string key = "white";
    if (project.image_backgrounds.is_object()) {
        if (const auto it = project.image_backgrounds.find("image_background"); it != project.image_backgrounds.end())
            key = stored_key(*it);
    }
    for (View& view : views) {
        if (view.kind == "step")
            continue;
        view.meta["image_background"] = key;
        view.meta.erase("preview_background");
    }
}

bool set_project_background(Project& project, std::string_view field, std::string_view key)
{
    if (field != "image_background")
        throw UserError("主界面仅设置二维导出背景");
    const std::string cleaned = clean_export_color(key);
    const std::string name(field);
    std::vector<View*> flat_views;
    for (View& view : project.views) {
        if (view.kind != "step")
            flat_views.push_back(&view);
    }
    if (flat_views.empty())
        return false;
    const Json& preferences = project.image_backgrounds;
    // A view without an entry counts as white, but the record must really hold the key: choosing
    // "white" with no stored preference is still a change.
    bool unchanged = preferences.is_object() && preferences.contains(name) && preferences[name] == cleaned;
    for (const View* view : flat_views)
        unchanged = unchanged && view->meta.value(name, Json("white")) == cleaned;
    if (unchanged)
        return false;
    // Taken after the last check and before the first write, so refused and no-change calls leave
    // no checkpoint.
    project.checkpoint();
    project.image_backgrounds[name] = cleaned;
    for (View* view : flat_views)
        view->meta[name] = cleaned;
    return true;
}

}  // namespace korvex::model
