// Choosing and dropping files, the import flows by source kind and adding the imported views.
#include "app/window/main_window.h"

#include "app/window/stand_ins.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>

#include <map>
#include <set>

namespace korvex::window {
namespace {

// Suffix -> import kind, as the import command maps dropped and chosen files.
QString import_kind(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return {};
    const QString suffix = info.suffix().toLower();
    if (suffix == "dxf" || suffix == "dwg")
        return "dxf";
    if (suffix == "stp" || suffix == "step" || suffix == "igs" || suffix == "iges")
        return "step";
    if (suffix == "pdf")
        return "pdf";
    if (QStringList{"jpg", "jpeg", "png", "bmp", "tif", "tiff"}.contains(suffix))
        return "photo";
    return {};
}

}  // namespace

// Stand-ins until the import commands are built.
void MainWindow::import_paths(const QString&, const QStringList&)
{
    status->setText("该类资料的导入将在后续版本提供。");
}

void MainWindow::choose(const QString& kind)
{
    static const std::map<QString, QString> FILTERS{
        {"dxf", "二维图纸 (*.dxf *.dwg)"},
        {"step", "三维模型 (*.stp *.step *.igs *.iges)"},
        {"pdf", "PDF 图纸 (*.pdf)"},
        {"photo", "图片 (*.jpg *.jpeg *.png *.bmp *.tif *.tiff)"},
    };
    const QStringList paths = QFileDialog::getOpenFileNames(this, "选择文件", QString(), FILTERS.at(kind));
    if (!paths.isEmpty())
        import_paths(kind, paths);
}

void MainWindow::choose_any()
{
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, "选择资料", QString(), "全部资料 (*.dxf *.dwg *.stp *.step *.igs *.iges *.pdf *.jpg *.jpeg *.png *.bmp *.tif *.tiff)");
    if (!paths.isEmpty())
        import_files(paths);
}

void MainWindow::import_files(const QStringList& paths)
{
    std::set<QString> kinds;
    for (const QString& path : paths)
        kinds.insert(import_kind(path));
    if (kinds.size() != 1 || kinds.begin()->isEmpty()) {
        QMessageBox::information(this, "请选择同类资料", "每次选择同一种类型的文件；不同类型可分别追加。");
        return;
    }
    import_paths(*kinds.begin(), paths);
}

void MainWindow::add(std::vector<model::View> views, std::optional<QStringList>, std::optional<QString>,
                     std::optional<QString>)
{
    project->checkpoint();
    for (model::View& view : views)
        project->views.push_back(std::move(view));
    refresh();
}

}  // namespace korvex::window
