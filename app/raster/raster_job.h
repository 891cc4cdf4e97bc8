// app/raster/raster_job.h
// The one-job thread of the raster dialogs. The window's job thread lives in a library above this one, so the
// dialogs keep this small one with the same contract.
#pragma once

#include <QString>
#include <QThread>

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>

namespace korvex::raster {

// Runs `fn` off the GUI thread; exactly one of done (the result) or failed (the error's own sentence, which the
// log also gets unless the job was cancelled) is emitted before finished. `cancelled` is only read by `fn`.
class RasterJob : public QThread {
    Q_OBJECT
public:
    using Function = std::function<cv::Mat(const std::function<bool()>& cancel)>;
    explicit RasterJob(Function fn, QObject* parent = nullptr);
    Function fn;
    std::atomic<bool> cancelled{false};

signals:
    void done(const cv::Mat& result);
    void failed(const QString& message);

protected:
    void run() override;
};

}  // namespace korvex::raster
