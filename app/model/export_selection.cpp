/*
 * Decides which views, members and omissions take part in an export and collects the errors and
 * warnings to show beforehand. Selection flows from the project's views to the included list, then
 * to the members that own them, and from there to the omissions that matter. The overloads without
 * a view list build it with export_views and forward to the others, so a caller holding a list can
 * keep all answers consistent. Results are pointers into the project, which must outlive them and
 * must not have its views or records rearranged meanwhile.
 */
#include "app/model/export_selection.h"

#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/model/project.h"
#include "app/model/text.h"
#include "app/model/view.h"

#include <algorithm>
#include <set>

namespace korvex::model {

namespace {

bool is_single(const Project& project)
{
    return record_entry(project.design_state, "mode") == "single";
}

// Returns the raw JSON value, so an unassigned view yields an entry that matches no member and is
// handled by the callers.
const Json& member_id_of(const View& view)
{
    return record_entry(view.meta, "member_id");
}

// Brief entries and omission reasons are text; an absent one is empty.
std::string text_entry(const Json& record, std::string_view key)
{
    const Json& value = record_entry(record, key);
    // Other JSON types are shown as their JSON text, so a number 5 becomes "5" instead of failing.
    if (value.is_string())
        return value.get<std::string>();
    return value.is_null() ? std::string() : json_dumps(value);
}

const Json& omissions_of(const Project& project)
{
    // Static because a reference to it is returned; a local array would be gone by the time the
    // caller loops over it.
    static const Json NONE = Json::array();
    const Json& omissions = record_entry(project.design_state, "omissions");
    return omissions.is_array() ? omissions : NONE;
}

// Keeps the position of the first occurrence, which preserves the check order.
void add_once(std::vector<std::string>& list, std::string sentence)
{
    if (std::find(list.begin(), list.end(), sentence) == list.end())
        list.push_back(std::move(sentence));
}

}  // namespace

bool included(const Project& project, const View& view)
{
    if (!view.selected)
        return false;
    if (is_single(project))
        return true;
    const Json* m = member(project, member_id_of(view));
    // A view whose member cannot be found stays in the export, which lets validation report it
    // instead of dropping it silently.
    return !m || member_enabled(*m);
}

std::vector<const View*> export_views(const Project& project)
{
    std::vector<const View*> views;
    for (const View& view : project.views) {
        if (included(project, view))
            views.push_back(&view);
    }
    return ordered_views(project, std::span<const View* const>(views));
}

std::vector<const Json*> effective_members(const Project& project)
{
    const std::vector<const View*> views = export_views(project);
    return effective_members(project, views);
}

std::vector<const Json*> effective_members(const Project& project, std::span<const View* const> views)
{
    std::vector<const Json*> result;
    const Json& members = record_entry(project.design_state, "members");
    if (!members.is_array())
        return result;
    for (const Json& m : members) {
        const Json& id = record_entry(m, "id");
        // A member without an id cannot own a view, so it is passed over even when enabled.
        if (id.is_null() || !member_enabled(m))
            continue;
        const bool owns = std::any_of(views.begin(), views.end(), [&id](const View* view) {
            // The contains test must come first: the view is const, and indexing a const JSON
            // object needs the key to exist.
            return view->meta.is_object() && view->meta.contains("member_id") && view->meta["member_id"] == id;
        });
        if (owns)
            result.push_back(&m);
    }
    // Members with equal numbers keep their stored order.
    std::stable_sort(result.begin(), result.end(), [](const Json* a, const Json* b) {
        return record_entry(*a, "number") < record_entry(*b, "number");
    });
    return result;
}

const View* representative(const Project& project)
{
    const std::vector<const View*> views = export_views(project);
    return representative(project, views);
}

const View* representative(const Project& project, std::span<const View* const> views)
{
    const Json& uid = record_entry(project.design_state, "representative_uid");
    // An explicit choice is final. When its view is not in the list the answer is null, without
    // falling back to the brief's text, and validation turns that into an error.
    if (has_content(uid)) {
        for (const View* view : views) {
            if (uid == view->uid)
                return view;
        }
        return nullptr;
    }
    const std::string text = trim_text(text_entry(project.brief, "representative"));
    // Display names are tried on all views before any plain name, so an exact display match wins
    // even if an earlier view has that plain name.
    for (const View* view : views) {
        if (view_name(project, *view) == text)
            return view;
    }
    const Json& basic = record_entry(project.design_state, "basic");
    const View* first = nullptr;
    for (const View* view : views) {
        if (view->name != text)
            continue;
        // A basic design's view ends the search at once; otherwise the first view with this plain
        // name is remembered. If views A and B share the name and B is basic, B is returned.
        if (view->meta.is_object() && view->meta.contains("member_id") && view->meta["member_id"] == basic)
            return view;
        if (!first)
            first = view;
    }
    return first;
}

std::vector<const Json*> active_omissions(const Project& project)
{
    const std::vector<const View*> views = export_views(project);
    return active_omissions(project, views);
}

std::vector<const Json*> active_omissions(const Project& project, std::span<const View* const> views)
{
    const bool single = is_single(project);
    const std::vector<const Json*> members = single ? std::vector<const Json*>() : effective_members(project, views);
    std::vector<const Json*> result;
    for (const Json& omission : omissions_of(project)) {
        const Json& mid = record_entry(omission, "member_id");
        // In single mode only omissions without a member count. Otherwise an omission needs a
        // member that is in this export, so those of disabled or unselected designs are ignored.
        const bool counts =
            single ? !has_content(mid) : std::any_of(members.begin(), members.end(), [&mid](const Json* m) {
                return has_content(mid) && record_entry(*m, "id") == mid;
            });
        if (counts)
            result.push_back(&omission);
    }
    return result;
}

Validation validation(const Project& project)
{
    const std::vector<const View*> views = export_views(project);
    return validation(project, views);
}

Validation validation(const Project& project, std::span<const View* const> views)
{
    Validation result;
    const bool single = is_single(project);

    if (!single) {
        // One sentence covers all unassigned omissions, hence the break. active_omissions leaves
        // such records out in this mode, so they have to be found here.
        for (const Json& omission : omissions_of(project)) {
            if (!has_content(record_entry(omission, "member_id"))) {
                add_once(result.errors, "有省略说明尚未指定所属分组，请在完整说明中选择对应分组。");
                break;
            }
        }
        std::set<std::string> names_seen;
        for (const View* view : views) {
            // Looks the member up instead of testing for an id, so an id that points to no
            // existing member is reported too.
            if (!member(project, member_id_of(*view)))
                add_once(result.errors, "“" + view->name + "”尚未指定所属分组。");
            const std::string display = view_name(project, *view);
            // Display names are compared, so two views may share a plain name as long as their
            // display names differ.
            if (!names_seen.insert(display).second)
                add_once(result.errors, "视图名称重复：" + display + "，请取消勾选重复图片或修改视图类型。");
        }
        if (record_entry(project.design_state, "mode") == "similar") {
            const std::vector<const Json*> members = effective_members(project, views);
            const Json& basic = record_entry(project.design_state, "basic");
            // An unset basic design matches nothing and is reported as not exported.
            const bool basic_exported = std::any_of(members.begin(), members.end(), [&basic](const Json* m) {
                return has_content(basic) && record_entry(*m, "id") == basic;
            });
            if (!basic_exported)
                add_once(result.errors, "基本设计未包含在本次导出中，请勾选其图片或重新指定基本设计。");
            if (members.size() < 2)
                add_once(result.warnings, "本次仅导出一个设计，请核对是否仍需使用“多个相似设计”。");
        }
    }

    const View* chosen = representative(project, views);
    // A missing explicit choice stops the export, while brief text that matches nothing only
    // warns, since that text is free input.
    if (has_content(record_entry(project.design_state, "representative_uid"))) {
        if (!chosen)
            add_once(result.errors, "指定的代表视图未包含在本次导出中，请重新选择或勾选该图片。");
    } else if (!text_entry(project.brief, "representative").empty() && !chosen) {
        add_once(result.warnings, "代表视图名称未匹配本次导出的图片，请核对。");
    }

    for (const Json* omission : active_omissions(project, views)) {
        const Json& mid = record_entry(*omission, "member_id");
        const std::string prefix = single ? std::string() : member_name(project, member(project, mid));
        const std::string type = text_entry(*omission, "view");
        // The omission's view is compared with the plain name. Outside single mode the member must
        // match as well, so omitting a view of one design does not clash with the same view of
        // another.
        const bool still_exported = std::any_of(views.begin(), views.end(), [&](const View* view) {
            return view->name == type && (single || member_id_of(*view) == mid);
        });
        if (still_exported)
            add_once(result.errors, prefix + type + "已填写为省略，但该视图仍被勾选导出。");
        if (text_entry(*omission, "reason").empty())
            add_once(result.errors, "请填写" + prefix + type + "的省略原因。");
    }

    const std::pair<const char*, const char*> fixed[] = {
        {"product_name", "产品名称"}, {"use", "产品用途"}, {"design_points", "设计要点"}, {"representative", "代表视图"}};
    for (const auto& [key, label] : fixed) {
        // Text of blanks alone counts as not filled in. These are warnings, so an incomplete brief
        // does not stop the export.
        if (trim_text(text_entry(project.brief, key)).empty())
            add_once(result.warnings, std::string(label) + "尚未填写。");
    }
    return result;
}

}  // namespace korvex::model
