/*
 * Judges the loaded Qt version and pointer width, and separately loads the needed libraries
 * through the dynamic loader. For the first check, facts go from read_system_facts to
 * compatibility_refusal, which only returns text, and ensure_supported_system turns that text into
 * an exception.
 */
#include "app/entry/startup_checks.h"

#include <QtGlobal>

#include <dlfcn.h>
#include <sstream>

namespace korvex::entry {

QtVersion built_qt_version()
{
    // These macros are fixed at compile time, whereas qVersion() answers for the library loaded at
    // run time; the version check rests on that difference.
    return {QT_VERSION_MAJOR, QT_VERSION_MINOR, QT_VERSION_PATCH};
}

QtVersion parse_qt_version(const std::string& text)
{
    QtVersion version;
    int* parts[] = {&version.major, &version.minor, &version.patch};
    std::istringstream in(text);
    for (int* part : parts) {
        std::string item;
        if (!std::getline(in, item, '.'))
            break;
        // std::stoi takes the leading digits and ignores what follows, so "6.5.0-beta1" gives {6,
        // 5, 0}. It throws when there are no digits or the value exceeds int; that part becomes 0
        // and the later ones are still read, so "6.x.2" gives {6, 0, 2}.
        try {
            *part = std::stoi(item);
        } catch (const std::exception&) {
            *part = 0;
        }
    }
    return version;
}

SystemFacts read_system_facts()
{
    return {parse_qt_version(qVersion()), int(sizeof(void*) * 8)};
}

namespace {

std::string version_text(const QtVersion& v)
{
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

}  // namespace

std::optional<std::string> compatibility_refusal(const SystemFacts& facts, const QtVersion& oldest)
{
    // Versions compare by major, then minor, then patch: with 6.4.2 as oldest, 6.5.0 passes and
    // 6.4.1 is refused.
    if (facts.qt >= oldest && facts.pointer_bits == 64)
        return std::nullopt;
    // The first line always shows both facts read, also when only one of them fails.
    return "当前系统的 Qt 运行库版本为 " + version_text(facts.qt) + "，程序运行环境为 " +
           std::to_string(facts.pointer_bits) + " 位。\n" + "本版使用的 Qt " + std::to_string(oldest.major) + "." +
           std::to_string(oldest.minor) + " 运行库要求 Qt " + version_text(oldest) + " 或更高版本的 64 位 Linux。\n" +
           "请升级到受支持的系统版本后再运行；如必须保留旧系统，请联系提供方评估旧系统兼容版。";
}

void ensure_supported_system()
{
    if (std::optional<std::string> refusal = compatibility_refusal(read_system_facts(), built_qt_version()))
        throw RuntimeCompatibilityError(*refusal);
}

const std::vector<RuntimeComponent>& runtime_components()
{
    // OpenCV stands for the array and image components: arrays and channel arithmetic (core), image objects
    // (imgcodecs) and drawing (imgproc).
    static const std::vector<RuntimeComponent> COMPONENTS = {
        {"数组运算", KORVEX_SONAME_OPENCV_CORE},
        {"图像读写", KORVEX_SONAME_OPENCV_IMGCODECS},
        {"图像绘制", KORVEX_SONAME_OPENCV_IMGPROC},
        {"Qt Core", KORVEX_SONAME_QT_CORE},
        {"Qt Gui", KORVEX_SONAME_QT_GUI},
        {"Qt Widgets", KORVEX_SONAME_QT_WIDGETS},
    };
    return COMPONENTS;
}

std::string check_qt_runtime()
{
    return check_qt_runtime(runtime_components());
}

std::string check_qt_runtime(const std::vector<RuntimeComponent>& components)
{
    // RTLD_NOW resolves undefined functions while loading, so a missing one fails here instead of
    // at its first call.
    for (const RuntimeComponent& component : components) {
        // Never closed: a loaded component stays loaded, and loading it again only counts a reference.
        if (dlopen(component.soname.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            // Reading dlerror() also clears it, so the result is kept; a null result falls back to
            // the soname.
            const char* error = dlerror();
            throw UserError(component.role + " 无法加载：" + (error != nullptr ? error : component.soname));
        }
    }
    return qVersion();
}

}  // namespace korvex::entry
