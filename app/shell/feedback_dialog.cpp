/*
 * Builds the feedback window and runs its commands. The constructor stores the contacts, lets
 * build_ui create the widgets, and then gathers the buttons that an export must block. The copy
 * commands and the export share one pattern: leave at once if m_busy is set, clear the old notice,
 * do the work, and report the outcome through notify. The export also holds m_busy and keeps those
 * buttons disabled from before the path question until it returns. The chosen path gets its .zip
 * ending before the description, reply contact and log choice are handed to export_feedback.
 */
#include "app/shell/feedback_dialog.h"

#include "app/shell/diagnostic_bundle.h"
#include "app/shell/diagnostics.h"
#include "app/shell/dialog_style.h"
#include "app/shell/presentation.h"
#include "app/shell/redaction.h"
#include "app/shell/support_ui.h"
#include "platform/guard.h"
#include "platform/qpath_text.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

#include <array>
#include <filesystem>

namespace korvex::shell {

namespace {

// One contact line of the dialog. The key selects both the contact value shown and the button
// member that build_ui fills.
struct ContactRow {
    const char* key;
    const char* title;
    const char* object_name;
};

// build_ui tests only for "qq" and treats every other key as the e-mail row, so a third entry
// needs a branch of its own there.
constexpr std::array<ContactRow, 2> CONTACT_ROWS = {{
    {"qq", "QQ", "feedbackCopyQq"},
    {"email", "邮箱", "feedbackCopyEmail"},
}};

// The default chooser. The system dialog asks about replacing a file for the name it returns
// itself, which is why export_report asks again only after changing that name.
QString save_with_file_dialog(QWidget* parent, const QString& proposed)
{
    return QFileDialog::getSaveFileName(parent, QStringLiteral("导出诊断包"), proposed,
                                        QStringLiteral("ZIP 压缩包 (*.zip)"));
}

}  // namespace

// The time goes down to the second, so two proposals made within the same second carry the same
// name.
QString proposed_bundle_name(const QDateTime& when)
{
    return QStringLiteral("澜绘通-诊断报告-") + when.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".zip");
}

// Reads the contacts here and leaves all the set-up to the other constructor.
FeedbackDialog::FeedbackDialog(QWidget* parent) : FeedbackDialog(parent, support_ui::contact_details()) {}

FeedbackDialog::FeedbackDialog(QWidget* parent, support_ui::ContactDetails contacts)
    : QDialog(parent), m_contacts(std::move(contacts)), m_choose_path(save_with_file_dialog)
{
    setWindowTitle(QStringLiteral("澜绘通 · 联系反馈"));
    setObjectName(QStringLiteral("kxFeedbackDialog"));
    setMinimumSize(500, 380);
    resize(640, 620);
    build_ui();
    // Must follow build_ui, because the four button members are null until then. The close button
    // and the links for the website and the logs are not part of the list, so an export leaves
    // them enabled.
    m_operation_buttons = {m_qq_copy_button, m_email_copy_button, m_copy_button, m_export_button};
}

// Creates the widgets once, in the order they appear. Everything down to the notice line sits in
// the scroll area, and the command row is added below it.
void FeedbackDialog::build_ui()
{
    using support_ui::action;
    using support_ui::note;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    m_scroll = vertical_scroll();
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("feedbackBody"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(22, 18, 22, 14);
    layout->setSpacing(8);

    QHBoxLayout* head = presentation::heading(QStringLiteral("联系反馈"), QStringLiteral("message"), 32, true);
    QPushButton* website = presentation::command_icon(
        action(QStringLiteral("访问官网"), [this] { support_ui::open_website(this); }), QStringLiteral("globe"));
    website->setObjectName(QStringLiteral("feedbackWebsite"));
    website->setProperty("role", QStringLiteral("supportLink"));
    head->addWidget(website);
    layout->addLayout(head);

    for (const ContactRow& row : CONTACT_ROWS) {
        const QString title = QString::fromUtf8(row.title);
        const QString value =
            QString::fromStdString(std::string_view(row.key) == "qq" ? m_contacts.qq : m_contacts.email);
        auto* line = new QHBoxLayout;
        QLabel* label = note(title + QStringLiteral("：") + value);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(label, 1);
        const QString caption = QStringLiteral("复制") + title;
        // The click handler copies value and title, since both are locals of this loop pass and
        // are gone when the button is pressed.
        QPushButton* copy = presentation::command_icon(
            action(caption, [this, value, title] { copy_contact(value, title); }), QStringLiteral("copy"));
        copy->setObjectName(QString::fromUtf8(row.object_name));
        copy->setAccessibleName(caption);
        copy->setProperty("role", QStringLiteral("supportLink"));
        // Push buttons in a dialog are auto-default unless told otherwise, and Return in the
        // contact field could then press one of them.
        copy->setAutoDefault(false);
        line->addWidget(copy);
        layout->addLayout(line);
        (std::string_view(row.key) == "qq" ? m_qq_copy_button : m_email_copy_button) = copy;
    }

    layout->addWidget(note(QStringLiteral("描述问题后，可复制反馈内容或导出诊断包，通过QQ或邮箱发送给我们。")));
    layout->addWidget(presentation::line());

    QLabel* description_title = note(QStringLiteral("问题描述与复现步骤"), true);
    layout->addWidget(description_title);
    m_description = new QTextEdit;
    m_description->setObjectName(QStringLiteral("feedbackDescription"));
    m_description->setAccessibleName(QStringLiteral("问题描述与复现步骤"));
    // Pasted text loses its formatting, which matches the plain text that both commands read from
    // this field.
    m_description->setAcceptRichText(false);
    m_description->setPlaceholderText(QStringLiteral("导入了什么文件、进行了什么操作、遇到什么问题……"));
    m_description->setMinimumHeight(72);
    m_description->setMaximumHeight(108);
    description_title->setBuddy(m_description);
    layout->addWidget(m_description);

    QLabel* contact_title = note(QStringLiteral("回复联系方式（选填）"), true);
    layout->addWidget(contact_title);
    m_contact = new QLineEdit;
    m_contact->setObjectName(QStringLiteral("feedbackContact"));
    m_contact->setAccessibleName(QStringLiteral("回复联系方式（选填）"));
    m_contact->setPlaceholderText(QStringLiteral("例如：QQ或邮箱"));
    contact_title->setBuddy(m_contact);
    layout->addWidget(m_contact);

    auto* diagnostics = new QFrame;
    diagnostics->setObjectName(QStringLiteral("feedbackDiagnostics"));
    auto* frame = new QVBoxLayout(diagnostics);
    frame->setContentsMargins(12, 10, 12, 10);
    frame->setSpacing(6);
    QHBoxLayout* logs_row = presentation::heading(QStringLiteral("诊断信息"), QStringLiteral("document"));
    auto* logs = presentation::command_icon(new QPushButton(QStringLiteral("打开错误日志")), QStringLiteral("folder"));
    logs->setObjectName(QStringLiteral("feedbackLogs"));
    logs->setAutoDefault(false);
    connect(logs, &QPushButton::clicked, this, [this] { guarded([&] { support_ui::open_logs(this); }); });
    logs_row->addWidget(logs);
    frame->addLayout(logs_row);
    m_include_logs = new QCheckBox(QStringLiteral("包含最近错误日志"));
    m_include_logs->setObjectName(QStringLiteral("feedbackIncludeLogs"));
    m_include_logs->setChecked(true);
    frame->addWidget(m_include_logs);
    frame->addWidget(note(QStringLiteral("诊断包包含问题描述、软件版本、系统信息及勾选的日志。凭证字段会脱敏，"
                                         "仍可能包含文件路径，发送前请自行检查；不会自动上传。")));
    layout->addWidget(diagnostics);

    m_status = note(QString());
    m_status->setObjectName(QStringLiteral("feedbackStatus"));
    m_status->setProperty("muted", true);
    // The notice line takes no room until notify has something to say.
    m_status->hide();
    layout->addWidget(m_status);
    layout->addStretch();

    m_scroll->setWidget(body);
    // Only the scroll area stretches. The command row lies outside it, so it stays in view when
    // the window is too low for the whole form.
    outer->addWidget(m_scroll, 1);
    outer->addWidget(presentation::line());

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(20, 8, 20, 14);
    m_copy_button = presentation::command_icon(
        action(QStringLiteral("复制反馈内容"), [this] { copy_feedback(); }), QStringLiteral("copy"));
    m_copy_button->setObjectName(QStringLiteral("feedbackCopy"));
    m_copy_button->setAutoDefault(false);
    m_export_button = presentation::command_icon(
        action(QStringLiteral("导出诊断包"), [this] { export_report(); }, true), QStringLiteral("download"));
    m_export_button->setObjectName(QStringLiteral("feedbackExport"));
    m_export_button->setAutoDefault(false);
    auto* close = new QPushButton(QStringLiteral("关闭"));
    close->setObjectName(QStringLiteral("feedbackClose"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_copy_button);
    buttons->addWidget(m_export_button);
    buttons->addStretch();
    buttons->addWidget(close);
    outer->addLayout(buttons);
}

// Sets the text and visibility first and scrolls afterwards, since a hidden label has no place in
// the layout to scroll to. The label is the last item of the scrolled form, so a new message could
// otherwise appear out of sight. Clearing the notice does not move the form.
void FeedbackDialog::notify(const QString& text)
{
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        m_scroll->ensureWidgetVisible(m_status);
}

void FeedbackDialog::copy_contact(const QString& value, const QString& title)
{
    if (m_busy)
        return;
    // Clears the previous result first, so an old success message cannot be taken for the outcome
    // of this attempt.
    notify(QString());
    try {
        support_ui::copy_text(value);
    } catch (const std::exception&) {
        // Only standard exceptions become a notice here; anything else leaves the method. The
        // contact label is selectable by mouse, so copying by hand remains possible.
        notify(QStringLiteral("复制失败，请手动选择内容并复制。"));
        return;
    }
    notify(title + QStringLiteral("已复制。"));
}

void FeedbackDialog::copy_feedback()
{
    if (m_busy)
        return;
    notify(QString());
    try {
        // Reads both fields at the moment of the click, and composing the text lies inside the try
        // block, so a failure there is reported like a failed copy.
        const std::string text = feedback_text(m_description->toPlainText().toStdString(),
                                               m_contact->text().toStdString());
        support_ui::copy_text(QString::fromStdString(text));
    } catch (const std::exception&) {
        notify(QStringLiteral("复制失败，请重试或手动复制。"));
        return;
    }
    notify(QStringLiteral("反馈内容已复制，可通过QQ或邮箱发送给我们。"));
}

void FeedbackDialog::set_operations_enabled(bool enabled)
{
    for (QPushButton* button : m_operation_buttons)
        button->setEnabled(enabled);
}

// Runs from the path question to the final notice in one call. A cancelled question returns with
// the notice left empty.
void FeedbackDialog::export_report()
{
    if (m_busy)
        return;
    // Set before the save dialog opens, because that dialog runs its own event loop and further
    // commands could arrive meanwhile. The flag also stops direct calls, which disabled buttons
    // would not.
    m_busy = true;
    notify(QString());
    set_operations_enabled(false);
    // However the command ends, the dialog is usable again.
    struct Idle {
        FeedbackDialog* dialog;
        // Runs on each early return and also when an exception leaves the method.
        ~Idle()
        {
            dialog->m_busy = false;
            dialog->set_operations_enabled(true);
        }
    } idle{this};

    const QString proposed = QDir::toNativeSeparators(
        QDir::home().filePath(proposed_bundle_name(QDateTime::currentDateTime())));
    const QString chosen = m_choose_path(this, proposed);
    if (chosen.isEmpty())
        return;
    QString path = platform::chosen_path(chosen);
    // The check ignores case: "report.ZIP" stays as it is, while "report" becomes "report.zip" and
    // "report.tar" becomes "report.tar.zip".
    if (!path.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive)) {
        path += QStringLiteral(".zip");
        // Only the lengthened name escaped the save dialog's own question about replacing a file.
        if (std::filesystem::exists(platform::qtext_path(path)) &&
            QMessageBox::question(this, QStringLiteral("替换文件"), QStringLiteral("目标文件已存在，是否替换？"),
                                  QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    try {
        export_feedback(platform::qtext_path(path), m_description->toPlainText().toStdString(),
                        m_contact->text().toStdString(), m_include_logs->isChecked());
    } catch (const std::exception& e) {
        // The log entry and the notice come before the message box, which blocks until it is
        // closed; the notice is still there afterwards.
        record_error(e.what(), "诊断包导出失败");
        notify(QStringLiteral("导出失败，未生成新的诊断包。"));
        // The error text may hold sensitive values, so it passes through redaction before it is
        // shown.
        QMessageBox::warning(this, QStringLiteral("导出失败"), redact_sensitive(QString::fromUtf8(e.what())));
        return;
    }
    notify(QStringLiteral("已保存：") + platform::qreadable_name(path) + QStringLiteral("\n请检查后通过QQ或邮箱发送。"));
}

// Fits the window to its screen each time it is shown. It only ever shrinks the window, and never
// below the minimum of 500 by 380.
void FeedbackDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    const QScreen* on = screen();
    if (on == nullptr)
        return;
    const QRect available = on->availableGeometry();
    // With 560 pixels of available height the limit is max(380, 500) = 500, so the initial height
    // of 620 becomes 500; with 900 pixels the limit is 840 and 620 stays.
    resize(std::min(width(), std::max(500, available.width() - 40)),
           std::min(height(), std::max(380, available.height() - 60)));
}

}  // namespace korvex::shell
