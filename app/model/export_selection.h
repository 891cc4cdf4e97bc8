// app/model/export_selection.h
// What an export takes: the included views in the one view order, the members they belong to, the
// representative view, the omissions that count, and the checks that must pass before exporting.
// Everything here only reads the project.
#pragma once

#include "app/model/strict_json.h"

#include <span>
#include <string>
#include <vector>

namespace korvex::model {

struct Project;
struct View;

// Selected, and outside single mode its member (if it has an existing one) is enabled.
bool included(const Project& project, const View& view);

// The included views, in the order of ordered_views.
std::vector<const View*> export_views(const Project& project);

// The enabled members owning at least one of the views, by ascending number. Pointers into the project's
// record. Without `views`: the export views.
std::vector<const Json*> effective_members(const Project& project);
std::vector<const Json*> effective_members(const Project& project, std::span<const View* const> views);

// The view the short description names as representative, searched among `views` (or the export views):
// the chosen `representative_uid`, else the brief's text as a display name, else as a plain name (preferring
// the basic design's view). Null when none.
const View* representative(const Project& project);
const View* representative(const Project& project, std::span<const View* const> views);

// The project's own omission records that concern the exported designs, in stored order.
std::vector<const Json*> active_omissions(const Project& project);
std::vector<const Json*> active_omissions(const Project& project, std::span<const View* const> views);

struct Validation {
    std::vector<std::string> errors;    // stop an export
    std::vector<std::string> warnings;  // only inform
};

// The pre-export checks, each a complete sentence for the user, without repeats, in check order.
// An explicitly given empty list of views is checked as it is.
Validation validation(const Project& project);
Validation validation(const Project& project, std::span<const View* const> views);

}  // namespace korvex::model
