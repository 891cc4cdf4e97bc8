#include "app/extraction/analysis_cancel.h"
#include "app/extraction/dxf_dimension_mask.h"
#include "app/sources/dxf/dxf.h"
#include "app/sources/readers.h"
#include "tests/dxf/dxf_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace korvex::extraction {
namespace {

namespace dxf = sources::dxf;
using testing::Tags;

model::View cad_view(model::Json meta)
{
    model::View v{.image = "a.png", .kind = "dxf"};
    v.meta = std::move(meta);
    return v;
}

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

TEST(DxfDimensionMask, RealDrawingsWithoutAnnotationsRenderNothing)
{
    // The fixture drawings hold no dimension or leader entity: read and counted, never rendered or polled.
    for (const char* name : {"a3.dxf", "A4_1_draw.dxf", "hammer-sheet.dxf", "Complete-Lib-V.dxf"}) {
        SCOPED_TRACE(name);
        int polls = 0;
        const model::View v = cad_view({{"native_dxf", (testing::fixtures_dir() / "dxf" / name).string()}});
        const DimensionMask m = dxf_dimension_mask(v, {64, 48}, [&] { return ++polls > 0; });
        EXPECT_EQ(m.count, 0);
        EXPECT_EQ(m.mask.size(), cv::Size(64, 48));
        EXPECT_EQ(cv::countNonZero(m.mask), 0);
        EXPECT_EQ(polls, 0);
    }
}

// A product outline 0..100 x 0..60 with a vertical product line at x = 50 reaching down through a dimension of
// the bottom edge (dimension line at y = -20), a leader off the right side, a multileader on the hidden layer
// "HID" inside the outline and a line on that layer far off to the right.
struct Drawing {
    testing::TempDir dir;
    std::filesystem::path path = dir / "part.dxf";

    Drawing()
    {
        const Tags entities = testing::concat({
            testing::line_tags(0, 0, 100, 0), testing::line_tags(100, 0, 100, 60), testing::line_tags(100, 60, 0, 60),
            testing::line_tags(0, 60, 0, 0), testing::line_tags(50, -40, 50, 60),
            {{0, "DIMENSION"}, {8, "DIM"}, {70, "0"}, {10, "100"}, {20, "-20"}, {11, "25"}, {21, "-17"},
             {13, "0"}, {23, "0"}, {14, "100"}, {24, "0"}, {1, "<>"}},
            {{0, "LEADER"}, {8, "DIM"}, {71, "1"}, {76, "2"}, {10, "104"}, {20, "30"}, {10, "125"}, {20, "45"}},
            {{0, "MULTILEADER"}, {8, "HID"}, {302, "LEADER{"}, {10, "40"}, {20, "40"}, {304, "LEADER_LINE{"},
             {10, "20"}, {20, "20"}, {305, "}"}, {303, "}"}},
            testing::line_tags(400, 0, 500, 0, "HID"),
        });
        testing::write_text(path, testing::dxf_drawing(entities, {}, {}, {"0", "DIM", "HID"}));
    }

    model::View view(model::Json extra = model::Json::object()) const
    {
        model::Json meta = {{"native_dxf", path.string()}, {"hidden_layers", {"HID", "NOT_A_LAYER"}}};
        for (const auto& [key, value] : extra.items())
            meta[key] = value;
        return cad_view(std::move(meta));
    }

    // The page frame the import gives this drawing, to find drawing points in the mask.
    sources::CadPageFrame frame() const
    {
        dxf::Document doc = dxf::read_file(path);
        doc.switch_layer_off("HID");
        std::vector<const dxf::Entity*> shown;
        for (const dxf::Entity& e : doc.model_space().entities)
            if (e.layer != "HID")
                shown.push_back(&e);
        return *sources::cad_page_frame(dxf::RenderContext(doc, dir.path()), shown);
    }
};

TEST(DxfDimensionMask, KeepsAnnotationsClearOfProductLines)
{
    const Drawing drawing;
    const sources::CadPageFrame frame = drawing.frame();
    const int width = 600, height = int(std::lround(600 * frame.height_mm / frame.width_mm));
    const DimensionMask m = dxf_dimension_mask(drawing.view(), {width, height});
    EXPECT_EQ(m.count, 2);  // the dimension and the leader; the multileader's layer is hidden
    ASSERT_EQ(m.mask.size(), cv::Size(width, height));
    const auto at = [&](double x, double y) {
        const int column = int((x - frame.render.xmin) / frame.render.width() * width);
        const int row = int((frame.render.ymax - y) / frame.render.height() * height);
        return int(m.mask.at<uchar>(row, column));
    };
    const double pixel = frame.render.width() / width;  // drawing units per mask pixel
    EXPECT_EQ(at(25, -20), 255);                         // the dimension line
    EXPECT_EQ(at(100 + 2 * pixel, -10), 255);            // its extension line, beside the product's corner
    EXPECT_EQ(at(115, 38), 255);                         // the leader
    for (const double dx : {-1.0, 0.0, 1.0})             // where it crosses the product line at x = 50
        EXPECT_EQ(at(50 + dx * pixel, -20), 0) << dx;
    EXPECT_EQ(at(50 + 4 * pixel, -20), 255);
    EXPECT_EQ(at(0, 30), 0);   // a product line
    EXPECT_EQ(at(30, 30), 0);  // the hidden multileader is drawn in neither pass
    EXPECT_EQ(cv::countNonZero(m.mask == 0) + cv::countNonZero(m.mask == 255), width * height);
}

TEST(DxfDimensionMask, RegionShowsOnlyItsClip)
{
    const Drawing drawing;
    const sources::CadPageFrame frame = drawing.frame();
    const double points_per_unit = frame.width_mm * 72 / 25.4 / frame.render.width();
    // The page's strip above y = 10: product lines only, while the count stays that of the layout.
    const double bottom = (frame.render.ymax - 10) * points_per_unit;
    const model::Json top = {0.0, 0.0, frame.width_mm * 72 / 25.4, bottom};
    const DimensionMask clipped = dxf_dimension_mask(drawing.view({{"region_pdf", top}}), {200, 90});
    EXPECT_EQ(clipped.count, 2);
    EXPECT_EQ(clipped.mask.size(), cv::Size(200, 90));
    // Only the leader reaches into the strip.
    const DimensionMask left = dxf_dimension_mask(
        drawing.view({{"region_pdf", {0.0, 0.0, (100 - frame.render.xmin) * points_per_unit, bottom}}}), {200, 90});
    EXPECT_EQ(left.count, 2);
    EXPECT_EQ(cv::countNonZero(left.mask), 0);
    EXPECT_GT(cv::countNonZero(clipped.mask), 0);
}

TEST(DxfDimensionMask, FailuresAndCancellation)
{
    const Drawing drawing;
    EXPECT_EQ(testing::user_error_of([&] { dxf_dimension_mask(drawing.view({{"cad_line_width", "bold"}}), {50, 40}); }),
              "未知的CAD线宽选项");
    EXPECT_NE(testing::user_error_of([&] { dxf_dimension_mask(drawing.view({{"layout", "Sheet 9"}}), {50, 40}); }),
              "ok");
    // Polled before each pass, and only then, on the calling thread (each pass's page run also asks, from a watching
    // thread of its own, which these counts leave out).
    const std::thread::id caller = std::this_thread::get_id();
    const auto mine = [caller] { return std::this_thread::get_id() == caller; };
    for (const int cancel_at : {1, 2}) {
        int polls = 0;
        try {
            dxf_dimension_mask(drawing.view(), {50, 40}, [&] { return mine() && ++polls == cancel_at; });
            ADD_FAILURE() << "not cancelled";
        } catch (const Interrupted& e) {
            EXPECT_STREQ(e.what(), ANALYSIS_CANCELLED);
        }
        EXPECT_EQ(polls, cancel_at);
    }
    int polls = 0;
    EXPECT_EQ(dxf_dimension_mask(drawing.view(), {50, 40}, [&] { return mine() && ++polls < 0; }).count, 2);
    EXPECT_EQ(polls, 2);
    // Every preset draws the annotation, a missing one renders as "default".
    for (const char* preset : {"uniform_005", "very_thin", "default", "very_thick"})
        EXPECT_GT(cv::countNonZero(dxf_dimension_mask(drawing.view({{"cad_line_width", preset}}), {300, 200}).mask), 0)
            << preset;
}

}  // namespace
}  // namespace korvex::extraction
