// The import flow's stand-in for the model dialog.
#include "app/window/main_window.h"

#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/model/project.h"
#include "app/three_d/model_loading.h"
#include "app/three_d/standard_views.h"
#include "app/window/widget_helpers.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace korvex::window {

// ---- 3D editing (stand-in until the model dialog is built) --------------------------------------------------------

// Stand-in until the model dialog is built: no dialog opens; the seven standard views are generated at fine
// quality in the default orientation, as if the dialog had been accepted unchanged.
void MainWindow::edit_model(const three_d::ModelMesh& mesh, const QString& path)
{
    const model::Project* source = project.get();
    run_job(
        "精细出图",
        [source, mesh, path](const Progress& progress, const Cancel& cancel) -> std::any {
            const fs::path file = path.toStdString();
            const three_d::ModelMesh fine = three_d::for_export(file, mesh, progress, cancel);
            return three_d::import_step(*source, file, cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), fine, progress,
                                        cancel);
        },
        [this](std::any result) {
            guarded([&] {
                auto views = std::any_cast<std::vector<model::View>>(std::move(result));
                if (views.empty())
                    return;
                // Attached before the checkpoint, so that a refusal leaves no empty undo step.
                model::attach_imports(*project, views, model::Json(""));
                const QString group = QString::fromStdString(views.front().group);
                const qsizetype n = qsizetype(views.size());
                project->checkpoint();
                current_uid = QString::fromStdString(views.front().uid);
                for (model::View& view : views)
                    project->views.push_back(std::move(view));
                refresh();
                status->setText(QString("已向%1添加 %2 张视图，原有视图保留；可撤销本次生成。").arg(group).arg(n));
            });
        });
}

}  // namespace korvex::window
