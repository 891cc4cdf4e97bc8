// app/setup/cache_dialog.h
// "缓存管理": where the model cache lies, what it holds, and moving or cleaning it on a task thread.
#pragma once

#include "app/setup/cache_management.h"

#include <QDialog>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvex::shell {
class JobThread;
}

namespace korvex::setup {

// "512.0 B", "1.5 KB", "1024.0 KB" (the unit is chosen before rounding), sizes of 1024 GB and more stay in GB.
QString readable(double size);

// What a change job returns: its record, and the plan measured right after it (none, with the reason, when
// that measurement failed).
struct MutationOutcome {
    std::any result;
    std::optional<CachePlan> plan;
    std::string error;
};

class CacheDialog : public QDialog {
    Q_OBJECT
public:
    explicit CacheDialog(QWidget* parent = nullptr, std::shared_ptr<const CacheManager> backend = {});
    ~CacheDialog() override;

    const std::optional<CachePlan>& plan() const { return m_plan; }
    bool busy() const { return m_worker != nullptr; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    using Job = std::function<std::any()>;
    using Callback = std::function<void(const std::any&)>;
    struct Outcome {
        bool ok = false;
        std::any value;
        Callback callback;
        QString error;
    };

    void build_ui();
    void run(Job job, Callback callback, const QString& message);
    void finish();

    void show_plan(const CachePlan& plan);
    void choose();
    void open_folder();
    void confirm_clear();
    void migrated(const MutationOutcome& outcome);
    void cleared(const MutationOutcome& outcome);
    // On the task thread: the change, then a fresh count.
    static MutationOutcome mutation_result(const CacheManager& backend, const std::function<std::any()>& operation);
    void set_status(const QString& text);

    std::shared_ptr<const CacheManager> m_backend;
    shell::JobThread* m_worker = nullptr;
    std::optional<CachePlan> m_plan;
    bool m_closing = false;
    std::optional<Outcome> m_outcome;

    QLineEdit* m_path = nullptr;
    QLabel* m_used = nullptr;
    QLabel* m_available = nullptr;
    QLabel* m_boundary = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_change = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_clean = nullptr;
    QPushButton* m_close_button = nullptr;
};

}  // namespace korvex::setup
