// The photo commands of the window: local repair, background removal and perspective correction, each a modal
// dialog on the current view whose accepted result becomes one undoable edit step.
#include "app/window/main_window.h"

#include "app/model/crop_and_mask.h"
#include "app/model/edit_drafts.h"
#include "app/model/edit_history.h"
#include "app/model/rectify.h"
#include "app/model/text.h"
#include "app/model/working_pair.h"
#include "app/raster/background_ui.h"
#include "app/raster/perspective_dialog.h"
#include "app/raster/repair.h"
#include "app/raster/repair_dialog.h"
#include "app/shell/diagnostics.h"
#include "app/shell/job_thread.h"
#include "app/shell/theme_widgets.h"
#include "app/window/raster_canvas.h"
#include "app/window/undoable.h"
#include "app/window/widget_helpers.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace korvex::window {

namespace {

// The warning of a repair that failed without a sentence of ours.
constexpr const char* REPAIR_FAILED_BOX = "局部修补未完成，当前图片保持不变。";

// Released with a deferred delete however the command ends.
template <class Dialog>
struct Released {
    QPointer<Dialog> dialog;
    ~Released()
    {
        if (dialog)
            dialog->deleteLater();
    }
};

// The common opening: nothing while a job runs; pending inspector entries first; then the current view, if any.
model::View* opening(MainWindow& window)
{
    if (window.busy())
        return nullptr;
    window.commit_view();
    return window.active();
}

// After a committed edit: the processed result in the pan tool, the window refreshed, the command's status.
void committed(MainWindow& window, const QString& text)
{
    window.display_original = false;
    window.canvas->tool("pan");
    window.refresh();
    window.status->setText(text);
}

}  // namespace

void MainWindow::repair_view()
{
    model::View* v = opening(*this);
    if (v == nullptr)
        return;
    repair_button->setChecked(true);
    // Unchecked again however the command ends, errors included.
    struct Uncheck {
        QPushButton* button;
        ~Uncheck() { button->setChecked(false); }
    } uncheck{repair_button};
    Released<raster::RepairDialog> released;
    try {
        const model::Draft draft = model::make_draft(*project, *v);
        released.dialog = new raster::RepairDialog(draft.view, this);
        if (released.dialog->exec() != QDialog::Accepted || released.dialog == nullptr)
            return;
        const cv::Mat result = released.dialog->result_image();
        if (result.empty() || !raster::rgb_differs(draft.current, result))
            return;
        const cv::Mat restore = raster::repaired_restore(draft.current, result, draft.restore);
        undoable(*project, [&] { model::append_edit(*project, *v, result, restore, "局部修补"); });
    } catch (const std::exception& error) {
        // Any failure of the dialog or the edit ends here; a library's own words go to the details and the log,
        // never into the box.
        const bool ours = shell::is_user_error(error);
        QMessageBox box(QMessageBox::Warning, "局部修补", QString::fromUtf8(ours ? error.what() : REPAIR_FAILED_BOX),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        if (!ours) {
            box.setDetailedText(QString::fromUtf8(error.what()));
            shell::record_error(error_report(std::current_exception()), "局部修补");
        }
        box.exec();
        return;
    }
    committed(*this, "局部修补已应用到当前图片，可撤销。");
}

void MainWindow::background()
{
    model::View* v = opening(*this);
    if (v == nullptr)
        return;
    Released<raster::BackgroundDialog> released{new raster::BackgroundDialog(*v, this)};
    if (released.dialog->exec() != QDialog::Accepted || released.dialog == nullptr)
        return;
    undoable(*project, [&] {
        model::apply_mask(*project, *v, released.dialog->result_mask, released.dialog->operation().toStdString());
    });
    committed(*this, "去背景结果已应用，缩略图已同步；可撤销。");
}

void MainWindow::perspective()
{
    model::View* v = opening(*this);
    if (v == nullptr)
        return;
    Released<raster::PerspectiveDialog> released{new raster::PerspectiveDialog(*v, this)};
    if (released.dialog->exec() != QDialog::Accepted || released.dialog == nullptr)
        return;
    const bool removal = released.dialog->reset_requested;
    const std::optional<raster::PerspectiveRecord> record = released.dialog->result_record;
    if (!removal && !record)
        return;
    undoable(*project, [&] {
        if (removal) {
            if (!model::steps(*v).empty())
                model::pop_edit(*v);
            else
                v->meta.erase("perspective");
        } else {
            const model::WorkingPair pair = model::working_pair(*v);
            const auto [image, restore] = model::rectify_pair(pair.current, pair.restore, record->points, record->ratio);
            model::append_edit(*project, *v, image, restore, "透视校正", raster::record_json(*record));
        }
        v->px_per_unit.reset();
        v->scale_key.clear();
        v->scale_basis = "透视处理后需重新核对比例";
        v->confirmed = false;
    });
    committed(*this, removal ? "已移除透视校正。" : "透视校正已应用，原图保留；可撤销。");
}

}  // namespace korvex::window
