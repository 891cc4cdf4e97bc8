/*
 * Drives the CAD import dialog with key presses and mouse clicks and reads back its labels,
 * buttons and result. The input is an inspection record in JSON built in memory, so no drawing
 * file is needed. The dialog derives its texts from that record together with the chosen layout,
 * the ticked layers and the dimension box, and the checks follow changes to these. Absent counts
 * mean unknown, not zero, and the two cases are tested apart.
 */
#include "app/sources/cad_import_ui.h"

#include "app/shell/look/ui_style.h"
#include "app/shell/theme.h"
#include "tests/support/test_support.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace korvex::sources {
namespace {

using model::Json;

// The dialog is handed this function rather than a widget. One entry is enough, since these tests
// leave the width alone.
QWidget* width_combo()
{
    auto* combo = new QComboBox;
    combo->addItem("细", "thin");
    return combo;
}

// Counts exist for Model but not for Layout1, which gives the tests a layout that was not read.
// GONE has 7 entities in the counts but is missing from the layer list; it must not enter the
// selection, where 5 + 3 + 2 gives 10.
Json record()
{
    return {{"layouts", {"Layout1", "Model"}},
            {"layers", {"0", "DIM", "W"}},
            {"units", 4},
            {"entities", 10},
            {"entity_types", {"LINE"}},
            {"layout_stats",
             {{"Model",
               {{"entities", 10},
                {"layers", {{"0", 5}, {"DIM", 3}, {"W", 2}, {"GONE", 7}}},
                {"dimensions", {{"DIM", 2}, {"W", 1}}},
                {"unsupported", {"3DSOLID"}}}}}},
            {"diagnostics", Json::array()},
            {"source_name", "a.dxf"},
            {"conversion_warnings", Json::array()}};
}

void toggle_layer(CadImportDialog& dialog, int row)
{
    dialog.layers->setCurrentRow(row);
    QTest::keyClick(dialog.layers, Qt::Key_Space);
}

TEST(CadImportDialog, CountsFollowLayersDimensionsAndLayout)
{
    const Json info = record();
    CadImportDialog dialog(info, width_combo);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.layout_combo->currentText(), "Model");
    EXPECT_EQ(dialog.summary->text(), "a.dxf · 模型空间 · 10 个对象 · 当前选择 10 个");
    EXPECT_EQ(dialog.layer_count->text(), "勾选的图层会出图 · 3 / 3");
    EXPECT_EQ(dialog.units->text(), "单位代码 4（毫米）· 图层与块的完整性需核对");
    EXPECT_EQ(dialog.diagnostic->text(), "当前布局含未验证对象类型：3DSOLID；请对照原CAD核对。");
    EXPECT_TRUE(dialog.failure->isHidden());

    toggle_layer(dialog, 2);  // W off: its dimension no longer counts either
    EXPECT_EQ(dialog.layers->item(2)->checkState(), Qt::Unchecked);
    dialog.body_scroll->ensureWidgetVisible(dialog.dim);
    // The click goes near the left edge because a check box answers on its indicator and label,
    // not over its full width.
    QTest::mouseClick(dialog.dim, Qt::LeftButton, {}, QPoint(8, dialog.dim->height() / 2));
    EXPECT_TRUE(dialog.dim->isChecked());
    // Layer 0 gives 5 and DIM gives 3 - 2 = 1 once its dimensions are removed. W is already off,
    // so subtracting its dimension as well would give 5.
    EXPECT_EQ(dialog.summary->text(), "a.dxf · 模型空间 · 10 个对象 · 当前选择 6 个");
    EXPECT_EQ(dialog.layer_count->text(), "勾选的图层会出图 · 2 / 3");
    QTest::mouseClick(dialog.dim, Qt::LeftButton, {}, QPoint(8, dialog.dim->height() / 2));
    EXPECT_EQ(dialog.summary->text(), "a.dxf · 模型空间 · 10 个对象 · 当前选择 8 个");

    dialog.layout_combo->setCurrentIndex(0);
    // Layout1 has no counts, so the summary says so instead of showing 0, and the notice about
    // 3DSOLID, which belongs to Model, goes away.
    EXPECT_EQ(dialog.summary->text(), "a.dxf · Layout1 · 当前布局对象数未读取");
    EXPECT_EQ(dialog.diagnostic->text(), "读取器未报告结构异常；字体、外部参照及特殊对象的显示效果仍需对照原CAD核对。");
    EXPECT_EQ(dialog.layers->count(), 3);

    QTest::mouseClick(dialog.details, Qt::LeftButton);
    EXPECT_TRUE(dialog.diagnostic->isVisible());
    EXPECT_EQ(dialog.details->arrowType(), Qt::DownArrow);
    QTest::mouseClick(dialog.details, Qt::LeftButton);
    EXPECT_FALSE(dialog.diagnostic->isVisible());
    EXPECT_EQ(dialog.details->arrowType(), Qt::RightArrow);

    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(CadImportDialog, ALayoutKnownToBeEmptyCannotBeImported)
{
    Json info = record();
    info["layouts"] = {"Empty", "Model", "Unread"};
    info["layout_stats"]["Empty"] = {{"entities", 0}, {"layers", Json::object()}};
    CadImportDialog dialog(info, width_combo);
    dialog.show();
    EXPECT_TRUE(dialog.confirm_button->isEnabled());
    dialog.layout_combo->setCurrentText("Empty");
    EXPECT_EQ(dialog.summary->text(), "a.dxf · Empty · 0 个对象 · 当前选择 0 个");
    EXPECT_FALSE(dialog.confirm_button->isEnabled());
    EXPECT_TRUE(dialog.failure->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.failure->text(), EMPTY_LAYOUT);
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << "Enter does not import an empty layout";
    dialog.layout_combo->setCurrentText("Unread");  // not counted: left to the import
    EXPECT_TRUE(dialog.confirm_button->isEnabled());
    EXPECT_TRUE(dialog.failure->isHidden());

    // Model space counted as empty by the inspection alone.
    info.erase("layout_stats");
    info["entities"] = 0;
    // Without layout counts the record's total stands in for model space, so a total of 0 blocks
    // the import too. The summary drops its selection part, as there are no layer counts to add
    // up.
    CadImportDialog model(info, width_combo);
    EXPECT_EQ(model.summary->text(), "a.dxf · 模型空间 · 0 个对象");
    EXPECT_FALSE(model.confirm_button->isEnabled());
}

// The layout list answers the mouse as it answers the keyboard, also after an empty layout was chosen.
TEST(CadImportDialog, LayoutsAreChosenWithTheMouse)
{
    Json info = record();
    info["layouts"] = {"Empty", "Model", "Unread"};
    info["layout_stats"]["Empty"] = {{"entities", 0}, {"layers", Json::object()}};
    // The application style sheet also styles the popup list, so the clicks are tried on it in
    // that look. It is reset at the end because it would carry over to later tests in the process.
    qApp->setStyleSheet(shell::build_style(shell::icon_directory()));
    CadImportDialog dialog(info, width_combo);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const auto choose = [&](const QString& name) {
        QComboBox* combo = dialog.layout_combo;
        QTest::mouseClick(combo, Qt::LeftButton);
        QAbstractItemView* list = combo->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 5000));
        const QModelIndex index = combo->model()->index(combo->findText(name), 0);
        // visualRect is in viewport coordinates, so the row has to be scrolled into view first or
        // the click would land outside.
        list->scrollTo(index);
        QTest::qWait(QApplication::doubleClickInterval() + 100);  // a release that soon after opening is not a choice
        const QPoint at = list->visualRect(index).center();
        QTest::mouseMove(list->viewport(), at);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 2000)) << "the list stays open on " << name.toStdString();
    };
    choose("Empty");
    EXPECT_EQ(dialog.layout_combo->currentText(), "Empty");
    EXPECT_FALSE(dialog.confirm_button->isEnabled());
    choose("Model");
    EXPECT_EQ(dialog.layout_combo->currentText(), "Model");
    EXPECT_TRUE(dialog.confirm_button->isEnabled());
    choose("Unread");
    EXPECT_EQ(dialog.layout_combo->currentText(), "Unread");
    qApp->setStyleSheet({});
}

TEST(CadImportDialog, FailureLinesAndDefaults)
{
    struct Case {
        const char* line;
        bool failing;
    };
    // English words count whole and in either case: errors and failure do not match, nor does
    // error between Chinese characters, which are word characters too. The Chinese word for error
    // is found inside a longer text.
    const std::vector<Case> cases = {
        {"Error: bad entity", true}, {"COULD NOT open", true}, {"FATAL stop", true}, {"转换错误", true},
        {"errors were fixed", false}, {"failure noted", false}, {"中error文", false}};
    for (const Case& c : cases) {
        // The record has no source name, entity counts or layouts, so the summary falls back to a
        // general file name, an empty layout name and the text for an unread layout.
        Json info = {{"layouts", Json::array()}, {"layers", Json::array()}, {"units", 99},
                     {"conversion_warnings", {c.line}}, {"diagnostics", {c.line}}};
        CadImportDialog dialog(info, width_combo);
        EXPECT_EQ(dialog.diagnostic->text(), c.line);  // shown once
        EXPECT_EQ(!dialog.failure->isHidden(), c.failing) << c.line;
        EXPECT_EQ(dialog.failure->text(), c.failing ? c.line : "") << c.line;
        EXPECT_EQ(dialog.summary->text(), "CAD 文件 ·  · 当前布局对象数未读取");
        EXPECT_EQ(dialog.units->text(), "单位代码 99（未知单位）· 图层与块的完整性需核对");
    }
}

}  // namespace
}  // namespace korvex::sources
