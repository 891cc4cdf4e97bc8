// app/window/scale_commands.cpp
// The automatic scale review of the current view's product group.
#include "app/window/main_window.h"

#include "app/model/design_state.h"
#include "app/scale/scale_dialog.h"

#include <QLabel>
#include <QMessageBox>

#include <algorithm>
#include <vector>

namespace korvex::window {

void MainWindow::review_scale()
{
    const model::View* current = command_view();
    if (current == nullptr)
        return;
    const std::string current_uid_text = current->uid;
    // Model views share the model's scale and source pages only stand behind their cut-outs: neither is reviewed.
    std::vector<model::View> group;
    for (const model::View* v : group_2d_views(*current))
        group.push_back(*v);
    if (group.size() < 2) {
        QMessageBox::information(this, "同组比例",
                                 "请选择同一产品组的至少两张二维视图。三维模型视图已按模型共同尺度生成。");
        return;
    }
    auto* dialog = new scale::ScaleDialog(group, this, project.get(), current_settings());
    const auto row = std::find_if(dialog->views.begin(), dialog->views.end(),
                                  [&](const model::View& v) { return v.uid == current_uid_text; });
    dialog->select_view(row == dialog->views.end() ? 0 : int(row - dialog->views.begin()));
    try {
        if (dialog->exec() == QDialog::Accepted) {
            dialog->apply_to_project(*project);
            refresh();
            status->setText("本组名称、比例及出图大小已保存；可撤销。");
        }
    } catch (...) {
        dialog->deleteLater();
        throw;
    }
    dialog->deleteLater();
    sync_extraction_notice();
}

void MainWindow::repair_proportion()
{
    review_scale();
}

}  // namespace korvex::window
