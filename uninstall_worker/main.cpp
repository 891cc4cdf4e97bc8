// The uninstall worker: with exactly "--launch", from the installation's uninstaller folder, it stages a copy
// of itself and starts it; without arguments, as that copy, it runs the uninstall. Nothing else is accepted.
#include "app/entry/identity/version.h"
#include "app/setup/install_state.h"
#include "app/setup/process_checks.h"
#include "app/setup/uninstall_start.h"
#include "app/setup/worker_run.h"
#include "app/shell/look/box_style.h"
#include "platform/errors.h"
#include "platform/paths.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

KORVEX_VERSION_RESOURCE("KorvexUninstallWorker", "Korvex V" KORVEX_DISPLAY_VERSION, "KorvexUninstallWorker",
                        "KorvexUninstallWorker");

namespace {
namespace fs = std::filesystem;
using namespace korvex;

// The progress window needs an application; without any display there is nobody to show it to.
std::unique_ptr<QApplication> application(int& argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
        std::getenv("WAYLAND_DISPLAY") == nullptr)
        return nullptr;
    return std::make_unique<QApplication>(argc, argv);
}

int worker_entry(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args != std::vector<std::string>{"--launch"})
        return 2;
    fs::path program;
    try {
        program = platform::program_path();  // links resolved
    } catch (...) {
        std::fprintf(stderr, "%s\n", error_report(std::current_exception()).c_str());
        return 1;
    }
    if (args.empty()) {
        const std::unique_ptr<QApplication> app = application(argc, argv);
        return setup::worker_main(program.parent_path());
    }
    const fs::path root = program.parent_path().parent_path();
    try {
        setup::load_installation(root);
    } catch (const std::exception& e) {
        setup::message(e.what(), setup::START_BOX_TITLE, setup::BoxKind::Warning);
        return 1;
    }
    return setup::launch(root);
}

}  // namespace

int main(int argc, char** argv)
{
    korvex::shell::style_message_boxes();
    return worker_entry(argc, argv);
}
