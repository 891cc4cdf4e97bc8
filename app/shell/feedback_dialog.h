// app/shell/feedback_dialog.h
// "联系反馈": the support contacts, a problem description, copying the feedback text and exporting the
// diagnostic bundle that the user sends by QQ or e-mail. Nothing is sent from here.
#pragma once

#include "app/shell/support_contacts.h"

#include <QDialog>
#include <QList>

#include <functional>

class QCheckBox;
class QDateTime;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTextEdit;

namespace korvex::shell {

// Asks where to save the bundle, proposing `proposed`; an empty answer means cancelled.
using SavePathChooser = std::function<QString(QWidget* parent, const QString& proposed)>;

class FeedbackDialog : public QDialog {
public:
    explicit FeedbackDialog(QWidget* parent = nullptr);
    FeedbackDialog(QWidget* parent, support_ui::ContactDetails contacts);  // contacts given, not read

    void notify(const QString& text);  // the notice line; empty hides it
    void copy_contact(const QString& value, const QString& title);
    void copy_feedback();
    void export_report();

    bool busy() const { return m_busy; }
    const QList<QPushButton*>& operation_buttons() const { return m_operation_buttons; }
    void set_save_path_chooser(SavePathChooser chooser) { m_choose_path = std::move(chooser); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build_ui();
    void set_operations_enabled(bool enabled);

    support_ui::ContactDetails m_contacts;
    QScrollArea* m_scroll = nullptr;
    QTextEdit* m_description = nullptr;
    QLineEdit* m_contact = nullptr;
    QCheckBox* m_include_logs = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_copy_button = nullptr;
    QPushButton* m_export_button = nullptr;
    QPushButton* m_qq_copy_button = nullptr;
    QPushButton* m_email_copy_button = nullptr;
    bool m_busy = false;
    QList<QPushButton*> m_operation_buttons;
    SavePathChooser m_choose_path;
};

// "澜绘通-诊断报告-20250301-140509.zip" for that moment.
QString proposed_bundle_name(const QDateTime& when);

}  // namespace korvex::shell
