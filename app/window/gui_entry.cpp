#include "app/window/gui_entry.h"

#include "app/entry/identity/identity.h"
#include "app/model/work_folder.h"
#include "app/shell/appearance_theme.h"
#include "app/shell/diagnostic_hooks.h"
#include "app/shell/diagnostics.h"
#include "app/shell/guarded_application.h"
#include "app/shell/look/box_style.h"
#include "app/three_d/preview_registry.h"
#include "app/window/main_window.h"
#include "platform/paths.h"

#include <QApplication>

#include <memory>

namespace korvex::window {

int main(int& argc, char** argv)
{
    shell::install_hooks();
    // Errors escaping a slot or handler reach the unhandled-error hook, and the loop goes on.
    auto app = std::make_unique<shell::GuardedApplication>(argc, argv);
    QCoreApplication::setApplicationName(entry::BRAND);
    QCoreApplication::setOrganizationName(entry::SETTINGS_ORGANIZATION);
    shell::install_qt_logging();
    try {
        entry::apply_app_icon(*app);
        QApplication::setStyle("Fusion");
        shell::apply_ui_font();
        shell::initialize_theme();
        // Work folders of runs that ended without removing theirs (a crash, a killed process); ours is made next.
        model::remove_abandoned_work_folders(platform::temp_folder());
        if (const std::string warning = model::work_folder_lock_warning(platform::temp_folder()); !warning.empty())
            shell::logger().warning(warning);
        int code = 0;
        {
            MainWindow window;
            window.show();
            code = app->exec();
        }
        // A preview thread that outlived the quit wait must not see the application or the statics destroyed.
        three_d::leave_if_previews_running(code);
        return code;
    } catch (...) {
        // The application outlives a failure, so the unhandled-error hook can still show its box.
        app.release();
        throw;
    }
}

}  // namespace korvex::window
