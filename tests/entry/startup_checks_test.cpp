/*
 * Checks the system requirements, meaning the Qt version and the pointer width, and the loading of
 * the runtime's shared libraries. The refusal tests pass made-up facts to compatibility_refusal,
 * which returns a message for a refused system and nothing for an accepted one, so they need no
 * old Qt. Others read the machine they run on and need a 64-bit build with the listed libraries
 * installed.
 */
#include "app/entry/startup_checks.h"

#include <QtGlobal>

#include <gtest/gtest.h>

namespace korvex::entry {
namespace {

const char* const LINE_3 = "请升级到受支持的系统版本后再运行；如必须保留旧系统，请联系提供方评估旧系统兼容版。";

TEST(CompatibilityRefusal, AcceptsTheBuiltQtOrNewerIn64Bits)
{
    const QtVersion oldest{6, 4, 2};
    // The first differing number decides: 6.5.0 passes against 6.4.2 despite its lower patch, and
    // 6.3.9 is refused despite its higher one. The 32-bit row has an accepted version, so only the
    // width can refuse it.
    const struct {
        const char* name;
        SystemFacts facts;
        bool refused;
    } CASES[] = {
        {"same_version", {{6, 4, 2}, 64}, false},
        {"newer_patch", {{6, 4, 3}, 64}, false},
        {"newer_minor_lower_patch", {{6, 5, 0}, 64}, false},
        {"newer_major", {{7, 0, 0}, 64}, false},
        {"older_patch", {{6, 4, 1}, 64}, true},
        {"older_minor_higher_patch", {{6, 3, 9}, 64}, true},
        {"older_major", {{5, 15, 9}, 64}, true},
        {"32_bit_process", {{6, 4, 2}, 32}, true},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compatibility_refusal(c.facts, oldest).has_value(), c.refused);
    }
}

TEST(CompatibilityRefusal, MessageHasThreeLinesAndShowsBothFactsRead)
{
    // Only the width fails here; the first line still shows the version read.
    const std::string message = *compatibility_refusal({{6, 4, 2}, 32}, {6, 4, 2});
    EXPECT_EQ(message,
              std::string("当前系统的 Qt 运行库版本为 6.4.2，程序运行环境为 32 位。\n"
                          "本版使用的 Qt 6.4 运行库要求 Qt 6.4.2 或更高版本的 64 位 Linux。\n") +
                  LINE_3);
    // The cut reuses the first line's length from `message`, which fits because both versions and
    // both widths have equally many digits; 6.10.0 would not fit.
    EXPECT_EQ(compatibility_refusal({{6, 3, 0}, 64}, {6, 4, 2})->substr(0, message.find('\n')),
              "当前系统的 Qt 运行库版本为 6.3.0，程序运行环境为 64 位。");
}

TEST(ParseQtVersion, ReadsWhatqVersionGives)
{
    EXPECT_EQ(parse_qt_version("6.4.2"), (QtVersion{6, 4, 2}));
    EXPECT_EQ(parse_qt_version("6.10"), (QtVersion{6, 10, 0}));
    // A field that is no number counts as 0 and the later ones keep their places.
    EXPECT_EQ(parse_qt_version("6.x.1"), (QtVersion{6, 0, 1}));
    EXPECT_EQ(parse_qt_version(""), (QtVersion{0, 0, 0}));
}

TEST(EnsureSupportedSystem, AcceptsThisMachine)
{
    EXPECT_NO_THROW(ensure_supported_system());
    EXPECT_EQ(read_system_facts().pointer_bits, 64);
    // The version of the headers compiled against; qVersion() below gives the library actually
    // loaded.
    EXPECT_EQ(built_qt_version(), (QtVersion{QT_VERSION_MAJOR, QT_VERSION_MINOR, QT_VERSION_PATCH}));
}

TEST(CheckQtRuntime, LoadsEveryComponentAndGivesTheLoadedQtVersion)
{
    EXPECT_EQ(runtime_components().size(), 6u);
    EXPECT_EQ(runtime_components()[3].role, "Qt Core");  // arrays and images before Qt
    const std::string first = check_qt_runtime();
    EXPECT_EQ(first, qVersion());
    EXPECT_EQ(check_qt_runtime(), first);
}

TEST(CheckQtRuntime, StopsAtTheFirstComponentThatWillNotLoad)
{
    // A library that loads, then two that cannot: the loop must get past a success, and the third
    // name would betray an attempt after the failure.
    const std::vector<RuntimeComponent> components = {
        {"数组运算", runtime_components()[0].soname},
        {"图像读写", "libkorvex_missing_image.so.1"},
        {"Qt Core", "libkorvex_missing_qt.so.6"},
    };
    try {
        check_qt_runtime(components);
        // FAIL returns from the test and does not throw, so the handler below cannot swallow it.
        FAIL() << "a missing component loaded";
    } catch (const UserError& e) {
        const std::string message = e.what();
        // rfind from position 0 matches only at the start, so this tests the prefix.
        EXPECT_EQ(message.rfind("图像读写 无法加载：", 0), 0u) << message;
        // The loader's own words, naming the library; the Qt library after it is never tried.
        EXPECT_NE(message.find("libkorvex_missing_image.so.1: cannot open shared object file"), std::string::npos)
            << message;
        EXPECT_EQ(message.find("libkorvex_missing_qt"), std::string::npos);
    }
}

}  // namespace
}  // namespace korvex::entry
