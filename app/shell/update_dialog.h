// app/shell/update_dialog.h
// The update check the user asks for: one GET of the maker's version manifest, its verdict shown, and the
// official download page opened in the browser on request. Nothing is downloaded or installed here.
#pragma once

#include "app/shell/updates.h"

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QTextEdit;
class QTimer;

namespace korvex::shell {

inline constexpr int UPDATE_TIMEOUT_MS = 10000;

struct UpdateCheckOptions {
    QUrl manifest_url;  // empty: the configured address of the update service
    int timeout_ms = UPDATE_TIMEOUT_MS;
    std::function<bool(const QString&)> open_url;  // empty: open_external_url
};

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(QWidget* parent = nullptr, UpdateCheckOptions options = {});

    QLabel* current_label() const { return m_current; }
    QLabel* status_label() const { return m_status; }
    QTextEdit* details_box() const { return m_details; }
    QPushButton* retry_button() const { return m_retry; }
    QPushButton* download_button() const { return m_download; }
    QPushButton* later_button() const { return m_later; }

    void start();  // does nothing while a check runs

signals:
    void completed(const QString& outcome);  // "error", "new" or "current"; never for a cancelled check

private:
    void build_ui();
    void read_data();
    void timed_out();
    void finish_request();
    void open_download();
    void cancel_request();

    UpdateCheckOptions m_options;
    QLabel* m_current = nullptr;
    QLabel* m_status = nullptr;
    QTextEdit* m_details = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_download = nullptr;
    QPushButton* m_later = nullptr;
    QNetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_data;
    std::optional<UpdateManifest> m_result;
    std::optional<QString> m_failure;
    QTimer* m_timer = nullptr;
};

// The parent's one update dialog, made on first use (with `options`); shown, raised and activated. A hidden
// dialog checks again.
UpdateDialog* show_updates(QWidget* parent, const UpdateCheckOptions& options = {});

}  // namespace korvex::shell
