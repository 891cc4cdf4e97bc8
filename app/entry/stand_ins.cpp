#include "app/entry/stand_ins.h"

#include "app/entry/identity/identity.h"
#include "app/entry/native_entry.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <memory>

namespace korvex::entry {

void install_hooks()
{
    static std::atomic_flag installed;
    if (installed.test_and_set())
        return;
    set_unhandled_error_handler([](std::exception_ptr error, const char* context) {
        record_error(error_report(error), context);
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (app == nullptr || QThread::currentThread() != app->thread() ||
            QGuiApplication::platformName() == "offscreen")  // nobody could close it there
            return;
        std::string message = "未知错误";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
        QMessageBox::critical(nullptr, "澜绘通 · 处理失败",
                              QString::fromStdString(message) + "\n\n可从“联系 / 反馈”打开错误日志或导出诊断包。");
    });
}

void record_error(const std::string& text, const std::string& context)
{
    std::fprintf(stderr, "ERROR %s\n%s\n", context.c_str(), text.c_str());
}

int run_install_mode(const CommandLine&)
{
    std::fputs("KorvexRuntime install: 安装模式尚未构建。\n", stderr);
    return 1;
}

int run_model_worker(const std::filesystem::path&)
{
    std::fputs("KorvexRuntime model-worker: 模型读取子进程尚未构建。\n", stderr);
    return 1;
}

int launch_uninstall(const std::filesystem::path&)
{
    std::fputs("KorvexRuntime uninstall: 卸载程序尚未构建。\n", stderr);
    return 1;
}

}  // namespace korvex::entry
