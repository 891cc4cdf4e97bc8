#include "app/three_d/model_generation.h"

#include "app/model/project.h"

#include <algorithm>

namespace korvex::three_d {

std::string destination_group(const std::filesystem::path& model_path, const model::View* source_view)
{
    return source_view ? source_view->group : model_path.stem().string();
}

std::vector<std::string> destination_names(const model::Project& project, const std::string& group,
                                           const std::optional<model::Json>& member_id)
{
    std::vector<std::string> names;
    for (const model::View& view : project.views) {
        const bool there = member_id ? view.meta.contains("member_id") && view.meta["member_id"] == *member_id
                                     : view.group == group;
        if (there)
            names.push_back(view.name);
    }
    return names;
}

std::string free_isometric_name(std::span<const std::string> taken)
{
    std::string name = "立体图";
    for (int number = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++number)
        name = "立体图" + std::to_string(number);
    return name;
}

void finish_generated_views(std::vector<model::View>& views, const model::Json& editor_state,
                            const std::filesystem::path& model_path, const model::View* source_view)
{
    const std::string group = destination_group(model_path, source_view);
    for (model::View& view : views) {
        view.meta["editor_state"] = editor_state;  // a copy per view
        view.direction_confirmed = true;
        view.group = group;
        if (source_view)
            view.source = source_view->source;
    }
}

}  // namespace korvex::three_d
