#include "app/shell/theme.h"

#include "app/shell/look/ui_style.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTableWidget>
#include <QToolBar>

#include <gtest/gtest.h>

#include <filesystem>

namespace korvex::shell::theme_test {
namespace {

QApplication* app()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// The colour of the glyph's drawn pixels, read from its middle row.
QColor glyph_colour(const QIcon& value, QIcon::Mode mode, QIcon::State state)
{
    const QImage image = value.pixmap(QSize(48, 48), 1.0, mode, state).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                return QColor(image.pixel(x, y)).toRgb();
    return {};
}

class Theme : public ::testing::Test {
protected:
    void TearDown() override { select_colors(QStringLiteral("style2")); }
};

TEST_F(Theme, EveryGlyphTheSheetAndTheScreensNameExists)
{
    const std::filesystem::path folder = icon_directory().toStdString();
    for (const char* file : {"chevron-down-normal.svg", "chevron-up-normal.svg", "check-white.svg",
                             "minus-white.svg", "header-down-black.svg", "check-accent.svg", "book-open-blue.svg", "x-blue.svg",
                             "chevron-right-muted.svg", "gui-panel-blue.svg", "clock-blue.svg", "download-blue.svg"})
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / file)) << file;
    EXPECT_EQ(icon_directory(QStringLiteral("classic_color")), icon_directory(QStringLiteral("style2")));
}

TEST_F(Theme, IconsAreMemoisedPerThemeAndBuiltAgainAfterASwitch)
{
    const QIcon first = icon(QStringLiteral("box"), QStringLiteral("blue"));
    EXPECT_EQ(icon(QStringLiteral("box"), QStringLiteral("blue")).cacheKey(), first.cacheKey());
    EXPECT_FALSE(refreshed_icon(first).has_value());  // current already
    select_colors(QStringLiteral("classic_color"));
    const QIcon second = icon(QStringLiteral("box"), QStringLiteral("blue"));
    EXPECT_NE(second.cacheKey(), first.cacheKey());
    ASSERT_TRUE(refreshed_icon(first).has_value());
    EXPECT_EQ(refreshed_icon(first)->cacheKey(), second.cacheKey());
    select_colors(QStringLiteral("style2"));
    EXPECT_EQ(icon(QStringLiteral("box"), QStringLiteral("blue")).cacheKey(), first.cacheKey());
    EXPECT_FALSE(refreshed_icon(QIcon()).has_value());
    EXPECT_FALSE(refreshed_icon(QIcon(QPixmap(4, 4))).has_value());
}

TEST_F(Theme, ModesAndStatesUseTheirColourFiles)
{
    const QColor blue("#1F5FBF"), accent("#174C97"), muted("#8E959E"), normal("#3A4350");
    const QIcon standard = icon(QStringLiteral("square"));
    EXPECT_EQ(glyph_colour(standard, QIcon::Normal, QIcon::Off), normal);
    EXPECT_EQ(glyph_colour(standard, QIcon::Normal, QIcon::On), accent);  // highlight "blue" shows "accent"
    EXPECT_EQ(glyph_colour(standard, QIcon::Disabled, QIcon::Off), muted);
    EXPECT_EQ(glyph_colour(standard, QIcon::Disabled, QIcon::On), muted);
    const QIcon muted_on = icon(QStringLiteral("square"), QStringLiteral("blue"), QStringLiteral("muted"));
    EXPECT_EQ(glyph_colour(muted_on, QIcon::Selected, QIcon::Off), blue);
    EXPECT_EQ(glyph_colour(muted_on, QIcon::Active, QIcon::On), muted);
}

TEST_F(Theme, LabelIconsAreRecordedAndSquareByDefault)
{
    QLabel label;
    set_label_icon(&label, QStringLiteral("ruler"), QStringLiteral("blue"), 30);
    EXPECT_EQ(label.property("_ui_icon_spec").toList(),
              (QVariantList{QStringLiteral("ruler"), QStringLiteral("blue"), 30, 30}));
    EXPECT_EQ(label.pixmap().deviceIndependentSize(), QSizeF(30, 30));
    set_label_icon(&label, QStringLiteral("ruler"), QStringLiteral("blue"), 24, 12);
    EXPECT_EQ(label.property("_ui_icon_spec").toList().value(3).toInt(), 12);
    EXPECT_EQ(label.pixmap().deviceIndependentSize(), QSizeF(12, 12));  // a square glyph fitted into 24 x 12
}

TEST_F(Theme, DecorateSetsIconSizeCursorAndOnlyAGivenRole)
{
    QPushButton button;
    QPushButton* same = decorate(&button, QStringLiteral("chevron-up"), QStringLiteral("blue"));
    EXPECT_EQ(same, &button);
    EXPECT_EQ(button.iconSize(), QSize(18, 18));
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_FALSE(button.property("role").isValid());
    EXPECT_EQ(button.icon().cacheKey(), icon(QStringLiteral("chevron-up"), QStringLiteral("blue")).cacheKey());
    decorate(&button, QStringLiteral("x"), QStringLiteral("normal"), QStringLiteral("quiet"));
    EXPECT_EQ(button.property("role").toString(), "quiet");
}

class RefreshProbe : public QWidget, public ThemeRefresh {
public:
    void refresh_theme() override { blocked_during_refresh = signalsBlocked(); ++calls; }
    bool blocked_during_refresh = false;
    int calls = 0;
};

class DelegateProbe : public QStyledItemDelegate, public ThemeRefresh {
public:
    void refresh_theme() override { ++calls; }
    int calls = 0;
};

TEST_F(Theme, RefreshWalkReplacesEveryRegisteredIconSilently)
{
    const QString blue = QStringLiteral("blue");
    QPushButton button;
    button.setIcon(icon(QStringLiteral("box"), blue));
    QSignalSpy toggled(&button, &QPushButton::toggled);
    QPushButton plain;
    const QIcon own(QPixmap(8, 8));
    plain.setIcon(own);
    QLabel label;
    set_label_icon(&label, QStringLiteral("ruler"), blue);
    QLabel painted;
    painted.setPixmap(QPixmap(5, 5));
    QComboBox combo;
    combo.addItem(icon(QStringLiteral("image"), blue), QStringLiteral("a"));
    QTabBar tabs;
    tabs.addTab(icon(QStringLiteral("layers"), blue), QStringLiteral("t"));
    QListWidget list;
    list.addItem(new QListWidgetItem(icon(QStringLiteral("tag"), blue), QStringLiteral("i")));
    auto* delegate = new DelegateProbe;
    list.setItemDelegate(delegate);
    QTableWidget table(2, 2);
    table.setItem(1, 1, new QTableWidgetItem(icon(QStringLiteral("copy"), blue), QStringLiteral("c")));
    table.setHorizontalHeaderItem(0, new QTableWidgetItem(icon(QStringLiteral("save"), blue), QStringLiteral("h")));
    table.setVerticalHeaderItem(0, new QTableWidgetItem(icon(QStringLiteral("save"), blue), QStringLiteral("v")));
    QAction shared(icon(QStringLiteral("plus"), blue), QStringLiteral("shared"));
    QSignalSpy action_changed(&shared, &QAction::changed);
    QMenu menu_a, menu_b;
    QToolBar bar;
    menu_a.addAction(&shared);
    menu_b.addAction(&shared);
    bar.addAction(&shared);
    RefreshProbe probe;

    const qint64 vertical_before = table.verticalHeaderItem(0)->icon().cacheKey();
    select_colors(QStringLiteral("classic_color"));
    refresh_widget_icons(app());

    const auto current = [&](const char* name) { return icon(QString::fromLatin1(name), blue).cacheKey(); };
    EXPECT_EQ(button.icon().cacheKey(), current("box"));
    EXPECT_EQ(plain.icon().cacheKey(), own.cacheKey());
    EXPECT_EQ(combo.itemIcon(0).cacheKey(), current("image"));
    EXPECT_EQ(tabs.tabIcon(0).cacheKey(), current("layers"));
    EXPECT_EQ(list.item(0)->icon().cacheKey(), current("tag"));
    EXPECT_EQ(table.item(1, 1)->icon().cacheKey(), current("copy"));
    EXPECT_EQ(table.horizontalHeaderItem(0)->icon().cacheKey(), current("save"));
    EXPECT_EQ(table.verticalHeaderItem(0)->icon().cacheKey(), vertical_before);  // vertical headers are not visited
    EXPECT_EQ(shared.icon().cacheKey(), current("plus"));
    EXPECT_EQ(action_changed.count(), 0);
    EXPECT_EQ(toggled.count(), 0);
    EXPECT_FALSE(painted.pixmap().isNull());
    EXPECT_EQ(painted.pixmap().size(), QSize(5, 5));
    EXPECT_EQ(probe.calls, 1);
    EXPECT_TRUE(probe.blocked_during_refresh);
    EXPECT_FALSE(probe.signalsBlocked());
    EXPECT_EQ(delegate->calls, 1);
}

TEST_F(Theme, OuterKindsAreRebuiltThroughTheirRegisteredBuilder)
{
    int built = 0;
    register_icon_kind(QStringLiteral("cube"), [&](const QStringList& args) {
        ++built;
        QPixmap pixmap(36, 36);
        pixmap.fill(args.value(0) == QLatin1String("主视") ? Qt::red : Qt::blue);
        return _remember_icon(QIcon(pixmap), QStringLiteral("cube"), args);
    });
    QPushButton button;
    QPixmap pixmap(36, 36);
    pixmap.fill(Qt::red);
    button.setIcon(_remember_icon(QIcon(pixmap), QStringLiteral("cube"), {QStringLiteral("主视")}));
    // Cube icons are never memoised, so every walk replaces them, theme switched or not.
    for (int walk = 1; walk <= 2; ++walk) {
        const qint64 before = button.icon().cacheKey();
        refresh_widget_icons(app());
        EXPECT_NE(button.icon().cacheKey(), before);
        EXPECT_EQ(built, walk);
    }
}

TEST_F(Theme, RotationIconsComposeBoxAndArrowPerTheme)
{
    const QIcon right = rotation_icon(QStringLiteral("right"));
    EXPECT_EQ(rotation_icon(QStringLiteral("right")).cacheKey(), right.cacheKey());
    const QImage normal = right.pixmap(QSize(64, 64), 1.0).toImage();
    EXPECT_EQ(normal.size(), QSize(64, 64));
    EXPECT_EQ(qAlpha(normal.pixel(0, 0)), 0);
    select_colors(QStringLiteral("classic_color"));
    ASSERT_TRUE(refreshed_icon(right).has_value());
    EXPECT_EQ(refreshed_icon(right)->cacheKey(), rotation_icon(QStringLiteral("right")).cacheKey());
}

}  // namespace
}  // namespace korvex::shell::theme_test
