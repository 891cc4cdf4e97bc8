// app/shell/theme.h
// Themed glyph icons and their refresh after a style switch, and the Chinese interface font.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QApplication;
class QLabel;

namespace korvex::shell {

// Offered by widgets and item delegates whose looks derive from the theme beyond their icons: the icon refresh
// calls it after every style switch, with the owner's signals blocked. Re-read COLORS and icon() here.
class ThemeRefresh {
public:
    virtual ~ThemeRefresh() = default;
    virtual void refresh_theme() = 0;
};

// assets/icons under the program folder.
const std::filesystem::path& ICONS();

// The icon folder of `theme_id`; empty means the theme in force. Throws ProgrammingError for an unknown id.
QString icon_directory(const QString& theme_id = {});

// The glyph `name` of the theme in force: Off state in `color`, On state in `active` ("blue" shows "accent"),
// disabled in "muted". Equal arguments in one theme give icons with equal cache keys.
QIcon icon(const QString& name, const QString& color = QStringLiteral("normal"),
           const QString& active = QStringLiteral("blue"));
QIcon _themed_icon(const QString& theme_id, const QString& name, const QString& color, const QString& active);

// Shows the glyph on the label at width x height logical pixels and records it, so a style switch redraws it.
void set_label_icon(QLabel* label, const QString& name, const QString& color = QStringLiteral("normal"),
                    int width = 18, std::optional<int> height = std::nullopt);

namespace detail {
void decorate_button(QAbstractButton* button, const QString& name, const QString& color, const QString& role);
}

// Icon (18 x 18), pointing-hand cursor and, when given, the style-sheet `role`; returns the button.
//   auto* next = decorate(new QPushButton("下一个"), "chevron-down", "blue");
template <class Button>
Button* decorate(Button* button, const QString& name, const QString& color = QStringLiteral("normal"),
                 const QString& role = {})
{
    detail::decorate_button(button, name, color, role);
    return button;
}

// Records how `value` was built, so the refresh can build it again for the next theme. Returns `value`.
QIcon _remember_icon(const QIcon& value, const QString& kind, const QStringList& args);

// Icons of kinds built outside the shell (the model viewport's "cube" icons) register how to rebuild them.
using IconBuilder = std::function<QIcon(const QStringList& args)>;
void register_icon_kind(const QString& kind, IconBuilder builder);

// The icon that should replace `value` now, or nothing when it is unknown or already current.
std::optional<QIcon> refreshed_icon(const QIcon& value);

// Refresh semantic glyphs without emitting project-edit signals.
void refresh_widget_icons(QApplication* app);

// A box with an arrow glyph ("arrow-" + direction) over its right part.
QIcon rotation_icon(const QString& direction);

// The interface font.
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

}  // namespace korvex::shell
