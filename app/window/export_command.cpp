// The export command, the export settings of the inspector and the predicted output size under the canvas.
#include "app/window/main_window.h"

#include "app/model/export_factors.h"
#include "app/model/export_selection.h"
#include "app/model/output_size.h"
#include "app/output/export_project.h"
#include "app/window/path_texts.h"
#include "app/window/raster_canvas.h"
#include "app/output/canvas_panel.h"
#include "app/output/export_dialog.h"
#include "app/output/export_naming_panel.h"
#include "app/output/output_size_dialog.h"
#include "app/output/design_bar.h"
#include "app/output/view_list.h"
#include "app/window/widget_helpers.h"
#include "platform/errors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <cmath>
#include <cstdint>
#include <numeric>

namespace korvex::window {

namespace {

// The fraction nearest to `value` whose denominator is at most `max_denominator`, in lowest terms: the best
// rational approximation of the double's exact binary value (1.0 -> 1/1, 0.75 -> 3/4, 1500/1125.0 -> 4/3).
std::pair<std::int64_t, std::int64_t> nearest_fraction(double value, std::int64_t max_denominator)
{
    using Wide = __int128;
    // frexp gives a mantissa from 0.5 up to 1, and 53 bits hold all of it, so n/d equals the
    // double exactly. For 0.75 the exponent is 0, n is 0.75 * 2^53 and d is 2^53.
    int exponent = 0;
    const double mantissa = std::frexp(value, &exponent);
    Wide n = Wide(std::ldexp(mantissa, 53));
    Wide d = 1;
    if (exponent >= 53)
        n <<= (exponent - 53);
    else
        d <<= (53 - exponent);
    const Wide exact_n = n, exact_d = d;
    // Continued fraction expansion: p1/q1 is the latest convergent and p0/q0 the one before. For
    // 0.75 the loop yields 0/1, 1/1 and 3/4, then the remainder is 0 and 3/4 is exact.
    Wide p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    while (d != 0) {
        const Wide a = n / d;
        const Wide q2 = q0 + a * q1;
        if (q2 > max_denominator)
            break;
        const Wide p2 = p0 + a * p1;
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        const Wide rest = n - a * d;
        n = d, d = rest;
    }
    if (d == 0)  // exact within the bound
        return {std::int64_t(p1), std::int64_t(q1)};
    // The next convergent would exceed the bound, so the largest multiple k that still fits gives
    // the other candidate. q1 is at least 1 here, because the first round always sets it to 1. For
    // 1500/1125.0 with bound 1500, p0/q0 is 1/1 and p1/q1 is 4/3, so k is 499 and the candidate is
    // 1997/1498.
    const Wide k = (max_denominator - q0) / q1;
    const Wide bound_p = p0 + k * p1, bound_q = q0 + k * q1;
    // Both distances carry the same scale, so they compare exactly in integers, without rounding.
    // The products outgrow 64 bits, hence the wide type.
    const auto distance = [&](Wide p, Wide q, Wide other_q) {  // |p/q - exact| scaled by q * other_q * exact_d
        const Wide diff = p * exact_d - exact_n * q;
        return (diff < 0 ? -diff : diff) * other_q;
    };
    // A tie goes to the convergent. In the 4/3 example the double misses 4/3 only by its rounding,
    // while 1997/1498 is about 0.0002 away, so 4/3 wins.
    if (distance(p1, q1, bound_q) <= distance(bound_p, bound_q, q1))
        return {std::int64_t(p1), std::int64_t(q1)};
    const std::int64_t divisor = std::gcd(std::int64_t(bound_p), std::int64_t(bound_q));
    return {std::int64_t(bound_p) / divisor, std::int64_t(bound_q) / divisor};
}

}  // namespace

// ---- export command ----------------------------------------------------------------------------------------

void MainWindow::export_command()
{
    if (busy())
        return;
    // Both calls come before the checks and the dialog, which read the project.
    commit_view();
    brief_changed();
    try {
        // Called only for its exception: a bad canvas setting is reported here, before
        // current_settings() reads the same value further down.
        canvas_options->value();
    } catch (const UserError& error) {
        QMessageBox::warning(this, "统一画布设置", QString::fromUtf8(error.what()));
        return;
    }
    if (model::export_views(*project).empty()) {
        QMessageBox::information(this, "导出", "请先选择至少一张视图。");
        return;
    }
    const bool source_page = std::any_of(project->views.begin(), project->views.end(), [](const model::View& v) {
        return v.selected && v.meta.contains("source_only") && v.meta["source_only"] == true;
    });
    // Anything but Yes ends the command, closing the box included.
    if (source_page && QMessageBox::question(this, "源图预览已选中",
                                             "所选内容包含源图预览，可能有多张视图或标注。仍作为核对稿导出？",
                                             QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Errors stop the export; warnings are only handed to the dialog, where the user can still go
    // on.
    const model::Validation checked = model::validation(*project);
    if (!checked.errors.empty()) {
        QStringList lines;
        for (const std::string& error : checked.errors)
            lines << qs(error);
        QMessageBox::warning(this, "视图与说明需要核对", lines.join("\n"));
        return;
    }
    if (!export_naming->save_options()) {
        inspector->setCurrentIndex(2);
        return;
    }
    // Parented to the window and released with deleteLater(), which deletes it only once control
    // is back in an event loop. The reads from the dialog after exec() therefore still find it
    // alive.
    auto* dialog = new output::ExportDialog(project->settings.outputs, checked.warnings, this, nullptr, project.get(),
                                    export_naming->current_options());
    const int answer = dialog->exec();
    dialog->deleteLater();
    if (answer != QDialog::Accepted)
        return;
    // Copied out of the dialog, because the job outlives it.
    const std::vector<std::string> outputs = dialog->outputs;
    const std::filesystem::path destination = qtext_path(dialog->destination);
    const output::ExportOptions options = dialog->export_options;
    // Settings are not undone, so no checkpoint: the chosen outputs stay whatever the job's outcome.
    project->settings = current_settings(outputs);
    // The job works on the live project through this pointer, not on a snapshot, so the project
    // has to stay alive and unchanged until the job ends.
    const model::Project* exported = project.get();
    run_job(
        "导出附图",
        [exported, destination, options](const Progress& progress, const Cancel& cancel) -> std::any {
            return output::export_project(*exported, destination, progress, cancel, options);
        },
        [this](std::any result) { export_done(result); });
}

void MainWindow::export_done(const std::any& result)
{
    // Cast to a reference to avoid copying the result; a job returning any other type would make
    // this throw std::bad_any_cast.
    const auto& written = std::any_cast<const output::ExportResult&>(result);
    project->last_export_report = output::export_report(written);  // the driver runs on a worker: stored here
    const QString folder = QString::fromStdString(written.folder.string());
    QString note;
    // Groups with an unverified common scale do not block the export; they only add a note to the
    // final message.
    const std::vector<std::string> groups = model::unverified_groups(project->views);
    if (!groups.empty()) {
        QStringList names;
        for (const std::string& group : groups)
            names << qs(group);
        note = "\n\n以下分组的共同尺度尚未核对：" + names.join("、") + "。可使用“自动比例校正”。";
    }
    // The status names the archive if one was written, otherwise the folder; the message box shows
    // the folder in both cases.
    status->setText("已导出：" + (written.archive ? QString::fromStdString(written.archive->string()) : folder));
    QMessageBox::information(this, "导出完成", "已生成所选文件，图片保存为JPEG。\n\n" + folder + note);
}

void MainWindow::sync_export_checks()
{
    {
        // Setting check states makes the list emit itemChanged, so loading is raised for the
        // updates. The block ends before the calls below, which run with the flag released.
        const FlagScope guard(loading);
        // Indexed once instead of searching the views for each row. The pointers lead into
        // project->views, which must not change while the map is in use.
        std::map<QString, const model::View*> by_uid;
        for (const model::View& view : project->views)
            by_uid.emplace(qs(view.uid), &view);
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            const auto found = by_uid.find(item->data(Qt::UserRole).toString());
            // A row whose uid matches no view keeps its check state.
            if (found != by_uid.end())
                item->setCheckState(found->second->selected ? Qt::Checked : Qt::Unchecked);
        }
        design_bar->sync_checks();
    }
    // The second number comes from export_views(), the same selection export_command() tests for
    // being empty, rather than from counting ticks.
    count->setText(QString::number(project->views.size()) + " 张视图 · 导出 " +
                   QString::number(model::export_views(*project).size()));
    sync_controls();
    request_output_caption();
}

// ---- export settings ---------------------------------------------------------------------------------------

model::Settings MainWindow::current_settings(std::optional<std::vector<std::string>> outputs)
{
    // Not a plain read: pending edits are committed first. Code that only displays something uses
    // preview_settings() instead.
    commit_view();
    brief_changed();
    for (QSpinBox* box : {maxw, maxh, margin})
        box->interpretText();  // a typed, unconfirmed size counts, linked like a confirmed one
    model::Settings fields;
    fields.width = maxw->value();
    fields.height = maxh->value();
    fields.margin_px = margin->value();
    fields.step_background = step_background->currentData().toString().toStdString();
    fields.lock_aspect = lock_dimensions->isChecked();
    // While locked, the stored ratio is kept instead of being recomputed from whole pixels: at 4:3
    // a width of 1001 would need a height of 750.75, so each recomputation could drift. The cast
    // avoids integer division, which would turn 1000/750 into 1.
    fields.aspect_ratio = fields.lock_aspect ? _size_ratio : double(maxw->value()) / maxh->value();
    fields.outputs = outputs ? *outputs : project->settings.outputs;
    fields.quality = project->settings.quality;
    // Throws UserError on an invalid canvas; export_command() has tested it beforehand and
    // edit_output_size() catches it.
    fields.canvas = canvas_options->value();
    return model::Settings::create(fields);
}

void MainWindow::apply_settings(model::Settings settings)
{
    // Tested before anything is touched, so a refused project leaves the controls and the current
    // settings as they were.
    if (settings.dpi != 300)
        throw UserError("本版界面使用300 dpi，请选择300 dpi的项目");
    settings.canvas = canvas_options->last_valid;  // the unified canvas is the user's, not the project's
    const std::pair<QSpinBox*, int> sizes[] = {
        {maxw, settings.width}, {maxh, settings.height}, {margin, settings.margin_px}};
    for (const auto& [box, value] : sizes) {
        // With signals on, setting the width under a lock could recompute the height from the
        // previous project's ratio.
        const QSignalBlocker block(box);
        box->setValue(value);
    }
    // Settings without a stored ratio get it from their size: 1500 by 1125 gives 1.333.
    _size_ratio = settings.aspect_ratio.value_or(double(settings.width) / settings.height);
    {
        const QSignalBlocker block(lock_dimensions);  // locking here must not recompute the stored ratio
        lock_dimensions->setChecked(settings.lock_aspect);
    }
    {
        const QSignalBlocker block(step_background);
        const int index = step_background->findData(qs(settings.step_background));
        if (index >= 0)
            step_background->setCurrentIndex(index);
    }
    // Stored before the calls below, so that they run with the new settings in place; the
    // moved-from argument is not read again.
    project->settings = std::move(settings);
    load_brief();
    show_size_hint();
    refresh();
}

// The project's settings overlaid with the sizes and background now in the controls. It commits
// nothing and leaves the project unchanged, so display code can call it at any time; the lock,
// ratio, outputs, quality and canvas stay as stored.
model::Settings MainWindow::preview_settings()
{
    model::Settings settings = project->settings;
    settings.width = maxw->value();
    settings.height = maxh->value();
    settings.margin_px = margin->value();
    settings.step_background = step_background->currentData().toString().toStdString();
    return settings;
}

void MainWindow::dimension_changed(const QString& axis, int value)
{
    if (!lock_dimensions->isChecked()) {
        show_size_hint();
        return;
    }
    // Both sides come back, the edited one included, since the limits can change it: at 4:3 a
    // height of 2000 would need a width of 2667, above the 1500 px named in the hint.
    const auto [width, height] = model::linked_dimensions(value, axis.toStdString(), _size_ratio);
    {
        // Both boxes are silenced, or writing one side would start another linked change from the
        // other axis.
        const QSignalBlocker block_width(maxw), block_height(maxh);
        maxw->setValue(width);
        maxh->setValue(height);
    }
    // A returned value that differs from the typed one means the limits applied, and the hint says
    // so.
    show_size_hint((axis == "width" ? width : height) != value);
}

void MainWindow::dimension_lock_changed(bool locked)
{
    // Locking freezes the proportion of the sizes now in the boxes. Unlocking leaves the old ratio
    // in place, unused until the next lock replaces it.
    if (locked)
        _size_ratio = double(maxw->value()) / maxh->value();
    show_size_hint();
}

void MainWindow::canvas_settings_changed()
{
    const bool active = canvas_options->enabled->isChecked();
    // The unified canvas and the individual size controls exclude each other, so these are
    // disabled while it is on.
    for (QWidget* control : std::initializer_list<QWidget*>{margin, maxw, maxh, lock_dimensions})
        control->setEnabled(!active);
    request_output_caption();
}

// ---- output size of a group ----------------------------------------------------------------------------------

void MainWindow::edit_output_size()
{
    if (busy())
        return;
    commit_view();
    const model::View* view = active();
    if (view == nullptr)
        return;
    // Declared outside the try so that it outlives it: the constructor and current_settings() can
    // both throw, while exec() runs after the catch.
    std::unique_ptr<output::OutputSizeDialog> dialog;
    try {
        dialog = std::make_unique<output::OutputSizeDialog>(*project, *view, current_settings(), this);
    } catch (const UserError& error) {  // an invalid stored rule, or a view that cannot be rendered
        QMessageBox::warning(this, "整组出图大小", QString::fromUtf8(error.what()));
        return;
    }
    if (dialog->exec() != QDialog::Accepted)
        return;
    // Applies to the whole group of the active view, not to that view alone.
    model::set_group_size(*project, view->group, dialog->value());
    refresh();
}

// ---- output size caption -----------------------------------------------------------------------------------

void MainWindow::show_size_hint(bool limited)
{
    QString text = "宽100～1500 px · 高100～2000 px";
    if (lock_dimensions->isChecked()) {
        // The stored double is shown as a readable fraction: 1500 by 1125 appears as 4∶3.
        const auto [numerator, denominator] = nearest_fraction(_size_ratio, 1500);
        text = "比例 " + QString::number(numerator) + "∶" + QString::number(denominator) +
               " · 宽≤1500 px · 高≤2000 px";
    }
    size_hint->setText(limited ? "已按锁定比例限制尺寸。" + text : text);
}

void MainWindow::request_output_caption()
{
    // The original image has its own caption, set by show_current(), which an output size must not
    // overwrite.
    if (caption == nullptr || display_original)
        return;
    const model::View* view = active();
    if (view == nullptr) {
        _output_caption_timer->stop();
        return;
    }
    const model::Settings settings = preview_settings();
    _main_preview->ensure_project();
    // A size already cached for this project, view and settings is shown at once; otherwise a
    // placeholder stands until the computation delivers.
    if (const std::optional<cv::Size> size =
            _main_preview->cache->caption(three_d::caption_key(*project, *view, settings)))
        show_output_size(QSize(size->width, size->height), settings);
    else
        caption->setText("预计出图：正在计算…");
    // Starting a running QTimer restarts its interval, so only the last edit of a burst lets it
    // run out.
    _output_caption_timer->start();  // a burst of edits ends in one computation
}

void MainWindow::update_output_caption()
{
    _output_caption_timer->stop();
    if (active() == nullptr || display_original)
        return;
    _main_preview->request(!canvas->base);  // the processed image only while the canvas has none
}

void MainWindow::show_output_size(QSize size, const model::Settings& settings)
{
    const model::View* view = active();
    // Tested again here, because the active view or the display mode may differ from when the size
    // was requested.
    if (view == nullptr || display_original)
        return;
    // A view left out of the export still gets its predicted size, with a remark that it does not
    // take part.
    const QString suffix = model::included(*project, *view) ? "" : "；未参与导出";
    caption->setText("预计出图：" + qs(model::dimensions_text({size.width(), size.height()}, settings.dpi)) + "（" +
                     QString::number(settings.dpi) + " DPI，含留白" + suffix + "）");
    const QString current =
        _current_image_size
            ? qs(model::dimensions_text({_current_image_size->width(), _current_image_size->height()}, settings.dpi))
            : QString();
    caption->setToolTip("当前视图：" + qs(view->name) +
                        "\n预计出图包含比例校准、输出上限和四边留白，与相同设置下的实际导出一致。\n编辑图片：" +
                        current + "\n来源：" + qs(view->source));
}

}  // namespace korvex::window
