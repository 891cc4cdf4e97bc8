// app/output/design_ui.h
// What the design bar and the design-group dialogs share among themselves and with other windows: the
// grouping-mode icons, the muted note and the save / cancel row.
#pragma once

#include "app/model/strict_json.h"
#include "app/shell/dialog_style.h"

#include <QIcon>

#include <array>
#include <string>
#include <string_view>

class QBoxLayout;
class QDialog;

namespace korvex::model {
struct Project;
}

namespace korvex::output {

// Model text (UTF-8) as a QString.
QString qs(std::string_view text);
// A stored text entry, or "" for anything that is no text.
std::string text_of(const model::Json& value);

struct ModeIcon {
    std::string_view mode;
    std::string_view glyph;
};
inline constexpr std::array<ModeIcon, 4> MODE_ICONS{{
    {"single", "design-single"}, {"similar", "design-similar"}, {"set", "design-kit"}, {"component", "design-component"}}};

// The glyph of a mode key; an unknown key gets the single-design glyph.
QString mode_glyph(std::string_view mode);

// The blue glyph of the project's grouping mode (an unknown mode shows the single-design glyph); made anew from
// the mode at each call, so widgets showing it rebuild their entries after a mode change.
QIcon group_icon(const model::Project& project);

// A muted, word-wrapped label without parent.
using shell::note;

// A copy of the project for a dialog's draft, without the undo and redo snapshots a draft never uses.
model::Project working_copy(const model::Project& project);

// Appends the "保存" / "取消" box to `layout`, wired to the dialog's accept (an override included) and reject.
void buttons(QDialog* dialog, QBoxLayout* layout);

}  // namespace korvex::output
