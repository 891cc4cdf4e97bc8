/*
 * Runs one manifest request at a time and shows its outcome. start() clears the previous run and
 * sends the request, read_data gathers the answer up to a size limit, and finish_request turns
 * either a recorded failure or the gathered bytes into a status text and the completed signal.
 * m_reply marks a check as running: finish_request and cancel_request clear it, so signals that
 * arrive later find nothing to do. The size and time limits both work by storing m_failure and
 * aborting the reply, which leads into finish_request.
 */
#include "app/shell/update_dialog.h"

#include "app/entry/identity/identity.h"

#include "app/shell/external_links.h"
#include "app/shell/presentation.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/update_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace korvex::shell {

namespace {

const QString CONNECTING = QStringLiteral("正在连接官网…");

// Returns the text to show, or an empty string when the answer can be parsed. The status code is
// tested first because Qt also reports a 404 as a network error, which would otherwise read as a
// failed connection.
QString status_failure(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code == 404 || code == 410)
            return QStringLiteral("官网尚未发布版本清单，请稍后重试。");
        // Covers server errors and also redirects, which are not followed: a 302 ends up here.
        if (code != 200)
            return QStringLiteral("官网返回异常响应，请稍后重试。");
    }
    // Reached without any HTTP status, as when the host cannot be found, and also when a 200
    // answer broke off midway.
    if (reply.error() != QNetworkReply::NoError)
        return QStringLiteral("无法连接官网，请检查网络或稍后重试。");
    return {};
}

}  // namespace

UpdateDialog::UpdateDialog(QWidget* parent, UpdateCheckOptions options) : QDialog(parent), m_options(std::move(options))
{
    // Both defaults are filled in here once, so the rest of the class can use the options without
    // testing for empty ones.
    if (m_options.manifest_url.isEmpty())
        m_options.manifest_url = QUrl(QString::fromStdString(manifest_url()));
    if (!m_options.open_url)
        m_options.open_url = [](const QString& url) { return open_external_url(url); };
    // Creates the buttons that the connections below refer to, so it has to come first.
    build_ui();
    connect(m_retry, &QPushButton::clicked, this, [this] { guarded([&] { start(); }); });
    connect(m_download, &QPushButton::clicked, this, [this] { guarded([&] { open_download(); }); });
    connect(m_later, &QPushButton::clicked, this, &QDialog::reject);

    m_manager = new QNetworkAccessManager(this);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { timed_out(); });
    // Every way of finishing the dialog, the "later" button and Escape included, ends a running
    // check.
    connect(this, &QDialog::finished, this, [this] { cancel_request(); });
    // The first check begins once the caller has shown the dialog and control is back in the event loop.
    QTimer::singleShot(0, this, [this] { guarded([&] { start(); }); });
}

void UpdateDialog::build_ui()
{
    setWindowTitle(QStringLiteral("检查更新"));
    setObjectName(QStringLiteral("kxUpdateDialog"));
    resize(520, 400);
    setMinimumWidth(420);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(22, 20, 22, 18);
    root->addLayout(presentation::heading(QStringLiteral("检查更新"), QStringLiteral("update"), 32, true));

    m_current = new QLabel(QStringLiteral("当前版本：V") + QString::fromStdString(entry::display_version()));
    m_current->setObjectName(QStringLiteral("updateCurrent"));
    root->addWidget(m_current);

    m_status = new QLabel(CONNECTING);
    m_status->setObjectName(QStringLiteral("updateStatus"));
    m_status->setWordWrap(true);
    // A label guesses by default whether its text is markup; error texts and versions are to
    // appear literally.
    m_status->setTextFormat(Qt::PlainText);
    root->addWidget(m_status);

    m_details = new QTextEdit;
    m_details->setObjectName(QStringLiteral("updateDetails"));
    m_details->setReadOnly(true);
    m_details->setAccessibleName(QStringLiteral("版本日期和更新说明"));
    root->addWidget(m_details);

    auto* privacy = new QLabel(QStringLiteral("检查更新只读取官网公开的版本清单，不上传任何设备信息。"
                                              "新版由您通过浏览器手动下载完整安装包。"));
    privacy->setWordWrap(true);
    privacy->setProperty("muted", true);
    root->addWidget(privacy);

    auto* buttons = new QHBoxLayout;
    m_retry = presentation::command_icon(new QPushButton(QStringLiteral("重新检查")), QStringLiteral("update"));
    m_retry->setObjectName(QStringLiteral("updateRetry"));
    m_download = presentation::command_icon(new QPushButton(QStringLiteral("下载新版")), QStringLiteral("download"));
    m_download->setObjectName(QStringLiteral("updateDownload"));
    m_download->setProperty("primary", true);
    m_download->hide();
    m_later = new QPushButton(QStringLiteral("稍后再说"));
    m_later->setObjectName(QStringLiteral("updateLater"));
    buttons->addWidget(m_retry);
    buttons->addStretch();
    buttons->addWidget(m_download);
    buttons->addWidget(m_later);
    root->addLayout(buttons);
}

void UpdateDialog::start()
{
    // A running check is kept, not restarted, however often this is called.
    if (m_reply)
        return;
    // Leftovers would spoil the new run: an old m_failure would turn a good answer into an error,
    // and old bytes would stand in front of the new ones.
    m_result.reset();
    m_failure.reset();
    m_data.clear();
    m_download->hide();
    m_details->clear();
    m_retry->setEnabled(false);
    m_status->setText(CONNECTING);

    QNetworkRequest request(m_options.manifest_url);
    // A redirect could lead anywhere: it counts as an abnormal answer instead.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The check sends no stored cookies, keeps none from the answer and does not reuse cached
    // credentials.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", "Korvex-UpdateCheck");
    // Limits silence on the line only, since Qt restarts this timeout whenever bytes move. The
    // timer started below covers the total time.
    request.setTransferTimeout(m_options.timeout_ms);

    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, [this] { read_data(); });
    connect(m_reply, &QNetworkReply::finished, this, [this] { guarded([&] { finish_request(); }); });
    // The deadline bounds the whole check: a server that trickles bytes never resets it.
    m_timer->start(m_options.timeout_ms);
}

void UpdateDialog::read_data()
{
    if (!m_reply || !m_reply->isOpen())  // an aborted reply is closed: nothing more to take
        return;
    // Asks for one byte more than the limit, so that an answer of exactly the permitted size can
    // be told from a longer one. Whatever lies beyond that byte is never copied into m_data.
    const qint64 allowance = qint64(MAX_MANIFEST_BYTES) + 1 - m_data.size();
    if (allowance > 0)
        m_data += m_reply->read(allowance);
    if (m_data.size() > qsizetype(MAX_MANIFEST_BYTES)) {
        m_failure = QStringLiteral("版本清单过大，已停止读取。");  // before the abort, which finishes the reply
        // The abort emits finished at once, so finish_request may run to its end inside this call
        // and clear m_reply. Nothing may use the reply after this line.
        m_reply->abort();
    }
}

void UpdateDialog::timed_out()
{
    if (!m_reply)
        return;
    // Stored before the abort, because finish_request runs during it and would otherwise report
    // the abort as a failed connection.
    m_failure = QStringLiteral("连接超时，请检查网络后重试。");
    m_reply->abort();
}

void UpdateDialog::finish_request()
{
    if (!m_reply)
        return;  // cancelled
    m_timer->stop();
    // Collects bytes that arrived with the end of the answer. If they exceed the limit, m_failure
    // is set here, in time for the test below.
    read_data();
    QNetworkReply* reply = m_reply;
    // Cleared before completed is emitted, so a handler of that signal can call start() and get a
    // new check.
    m_reply = nullptr;
    m_retry->setEnabled(true);

    // A failure recorded here goes before the reply's own error, which after an abort only says
    // that the operation was cancelled.
    QString error = m_failure.value_or(QString());
    if (error.isEmpty())
        error = status_failure(*reply);
    // Deleted later because this code runs inside a signal of the reply itself.
    reply->deleteLater();
    if (error.isEmpty()) {
        try {
            // When parsing throws, m_result stays empty, and open_download then has nothing to
            // open.
            m_result = parse_manifest(std::string_view(m_data.constData(), std::size_t(m_data.size())));
        } catch (const UserError& e) {
            error = QString::fromUtf8(e.what());
        }
    }
    if (!error.isEmpty()) {
        m_status->setText(error);
        emit completed(QStringLiteral("error"));
        return;
    }
    const UpdateManifest& result = *m_result;
    const QString version = QString::fromStdString(result.version);
    // Set as plain text, so markup in the server's notes is displayed and not interpreted.
    m_details->setPlainText(QStringLiteral("官网版本：V") + version + QStringLiteral("\n发布日期：") +
                            QString::fromStdString(result.date) + QStringLiteral("\n\n更新说明\n") +
                            QString::fromStdString(result.notes));
    m_status->setText(result.newer ? QStringLiteral("发现新版本 V") + version : QStringLiteral("当前已是最新版本。"));
    m_download->setVisible(result.newer);
    emit completed(result.newer ? QStringLiteral("new") : QStringLiteral("current"));
}

void UpdateDialog::open_download()
{
    if (!m_result || !m_result->newer)
        return;
    std::string address;
    try {
        // The address is checked once more right before it is handed to the browser, although
        // parse_manifest has already applied the same rule.
        address = official_url(m_result->download_url);
    } catch (const UserError&) {
        return;
    }
    if (!m_options.open_url(QString::fromStdString(address)))
        m_status->setText(QStringLiteral("未能启动浏览器，请稍后重试。"));
}

// Ends the check silently: no status text and no completed signal.
void UpdateDialog::cancel_request()
{
    m_timer->stop();
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;  // first, so the finished signal of the abort finds nothing to report
    reply->abort();
    reply->deleteLater();
}

UpdateDialog* show_updates(QWidget* parent, const UpdateCheckOptions& options)
{
    // Found by type among the direct children, with an empty name matching any. The parent is
    // dereferenced and must not be null.
    auto* dialog = parent->findChild<UpdateDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (dialog == nullptr) {
        dialog = new UpdateDialog(parent, options);
    } else if (!dialog->isVisible()) {
        // Only a reopened dialog needs this, since a new one queues its first check in its
        // constructor; a visible one is just brought forward. With the dialog as context, the call
        // is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, dialog, [dialog] { guarded([&] { dialog->start(); }); });
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

}  // namespace korvex::shell
