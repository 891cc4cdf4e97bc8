/*
 * Fills in what views need once they have been rendered from a model: where they belong, what they
 * are called and the record that reopens the dialog. The destination group feeds both the search
 * for names in use and the finishing of new views, and those names in turn let a free perspective
 * name be picked. An added perspective view is instead built as a copy of an existing view with
 * its image-bound fields replaced.
 */
#include "app/three_d/model_generation.h"

#include "app/model/ids.h"
#include "app/model/project.h"
#include "app/three_d/appearance.h"
#include "app/three_d/model_parts.h"
#include "app/three_d/model_state.h"
#include "platform/path_text.h"

#include <algorithm>

namespace korvex::three_d {

std::string destination_group(const std::filesystem::path& model_path, const model::View* source_view)
{
    return source_view ? source_view->group : platform::readable_name(model_path.stem().native());
}

std::vector<std::string> destination_names(const model::Project& project, const std::string& group,
                                           const std::optional<model::Json>& member_id)
{
    std::vector<std::string> names;
    for (const model::View& view : project.views) {
        // A given member id decides alone: a view without that meta key is left out even if its
        // group matches.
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
    // Gaps are filled first: with 立体图 and 立体图3 taken, the result is 立体图2. The loop ends because
    // `taken` is finite.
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
        // Without a source view, each view keeps the source it came with.
        if (source_view)
            view.source = source_view->source;
    }
}

model::View extra_isometric_view(const model::View& source, const std::string& image, const std::string& name,
                                 const cv::Vec3d& front, const cv::Vec3d& up, const ModelMesh& mesh,
                                 const model::Json& editor_state)
{
    // Whatever isn't overwritten below, the group and source included, stays as in the source
    // view.
    model::View view = source;
    view.uid = model::token();
    view.image = image;
    // Repair, crop, mask and angle were set for the source's image and would not fit the new one.
    view.repair.reset();
    view.crop.reset();
    view.mask.reset();
    view.angle = 0;
    view.lineart = false;
    view.px_per_unit.reset();
    view.scale_key.clear();
    view.scale_basis = "附加立体角度独立等比取景";
    view.name = name;
    view.selected = true;
    // The copy may come from a confirmed view, so this is cleared; only the direction counts as
    // confirmed.
    view.confirmed = false;
    view.direction_confirmed = true;
    view.meta["front"] = vector_json(front);
    view.meta["up"] = vector_json(up);
    // update() replaces keys of the same name and keeps the rest of the source's meta.
    view.meta.update(appearance_record(mesh));
    view.meta["editor_state"] = editor_state;
    view.meta.update(selection_record(mesh));
    view.meta["triangles"] = mesh.triangle_count();
    view.meta["geometry_bounds"] = model::Json::array({mesh.bounds[0], mesh.bounds[1], mesh.bounds[2]});
    return view;
}

}  // namespace korvex::three_d
