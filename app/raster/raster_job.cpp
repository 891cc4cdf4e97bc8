/*
 * Computes a cv::Mat on a worker thread and hands it back to the owner's thread by signals. The
 * image travels inside a std::any, packed by the job wrapper and unpacked in the slot for `done`.
 * The overload without progress wraps its job and calls the other one. show_progress listens to
 * the same thread, holds the newest report back until a delay has passed, then writes it to the
 * label.
 */
#include "app/raster/raster_job.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace korvex::raster {

shell::JobThread* start_image_job(QObject* owner, ProgressImageJob job, std::function<void(const cv::Mat&)> done,
                                  std::function<void(const QString&)> failed, std::function<void()> finished)
{
    auto* thread = new shell::JobThread(
        [job = std::move(job)](const Progress& progress, const Cancel& cancel) {
            return std::any(job(progress, cancel));
        },
        owner);
    // With `owner` as context, the callback is dropped once the owner is destroyed. The any must
    // hold a cv::Mat, or any_cast throws.
    QObject::connect(thread, &shell::JobThread::done, owner,
                     [done = std::move(done)](const std::any& image) { done(std::any_cast<const cv::Mat&>(image)); });
    // Ours or not by the error's kind: a library's words, Chinese or not, stay in the log.
    QObject::connect(thread, &shell::JobThread::failed, owner,
                     [thread, failed = std::move(failed)](const QString& sentence) {
                         failed(thread->user_error ? sentence.trimmed() : QString());
                     });
    QObject::connect(thread, &QThread::finished, owner, std::move(finished));
    // Started after the connections, so an early result still finds its slots.
    thread->start();
    return thread;
}

shell::JobThread* start_image_job(QObject* owner, ImageJob job, std::function<void(const cv::Mat&)> done,
                                  std::function<void(const QString&)> failed, std::function<void()> finished)
{
    return start_image_job(
        owner, [job = std::move(job)](const Progress&, const Cancel& cancel) { return job(cancel); }, std::move(done),
        std::move(failed), std::move(finished));
}

void show_progress(shell::JobThread* job, QLabel* status, const QString& running)
{
    constexpr int SHOWN_AFTER_MS = 1000;
    struct Latest {
        QElapsedTimer clock;
        QString text;  // empty until the first report
    };
    auto latest = std::make_shared<Latest>();
    latest->clock.start();
    // Only the running text or an earlier report of this job gives way.
    auto show = [status = QPointer<QLabel>(status), running, latest] {
        if (status != nullptr && !latest->text.isEmpty() && status->text().startsWith(running))
            status->setText(latest->text);
    };
    QObject::connect(job, &shell::JobThread::progress, status,
                     [running, latest, show](int step, int total, const QString& text) {
                         // A total of 0 counts as 0 percent instead of dividing by it; step 4 of 7
                         // gives 57.
                         const int percent = total > 0 ? std::clamp(100 * step / total, 0, 100) : 0;
                         latest->text = running + " " + QString::number(percent) + "% · " + text;
                         if (latest->clock.elapsed() >= SHOWN_AFTER_MS)
                             show();
                     });
    // Shows a report that came in before the delay ended, even if no other follows. `job` as
    // context cancels the timer when the thread object goes.
    QTimer::singleShot(SHOWN_AFTER_MS, job, [job, show] {
        if (job->isRunning())
            show();
    });
}

}  // namespace korvex::raster
