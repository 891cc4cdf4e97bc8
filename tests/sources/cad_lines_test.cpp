#include "app/sources/cad_lines.h"

#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "tests/sources/pdf_maker.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvex::sources {
namespace {

using model::Json;

// Views whose images only need a size; one 600 × 800 point page behind them.
struct Frames {
    testing::TempDir dir;
    model::Project project;
    std::string native;

    Frames()
    {
        testing::write_pdf(dir / "cad.pdf", {{.content = "0 0 m 600 800 l S"}});
        native = project.stash(dir / "cad.pdf");
    }

    model::View view(cv::Size size, Json meta)
    {
        model::View v{.image = project.png(cv::Mat(size, CV_8UC1, cv::Scalar(255))), .source = native};
        v.kind = "dxf";
        v.meta = std::move(meta);
        v.meta["native"] = native;
        return v;
    }
};

TEST(RasterRecipe, StoredRecipeIsUsedAsItStands)
{
    Frames f;
    model::View page = f.view({20, 20}, {{"cad_raster", {{"scale", 4.2}, {"origin", {0, 0}}}}});
    Json recipe = raster_recipe(page);
    EXPECT_EQ(recipe, (Json{{"scale", 4.2}, {"origin", {0, 0}}}));
    recipe["origin"][0] = 9;
    EXPECT_EQ(page.meta["cad_raster"]["origin"], Json::array({0, 0}));  // a new record, not the stored one
    // Text holding a number reads as the number; the image size is not compared.
    page.meta["cad_raster"]["scale"] = "4.2";
    EXPECT_EQ(raster_recipe(page)["scale"], 4.2);

    const Json bad[] = {
        {{"scale", 4.2}, {"origin", {12.0, 3}}}, {{"scale", 4.2}, {"origin", {true, 0}}},
        {{"scale", 4.2}, {"origin", {1, 2, 3}}}, {{"scale", 0}, {"origin", {0, 0}}},
        {{"scale", -1}, {"origin", {0, 0}}},     {{"scale", "inf"}, {"origin", {0, 0}}},
        {{"scale", "nan"}, {"origin", {0, 0}}},  {{"scale", 4.2}},
    };
    for (const Json& stored : bad) {
        SCOPED_TRACE(stored.dump());
        page.meta["cad_raster"] = stored;
        EXPECT_EQ(testing::user_error_of([&] { raster_recipe(page); }), "CAD视图坐标记录无效");
    }
}

TEST(RasterRecipe, FollowsTheCutBackToItsParent)
{
    Frames f;
    model::View p = f.view({2520, 3360}, {{"render_scale", 4.2}, {"cad_raster", {{"scale", 4.2}, {"origin", {0, 0}}}}});
    p.uid = "P";
    auto cut_from = [&](const model::View& parent, cv::Size size, Json box, double scale) {
        return f.view(size, {{"render_scale", scale}, {"extraction_source_uid", parent.uid},
                             {"extraction", {{"原图范围_px", std::move(box)}}}});
    };
    model::View e = cut_from(p, {200, 200}, {100, 50, 300, 250}, 4.2);
    e.uid = "E";
    const std::map<std::string, const model::View*> by_id{{"P", &p}, {"E", &e}};
    EXPECT_EQ(raster_recipe(e, by_id), (Json{{"scale", 4.2}, {"origin", {100, 50}}}));
    // Without the map there is no parent: the page decides, and a 200 × 200 image is not the page.
    const std::string stale = "该旧视图缺少准确的CAD坐标，请选择保留的CAD原图调整线宽后重新提取";
    EXPECT_EQ(testing::user_error_of([&] { raster_recipe(e); }), stale);
    // Cropped since: the box no longer matches the image.
    model::View cropped = cut_from(p, {150, 200}, {100, 50, 300, 250}, 4.2);
    EXPECT_EQ(testing::user_error_of([&] { raster_recipe(cropped, by_id); }), stale);
    // A parent at another scale does not qualify.
    model::View other = cut_from(p, {200, 200}, {100, 50, 300, 250}, 4.0);
    EXPECT_EQ(testing::user_error_of([&] { raster_recipe(other, by_id); }), stale);
    // A cut from a cut: origins add up, whole parts toward zero.
    model::View g = cut_from(e, {50, 60}, {10.9, 20.5, 60.9, 80.5}, 4.2);
    EXPECT_EQ(raster_recipe(g, by_id), (Json{{"scale", 4.2}, {"origin", {110, 70}}}));

    // Two views naming each other.
    model::View a = f.view({10, 10}, {{"render_scale", 4.2}, {"extraction_source_uid", "B"}, {"extraction", {{"原图范围_px", {0, 0, 10, 10}}}}});
    model::View b = f.view({10, 10}, {{"render_scale", 4.2}, {"extraction_source_uid", "A"}, {"extraction", {{"原图范围_px", {0, 0, 10, 10}}}}});
    a.uid = "A";
    b.uid = "B";
    EXPECT_EQ(testing::user_error_of([&] { raster_recipe(a, {{"A", &a}, {"B", &b}}); }), "CAD视图的来源记录存在循环");
}

TEST(RasterRecipe, DerivesFromThePageOrRefuses)
{
    Frames f;
    const model::View region = f.view({2016, 2016}, {{"render_scale", 8.4}, {"region_pdf", {60, 80, 300, 320}}});
    EXPECT_EQ(raster_recipe(region), (Json{{"scale", 8.4}, {"origin", {504, 672}}}));
    const model::View page = f.view({2520, 3360}, {{"render_scale", 4.2}});
    EXPECT_EQ(raster_recipe(page), (Json{{"scale", 4.2}, {"origin", {0, 0}}}));
    // No scale: refused before any parent or page is looked at.
    model::View unscaled = f.view({10, 10}, {{"extraction_source_uid", "X"}});
    unscaled.meta.erase("native");
    EXPECT_EQ(testing::user_error_of([&] { raster_recipe(unscaled); }), "该CAD视图缺少绘制比例，请重新导入CAD原图");
}

TEST(CroppedRecipe, MovesTheOriginByTheBox)
{
    Frames f;
    const model::View region = f.view({2016, 2016}, {{"cad_raster", {{"scale", 8.4}, {"origin", {504, 672}}}}});
    const Json expected = {{"scale", 8.4}, {"origin", {514, 692}}};
    EXPECT_EQ(cropped_recipe(region, {10, 20, 110, 220}, f.project), expected);
    EXPECT_EQ(cropped_recipe(region, {10.9, 20.5, 110.9, 220.5}, f.project), expected);
}

}  // namespace
}  // namespace korvex::sources
