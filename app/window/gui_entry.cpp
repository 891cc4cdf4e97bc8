#include "app/window/gui_entry.h"

#include "app/entry/identity/identity.h"
#include "app/model/work_folder.h"
#include "app/shell/appearance_theme.h"
#include "app/shell/diagnostic_hooks.h"
#include "app/shell/diagnostics.h"
#include "app/shell/guarded_application.h"
#include "app/shell/look/box_style.h"
#include "app/sources/page_worker.h"
#include "app/three_d/preview_registry.h"
#include "app/window/main_window.h"
#include "platform/paths.h"

#include <QApplication>
#include <QSettings>

#include <memory>
#include <optional>
#include <thread>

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
        // Folders of runs that ended without removing theirs (a crash, a killed process): listed before ours are
        // made, removed on a thread of their own (the first start after an upgrade may remove gigabytes), which
        // the quit asks to stop between folders.
        const std::jthread sweep([left = model::left_folders(platform::temp_folder())](const std::stop_token& stop) {
            model::remove_abandoned(left, stop);
        });
        if (const std::string warning = model::work_folder_lock_warning(platform::temp_folder()); !warning.empty())
            shell::logger().warning(warning);
        // The PDF page workers of the whole session: their count and their memory together are settings, by
        // default what this machine's cores and memory allow.
        sources::PagePoolSettings pages = sources::page_pool_settings(sources::page_worker_program());
        {
            const QSettings settings(QString::fromLatin1(entry::SETTINGS_ORGANIZATION), QStringLiteral("PDF"));
            const int workers = settings.value(QStringLiteral("page_workers"), pages.workers).toInt();
            const qulonglong megabytes = settings.value(QStringLiteral("page_worker_memory_mb"),
                                                        qulonglong(pages.memory >> 20)).toULongLong();
            if (workers >= 1 && workers <= 64 && megabytes >= 256 * qulonglong(workers)) {
                pages.workers = workers;
                pages.memory = std::uint64_t(megabytes) << 20;
            }
        }
        std::optional<sources::PageWorkerPool> page_workers;
        if (!pages.program.empty())
            page_workers.emplace(pages);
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
