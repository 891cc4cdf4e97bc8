// app/model/design_state.h
// The design-state record: how a project's views are grouped into designs, set pieces or components,
// with the vocabulary tables of the design groups.
#pragma once

#include "app/model/strict_json.h"

#include <array>
#include <string_view>

namespace korvex::model {

struct ModeEntry {
    std::string_view key;
    std::string_view label;
};

// In the order the design bar lists them; "single" is the only single-member mode.
inline constexpr std::array<ModeEntry, 4> MODES{{
    {"single", "单一设计"},
    {"similar", "多个相似设计"},
    {"set", "套件产品"},
    {"component", "组件产品"},
}};

struct MemberPrefix {
    std::string_view mode;
    std::string_view prefix;
};

// The word that begins a member's name: 设计1, 套件2, 组件3.
inline constexpr std::array<MemberPrefix, 4> MEMBER_PREFIXES{{
    {"single", "设计"},
    {"similar", "设计"},
    {"set", "套件"},
    {"component", "组件"},
}};

// The fixed type order of views: the seven standard names, then the reference image.
inline constexpr std::array<std::string_view, 8> VIEW_TYPES{
    "主视图", "后视图", "左视图", "右视图", "俯视图", "仰视图", "立体图", "参考图"};

// Is `mode` a key of MODES? Non-text values are not.
bool is_mode(const Json& mode);

// The prefix of MEMBER_PREFIXES for a mode key; ProgrammingError for anything else.
std::string_view prefix_of_mode(std::string_view mode);

// A new record: {"mode": "single", "members": [], "current": "", "basic": "", "representative_uid": "",
// "omissions": [], "gui_enabled": false}.
Json default_state();

// A new, validated and normalised copy of a stored or edited record; `value` is never changed.
// Throws UserError with the sentence of the first failing check.
Json clean_state(const Json& value);

// The truth value of a stored flag (`enabled`, `gui_enabled`): false for null, false, zero, empty text, empty
// list and empty record, true for everything else.
bool is_true(const Json& value);

// Whether a stored reference (`current`, `basic`, a `member_id`, `representative_uid`) holds something:
// anything but null, false, zero and empty text.
bool has_content(const Json& value);

// An entry of a record, or null when it is absent or `record` is no record; safe on const records.
const Json& record_entry(const Json& record, std::string_view key);

// A member's export gate; a member without `enabled` counts as enabled, as cleaning makes it.
bool member_enabled(const Json& member);

}  // namespace korvex::model
