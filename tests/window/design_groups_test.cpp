// The design bar and the groups dialog through the main window, on imported photos.
#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/model/export_selection.h"
#include "app/model/photo_import.h"
#include "app/output/design_bar.h"
#include "app/output/groups_dialog.h"
#include "app/output/view_list.h"
#include "app/window/main_window.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"
#include "tests/window/window_test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace korvex::window {
namespace {

using output::DesignBar;
using output::GroupsDialog;
using testing::on_next_modal;

class DesignGroups : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }

    void SetUp() override
    {
        window = std::make_unique<MainWindow>();
        bar = window->design_bar;
        const model::View photo =
            model::import_photo(*window->project, testing::fixtures_dir() / "photos" / "Landscape_1.jpg");
        for (const char* name : {"主视图", "左视图", "俯视图", "立体图"}) {
            model::View view = photo;
            view.uid = model::token();
            view.name = name;
            window->project->views.push_back(view);
        }
        window->refresh();
        window->show();
        QApplication::processEvents();
    }

    model::Project& project() { return *window->project; }
    model::View& view(std::size_t i) { return project().views.at(i); }
    std::string member_id(std::size_t position) const
    {
        return window->project->design_state["members"].at(position)["id"].get<std::string>();
    }
    // Members 1 and 2 in mode `mode`: views 0 and 1 in member 1, views 2 and 3 in member 2. No undo step.
    void two_members(const std::string& mode = "similar")
    {
        model::set_mode(project(), mode);
        while (project().design_state["members"].size() < 2)
            model::add_member(project());
        model::assign(project(), std::span<model::View>(project().views).subspan(0, 2), member_id(0));
        model::assign(project(), std::span<model::View>(project().views).subspan(2, 2), member_id(1));
        project().design_state["current"] = member_id(0);
        project().history.clear();
        window->refresh();
    }
    QStringList rows() const
    {
        QStringList texts;
        for (int r = 0; r < bar->list->count(); ++r)
            texts << bar->list->item(r)->text();
        return texts;
    }
    // A real click on the check box of a checklist row.
    void click_check(int row)
    {
        QTest::mouseClick(bar->list->viewport(), Qt::LeftButton, {}, check_indicator(bar->list, row).center());
    }
    // Opens the groups dialog from the bar and runs `act` on it.
    void manage(std::function<void(GroupsDialog*)> act)
    {
        on_next_modal<GroupsDialog>(std::move(act));
        QTest::mouseClick(bar->manage_button, Qt::LeftButton);
    }
    // The dialog's own "保存" or "取消" button, clicked.
    static void press(GroupsDialog* d, const QString& text)
    {
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == text)
                QTest::mouseClick(b, Qt::LeftButton);
    }
    static QLineEdit* remark(GroupsDialog* d, int row) { return qobject_cast<QLineEdit*>(d->table->cellWidget(row, 2)); }

    std::unique_ptr<MainWindow> window;
    DesignBar* bar = nullptr;
};

TEST_F(DesignGroups, SingleModeOffersNoPrefixAndHidesTheChecklist)
{
    ASSERT_GE(bar->current->count(), 1);
    EXPECT_EQ(bar->current->itemText(0), "不添加分组前缀");
    EXPECT_EQ(bar->current->itemData(0).toString(), "");
    EXPECT_EQ(bar->current->currentIndex(), 0);
    EXPECT_EQ(bar->current->toolTip(), "不添加分组前缀");
    EXPECT_FALSE(bar->current->isEnabled());
    EXPECT_FALSE(bar->add_button->isEnabled());
    EXPECT_FALSE(bar->manage_button->isEnabled());
    EXPECT_TRUE(bar->list->isHidden());
    EXPECT_TRUE(bar->title->isHidden());
}

TEST_F(DesignGroups, ChoosingAModeIsOneUndoStepAndShowsTheChecklist)
{
    bar->mode->setCurrentIndex(bar->mode->findData("similar"));
    EXPECT_EQ(project().history.size(), 1u);
    EXPECT_EQ(model::record_entry(project().design_state, "mode"), "similar");
    EXPECT_TRUE(bar->list->isVisible());
    EXPECT_EQ(bar->title->text(), "勾选参与导出的设计");
    EXPECT_TRUE(bar->manage_button->isEnabled());
    EXPECT_EQ(rows(), QStringList{"设计1 · 4张"});

    bar->mode->setCurrentIndex(bar->mode->findData("component"));
    EXPECT_EQ(bar->title->text(), "勾选参与导出的组件");
    EXPECT_EQ(project().history.size(), 2u);
    window->undo();
    window->undo();
    EXPECT_EQ(bar->mode->currentData().toString(), "single");
    EXPECT_TRUE(bar->list->isHidden());
}

TEST_F(DesignGroups, ChecklistRowsByNumberWithLabelsCountsAndStates)
{
    two_members();
    model::Json& members = project().design_state["members"];
    members[1]["label"] = "X";
    std::swap(members[0], members[1]);  // stored order no longer follows the numbers
    model::add_member(project());         // 设计3, no views
    project().design_state["members"][2]["enabled"] = false;
    model::add_member(project());  // 设计4, no views, enabled
    view(1).selected = false;      // member 1 partly selected
    window->refresh();
    EXPECT_EQ(rows(), (QStringList{"设计1 · 2张", "设计2（X） · 2张", "设计3 · 0张", "设计4 · 0张"}));
    std::vector<Qt::CheckState> states;
    for (int r = 0; r < bar->list->count(); ++r)
        states.push_back(bar->list->item(r)->checkState());
    EXPECT_EQ(states, (std::vector<Qt::CheckState>{Qt::PartiallyChecked, Qt::Checked, Qt::Unchecked, Qt::Checked}));
    // The next-import member is the last one added.
    EXPECT_EQ(bar->current->currentText(), "设计4");
    EXPECT_EQ(bar->current->toolTip(), "设计4");

    // Ten members: still four rows high, the rest scrolls.
    const int four_rows = bar->list->height();
    while (project().design_state["members"].size() < 10)
        model::add_member(project());
    window->refresh();
    EXPECT_EQ(bar->list->count(), 10);
    EXPECT_EQ(bar->list->height(), four_rows);
    EXPECT_EQ(four_rows, 4 * bar->list->sizeHintForRow(0) + 2 * bar->list->frameWidth());
}

TEST_F(DesignGroups, ClickingAPartialMemberSelectsAllOfItAsOneStep)
{
    two_members();
    view(3).selected = false;
    window->refresh();
    ASSERT_EQ(bar->list->item(1)->checkState(), Qt::PartiallyChecked);
    click_check(1);
    EXPECT_TRUE(view(2).selected);
    EXPECT_TRUE(view(3).selected);
    EXPECT_EQ(project().history.size(), 1u);
    EXPECT_EQ(bar->list->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(window->list->item(3)->checkState(), Qt::Checked);  // the view list follows
    EXPECT_EQ(model::record_entry(project().design_state, "current"), member_id(1));  // and it receives imports

    click_check(1);
    EXPECT_FALSE(view(2).selected);
    EXPECT_FALSE(view(3).selected);
    EXPECT_FALSE(project().design_state["members"][1]["enabled"].get<bool>());
    EXPECT_EQ(project().history.size(), 2u);

    // A stale row whose click matches the member already: no undo step, only the next-import member moves.
    {
        const QSignalBlocker block(bar->list);
        bar->list->item(0)->setCheckState(Qt::Unchecked);
    }
    click_check(0);
    EXPECT_EQ(project().history.size(), 2u);
    EXPECT_EQ(model::record_entry(project().design_state, "current"), member_id(0));
    // Choosing the next-import member is no undo step either.
    bar->current->setCurrentIndex(1);
    EXPECT_EQ(model::record_entry(project().design_state, "current"), member_id(1));
    EXPECT_EQ(project().history.size(), 2u);
}

// The box of a partly ticked design must not look like an empty one: the user reads it to know what is exported.
TEST_F(DesignGroups, APartlyTickedDesignLooksPartlyTicked)
{
    two_members();
    model::add_member(project());  // 设计3, no views: ticked
    view(1).selected = false;      // 设计1 partly ticked
    view(2).selected = view(3).selected = false;  // 设计2 unticked
    window->refresh();
    QApplication::processEvents();
    ASSERT_EQ(bar->list->item(0)->checkState(), Qt::PartiallyChecked);
    ASSERT_EQ(bar->list->item(1)->checkState(), Qt::Unchecked);
    ASSERT_EQ(bar->list->item(2)->checkState(), Qt::Checked);

    const QImage shot = bar->list->viewport()->grab().toImage();
    const auto indicator = [&](int row) {
        const QRect box = check_indicator(bar->list, row);
        const qreal ratio = shot.devicePixelRatio();
        return shot.copy(QRect(box.topLeft() * ratio, box.size() * ratio));
    };
    const QImage partly = indicator(0), empty = indicator(1), ticked = indicator(2);
    ASSERT_FALSE(partly.isNull() || empty.isNull());
    EXPECT_NE(partly, empty) << "a partly ticked design drawn as an unticked one";
    EXPECT_NE(partly, ticked);
    // Filled in the brand colour as a ticked box is, with a bar instead of the tick.
    const QRgb fill = ticked.pixel(2, 2);
    EXPECT_EQ(partly.pixel(2, 2), fill);
    EXPECT_NE(empty.pixel(2, 2), fill);
    if (const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR"); !folder.isEmpty())
        bar->list->grab().save(folder + "/design_checklist.png");
}

// Only the views that go out are checked for repeated names, whatever the boxes were clicked through: the export
// command itself goes ahead to its dialog once the designs holding the repeats are unticked.
TEST_F(DesignGroups, RepeatedNamesBlockExportOnlyWhereTheyAreExported)
{
    two_members();
    model::add_member(project());  // 设计3 takes two more views
    for (int i = 0; i < 2; ++i) {
        model::View copy = view(0);
        copy.uid = model::token();
        project().views.push_back(copy);
    }
    model::assign(project(), std::span<model::View>(project().views).subspan(4, 2), member_id(2));
    // 设计1 is the basic design with distinct names; 设计2 and 设计3 hold two unnamed views each.
    for (std::size_t i = 2; i < 6; ++i)
        view(i).name = "待核对视图";
    project().history.clear();
    window->refresh();
    QApplication::processEvents();

    // What the export command does: the box it refuses with, or "dialog" when it reaches the export dialog.
    const auto export_outcome = [&] {
        ModalAnswers answers;
        window->export_command();
        QApplication::processEvents();
        return answers.dialogs > 0 ? QString("dialog") : answers.boxes.join("\n");
    };
    const auto view_check = [&](int row) {
        QTest::mouseClick(window->list->viewport(), Qt::LeftButton, {}, check_indicator(window->list, row).center());
    };
    const QString refused = export_outcome();
    EXPECT_TRUE(refused.contains("视图名称重复：设计2待核对视图")) << refused.toStdString();
    EXPECT_TRUE(refused.contains("视图名称重复：设计3待核对视图")) << refused.toStdString();

    // 设计2 and 设计3 unticked with real clicks: their views stay in the project but go nowhere.
    click_check(1);
    click_check(2);
    ASSERT_EQ(bar->list->item(1)->checkState(), Qt::Unchecked);
    ASSERT_EQ(bar->list->item(2)->checkState(), Qt::Unchecked);
    EXPECT_EQ(export_outcome(), "dialog");

    // One of 设计2's views ticked again in the view list: the design's box shows it partly ticked, one view goes out.
    view_check(2);
    ASSERT_TRUE(view(2).selected) << "the click landed on the view's check box";
    EXPECT_EQ(bar->list->item(1)->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(export_outcome(), "dialog");
    // Both ticked: the design's box fills and the repeat blocks the export again.
    view_check(3);
    EXPECT_EQ(bar->list->item(1)->checkState(), Qt::Checked);
    EXPECT_TRUE(export_outcome().contains("视图名称重复：设计2待核对视图"));
}

TEST_F(DesignGroups, AddingReportsTheNewMemberAndMakesItCurrent)
{
    two_members("set");
    QTest::mouseClick(bar->add_button, Qt::LeftButton);
    EXPECT_EQ(window->status->text(), "已新增套件3；接下来导入的图片自动归入此分组。");
    EXPECT_EQ(project().history.size(), 1u);
    EXPECT_EQ(bar->current->currentText(), "套件3");
    EXPECT_EQ(bar->current->currentData().toString().toStdString(), member_id(2));
    EXPECT_EQ(rows().back(), "套件3 · 0张");

    // A grouped mode whose current member is gone shows no entry, and an empty tooltip.
    project().design_state["current"] = "gone";
    window->refresh();
    EXPECT_EQ(bar->current->currentIndex(), -1);
    EXPECT_EQ(bar->current->toolTip(), "");
}

TEST_F(DesignGroups, CancellingTheGroupsDialogChangesNothing)
{
    two_members("component");
    const model::Json before = project().design_state;
    manage([](GroupsDialog* d) {
        EXPECT_EQ(d->windowTitle(), "组件分组管理");
        const QLabel* intro = d->findChildren<QLabel*>().value(0);
        EXPECT_EQ(intro->text(), "可继续新增组件3、组件4……。勾选控制导出；备注用于辨认，图片名称使用组件编号。");
        remark(d, 0)->setText("外壳");
        d->add();
        d->table->item(1, 0)->setCheckState(Qt::Unchecked);
        d->check_views(true);
        press(d, "取消");
    });
    EXPECT_EQ(project().design_state, before);
    EXPECT_TRUE(project().history.empty());
    EXPECT_TRUE(view(0).selected);
}

TEST_F(DesignGroups, SelectionChangesReachTheImagesOnlyWhenSaved)
{
    two_members();
    view(1).selected = false;  // member 1 partial
    window->refresh();
    manage([this](GroupsDialog* d) {
        EXPECT_EQ(d->table->item(0, 0)->checkState(), Qt::PartiallyChecked);
        EXPECT_EQ(d->table->item(1, 0)->checkState(), Qt::Checked);
        // Unticking member 2 and ticking it again leaves no pending change.
        d->table->item(1, 0)->setCheckState(Qt::Unchecked);
        d->collect();
        EXPECT_EQ(d->selection_changes.size(), 1u);
        d->table->item(1, 0)->setCheckState(Qt::Checked);
        d->collect();
        EXPECT_TRUE(d->selection_changes.empty());
        EXPECT_TRUE(view(2).selected);  // nothing written yet
        d->table->item(1, 0)->setCheckState(Qt::Unchecked);
        press(d, "保存");
    });
    // The partial member was left alone; member 2 is off with all its images.
    EXPECT_TRUE(view(0).selected);
    EXPECT_FALSE(view(1).selected);
    EXPECT_FALSE(view(2).selected);
    EXPECT_FALSE(view(3).selected);
    EXPECT_FALSE(project().design_state["members"][1]["enabled"].get<bool>());
    EXPECT_TRUE(project().design_state["members"][0]["enabled"].get<bool>());
    EXPECT_EQ(project().history.size(), 1u);
    EXPECT_EQ(bar->list->item(1)->checkState(), Qt::Unchecked);  // the window was refreshed

    // A disabled member with a selected image (as a loaded file may hold it) opens unticked; saved untouched it
    // is enabled again.
    view(2).selected = true;
    manage([](GroupsDialog* d) {
        EXPECT_EQ(d->table->item(1, 0)->checkState(), Qt::Unchecked);
        d->accept();
        EXPECT_TRUE(d->selection_changes.empty());
    });
    EXPECT_TRUE(project().design_state["members"][1]["enabled"].get<bool>());
    EXPECT_TRUE(view(2).selected);
    EXPECT_FALSE(view(3).selected);
}

TEST_F(DesignGroups, AddingAndRemovingMembersInTheDialog)
{
    two_members();
    project().design_state["basic"] = member_id(1);
    model::Json omission = {{"view", "仰视图"}, {"member_id", member_id(1)}, {"reason", "无"}};
    manage([&](GroupsDialog* d) {
        remark(d, 0)->setText("  外壳 ");
        EXPECT_EQ(remark(d, 0)->maxLength(), 100);
        d->target->setCurrentIndex(1);
        d->add();
        d->add();
        ASSERT_EQ(d->table->rowCount(), 4);
        EXPECT_EQ(remark(d, 0)->text(), "外壳");  // kept across the rebuild, trimmed
        EXPECT_EQ(d->table->item(3, 0)->checkState(), Qt::Checked);
        EXPECT_EQ(d->table->item(3, 1)->text(), "设计4");
        EXPECT_EQ(d->target->currentIndex(), 1);  // the user's target survives
        EXPECT_EQ(d->target->itemText(0), "设计1（外壳）");
        EXPECT_EQ(model::record_entry(d->draft.design_state, "current"), d->draft.design_state["members"][3]["id"]);

        // No current row: nothing.
        d->table->setCurrentCell(-1, -1);
        d->remove();
        EXPECT_EQ(d->table->rowCount(), 4);
        // Members that own images (in the saved project) or omissions are refused with a box.
        QString seen;
        testing::answer_next_box(&seen);
        d->table->setCurrentCell(0, 1);
        d->remove();
        EXPECT_EQ(seen, "分组仍有图片|请先将该组图片移到其他分组并保存，再删除空分组。");
        model::Json::array_t& members = d->draft.design_state["members"].get_ref<model::Json::array_t&>();
        omission["member_id"] = members[2]["id"];
        d->draft.design_state["omissions"] = model::Json::array({omission});
        testing::answer_next_box(&seen);
        d->table->setCurrentCell(2, 1);
        d->remove();
        EXPECT_EQ(seen, "分组仍有说明|请先删除该组的省略视图说明，再删除空分组。");
        d->draft.design_state["omissions"] = model::Json::array();
        // The current member (设计4) goes: the reference moves to the first member.
        d->table->setCurrentCell(3, 1);
        d->remove();
        EXPECT_EQ(d->table->rowCount(), 3);
        EXPECT_EQ(model::record_entry(d->draft.design_state, "current"), members[0]["id"]);
        d->table->setCurrentCell(2, 1);
        d->remove();
        EXPECT_EQ(d->table->rowCount(), 2);
        d->accept();
    });
    ASSERT_EQ(project().design_state["members"].size(), 2u);
    EXPECT_EQ(project().design_state["members"][0]["label"], "外壳");
    EXPECT_EQ(project().design_state["current"], member_id(0));
    EXPECT_EQ(project().design_state["basic"], member_id(1));
    EXPECT_EQ(rows(), (QStringList{"设计1（外壳） · 2张", "设计2 · 2张"}));
    EXPECT_EQ(project().history.size(), 1u);
}

TEST_F(DesignGroups, LastMemberAndTargetRemoval)
{
    project().views.clear();
    model::set_mode(project(), "similar");
    window->refresh();
    manage([](GroupsDialog* d) {
        // The last member stays, silently.
        ASSERT_EQ(d->table->rowCount(), 1);
        d->table->setCurrentCell(0, 1);
        d->remove();
        EXPECT_EQ(d->table->rowCount(), 1);
        // Removing the chosen target makes the first entry current.
        d->add();
        d->target->setCurrentIndex(1);
        d->table->setCurrentCell(1, 1);
        d->remove();
        EXPECT_EQ(d->target->count(), 1);
        EXPECT_EQ(d->target->currentIndex(), 0);
        d->reject();
    });
    EXPECT_TRUE(project().history.empty());
}

TEST_F(DesignGroups, BatchMoveIsOneUndoStep)
{
    two_members();
    view(3).name = "设计2立体图";
    manage([](GroupsDialog* d) {
        ASSERT_EQ(d->views->count(), 4);
        EXPECT_EQ(d->views->item(2)->text(), "设计2俯视图 · 设计2");
        d->views->item(2)->setCheckState(Qt::Checked);
        d->views->item(3)->setCheckState(Qt::Checked);
        d->target->setCurrentIndex(0);
        d->accept();
    });
    EXPECT_EQ(model::record_entry(view(3).meta, "member_id"), member_id(0));
    EXPECT_EQ(view(3).group, "设计1");
    EXPECT_EQ(view(3).name, "立体图");
    EXPECT_EQ(view(2).meta["ungrouped_name"], "产品1");
    EXPECT_EQ(rows(), (QStringList{"设计1 · 4张", "设计2 · 0张"}));
    EXPECT_EQ(project().history.size(), 1u);
    window->undo();
    EXPECT_EQ(model::record_entry(view(3).meta, "member_id"), member_id(1));
    EXPECT_EQ(view(3).name, "设计2立体图");

    // Nothing ticked: nothing moves, whatever the target.
    manage([](GroupsDialog* d) {
        d->target->setCurrentIndex(1);
        d->accept();
    });
    EXPECT_EQ(model::record_entry(view(0).meta, "member_id"), member_id(0));
}

// Naming members in the dialog leaves the member the next import joins where the user put it.
TEST_F(DesignGroups, SavingNamesKeepsTheImportTarget)
{
    two_members();
    for (int i = 0; i < 4; ++i)
        model::add_member(project());
    window->refresh();
    const QRect sixth = bar->list->visualItemRect(bar->list->item(5));
    QTest::mouseClick(bar->list->viewport(), Qt::LeftButton, {}, QPoint(sixth.right() - 10, sixth.center().y()));
    ASSERT_EQ(bar->current->currentText(), "设计6");
    ASSERT_EQ(project().design_state["current"], member_id(5));
    manage([](GroupsDialog* d) {
        EXPECT_EQ(d->target->currentText(), "设计6");
        for (const auto& [row, name] : {std::pair{0, "Red"}, std::pair{1, "Blue"}}) {
            QTest::mouseClick(remark(d, row), Qt::LeftButton);
            QTest::keyClicks(remark(d, row), name);
        }
        d->target->setCurrentIndex(1);  // a move target chosen, no image ticked
        press(d, "保存");
    });
    EXPECT_EQ(project().design_state["members"][1]["label"], "Blue");
    EXPECT_EQ(project().design_state["current"], member_id(5));
    EXPECT_EQ(bar->current->currentText(), "设计6");
}

TEST_F(DesignGroups, RefusedSaveWritesNothingAndTakesNoStep)
{
    two_members();
    const model::Json state = project().design_state;
    QString seen;
    manage([&](GroupsDialog* d) {
        d->table->item(1, 0)->setCheckState(Qt::Unchecked);
        d->views->item(0)->setCheckState(Qt::Checked);
        d->target->setCurrentIndex(1);
        remark(d, 0)->setText("外\x01壳");
        testing::answer_next_box(&seen);
        d->accept();
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(project().design_state, state);
        EXPECT_TRUE(view(2).selected);
        EXPECT_EQ(model::record_entry(view(0).meta, "member_id"), member_id(0));
        EXPECT_TRUE(project().history.empty());
        remark(d, 0)->setText("外壳");
        d->accept();
    });
    EXPECT_EQ(seen, "填写内容|分组名称过长或包含无效字符");
    EXPECT_EQ(project().history.size(), 1u);
    EXPECT_FALSE(view(2).selected);
    EXPECT_EQ(model::record_entry(view(0).meta, "member_id"), member_id(1));
    EXPECT_EQ(project().design_state["members"][0]["label"], "外壳");
}

TEST_F(DesignGroups, TickedImagesWithoutAnyMemberAreRefused)
{
    // A single-design project without members: there is no target for a move.
    GroupsDialog d(project(), window.get());
    d.show();
    d.check_views(true);
    QString seen;
    testing::answer_next_box(&seen);
    d.accept();
    EXPECT_EQ(seen, "填写内容|请先新增并选择分组");
    EXPECT_TRUE(project().history.empty());
    EXPECT_FALSE(project().views[0].meta.contains("member_id"));
}

}  // namespace
}  // namespace korvex::window
