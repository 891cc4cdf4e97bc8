#include "app/raster/raster_job.h"

namespace korvex::raster {

shell::JobThread* start_image_job(QObject* owner, ImageJob job, std::function<void(const cv::Mat&)> done,
                                  std::function<void(const QString&)> failed, std::function<void()> finished)
{
    auto* thread = new shell::JobThread(
        [job = std::move(job)](const Progress&, const Cancel& cancel) { return std::any(job(cancel)); }, owner);
    QObject::connect(thread, &shell::JobThread::done, owner,
                     [done = std::move(done)](const std::any& image) { done(std::any_cast<const cv::Mat&>(image)); });
    QObject::connect(thread, &shell::JobThread::failed, owner, std::move(failed));
    QObject::connect(thread, &QThread::finished, owner, std::move(finished));
    thread->start();
    return thread;
}

}  // namespace korvex::raster
