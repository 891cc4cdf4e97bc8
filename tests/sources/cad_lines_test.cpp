/*
 * Checks the arithmetic that ties the pixels of a CAD view to points on its PDF page, and the line
 * width presets used to redraw such views. A recipe holds a scale in pixels per point and an
 * integer pixel origin: raster_recipe finds it for a view, cropped_recipe moves it with a crop,
 * and render_frame draws the part of the page it names. The tests fix the order of sources: a
 * stored recipe, then the chain of parent views, then the page itself.
 */
#include "app/sources/cad_lines.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "tests/sources/pdf_maker.h"
#include "tests/support/test_support.h"
#include <gtest/gtest.h>
#include <limits>
#include <mupdf/fitz.h>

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

    // Writes a blank white image of the wanted size into the project. native is set after meta is
    // assigned, since the assignment replaces the whole record.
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

    // The origin must be exactly two integers: 12.0 is refused for being a float, true for being a
    // boolean. The scale must be finite and above zero, which also rules out the text forms inf
    // and nan.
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
    // The page is 600 x 800 points, so at 4.2 pixels per point the full image is 2520 x 3360.
    model::View p = f.view({2520, 3360}, {{"render_scale", 4.2}, {"cad_raster", {{"scale", 4.2}, {"origin", {0, 0}}}}});
    p.uid = "P";
    // The box is left, top, right, bottom in the parent's pixels. A cut qualifies when the box has
    // the size of the image and both views have the same render scale.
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
    // Boxes, sizes and scales agree here, so following the parents would go round forever if a
    // repeated view were not noticed.
    EXPECT_EQ(testing::user_error_of([&] { raster_recipe(a, {{"A", &a}, {"B", &b}}); }), "CAD视图的来源记录存在循环");
}

TEST(RasterRecipe, DerivesFromThePageOrRefuses)
{
    Frames f;
    // The region is 240 x 240 points, which at 8.4 is the 2016 pixels of the image. Its corner
    // (60, 80) becomes 504 and 672.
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
    // 504 + 10 = 514 and 672 + 20 = 692, while the scale stays. The second box shows that
    // fractions are cut off, not rounded: 10.9 would round to 11.
    EXPECT_EQ(cropped_recipe(region, {10, 20, 110, 220}, f.project), expected);
    EXPECT_EQ(cropped_recipe(region, {10.9, 20.5, 110.9, 220.5}, f.project), expected);
}


struct PresetCase {
    const char* key;
    // The presets are 0.7 times 0.25, 0.5, 1, 1.5 and 2; the minimum is 0.06 times the same
    // factors.
    double scaling;
    double minimum;  // 1/300 inch
};

// The products as double arithmetic gives them: 0.7 * 1.5 is 1.0499999999999998.
const PresetCase PRESET_CASES[] = {
    {"very_thin", 0.175, 0.015},
    {"thin", 0.35, 0.03},
    {"default", 0.7, 0.06},
    {"thick", 1.0499999999999998, 0.09},
    {"very_thick", 1.4, 0.12},
};

class Configuration : public ::testing::TestWithParam<PresetCase> {};

TEST_P(Configuration, ScalesLineweightsByTheFactor)
{
    const dxf::DrawConfig config = configuration(GetParam().key);
    // The doubles are compared exactly, so the table has to hold what the multiplication yields,
    // not the rounded decimal.
    EXPECT_EQ(config.lineweight_scaling, GetParam().scaling);
    EXPECT_EQ(config.min_lineweight, GetParam().minimum);
    EXPECT_EQ(config.lineweight_policy, dxf::DrawConfig{}.lineweight_policy);  // left at the renderer's default
    EXPECT_EQ(config.colour_policy, dxf::ColourPolicy::Black);
    EXPECT_EQ(config.background, (dxf::Rgb{255, 255, 255}));
    EXPECT_EQ(config.max_flattening_distance, 0.005);
}

INSTANTIATE_TEST_SUITE_P(CadLines, Configuration, ::testing::ValuesIn(PRESET_CASES),
                         [](const auto& info) { return std::string(info.param.key); });

TEST(CadLines, UniformIsTheDefaultAndAbsolute)
{
    const dxf::DrawConfig config = configuration();
    EXPECT_EQ(config.lineweight_policy, dxf::LineweightPolicy::Absolute);
    EXPECT_EQ(config.lineweight_scaling, 1.0);
    // 0.05 mm in units of 1/300 inch: 0.05 / 25.4 * 300 = 0.59055.
    EXPECT_EQ(config.min_lineweight, 0.5905511811023623);
    EXPECT_EQ(config.max_flattening_distance, 0.005);
    EXPECT_EQ(PRESETS.front().key, "uniform_005");
    EXPECT_EQ(PRESETS.size(), 6u);
}

TEST(CadLines, UnknownKeysFail)
{
    for (const char* key : {"Thick", "", "uniform_005 ", "medium"})
        EXPECT_EQ(testing::user_error_of([&] { configuration(key); }), "未知的CAD线宽选项") << key;
}

// The whole page at `scale` through MuPDF's own page renderer: the reference the frames must match.
cv::Mat whole_page(const std::filesystem::path& pdf, double scale)
{
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    fz_register_document_handlers(ctx);
    fz_document* doc = fz_open_document(ctx, pdf.string().c_str());
    // The final 0 asks for no alpha, so a pixel is three bytes in RGB order, as the matrix below
    // expects.
    fz_pixmap* pix = fz_new_pixmap_from_page_number(ctx, doc, 0, fz_scale(float(scale), float(scale)),
                                                    fz_device_rgb(ctx), 0);
    // The matrix borrows the pixmap's memory and stride. clone copies the pixels out before the
    // pixmap is dropped; without it the returned image would point to freed memory.
    cv::Mat rgb = cv::Mat(fz_pixmap_height(ctx, pix), fz_pixmap_width(ctx, pix), CV_8UC3, fz_pixmap_samples(ctx, pix),
                          size_t(fz_pixmap_stride(ctx, pix)))
                      .clone();
    // The context goes last, because dropping the pixmap and the document still needs it.
    fz_drop_pixmap(ctx, pix);
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return rgb;
}

struct FrameCase {
    const char* name;
    double scale;
    // Origin and size are in pixels at the given scale. The frames are placed to reach the ink
    // that starts at 210 points: "inside" covers rows 400 to 460 at scale 2, which is 200 to 230
    // points. The last one runs over the page edges, to 620 of 595 and 860 of 842.
    int x, y, width, height;
};

// a3.pdf is a 595 x 842 pt page whose drawing runs from y = 210 to 631 pt, across the whole width.
const FrameCase FRAMES[] = {
    {"top_left_corner", 1.0, 0, 0, 120, 260},
    {"inside", 2.0, 100, 400, 50, 60},
    {"fractional_scale", 1.37, 333, 211, 157, 93},
    {"past_right_and_bottom", 1.0, 500, 560, 120, 300},
};

class RenderFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(RenderFrame, IsTheSamePixelsAsTheWholePage)
{
    const FrameCase& c = GetParam();
    const std::filesystem::path pdf = testing::fixtures_dir() / "pdf" / "a3.pdf";
    nlohmann::ordered_json recipe = {{"scale", c.scale}, {"origin", {c.x, c.y}}};
    const cv::Mat frame = render_frame(pdf, 0, recipe, {c.width, c.height});
    ASSERT_EQ(frame.type(), CV_8UC4);
    ASSERT_EQ(frame.size(), cv::Size(c.width, c.height));
    const cv::Mat page = whole_page(pdf, c.scale);
    int differing = 0, inked = 0;
    for (int j = 0; j < c.height; ++j)
        for (int i = 0; i < c.width; ++i) {
            const cv::Vec4b got = frame.at<cv::Vec4b>(j, i);
            ASSERT_EQ(got[3], 255);
            const int px = c.x + i, py = c.y + j;
            // Past the right or bottom edge there is no page pixel to compare with, so white is
            // expected.
            const bool on_page = px < page.cols && py < page.rows;
            const cv::Vec3b want = on_page ? page.at<cv::Vec3b>(py, px) : cv::Vec3b(255, 255, 255);
            // A difference of up to 8 levels is tolerated, and the sum counts channels, not
            // pixels.
            for (int k = 0; k < 3; ++k)
                differing += std::abs(got[k] - want[k]) > 8;
            inked += want[0] < 200;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(inked, 0);  // the frame shows part of the drawing, so a shift would show
}

INSTANTIATE_TEST_SUITE_P(CadLines, RenderFrame, ::testing::ValuesIn(FRAMES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CadLines, RenderFrameFailures)
{
    const std::filesystem::path pdf = testing::fixtures_dir() / "pdf" / "a3.pdf";
    const nlohmann::ordered_json good = {{"scale", 1.0}, {"origin", {0, 0}}};
    // A malformed recipe is the caller's mistake and raises ProgrammingError; a page number or
    // file that cannot be used raises UserError instead.
    EXPECT_THROW(render_frame(pdf, 0, {{"scale", 1.0}}, {10, 10}), ProgrammingError);
    EXPECT_THROW(render_frame(pdf, 0, {{"scale", 0.0}, {"origin", {0, 0}}}, {10, 10}), ProgrammingError);
    EXPECT_THROW(render_frame(pdf, 0, {{"scale", 1.0}, {"origin", {0, 0, 0}}}, {10, 10}), ProgrammingError);
    EXPECT_THROW(render_frame(pdf, 5, good, {10, 10}), UserError);
    testing::TempDir tmp;
    testing::write_text(tmp / "broken.pdf", "not a pdf");
    EXPECT_THROW(render_frame(tmp / "broken.pdf", 0, good, {10, 10}), UserError);
}

TEST(CadWidthServices, CommitAndPreparationRefusals)
{
    model::Project project;
    model::View cad{.image = "a.png", .source = "a.dxf", .kind = "dxf"};
    cad.meta = {{"native_dxf", {{"layout", "Model"}}}};
    project.views.push_back(cad);
    const std::string uid = project.views[0].uid;

    EXPECT_EQ(commit_change(project, std::nullopt), 0);
    EXPECT_EQ(commit_change(project, std::vector<LineWidthUpdate>{}), 0);
    // The first update names a real view, the second an unknown one. Both must be looked up before
    // either is applied, or the view would already point to b.png when the refusal comes.
    const std::vector<LineWidthUpdate> stale{{uid, "b.png", std::nullopt, {}}, {"gone", "c.png", std::nullopt, {}}};
    EXPECT_EQ(testing::user_error_of([&] { commit_change(project, stale); }), "CAD视图已改变，请重试");
    EXPECT_TRUE(project.history.empty());
    EXPECT_EQ(project.views[0].image, "a.png");  // refused before any view changed

    const std::vector<model::View> targets = project.views;
    EXPECT_EQ(testing::user_error_of(
                  [&] { prepare_change(project, targets, "hairline", NO_PROGRESS, NEVER_CANCEL); }),
              "未知的CAD线宽选项");
    model::View photo{.image = "p.png", .source = "p.jpg"};
    EXPECT_EQ(testing::user_error_of([&] {
                  prepare_change(project, {photo}, "thin", NO_PROGRESS, NEVER_CANCEL);
              }),
              "线宽调整仅适用于DXF和DWG视图");
    // Cancelling gives an empty result here, not an exception.
    EXPECT_FALSE(prepare_change(project, targets, "thin", NO_PROGRESS, [] { return true; }));
}

}  // namespace
}  // namespace korvex::sources
