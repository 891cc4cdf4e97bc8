// The full short-description editor on a window's project of imported photos.
#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/model/photo_import.h"
#include "app/output/brief_dialog.h"
#include "app/output/view_list.h"
#include "app/window/main_window.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvex::window {
namespace {

using output::BriefDialog;
using testing::on_next_modal;

// Runs the short-description dialog against the project of a real main window and checks both what
// the dialog shows and what it saves. SetUp fills that project with copies of one photo, and
// open() builds a dialog on it. The tests write to the project before opening, act on the widgets
// by real clicks or by direct calls, then call accept() and read the project's brief and
// design_state back. Dialog and test share one live project, so some tests also change it while a
// dialog is open to see what is read late. Saves that should count as an undo step go through
// window->edit_full_brief(), which runs the dialog modally.
class BriefEditor : public ::testing::Test {
protected:
    // Test mode moves the standard folders to test locations, so it has to be on before the first
    // MainWindow is built.
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }

    void SetUp() override
    {
        window = std::make_unique<MainWindow>();
        // The photo is imported once and its View copied per name, which saves an import for each
        // view.
        const model::View photo =
            model::import_photo(*window->project, testing::fixtures_dir() / "photos" / "Portrait_5.jpg");
        for (const char* name : {"主视图", "后视图", "立体图", "整页"}) {
            model::View view = photo;
            // A copy carries the photo's uid along. The representative view is stored by uid, so
            // without fresh ones the views could not be told apart.
            view.uid = model::token();
            view.name = name;
            // The order of the names fixes the indexes used by the tests: 0 is 主视图, 1 is 后视图, 2 is
            // 立体图, 3 is 整页.
            window->project->views.push_back(view);
        }
        // Turns 整页 into a source page, which the representative list must leave out.
        project().views[3].meta["source_only"] = true;
        // The views were added behind the window's back, so it has to be told to read the project
        // again.
        window->refresh();
    }
    model::Project& project() { return *window->project; }
    // Stored values meant to appear at opening must be set before this call. The dialog has the
    // window as its parent but belongs to the returned pointer, so it must be destroyed before the
    // window, as a local in a test body is; otherwise both would delete it.
    std::unique_ptr<BriefDialog> open()
    {
        auto d = std::make_unique<BriefDialog>(project(), window.get());
        d->show();
        return d;
    }
    // The cast gives null when the key belongs to a one-line field. line() does the same the other
    // way round, and a test uses that to tell the two kinds apart.
    static QTextEdit* text(BriefDialog& d, std::string_view key) { return qobject_cast<QTextEdit*>(d.editor(key)); }
    static QLineEdit* line(BriefDialog& d, std::string_view key) { return qobject_cast<QLineEdit*>(d.editor(key)); }
    // The order is 形状, 图案, 色彩, so {true, false, true} stands for the text 形状、色彩.
    static std::vector<bool> ticks(const BriefDialog& d)
    {
        return {d.points[0]->isChecked(), d.points[1]->isChecked(), d.points[2]->isChecked()};
    }
    static QString omission_cell(BriefDialog& d, int row, int column)
    {
        // Only the reason in column 2 is a plain table item. Columns 0 and 1 hold combo boxes as
        // cell widgets, so their text has to come from the widget.
        if (column == 2)
            return d.omissions->item(row, 2)->text();
        return qobject_cast<QComboBox*>(d.omissions->cellWidget(row, column))->currentText();
    }
    // A real click, on the tab that shows the widget.
    static void click(BriefDialog& d, QWidget* widget)
    {
        // isAncestorOf also finds deeply nested widgets. A widget outside the tabs matches no page
        // and leaves the current tab as it is.
        for (int i = 0; i < d.tabs->count(); ++i)
            if (d.tabs->widget(i)->isAncestorOf(widget))
                d.tabs->setCurrentIndex(i);
        // A check box spanning the form reacts only on its box and text: click next to its left edge.
        const QPoint at = qobject_cast<QCheckBox*>(widget) ? QPoint(8, widget->height() / 2) : widget->rect().center();
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    }
    static QPushButton* button(BriefDialog& d, const QString& text)
    {
        // The caption must match exactly. A miss returns null, which click() would go on to
        // dereference.
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Another tab and back: each switch refreshes the preview.
    static void switch_tabs(BriefDialog& d) { d.tabs->setCurrentIndex((d.tabs->currentIndex() + 1) % d.tabs->count()); }

    // Rebuilt by SetUp, so no test sees the project or the undo history of another.
    std::unique_ptr<MainWindow> window;
};

TEST_F(BriefEditor, LayoutTabsAndLimits)
{
    auto d = open();
    QStringList titles;
    for (int i = 0; i < d->tabs->count(); ++i)
        titles << d->tabs->tabText(i);
    EXPECT_EQ(titles, (QStringList{"名称与用途", "设计要点", "代表与基本设计", "省略视图", "图形用户界面", "其他说明",
                                   "生成预览"}));
    EXPECT_EQ(d->tabs->currentIndex(), 0);
    EXPECT_FALSE(d->loading);
    // These are the same thirteen keys that the save-and-reopen test at the end fills in.
    ASSERT_EQ(d->fields.size(), 13u);
    // A QLineEdit can stop typing at its maximum length. QTextEdit has no such property, so the
    // long fields only announce their limit here, and going over it is reported when the preview
    // is built.
    EXPECT_EQ(line(*d, "product_name")->maxLength(), 80);
    EXPECT_EQ(line(*d, "product_name")->placeholderText(), "最多80字");
    EXPECT_EQ(text(*d, "other")->placeholderText(), "最多2000字");
    EXPECT_EQ(text(*d, "use")->placeholderText(), "最多300字");
    // Without rich text, pasted formatting is dropped and only the characters reach the brief.
    EXPECT_FALSE(text(*d, "use")->acceptRichText());
    // The first preview is built once the dialog is complete.
    EXPECT_TRUE(d->preview->toPlainText().startsWith("1.本外观设计产品的名称为："));
}

TEST_F(BriefEditor, DesignPointTicksFollowOnlyPresetTexts)
{
    struct Case {
        const char* stored;
        std::vector<bool> ticked;
    };
    // 形状和色彩 names two of the points but joins them with 和 instead of 、, so it is free text and
    // ticks nothing.
    const Case cases[] = {{"形状、色彩", {true, false, true}}, {"形状和色彩", {false, false, false}},
                          {"", {false, false, false}}, {"形状、图案、色彩", {true, true, true}}};
    // The brief is rewritten before each open(), because the ticks are worked out from the stored
    // text as the dialog is built.
    for (const Case& c : cases) {
        project().brief["design_points"] = c.stored;
        auto d = open();
        EXPECT_EQ(ticks(*d), c.ticked) << c.stored;
        EXPECT_EQ(text(*d, "design_points")->toPlainText(), c.stored);  // opening never rewrites the text
    }
}

TEST_F(BriefEditor, TickingRewritesTheWholeTextInFixedOrder)
{
    auto d = open();  // a new project: 形状
    ASSERT_EQ(ticks(*d), (std::vector<bool>{true, false, false}));
    click(*d, d->points[2]);
    EXPECT_EQ(text(*d, "design_points")->toPlainText(), "形状、色彩");
    // From 形状、色彩 these clicks give 色彩, then 图案、色彩, then the full text. 形状 is ticked last and still
    // comes first, so the order is that of the boxes and not of the clicks.
    click(*d, d->points[0]);
    click(*d, d->points[1]);
    click(*d, d->points[0]);
    EXPECT_EQ(text(*d, "design_points")->toPlainText(), "形状、图案、色彩");
    // Typing free text leaves the three ticks standing. The next click therefore takes 图案 out of a
    // full set and gives 形状、色彩; had the ticks been cleared, it would have given 图案 alone.
    text(*d, "design_points")->setPlainText("独特的曲面造型");
    click(*d, d->points[1]);
    EXPECT_EQ(text(*d, "design_points")->toPlainText(), "形状、色彩");
    // Unticking the last box empties the field and does not bring the typed sentence back.
    click(*d, d->points[0]);
    click(*d, d->points[2]);
    EXPECT_EQ(text(*d, "design_points")->toPlainText(), "");
}

TEST_F(BriefEditor, RepresentativeChoiceLocksAndNamesTheView)
{
    // An unselected view stays on offer and only gains a remark in the list.
    project().views[1].selected = false;
    project().brief["representative"] = "手写名称";
    project().design_state["representative_uid"] = project().views[3].uid;  // a source page: not offered
    auto d = open();
    QStringList items;
    for (int i = 0; i < d->rep->count(); ++i)
        items << d->rep->itemText(i);
    // Entry 0 stands for no fixed view, so view i is found at entry i + 1 here.
    EXPECT_EQ(items, (QStringList{"沿用下方文字 / 自动匹配", "主视图", "后视图（未参与导出）", "立体图"}));
    EXPECT_EQ(d->rep->currentIndex(), 0);
    EXPECT_FALSE(line(*d, "representative")->isReadOnly());
    EXPECT_EQ(line(*d, "representative")->text(), "手写名称");

    d->rep->setCurrentIndex(2);
    EXPECT_TRUE(line(*d, "representative")->isReadOnly());
    EXPECT_EQ(line(*d, "representative")->text(), "后视图");  // without the export remark
    // Going back to entry 0 unlocks the line but keeps the copied name; the handwritten one is not
    // restored.
    d->rep->setCurrentIndex(0);
    EXPECT_FALSE(line(*d, "representative")->isReadOnly());
    EXPECT_EQ(line(*d, "representative")->text(), "后视图");

    // A stored choice opens locked with the view's current name.
    project().design_state["representative_uid"] = project().views[2].uid;
    // The first dialog was never accepted, so the project still holds 手写名称. That 立体图 appears here
    // shows the stored uid winning over the stored text.
    auto again = open();
    EXPECT_EQ(again->rep->currentIndex(), 3);
    EXPECT_TRUE(line(*again, "representative")->isReadOnly());
    EXPECT_EQ(line(*again, "representative")->text(), "立体图");
}

TEST_F(BriefEditor, ModeDecidesBasicDesignSetNotesAndNameLinks)
{
    struct Case {
        const char* mode;
        bool basic;
        bool set_description;
        const char* note;
    };
    // The basic design belongs to similar designs alone and the set description to sets alone. The
    // first two rows share one note because neither mode names its groups.
    const Case cases[] = {
        {"single", false, false, "套件、组件的名称可在对应模式下通过“管理 / 批量归组”填写。"},
        {"similar", true, false, "套件、组件的名称可在对应模式下通过“管理 / 批量归组”填写。"},
        {"set", false, true, "套件名称关联：套件1为餐具；套件2为茶具"},
        {"component", false, false, "组件名称关联：请在“管理 / 批量归组”中填写各组件名称。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Going through single mode with an empty member list removes the groups of the previous
        // case before the next mode is set.
        model::set_mode(project(), "single");
        project().design_state["members"] = model::Json::array();
        model::set_mode(project(), c.mode);
        if (std::string(c.mode) != "single") {
            // The mode already brings a first member, so the added one is members[1].
            model::add_member(project(), std::string(c.mode) == "set" ? "茶具" : "");
            // subspan(2, 1) covers just views[2], so the second group receives 立体图 and nothing
            // else.
            model::assign(project(), std::span<model::View>(project().views).subspan(2, 1),
                          project().design_state["members"][1]["id"]);
            // Gives the first group its name after the second already has one. In set mode the
            // note then reads 套件1为餐具；套件2为茶具; in component mode both names are empty and the note
            // asks for them.
            project().design_state["members"][0]["label"] = std::string(c.mode) == "set" ? "餐具" : "";
        }
        auto d = open();
        EXPECT_EQ(d->basic->isEnabled(), c.basic);
        EXPECT_EQ(d->editor("set_description")->isEnabled(), c.set_description);
        bool shown = false;
        // The note is found by its full text among the dialog's labels, since the dialog is not
        // asked for it by a key.
        for (const QLabel* label : d->findChildren<QLabel*>())
            shown |= label->text() == c.note;
        EXPECT_TRUE(shown);
        EXPECT_EQ(d->basic->itemText(0), "请选择基本设计");
    }
}

TEST_F(BriefEditor, InterfaceBoxDisablesItsEditorsButKeepsTheirText)
{
    auto d = open();
    EXPECT_FALSE(d->editor("gui_use")->isEnabled());  // a new project has no interface
    click(*d, d->gui);
    for (const char* key : {"gui_use", "gui_region", "gui_interaction", "gui_states"})
        EXPECT_TRUE(d->editor(key)->isEnabled()) << key;
    text(*d, "gui_use")->setPlainText("用于设置温度");
    // The box is cleared after typing, so the save has to keep the text of a disabled editor while
    // storing the interface as off.
    click(*d, d->gui);
    EXPECT_FALSE(d->editor("gui_states")->isEnabled());
    d->accept();
    EXPECT_EQ(project().brief["gui_use"], "用于设置温度");
    EXPECT_EQ(project().design_state["gui_enabled"], false);
}

TEST_F(BriefEditor, OmissionRowsInSingleAndGroupedModes)
{
    auto d = open();
    click(*d, button(*d, "新增省略说明"));
    ASSERT_EQ(d->omissions->rowCount(), 1);
    EXPECT_EQ(omission_cell(*d, 0, 0), "单一设计");
    EXPECT_EQ(omission_cell(*d, 0, 1), "仰视图");
    EXPECT_EQ(omission_cell(*d, 0, 2), "");
    // The reason has ideographic spaces (U+3000) as well as ordinary ones on both sides; saving
    // trims both kinds and keeps the words.
    d->omissions->item(0, 2)->setText("\u3000 底面无设计要点 \u3000");
    d->accept();
    // Comparing the whole array also proves that no other keys are stored. In single mode the
    // member id is an empty string.
    EXPECT_EQ(project().design_state["omissions"],
              model::Json::parse(R"([{"member_id": "", "view": "仰视图", "reason": "底面无设计要点"}])"));

    // Grouped: a new row takes the next-import member; without one it asks for a group.
    model::set_mode(project(), "similar");
    model::add_member(project());
    const std::string second = project().design_state["members"][1]["id"];
    auto grouped = open();
    EXPECT_EQ(omission_cell(*grouped, 0, 0), "请选择所属分组");  // the stored record has no member
    grouped->add_omission();
    EXPECT_EQ(omission_cell(*grouped, 1, 0), "设计2");
    // Changed while the dialog is open: the current member is read when a row is added, not when
    // the dialog is built.
    project().design_state["current"] = "";
    grouped->add_omission();
    EXPECT_EQ(omission_cell(*grouped, 2, 0), "请选择所属分组");
    // A reason of blanks only is saved as an empty string, as the last check shows.
    grouped->omissions->item(2, 2)->setText("   ");
    qobject_cast<QComboBox*>(grouped->omissions->cellWidget(2, 1))->setCurrentText("后视图");
    switch_tabs(*grouped);
    EXPECT_TRUE(grouped->checks->text().contains("有省略说明尚未指定所属分组，请在完整说明中选择对应分组。"));

    // Removing: nothing without a current row, else that row; rows are saved in table order.
    grouped->omissions->setCurrentCell(-1, -1);
    QPushButton* remove = button(*grouped, "删除选中说明");
    click(*grouped, remove);
    EXPECT_EQ(grouped->omissions->rowCount(), 3);
    // Row 0 is the record saved in single mode. Once it is gone, the 设计2 row and the row without a
    // group move up to 0 and 1.
    grouped->omissions->setCurrentCell(0, 2);
    click(*grouped, remove);
    EXPECT_EQ(grouped->omissions->rowCount(), 2);
    // The missing group is only a warning: accept() still stores the row.
    grouped->accept();
    const model::Json& saved = project().design_state["omissions"];
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]["member_id"], second);
    EXPECT_EQ(saved[1]["view"], "后视图");
    EXPECT_EQ(saved[1]["reason"], "");
}

TEST_F(BriefEditor, PreviewFollowsTabSwitchesOnly)
{
    // With a use filled in, the missing-use warning stays away and the check line can report a
    // pass.
    project().brief["use"] = "用于饮水";
    auto d = open();
    EXPECT_EQ(d->checks->text(), "关联检查通过。请核对文字内容与实际图片。");
    line(*d, "product_name")->setText("保温杯");
    EXPECT_FALSE(d->preview->toPlainText().contains("保温杯"));
    switch_tabs(*d);
    EXPECT_TRUE(d->preview->toPlainText().contains("1.本外观设计产品的名称为：保温杯。"));

    // Errors first, then warnings, a line each. (Repeated names count among several designs only.)
    model::set_mode(project(), "similar");
    // Each change earns its own line: views 0 and 1 now share a name, view 2 leaves the export
    // while entry 3 of the list still names it, and the use is emptied.
    project().views[1].name = "主视图";
    project().views[2].selected = false;
    d->rep->setCurrentIndex(3);
    text(*d, "use")->clear();
    switch_tabs(*d);
    const QStringList lines = d->checks->text().split('\n');
    // The dialog opened before the mode changed, so it offers no basic design either.
    EXPECT_EQ(lines, (QStringList{"视图名称重复：设计1主视图，请取消勾选重复图片或修改视图类型。",
                                  "基本设计未包含在本次导出中，请勾选其图片或重新指定基本设计。",
                                  "指定的代表视图未包含在本次导出中，请重新选择或勾选该图片。",
                                  "本次仅导出一个设计，请核对是否仍需使用“多个相似设计”。", "产品用途尚未填写。"}));

    // A refusal goes to the check line; the preview keeps what it showed.
    text(*d, "other")->setPlainText(QString(2001, QChar(u'长')));
    // The text is 2001 characters long, one above the limit, and is only measured when this switch
    // rebuilds the preview.
    switch_tabs(*d);
    EXPECT_EQ(d->checks->text(), "简要说明“其他说明”内容过长，请控制在2000字以内。");
    EXPECT_TRUE(d->preview->toPlainText().contains("保温杯"));
}

TEST_F(BriefEditor, SavingIsOneUndoStepOrARefusal)
{
    project().brief["product_name"] = "产品1";
    // Same name: the automatic name keeps following the groups.
    on_next_modal<BriefDialog>([](BriefDialog* d) { d->accept(); });
    // The call returns only after the dialog has closed, so the handler must be registered before
    // it.
    window->edit_full_brief();
    EXPECT_TRUE(project().brief_name_auto);
    // Accepting without a change still makes one undo entry.
    EXPECT_EQ(project().history.size(), 1u);

    QString seen;
    on_next_modal<BriefDialog>([&](BriefDialog* d) {
        d->add_omission();
        d->omissions->item(0, 2)->setText(QString(601, QChar(u'因')));
        switch_tabs(*d);
        EXPECT_EQ(d->checks->text(), "每条省略原因请控制在600字以内");
        // The message box blocks accept(), so its answer has to be arranged first.
        testing::answer_next_box(&seen);
        d->accept();
        // A refused save leaves the dialog open and the history as it was, so the same dialog can
        // be corrected and accepted.
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(project().history.size(), 1u);
        d->omissions->item(0, 2)->setText("背面与正面对称");
        line(*d, "product_name")->setText("电热水壶");
        click(*d, d->gui);
        d->accept();
    });
    window->edit_full_brief();
    EXPECT_EQ(seen, "填写内容|每条省略原因请控制在600字以内");
    // The reason, the name and the interface box were changed together and make a single new
    // entry.
    EXPECT_EQ(project().history.size(), 2u);
    // Only a name that differs from the stored 产品1 ends the automatic naming.
    EXPECT_FALSE(project().brief_name_auto);
    EXPECT_EQ(window->product_name->text(), "电热水壶");  // the window reloaded its own fields
    EXPECT_EQ(project().design_state["gui_enabled"], true);

    // One undo takes back the name, its automatic flag, the omission rows and the interface box
    // together.
    window->undo();
    EXPECT_EQ(project().brief["product_name"], "产品1");
    EXPECT_TRUE(project().brief_name_auto);
    EXPECT_EQ(project().design_state["omissions"], model::Json::array());
    EXPECT_EQ(project().design_state["gui_enabled"], false);
}

TEST_F(BriefEditor, EveryFieldSurvivesSavingAndReopeningTheProject)
{
    // The set description stays empty because its editor is disabled in single mode. 形状与色彩 is no
    // preset text, so it also shows that free wording is stored unchanged.
    const std::vector<std::pair<std::string, std::string>> typed{
        {"product_name", "折叠椅"},     {"use", "用于户外休息"},       {"design_points", "形状与色彩"},
        {"representative", "立体图"},   {"gui_use", "显示电量"},        {"gui_region", "位于扶手"},
        {"gui_interaction", "触摸操作"}, {"gui_states", "点亮与熄灭"}, {"set_description", ""},
        {"components", "椅面与支架"},   {"change_state", "可折叠"},     {"reference_note", "参考图示出折叠状态"},
        {"other", "请求保护色彩"},
    };
    on_next_modal<BriefDialog>([&](BriefDialog* d) {
        click(*d, d->gui);
        for (const auto& [key, value] : typed) {
            if (QLineEdit* l = line(*d, key))
                l->setText(QString::fromStdString(value));
            else
                text(*d, key)->setPlainText(QString::fromStdString(value));
        }
        // Chosen after the loop, so the view's name replaces the typed 立体图. Chosen earlier, it
        // would be overwritten, since setText also works on a read-only line.
        d->rep->setCurrentIndex(1);
        d->add_omission();
        d->omissions->item(0, 2)->setText("底面不常见");
        d->accept();
    });
    window->edit_full_brief();

    testing::TempDir folder;
    project().save(folder / "椅子.orv");
    const model::Project reopened = model::Project::load(folder / "椅子.orv");
    for (const auto& [key, value] : typed)
        EXPECT_EQ(reopened.brief[key], key == "representative" ? std::string("主视图") : value) << key;
    EXPECT_EQ(reopened.design_state["representative_uid"], project().views[0].uid);
    EXPECT_EQ(reopened.design_state["gui_enabled"], true);
    EXPECT_EQ(reopened.design_state["omissions"][0]["reason"], "底面不常见");
    // The reopened project has a work folder of its own, which is removed by hand once the checks
    // are done.
    std::filesystem::remove_all(reopened.work);
}

// The automatic product name is the selected view's product group, a guess: the panel says so under the field
// while it stands, and no longer once the user has typed a name.
TEST_F(BriefEditor, TheWindowSaysTheAutomaticProductNameIsAGuess)
{
    project().views[0].group = "MODERN_Chair_1";
    project().views[1].group = "bottle";
    window->refresh();
    // isVisible is true only when the parents are shown as well, so the note can't be checked on a
    // hidden window.
    window->show();
    QApplication::processEvents();
    // For the same reason the inspector page with the product name has to be in front.
    for (int i = 0; i < window->inspector->count(); ++i)
        if (window->inspector->widget(i)->isAncestorOf(window->product_name))
            window->inspector->setCurrentIndex(i);
    QListWidget* list = window->list;
    // Visiting row 1 and then row 0 shows the name following the selection in both directions.
    for (const auto& [row, group] : {std::pair{1, "bottle"}, std::pair{0, "MODERN_Chair_1"}}) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        QApplication::processEvents();
        ASSERT_EQ(window->product_name->text(), group);
        EXPECT_TRUE(window->product_name_note->isVisible()) << group;
        EXPECT_TRUE(window->product_name_note->text().contains(QString("“") + group + "”"))
            << window->product_name_note->text().toStdString();
    }
    // A picture is saved only when the variable names a folder; the checks don't depend on it.
    if (const char* folder = std::getenv("KORVEX_SHOTS"))
        window->inspector->grab().save(QString("%1/brief_name_note.png").arg(folder));

    // Real keystrokes are used because QLineEdit reports them as edits by the user, which setText
    // does not. Select-all first makes the typing replace the automatic name.
    QTest::mouseClick(window->product_name, Qt::LeftButton);
    QTest::keyClick(window->product_name, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(window->product_name, "Folding chair");
    EXPECT_FALSE(window->product_name_note->isVisible()) << "a name of the user's";
    // Row 1 belongs to the group bottle, so an automatic name would change here; the typed one has
    // to stay.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    QApplication::processEvents();
    EXPECT_EQ(window->product_name->text(), "Folding chair");
    EXPECT_FALSE(window->product_name_note->isVisible());
}

// A tab of a few fields keeps them together at its top, however tall the window.
TEST_F(BriefEditor, AFewFieldsStayTogetherInATallTab)
{
    auto d = open();
    d->resize(960, 900);
    QWidget* name = line(*d, "product_name");
    QWidget* use = text(*d, "use");
    // Clicking the field also brings its tab to the front, so both fields are laid out before they
    // are measured.
    click(*d, name);
    QApplication::processEvents();
    // From the bottom edge of the name to the top edge of the use, both in dialog coordinates. A
    // name at y 60 with height 30 and a use at y 100 would give 100 - 90 = 10.
    const int gap = use->mapTo(d.get(), QPoint(0, 0)).y() - name->mapTo(d.get(), QPoint(0, name->height())).y();
    EXPECT_LT(gap, 40) << "the fields stand " << gap << " px apart";
    // Measured from the top of the tab widget, so the tab bar is part of the 120 pixels.
    EXPECT_LT(name->mapTo(d->tabs, QPoint(0, 0)).y(), 120) << "at the top of the tab";
    if (const char* folder = std::getenv("KORVEX_SHOTS")) {
        for (int i = 0; i < d->tabs->count(); ++i) {
            d->tabs->setCurrentIndex(i);
            QApplication::processEvents();
            d->grab().save(QString("%1/brief_tab%2.png").arg(folder).arg(i));
        }
    }
}

}  // namespace
}  // namespace korvex::window
