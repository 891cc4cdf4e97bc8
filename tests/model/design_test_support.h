// tests/model/design_test_support.h
// Small builders for the design-group tests: members and views without image files.
#pragma once

#include "app/model/project.h"
#include "app/model/strict_json.h"
#include "app/model/view.h"

#include <string>
#include <vector>

namespace korvex::model::design_testing {

inline Json make_member(const std::string& id, int number, const std::string& label = "", bool enabled = true)
{
    return Json{{"id", id}, {"number", number}, {"label", label}, {"enabled", enabled}};
}

// A view that no code here reads pixels of; `member_id` empty means no entry.
inline View make_view(const std::string& name, const std::string& group = "产品1", const std::string& member_id = "",
                      bool selected = true)
{
    View view{.image = "unused.png", .source = "unused.png", .name = name, .group = group};
    view.selected = selected;
    if (!member_id.empty())
        view.meta["member_id"] = member_id;
    return view;
}

inline void set_members(Project& project, const std::string& mode, std::vector<Json> members)
{
    project.design_state["mode"] = mode;
    project.design_state["members"] = Json(std::move(members));
}

inline std::vector<std::string> names_of(const std::vector<const View*>& views)
{
    std::vector<std::string> names;
    for (const View* view : views)
        names.push_back(view->name);
    return names;
}

inline std::vector<const View*> pointers(const std::vector<View>& views)
{
    std::vector<const View*> result;
    for (const View& view : views)
        result.push_back(&view);
    return result;
}

}  // namespace korvex::model::design_testing
