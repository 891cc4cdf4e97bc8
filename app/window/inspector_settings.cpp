// The inspector's image backgrounds, CAD line width and short description.
#include "app/window/main_window.h"

#include "app/window/stand_ins.h"

namespace korvex::window {

// Stand-ins until these inspector settings are built.
void MainWindow::background_changed() {}
void MainWindow::image_export_color_changed(const QString&) {}
void MainWindow::sample_image_background() {}
void MainWindow::sync_cad_line_width() {}
void MainWindow::change_cad_line_width() {}
void MainWindow::load_brief(std::optional<QString>) {}
void MainWindow::brief_changed(std::optional<QString>) {}
void MainWindow::edit_full_brief() {}

}  // namespace korvex::window
