// The view list: rebuilding it from the project, the current view, list operations and renaming.
#include "app/window/main_window.h"

#include "app/window/stand_ins.h"

#include <QLabel>
#include <QListWidget>

namespace korvex::window {

// Stand-in until the view list commands are built: a plain rebuild that keeps the frame consistent.
void MainWindow::refresh()
{
    loading = true;
    list->clear();
    int selected = 0;
    for (const model::View& view : project->views) {
        auto* item = new QListWidgetItem(QString::fromStdString(view.name), list);
        item->setData(Qt::UserRole, QString::fromStdString(view.uid));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(view.selected ? Qt::Checked : Qt::Unchecked);
        selected += view.selected ? 1 : 0;
    }
    count->setText(QString("%1 张视图 · 已选 %2").arg(project->views.size()).arg(selected));
    if (project->views.empty())
        current_uid.reset();
    else if (!current_uid)
        current_uid = QString::fromStdString(project->views.front().uid);
    loading = false;
    sync_controls();
}

model::View* MainWindow::active()
{
    if (!current_uid)
        return nullptr;
    for (model::View& view : project->views)
        if (QString::fromStdString(view.uid) == *current_uid)
            return &view;
    return nullptr;
}

void MainWindow::selection(QListWidgetItem* item, QListWidgetItem*)
{
    if (loading || item == nullptr)
        return;
    current_uid = item->data(Qt::UserRole).toString();
    sync_controls();
}

void MainWindow::delete_current() {}
void MainWindow::delete_selected() {}
void MainWindow::duplicate() {}
void MainWindow::reorder() {}
void MainWindow::item_changed(QListWidgetItem*) {}
void MainWindow::prompt_rename(const QString&) {}
void MainWindow::rename_view(const QString&, std::optional<QString>) {}

}  // namespace korvex::window
