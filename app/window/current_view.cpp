// The current view on the canvas, the original/result segment and the list thumbnails.
#include "app/window/main_window.h"

#include "app/window/stand_ins.h"

namespace korvex::window {

// Stand-ins until the current view display is built.
void MainWindow::show_current() {}
void MainWindow::display_preview(const cv::Mat&, const model::View&) {}
void MainWindow::update_thumbnail(const model::View&) {}
void MainWindow::install_thumbnail(const QString&, const cv::Mat&) {}

void MainWindow::set_display(bool original)
{
    display_original = original;
    sync_controls();
}

}  // namespace korvex::window
