// The free manual scale correction of the current view's group: the dialog, then the preparation as a job and
// the commit as one undo step.
#include "app/window/main_window.h"

#include "app/model/designs.h"
#include "app/model/design_state.h"
#include "app/scale/manual_scale.h"
#include "app/scale/manual_scale_ui.h"
#include "app/shell/theme.h"
#include "app/window/raster_canvas.h"
#include "platform/guard.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace korvex::window {

// Runs the dialog modally, prepares the corrected views in a job and writes to the project only in
// the job's completion step.
void MainWindow::correct_aspect()
{
    const model::View* current = command_view();
    if (current == nullptr)
        return;
    const std::vector<const model::View*> group = group_2d_views(*current);
    if (group.empty()) {
        QMessageBox::information(this, "自由手动校正",
                                 "请先添加二维视图或图片。三维模型视图按共同尺度生成，可返回三维编辑调整方向。");
        return;
    }
    // The dialog works on copies of the group's views, in the order ordered_views gives them.
    std::vector<model::View> views;
    for (const model::View* v : model::ordered_views(*project, group))
        views.push_back(*v);
    auto* dialog = new scale::ManualScaleDialog(*project, views, current->uid, current_settings(), this);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // The states are copied out before the dialog is released, and the job carries its own copy of
    // them.
    const scale::StateList states = accepted ? dialog->result_states() : scale::StateList{};
    dialog->deleteLater();
    if (!accepted)
        return;
    JobFunction work = [project = project.get(), states](const Progress& progress, const Cancel& cancel) {
        return std::any(scale::prepare_corrections(*project, states, progress, cancel));
    };
    JobDone done = [this](std::any result) {
        // The type named here must be exactly the one the work put into the std::any, or the cast
        // throws.
        const auto prepared = std::any_cast<std::vector<model::View>>(std::move(result));
        const int n = scale::commit_corrections(*project, prepared);
        // Set before refresh(), because sync_controls() picks the preview button from this flag.
        display_original = false;
        canvas->tool("pan");
        refresh();
        status->setText("自由手动校正已应用，" + QString::number(n) + " 张图纸的对比比例已保存；可撤销整次校正。");
    };
    run_job("应用自由手动校正", std::move(work), std::move(done));
}

}  // namespace korvex::window
