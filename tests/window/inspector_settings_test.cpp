/*
 * Exercises the inspector panel of a MainWindow: export and model backgrounds, the eyedropper, CAD
 * line width and the short description. A fixture builds the window, adds views straight to its
 * project and makes one current; a test then calls a slot or changes a widget and reads the
 * outcome from view metadata, the brief, the status line and the length of the undo history. A
 * change across several views has to be one undo step, and a refused one has to leave none. Modal
 * dialogs block their caller, so the code that answers them is queued before the call that opens
 * them.
 */
#include "app/window/main_window.h"
#include "app/model/text.h"
#include "app/model/image_codec.h"
#include "app/raster/color_sample_ui.h"
#include "app/raster/image_palette.h"
#include "app/shell/theme_widgets.h"
#include "app/sources/cad_lines.h"
#include "app/sources/readers.h"
#include "app/output/brief_dialog.h"
#include "app/output/view_list.h"

#include "tests/support/test_support.h"
#include "tests/window/window_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextEdit>
#include <QTimer>

#include <opencv2/imgproc.hpp>

#include "tests/support/gui_support.h"

#include <gtest/gtest.h>

namespace korvex::window {
namespace {

using testing::on_next_modal;

// A 40 x 30 RGBA picture: a transparent frame 5 px wide around an opaque field, left half (20, 40, 60), right
// half (200, 10, 10).
cv::Mat picture()
{
    // Mat takes rows before columns, while Rect takes x, y, width, height. Across: 5 + 15 + 15 =
    // 35 of 40 columns, which leaves the 5 px frame on the right; down: 5 + 20 = 25 of 30 rows.
    cv::Mat im(30, 40, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    im(cv::Rect(5, 5, 15, 20)).setTo(cv::Scalar(20, 40, 60, 255));
    im(cv::Rect(20, 5, 15, 20)).setTo(cv::Scalar(200, 10, 10, 255));
    return im;
}

// Gives every test a fresh window and project, with one stored picture that the added views share.
// Test mode for QStandardPaths is switched on before the first window exists, so its files stay
// out of the user's own directories.
class InspectorSettings : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }

    void SetUp() override
    {
        window = std::make_unique<MainWindow>();
        // Message boxes from the job runner are recorded instead of shown; a real modal box would
        // block the test with nobody to close it.
        window->jobs->show_box = [this](QMessageBox& box) { boxes.push_back(box.text()); };
        image = window->project->png(picture());
        // A push_back past this capacity would move the views and leave those references dangling,
        // so a test that needs more than 16 views has to raise it.
        window->project->views.reserve(16);  // the tests keep references to the views they add
    }
    void TearDown() override { end_running_job(*window); }

    // Puts the view in the project directly, without an undo step, so a test's count starts at 0.
    // The reference returned is to the stored copy, not to the local one.
    model::View& add(std::string kind, std::string group = "产品1", model::Json meta = model::Json::object())
    {
        model::View view{.image = image, .source = "/tmp/source", .kind = std::move(kind), .group = std::move(group)};
        view.meta = std::move(meta);
        window->project->views.push_back(view);
        return window->project->views.back();
    }

    model::View& add_cad(std::string group, std::optional<std::string> preset = std::nullopt)
    {
        // A native_dxf entry with content is what makes the line width row appear for the view.
        // Without a preset the cad_line_width key is absent, which the combo shows as "default".
        model::Json meta = {{"native_dxf", {{"layout", "Model"}}}};
        if (preset)
            meta["cad_line_width"] = *preset;
        return add("dxf", std::move(group), std::move(meta));
    }

    // As selecting the view does: it becomes current and fills the inspector without committing.
    void make_current(const model::View& view)
    {
        // The uid has to be set first, since sync_controls fills the panel for the current view.
        // The flag is up only around setText, so that filling the group field is not taken for
        // typing.
        window->current_uid = QString::fromStdString(view.uid);
        window->_syncing = true;
        window->group->setText(QString::fromStdString(view.group));
        window->_syncing = false;
        window->sync_controls();
    }

    // Looks the view up afresh on each call, and at() throws on a bad index instead of reading
    // past the end.
    model::View& view(std::size_t i) { return window->project->views.at(i); }
    std::size_t undo_steps() const { return window->project->history.size(); }

    std::unique_ptr<MainWindow> window;
    std::string image;
    std::vector<QString> boxes;
};

// ---- backgrounds ------------------------------------------------------------------------------------------

TEST_F(InspectorSettings, ExportColourIsOneUndoStepForEveryFlatView)
{
    // The three views cover an absent colour, a stored one and a kind that must be skipped. Undo
    // therefore has to remove the key from the first and put "red" back on the second.
    add("photo");
    add("pdf", "产品1", {{"image_background", "red"}});
    add("step");
    window->image_export_color_changed("#00ff7f");
    EXPECT_EQ(undo_steps(), 1u);
    EXPECT_EQ(window->project->image_backgrounds, model::Json({{"image_background", "#00ff7f"}}));
    EXPECT_EQ(view(0).meta["image_background"], "#00ff7f");
    EXPECT_EQ(view(1).meta["image_background"], "#00ff7f");
    EXPECT_FALSE(view(2).meta.contains("image_background"));  // model views follow step_background
    EXPECT_EQ(window->status->text(), "已同步全部二维视图的导出背景；原图已有不透明底色保持原样，可撤销。");

    // The same colour again: no step, no message.
    window->status->setText("-");
    window->image_export_color_changed("#00ff7f");
    EXPECT_EQ(undo_steps(), 1u);
    EXPECT_EQ(window->status->text(), "-");

    window->undo();
    EXPECT_EQ(window->project->image_backgrounds, model::Json::object());
    EXPECT_FALSE(view(0).meta.contains("image_background"));
    EXPECT_EQ(view(1).meta["image_background"], "red");
}

TEST_F(InspectorSettings, ExportColourRefusalsLeaveNoUndoStep)
{
    // Only model views: nothing to colour.
    add("step");
    window->image_export_color_changed("black");
    EXPECT_EQ(undo_steps(), 0u);

    make_current(add("photo"));
    // The short form "#fff" is refused although six-digit "#00ff7f" is accepted. The throw has to
    // come before any history entry is made.
    EXPECT_EQ(testing::user_error_of([&] { window->image_export_color_changed("#fff"); }), "未知背景颜色");
    EXPECT_EQ(undo_steps(), 0u);

    // While a job runs the choice is dropped.
    window->jobs->busy = true;
    // Busy is raised by hand with no job behind it. The slot is then called directly, and it has
    // to reset the picker as well as ignore the colour, or the panel would show black over views
    // that export white.
    window->export_color->set_value("black");  // what the user's pick shows
    window->image_export_color_changed("black");
    window->jobs->busy = false;
    EXPECT_EQ(undo_steps(), 0u);
    EXPECT_EQ(window->export_color->value(), "white");  // back on the colour the views hold

    // "transparent" is stored as white; views already white (absent counts) still take the project preference.
    window->image_export_color_changed("transparent");
    // The project preference goes from absent to "white", which is the one step. The second call
    // finds preference and views already white, so the count stays at 1.
    EXPECT_EQ(undo_steps(), 1u);
    EXPECT_EQ(window->project->image_backgrounds["image_background"], "white");
    window->image_export_color_changed("white");
    EXPECT_EQ(undo_steps(), 1u);
}

TEST_F(InspectorSettings, ModelBackgroundIsAPlainSetting)
{
    add("photo");
    QComboBox* combo = window->step_background;
    // findData answers -1 for a value the combo does not hold, so model views are offered no
    // transparent background.
    EXPECT_EQ(combo->findData("transparent"), -1);
    combo->setCurrentIndex(combo->findData("black"));
    EXPECT_EQ(window->project->settings.step_background, "black");
    EXPECT_EQ(undo_steps(), 0u);
    EXPECT_FALSE(view(0).meta.contains("image_background"));
}

TEST_F(InspectorSettings, EyedropperAppliesTheSampledColour)
{
    model::View& photo = add("photo");
    model::View& model_view = add("step");

    // No current view, or a model view: nothing opens (a modal would hang the test).
    window->sample_image_background();
    make_current(model_view);
    window->sample_image_background();
    EXPECT_EQ(undo_steps(), 0u);

    make_current(photo);
    // sample_image_background returns only once its dialog is closed, so the answer has to be
    // registered before the call. Rejecting must leave the history as it was.
    on_next_modal<raster::ColorSampleDialog>([](raster::ColorSampleDialog* d) { d->reject(); });
    window->sample_image_background();
    EXPECT_EQ(undo_steps(), 0u);

    on_next_modal<raster::ColorSampleDialog>([](raster::ColorSampleDialog* d) {
        d->sample({30.5, 15.5});  // (200, 10, 10), well inside the right half and away from the edges
        d->confirm_background->setChecked(true);
        d->apply_button->click();
    });
    window->sample_image_background();
    EXPECT_EQ(undo_steps(), 1u);
    // The sampled pixel (200, 10, 10) in hex: 200 is c8 and 10 is 0a.
    EXPECT_EQ(view(0).meta["image_background"], "#c80a0a");

    // Pixels that cannot be read are reported in the eyedropper's own warning, and nothing changes.
    model::View& lost = add("photo");
    // The path lies in the project's work directory but no file was ever written there, so loading
    // the picture fails.
    lost.image = (window->project->work / "gone.png").string();
    make_current(lost);
    QString warning;
    on_next_modal<QMessageBox>([&](QMessageBox* box) {
        warning = box->windowTitle();
        box->accept();
    });
    window->sample_image_background();
    EXPECT_EQ(warning, "吸管取色");
    EXPECT_EQ(undo_steps(), 1u);
}

// ---- CAD line width ---------------------------------------------------------------------------------------

TEST_F(InspectorSettings, LineWidthRowFollowsTheCurrentView)
{
    // The row is shown only for a CAD view that has drawing data and no edit steps. Where it is
    // hidden it must also be disabled and back on "default", or the preset of an earlier view
    // would linger in the combo.
    struct Case {
        const char* name;
        std::string kind;
        model::Json meta;
        bool shown;
        QString preset;
    };
    const Case cases[] = {
        {"photo", "photo", model::Json::object(), false, "default"},
        {"pdf", "pdf", model::Json::object(), false, "default"},
        {"model view", "step", model::Json::object(), false, "default"},
        {"CAD without drawing", "dxf", {{"native_dxf", model::Json::object()}}, false, "default"},
        {"CAD with an edit step", "dxf", {{"native_dxf", {{"layout", "Model"}}}, {"edit_steps", {{{"op", "裁剪"}}}}},
         false, "default"},
        {"CAD never re-drawn", "dxf", {{"native_dxf", {{"layout", "Model"}}}}, true, "default"},
        {"CAD drawn thin", "dxf", {{"native_dxf", {{"layout", "Model"}}}, {"cad_line_width", "thin"}}, true, "thin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_current(add(c.kind, "产品1", c.meta));
        EXPECT_EQ(window->view_form->isRowVisible(window->cad_line_width), c.shown);
        EXPECT_EQ(window->cad_line_width->isEnabled(), c.shown);
        EXPECT_EQ(window->cad_line_width->currentData().toString(), c.preset);
    }
    EXPECT_EQ(undo_steps(), 0u);  // filling the row started nothing
}

// Adds a replaceable renderer and a helper that picks a preset as a user would, so most of these
// tests check the choice of targets and the bookkeeping without drawing anything.
class LineWidthJob : public InspectorSettings {
protected:
    // Stands in for the renderer: records its targets and answers one update per target, or none (cancelled).
    void stub_renderer(bool cancelled = false)
    {
        // The hook works in two stages: the outer call notes the targets, and the function it
        // returns is the job that runs later. That function holds its own copies of targets and
        // key, because the outer arguments are gone by then.
        window->_cad_line_job = [this, cancelled](std::vector<model::View> targets, std::string key) -> JobFunction {
            for (const model::View& t : targets)
                rendered.push_back(t.uid);
            return [targets, key, cancelled, this](const Progress&, const Cancel&) -> std::any {
                // An empty list of updates is how a cancelled run is told apart from a finished
                // one.
                if (cancelled)
                    return sources::LineWidthUpdates();
                std::vector<sources::LineWidthUpdate> updates;
                for (const model::View& t : targets) {
                    // Starts from the target's own metadata so that native_dxf and other keys
                    // survive; only the preset is changed.
                    model::Json meta = t.meta;
                    meta["cad_line_width"] = key;
                    updates.push_back({t.uid, image, std::nullopt, meta});
                }
                return sources::LineWidthUpdates(updates);
            };
        };
    }

    // setCurrentIndex emits nothing when the item is already current, and Qt sends activated only
    // for user input, so it is emitted by hand. A failed ASSERT here leaves this helper only; the
    // calling test carries on.
    void choose(const char* key)
    {
        QComboBox* combo = window->cad_line_width;
        const int index = combo->findData(key);
        combo->setCurrentIndex(index);  // a different item emits both signals; the second finds the runner busy
        emit combo->activated(index);
        ASSERT_TRUE(testing::wait_until([&] { return !window->busy(); }));
    }

    // Uids in the order they were handed over. The list is not cleared between runs, so a second
    // choose adds to it.
    std::vector<std::string> rendered;
};

TEST_F(LineWidthJob, GroupChangesInOneUndoStep)
{
    stub_renderer();
    // Views by index: 0 without a preset, 1 thin, 2 a photo, 3 in group B, 4 with an edit step, 5
    // very thick. Only 0, 1 and 5 are CAD views of group A that can be drawn again.
    model::View& first = add_cad("A");
    add_cad("A", "thin");
    add("photo", "A");
    add_cad("B");  // another product group
    model::View& edited = add_cad("A");
    edited.meta["edit_steps"] = model::Json::array({{{"op", "裁剪"}}});
    add_cad("A", "very_thick");
    // Confirmed beforehand so that the test can see the flag drop: a redrawn view has to be
    // confirmed again, and undo has to bring the old confirmation back.
    for (std::size_t i : {0u, 1u, 5u})
        view(i).confirmed = true;
    make_current(first);

    choose("thick");
    EXPECT_EQ(rendered, (std::vector<std::string>{view(0).uid, view(1).uid, view(5).uid}));
    EXPECT_EQ(window->status->text(), "已将 3 张CAD视图设为粗（150%），可撤销。");
    EXPECT_EQ(undo_steps(), 1u);
    for (std::size_t i : {0u, 1u, 5u}) {
        EXPECT_EQ(view(i).meta["cad_line_width"], "thick");
        EXPECT_FALSE(view(i).confirmed);
    }
    EXPECT_FALSE(view(3).meta.contains("cad_line_width"));
    EXPECT_FALSE(view(4).meta.contains("cad_line_width"));

    window->undo();
    EXPECT_FALSE(view(0).meta.contains("cad_line_width"));
    EXPECT_EQ(view(1).meta["cad_line_width"], "thin");
    EXPECT_EQ(view(5).meta["cad_line_width"], "very_thick");
    EXPECT_TRUE(view(0).confirmed);
}

TEST_F(LineWidthJob, ARealDrawingIsDrawnAgainAndUndone)
{
    // The window's own job: a fixture drawing imported, then drawn again thicker in the same frame.
    std::vector<model::View> imported =
        sources::import_dxf(*window->project, testing::fixtures_dir() / "dxf" / "screw-sheet.dxf");
    window->project->views.push_back(imported.at(0));
    model::View& drawing = window->project->views.back();
    // A copy, not a reference, because the redraw replaces drawing.image and the old path is
    // needed for the checks below.
    const std::string old_image = drawing.image;
    make_current(drawing);
    {
        // Without the blocker, setChecked would emit its signal and could be handled as a user's
        // edit before the line width is chosen.
        const QSignalBlocker quiet(window->line);  // as selecting a line-art CAD view shows it
        window->line->setChecked(drawing.lineart);
    }
    choose("very_thick");
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? QString() : boxes.front()).toStdString();
    EXPECT_EQ(drawing.meta["cad_line_width"], "very_thick");
    EXPECT_EQ(drawing.meta["cad_base_image"], old_image);
    EXPECT_EQ(model::image_file_size(drawing.image), model::image_file_size(old_image));
    EXPECT_EQ(undo_steps(), 1u);
    window->undo();
    EXPECT_EQ(window->project->views.back().image, old_image);
    // The import stored this preset itself, so undo brings back a value here, not an absent key.
    EXPECT_EQ(window->project->views.back().meta["cad_line_width"], "uniform_005");
}

TEST_F(LineWidthJob, NothingToDoWhenTheGroupAlreadyHasThePreset)
{
    stub_renderer();
    model::View& first = add_cad("A", "thin");
    add_cad("A", "thin");
    make_current(first);
    window->status->setText("-");
    // Emitted directly, since choose would also pass if a job had started and ended; here no job
    // may start at all.
    emit window->cad_line_width->activated(window->cad_line_width->currentIndex());
    EXPECT_FALSE(window->busy());
    EXPECT_TRUE(rendered.empty());
    EXPECT_EQ(window->status->text(), "-");

    // Re-choosing the current view's own preset redraws the member that differs.
    add_cad("A", "very_thin");
    choose("thin");
    // Three, not one: a single differing member sends the whole group to the renderer, including
    // the two views that are already thin.
    EXPECT_EQ(rendered.size(), 3u);
    EXPECT_EQ(view(2).meta["cad_line_width"], "thin");
}

TEST_F(LineWidthJob, CancelledOrRefusedChangesLeaveNoUndoStep)
{
    model::View& first = add_cad("A");
    add_cad("A");
    make_current(first);

    stub_renderer(true);
    choose("thick");
    EXPECT_EQ(window->status->text(), "已取消CAD线宽调整，原视图保留。");
    EXPECT_EQ(undo_steps(), 0u);

    // The renderer of this build refuses: the failure is reported and nothing changes.
    window->_cad_line_job = nullptr;
    window->sync_cad_line_width();
    choose("thin");
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(undo_steps(), 0u);
    EXPECT_FALSE(view(0).meta.contains("cad_line_width"));
}

// ---- short description ------------------------------------------------------------------------------------

TEST_F(InspectorSettings, TypedProductNameStopsFollowingTheGroup)
{
    add("photo", "水杯");
    // The name follows the group key as long as brief_name_auto is set. Once the user has typed,
    // even an empty name is kept and a later group no longer fills it.
    window->load_brief("水杯");
    EXPECT_EQ(window->product_name->text(), "水杯");
    window->load_brief("茶壶");
    EXPECT_EQ(window->product_name->text(), "茶壶");
    EXPECT_TRUE(window->project->brief_name_auto);

    window->product_name->clear();  // clearing is typing too
    EXPECT_FALSE(window->project->brief_name_auto);
    window->load_brief("花瓶");
    EXPECT_EQ(window->product_name->text(), "");
    EXPECT_EQ(window->project->brief["product_name"], "");
}

TEST_F(InspectorSettings, TypedRepresentativeReplacesTheChosenView)
{
    model::View& front = add("photo");
    front.name = "主视图";
    // The text shown comes from the view this uid names, if there is one. A uid that matches no
    // view falls back to the brief's own text, and typing clears the uid so that the typed words
    // win from then on.
    window->project->design_state["representative_uid"] = front.uid;
    window->load_brief();
    EXPECT_EQ(window->representative->text(), "主视图");

    window->project->design_state["representative_uid"] = "0123456789abcdef0123456789abcdef";  // gone
    window->project->brief["representative"] = "立体图";
    window->load_brief();
    EXPECT_EQ(window->representative->text(), "立体图");

    window->representative->setText("后视图");
    EXPECT_EQ(window->project->design_state["representative_uid"], "");
    window->load_brief();
    EXPECT_EQ(window->representative->text(), "后视图");
    EXPECT_EQ(window->project->brief["representative"], "后视图");
}

TEST_F(InspectorSettings, LongTextIsCutToTheClauseLimit)
{
    // 450 characters are cut to 400, while the 300 below stay whole. This character takes one
    // UTF-16 unit, so the widget's size and the code point count agree.
    window->design_points->setPlainText(QString(450, QChar(0x5f62)));  // 形
    EXPECT_EQ(window->design_points->toPlainText().size(), 400);
    EXPECT_EQ(model::code_point_length(window->project->brief["design_points"].get<std::string>()), 400u);
    window->use->setPlainText(QString(300, 'u'));
    EXPECT_EQ(window->use->toPlainText().size(), 300);
    EXPECT_EQ(window->project->brief["use"].get<std::string>().size(), 300u);
    EXPECT_EQ(undo_steps(), 0u);  // typing is no undo step

    // A pasted control character would make every later load of the panel fail; it is dropped like excess.
    window->product_name->setText(QString("水\x01杯"));
    EXPECT_EQ(window->product_name->text(), "水杯");
    EXPECT_NO_THROW(window->load_brief());
    EXPECT_EQ(window->project->brief["product_name"], "水杯");
}

TEST_F(InspectorSettings, ReadingFieldsWithoutAKeyHasNoSideEffects)
{
    window->project->design_state["representative_uid"] = "abc";
    window->_syncing = true;
    window->product_name->setText("自填名称");  // ignored while the window fills its own fields
    window->load_brief();
    // load_brief has to restore the flag it found rather than clear it, or a caller still filling
    // fields would have its next setText taken for typing.
    EXPECT_TRUE(window->_syncing);  // a caller's flag survives
    window->_syncing = false;
    EXPECT_TRUE(window->project->brief_name_auto);

    {
        // The blocked signal keeps the typing handler out, so brief_changed alone copies the
        // fields. It must store the name without ending the automatic naming or clearing the
        // representative.
        const QSignalBlocker block(window->product_name);
        window->product_name->setText("自填名称");
    }
    window->brief_changed();
    EXPECT_EQ(window->project->brief["product_name"], "自填名称");
    EXPECT_TRUE(window->project->brief_name_auto);
    EXPECT_EQ(window->project->design_state["representative_uid"], "abc");
}

TEST_F(InspectorSettings, FullEditorIsOneUndoStepOrNothing)
{
    add("photo");
    window->load_brief();
    ASSERT_EQ(window->product_name->text(), "产品1");
    auto field = [](output::BriefDialog* d, const std::string& key) { return d->editor(key); };

    // The lambda runs while edit_full_brief is waiting on its dialog; the edit made before reject
    // must not reach the brief.
    on_next_modal<output::BriefDialog>([&](output::BriefDialog* d) {
        qobject_cast<QLineEdit*>(field(d, "product_name"))->setText("不会保存");
        d->reject();
    });
    window->edit_full_brief();
    EXPECT_EQ(undo_steps(), 0u);

    // A refused draft keeps the editor open and takes no undo step; a clean one is one step.
    QString refusal;
    on_next_modal<output::BriefDialog>([&](output::BriefDialog* d) {
        qobject_cast<QTextEdit*>(field(d, "use"))->setPlainText("用于\x01饮水");
        // Queued before accept, which opens a modal warning and does not return until it is
        // closed. The timer fires inside that warning's event loop, notes its text and dismisses
        // it. If no box appears, refusal stays empty and the check after the dialog fails.
        QTimer::singleShot(0, [&refusal] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box) {
                refusal = box->windowTitle() + "|" + box->text();
                box->accept();
            }
        });
        d->accept();
        // Still inside the same dialog: the refused accept left it open, so the draft can be
        // corrected and accepted again.
        EXPECT_TRUE(d->isVisible());
        qobject_cast<QTextEdit*>(field(d, "use"))->setPlainText("用于饮水");
        qobject_cast<QLineEdit*>(field(d, "product_name"))->setText("保温杯");
        d->accept();
    });
    window->edit_full_brief();
    EXPECT_EQ(refusal, "填写内容|简要说明包含无效控制字符。");
    EXPECT_EQ(undo_steps(), 1u);
    EXPECT_EQ(window->product_name->text(), "保温杯");
    EXPECT_EQ(window->use->toPlainText(), "用于饮水");
    // Changing the name in the editor ends automatic naming just as typing in the panel does. The
    // flag belongs to the same undo step as the text, so undo turns it back on.
    EXPECT_FALSE(window->project->brief_name_auto);

    window->undo();
    EXPECT_EQ(window->project->brief["product_name"], "产品1");
    EXPECT_TRUE(window->project->brief_name_auto);
}

}  // namespace
}  // namespace korvex::window
