// The main window's panes as a user and assistive tools meet them right after start-up: every widget's text,
// tooltip, accessible name, object name, style role and icon, and the numbers of the layouts that hold them.
#include "app/output/canvas_panel.h"
#include "app/output/design_bar.h"
#include "app/output/export_naming_panel.h"
#include "app/output/view_list.h"
#include "app/raster/brush_ui.h"
#include "app/raster/image_palette.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"
#include "app/window/main_window.h"
#include "app/window/raster_canvas.h"

#include "tests/support/gui_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace korvex::window {
namespace {

// Tries one widget class after another and returns from the first cast that succeeds. A widget of
// none of these classes, such as a scroll area or the container of a form label, reads as empty,
// so its row in a table must leave the text out.
QString text_of(const QWidget* w)
{
    if (const auto* t = qobject_cast<const shell::IconText*>(w))
        return t->text();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (const auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (const auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    if (const auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    return {};
}

// An IconText carries its text role on the inner title label, not on itself, so the role is read
// from there. Its symbol label has a separate role, which ViewListPane checks on its own.
QString role_of(const QWidget* w)
{
    if (const auto* t = qobject_cast<const shell::IconText*>(w))
        return t->title->property("role").toString();
    return w->property("role").toString();
}

// "name colour" of a glyph drawn on a label.
QString label_glyph(const QLabel* l)
{
    // The property is a list that starts with the glyph's name and colour; EditorPane also reads a
    // third entry from it. A label without the property gives an invalid variant, hence an empty
    // list and an empty result.
    const QVariantList recipe = l->property("_ui_icon_spec").toList();
    return recipe.isEmpty() ? QString() : recipe.value(0).toString() + " " + recipe.value(1).toString();
}

// "name colour" of the themed glyph `w` shows. A button's icon cannot be read back by name, only matched:
// it reads as `expected` when it is that glyph, as "another icon" when not.
QString glyph_of(const QWidget* w, const QString& expected)
{
    // Sections expose the icon's name but no colour here, so the colour word is fixed. An expected
    // glyph for a section therefore has to end in "blue", and only the name part can tell two
    // sections apart.
    if (const auto* section = qobject_cast<const shell::InspectorSection*>(w))
        return section->icon_name + " blue";
    if (const auto* t = qobject_cast<const shell::IconText*>(w))
        return label_glyph(t->symbol);
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
        if (b->icon().isNull())
            return {};
        // "undo-2 normal" splits into a name and a colour. An empty expectation splits into a
        // single part, so a button that has an icon the table does not mention reads as "another
        // icon" and fails. Equal cache keys mean that both QIcon objects share the same data, so
        // the match relies on shell::icon() handing out the same icon again for the same name and
        // colour.
        const QStringList parts = expected.split(' ');
        return parts.size() == 2 && b->icon().cacheKey() == shell::icon(parts[0], parts[1]).cacheKey()
                   ? expected
                   : QString("another icon");
    }
    if (const auto* l = qobject_cast<const QLabel*>(w))
        return label_glyph(l);
    if (w->property("role").toString() == "iconLabel")  // a form label: glyph and text side by side
        for (const QLabel* l : w->findChildren<QLabel*>())
            if (!label_glyph(l).isEmpty())
                return label_glyph(l);
    return {};
}

// One widget as it should read; members left out are expected empty.
struct Shown {
    // Used only as the trace label that names the row in a failure message; it is not compared
    // with the widget.
    const char* field = "";
    // A row whose widget stays null, for instance because form_label() found nothing, is reported
    // by expect_shown() under its field name.
    const QWidget* widget = nullptr;
    QString text;
    QString tooltip;
    QString accessible;
    QString object;
    QString role;
    QString glyph;  // "name colour"
};

// Compares each row through text_of(), role_of() and glyph_of() as well as the widget's own
// getters. A mismatch is recorded and the loop goes on, but a null widget ends this function:
// ASSERT_NE returns from here only, so the later rows are skipped while the calling test
// continues.
void expect_shown(const std::vector<Shown>& rows)
{
    for (const Shown& r : rows) {
        SCOPED_TRACE(r.field);
        ASSERT_NE(r.widget, nullptr);
        EXPECT_EQ(text_of(r.widget), r.text);
        EXPECT_EQ(r.widget->toolTip(), r.tooltip);
        EXPECT_EQ(r.widget->accessibleName(), r.accessible);
        EXPECT_EQ(r.widget->objectName(), r.object);
        EXPECT_EQ(role_of(r.widget), r.role);
        // The expected glyph goes in as an argument too, because a button's icon can be matched
        // but not named.
        EXPECT_EQ(glyph_of(r.widget, r.glyph), r.glyph);
    }
}

// The widget must already have a layout; there is no check for null. QMargins lists left, top,
// right, bottom.
QMargins margins_of(const QWidget* w)
{
    return w->layout()->contentsMargins();
}

// The widget of item `i` of `layout`, or none when the item is a layout or a stretch.
QWidget* item_widget(QLayout* layout, int i)
{
    // itemAt() returns null for an index past the end, so a layout that is too short gives a null
    // widget and a failed comparison instead of a crash.
    QLayoutItem* item = layout->itemAt(i);
    return item != nullptr ? item->widget() : nullptr;
}

// A position in a grid layout, compared as a whole. The defaults describe a widget that is not in
// the grid, and since a real cell has a row and column of at least 0 and spans of at least 1, they
// cannot equal an expected cell by accident.
struct Cell {
    int row = -1, column = -1, row_span = 0, column_span = 0;
    // EXPECT_EQ needs an equality operator; the defaulted one compares the four numbers in turn.
    bool operator==(const Cell&) const = default;
};

Cell cell_of(const QGridLayout* grid, const QWidget* w)
{
    Cell c;
    // indexOf() gives -1 for a widget the grid does not hold. getItemPosition() is then skipped
    // and the defaults are returned.
    const int index = grid->indexOf(w);
    if (index >= 0)
        grid->getItemPosition(index, &c.row, &c.column, &c.row_span, &c.column_span);
    return c;
}

// The form label next to `field` (a widget or a layout).
QWidget* form_label(const QFormLayout* form, QObject* field)
{
    // Walks the rows, compares the item in the field column with the wanted object, and returns
    // the widget in the label column of the same row. The item is tested both as a widget and as a
    // layout, because a form row may hold either. With no match, or no label beside the match, the
    // result is null.
    for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem* item = form->itemAt(row, QFormLayout::FieldRole);
        if (item != nullptr && (item->widget() == field || item->layout() == field))
            if (QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole))
                return label->widget();
    }
    return nullptr;
}

// One main window for the suite, shown at its own start-up size (wide, tool strip in one row).
class WindowPanes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Has to come before the window is built, so that standard locations asked for during its
        // construction already resolve to Qt's test directories and not to the user's own.
        QStandardPaths::setTestModeEnabled(true);
        w = new MainWindow;
        // A minimum size larger than the requested one would win over resize(), so it is cleared
        // first. The expectations below depend on this exact size, for example on the fit button
        // being reduced to its icon.
        w->setMinimumSize(0, 0);
        w->resize(1488, 980);
        w->show();
        // Showing and resizing post events, and handling those can post more. Several passes let
        // layouts and queued updates settle before the first test reads geometry, visibility or
        // text.
        for (int i = 0; i < 6; ++i)
            QApplication::processEvents();
    }
    static void TearDownTestSuite()
    {
        // The preview is reached through the window, so it has to be stopped before the delete.
        w->_main_preview->stop();
        delete w;
        w = nullptr;
    }
    // Shared by the tests of this suite and not rebuilt between them. A test that changes the
    // window must put it back, as SourceDetailsToggleTurnsTheArrow does, or the start-up values
    // expected elsewhere no longer hold.
    static inline MainWindow* w = nullptr;
};

TEST_F(WindowPanes, ViewListPane)
{
    // The cast gives null if the pane's layout is not a vertical box; the assertion then stops the
    // test before the layout is used.
    auto* column = qobject_cast<QVBoxLayout*>(w->left_panel->layout());
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->contentsMargins(), QMargins(8, 8, 8, 8));
    EXPECT_EQ(column->spacing(), 5);
    auto* title = qobject_cast<shell::IconText*>(item_widget(column, 0));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->symbol->property("role").toString(), "headingIcon");  // the larger heading tile
    EXPECT_EQ(w->left_panel->property("role").toString(), "surface");
    EXPECT_TRUE(w->count->property("muted").toBool());
    EXPECT_TRUE(w->count->wordWrap());

    // Leaving a member out of a row is itself an expectation. The group heading must have no text
    // yet, and "全选" and "全不选" must have no tooltip.
    expect_shown({
        {.field = "pane title", .widget = title, .text = "视图列表", .accessible = "视图列表", .role = "listTitle",
         .glyph = "images blue"},
        {.field = "count", .widget = w->count, .text = "0 张视图 · 导出 0"},
        {.field = "group_heading", .widget = w->group_heading, .role = "cardTitle", .glyph = "box blue"},
        {.field = "list", .widget = w->list,
         .tooltip = "点击图片切换当前视图；每张名称右侧的铅笔可重命名。复选框决定导出范围，按主、后、左、右、俯、仰、"
                    "立体、参考排序；同类图片可拖动调整。",
         .object = "viewList"},
        {.field = "select_all_button", .widget = w->select_all_button, .text = "全选", .glyph = "copy-check blue"},
        {.field = "select_none_button", .widget = w->select_none_button, .text = "全不选",
         .glyph = "copy-minus blue"},
        {.field = "delete_current_button", .widget = w->delete_current_button, .text = "删除当前",
         .tooltip = "删除当前高亮的视图，支持撤销。", .role = "danger", .glyph = "x red"},
        {.field = "duplicate_button", .widget = w->duplicate_button, .text = "复制视图",
         .tooltip = "复制当前高亮的视图，继续单独调整。", .glyph = "images blue"},
        {.field = "delete_selected_button", .widget = w->delete_selected_button, .text = "删除勾选",
         .tooltip = "删除打勾的视图；点“全选”可批量清空，删除后可撤销。源文件保留。", .role = "danger",
         .glyph = "trash-2 red"},
        {.field = "left_scroll", .widget = w->left_scroll, .object = "viewListScroll"},
    });

    // Title, count, the design bar's title and list, group heading, divider, list, divider, buttons.
    EXPECT_EQ(item_widget(column, 2), w->design_bar->title);
    EXPECT_EQ(item_widget(column, 3), w->design_bar->list);
    EXPECT_EQ(item_widget(column, 4), w->group_heading);
    ASSERT_NE(item_widget(column, 5), nullptr);
    // The dividers are not members of the window, so they are recognised by object name. The
    // assertion before each one guards the dereference.
    EXPECT_EQ(item_widget(column, 5)->objectName(), "uiDivider");
    EXPECT_EQ(item_widget(column, 6), w->list);
    ASSERT_NE(item_widget(column, 7), nullptr);
    EXPECT_EQ(item_widget(column, 7)->objectName(), "uiDivider");
    EXPECT_EQ(column->itemAt(8)->layout(), w->left_actions);
    // Only item 6, the list, has a stretch factor, so extra height goes to it while the title,
    // headings and buttons keep their size.
    for (int i = 0; i < column->count(); ++i)
        EXPECT_EQ(column->stretch(i), i == 6 ? 1 : 0) << "item " << i;

    EXPECT_EQ(w->list->iconSize(), QSize(72, 50));
    EXPECT_EQ(w->list->dragDropMode(), QAbstractItemView::InternalMove);
    EXPECT_EQ(w->list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    EXPECT_EQ(w->left_actions->horizontalSpacing(), 6);
    EXPECT_EQ(w->left_actions->verticalSpacing(), 5);
    // Expected cells as row, column, row span, column span. The first four buttons fill two rows
    // of two, and "删除勾选" at {2, 0, 1, 2} takes the whole third row.
    const std::vector<std::pair<QPushButton*, Cell>> wide = {
        {w->select_all_button, {0, 0, 1, 1}},    {w->select_none_button, {0, 1, 1, 1}},
        {w->delete_current_button, {1, 0, 1, 1}}, {w->duplicate_button, {1, 1, 1, 1}},
        {w->delete_selected_button, {2, 0, 1, 2}},
    };
    for (const auto& [b, cell] : wide)
        EXPECT_EQ(cell_of(w->left_actions, b), cell) << b->text().toStdString();

    // A resizable scroll area fits the panel to its viewport. That matters with the horizontal bar
    // switched off, since content wider than the pane could not be scrolled into view with a bar.
    EXPECT_TRUE(w->left_scroll->widgetResizable());
    EXPECT_EQ(w->left_scroll->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(w->left_scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(w->left_scroll->minimumWidth(), 198);
    EXPECT_EQ(w->left_scroll->widget(), w->left_panel);
    EXPECT_EQ(w->split->widget(0), w->left_scroll);
}

TEST_F(WindowPanes, EditorPane)
{
    // Layout and hidden state are checked on the bare start-up window, with nothing imported, so
    // several of the bars below exist with their texts but do not show.
    auto* column = qobject_cast<QVBoxLayout*>(w->editor_panel->layout());
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(w->split->widget(1), w->editor_panel);
    EXPECT_EQ(w->editor_panel->minimumWidth(), 352);
    EXPECT_EQ(column->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(column->spacing(), 5);
    // Top bar, tool strip, notice, selection bar, brush, canvas stack (the only stretch), caption.
    ASSERT_EQ(column->count(), 7);
    // The top bar is a nested layout and not a widget. That is why the order table starts with a
    // null entry and the loop below starts at 1.
    ASSERT_NE(column->itemAt(0)->layout(), nullptr);
    EXPECT_EQ(column->itemAt(0)->layout()->spacing(), 4);
    const QWidget* order[] = {nullptr, w->toolscroll, w->extraction_notice, w->selection_bar,
                              w->brush_controls, w->canvas_stack, w->caption};
    // Item 5, the canvas stack, is expected to be the one with a stretch factor, so bars appearing
    // above it take their height from the canvas.
    for (int i = 1; i < 7; ++i) {
        EXPECT_EQ(item_widget(column, i), order[i]) << "item " << i;
        EXPECT_EQ(column->stretch(i), i == 5 ? 1 : 0) << "item " << i;
    }

    // The buttons are keyed by a flag: true is the original image, false the processed result.
    // Both sit in one segment, reached here as the parent of the first.
    QWidget* segment = w->preview_buttons.at(true)->parentWidget();
    EXPECT_EQ(segment->objectName(), "previewSegment");
    EXPECT_EQ(margins_of(segment), QMargins(2, 2, 2, 2));
    EXPECT_EQ(segment->layout()->spacing(), 2);
    EXPECT_TRUE(w->preview_group->exclusive());

    // Rows are gathered throughout the test and compared in one expect_shown() call further down.
    // Appending one after that call would leave it unchecked.
    std::vector<Shown> rows = {
        {.field = "原图", .widget = w->preview_buttons.at(true), .text = "原图", .role = "segment"},
        {.field = "处理结果", .widget = w->preview_buttons.at(false), .text = "处理结果", .role = "segment"},
        // The editor pane is below 880 px at this size, so the fit button shows its icon alone.
        {.field = "fit_button", .widget = w->fit_button, .tooltip = "适应窗口", .accessible = "适应窗口",
         .role = "quiet", .glyph = "maximize normal"},
        {.field = "undo_button", .widget = w->undo_button, .text = "撤销", .tooltip = "撤销", .accessible = "撤销",
         .role = "quiet", .glyph = "undo-2 normal"},
        {.field = "redo_button", .widget = w->redo_button, .text = "重做", .tooltip = "重做", .accessible = "重做",
         .role = "quiet", .glyph = "redo-2 normal"},
        {.field = "toolstrip", .widget = w->toolstrip, .object = "editToolStrip"},
    };
    // Expected tools in strip order. The same index is used for tool_buttons, tool_names and the
    // grid column, so a new tool has to be inserted at the same place in each of them.
    const struct {
        const char* mode;
        const char* name;
        const char* glyph;
        const char* hint;
    } tools[] = {
        {"pan", "平移", "hand normal", "滚轮缩放；按住鼠标中键拖动，可自由移动画面。"},
        {"crop", "裁剪", "crop normal", "框选后拖动边线或角点微调，框内拖动移动；点击“确认裁剪”或按Enter执行。"},
        {"region", "框选提取", "scan normal",
         "框选后拖动边线或角点微调，框内拖动移动；点击“确认提取”或按Enter执行。"},
        {"erase", "画笔去除", "eraser normal", "按住鼠标涂抹去除背景，不生成或补绘产品结构。"},
        {"restore", "恢复画笔", "paintbrush normal", "按住鼠标涂抹恢复被去除的原始像素。"},
    };
    // The loop indexes the vector without a bounds check, so a wrong size must end the test here.
    ASSERT_EQ(w->tool_buttons.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(w->tool_buttons[i].first, tools[i].mode);
        EXPECT_EQ(w->tool_names[i].second, tools[i].name);
        // The extra parentheses around the Cell keep the preprocessor from splitting its commas
        // into separate macro arguments.
        EXPECT_EQ(cell_of(w->tool_layout, w->tool_buttons[i].second), (Cell{0, i, 1, 1})) << tools[i].mode;
        EXPECT_TRUE(w->tool_buttons[i].second->isCheckable());
        rows.push_back({.field = tools[i].mode, .widget = w->tool_buttons[i].second, .text = tools[i].name,
                        .tooltip = tools[i].hint, .accessible = tools[i].name, .role = "editTool",
                        .glyph = tools[i].glyph});
    }
    rows.push_back({.field = "repair_button", .widget = w->repair_button, .text = "局部修补",
                    .tooltip = "框选或涂选LOGO后自动修补，或取样覆盖；预览确认后应用，可撤销。",
                    .accessible = "局部修补", .role = "editTool", .glyph = "wand-sparkles normal"});
    // The repair button follows the five tools in the same row, at column 5, although it is not an
    // entry of tool_buttons.
    EXPECT_EQ(cell_of(w->tool_layout, w->repair_button), (Cell{0, 5, 1, 1}));
    // Five buttons in the group against six in the strip: the repair button's place beside the
    // tools does not add to the group's size.
    EXPECT_EQ(w->tool_group->buttons().size(), 5);
    // With this attribute Qt paints the style sheet's background for the widget, which a custom
    // widget class does not get by default.
    EXPECT_TRUE(w->toolstrip->testAttribute(Qt::WA_StyledBackground));
    EXPECT_EQ(w->tool_layout->contentsMargins(), QMargins(3, 3, 3, 3));
    EXPECT_EQ(w->tool_layout->spacing(), 3);
    // The expected height goes with the single-row arrangement checked above; with the vertical
    // bar off, a second row would be cut off.
    EXPECT_EQ(w->toolscroll->height(), 36);
    EXPECT_EQ(w->toolscroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(w->toolscroll->widget(), w->toolstrip);

    // No extraction has taken place, so the group name in the two tooltips is still empty: one
    // reads "分组：。" and the other ends right after its colon.
    rows.insert(rows.end(), {
        {.field = "extraction_notice", .widget = w->extraction_notice,
         .tooltip = "分组：。提取结果已保留；是否校正由你决定。", .accessible = "提取视图比例提醒",
         .object = "extractionScaleNotice"},
        {.field = "extraction_notice_text", .widget = w->extraction_notice_text,
         .text = "已提取视图，建议核对各视图比例。", .object = "extractionScaleNoticeText"},
        {.field = "extraction_review_button", .widget = w->extraction_review_button, .text = "核对比例",
         .tooltip = "核对分组：", .accessible = "核对当前分组比例", .object = "extractionReviewScale",
         .role = "supportLink", .glyph = "ruler normal"},
        {.field = "extraction_dismiss_button", .widget = w->extraction_dismiss_button,
         .tooltip = "关闭此提醒，提取结果保留", .accessible = "关闭比例提醒", .object = "extractionDismissNotice",
         .glyph = "x blue"},
    });
    EXPECT_EQ(margins_of(w->extraction_notice), QMargins(9, 4, 5, 4));
    EXPECT_EQ(w->extraction_notice->layout()->spacing(), 7);
    EXPECT_TRUE(w->extraction_notice_text->wordWrap());
    EXPECT_EQ(w->extraction_dismiss_button->iconSize(), QSize(16, 16));
    // isHidden() reports the widget's own flag. isVisible() would also be false because of a
    // hidden parent, and so would not show that the notice itself is switched off.
    EXPECT_TRUE(w->extraction_notice->isHidden());

    // Texts and names can be read from hidden widgets, so the whole bar is compared although it
    // does not show at start-up.
    rows.insert(rows.end(), {
        {.field = "selection_bar", .widget = w->selection_bar, .object = "selectionActionBar"},
        // The control synchronisation has replaced the note with the one for a bar without a frame.
        {.field = "selection_note", .widget = w->selection_note, .text = "先拖动鼠标，框出需要处理的范围。",
         .role = "supportNote"},
        {.field = "selection_redraw", .widget = w->selection_redraw, .text = "重新框选",
         .tooltip = "清空选框，重新画一个范围；当前图片不变。", .accessible = "重新框选", .object = "selectionRedraw"},
        {.field = "selection_cancel", .widget = w->selection_cancel, .text = "取消",
         .tooltip = "取消选框并返回平移；当前图片不变。", .accessible = "取消", .object = "selectionCancel"},
        // Named for the region tool by the synchronisation while the canvas pans.
        {.field = "selection_confirm", .widget = w->selection_confirm, .text = "确认提取",
         .tooltip = "应用当前选框；也可在画布中按Enter确认。", .accessible = "确认提取",
         .object = "selectionConfirm"},
    });
    EXPECT_TRUE(w->selection_bar->testAttribute(Qt::WA_StyledBackground));
    EXPECT_EQ(w->selection_layout->contentsMargins(), QMargins(8, 6, 8, 6));
    EXPECT_EQ(w->selection_layout->horizontalSpacing(), 5);
    EXPECT_EQ(w->selection_layout->verticalSpacing(), 4);
    EXPECT_EQ(w->selection_layout->columnStretch(0), 1);
    // The counter gives the expected column: note 0, redraw 1, cancel 2, confirm 3. The increment
    // inside the macro is fine because EXPECT_EQ evaluates its arguments once. The casts give the
    // list's elements one common pointer type.
    int c = 0;
    for (const QWidget* item : {static_cast<QWidget*>(w->selection_note), static_cast<QWidget*>(w->selection_redraw),
                                static_cast<QWidget*>(w->selection_cancel),
                                static_cast<QWidget*>(w->selection_confirm)})
        EXPECT_EQ(cell_of(w->selection_layout, item), (Cell{0, c++, 1, 1}));
    EXPECT_TRUE(w->selection_confirm->property("primary").toBool());
    EXPECT_TRUE(w->selection_bar->isHidden());
    EXPECT_TRUE(w->brush_controls->isHidden());

    // The choose button's glyph is white where the undo button's is blue; the choose button is
    // also the one checked for the primary flag below.
    rows.insert(rows.end(), {
        {.field = "empty_canvas", .widget = w->empty_canvas, .object = "emptyCanvas"},
        {.field = "empty_mark", .widget = w->empty_mark, .glyph = "folder-open blue"},
        {.field = "empty_title", .widget = w->empty_title, .text = "拖入文件开始制作", .object = "emptyTitle"},
        {.field = "empty_hint", .widget = w->empty_hint, .text = "支持 CAD、三维模型、PDF 和照片"},
        {.field = "empty_choose", .widget = w->empty_choose, .text = "选择文件", .glyph = "folder-open white"},
        {.field = "empty_undo", .widget = w->empty_undo, .text = "撤销删除，恢复视图", .glyph = "undo-2 blue"},
        {.field = "caption", .widget = w->caption, .text = "从上方导入文件开始，也可将文件拖入窗口。"},
    });
    expect_shown(rows);

    auto* empty_column = qobject_cast<QVBoxLayout*>(w->empty_canvas->layout());
    ASSERT_NE(empty_column, nullptr);
    EXPECT_EQ(empty_column->alignment(), Qt::AlignCenter);
    EXPECT_EQ(empty_column->spacing(), 8);
    const QWidget* empty_order[] = {w->empty_mark, w->empty_title, w->empty_hint, w->empty_choose, w->empty_undo};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(item_widget(empty_column, i), empty_order[i]) << "item " << i;
    EXPECT_EQ(empty_column->itemAt(3)->alignment(), Qt::AlignHCenter);
    EXPECT_EQ(empty_column->itemAt(4)->alignment(), Qt::AlignHCenter);
    // The same recipe list that label_glyph() reads for name and colour; this is its third entry.
    EXPECT_EQ(w->empty_mark->property("_ui_icon_spec").toList().value(2).toInt(), 48);
    EXPECT_EQ(w->empty_mark->alignment(), Qt::AlignCenter);
    EXPECT_EQ(w->empty_title->alignment(), Qt::AlignCenter);
    // Without wrapping, the hint has to fit on one line, unlike the caption below the canvas,
    // which may wrap.
    EXPECT_FALSE(w->empty_hint->wordWrap());
    EXPECT_TRUE(w->empty_hint->property("muted").toBool());
    EXPECT_TRUE(w->empty_choose->property("primary").toBool());
    // Index 0 is the working canvas and index 1 the empty page. With no view loaded, the empty
    // page must be the current one.
    EXPECT_EQ(w->canvas_stack->widget(0), w->canvas);
    EXPECT_EQ(w->canvas_stack->widget(1), w->empty_canvas);
    EXPECT_EQ(w->canvas_stack->currentWidget(), w->empty_canvas);
    EXPECT_EQ(w->canvas->frameShape(), QFrame::NoFrame);
    EXPECT_TRUE(w->caption->property("muted").toBool());
    EXPECT_TRUE(w->caption->wordWrap());
    // In plain-text format, characters such as "<" in a caption are displayed as they are and not
    // parsed as markup.
    EXPECT_EQ(w->caption->textFormat(), Qt::PlainText);

    // The tool hint lives outside every layout and never shows, yet names the tool.
    EXPECT_EQ(w->tool_hint->parentWidget(), w);
    EXPECT_TRUE(w->tool_hint->isHidden());
    EXPECT_EQ(w->tool_hint->text(), "导入资料后开始整理视图");
    EXPECT_TRUE(w->tool_hint->property("muted").toBool());
}

// The ink of a button's glyph as drawn at the tool strip's icon size.
QImage glyph_ink(const QAbstractButton* b)
{
    // ARGB32 keeps alpha apart from colour. likeness() looks at alpha alone, so two glyphs of one
    // shape in different colours still count as alike.
    return b->icon().pixmap(QSize(18, 18)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The share of the two glyphs' ink that lies within one pixel of the other's: 1 for one glyph drawn twice
// (also a pixel apart, as two corner-bracket glyphs of nearly one size are), less for different shapes.
double likeness(const QImage& a, const QImage& b)
{
    // The bounds test comes first because the neighbour search below asks for x - 1 and x + 1 at
    // the image's edges. Alpha must exceed 96 of 255, which leaves faint antialiased edge pixels
    // out of the count.
    const auto inked = [](const QImage& image, int x, int y) {
        return x >= 0 && y >= 0 && x < image.width() && y < image.height() && qAlpha(image.pixel(x, y)) > 96;
    };
    // Looks at the 3 by 3 block around a position, the pixel itself included, which gives the
    // tolerance of one pixel in each direction, diagonals too.
    const auto near = [&](const QImage& image, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (inked(image, x + dx, y + dy))
                    return true;
        return false;
    };
    // Both directions are added up so that a small glyph lying inside a large one does not score
    // 1. If one glyph has 10 inked pixels, all near the other, and the other has 20 with 12 near
    // the first, the result is (10 + 12) / 30, about 0.73.
    int ink = 0, shared = 0;
    for (const auto& [one, other] : {std::pair{&a, &b}, std::pair{&b, &a}})
        for (int y = 0; y < one->height(); ++y)
            for (int x = 0; x < one->width(); ++x)
                if (inked(*one, x, y)) {
                    ++ink;
                    shared += near(*other, x, y);
                }
    // Two blank images count as identical, which also avoids dividing by zero. Two buttons that
    // both lost their icons therefore fail the test. One blank glyph against a drawn one scores 0.
    return ink == 0 ? 1.0 : double(shared) / ink;
}

// In the narrow layout the editor's buttons are glyphs alone, so no two of them may look alike: the fit button
// above the strip once drew the region tool's four corners.
TEST_F(WindowPanes, EditorButtonsDrawGlyphsOfTheirOwn)
{
    // The name paired with each button serves the failure message only. The tools' names come from
    // accessibleName(), which EditorPane expects to equal the tool's name.
    std::vector<std::pair<QString, const QAbstractButton*>> buttons = {
        {"适应窗口", w->fit_button}, {"撤销", w->undo_button}, {"重做", w->redo_button}};
    for (const auto& [mode, b] : w->tool_buttons)
        buttons.emplace_back(b->accessibleName(), b);
    buttons.emplace_back("局部修补", w->repair_button);
    // Measured at this size: the two corner-bracket glyphs fit and region once drew score 1; distinct glyphs of
    // these strokes, crossing by chance, up to 0.86.
    constexpr double ALIKE = 0.95;
    // Starting j at i + 1 compares each pair once and never a button with itself. Nine buttons
    // make 9 * 8 / 2 = 36 comparisons.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        for (std::size_t j = i + 1; j < buttons.size(); ++j)
            EXPECT_LT(likeness(glyph_ink(buttons[i].second), glyph_ink(buttons[j].second)), ALIKE)
                << buttons[i].first.toStdString() << " / " << buttons[j].first.toStdString();
}

TEST_F(WindowPanes, InspectorTabsAndViewSettings)
{
    EXPECT_EQ(w->split->widget(2), w->inspector);
    EXPECT_EQ(w->inspector->objectName(), "inspector");
    EXPECT_EQ(w->inspector->minimumWidth(), 338);
    // Expanding tabs share the full width of the bar, and without scroll buttons there is no way
    // to reach a tab that does not fit, so the three must fit side by side.
    EXPECT_TRUE(w->inspector->tabBar()->expanding());
    EXPECT_TRUE(w->inspector->documentMode());
    EXPECT_FALSE(w->inspector->usesScrollButtons());
    EXPECT_EQ(w->inspector->iconSize(), QSize(16, 16));
    const char* const tabs[][2] = {{"视图设置", "sliders"}, {"简要说明", "file-text"}, {"导出设置", "download"}};
    ASSERT_EQ(w->inspector->count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(tabs[i][0]);
        EXPECT_EQ(w->inspector->tabText(i), tabs[i][0]);
        // As in glyph_of(), an icon cannot be asked for its name, so the tab's icon is matched by
        // cache key against the themed one.
        EXPECT_EQ(w->inspector->tabIcon(i).cacheKey(), shell::icon(tabs[i][1], "blue").cacheKey());
        // The pages share one frame: a scroll area that fits an "inspectorPage" widget to its
        // width, with equal margins and spacing. A new tab needs the same frame to pass this loop.
        auto* scroll = qobject_cast<QScrollArea*>(w->inspector->widget(i));
        ASSERT_NE(scroll, nullptr);
        EXPECT_TRUE(scroll->widgetResizable());
        EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(scroll->widget()->objectName(), "inspectorPage");
        EXPECT_EQ(margins_of(scroll->widget()), QMargins(10, 6, 10, 8));
        EXPECT_EQ(scroll->widget()->layout()->spacing(), 6);
    }

    // The empty state is all that shows without a current view.
    QLayout* empty = w->inspector_empty->layout();
    EXPECT_EQ(empty->contentsMargins(), QMargins(8, 30, 8, 30));
    EXPECT_EQ(empty->spacing(), 12);
    auto* empty_heading = qobject_cast<QLabel*>(item_widget(empty, 0));
    auto* empty_note = qobject_cast<QLabel*>(item_widget(empty, 1));
    // Both casts are checked together because the lines below dereference both labels.
    ASSERT_TRUE(empty_heading != nullptr && empty_note != nullptr);
    EXPECT_EQ(empty_heading->alignment(), Qt::AlignCenter);
    EXPECT_EQ(empty_note->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(empty_note->property("muted").toBool());
    // isVisible() also requires every ancestor to be shown, so this passes only while the window
    // is up and the page holding the empty state is the current tab.
    EXPECT_TRUE(w->inspector_empty->isVisible());
    EXPECT_FALSE(w->view_settings->isVisible());

    EXPECT_EQ(w->view_form->contentsMargins(), QMargins(0, 4, 0, 4));
    EXPECT_EQ(w->view_form->spacing(), 5);
    EXPECT_EQ(w->view_form->fieldGrowthPolicy(), QFormLayout::AllNonFixedFieldsGrow);

    // The sections' titles and icons are compared even though the view settings are not visible
    // yet. For form labels the caption appears as accessible name, not as text, because text_of()
    // knows no text for their container.
    std::vector<Shown> rows = {
        {.field = "empty heading", .widget = empty_heading, .text = "选择一张视图", .role = "sectionTitle"},
        {.field = "empty note", .widget = empty_note, .text = "导入资料后，点击左侧视图进行设置。"},
        {.field = "view_settings", .widget = w->view_settings, .text = "当前视图", .role = "inspectorSection",
         .glyph = "image blue"},
        {.field = "model_settings", .widget = w->model_settings, .text = "三维模型", .role = "inspectorSection",
         .glyph = "box blue"},
        {.field = "organize_settings", .widget = w->organize_settings, .text = "整理操作",
         .role = "inspectorSection", .glyph = "sliders blue"},
        {.field = "image_background_settings", .widget = w->image_background_settings, .text = "图片底色",
         .role = "inspectorSection", .glyph = "file-text blue"},
        {.field = "background_settings", .widget = w->background_settings, .text = "背景颜色 · 仅三维模型视图",
         .role = "inspectorSection", .glyph = "paintbrush blue"},
        {.field = "current_name_label", .widget = w->current_name_label, .text = "当前名称：未选择视图"},
        {.field = "group", .widget = w->group, .text = "产品1", .tooltip = "产品分组"},  // tooltip by the member sync
        {.field = "产品分组", .widget = form_label(w->view_form, w->group), .accessible = "产品分组",
         .role = "iconLabel", .glyph = "tag blue"},
        {.field = "所属分组", .widget = form_label(w->view_form, w->member_combo), .accessible = "所属分组",
         .role = "iconLabel", .glyph = "layers blue"},
        {.field = "CAD线宽", .widget = form_label(w->view_form, w->cad_line_width), .accessible = "CAD线宽",
         .role = "iconLabel", .glyph = "pencil blue"},
        {.field = "line", .widget = w->line, .text = "线条颜色改为黑色",
         .tooltip = "仅用于二维CAD，同组DXF/DWG视图同步。转为黑灰色，不生成新线条。", .accessible = "线条颜色改为黑色"},
        {.field = "return_model_button", .widget = w->return_model_button, .text = "返回三维编辑",
         .tooltip = "恢复这批视图出图时的零件、配色与方向，继续生成到所选分组。", .role = "action",
         .glyph = "box blue"},
    };
    // An ignored horizontal policy drops the label's size hint from the width calculation, so a
    // long view name cannot push the inspector wider.
    EXPECT_EQ(w->current_name_label->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    EXPECT_EQ(w->current_name_label->textFormat(), Qt::PlainText);
    // Picks the second line of the tooltip. value(1) gives an empty string, not a crash, if the
    // tooltip has a single line.
    EXPECT_EQ(w->cad_line_width->toolTip().split('\n').value(1), "选择后自动同步同组的全部CAD视图。");

    // The line-colour row: its captioned glyph, a stretch, the switch.
    QLayout* line_layout = w->line_row->layout();
    ASSERT_EQ(line_layout->count(), 3);
    // The caption is a container and not a label, so glyph_of() finds its glyph by searching the
    // child labels, which it does for the "iconLabel" role.
    rows.push_back({.field = "line caption", .widget = item_widget(line_layout, 0), .accessible = "线条颜色改为黑色",
                    .role = "iconLabel", .glyph = "pencil blue"});
    EXPECT_EQ(item_widget(line_layout, 2), w->line);

    ASSERT_EQ(w->name_buttons.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        QPushButton* b = w->name_buttons[i].second;
        const QString name = w->name_buttons[i].first;
        // The eight rows share one trace label; the object name, "viewName0" to "viewName7", tells
        // them apart in a failure.
        rows.push_back({.field = "view name", .widget = b, .text = name,
                        .tooltip = "将当前这一张视图命名为“" + name + "”，可撤销。",
                        .object = "viewName" + QString::number(i), .role = "viewName"});
        EXPECT_TRUE(b->isCheckable());
        EXPECT_EQ(w->name_group->buttons().value(i), b);
    }
    // The rows above take their expected text from the name stored beside the button, so they
    // would pass with any name. This list is what pins the names and their order.
    const QString names_in_order[] = {"主视图", "后视图", "左视图", "右视图", "俯视图", "仰视图", "立体图", "参考图"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(w->name_buttons[i].first, names_in_order[i]);
    // The name grid is the full-width row under the "视图名称" caption.
    QLayoutItem* names_row = w->view_form->itemAt(1, QFormLayout::SpanningRole);
    auto* names = qobject_cast<QGridLayout*>(names_row != nullptr ? names_row->layout() : nullptr);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->spacing(), 4);
    // Four names to a row: index 5, "仰视图", belongs at row 5 / 4 = 1 and column 5 % 4 = 1.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(cell_of(names, w->name_buttons[i].second), (Cell{i / 4, i % 4, 1, 1})) << i;

    // Each entry holds the text, the glyph and the tooltip. The order must match rotation_buttons,
    // which is read by the same index.
    const char* const rotations[][3] = {
        {"左转90°", "rotate-ccw blue", "旋转当前视图，画布自动适配；可撤销。"},
        {"右转90°", "rotate-cw blue", "旋转当前视图，画布自动适配；可撤销。"},
        {"重置旋转", "rotation-reset blue", "仅恢复旋转角度，保留裁剪、背景分离与透视校正。"},
    };
    ASSERT_EQ(w->rotation_buttons.size(), 3u);
    EXPECT_EQ(w->rotation_buttons[0].second->parentWidget()->objectName(), "quickRotation");
    for (int i = 0; i < 3; ++i)
        rows.push_back({.field = rotations[i][0], .widget = w->rotation_buttons[i].second, .text = rotations[i][0],
                        .tooltip = rotations[i][2], .role = "quickRotate", .glyph = rotations[i][1]});

    // The same three columns as the rotation table. The empty third string expects "自动提取视图" to
    // have no tooltip.
    const char* const organize[][3] = {
        {"自动提取视图", "extract-views blue", ""},
        {"自动比例校正", "ruler blue", "校正当前图片所属分组的二维视图。主界面的勾选仅控制导出，不影响校正范围。"},
        {"去除背景", "scan-subject blue", "选择智能分离或钢笔抠图；打开窗口不会自动处理。"},
        {"透视校正", "perspective blue", "拖动产品正面的四角校正拍摄透视；保留框外提手等内容，支持实际宽高比例。"},
        {"手动比例校正", "aspect-correct blue", "多图同画布：辅助线对比、鼠标拉伸旋转；中键拖动视图。"},
        {"重置图像", "image-reset blue", "恢复导入图片，清除裁剪、旋转、抠图、透视和修补；可撤销。"},
    };
    ASSERT_EQ(w->organize_buttons.size(), 6u);
    for (int i = 0; i < 6; ++i)
        rows.push_back({.field = organize[i][0], .widget = w->organize_buttons[i].second, .text = organize[i][0],
                        .tooltip = organize[i][2], .role = "action", .glyph = organize[i][1]});
    expect_shown(rows);

    const QMargins model_margins = w->model_settings->layout()->contentsMargins();
    EXPECT_EQ(model_margins, QMargins(0, 6, 0, 6));
    EXPECT_EQ(w->organize_settings->layout()->contentsMargins(), QMargins(0, 6, 0, 6));
    EXPECT_EQ(w->background_settings->layout()->contentsMargins(), QMargins(0, 8, 0, 8));
    EXPECT_NE(qobject_cast<QFormLayout*>(w->image_background_settings->layout()), nullptr);
    EXPECT_EQ(w->step_background->count(), 6);
    EXPECT_EQ(w->step_background->itemData(0).toString(), "white");
    // findData() returns -1 when no entry carries the value, so this fails as soon as a
    // transparent background is offered in this combo.
    EXPECT_EQ(w->step_background->findData("transparent"), -1);
}

TEST_F(WindowPanes, SourceDetailsToggleTurnsTheArrow)
{
    EXPECT_EQ(w->source_details->text(), "来源与检查信息");
    EXPECT_EQ(w->source_details->property("role").toString(), "quiet");
    EXPECT_EQ(w->source_details->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(w->source_details->arrowType(), Qt::RightArrow);
    EXPECT_TRUE(w->info->isReadOnly());
    EXPECT_EQ(w->info->minimumHeight(), 140);
    EXPECT_EQ(w->info->maximumHeight(), 180);
    // The arrow and the text box are read directly after the call, with no events processed in
    // between, so the toggle has to take effect immediately.
    w->source_details->setChecked(true);
    EXPECT_EQ(w->source_details->arrowType(), Qt::DownArrow);
    // isHidden() asks about the box itself, so the answer does not depend on which inspector tab
    // is open.
    EXPECT_FALSE(w->info->isHidden());
    // Closing the box again tests the way back and also returns the shared window to its start-up
    // state for the other tests.
    w->source_details->setChecked(false);
    EXPECT_EQ(w->source_details->arrowType(), Qt::RightArrow);
    EXPECT_TRUE(w->info->isHidden());
}

TEST_F(WindowPanes, BriefPage)
{
    // The section is not a member of the window, so it is found as the parent of one of its
    // fields. Moving the name field into another container would break this lookup.
    auto* section = qobject_cast<shell::InspectorSection*>(w->product_name->parentWidget());
    ASSERT_NE(section, nullptr);
    auto* form = qobject_cast<QFormLayout*>(section->layout());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->contentsMargins(), QMargins(0, 8, 0, 8));
    EXPECT_EQ(form->spacing(), 8);
    // With every row wrapped, the label is placed above its field. It keeps its label role in the
    // form, so form_label() works as it does for the other pages.
    EXPECT_EQ(form->rowWrapPolicy(), QFormLayout::WrapAllRows);

    // The form labels here use the "normal" glyph colour, where those on the view settings page
    // use "blue". The two line edits are compared with their own text, so their rows pin the
    // tooltip and the empty names, not the content.
    std::vector<Shown> rows = {
        {.field = "section", .widget = section, .text = "外观设计简要说明", .role = "inspectorSection",
         .glyph = "file-text blue"},
        {.field = "产品名称", .widget = form_label(form, w->product_name), .accessible = "产品名称",
         .role = "iconLabel", .glyph = "tag normal"},
        {.field = "设计要点", .widget = form_label(form, w->design_points), .accessible = "设计要点",
         .role = "iconLabel", .glyph = "box normal"},
        {.field = "主要用途", .widget = form_label(form, w->use), .accessible = "主要用途", .role = "iconLabel",
         .glyph = "briefcase normal"},
        {.field = "代表视图", .widget = form_label(form, w->representative), .accessible = "代表视图",
         .role = "iconLabel", .glyph = "image normal"},
        {.field = "product_name", .widget = w->product_name, .text = w->product_name->text(),
         .tooltip = "默认随产品分组更新；手动修改或清空后保留你的输入。"},
        {.field = "representative", .widget = w->representative, .text = w->representative->text(),
         .tooltip = "默认立体图；请按实际导出的视图名称填写，也可清空。"},
        {.field = "full_brief_button", .widget = w->full_brief_button, .text = "填写完整说明 / 生成预览",
         .glyph = "file-text white"},
    };
    expect_shown(rows);
    EXPECT_EQ(w->product_name->maxLength(), 80);
    EXPECT_EQ(w->representative->maxLength(), 80);
    EXPECT_EQ(w->product_name->placeholderText(), "默认使用产品分组名称");
    EXPECT_EQ(w->representative->placeholderText(), "选填");
    EXPECT_EQ(w->design_points->placeholderText(), "默认形状，可修改");
    EXPECT_EQ(w->use->placeholderText(), "由客户填写，可留空");
    for (QTextEdit* text : {w->design_points, w->use}) {
        // With rich text refused, pasted text loses its formatting and the field holds plain
        // characters.
        EXPECT_FALSE(text->acceptRichText());
        EXPECT_EQ(text->height(), 100);
    }
    // The size is asserted first because entry 2 is then read by index. That entry ties the key
    // "use" to the text box of that name.
    ASSERT_EQ(w->brief_fields.size(), 4u);
    EXPECT_EQ(w->brief_fields[2].first, "use");
    EXPECT_EQ(w->brief_fields[2].second, w->use);
    EXPECT_TRUE(w->full_brief_button->property("primary").toBool());

    // Section, button, note, stretch.
    QLayout* page = section->parentWidget()->layout();
    EXPECT_EQ(item_widget(page, 0), section);
    EXPECT_EQ(item_widget(page, 1), w->full_brief_button);
    auto* note = qobject_cast<QLabel*>(item_widget(page, 2));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().startsWith("基本设计、省略视图"));
    EXPECT_TRUE(note->property("muted").toBool());
    // A stretch appears in a box layout as a spacer item. At the end of the page it takes up the
    // spare height and keeps the items above it together at the top.
    EXPECT_NE(page->itemAt(3)->spacerItem(), nullptr);
}

TEST_F(WindowPanes, ExportSettingsPage)
{
    auto* section = qobject_cast<shell::InspectorSection*>(w->margin->parentWidget());
    ASSERT_NE(section, nullptr);
    auto* form = qobject_cast<QFormLayout*>(section->layout());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->contentsMargins(), QMargins(0, 8, 0, 8));
    EXPECT_EQ(form->spacing(), 8);
    EXPECT_EQ(form->fieldGrowthPolicy(), QFormLayout::AllNonFixedFieldsGrow);
    // Rows 1, 4, 5 and 6 span both columns and are read by number below; the other three belong to
    // the labelled fields. Inserting a row shifts those numbers.
    ASSERT_EQ(form->rowCount(), 7);
    // Returns the widget of a full-width row, or null if the row is an ordinary label and field
    // pair, so a changed row order shows up as a failed row in expect_shown().
    const auto spanning = [&](int row) {
        QLayoutItem* item = form->itemAt(row, QFormLayout::SpanningRole);
        return item != nullptr ? item->widget() : nullptr;
    };

    std::vector<Shown> rows = {
        {.field = "section", .widget = section, .text = "出图设置", .role = "inspectorSection",
         .glyph = "sliders blue"},
        {.field = "四边留白", .widget = form_label(form, w->margin), .accessible = "四边留白", .role = "iconLabel",
         .glyph = "crop normal"},
        {.field = "margin note", .widget = spanning(1), .text = "范围 0–30 px，默认 4 px；0 不额外加边。"},
        {.field = "最大宽", .widget = form_label(form, w->maxw), .accessible = "最大宽", .role = "iconLabel",
         .glyph = "width normal"},
        {.field = "最大高", .widget = form_label(form, w->maxh), .accessible = "最大高", .role = "iconLabel",
         .glyph = "height normal"},
        {.field = "lock_dimensions", .widget = spanning(4), .text = "锁定宽高比例",
         .tooltip = "锁定宽高上限的比例；修改任一尺寸后按回车或移开焦点，另一尺寸自动联动。产品始终等比例缩放。",
         .glyph = "link normal"},
        {.field = "size_hint", .widget = spanning(5), .text = "比例 1∶1 · 宽≤1500 px · 高≤2000 px"},
        {.field = "output note", .widget = spanning(6),
         .text = "JPEG · 300 dpi\n二维申请图按所选导出背景，每图保持已核实的共同尺度。"},
    };
    expect_shown(rows);
    // The rows above fetched these widgets by position; these two lines confirm that they are the
    // window's own members and not look-alikes.
    EXPECT_EQ(spanning(4), w->lock_dimensions);
    EXPECT_EQ(spanning(5), w->size_hint);
    EXPECT_EQ(w->lock_dimensions->iconSize(), QSize(18, 18));
    // The three explanatory texts are muted; row 4, the lock button, spans the form as well but is
    // left out because it is a control.
    for (int row : {1, 5, 6})
        EXPECT_TRUE(spanning(row)->property("muted").toBool()) << "row " << row;
    EXPECT_EQ(w->margin->toolTip(), "每边添加0～30像素背景边距，默认4像素。");
    EXPECT_EQ(w->maxw->toolTip(), "");
    EXPECT_EQ(w->maxh->toolTip(), "默认1500 px，最高2000 px；若要独立调高，请先取消锁定宽高比例。");

    // Section, the export-scope note below it, the two panels, the stretch.
    QLayout* page = section->parentWidget()->layout();
    EXPECT_EQ(item_widget(page, 0), section);
    auto* scope = qobject_cast<QLabel*>(item_widget(page, 1));
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->text(), "导出范围由左侧复选框决定。导出前可再次选择图片、Word 和 ZIP。");
    EXPECT_TRUE(scope->property("muted").toBool());
    // The cast turns the panel's own pointer type into the QWidget pointer that item_widget()
    // returns, so that both sides compare as the same type.
    EXPECT_EQ(item_widget(page, 2), static_cast<QWidget*>(w->canvas_options));
    EXPECT_EQ(item_widget(page, 3), static_cast<QWidget*>(w->export_naming));
    EXPECT_NE(page->itemAt(4)->spacerItem(), nullptr);
}

}  // namespace
}  // namespace korvex::window
