/*
 * Covers how throw_with_cause attaches a text, and the exception being handled at the time, to a
 * new error, and how these causes are read back.
 */
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvex {
namespace {

TEST(ErrorCauses, ACauseTravelsInsideTheErrorWithoutChangingIt)
{
    try {
        try {
            throw_with_cause(std::runtime_error("short read"), "读取器：Line 3");
        } catch (...) {
            throw_with_cause(UserError("STEP文件无法读取"), "模型文件：/a/b.step");
        }
    } catch (const UserError& error) {  // still caught as its own kind, with its own sentence
        EXPECT_STREQ(error.what(), "STEP文件无法读取");
        EXPECT_EQ(error_kind(error), "korvex::UserError");
        // Causes run from the nearest to the deepest, an error's own cause text coming before the
        // exception it wraps; error_report prints them the other way round, so the root cause
        // comes first.
        EXPECT_EQ(error_causes(error), (std::vector<std::string>{"模型文件：/a/b.step", "short read", "读取器：Line 3"}));
        EXPECT_EQ(error_report(std::current_exception()),
                  "原因：读取器：Line 3\n原因：short read\n原因：模型文件：/a/b.step\n"
                  "korvex::UserError: STEP文件无法读取");
    }
    const UserError plain("文件损坏");
    EXPECT_TRUE(error_causes(plain).empty());
    EXPECT_EQ(error_kind(plain), "korvex::UserError");
    EXPECT_EQ(error_report(std::make_exception_ptr(plain)), "korvex::UserError: 文件损坏");
}

}  // namespace
}  // namespace korvex
