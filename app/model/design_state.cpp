/*
 * Validates and normalises the stored grouping of a design, and offers tolerant readers for such
 * records. clean_state overlays the stored entries on default_state, then cleans members before
 * anything that refers to them, because the collected ids decide whether an omission, the current
 * member or the basic design points at a real member. Structural damage throws a UserError, while
 * a dangling current or basic is just cleared. is_true and has_content define how loosely typed
 * values count as set.
 */
#include "app/model/design_state.h"

#include "app/model/text.h"
#include "platform/errors.h"

#include <cstdint>
#include <set>
#include <string>

namespace korvex::model {

namespace {

// Both limits are in code points and apply after trimming.
constexpr std::size_t MAX_LABEL_LENGTH = 100;
constexpr std::size_t MAX_REASON_LENGTH = 600;

// Top-level entries outside this list are dropped by clean_state, unlike extra entries inside a
// member or omission.
constexpr std::array<std::string_view, 7> STATE_KEYS{
    "mode", "members", "current", "basic", "representative_uid", "omissions", "gui_enabled"};

// Stored labels and reasons should be text; anything else is read as its JSON text, null as nothing.
std::string text_of(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    return json_dumps(value);
}

// Member numbers are whole JSON numbers of at least 1; 1.0, true and "1" are not.
bool read_member_number(const Json& value, std::uint64_t& number)
{
    // The unsigned case must come first: is_number_integer is true for unsigned values as well,
    // and one above the int64 range would turn negative in the signed read.
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
        return number >= 1;
    }
    if (value.is_number_integer()) {
        const auto signed_number = value.get<std::int64_t>();
        if (signed_number < 1)
            return false;
        number = std::uint64_t(signed_number);
        return true;
    }
    return false;
}

// The match is exact, so case and surrounding blanks matter.
bool is_view_type(const Json& value)
{
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    for (const std::string_view type : VIEW_TYPES) {
        if (text == type)
            return true;
    }
    return false;
}

// The known entries first, in their order, then whatever else the stored record carried.
Json ordered_record(const Json& stored, const Json& known)
{
    // Starting from `known` puts the cleaned values ahead and lets them win: a stored " A " under
    // "label" can't replace the trimmed "A".
    Json result = known;
    for (const auto& [key, entry] : stored.items()) {
        if (!result.contains(key))
            result[key] = entry;
    }
    return result;
}

// `ids` and `numbers` collect what earlier members used, so one pair of sets must serve the whole
// list. On success they also hold this member's id and number.
Json clean_member(const Json& stored, std::set<std::string>& ids, std::set<std::uint64_t>& numbers)
{
    // The test for each key comes before its read, as operator[] on a const record requires the
    // key to exist.
    if (!stored.is_object() || !stored.contains("id") || !stored["id"].is_string() ||
        stored["id"].get_ref<const std::string&>().empty())
        throw UserError("分组标识无效");
    std::uint64_t number = 0;
    if (!stored.contains("number") || !read_member_number(stored["number"], number))
        throw UserError("分组编号必须是正整数");
    const auto& id = stored["id"].get_ref<const std::string&>();
    // Either clash is enough: two members may share neither an id nor a number, even if the other
    // value differs.
    if (ids.count(id) || numbers.count(number))
        throw UserError("分组编号重复");
    ids.insert(id);
    numbers.insert(number);

    const std::string label = trim_text(stored.contains("label") ? text_of(stored["label"]) : std::string());
    // A missing "enabled" means yes, but a stored null means no, since is_true(null) is false.
    // member_enabled follows the same rule.
    const bool enabled = !stored.contains("enabled") || is_true(stored["enabled"]);
    if (code_point_length(label) > MAX_LABEL_LENGTH || has_control_characters(label))
        throw UserError("分组名称过长或包含无效字符");

    Json known = Json::object();
    known["id"] = stored["id"];
    known["number"] = stored["number"];
    known["label"] = label;
    known["enabled"] = enabled;
    return ordered_record(stored, known);
}

// Needs the complete set of member ids, so it can run only after the whole member list is cleaned.
Json clean_omission(const Json& stored, const std::set<std::string>& ids)
{
    if (!stored.is_object() || !stored.contains("view") || !is_view_type(stored["view"]))
        throw UserError("省略视图类型无效");
    if (stored.contains("member_id")) {
        const Json& mid = stored["member_id"];
        // Null, "", 0 and false mean that no member is named and pass. An empty list or object
        // counts as content, isn't text and is therefore refused.
        if (has_content(mid) && !(mid.is_string() && ids.count(mid.get<std::string>())))
            throw UserError("省略说明所属分组不存在");
    }
    const std::string reason = trim_text(stored.contains("reason") ? text_of(stored["reason"]) : std::string());
    if (code_point_length(reason) > MAX_REASON_LENGTH)
        throw UserError("每条省略原因请控制在600字以内");
    if (has_control_characters(reason))
        throw UserError("省略原因包含无效控制字符");

    Json known = Json::object();
    // The key is copied only if it was stored, so a record without a member doesn't gain an empty
    // one.
    if (stored.contains("member_id"))
        known["member_id"] = stored["member_id"];
    known["view"] = stored["view"];
    known["reason"] = reason;
    return ordered_record(stored, known);
}

}  // namespace

bool is_mode(const Json& mode)
{
    if (!mode.is_string())
        return false;
    for (const ModeEntry& entry : MODES) {
        if (mode.get_ref<const std::string&>() == entry.key)
            return true;
    }
    return false;
}

std::string_view prefix_of_mode(std::string_view mode)
{
    for (const MemberPrefix& entry : MEMBER_PREFIXES) {
        if (entry.mode == mode)
            return entry.prefix;
    }
    // Reaching this is a caller's mistake, not bad user data; text from a file has to pass is_mode
    // first.
    throw ProgrammingError("prefix_of_mode: unknown grouping mode '" + std::string(mode) + "'");
}

// Sets an entry for each of STATE_KEYS, which lets clean_state read them without testing for
// presence.
Json default_state()
{
    Json state = Json::object();
    state["mode"] = "single";
    state["members"] = Json::array();
    state["current"] = "";
    state["basic"] = "";
    state["representative_uid"] = "";
    state["omissions"] = Json::array();
    state["gui_enabled"] = false;
    return state;
}

// Works on a copy and returns it, so a throw halfway leaves `value` as it was. representative_uid
// and gui_enabled are taken over unchecked.
Json clean_state(const Json& value)
{
    if (!value.is_object())
        throw UserError("设计分组数据无效");
    Json state = default_state();
    for (const std::string_view key : STATE_KEYS) {
        const auto found = value.find(std::string(key));
        if (found != value.end())
            state[std::string(key)] = *found;
    }
    if (!is_mode(state["mode"]))
        throw UserError("未知的设计分组方式");
    // A list is what every writer stores; any other form is a damaged record.
    if (!state["members"].is_array() || !state["omissions"].is_array())
        throw UserError("设计分组数据无效");

    // Filled by clean_member in the loop below, then used to check current, basic and the
    // omissions.
    std::set<std::string> ids;
    std::set<std::uint64_t> numbers;
    Json members = Json::array();
    for (const Json& stored : state["members"])
        members.push_back(clean_member(stored, ids, numbers));
    // Replaced only after the loop, which is still reading the old list.
    state["members"] = std::move(members);

    for (const char* key : {"current", "basic"}) {
        Json& entry = state[key];
        // An id no member has becomes "", so a deleted member doesn't make the project unreadable.
        // A stored null has no content and stays null.
        if (has_content(entry) && !(entry.is_string() && ids.count(entry.get<std::string>())))
            entry = "";
    }

    Json omissions = Json::array();
    for (const Json& stored : state["omissions"])
        omissions.push_back(clean_omission(stored, ids));
    state["omissions"] = std::move(omissions);
    return state;
}

const Json& record_entry(const Json& record, std::string_view key)
{
    // A shared null that outlives the call, so a reference can be returned for missing entries and
    // for records that aren't objects. A found entry is a reference into `record` and lives no
    // longer than it does.
    static const Json ABSENT;
    if (!record.is_object())
        return ABSENT;
    const auto found = record.find(key);
    return found != record.end() ? *found : ABSENT;
}

bool member_enabled(const Json& member)
{
    // A value that isn't an object counts as enabled, just like a member without the entry.
    return !member.is_object() || !member.contains("enabled") || is_true(member["enabled"]);
}

// Differs from is_true only for empty lists, objects and binaries, which count as content here.
// That lets the id checks refuse a stored [] instead of taking it for "not set".
bool has_content(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return true;
    default:
        return is_true(value);
    }
}

// Tests for being non-empty or non-zero, not for the meaning of a text: "false" and "0" are true,
// while "", 0, 0.0, [] and {} are false.
bool is_true(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
        return value.get<double>() != 0.0;
    case Json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return !value.empty();
    }
    return true;
}

}  // namespace korvex::model
