#include "app/entry/stand_ins.h"

#include "app/entry/identity/identity.h"
#include "app/entry/native_entry.h"
#include "app/shell/diagnostic_hooks.h"
#include "app/shell/diagnostics.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

namespace korvex::entry {

void install_hooks()
{
    shell::install_hooks();
}

void record_error(const std::string& text, const std::string& context)
{
    shell::record_error(text, context);
}

int run_main_window(int& argc, char** argv)
{
    install_hooks();
    auto app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setOrganizationName(SETTINGS_ORGANIZATION);
    QCoreApplication::setApplicationName(BRAND);
    apply_app_icon(*app);
    QApplication::setStyle("Fusion");
    try {
        QMainWindow window;
        window.setWindowTitle(QString::fromStdString(window_title()));
        auto* centre = new QWidget(&window);
        auto* layout = new QVBoxLayout(centre);
        layout->addStretch();
        layout->addWidget(logo_label(96, centre), 0, Qt::AlignCenter);
        auto* note = new QLabel("主窗口尚未构建。", centre);
        note->setAlignment(Qt::AlignCenter);
        layout->addWidget(note);
        layout->addStretch();
        window.setCentralWidget(centre);
        window.resize(1100, 720);
        window.show();
        return app->exec();
    } catch (...) {
        // The application outlives a failure, so the unhandled-error hook can still show its box.
        app.release();
        throw;
    }
}

int run_install_mode(const CommandLine&)
{
    std::fputs("KorvexRuntime install: 安装模式尚未构建。\n", stderr);
    return 1;
}

int launch_uninstall(const std::filesystem::path&)
{
    std::fputs("KorvexRuntime uninstall: 卸载程序尚未构建。\n", stderr);
    return 1;
}

}  // namespace korvex::entry
