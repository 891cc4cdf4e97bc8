/*
 * Drives the window's output size command for one group of two photos and checks what ends up in
 * the project. Each test arms a handler for the coming dialog before calling `edit_output_size()`,
 * because that call returns only once the dialog has been answered. Results are then read from
 * `output_sizes` and from the undo history, which must grow by one for an adopted size and stay
 * empty otherwise.
 */
#include "app/model/output_size.h"
#include "app/model/photo_import.h"
#include "app/model/project.h"
#include "app/output/compare_dialog.h"
#include "app/output/output_size_controls.h"
#include "app/output/output_size_dialog.h"
#include "app/window/main_window.h"
#include "tests/support/gui_support.h"
#include "tests/support/private_settings.h"
#include "tests/support/test_support.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace korvex::window {
namespace {

class OutputSizeCommandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }
    void SetUp() override
    {
        window = std::make_unique<MainWindow>();
        for (const char* photo : {"Landscape_1.jpg", "Portrait_5.jpg"}) {
            model::View view = model::import_photo(*window->project, testing::fixtures_dir() / "photos" / photo);
            // Both views carry the same group name, the key under which the tests look up or write
            // the size rule.
            view.group = "椅子";
            window->project->views.push_back(view);
        }
        window->current_uid = QString::fromStdString(window->project->views.front().uid);
        window->refresh();
    }
    void TearDown() override { window.reset(); }
    // Declared before `window`, so it exists when SetUp builds the window and is still there when
    // the window is destroyed.
    testing::PrivateSettings settings;
    std::unique_ptr<MainWindow> window;
};

TEST_F(OutputSizeCommandTest, AnAdoptedSizeIsStoredAsOneUndoStep)
{
    bool compared = false;
    testing::on_next_modal<output::OutputSizeDialog>([&](output::OutputSizeDialog* dialog) {
        QTest::mouseClick(dialog->controls->radios[1].second, Qt::LeftButton);  // 自动适配输出上限
        // Armed inside the first handler, before the compare button is clicked: the second dialog
        // opens on top of the first.
        testing::on_next_modal<output::CompareDialog>([&](output::CompareDialog* compare) {
            compared = compare->pages.size() == 2;
            QTest::mouseClick(compare->adopt, Qt::LeftButton);  // 采用此大小 accepts the size dialog too
        });
        QTest::mouseClick(dialog->compare, Qt::LeftButton);
    });
    window->edit_output_size();
    EXPECT_TRUE(compared);
    EXPECT_EQ(model::group_size(*window->project, "椅子"), (model::Json{{"mode", "fit"}, {"factor", 1.0}}));
    ASSERT_EQ(window->project->history.size(), 1u);
    window->project->undo();
    EXPECT_EQ(window->project->output_sizes, model::Json::object());
}

TEST_F(OutputSizeCommandTest, CancellingOrAnInvalidRuleStoresNothing)
{
    testing::on_next_modal<output::OutputSizeDialog>([](output::OutputSizeDialog* dialog) {
        QTest::mouseClick(dialog->controls->radios[1].second, Qt::LeftButton);
        // The changed radio is dropped with the dialog, so a choice counts only once accepted.
        QTest::mouseClick(dialog->bb->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    window->edit_output_size();
    EXPECT_EQ(window->project->output_sizes, model::Json::object());
    EXPECT_TRUE(window->project->history.empty());

    // Written straight into the project, past the command, so the history is still empty
    // afterwards. No handler for the size dialog is armed this time: the unknown mode has to end
    // in a message box.
    window->project->output_sizes["椅子"] = {{"mode", "zoom"}};
    QString seen;
    testing::answer_next_box(&seen);
    window->edit_output_size();
    EXPECT_EQ(seen, "整组出图大小|未知的整组出图大小模式");
    EXPECT_TRUE(window->project->history.empty());
}

}  // namespace
}  // namespace korvex::window
