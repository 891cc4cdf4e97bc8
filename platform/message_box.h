// platform/message_box.h
// Boxes shown outside the Qt event loop (start-up failures, launchers): a Qt box when a display exists, and
// always a line on stderr. Tests replace the sink to read what would have been shown.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QMessageBox;

namespace korvex::platform {

enum class MessageIcon { Information, Warning, Critical };

struct MessageBoxRequest {
    std::string title;
    std::string text;
    MessageIcon icon = MessageIcon::Critical;
};

using MessageBoxSink = std::function<void(const MessageBoxRequest&)>;

// Returns the previous sink; an empty sink restores the default.
MessageBoxSink set_message_box_sink(MessageBoxSink sink);

void show_message_box(const std::string& title, const std::string& text, MessageIcon icon = MessageIcon::Critical);

// A Yes/No question with No preselected; true only for Yes. Without a display nobody can say yes: false.
using QuestionSink = std::function<bool(const MessageBoxRequest&)>;
QuestionSink set_question_sink(QuestionSink sink);
bool ask_question(const std::string& title, const std::string& text);

// Runs on the application before each box the default sinks show: each program puts its language and font
// here, so that its boxes read and look like the rest of it (Qt's English buttons otherwise). Empty: none.
using BoxStyle = std::function<void()>;
void set_box_style(BoxStyle style);

// The box the default sinks show for `request` (Yes/No with No preselected when `question`), the style applied.
// Needs a QApplication on this thread.
std::unique_ptr<QMessageBox> make_box(const MessageBoxRequest& request, bool question);

}  // namespace korvex::platform
