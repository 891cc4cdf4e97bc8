#include "app/raster/raster_job.h"

#include "app/shell/diagnostics.h"
#include "platform/errors.h"

namespace korvex::raster {

RasterJob::RasterJob(Function function, QObject* parent) : QThread(parent), fn(std::move(function))
{
    qRegisterMetaType<cv::Mat>("cv::Mat");
}

void RasterJob::run()
{
    try {
        emit done(fn([this] { return cancelled.load(); }));
    } catch (const std::exception& error) {
        if (!cancelled && dynamic_cast<const Interrupted*>(&error) == nullptr)
            shell::record_error(error_report(std::current_exception()), "后台任务失败");
        emit failed(QString::fromUtf8(error.what()).trimmed());
    }
}

}  // namespace korvex::raster
