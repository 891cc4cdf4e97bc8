/*
 * Groups a project's views into members, JSON records held in `design_state`, and derives view
 * names and order from them. A view points to its member through `meta.member_id`; `assign` writes
 * that link together with the group and view names, and both import attachment and entering a
 * multi-member mode end there, so a member has to exist before views can join it. Sorting and
 * display names follow the same link but ignore it in single mode. Export choice is held twice, as
 * `enabled` on the member and `selected` on its views, and the last functions carry one over to
 * the other.
 */
#include "app/model/designs.h"

#include "app/model/image_backgrounds.h"
#include "app/model/project.h"
#include "app/model/text.h"
#include "app/model/view.h"
#include "platform/errors.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>

namespace korvex::model {

namespace {

constexpr std::size_t MAX_LABEL_LENGTH = 100;

// An absent mode reads as null, which is not equal to "single", so such a project takes the
// multi-member paths.
bool is_single(const Project& project)
{
    return record_entry(project.design_state, "mode") == "single";
}

Json& members_of(Project& project)
{
    // `[]` creates a missing entry as null; the check below then turns it, like any other non-list
    // value, into an empty list, so callers can append at once.
    Json& members = project.design_state["members"];
    if (!members.is_array())
        members = Json::array();
    return members;
}

const Json& members_of(const Project& project)
{
    // A const project cannot be repaired, so a shared empty list stands in; being static, it
    // outlives the returned reference.
    static const Json NONE = Json::array();
    const auto found = project.design_state.find("members");
    return found != project.design_state.end() && found->is_array() ? *found : NONE;
}

const Json& meta_entry(const View& view, const char* key)
{
    return record_entry(view.meta, key);
}

// The member prefix pattern, compiled once. `.` stops only at a line feed; digits and white space are the
// Unicode classes (white space as trimming sees it).
const icu::RegexPattern& prefix_pattern()
{
    // If the initialiser throws, the static stays unset and the next call compiles again.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse_error{};
        // The lookahead checks for the view type without consuming it, so only the prefix and the
        // space after it are matched. Other words may stand before 视图, as in "设计1局部主视图" ->
        // "局部主视图", while 立体图 and 参考图 must follow directly.
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(
                "^(?:设计|套件|组件)\\p{Nd}+[\\p{White_Space}\\x{1C}-\\x{1F}]*(?=.+视图|立体图|参考图)"),
            UREGEX_UNIX_LINES, parse_error, status));
        if (U_FAILURE(status))
            throw ProgrammingError(std::string("base_name: pattern does not compile: ") + u_errorName(status));
        return compiled;
    }();
    return *pattern;
}

// --- The order key ---

// A number piece holds its digit values without leading zeros ("007" -> "7"), so it compares by length first.
struct Piece {
    bool text = false;
    std::u32string value;
};
using NaturalKey = std::vector<Piece>;

// Splits text into alternating runs of digits and other characters: "设计12" gives the text "设计" and
// the number "12". Digits of any script become ASCII digits, and numbers stay strings, so a long
// run cannot overflow. A run of zeros gives an empty value, which sorts before every other number.
NaturalKey natural(std::string_view text)
{
    NaturalKey key;
    const std::u32string points = to_code_points(text);
    std::size_t i = 0;
    while (i < points.size()) {
        Piece piece;
        piece.text = u_charDigitValue(UChar32(points[i])) < 0;
        // The first character decides the kind of the piece and so always belongs to it; each
        // outer pass therefore advances `i`.
        for (; i < points.size() && (u_charDigitValue(UChar32(points[i])) < 0) == piece.text; ++i) {
            if (piece.text)
                piece.value.push_back(points[i]);
            else if (!piece.value.empty() || u_charDigitValue(UChar32(points[i])) != 0)
                piece.value.push_back(U'0' + char32_t(u_charDigitValue(UChar32(points[i]))));
        }
        key.push_back(std::move(piece));
    }
    return key;
}

int compare_pieces(const Piece& a, const Piece& b)
{
    // At the same position a number sorts before text.
    if (a.text != b.text)
        return a.text ? 1 : -1;
    // With leading zeros gone, more digits mean a larger number: "9" comes before "10", although
    // plain text order would reverse them.
    if (!a.text && a.value.size() != b.value.size())
        return a.value.size() < b.value.size() ? -1 : 1;
    const int order = a.value.compare(b.value);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool natural_less(const NaturalKey& a, const NaturalKey& b)
{
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (const int order = compare_pieces(a[i], b[i]))
            return order < 0;
    }
    // When all shared pieces are equal the shorter key comes first: "设计" before "设计1".
    return a.size() < b.size();
}

struct OrderKey {
    // Points into the project's member list, so a key is usable only while that list stays
    // unchanged.
    const Json* member = nullptr;  // its `number` orders member views
    NaturalKey group;
    int type = 0;
};

// Views with a member come before those without. Numbers are compared as JSON values, so 2
// precedes 10, and a missing number reads as null and precedes both. Equal numbers or equal groups
// leave the decision to the view type.
bool key_less(const OrderKey& a, const OrderKey& b)
{
    if ((a.member != nullptr) != (b.member != nullptr))
        return a.member != nullptr;
    if (a.member) {
        const Json& number_a = record_entry(*a.member, "number");
        const Json& number_b = record_entry(*b.member, "number");
        if (number_a != number_b)
            return number_a < number_b;
    } else if (natural_less(a.group, b.group)) {
        return true;
    } else if (natural_less(b.group, a.group)) {
        return false;
    }
    return a.type < b.type;
}

// In single mode no view has a member, whatever its meta says.
const Json* grouping_member(const Project& project, const View& view)
{
    return is_single(project) ? nullptr : member(project, meta_entry(view, "member_id"));
}

// Builds each key once, since a key needs a member lookup and a pattern match, and then sorts
// indices so that the keys stay in place while they are compared. The stable sort leaves views
// with equal keys in the order given.
template <typename ViewPointer>
std::vector<ViewPointer> sort_views(const Project& project, std::span<const ViewPointer> views)
{
    std::vector<OrderKey> keys;
    keys.reserve(views.size());
    for (const ViewPointer view : views) {
        OrderKey key;
        key.member = grouping_member(project, *view);
        if (!key.member)
            key.group = natural(view->group);
        key.type = type_position(view->name);
        keys.push_back(std::move(key));
    }
    std::vector<std::size_t> order(views.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&keys](std::size_t a, std::size_t b) { return key_less(keys[a], keys[b]); });
    std::vector<ViewPointer> result;
    result.reserve(views.size());
    for (const std::size_t index : order)
        result.push_back(views[index]);
    return result;
}

}  // namespace

// --- Members and assignment ---

const Json* member(const Project& project, const Json& mid)
{
    // An empty id means "no member" and is refused here, so it cannot match a record whose own id
    // is empty.
    if (!mid.is_string() || mid.get_ref<const std::string&>().empty())
        return nullptr;
    for (const Json& m : members_of(project)) {
        if (m.is_object() && m.contains("id") && m["id"] == mid)
            return &m;
    }
    return nullptr;
}

Json* member(Project& project, const Json& mid)
{
    // The cast only takes off the const that `as_const` added for the lookup; the project is
    // mutable here.
    return const_cast<Json*>(member(std::as_const(project), mid));
}

std::string member_prefix(const Project& project)
{
    const Json& mode = record_entry(project.design_state, "mode");
    if (!mode.is_string())
        throw ProgrammingError("member_prefix: grouping mode is not text");
    return std::string(prefix_of_mode(mode.get_ref<const std::string&>()));
}

std::string member_name(const Project& project, const Json* m, bool with_label)
{
    if (!m || m->empty())
        return "未分组";
    std::string name = member_prefix(project);
    const auto number = m->find("number");
    // A number stored as text is appended without quotes, any other value as its JSON text;
    // without a number the bare prefix remains.
    if (number != m->end())
        name += number->is_string() ? number->get<std::string>() : json_dumps(*number);
    const auto label = m->find("label");
    if (with_label && label != m->end() && label->is_string() && !label->get_ref<const std::string&>().empty())
        name += "（" + label->get<std::string>() + "）";
    return name;
}

Json& add_member(Project& project, std::string_view label)
{
    Json& members = members_of(project);
    // Starting from 0 makes the first member number 1. Gaps are not filled: with 1 and 4 present
    // the next is 5.
    std::uint64_t highest = 0;
    for (const Json& m : members) {
        // The integer and sign tests come before the conversion, because a negative number would
        // wrap to a huge unsigned one and become the highest.
        if (m.is_object() && m.contains("number") && m["number"].is_number_integer() && m["number"] >= 0)
            highest = std::max(highest, m["number"].get<std::uint64_t>());
    }
    Json created = Json::object();
    created["id"] = token();
    created["number"] = highest + 1;
    created["label"] = first_code_points(trim_text(label), MAX_LABEL_LENGTH);
    created["enabled"] = true;
    members.push_back(std::move(created));
    // Taken after the append, because a growing list may move its elements.
    Json& added = members.back();
    project.design_state["current"] = added["id"];
    // `current` moves to each new member, but `basic` stays with the one it already names.
    if (!has_content(project.design_state["basic"]))
        project.design_state["basic"] = added["id"];
    return added;
}

std::string base_name(std::string_view name)
{
    UErrorCode status = U_ZERO_ERROR;
    // The length is passed along because a string_view need not end in a zero byte.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(prefix_pattern().matcher(text, status));
    if (U_FAILURE(status))
        throw ProgrammingError(std::string("base_name: ") + u_errorName(status));
    // The pattern is anchored at the start, so at most one prefix goes; a name that does not match
    // comes back unchanged.
    const icu::UnicodeString replaced = matcher->replaceFirst(icu::UnicodeString(), status);
    if (U_FAILURE(status))
        throw ProgrammingError(std::string("base_name: ") + u_errorName(status));
    std::string result;
    replaced.toUTF8String(result);
    return result;
}

void assign(Project& project, std::span<View* const> views, const Json& mid)
{
    const Json* m = member(project, mid);
    if (!m)
        throw UserError("请先新增并选择分组");
    const Json id = (*m)["id"];
    // Built without the label, so `group` does not depend on it.
    const std::string group = member_name(project, m);
    for (View* view : views) {
        // Written only the first time: a view from group "A" that goes to member 1 and then to
        // member 2 still remembers "A", not "设计1". `set_mode` restores the group from this entry.
        if (!view->meta.contains("ungrouped_name"))
            view->meta["ungrouped_name"] = view->group;
        view->meta["member_id"] = id;
        view->group = group;
        // `view_name` puts the member name in front again; a kept prefix would show as
        // "设计1设计2主视图".
        view->name = base_name(view->name);
    }
}

void assign(Project& project, std::span<View> views, const Json& mid)
{
    std::vector<View*> pointers;
    for (View& view : views)
        pointers.push_back(&view);
    assign(project, pointers, mid);
}

std::vector<const View*> member_views(const Project& project, const Json& mid)
{
    // Compares the stored ids without looking the member up, so views that point to a removed
    // member are still found by its id.
    std::vector<const View*> result;
    for (const View& view : project.views) {
        if (view.meta.is_object() && view.meta.contains("member_id") && view.meta["member_id"] == mid)
            result.push_back(&view);
    }
    return result;
}

std::vector<View*> member_views(Project& project, const Json& mid)
{
    std::vector<View*> result;
    for (const View* view : member_views(std::as_const(project), mid))
        result.push_back(const_cast<View*>(view));
    return result;
}

// --- Order and display names ---

int type_position(std::string_view name)
{
    // The member prefix and outer space go first, so "设计2后视图" is compared as "后视图".
    const std::u32string typed = to_code_points(trim_text(base_name(name)));
    for (std::size_t i = 0; i < VIEW_TYPES.size(); ++i) {
        const std::u32string type = to_code_points(VIEW_TYPES[i]);
        if (typed.compare(0, type.size(), type) != 0)
            continue;
        if (typed.size() == type.size())
            return int(i);
        // In range, because the name starts with the type and is longer than it.
        const char32_t next = typed[type.size()];
        // A type counts only when a separator, space or digit follows: "主视图2" gives 0, while
        // "主视图A" matches no type and ends at 8.
        if (next == U'-' || next == U'_' || next == U'（' || next == U'(' || is_trimmed_space(next) ||
            u_isdigit(UChar32(next)))
            return int(i);
    }
    return int(VIEW_TYPES.size());
}

std::vector<const View*> ordered_views(const Project& project, std::span<const View* const> views)
{
    return sort_views<const View*>(project, views);
}

std::vector<View*> ordered_views(const Project& project, const std::vector<View*>& views)
{
    return sort_views<View*>(project, std::span<View* const>(views));
}

std::vector<const View*> ordered_views(const Project& project)
{
    std::vector<const View*> views;
    for (const View& view : project.views)
        views.push_back(&view);
    return ordered_views(project, std::span<const View* const>(views));
}

std::string view_name(const Project& project, const View& view)
{
    if (is_single(project))
        return view.name;
    return member_name(project, grouping_member(project, view)) + view.name;
}

// --- Import attachment ---

void attach_imports(Project& project, std::span<View> views, const Json& mid)
{
    // Runs before the mode check, so imports in single mode are covered too.
    inherit_backgrounds(project, views);
    if (is_single(project))
        return;
    std::vector<View*> memberless;
    for (View& view : views) {
        // A `member_id` that names no existing member counts as none, so the view is assigned
        // anew.
        if (!member(project, meta_entry(view, "member_id")))
            memberless.push_back(&view);
    }
    // `assign` throws for an unknown member even when it gets no views, so an import with nothing
    // to place has to stop here.
    if (memberless.empty())
        return;
    const bool given = mid.is_string() && !mid.get_ref<const std::string&>().empty();
    assign(project, memberless, given ? mid : record_entry(project.design_state, "current"));
}

// --- Grouping modes and member gates ---

void set_mode(Project& project, std::string_view mode)
{
    const Json key(mode);
    if (!is_mode(key))
        throw UserError("未知的分组方式");
    // Choosing the mode already in force changes nothing; the regrouping below does not run again.
    if (record_entry(project.design_state, "mode") == key)
        return;
    // Has to be stored before any `assign` below, because `member_name` takes its prefix from the
    // stored mode: entering "set" must yield 套件1.
    project.design_state["mode"] = key;

    if (mode == "single") {
        for (View& view : project.views) {
            // Only `group` goes back. The members and each `member_id` stay, so a later
            // multi-member mode finds the views in the same members.
            const Json& former = meta_entry(view, "ungrouped_name");
            if (former.is_string())
                view.group = former.get<std::string>();
        }
        return;
    }

    // Memberless views go by product group: one member per group, free members first, in view order.
    std::map<std::string, Json> group_members;
    // A member is free when this call has not given it to a group and no view points to it. All
    // views are checked, including those the loop has yet to reach, so a member still in use
    // further on is not handed out.
    const auto is_free = [&project, &group_members](const Json& id) {
        for (const auto& [group, mapped] : group_members) {
            if (mapped == id)
                return false;
        }
        for (const View& view : project.views) {
            if (meta_entry(view, "member_id") == id)
                return false;
        }
        return true;
    };
    // Views that already have a member pass through `assign` as well, which renews their group
    // name for the new mode. For memberless groups "A" and "B" with only an unused member 1
    // present, "A" takes member 1 and "B" gets a new member 2.
    for (View& view : project.views) {
        Json mid = meta_entry(view, "member_id");
        if (!member(project, mid)) {
            if (!group_members.count(view.group)) {
                Json chosen;
                for (const Json& m : members_of(project)) {
                    if (m.is_object() && m.contains("id") && is_free(m["id"])) {
                        chosen = m["id"];
                        break;
                    }
                }
                if (chosen.is_null())
                    chosen = add_member(project)["id"];
                group_members[view.group] = chosen;
            }
            // The group is read before `assign` renames it; later views of the same product group
            // still carry the old name and find this entry.
            mid = group_members[view.group];
        }
        View* one[] = {&view};
        assign(project, one, mid);
    }
    // Without views the loop creates no member, yet imports need one to go into.
    if (members_of(project).empty())
        add_member(project);
    // The list is not empty by now, so a `current` that names no member can fall back to the
    // first.
    if (!member(project, record_entry(project.design_state, "current")))
        project.design_state["current"] = members_of(project).front()["id"];
}

int member_selection(const Project& project, const Json& mid)
{
    const Json* m = member(project, mid);
    if (!m || !member_enabled(*m))
        return 0;
    const std::vector<const View*> views = member_views(project, (*m)["id"]);
    if (views.empty())
        return 2;
    // Of three views, three selected give 2, one or two give 1 and none gives 0.
    const auto selected = std::count_if(views.begin(), views.end(), [](const View* v) { return v->selected; });
    if (selected == std::ptrdiff_t(views.size()))
        return 2;
    return selected == 0 ? 0 : 1;
}

void set_member_selected(Project& project, const Json& mid, bool selected)
{
    Json* m = member(project, mid);
    if (!m)
        return;
    (*m)["enabled"] = selected;
    // Views and member are set together, so the two records of the export choice agree afterwards.
    for (View* view : member_views(project, (*m)["id"]))
        view->selected = selected;
}

void sync_member_enabled(Project& project)
{
    if (is_single(project))
        return;
    for (Json& m : members_of(project)) {
        if (!m.is_object() || !m.contains("id"))
            continue;
        const std::vector<View*> views = member_views(project, m["id"]);
        // Here the views decide. A member without views keeps its flag, as there is nothing to
        // derive it from.
        if (!views.empty())
            m["enabled"] = std::any_of(views.begin(), views.end(), [](const View* v) { return v->selected; });
    }
}

// Here the member decides, the reverse of `sync_member_enabled`. For a disabled member with one
// selected view this clears the view, while syncing first would enable the member and leave the
// view selected.
void normalize_member_checks(Project& project)
{
    if (is_single(project))
        return;
    for (Json& m : members_of(project)) {
        if (!m.is_object() || !m.contains("id") || member_enabled(m))
            continue;
        for (View* view : member_views(project, m["id"]))
            view->selected = false;
    }
}

}  // namespace korvex::model
