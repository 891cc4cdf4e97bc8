/*
 * Prepares an axis stretch on copies of the views and makes it possible to take it back later.
 * Each view is first reduced to its baseline, measured and stretched; then it receives a restore
 * record of its state as given. A signature over all the new views is written into every record as
 * guard. When a saved round is read, the same signature is computed again, and a difference means
 * the views have changed and nothing is restored. Files written on the way are deleted if a later
 * step fails.
 */
#include "app/scale/scale_repair_flow.h"

#include "app/model/edit_history.h"
#include "app/model/ids.h"
#include "app/model/project.h"
#include "app/model/project_file.h"
#include "app/model/scale_records.h"
#include "app/model/text.h"
#include "app/scale/scale_proposal.h"
#include "platform/errors.h"

#include <algorithm>
#include <functional>
#include <future>
#include <system_error>
#include <utility>

namespace korvex::scale {

namespace fs = std::filesystem;
using model::Json;
using model::View;

namespace {

const char* const UNSAFE_RECORD = "拉伸恢复记录包含不安全路径";

// A file reference as the digest of its bytes; no file named gives null.
Json material(const Json& path)
{
    if (path.is_null() || (path.is_string() && path.get_ref<const std::string&>().empty()))
        return nullptr;
    if (!path.is_string())
        throw UserError("视图记录中的文件路径不是文本，无法核对。");
    return model::fingerprint(path.get<std::string>());
}

// Builds what is hashed for one view. Anything removed here can change without altering the
// signature. The restore record has to be among it, because the guard is stored inside that record
// and would otherwise change the very content it signs.
Json content_record(const View& view)
{
    Json record = model::view_to_json(view);
    for (const char* key : {"px_per_unit", "scale_key", "scale_basis", "confirmed", "warnings"})
        record.erase(key);
    Json& meta = record["meta"];
    for (const std::string_view key : {std::string_view("scale_review"), std::string_view("scale_before"),
                                       std::string_view("scale_ui_state"), STAMP, RESTORE,
                                       std::string_view("projection_axes_swapped")})
        meta.erase(std::string(key));
    // A view without a background entry and one with an explicit "white" get the same signature.
    if (!meta.contains("image_background"))
        meta["image_background"] = "white";
    for (const char* key : {"image", "mask", "repair"})
        record[key] = material(record[key]);
    // Null and empty entries stay as they are here, while an empty image, mask or repair above
    // becomes null.
    for (const std::string_view key : model::META_PATH_KEYS) {
        const auto it = meta.find(std::string(key));
        if (it != meta.end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty()))
            *it = material(*it);
    }
    // An absent image or restore entry in a step is hashed as null, the same as an empty one.
    if (const auto history = meta.find("edit_steps"); history != meta.end() && history->is_array())
        for (Json& step : *history)
            if (step.is_object())
                for (const char* key : {"image", "restore"})
                    step[key] = material(step.contains(key) ? step[key] : Json(nullptr));
    return record;
}

// Uses the default factors, reference, swaps and context, so the guard can be computed again from
// the views alone, without the dialog's settings.
std::string round_guard(const std::vector<View>& views)
{
    return state_signature(views);
}

// The path names a file inside the work folder, lexically and after following links.
bool confined(const fs::path& work, const Json& value)
{
    if (!value.is_string() || work.empty())
        return false;
    // Example: with work folder /w/job, the path /w/job/../x.png normalises to /w/x.png, whose
    // relative form starts with "..", so it is refused. Relative paths and the work folder itself
    // are refused as well.
    const fs::path path = fs::path(value.get<std::string>()).lexically_normal();
    const fs::path back = path.lexically_relative(work.lexically_normal());
    if (!path.is_absolute() || back.empty() || *back.begin() == ".." || back == ".")
        return false;
    std::error_code error;
    // The lexical test cannot see links: a link inside the folder may lead outside it. Resolving
    // both sides catches that, and also allows a work folder that is itself reached through a
    // link. The weak form accepts a file that does not exist.
    const fs::path real_work = fs::weakly_canonical(work, error);
    const fs::path real = error ? fs::path() : fs::weakly_canonical(path, error);
    if (error)
        return false;
    const fs::path real_back = real.lexically_relative(real_work);
    return !real_back.empty() && *real_back.begin() != ".." && real_back != ".";
}

// Both paths are required in every step, so a step lacking one fails just like a step pointing
// elsewhere. An empty history passes.
bool steps_confined(const fs::path& work, const Json& steps)
{
    for (const Json& step : steps) {
        if (!step.is_object())
            return false;
        for (const char* key : {"image", "restore"})
            if (!step.contains(key) || !confined(work, step[key]))
                return false;
    }
    return true;
}

// The restore record is whole and writes back only what a record keeps: every entry has its stored shape, the
// fields and meta keys are those of a record, and its round snapshot carries no view states of its own (which
// could name any file).
bool well_formed(const Json& record)
{
    const auto ui = record.find("ui");
    const auto fields = record.find("fields");
    const auto had_steps = record.find("had_steps");
    const auto steps = record.find("steps");
    const auto meta = record.find("meta");
    if (ui == record.end() || !ui->is_object() || fields == record.end() || !fields->is_object() ||
        had_steps == record.end() || !had_steps->is_boolean() || steps == record.end() || !steps->is_array() ||
        meta == record.end() || !meta->is_object())
        return false;
    for (const auto& [key, value] : fields->items())
        if (std::find(RESTORE_FIELDS.begin(), RESTORE_FIELDS.end(), key) == RESTORE_FIELDS.end())
            return false;
    // Each meta entry has to be a pair whose first element is a boolean, because saved_round_state
    // reads pair[0] and pair[1] without further checks.
    for (const auto& [key, pair] : meta->items())
        if (std::find(RESTORE_META.begin(), RESTORE_META.end(), key) == RESTORE_META.end() || !pair.is_array() ||
            pair.size() != 2 || !pair[0].is_boolean())
            return false;
    return !ui->contains("view_states");
}

}  // namespace

std::string state_signature(const std::vector<View>& views, const model::Factors& factors,
                            const std::optional<std::string>& reference, const model::Swaps& swapped,
                            const Json& context)
{
    // Each view's files are hashed on a thread of their own: a round is a few large images.
    std::vector<std::future<Json>> jobs;
    // The tasks hold references to the views. That works because a future from std::async waits
    // for its task when destroyed, so even if one get() below throws, no task outlives this call.
    for (const View& view : views)
        jobs.push_back(std::async(std::launch::async, content_record, std::cref(view)));
    Json records = Json::array();
    // Results are collected in view order, not in order of completion, so the signature is
    // repeatable; giving the same views in another order changes it.
    for (std::future<Json>& job : jobs)
        records.push_back(job.get());
    std::vector<std::pair<std::string, double>> pairs(factors.begin(), factors.end());
    // Sorted by uid, so the order in which factors were set does not matter. The swaps are sorted
    // below for the same reason.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json factor_pairs = Json::array();
    for (const auto& [uid, factor] : pairs)
        factor_pairs.push_back(Json::array({uid, factor}));
    model::Swaps sorted = swapped;
    std::sort(sorted.begin(), sorted.end());
    const Json payload = Json::array(
        {records, factor_pairs, reference ? Json(*reference) : Json(nullptr), Json(sorted), context});
    return model::sha256_hex(model::json_canonical(payload));
}

Json restore_record(const View& view, const Json& ui_state)
{
    const Json stored = model::view_to_json(view);
    Json fields = Json::object();
    for (const std::string_view name : RESTORE_FIELDS)
        fields[std::string(name)] = stored.at(std::string(name));
    Json meta = Json::object();
    // The flag tells a missing key from a stored null: [false, null] erases the key on restoring,
    // [true, null] writes null back.
    for (const std::string_view key : RESTORE_META) {
        const auto it = view.meta.find(std::string(key));
        const bool present = it != view.meta.end();
        meta[std::string(key)] = Json::array({present, present ? *it : Json(nullptr)});
    }
    Json record = Json::object();
    record["schema"] = 1;
    record["fields"] = std::move(fields);
    record["meta"] = std::move(meta);
    // Keeps a view without any history entry apart from one with an empty list, since the steps
    // alone would look alike.
    record["had_steps"] = view.meta.contains("edit_steps");
    record["steps"] = model::steps(view);
    record["ui"] = ui_state;
    return record;
}

// Undoes a stretch in the data alone: the view is copied and no file is touched. A view that was
// never stretched comes back unchanged except for the missing stamp.
View baseline(const View& view)
{
    View draft = view;
    const Json& history = model::steps(view);
    const auto is_stretch = [](const Json& step) {
        return step.is_object() && step.value("op", std::string()) == model::OP;
    };
    if (!history.empty() && is_stretch(history.back())) {
        const Json details = history.back().value("details", Json::object());
        // A stretch step without these numbers cannot be taken back, so it raises a programming
        // error instead of falling back to a default.
        const auto number = [&](const char* key) {
            const auto it = details.find(key);
            if (it == details.end() || !it->is_number())
                throw ProgrammingError("baseline: stretch step of view " + view.uid + " without a number " + key);
            return it->get<double>();
        };
        const int base_index = int(number("base_index"));
        // The index counts the steps to keep and must be below the history size, so at least the
        // stretch step itself is always dropped.
        if (base_index < 0 || base_index >= int(history.size()))
            throw ProgrammingError("baseline: stretch step of view " + view.uid + " keeps base_index " +
                                   std::to_string(base_index));
        Json kept = Json::array();
        for (int i = 0; i < base_index; ++i)
            kept.push_back(history[std::size_t(i)]);
        draft.meta["edit_steps"] = std::move(kept);
        // Example: base_index 2, base_angle 90 and a view angle of 10 keep steps 0 and 1 and give
        // an angle of 100.
        draft.angle = number("base_angle") + view.angle;
    } else if (std::any_of(history.begin(), history.end(), is_stretch)) {
        throw UserError("拉伸后已有新的像素编辑，请先撤销该次拉伸及后续编辑，再完成编辑后拉伸；整组未修改。");
    }
    draft.meta.erase(std::string(STAMP));
    return draft;
}

// Checks every view before building anything, so a round is restored as a whole or not at all. The
// records are held as pointers into `views`.
std::optional<Json> saved_round_state(const Json& state, const std::vector<View>& views, const fs::path& work)
{
    if (views.empty())
        return std::nullopt;
    std::vector<const Json*> records;
    for (const View& view : views) {
        const auto it = view.meta.find(std::string(RESTORE));
        if (it == view.meta.end() || !it->is_object() || it->value("schema", Json()) != 1)
            return std::nullopt;
        records.push_back(&*it);
    }
    std::string guard;
    try {
        guard = round_guard(views);
    } catch (const UserError&) {  // an unreadable file or a non-finite number: not the round that was stretched
        return std::nullopt;
    }
    // All records must carry the one guard computed for the whole round, so a single view edited,
    // added or removed since the stretch rejects every record.
    for (const Json* record : records) {
        const auto it = record->find("guard");
        if (it == record->end() || !it->is_string() || it->get<std::string>() != guard)
            return std::nullopt;
        if (!well_formed(*record) || !steps_confined(work, record->at("steps")))
            return std::nullopt;
    }

    // Entries of `state` that the record does not mention survive. The first record's "ui" is used
    // because prepare_stretch_round stores the same snapshot in every view.
    Json result = state;
    for (const auto& [key, value] : records.front()->at("ui").items())
        result[key] = value;
    const auto view_states = result.find("view_states");
    if (view_states == result.end() || !view_states->is_array())
        return result;
    const std::size_t count = std::min(view_states->size(), records.size());
    // View states and records are matched by position, so `state` has to list its views in the
    // same order as `views`. Surplus entries on either side are left alone.
    for (std::size_t i = 0; i < count; ++i) {
        Json& view_state = (*view_states)[i];
        const Json& record = *records[i];
        for (const auto& [key, value] : record.at("fields").items())
            view_state[key] = value;
        Json& meta = view_state["meta"];
        if (!meta.is_object())
            meta = Json::object();
        // The record is dropped since the stretch it describes is being undone. A stamp that
        // existed before that stretch returns through the meta pairs below.
        meta.erase(std::string(RESTORE));
        if (record.at("had_steps").get<bool>())
            meta["edit_steps"] = record.at("steps");
        else
            meta.erase("edit_steps");
        for (const auto& [key, pair] : record.at("meta").items()) {
            if (pair[0].get<bool>())
                meta[key] = pair[1];
            else
                meta.erase(key);
        }
    }
    return result;
}

// Errors are swallowed so that cleanup inside a catch block does not replace the failure being
// passed on.
void remove_files(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

RepairResult prepare_repair(const model::Project& project, const std::vector<View>& views,
                            const model::Factors& factors, const std::optional<std::string>& reference,
                            const model::Swaps& swapped)
{
    // Starting from baselines keeps a repeated stretch from building on the previous one: sizes
    // and pixels are those from before it. Views without a factor take no part.
    std::vector<View> baselines;
    for (const View& view : views)
        if (factors.contains(view.uid))
            baselines.push_back(baseline(view));

    model::Sizes sizes;
    for (const View& view : baselines) {
        const cv::Size size = model::dimensions(view);
        sizes[view.uid] = {double(size.width), double(size.height)};
    }
    // The view list refers to the elements of `baselines`, which therefore must not grow or shrink
    // from here on.
    const ScaleProposal proposed = proposal(model::view_list(baselines), sizes, factors, reference, swapped);

    std::vector<std::string> sideways;
    for (const View& view : baselines)
        if (model::is_swapped(view, proposed.result.swapped))
            sideways.push_back(view.uid);
    model::Factors rounded;
    // Rounds the percentage to three decimals: 1.2345678 becomes 123.457 % and then 1.23457. The
    // stretch and the returned factors both use this rounded value.
    for (const auto& [uid, factor] : proposed.factors)
        rounded.set(uid, model::round_half_even(factor * 100, 3) / 100);

    RepairResult result;
    try {
        // Assigns just the base part, so `created` keeps the paths. It is passed separately so
        // that files written before an exception are still known to the catch block.
        static_cast<model::GroupStretchResult&>(result) =
            model::prepare_group(project, baselines, rounded, sideways, &result.created);
    } catch (...) {
        remove_files(result.created);
        throw;
    }

    std::vector<View> stretched = std::move(result.views);
    result.views.clear();
    // Restores the order of the baselines and fills in a baseline copy for any view that the
    // stretch did not return.
    for (const View& base : baselines) {
        const auto it = std::find_if(stretched.begin(), stretched.end(),
                                     [&](const View& v) { return v.uid == base.uid; });
        result.views.push_back(it != stretched.end() ? std::move(*it) : base);
    }
    result.factors = std::move(rounded);
    result.axis_swaps = std::move(sideways);
    for (View& view : result.views)
        if (model::has_axes(view.name))
            view.meta["projection_axes_swapped"] =
                std::find(result.axis_swaps.begin(), result.axis_swaps.end(), view.uid) != result.axis_swaps.end();
    return result;
}

StretchRound prepare_stretch_round(const model::Project& project, const std::vector<View>& views,
                                   const model::Factors& factors, const std::optional<std::string>& reference,
                                   const model::Swaps& swapped, const Json& before, const Json& context)
{
    StretchRound round;
    // Stands outside the try block because prepare_repair deletes its own files when the stretch
    // fails; from here on this function has to do it.
    round.repair = prepare_repair(project, views, factors, reference, swapped);
    try {
        Json ui = before;
        ui.erase("view_states");
        std::vector<View> updated;
        for (const View& view : views) {
            const auto it = std::find_if(round.repair.views.begin(), round.repair.views.end(),
                                         [&](const View& v) { return v.uid == view.uid; });
            View next = it != round.repair.views.end() ? *it : view;
            // Taken from `view`, not `next`: the record must describe the state before the
            // stretch, including an earlier stretch that baseline() removed.
            Json record = restore_record(view, ui);
            if (!steps_confined(project.work, record.at("steps")))
                throw UserError(UNSAFE_RECORD);
            next.meta[std::string(RESTORE)] = std::move(record);
            updated.push_back(std::move(next));
        }
        // Computed once, after every view has its final content, and then written to all records.
        // Writing it does not invalidate it, because content_record leaves the restore record out.
        const std::string guard = round_guard(updated);
        for (View& view : updated)
            view.meta[std::string(RESTORE)]["guard"] = guard;
        // Unlike the guard, this also covers factors, reference, swaps and context, so a changed
        // setting alters the stamp while the guard still matches.
        round.stamp = state_signature(updated, round.repair.factors, reference, round.repair.axis_swaps, context);
        round.repair.views = std::move(updated);
    } catch (...) {
        remove_files(round.repair.created);
        throw;
    }
    return round;
}

}  // namespace korvex::scale
