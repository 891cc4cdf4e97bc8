// app/raster/raster_job.h
// The raster dialogs' jobs: one image computed on the shared job thread and handed back as a cv::Mat.
#pragma once

#include "app/shell/job_thread.h"

#include <QString>

#include <opencv2/core.hpp>

#include <functional>

class QLabel;

namespace korvex::raster {

using ImageJob = std::function<cv::Mat(const Cancel& cancel)>;
using ProgressImageJob = std::function<cv::Mat(const Progress& progress, const Cancel& cancel)>;

// Starts `job` on a job thread parented to `owner`; `done` (the image) or `failed` (the error's own sentence when
// it is of the UserError family, else empty), then `finished`, run on the owner's thread. Cancel through the returned thread's `cancelled`.
shell::JobThread* start_image_job(QObject* owner, ProgressImageJob job, std::function<void(const cv::Mat&)> done,
                                  std::function<void(const QString&)> failed, std::function<void()> finished);
shell::JobThread* start_image_job(QObject* owner, ImageJob job, std::function<void(const cv::Mat&)> done,
                                  std::function<void(const QString&)> failed, std::function<void()> finished);

// Once `job` has run a second, `status` follows its progress after its running text `running`:
// "正在本机分离背景… 57% · 细化边缘". A quicker job leaves the running text alone, and so does every report once
// the dialog has put another text there (closing, a result).
void show_progress(shell::JobThread* job, QLabel* status, const QString& running);

}  // namespace korvex::raster
