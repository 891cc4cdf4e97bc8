#include "app/three_d/preview_registry.h"

#include "app/shell/diagnostics.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <thread>

namespace korvex::three_d {

namespace {

// Touched on the GUI thread only (construction, release, shut-down), so no lock.
std::set<RegisteredWorker*>& registry()
{
    static std::set<RegisteredWorker*> workers;
    return workers;
}

bool g_shutdown_connected = false;

}  // namespace

RegisteredWorker::RegisteredWorker(QObject* requester) : QThread(nullptr), m_requester(requester)
{
    if (!g_shutdown_connected) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { shutdown_previews(); });
            g_shutdown_connected = true;
        }
    }
    registry().insert(this);
    if (requester != nullptr)
        connect(requester, &QObject::destroyed, this, [this] { cancel(); });
    connect(this, &QThread::finished, this, &RegisteredWorker::release);
}

RegisteredWorker::~RegisteredWorker()
{
    registry().erase(this);
}

void RegisteredWorker::release()
{
    registry().erase(this);
    if (!keep_after_release())
        deleteLater();
}

void shutdown_previews(std::chrono::milliseconds limit)
{
    for (RegisteredWorker* worker : active_previews())
        worker->cancel();
    const QDeadlineTimer deadline(limit.count());
    for (RegisteredWorker* worker : active_previews()) {
        if (!worker->wait(deadline))
            shell::logger().warning("预览线程在退出时未能及时结束：" +
                                    std::string(worker->metaObject()->className()));
    }
}

void leave_if_previews_running(int exit_code)
{
    const std::vector<RegisteredWorker*> workers = active_previews();
    if (std::none_of(workers.begin(), workers.end(), [](RegisteredWorker* w) { return w->isRunning(); }))
        return;
    // The last words go out on a thread of their own, waited for a moment only: the thread left behind may be
    // stuck inside the logger or in a write to a full standard error pipe, holding the very locks they take.
    try {
        auto said = std::make_shared<std::promise<void>>();
        std::future<void> done = said->get_future();
        std::thread([said] {
            shell::logger().warning("预览线程仍在运行，程序直接结束");
            shell::flush_log_handlers();
            std::fflush(nullptr);
            said->set_value();
        }).detach();
        done.wait_for(LAST_WORDS_WAIT);
    } catch (const std::exception&) {
        // No thread to say them: the process ends without them.
    }
    std::_Exit(exit_code);
}

std::vector<RegisteredWorker*> active_previews()
{
    return {registry().begin(), registry().end()};
}

bool shutdown_connected()
{
    return g_shutdown_connected;
}

}  // namespace korvex::three_d
