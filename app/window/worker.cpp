/*
 * Runs the job function on its own thread and turns the outcome into a signal: done with the
 * result, or failed with a report of whatever was thrown.
 */
#include "app/window/worker.h"

#include "app/shell/diagnostics.h"
#include "app/window/job_report.h"

namespace korvex::window {

Worker::Worker(JobFunction fn_, QObject* parent) : QThread(parent), fn(std::move(fn_))
{
    // Queued signals between threads can carry std::any only once it is a registered metatype.
    qRegisterMetaType<std::any>();
}

void Worker::run()
{
    const Progress report_progress = [this](int step, int total, const std::string& text) {
        emit progress(step, total, QString::fromStdString(text));
    };
    const Cancel ask_cancel = [this] { return cancelled.load(); };
    std::any result;
    try {
        result = fn(report_progress, ask_cancel);
    } catch (...) {
        const std::string report = failure_report(std::current_exception());
        // A cancelled job is not logged as an error, but failed is still emitted.
        if (!cancelled.load() && !is_interruption(report))
            shell::record_error(report, "后台任务失败");
        emit failed(QString::fromStdString(report));
        return;
    }
    emit done(std::move(result));
}

}  // namespace korvex::window
