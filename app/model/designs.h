// app/model/designs.h
// Design members and grouping: finding, naming and creating members, putting views into them, the one view
// order and display names, attaching new imports, switching grouping modes and the members' export gates.
// Model functions: callers that act for the user take the undo checkpoint first.
#pragma once

#include "app/model/design_state.h"
#include "app/model/strict_json.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::model {

struct Project;
struct View;

// --- Members and assignment ---

// The first member whose `id` equals `mid`, inside the project's record; null for none (also for an absent,
// empty or non-text `mid`).
Json* member(Project& project, const Json& mid);
const Json* member(const Project& project, const Json& mid);

// The prefix of the project's mode: 设计, 套件 or 组件.
std::string member_prefix(const Project& project);

// "设计1", or "设计1（外壳）" with the label; "未分组" for null or an empty record.
std::string member_name(const Project& project, const Json* m, bool with_label = false);

// Appends a new member numbered one above the highest, makes it `current` (and `basic` when that has no
// content) and returns it. The label is trimmed and cut to 100 code points. The reference stays valid until the
// member list changes again.
Json& add_member(Project& project, std::string_view label = {});

// The name without a leading member prefix, when a view type follows it:
//   "设计1主视图" -> "主视图"   "组件2参考图3" -> "参考图3"   "设计1局部立体图" stays
std::string base_name(std::string_view name);

// Puts the views into member `mid`: remembers their first group in `meta.ungrouped_name`, sets
// `meta.member_id`, `group` (the member's name) and `name` (base_name). Throws "请先新增并选择分组" before
// touching anything when `mid` names no member. The views may be the project's or not yet added.
void assign(Project& project, std::span<View* const> views, const Json& mid);
void assign(Project& project, std::span<View> views, const Json& mid);

// The project's views whose `meta.member_id` equals `mid`, in project order, whatever the mode and selection.
std::vector<View*> member_views(Project& project, const Json& mid);
std::vector<const View*> member_views(const Project& project, const Json& mid);

// --- Order and display names ---

// The views in the one stable order: member views by member number, then the rest by the natural order of
// their groups; within that by view type (主视图 … 参考图, then anything else); otherwise as given.
std::vector<const View*> ordered_views(const Project& project);
std::vector<const View*> ordered_views(const Project& project, std::span<const View* const> views);
std::vector<View*> ordered_views(const Project& project, const std::vector<View*>& views);

// "主视图" in single mode; "设计1主视图" or "未分组主视图" in the multi-member modes.
std::string view_name(const Project& project, const View& view);

// Position of the view's type in VIEW_TYPES, 8 for none: "设计2后视图" -> 1, "主视图(局部)" -> 0, "主视图A" -> 8.
int type_position(std::string_view name);

// --- Import attachment ---

// Gives new views the project's 2D export background and, outside single mode, puts those without an
// existing member into `mid` (empty: the design state's `current`). Throws as assign does.
void attach_imports(Project& project, std::span<View> views, const Json& mid = "");

// --- Grouping modes and member gates ---

// Switches the grouping mode; entering a multi-member mode sorts memberless views into members by product
// group, leaving for "single" gives them their former groups back. Throws "未知的分组方式".
void set_mode(Project& project, std::string_view mode);

// The member's tri-state check: 0 none (also disabled or unknown members), 1 partial, 2 all (or no views).
int member_selection(const Project& project, const Json& mid);

// Sets the member's export gate and all its views' export flags; an unknown id changes nothing.
void set_member_selected(Project& project, const Json& mid, bool selected);

// Each member with views is enabled exactly when one of its views is selected (not in single mode).
void sync_member_enabled(Project& project);

// Unselects the views of disabled members (not in single mode).
void normalize_member_checks(Project& project);

}  // namespace korvex::model
