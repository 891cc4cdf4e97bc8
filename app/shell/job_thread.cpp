/*
 * Runs a job on its own thread and turns whatever it throws into a text report, a short message
 * and a flag. The helpers take the exception apart by rethrowing it, because an exception_ptr
 * cannot be read directly; run() stores what they find before it emits the failure.
 */
#include "app/shell/job_thread.h"

#include "app/shell/diagnostics.h"
#include "platform/errors.h"

namespace korvex::shell {
namespace {

// "korvex::UserError" -> "UserError": a qualified name would put a colon before the message's own.
std::string kind_name(const std::exception& error)
{
    if (dynamic_cast<const Interrupted*>(&error) != nullptr)
        return "InterruptedError";
    std::string text = error_kind(error);
    // Keeps what follows the last "::", so "a::b::Kind" gives "Kind"; a name without one stays
    // whole.
    const auto cut = text.rfind("::");
    if (cut != std::string::npos)
        text = text.substr(cut + 2);
    std::string clean;
    for (char c : text)
        if (c != ':' && c != '\n')
            clean += c;
    return clean.empty() ? "Error" : clean;
}

std::string kind_line(const std::string& kind, const std::string& message)
{
    return message.empty() ? kind : kind + ": " + message;
}

// The kind lines of an error's causes, the earliest first, then its own: the last line stays the error itself.
void describe(const std::exception& error, std::string& report)
{
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& cause) {
        // The recursion writes the innermost cause first: an error B that nests A gives A's line,
        // the separator, then B's line.
        describe(cause, report);
        report += CAUSE_SEPARATOR;
    } catch (...) {
        report += std::string("UnknownError") + CAUSE_SEPARATOR;
    }
    report += kind_line(kind_name(error), error.what());
}

QString own_sentence(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what()).trimmed();
    } catch (...) {
        return {};
    }
}

bool of_user_family(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return is_user_error(e);
    } catch (...) {
        return false;
    }
}

}  // namespace

std::string failure_report(std::exception_ptr error)
{
    std::string report = "后台任务中的错误：\n";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        describe(e, report);
    } catch (...) {
        report += "UnknownError";
    }
    return report;
}

bool is_user_error(const std::exception& error)
{
    return dynamic_cast<const UserError*>(&error) != nullptr;
}

bool is_interruption(const std::string& report)
{
    return report.find("InterruptedError:") != std::string::npos;
}

JobThread::JobThread(JobFunction fn_, QObject* parent) : QThread(parent), fn(std::move(fn_))
{
    // A queued connection to done needs std::any known to Qt's meta-type system, as the signal
    // crosses from the job thread to the receiver's.
    qRegisterMetaType<std::any>();
}

void JobThread::run()
{
    const Progress report_progress = [this](int step, int total, const std::string& text) {
        emit progress(step, total, QString::fromStdString(text));
    };
    const Cancel ask_cancel = [this] { return cancelled.load(); };
    std::any result;
    try {
        // An empty fn throws std::bad_function_call here and ends as an ordinary failure.
        result = fn(report_progress, ask_cancel);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const std::string text = failure_report(error);
        // A failure after a cancel request is kept out of the log but still emits failed.
        if (!cancelled.load() && !is_interruption(text))
            record_error(text, "后台任务失败");
        report = QString::fromStdString(text);
        user_error = of_user_family(error);
        emit failed(own_sentence(error));
        return;
    }
    // Outside the try block, so an exception from a directly connected slot is not reported as the
    // job's failure.
    emit done(std::move(result));
}

}  // namespace korvex::shell
