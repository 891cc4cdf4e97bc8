#include "app/window/main_window.h"

#include "app/shell/progress_ui.h"
#include "app/window/job_runner.h"

#include "app/model/design_state.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/output/design_bar.h"
#include "app/output/view_list.h"
#include "app/three_d/model_dialog.h"
#include "app/three_d/generation_target.h"
#include "app/three_d/model_loading.h"
#include "app/three_d/part_panel.h"
#include "app/three_d/six_view_panel.h"
#include "app/window/raster_canvas.h"
#include "platform/paths.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"
#include "tests/three_d/occt_models.h"
#include "tests/window/window_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace korvex::window {
namespace {

using testing::answer_next_box;

// Reading a model and rendering seven fine views takes seconds, more in a loaded parallel run.
constexpr int MODEL_JOB_MS = korvex::testing::HANG_MS;

using three_d::ModelDialog;

bool preview_shown(const ModelDialog* d)
{
    return testing::wait_until(
        [d] { return d->valid && d->shown_revision == d->revision && d->preview_thread == nullptr; }, MODEL_JOB_MS);
}

void turn(ModelDialog* d, std::string_view key)
{
    for (const auto& [k, b] : d->turn_buttons)
        if (k == key)
            QTest::mouseClick(b, Qt::LeftButton);
    preview_shown(d);
}

// When the model dialog opens: `steps` on it once its preview is shown, then the tick and `press` (null: cancel).
// `seen` records the dialog's title.
void drive_next_dialog(std::function<void(ModelDialog*)> steps, std::function<QPushButton*(ModelDialog*)> press,
                       QString* seen = nullptr)
{
    testing::on_next_modal<ModelDialog>(
        [=](ModelDialog* d) {
            if (seen != nullptr)
                *seen = d->windowTitle();
            if (!preview_shown(d))
                return d->reject();
            steps(d);
            if (!press)
                return d->reject();
            preview_shown(d);
            d->ack->setChecked(true);
            QTest::mouseClick(press(d), Qt::LeftButton);
        },
        12000);
}

void accept_all(std::function<void(ModelDialog*)> steps = [](ModelDialog*) {}, QString* seen = nullptr)
{
    drive_next_dialog(std::move(steps), [](ModelDialog* d) { return d->generate_button; }, seen);
}

class ModelCommandsTest : public ModelReadingTest {};

TEST_F(ModelCommandsTest, ImportThenReturnTo3DAddsASecondSetBesideTheFirstWithUndo)
{
    const std::string model = (korvex::testing::fixtures_dir() / "models" / "screw.step").string();
    MainWindow window;
    window.show();
    // Turn the model a quarter to the left and make that the front.
    bool canvas_page = false;
    accept_all([&](ModelDialog* d) {
        canvas_page = dynamic_cast<Canvas*>(d->preview->software()) != nullptr;
        turn(d, "left");
        QTest::mouseClick(d->adopt_button, Qt::LeftButton);
    });
    window.import_paths("step", {QString::fromStdString(model)});
    ASSERT_TRUE(testing::wait_until([&] { return !window.busy() && window.project->views.size() == 7; }, MODEL_JOB_MS));
    EXPECT_TRUE(canvas_page);
    for (const model::View& view : window.project->views) {
        EXPECT_EQ(view.group, "screw");
        EXPECT_TRUE(view.direction_confirmed);
        ASSERT_TRUE(view.meta.contains("editor_state")) << view.name;
        EXPECT_EQ(view.meta["editor_state"]["front"], model::Json::parse("[1.0, 0.0, 0.0]"));
        EXPECT_EQ(view.meta["editor_state"]["custom_orientation"], true);
        EXPECT_EQ(view.meta["editor_state"]["isometric_custom"], false);
    }
    EXPECT_EQ(window.project->views.back().name, "立体图");
    ASSERT_EQ(window.project->history.size(), 1u);

    // Come back from the 立体图 after it was moved to another group: the new set follows it there.
    model::View& source = window.project->views.back();
    source.group = "设计A";
    window.current_uid = QString::fromStdString(source.uid);
    window.refresh();
    ASSERT_TRUE(window.return_model_button->isEnabled());
    // The dialog reopens at the saved front and takes its title from the view.
    QString title;
    cv::Vec3d reopened_front;
    accept_all([&](ModelDialog* d) { reopened_front = d->front; }, &title);
    QTest::mouseClick(window.return_model_button, Qt::LeftButton);
    ASSERT_TRUE(testing::wait_until([&] { return !window.busy() && window.project->views.size() == 14; }, MODEL_JOB_MS));
    for (std::size_t i = 7; i < 14; ++i) {
        EXPECT_EQ(window.project->views[i].group, "设计A");
        EXPECT_EQ(window.project->views[i].source, window.project->views[6].source);
    }
    EXPECT_EQ(window.project->views[13].name, "立体图");  // a second set keeps the standard names
    EXPECT_EQ(title, "返回三维编辑 · 立体图");
    EXPECT_LT(cv::norm(reopened_front - cv::Vec3d(1, 0, 0)), 1e-9);

    window.undo();
    EXPECT_EQ(window.project->views.size(), 7u);
    window.redo();
    EXPECT_EQ(window.project->views.size(), 14u);
}

TEST_F(ModelCommandsTest, ACancelledGenerationAddsNothing)
{
    const std::string model = (korvex::testing::fixtures_dir() / "models" / "linkrods.step").string();
    MainWindow window;
    // A rejected dialog starts nothing.
    drive_next_dialog([](ModelDialog*) {}, nullptr);
    window.import_paths("step", {QString::fromStdString(model)});
    ASSERT_TRUE(testing::wait_until([&] { return !window.busy(); }, MODEL_JOB_MS));
    EXPECT_TRUE(window.project->views.empty());

    accept_all();
    window.import_paths("step", {QString::fromStdString(model)});
    ASSERT_TRUE(testing::wait_until(
        [&] { return window.jobs->progress && window.jobs->progress->windowTitle() == "精细出图"; }, MODEL_JOB_MS));
    window.jobs->_cancel_job();
    ASSERT_TRUE(testing::wait_until([&] { return !window.busy(); }, MODEL_JOB_MS));
    EXPECT_TRUE(window.project->views.empty());
    EXPECT_TRUE(window.project->history.empty());
}

TEST_F(ModelCommandsTest, HiddenPartsAndColoursTravelWithTheViewsAndAnAddedPerspectiveTakesAFreeName)
{
    const fs::path model = tmp / "parts.step";
    three_d::testing::write_three_parts(model);
    MainWindow window;
    window.show();
    // Hide the cylinder, paint the box blue and generate.
    accept_all([](ModelDialog* d) {
        d->parts_panel->list->item(1)->setCheckState(Qt::Unchecked);
        d->parts_panel->list->item(0)->setSelected(true);
        d->parts_panel->common_color(2);  // 蓝色
        testing::wait_until([d] { return !d->parts_timer->isActive(); });
    });
    window.import_paths("step", {QString::fromStdString(model.string())});
    ASSERT_TRUE(testing::wait_until([&] { return !window.busy() && window.project->views.size() == 7; }, MODEL_JOB_MS));
    const model::Json& state = window.project->views[0].meta["editor_state"];
    EXPECT_EQ(state["selected_part_ids"], model::Json::parse("[0, 2]"));
    ASSERT_EQ(state["part_appearance"].size(), 1u);
    EXPECT_EQ(state["part_appearance"][0].value("part_key", model::Json()), state["selected_part_keys"][0]);
    EXPECT_TRUE(state["part_appearance"][0].contains("color"));
    // The box, red in the file, is drawn in the chosen blue.
    const cv::Mat front = model::read_rgba(window.project->views[0].image);
    cv::Mat blue;  // around #368fe3 after shading
    cv::inRange(front, cv::Scalar(0x10, 0x60, 0xa0, 0xff), cv::Scalar(0x60, 0xb0, 0xff, 0xff), blue);
    EXPECT_GT(cv::countNonZero(blue), 1000);

    // Back in 3D the parts come back as left; one extra perspective view goes in beside 立体图.
    window.current_uid = QString::fromStdString(window.project->views[0].uid);
    window.refresh();
    std::vector<int> reopened_parts;
    drive_next_dialog([&](ModelDialog* d) { reopened_parts = d->parts_panel->visible_ids(); turn(d, "right"); },
                      [](ModelDialog* d) { return d->single_add_button; });
    window.return_to_model();
    ASSERT_TRUE(testing::wait_until([&] { return !window.busy() && window.project->views.size() == 8; }, MODEL_JOB_MS));
    EXPECT_EQ(reopened_parts, (std::vector<int>{0, 2}));
    EXPECT_EQ(window.project->views.back().name, "立体图2");
    EXPECT_EQ(window.project->views.back().meta["editor_state"]["view_front"], model::Json::parse("[-1.0, 0.0, 0.0]"));

    // The extra-angle command names its view the same way: never a second 立体图3.
    for (const char* expected : {"立体图3", "立体图4"}) {
        window.current_uid = QString::fromStdString(window.project->views[6].uid);
        window.refresh();
        const std::size_t before = window.project->views.size();
        accept_all([](ModelDialog* d) { turn(d, "up"); QTest::mouseClick(d->adopt_button, Qt::LeftButton); });
        window.extra_angle();
        ASSERT_TRUE(testing::wait_until([&] { return !window.busy() && window.project->views.size() == before + 1; },
                                        MODEL_JOB_MS));
        const model::View& added = window.project->views.back();
        EXPECT_EQ(added.name, expected);
        EXPECT_EQ(added.scale_basis, "附加立体角度独立等比取景");
        EXPECT_FALSE(added.px_per_unit);
        EXPECT_EQ(added.meta["front"], model::Json::parse("[0.0, 0.0, -1.0]"));
        EXPECT_EQ(added.meta["selected_part_ids"], model::Json::parse("[0, 2]"));
    }
    window.undo();
    EXPECT_EQ(window.project->views.back().name, "立体图3");
    window.redo();
    EXPECT_EQ(window.project->views.back().name, "立体图4");
}

TEST_F(ModelCommandsTest, AModelFileChangedSinceTheImportIsSaid)
{
    const fs::path model = tmp / "parts.step";
    three_d::testing::write_three_parts(model);
    MainWindow window;
    accept_all();
    window.import_paths("step", {QString::fromStdString(model.string())});
    ASSERT_TRUE(testing::wait_until([&] { return !window.busy() && window.project->views.size() == 7; }, MODEL_JOB_MS));
    // A view of an older project, saved without its editor record: the dialog says the angles need checking.
    for (model::View& view : window.project->views)
        view.meta.erase("editor_state");
    window.current_uid = QString::fromStdString(window.project->views[0].uid);
    window.refresh();
    QString note;
    drive_next_dialog([&](ModelDialog* d) { note = d->note->isVisibleTo(d) ? d->note->text() : QString(); }, nullptr);
    window.return_to_model();
    ASSERT_TRUE(testing::wait_until([&] { return !window.busy() && !note.isEmpty(); }, MODEL_JOB_MS));
    EXPECT_EQ(note, "旧项目已恢复保存的零件与配色；旧版未保存完整观察角度，请核对方向。");
    EXPECT_EQ(window.project->views.size(), 7u);

    // The project keeps its own copy; change that one.
    const fs::path native = window.project->views[0].meta["native"].get<std::string>();
    three_d::testing::StepBuilder builder;
    builder.add({three_d::testing::box(3, 3, 3), "别的", three_d::testing::rgba(1, 1, 0)});
    builder.write(native);
    QString said;
    window.jobs->show_box = [&](QMessageBox& box) { said = box.text(); };
    window.current_uid = QString::fromStdString(window.project->views[0].uid);
    window.refresh();
    window.return_to_model();
    ASSERT_TRUE(testing::wait_until([&] { return !window.busy(); }, MODEL_JOB_MS));
    EXPECT_TRUE(said.contains("模型文件已改变，请重新导入并核对零件及方向")) << said.toStdString();
    EXPECT_EQ(window.project->views.size(), 7u);
}

TEST_F(ModelCommandsTest, AMissingModelFileIsSaidAndNothingStarts)
{
    MainWindow window;
    model::View view{.image = "x.png", .source = "/gone/m.step"};
    view.kind = "step";
    view.meta = {{"native", (tmp / "gone.step").string()}};
    window.project->views.push_back(view);
    window.current_uid = QString::fromStdString(view.uid);
    window.refresh();

    QString seen;
    answer_next_box(&seen);
    window.return_to_model();
    EXPECT_EQ(seen, "返回三维编辑|项目中的原始模型缺失，请重新导入STP／IGS文件。");
    EXPECT_FALSE(window.busy());

    // Without a native entry at all: the same sentence, never an error on the GUI thread.
    window.project->views.back().meta = model::Json::object();
    seen.clear();
    answer_next_box(&seen);
    window.return_to_model();
    EXPECT_EQ(seen, "返回三维编辑|项目中的原始模型缺失，请重新导入STP／IGS文件。");

    // The extra-angle command says the same instead of failing in its reading job.
    seen.clear();
    answer_next_box(&seen);
    window.extra_angle();
    EXPECT_EQ(seen, "增加立体图|项目中的原始模型缺失，请重新导入STP／IGS文件。");
    EXPECT_FALSE(window.busy());

    // A photo view: nothing at all from the return, a hint from the extra angle.
    window.project->views.back().kind = "photo";
    seen.clear();
    window.return_to_model();
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_FALSE(window.busy());
    answer_next_box(&seen);
    window.extra_angle();
    EXPECT_EQ(seen, "增加立体图|请先选择一张STEP生成的视图。");
}

// After reopening, a model's view returns to 3D aimed at its own design, not at the design the next import joins;
// opening and cancelling that dialog leaves nothing to save.
TEST_F(ModelCommandsTest, ReturningTo3DAfterReopeningAimsAtTheModelsOwnDesign)
{
    const std::string model = (korvex::testing::fixtures_dir() / "models" / "screw.step").string();
    MainWindow window;
    window.show();
    output::DesignBar* bar = window.design_bar;
    bar->mode->setCurrentIndex(bar->mode->findData("similar"));
    accept_all();
    window.import_paths("step", {QString::fromStdString(model)});
    ASSERT_TRUE(testing::wait_until([&] { return !window.busy() && window.project->views.size() == 7; }, MODEL_JOB_MS));
    const model::Json own = window.project->views.back().meta["member_id"];
    QTest::mouseClick(bar->add_button, Qt::LeftButton);  // 设计2 now receives imports
    ASSERT_NE(model::record_entry(window.project->design_state, "current"), own);

    window.project->save(tmp / "models.orv");
    window.open_done(model::Project::load(tmp / "models.orv"));
    ASSERT_FALSE(window.unsaved_changes());
    // Select the 立体图 with the pointer, as the user does.
    QListWidget* list = window.list;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(6)).center());
    ASSERT_EQ(window.active()->name, "立体图");
    ASSERT_TRUE(window.return_model_button->isEnabled());

    QString target;
    drive_next_dialog(
        [&](ModelDialog* d) {
            if (d->generation_target != nullptr)
                target = d->generation_target->combo->currentText() + "|" +
                         d->generation_target->combo->currentData().toString();
        },
        nullptr);
    QTest::mouseClick(window.return_model_button, Qt::LeftButton);
    ASSERT_TRUE(testing::wait_until([&] { return !window.busy() && QApplication::activeModalWidget() == nullptr; },
                                    MODEL_JOB_MS));
    EXPECT_EQ(target, "设计1|" + QString::fromStdString(own.get<std::string>()));
    EXPECT_EQ(window.project->views.size(), 7u);
    EXPECT_FALSE(window.unsaved_changes()) << "a cancelled dialog changes nothing";
}

}  // namespace
}  // namespace korvex::window
