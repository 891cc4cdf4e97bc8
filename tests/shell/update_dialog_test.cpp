/*
 * Runs the update dialog against a small HTTP server on the same thread and checks its status
 * text, buttons and reported outcome. Showing the dialog starts a check; the server records the
 * request and sends its prepared answer, and the dialog then emits completed with new, current or
 * error. Because both ends share one thread, nothing moves unless the test runs the event loop, so
 * each wait goes through wait_until or pump. Signals are connected before the dialog is shown, so
 * that no outcome is missed.
 */
#include "app/shell/update_dialog.h"

#include "app/model/strict_json.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QNetworkReply>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace korvex::shell {
namespace {
using ::testing::HasSubstr;

// Calls the condition on each turn and once more at the end, so a change made by the last round of
// events still counts. The condition should be cheap and free of side effects. The result is false
// when the time runs out.
bool wait_until(const std::function<bool()>& done, int limit_ms = 30'000)  // a hang guard only
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit_ms) {
        // Serves the dialog and the server alike, for at most about 10 ms a turn; the short sleep
        // afterwards keeps an idle wait from using a full core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

// A condition that is never true turns the wait into a fixed period of event handling. With 0 the
// loop body is not entered, so no events run at all.
void pump(int ms)
{
    wait_until([] { return false; }, ms);
}

// A one-answer HTTP server on 127.0.0.1: the dialog's only peer in these tests, so nothing leaves the machine.
class ManifestServer {
public:
    // The defaults describe an empty 200 reply. Tests fill it with designated initialisers, which
    // must follow the order of these fields.
    struct Answer {
        QByteArray status_line = "HTTP/1.1 200 OK";
        QByteArray body;
        QByteArray extra_headers;
        int trickle_ms = 0;  // send the body a byte at a time
        bool silent = false;  // never answer
    };

    explicit ManifestServer(Answer answer) : m_answer(std::move(answer))
    {
        // No port is given, so the system picks a free one, and url() reads it back; test runs
        // side by side do not collide.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/updates/korvex.json").arg(m_server.serverPort())); }
    // Takes effect for requests completed from now on, because the answer is read at the moment of
    // responding.
    void set_answer(Answer answer) { m_answer = std::move(answer); }
    // Holds the raw header text of each request in order of arrival, so its size is also the
    // number of checks that reached the server.
    std::vector<QByteArray> requests;
    qsizetype trickled = 0;  // bytes of a trickled body sent so far

private:
    void accept()
    {
        QTcpSocket* socket = m_server.nextPendingConnection();
        // Each connection gets its own buffer. TCP may deliver a request in pieces, so they are
        // gathered here until the blank line that ends the headers; the shared pointer keeps the
        // buffer alive between signals.
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            if (!request->contains("\r\n\r\n"))
                return;
            // Recorded before answering, so a silent server still shows that the request arrived.
            requests.push_back(*request);
            respond(socket);
        });
    }
    void respond(QTcpSocket* socket)
    {
        // The connection stays open without a reply, which leaves the client waiting until it
        // cancels or times out.
        if (m_answer.silent)
            return;
        // The length names the full body, so a trickled reply counts as incomplete until its last
        // byte. Each extra header must bring its own line end, because the blank line that closes
        // the headers follows directly.
        socket->write(m_answer.status_line + "\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(m_answer.body.size()) + "\r\nConnection: close\r\n" + m_answer.extra_headers +
                      "\r\n");
        if (m_answer.trickle_ms == 0) {
            socket->write(m_answer.body);
            // Closes only after the bytes still queued have been written.
            socket->disconnectFromHost();
            return;
        }
        // Owned by the socket, so the ticking ends when the connection object goes.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, sent] {
            if (*sent < m_answer.body.size()) {
                // Sends the byte at the current position and then moves on: the first tick sends
                // byte 0 and leaves the count at 1.
                socket->write(m_answer.body.mid((*sent)++, 1));
                trickled = *sent;
            }
        });
        timer->start(m_answer.trickle_ms);
    }
    QTcpServer m_server;
    Answer m_answer;
};

// Uses a host from the official list, since a manifest that points to another host is refused as
// invalid.
const std::string DOWNLOAD = "https://" + official_hosts().front() + "/download/2.2";

QByteArray manifest(const char* version, const std::string& url = DOWNLOAD)
{
    return QByteArray::fromStdString(model::Json{{"schema", 1},
                                                 {"version", version},
                                                 {"date", "2025-03-01"},
                                                 {"notes", {"更快的导出", "修复问题"}},
                                                 {"download_url", url}}
                                         .dump());
}

// Lives on the heap because the signal handler keeps a pointer to the outcome list, which must not
// move when the result is handed back.
struct Check {
    std::unique_ptr<UpdateDialog> dialog;
    QStringList outcomes;
};

// Overwrites the address and the timeout in the given options; the rest, such as the browser hook,
// passes through.
std::unique_ptr<Check> run_check(const QUrl& url, int timeout_ms = 5000, UpdateCheckOptions options = {})
{
    auto check = std::make_unique<Check>();
    options.manifest_url = url;
    options.timeout_ms = timeout_ms;
    check->dialog = std::make_unique<UpdateDialog>(nullptr, options);
    QObject::connect(check->dialog.get(), &UpdateDialog::completed,
                     [outcomes = &check->outcomes](const QString& outcome) { outcomes->append(outcome); });
    check->dialog->show();
    // Waits 30 seconds longer than the dialog's own limit, so a timeout is reported by the dialog
    // and not by this guard.
    EXPECT_TRUE(wait_until([&] { return !check->outcomes.isEmpty(); }, timeout_ms + 30'000));
    return check;
}

std::string status_of(const Check& check)
{
    return check.dialog->status_label()->text().toStdString();
}

TEST(UpdateDialog, NewerVersionOffersTheDownload)
{
    ManifestServer server({.body = manifest("2.2")});
    const auto check = run_check(server.url());
    // One entry in the list also proves that the outcome was reported just once.
    EXPECT_EQ(check->outcomes, QStringList{"new"});
    EXPECT_EQ(status_of(*check), "发现新版本 V2.2");
    EXPECT_EQ(check->dialog->details_box()->toPlainText().toStdString(),
              "官网版本：V2.2\n发布日期：2025-03-01\n\n更新说明\n• 更快的导出\n• 修复问题");
    EXPECT_FALSE(check->dialog->download_button()->isHidden());
    EXPECT_TRUE(check->dialog->retry_button()->isEnabled());
    EXPECT_EQ(check->dialog->current_label()->text().toStdString(), "当前版本：V2.1 正式版");
}

TEST(UpdateDialog, SameVersionIsCurrent)
{
    // The running version is 2.1, so this checks that a missing third part counts as zero and
    // 2.1.0 is not taken for an update.
    ManifestServer server({.body = manifest("2.1.0")});
    const auto check = run_check(server.url());
    EXPECT_EQ(check->outcomes, QStringList{"current"});
    EXPECT_EQ(status_of(*check), "当前已是最新版本。");
    EXPECT_TRUE(check->dialog->download_button()->isHidden());
}

TEST(UpdateDialog, FailuresShowTheirOwnText)
{
    // One byte over the limit of 65536. The second body is padded to exactly that size with
    // spaces, which JSON permits after the value, so it must still be read and accepted.
    const QByteArray too_large(65537, ' ');
    QByteArray exact = manifest("2.2");
    exact += QByteArray(65536 - exact.size(), ' ');
    struct Row {
        const char* name;
        ManifestServer::Answer answer;
        const char* status;
    };
    // Redirects are reported as a bad response instead of being followed, and 204 fails although
    // it is a success code. The 500 row carries a valid manifest for version 9, so the status has
    // to be judged before the body. 404 and 410 share the text for a manifest not yet published.
    const Row rows[] = {
        {"not_found", {.status_line = "HTTP/1.1 404 Not Found"}, "官网尚未发布版本清单，请稍后重试。"},
        {"gone", {.status_line = "HTTP/1.1 410 Gone"}, "官网尚未发布版本清单，请稍后重试。"},
        {"moved", {.status_line = "HTTP/1.1 301 Moved Permanently", .extra_headers = "Location: /other\r\n"},
         "官网返回异常响应，请稍后重试。"},
        {"found", {.status_line = "HTTP/1.1 302 Found", .extra_headers = "Location: https://example.com/\r\n"},
         "官网返回异常响应，请稍后重试。"},
        {"no_content", {.status_line = "HTTP/1.1 204 No Content"}, "官网返回异常响应，请稍后重试。"},
        {"server_error", {.status_line = "HTTP/1.1 500 Internal Server Error", .body = manifest("9")},
         "官网返回异常响应，请稍后重试。"},
        {"bad_manifest", {.body = "{\"schema\": 2}"}, "官方版本清单格式无效，请稍后重试。"},
        {"foreign_download", {.body = manifest("2.2", "https://example.com/x")}, "官方版本清单格式无效，请稍后重试。"},
        {"too_large", {.body = too_large}, "版本清单过大，已停止读取。"},
        {"exactly_the_limit", {.body = exact}, "发现新版本 V2.2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManifestServer server(row.answer);
        const auto check = run_check(server.url());
        EXPECT_EQ(status_of(*check), row.status);
        // Derives the expected outcome, button and details from the status text, so a new row
        // needs no further fields.
        const bool found = std::string(row.status).starts_with("发现");
        EXPECT_EQ(check->outcomes, QStringList{found ? "new" : "error"});
        EXPECT_EQ(check->dialog->download_button()->isHidden(), !found);
        EXPECT_EQ(check->dialog->details_box()->toPlainText().isEmpty(), !found);
        EXPECT_TRUE(check->dialog->retry_button()->isEnabled());
    }
}

TEST(UpdateDialog, UnreachableHostIsAConnectionFailure)
{
    // Listening briefly yields a port that was free a moment ago; once closed, a connection to it
    // is refused at once instead of running into the timeout.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 port = closed.serverPort();
    closed.close();  // nothing listens there any more
    const auto check = run_check(QUrl(QStringLiteral("http://127.0.0.1:%1/updates/korvex.json").arg(port)));
    EXPECT_EQ(status_of(*check), "无法连接官网，请检查网络或稍后重试。");
    EXPECT_EQ(check->outcomes, QStringList{"error"});
}

TEST(UpdateDialog, TricklingServerEndsAtTheDeadline)
{
    const QByteArray body = manifest("2.2");
    // At 20 ms a byte, 400 ms allow about 20 bytes, far fewer than the manifest has. Data keeps
    // arriving all the while, so a limit on idle time alone would not fire.
    ManifestServer server({.body = body, .trickle_ms = 20});
    const auto check = run_check(server.url(), 400);
    EXPECT_EQ(status_of(*check), "连接超时，请检查网络后重试。");
    EXPECT_LT(server.trickled, body.size()) << "the deadline bounds the whole check, not each byte";
}

TEST(UpdateDialog, RequestSendsNoCookiesOrCredentials)
{
    // The first answer offers a cookie and asks for a login; the second request, made by the
    // retry, is where a client that kept either would show it.
    ManifestServer server(
        {.body = manifest("2.2"), .extra_headers = "Set-Cookie: session=abc; Path=/\r\nWWW-Authenticate: Basic\r\n"});
    const auto check = run_check(server.url());
    check->dialog->retry_button()->click();
    ASSERT_TRUE(wait_until([&] { return check->outcomes.size() == 2; }));
    ASSERT_EQ(server.requests.size(), 2u);
    for (const QByteArray& request : server.requests) {
        // The line ends on both sides tie the match to one complete header line, not to part of a
        // longer value.
        EXPECT_THAT(request.toStdString(), HasSubstr("\r\nAccept: application/json\r\n"));
        EXPECT_THAT(request.toStdString(), HasSubstr("\r\nUser-Agent: Korvex-UpdateCheck\r\n"));
        EXPECT_THAT(request.toStdString(), ::testing::Not(HasSubstr("Cookie")));
        EXPECT_THAT(request.toStdString(), ::testing::Not(HasSubstr("Authorization")));
    }
}

TEST(UpdateDialog, ClosingWhileRequestingCancelsQuietly)
{
    ManifestServer server({.silent = true});
    UpdateDialog dialog(nullptr, {.manifest_url = server.url(), .timeout_ms = 5000});
    QStringList outcomes;
    QObject::connect(&dialog, &UpdateDialog::completed, [&](const QString& outcome) { outcomes << outcome; });
    dialog.show();
    // Waits for the request to arrive, so that closing cancels a check that is really under way.
    ASSERT_TRUE(wait_until([&] { return !server.requests.empty(); }));
    EXPECT_FALSE(dialog.retry_button()->isEnabled()) << "no second check while one runs";
    dialog.later_button()->click();
    // Leaves time for a late outcome to appear; without it the empty list would prove little.
    pump(200);
    // processEvents does not carry out deferred deletions, so they are sent by hand before looking
    // for leftover replies.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(outcomes.isEmpty());
    // The text still says connecting: a cancelled check is not shown as a failure.
    EXPECT_EQ(dialog.status_label()->text().toStdString(), "正在连接官网…");
    EXPECT_TRUE(dialog.findChildren<QNetworkReply*>().isEmpty()) << "the aborted reply is released";
}

TEST(UpdateDialog, DownloadOpensTheOfficialPage)
{
    ManifestServer server({.body = manifest("2.2")});
    QStringList opened;
    bool browser_works = true;
    // Replaces the browser with a recorder, whose result tells the dialog whether the launch
    // worked. It holds references to the two locals above, which outlive the dialog because they
    // are declared first.
    const auto check = run_check(server.url(), 5000, {.open_url = [&](const QString& url) {
                                                           opened << url;
                                                           return browser_works;
                                                       }});
    check->dialog->download_button()->click();
    EXPECT_EQ(opened, QStringList{QString::fromStdString(DOWNLOAD)});
    EXPECT_EQ(status_of(*check), "发现新版本 V2.2");

    // The hook reads this flag through its reference, so the next click fails without building a
    // new dialog.
    browser_works = false;
    check->dialog->download_button()->click();
    EXPECT_EQ(status_of(*check), "未能启动浏览器，请稍后重试。");
    // A failed launch keeps the offer and the dialog open, so the user can try again.
    EXPECT_FALSE(check->dialog->download_button()->isHidden());
    EXPECT_TRUE(check->dialog->isVisible());
}

TEST(ShowUpdates, OneDialogPerParentCheckingAgainWhenReopened)
{
    ManifestServer server({.body = manifest("2.2")});
    QWidget parent;
    UpdateDialog* dialog = show_updates(&parent, {.manifest_url = server.url()});
    ASSERT_TRUE(wait_until([&] { return !dialog->download_button()->isHidden(); }));
    // This call passes no options, and for a visible dialog it merely returns the existing one.
    EXPECT_EQ(show_updates(&parent), dialog);
    // Gives an unwanted second request time to arrive before the count is taken.
    pump(100);
    EXPECT_EQ(server.requests.size(), 1u) << "a visible dialog is not restarted";

    // Rejecting hides the dialog but does not destroy it, so the pointer stays usable and the next
    // call can reopen it.
    dialog->reject();
    // A different answer makes the second result distinguishable from the first: 2.1 is the
    // running version, so the offer must disappear.
    server.set_answer({.body = manifest("2.1")});
    // No address is given here, yet the request reaches this server, so the dialog keeps the
    // options of its first call.
    EXPECT_EQ(show_updates(&parent), dialog);
    pump(0);
    // Runs a single round of events, after which the old details and the download button must
    // already be gone, before the new result is awaited.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->details_box()->toPlainText().isEmpty());
    EXPECT_TRUE(dialog->download_button()->isHidden());
    ASSERT_TRUE(wait_until([&] { return dialog->status_label()->text() == QStringLiteral("当前已是最新版本。"); }));
    EXPECT_EQ(server.requests.size(), 2u);
}

}  // namespace
}  // namespace korvex::shell
