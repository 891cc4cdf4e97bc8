/*
 * Checks that the main window's widgets and its project agree in both directions. Most tests put a
 * fresh project under a MainWindow, change the project or work a control, and then read the other
 * side; a direct change to the project reaches the widgets only through sync_controls(). Commits
 * are measured by the lengths of the project's undo and redo lists, since an edit should leave one
 * step and a refused one none. The extraction reminder is tested first as a bare ExtractionNotices
 * object, where a dismissal is tied to a state of the group, and then through the window's bar.
 * The last test opens the scale dialog from the window.
 */
#include "app/model/designs.h"
#include "app/model/project.h"
#include "app/shell/theme_widgets.h"
#include "app/raster/brush_ui.h"
#include "app/raster/image_palette.h"
#include "app/window/main_window.h"
#include "app/window/raster_canvas.h"
#include "app/output/view_list.h"
#include "app/model/working_pair.h"
#include "app/scale/scale_dialog.h"
#include "platform/errors.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"
#include "tests/window/window_test_support.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QTableWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <functional>
#include <memory>

namespace korvex::window {
namespace {

using model::Json;
using model::View;

// A view with a real little image, so that whatever shows it finds a file.
View make_view(model::Project& project, std::string name, std::string kind = "photo", std::string group = "产品1")
{
    // cv::Mat takes rows first, so the picture is 8 wide and 6 high. Image and source start as the
    // same stored file, which makes the view one without edits.
    const std::string image = project.png(cv::Mat(6, 8, CV_8UC4, cv::Scalar(40, 80, 120, 255)));
    View view{.image = image, .source = image, .name = std::move(name), .kind = std::move(kind)};
    view.group = std::move(group);
    return view;
}

// GoogleTest builds a new fixture for each test, so no window is shared between tests. Within a
// test, a loop over rows keeps the window and changes only the project, so widget state left by
// one row is there when the next begins.
class ControlSyncTest : public ::testing::Test {
protected:
    // Runs before the first window of the suite is built, so that standard paths already point to
    // Qt's test locations and not to the user's own settings and data.
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }

    // The window is never shown. That is why the tests ask isHidden() and not isVisible(): a child
    // of an unshown window is never visible, while isHidden() still tells whether the child itself
    // was hidden.
    void SetUp() override { window = std::make_unique<MainWindow>(); }

    // Puts a fresh project with the given views in place and makes the first (or none) current.
    model::Project& fresh(std::vector<std::function<View(model::Project&)>> makers = {}, bool make_current = true)
    {
        // Destroys the project before it, so a reference returned by an earlier fresh() dangles
        // from here on. Loops that need the project take the new reference in each round.
        window->project = std::make_unique<model::Project>();
        // Each maker gets the new project itself, because the image file of its view has to be
        // stored there.
        for (auto& make : makers)
            window->project->views.push_back(make(*window->project));
        // The uid still names a view of the project just destroyed. It is cleared before the sync,
        // and stays empty when the project has no views or make_current is false.
        window->current_uid.reset();
        if (make_current && !window->project->views.empty())
            make_current_view(0);
        window->sync_controls();
        return *window->project;
    }

    // The qualifier is needed: without it the name would find this member first and hide the free
    // helper of the same name. Before "::" only namespaces and types are looked up, so "window"
    // means the namespace here and not the field.
    void make_current_view(std::size_t index) { window::make_current_view(*window, index); }

    QStringList checked_names() const
    {
        // Collects all checked buttons, not just the first, so that two checked at once would show
        // up as a longer list. The order is that of name_buttons.
        QStringList names;
        for (const auto& [name, b] : window->name_buttons)
            if (b->isChecked())
                names << name;
        return names;
    }

    // The source-details toggle, once the window has one.
    QToolButton* source_details() const
    {
        // Searched by its label through all descendants of the window. The result may be null, so
        // callers check the button only when there is one.
        for (QToolButton* b : window->findChildren<QToolButton*>())
            if (b->text() == "来源与检查信息")
                return b;
        return nullptr;
    }

    std::unique_ptr<MainWindow> window;
};

// ---- control synchronisation -----------------------------------------------------------------------------------

TEST_F(ControlSyncTest, EmptyProjectShowsTheStartPageWithEveryViewControlOff)
{
    fresh();
    MainWindow& w = *window;
    for (const auto& [name, b] : w.name_buttons)
        EXPECT_FALSE(b->isEnabled()) << name.toStdString();
    for (const auto& [mode, b] : w.tool_buttons)
        EXPECT_FALSE(b->isEnabled()) << mode.toStdString();
    // The casts give the list one element type, as the buttons are of different classes. QWidget
    // has no text(), so the failure message reads the label through the property system.
    for (QWidget* b : {static_cast<QWidget*>(w.preview_buttons[true]), static_cast<QWidget*>(w.preview_buttons[false]),
                       static_cast<QWidget*>(w.fit_button), static_cast<QWidget*>(w.repair_button),
                       static_cast<QWidget*>(w.delete_current_button), static_cast<QWidget*>(w.duplicate_button),
                       static_cast<QWidget*>(w.delete_selected_button), static_cast<QWidget*>(w.undo_button),
                       static_cast<QWidget*>(w.redo_button), static_cast<QWidget*>(w.export_button)})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString() << " " << b->property("text").toString().toStdString();
    EXPECT_FALSE(w.inspector_empty->isHidden());
    for (QWidget* section : {static_cast<QWidget*>(w.view_settings), static_cast<QWidget*>(w.organize_settings),
                             static_cast<QWidget*>(w.model_settings), static_cast<QWidget*>(w.background_settings),
                             static_cast<QWidget*>(w.image_background_settings)})
        EXPECT_TRUE(section->isHidden());
    if (QToolButton* details = source_details()) {
        EXPECT_TRUE(details->isHidden());
    }
    EXPECT_EQ(w.canvas_stack->currentWidget(), w.empty_canvas);
    EXPECT_EQ(w.empty_title->text(), "拖入文件开始制作");
    EXPECT_TRUE(w.empty_undo->isHidden());
    for (const auto& [kind, card] : w.import_cards)
        EXPECT_FALSE(card->property("compact").toBool());
    EXPECT_EQ(w.tool_hint->text(), "导入资料后开始整理视图");
    EXPECT_TRUE(w.current_name_label->isHidden());
    EXPECT_EQ(w.current_name_label->text(), "当前名称：未选择视图");
    EXPECT_TRUE(w.extraction_notice->isHidden());
    EXPECT_TRUE(w.selection_bar->isHidden());
    EXPECT_TRUE(w.brush_controls->isHidden());
}

TEST_F(ControlSyncTest, DeletingEveryViewOffersTheWayBackUntilUndone)
{
    model::Project& project = fresh({[](auto& p) { return make_view(p, "主视图"); }});
    // The step is recorded while the view still exists. Taken after the clear, it would hold the
    // empty project, and the undo below would bring nothing back.
    project.checkpoint();
    project.views.clear();
    window->sync_controls();  // the current uid now names no view
    EXPECT_EQ(window->empty_title->text(), "视图已清空");
    EXPECT_FALSE(window->empty_undo->isHidden());
    EXPECT_TRUE(window->undo_button->isEnabled());
    EXPECT_EQ(window->canvas_stack->currentWidget(), window->empty_canvas);

    // No view is chosen again after the undo: the restored project and one sync are enough to
    // bring the canvas back and hide the undo offer.
    project.undo();
    window->sync_controls();
    EXPECT_EQ(window->empty_title->text(), "拖入文件开始制作");
    EXPECT_TRUE(window->empty_undo->isHidden());
    EXPECT_TRUE(window->redo_button->isEnabled());
    EXPECT_EQ(window->canvas_stack->currentWidget(), window->canvas);
}

// The view-bound sections and rows, per kind of current view and situation.
TEST_F(ControlSyncTest, SectionsFollowTheKindOfTheCurrentView)
{
    // One row is one current view and what the inspector shows for it. An empty checked list means
    // that no naming button fits the name; in these rows that is exactly when the label has to
    // show the name instead.
    struct Row {
        const char* situation;
        std::function<View(model::Project&)> make;
        bool line_row;
        bool image_background;
        bool model_sections;
        QStringList checked;
        const char* label;  // nullptr: the label is hidden
    };
    const Row rows[] = {
        {"photo 主视图", [](auto& p) { return make_view(p, "主视图"); }, false, true, false, {"主视图"}, nullptr},
        {"photo with a free name", [](auto& p) { return make_view(p, "局部放大图"); }, false, true, false, {},
         "当前名称：局部放大图"},
        {"pdf page", [](auto& p) { return make_view(p, "第1页-待框选", "pdf"); }, false, true, false, {},
         "当前名称：第1页-待框选"},
        {"dxf drawing", [](auto& p) { return make_view(p, "俯视图", "dxf"); }, true, true, false, {"俯视图"}, nullptr},
        {"photo from a drawing",
         [](auto& p) {
             // The kind stays "photo", yet the line-colour row appears: the rule looks at where
             // the picture came from as well as at the kind.
             View v = make_view(p, "左视图");
             v.meta["cad_line_color_source"] = "dxf";
             return v;
         },
         true, true, false, {"左视图"}, nullptr},
        {"3D model view", [](auto& p) { return make_view(p, "立体图", "step"); }, false, false, true, {"立体图"},
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        fresh({row.make});
        MainWindow& w = *window;
        // The section is compared by hidden state and the switch by enabled state, since a hidden
        // control that stayed enabled could still be worked from code.
        EXPECT_EQ(!w.line_row->isHidden(), row.line_row);
        EXPECT_EQ(w.line->isEnabled(), row.line_row);
        EXPECT_EQ(!w.image_background_settings->isHidden(), row.image_background);
        EXPECT_EQ(!w.model_settings->isHidden(), row.model_sections);
        EXPECT_EQ(w.model_settings->isEnabled(), row.model_sections);
        // The background section goes with the model section and the image background with the
        // two-dimensional kinds, so in each row exactly one of the two background sections is
        // open.
        EXPECT_EQ(!w.background_settings->isHidden(), row.model_sections);
        EXPECT_EQ(checked_names(), row.checked);
        EXPECT_EQ(!w.current_name_label->isHidden(), row.label != nullptr);
        if (row.label != nullptr) {
            EXPECT_EQ(w.current_name_label->text(), row.label);
        }
        for (const auto& [name, b] : w.name_buttons)
            EXPECT_TRUE(b->isEnabled());
        EXPECT_FALSE(w.view_settings->isHidden());
        EXPECT_FALSE(w.organize_settings->isHidden());
        EXPECT_TRUE(w.inspector_empty->isHidden());
        if (QToolButton* details = source_details()) {
            EXPECT_FALSE(details->isHidden());
        }
        EXPECT_EQ(w.canvas_stack->currentWidget(), w.canvas);
        EXPECT_TRUE(w.delete_current_button->isEnabled());
        EXPECT_TRUE(w.export_button->isEnabled());
        EXPECT_EQ(w.tool_hint->text(), "当前工具：平移");
        for (const auto& [kind, card] : w.import_cards)
            EXPECT_TRUE(card->property("compact").toBool());
    }
}

TEST_F(ControlSyncTest, RenamingAwayFromAViewTypeUnchecksEveryNamingButton)
{
    model::Project& project = fresh({[](auto& p) { return make_view(p, "主视图"); }});
    EXPECT_EQ(checked_names(), QStringList{"主视图"});
    // The new name still begins with a view type. Only a full match may check a button, so a
    // comparison by prefix would fail here.
    project.views[0].name = "主视图局部";
    window->sync_controls();
    window->sync_controls();  // twice in a row: the same state
    EXPECT_EQ(checked_names(), QStringList{});
    EXPECT_EQ(window->current_name_label->text(), "当前名称：主视图局部");

    // In a grouped mode the label names the member in front.
    model::set_mode(project, "similar");
    // set_mode() works on the project alone, so the label needs this sync. It then reads as the
    // member's name followed by the view's own: 设计1 and 主视图局部.
    window->sync_controls();
    EXPECT_EQ(window->current_name_label->text(), "当前名称：设计1主视图局部");
}

TEST_F(ControlSyncTest, ExportAndDeleteCheckedFollowTheExportSelection)
{
    // The two buttons part in the last row: deleting looks only at the ticks of the views, while
    // exporting also needs an enabled member behind a ticked view.
    struct Row {
        const char* situation;
        std::function<void(model::Project&)> change;
        bool delete_selected;
        bool export_enabled;
    };
    const Row rows[] = {
        {"all checked", [](auto&) {}, true, true},
        {"none checked", [](auto& p) { for (View& v : p.views) v.selected = false; }, false, false},
        {"checked, but every member disabled",
         [](auto& p) {
             // The mode comes first so that there are members for the loop to disable.
             model::set_mode(p, "similar");
             for (Json& m : p.design_state["members"])
                 m["enabled"] = false;
         },
         true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        model::Project& project =
            fresh({[](auto& p) { return make_view(p, "主视图"); }, [](auto& p) { return make_view(p, "后视图"); }});
        // The change is made behind the window's back, after fresh() has already synced once; the
        // second sync must move both buttons away from the state they had.
        row.change(project);
        window->sync_controls();
        EXPECT_EQ(window->delete_selected_button->isEnabled(), row.delete_selected);
        EXPECT_EQ(window->export_button->isEnabled(), row.export_enabled);
    }
}

TEST_F(ControlSyncTest, ExportColourShowsTheViewsOwnBackground)
{
    // Reads the combo through its owner at each use and keeps no pointer across a sync.
    auto combo = [&] { return window->export_color->combo; };
    model::Project& project = fresh({[](auto& p) {
        View v = make_view(p, "主视图");
        v.meta["image_background"] = "black";
        return v;
    }});
    ASSERT_NE(combo(), nullptr);
    EXPECT_EQ(combo()->currentData().toString(), "black");
    // With the entry gone the combo must fall back to white and not go on showing the black of the
    // sync before.
    project.views[0].meta.erase("image_background");
    window->sync_controls();
    EXPECT_EQ(combo()->currentData().toString(), "white");
}

TEST_F(ControlSyncTest, ToolsDriveTheBrushControlsAndTheFrameBar)
{
    // A null confirm text marks a tool without a frame bar, for which the checks of the bar's
    // buttons are left out.
    struct Row {
        const char* mode;
        bool brush;
        bool bar;
        const char* confirm;
    };
    const Row rows[] = {
        {"erase", true, false, nullptr}, {"restore", true, false, nullptr}, {"pan", false, false, nullptr},
        {"crop", false, true, "确认裁剪"}, {"region", false, true, "确认提取"},
    };
    fresh({[](auto& p) { return make_view(p, "主视图"); }});
    MainWindow& w = *window;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        // Set anew in each round, so that the check after set_tool() proves that choosing a tool
        // leaves the display of the original, whichever tool it is.
        w.display_original = true;
        w.set_tool(row.mode);
        EXPECT_FALSE(w.display_original);
        // Looks the mode up in the window's own hint list, so the wording is not repeated here. A
        // mode missing from the list gives an empty string, which differs from any real hint in
        // the status line.
        EXPECT_EQ(w.status->text(), [&] {
            for (const auto& [key, hint] : MainWindow::TOOL_HINTS())
                if (key == row.mode)
                    return hint;
            return QString();
        }());
        EXPECT_EQ(!w.brush_controls->isHidden(), row.brush);
        EXPECT_EQ(!w.selection_bar->isHidden(), row.bar);
        // Compares all tool buttons and not just the chosen one, so a button left checked from the
        // row before would fail.
        for (const auto& [key, b] : w.tool_buttons)
            EXPECT_EQ(b->isChecked(), key == row.mode) << key.toStdString();
        if (row.confirm != nullptr) {
            // No frame drawn yet: nothing to confirm or redraw.
            EXPECT_EQ(w.selection_confirm->text(), row.confirm);
            EXPECT_EQ(w.selection_confirm->accessibleName(), row.confirm);
            EXPECT_FALSE(w.selection_confirm->isEnabled());
            EXPECT_FALSE(w.selection_redraw->isEnabled());
            EXPECT_EQ(w.selection_note->text(), "先拖动鼠标，框出需要处理的范围。");
        }
    }

    // Cancelling must do more than hide the bar: it also leaves the crop tool for the first one in
    // tool_buttons.
    w.set_tool("crop");
    w.cancel_selection();
    EXPECT_TRUE(w.selection_bar->isHidden());
    EXPECT_TRUE(w.tool_buttons[0].second->isChecked());
    EXPECT_TRUE(w.status->text().startsWith("已取消选框。滚轮缩放"));
}

TEST_F(ControlSyncTest, ToolChoiceWithoutACurrentViewChangesNothing)
{
    // The project has a view but none is current, which differs from an empty project: only the
    // missing uid can stop the tool here.
    fresh({[](auto& p) { return make_view(p, "主视图"); }}, false);
    const QString before = window->status->text();
    window->set_tool("erase");
    EXPECT_EQ(window->status->text(), before);
    EXPECT_TRUE(window->tool_buttons[0].second->isChecked());
    EXPECT_TRUE(window->brush_controls->isHidden());
    // Still shows the mode and the display choice, disabled.
    EXPECT_FALSE(window->tool_buttons[0].second->isEnabled());
    EXPECT_TRUE(window->preview_buttons[false]->isChecked());
}

TEST_F(ControlSyncTest, CheckAllIsAlwaysOneUndoStepAndGatesTheMembers)
{
    model::Project& project =
        fresh({[](auto& p) { return make_view(p, "主视图"); }, [](auto& p) { return make_view(p, "后视图"); }});
    // Both views are ticked already, so the call finds nothing to change.
    window->select_all(true);
    EXPECT_EQ(project.history.size(), 1u);  // nothing changed, still a step

    model::set_mode(project, "similar");
    window->select_all(false);
    // One step from each of the two select_all() calls; set_mode() in between records none of its
    // own.
    EXPECT_EQ(project.history.size(), 2u);
    for (const View& v : project.views)
        EXPECT_FALSE(v.selected);
    // Unticking all views of a member disables the member too, and ticking them again enables it.
    // Otherwise the export button would stay off after the second call.
    EXPECT_FALSE(project.design_state["members"][0]["enabled"].get<bool>());
    EXPECT_FALSE(window->export_button->isEnabled());
    EXPECT_FALSE(window->delete_selected_button->isEnabled());
    window->select_all(true);
    EXPECT_TRUE(project.design_state["members"][0]["enabled"].get<bool>());
    EXPECT_TRUE(window->export_button->isEnabled());
}

// ---- committing inspector edits --------------------------------------------------------------------------------

TEST_F(ControlSyncTest, GroupFieldCommitsOnlyARealChange)
{
    struct Row {
        const char* typed;
        const char* group_before;
        const char* group_after;
        std::size_t steps;
    };
    // The text is trimmed, and blank text stands for the default group 产品1. So two spaces over 外壳
    // move the view and cost one step, while the same two spaces over 产品1 come out as the group it
    // already has and cost none.
    const Row rows[] = {
        {"  ", "外壳", "产品1", 1},
        {"  ", "产品1", "产品1", 0},
        {"外壳", "外壳", "外壳", 0},
        {" 底座 ", "外壳", "底座", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        model::Project& project = fresh({[&](auto& p) { return make_view(p, "主视图", "photo", row.group_before); }});
        // Set so that the last check means something: moving a view to another group must not drop
        // its confirmation.
        project.views[0].confirmed = true;
        window->display_original = true;
        window->group->setText(row.typed);
        window->apply();
        EXPECT_EQ(project.views[0].group, row.group_after);
        EXPECT_EQ(project.history.size(), row.steps);
        // A real commit goes back to the edited picture; a commit without a change must leave the
        // display as the user had it.
        EXPECT_EQ(window->display_original, row.steps == 0);
        EXPECT_TRUE(project.views[0].confirmed);
    }
}

TEST_F(ControlSyncTest, CommitsAreRefusedSilentlyWhileGuarded)
{
    struct Row {
        const char* guard;
        std::function<void(MainWindow&, bool)> set;
    };
    // Each guard is a function that can raise and lower it, so that one loop body serves plain
    // flags and the missing view alike. For the last row, "0123" is a uid that no view has.
    const Row rows[] = {
        {"loading", [](MainWindow& w, bool on) { w.loading = on; }},
        {"syncing", [](MainWindow& w, bool on) { w._syncing = on; }},
        {"busy", [](MainWindow& w, bool on) { w.jobs->busy = on; }},
        {"no current view", [](MainWindow& w, bool on) {
             if (on)
                 w.current_uid = "0123";
             else
                 w.current_uid = QString::fromStdString(w.project->views[0].uid);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.guard);
        // A drawing, because its line switch is live. With a plain photo the line-colour commit
        // would be refused for its kind, and the guard would not be tested.
        model::Project& project = fresh({[](auto& p) { return make_view(p, "主视图", "dxf"); }});
        // Typed before the guard goes up; setting the text commits nothing by itself, so the edit
        // is pending when commit_view() is called.
        window->group->setText("外壳");
        row.set(*window, true);
        window->commit_view();
        window->line->setChecked(true);  // runs the line-colour commit
        // The guard is lowered before the checks, which also shows that a refused commit is not
        // kept and carried out later.
        row.set(*window, false);
        EXPECT_EQ(project.views[0].group, "产品1");
        EXPECT_FALSE(project.views[0].lineart);
        EXPECT_TRUE(project.history.empty());
    }
}

TEST_F(ControlSyncTest, LineColourSpreadsOverTheGroupNamedInTheField)
{
    auto dxf = [](std::string group) {
        // Copies the group into the returned maker, which runs only later, inside fresh(), when
        // the parameter is gone.
        return [group](model::Project& p) {
            View v = make_view(p, "主视图", "dxf", group);
            v.confirmed = true;
            return v;
        };
    };
    // Views 0 to 2 are drawings of group A, 3 is a drawing of group B and 4 a PDF page of group A.
    // View 0 is the current one.
    model::Project& project = fresh({dxf("A"), dxf("A"), dxf("A"), dxf("B"), [](auto& p) {
                                         View v = make_view(p, "后视图", "pdf", "A");
                                         v.confirmed = true;
                                         return v;
                                     }});
    window->group->setText("A");
    window->line->setChecked(true);
    // Three views change, but the user threw one switch, so there must be one step. ASSERT stops
    // here because the checks below would mean little without that commit.
    ASSERT_EQ(project.history.size(), 1u);
    // A reference and not a copy, so the same name shows the views after the second switch as
    // well.
    const std::vector<View>& v = project.views;
    EXPECT_TRUE(v[0].lineart && v[1].lineart && v[2].lineart);
    EXPECT_TRUE(v[0].confirmed);                   // the current view keeps its confirmation
    EXPECT_FALSE(v[1].confirmed || v[2].confirmed);  // the others must be looked at again
    EXPECT_FALSE(v[3].lineart);
    EXPECT_TRUE(v[3].confirmed);
    EXPECT_FALSE(v[4].lineart);  // a pdf page has no line colour
    EXPECT_TRUE(v[4].confirmed);

    // The field names group B: the current view moves there, B's drawing follows, one step.
    window->group->setText("B");
    window->line->setChecked(false);
    ASSERT_EQ(project.history.size(), 2u);
    EXPECT_EQ(v[0].group, "B");
    EXPECT_FALSE(v[0].lineart);
    EXPECT_FALSE(v[3].lineart);
    // This view had no line colour before the switch either. Its lost confirmation is what shows
    // that the commit reached it.
    EXPECT_FALSE(v[3].confirmed);
    // Group A keeps its colour: the spread goes by the group in the field, not by the one the
    // current view came from.
    EXPECT_TRUE(v[1].lineart);
    // A single undo takes back the move to B and the colour together, as both belong to one step.
    project.undo();
    EXPECT_EQ(project.views[0].group, "A");
    EXPECT_TRUE(project.views[0].lineart);
}

TEST_F(ControlSyncTest, LineSwitchOnAViewWithoutLineColourCommitsNothing)
{
    for (const char* kind : {"pdf", "photo"}) {
        SCOPED_TRACE(kind);
        model::Project& project = fresh({[&](auto& p) { return make_view(p, "主视图", kind); }});
        window->group->setText("外壳");  // even a pending group edit stays pending
        // Called directly, because the switch is off for these kinds and a user could not throw
        // it. The handler must check the kind itself and not rely on the disabled switch.
        window->line_changed();
        EXPECT_TRUE(project.history.empty());
        EXPECT_EQ(project.views[0].group, "产品1");
    }
}

TEST_F(ControlSyncTest, ResetClearsEditsAsOneStepEvenWithoutEdits)
{
    // Sets the edits that a reset clears next to values it must keep: group, line colour, scale,
    // source image and a meta entry that has nothing to do with editing.
    model::Project& project = fresh({[](auto& p) {
        View v = make_view(p, "主视图", "dxf", "外壳");
        v.crop = std::array<double, 4>{1, 1, 5, 5};
        v.angle = 90;
        v.mask = v.image;
        v.repair = v.image;
        v.lineart = true;
        v.confirmed = true;
        v.px_per_unit = 3.0;
        v.meta["edit_steps"] = Json::array();
        v.meta["extraction"] = true;
        v.meta["extraction_source_uid"] = "abc";
        v.meta["perspective"] = Json::object();
        v.meta["sha256"] = "keep";
        return v;
    }});
    // A copy, since the reset changes the view in place.
    const View before = project.views[0];
    window->reset();
    const View& v = project.views[0];
    EXPECT_EQ(project.history.size(), 1u);
    EXPECT_FALSE(v.crop || v.mask || v.repair);
    EXPECT_EQ(v.angle, 0);
    EXPECT_FALSE(v.confirmed);
    // Four entries go: the edit steps, the two about extraction and the perspective. Comparing the
    // whole object also catches one that was set to null instead of removed.
    EXPECT_EQ(v.meta, (Json{{"sha256", "keep"}}));
    EXPECT_EQ(v.image, before.image);
    EXPECT_EQ(v.group, "外壳");
    EXPECT_TRUE(v.lineart);
    EXPECT_EQ(v.px_per_unit, 3.0);
    EXPECT_EQ(window->status->text(), "已清除当前视图的裁剪、旋转及局部编辑；可撤销");

    window->reset();  // nothing left to clear: still a step
    EXPECT_EQ(project.history.size(), 2u);

    // With no current view the reset must return before it records a step, unlike the reset above
    // that merely had nothing to clear.
    window->current_uid.reset();
    window->reset();
    EXPECT_EQ(project.history.size(), 2u);
}

// ---- product-group members -------------------------------------------------------------------------------------

QStringList combo_texts(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

TEST_F(ControlSyncTest, MemberSelectorFollowsTheMode)
{
    model::Project& project = fresh({[](auto& p) { return make_view(p, "主视图"); }});
    MainWindow& w = *window;
    EXPECT_EQ(combo_texts(w.member_combo), QStringList{"单一设计"});
    EXPECT_FALSE(w.member_combo->isEnabled());
    EXPECT_FALSE(w.group->isReadOnly());
    EXPECT_EQ(w.group->toolTip(), "产品分组");

    // The new mode supplies the first member, so the one added next becomes number two and carries
    // its own name in brackets.
    model::set_mode(project, "set");
    model::add_member(project, "外壳");
    w.sync_controls();
    EXPECT_EQ(combo_texts(w.member_combo), (QStringList{"套件1", "套件2（外壳）"}));
    EXPECT_TRUE(w.member_combo->isEnabled());
    EXPECT_EQ(w.member_combo->currentIndex(), 0);
    // In a grouped mode the group name derives from the member, so the field turns read-only; a
    // name typed there would compete with the derived one.
    EXPECT_TRUE(w.group->isReadOnly());
    EXPECT_EQ(w.group->toolTip(), "分组名称由所属套件生成。");
    EXPECT_TRUE(project.history.empty());  // a refill assigns nothing

    w.current_uid.reset();
    // Members exist, but there is no view to assign, so the mode alone does not enable the
    // selector.
    w.sync_controls();
    EXPECT_FALSE(w.member_combo->isEnabled());

    // Members from an earlier grouped mode are listed after the single design, disabled.
    model::set_mode(project, "single");
    w.sync_controls();
    // The same two members, now numbered as 设计 and no longer as 套件. The single design takes index
    // 0, so in this mode member i stands at index i + 1.
    EXPECT_EQ(combo_texts(w.member_combo), (QStringList{"单一设计", "设计1", "设计2（外壳）"}));
}

TEST_F(ControlSyncTest, ChoosingAMemberMovesTheViewAsOneUndoStep)
{
    model::Project& project = fresh({[](auto& p) { return make_view(p, "主视图"); }});
    model::set_mode(project, "similar");
    model::add_member(project);
    // Stores the member's prefix inside the name itself. Without stripping, the move would show
    // 设计2设计1主视图.
    project.views[0].name = "设计1主视图";
    window->sync_controls();
    ASSERT_EQ(combo_texts(window->member_combo), (QStringList{"设计1", "设计2"}));

    // Qt reports no index change when the index stays the same, so nothing may be recorded.
    window->member_combo->setCurrentIndex(0);  // the member it already has
    EXPECT_TRUE(project.history.empty());

    window->member_combo->setCurrentIndex(1);
    const View& v = project.views[0];
    EXPECT_EQ(project.history.size(), 1u);
    EXPECT_EQ(v.group, "设计2");
    EXPECT_EQ(v.name, "主视图");  // the old prefix does not stay in front
    // The link to the member is its id in the view's meta; the group text and the prefix that
    // view_name() puts in front follow from it.
    EXPECT_EQ(v.meta["member_id"], project.design_state["members"][1]["id"]);
    EXPECT_EQ(model::view_name(project, v), "设计2主视图");
    EXPECT_EQ(window->member_combo->currentIndex(), 1);

    project.undo();
    // Read again through the project, since the undo puts back an earlier state of the views and
    // their meta.
    EXPECT_EQ(project.views[0].meta["member_id"], project.design_state["members"][0]["id"]);
    EXPECT_EQ(project.views[0].group, "设计1");
}

TEST_F(ControlSyncTest, RefusedAssignmentLeavesNoEmptyUndoStep)
{
    model::Project& project = fresh({[](auto& p) { return make_view(p, "主视图"); }});
    model::set_mode(project, "similar");
    window->sync_controls();
    project.checkpoint();
    project.undo();  // one step to redo, which a refusal must keep
    const std::vector<View> views = project.views;
    {
        // Without the blocker, choosing the added entry would run the assignment at once, outside
        // user_error_of(). The blocker ends with this scope, before the call under test.
        const QSignalBlocker blocker(window->member_combo);
        window->member_combo->addItem("设计9", "gone");
        window->member_combo->setCurrentIndex(window->member_combo->count() - 1);
    }
    // "gone" is the id of no member, so the assignment has to refuse. Its error text is compared,
    // and both lists of steps must then be as they were before the call.
    EXPECT_EQ(testing::user_error_of([&] { window->assign_current_member(); }), "请先新增并选择分组");
    EXPECT_TRUE(project.history.empty());
    EXPECT_EQ(project.future.size(), 1u);
    EXPECT_EQ(project.views, views);
}

TEST_F(ControlSyncTest, AssignmentsAreIgnoredWhileGuarded)
{
    model::Project& project = fresh({[](auto& p) { return make_view(p, "主视图"); }});
    model::set_mode(project, "similar");
    model::add_member(project);
    window->sync_controls();
    // Raises the flag directly instead of running a job, which keeps the test free of threads and
    // waiting.
    window->jobs->busy = true;
    window->member_combo->setCurrentIndex(1);
    window->jobs->busy = false;
    EXPECT_TRUE(project.history.empty());
    window->sync_controls();  // shows the view's real member again
    EXPECT_EQ(window->member_combo->currentIndex(), 0);
}

// ---- extraction notices ----------------------------------------------------------------------------------------

View standard(model::Project& project, const char* name, const char* group = "A", bool extracted = false)
{
    // Without the flag the view differs from an extracted one only in its meta, so the rows can
    // switch the extraction on and off by that entry.
    View v = make_view(project, name, "photo", group);
    if (extracted)
        v.meta["extraction"] = true;
    return v;
}

TEST(ExtractionNotices, RiskNeedsAnExtractedUnverifiedGroupOfTheCurrentView)
{
    struct Row {
        const char* situation;
        std::function<void(model::Project&)> change;
        bool due;
    };
    // Every row starts from 主视图 and the extracted 后视图 in group A, plus an extracted 左视图 in group
    // B. That third view must not count for A: the second row clears only the mark in A, and no
    // reminder is due although B still has one.
    const Row rows[] = {
        {"two standard views, one extracted, no scale", [](auto&) {}, true},
        {"none extracted", [](auto& p) { p.views[1].meta.erase("extraction"); }, false},
        {"extracted by a framed extraction step",
         [](auto& p) {
             p.views[1].meta.erase("extraction");
             p.views[1].meta["edit_steps"] = Json::array({Json{{"op", "框选提取"}}});
         },
         true},
        {"extracted from a PDF region",
         [](auto& p) {
             p.views[1].meta.erase("extraction");
             p.views[1].meta["region_pdf"] = "x.pdf";
         },
         true},
        {"a shared verified scale",
         [](auto& p) {
             // Scale and key are both equal across the views, which makes the scale shared and
             // verified. The row after this one has the same numbers and another sort of key, and
             // the reminder stays due.
             for (View& v : p.views) {
                 v.px_per_unit = 4.0;
                 v.scale_key = "dxf:1";
             }
         },
         false},
        {"a shared paper-page key is no verified scale",
         [](auto& p) {
             for (View& v : p.views) {
                 v.px_per_unit = 4.0;
                 v.scale_key = "pdfpage:1";
             }
         },
         true},
        {"one peer unticked", [](auto& p) { p.views[0].selected = false; }, false},
        {"one peer is a whole source page", [](auto& p) { p.views[0].meta["source_only"] = true; }, false},
        {"one peer is no orthographic view", [](auto& p) { p.views[0].name = "立体图"; }, false},
        {"the extracted peer moved to another group", [](auto& p) { p.views[1].group = "B"; }, false},
        {"current view is a whole source page of the group",
         [](auto& p) {
             // The copy gets a uid of its own so that it counts as a separate view, and goes to
             // the front because the loop takes views[0] as the current one. The two standard
             // views behind it remain and still form a group to compare.
             View page = p.views[0];
             page.uid = model::token();
             page.name = "第1页-待框选";
             page.meta["source_only"] = true;
             p.views.insert(p.views.begin(), page);
         },
         true},
        {"current view is a 3D model view",
         [](auto& p) {
             // Inserted the same way as the page above, and the same two views remain in the
             // group. Only the kind of the current view makes the difference.
             View model_view = p.views[0];
             model_view.uid = model::token();
             model_view.kind = "step";
             p.views.insert(p.views.begin(), model_view);
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        model::Project project;
        project.views = {standard(project, "主视图"), standard(project, "后视图", "A", true),
                         standard(project, "左视图", "B", true)};
        row.change(project);
        // New for each row, so that nothing remembered from one row can decide the next.
        ExtractionNotices notices;
        const auto risk = notices.risk(project, &project.views[0]);
        EXPECT_EQ(risk.has_value(), row.due);
        if (risk) {
            EXPECT_EQ(risk->group, "A");
        }
    }
    model::Project project;
    // No current view means no group to ask about; the null pointer is a valid argument here.
    EXPECT_FALSE(ExtractionNotices().risk(project, nullptr));
}

TEST(ExtractionNotices, ADismissalHoldsOnlyForTheStateDismissed)
{
    model::Project project;
    project.views = {standard(project, "主视图"), standard(project, "后视图"), standard(project, "左视图", "B")};
    ExtractionNotices notices;
    EXPECT_FALSE(notices.risk(project, &project.views[0]));
    // Registers only views[1]. None of the views carries an extraction mark, so registration by
    // itself must make the reminder due.
    notices.register_views(project, std::span(project.views).subspan(1, 1));
    auto risk = notices.risk(project, &project.views[0]);
    ASSERT_TRUE(risk);
    // Both views of group A are peers, not just the registered one, because the reminder is about
    // comparing them with each other.
    ASSERT_EQ(risk->peers.size(), 2u);
    EXPECT_EQ(std::count_if(risk->peers.begin(), risk->peers.end(),
                            [](const auto& p) { return std::get<1>(p) == "后视图"; }),
              1);

    notices.dismiss(risk);
    EXPECT_FALSE(notices.risk(project, &project.views[0]));
    EXPECT_FALSE(notices.risk(project, &project.views[1]));  // same group, same state
    notices.dismiss(std::nullopt);                          // records nothing
    EXPECT_EQ(notices.dismissed.size(), 1u);

    struct Row {
        const char* change;
        std::function<void(model::Project&)> apply;
    };
    const Row rows[] = {
        {"rename", [](auto& p) { p.views[1].name = "右视图"; }},
        {"rescale", [](auto& p) { p.views[1].px_per_unit = 2.0; }},
        {"another standard view joins", [](auto& p) { p.views[2].group = "A"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        // Each row changes one thing from the dismissed state and then puts it back. Without the
        // restore, the second row would pass on the rename of the first.
        const std::vector<View> saved = project.views;
        row.apply(project);
        EXPECT_TRUE(notices.risk(project, &project.views[0]));
        project.views = saved;
    }

    // Another project object starts over: registrations and dismissals are forgotten.
    model::Project other;
    other.views = project.views;
    // The views have the same uids as in the first project, so it is the change of project that
    // drops the registration. This call also has to come before the next check, as it is the one
    // that shows the new project to the notices.
    EXPECT_FALSE(notices.risk(other, &other.views[0]));
    EXPECT_TRUE(notices.dismissed.empty());

    // 3D model views are never counted as extracted.
    View model_view = standard(other, "主视图");
    // Registered like the extracted view above, so only the kind can keep its uid out of the set.
    model_view.kind = "step";
    notices.register_views(other, std::span(&model_view, 1));
    EXPECT_FALSE(notices.extracted.contains(model_view.uid));
}

TEST_F(ControlSyncTest, ExtractionBarShowsTheCurrentGroupsReminder)
{
    MainWindow& w = *window;
    fresh({[](auto& p) { return standard(p, "主视图", "外壳"); },
           [](auto& p) { return standard(p, "后视图", "外壳", true); }},
          false);
    EXPECT_TRUE(w.extraction_notice->isHidden());
    // With no group due, the tooltips are built around an empty name.
    EXPECT_EQ(w.extraction_review_button->toolTip(), "核对分组：");
    EXPECT_EQ(w.extraction_notice->toolTip(), "分组：。提取结果已保留；是否校正由你决定。");
    w.dismiss_extraction_notice();  // nothing due: nothing recorded
    EXPECT_TRUE(w._extraction_notices->dismissed.empty());

    make_current_view(0);
    EXPECT_FALSE(w.extraction_notice->isHidden());
    EXPECT_TRUE(w.extraction_review_button->isEnabled());
    EXPECT_EQ(w.extraction_review_button->toolTip(), "核对分组：外壳");
    EXPECT_EQ(w.extraction_notice->toolTip(), "分组：外壳。提取结果已保留；是否校正由你决定。");
    EXPECT_EQ(w.extraction_notice_text->text(), "已提取视图，建议核对各视图比例。");

    w.jobs->busy = true;
    // The flag changes no widget by itself; the sync carries it to the two buttons, here and again
    // after it is lowered.
    w.sync_controls();
    EXPECT_FALSE(w.extraction_review_button->isEnabled());
    EXPECT_FALSE(w.extraction_dismiss_button->isEnabled());
    w.dismiss_extraction_notice();  // refused while a job runs
    EXPECT_FALSE(w.extraction_notice->isHidden());
    w.jobs->busy = false;
    w.sync_controls();
    EXPECT_TRUE(w.extraction_dismiss_button->isEnabled());

    // click() does nothing on a disabled button, so this works only after the sync that enabled it
    // again.
    w.extraction_dismiss_button->click();
    EXPECT_TRUE(w.extraction_notice->isHidden());
    make_current_view(1);
    EXPECT_TRUE(w.extraction_notice->isHidden());  // same group, same state

    w.project->views[0].name = "左视图";  // a new state of the group brings it back
    w.sync_controls();
    EXPECT_FALSE(w.extraction_notice->isHidden());

    // A review asked for when nothing is due any more only refreshes the bar.
    for (View& v : w.project->views) {
        // The same scale and key on both views settle the question, but no sync follows, so the
        // bar is still showing when the review is asked for.
        v.px_per_unit = 2.0;
        v.scale_key = "dxf:1";
    }
    // No answer to a dialog is arranged here: one that opened would wait for input and hold up the
    // test.
    w.review_extraction_scale();
    EXPECT_TRUE(w.extraction_notice->isHidden());
    EXPECT_TRUE(w.project->history.empty());
}

TEST_F(ControlSyncTest, ScaleReviewOpensOnTheCurrentGroupsTwoDimensionalViews)
{
    model::Project& project = fresh({[](auto& p) { return make_view(p, "主视图"); },
                                     [](auto& p) { return make_view(p, "左视图"); },
                                     [](auto& p) { return make_view(p, "立体图", "step"); },
                                     [](auto& p) { return make_view(p, "俯视图", "photo", "产品2"); }});
    // Copied now because the path is needed at the end, when the window and its project are gone.
    const std::filesystem::path work = project.work;
    project.views[3].meta = Json::object();
    make_current_view(1);
    const std::vector<View> before = project.views;
    std::vector<std::string> seen;
    // Stays -1 if the dialog never opens, which then fails the check for row 1.
    int current_row = -1;
    bool shares_cache = false;
    // Arranged before the call because review_scale() returns only once the dialog has closed. The
    // dialog is read while it is open, and Cancel then ends it without changing the project.
    testing::on_next_modal<scale::ScaleDialog>([&](scale::ScaleDialog* dialog) {
        shares_cache = dialog->_preview_cache == window->_main_preview->cache;
        for (const View& v : dialog->views)
            seen.push_back(v.name);
        current_row = dialog->table->currentRow();
        dialog->bb->button(QDialogButtonBox::Cancel)->click();
    });
    window->review_scale();
    // The model view is left out for its kind and 俯视图 for its group. The current view 左视图 is
    // second among the two that remain, hence row 1.
    EXPECT_EQ(seen, (std::vector<std::string>{"主视图", "左视图"}));
    EXPECT_EQ(current_row, 1);
    EXPECT_TRUE(shares_cache);  // the dialog reuses what the background preview already made
    EXPECT_EQ(project.views, before);

    // A group with one two-dimensional view is refused with the information box.
    make_current_view(3);
    QString box;
    testing::answer_next_box(&box);
    window->review_scale();
    EXPECT_EQ(box, "同组比例|请选择同一产品组的至少两张二维视图。三维模型视图已按模型共同尺度生成。");
    // The window owns the project, so both are released before the project's folder is deleted.
    // The reference taken at the start of the test must not be used after this.
    window.reset();
    std::filesystem::remove_all(work);
}

}  // namespace
}  // namespace korvex::window
