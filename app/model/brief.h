// app/model/brief.h
// The short description (简要说明) of a design: its clause tables, defaults and the one validation.
#pragma once

#include "app/model/strict_json.h"

#include <array>
#include <string_view>

namespace korvex::model {

struct BriefField {
    std::string_view key;
    std::string_view label;     // lead-in words in the document; also the field's name in messages
    std::size_t max_length = 0; // in code points
};

// The four fixed clauses, in document order.
inline constexpr std::array<BriefField, 4> FIELDS{{
    {"product_name", "本外观设计产品的名称为", 80},
    {"design_points", "本外观设计产品的设计要点", 400},
    {"use", "本外观设计产品主要用于", 300},
    {"representative", "最能表明本外观设计设计要点的图片或照片", 80},
}};

// The nine optional clauses; `other` allows more than its neighbours.
inline constexpr std::array<BriefField, 9> EXTRA_FIELDS{{
    {"set_description", "套件补充说明", 1200},
    {"components", "组件说明", 1200},
    {"change_state", "变化状态", 1200},
    {"reference_note", "参考图说明", 1200},
    {"other", "其他说明", 2000},
    {"gui_use", "界面用途", 1200},
    {"gui_region", "界面区域", 1200},
    {"gui_interaction", "交互方式", 1200},
    {"gui_states", "界面状态变化", 1200},
}};

// A new record: the thirteen keys of FIELDS then EXTRA_FIELDS; design_points "形状", representative "立体图",
// the rest empty.
Json default_brief();

// A new record with exactly the keys of default_brief, each value trimmed, checked and with inner white space
// collapsed to one blank; missing keys take their defaults, unknown keys are dropped, `data` is not changed.
// The length is counted after trimming and before collapsing. Fails with a UserError:
//   简要说明“<label>”内容过长，请控制在<max>字以内。     简要说明包含无效控制字符。
// and with a ProgrammingError when `data` is not an object.
Json clean_brief(const Json& data);

}  // namespace korvex::model
