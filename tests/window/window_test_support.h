// tests/window/window_test_support.h
// What several window tests do to the main window.
#pragma once

#include "app/model/working_pair.h"
#include "app/shell/theme_widgets.h"
#include "app/output/export_dialog.h"
#include "app/three_d/model_loading.h"
#include "app/window/main_window.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QMessageBox>
#include <QMimeData>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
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

// Where a list row's check box is drawn, in the list's viewport.
inline QRect check_indicator(QListWidget* list, int row)
{
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = list->visualItemRect(list->item(row));
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.widget = list;
    return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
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

// Answers every modal box and export dialog that opens while it lives, so a command under test never waits for
// a user: boxes are recorded as "title|text" and answered with `box_answer` (or closed when the box lacks that
// button); an export dialog goes to `dialog`, which rejects it unless a test says otherwise.
class ModalAnswers : public QObject {
public:
    ModalAnswers()
    {
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }
    QStringList boxes;
    QMessageBox::StandardButton box_answer = QMessageBox::Ok;
    std::function<void(output::ExportDialog*)> dialog = [](output::ExportDialog* d) { d->reject(); };
    int dialogs = 0;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << box->windowTitle() + "|" + box->text();
            if (QAbstractButton* b = box->button(box_answer))
                b->click();
            else
                box->reject();
        } else if (auto* d = qobject_cast<output::ExportDialog*>(modal); d != nullptr && d->isVisible()) {
            ++dialogs;
            dialog(d);
        }
    }
    QTimer timer;
};

// `data` dropped on the window: the drag enters, then the drop.
inline void drop(MainWindow& window, const QMimeData& data)
{
    const QPoint at = window.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
}

// Files dropped on the window, as a file manager drops them.
inline void drop_files(MainWindow& window, const QStringList& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    drop(window, data);
}

// Model reads run in a child, the runtime program as in the program (this test program is no model worker), with
// the model cache and temporary files in a folder of the test's own.
class ModelReadingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QStandardPaths::setTestModeEnabled(true); }
    void SetUp() override { three_d::set_worker_executable(platform::program_path().parent_path() / "KorvexRuntime"); }
    void TearDown() override { three_d::set_worker_executable({}); }
    korvex::testing::TempDir tmp;
    korvex::testing::ScopedEnv cache{"QUORVANE_MODEL_CACHE_DIR", (tmp / "cache").c_str()};
    korvex::testing::ScopedEnv temp{"TMPDIR", tmp.path().c_str()};
};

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
