// app/output/design_ui.h
// What the design bar and the design-group dialogs share with other windows: the grouping-mode icons.
#pragma once

#include <QIcon>

#include <array>
#include <string_view>

namespace korvex::model {
struct Project;
}

namespace korvex::output {

struct ModeIcon {
    std::string_view mode;
    std::string_view glyph;
};
inline constexpr std::array<ModeIcon, 4> MODE_ICONS{{
    {"single", "design-single"}, {"similar", "design-similar"}, {"set", "design-kit"}, {"component", "design-component"}}};

// The blue glyph of the project's grouping mode (an unknown mode shows the single-design glyph); made anew from
// the mode at each call, so widgets showing it rebuild their entries after a mode change.
QIcon group_icon(const model::Project& project);

}  // namespace korvex::output
