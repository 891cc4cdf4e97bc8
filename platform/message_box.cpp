/*
 * Sends messages and questions to replaceable sinks, whose defaults print a line on stderr and
 * then try a Qt box. show_message_box and ask_question copy the sink under sink_mutex and call it
 * unlocked. That order matters: the default sinks reach make_box, which locks the same
 * non-recursive mutex to copy the style, so calling them under the lock would deadlock.
 */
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
    // Checked before a QApplication is made, because Qt aborts the process when it cannot connect
    // to a display. Only the first nine characters are compared, so "offscreen" followed by
    // options counts too.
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
        // QApplication keeps a reference to argc and needs argv for as long as it lives, so both
        // are static.
        static int argc = 1;
        static char name[] = "Korvex";
        static char* argv[] = {name, nullptr};
        own_app = std::make_unique<QApplication>(argc, argv);
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr ||
               QThread::currentThread() != QCoreApplication::instance()->thread()) {
        // Widgets need a QApplication and its thread; a plain QCoreApplication, as in a console
        // program, is not enough.
        return false;
    }
    show();
    return true;
}

BoxStyle& current_style()
{
    static BoxStyle style;
    return style;
}

void show_default(const MessageBoxRequest& request)
{
    std::fprintf(stderr, "%s: %s\n", request.title.c_str(), request.text.c_str());
    with_application([&] { make_box(request, false)->exec(); });
}

bool ask_default(const MessageBoxRequest& request)
{
    std::fprintf(stderr, "%s: %s\n", request.title.c_str(), request.text.c_str());
    // Stays false when no box can be shown, and also when the box is closed or answered No.
    bool yes = false;
    with_application([&] { yes = make_box(request, true)->exec() == QMessageBox::Yes; });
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

void set_box_style(BoxStyle style)
{
    std::lock_guard lock(sink_mutex);
    current_style() = std::move(style);
}

std::unique_ptr<QMessageBox> make_box(const MessageBoxRequest& request, bool question)
{
    BoxStyle style;
    {
        std::lock_guard lock(sink_mutex);
        style = current_style();
    }
    // Called without the lock, so a style may itself call set_box_style, and before the box is
    // built, so the box picks up what it sets.
    if (style)
        style();
    const QMessageBox::Icon icon = question                                  ? QMessageBox::Question
                                   : request.icon == MessageIcon::Information ? QMessageBox::Information
                                   : request.icon == MessageIcon::Warning     ? QMessageBox::Warning
                                                                              : QMessageBox::Critical;
    auto box = std::make_unique<QMessageBox>(icon, QString::fromStdString(request.title),
                                             QString::fromStdString(request.text),
                                             question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    if (question)
        box->setDefaultButton(QMessageBox::No);
    return box;
}

MessageBoxSink set_message_box_sink(MessageBoxSink sink)
{
    std::lock_guard lock(sink_mutex);
    MessageBoxSink previous = std::move(current_sink());
    // The move above leaves the slot unspecified, so it is assigned in either case; an empty sink
    // would throw std::bad_function_call when called.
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
    // The icon matters to a replaced sink only: for the default one make_box shows the question
    // icon.
    return sink({title, text, MessageIcon::Warning});
}

}  // namespace korvex::platform
