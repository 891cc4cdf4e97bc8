// Keeping tools and inspector in step with the current view; committing inspector edits; design members;
// the reminder about extracted views.
#include "app/window/main_window.h"

#include "app/shell/theme_widgets.h"
#include "app/window/stand_ins.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

namespace korvex::window {

// Stand-in until control synchronisation is built: only what keeps the frame consistent.
void MainWindow::sync_controls()
{
    const bool has_views = !project->views.empty();
    undo_button->setEnabled(!project->history.empty());
    redo_button->setEnabled(!project->future.empty());
    export_button->setEnabled(has_views);
    empty_undo->setVisible(!has_views && !project->history.empty());
    canvas_stack->setCurrentWidget(has_views && current_uid ? static_cast<QWidget*>(canvas) : empty_canvas);
    inspector_empty->setVisible(!has_views);
    for (QWidget* section : std::initializer_list<QWidget*>{view_settings, model_settings, organize_settings,
                                                            image_background_settings, background_settings})
        section->setVisible(has_views);
    for (const auto& [kind, card] : import_cards)
        card->set_compact(has_views);
    preview_buttons[display_original]->setChecked(true);
    sync_selection_controls();
}

void MainWindow::sync_selection_controls()
{
    selection_bar->setVisible(canvas->mode == "crop" || canvas->mode == "region");
    brush_controls->setVisible(canvas->mode == "erase" || canvas->mode == "restore");
}

void MainWindow::set_tool(const QString& mode)
{
    canvas->set_tool(mode);
    for (const auto& [key, hint] : TOOL_HINTS())
        if (key == mode)
            status->setText(hint);
}

void MainWindow::confirm_selection() {}
void MainWindow::cancel_selection() {}

void MainWindow::select_all(bool checked)
{
    for (model::View& view : project->views)
        view.selected = checked;
    refresh();
}

void MainWindow::commit_view(bool, bool) {}
void MainWindow::apply() {}
void MainWindow::line_changed() {}
void MainWindow::reset() {}
void MainWindow::sync_member_combo() {}
void MainWindow::assign_current_member() {}
void MainWindow::sync_extraction_notice() {}
void MainWindow::dismiss_extraction_notice() {}
void MainWindow::review_extraction_scale() {}

}  // namespace korvex::window
