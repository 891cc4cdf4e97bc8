/*
 * Holds the colour tables of the two themes, keeps one live copy of the chosen one, and makes the
 * application's style sheet and palette from it. The fixed tables are a shared base with a short
 * list of changes laid over it. select_colors refills the live copy from one of them, and lookups
 * read that copy. A theme switch therefore has an order: select the colours first, then build the
 * style text and apply the palette again, since results made earlier keep the old colours.
 */
#include "app/shell/look/ui_style.h"

#include "platform/errors.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QRegularExpression>
#include <QStyle>

namespace korvex::shell {

namespace {

// Has to change together with the rows of BASE: a row too many does not compile, and a row too few
// leaves an empty entry at the end whose key merged would then read. The finished tables need room
// for these entries and the four workspace keys, 49 + 4 = 53.
constexpr std::size_t BASE_COUNT = 49;
using BaseColors = std::array<ColorEntry, BASE_COUNT>;

// The entries both themes start from (the style2 values).
constexpr BaseColors BASE{{
    {"surface", "#FFFFFF"},
    {"surface_soft", "#F6F7F8"},
    {"surface_header", "#F0F1F3"},
    {"text", "#1F252C"},
    {"heading", "#151A20"},
    {"muted", "#5B636D"},
    {"border", "#D6D9DE"},
    {"divider", "#E7E9EC"},
    {"border_hover", "#A9B0B8"},
    {"brand", "#1F5FBF"},
    {"brand_hover", "#1A52A6"},
    {"brand_pressed", "#15458C"},
    {"selected", "#E7EEF9"},
    {"selected_hover", "#DCE6F6"},
    {"selected_text", "#174C97"},
    {"focus", "#1F5FBF"},
    {"disabled_text", "#8E959E"},
    {"disabled_surface", "#F1F2F4"},
    {"primary_disabled", "#C9D6EA"},
    {"primary_disabled_text", "#56657A"},
    {"danger", "#B42318"},
    {"danger_surface", "#FDF1F0"},
    {"danger_border", "#EBC2BE"},
    {"danger_pressed", "#FBE3E1"},
    {"success", "#1B7A45"},
    {"success_surface", "#E8F4EC"},
    {"status_success", "#1B7A45"},
    {"warning", "#8A4F07"},
    {"warning_surface", "#FFF7E8"},
    {"warning_border", "#EACD96"},
    {"segment_base", "#E6E8EB"},
    {"tool_border", "#9DB6DE"},
    {"check_border", "#8B939D"},
    {"check_disabled", "#B3C2D8"},
    {"scrollbar", "#C7CCD2"},
    {"scrollbar_hover", "#9AA2AC"},
    {"progress", "#5F8FD6"},
    {"switch_off", "#C5CAD1"},
    {"action_text", "#1F252C"},
    {"header_text", "#1F252C"},
    {"header_focus", "#A9B0B8"},
    {"icon", "#3A4350"},
    {"pencil_hover", "#EEF0F3"},
    {"tooltip_background", "#1F252C"},
    {"tooltip_text", "#FFFFFF"},
    {"accent_text", "#1F5FBF"},
    {"preview_shadow", "#DDE0E4"},
    {"guide", "#CD7478"},
    {"guide_selected", "#B85258"},
}};

// BASE has no workspace keys, so each theme's list of changes must supply all four; the style
// sheet and the palette both ask for "workspace". None of these rows replaces anything, so they
// follow the base as entries 50 to 53.
constexpr std::array<ColorEntry, 4> GRAY_WORKSPACES{{
    {"workspace", "#ECEDEF"},
    {"preview_workspace", "#ECEDEF"},
    {"extraction_workspace", "#ECEDEF"},
    {"photo_workspace", "#ECEDEF"},
}};

// Replaces or adds, in this order: keys of the base keep their place, new keys follow the base.
constexpr std::array<ColorEntry, 17> CLASSIC_CHANGES{{
    {"workspace", "#EDF2F8"},
    {"surface_soft", "#F5F8FC"},
    {"surface_header", "#EAF0F8"},
    {"text", "#1C2A3A"},
    {"heading", "#12243A"},
    {"muted", "#52647A"},
    {"action_text", "#1C2A3A"},
    {"border", "#D0DAE6"},
    {"divider", "#E3E9F1"},
    {"border_hover", "#9FB2CA"},
    {"segment_base", "#E1E9F3"},
    {"disabled_surface", "#EFF3F8"},
    {"scrollbar", "#C3CFDD"},
    {"scrollbar_hover", "#93A6BE"},
    {"preview_workspace", "#EDF2F8"},
    {"extraction_workspace", "#EDF2F8"},
    {"photo_workspace", "#EDF2F8"},
}};

// Copies the base, then lays the changes over it one at a time: a known key gets its new value at
// its old place, a new key is appended. In CLASSIC_CHANGES "workspace" is new and lands at index
// 49, while "surface_soft" only changes its value at index 1. Its 17 rows come to 13 replacements
// and 4 additions, so the result has 53 entries in the same key order as the gray table.
template <std::size_t N>
constexpr ThemeColors merged(const BaseColors& base, const std::array<ColorEntry, N>& changes)
{
    // count marks how much of the table is filled. ThemeColors has to be as long as the base plus
    // the new keys: a longer table would end in empty entries, a shorter one would be written past
    // its end.
    ThemeColors table{};
    std::size_t count = 0;
    for (const ColorEntry& entry : base)
        table[count++] = entry;
    for (const ColorEntry& change : changes) {
        bool replaced = false;
        // Entries appended so far are searched too, so a key listed twice among the changes keeps
        // a single place and takes the later value.
        for (std::size_t i = 0; i < count; ++i) {
            // The string_view makes this a comparison of characters, wherever the two literals are
            // stored.
            if (std::string_view(table[i].key) == change.key) {
                table[i].value = change.value;
                replaced = true;
            }
        }
        if (!replaced)
            table[count++] = change;
    }
    return table;
}

// The one colour table that changes while the program runs, filled from the default theme on the
// first call. Its entries are made from the fixed table, so it can be cleared and refilled without
// touching GRAY or CLASSIC. It is handed out by reference and without a lock, so a theme change
// must not run while another thread looks colours up.
ColorTable::Store& live_store()
{
    static ColorTable::Store store = [] {
        ColorTable::Store initial;
        // theme_colors answers null for an unknown id and the result is dereferenced at once, so
        // DEFAULT_THEME has to stay the id of a row in THEMES.
        for (const ColorEntry& entry : *theme_colors(DEFAULT_THEME))
            initial.emplace_back(entry.key, QString::fromLatin1(entry.value));
        return initial;
    }();
    return store;
}

// The id that belongs to the contents of live_store. Both start from DEFAULT_THEME and
// select_colors changes both, so current_theme names the colours that a lookup gets.
QString& current_id()
{
    static QString id = QString::fromLatin1(DEFAULT_THEME);
    return id;
}

}  // namespace

// The base values unchanged, with the four gray workspaces behind them.
const ThemeColors GRAY = merged(BASE, GRAY_WORKSPACES);
// Brand, selection, danger, success and warning colours are not among the changes, so editing one
// of them in BASE shows in both themes.
const ThemeColors CLASSIC = merged(BASE, CLASSIC_CHANGES);
// The ids are what select_colors accepts, so renaming one turns any id kept elsewhere into an
// unknown theme. The rows point at the two tables above, which live as long as the program. A
// third theme needs its table, its row, a larger array here and a larger one in theme_text, whose
// tables also hold two rows.
const std::array<ThemeEntry, 2> THEMES{{{"style2", &GRAY}, {"classic_color", &CLASSIC}}};

// Finds a fixed table by its exact id: "classic_color" gives CLASSIC, while "Classic_Color" or an
// empty id gives null. A caller must test for null unless the id is known to be listed. The
// pointer stays good across theme changes, because a switch writes to the live store and not to
// these tables.
const ThemeColors* theme_colors(std::string_view theme_id)
{
    for (const ThemeEntry& entry : THEMES)
        if (theme_id == entry.id)
            return entry.colors;
    return nullptr;
}

// The same lookup over a table of texts that the caller passes in. The first row with the id wins,
// and null means that the table has no row for the theme, so test the result before using it as a
// string. The text itself belongs to the table.
const char* theme_text(const std::array<ThemeText, 2>& table, std::string_view theme_id)
{
    for (const ThemeText& entry : table)
        if (theme_id == entry.id)
            return entry.text;
    return nullptr;
}

// Readers get the store as const; the writable reference stays inside the unnamed namespace, where
// select_colors uses it.
const ColorTable::Store& ColorTable::store()
{
    return live_store();
}

// Walks the live store to the key and returns a copy of its value, which outlives a later theme
// change but keeps the old colour. "workspace" gives "#ECEDEF" in the gray theme and "#EDF2F8" in
// the classic one. An unknown key throws instead of giving an empty text, so a misspelt name shows
// at its first use and not as a colour that silently fails to apply.
QString ColorTable::operator[](std::string_view key) const
{
    for (const auto& [name, value] : store())
        if (name == key)
            return value;
    throw ProgrammingError("COLORS: no colour named " + std::string(key));
}

// Asks for a key without the exception that operator[] throws. The answer concerns the live theme,
// but both themes have the same 53 keys, so a switch does not change it.
bool ColorTable::contains(std::string_view key) const
{
    for (const auto& entry : store())
        if (entry.first == key)
            return true;
    return false;
}

QString current_theme()
{
    return current_id();
}

// Makes another theme the live one. Only the store and the id change here: a style sheet already
// built and a palette already set keep their colours until build_style and apply_palette run
// again. Selecting the current theme once more refills the store with equal values.
void select_colors(const QString& theme_id)
{
    // Looked up before anything is cleared, so an unknown id throws while the old theme is still
    // whole.
    const ThemeColors* colors = theme_colors(theme_id.toStdString());
    if (colors == nullptr)
        throw UserError("未知界面风格：" + theme_id.toStdString());
    // Refilled in place: every holder of COLORS reads the new theme on its next lookup.
    ColorTable::Store& store = live_store();
    // Ends every iterator and reference into the store, so no caller may hold one across a theme
    // change. Until the loop below is through, a lookup would miss keys.
    store.clear();
    for (const ColorEntry& entry : *colors)
        store.emplace_back(entry.key, QString::fromLatin1(entry.value));
    // Recorded after the refill, so the new id is not reported before all of its colours are in
    // place.
    current_id() = theme_id;
}

// The program's style sheet with @key@ where a themed colour belongs and @ICONS@ where the icon
// folder belongs; it has to pass through build_style before Qt can use it. A token must match a
// colour key letter for letter, so a new one needs a row in BASE or in the changes of both themes.
// The "white" text on brand-coloured buttons is written out and does not follow the theme.
QString style_template()
{
    // The order of the rules counts: in Qt the more specific selector wins, and of two equally
    // specific ones the later. The plain button rules must therefore stay ahead of the role rules,
    // and the :disabled rules behind both. The :disabled rule also names roles such as editTool,
    // because [role="editTool"]:checked is more specific than a plain QPushButton:disabled and
    // would leave a checked, disabled tool in its checked colours.
    return QStringLiteral(R"QSS(
QWidget { font-size: 13px; color: @text@; }
QMainWindow, QDialog, QWidget#mainRoot, QWidget#modelBody { background: @workspace@; }
QLabel { background: transparent; border: none; }

QLabel[muted="true"], QLabel[role="supportNote"] { font-size: 12px; color: @muted@; }
QLabel#applicationTitle { font-size: 18px; font-weight: 700; color: @heading@; }
QLabel#aboutBrandTitle { font-size: 22px; font-weight: 700; color: @heading@; }
QLabel#orientationTitle, QLabel#dialogTitle, QLabel[role="dialogHeading"] { font-size: 18px; font-weight: 700; color: @heading@; }
QLabel#emptyTitle { font-size: 18px; font-weight: 700; color: @heading@; }
QLabel[role="listTitle"] { font-size: 15px; font-weight: 700; color: @heading@; }
QLabel[role="sectionTitle"], QLabel[role="scaleSectionTitle"] { font-size: 14px; font-weight: 700; color: @heading@; }
QLabel[role="cardTitle"] { font-size: 13px; font-weight: 700; color: @heading@; }
QLabel#applicationSubtitle, QLabel[role="cardNote"] { font-size: 12px; color: @muted@; }
QLabel#versionBadge { background: @selected@; color: @selected_text@; font-size: 11px; font-weight: 700; border-radius: 3px; padding: 1px 5px; }
QLabel[role="headingIcon"], QLabel[role="importIcon"] { background: @surface_header@; border-radius: 6px; }
QLabel[role="importIcon"][tone="red"] { background: @danger_surface@; }
QLabel[state="success"] { color: @status_success@; }
QLabel#exportWarnings { background: @warning_surface@; color: @warning@; border: 1px solid @warning_border@; border-left: 3px solid @warning@; border-radius: 5px; padding: 6px; }
QLabel#exportMessage { background: @danger_surface@; color: @danger@; border: 1px solid @danger_border@; border-radius: 5px; padding: 8px; }
QLabel#exportMessage[success="true"] { background: @success_surface@; color: @success@; border-color: @success@; }
QDialog#cadImportDialog QLabel#cadWarning { background: @warning_surface@; color: @warning@; border: 1px solid @warning_border@; border-left: 3px solid @warning@; border-radius: 4px; padding: 8px 10px; }
QLabel#photoNotice { background: @surface_header@; border: 1px solid @border@; border-radius: 6px; padding: 7px 9px; }
QLabel#manualInstruction { background: @surface_header@; color: @heading@; border: 1px solid @border@; border-radius: 5px; padding: 6px 9px; }
QLabel#exportTitle { font-size: 16px; font-weight: 600; color: @heading@; }
QLabel#photoPanelCaption { font-size: 12px; color: @muted@; min-height: 18px; }
QLabel#extractionScaleNoticeText { color: @warning@; font-size: 12px; }
QLabel#scaleNoticeText { color: @heading@; font-size: 13px; }
QFrame#scaleNotice[warning="true"] QLabel#scaleNoticeText { color: @warning@; }
QDialog#cadImportDialog QLabel#cadDiagnostic { font-size: 12px; }
QDialog#cadImportDialog QLabel#cadSummary { font-size: 13px; }
QDialog#modelDialog QLabel[role="viewTileName"] { font-size: 13px; }
QFrame#inlineDimension QLabel { font-size: 13px; }
QWidget#partsPanel QLabel[muted="true"], QWidget#extractionNotice QLabel[muted="true"], QFrame#inlineDimension QLabel[muted="true"] { font-size: 12px; }
QWidget#extractionNotice QLabel[role="sectionTitle"] { color: @warning@; }
QDialog#manualScaleDialog QLabel[muted="true"], QDialog#scaleDialog QLabel[muted="true"], QDialog#scaleDialog QLabel[role="supportNote"] { color: @text@; }

QWidget[role="surface"], QWidget#emptyCanvas, QWidget#partsPanel, QWidget#candidatePanel, QWidget#modelViewer, QWidget#sixViewPanel, QWidget#photoPanel, QFrame#scaleNamingPanel, QFrame#aspectSettings, QFrame#manualViewPanel, QFrame#manualSettings { background: @surface@; border: 1px solid @border@; border-radius: 6px; }
QFrame#feedbackDiagnostics, QFrame#inlineDimension, QFrame#sizeCard, QFrame#scaleNotice { background: @surface_soft@; border: 1px solid @border@; border-radius: 6px; }
QFrame#scaleNotice[warning="true"] { background: @warning_surface@; border-color: @warning_border@; }
QWidget#extractionNotice { background: @warning_surface@; border: 1px solid @warning_border@; border-radius: 6px; }
QFrame#extractionScaleNotice { background: @warning_surface@; border: 1px solid @warning_border@; border-radius: 4px; }
QDialog#kxAboutDialog, QDialog#kxFeedbackDialog, QWidget#feedbackBody, QDialog#kxExportDialog, QWidget#exportBody, QDialog#cadImportDialog, QWidget#inspectorPage { background: @surface@; }
QWidget#brushControls { background: @surface_soft@; }
QScrollArea { background: transparent; border: none; }
QWidget#scaleGrid, QScrollArea#scalePreviewScroll { background: transparent; }
QFrame#uiDivider { background: @divider@; border: none; }
QWidget#selectionActionBar { background: @selected@; border: 1px solid @tool_border@; border-radius: 4px; }
QWidget#previewSegment { background: @segment_base@; border: none; border-radius: 5px; }
QWidget#editToolStrip { background: @surface@; border: 1px solid @border@; border-radius: 5px; }
QFrame#comparePane { background: @surface@; border: 1px solid @border@; border-radius: 7px; }
QFrame#compareFooter { background: @surface_header@; border: none; border-radius: 7px; }
QGraphicsView#photoCanvas { border: 1px solid @border@; border-radius: 6px; }
QTabWidget#inspector::pane { border: 1px solid @border@; border-top: none; background: @surface@; border-bottom-left-radius: 6px; border-bottom-right-radius: 6px; }
QToolBar#manualToolbar { background: transparent; border: none; spacing: 4px; }
QToolBar#manualToolbar QToolButton { padding: 3px 7px; font-size: 13px; }

QPushButton, QToolButton { background: @surface@; border: 1px solid @border@; border-radius: 4px; padding: 4px 10px; min-height: 18px; }
QPushButton:hover, QToolButton:hover { background: @surface_soft@; border-color: @border_hover@; }
QPushButton:pressed, QToolButton:pressed { background: @selected@; border-color: @brand@; }
QPushButton:checked, QToolButton:checked { background: @selected@; color: @selected_text@; border-color: @brand@; font-weight: 500; }
QPushButton:checked:hover, QToolButton:checked:hover { background: @selected_hover@; }
QPushButton:focus, QToolButton:focus { border-color: @focus@; }

QPushButton[primary="true"] { background: @brand@; border-color: @brand@; color: white; font-weight: 700; padding: 5px 14px; }
QPushButton[primary="true"]:hover { background: @brand_hover@; border-color: @brand_hover@; }
QPushButton[primary="true"]:pressed { background: @brand_pressed@; }
QPushButton[primary="true"]:focus { border-color: @focus@; }
QPushButton[role="exportPrimary"] { font-weight: 700; }

QPushButton[role="quiet"], QToolButton[role="quiet"] { background: transparent; border-color: transparent; padding: 4px 7px; }
QPushButton[role="quiet"]:hover, QToolButton[role="quiet"]:hover { background: @surface_header@; border-color: @border@; }
QPushButton[role="quiet"]:focus, QToolButton[role="quiet"]:focus { border-color: @focus@; }

QPushButton[role="headerAction"], QToolButton[role="headerAction"],
QPushButton[role="headerAction"]:pressed, QToolButton[role="headerAction"]:pressed,
QPushButton[role="headerAction"]:checked, QToolButton[role="headerAction"]:checked,
QPushButton[role="headerAction"]:focus, QToolButton[role="headerAction"]:focus,
QToolButton[role="headerAction"]:open { background: transparent; border: 1px solid transparent; padding: 4px 3px; color: @header_text@; font-weight: 400; text-decoration: none; }
QPushButton[role="headerAction"]:hover, QToolButton[role="headerAction"]:hover,
QPushButton[role="headerAction"]:hover:focus, QToolButton[role="headerAction"]:hover:focus,
QPushButton[role="headerAction"]:hover:pressed, QToolButton[role="headerAction"]:hover:pressed,
QPushButton[role="headerAction"]:hover:checked, QToolButton[role="headerAction"]:hover:checked,
QToolButton[role="headerAction"]:open:hover { border-color: @header_focus@; }
QPushButton[role="headerAction"]:disabled, QToolButton[role="headerAction"]:disabled { color: @disabled_text@; }

QPushButton[role="danger"] { color: @danger@; border-color: @danger_border@; }
QPushButton[role="danger"]:hover { background: @danger_surface@; border-color: @danger@; }
QPushButton[role="danger"]:pressed { background: @danger_pressed@; }

QPushButton[role="import"] { padding: 0px; border: 1px solid @border@; border-radius: 6px; min-height: 50px; max-height: 50px; }
QPushButton[role="import"][compact="true"] { min-height: 46px; max-height: 46px; }
QPushButton[role="import"]:hover { background: @surface_soft@; border-color: @brand@; }
QPushButton[role="import"]:pressed { background: @selected@; }

QPushButton[role="segment"] { background: transparent; border: 1px solid transparent; min-width: 64px; padding: 2px 9px; border-radius: 4px; color: @muted@; }
QPushButton[role="segment"]:checked { background: @surface@; color: @heading@; border-color: @border@; font-weight: 700; }
QPushButton[role="segment"]:focus { border-color: @focus@; }

QPushButton[role="viewName"] { background: @surface@; padding: 3px 2px; }
QPushButton[role="viewName"]:checked { background: @brand@; border-color: @brand@; color: white; }
QPushButton[role="viewName"]:checked:hover { background: @brand_hover@; }
QPushButton[role="viewName"]:focus { border-color: @focus@; }

QPushButton[role="editTool"] { background: transparent; border-color: transparent; padding: 3px 7px; min-height: 18px; min-width: 0px; }
QPushButton[role="editTool"][compact="true"] { padding: 3px 4px; font-size: 13px; }
QPushButton[role="editTool"]:hover { background: @surface_soft@; border-color: @border@; }
QPushButton[role="editTool"]:checked { background: @selected@; border-color: @tool_border@; color: @selected_text@; }
QPushButton[role="editTool"]:focus { border-color: @focus@; }

QPushButton[role="action"] { background: @surface@; color: @action_text@; padding: 4px 8px; }
QPushButton[role="quickRotate"] { background: @surface@; padding: 4px 4px; }

QToolButton[role="sizeMode"] { background: @surface@; padding: 4px 8px; min-height: 18px; color: @heading@; }
QToolButton[role="sizeMode"]:hover { border-color: @brand@; background: @surface_soft@; }
QToolButton[role="sizeMode"]:checked { background: @selected@; border-color: @brand@; color: @selected_text@; }
QToolButton[role="sizeMode"]:checked:hover { background: @selected_hover@; }
QToolButton[role="sizeMode"]:focus { border-color: @focus@; }

QPushButton[role="photoTool"][tone="keep"] { color: @success@; }
QPushButton[role="photoTool"][tone="keep"]:checked { background: @success_surface@; border-color: @success@; }
QPushButton[role="photoTool"][tone="remove"] { color: @danger@; }
QPushButton[role="photoTool"][tone="remove"]:checked { background: @danger_surface@; border-color: @danger@; }

QPushButton[role="supportLink"] { background: transparent; border-color: transparent; color: @accent_text@; padding: 2px 5px; font-size: 12px; }
QPushButton[role="supportLink"]:hover { background: @selected@; }
QPushButton[role="supportLink"]:focus { border-color: @focus@; }

QToolButton#helpMenuButton { padding-right: 8px; }
QToolButton#helpMenuButton::menu-indicator { image: url("@ICONS@/header-down-black.svg"); width: 8px; height: 6px; subcontrol-origin: padding; subcontrol-position: right center; right: 5px; }
QToolButton#sixViewButton { padding: 0px; background: @surface@; border: 1px solid @border@; border-radius: 5px; }
QToolButton#sixViewButton:checked { background: @selected@; border-color: @brand@; }
QToolButton#sixViewButton:focus { border-color: @focus@; }
QToolButton#extractionDismissNotice { background: transparent; border: 1px solid transparent; border-radius: 3px; padding: 4px; }
QToolButton#extractionDismissNotice:hover { background: @selected_hover@; }
QToolButton#extractionDismissNotice:pressed { background: @selected@; }
QToolButton#extractionDismissNotice:focus { border-color: @focus@; }
QToolButton#extractionDismissNotice:disabled { color: @disabled_text@; }

QWidget#partsPanel[compact="true"] QPushButton { font-size: 13px; padding: 4px 5px; }
QDialog#manualScaleDialog QPushButton { padding: 4px 7px; font-size: 13px; }
QDialog#repairDialog QPushButton, QDialog#aspectDialog QPushButton, QDialog#scaleDialog QPushButton { font-size: 13px; }

QPushButton:disabled, QToolButton:disabled, QPushButton[role="editTool"]:disabled, QPushButton[role="viewName"]:disabled, QPushButton[role="segment"]:disabled, QToolButton[role="sizeMode"]:disabled { background: @disabled_surface@; border-color: @divider@; color: @disabled_text@; }
QPushButton[primary="true"]:disabled { background: @primary_disabled@; border-color: @primary_disabled@; color: @primary_disabled_text@; }

QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QTextEdit { background: @surface@; border: 1px solid @border@; border-radius: 4px; padding: 3px 7px; selection-background-color: @selected@; selection-color: @selected_text@; }
QComboBox { min-height: 20px; padding-right: 24px; }
QSpinBox, QDoubleSpinBox { min-height: 20px; padding-right: 23px; }
QLineEdit:hover, QComboBox:hover, QSpinBox:hover, QDoubleSpinBox:hover { border-color: @border_hover@; }
QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus, QTextEdit:focus { border-color: @focus@; }
QLineEdit:read-only, QTextEdit:read-only { background: @surface_soft@; }
QLineEdit:disabled, QComboBox:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled { background: @disabled_surface@; color: @disabled_text@; border-color: @divider@; }
QComboBox::drop-down { border: none; width: 24px; }
QComboBox::down-arrow { image: url("@ICONS@/chevron-down-normal.svg"); width: 12px; height: 12px; }
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; width: 21px; border: none; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right; width: 21px; border: none; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url("@ICONS@/chevron-up-normal.svg"); width: 10px; height: 10px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url("@ICONS@/chevron-down-normal.svg"); width: 10px; height: 10px; }
QComboBox QAbstractItemView { background: @surface@; selection-background-color: @selected@; selection-color: @selected_text@; padding: 3px; }
QListView[role="compactComboPopup"]::item { padding: 4px; }
QLineEdit#exportDestination:read-only { background: @surface@; color: @text@; }
QDialog#scaleDialog QTableWidget QDoubleSpinBox { font-size: 13px; min-height: 21px; padding: 1px 18px 1px 3px; border: 1px solid transparent; border-radius: 3px; }
QDialog#scaleDialog QTableWidget QDoubleSpinBox:hover { border-color: @border@; }
QDialog#scaleDialog QTableWidget QDoubleSpinBox:focus { border-color: @focus@; }

QCheckBox, QRadioButton { spacing: 6px; }
QCheckBox::indicator, QListWidget::indicator { width: 15px; height: 15px; border: 1px solid @check_border@; border-radius: 3px; background: @surface@; }
QCheckBox::indicator:checked, QListWidget::indicator:checked { background: @brand@; border-color: @brand@; image: url("@ICONS@/check-white.svg"); }
QCheckBox::indicator:indeterminate, QListWidget::indicator:indeterminate { background: @brand@; border-color: @brand@; image: url("@ICONS@/minus-white.svg"); }
QCheckBox::indicator:focus { border-color: @focus@; }
QCheckBox::indicator:disabled { border-color: @border@; background: @disabled_surface@; }
QCheckBox::indicator:checked:disabled { background: @check_disabled@; image: url("@ICONS@/check-white.svg"); }

QListWidget { background: @surface@; border: 1px solid @border@; border-radius: 4px; }
QListWidget::item:hover { background: @surface_soft@; }
QListWidget::item:selected { background: @selected@; color: @selected_text@; }
QListWidget::item:focus { border: 1px solid @focus@; }
QListWidget#viewList, QListWidget#partsList, QListWidget#candidateList { border: none; padding: 1px; }
QListWidget#viewList::item { padding: 0px 4px; margin: 0px; border: none; border-left: 3px solid transparent; border-bottom: 1px solid @divider@; border-radius: 0px; }
QListWidget#viewList::item:selected { border-left: 3px solid @brand@; }
QListWidget#partsList::item { padding: 4px 3px; border: none; border-bottom: 1px solid @divider@; }
QListWidget#candidateList::item { padding: 3px; border: none; }
QDialog#manualScaleDialog QListWidget { border: none; background: @surface@; }
QTableWidget { background: @surface@; alternate-background-color: @surface_soft@; border: 1px solid @border@; gridline-color: @divider@; selection-background-color: @selected@; selection-color: @selected_text@; }
QTableWidget::item { padding: 2px 5px; }
QHeaderView::section { background: @surface_header@; color: @heading@; border: none; border-bottom: 1px solid @border@; padding: 5px 4px; font-size: 12px; font-weight: 700; }
QDialog#helpDialog QTreeWidget { background: @surface_soft@; border: none; border-right: 1px solid @divider@; padding: 6px; }
QDialog#helpDialog QTreeWidget::item { padding: 6px 4px; }
QDialog#helpDialog QTextEdit { border: none; background: @surface@; padding: 10px; }

QGroupBox { background: @surface@; border: 1px solid @border@; border-radius: 5px; margin-top: 10px; padding: 10px 8px 6px 8px; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0px 4px; color: @heading@; font-weight: 700; }
QGroupBox[role="inspectorSection"] { border: none; border-bottom: 1px solid @divider@; border-radius: 0px; margin-top: 8px; padding: 12px 0px 4px 0px; }
QGroupBox[role="inspectorSection"]::title { left: 24px; padding: 0px; color: @heading@; font-size: 14px; }

QTabBar::tab { background: @surface_header@; color: @muted@; border: none; border-bottom: 2px solid @divider@; padding: 6px 6px; min-width: 0px; }
QTabBar::tab:hover:!selected { background: @surface_soft@; }
QTabBar::tab:selected { background: @surface@; color: @accent_text@; border-bottom: 2px solid @brand@; font-weight: 700; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 0px; }
QScrollBar::handle:vertical { background: @scrollbar@; border-radius: 4px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: @scrollbar_hover@; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
QSplitter::handle { background: transparent; width: 8px; }

QMenu { background: @surface@; border: 1px solid @border@; padding: 4px; }
QMenu::item { padding: 5px 16px; }
QMenu::item:disabled { color: @disabled_text@; }
QMenu::item:selected { background: @selected@; color: @selected_text@; }
QMenu#themeMenu::indicator:checked { image: url("@ICONS@/check-accent.svg"); width: 16px; height: 16px; }
QToolTip { background: @tooltip_background@; color: @tooltip_text@; padding: 7px 10px; border: none; border-radius: 7px; }
QProgressBar { border: 1px solid @border@; border-radius: 4px; background: @surface_header@; text-align: center; color: @heading@; min-height: 18px; }
QProgressBar::chunk { background: @progress@; border-radius: 4px; }
)QSS");
}

// Makes a style sheet for the live theme in three steps: the colours go in, leftovers are looked
// for, then the icon folder goes in. "color: @text@" becomes "color: #1F252C" in the gray theme
// and "color: #1C2A3A" in the classic one. The result is a snapshot, to be built again after
// select_colors. The folder is expected without a slash at its end, since the template writes
// "@ICONS@/" before each file name.
QString build_style(const QString& icons)
{
    QString text = style_template();
    // Both at signs belong to the searched text, so "@surface@" does not hit the front of
    // "@surface_soft@" and the order of the keys does not matter. The values are texts like
    // "#FFFFFF" without an at sign, so no replacement can form a new token. Keys that the template
    // does not use, such as "switch_off", find nothing and do no harm.
    for (const auto& [key, value] : COLORS)
        text.replace(QLatin1Char('@') + QString::fromStdString(key) + QLatin1Char('@'), value);
    // Checked before the folder goes in, so a folder name between at signs can never look like a token.
    QString check = text;
    // The icon token has the same form as a colour token and is still in the text at this point,
    // so it is taken out of the copy only; text keeps it for the last step.
    check.remove(QStringLiteral("@ICONS@"));
    // Colour names have to keep to letters and underscores for this pattern to see them when they
    // are left over. The expression is static, so it is built once and serves later calls too.
    static const QRegularExpression token(QStringLiteral("@[A-Za-z_]+@"));
    // Reached when the template asks for a key that the live theme lacks. A leftover such as
    // "color: @txt@" would otherwise go to Qt, whose parser cannot read it as a colour.
    if (token.match(check).hasMatch())
        throw ProgrammingError("Unresolved theme token");
    QString folder = icons;
    // A backslash starts an escape inside a quoted style sheet url, so Windows separators become
    // slashes: C:\kx\icons ends up as url("C:/kx/icons/check-white.svg").
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    text.replace(QStringLiteral("@ICONS@"), folder);
    return text;
}

// Fills the palette from the live colours for whatever is drawn by palette role and not by a style
// sheet rule. It needs a living application, whose style it asks for the starting palette, and has
// to run again after each select_colors.
void apply_palette(QApplication* app)
{
    struct RoleKey {
        QPalette::ColorRole role;
        const char* key;
    };
    // One colour can serve several roles: "surface" is both Base and Button, and "text" is
    // WindowText, Text and ButtonText. Background and text roles work in pairs: Highlight is a
    // pale tint that needs the dark "selected_text" on it, and ToolTipBase is dark under a white
    // ToolTipText, so change both sides of a pair together. A key listed here must exist in both
    // themes.
    static constexpr RoleKey ALIASES[] = {
        {QPalette::Window, "workspace"},
        {QPalette::WindowText, "text"},
        {QPalette::Base, "surface"},
        {QPalette::AlternateBase, "surface_soft"},
        {QPalette::Text, "text"},
        {QPalette::Button, "surface"},
        {QPalette::ButtonText, "text"},
        {QPalette::Highlight, "selected"},
        {QPalette::HighlightedText, "selected_text"},
        {QPalette::Link, "brand"},
        {QPalette::ToolTipBase, "tooltip_background"},
        {QPalette::ToolTipText, "tooltip_text"},
        {QPalette::PlaceholderText, "muted"},
    };
    // Starting from the style's own palette and not from the application's current one keeps a
    // previous theme from carrying over. Roles that ALIASES does not list, such as Light or Mid,
    // get the style's colours.
    QPalette palette = app->style()->standardPalette();
    // Active and Inactive get equal colours, so a window does not change its look when it loses
    // the focus. Disabled is filled as well, which gives it every listed role before the
    // exceptions below.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (const RoleKey& alias : ALIASES)
            palette.setColor(group, alias.role, COLORS.color(alias.key));
    const QColor disabled_text = COLORS.color("disabled_text");
    const QColor disabled_surface = COLORS.color("disabled_surface");
    // Has to come after the loop above, which has just given the Disabled group its normal
    // colours. In the gray theme disabled Text goes from #1F252C to #8E959E here.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::PlaceholderText})
        palette.setColor(QPalette::Disabled, role, disabled_text);
    // Disabled fields and buttons go from "surface" to "disabled_surface", in the gray theme from
    // #FFFFFF to #F1F2F4, the colour that the style sheet's :disabled rules use too. The other
    // disabled roles, Window and Highlight among them, keep what the loop gave them.
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Button})
        palette.setColor(QPalette::Disabled, role, disabled_surface);
    // Handed over once and complete, so widgets are told of a single palette change and see no
    // half-filled one.
    QApplication::setPalette(palette);
}

}  // namespace korvex::shell
