// app/window/job_runner.h
// The main window's job runner: one job at a time on a job thread, behind a window-modal progress dialog.
#pragma once

#include "app/shell/job_thread.h"

#include <QObject>
#include <QPointer>

#include <any>
#include <functional>
#include <optional>

class QLabel;
class QMessageBox;
class QWidget;

namespace korvex::shell {
class StableProgressDialog;
}

namespace korvex::window {

using JobFunction = shell::JobFunction;
using JobDone = std::function<void(std::any result)>;

class JobRunner : public QObject {
    Q_OBJECT
public:
    // `window` parents the dialog, the worker and the failure box; `root` is disabled while a job runs; `status`
    // gets the outcome line; `sync_controls` brings the window's controls up to date after a failure.
    JobRunner(QWidget* window, QWidget* root, QLabel* status, std::function<void()> sync_controls);

    // Drops the request silently while a job runs. A job that cannot stop (`cancellable` false) is offered no
    // "取消", so the user is never shown a cancel that does nothing.
    void run_job(const QString& title, JobFunction fn, JobDone done, bool cancellable = true);

    bool busy = false;
    QPointer<shell::StableProgressDialog> progress;
    shell::JobThread* worker = nullptr;
    shell::JobThread* _job_thread = nullptr;
    JobDone _job_done;
    std::optional<std::any> result;
    std::optional<QString> error;  // the failure report
    QString error_sentence;        // the failure's own sentence
    bool error_is_ours = false;    // the failure is of the UserError family

    // Shows the failure box; tests replace it so nothing waits for a user.
    std::function<void(QMessageBox& box)> show_box;

    void _cancel_job();
    void _job_progress(int n, int total, const QString& text);
    void _job_result(std::any value);
    void _job_failed(const QString& report, const QString& sentence, bool user_error);
    void _finish_job();

private:
    QWidget* m_window = nullptr;
    QWidget* m_root = nullptr;
    QLabel* m_status = nullptr;
    std::function<void()> m_sync_controls;
    QMetaObject::Connection m_cancel_connection;
};

}  // namespace korvex::window
