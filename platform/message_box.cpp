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

// Runs `show` with a QApplication at hand (made for the moment when there is none); false when no box can be
// shown here (no display, or not on the GUI thread).
bool with_application(const std::function<void()>& show)
{
    if (!display_available())
        return false;
    std::unique_ptr<QApplication> own_app;
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "Korvex";
        static char* argv[] = {name, nullptr};
        own_app = std::make_unique<QApplication>(argc, argv);
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr ||
               QThread::currentThread() != QCoreApplication::instance()->thread()) {
        return false;
    }
    show();
    return true;
}

void show_default(const MessageBoxRequest& request)
{
    std::fprintf(stderr, "%s: %s\n", request.title.c_str(), request.text.c_str());
    with_application([&] {
        const QMessageBox::Icon icon = request.icon == MessageIcon::Information ? QMessageBox::Information
                                       : request.icon == MessageIcon::Warning   ? QMessageBox::Warning
                                                                                : QMessageBox::Critical;
        QMessageBox box(icon, QString::fromStdString(request.title), QString::fromStdString(request.text));
        box.exec();
    });
}

bool ask_default(const MessageBoxRequest& request)
{
    std::fprintf(stderr, "%s: %s\n", request.title.c_str(), request.text.c_str());
    bool yes = false;
    with_application([&] {
        QMessageBox box(QMessageBox::Question, QString::fromStdString(request.title),
                        QString::fromStdString(request.text), QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        yes = box.exec() == QMessageBox::Yes;
    });
    return yes;
}

MessageBoxSink& current_sink()
{
    static MessageBoxSink sink = show_default;
    return sink;
}

QuestionSink& current_question_sink()
{
    static QuestionSink sink = ask_default;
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

QuestionSink set_question_sink(QuestionSink sink)
{
    std::lock_guard lock(sink_mutex);
    QuestionSink previous = std::move(current_question_sink());
    current_question_sink() = sink ? std::move(sink) : QuestionSink(ask_default);
    return previous;
}

bool ask_question(const std::string& title, const std::string& text)
{
    QuestionSink sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = current_question_sink();
    }
    return sink({title, text, MessageIcon::Warning});
}

}  // namespace korvex::platform
