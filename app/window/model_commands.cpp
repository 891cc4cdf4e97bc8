// The model commands of the main window: generating views from a model and returning to a model view's 3D editing.
#include "app/window/main_window.h"

#include "app/model/design_state.h"
#include "app/model/designs.h"
#include "app/model/project.h"
#include "app/three_d/model_dialog_state.h"
#include "app/three_d/model_generation.h"
#include "app/three_d/model_loading.h"
#include "app/three_d/model_parts.h"
#include "app/three_d/model_state.h"
#include "app/three_d/standard_views.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QMessageBox>

#include <filesystem>

namespace korvex::window {

namespace fs = std::filesystem;

namespace {

// What the opener reads from an accepted model dialog.
struct ModelChoice {
    std::string output_kind = "all";  // "all" or "single"
    cv::Vec3d front, up;
    three_d::ModelMesh mesh;  // the output mesh
    three_d::Camera isometric;
    model::Json editor_state;
};

// Stand-in for the interactive model dialog: accepted unchanged, at the directions and perspective camera of a
// saved editor record when there is one, else at the default orientation, with every part the record names.
std::optional<ModelChoice> run_model_dialog(const three_d::ModelMesh& mesh, const std::optional<model::Json>& selection)
{
    const model::Json saved = selection && selection->contains("editor_state") ? (*selection)["editor_state"]
                                                                               : model::Json::object();
    three_d::DialogSettings settings;
    settings.preview_quality = mesh.tolerance.value_or(0.08) > 0.08 ? "fast" : "fine";
    if (saved.is_object() && !saved.empty())
        settings = three_d::settings_from_record(saved, settings);
    ModelChoice choice;
    choice.front = settings.base_front;
    choice.up = settings.base_up;
    choice.mesh = saved.is_object() && !saved.empty() ? three_d::restore_selection(mesh, saved) : mesh;
    choice.isometric = three_d::isometric_camera(settings.isometric, settings.base_front, settings.base_up);
    choice.editor_state = three_d::editor_state(choice.mesh, settings);
    return choice;
}

}  // namespace

void MainWindow::edit_model(const three_d::ModelMesh& mesh, const QString& path,
                            const std::optional<model::Json>& selection, const std::optional<model::View>& source_view)
{
    const std::optional<ModelChoice> accepted = run_model_dialog(mesh, selection);
    if (!accepted)
        return;
    const model::Project* source = project.get();
    run_job(
        "精细出图",
        [source, choice = *accepted, path, source_view](const Progress& progress, const Cancel& cancel) -> std::any {
            const fs::path file = path.toStdString();
            const three_d::ModelMesh fine = three_d::for_export(file, choice.mesh, progress, cancel);
            std::vector<model::View> views;
            if (choice.output_kind == "single") {
                views = three_d::import_isometric(*source, file, choice.front, choice.up, fine, progress, cancel);
                const std::string group = three_d::destination_group(file, source_view ? &*source_view : nullptr);
                const std::vector<std::string> taken = three_d::destination_names(*source, group, std::nullopt);
                for (model::View& view : views)
                    view.name = three_d::free_isometric_name(taken);
            } else {
                views = three_d::import_step(*source, file, choice.front, choice.up, fine, progress, cancel,
                                             choice.isometric);
            }
            three_d::finish_generated_views(views, choice.editor_state, file, source_view ? &*source_view : nullptr);
            return views;
        },
        [this](std::any result) {
            guarded([&] {
                auto views = std::any_cast<std::vector<model::View>>(std::move(result));
                if (views.empty())
                    return;
                project->checkpoint();
                const QString group = QString::fromStdString(views.front().group);
                const qsizetype n = qsizetype(views.size());
                current_uid = QString::fromStdString(views.front().uid);
                for (model::View& view : views)
                    project->views.push_back(std::move(view));
                refresh();
                status->setText(QString("已向%1添加 %2 张视图，原有视图保留；可撤销本次生成。").arg(group).arg(n));
            });
        });
}

void MainWindow::return_to_model()
{
    const model::View* view = active();
    if (view == nullptr || view->kind != "step")
        return;
    const model::Json& native = view->meta.contains("native") ? view->meta["native"] : model::Json();
    std::error_code ec;
    if (!native.is_string() || native.get_ref<const std::string&>().empty() ||
        !fs::is_regular_file(fs::path(native.get<std::string>()), ec)) {
        QMessageBox::warning(this, "返回三维编辑", "项目中的原始模型缺失，请重新导入STP／IGS文件。");
        return;
    }
    model::Json record;
    try {
        record = three_d::record_for_view(*project, *view);
    } catch (const UserError& error) {
        QMessageBox::warning(this, "返回三维编辑", QString::fromUtf8(error.what()));
        return;
    }
    const QString path = QString::fromStdString(native.get<std::string>());
    const std::string quality =
        record.contains("preview_quality") && record["preview_quality"].is_string() ? record["preview_quality"].get<std::string>() : "fast";
    run_job(
        "返回三维编辑 · 读取模型",
        [path, quality, record](const Progress& progress, const Cancel& cancel) -> std::any {
            return three_d::restore_mesh(three_d::read_model(path.toStdString(), quality, progress, cancel), record);
        },
        [this, path, record, source = *view](std::any result) {
            guarded([&] {
                edit_model(std::any_cast<const three_d::ModelMesh&>(result), path,
                           model::Json{{"editor_state", record}}, source);
            });
        });
}

}  // namespace korvex::window
