/*
 * Builds unparented labels and buttons for the support dialogs and carries out the actions behind
 * them. A website or log folder that fails to open ends in a message box here, while copy_text()
 * leaves its UserError to the caller. Nothing is kept between calls.
 */
#include "app/shell/support_ui.h"

#include "app/entry/identity/identity.h"

#include "app/shell/diagnostics.h"
#include "app/shell/external_links.h"
#include "app/shell/update_dialog.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace korvex::shell::support_ui {

QLabel* note(const QString& text, bool heading)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // Tags in the text are shown literally instead of being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", heading ? QStringLiteral("sectionTitle") : QStringLiteral("supportNote"));
    return label;
}

QPushButton* action(const QString& text, std::function<void()> slot, bool primary)
{
    auto* button = new QPushButton(text);
    button->setProperty("primary", primary);
    // The button is also the context object, so the connection and the stored slot go away with
    // it.
    QObject::connect(button, &QPushButton::clicked, button, [slot = std::move(slot)] { guarded(slot); });
    return button;
}

void open_website(QWidget* parent)
{
    if (!open_external_url(QString::fromUtf8(entry::WEBSITE)))
        QMessageBox::information(parent, QStringLiteral("打开官网"), QStringLiteral("未能启动浏览器，请稍后重试。"));
}

void open_logs(QWidget* parent)
{
    const QString title = QStringLiteral("错误日志");
    try {
        const QString folder = QString::fromStdString(log_directory().string());
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            QMessageBox::information(parent, title, QDir::toNativeSeparators(folder));
    } catch (const UserError& e) {
        QMessageBox::warning(parent, title, QString::fromUtf8(e.what()));
    }
}

UpdateDialog* check_updates(QWidget* parent)
{
    if (parent != nullptr)
        return show_updates(parent);
    auto* dialog = new UpdateDialog;
    // No parent owns this dialog: it deletes itself on close, and the returned pointer must not be
    // used after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

void copy_text(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        throw UserError("剪贴板不可用，请手动选择并复制。");
    clipboard->setText(text);
    // setText() reports no failure, so the text is read back and a mismatch counts as a failed
    // write.
    if (clipboard->text() != text)
        throw UserError("未能写入剪贴板，请重试或手动复制。");
}

}  // namespace korvex::shell::support_ui
