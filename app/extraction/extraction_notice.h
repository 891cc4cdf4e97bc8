// app/extraction/extraction_notice.h
// The reminder that extracted views of a product group still lack a verified common scale, in memory only.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace korvex::model {
struct Project;
struct View;
}  // namespace korvex::model

namespace korvex::extraction {

// A product group's counted standard views in one state: the group name and (uid, name, px_per_unit,
// scale_key) of each, sorted. Any rename, rescale, addition or removal makes a new one.
struct ExtractionSignature {
    std::string group;
    std::vector<std::tuple<std::string, std::string, std::optional<double>, std::string>> peers;
    auto operator<=>(const ExtractionSignature&) const = default;
};

// The reminder about extracted views of one project, kept in memory only: which views came from an extraction
// and which group states the user dismissed. Another project object makes it start over.
struct ExtractionNotices {
    const model::Project* project = nullptr;  // identity only, never read through
    std::set<std::string> extracted;          // uids
    std::set<ExtractionSignature> dismissed;

    // Takes up `project` unless it is the one already held: derives the extracted views from the records the
    // extraction commands leave on them and forgets every dismissal.
    void ensure_project(const model::Project& project);
    // Counts the given views (3D model views excepted) as extracted.
    void register_views(const model::Project& project, std::span<const model::View> views);
    // The signature of the current view's group when it holds extracted standard views whose common scale is
    // not verified and the user has not dismissed that state; none otherwise (also for none or a 3D view).
    std::optional<ExtractionSignature> risk(const model::Project& project, const model::View* current);
    void dismiss(const std::optional<ExtractionSignature>& signature);
};

}  // namespace korvex::extraction
