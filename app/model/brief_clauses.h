// app/model/brief_clauses.h
// The short description as an export writes it: the cleaned record with the representative view's display
// name, the further sentences that follow from the grouping, and the numbered preview of the whole text.
#pragma once

#include "app/model/strict_json.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::model {

struct Project;
struct View;

// clean_brief of the project's brief with `representative` set to the representative view's display name
// when one is found among `views` (or the export views). Throws as clean_brief does.
Json export_brief(const Project& project);
Json export_brief(const Project& project, std::span<const View* const> views);

// The further sentences, each ending in "。": basic design, set or component members, omitted views,
// optional texts, graphical interface. Without `views`: the export views.
std::vector<std::string> extra_clauses(const Project& project);
std::vector<std::string> extra_clauses(const Project& project, std::span<const View* const> views);

// "1.本外观设计产品的名称为：水杯。\n\n2.…", the fixed lines then the further sentences.
std::string preview_text(const Project& project);

// Drops trailing "。", "；" and ";" and appends one "。": "茶壶；;。" -> "茶壶。"   "" -> "。"
std::string close_sentence(std::string_view text);

}  // namespace korvex::model
