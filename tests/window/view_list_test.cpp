/*
 * Drives the main window's view list through renaming, deleting, duplicating, dragging, ticking
 * and switching mode, and checks that list, project and undo history stay in step. The fixture
 * puts views straight into the project and calls refresh(), which rebuilds the list from them, so
 * the history counts cover just the edits that follow. Edits then run in both directions: window
 * commands change the project and the list follows, while list signals such as a tick or a moved
 * row change the project. Views are identified by the uid stored in each entry, not by row. A test
 * that alters the project directly has to call refresh() before it reads the list.
 */
#include "app/model/designs.h"
#include "app/shell/theme_widgets.h"
#include "app/window/main_window.h"
#include "app/window/raster_canvas.h"
#include "app/output/design_bar.h"
#include "app/output/view_list.h"

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

namespace korvex::window {
namespace {

// Expected whenever a view becomes the shown one, both on the first rebuild and after a change of
// row.
const QString PAN_HINT = "滚轮缩放；按住鼠标中键拖动，可自由移动画面。";

// The window is a plain member, so each test starts with a new one and the project it brings
// along.
class ViewListTest : public ::testing::Test {
protected:
    // Has to happen before the window member is constructed, which googletest does once per test
    // after this call.
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }

    // A view with a small real image in the project's work folder, not yet in the project.
    model::View make_view(const std::string& name, const std::string& group = "产品1")
    {
        const cv::Mat image(12, 16, CV_8UC4, cv::Scalar(40, 80, 120, 255));
        return model::View{.image = window.project->png(image), .source = "/nowhere/source.png", .name = name,
                           .group = group};
    }
    // Puts views straight into the project, as a loaded project holds them, and rebuilds.
    void load(std::vector<model::View> views)
    {
        // Only the views are replaced: the history, the design state and the current uid keep
        // their values, which matters to a test that loads more than once.
        window.project->views = std::move(views);
        window.refresh();
    }
    // Reads the project and not the list, so it can serve as the expected value for an entry. A
    // bad index throws instead of reading past the end.
    QString uid(int index) const { return QString::fromStdString(window.project->views.at(std::size_t(index)).uid); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const model::View& v : window.project->views)
            out.push_back(v.name);
        return out;
    }
    // The list must hold exactly one entry per view, in project order, ticked as the view is.
    void expect_list_matches_project() const
    {
        // A failure leaves this helper but not the calling test. It also protects the loop, which
        // uses the list's row numbers to index the project's views.
        ASSERT_EQ(window.list->count(), int(window.project->views.size()));
        for (int row = 0; row < window.list->count(); ++row) {
            SCOPED_TRACE(row);
            const QListWidgetItem* item = window.list->item(row);
            EXPECT_EQ(item->data(Qt::UserRole).toString(), uid(row));
            // Compared as a yes or no: a partly checked entry would count as not ticked.
            EXPECT_EQ(item->checkState() == Qt::Checked, window.project->views[std::size_t(row)].selected);
        }
    }
    QString current_row_uid() const
    {
        // No current entry gives an empty string, which differs from a real uid and so fails the
        // comparison instead of crashing.
        return window.list->currentItem() ? window.list->currentItem()->data(Qt::UserRole).toString() : QString();
    }

    MainWindow window;
};

TEST_F(ViewListTest, EmptyProjectResetsTheWindow)
{
    load({make_view("主视图")});
    // Differs from the default group name, so the later check proves that the refresh really reset
    // the field.
    window.group->setText("别的组");
    window.project->views.clear();
    // The views are cleared behind the window's back, so the current uid is dropped by hand as
    // well.
    window.current_uid.reset();
    window.refresh();
    EXPECT_EQ(window.list->count(), 0);
    EXPECT_EQ(window.count->text(), "0 张视图 · 导出 0");
    EXPECT_TRUE(window.group_heading->isHidden());
    EXPECT_FALSE(window.current_uid.has_value());
    EXPECT_EQ(window.canvas->mode, "pan");
    EXPECT_FALSE(window.canvas->base.has_value());
    EXPECT_EQ(window.canvas->item, nullptr);
    EXPECT_EQ(window.group->text(), "产品1");
    EXPECT_EQ(window.caption->text(), "从上方选择一种资料开始。照片可导入任意张数，缺少方向也可整理已有内容。");
    // Both guard flags must be down again after a refresh; rename_view does nothing while either
    // is set.
    EXPECT_FALSE(window.loading);
    EXPECT_FALSE(window._syncing);
}

TEST_F(ViewListTest, RebuildKeepsOneEntryPerViewInOrderAndReusesThem)
{
    std::vector<model::View> views{make_view("主视图"), make_view("左视图"), make_view("立体图")};
    // One of three views is unticked, so the total of 3 and the export count of 2 cannot be
    // confused.
    views[1].selected = false;
    load(std::move(views));
    expect_list_matches_project();
    // One product group: one-line entries and the heading names the group.
    EXPECT_EQ(window.list->item(0)->text(), "主视图");
    EXPECT_EQ(window.list->item(0)->toolTip(), "主视图 · 产品1");
    EXPECT_EQ(window.list->item(0)->sizeHint(), QSize(190, 54));
    EXPECT_FALSE(window.group_heading->isHidden());
    EXPECT_EQ(window.count->text(), "3 张视图 · 导出 2");
    // Nothing was current: the first view becomes current and is shown with the pan hint.
    EXPECT_EQ(window.current_uid, uid(0));
    EXPECT_EQ(current_row_uid(), uid(0));
    EXPECT_EQ(window.status->text(), PAN_HINT);

    // The current view moves to another row: its entry is the same object, moved, and stays current.
    const QListWidgetItem* moved = window.list->item(2);
    // The last view is made current and refreshed first, so that the list's current entry is the
    // one about to move.
    window.current_uid = uid(2);
    window.refresh();
    // On reverse iterators this moves the last view to the front: A, B, C becomes C, A, B.
    std::rotate(window.project->views.rbegin(), window.project->views.rbegin() + 1, window.project->views.rend());
    window.refresh();
    expect_list_matches_project();
    // Compares addresses: the entry was moved, not replaced by a new one with the same text.
    EXPECT_EQ(window.list->item(0), moved);
    EXPECT_EQ(window.current_uid, uid(0));
    EXPECT_EQ(window.list->currentItem(), moved);

    // A second group: two-line entries, taller, and no heading.
    window.project->views[1].group = "产品2";
    window.refresh();
    // After the rotation row 1 holds the former first view, which is now the only one in the
    // second group.
    EXPECT_EQ(window.list->item(1)->text(), "主视图\n产品2");
    EXPECT_EQ(window.list->item(1)->sizeHint(), QSize(190, 66));
    EXPECT_EQ(window.list->item(0)->toolTip(), "立体图 · 产品1");
    EXPECT_TRUE(window.group_heading->isHidden());
}

TEST_F(ViewListTest, DeletedCurrentViewHandsOverToANeighbour)
{
    load({make_view("主视图"), make_view("左视图"), make_view("右视图")});
    window.list->setCurrentRow(1);
    ASSERT_EQ(window.current_uid, uid(1));
    // Copied before the deletion, because afterwards index 1 belongs to the view that moved up.
    const QString gone = uid(1);
    window.delete_current();
    expect_list_matches_project();
    EXPECT_EQ(names(), (std::vector<std::string>{"主视图", "右视图"}));
    ASSERT_TRUE(window.current_uid.has_value());
    // Which neighbour takes over is left open; it only has to be another view, and the list and
    // the window must agree on it.
    EXPECT_NE(*window.current_uid, gone);
    EXPECT_EQ(current_row_uid(), *window.current_uid);
    EXPECT_EQ(window.project->history.size(), 1u);
}

TEST_F(ViewListTest, GroupedModeNamesMembersAndDropsDisabledOnes)
{
    // Set before loading, since the refresh chooses the icon size from it: 54 by 40 here, 16 by 16
    // in a narrow workspace.
    window._small_workspace = false;
    load({make_view("主视图", "甲"), make_view("主视图", "乙")});
    // Each of the two groups becomes a member, numbered in order, so the views are labelled 设计1
    // and 设计2.
    model::set_mode(*window.project, "similar");
    // Views added after the switch belong to no member.
    window.project->views.push_back(make_view("参考图"));
    // A reference into the project's own state, so the change below takes effect without being
    // written back.
    model::Json& second = window.project->design_state["members"][1];
    second["enabled"] = false;
    window.refresh();
    expect_list_matches_project();
    // With several groups an entry has a second line for the group; only the first line carries
    // the label and name.
    EXPECT_EQ(window.list->item(0)->text().section('\n', 0, 0), "设计1主视图");
    EXPECT_EQ(window.list->item(2)->text().section('\n', 0, 0), "未分组参考图");
    // Disabling the member unticks the view in the project too, not just its entry, so 2 of the 3
    // views remain for export.
    EXPECT_FALSE(window.project->views[1].selected);
    EXPECT_EQ(window.list->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(window.count->text(), "3 张视图 · 导出 2");
    EXPECT_EQ(window.list->iconSize(), QSize(54, 40));
}

TEST_F(ViewListTest, NarrowWorkspaceShrinksThePane)
{
    window._small_workspace = true;
    load({make_view("主视图")});
    EXPECT_EQ(window.list->iconSize(), QSize(16, 16));
    // The panel gives up its own minimum so that it can shrink, while the scroll area around it
    // still keeps 160 pixels.
    EXPECT_EQ(window.left_panel->minimumWidth(), 0);
    EXPECT_EQ(window.left_scroll->minimumWidth(), 160);
}

// One typed name and its outcome; the first field only labels the failure trace.
struct RenameCase {
    const char* name;
    const char* mode;
    const char* typed;
    const char* stored;  // nullptr: refused, the old name stays
};

// A leading member label is cut off only in a grouped mode, and only if a name remains: "设计2 主视图"
// is stored as "主视图", but "设计2" alone stays. The typed number need not be the view's own member.
const RenameCase RENAME_CASES[] = {
    {"white_space_both_ends", "single", " \t主视图\u3000", "主视图"},
    {"label_with_space_in_grouped_mode", "similar", "设计2 主视图", "主视图"},
    {"full_width_digits_and_ideographic_space", "similar", "设计２\u3000立体图", "立体图"},
    {"label_alone_kept", "similar", "设计2", "设计2"},
    {"label_kept_in_single_mode", "single", "设计2主视图", "设计2主视图"},
    {"any_name_allowed", "single", "局部放大图", "局部放大图"},
    {"empty", "single", "", nullptr},
    {"white_space_only", "single", "\u3000 ", nullptr},
};

TEST_F(ViewListTest, RenameRules)
{
    for (const RenameCase& c : RENAME_CASES) {
        SCOPED_TRACE(c.name);
        // The cases share one window, so the mode set by the previous case is reset before the new
        // views are loaded.
        window.project->design_state = model::default_state();
        load({make_view("待核对视图"), make_view("左视图")});
        model::set_mode(*window.project, c.mode);
        window.refresh();
        // Drops the steps left by earlier cases and by the setup, so that a count of one belongs
        // to this rename alone.
        window.project->history.clear();
        window.rename_view(QString::fromUtf8(c.typed), uid(0));
        if (c.stored == nullptr) {
            EXPECT_EQ(window.project->views[0].name, "待核对视图");
            EXPECT_EQ(window.status->text(), "名称不能为空，已保留原名称。");
            EXPECT_TRUE(window.project->history.empty());
            continue;
        }
        EXPECT_EQ(window.project->views[0].name, c.stored);
        EXPECT_EQ(window.project->history.size(), 1u);
        EXPECT_EQ(window.status->text(), QString("已命名为：%1。可点击“撤销”恢复。").arg(QString::fromUtf8(c.stored)));
        // The entry shows the display name: in a grouped mode the view's own member label comes first.
        const QString expected_entry =
            (std::string(c.mode) == "single" ? QString() : QString("设计1")) + QString::fromUtf8(c.stored);
        EXPECT_EQ(window.list->item(0)->text(), expected_entry);
    }
}

TEST_F(ViewListTest, RenameToTheSameNameOrWhileBusyChangesNothing)
{
    load({make_view("主视图"), make_view("左视图")});
    // A marker text: if either ignored rename below wrote a message, it would be overwritten.
    window.status->setText("之前");
    window.rename_view("主视图", uid(0));
    // An unknown uid is ignored silently, like an unchanged name: no message and no undo step.
    window.rename_view("后视图", "no-such-view");
    EXPECT_TRUE(window.project->history.empty());
    EXPECT_EQ(window.status->text(), "之前");

    // The two guard flags are raised one at a time, so each has to block the rename by itself.
    window._syncing = true;
    window.rename_view("后视图", uid(0));
    window._syncing = false;
    window.loading = true;
    window.rename_view("后视图", uid(0));
    window.loading = false;
    EXPECT_EQ(window.project->views[0].name, "主视图");
    EXPECT_TRUE(window.project->history.empty());

    // Duplicated names are allowed; the export check refuses them later.
    window.rename_view("左视图", uid(0));
    EXPECT_EQ(names(), (std::vector<std::string>{"左视图", "左视图"}));
    window.undo();
    EXPECT_EQ(names(), (std::vector<std::string>{"主视图", "左视图"}));
    // The undo has to bring the entry's text back as well as the stored name.
    EXPECT_EQ(window.list->item(0)->text(), "主视图");
}

TEST_F(ViewListTest, RenameRewritesEntriesInPlaceAndStandardButtonsNameTheCurrentView)
{
    load({make_view("主视图"), make_view("左视图")});
    window.list->setCurrentRow(1);
    // Kept to show that renaming one view does not recreate the other entries.
    const QListWidgetItem* first = window.list->item(0);
    // If no button had this label, nothing would be clicked and the check of the names below would
    // fail.
    for (const auto& [text, button] : window.name_buttons)
        if (text == "立体图")
            button->click();
    EXPECT_EQ(names(), (std::vector<std::string>{"主视图", "立体图"}));
    EXPECT_EQ(window.list->item(1)->text(), "立体图");
    EXPECT_EQ(window.list->item(0), first);
    // The rename must not move the current row, or the next standard button would name a different
    // view.
    EXPECT_EQ(window.list->currentRow(), 1);
    EXPECT_EQ(window.status->text(), "已命名为：立体图。可点击“撤销”恢复。");
    EXPECT_FALSE(window.loading);
}

TEST_F(ViewListTest, PromptOpensWithTheStoredNameNotTheDisplayName)
{
    load({make_view("主视图")});
    model::set_mode(*window.project, "similar");
    window.refresh();
    ASSERT_EQ(window.list->item(0)->text(), "设计1主视图");
    QString offered;
    // prompt_rename blocks in the dialog's own event loop, so the answer is queued beforehand and
    // runs inside that loop. An assertion that fails in here leaves only the lambda.
    QTimer::singleShot(0, [&offered] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        offered = dialog->textValue();
        EXPECT_EQ(dialog->windowTitle(), "重命名视图");
        dialog->setTextValue("后视图");
        dialog->accept();
    });
    window.prompt_rename(uid(0));
    // The label belongs to the display only. Offering it for editing would mix it into the name
    // being typed.
    EXPECT_EQ(offered, "主视图");
    EXPECT_EQ(window.project->views[0].name, "后视图");
}

TEST_F(ViewListTest, PencilAndF2AskForARename)
{
    load({make_view("主视图"), make_view("左视图")});
    window.resize(1488, 980);
    window.show();
    // Lets the window lay itself out, so that the pencil's rectangle has its real position when it
    // is asked for.
    QApplication::processEvents();
    QStringList asked;
    // Records each request next to the window's own handling, which goes on to open the dialog.
    QObject::connect(window.list, &output::ViewList::renameRequested, [&asked](const QString& u) { asked << u; });
    // The ask itself opens a dialog; answer it with cancel, so nothing is renamed.
    const auto cancel_dialog = [] {
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
    };

    // The pencil of the second entry, while the first is still current, so the press has to change
    // the current row too.
    const QPoint pencil = window.list->rename_rect(window.list->item(1)).center();
    QMouseEvent press(QEvent::MouseButtonPress, pencil, window.list->viewport()->mapToGlobal(pencil), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, pencil, window.list->viewport()->mapToGlobal(pencil),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // Queued before the events that open the dialog. sendEvent delivers directly, so the timer
    // waits until the dialog's loop runs.
    cancel_dialog();
    QApplication::sendEvent(window.list->viewport(), &press);
    EXPECT_EQ(window.list->currentRow(), 1);  // the press makes the entry current
    QApplication::sendEvent(window.list->viewport(), &release);
    // Press and release together ask exactly once.
    EXPECT_EQ(asked, QStringList{uid(1)});

    QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    cancel_dialog();
    QApplication::sendEvent(window.list, &f2);
    EXPECT_EQ(asked, (QStringList{uid(1), uid(1)}));
    // Without a current entry F2 has nothing to rename, so no dialog is expected and no cancel is
    // queued.
    window.list->setCurrentItem(nullptr);
    QApplication::sendEvent(window.list, &f2);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"主视图", "左视图"}));
}

TEST_F(ViewListTest, DeleteTheOnlyViewAndUndo)
{
    load({make_view("主视图")});
    window.delete_current();
    EXPECT_TRUE(window.project->views.empty());
    EXPECT_EQ(window.list->count(), 0);
    // With no neighbour left, the current uid becomes empty instead of keeping the deleted view's.
    EXPECT_FALSE(window.current_uid.has_value());
    window.undo();
    ASSERT_EQ(window.project->views.size(), 1u);
    expect_list_matches_project();
    // The undo also makes the restored view current again, although nothing was current after the
    // deletion.
    EXPECT_EQ(window.current_uid, uid(0));
}

TEST_F(ViewListTest, DeleteTicked)
{
    // Nothing ticked: a hint, no change, no undo step.
    std::vector<model::View> views{make_view("主视图"), make_view("左视图"), make_view("右视图")};
    for (model::View& v : views)
        v.selected = false;
    load(views);
    window.delete_selected();
    EXPECT_EQ(window.status->text(), "请先勾选要删除的视图，或点击“全选”。");
    EXPECT_EQ(window.project->views.size(), 3u);
    EXPECT_TRUE(window.project->history.empty());

    // The current view is not ticked: it stays current.
    window.project->views[1].selected = true;
    window.refresh();
    // Row 2 is current while only row 1 is ticked: the deletion must follow the ticks, not the
    // current row.
    window.list->setCurrentRow(2);
    // Taken by uid, because the view moves from row 2 to row 1 when the ticked one above it goes.
    const QString kept = uid(2);
    window.delete_selected();
    EXPECT_EQ(names(), (std::vector<std::string>{"主视图", "右视图"}));
    EXPECT_EQ(window.current_uid, kept);
    EXPECT_EQ(window.status->text(), "已删除 1 张勾选视图，可点击“撤销”恢复。原文件和已导出文件保留。");
    expect_list_matches_project();

    // Everything ticked, the current one included: all go, one undo brings all back.
    window.undo();
    // The undo brings back the ticks as they were, with only one set, so all three are set here.
    for (model::View& v : window.project->views)
        v.selected = true;
    window.refresh();
    window.delete_selected();
    EXPECT_TRUE(window.project->views.empty());
    EXPECT_EQ(window.status->text(), "已删除 3 张勾选视图，可点击“撤销”恢复。原文件和已导出文件保留。");
    window.undo();
    EXPECT_EQ(names(), (std::vector<std::string>{"主视图", "左视图", "右视图"}));
    expect_list_matches_project();
}

TEST_F(ViewListTest, DuplicateMakesAnUnconfirmedVariant)
{
    model::View source = make_view("主视图", "外壳");
    // Confirmed is set on the source so that the copy's unconfirmed state shows a reset, while the
    // scale key and group below must carry over.
    source.confirmed = true;
    source.selected = false;
    source.scale_key = "mm:1";
    source.px_per_unit = 4.0;
    source.warnings = {"方向、比例及产品状态待核对"};
    load({source, make_view("左视图", "外壳")});
    window.list->setCurrentRow(0);
    window.duplicate();
    ASSERT_EQ(window.project->views.size(), 3u);
    EXPECT_EQ(window.project->history.size(), 1u);
    // Refers into the project's vector, so it is valid only until the next duplicate() or undo()
    // changes that vector.
    const model::View& copy = window.project->views.back();
    EXPECT_NE(copy.uid, source.uid);
    EXPECT_EQ(copy.name, "主视图-副本");
    EXPECT_FALSE(copy.confirmed);
    EXPECT_FALSE(copy.selected);
    EXPECT_EQ(copy.group, "外壳");
    EXPECT_EQ(copy.scale_key, "mm:1");
    // Both views name the same image; the duplicate gets no image file of its own.
    EXPECT_EQ(copy.image, source.image);
    // The source's warning comes first and the one about duplication is appended.
    EXPECT_EQ(copy.warnings, (std::vector<std::string>{"方向、比例及产品状态待核对",
                                                        "复制已有视图，仅用于不同处理版本，不能替代缺失方向"}));
    expect_list_matches_project();
    EXPECT_EQ(window.current_uid, QString::fromStdString(copy.uid));
    EXPECT_EQ(window.list->currentRow(), 2);

    // A copy of the copy carries the suffix and the warning twice.
    window.current_uid = QString::fromStdString(copy.uid);
    window.refresh();
    window.duplicate();
    ASSERT_EQ(window.project->views.size(), 4u);
    EXPECT_EQ(window.project->views.back().name, "主视图-副本-副本");
    // One warning from the source plus one for each of the two copies makes three.
    EXPECT_EQ(window.project->views.back().warnings.size(), 3u);
    window.undo();
    window.undo();
    EXPECT_EQ(names(), (std::vector<std::string>{"主视图", "左视图"}));
}

TEST_F(ViewListTest, DuplicateStaysWithTheSourceMember)
{
    load({make_view("主视图", "甲"), make_view("主视图", "乙")});
    model::set_mode(*window.project, "similar");
    window.refresh();
    window.list->setCurrentRow(1);
    // Copied by value, since duplicating adds to the vector and may move the views in memory.
    const model::Json member = window.project->views[1].meta["member_id"];
    window.duplicate();
    ASSERT_EQ(window.project->views.size(), 3u);
    EXPECT_EQ(window.project->views.back().meta["member_id"], member);
    // The copy inherits the member, so it shows as 设计2 like its source and not as an ungrouped
    // view.
    EXPECT_EQ(window.list->item(2)->text().section('\n', 0, 0), "设计2主视图-副本");
}

TEST_F(ViewListTest, DraggedOrderIsTakenOverInOneUndoStep)
{
    load({make_view("主视图"), make_view("左视图"), make_view("右视图")});
    window.list->setCurrentRow(2);
    const QString current = uid(2);
    // What a completed drag does to the list's model: the last entry moves to the top.
    ASSERT_TRUE(window.list->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
    // No window method is called here: the move signalled by the list's model is what changes the
    // project.
    EXPECT_EQ(names(), (std::vector<std::string>{"右视图", "主视图", "左视图"}));
    EXPECT_EQ(window.project->history.size(), 1u);
    EXPECT_EQ(window.current_uid, current);
    expect_list_matches_project();

    // A drop where the drag started leaves no empty undo step.
    window.reorder();
    // The order is compared before a step is taken, so the count stays at the one from the drag.
    EXPECT_EQ(window.project->history.size(), 1u);

    window.undo();
    EXPECT_EQ(names(), (std::vector<std::string>{"主视图", "左视图", "右视图"}));
    expect_list_matches_project();
    // The current view goes from row 2 to row 0 and back; it is followed by uid, not by row.
    EXPECT_EQ(window.current_uid, current);
}

TEST_F(ViewListTest, ExportTicksAreUndoableAndTextUpdatesAreNot)
{
    load({make_view("主视图"), make_view("左视图")});
    // Changing the check state in code emits the same item signal as a click on the tick box.
    window.list->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(window.project->views[1].selected);
    EXPECT_EQ(window.project->history.size(), 1u);
    // An item notification that leaves the tick as the view has it (a text or icon update) takes no step.
    window.list->item(0)->setText("别的文字");
    EXPECT_EQ(window.project->history.size(), 1u);
    window.undo();
    EXPECT_TRUE(window.project->views[1].selected);
    EXPECT_EQ(window.list->item(1)->checkState(), Qt::Checked);
}

TEST_F(ViewListTest, SwitchingViewsReturnsToPanAndLoadsTheInspector)
{
    std::vector<model::View> views{make_view("主视图", "甲"), make_view("左视图", "乙")};
    load(std::move(views));
    // Leaves the pan tool first, so that the check for "pan" below proves an actual change.
    window.set_tool("crop");
    // Emptied so that the hint found later must have been written by the change of row.
    window.status->setText("");
    window.list->setCurrentRow(1);
    EXPECT_EQ(window.current_uid, uid(1));
    EXPECT_EQ(window.canvas->mode, "pan");
    EXPECT_EQ(window.status->text(), PAN_HINT);
    EXPECT_EQ(window.group->text(), "乙");
    EXPECT_FALSE(window._syncing);
}

TEST_F(ViewListTest, DesignBarSwitchesModeAndGatesMembers)
{
    load({make_view("主视图", "甲"), make_view("左视图", "甲"), make_view("主视图", "乙")});
    output::DesignBar* bar = window.design_bar;
    EXPECT_TRUE(bar->list->isHidden());
    // The entry is looked up by its data, so the test does not depend on the wording shown in the
    // box.
    bar->mode->setCurrentIndex(bar->mode->findData("similar"));
    EXPECT_EQ(window.project->history.size(), 1u);
    ASSERT_EQ(bar->list->count(), 2);
    // Group 甲 has two views and becomes the first member, and 乙 with one view becomes the second.
    EXPECT_EQ(bar->list->item(0)->text(), "设计1 · 2张");
    EXPECT_EQ(window.list->item(2)->text().section('\n', 0, 0), "设计2主视图");

    // Unticking one view leaves its member partly checked; a click on the member ticks all of it again.
    window.list->item(1)->setCheckState(Qt::Unchecked);
    // Brings the member ticks up to date with the views before they are read.
    bar->sync_checks();
    // One of the member's two views is ticked, which is neither all nor none.
    EXPECT_EQ(bar->list->item(0)->checkState(), Qt::PartiallyChecked);
    bar->list->item(0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(window.project->views[1].selected);
    EXPECT_EQ(bar->list->item(0)->checkState(), Qt::Checked);
    // A second click clears the whole member.
    bar->list->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(window.project->views[0].selected);
    EXPECT_FALSE(window.project->views[1].selected);
    // Four steps: the mode switch, the single untick, ticking the member and clearing it. Changing
    // two views through their member counts as one.
    EXPECT_EQ(window.project->history.size(), 4u);

    window.undo();
    window.undo();
    window.undo();
    window.undo();
    // The fourth undo reverses the mode switch itself, so the member list is hidden again.
    EXPECT_EQ(model::record_entry(window.project->design_state, "mode"), "single");
    EXPECT_TRUE(bar->list->isHidden());
    // Back in single mode the label is gone, but the two groups still give the entry its second
    // line.
    EXPECT_EQ(window.list->item(2)->text(), "主视图\n乙");
}

}  // namespace
}  // namespace korvex::window
