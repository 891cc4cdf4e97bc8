// app/shell/job_thread.h
// The thread that runs one job off the GUI thread and reports its progress, then its result or its failure.
#pragma once

#include "platform/job.h"

#include <QMetaType>
#include <QString>
#include <QThread>

#include <any>
#include <atomic>
#include <exception>
#include <functional>
#include <string>

Q_DECLARE_METATYPE(std::any)

namespace korvex::shell {

// A job: plain work that returns plain data (never a widget) and stops with Interrupted when cancel() answers true.
using JobFunction = std::function<std::any(const Progress& progress, const Cancel& cancel)>;

// The failure report of an escaped error: a locating line, then the kind line "<Kind>: <message>". Kind names carry
// no colon; a cancel is "InterruptedError".  korvex::UserError("文件损坏") -> "...\nUserError: 文件损坏"
// The causes nested in the error come first, each followed by CAUSE_SEPARATOR, so the error's own line stays last.
std::string failure_report(std::exception_ptr error);
inline constexpr const char* CAUSE_SEPARATOR = "\n\n上述错误引起了下面的错误：\n\n";

// True when the report names the interruption kind ("InterruptedError:").
bool is_interruption(const std::string& report);

// Whether `error` is of the UserError family, whose message is a sentence of ours that a box may show. Any other
// error's words are a library's (and may well name a Chinese path): they belong in the details and the log only.
bool is_user_error(const std::exception& error);

// Runs `fn` once; exactly one of done or failed is emitted before finished. A failure that is no cancel goes to
// the log as its full report; `failed` carries the error's own sentence (empty for an error that is no
// std::exception) and `report` keeps the full report for callers that show details.
class JobThread : public QThread {
    Q_OBJECT
public:
    explicit JobThread(JobFunction fn, QObject* parent = nullptr);

    JobFunction fn;
    // Set from any thread; only read by the job through its Cancel.
    std::atomic<bool> cancelled{false};
    // Written on the job thread before `failed` is emitted; read them in a slot of that signal or after finished.
    QString report;
    bool user_error = false;  // the failure is of the UserError family: its sentence is one of ours

signals:
    void done(std::any result);
    void failed(const QString& message);
    void progress(int step, int total, const QString& text);

protected:
    void run() override;
};

}  // namespace korvex::shell
