#include "app/entry/run.h"

#include "app/entry/application_lifecycle.h"
#include "app/shell/diagnostic_hooks.h"
#include "app/shell/diagnostics.h"
#include "app/entry/startup_checks.h"
#include "app/setup/install_lock.h"
#include "app/window/gui_entry.h"
#include "platform/errors.h"
#include "platform/message_box.h"

namespace korvex::entry {

GuiStartup default_gui_startup(int& argc, char** argv)
{
    return {
        [] { shell::install_hooks(); },
        shell::record_error,
        ensure_supported_system,
        [&argc, argv] { return window::main(argc, argv); },
    };
}

int run_gui(const std::filesystem::path& install_root, const GuiStartup& startup)
{
    startup.install_hooks();
    try {
        startup.ensure_supported();
        // Lock before mutex: an install that starts after the mutex test still cannot take the lock exclusively.
        // Both are released in reverse order when this block is left, before any failure box is shown.
        const setup::InstallLock lock = setup::use_lock(install_root);
        const ApplicationMutex mutex = application_mutex(install_root);
        return startup.gui_main();
    } catch (const RuntimeCompatibilityError& e) {
        startup.record_error(e.what(), "系统版本不受支持");
        platform::show_message_box(SYSTEM_REFUSED_TITLE, e.what(), platform::MessageIcon::Critical);
        throw;
    } catch (...) {
        startup.record_error(error_report(std::current_exception()), "启动失败");
        platform::show_message_box(STARTUP_FAILED_TITLE, STARTUP_FAILED, platform::MessageIcon::Critical);
        throw;
    }
}

}  // namespace korvex::entry
