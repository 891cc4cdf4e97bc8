// app/three_d/turn_controls.h
// The model dialog's six quarter-turn buttons: each asks the dialog to turn its observation camera by 90° about
// the picture's axes; the user then confirms the orientation with the dialog's adopt button.
#pragma once

#include <QString>

#include <array>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

class QBoxLayout;
class QPushButton;

namespace korvex::three_d {

struct TurnControl {
    std::string_view key;  // a direction word of quarter_turn()
    std::string_view label;
    std::string_view hint;
};
inline constexpr std::array<TurnControl, 6> TURN_CONTROLS{{
    {"roll_left", "逆时针转90°", "在画面内逆时针旋转90°"},
    {"roll_right", "顺时针转90°", "在画面内顺时针旋转90°"},
    {"left", "向左转90°", "绕当前画面的竖直轴向左转90°，使右侧朝向你"},
    {"right", "向右转90°", "绕当前画面的竖直轴向右转90°，使左侧朝向你"},
    {"up", "向上转90°", "绕当前画面的水平轴向上翻转90°"},
    {"down", "向下转90°", "绕当前画面的水平轴向下翻转90°"},
}};

// The buttons by key, in table order.
using TurnButtons = std::vector<std::pair<std::string_view, QPushButton*>>;

// Gives the adopt button its glyph, builds the six buttons into `layout` (stretch 1 each) with their tool tips
// for "设为主视图"; a click calls `turn_model` with the button's key.
TurnButtons direction_buttons(QPushButton* adopt_button, std::function<void(std::string_view key)> turn_model,
                              QBoxLayout* layout);

// "<hint>，再点击“<adopt_text>”确认。" on every button; called again whenever the adopt button's text changes.
void direction_tooltips(const TurnButtons& buttons, const QString& adopt_text);

}  // namespace korvex::three_d
