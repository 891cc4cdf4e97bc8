/*
 * Tests how errors leave the program: guarded() passes whatever its body throws to a replaceable
 * handler, throw_os_error() picks an exception type from an errno value, and message boxes go to a
 * replaceable sink. Handler and sink outlive a single test, so each test that installs one keeps
 * the previous one and puts it back.
 */
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace korvex {
namespace {

TEST(Guarded, HandsEveryErrorToTheHandlerWithItsContext)
{
    std::vector<std::pair<std::string, std::string>> seen;
    // The lambda captures seen by reference, so the previous handler must be back before this test
    // returns.
    auto previous = set_unhandled_error_handler([&](std::exception_ptr error, const char* context) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            seen.emplace_back(context, e.what());
        } catch (...) {
            // Reached by the thrown 42, which is no std::exception and so has no what() to record.
            seen.emplace_back(context, "?");
        }
    });
    guarded([] { throw UserError("无法保存项目。"); });
    guarded([] { throw 42; }, "后台线程异常");
    // A body that does not throw must not reach the handler, hence two entries after three calls.
    guarded([] {});
    set_unhandled_error_handler(previous);
    ASSERT_EQ(seen.size(), 2u);
    // The first call named no context, so the default one is expected here.
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"未处理异常", "无法保存项目。"}));
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"后台线程异常", "?"}));
}

TEST(Guarded, AThrowingHandlerDoesNotEscape)
{
    auto previous = set_unhandled_error_handler([](std::exception_ptr, const char*) { throw 1; });
    EXPECT_NO_THROW(guarded([] { throw UserError("x"); }));
    set_unhandled_error_handler(previous);
}

TEST(ErrorKinds, SentencesAndHierarchy)
{
    EXPECT_THROW(throw_os_error("读取文件", "/x", ENOENT), MissingFile);
    try {
        throw_os_error("读取文件", "/x", EACCES);
    } catch (const OsError& e) {
        EXPECT_EQ(e.error_number(), EACCES);
        // rfind with position 0 tests for a prefix; the text after the bracket is left open.
        EXPECT_EQ(std::string(e.what()).rfind("无法读取文件：/x（", 0), 0u);
    }
    // Catching user errors must never swallow a cancel.
    EXPECT_FALSE((std::is_base_of_v<UserError, Interrupted>));
    EXPECT_FALSE((std::is_base_of_v<UserError, ProgrammingError>));
    EXPECT_TRUE((std::is_base_of_v<UserError, MissingFile>));
    EXPECT_TRUE((std::is_base_of_v<UserError, TimedOut>));
    EXPECT_EQ(std::string(Interrupted().what()).rfind("已取消", 0), 0u);
}

TEST(MessageBox, SinkReceivesTheBox)
{
    std::vector<platform::MessageBoxRequest> shown;
    auto previous = platform::set_message_box_sink([&](const platform::MessageBoxRequest& r) { shown.push_back(r); });
    platform::show_message_box("澜绘通", "澜绘通启动失败，请在开始菜单运行诊断，或重新安装。");
    platform::set_message_box_sink(previous);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "澜绘通");
    // The call passed no icon, so this pins the default.
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Critical);
}

}  // namespace
}  // namespace korvex
