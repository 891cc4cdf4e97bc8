/*
 * Starts a job with its dialog, gathers what the job thread signals, and reports the outcome once
 * that thread has finished. run_job clears the old outcome and connects the signals; the result
 * and failure slots just store what arrives. _finish_job then takes everything down and either
 * calls the job's callback or shows the cancelled or failed state.
 */
#include "app/window/job_runner.h"

#include "app/shell/progress_ui.h"
#include "app/window/job_report.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QThread>

namespace korvex::window {

JobRunner::JobRunner(QWidget* window, QWidget* root, QLabel* status, std::function<void()> sync_controls)
    : QObject(window), m_window(window), m_root(root), m_status(status), m_sync_controls(std::move(sync_controls))
{
    show_box = [](QMessageBox& box) { box.exec(); };
}

void JobRunner::run_job(const QString& title, JobFunction fn, JobDone done, bool cancellable)
{
    if (busy)
        return;
    busy = true;
    m_root->setEnabled(false);
    progress = new shell::StableProgressDialog(title, "取消", 0, 100, m_window);
    progress->setWindowTitle(title);
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    // QProgressDialog would otherwise hide itself on reaching its maximum, while the job may still
    // be finishing.
    progress->setAutoClose(false);
    if (!cancellable)
        progress->setCancelButton(nullptr);
    progress->show();

    worker = new shell::JobThread(std::move(fn), m_window);
    _job_thread = worker;
    m_cancel_connection = connect(progress.data(), &QProgressDialog::canceled, this, &JobRunner::_cancel_job);
    connect(worker, &shell::JobThread::progress, this, &JobRunner::_job_progress, Qt::QueuedConnection);
    // A report left over from the previous job would make _finish_job treat a successful job as
    // failed.
    result.reset();
    error.reset();
    error_sentence.clear();
    error_is_ours = false;
    _job_done = std::move(done);
    connect(worker, &shell::JobThread::done, this, &JobRunner::_job_result, Qt::QueuedConnection);
    // The failure box shows the full report; the report is written before the signal leaves the job thread.
    connect(
        worker, &shell::JobThread::failed, this,
        [this, thread = worker](const QString& sentence) { _job_failed(thread->report, sentence, thread->user_error); },
        Qt::QueuedConnection);
    // Queued calls to one receiver arrive in the order they were posted, so a result or failure
    // sent by the thread is stored before _finish_job runs.
    connect(worker, &QThread::finished, this, &JobRunner::_finish_job, Qt::QueuedConnection);
    worker->start();
}

void JobRunner::_cancel_job()
{
    // This raises a flag and no more: the runner stays busy and the window disabled until the
    // thread ends.
    if (busy && worker != nullptr)
        worker->cancelled = true;
}

void JobRunner::_job_progress(int n, int total, const QString& text)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // Reports still queued when the user cancels are dropped here.
    if (progress == nullptr || progress->wasCanceled())
        return;
    progress->setLabelText(text);
    if (total != 0) {
        // Restores the scale after a report with total 0 has turned the bar into a busy indicator.
        progress->setRange(0, 100);
        const int value = progress_percent(n, total);
        // Past 100 % the bar keeps its value: QProgressDialog ignores values outside its range.
        progress->setValue(value);
    } else {
        progress->setRange(0, 0);
    }
}

void JobRunner::_job_result(std::any value)
{
    result = std::move(value);
}

void JobRunner::_job_failed(const QString& report, const QString& sentence, bool user_error)
{
    error = report;
    error_sentence = sentence;
    error_is_ours = user_error;
}

void JobRunner::_finish_job()
{
    // The finished signal comes shortly before the thread has really ended, and destroying a
    // QThread that still runs is fatal.
    _job_thread->wait();
    // The outcome moves into locals because the callback may call run_job, which resets these
    // members.
    JobDone done = std::move(_job_done);
    const std::optional<std::any> value = result;
    const std::optional<QString> report = error;
    const QString sentence = error_sentence;
    const bool ours = error_is_ours;
    // QProgressDialog emits canceled when it is closed, so the link to _cancel_job is cut before
    // close().
    disconnect(m_cancel_connection);
    if (progress != nullptr) {
        progress->close();
        progress->deleteLater();
    }
    progress = nullptr;
    _job_thread->deleteLater();
    _job_thread = nullptr;
    worker = nullptr;
    _job_done = nullptr;
    // Must come before the callback below, or a follow-up job started there would be dropped by
    // run_job.
    busy = false;
    m_root->setEnabled(true);

    if (report && !report->isEmpty() && is_interruption(report->toStdString())) {
        if (m_sync_controls)
            m_sync_controls();
        m_status->setText("已取消操作，原项目保持不变。");
    } else if (report && !report->isEmpty()) {
        if (m_sync_controls)
            m_sync_controls();
        m_status->setText("任务未完成，详情已保留。");
        QMessageBox box(m_window);
        box.setWindowTitle("处理提醒");
        box.setIcon(QMessageBox::Warning);  // the icon of every refusal box, an import's included
        box.setTextFormat(Qt::PlainText);  // a file name or path in the message stays text
        box.setText(QString::fromStdString(failure_box_text(sentence.toStdString(), ours)));
        box.setInformativeText("可展开详细信息，或在“帮助 → 联系反馈”中查看错误日志。");
        box.setDetailedText(*report);
        show_box(box);
    } else if (done) {
        // A job that delivered no result still completes; its callback then gets an empty
        // std::any.
        done(value ? *value : std::any());
    }
}

}  // namespace korvex::window
