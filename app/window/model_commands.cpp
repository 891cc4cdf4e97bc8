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
#include "app/three_d/appearance.h"
#include "app/three_d/model_appearance.h"
#include "app/three_d/model_dialog.h"
#include "app/three_d/generation_target.h"
#include "app/window/path_texts.h"
#include "app/window/raster_canvas.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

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
    std::optional<model::Json> target;  // the design state naming the member that receives the views
};

// The accepted dialog's choice, or none; the dialog is released either way. "single" generates from the
// viewing direction, "all" from the adopted front.
std::optional<ModelChoice> run_model_dialog(three_d::ModelDialog* dialog)
{
    std::optional<ModelChoice> accepted;
    if (dialog->exec() == QDialog::Accepted) {
        ModelChoice choice;
        choice.output_kind = dialog->output_kind;
        const bool single = choice.output_kind == "single";
        choice.front = single ? dialog->view_front : dialog->front;
        choice.up = single ? dialog->view_up : dialog->up;
        // Everything the jobs need later is copied out here, because the dialog does not outlive
        // this function for long.
        choice.mesh = dialog->output_mesh();
        choice.isometric = dialog->isometric_camera();
        choice.editor_state = dialog->editor_state();
        // Without a target widget the target stays empty, and edit_model then leaves the design
        // state alone.
        if (dialog->generation_target != nullptr)
            choice.target = dialog->generation_target->state();
        accepted = std::move(choice);
    }
    // Deletion waits for the event loop, so it is requested only after the last read from the
    // dialog.
    dialog->deleteLater();
    return accepted;
}

// The model file the project keeps for a model view, or none when the entry is missing or the file is gone.
std::optional<QString> stored_model(const model::View& view)
{
    const model::Json& native = model::record_entry(view.meta, "native");
    std::error_code ec;
    // The type test must come first, since get_ref throws on anything but a string. With the error
    // code, a path that cannot be examined counts as absent instead of throwing.
    if (!native.is_string() || native.get_ref<const std::string&>().empty() ||
        !fs::is_regular_file(fs::path(native.get<std::string>()), ec))
        return std::nullopt;
    return qpath_text(native.get<std::string>());
}

// The window's raster canvas, without the precise navigation, shows the dialog's software renders.
three_d::SoftwarePage canvas_page(QWidget* parent)
{
    return three_d::software_page(new Canvas(false, parent));
}

}  // namespace

// Shows the model dialog, generates the views in a job, then adds them to the project in one step.
// With a source_view, the title, the preselected member and the destination follow that view;
// without one, the dialog keeps its own defaults.
void MainWindow::edit_model(const three_d::ModelMesh& mesh, const QString& path,
                            const std::optional<model::Json>& selection, const std::optional<model::View>& source_view)
{
    auto* dialog = new three_d::ModelDialog(
        mesh, {.model_path = qtext_path(path), .selection = selection, .project = project.get(), .software_page = canvas_page},
        this);
    if (source_view) {
        dialog->setWindowTitle("返回三维编辑 · " + QString::fromStdString(model::view_name(*project, *source_view)));
        // More views of the model belong beside its own views, not in whatever member the next import joins.
        const model::Json& member_id = model::record_entry(source_view->meta, "member_id");
        // The member is looked up before its id is read as a string, so a view whose entry names
        // no existing member skips the preselection.
        if (dialog->generation_target != nullptr && model::member(*project, member_id) != nullptr) {
            QComboBox* combo = dialog->generation_target->combo;
            const int index = combo->findData(QString::fromStdString(member_id.get<std::string>()));
            // findData returns -1 when the combo does not list the member; the dialog's own choice
            // then stands.
            if (index >= 0)
                combo->setCurrentIndex(index);
        }
        // The contains() test is required, because operator[] on a const Json must not be given a
        // missing key. The pointer refers into selection, which outlives the dialog.
        const model::Json* saved = selection && selection->contains("editor_state") ? &(*selection)["editor_state"] : nullptr;
        if (saved != nullptr && saved->contains("legacy_state") && model::is_true((*saved)["legacy_state"])) {
            dialog->note->setText("旧项目已恢复保存的零件与配色；旧版未保存完整观察角度，请核对方向。");
            dialog->note->show();
        }
    }
    const std::optional<ModelChoice> accepted = run_model_dialog(dialog);
    if (!accepted)
        return;
    // The job reads the project through a const pointer; the changes to it wait for the completion
    // step below.
    const model::Project* source = project.get();
    // The lambdas hold copies of the choice, the path and the source view, so they do not depend
    // on this function's locals or reference parameters.
    run_job(
        "精细出图",
        [source, choice = *accepted, path, source_view](const Progress& progress, const Cancel& cancel) -> std::any {
            const fs::path file = qtext_path(path);
            // Both branches generate from this export mesh, not from the mesh the dialog
            // delivered.
            const three_d::ModelMesh fine = three_d::for_export(file, choice.mesh, progress, cancel);
            std::vector<model::View> views;
            if (choice.output_kind == "single") {
                views = three_d::import_isometric(*source, file, choice.front, choice.up, fine, progress, cancel);
                // The name has to be free where the view will land, so the group and the chosen
                // member are settled before the taken names are collected. Without a target the
                // member stays empty.
                const std::string group = three_d::destination_group(file, source_view ? &*source_view : nullptr);
                std::optional<model::Json> member;
                if (choice.target)
                    member = model::record_entry(*choice.target, "current");
                const std::vector<std::string> taken = three_d::destination_names(*source, group, member);
                for (model::View& view : views)
                    view.name = three_d::free_isometric_name(taken);
            } else {
                views = three_d::import_step(*source, file, choice.front, choice.up, fine, progress, cancel,
                                             choice.isometric);
            }
            // Single and full output both pass through here, so either kind of view gets the same
            // editor state.
            three_d::finish_generated_views(views, choice.editor_state, file, source_view ? &*source_view : nullptr);
            return views;
        },
        [this, target = accepted->target](std::any result) {
            guarded([&] {
                // Unpacked before the checkpoint, so a result of the wrong type throws while the
                // project is still untouched.
                auto views = std::any_cast<std::vector<model::View>>(std::move(result));
                // The checkpoint precedes the first change, so that one undo covers the design
                // state, the attached imports and the new views together.
                project->checkpoint();
                if (target) {
                    // The target state goes in first, because attach_imports is given the member
                    // named by that state's "current" entry.
                    project->design_state = *target;
                    model::attach_imports(*project, views, model::record_entry(*target, "current"));
                }
                // The group, the count and the uid are read before the loop below moves the views
                // away; afterwards their strings could no longer be relied on. An empty result
                // gives an empty group name and a count of 0.
                const QString group = views.empty() ? QString() : QString::fromStdString(views.front().group);
                const qsizetype n = qsizetype(views.size());
                // Set ahead of refresh(), which keeps an existing uid, so the first new view
                // becomes the current one.
                if (!views.empty())
                    current_uid = QString::fromStdString(views.front().uid);
                for (model::View& view : views)
                    project->views.push_back(std::move(view));
                refresh();
                status->setText(QString("已向%1添加 %2 张视图，原有视图保留；可撤销本次生成。").arg(group).arg(n));
            });
        });
}

// Checks the view, its stored file and its saved record before any job starts, so these problems
// end in a message. The job then reads the model, and its completion step opens edit_model.
void MainWindow::return_to_model()
{
    const model::View* view = active();
    if (view == nullptr || view->kind != "step")
        return;
    const std::optional<QString> stored = stored_model(*view);
    if (!stored) {
        QMessageBox::warning(this, "返回三维编辑", "项目中的原始模型缺失，请重新导入STP／IGS文件。");
        return;
    }
    model::Json record;
    try {
        // A UserError raised here is shown as a warning; other exceptions pass through.
        record = three_d::record_for_view(*project, *view);
    } catch (const UserError& error) {
        QMessageBox::warning(this, "返回三维编辑", QString::fromUtf8(error.what()));
        return;
    }
    const QString path = *stored;
    // A record without a preview quality, or with one that is not a string, falls back to "fast".
    const std::string quality =
        record.contains("preview_quality") && record["preview_quality"].is_string() ? record["preview_quality"].get<std::string>() : "fast";
    run_job(
        "返回三维编辑 · 读取模型",
        [path, quality, record](const Progress& progress, const Cancel& cancel) -> std::any {
            // The file supplies the geometry afresh, and restore_mesh then applies the saved
            // record to it.
            return three_d::restore_mesh(three_d::read_model(qtext_path(path), quality, progress, cancel), record);
        },
        [this, path, record, source = *view](std::any result) {
            guarded([&] {
                // Casting to a reference avoids copying the mesh. It stays valid during the modal
                // dialog, since result lives until this lambda returns. The record is wrapped
                // under "editor_state", the key edit_model looks for.
                edit_model(std::any_cast<const three_d::ModelMesh&>(result), path,
                           model::Json{{"editor_state", record}}, source);
            });
        });
}

void MainWindow::extra_angle()
{
    const model::View* view = active();
    if (view == nullptr || view->kind != "step") {
        QMessageBox::information(this, "增加立体图", "请先选择一张STEP生成的视图。");
        return;
    }
    // A view without its model file ends in a sentence, not in an error of the reading job.
    const std::optional<QString> path = stored_model(*view);
    if (!path) {
        QMessageBox::warning(this, "增加立体图", "项目中的原始模型缺失，请重新导入STP／IGS文件。");
        return;
    }
    run_job(
        "读取模型",
        [path = *path](const Progress& progress, const Cancel& cancel) -> std::any {
            // Read at "fast" whatever quality the view was saved with; extra_angle_loaded refines
            // the mesh through for_export once the dialog is accepted.
            return three_d::read_model(qtext_path(path), "fast", progress, cancel);
        },
        [this, path = *path, source = *view](std::any result) {
            guarded([&] { extra_angle_loaded(std::any_cast<const three_d::ModelMesh&>(result), path, source); });
        });
}

// Second half of extra_angle, run when the model has been read. It restores the source view's
// look, lets the user choose an angle and renders one more view from it.
void MainWindow::extra_angle_loaded(const three_d::ModelMesh& read, const QString& path, const model::View& source)
{
    const model::Json& style = model::record_entry(source.meta, "render_style");
    const model::Json& seed = model::record_entry(source.meta, "color_seed");
    // A source view without a render style as a string is shown as "shaded".
    const three_d::ModelMesh styled = three_d::with_appearance(
        read, style.is_string() ? style.get<std::string>() : "shaded",
        three_d::color_seed_of(seed));
    // No project is passed here, unlike in edit_model, and the choice's target is not used: the
    // new view follows the source view's group.
    auto* dialog = new three_d::ModelDialog(
        styled,
        {.single_view = true, .model_path = qtext_path(path), .selection = source.meta, .software_page = canvas_page},
        this);
    dialog->setWindowTitle("增加立体图：调整后自动预览");
    const std::optional<ModelChoice> accepted = run_model_dialog(dialog);
    if (!accepted)
        return;
    const model::Project* owner = project.get();
    run_job(
        "生成补充立体图",
        [owner, choice = *accepted, path, source](const Progress& progress, const Cancel& cancel) -> std::any {
            const three_d::ModelMesh fine = three_d::for_export(qtext_path(path), choice.mesh, progress, cancel);
            // render_model takes no cancel function, so cancellation is checked just before and
            // just after it. A cancelled job then neither starts the render nor goes on to encode
            // its image.
            if (cancel())
                throw Interrupted("已取消模型出图");
            progress(0, 1, "生成精细立体图");
            const three_d::RenderedImage rendered =
                three_d::render_model(fine, choice.front, choice.up, std::nullopt, cv::Size(1731, 2200), 2);
            if (cancel())
                throw Interrupted("已取消模型出图");
            // The first free name where the view goes, so two added views never share one.
            const std::vector<std::string> taken = three_d::destination_names(*owner, source.group, std::nullopt);
            // A single view still travels in a vector, the type the completion step casts to and
            // hands to add().
            return std::vector<model::View>{three_d::extra_isometric_view(
                source, owner->png(rendered.image), three_d::free_isometric_name(taken), choice.front, choice.up,
                fine, choice.editor_state)};
        },
        [this](std::any result) {
            guarded([&] { add(std::any_cast<std::vector<model::View>>(std::move(result))); });
        });
}

}  // namespace korvex::window
