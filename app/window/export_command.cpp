// The export command, the export settings of the inspector and the predicted output size under the canvas.
#include "app/window/main_window.h"

#include "app/window/stand_ins.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>

namespace korvex::window {

// Stand-ins until the export command and settings panel are built.
void MainWindow::export_command()
{
    status->setText("导出功能将在后续版本提供。");
}

void MainWindow::sync_export_checks() {}

model::Settings MainWindow::current_settings(std::optional<std::vector<std::string>>)
{
    model::Settings settings = project->settings;
    settings.margin_px = margin->value();
    settings.width = maxw->value();
    settings.height = maxh->value();
    settings.lock_aspect = lock_dimensions->isChecked();
    return settings;
}

void MainWindow::apply_settings(model::Settings settings)
{
    {
        const QSignalBlocker b1(margin), b2(maxw), b3(maxh), b4(lock_dimensions);
        margin->setValue(settings.margin_px);
        maxw->setValue(settings.width);
        maxh->setValue(settings.height);
        lock_dimensions->setChecked(settings.lock_aspect);
    }
    project->settings = std::move(settings);
    refresh();
}

model::Settings MainWindow::preview_settings()
{
    return project->settings;
}

void MainWindow::dimension_changed(const QString&, int) {}
void MainWindow::dimension_lock_changed(bool) {}
void MainWindow::canvas_settings_changed() {}
void MainWindow::show_size_hint(bool) {}

void MainWindow::request_output_caption()
{
    _output_caption_timer->start();
}

void MainWindow::update_output_caption() {}
void MainWindow::show_output_size(QSize, const model::Settings&) {}

}  // namespace korvex::window
