#include "app/window/main_window.h"

#include "app/shell/progress_ui.h"
#include "app/window/job_runner.h"

#include "app/model/project.h"
#include "app/three_d/model_loading.h"
#include "platform/paths.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace korvex::window {
namespace {

using korvex::testing::TempDir;
using testing::answer_next_box;

// Reading a model and rendering seven fine views takes seconds, more in a loaded parallel run.
constexpr int MODEL_JOB_MS = 120000;

class ModelCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }
    // The reader's child is the runtime program; this test program is no model worker.
    void SetUp() override { three_d::set_worker_executable(platform::program_path().parent_path() / "KorvexRuntime"); }
    void TearDown() override { three_d::set_worker_executable({}); }
    TempDir tmp;
    korvex::testing::ScopedEnv cache{"QUORVANE_MODEL_CACHE_DIR", (tmp / "cache").c_str()};
    korvex::testing::ScopedEnv temp{"TMPDIR", tmp.path().c_str()};
};

TEST_F(ModelCommandsTest, ImportThenReturnTo3DAddsASecondSetBesideTheFirstWithUndo)
{
    const std::string model = (korvex::testing::fixtures_dir() / "models" / "screw.step").string();
    MainWindow window;
    window.show();
    window.import_paths("step", {QString::fromStdString(model)});
    ASSERT_TRUE(testing::wait_until([&] { return !window.busy() && window.project->views.size() == 7; }, MODEL_JOB_MS));
    for (const model::View& view : window.project->views) {
        EXPECT_EQ(view.group, "screw");
        EXPECT_TRUE(view.direction_confirmed);
        ASSERT_TRUE(view.meta.contains("editor_state")) << view.name;
        EXPECT_EQ(view.meta["editor_state"]["front"], model::Json::parse("[0.0, -1.0, 0.0]"));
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
    QTest::mouseClick(window.return_model_button, Qt::LeftButton);
    ASSERT_TRUE(testing::wait_until([&] { return !window.busy() && window.project->views.size() == 14; }, MODEL_JOB_MS));
    for (std::size_t i = 7; i < 14; ++i) {
        EXPECT_EQ(window.project->views[i].group, "设计A");
        EXPECT_EQ(window.project->views[i].source, window.project->views[6].source);
    }
    EXPECT_EQ(window.project->views[13].name, "立体图");  // a second set keeps the standard names

    window.undo();
    EXPECT_EQ(window.project->views.size(), 7u);
    window.redo();
    EXPECT_EQ(window.project->views.size(), 14u);
}

TEST_F(ModelCommandsTest, ACancelledGenerationAddsNothing)
{
    const std::string model = (korvex::testing::fixtures_dir() / "models" / "linkrods.step").string();
    MainWindow window;
    window.import_paths("step", {QString::fromStdString(model)});
    ASSERT_TRUE(testing::wait_until(
        [&] { return window.jobs->progress && window.jobs->progress->windowTitle() == "精细出图"; }, MODEL_JOB_MS));
    window.jobs->_cancel_job();
    ASSERT_TRUE(testing::wait_until([&] { return !window.busy(); }, MODEL_JOB_MS));
    EXPECT_TRUE(window.project->views.empty());
    EXPECT_TRUE(window.project->history.empty());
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

    // A photo view: nothing at all.
    window.project->views.back().kind = "photo";
    seen.clear();
    window.return_to_model();
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_FALSE(window.busy());
}

}  // namespace
}  // namespace korvex::window
