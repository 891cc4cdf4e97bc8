// app/shell/look/ui_style.h
// The semantic colours of the two interface styles, the live colour table, the application palette and style sheet.
#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <string_view>
#include <utility>
#include <vector>

class QApplication;

namespace korvex::shell {

struct ColorEntry {
    const char* key;
    const char* value;  // "#1F5FBF"
};

inline constexpr std::size_t COLOR_COUNT = 53;
using ThemeColors = std::array<ColorEntry, COLOR_COUNT>;

struct ThemeEntry {
    const char* id;
    const ThemeColors* colors;
};
struct ThemeText {
    const char* id;
    const char* text;
};

extern const ThemeColors GRAY;
extern const ThemeColors CLASSIC;
// The one authority on which theme ids exist, in menu order.
extern const std::array<ThemeEntry, 2> THEMES;
inline constexpr std::array<ThemeText, 2> THEME_LABELS{{{"style2", "A.经典灰白"}, {"classic_color", "B.简约蓝白"}}};
inline constexpr std::array<ThemeText, 2> THEME_ICON_FOLDERS{{{"style2", "color"}, {"classic_color", "color"}}};
inline constexpr const char* DEFAULT_THEME = "style2";

// The colours of `theme_id`, or null when no such theme exists.
const ThemeColors* theme_colors(std::string_view theme_id);
// The entry of `theme_id` in one of the id tables above, or null.
const char* theme_text(const std::array<ThemeText, 2>& table, std::string_view theme_id);

// The live colour table. Every holder sees the same store; a style switch refills it in place, so painters look
// colours up each time they paint and keep no copy.  COLORS["brand"] -> "#1F5FBF", COLORS.color("brand") -> QColor
class ColorTable {
public:
    using Store = std::vector<std::pair<std::string, QString>>;
    // Throws ProgrammingError for a key that no theme has.
    QString operator[](std::string_view key) const;
    QColor color(std::string_view key) const { return QColor((*this)[key]); }
    bool contains(std::string_view key) const;
    std::size_t size() const { return store().size(); }
    Store::const_iterator begin() const { return store().begin(); }
    Store::const_iterator end() const { return store().end(); }

private:
    static const Store& store();
};
inline constexpr ColorTable COLORS{};

QString current_theme();

// Makes COLORS the table of `theme_id`. An unknown id throws UserError "未知界面风格：<id>" and changes nothing.
void select_colors(const QString& theme_id);

// The style-sheet template, its "@key@" colour tokens and "@ICONS@" folder tokens unfilled.
QString style_template();

// The application style sheet filled from COLORS; `icons` is the theme's icon folder for the glyph URLs.
QString build_style(const QString& icons);

// Sets the application palette from COLORS.
void apply_palette(QApplication* app);

}  // namespace korvex::shell
