// platform/message_box.h
// Boxes shown outside the Qt event loop (start-up failures, launchers): a Qt box when a display exists, and
// always a line on stderr. Tests replace the sink to read what would have been shown.
#pragma once

#include <functional>
#include <string>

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

}  // namespace korvex::platform
