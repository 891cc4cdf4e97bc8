/*
 * Holds the uids of extracted views and the dismissed group states for one project at a time, and
 * checks the current view's group against both. Registering views and asking for a risk each pass
 * through ensure_project first, so a different project object resets the sets before they are
 * used. The signature that risk returns is the key that dismiss stores, so a dismissal lapses as
 * soon as a peer's name or scale changes.
 */
#include "app/extraction/extraction_notice.h"

#include "app/model/design_state.h"
#include "app/model/edit_history.h"
#include "app/model/export_factors.h"
#include "app/model/project.h"
#include "app/model/scale_types.h"

#include <algorithm>

namespace korvex::extraction {

namespace {

bool extracted_on_record(const model::View& view)
{
    if (model::is_true(model::record_entry(view.meta, "extraction")) ||
        model::is_true(model::record_entry(view.meta, "region_pdf")))
        return true;
    // Without either meta entry, one logged step with this exact op text is enough.
    const model::Json& steps = model::steps(view);
    return std::any_of(steps.begin(), steps.end(), [](const model::Json& step) {
        const model::Json& op = model::record_entry(step, "op");
        return op.is_string() && op.get<std::string>() == "框选提取";
    });
}

bool source_page(const model::View& view)
{
    return model::is_true(model::record_entry(view.meta, "source_only"));
}

}  // namespace

void ExtractionNotices::ensure_project(const model::Project& p)
{
    // The address alone decides: views added later to the same project object are not derived here
    // and count as extracted through register_views.
    if (project == &p)
        return;
    project = &p;
    extracted.clear();
    for (const model::View& view : p.views)
        if (extracted_on_record(view))
            extracted.insert(view.uid);
    dismissed.clear();
}

void ExtractionNotices::register_views(const model::Project& p, std::span<const model::View> views)
{
    ensure_project(p);
    for (const model::View& view : views)
        if (view.kind != "step")
            extracted.insert(view.uid);
}

std::optional<ExtractionSignature> ExtractionNotices::risk(const model::Project& p, const model::View* current)
{
    ensure_project(p);
    if (current == nullptr || current->kind == "step")
        return std::nullopt;
    std::vector<model::View> peers;
    for (const model::View& view : p.views)
        if (view.group == current->group && view.kind != "step" && view.selected && model::has_axes(view.name) &&
            !source_page(view))
            peers.push_back(view);
    // One extracted peer is enough, and it need not be the current view.
    if (std::none_of(peers.begin(), peers.end(), [&](const model::View& v) { return extracted.contains(v.uid); }))
        return std::nullopt;
    // Just the peers are judged, so unselected views and source pages cannot make the group
    // unverified.
    const std::vector<std::string> unverified = model::unverified_groups(peers);
    if (std::find(unverified.begin(), unverified.end(), current->group) == unverified.end())
        return std::nullopt;
    ExtractionSignature signature{current->group, {}};
    for (const model::View& view : peers)
        signature.peers.emplace_back(view.uid, view.name, view.px_per_unit, view.scale_key);
    // Sorting makes the signature independent of view order, so reordering the project does not
    // revive a dismissed reminder.
    std::sort(signature.peers.begin(), signature.peers.end());
    if (dismissed.contains(signature))
        return std::nullopt;
    return signature;
}

void ExtractionNotices::dismiss(const std::optional<ExtractionSignature>& signature)
{
    if (signature)
        dismissed.insert(*signature);
}

}  // namespace korvex::extraction
