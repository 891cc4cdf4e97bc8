// app/shell/theme.h
// Themed glyph icons and their refresh after a style switch.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>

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

}  // namespace korvex::shell
