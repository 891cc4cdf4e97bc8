// app/shell/support_ui.h
// The small support actions of the main window and the support dialogs: label and button factories, the
// website, the log folder, the update check entry and the clipboard writer.
#pragma once

#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QWidget;

namespace korvex::shell {
class UpdateDialog;
}

namespace korvex::shell::support_ui {

// A word-wrapped plain-text label, role "sectionTitle" when `heading`, else "supportNote". No parent.
QLabel* note(const QString& text, bool heading = false);

// A push button whose click calls `slot` (inside the error guard), with the property `primary`. No parent.
QPushButton* action(const QString& text, std::function<void()> slot, bool primary = false);

// Hands WEBSITE to the browser; an information box "打开官网" when that fails.
void open_website(QWidget* parent = nullptr);

// Opens the log folder in the file manager; a box "错误日志" with the reason or the path when that fails.
void open_logs(QWidget* parent = nullptr);

// The parent's update dialog (a dialog of its own, deleted on close, without a parent).
UpdateDialog* check_updates(QWidget* parent = nullptr);

// Puts `text` on the clipboard and reads it back; UserError "剪贴板不可用，请手动选择并复制。" or
// "未能写入剪贴板，请重试或手动复制。".
void copy_text(const QString& text);

}  // namespace korvex::shell::support_ui
