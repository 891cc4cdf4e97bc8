// The inspector's image backgrounds, CAD line width and short description.
#include "app/window/main_window.h"

#include "app/model/backgrounds.h"
#include "app/model/brief.h"
#include "app/model/designs.h"
#include "app/model/export_selection.h"
#include "app/model/image_backgrounds.h"
#include "app/model/text.h"
#include "app/model/working_pair.h"
#include "app/raster/color_sample_ui.h"
#include "app/raster/image_palette.h"
#include "app/sources/cad_lines.h"
#include "app/window/raster_canvas.h"
#include "app/output/brief_dialog.h"
#include "app/window/widget_helpers.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextEdit>

namespace korvex::window {
namespace {

// Reads a single-line or multi-line edit; any other widget, or null, reads as empty text.
QString field_text(QWidget* field)
{
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        return edit->text();
    if (auto* block = qobject_cast<QTextEdit*>(field))
        return block->toPlainText();
    return {};
}

// Setting text emits the widget's change signal, so callers here either hold _syncing or block the
// field's signals.
void set_field_text(QWidget* field, const QString& text)
{
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->setText(text);
    else if (auto* block = qobject_cast<QTextEdit*>(field))
        block->setPlainText(text);
}

// A key with no preset is shown as it is.
QString preset_label(const QString& key)
{
    for (const sources::LinePreset& preset : sources::PRESETS)
        if (qs(preset.key) == key)
            return qs(preset.label);
    return key;
}

// The job owns copies of the target views and the key, but holds the project by raw pointer, so
// the project must outlive the job.
JobFunction default_cad_line_job(model::Project* project, std::vector<model::View> targets, std::string key)
{
    return [project, targets = std::move(targets), key = std::move(key)](const Progress& progress,
                                                                         const Cancel& cancel) -> std::any {
        return sources::prepare_change(*project, targets, key, progress, cancel);
    };
}

}  // namespace

// ---- backgrounds ------------------------------------------------------------------------------------------

void MainWindow::background_changed()
{
    // A plain setting: no checkpoint, and it may change while a job runs like every other output setting.
    const QString key = step_background->currentData().toString();
    if (key.isEmpty())
        return;
    project->settings.step_background = key.toStdString();
    refresh();
}

void MainWindow::image_export_color_changed(const QString& key)
{
    // A pick that changes nothing must not leave the selector showing a colour the project does not hold.
    auto show_stored = [this] {
        const model::View* v = active();
        if (v != nullptr && v->kind != "step")
            export_color->set_value(QString::fromStdString(model::background_for(*v, project->settings)));
    };
    // The selector already shows the new pick at this point, so a refused change has to put it
    // back.
    if (busy()) {
        show_stored();
        return;
    }
    // A false result is treated as no change: the selector is restored, and neither the refresh
    // nor the undo message follows.
    if (!model::set_project_background(*project, "image_background", key.toStdString())) {
        show_stored();
        return;
    }
    refresh();
    status->setText("已同步全部二维视图的导出背景；原图已有不透明底色保持原样，可撤销。");
}

// Lets the user pick a colour from the active two-dimensional view's working image. The picked key
// goes through image_export_color_changed, so a sampled colour meets the same busy check and
// restore as one chosen in the selector.
void MainWindow::sample_image_background()
{
    if (busy())
        return;
    // Runs before active(), so the view pointer is taken after whatever commit_view changes.
    commit_view();
    const model::View* v = active();
    if (v == nullptr || v->kind == "step")
        return;
    raster::ColorSampleDialog* dialog = nullptr;
    try {
        const cv::Mat pixels = model::working_pair(*v, false).current;
        dialog = new raster::ColorSampleDialog(pixels, this);
    } catch (const std::exception& error) {
        QMessageBox::warning(this, "吸管取色", QString::fromUtf8(error.what()));
        return;
    }
    // exec() leaves the heap-allocated dialog alive, so both the normal way out and the throwing
    // one must schedule its deletion.
    try {
        if (dialog->exec() == QDialog::Accepted && dialog->key)
            image_export_color_changed(*dialog->key);
    } catch (...) {
        dialog->deleteLater();
        throw;
    }
    dialog->deleteLater();
}

// ---- CAD line width ---------------------------------------------------------------------------------------

void MainWindow::sync_cad_line_width()
{
    if (cad_line_width == nullptr)
        return;
    const model::View* v = active();
    const bool enabled = sources::available(v);
    const QString key = enabled ? QString::fromStdString(sources::view_preset(*v)) : QStringLiteral("default");
    // Without the blocker, setCurrentIndex would signal a change as if the user had picked a
    // width.
    const QSignalBlocker block(cad_line_width);
    int index = cad_line_width->findData(key);
    if (index < 0)  // a preset this build does not know reads as the drawing's own widths
        index = cad_line_width->findData("default");
    cad_line_width->setCurrentIndex(index);
    cad_line_width->setEnabled(enabled);
    if (view_form)
        view_form->setRowVisible(cad_line_width, enabled);
}

// Applies the picked preset to every view that sources::targets gives for the active one. The job
// prepares the updates from copies, and the completion commits them to the project.
void MainWindow::change_cad_line_width()
{
    if (busy() || loading || _syncing)
        return;
    // Read before commit_view, which may rebuild the list and put the combo back to the current view.
    const QString key = cad_line_width->currentData().toString();
    commit_view();
    const model::View* v = active();
    if (!sources::available(v))
        return;
    std::vector<model::View> targets;
    // One differing view is enough to start the job, and the whole list then goes to it. If all
    // match, or the list is empty, nothing runs.
    bool all_set = true;
    for (const model::View* target : sources::targets(*project, *v)) {
        targets.push_back(*target);
        all_set = all_set && QString::fromStdString(sources::view_preset(*target)) == key;
    }
    if (all_set)
        return;
    // A factory that is already set is kept. The default one reads project.get() when called, not
    // when it is stored.
    if (!_cad_line_job)
        _cad_line_job = [this](std::vector<model::View> t, std::string k) {
            return default_cad_line_job(project.get(), std::move(t), std::move(k));
        };
    JobFunction job = _cad_line_job(std::move(targets), key.toStdString());
    // The key is captured by value, so the final message names the preset the job was started with
    // even if the combo has moved since.
    run_job("调整CAD线宽", std::move(job), [this, key](std::any result) {
        const auto updates = std::any_cast<sources::LineWidthUpdates>(result);
        const int changed = sources::commit_change(*project, updates);
        display_original = false;
        canvas->tool("pan");
        refresh();
        if (!updates)
            status->setText("已取消CAD线宽调整，原视图保留。");
        else
            status->setText(QString("已将 %1 张CAD视图设为%2，可撤销。").arg(changed).arg(preset_label(key)));
    });
}

// ---- short description ------------------------------------------------------------------------------------

void MainWindow::load_brief(std::optional<QString> group)
{
    // Filling a field emits its change signal. While this flag is set brief_changed returns at
    // once; otherwise the first field written would make it store the old text of the fields not
    // yet filled.
    const FlagScope guard(_syncing);

    // Comes before the fields are filled, so they show the brief as it stands after the name is
    // synced.
    project->sync_brief_name(group ? std::optional<std::string>(group->toStdString()) : std::nullopt);
    const model::Json& chosen = project->design_state.is_object()
                                    ? project->design_state.value("representative_uid", model::Json(""))
                                    : model::Json("");
    // With a representative uid stored, the brief's text is replaced by that view's current name.
    // With none, the text already in the brief stays.
    if (chosen.is_string() && !chosen.get<std::string>().empty()) {
        std::vector<const model::View*> all;
        for (const model::View& view : project->views)
            all.push_back(&view);
        if (const model::View* found = model::representative(*project, all))
            project->brief["representative"] = model::view_name(*project, *found);
    }
    for (const auto& [key, field] : brief_fields) {
        const model::Json value = project->brief.is_object() ? project->brief.value(key.toStdString(), model::Json(""))
                                                             : model::Json("");
        set_field_text(field, value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString());
    }
    show_product_name_note();
}

// The note shows only while automatic naming is on and the trimmed, non-empty field text still
// equals the default name.
void MainWindow::show_product_name_note()
{
    if (product_name_note == nullptr)
        return;
    const std::string name = product_name->text().trimmed().toStdString();
    const bool guessed = project->brief_name_auto && !name.empty() && name == project->brief_name_default;
    if (guessed)
        product_name_note->setText("暂取自产品分组“" + product_name->text().trimmed() +
                                   "”，会随所选视图的分组变化；请核对，填写产品名称后不再自动更改。");
    product_name_note->setVisible(guessed);
}

// Rebuilds the brief from all the panel's fields, whichever one changed. The key only triggers the
// side effects of editing the product name or the representative; without a key the text is just
// collected.
void MainWindow::brief_changed(std::optional<QString> changed_key)
{
    if (_syncing)
        return;
    if (changed_key == "product_name") {
        project->brief_name_auto = false;
        show_product_name_note();
    }
    // Typing a representative drops the link to a view; otherwise the next load_brief would
    // overwrite the typed text with that view's name.
    if (changed_key == "representative" && project->design_state.is_object())
        project->design_state["representative_uid"] = "";
    // Works on a copy, so the early return below leaves the stored brief untouched, and entries
    // without a field in the panel are carried over.
    model::Json brief = project->brief.is_object() ? project->brief : model::default_brief();
    for (const model::BriefField& clause : model::FIELDS) {
        const QString key = QString::fromUtf8(clause.key.data(), int(clause.key.size()));
        QWidget* field = nullptr;
        for (const auto& [name, widget] : brief_fields)
            if (name == key)
                field = widget;
        if (field == nullptr)
            return;  // the panel is not complete yet
        const std::string typed = field_text(field).toStdString();
        // The stored brief refuses control characters, and one kept here would fail every later load of the
        // panel; they go the way over-long text does.
        std::string text = model::without_control_characters(typed);
        // Length is counted in code points after control characters are gone, so a multi-byte
        // character is not cut in half: with a limit of 3, "产品名称" becomes "产品名".
        if (model::code_point_length(text) > clause.max_length)
            text = model::first_code_points(text, clause.max_length);
        // Rewriting a field moves its cursor, so it is done only when the text was altered. The
        // blocker keeps the rewrite from calling back into this method.
        if (text != typed) {
            const QSignalBlocker block(field);
            set_field_text(field, QString::fromStdString(text));
        }
        brief[std::string(clause.key)] = text;
    }
    project->brief = std::move(brief);
}

void MainWindow::edit_full_brief()
{
    // Pending edits of the view and the panel are stored first, because the dialog is built from
    // the project and not from the widgets.
    commit_view();
    brief_changed();
    auto* dialog = new output::BriefDialog(*project, this);
    bool accepted = false;
    try {
        accepted = dialog->exec() == QDialog::Accepted;
    } catch (...) {
        dialog->deleteLater();
        throw;
    }
    dialog->deleteLater();
    // An accepted dialog may have changed the brief, so the panel is refilled from the project;
    // after a cancel the fields stay as they are.
    if (accepted) {
        load_brief();
        refresh();
    }
}

}  // namespace korvex::window
