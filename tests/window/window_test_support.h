// tests/window/window_test_support.h
// What several window tests do to the main window.
#pragma once

#include "app/model/working_pair.h"
#include "app/shell/theme_widgets.h"
#include "app/window/main_window.h"

#include <QLineEdit>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

namespace korvex::window {

// As selecting a list entry does: the view becomes current and fills the inspector without committing.
inline void make_current_view(MainWindow& window, std::size_t index)
{
    const model::View& view = window.project->views.at(index);
    window.current_uid = QString::fromStdString(view.uid);
    window._syncing = true;
    window.group->setText(QString::fromStdString(view.group));
    window.line->setChecked(model::line_color_enabled(&view));
    window._syncing = false;
    window.sync_controls();
}

// Ends a job a test left running before its window goes, which would otherwise take the running job thread with it
// and abort the whole test program: the job is cancelled and waited for, and the test fails saying so.
inline void end_running_job(MainWindow& window)
{
    shell::JobThread* thread = window.jobs->_job_thread;
    if (thread == nullptr || thread->isFinished())
        return;
    ADD_FAILURE() << "a job was still running when the test ended: cancelled and waited for";
    window.jobs->_cancel_job();
    thread->wait();
}

// A shown main window at the size the command tests use; its preview worker is stopped before it goes.
class ShownWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        window = std::make_unique<MainWindow>();
        window->resize(1280, 860);
        window->show();
    }
    void TearDown() override
    {
        end_running_job(*window);
        window->_main_preview->stop();
        window.reset();
    }

    model::Project& project() { return *window->project; }

    std::unique_ptr<MainWindow> window;
};

}  // namespace korvex::window
