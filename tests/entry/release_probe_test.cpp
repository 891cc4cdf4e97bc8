#include "app/entry/release_probe.h"

#include "app/entry/application_lifecycle.h"
#include "app/entry/startup_checks.h"
#include "platform/errors.h"
#include "platform/locks.h"
#include "tests/entry/entry_fixtures.h"

#include <QtGlobal>

#include <gtest/gtest.h>

namespace korvex::entry::release_probe_test {
namespace {

struct LogRecord {
    std::string text;
    std::string context;
};

DiagnoseChecks checks_with(std::vector<LogRecord>& log, std::function<void()> ensure,
                           std::function<std::string()> check_runtime)
{
    return {std::move(ensure), std::move(check_runtime),
            [&log](const std::string& text, const std::string& context) { log.push_back({text, context}); }};
}

TEST(RunDiagnose, ReportsThisMachineAsGoodAndLogsNothing)
{
    std::vector<LogRecord> log;
    testing::BoxRecorder boxes;
    DiagnoseChecks checks = default_diagnose_checks();
    checks.record_error = [&log](const std::string& text, const std::string& context) { log.push_back({text, context}); };

    EXPECT_EQ(run_diagnose(checks), 0);

    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "澜绘通 2.1 正式版 · 运行诊断");
    EXPECT_EQ(boxes.boxes[0].text, std::string("基本运行库检查通过（Qt ") + qVersion() + "）。");
    EXPECT_EQ(boxes.boxes[0].icon, platform::MessageIcon::Information);
    EXPECT_TRUE(log.empty());
}

TEST(RunDiagnose, RefusedSystemEndsTheBoxWithTheRefusal)
{
    const std::string refusal = *compatibility_refusal({{6, 2, 0}, 64}, {6, 4, 2});
    std::vector<LogRecord> log;
    testing::BoxRecorder boxes;
    bool runtime_checked = false;

    const int status = run_diagnose(checks_with(
        log, [&] { throw RuntimeCompatibilityError(refusal); },
        [&] {
            runtime_checked = true;
            return std::string("6.4.2");
        }));

    EXPECT_EQ(status, 1);
    EXPECT_FALSE(runtime_checked);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "运行诊断");
    EXPECT_EQ(boxes.boxes[0].icon, platform::MessageIcon::Critical);
    const std::string& text = boxes.boxes[0].text;
    EXPECT_EQ(text.rfind("运行检查未通过，请查看用户日志。\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - refusal.size()), refusal);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].context, "运行诊断失败");
    EXPECT_EQ(log[0].text, "korvex::entry::RuntimeCompatibilityError: " + refusal);
}

TEST(RunDiagnose, MissingLibraryEndsTheBoxWithTheLoadersMessage)
{
    std::vector<LogRecord> log;
    testing::BoxRecorder boxes;
    const std::vector<RuntimeComponent> components = {{"Qt Widgets", "libkorvex_missing_widgets.so.6"}};

    EXPECT_EQ(run_diagnose(checks_with(log, [] {}, [&] { return check_qt_runtime(components); })), 1);

    ASSERT_EQ(boxes.boxes.size(), 1u);
    const std::string& text = boxes.boxes[0].text;
    EXPECT_NE(text.find("Qt Widgets 无法加载：libkorvex_missing_widgets.so.6"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 9), "directory") << text;  // "...: No such file or directory"
    EXPECT_EQ(log.size(), 1u);
}

TEST(RunDiagnose, LongReportShowsOnlyItsLast1500CharactersButLogsAll)
{
    // 2000 Chinese characters (3 bytes each) and a marker at the end: the cut must fall on a character.
    std::string long_message;
    for (int i = 0; i < 2000; ++i)
        long_message += "长";
    long_message += "END";
    std::vector<LogRecord> log;
    testing::BoxRecorder boxes;

    EXPECT_EQ(run_diagnose(checks_with(log, [&] { throw UserError(long_message); }, [] { return std::string(); })),
              1);

    ASSERT_EQ(boxes.boxes.size(), 1u);
    std::string expected_tail;
    for (int i = 0; i < 1497; ++i)
        expected_tail += "长";
    expected_tail += "END";
    EXPECT_EQ(boxes.boxes[0].text, "运行检查未通过，请查看用户日志。\n" + expected_tail);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, "korvex::UserError: " + long_message);
}

TEST(RunDiagnose, LongCauseChainStillEndsTheBoxWithKindAndMessage)
{
    std::vector<LogRecord> log;
    testing::BoxRecorder boxes;
    const std::string cause(3000, 'c');

    EXPECT_EQ(run_diagnose(checks_with(
                  log, [] {}, [&]() -> std::string { throw_with_cause(UserError("运行库无法加载"), cause); })),
              1);

    ASSERT_EQ(boxes.boxes.size(), 1u);
    const std::string ending = "korvex::UserError: 运行库无法加载";
    const std::string& text = boxes.boxes[0].text;
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].text.find(cause), std::string::npos);
}

TEST(LastCodePoints, CutsOnCharacterBoundaries)
{
    const struct {
        const char* text;
        std::size_t count;
        const char* expected;
    } CASES[] = {
        {"abc", 2, "bc"}, {"abc", 3, "abc"}, {"abc", 10, "abc"}, {"", 5, ""},
        {"主视图", 2, "视图"}, {"a主b", 2, "主b"}, {"x😀y", 2, "😀y"}, {"abc", 0, ""},
    };
    for (const auto& c : CASES)
        EXPECT_EQ(last_code_points(c.text, c.count), c.expected) << c.text << " " << c.count;
}

// The real program: the diagnose mode takes no lock and needs no window, so a running install does not stop it.
TEST(RuntimeProgram, DiagnoseReportsAndEndsWith0)
{
    testing::IsolatedTemp isolated;
    const testing::LockInOtherProcess installer(platform::named_mutex_path(SETUP_MUTEX), true);
    const testing::RunResult result = testing::run_runtime({"diagnose"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.err.find(std::string("澜绘通 2.1 正式版 · 运行诊断: 基本运行库检查通过（Qt ") + qVersion() + "）。"),
              std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace korvex::entry::release_probe_test
