// The help menu's commands and the design search: each opens a window of the shell or hands an address on.
#include "app/window/main_window.h"

#include "app/setup/cache_dialog.h"
#include "app/shell/about_dialog.h"
#include "app/shell/diagnostics.h"
#include "app/shell/external_links.h"
#include "app/shell/feedback_dialog.h"
#include "app/shell/help_ui.h"
#include "app/shell/support_ui.h"
#include "app/shell/update_dialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace korvex::window {

void MainWindow::help()
{
    // Created on the first call and reused afterwards, so repeated help commands bring back the
    // same window instead of opening another.
    if (_help_dialog == nullptr)
        _help_dialog = new shell::HelpDialog(this);
    // show() alone would leave a minimized window minimized; showNormal() restores it.
    if (_help_dialog->isMinimized())
        _help_dialog->showNormal();
    else
        _help_dialog->show();
    _help_dialog->raise();
    _help_dialog->activateWindow();
}

void MainWindow::manage_cache()
{
    auto* dialog = new setup::CacheDialog(this);
    // exec() returns once the dialog is closed. As a child of the window it would otherwise live
    // as long as the window, hence deleteLater().
    dialog->exec();
    dialog->deleteLater();
}

void MainWindow::check_updates()
{
    shell::show_updates(this);
}

void MainWindow::feedback()
{
    shell::FeedbackDialog dialog(this);
    dialog.exec();
}

void MainWindow::about()
{
    shell::AboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::open_design_search()
{
    // Stays false both when the call reports failure and when it throws, so the two cases end in
    // the same message box; only the exception is also recorded.
    bool started = false;
    try {
        started = shell::open_external_url(QString(DESIGN_SEARCH_URL));
    } catch (const std::exception& e) {
        shell::record_error(e.what(), "无法启动浏览器");
    }
    if (started)
        return;
    QMessageBox box(this);
    box.setObjectName("designSearchOpenError");
    box.setWindowTitle("外观专利检索");
    box.setIcon(QMessageBox::Information);
    box.setText("未能启动默认浏览器。");
    box.addButton("关闭", QMessageBox::RejectRole);
    box.exec();
}

void MainWindow::website()
{
    shell::support_ui::open_website(this);
}

void MainWindow::logs()
{
    shell::support_ui::open_logs(this);
}

}  // namespace korvex::window
