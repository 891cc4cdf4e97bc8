/*
 * Checks how a theme id travels from the settings into the running application and back.
 * saved_theme reads and translates the stored id, a new ThemeManager applies it without writing,
 * and set_theme switches, signals and stores when asked to. Colours and style sheet belong to the
 * whole process, so the fixture puts them back after each test, while every settings store is a
 * temporary one.
 */
#include "app/shell/appearance_theme.h"

#include "tests/shell/shell_test_support.h"
#include "app/shell/theme.h"
#include "app/shell/tooltip_ui.h"
#include "app/shell/look/ui_style.h"
#include "platform/errors.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace korvex::shell::appearance_theme_test {
namespace {

using korvex::testing::TempSettings;

QApplication* app()
{
    // Gives null when the instance is not a QApplication, so the test program has to create one
    // before these tests run.
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

class Appearance : public ::testing::Test {
protected:
    // Without this, a test that ends in classic_color would hand its colours and style sheet to
    // the next one.
    void TearDown() override
    {
        select_colors(QStringLiteral("style2"));
        app()->setStyleSheet(QString());
    }
};

TEST_F(Appearance, SavedThemeTranslatesLegacyIdsAndDefaultsTheRest)
{
    struct Case { QVariant stored; const char* expected; };
    // Old ids are translated, and the comparison is case-sensitive, so "Classic_Color" falls back
    // to style2 like an empty string or a number.
    const Case cases[] = {
        {QStringLiteral("night"), "style2"},
        {QStringLiteral("gray_flat"), "style2"},
        {QStringLiteral("style1"), "classic_color"},
        {QStringLiteral("classic_color"), "classic_color"},
        {QStringLiteral("Classic_Color"), "style2"},
        {QString(), "style2"},
        {42, "style2"},
        {QVariant(), "style2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        TempSettings settings;
        // An invalid QVariant stands for a key that was never written, so nothing is stored for
        // it.
        if (c.stored.isValid())
            settings->setValue(SETTINGS_KEY, c.stored);
        EXPECT_EQ(saved_theme(settings.get()), c.expected);
        if (c.stored.isValid()) {
            EXPECT_EQ(settings->value(SETTINGS_KEY), c.stored);  // never rewritten here
        }
    }
}

TEST_F(Appearance, ConstructionAppliesTheSavedThemeWithoutWriting)
{
    TempSettings settings;
    // An old id is stored on purpose: the manager shows its translation, while the settings must
    // still hold "style1" at the end.
    settings->setValue(SETTINGS_KEY, QStringLiteral("style1"));
    ThemeManager manager(app(), settings.get());
    EXPECT_EQ(manager.current, QStringLiteral("classic_color"));
    EXPECT_EQ(current_theme(), "classic_color");
    EXPECT_EQ(COLORS["workspace"], "#EDF2F8");
    EXPECT_TRUE(app()->styleSheet().contains(QStringLiteral("background: #EDF2F8")));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(QStringLiteral("#EDF2F8")));
    EXPECT_EQ(settings->value(SETTINGS_KEY).toString(), "style1");
}

TEST_F(Appearance, SwitchRefreshesIconsEmitsOnceAndPersistsOnRequest)
{
    TempSettings settings;
    ThemeManager manager(app(), settings.get());
    QSignalSpy changed(&manager, &ThemeManager::changed);
    QPushButton button;
    button.setIcon(icon(QStringLiteral("box"), QStringLiteral("blue")));
    // Qt gives an icon with new contents another cache key, so a changed key proves that the
    // existing button received a freshly made icon.
    const qint64 before = button.icon().cacheKey();

    manager.set_theme(QStringLiteral("classic_color"), true);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toString(), "classic_color");
    EXPECT_NE(button.icon().cacheKey(), before);
    EXPECT_EQ(settings->value(SETTINGS_KEY).toString(), "classic_color");

    // Same id, not persisted: no work, no signal, no write.
    settings->remove(SETTINGS_KEY);
    const QString sheet = app()->styleSheet();
    manager.set_theme(QStringLiteral("classic_color"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(settings->contains(SETTINGS_KEY));
    // Same id, persisted: written, still no signal.
    manager.set_theme(QStringLiteral("classic_color"), true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(settings->value(SETTINGS_KEY).toString(), "classic_color");
    EXPECT_EQ(app()->styleSheet(), sheet);
}

TEST_F(Appearance, UnknownIdChangesNothing)
{
    TempSettings settings;
    ThemeManager manager(app(), settings.get());
    QSignalSpy changed(&manager, &ThemeManager::changed);
    try {
        // "night" is translated when read from the settings, but set_theme takes current ids and
        // throws. It must do so before it changes, signals or stores anything, even with
        // persisting asked for.
        manager.set_theme(QStringLiteral("night"), true);
        FAIL();
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "未知界面风格：night");
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(manager.current, QStringLiteral("style2"));
    EXPECT_FALSE(settings->contains(SETTINGS_KEY));
}

TEST_F(Appearance, OneManagerAndOneTooltipControllerPerApplication)
{
    ThemeManager* first = theme_manager();
    EXPECT_EQ(initialize_theme(), first);
    // Being a child of the application, the manager is destroyed together with it.
    EXPECT_EQ(first->parent(), app());
    EXPECT_EQ(install_tooltips(app()), install_tooltips(app()));
    EXPECT_EQ(app()->findChildren<TooltipController*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

TEST_F(Appearance, MenuChoiceSurvivesARestart)
{
    TempSettings settings;
    {
        ThemeManager manager(app(), settings.get());
        manager.set_theme(QStringLiteral("classic_color"), true);
    }
    // Puts the global colours back, so the second manager can learn the choice from the settings
    // alone.
    select_colors(QStringLiteral("style2"));
    ThemeManager restarted(app(), settings.get());
    EXPECT_EQ(restarted.current, QStringLiteral("classic_color"));
}

}  // namespace
}  // namespace korvex::shell::appearance_theme_test
