/*
 * Runs in the background to show what trial scale factors would do to the output size of the
 * requested views. It measures the views of one group and sends thumbnails, applies the factors to
 * the project it was given, then lays out the output with and without the group's stored size rule
 * and reports both sizes per view. The order matters: the measured sizes feed the scaling, and the
 * scaled project feeds both layouts. Signals carry the revision of the request, so a receiver can
 * tell an outdated answer from a current one.
 */
#include "app/scale/scale_preview.h"

#include "app/model/design_state.h"
#include "app/model/project.h"
#include "app/model/scale_records.h"
#include "app/output/output_render.h"
#include "app/three_d/main_preview.h"
#include "app/three_d/preview_cache.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <algorithm>
#include <map>
#include <utility>

namespace korvex::scale {

namespace {

QSize qsize(cv::Size size)
{
    return {size.width, size.height};
}

}  // namespace

// serve() rescales the views of the project behind this pointer, so it must be a copy that nothing
// else reads or changes during the run.
ScalePreviewWorker::ScalePreviewWorker(int revision_, std::shared_ptr<model::Project> project_,
                                       std::vector<std::string> uids_, model::Factors factors_, std::string note_,
                                       model::Settings settings_, std::shared_ptr<three_d::PreviewCache> cache_,
                                       QObject* parent)
    : RegisteredWorker(parent),
      revision(revision_),
      project(std::move(project_)),
      uids(std::move(uids_)),
      factors(std::move(factors_)),
      note(std::move(note_)),
      settings(std::move(settings_)),
      cache(std::move(cache_))
{
    // cv::Mat travels in the thumbnail signal; Qt can queue an argument to another thread only if
    // its type is registered.
    qRegisterMetaType<cv::Mat>();
}

// Cancellation ends quietly: Interrupted is swallowed, and an error raised after a cancel isn't
// reported. Other standard exceptions become a failure signal with this revision.
void ScalePreviewWorker::run()
{
    guarded(
        [&] {
            try {
                serve();
            } catch (const Interrupted&) {
            } catch (const std::exception& error) {
                if (!is_cancelled())
                    emit failure(revision, QString::fromUtf8(error.what()));
            }
        },
        "比例预览后台任务");
}

void ScalePreviewWorker::serve()
{
    const auto requested = [this](const std::string& uid) {
        return std::find(uids.begin(), uids.end(), uid) != uids.end();
    };
    // These pointers lead into project->views and are used until the last loop, so the vector must
    // not grow or be reordered in between.
    std::map<std::string, model::View*> lookup;
    for (model::View& view : project->views)
        lookup.emplace(view.uid, &view);
    // The first uid picks the group for the whole run. An empty request takes the same error path
    // as an unknown uid.
    const auto found = uids.empty() ? lookup.end() : lookup.find(uids.front());
    if (found == lookup.end())
        throw UserError("找不到要预览的视图，请重新打开比例校正。");
    const std::string group = found->second->group;

    // First pass: every peer is measured (its size feeds the trial scales, its box the layout); only the
    // requested ones are shown.
    model::Sizes sizes;
    std::map<std::string, cv::Rect> bounds;
    for (const model::View& peer : project->views) {
        const bool source_page = model::is_true(model::record_entry(peer.meta, "source_only"));
        // Source pages are left out of the measuring, and thus out of the trial sizes, unless the
        // caller asked for them.
        if (peer.group != group || (source_page && !requested(peer.uid)))
            continue;
        if (is_cancelled())
            return;
        const three_d::ContentInfo info = cache->info(peer);
        sizes[peer.uid] = {double(info.size.width), double(info.size.height)};
        bounds[peer.uid] = info.box;
        if (requested(peer.uid))
            emit thumbnail(revision, QString::fromStdString(peer.uid), info.thumbnail, qsize(info.size));
    }

    // A single factor has nothing to be balanced against, so the scales stay as they are. The
    // before copy is made after this step; it holds the trial scales too, and the two sides differ
    // only in the size rule.
    if (factors.size() >= 2)
        model::apply_scales(*project, factors, note, sizes);

    // Without the group's own size rule; the views (and their trial scales) are the same.
    std::shared_ptr<const model::Project> before_project = [&] {
        auto copy = std::make_shared<model::Project>(model::Project::without_history(*project));
        // Guarded because erasing by key is valid only on a JSON object; a group without an entry
        // makes it a no-op.
        if (copy->output_sizes.is_object())
            copy->output_sizes.erase(group);
        return std::shared_ptr<const model::Project>(std::move(copy));
    }();

    const Cancel cancel = [this] { return is_cancelled(); };
    // Keyed by the uids laid out together. If three requested views share one selection, the two
    // layouts are prepared once and not three times.
    std::map<std::vector<std::string>, std::pair<output::OutputLayout, output::OutputLayout>> layouts;
    for (const std::string& uid : uids) {
        if (is_cancelled())
            return;
        const auto it = lookup.find(uid);
        if (it == lookup.end())
            throw UserError("找不到要预览的视图，请重新打开比例校正。");
        const model::View& view = *it->second;
        std::vector<const model::View*> selected = output::preview_views(*project, view);
        std::vector<std::string> key;
        for (const model::View* each : selected)
            key.push_back(each->uid);
        auto layout = layouts.find(key);
        if (layout == layouts.end()) {
            // The before side must measure the views of its own copy, which carry the same pixels and scales.
            std::vector<const model::View*> before_selected;
            for (const std::string& each : key)
                for (const model::View& candidate : before_project->views)
                    if (candidate.uid == each) {
                        before_selected.push_back(&candidate);
                        break;
                    }
            output::OutputLayout before =
                output::prepare_output(*before_project, before_selected, settings, NO_PROGRESS, cancel, bounds);
            output::OutputLayout after =
                output::prepare_output(*project, selected, settings, NO_PROGRESS, cancel, bounds);
            layout = layouts.emplace(key, std::make_pair(std::move(before), std::move(after))).first;
        }
        // The same view serves both sides; just the layout entry differs, which is enough as its
        // scale is equal in both projects.
        const cv::Size before = cache->output_size(view, settings, output::entry_of(layout->second.first, uid));
        if (is_cancelled())
            return;
        const cv::Size after = cache->output_size(view, settings, output::entry_of(layout->second.second, uid));
        // Checked again because the size computation takes time and a cancel may have come in
        // meanwhile.
        if (!is_cancelled())
            emit dimensions(revision, QString::fromStdString(uid), qsize(before), qsize(after));
    }
}

}  // namespace korvex::scale
