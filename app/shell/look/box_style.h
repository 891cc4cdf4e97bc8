// app/shell/look/box_style.h
// The interface font, and the style every message box gets: font, palette, Chinese buttons, details that fit.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <vector>

class QMessageBox;

namespace korvex::shell {

// The interface font: the first usable of the installed system fonts, the program's own, then common ones.
const std::filesystem::path& FONT_DIR();
std::vector<std::filesystem::path> UI_FONTS();

struct FontCandidates {
    QStringList preferred;                    // tried first, when installed
    std::vector<std::filesystem::path> files; // the program's own font files
    QStringList fallbacks;                    // tried last, when installed
};
FontCandidates default_font_candidates();

// Does Qt render `family` under its own name, in normal and bold, with every glyph of the interface sample?
bool _valid_family(const QString& family);

// The first qualifying family of `candidates`; throws UserError with the font failure text when none is.
QString resolve_ui_font(const FontCandidates& candidates);

// resolve_ui_font over the default candidates, cached for the process after the first success.
QString load_ui_font();

// Installs the wheel guard and the Chinese standard texts, sets the interface font at 10 points and applies the
// palette; returns the family.
QString apply_ui_font();

// Message boxes shown where no window has set the application up (launchers, uninstaller, the runtime's other
// modes and failed starts) get the Chinese buttons and the interface font too, without a font failing the box.
void style_message_boxes();

// Gives the details pane of a message box the width of its longest line (at least 420 px, at most 900 px and 70 %
// of the screen), so paths and reports read whole instead of word by word.
void fit_details(QMessageBox* box);

}  // namespace korvex::shell
