// Undo, redo, save and open: the commands that act on the open project as a whole.
#include "app/window/main_window.h"

#include "platform/errors.h"
#include "platform/path_text.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>

namespace korvex::window {

void MainWindow::undo()
{
    _edit_timer->stop();
    project->undo();
    refresh();
}

void MainWindow::redo()
{
    _edit_timer->stop();
    project->redo();
    refresh();
}

void MainWindow::save_project()
{
    // A name typed without the suffix gets it, as file dialogs do: the open dialog shows only ".orv" files.
    QFileDialog dialog(this, "保存便携项目", QString(), "澜绘通项目 (*.orv)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("orv");
    dialog.selectFile(QString::fromStdString(project->title) + ".orv");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString path = dialog.selectedFiles().constFirst();
    if (!path.endsWith(".orv", Qt::CaseInsensitive)) {
        // "p1.v2": a suffix of its own, which the dialog leaves.
        path += ".orv";
        if (QFileInfo::exists(path) &&
            QMessageBox::question(this, "保存便携项目", QFileInfo(path).fileName() + " 已存在。要替换它吗？",
                                  QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    project->settings = current_settings();
    model::Project* target = project.get();
    // The dialog reads names as UTF-8: a folder whose name is not is found again by how it reads.
    const std::filesystem::path file = platform::resolve_lossy_path(path.toStdString());
    run_job(
        "保存项目",
        [target, path, file](const Progress&, const Cancel& cancel) -> std::any {
            target->save(file, cancel);
            return path;
        },
        [this](std::any result) {
            _saved = saved_content();
            status->setText("已保存项目：" + std::any_cast<QString>(result));
        });
}

void MainWindow::open_project()
{
    // Opening replaces the open project: ask as closing does, or its unsaved work would go without a word.
    if (unsaved_changes() &&
        QMessageBox::question(this, "打开项目", "未保存的调整会丢失。确认打开其他项目？",
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    const QString path = QFileDialog::getOpenFileName(this, "打开项目", QString(), "澜绘通项目 (*.orv)");
    if (path.isEmpty())
        return;
    const std::filesystem::path file = platform::resolve_lossy_path(path.toStdString());
    run_job(
        "打开项目",
        [file](const Progress&, const Cancel&) -> std::any {
            auto loaded = std::make_shared<model::Project>(model::Project::load(file));
            if (loaded->settings.dpi != 300)
                throw UserError("本版界面使用300 dpi，请选择300 dpi的项目");
            return loaded;
        },
        [this](std::any result) { open_done(std::move(*std::any_cast<std::shared_ptr<model::Project>>(result))); },
        false);  // a read runs to its end, so no "取消" is offered
}

void MainWindow::open_done(model::Project loaded)
{
    project = std::make_unique<model::Project>(std::move(loaded));
    current_uid.reset();
    apply_settings(project->settings);
    QString text = QString("已打开项目：%1 × %2 px（宽上限1500 px，高上限2000 px）。")
                       .arg(project->settings.width)
                       .arg(project->settings.height);
    if (project->settings.dimensions_adjusted)
        text += " 超限尺寸仅在内存调整，原文件未改动；如需保留请另行保存。";
    status->setText(text);
    _saved = saved_content();
}

MainWindow::SavedContent MainWindow::saved_content()
{
    SavedContent content;
    try {
        content.settings = current_settings();  // commits pending inspector edits first
    } catch (const UserError&) {
        // Settings the panel cannot give count as differing from any saved ones.
    }
    content.state = project->snapshot();
    return content;
}

// Against what was last opened or saved; before either, the empty project the window began with: a brief or
// output settings typed before any import are work too.
bool MainWindow::unsaved_changes()
{
    const SavedContent now = saved_content();
    return !now.settings || now.settings != _saved.settings || now.state != _saved.state;
}

}  // namespace korvex::window
