/*
 * Checks which JSON values json_real turns into a double: numbers, booleans and complete decimal
 * text pass, and the rest give an empty optional.
 */
#include "app/model/strict_json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvex::model {
namespace {

TEST(JsonReal, ReadsNumbersAndDecimalText)
{
    struct Case {
        Json value;
        double expected;
    };
    // Surrounding whitespace is tolerated, and underflow such as 1e-400 becomes zero instead of a
    // refusal.
    const Case cases[] = {
        {12, 12.0},          {2.5, 2.5},        {true, 1.0},      {false, 0.0},    {"12", 12.0},
        {" 2.5e1\n", 25.0},  {"+3", 3.0},       {"-0.5", -0.5},   {".5", 0.5},     {"5.", 5.0},
        {"1e-400", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // ASSERT leaves the test here, before an empty optional could be dereferenced below.
        ASSERT_TRUE(json_real(c.value).has_value());
        EXPECT_EQ(*json_real(c.value), c.expected);
    }
    // Non-finite results count as values, so callers needing a finite number must check for that
    // themselves.
    EXPECT_TRUE(std::isinf(*json_real("inf")));
    EXPECT_TRUE(std::isinf(*json_real("1e400")));
    EXPECT_TRUE(std::isnan(*json_real("nan")));
}

TEST(JsonReal, RefusesOtherValues)
{
    for (const Json& value : {Json(nullptr), Json::array({1}), Json::object(), Json("abc"), Json(""), Json("+"),
                              Json("+-1"), Json("1,5"), Json("0x10"), Json("1 2")}) {
        SCOPED_TRACE(value.dump());
        EXPECT_FALSE(json_real(value).has_value());
    }
}

}  // namespace
}  // namespace korvex::model
