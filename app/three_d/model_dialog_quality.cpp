// The model dialog's preview quality: the model read again at the other tessellation, off the GUI thread, and
// taken only when it is the same model.
#include "app/three_d/model_dialog.h"

#include "app/shell/job_thread.h"
#include "app/shell/progress_ui.h"
#include "app/three_d/appearance.h"
#include "app/three_d/model_loading.h"
#include "platform/guard.h"

#include <QComboBox>
#include <QMessageBox>

namespace korvex::three_d {
namespace {

// A failed read whose words are a library's: they stay in the log.
constexpr const char* QUALITY_FAILED = "模型未能按所选精度重新读取，预览保持原精度。请检查模型文件后重试。";

}  // namespace

// Starts one background read at a time; the outcome is stored by the queued slots and judged in
// finish_quality. Without a model path there is nothing to read again, and the new quality affects
// just the size of the software render.
void ModelDialog::change_quality()
{
    if (quality_worker != nullptr)
        return;
    if (!model_path || model_path->empty()) {
        request_preview(view_front, view_up);
        return;
    }
    const std::string quality = quality_combo->currentData().toString().toStdString();
    // finish_quality leaves its error in place, and an old one would make it reject the next good
    // read.
    quality_error.reset();
    quality_result.reset();
    quality_progress = new shell::StableProgressDialog("正在切换预览精度", "取消", 0, 0, this);
    quality_progress->setWindowTitle("模型预览精度");
    quality_progress->setWindowModality(Qt::WindowModal);
    quality_progress->setMinimumDuration(0);
    quality_progress->setAutoClose(false);
    quality_progress->show();
    // Path and quality are captured by value, so the job does not read the dialog's members from
    // its own thread.
    quality_worker = new shell::JobThread(
        [path = *model_path, quality](const Progress& progress, const Cancel& cancel) {
            return std::any(read_model(path, quality, progress, cancel));
        },
        this);
    connect(quality_progress, &QProgressDialog::canceled, this, &ModelDialog::cancel_quality);
    connect(
        quality_worker, &shell::JobThread::progress, this,
        [this](int step, int total, const QString& text) {
            // A queued report can arrive after finish_quality has cleared the pointer, or after
            // the user has cancelled.
            if (quality_progress == nullptr || quality_progress->wasCanceled())
                return;
            quality_progress->setLabelText(text);
            quality_progress->setRange(0, total);
            quality_progress->setValue(step);
        },
        Qt::QueuedConnection);
    connect(
        quality_worker, &shell::JobThread::done, this,
        [this](std::any mesh) { quality_result = std::any_cast<ModelMesh>(std::move(mesh)); }, Qt::QueuedConnection);
    connect(
        quality_worker, &shell::JobThread::failed, this,
        [this, thread = quality_worker](const QString& sentence) {
            // Ours or not by the error's kind: a library's words stay in the log.
            if (!quality_error)
                quality_error = thread->user_error && !sentence.trimmed().isEmpty() ? sentence.trimmed().toStdString()
                                                                                    : QUALITY_FAILED;
        },
        Qt::QueuedConnection);
    connect(
        quality_worker, &QThread::finished, this, [this] { guarded([&] { finish_quality(); }); }, Qt::QueuedConnection);
    quality_worker->start();
}

// This raises a flag and returns. The worker still ends through finish_quality, which closes the
// progress dialog.
void ModelDialog::cancel_quality()
{
    if (quality_worker != nullptr)
        quality_worker->cancelled = true;
}

void ModelDialog::finish_quality()
{
    if (quality_worker == nullptr)
        return;
    quality_worker->wait();
    // The pointer is cleared before the progress dialog closes, because QProgressDialog emits
    // canceled on closing, and cancel_quality must then find no worker.
    shell::JobThread* worker = std::exchange(quality_worker, nullptr);
    const bool cancelled = worker->cancelled.load();
    std::optional<ModelMesh> loaded = std::exchange(quality_result, std::nullopt);
    worker->deleteLater();
    if (quality_progress != nullptr) {
        quality_progress->close();
        quality_progress->deleteLater();
        quality_progress = nullptr;
    }
    if (!cancelled && !quality_error && loaded) {
        // Part keys must match in every case, but signatures are compared only if the present mesh
        // has one. A mesh signed "A" refuses one signed "B"; an unsigned mesh accepts it if the
        // keys agree.
        const bool signed_before = full_mesh.model_signature && !full_mesh.model_signature->empty();
        if ((signed_before && loaded->model_signature != full_mesh.model_signature) ||
            loaded->part_keys != full_mesh.part_keys) {
            quality_error = "模型文件或零件结构已改变，请重新导入";
        } else {
            // The new mesh takes the present style and colour seed before its visible parts are
            // cut again.
            full_mesh = with_appearance(*loaded, style_key(), full_mesh.color_seed);
            rebuild_parts();
        }
    }
    if (cancelled || quality_error) {
        const QSignalBlocker block(quality_combo);
        // The combo returns to the quality of the mesh still in use: a tolerance of 0.2 selects
        // entry 0, while 0.08 or none recorded selects entry 1. Blocking its signals keeps this
        // from looking like a new choice.
        quality_combo->setCurrentIndex(full_mesh.tolerance.value_or(0.08) > 0.08 ? 0 : 1);
    }
    // A cancelled read ends silently. The warning comes last because it runs its own event loop,
    // and by then the worker, progress dialog and combo are settled.
    if (!cancelled && quality_error) {
        QMessageBox::warning(this, "预览精度未更改", QString::fromStdString(*quality_error));
    }
}

}  // namespace korvex::three_d
