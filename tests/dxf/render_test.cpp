#include "app/sources/dxf/dxf.h"
#include "tests/dxf/dxf_test_support.h"
#include "tests/dxf/pdf_raster.h"
#include "tests/support/hang_guard.h"
#include "tests/support/test_support.h"

#include <QBuffer>
#include <QByteArray>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numbers>

namespace korvex::sources::dxf::render_test {
namespace {

using testing::concat;
using testing::dxf_drawing;
using testing::line_tags;
using testing::repeated;
using testing::Tags;

// A front end that keeps what the hooks see.
class Recording : public Frontend {
public:
    Recording(const RenderContext& context, Backend& backend, DrawConfig config) : Frontend(context, backend, config) {}
    std::vector<std::string> skipped;
    std::vector<double> lineweights;
    bool thin_polylines = false;

protected:
    void override_properties(const Entity& entity, Properties& properties) override
    {
        Frontend::override_properties(entity, properties);
        lineweights.push_back(properties.lineweight_mm);
    }
    void draw_polyline_entity(const Entity& entity, const Properties& properties) override
    {
        if (!thin_polylines)
            return Frontend::draw_polyline_entity(entity, properties);
        if (!has_width(entity) || entity.type != "LWPOLYLINE")
            return Frontend::draw_polyline_entity(entity, properties);
        Entity copy = entity;  // the document stays as it was
        copy.set(43, "0");
        std::vector<PolylinePoint> points = lwpolyline_points(copy);
        for (PolylinePoint& p : points)
            p.start_width = p.end_width = 0;
        set_lwpolyline_points(copy, points);
        Frontend::draw_polyline_entity(copy, properties);
    }
    void skip_entity(const Entity& entity, const std::string& message) override
    {
        skipped.push_back(entity.type + ": " + message);
    }
};

struct Rendered {
    QByteArray pdf;
    Box box;
    std::vector<std::string> skipped;
    std::vector<double> lineweights;
};

std::vector<const Entity*> pointers(const Layout& layout)
{
    std::vector<const Entity*> list;
    for (const Entity& e : layout.entities)
        list.push_back(&e);
    return list;
}

// The layout drawn onto a page whose longer side is 300 mm, the extents filling it.
Rendered render(const Document& doc, const std::string& layout_name = "Model", DrawConfig config = {},
                bool thin_polylines = false)
{
    RenderContext context(doc);
    const Layout& layout = doc.layout(layout_name);
    Rendered out;
    out.box = extents(context, pointers(layout), config);
    PdfBackend pdf;
    Recording frontend(context, pdf, config);
    frontend.thin_polylines = thin_polylines;
    frontend.draw_layout(layout);
    out.skipped = frontend.skipped;
    out.lineweights = frontend.lineweights;
    if (!out.box.empty() && out.box.width() > 0 && out.box.height() > 0) {
        const double m = std::max(out.box.width(), out.box.height());
        out.pdf = pdf.page(300 * out.box.width() / m, 300 * out.box.height() / m, out.box);
    }
    if (const char* dump = std::getenv("KORVEX_DXF_DUMP")) {  // for looking at pages by hand
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        std::ofstream(std::string(dump) + "/" + name + ".pdf", std::ios::binary)
            .write(out.pdf.constData(), out.pdf.size());
    }
    return out;
}

Box box_of(const Tags& entities, const Tags& blocks = {})
{
    const Document doc = read_bytes(dxf_drawing(entities, {}, blocks));
    RenderContext context(doc);
    return extents(context, pointers(doc.model_space()));
}

std::string fixture(const std::string& name)
{
    return (testing::fixtures_dir() / "dxf" / name).string();
}

// ------------------------------------------------------------------------------------------------------------
// Extents are solved, not sampled: worked out by hand in each row.

struct ExtentsCase {
    const char* name;
    Tags entities;
    Tags blocks;
    Box expected;
};

const Tags BLOCK_A = {{0, "BLOCK"}, {2, "A"}, {70, "0"}, {10, "0"}, {20, "0"},
                      {0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {0, "ENDBLK"}};
const Tags BLOCK_B = concat({BLOCK_A, {{0, "BLOCK"}, {2, "B"}, {70, "0"}, {10, "0"}, {20, "0"},
                                       {0, "INSERT"}, {8, "0"}, {2, "A"}, {10, "1"}, {20, "1"}, {0, "ENDBLK"}}});

const ExtentsCase EXTENTS[] = {
    {"circle", {{0, "CIRCLE"}, {8, "0"}, {10, "5"}, {20, "5"}, {40, "10"}}, {}, {-5, -5, 15, 15}},
    // 0..90 degrees of the unit circle: the quarter in the first quadrant.
    {"quarter_arc", {{0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "1"}, {50, "0"}, {51, "90"}}, {}, {0, 0, 1, 1}},
    // 45..135: the top of the circle is inside the sweep.
    {"top_arc", {{0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "2"}, {50, "45"}, {51, "135"}}, {},
     {-std::sqrt(2.0), std::sqrt(2.0), std::sqrt(2.0), 2}},
    // Major axis (3, 4), ratio 0.5 -> minor (-2, 1.5): half extents sqrt(9 + 4) and sqrt(16 + 2.25).
    {"rotated_ellipse", {{0, "ELLIPSE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "3"}, {21, "4"}, {40, "0.5"}}, {},
     {-std::sqrt(13.0), -std::sqrt(18.25), std::sqrt(13.0), std::sqrt(18.25)}},
    // Bulge 1 from (0, 0) to (2, 0) is a counter-clockwise half circle, below the chord.
    {"bulge", {{0, "LWPOLYLINE"}, {8, "0"}, {90, "2"}, {70, "0"}, {10, "0"}, {20, "0"}, {42, "1"}, {10, "2"}, {20, "0"}},
     {}, {0, -1, 2, 0}},
    // Extrusion (0, 0, -1) mirrors x: the centre (5, 0) lies at (-5, 0).
    {"mirrored_ocs", {{0, "CIRCLE"}, {8, "0"}, {10, "5"}, {20, "0"}, {40, "1"}, {210, "0"}, {220, "0"}, {230, "-1"}},
     {}, {-6, -1, -4, 1}},
    // Line (0,0)-(1,0) scaled 2 and turned 90 degrees at (10, 10).
    {"insert", {{0, "INSERT"}, {8, "0"}, {2, "A"}, {10, "10"}, {20, "10"}, {41, "2"}, {42, "2"}, {50, "90"}},
     BLOCK_A, {10, 10, 10, 12}},
    // B puts A at (1, 1); B at (100, 0) scaled 3: (103, 3)-(106, 3).
    {"nested_insert", {{0, "INSERT"}, {8, "0"}, {2, "B"}, {10, "100"}, {20, "0"}, {41, "3"}, {42, "3"}}, BLOCK_B,
     {103, 3, 106, 3}},
    // Three columns 10 apart, two rows 5 apart.
    {"array", {{0, "INSERT"}, {8, "0"}, {2, "A"}, {10, "0"}, {20, "0"}, {70, "3"}, {71, "2"}, {44, "10"}, {45, "5"}},
     BLOCK_A, {0, 0, 21, 5}},
    {"solid", {{0, "SOLID"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "4"}, {21, "0"}, {12, "0"}, {22, "3"}}, {},
     {0, 0, 4, 3}},
    // Endless lines have no extents of their own.
    {"endless_lines", concat({line_tags(0, 0, 3, 2),
                              {{0, "XLINE"}, {8, "0"}, {10, "50"}, {20, "50"}, {11, "1"}, {21, "1"}},
                              {{0, "RAY"}, {8, "0"}, {10, "-9"}, {20, "0"}, {11, "0"}, {21, "-1"}}}),
     {}, {0, 0, 3, 2}},
    // Two elements at offsets 0 and 1 along the miter (0, 1), through (0, 0) and (10, 0).
    {"mline", {{0, "MLINE"}, {8, "0"}, {40, "1"}, {70, "0"}, {71, "0"}, {72, "2"}, {73, "2"}, {10, "0"}, {20, "0"},
               {11, "0"}, {21, "0"}, {12, "1"}, {22, "0"}, {13, "0"}, {23, "1"},
               {74, "1"}, {41, "0"}, {75, "0"}, {74, "1"}, {41, "1"}, {75, "0"},
               {11, "10"}, {21, "0"}, {12, "1"}, {22, "0"}, {13, "0"}, {23, "1"},
               {74, "1"}, {41, "0"}, {75, "0"}, {74, "1"}, {41, "1"}, {75, "0"}},
     {}, {0, 0, 10, 1}},
};

class Extents : public ::testing::TestWithParam<ExtentsCase> {};

TEST_P(Extents, AreExact)
{
    const ExtentsCase& c = GetParam();
    const Box box = box_of(c.entities, c.blocks);
    EXPECT_NEAR(box.xmin, c.expected.xmin, 1e-9);
    EXPECT_NEAR(box.ymin, c.expected.ymin, 1e-9);
    EXPECT_NEAR(box.xmax, c.expected.xmax, 1e-9);
    EXPECT_NEAR(box.ymax, c.expected.ymax, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Dxf, Extents, ::testing::ValuesIn(EXTENTS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DxfExtents, SplineStaysWithinItsControlHull)
{
    // A clamped cubic through (0,0) and (3,0) with control points above: the top lies below the hull's 2.
    const Tags spline = {{0, "SPLINE"}, {8, "0"}, {71, "3"}, {72, "8"}, {73, "4"},
                         {40, "0"}, {40, "0"}, {40, "0"}, {40, "0"}, {40, "1"}, {40, "1"}, {40, "1"}, {40, "1"},
                         {10, "0"}, {20, "0"}, {10, "1"}, {20, "2"}, {10, "2"}, {20, "2"}, {10, "3"}, {20, "0"}};
    const Box box = box_of(spline);
    EXPECT_NEAR(box.xmin, 0, 1e-9);
    EXPECT_NEAR(box.xmax, 3, 1e-9);
    EXPECT_NEAR(box.ymax, 1.5, 0.01);  // B(1/2) = (1/8)(0) + (3/8)(2) + (3/8)(2) + 0 = 1.5
}

TEST(DxfExtents, TextHasItsCapHeight)
{
    const Box latin = box_of({{0, "TEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "10"}, {1, "HEH"}});
    EXPECT_NEAR(latin.ymin, 0, 0.3);
    EXPECT_NEAR(latin.ymax, 10, 0.3);
    EXPECT_GT(latin.width(), 15);
    const Box chinese = box_of({{0, "TEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "10"}, {1, "中文"}});
    EXPECT_GT(chinese.width(), 2 * 10);  // CJK glyphs are about square and taller than capitals
    EXPECT_GT(chinese.height(), 10);
    // Centred text (72 = 1) is centred on its second point.
    const Box centred = box_of({{0, "TEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "100"}, {21, "0"},
                                {40, "10"}, {72, "1"}, {1, "HEH"}});
    EXPECT_NEAR((centred.xmin + centred.xmax) / 2, 100, 1.0);
}

TEST(DxfExtents, MtextLinesStackDownFromTheTopLeft)
{
    const Box one = box_of({{0, "MTEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "5"}, {71, "1"}, {1, "ABC"}});
    const Box two =
        box_of({{0, "MTEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "5"}, {71, "1"}, {1, "{\\fArial|b0;ABC}\\PDEF"}});
    EXPECT_NEAR(one.ymax, 0, 0.3);
    EXPECT_NEAR(one.ymin, -5, 0.3);
    EXPECT_NEAR(two.ymin, -5 - 5 * 5.0 / 3.0, 0.3);  // a second line one pitch (5/3 height) lower
    EXPECT_NEAR(one.width(), two.width(), 1.0);       // the font code is not drawn
}

TEST(DxfExtents, LayersOffAndFrozenDrawNothing)
{
    std::string file = dxf_drawing(concat({line_tags(0, 0, 10, 10, "SHOWN"), line_tags(0, 0, 50, 50, "OFF")}), {}, {},
                                   {"0", "SHOWN", "OFF"});
    Document doc = read_bytes(file);
    doc.switch_layer_off("OFF");
    RenderContext context(doc);
    const Box box = extents(context, pointers(doc.model_space()));
    EXPECT_DOUBLE_EQ(box.xmax, 10);
}

// ------------------------------------------------------------------------------------------------------------
// Hostile structure: drawing ends, with a report, never a hang or a crash.

TEST(DxfRender, SelfReferencingAndDeepBlocksAreSkipped)
{
    const Tags blocks = {
        {0, "BLOCK"}, {2, "LOOP"}, {70, "0"}, {10, "0"}, {20, "0"},
        {0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"},
        {0, "INSERT"}, {8, "0"}, {2, "LOOP"}, {10, "1"}, {20, "0"}, {0, "ENDBLK"},
    };
    const Tags insert = {{0, "INSERT"}, {8, "0"}, {2, "LOOP"}, {10, "0"}, {20, "0"}};
    const Document doc = read_bytes(dxf_drawing(insert, {}, blocks));
    const Rendered out = render(doc);
    ASSERT_EQ(out.skipped.size(), 1u);
    EXPECT_NE(out.skipped[0].find("引用了自身"), std::string::npos);
    EXPECT_DOUBLE_EQ(out.box.xmax, 1);  // the block's own line is drawn once

    // A chain of 40 blocks, each inserting the next: deeper than the limit.
    Tags chain;
    for (int i = 0; i < 40; ++i) {
        chain.insert(chain.end(), {{0, "BLOCK"}, {2, "B" + std::to_string(i)}, {70, "0"}, {10, "0"}, {20, "0"},
                                   {0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}});
        if (i + 1 < 40)
            chain.insert(chain.end(),
                         {{0, "INSERT"}, {8, "0"}, {2, "B" + std::to_string(i + 1)}, {10, "0"}, {20, "0"}});
        chain.push_back({0, "ENDBLK"});
    }
    const Tags top = {{0, "INSERT"}, {8, "0"}, {2, "B0"}, {10, "0"}, {20, "0"}};
    const Rendered deep = render(read_bytes(dxf_drawing(top, {}, chain)));
    ASSERT_EQ(deep.skipped.size(), 1u);
    EXPECT_NE(deep.skipped[0].find("嵌套超过"), std::string::npos);
}

TEST(DxfRender, HugeArraysAndUnknownTypesAreReported)
{
    const Tags entities = concat({
        {{0, "INSERT"}, {8, "0"}, {2, "A"}, {10, "0"}, {20, "0"}, {70, "30000"}, {71, "30000"}, {44, "1"}, {45, "1"}},
        {{0, "3DSOLID"}, {8, "0"}},
        {{0, "INSERT"}, {8, "0"}, {2, "NOWHERE"}, {10, "0"}, {20, "0"}},
        line_tags(0, 0, 1, 1),
    });
    const Rendered out = render(read_bytes(dxf_drawing(entities, {}, BLOCK_A)));
    EXPECT_EQ(out.skipped.size(), 3u);
    EXPECT_DOUBLE_EQ(out.box.xmax, 1);
}

// ------------------------------------------------------------------------------------------------------------
// Pages: pixels where the drawing has lines, and only there.

// At 72 dpi a page of 300 mm is 850 pixels: drawing unit u of a 100-unit drawing lies at pixel 8.5 u.
TEST(DxfRender, LinesLandOnTheirPixels)
{
    const Tags frame = concat({line_tags(0, 0, 100, 0), line_tags(100, 0, 100, 100), line_tags(100, 100, 0, 100),
                               line_tags(0, 100, 0, 0), line_tags(25, 0, 25, 100)});
    const Rendered out = render(read_bytes(dxf_drawing(frame)));
    const testing::RasterPage page = testing::rasterize(out.pdf, 72);
    EXPECT_NEAR(page.width_pt, 300 / 25.4 * 72, 0.01);
    EXPECT_NEAR(page.height_pt, 300 / 25.4 * 72, 0.01);
    EXPECT_GT(testing::dark_pixels(page.rgb, {212, 300, 1, 250}) + testing::dark_pixels(page.rgb, {211, 300, 1, 250}),
              200);                                                  // x = 25 -> 212.6
    EXPECT_EQ(testing::dark_pixels(page.rgb, {100, 300, 1, 250}), 0);  // x = 11.8: nothing
    EXPECT_EQ(testing::dark_pixels(page.rgb, {420, 300, 10, 250}), 0);
}

TEST(DxfRender, WidePolylinesFillTheirWidthUnlessThinned)
{
    // A 100-unit line with width 10 beside a thin frame that fixes the extents.
    const Tags entities = concat({
        {{0, "LWPOLYLINE"}, {8, "0"}, {90, "2"}, {70, "0"}, {43, "10"}, {10, "0"}, {20, "50"}, {10, "100"}, {20, "50"}},
        line_tags(0, 0, 100, 0), line_tags(0, 100, 100, 100),
    });
    const Document doc = read_bytes(dxf_drawing(entities));
    const testing::RasterPage wide = testing::rasterize(render(doc).pdf, 72);
    const testing::RasterPage thin = testing::rasterize(render(doc, "Model", {}, true).pdf, 72);
    // Width 10 units = 85 pixels; a column through the middle.
    EXPECT_NEAR(testing::dark_pixels(wide.rgb, {425, 200, 1, 450}), 85, 3);
    EXPECT_LE(testing::dark_pixels(thin.rgb, {425, 200, 1, 450}), 3);
}

TEST(DxfRender, HatchesFillAroundIslands)
{
    // Square 0..100 with a square hole 40..60, solid; and a 45 degree line pattern in 0..100 x 120..220.
    const Tags solid = {{0, "HATCH"}, {8, "0"}, {10, "0"}, {20, "0"}, {2, "SOLID"}, {70, "1"}, {71, "0"}, {91, "2"},
                        {92, "2"}, {72, "0"}, {73, "1"}, {93, "4"},
                        {10, "0"}, {20, "0"}, {10, "100"}, {20, "0"}, {10, "100"}, {20, "100"}, {10, "0"}, {20, "100"},
                        {97, "0"},
                        {92, "2"}, {72, "0"}, {73, "1"}, {93, "4"},
                        {10, "40"}, {20, "40"}, {10, "60"}, {20, "40"}, {10, "60"}, {20, "60"}, {10, "40"}, {20, "60"},
                        {97, "0"}, {75, "0"}, {76, "1"}, {98, "0"}};
    const Tags pattern = {{0, "HATCH"}, {8, "0"}, {10, "0"}, {20, "0"}, {2, "ANSI31"}, {70, "0"}, {71, "0"}, {91, "1"},
                          {92, "1"}, {93, "4"},
                          {72, "1"}, {10, "0"}, {20, "120"}, {11, "100"}, {21, "120"},
                          {72, "1"}, {10, "100"}, {20, "120"}, {11, "100"}, {21, "220"},
                          {72, "1"}, {10, "100"}, {20, "220"}, {11, "0"}, {21, "220"},
                          {72, "1"}, {10, "0"}, {20, "220"}, {11, "0"}, {21, "120"},
                          {97, "0"}, {75, "0"}, {76, "1"}, {52, "0"}, {41, "1"}, {77, "0"}, {78, "1"},
                          {53, "45"}, {43, "0"}, {44, "0"}, {45, "-7.0710678"}, {46, "7.0710678"}, {79, "0"},
                          {98, "0"}};
    const Rendered out = render(read_bytes(dxf_drawing(concat({solid, pattern}))));
    // Box 0..100 x 0..220: 220 units = 850 px, so 3.864 px per unit; y = 0 at the bottom (row 850).
    const testing::RasterPage page = testing::rasterize(out.pdf, 72);
    const double k = 850.0 / 220;
    const auto px = [&](double x, double y) { return cv::Point(int(x * k), int(850 - y * k)); };
    EXPECT_EQ(testing::dark_pixels(page.rgb, cv::Rect(px(45, 55), px(55, 45))), 0);  // the island
    const cv::Rect ring(px(10, 30), px(30, 10));
    EXPECT_EQ(testing::dark_pixels(page.rgb, ring), ring.area());
    // Lines 10 units apart across 45 degrees are 10 sqrt(2) apart along a row: about 6.9 in 98 units.
    const int row = px(0, 170).y;
    int runs = 0;
    for (int x = 2; x < int(98 * k); ++x) {
        const cv::Vec3b a = page.rgb.at<cv::Vec3b>(row, x - 1), b = page.rgb.at<cv::Vec3b>(row, x);
        runs += a[0] >= 128 && b[0] < 128;
    }
    EXPECT_NEAR(runs, 98 / (10 * std::sqrt(2.0)), 1);
}

TEST(DxfRender, ColourPolicyAndLineweights)
{
    const Tags red = {{0, "LINE"}, {8, "0"}, {62, "1"}, {370, "50"}, {10, "0"}, {20, "50"}, {11, "100"}, {21, "50"}};
    const Document doc = read_bytes(dxf_drawing(concat({red, line_tags(0, 0, 0, 100)})));
    const Rendered native = render(doc);
    const cv::Vec3b pixel = testing::rasterize(native.pdf, 72).rgb.at<cv::Vec3b>(425, 425);
    EXPECT_GT(pixel[0], 200);
    EXPECT_LT(pixel[1], 80);
    EXPECT_EQ(native.lineweights, (std::vector<double>{0.5, 0.25}));  // own weight; the default
    DrawConfig black;
    black.colour_policy = ColourPolicy::Black;
    const cv::Vec3b dark = testing::rasterize(render(doc, "Model", black).pdf, 72).rgb.at<cv::Vec3b>(425, 425);
    EXPECT_LT(dark[0], 80);
}

TEST(DxfRender, ColourIndexOutsideTheTableIsTheForeground)
{
    const Rgb white{255, 255, 255};
    struct Case {
        int index;
        Rgb expected;
    };
    const Case cases[] = {
        {1, {255, 0, 0}},   {-1, {255, 0, 0}},  // a layer switched off keeps its colour
        {250, {51, 51, 51}}, {251, {91, 91, 91}}, {255, white}, {-255, white},  // the greys end in white
        {256, white},        {300, white},         {-300, white},
        {1 << 30, white},    {std::numeric_limits<int>::max(), white}, {std::numeric_limits<int>::min(), white},
    };
    for (const Case& c : cases) {
        const Rgb got = aci_colour(c.index);
        EXPECT_TRUE(got == c.expected) << c.index << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b);
    }
}

TEST(DxfRender, PaperLayoutShowsModelThroughViewport)
{
    // Model: a circle of radius 10 at (50, 50). Paper: a viewport centred at (100, 100), 80 x 80, showing a model
    // view 40 high around (50, 50): scale 2, so the circle is radius 20 around (100, 100).
    const std::string file = testing::dxf_tags(concat({
        {{0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "BLOCK_RECORD"},
         {0, "BLOCK_RECORD"}, {5, "1F"}, {2, "*Model_Space"}, {0, "BLOCK_RECORD"}, {5, "1E"}, {2, "*Paper_Space"},
         {0, "ENDTAB"}, {0, "ENDSEC"}},
        {{0, "SECTION"}, {2, "ENTITIES"}},
        {{0, "CIRCLE"}, {8, "0"}, {10, "50"}, {20, "50"}, {40, "10"}},
        {{0, "VIEWPORT"}, {8, "0"}, {67, "1"}, {10, "100"}, {20, "100"}, {40, "80"}, {41, "80"}, {68, "1"}, {69, "2"},
         {12, "50"}, {22, "50"}, {17, "0"}, {27, "0"}, {45, "40"}},
        {{0, "ENDSEC"}, {0, "SECTION"}, {2, "OBJECTS"}, {0, "DICTIONARY"}, {5, "C"}, {330, "0"}},
        {{0, "LAYOUT"}, {5, "40"}, {100, "AcDbLayout"}, {1, "Sheet"}, {71, "1"}, {330, "1E"}},
        {{0, "ENDSEC"}, {0, "EOF"}},
    }));
    const Document doc = read_bytes(file);
    const Rendered out = render(doc, "Sheet");
    // The viewport's border 60..140; inside it the circle, radius 20 around (100, 100).
    EXPECT_NEAR(out.box.xmin, 60, 1e-9);
    EXPECT_NEAR(out.box.xmax, 140, 1e-9);
    const testing::RasterPage page = testing::rasterize(out.pdf, 72);  // 850 px for 80 units
    const int circle_left = int((80 - 60) * 850.0 / 80);
    EXPECT_GT(testing::dark_pixels(page.rgb, {circle_left - 2, 400, 5, 50}, 200), 0);
    EXPECT_EQ(testing::dark_pixels(page.rgb, {100, 400, 50, 50}, 200), 0);  // between border and circle
}

struct ViewCase {
    const char* name;
    double wx, wy, wz;  // view direction
    Vec2 corner;        // where the model point (2, 3) lands, seen from the target (10, 20, 0)
};

const ViewCase VIEWS[] = {
    {"plan", 0, 0, 1, {-8, -17}},
    {"plan_unnormalised", 0, 0, 5, {-8, -17}},
    {"from_below", 0, 0, -1, {8, -17}},  // x mirrored
    {"front", 0, -1, 0, {-8, 0}},        // the flat drawing seen edge on: every point at height 0
    {"right", 1, 0, 0, {-17, 0}},
    // From (1, -1, 1): x along (1, 1, 0) / sqrt 2, y along (-1, 1, 2) / sqrt 6.
    {"isometric", 1, -1, 1, {(-8 - 17) / std::sqrt(2.0), (8 - 17) / std::sqrt(6.0)}},
};

class ViewProjection : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ViewProjection, MapsTheDrawingPlane)
{
    const ViewCase& c = GetParam();
    Entity viewport;
    viewport.type = "VIEWPORT";
    viewport.tags = {{16, std::to_string(c.wx)}, {26, std::to_string(c.wy)}, {36, std::to_string(c.wz)},
                     {17, "10"}, {27, "20"}, {37, "0"}};
    const Vec2 mapped = view_projection(viewport).map({2, 3});
    EXPECT_NEAR(mapped.x, c.corner.x, 1e-9);
    EXPECT_NEAR(mapped.y, c.corner.y, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Dxf, ViewProjection, ::testing::ValuesIn(VIEWS),
                         [](const auto& info) { return std::string(info.param.name); });

struct FixtureCase {
    const char* file;
    const char* layout;
};

const FixtureCase FIXTURE_PAGES[] = {
    {"A4V.dxf", "Model"}, {"A4_1_draw.dxf", "Model"}, {"Complete-Lib-V.dxf", "Model"},
    {"Valve-ECF80.dxf", "Model"}, {"a3.dxf", "Model"}, {"hammer-sheet.dxf", "Model"},
    {"linkrods-sheet.dxf", "Model"}, {"lm_29.dxf", "Model"}, {"screw-sheet.dxf", "Model"},
};

class RenderFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(RenderFixture, DrawsAPage)
{
    Document doc = read_file(fixture(GetParam().file));
    audit(doc);
    const Rendered out = render(doc, GetParam().layout);
    ASSERT_FALSE(out.pdf.isEmpty());
    // Thin lines on a coarse raster are grey: count every inked pixel.
    const testing::RasterPage page = testing::rasterize(out.pdf, 36);
    const int ink = testing::dark_pixels(page.rgb, {0, 0, page.rgb.cols, page.rgb.rows}, 250);
    EXPECT_GT(ink, 1000);
    EXPECT_LT(ink, int(page.rgb.total() / 2));
}

INSTANTIATE_TEST_SUITE_P(Dxf, RenderFixture, ::testing::ValuesIn(FIXTURE_PAGES),
                         [](const auto& info) { return testing::test_name(info.param.file); });

}  // namespace
}  // namespace korvex::sources::dxf::render_test

namespace korvex::sources::dxf::render_test {
namespace {

TEST(DxfPolyline, WidthsReadAndReplacedOnACopy)
{
    const Tags entities = {
        {0, "LWPOLYLINE"}, {8, "0"}, {90, "2"}, {70, "0"}, {43, "0"},
        {10, "0"}, {20, "0"}, {40, "1"}, {41, "2"}, {42, "0.5"}, {10, "3"}, {20, "4"},
        {0, "POLYLINE"}, {8, "0"}, {66, "1"}, {70, "0"}, {40, "0"}, {41, "0"},
        {0, "VERTEX"}, {8, "0"}, {10, "0"}, {20, "0"}, {0, "VERTEX"}, {8, "0"}, {10, "1"}, {20, "0"}, {40, "2"},
        {0, "SEQEND"},
        {0, "POLYLINE"}, {8, "0"}, {66, "1"}, {70, "8"}, {40, "5"},
        {0, "VERTEX"}, {8, "0"}, {10, "0"}, {20, "0"}, {0, "SEQEND"},
    };
    const Document doc = read_bytes(dxf_drawing(entities));
    const auto& list = doc.model_space().entities;
    const std::vector<PolylinePoint> points = lwpolyline_points(list[0]);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].start_width, 1);
    EXPECT_EQ(points[0].end_width, 2);
    EXPECT_EQ(points[0].bulge, 0.5);
    EXPECT_EQ(points[1].x, 3);
    EXPECT_TRUE(has_width(list[0]));
    EXPECT_TRUE(has_width(list[1]));    // a vertex width
    EXPECT_FALSE(has_width(list[2]));   // 3-D polylines have no widths
    EXPECT_TRUE(is_2d_polyline(list[1]));
    EXPECT_FALSE(is_2d_polyline(list[2]));

    Entity copy = list[0];
    std::vector<PolylinePoint> thin = points;
    for (PolylinePoint& p : thin)
        p.start_width = p.end_width = 0;
    set_lwpolyline_points(copy, thin);
    EXPECT_FALSE(has_width(copy));
    EXPECT_EQ(lwpolyline_points(copy)[0].bulge, 0.5);  // arcs stay arcs
    EXPECT_EQ(copy.integer(90), 2);
    EXPECT_TRUE(has_width(list[0]));  // the original is untouched
}

}  // namespace
}  // namespace korvex::sources::dxf::render_test

namespace korvex::sources::dxf::render_test {
namespace {

struct DashCase {
    const char* name;
    std::vector<double> dashes;
    std::vector<double> on_off;
    double offset;
};

const DashCase DASHES[] = {
    {"dash_gap", {2, -1}, {2, 1}, 0},
    {"dash_dot", {2, -1, 0, -1}, {2, 1, 0, 1}, 0},
    // Starts with a gap: the turned pattern {2, 1} begins 1 unit into the original, so the line starts 2 in.
    {"leading_gap", {-1, 2}, {2, 1}, 2},
    // Ends with a dash: it joins the first one, which then begins 1 unit early.
    {"trailing_dash", {2, -1, 1}, {3, 1}, 1},
    {"merged_neighbours", {1, 1, -0.5, -0.5}, {2, 1}, 0},
    {"continuous", {1, 2}, {}, 0},
    {"all_gaps", {-1, -2}, {}, 0},
};

class Dashes : public ::testing::TestWithParam<DashCase> {};

TEST_P(Dashes, BecomeOnOffWithOffset)
{
    const DashPattern pattern = dash_pattern(GetParam().dashes);
    EXPECT_EQ(pattern.on_off, GetParam().on_off);
    EXPECT_DOUBLE_EQ(pattern.offset, GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(Dxf, Dashes, ::testing::ValuesIn(DASHES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DxfRender, LinetypesDashLinesWithoutChangingExtents)
{
    // A dashed line 0..100 with dashes 10 on, 10 off, beside a solid frame line: half of it is inked.
    std::string file = testing::dxf_tags(concat({
        {{0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "LTYPE"},
         {0, "LTYPE"}, {2, "DASHED"}, {70, "0"}, {72, "65"}, {73, "2"}, {40, "20"}, {49, "10"}, {74, "0"},
         {49, "-10"}, {74, "0"}, {0, "ENDTAB"}, {0, "ENDSEC"}},
        {{0, "SECTION"}, {2, "ENTITIES"}},
        {{0, "LINE"}, {8, "0"}, {6, "DASHED"}, {10, "0"}, {20, "50"}, {11, "100"}, {21, "50"}},
        line_tags(0, 0, 100, 0), line_tags(0, 100, 100, 100),
        {{0, "ENDSEC"}, {0, "EOF"}},
    }));
    const Rendered out = render(read_bytes(file));
    EXPECT_DOUBLE_EQ(out.box.xmax, 100);
    const testing::RasterPage page = testing::rasterize(out.pdf, 72);
    // Row y = 50 at pixel 425: about 425 of 850 columns inked (round caps add a little to each dash).
    int inked = 0;
    for (int x = 0; x < page.rgb.cols; ++x)
        inked += testing::dark_pixels(page.rgb, {x, 422, 1, 7}, 230) > 0;
    EXPECT_GT(inked, 380);
    EXPECT_LT(inked, 480);
}

}  // namespace
}  // namespace korvex::sources::dxf::render_test

namespace korvex::sources::dxf::render_test {
namespace {

// Sizes that would take hours or gigabytes are cut to what a page can show.
TEST(DxfRender, HostileSizesStayBounded)
{
    const Box long_text =
        box_of({{0, "TEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "1"}, {1, std::string(200'000, 'H')}});
    EXPECT_GT(long_text.width(), 1000);
    EXPECT_LT(long_text.width(), 4096 * 1.5);  // cut at 4096 characters

    // Pattern lines a billionth apart: drawn as a solid fill.
    const Tags dense = {{0, "HATCH"}, {8, "0"}, {10, "0"}, {20, "0"}, {2, "U"}, {70, "0"}, {71, "0"}, {91, "1"},
                        {92, "2"}, {72, "0"}, {73, "1"}, {93, "4"},
                        {10, "0"}, {20, "0"}, {10, "100"}, {20, "0"}, {10, "100"}, {20, "100"}, {10, "0"}, {20, "100"},
                        {97, "0"}, {75, "0"}, {76, "1"}, {52, "0"}, {41, "1"}, {77, "0"}, {78, "1"},
                        {53, "0"}, {43, "0"}, {44, "0"}, {45, "0"}, {46, "1e-9"}, {79, "0"}, {98, "0"}};
    const Rendered out = render(read_bytes(dxf_drawing(dense)));
    const testing::RasterPage page = testing::rasterize(out.pdf, 36);
    EXPECT_GT(testing::dark_pixels(page.rgb, {100, 100, 200, 200}), 39000);
}

}  // namespace
}  // namespace korvex::sources::dxf::render_test

namespace korvex::sources::dxf::render_test {
namespace {

// An image beside the drawing, found by its file name in the drawing's folder; its clip boundary cuts it. The
// folder's name need not be UTF-8: a GBK-named folder of a drawing from a Chinese system keeps its images.
TEST(DxfRender, ImagesLoadBesideTheDrawingAndClip)
{
    testing::TempDir tmp;
    QImage black(40, 20, QImage::Format_RGB32);
    black.fill(Qt::black);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(black.save(&buffer, "PNG"));
    // 40 x 20 pixels of 1 unit at (0, 0); clipped to the left half (pixels -0.5..19.5 across).
    const Tags image = {{0, "IMAGE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {12, "0"}, {22, "1"},
                        {13, "40"}, {23, "20"}, {340, "9A"}, {280, "1"}, {71, "1"}, {91, "2"},
                        {14, "-0.5"}, {24, "-0.5"}, {14, "19.5"}, {24, "19.5"}};
    const std::string file = testing::dxf_tags(concat({
        {{0, "SECTION"}, {2, "ENTITIES"}}, image, line_tags(0, 0, 40, 0), line_tags(0, 20, 40, 20),
        {{0, "ENDSEC"}, {0, "SECTION"}, {2, "OBJECTS"}, {0, "DICTIONARY"}, {5, "C"}, {330, "0"}},
        {{0, "IMAGEDEF"}, {5, "9A"}, {1, "C:\\drawings\\photo.png"}, {10, "40"}, {20, "20"}},
        {{0, "ENDSEC"}, {0, "EOF"}},
    }));
    for (const std::string folder_name : {"plain", "\xB2\xE2\xCA\xD4"}) {  // GBK "测试", no UTF-8
        SCOPED_TRACE(folder_name == "plain" ? "UTF-8 folder" : "GBK folder");
        const std::filesystem::path folder = tmp / folder_name;
        std::filesystem::create_directory(folder);
        testing::write_text(folder / "photo.png", png.toStdString());
        testing::write_text(folder / "sheet.dxf", file);
        const Document doc = read_file(folder / "sheet.dxf");
        RenderContext context(doc, folder);
        PdfBackend pdf;
        Recording frontend(context, pdf, {});
        frontend.draw_layout(doc.model_space());
        EXPECT_TRUE(frontend.skipped.empty());
        const Box box{0, 0, 40, 20};
        const testing::RasterPage page = testing::rasterize(pdf.page(300, 150, box), 72);  // 850 x 425 px
        EXPECT_GT(testing::dark_pixels(page.rgb, {20, 50, 380, 300}), 380 * 300 - 10);  // left half: the image
        EXPECT_LT(testing::dark_pixels(page.rgb, {450, 50, 380, 300}), 50);             // right half: cut off
    }
    // Without the file the frame is drawn and the image reported; so with a FIFO in its place, at once.
    std::filesystem::create_directory(tmp / "fifo");
    ASSERT_EQ(::mkfifo((tmp / "fifo" / "photo.png").c_str(), 0600), 0);
    for (const std::filesystem::path& folder : {std::filesystem::path("/nonexistent"), tmp / "fifo"}) {
        SCOPED_TRACE(folder);
        const Document doc = read_bytes(file);
        RenderContext elsewhere(doc, folder);
        PdfBackend pdf;
        Recording missing(elsewhere, pdf, {});
        missing.draw_layout(doc.model_space());
        ASSERT_EQ(missing.skipped.size(), 1u);
        EXPECT_NE(missing.skipped[0].find("photo.png"), std::string::npos);
    }
}

}  // namespace
}  // namespace korvex::sources::dxf::render_test

namespace korvex::sources::dxf::render_test {
namespace {

// Found by fuzzing: a spline edge of a hatch whose degree is 3.2e88.
TEST(DxfRender, HatchEdgeWithAbsurdSplineDegreeIsSkipped)
{
    const Tags hatch = {{0, "HATCH"}, {8, "0"}, {10, "0"}, {20, "0"}, {2, "ANSI31"}, {70, "1"}, {71, "0"}, {91, "1"},
                        {92, "1"}, {93, "2"},
                        {72, "1"}, {10, "0"}, {20, "0"}, {11, "10"}, {21, "0"},
                        {72, "4"}, {94, "3" + std::string(88, '2')}, {73, "0"}, {74, "0"}, {95, "8"}, {96, "4"},
                        {40, "0"}, {40, "0"}, {40, "0"}, {40, "0"}, {40, "1"}, {40, "1"}, {40, "1"}, {40, "1"},
                        {10, "10"}, {20, "0"}, {10, "10"}, {20, "7"}, {10, "0"}, {20, "7"}, {10, "0"}, {20, "0"},
                        {97, "0"}, {75, "0"}, {76, "1"}, {98, "0"}};
    const Rendered out = render(read_bytes(dxf_drawing(concat({hatch, line_tags(0, 0, 5, 5)}))));
    ASSERT_EQ(out.skipped.size(), 1u);
    EXPECT_NE(out.skipped[0].find("填充边界"), std::string::npos);
}

}  // namespace
}  // namespace korvex::sources::dxf::render_test

namespace korvex::sources::dxf::render_test {
namespace {

// The same Chinese title in GBK (R2000) and in UTF-8 (R2018) draws the same glyphs.
TEST(DxfRender, ChineseTextDrawsAlikeInBothEncodings)
{
    const auto drawing = [](const std::string& version, const std::string& text) {
        const Tags mtext = {{0, "MTEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "5"}, {71, "1"}, {1, text}};
        return read_bytes(dxf_drawing(mtext, {{9, "$ACADVER"}, {1, version}, {9, "$DWGCODEPAGE"}, {3, "ANSI_936"}}));
    };
    const Document gbk = drawing("AC1015", "\xB8\xD7\xCC\xE5\\P\xC3\xDC\xB7\xE2\xC8\xA6");  // 缸体 \P 密封圈
    const Document utf8 = drawing("AC1032", "缸体\\P密封圈");
    RenderContext gbk_context(gbk), utf8_context(utf8);
    const Box a = extents(gbk_context, pointers(gbk.model_space()));
    const Box b = extents(utf8_context, pointers(utf8.model_space()));
    EXPECT_GT(a.width(), 3 * 5);  // three characters of about 5 units
    EXPECT_GT(a.height(), 5 + 5 * 5.0 / 3.0 - 1);  // two lines
    EXPECT_DOUBLE_EQ(a.xmin, b.xmin);
    EXPECT_DOUBLE_EQ(a.xmax, b.xmax);
    EXPECT_DOUBLE_EQ(a.ymin, b.ymin);
    EXPECT_DOUBLE_EQ(a.ymax, b.ymax);
}

}  // namespace
}  // namespace korvex::sources::dxf::render_test

namespace korvex::sources::dxf::render_test {
namespace {

struct AngleCase {
    const char* name;
    double t0_deg, t1_deg;
    bool ccw;
    double start_deg, end_deg;
};

const AngleCase ANGLES[] = {
    {"simple", 10, 80, true, 10, 80},
    {"through_zero", 350, 10, true, 350, 370},
    {"equal_is_full_turn", 30, 30, true, 30, 390},
    {"full_ellipse", 0, 360, true, 0, 360},
    {"negative_start", -90, 90, true, 270, 450},
    {"clockwise", 90, 0, false, 90, 0},
    {"clockwise_through_zero", 10, 350, false, 10, -10},
    // Found by fuzzing: angles so large that adding a turn changes nothing.
    {"huge", 1e300, -1e300, true, 0, 360},
};

class AngleRange : public ::testing::TestWithParam<AngleCase> {};

TEST_P(AngleRange, SweepsAtMostOneTurn)
{
    const AngleCase& c = GetParam();
    const double deg = std::numbers::pi / 180;
    const auto [start, end] = angle_range(c.t0_deg * deg, c.t1_deg * deg, c.ccw);
    if (std::string(c.name) == "huge") {  // any start, but a sweep within one turn
        EXPECT_LE(std::abs(end - start), 2 * std::numbers::pi + 1e-9);
        return;
    }
    EXPECT_NEAR(start, c.start_deg * deg, 1e-9);
    EXPECT_NEAR(end, c.end_deg * deg, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Dxf, AngleRange, ::testing::ValuesIn(ANGLES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DxfRender, HugeAnglesDrawInBoundedTime)
{
    const Tags entities = {{0, "ARC"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "1"}, {50, "1e300"}, {51, "-1e300"},
                           {0, "ELLIPSE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "2"}, {21, "0"}, {40, "0.5"},
                           {41, "-1e300"}, {42, "1e300"}};
    const Box box = box_of(entities);
    EXPECT_LE(box.xmax, 2 + 1e-9);
}

}  // namespace
}  // namespace korvex::sources::dxf::render_test

namespace korvex::sources::dxf::render_test {
namespace {

// Ten levels of ten inserts each of an empty block: 10^10 visits if nothing stopped them.
TEST(DxfRender, FanOutOfEmptyBlocksStops)
{
    Tags blocks;
    for (int level = 0; level < 10; ++level) {
        blocks.insert(blocks.end(), {{0, "BLOCK"}, {2, "F" + std::to_string(level)}, {70, "0"}, {10, "0"}, {20, "0"}});
        for (int i = 0; i < 10; ++i)
            blocks.insert(blocks.end(), {{0, "INSERT"}, {8, "0"}, {2, "F" + std::to_string(level + 1)},
                                         {10, std::to_string(i)}, {20, "0"}});
        blocks.push_back({0, "ENDBLK"});
    }
    blocks.insert(blocks.end(), {{0, "BLOCK"}, {2, "F10"}, {70, "0"}, {10, "0"}, {20, "0"}, {0, "ENDBLK"}});
    const Tags entities = concat({line_tags(0, 0, 1, 1), {{0, "INSERT"}, {8, "0"}, {2, "F0"}, {10, "0"}, {20, "0"}}});
    DrawConfig config;
    config.max_primitives = 100'000;
    const Rendered out = render(read_bytes(dxf_drawing(entities, {}, blocks)), "Model", config);
    ASSERT_EQ(out.skipped.size(), 1u);
    EXPECT_NE(out.skipped[0].find("过于复杂"), std::string::npos);
    EXPECT_DOUBLE_EQ(out.box.xmax, 1);  // what was drawn before the stop stays
}

}  // namespace
}  // namespace korvex::sources::dxf::render_test

namespace korvex::sources::dxf::render_test {
namespace {

// A writer that leaves out the dimension's block: the dimension is drawn from its measured points.
TEST(DxfRender, DimensionWithoutBlockIsDrawnFromItsPoints)
{
    // A horizontal dimension of the span 0..40, its line at y = 10, text at (20, 12), arrows of 2.5.
    const Tags entities = concat({
        line_tags(0, 0, 40, 0),
        {{0, "DIMENSION"}, {8, "0"}, {2, "*D9"}, {70, "0"}, {10, "40"}, {20, "10"}, {11, "20"}, {21, "12"},
         {13, "0"}, {23, "0"}, {14, "40"}, {24, "0"}, {50, "0"}},
    });
    const Rendered out = render(read_bytes(dxf_drawing(entities)));
    EXPECT_TRUE(out.skipped.empty());
    EXPECT_NEAR(out.box.xmin, 0, 1e-9);
    EXPECT_NEAR(out.box.xmax, 40, 1e-9);
    // Extension lines run past the dimension line by 1.25; the text "40" stands above it, about 2.5 high.
    EXPECT_NEAR(out.box.ymax, 12 + 2.5 / 2, 0.5);
}

}  // namespace
}  // namespace korvex::sources::dxf::render_test

namespace korvex::sources::dxf::render_test {
namespace {

TEST(DxfRender, EndlessLinesCrossTheOtherGeometry)
{
    // A 100-unit square; a construction line along its diagonal and a ray from its centre to the right. At 72 dpi
    // drawing unit u lies at pixel 8.5 u, y downwards.
    const Tags entities = concat({
        line_tags(0, 0, 100, 0), line_tags(100, 0, 100, 100), line_tags(100, 100, 0, 100), line_tags(0, 100, 0, 0),
        {{0, "XLINE"}, {8, "0"}, {10, "50"}, {20, "50"}, {11, "0.7071"}, {21, "0.7071"}},
        {{0, "RAY"}, {8, "0"}, {10, "50"}, {20, "50"}, {11, "1"}, {21, "0"}},
        {{0, "XLINE"}, {8, "0"}, {10, "500"}, {20, "500"}, {11, "1"}, {21, "0"}},  // misses the square: nothing
        {{0, "RAY"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "0"}, {21, "0"}},        // no direction
    });
    const Rendered out = render(read_bytes(dxf_drawing(entities)));
    EXPECT_NEAR(out.box.xmax, 100, 1e-9);
    EXPECT_EQ(out.skipped, std::vector<std::string>{"RAY: 构造线的方向无效"});
    const testing::RasterPage page = testing::rasterize(out.pdf, 72);
    // The diagonal reaches both corners of the square.
    EXPECT_GE(testing::dark_pixels(page.rgb, {20, 820, 12, 12}), 8);  // near (5, 5)
    EXPECT_GE(testing::dark_pixels(page.rgb, {820, 20, 12, 12}), 8);  // near (95, 95)
    // The ray runs right of the centre only, on the row of y = 50.
    EXPECT_GT(testing::dark_pixels(page.rgb, {500, 422, 300, 4}), 250);
    EXPECT_EQ(testing::dark_pixels(page.rgb, {60, 422, 300, 4}), 0);
}


TEST(DxfRender, AngularAndOrdinateDimensionsWithoutBlock)
{
    const auto dimension = [](const Tags& tags) {
        return concat({{{0, "DIMENSION"}, {8, "0"}, {2, "*D1"}, {11, "60"}, {21, "60"}, {140, "1"}}, tags});
    };
    // Three points: rays to (10, 0) and (0, 10) from the origin, the arc through (7, 7): a quarter of radius 9.9.
    const Rendered quarter = render(read_bytes(dxf_drawing(dimension(
        {{70, "5"}, {15, "0"}, {25, "0"}, {13, "10"}, {23, "0"}, {14, "0"}, {24, "10"}, {10, "7"}, {20, "7"}}))));
    EXPECT_TRUE(quarter.skipped.empty());
    EXPECT_NEAR(quarter.box.xmin, 0, 0.5);  // the arrows stand on the rays
    EXPECT_NEAR(quarter.box.ymin, 0, 0.5);
    // The arc through (-7, -7) takes the other way round: three quarters, past the negative axes.
    const Rendered rest = render(read_bytes(dxf_drawing(dimension(
        {{70, "5"}, {15, "0"}, {25, "0"}, {13, "10"}, {23, "0"}, {14, "0"}, {24, "10"}, {10, "-7"}, {20, "-7"}}))));
    EXPECT_NEAR(rest.box.xmin, -std::hypot(7, 7), 0.3);
    EXPECT_NEAR(rest.box.ymin, -std::hypot(7, 7), 0.3);
    // Two lines: the x axis from (2, 0) to (10, 0) and the diagonal from (1, 1) to (5, 5), crossing at the
    // origin; the arc through (6, 2).
    const Rendered lines = render(read_bytes(dxf_drawing(dimension({{70, "2"}, {13, "2"}, {23, "0"}, {14, "10"},
        {24, "0"}, {15, "1"}, {25, "1"}, {10, "5"}, {20, "5"}, {16, "6"}, {26, "2"}}))));
    EXPECT_TRUE(lines.skipped.empty());
    // The crossing is the arc's centre: the arc of radius |(6, 2)| runs from the x axis to 45 degrees.
    EXPECT_NEAR(lines.box.xmin, std::hypot(6, 2) * std::cos(std::numbers::pi / 4), 0.15);
    EXPECT_NEAR(lines.box.ymin, 0, 0.5);
    // Parallel lines make no angle.
    const Rendered parallel = render(read_bytes(dxf_drawing(dimension({{70, "2"}, {13, "0"}, {23, "0"}, {14, "1"},
        {24, "0"}, {15, "0"}, {25, "1"}, {10, "1"}, {20, "1"}, {16, "3"}, {26, "3"}}))));
    EXPECT_EQ(parallel.skipped.size(), 1u);
    // An ordinate: the leader from the feature (30, 20) up to (30, 40), the text at (60, 60).
    const Rendered ordinate = render(read_bytes(dxf_drawing(dimension(
        {{70, "70"}, {10, "0"}, {20, "0"}, {13, "30"}, {23, "20"}, {14, "30"}, {24, "40"}}))));
    EXPECT_TRUE(ordinate.skipped.empty());
    EXPECT_NEAR(ordinate.box.xmin, 30, 1e-9);
    EXPECT_NEAR(ordinate.box.ymin, 20.625, 1e-9);  // the extension offset of 0.625 from the feature
}

TEST(DxfExtents, SplineLeadersCurveThroughTheirVertices)
{
    const auto leader = [](const std::string& path_type) {
        return Tags{{0, "LEADER"}, {8, "0"}, {71, "0"}, {72, path_type}, {76, "4"}, {10, "0"}, {20, "0"},
                    {10, "10"}, {20, "10"}, {10, "20"}, {20, "10"}, {10, "30"}, {20, "0"}};
    };
    EXPECT_DOUBLE_EQ(box_of(leader("0")).ymax, 10);
    const Box curve = box_of(leader("1"));
    EXPECT_GT(curve.ymax, 10.2);  // the smooth curve swells between the two upper vertices
    EXPECT_LT(curve.ymax, 12);
    EXPECT_DOUBLE_EQ(curve.xmax, 30);
}

TEST(DxfExtents, MultileaderBlockContentAndStyleDefaults)
{
    // A block record 1F for the block TAG (a circle of radius 1), an MLEADERSTYLE 2A with arrowheads of 12.
    const Tags records = {{0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "BLOCK_RECORD"},
                          {0, "BLOCK_RECORD"}, {5, "1F"}, {2, "TAG"}, {0, "ENDTAB"}, {0, "ENDSEC"}};
    const Tags block = {{0, "BLOCK"}, {2, "TAG"}, {70, "0"}, {10, "0"}, {20, "0"}, {330, "1F"},
                        {0, "CIRCLE"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "1"}, {0, "ENDBLK"}};
    const Tags objects = {{0, "SECTION"}, {2, "OBJECTS"}, {0, "MLEADERSTYLE"}, {5, "2A"}, {44, "12"},
                          {0, "ENDSEC"}, {0, "EOF"}};
    const auto box = [&](const Tags& mleader) {
        std::string text = testing::dxf_tags(records) + testing::dxf_drawing(mleader, {}, block);
        text.erase(text.rfind("0\nEOF\n"));
        const Document doc = read_bytes(text + testing::dxf_tags(objects));
        return extents(RenderContext(doc), pointers(doc.model_space()));
    };
    // The block at (50, 50) twice its size, at the end of a leader from (0, 0).
    const Tags with_block = {{0, "MULTILEADER"}, {8, "0"}, {300, "CONTEXT_DATA{"}, {140, "1"}, {296, "1"},
                             {341, "1F"}, {15, "50"}, {25, "50"}, {16, "2"}, {26, "2"}, {46, "0"},
                             {302, "LEADER{"}, {10, "48"}, {20, "50"}, {304, "LEADER_LINE{"}, {10, "0"}, {20, "0"},
                             {305, "}"}, {303, "}"}, {301, "}"}};
    const Box placed = box(with_block);
    EXPECT_NEAR(placed.xmax, 52, 1e-9);
    EXPECT_NEAR(placed.ymax, 52, 1e-9);
    // Without an arrow size of its own the leader takes its style's: an arrowhead 12 long, 2 wide each side.
    const Tags styled = {{0, "MULTILEADER"}, {8, "0"}, {300, "CONTEXT_DATA{"}, {302, "LEADER{"}, {10, "40"},
                         {20, "0"}, {304, "LEADER_LINE{"}, {10, "0"}, {20, "0"}, {305, "}"}, {303, "}"},
                         {301, "}"}, {340, "2A"}};
    EXPECT_NEAR(box(styled).ymin, -2, 1e-9);
    // A block content that names no block record is reported, the leader still drawn.
    Tags missing = with_block;
    missing[5] = {341, "99"};
    const std::string text = testing::dxf_tags(records) + testing::dxf_drawing(missing, {}, block);
    EXPECT_EQ(render(read_bytes(text)).skipped, std::vector<std::string>{"MLEADER: 多重引线的图块内容不存在"});
}

TEST(DxfRender, GradientHatchesShadeAcrossTheirBoundary)
{
    // A square 0..100 shaded from red on the left to blue on the right.
    const Tags hatch = {{0, "HATCH"}, {8, "0"}, {2, "SOLID"}, {70, "1"}, {71, "0"}, {91, "1"}, {92, "2"}, {72, "0"},
                        {73, "1"}, {93, "4"}, {10, "0"}, {20, "0"}, {10, "100"}, {20, "0"}, {10, "100"}, {20, "100"},
                        {10, "0"}, {20, "100"}, {97, "0"}, {75, "0"}, {76, "1"}, {98, "0"}, {450, "1"}, {451, "0"},
                        {452, "0"}, {453, "2"}, {463, "0"}, {63, "1"}, {463, "1"}, {63, "5"}, {460, "0"}, {461, "0"},
                        {462, "1"}, {470, "LINEAR"}};
    const Document doc = read_bytes(dxf_drawing(hatch));
    const testing::RasterPage page = testing::rasterize(render(doc).pdf, 72);
    const cv::Vec3b left = page.rgb.at<cv::Vec3b>(425, 20), right = page.rgb.at<cv::Vec3b>(425, 830);
    const cv::Vec3b middle = page.rgb.at<cv::Vec3b>(425, 425);
    EXPECT_GT(left[0], 200);  // red
    EXPECT_LT(left[2], 60);
    EXPECT_GT(right[2], 200);  // blue
    EXPECT_LT(right[0], 60);
    EXPECT_NEAR(middle[0], 128, 30);  // half way
    EXPECT_NEAR(middle[2], 128, 30);
    // Under the black policy the gradient is a plain black fill, as every other fill.
    DrawConfig black;
    black.colour_policy = ColourPolicy::Black;
    const testing::RasterPage plain = testing::rasterize(render(doc, "Model", black).pdf, 72);
    EXPECT_EQ(testing::dark_pixels(plain.rgb, {10, 10, 830, 830}), 830 * 830);
}

Tags mtext(const std::string& content, const Tags& extra = {})
{
    return concat({{{0, "MTEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "5"}, {71, "1"}, {1, content}}, extra});
}

TEST(DxfExtents, MtextInlineFormatting)
{
    const Box plain = box_of(mtext("ABC"));
    // A relative height grows the line; the group's end returns to the base height for the next text.
    const Box taller = box_of(mtext("AB{\\H2x;C}"));
    EXPECT_NEAR(taller.ymin, -10, 0.5);  // the first baseline lies one tallest height below the top
    EXPECT_NEAR(taller.ymax, 0, 0.5);
    EXPECT_GT(taller.width(), plain.width() * 1.2);
    // A width factor narrows the text.
    EXPECT_LT(box_of(mtext("\\W0.5;ABC")).width(), plain.width() * 0.6);
    // A stacked fraction's bar is as wide as its wider part at 0.7 of the height; it reaches above the cap height.
    GlyphCache glyphs;
    const Box fraction = box_of(mtext("\\S12/3;"));
    EXPECT_NEAR(fraction.width(), glyphs.advance("12") * 5 * 0.7, 0.05);
    EXPECT_GT(fraction.ymax, 0.5);
    // Paragraphs stack 5/3 of the height apart.
    EXPECT_NEAR(box_of(mtext("A\\PB\\PC")).ymin, -(5 + 2 * 5 * 5.0 / 3), 0.5);
}

TEST(DxfExtents, MtextWrapsAtBlanksAndBetweenChineseCharacters)
{
    GlyphCache glyphs;
    // Lines as many as the text's depth shows: the first baseline 5 down, then 5/3 of 5 apart.
    const auto lines = [&](const std::string& text, double width) {
        const Box box = box_of(mtext(text, {{41, std::to_string(width)}}));
        return int(std::lround((-box.ymin - 5) / (5 * 5.0 / 3))) + 1;
    };
    EXPECT_EQ(lines("abc def ghi", (glyphs.advance("abc def") + 0.01) * 5), 2);
    EXPECT_EQ(lines("中文中文中", (glyphs.advance("中文") + 0.01) * 5), 3);
    EXPECT_EQ(lines("abcdefg", (glyphs.advance("abc") + 0.01) * 5), 3);  // a word wider than the width is cut
    EXPECT_EQ(lines("abc def ghi", 0), 1);                             // no width: no wrapping
    // Runs of other heights wrap with the line they are on.
    EXPECT_EQ(lines("abc {\\H0.5x;def} ghi", (glyphs.advance("abc ") + glyphs.advance("def") * 0.5 + 0.01) * 5), 2);
}

TEST(DxfExtents, MtextAngleIsInDegrees)
{
    // Turned by 90 degrees about its top-left corner: the line runs up, its cap height to the right of x = 0.
    const Box flat = box_of(mtext("ABC"));
    const Box turned = box_of(mtext("ABC", {{50, "90"}}));
    EXPECT_NEAR(turned.width(), flat.height(), 1e-6);
    EXPECT_NEAR(turned.height(), flat.width(), 1e-6);
    EXPECT_NEAR(turned.xmin, 0, 0.3);
    EXPECT_GT(turned.ymin, -0.5);
    // A direction vector wins over the angle.
    const Box directed = box_of(mtext("ABC", {{50, "90"}, {11, "1"}, {21, "0"}, {31, "0"}}));
    EXPECT_NEAR(directed.width(), flat.width(), 1e-6);
}

TEST(DxfExtents, MtextEscapesCutBetweenPiecesAreDecoded)
{
    // "A中B" written in two pieces, the cut inside "\U+4E2D".
    const Tags pieces = {{0, "MTEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "5"}, {71, "1"},
                         {3, "A\\U+4E"}, {1, "2DB"}};
    const Box joined = box_of(pieces), whole = box_of(mtext("A中B"));
    EXPECT_NEAR(joined.width(), whole.width(), 1e-9);
    EXPECT_NEAR(joined.ymin, whole.ymin, 1e-9);
}

TEST(DxfExtents, MtextColumnsFlowSideBySide)
{
    // Six paragraphs in columns 20 wide with a gutter of 5 and a height of 25: three lines (baselines 5, 13.3 and
    // 21.7 down) fit a column.
    const Tags columns = {{75, "1"}, {76, "2"}, {48, "20"}, {49, "5"}, {46, "25"}, {41, "20"}};
    const Box flowing = box_of(mtext("A\\PB\\PC\\PD\\PE\\PF", columns));
    EXPECT_GT(flowing.xmax, 25);  // the second column starts at 20 + 5
    EXPECT_GT(flowing.ymin, -25);
    const Box single = box_of(mtext("A\\PB\\PC\\PD\\PE\\PF"));
    EXPECT_LT(single.xmax, 10);
    EXPECT_LT(single.ymin, -40);
}

// An MTEXT of millions of paragraphs, stacked fractions or words in a few megabytes (ran past two minutes, or past
// 3 GB to a failed allocation) is passed over with a sentence, the rest of the drawing drawn.
TEST(DxfRender, HugeMtextIsSkippedWithASentence)
{
    const struct {
        const char* name;
        std::string content;
        const char* sentence;
    } cases[] = {
        {"fractions", repeated("\\S1/2;", 1'000'000), "格式片段超过"},
        {"paragraphs", repeated("\\P", 10'000'000), "段"},
        {"words", repeated("a       ", 30'000), "个词"},  // blanks are laid out as words, though not drawn
        // More text than the whole drawing may hold: passed over before its layout.
        {"words of the drawing", repeated("a ", 50'001), "图纸文字超过 50000 个字符"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        const Rendered out = render(read_bytes(dxf_drawing(concat({mtext(c.content), line_tags(0, -20, 40, -20)}))));
        EXPECT_LT(std::chrono::steady_clock::now() - started, korvex::testing::HANG_TIME) << "hang guard";
        ASSERT_EQ(out.skipped.size(), 1u);
        EXPECT_EQ(out.skipped[0].rfind("MTEXT: ", 0), 0u) << out.skipped[0];
        EXPECT_NE(out.skipped[0].find(c.sentence), std::string::npos) << out.skipped[0];
        EXPECT_DOUBLE_EQ(out.box.xmax, 40);
    }
}

// Text is bounded over the whole drawing, not per entity: eight notes of 100,000 words each (1.6 MB) took 108 s
// and 2 GB. What fits is drawn, the rest passed over with one sentence, the other geometry drawn.
TEST(DxfRender, TextOfTheWholeDrawingIsBounded)
{
    // A note that fits, then the eight, each wrapped at the line's width.
    Tags entities = concat({line_tags(0, 20, 40, 20), mtext(repeated("a ", 40'000), {{41, "40"}})});
    for (int i = 0; i < 8; ++i)
        entities = concat({entities, mtext(repeated("a ", 100'000), {{41, "40"}})});
    entities = concat({entities, {{0, "TEXT"}, {8, "0"}, {10, "0"}, {20, "30"}, {40, "5"}, {1, "late text"}}});
    const auto started = std::chrono::steady_clock::now();
    const Rendered out = render(read_bytes(dxf_drawing(entities)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    ASSERT_EQ(out.skipped.size(), 1u);
    EXPECT_EQ(out.skipped[0], "MTEXT: 图纸文字超过 50000 个字符，其余文字未绘制");
    EXPECT_NEAR(out.box.xmax, 40, 1);
    EXPECT_DOUBLE_EQ(out.box.ymax, 20);  // the late text above the line is not drawn
    EXPECT_LT(out.box.ymin, -1000);      // the first note is
}

// Writing the page stops at its time limit with a sentence: a drawing of millions of paths took minutes.
TEST(DxfRender, PageWritingStopsAtItsTimeLimit)
{
    PdfBackend pdf;
    const Properties p;
    for (int i = 0; i < 100; ++i)
        pdf.stroke({segment({0, double(i)}, {40, double(i)})}, p, 0.25);
    const Box box{0, 0, 40, 100};
    EXPECT_FALSE(pdf.page(120, 300, box).isEmpty());
    const std::string error = testing::user_error_of([&] { pdf.page(120, 300, box, std::chrono::seconds(0)); });
    EXPECT_NE(error.find("生成页面超过 0 秒"), std::string::npos) << error;
    EXPECT_THROW(pdf.page(120, 300, box, std::chrono::seconds(0)), TimedOut);
}

// A page that would hold more path elements than can be written in time is refused before any of it is written:
// Qt writes and compresses the whole page when its painter ends, past any deadline checked between the drawing
// operations.
TEST(DxfRender, PagesTooLargeToWriteAreRefusedBeforeWriting)
{
    for (const std::size_t allowed : {PdfBackend::MAX_PAGE_ELEMENTS, std::size_t(200), std::size_t(199)}) {
        SCOPED_TRACE(allowed);
        PdfBackend pdf;
        for (int i = 0; i < 100; ++i)
            pdf.stroke({segment({0, double(i)}, {40, double(i)})}, {}, 0.25);  // a move and a line each
        const std::string error = testing::user_error_of(
            [&] { pdf.page(120, 300, Box{0, 0, 40, 100}, std::chrono::seconds(30), allowed); });
        EXPECT_EQ(error, allowed >= 200 ? "ok"
                                        : "CAD图纸过于复杂，页面将包含超过 199 个绘图元素，已停止。请在CAD中精简图纸"
                                          "（如大段文字、密集填充）后再导入。");
    }
}

TEST(DxfExtents, TextStylesChooseTheirFont)
{
    // The same text in a style of a Latin TrueType font and in the default face measures differently.
    const Tags styles = {{0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "STYLE"}, {0, "STYLE"}, {2, "Latin"},
                         {70, "0"}, {40, "0"}, {41, "1"}, {3, "arial.ttf"}, {0, "ENDTAB"}, {0, "ENDSEC"}};
    const auto width_in = [&](const std::string& style) {
        const std::string text = testing::dxf_tags(styles) + testing::dxf_drawing(
            {{0, "TEXT"}, {8, "0"}, {7, style}, {10, "0"}, {20, "0"}, {40, "10"}, {1, "Wide WWW text"}});
        const Document doc = read_bytes(text);
        return extents(RenderContext(doc), pointers(doc.model_space())).width();
    };
    EXPECT_GT(std::abs(width_in("Latin") - width_in("Standard")), 1.0);
}

TEST(DxfRender, MtextColoursFollowThePolicy)
{
    const Document doc = read_bytes(dxf_drawing(concat({mtext("\\C1;RED"), line_tags(0, -20, 40, -20)})));
    const auto reddish = [](const testing::RasterPage& page) {
        int count = 0;
        for (int y = 0; y < page.rgb.rows; ++y)
            for (int x = 0; x < page.rgb.cols; ++x) {
                const cv::Vec3b v = page.rgb.at<cv::Vec3b>(y, x);
                count += v[0] > 200 && v[1] < 80 && v[2] < 80;
            }
        return count;
    };
    EXPECT_GT(reddish(testing::rasterize(render(doc).pdf, 72)), 50);
    DrawConfig black;
    black.colour_policy = ColourPolicy::Black;
    EXPECT_EQ(reddish(testing::rasterize(render(doc, "Model", black).pdf, 72)), 0);
}

}  // namespace
}  // namespace korvex::sources::dxf::render_test
