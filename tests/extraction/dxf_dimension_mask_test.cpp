#include "app/extraction/dxf_dimension_mask.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace korvex::extraction {
namespace {

TEST(DxfDimensionMask, EmptyResultBeforeAnyFile)
{
    const std::string missing = "/nonexistent/korvex/drawing.dxf";
    auto view = [&](const std::string& kind, model::Json meta) {
        model::View v{.image = "a.png", .kind = kind};
        v.meta = std::move(meta);
        return v;
    };
    const model::View cases[] = {
        view("photo", {{"native_dxf", missing}}),
        view("pdf", {{"native_dxf", missing}}),
        view("step", {{"native_dxf", missing}}),
        view("dxf", model::Json::object()),
        view("dxf", {{"native_dxf", ""}}),
        view("dxf", {{"native_dxf", missing}, {"remove_dimensions", true}}),
    };
    for (const model::View& v : cases) {
        const DimensionMask m = dxf_dimension_mask(v, {40, 30}, [] { return true; });
        EXPECT_EQ(m.count, 0);
        EXPECT_EQ(m.mask.size(), cv::Size(40, 30));
        EXPECT_EQ(m.mask.type(), CV_8UC1);
        EXPECT_EQ(cv::countNonZero(m.mask), 0);
    }
}

TEST(DxfDimensionMask, DrawingsAreNotReadYet)
{
    // Until the DXF reader is part of the program, a CAD view with its drawing fails as a user error, which page
    // analysis turns into its warning and goes on without the mask.
    model::View v{.image = "a.png", .kind = "dxf"};
    v.meta = {{"native_dxf", (testing::fixtures_dir() / "dxf" / "a3.dxf").string()}};
    EXPECT_THROW(dxf_dimension_mask(v, {40, 30}), UserError);
}

}  // namespace
}  // namespace korvex::extraction
