#include "platform/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace korvex::platform {
namespace {

std::mutex sink_mutex;

bool display_available()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && std::strncmp(platform, "offscreen", 9) == 0)
        return false;
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

void show_default(const MessageBoxRequest& request)
{
    std::fprintf(stderr, "%s: %s\n", request.title.c_str(), request.text.c_str());
    if (!display_available())
        return;
    std::unique_ptr<QApplication> own_app;
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "Korvex";
        static char* argv[] = {name, nullptr};
        own_app = std::make_unique<QApplication>(argc, argv);
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr ||
               QThread::currentThread() != QCoreApplication::instance()->thread()) {
        return;
    }
    const QMessageBox::Icon icon = request.icon == MessageIcon::Information ? QMessageBox::Information
                                   : request.icon == MessageIcon::Warning   ? QMessageBox::Warning
                                                                            : QMessageBox::Critical;
    QMessageBox box(icon, QString::fromStdString(request.title), QString::fromStdString(request.text));
    box.exec();
}

MessageBoxSink& current_sink()
{
    static MessageBoxSink sink = show_default;
    return sink;
}

}  // namespace

MessageBoxSink set_message_box_sink(MessageBoxSink sink)
{
    std::lock_guard lock(sink_mutex);
    MessageBoxSink previous = std::move(current_sink());
    current_sink() = sink ? std::move(sink) : MessageBoxSink(show_default);
    return previous;
}

void show_message_box(const std::string& title, const std::string& text, MessageIcon icon)
{
    MessageBoxSink sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = current_sink();
    }
    sink({title, text, icon});
}

}  // namespace korvex::platform
