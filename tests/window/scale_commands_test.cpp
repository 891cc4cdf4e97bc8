// The window's automatic scale review: its button, the views it hands over, and an accepted review as one undo
// step.
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/scale/scale_dialog.h"
#include "app/window/main_window.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"
#include "tests/window/window_test_support.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace korvex::window {
namespace {

using model::Json;
using model::View;

// Each test gets its own window holding a new project, and both are gone before the project's
// folder is deleted.
class ScaleCommandsTest : public ::testing::Test {
protected:
    // Runs before the first window is built, so the standard paths already resolve to Qt's test
    // locations when MainWindow is constructed.
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }

    void SetUp() override
    {
        window = std::make_unique<MainWindow>();
        window->project = std::make_unique<model::Project>();
        // The path is copied out now because TearDown needs it after the project has been
        // destroyed.
        work = window->project->work;
    }

    void TearDown() override
    {
        // The window owns the project, so it goes first; the folder is removed only when nothing
        // holds the project any more.
        window.reset();
        std::filesystem::remove_all(work);
    }

    // Pushes the view straight into the project, without a command, so adding views takes no undo
    // step.
    void add(const char* photo, const std::string& name, const std::string& kind = "photo", Json meta = {})
    {
        model::Project& project = *window->project;
        const cv::Mat im = model::read_rgba(testing::fixtures_dir() / "photos" / photo);
        View view{.image = project.png(im), .source = photo, .name = name, .kind = kind, .group = "椅子"};
        // The default argument is a null Json, not an object, so such a view keeps the meta that
        // View itself starts with.
        if (meta.is_object())
            view.meta = std::move(meta);
        project.views.push_back(std::move(view));
    }

    void make_current(std::size_t index) { make_current_view(*window, index); }

    QPushButton* review_button() const
    {
        // Buttons are found by their visible label; a changed label gives nullptr, which the test
        // asserts against before clicking.
        for (const auto& [text, b] : window->organize_buttons)
            if (text == "自动比例校正")
                return b;
        return nullptr;
    }

    std::unique_ptr<MainWindow> window;
    std::filesystem::path work;
};

TEST_F(ScaleCommandsTest, AcceptedReviewIsSavedAsOneUndoStep)
{
    add("Landscape_1.jpg", "主视图");
    add("Landscape_3.jpg", "立体图", "step");                        // a model view: never reviewed
    add("Landscape_6.jpg", "主视图", "pdf", {{"source_only", true}});  // a source page: never reviewed
    add("Landscape_8.jpg", "左视图");
    add("Portrait_5.jpg", "俯视图");
    model::Project& project = *window->project;
    // Index 4 is the third reviewable view after 0 and 3, which is why the dialog is expected to
    // open on row 2.
    make_current(4);
    const std::vector<View> before = project.views;
    const std::size_t history = project.history.size();

    QPushButton* button = review_button();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), "校正当前图片所属分组的二维视图。主界面的勾选仅控制导出，不影响校正范围。");
    std::vector<std::string> names;
    int current_row = -1;
    // The handler is registered before the click, because the click returns only after the modal
    // dialog has closed.
    testing::on_next_modal<scale::ScaleDialog>([&](scale::ScaleDialog* dialog) {
        for (const View& v : dialog->views)
            names.push_back(v.name);
        current_row = dialog->table->currentRow();
        // Ready means a finished result and no running worker. It is awaited once after opening
        // and again after the edit, so that OK accepts the recalculated state.
        const auto ready = [dialog] { return dialog->_ready && dialog->_worker == nullptr; };
        testing::wait_until(ready);
        // Row 1 of the dialog is project view 3, since views 1 and 2 are left out; 80 percent is
        // stored there as the factor 0.8.
        dialog->spins[1]->setValue(80);
        testing::wait_until(ready);
        dialog->bb->button(QDialogButtonBox::Ok)->click();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(names, (std::vector<std::string>{"主视图", "左视图", "俯视图"}));
    EXPECT_EQ(current_row, 2);
    EXPECT_EQ(window->status->text(), "本组名称、比例及出图大小已保存；可撤销。");
    EXPECT_EQ(project.history.size(), history + 1);
    const Json& review = project.views[3].meta.at("scale_review");
    EXPECT_DOUBLE_EQ(review.at("relative_factor").get<double>(), 0.8);
    EXPECT_EQ(review.at("ui_scale_review"), true);
    EXPECT_EQ(project.views[1], before[1]);
    EXPECT_EQ(project.views[2], before[2]);
    EXPECT_TRUE(project.output_sizes.contains("椅子"));

    window->undo();
    EXPECT_EQ(project.views, before);
    // One undo takes back the view changes and the group's output size together, so both belong to
    // the same step.
    EXPECT_FALSE(project.output_sizes.contains("椅子"));
}

TEST_F(ScaleCommandsTest, CancelledReviewChangesNothing)
{
    add("Landscape_1.jpg", "主视图");
    add("Landscape_8.jpg", "左视图");
    add("Landscape_3.jpg", "立体图", "step");
    model::Project& project = *window->project;
    make_current(2);  // a model view is never reviewed: the dialog starts on its first row
    const std::vector<View> before = project.views;
    int current_row = -1;
    testing::on_next_modal<scale::ScaleDialog>([&](scale::ScaleDialog* dialog) {
        current_row = dialog->table->currentRow();
        // A value is changed before cancelling, so the test covers a discarded edit and not just
        // an untouched dialog.
        dialog->spins[1]->setValue(80);
        dialog->bb->button(QDialogButtonBox::Cancel)->click();
    });
    window->review_scale();
    EXPECT_EQ(current_row, 0);
    EXPECT_EQ(project.views, before);
    EXPECT_TRUE(project.history.empty());
}

}  // namespace
}  // namespace korvex::window
