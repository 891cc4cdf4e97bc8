/*
 * Builds the shell's small themed widgets one by one and reads back their properties, sizes, icons
 * and painted pixels. Cards, sections, labels and switches are stack objects, while the factory
 * results go into a unique_ptr because they are made without a parent to delete them. Icons and
 * colours come from the theme in force for the whole process, so a test that switches it must
 * select style2 again before it ends; later checks compare pixels with literal colours. A
 * QApplication must already exist, since nothing here creates one.
 */
#include "app/shell/theme_widgets.h"

#include "app/shell/look/ui_style.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace korvex::shell::theme_widgets_test {
namespace {

// Gives null when no application runs or when it is a plain QCoreApplication, so callers depend on
// a GUI application having been started first.
QApplication* app()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Searches the whole subtree, so labels nested in inner containers are found too. The first match
// wins, and null means none; a label without the property reads as an empty string.
QLabel* child_with_role(QWidget* parent, const char* role)
{
    for (QLabel* label : parent->findChildren<QLabel*>())
        if (label->property("role").toString() == QLatin1String(role))
            return label;
    return nullptr;
}

TEST(ImportCardTest, BuildsTheCardAndTakesClicksOnItsChildren)
{
    int clicks = 0;
    ImportCard card(QStringLiteral("PDF 文件"), QStringLiteral("页面与图纸"), QStringLiteral("file-text"),
                    [&] { ++clicks; }, QStringLiteral("red"));
    EXPECT_EQ(card.property("role").toString(), "import");
    // An invalid variant means the property was never set, which is not the same as being set to
    // false: no mode has been applied yet.
    EXPECT_FALSE(card.property("compact").isValid());
    EXPECT_EQ(card.minimumHeight(), 46);
    EXPECT_EQ(card.maximumHeight(), QWIDGETSIZE_MAX);  // the style sheet holds the height until set_compact
    EXPECT_EQ(card.toolTip(), QStringLiteral("PDF 文件：页面与图纸"));
    EXPECT_EQ(card.accessibleName(), QStringLiteral("PDF 文件"));
    EXPECT_EQ(card.symbol->property("tone").toString(), "red");
    // The device-independent size divides out the pixel ratio, so 24 by 24 also holds on a
    // high-density screen.
    EXPECT_EQ(card.symbol->pixmap().deviceIndependentSize(), QSizeF(24, 24));
    EXPECT_TRUE(card.note->property("muted").toBool());

    // Showing the card runs its layout, which gives the children real positions; the click points
    // below are taken from those.
    card.resize(260, 50);
    card.show();
    QLabel* heading = child_with_role(&card, "cardTitle");
    ASSERT_NE(heading, nullptr);
    // Both clicks are addressed to the card, at points that lie over its children, and each must
    // run the callback once.
    QTest::mouseClick(&card, Qt::LeftButton, {}, card.symbol->geometry().center());
    QTest::mouseClick(&card, Qt::LeftButton, {}, heading->geometry().center());
    EXPECT_EQ(clicks, 2);
}

TEST(ImportCardTest, CompactModeSwitchesOnlyOnChange)
{
    ImportCard card(QStringLiteral("三维模型"), QStringLiteral("STEP 与 IGES"), QStringLiteral("box"), nullptr);
    card.set_compact(false);  // the first call always goes on
    EXPECT_EQ(card.minimumHeight(), 50);
    EXPECT_EQ(card.maximumHeight(), 50);
    card.set_compact(true);
    EXPECT_EQ(card.maximumHeight(), 46);
    EXPECT_EQ(card.row->contentsMargins(), QMargins(8, 4, 8, 4));
    EXPECT_EQ(card.symbol->pixmap().deviceIndependentSize(), QSizeF(22, 22));
    EXPECT_FALSE(card.note->isHidden());
    // 60 is a height neither mode uses, so it works as a marker: had the repeated call done its
    // work, the maximum would be back at 46.
    card.setFixedHeight(60);
    card.set_compact(true);  // unchanged: nothing happens
    EXPECT_EQ(card.maximumHeight(), 60);
    QLabel* heading = child_with_role(&card, "cardTitle");
    // The label is changed without the card's knowledge. If the mode switch or the theme refresh
    // rebuilt the text from the constructor argument, the old heading would return.
    heading->setText(QStringLiteral("三维"));
    card.set_compact(false);
    card.refresh_theme();
    EXPECT_EQ(heading->text(), QStringLiteral("三维"));
    EXPECT_EQ(card.row->contentsMargins(), QMargins(10, 6, 10, 6));
}

TEST(InspectorSectionTest, PaintsTheBlueIconOfTheThemeInForce)
{
    InspectorSection section(QStringLiteral("输出尺寸"), QStringLiteral("ruler"));
    EXPECT_EQ(section.property("role").toString(), "inspectorSection");
    // Cache keys match when both sides share one image, so this also requires icon() to hand out
    // its stored image for a repeated request instead of drawing a new one.
    EXPECT_EQ(section.symbol.cacheKey(), icon(QStringLiteral("ruler"), QStringLiteral("blue")).cacheKey());
    select_colors(QStringLiteral("classic_color"));
    // Selecting colours and refreshing icons are separate steps; after both, the section must hold
    // the image that icon() now returns.
    refresh_widget_icons(app());
    EXPECT_EQ(section.symbol.cacheKey(), icon(QStringLiteral("ruler"), QStringLiteral("blue")).cacheKey());
    // Puts the default back for later tests. The checks above are EXPECTs, so a failure there does
    // not skip this line.
    select_colors(QStringLiteral("style2"));
    section.resize(200, 60);
    const QImage image = section.grab().toImage();
    bool blue = false;
    // Stroke edges are blended, so one pixel of the pure colour is enough. Both loop conditions
    // test the flag, which ends the scan at the first hit.
    for (int y = 1; y < 19 && !blue; ++y)
        for (int x = 0; x < 18 && !blue; ++x)
            blue = QColor(image.pixel(x, y)) == QColor(QStringLiteral("#1F5FBF"));
    EXPECT_TRUE(blue);
}

TEST(IconTextTest, TileAndPlainForms)
{
    IconText tile(QStringLiteral("使用说明"), QStringLiteral("book-open"), QStringLiteral("blue"),
                  QStringLiteral("listTitle"), true);
    EXPECT_EQ(tile.symbol->size(), QSize(26, 26));
    EXPECT_EQ(tile.symbol->pixmap().deviceIndependentSize(), QSizeF(18, 18));
    EXPECT_EQ(tile.symbol->property("role").toString(), "headingIcon");
    EXPECT_EQ(tile.title->property("role").toString(), "listTitle");
    // An empty role leaves the property unset on both labels, rather than set to an empty string.
    IconText plain(QStringLiteral("说明"), QStringLiteral("book-open"), QStringLiteral("blue"), QString());
    EXPECT_EQ(plain.symbol->minimumSize(), QSize(18, 20));
    EXPECT_EQ(plain.symbol->pixmap().deviceIndependentSize(), QSizeF(17, 17));
    EXPECT_FALSE(plain.symbol->property("role").isValid());
    EXPECT_FALSE(plain.title->property("role").isValid());
    // The accessible name has to follow the text, or a screen reader would keep announcing the old
    // title.
    plain.setText(QStringLiteral("新标题"));
    EXPECT_EQ(plain.text(), QStringLiteral("新标题"));
    EXPECT_EQ(plain.accessibleName(), QStringLiteral("新标题"));
    plain.setWordWrap(true);
    EXPECT_TRUE(plain.title->wordWrap());
}

TEST(SwitchTest, DrawsTrackAndKnobFromTheLiveColours)
{
    Switch control(QStringLiteral("统一画布"));
    EXPECT_EQ(control.size(), QSize(40, 24));
    EXPECT_EQ(control.accessibleName(), QStringLiteral("统一画布"));
    // Grabs the switch anew on each call, so every check sees the current state; a stored image
    // would be stale after setChecked.
    auto pixel = [&](int x, int y) { return QColor(control.grab().toImage().pixel(x, y)); };
    EXPECT_EQ(pixel(30, 12), QColor(QStringLiteral("#C5CAD1")));  // off track, knob at the left
    EXPECT_EQ(pixel(11, 12), QColor(Qt::white));
    control.setChecked(true);
    // On mirrors off across the 40-pixel width: the knob centre moves from x 11 to x 29, and the
    // bare track is now on the left.
    EXPECT_EQ(pixel(8, 12), QColor(QStringLiteral("#1F5FBF")));
    EXPECT_EQ(pixel(29, 12), QColor(Qt::white));
    control.setEnabled(false);
    EXPECT_NE(pixel(8, 12), QColor(QStringLiteral("#1F5FBF")));  // drawn at opacity 0.4

    // The whole widget is the hit area, not just the drawing, and one click must flip the state
    // exactly once.
    Switch toggled_by_corner;
    toggled_by_corner.show();
    QSignalSpy spy(&toggled_by_corner, &QCheckBox::toggled);
    QTest::mouseClick(&toggled_by_corner, Qt::LeftButton, {}, QPoint(1, 1));  // outside the drawn track
    EXPECT_TRUE(toggled_by_corner.isChecked());
    EXPECT_EQ(spy.count(), 1);
}

TEST(FactoriesTest, DividerAndIconLabel)
{
    std::unique_ptr<QFrame> horizontal(divider());
    std::unique_ptr<QFrame> vertical(divider(true));
    EXPECT_EQ(horizontal->objectName(), "uiDivider");
    EXPECT_EQ(horizontal->frameShape(), QFrame::HLine);
    EXPECT_EQ(horizontal->maximumHeight(), 1);
    EXPECT_EQ(vertical->frameShape(), QFrame::VLine);
    EXPECT_EQ(vertical->maximumWidth(), 1);

    // Declared before the label that refers to it, so it is destroyed after that label.
    QLineEdit buddy;
    std::unique_ptr<QWidget> with_buddy(icon_label(QStringLiteral("宽度"), QStringLiteral("ruler"), &buddy,
                                                   QStringLiteral("blue")));
    std::unique_ptr<QWidget> without(icon_label(QStringLiteral("高度"), QStringLiteral("ruler")));
    EXPECT_EQ(with_buddy->property("role").toString(), "iconLabel");
    const QList<QLabel*> labels = with_buddy->findChildren<QLabel*>();
    // Stops the test here if the count is off, because the lines below index the list. The icon
    // label comes first, the text label second.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[1]->buddy(), &buddy);
    // The tone is the second entry of the stored icon spec; value(1) gives an invalid variant
    // instead of failing when the list is shorter.
    EXPECT_EQ(labels[0]->property("_ui_icon_spec").toList().value(1).toString(), "blue");
    EXPECT_EQ(without->findChildren<QLabel*>()[1]->buddy(), nullptr);
}

}  // namespace
}  // namespace korvex::shell::theme_widgets_test
