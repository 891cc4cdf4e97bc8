/*
 * Shows where the model cache lies and how much space it takes, and lets the user move, open or
 * clear it. Counting, moving and clearing go through run(), which works on a separate thread and
 * allows one job at a time; finish() then returns to the dialog's thread and hands the result to
 * the job's callback. m_plan holds the last successful count and decides whether opening and
 * clearing are offered. A request to close during a job is remembered and carried out when the job
 * ends.
 */
#include "app/setup/cache_dialog.h"

#include "app/shell/dialog_style.h"
#include "app/shell/job_thread.h"
#include "app/shell/presentation.h"
#include "platform/errors.h"
#include "platform/path_text.h"
#include "platform/qpath_text.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <array>

namespace korvex::setup {

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// A path as the user reads it.
QString native(const std::string& path)
{
    return QDir::toNativeSeparators(qs(platform::readable_name(path)));
}

// " 容量暂未刷新：<reason>" when the count after a change failed, else nothing.
QString refresh_suffix(const MutationOutcome& outcome)
{
    return outcome.error.empty() ? QString() : QString(" 容量暂未刷新：") + qs(outcome.error);
}

}  // namespace

QString readable(double size)
{
    // Divides by 1024 until the number is below 1024 or the last unit is reached: 1536 gives "1.5
    // KB", while 5 TB stays in the last unit as "5120.0 GB".
    static const std::array<const char*, 4> UNITS = {"B", "KB", "MB", "GB"};
    for (std::size_t i = 0;; ++i) {
        if (size < 1024 || i + 1 == UNITS.size())
            return QString::number(size, 'f', 1) + " " + UNITS[i];
        size /= 1024;
    }
}

CacheDialog::CacheDialog(QWidget* parent, std::shared_ptr<const CacheManager> backend)
    : QDialog(parent), m_backend(backend ? std::move(backend) : std::make_shared<const CacheManager>())
{
    setObjectName("cacheDialog");
    setWindowTitle("缓存管理");
    resize(650, 300);
    setMinimumWidth(540);
    shell::style_dialog(this);
    // The widgets must exist before run(), which sets the status text and disables the buttons.
    build_ui();
    // Jobs capture the shared manager instead of the dialog, so they keep the backend alive and do
    // not touch widgets from the other thread.
    const std::shared_ptr<const CacheManager> manager = m_backend;
    run([manager] { return std::any(manager->plan()); },
        [this](const std::any& value) { show_plan(std::any_cast<const CachePlan&>(value)); }, "正在统计缓存…");
}

// The wait has to happen here, while the members still exist, because the job's direct handlers
// write m_outcome from its thread.
CacheDialog::~CacheDialog()
{
    // A dialog torn down by its owner mid-job still never leaves a running thread behind.
    if (m_worker != nullptr)
        m_worker->wait();
}

void CacheDialog::build_ui()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(22, 18, 22, 18);
    root->setSpacing(14);

    auto* heading_row = new QHBoxLayout;
    heading_row->addWidget(shell::presentation::symbol("folder", 34));
    auto* heading = new QLabel("缓存管理", this);
    heading->setProperty("role", "dialogHeading");
    heading_row->addWidget(heading);
    heading_row->addStretch();
    root->addLayout(heading_row);

    root->addWidget(new QLabel("缓存位置", this));
    m_path = new QLineEdit(this);
    m_path->setObjectName("cacheLocation");
    m_path->setReadOnly(true);
    m_path->setAccessibleName("当前缓存路径");
    root->addWidget(m_path);

    auto* figures = new QHBoxLayout;
    m_used = new QLabel("当前占用：正在统计…", this);
    m_used->setObjectName("cacheUsed");
    m_available = new QLabel("可清理空间：正在统计…", this);
    m_available->setObjectName("cacheReclaimable");
    figures->addWidget(m_used);
    figures->addWidget(m_available);
    figures->addStretch();
    root->addLayout(figures);

    m_boundary = new QLabel("这里只管理本程序自己的、可重新生成的模型缓存；项目、源图片、编辑与恢复文件不会被改动，"
                            "旧缓存和无法识别的文件也保持原样。",
                            this);
    m_boundary->setWordWrap(true);
    m_boundary->setProperty("muted", true);
    root->addWidget(m_boundary);

    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setObjectName("cacheStatus");
    root->addWidget(m_status);

    auto* buttons = new QHBoxLayout;
    m_change = new QPushButton("更改位置", this);
    m_open = new QPushButton("打开文件夹", this);
    m_clean = new QPushButton("清理缓存", this);
    m_close_button = new QPushButton("关闭", this);
    const std::array<std::pair<QPushButton*, const char*>, 4> rows = {{{m_change, "cacheChange"},
                                                                       {m_open, "cacheOpen"},
                                                                       {m_clean, "cacheClean"},
                                                                       {m_close_button, "cacheClose"}}};
    // Matched to rows by index, so both arrays must keep the same order.
    const std::array<const char*, 4> glyphs = {"folder", "folder", "trash", "close"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QPushButton* button = rows[i].first;
        button->setObjectName(rows[i].second);
        button->setIcon(shell::presentation::dimensional_icon(glyphs[i]));
        button->setIconSize(QSize(22, 22));
        // Push buttons in a dialog are auto-default unless told otherwise; without this, Enter
        // could trigger one of these actions.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    root->addLayout(buttons);
    connect(m_change, &QPushButton::clicked, this, [this] { choose(); });
    connect(m_open, &QPushButton::clicked, this, [this] { open_folder(); });
    connect(m_clean, &QPushButton::clicked, this, [this] { confirm_clear(); });
    connect(m_close_button, &QPushButton::clicked, this, [this] { reject(); });
}

void CacheDialog::set_status(const QString& text)
{
    m_status->setText(text);
}

void CacheDialog::run(Job job, Callback callback, const QString& message)
{
    // A second request during a job is dropped silently: neither its job nor its callback runs.
    if (m_worker != nullptr)
        return;
    set_status(message);
    // Clears any earlier result, so finish() cannot take it for this job's.
    m_outcome.reset();
    for (QPushButton* button : {m_change, m_open, m_clean, m_close_button})
        button->setEnabled(false);
    m_worker = new shell::JobThread([job = std::move(job)](const Progress&, const Cancel&) { return job(); }, this);
    // Stored on the task thread before it ends; finish() reads them only after waiting for it.
    connect(
        m_worker, &shell::JobThread::done, this,
        [this, callback](std::any value) { m_outcome = Outcome{true, std::move(value), callback, {}}; },
        Qt::DirectConnection);
    connect(
        m_worker, &shell::JobThread::failed, this,
        [this](QString message) { m_outcome = Outcome{false, {}, {}, std::move(message)}; }, Qt::DirectConnection);
    // The dialog lives on the GUI thread, so this signal from the worker is queued and finish()
    // runs where widgets may be used. All connections are made before start(), so a quick job
    // cannot end unnoticed.
    connect(m_worker, &QThread::finished, this, &CacheDialog::finish);
    m_worker->start();
}

void CacheDialog::finish()
{
    shell::JobThread* task = m_worker;
    if (task == nullptr)
        return;
    task->wait();
    // Cleared before the callback runs, since a set m_worker means busy to run(), choose(),
    // reject() and the other handlers.
    m_worker = nullptr;
    // Deleted later because this slot is itself handling a signal from that object.
    task->deleteLater();
    for (QPushButton* button : {m_change, m_open, m_clean, m_close_button})
        button->setEnabled(true);
    // The user has already asked to close, so the result is dropped and its callback is not
    // called. The file operation itself has still run to its end.
    if (m_closing) {
        QDialog::reject();
        return;
    }
    // The outcome is moved out first, which leaves m_outcome empty before the callback runs.
    if (std::optional<Outcome> outcome = std::exchange(m_outcome, std::nullopt)) {
        if (outcome->ok)
            outcome->callback(outcome->value);
        else
            set_status("操作未完成：" + outcome->error + " 请检查权限、磁盘和是否有其他进程正在使用缓存。");
    }
    // Comes after the callback because that may set or reset m_plan. Without a plan only changing
    // the location and closing remain available; with a plan that has 0 bytes to reclaim, clearing
    // stays disabled.
    m_open->setEnabled(m_plan.has_value());
    m_clean->setEnabled(m_plan.has_value() && m_plan->reclaimable != 0);
}

void CacheDialog::show_plan(const CachePlan& plan)
{
    m_plan = plan;
    m_path->setText(native(plan.root));
    m_path->setToolTip(native(plan.root));
    m_used->setText("当前占用：" + readable(double(plan.used)));
    m_available->setText("可清理空间：" + readable(double(plan.reclaimable)));
    // Replaces the status text, so callers with a message of their own must set it after this
    // call.
    set_status("未包含旧位置、项目工作文件和未知文件。清理前将再次确认范围。");
}

// Runs inside a job and joins a change with a fresh count. An exception from operation() passes
// through, so the whole job counts as failed. A UserError from the count is only noted in the
// outcome, because the change has already been made and must still be reported as done.
MutationOutcome CacheDialog::mutation_result(const CacheManager& backend, const std::function<std::any()>& operation)
{
    MutationOutcome outcome;
    outcome.result = operation();
    try {
        outcome.plan = backend.plan();
    } catch (const UserError& error) {
        outcome.error = error.what();
    }
    return outcome;
}

void CacheDialog::choose()
{
    if (m_worker != nullptr)
        return;
    // Starts in the folder that contains the current cache, or with no suggestion if nothing has
    // been counted yet.
    const QString start = m_plan ? qs(fs::path(m_plan->root).parent_path().string()) : QString();
    const QString chosen = QFileDialog::getExistingDirectory(this, "选择缓存的父文件夹", start);
    if (chosen.isEmpty())
        return;
    // The user picks the parent folder: choosing D:/Data makes D:/Data/KorvexCache the
    // destination.
    const fs::path destination = platform::qtext_path(platform::chosen_path(chosen)) / "KorvexCache";
    const std::shared_ptr<const CacheManager> manager = m_backend;
    const auto migrated_callback = [this](const std::any& value) {
        migrated(std::any_cast<const MutationOutcome&>(value));
    };
    // Without a plan the current cache could not be counted. If the backend names a stored
    // location that is unavailable, the user may switch to an empty cache; if it names none, the
    // normal migration below is tried.
    if (!m_plan) {
        std::string stored;
        try {
            stored = m_backend->unavailable_selection();
        } catch (const UserError& error) {
            set_status(QString::fromUtf8(error.what()));
            return;
        }
        if (!stored.empty()) {
            const QString text = QStringList{"原缓存暂不可用：", native(stored),
                                             "可连接原磁盘后再迁移；也可明确选择新的独立空缓存。",
                                             "选择新缓存不会复制或删除原位置的文件；旧缓存恢复后仍保留，模型缓存将按需重新生成。",
                                             "是否切换到：", native(destination.string())}
                                     .join("\n");
            // No is the default button, so pressing Enter by habit does not leave the old cache
            // behind.
            if (QMessageBox::question(this, "原缓存不可用", text, QMessageBox::Yes | QMessageBox::No,
                                      QMessageBox::No) != QMessageBox::Yes)
                return;
            run(
                [manager, destination, stored] {
                    // The inner lambda captures by reference, which works because
                    // mutation_result() calls it before returning. The stored path is passed
                    // along, so the backend receives the same location the user was shown.
                    return std::any(mutation_result(
                        *manager, [&] { return std::any(manager->start_empty(destination, stored)); }));
                },
                migrated_callback, "正在验证并选择新缓存，原位置保留…");
            return;
        }
    }
    run(
        [manager, destination] {
            return std::any(mutation_result(*manager, [&] { return std::any(manager->migrate(destination)); }));
        },
        migrated_callback, "正在复制并校验缓存，完成后切换位置…");
}

void CacheDialog::migrated(const MutationOutcome& outcome)
{
    // When the count failed, the old plan describes the previous location and must go; finish()
    // then disables opening and clearing.
    if (outcome.plan)
        show_plan(*outcome.plan);
    else
        m_plan.reset();
    // Both start_empty() and migrate() end up here, so both must deliver a MoveResult; any other
    // type makes any_cast throw.
    const auto& result = std::any_cast<const MoveResult&>(outcome.result);
    if (result.empty_recovery)
        set_status("已明确选择新空缓存；原位置未复制、未删除，模型缓存将按需重新生成。项目资源未移动。" +
                   refresh_suffix(outcome));
    else
        set_status("已切换到新位置；已复制校验 " + readable(double(result.copied)) + "。旧位置保留，项目依赖文件未移动。" +
                   refresh_suffix(outcome));
}

void CacheDialog::open_folder()
{
    if (!m_plan || m_worker != nullptr)
        return;
    try {
        // The location is resolved again and compared with the plan, so the folder opened is the
        // one whose path is on display. If they differ, the user is told to reopen the dialog.
        const fs::path root = m_backend->resolve();
        if (root.string() != m_plan->root)
            throw OsError("位置已变化，请重新打开缓存管理。", ESTALE);
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(qs(root.string()))))
            set_status("无法打开文件夹，请复制上方路径在资源管理器打开。");
    } catch (const UserError& error) {
        set_status(QString::fromUtf8(error.what()));
    }
}

void CacheDialog::confirm_clear()
{
    if (!m_plan || m_worker != nullptr)
        return;
    // This copy supplies the figures in the question and is also what clear() receives, so the
    // user confirms the same plan that is carried out.
    const CachePlan plan = *m_plan;
    const QString text =
        QStringList{"仅清理以下位置内已确认、可重新生成的模型缓存（mesh.json / mesh.npz）：", native(plan.root),
                    "预计释放 " + readable(double(plan.reclaimable)) + "。",
                    "项目、源图片、编辑与恢复文件以及未识别为缓存的文件均保留。清理后再次打开模型时会重新生成缓存。"}
            .join("\n");
    if (QMessageBox::question(this, "确认清理缓存", text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    const std::shared_ptr<const CacheManager> manager = m_backend;
    // Captures the plan by value because the job outlives this call.
    run([manager, plan] { return std::any(mutation_result(*manager, [&] { return std::any(manager->clear(plan)); })); },
        [this](const std::any& value) { cleared(std::any_cast<const MutationOutcome&>(value)); },
        "正在清理已确认的可再生成缓存…");
}

void CacheDialog::cleared(const MutationOutcome& outcome)
{
    // show_plan() comes first because it writes its own status, which the summary at the end has
    // to replace.
    if (outcome.plan)
        show_plan(*outcome.plan);
    else
        m_plan.reset();
    const auto& result = std::any_cast<const ClearResult&>(outcome.result);
    // Errors do not make the job fail: the text then speaks of a partial clearing, still gives the
    // bytes freed and lists each error.
    QString text = result.errors.empty() ? "清理完成，" : "部分清理，";
    text += "实际释放 " + readable(double(result.removed));
    text += "；保留 " + QString::number(result.skipped) + " 项新增或已变化缓存。";
    if (!result.errors.empty()) {
        QStringList errors;
        for (const std::string& error : result.errors)
            errors << qs(error);
        text += " 错误：" + errors.join("；");
    }
    set_status(text + refresh_suffix(outcome));
}

void CacheDialog::reject()
{
    // Reached from the close button, from Escape and, through closeEvent(), from the window frame,
    // so they all wait for a running job in the same way.
    if (m_worker == nullptr) {
        QDialog::reject();
        return;
    }
    // finish() reads this flag and closes the dialog once the job has ended.
    m_closing = true;
    set_status("正在完成当前文件操作，完成后关闭…");
}

void CacheDialog::closeEvent(QCloseEvent* event)
{
    if (m_worker != nullptr) {
        reject();
        // Ignoring the event keeps the window open; accepting it would hide the dialog while the
        // job is still running.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace korvex::setup
