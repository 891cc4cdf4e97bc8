// app/three_d/preview_registry.h
// The one process-wide registry of background preview threads (main window previews, scale previews, manual
// scale canvas loaders): every registered thread is cancelled and waited for when the application quits.
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <vector>

namespace korvex::three_d {

// Longest wait for all registered threads at quit; a thread still running then is logged and left behind, so a
// hung decode cannot freeze quitting (leave_if_previews_running then ends the process before anything it may
// use is destroyed).
inline constexpr std::chrono::milliseconds QUIT_WAIT{10000};

// A preview thread that registers itself on construction: the first registration in the process connects the
// application's aboutToQuit to shutdown_previews. The requester, when given, is not the Qt parent; its
// destruction only cancels the thread. When the thread ends, `release` takes it out of the registry and, unless
// keep_after_release says otherwise, schedules its deletion.
class RegisteredWorker : public QThread {
    Q_OBJECT
public:
    explicit RegisteredWorker(QObject* requester = nullptr);
    ~RegisteredWorker() override;

    // Any number of times, from the GUI thread; a running pass stops at its next check.
    void cancel() { cancelled = true; }
    bool is_cancelled() const { return cancelled.load(); }

    std::atomic<bool> cancelled{false};  // set once, never cleared

protected:
    // The requester, or null once it was destroyed (always null when none was given).
    QObject* requester() const { return m_requester.data(); }
    // Whether `release` leaves the object alive (the requester then deletes it).
    virtual bool keep_after_release() const { return false; }

private:
    void release();

    QPointer<QObject> m_requester;
};

// Cancels every registered thread, then waits for each within `limit` in all; runs on the GUI thread.
void shutdown_previews(std::chrono::milliseconds limit = QUIT_WAIT);

// The registered threads, in no particular order (GUI thread only).
std::vector<RegisteredWorker*> active_previews();

// After the event loop and the window are gone, with the application still in place: when a registered thread
// is still running, logs that, flushes the log and standard streams (waiting LAST_WORDS_WAIT at most for them)
// and ends the process with `exit_code`, without destroying the application or any static object that thread
// may still use. Otherwise returns.
void leave_if_previews_running(int exit_code);
inline constexpr std::chrono::milliseconds LAST_WORDS_WAIT{500};

// Whether aboutToQuit has been connected to shutdown_previews in this process.
bool shutdown_connected();

}  // namespace korvex::three_d
