/*
 * Checks the theme colours and what is built from them. GRAY and CLASSIC are constant tables;
 * select_colors copies one of them into the live table COLORS, and build_style and apply_palette
 * then use whatever is in force, so selecting must come first. The live table and the current
 * theme belong to the whole process, which is why the fixture resets them after each test. The
 * application palette is not covered by that reset, and the palette test restores it itself.
 */
#include "app/shell/look/ui_style.h"

#include "platform/errors.h"

#include <QApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <string>

namespace korvex::shell {
namespace {

// Leaves the default theme in force for the next test, whatever this one switched to.
class UiStyle : public ::testing::Test {
protected:
    // Runs even when a failed ASSERT leaves the test body early, which a closing line in the body
    // would not.
    void TearDown() override { select_colors(QStringLiteral("style2")); }
};

// Reads the constant table, so the result does not depend on the selected theme. Comparing through
// string_view compares the characters, not the pointers. An unknown key gives a null string, which
// makes the caller's comparison fail.
QString gray(const char* key)
{
    for (const ColorEntry& entry : GRAY)
        if (std::string_view(entry.key) == key)
            return QString::fromLatin1(entry.value);
    return {};
}

TEST_F(UiStyle, BothThemesHaveTheSame53KeysInOneOrder)
{
    // Ends the test on a wrong size, because fixed positions up to 52 are read further down.
    ASSERT_EQ(GRAY.size(), 53u);
    QSet<QString> keys;
    for (std::size_t i = 0; i < COLOR_COUNT; ++i) {
        // Equal keys at equal positions are what allow the two tables to be compared by index in
        // the next test.
        EXPECT_STREQ(GRAY[i].key, CLASSIC[i].key);
        // The set drops repeats, so reaching 53 at the end proves that no key occurs twice.
        keys.insert(QString::fromLatin1(GRAY[i].key));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^#[0-9A-F]{6}$")).match(QLatin1String(GRAY[i].value)).hasMatch());
    }
    EXPECT_EQ(keys.size(), 53);
    // The workspace keys follow the 49 base entries.
    EXPECT_STREQ(GRAY[49].key, "workspace");
    EXPECT_STREQ(GRAY[52].key, "photo_workspace");
}

TEST_F(UiStyle, ClassicDiffersFromGrayInExactlySeventeenKeys)
{
    // Worked out from the two columns of the colour table: 13 base keys and the 4 workspaces differ.
    int differing = 0;
    for (std::size_t i = 0; i < COLOR_COUNT; ++i)
        differing += std::string_view(GRAY[i].value) != CLASSIC[i].value;
    EXPECT_EQ(differing, 17);
    EXPECT_STREQ(theme_colors("classic_color")->at(49).value, "#EDF2F8");
    EXPECT_EQ(gray("text"), "#1F252C");
    EXPECT_EQ(gray("switch_off"), "#C5CAD1");
}

TEST_F(UiStyle, StartsInTheDefaultTheme)
{
    // Needs no selection of its own: style2 is the starting theme, and TearDown returns to it
    // after each test of the fixture.
    EXPECT_EQ(current_theme(), "style2");
    EXPECT_EQ(COLORS["workspace"], "#ECEDEF");
    EXPECT_EQ(COLORS.size(), 53u);
}

TEST_F(UiStyle, SelectColorsRefillsTheOneLiveTable)
{
    // Held by reference, so this works only if the switch refills the same table; replacing it
    // would leave earlier holders with stale colours.
    const ColorTable& held = COLORS;  // a holder taken before the switch
    select_colors(QStringLiteral("classic_color"));
    EXPECT_EQ(held["workspace"], "#EDF2F8");
    EXPECT_EQ(current_theme(), "classic_color");
    EXPECT_EQ(gray("workspace"), "#ECEDEF");  // the theme tables never change
    // Selecting the theme already in force must not append a second set of entries, so the size
    // stays at 53.
    select_colors(QStringLiteral("classic_color"));
    EXPECT_EQ(held.size(), 53u);
    select_colors(QStringLiteral("style2"));
    EXPECT_EQ(held["workspace"], "#ECEDEF");
    // Walks both tables in step, which shows that the live one keeps the order of the theme table
    // rather than sorting its keys.
    std::size_t i = 0;
    for (const auto& [key, value] : COLORS) {
        EXPECT_EQ(key, GRAY[i].key);
        EXPECT_EQ(value, QLatin1String(GRAY[i].value));
        ++i;
    }
}

TEST_F(UiStyle, UnknownThemeIsRefusedAndChangesNothing)
{
    // Starts away from the default, so a refused name that silently fell back to style2 would be
    // noticed.
    select_colors(QStringLiteral("classic_color"));
    try {
        select_colors(QStringLiteral("night"));
        FAIL() << "night was accepted";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "未知界面风格：night");
    }
    EXPECT_EQ(current_theme(), "classic_color");
    EXPECT_EQ(COLORS["text"], "#1C2A3A");
    // A missing colour key counts as a coding mistake, unlike the unknown theme name above, which
    // is reported as a user error. It throws instead of returning an empty colour.
    EXPECT_THROW(COLORS["no_such_key"], ProgrammingError);
}

TEST_F(UiStyle, TemplateUsesTheFortyFourSheetKeysAndSevenGlyphUrls)
{
    const QString sheet = style_template();
    EXPECT_TRUE(sheet.startsWith(QLatin1Char('\n')));
    QSet<QString> used;
    // A token is a name between two @ signs, and the capture leaves the signs out.
    QRegularExpression token(QStringLiteral("@([A-Za-z_]+)@"));
    for (auto it = token.globalMatch(sheet); it.hasNext();) {
        const QString key = it.next().captured(1);
        // ICONS stands for the glyph folder, not for a colour, so it is kept out of the count.
        if (key != QLatin1String("ICONS"))
            used.insert(key);
    }
    // The table has 53 keys and the 9 listed below do not appear in the sheet, which leaves 44.
    // Adding a colour to the sheet changes this number.
    EXPECT_EQ(used.size(), 44);
    for (const char* unused : {"switch_off", "icon", "pencil_hover", "preview_shadow", "guide", "guide_selected",
                               "preview_workspace", "extraction_workspace", "photo_workspace"})
        EXPECT_FALSE(used.contains(QLatin1String(unused))) << unused;
    // Counts uses, not different files, so a glyph that serves two rules counts twice.
    EXPECT_EQ(sheet.count(QStringLiteral("url(\"@ICONS@/")), 8);
    for (const char* glyph : {"chevron-down-normal.svg", "chevron-up-normal.svg", "check-white.svg",
                              "minus-white.svg", "header-down-black.svg", "check-accent.svg"})
        EXPECT_TRUE(sheet.contains(QLatin1String(glyph))) << glyph;
    // These two rules name white outright instead of through a token, so no theme changes them.
    EXPECT_EQ(sheet.count(QStringLiteral(": white;")), 2);
}

TEST_F(UiStyle, BuiltStyleIsFullyResolvedInBothThemes)
{
    for (const char* theme : {"style2", "classic_color"}) {
        SCOPED_TRACE(theme);
        select_colors(QString::fromLatin1(theme));
        // The folder holds backslashes and a piece that looks like a colour token. The first must
        // be turned into forward slashes, the second must survive untouched.
        const QString sheet = build_style(QStringLiteral("C:\\app\\@brand@\\icons"));
        EXPECT_FALSE(sheet.contains(QStringLiteral("@ICONS@")));
        // The folder goes in after the token check and with forward slashes.
        EXPECT_TRUE(sheet.contains(QStringLiteral("url(\"C:/app/@brand@/icons/check-white.svg\")")));
        // The folder is taken out first, or its own @brand@ would match the search for unresolved
        // tokens.
        QString without_folder = sheet;
        without_folder.remove(QStringLiteral("C:/app/@brand@/icons"));
        EXPECT_FALSE(QRegularExpression(QStringLiteral("@[A-Za-z_]+@")).match(without_folder).hasMatch());
        EXPECT_TRUE(sheet.contains(QStringLiteral("QMainWindow, QDialog, QWidget#mainRoot, QWidget#modelBody { background: ") +
                                   COLORS["workspace"]));
        EXPECT_TRUE(sheet.contains(QStringLiteral("color: white; font-weight: 700; padding: 5px 14px;")));
    }
}

TEST_F(UiStyle, PaletteFollowsTheAliasTableAndTheDisabledColours)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Saved because apply_palette changes the whole application and TearDown puts back just the
    // colours.
    const QPalette before = QApplication::palette();
    struct Case { const char* theme; const char* window; const char* disabled_surface; };
    for (const Case& c : {Case{"style2", "#ECEDEF", "#F1F2F4"}, Case{"classic_color", "#EDF2F8", "#EFF3F8"}}) {
        SCOPED_TRACE(c.theme);
        select_colors(QString::fromLatin1(c.theme));
        apply_palette(app);
        const QPalette palette = QApplication::palette();
        EXPECT_EQ(palette.color(QPalette::Active, QPalette::Window), QColor(QLatin1String(c.window)));
        // The highlight is the same in both themes, and reading it from the Inactive group shows
        // that a window without focus keeps it.
        EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Highlight), QColor(QStringLiteral("#E7EEF9")));
        EXPECT_EQ(palette.color(QPalette::Active, QPalette::PlaceholderText), COLORS.color("muted"));
        EXPECT_EQ(palette.color(QPalette::Active, QPalette::Text), COLORS.color("text"));
        for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::PlaceholderText})
            EXPECT_EQ(palette.color(QPalette::Disabled, role), QColor(QStringLiteral("#8E959E")));
        for (auto role : {QPalette::Base, QPalette::Button})
            EXPECT_EQ(palette.color(QPalette::Disabled, role), QColor(QLatin1String(c.disabled_surface)));
        // Disabled widgets get their own text and surface colours, but the window background stays
        // that of the active state.
        EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Window), QColor(QLatin1String(c.window)));
    }
    QApplication::setPalette(before);
}

}  // namespace
}  // namespace korvex::shell
