/*
 * Turns a project's short description and grouping into the sentences an export prints.
 * export_brief supplies the cleaned fixed clauses, extra_clauses derives the rest from
 * design_state and the optional texts, and preview_text numbers both in one sequence. The
 * overloads without `views` fetch the export views and pass them on, so both forms share one set
 * of rules. Only export_brief validates the brief; extra_clauses reads the stored texts directly.
 */
#include "app/model/brief_clauses.h"

#include "app/model/brief.h"
#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/model/export_selection.h"
#include "app/model/project.h"
#include "app/model/text.h"
#include "app/model/view.h"

#include <algorithm>

namespace korvex::model {

namespace {

// Missing and null entries both read as empty text, so callers need a single test for "nothing to
// say". Other non-text values appear as their JSON text.
std::string text_entry(const Json& record, std::string_view key)
{
    const Json& value = record_entry(record, key);
    if (value.is_string())
        return value.get<std::string>();
    return value.is_null() ? std::string() : json_dumps(value);
}

// Works on code points because "。" and "；" take three bytes each in UTF-8 and a byte-wise pop
// would split them.
std::string strip_closing(std::string_view text)
{
    std::u32string points = to_code_points(text);
    while (!points.empty() && (points.back() == U'。' || points.back() == U'；' || points.back() == U';'))
        points.pop_back();
    return to_utf8(points);
}

struct GuiClause {
    const char* key;
    const char* label;
};

// The array order is the order in which the sentences are printed.
constexpr GuiClause GUI_CLAUSES[] = {
    {"gui_use", "图形用户界面的用途"},
    {"gui_region", "图形用户界面在产品中的区域"},
    {"gui_interaction", "图形用户界面的人机交互方式"},
    {"gui_states", "图形用户界面的变化状态"},
};

}  // namespace

std::string close_sentence(std::string_view text)
{
    return strip_closing(text) + "。";
}

Json export_brief(const Project& project)
{
    const std::vector<const View*> views = export_views(project);
    return export_brief(project, views);
}

Json export_brief(const Project& project, std::span<const View* const> views)
{
    Json record = clean_brief(project.brief);
    // Without a representative among the views, the cleaned text typed by the user stays. The
    // display name is set after clean_brief and so isn't held to its length limit.
    if (const View* chosen = representative(project, views))
        record["representative"] = view_name(project, *chosen);
    return record;
}

std::vector<std::string> extra_clauses(const Project& project)
{
    const std::vector<const View*> views = export_views(project);
    return extra_clauses(project, views);
}

std::vector<std::string> extra_clauses(const Project& project, std::span<const View* const> views)
{
    std::vector<std::string> clauses;
    const Json& state = project.design_state;
    const Json& mode = record_entry(state, "mode");
    const std::vector<const Json*> members = effective_members(project, views);

    if (mode == "similar") {
        const Json* basic = member(project, record_entry(state, "basic"));
        // Compares addresses, not contents: the basic design is named only if that very record is
        // among the effective members of these views.
        if (basic && std::find(members.begin(), members.end(), basic) != members.end())
            clauses.push_back("指定" + member_name(project, basic) + "为基本设计。");
    }

    if (mode == "set" || mode == "component") {
        std::string sentence;
        for (const Json* m : members) {
            // A member without a label adds nothing, and if none has one the whole sentence is
            // dropped.
            const std::string label = text_entry(*m, "label");
            if (label.empty())
                continue;
            if (!sentence.empty())
                sentence += "；";
            // The label loses its closing marks because the sentence goes on. Labels "茶壶。" and
            // "茶杯" for members A and B give "A为茶壶；B为茶杯。".
            sentence += member_name(project, m) + "为" + strip_closing(label);
        }
        if (!sentence.empty())
            clauses.push_back(sentence + "。");
    }

    // In single mode no member is named, so an omission starts directly with its view type.
    const bool single = mode == "single";
    for (const Json* omission : active_omissions(project, views)) {
        const std::string prefix =
            single ? std::string() : member_name(project, member(project, record_entry(*omission, "member_id")));
        clauses.push_back(prefix + text_entry(*omission, "view") + "省略，" +
                          close_sentence(text_entry(*omission, "reason")));
    }

    // The array order is the output order. Only set_description depends on the mode; the other
    // texts are printed whenever they are filled in.
    for (const char* key : {"set_description", "components", "change_state", "reference_note", "other"}) {
        if (std::string_view(key) == "set_description" && mode != "set")
            continue;
        // Trimming makes a text of nothing but blanks count as empty; otherwise it would print as
        // a lone "。".
        const std::string text = trim_text(text_entry(project.brief, key));
        if (!text.empty())
            clauses.push_back(close_sentence(text));
    }

    // Interface texts stay stored while the switch is off and are merely left out here.
    if (is_true(record_entry(state, "gui_enabled"))) {
        for (const GuiClause& clause : GUI_CLAUSES) {
            const std::string text = trim_text(text_entry(project.brief, clause.key));
            if (!text.empty())
                clauses.push_back(std::string(clause.label) + "：" + close_sentence(text));
        }
    }
    return clauses;
}

std::string preview_text(const Project& project)
{
    const Json record = export_brief(project);
    std::vector<std::string> lines;
    // The fixed clauses are printed even when empty, so they keep the numbers 1 to 4 and the
    // further sentences start at 5.
    for (const BriefField& field : FIELDS)
        lines.push_back(std::string(field.label) + "：" + close_sentence(text_entry(record, field.key)));
    // The loop owns the returned vector, so its strings can be moved out.
    for (std::string& clause : extra_clauses(project))
        lines.push_back(std::move(clause));
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += "\n\n";
        text += std::to_string(i + 1) + "." + lines[i];
    }
    return text;
}

}  // namespace korvex::model
