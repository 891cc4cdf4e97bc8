// Stand-in until the view list commands, the import and export commands and the canvas's editing commands are
// built: the window's methods they will provide, doing only what keeps the frame consistent.
#include "app/window/main_window.h"

#include "app/shell/theme_widgets.h"
#include "app/window/stand_ins.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <set>

namespace korvex::window {
namespace {

// Suffix -> import kind, as the import command maps dropped and chosen files.
QString import_kind(const QString& path)
{
    const QFileInfo info(path);
    // A folder such as "parts.pdf" would otherwise pass by its suffix, so directories are turned
    // away first.
    if (info.isDir())
        return {};
    // Only the part after the last dot counts, in lower case: "Plan.V2.DWG" gives "dwg" and so the
    // kind "dxf".
    const QString suffix = info.suffix().toLower();
    if (suffix == "dxf" || suffix == "dwg")
        return "dxf";
    if (suffix == "stp" || suffix == "step" || suffix == "igs" || suffix == "iges")
        return "step";
    if (suffix == "pdf")
        return "pdf";
    if (QStringList{"jpg", "jpeg", "png", "bmp", "tif", "tiff"}.contains(suffix))
        return "photo";
    // The empty kind stands for a folder or an unsupported suffix; import_files refuses it.
    return {};
}

}  // namespace

// Derives the state of the controls from the project, current_uid, display_original and the canvas
// mode, so it has to run after those have changed. refresh() ends with it.
void MainWindow::sync_controls()
{
    const bool has_views = !project->views.empty();
    undo_button->setEnabled(!project->history.empty());
    redo_button->setEnabled(!project->future.empty());
    export_button->setEnabled(has_views);
    // With no views left but steps in the history, the empty page still offers the way back.
    empty_undo->setVisible(!has_views && !project->history.empty());
    // The canvas needs both a view and a current uid; otherwise the empty page shows. The cast
    // gives the two branches one common pointer type.
    canvas_stack->setCurrentWidget(has_views && current_uid ? static_cast<QWidget*>(canvas) : empty_canvas);
    inspector_empty->setVisible(!has_views);
    for (QWidget* section : std::initializer_list<QWidget*>{view_settings, model_settings, organize_settings,
                                                            image_background_settings, background_settings})
        section->setVisible(has_views);
    for (const auto& [kind, card] : import_cards)
        card->set_compact(has_views);
    // The flag serves as an index: false checks button 0, true checks button 1.
    preview_buttons[display_original]->setChecked(true);
    sync_selection_controls();
}

void MainWindow::sync_selection_controls()
{
    selection_bar->setVisible(canvas->mode == "crop" || canvas->mode == "region");
    brush_controls->setVisible(canvas->mode == "erase" || canvas->mode == "restore");
}

// Rebuilds the list from project->views, so changes to names, order or check marks must be in the
// project before the call.
void MainWindow::refresh()
{
    // Each item is already in the list when its flags and check state are set, which emits
    // itemChanged. The flag lets handlers tell this filling from a user's click.
    loading = true;
    list->clear();
    int selected = 0;
    for (const model::View& view : project->views) {
        auto* item = new QListWidgetItem(QString::fromStdString(view.name), list);
        // The uid travels with the item, so a row can be traced to its view without relying on the
        // displayed name.
        item->setData(Qt::UserRole, QString::fromStdString(view.uid));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(view.selected ? Qt::Checked : Qt::Unchecked);
        selected += view.selected ? 1 : 0;
    }
    count->setText(QString("%1 张视图 · 已选 %2").arg(project->views.size()).arg(selected));
    if (!project->views.empty()) {
        // A uid that is already set is kept. Callers that want a particular view current therefore
        // set current_uid before refreshing.
        if (!current_uid)
            current_uid = QString::fromStdString(project->views.front().uid);
    } else {
        current_uid.reset();
    }
    loading = false;
    sync_controls();
}

void MainWindow::apply() {}

void MainWindow::update_output_caption() {}

void MainWindow::request_output_caption()
{
    // Starting a running timer restarts its interval, so requests in quick succession put the
    // timeout off until they stop.
    _output_caption_timer->start();
}

void MainWindow::export_project()
{
    status->setText("导出功能将在后续版本提供。");
}

// The kind must be a key of FILTERS, since at() throws for any other. A cancelled dialog returns
// an empty list and nothing happens.
void MainWindow::choose(const QString& kind)
{
    // Keys and suffixes match import_kind, so a file picked through a filter maps back to the same
    // kind.
    static const std::map<QString, QString> FILTERS{
        {"dxf", "二维图纸 (*.dxf *.dwg)"},
        {"step", "三维模型 (*.stp *.step *.igs *.iges)"},
        {"pdf", "PDF 图纸 (*.pdf)"},
        {"photo", "图片 (*.jpg *.jpeg *.png *.bmp *.tif *.tiff)"},
    };
    const QStringList paths = QFileDialog::getOpenFileNames(this, "选择文件", QString(), FILTERS.at(kind));
    if (!paths.isEmpty())
        import_files(paths);
}

void MainWindow::choose_any()
{
    // The combined filter allows mixed kinds in one choice; import_files sorts that out.
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, "选择文件", QString(), "全部资料 (*.dxf *.dwg *.stp *.step *.igs *.iges *.pdf *.jpg *.jpeg *.png *.bmp *.tif *.tiff)");
    if (!paths.isEmpty())
        import_files(paths);
}

void MainWindow::import_files(const QStringList& paths)
{
    std::set<QString> kinds;
    for (const QString& path : paths)
        kinds.insert(import_kind(path));
    // The set folds equal kinds: a.dxf with b.dwg leaves one entry and passes, a.dxf with b.pdf
    // leaves two and is refused. Unsupported files alone leave one empty entry, hence the second
    // test. The size test comes first because begin() of an empty set must not be dereferenced.
    if (kinds.size() != 1 || kinds.begin()->isEmpty()) {
        QMessageBox::information(this, "请选择同类资料", "每次选择同一种类型的文件；不同类型可分别追加。");
        return;
    }
    status->setText("该类资料的导入将在后续版本提供。");
}

model::Settings MainWindow::current_settings()
{
    // Starting from the project's settings keeps the fields that have no control here. The project
    // itself is not written.
    model::Settings settings = project->settings;
    settings.margin_px = margin->value();
    settings.width = maxw->value();
    settings.height = maxh->value();
    settings.lock_aspect = lock_dimensions->isChecked();
    return settings;
}

void MainWindow::apply_settings(const model::Settings& settings)
{
    {
        // The blockers keep handlers from running while only some of the four controls hold new
        // values. They end with this scope, before the project is updated and refreshed.
        const QSignalBlocker b1(margin), b2(maxw), b3(maxh), b4(lock_dimensions);
        margin->setValue(settings.margin_px);
        maxw->setValue(settings.width);
        maxh->setValue(settings.height);
        lock_dimensions->setChecked(settings.lock_aspect);
    }
    project->settings = settings;
    refresh();
}

void MainWindow::set_tool(const QString& mode)
{
    canvas->set_tool(mode);
    // A mode without a hint leaves the status text as it was.
    for (const auto& [key, hint] : TOOL_HINTS())
        if (key == mode)
            status->setText(hint);
}

void MainWindow::select_all(bool checked)
{
    // The flags live in the project; the check marks follow from the rebuild in refresh().
    for (model::View& view : project->views)
        view.selected = checked;
    refresh();
}

}  // namespace korvex::window
