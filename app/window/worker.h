// app/window/worker.h
// The thread that runs one job function and reports its progress, its result or its failure report.
#pragma once

#include "platform/job.h"

#include <QMetaType>
#include <QString>
#include <QThread>

#include <any>
#include <atomic>
#include <functional>

Q_DECLARE_METATYPE(std::any)

namespace korvex::window {

// A job: plain work that returns plain data (never a widget) and stops with Interrupted when cancel() answers true.
using JobFunction = std::function<std::any(const Progress& progress, const Cancel& cancel)>;

class Worker : public QThread {
    Q_OBJECT
public:
    explicit Worker(JobFunction fn, QObject* parent = nullptr);

    JobFunction fn;
    std::atomic<bool> cancelled{false};

signals:
    void done(std::any result);
    void failed(const QString& report);
    void progress(int step, int total, const QString& text);

protected:
    void run() override;
};

}  // namespace korvex::window
