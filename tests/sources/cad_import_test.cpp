/*
 * Builds small DXF drawings from tag lists, writes them to a temporary directory and checks how
 * they are inspected, prepared, rendered to PDF and imported as views. Control follows the path of
 * an import: dxf_info counts what a drawing holds, prepare_cad settles which DXF to read,
 * render_cad_pdf makes a page of it, and import_dxf or import_cad stores that page as a view of
 * the project. Several tests compare the drawing's bytes before and after a call, because the
 * source file must stay as it was.
 */
#include "app/sources/readers.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/sources/cad_lines.h"
#include "app/sources/pdf_document.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "tests/dxf/dxf_test_support.h"
#include "tests/support/test_support.h"
#include "tests/support/work_project.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>

namespace fs = std::filesystem;

namespace korvex::sources {
namespace {

using model::Json;
using testing::concat;
using testing::dxf_drawing;
using testing::line_tags;
using testing::Tags;

// An empty block with its base point at the origin. Group 70 carries the block flags: in DXF, 4
// marks an external reference, 8 an overlaid one, and 0 an ordinary block.
Tags block_tags(const std::string& name, int flags)
{
    return {{0, "BLOCK"}, {8, "0"}, {2, name}, {70, std::to_string(flags)}, {10, "0"}, {20, "0"}, {30, "0"},
            {3, name}, {0, "ENDBLK"}, {8, "0"}};
}

// A linear dimension (type 0 in group 70) measuring from (0, 0) to (10, 0), with its text at (5,
// 5).
Tags dimension_tags(const std::string& layer)
{
    return {{0, "DIMENSION"}, {8, layer}, {10, "0"}, {20, "0"}, {30, "0"}, {11, "5"}, {21, "5"}, {31, "0"},
            {70, "0"}, {13, "0"}, {23, "0"}, {33, "0"}, {14, "10"}, {24, "0"}, {34, "0"}};
}

Tags solid3d_tags(const std::string& layer) { return {{0, "3DSOLID"}, {8, layer}}; }

// A 200 x 100 rectangle on layer 0 plus whatever `more` adds.
Tags rectangle(const std::string& layer = "0")
{
    return concat({line_tags(0, 0, 200, 0, layer), line_tags(200, 0, 200, 100, layer),
                   line_tags(200, 100, 0, 100, layer), line_tags(0, 100, 0, 0, layer)});
}

fs::path write_dxf(const fs::path& path, const std::string& text)
{
    testing::write_text(path, text);
    return path;
}

std::vector<std::string> strings(const Json& list) { return list.get<std::vector<std::string>>(); }

// The seven entities are four rectangle lines, one dimension, one solid and one more line on DIM,
// so DIM counts 2 entities but 1 dimension. EMPTY is declared without entities: it belongs in the
// layer list and is absent from the per-layer counts.
TEST(DxfInfo, CountsLayersDimensionsAndUnverifiedTypes)
{
    testing::TempDir dir;
    const Tags blocks = concat({block_tags("A", 4), block_tags("B", 8), block_tags("C", 0)});
    const fs::path path = write_dxf(
        dir / "plan.dxf",
        dxf_drawing(concat({rectangle(), dimension_tags("DIM"), solid3d_tags("SOLIDS"), line_tags(0, 0, 5, 5, "DIM")}),
                    {}, blocks, {"0", "DIM", "SOLIDS", "EMPTY"}));
    const std::string before = platform::read_file(path);

    const Json info = dxf_info(path);
    EXPECT_EQ(strings(info["layers"]), (std::vector<std::string>{"0", "DIM", "SOLIDS", "EMPTY"}));
    EXPECT_EQ(info["units"], 0);  // no $INSUNITS
    EXPECT_EQ(info["entities"], 7);
    EXPECT_EQ(strings(info["entity_types"]), (std::vector<std::string>{"3DSOLID", "DIMENSION", "LINE"}));
    ASSERT_FALSE(info["layouts"].empty());
    const Json& model = info["layout_stats"][info["layouts"][0].get<std::string>()];
    EXPECT_EQ(model["entities"], 7);
    EXPECT_EQ(model["layers"], (Json{{"0", 4}, {"DIM", 2}, {"SOLIDS", 1}}));
    EXPECT_EQ(model["dimensions"], (Json{{"DIM", 1}}));
    EXPECT_EQ(strings(model["unsupported"]), std::vector<std::string>{"3DSOLID"});
    // A and B carry the external reference flags 4 and 8; C, with 0, must not be named. The notice
    // is expected last in the list.
    EXPECT_EQ(strings(info["diagnostics"]).back(), "存在外部参照：A, B；未自动绑定，请在CAD中绑定后再导入。");
    EXPECT_EQ(info["source_name"], "plan.dxf");
    EXPECT_EQ(platform::read_file(path), before);  // the audit works in memory
}

TEST(DxfInfo, AsksCancelAtEvery500thEntity)
{
    testing::TempDir dir;
    Tags many;
    for (int i = 0; i < 1200; ++i)
        many = concat({many, line_tags(i, 0, i, 10)});
    const fs::path path = write_dxf(dir / "many.dxf", dxf_drawing(many, {{9, "$INSUNITS"}, {70, "4"}}));
    int asked = 0;
    const Json info = dxf_info(path, [&] { return ++asked, false; });
    EXPECT_EQ(info["units"], 4);
    EXPECT_EQ(asked, 1 + 3);  // after reading, then at 0, 500 and 1000

    int until = 0;
    EXPECT_THROW(dxf_info(path, [&] { return ++until == 3; }), Interrupted);  // stops at entity 500
}

// The suffix is matched without regard to case, as PLAN.DXF is accepted. A DXF needs no
// conversion, so the three paths all name the canonical source file and the work directory stays
// empty.
TEST(PrepareCad, DxfPassesThroughOtherSuffixesAreRefused)
{
    testing::TempDir dir;
    const fs::path path = write_dxf(dir / "PLAN.DXF", dxf_drawing(rectangle()));
    model::Project project;
    bool asked = false;
    // This callback would cancel as well as record the question, so even a single call would show.
    const PreparedCAD prepared = prepare_cad(project, path, std::nullopt, NO_PROGRESS, [&] { return asked = true; });
    EXPECT_FALSE(asked);
    EXPECT_EQ(prepared.dxf, fs::canonical(path).string());
    EXPECT_EQ(prepared.original, prepared.dxf);
    EXPECT_EQ(prepared.native_original, prepared.dxf);
    EXPECT_FALSE(prepared.converted);
    EXPECT_TRUE(prepared.converter_name.empty());
    EXPECT_TRUE(fs::is_empty(project.work));  // nothing copied
    // The content begins with a DWG version mark, so the refusal has to come from the suffix.
    testing::write_text(dir / "t.dwt", "AC1032");
    EXPECT_EQ(testing::user_error_of([&] { prepare_cad(project, dir / "t.dwt"); }), "仅支持DXF或DWG文件");
}

// Writes the PDF to a file because PdfDocument opens a path, then converts the page size from
// points, 72 to the inch, to millimetres. The width is returned; the height comes back through
// height_mm.
double page_width_mm(const QByteArray& pdf, const fs::path& file, double& height_mm)
{
    testing::write_text(file, pdf.toStdString());
    const PdfDocument doc(file);
    const PdfRect r = doc.page(0).bounds();
    height_mm = r.height() * 25.4 / 72;
    return r.width() * 25.4 / 72;
}

// The longer side of the page is 300 mm, or 850.39 points. At 0.2380074 units per point that spans
// 202.4 units: the 200 of the rectangle plus 1.2 on either side. The height follows as 102.4 /
// 202.4 * 300 = 151.7787 mm. A margin that depended on the stroke width would make the thick page
// differ.
TEST(RenderCadPdf, FramesTheDrawingIndependentlyOfTheLineWidth)
{
    testing::TempDir dir;
    const fs::path path = write_dxf(dir / "r.dxf", dxf_drawing(concat({rectangle(), solid3d_tags("HIDDEN")}), {},
                                                               {}, {"0", "HIDDEN"}));
    const CadPdf thin = render_cad_pdf(path, "Model", {"HIDDEN", "NOT_THERE"});
    const CadPdf thick = render_cad_pdf(path, "Model", {"HIDDEN"}, false, "thick");
    EXPECT_EQ(thin.geometry["drawing_units"], 0);
    EXPECT_NEAR(thin.geometry["units_per_point"].get<double>(), 0.2380074, 1e-6);
    EXPECT_EQ(thin.geometry, thick.geometry);
    double h1 = 0, h2 = 0;
    EXPECT_NEAR(page_width_mm(thin.pdf, dir / "a.pdf", h1), 300, 0.01);
    EXPECT_NEAR(h1, 151.7787, 0.01);
    EXPECT_NEAR(page_width_mm(thick.pdf, dir / "b.pdf", h2), 300, 0.01);
    EXPECT_NEAR(h2, h1, 1e-6);
    EXPECT_NE(thin.pdf, thick.pdf);
    // An unverified type is reported even on a hidden layer.
    EXPECT_EQ(thin.issues, std::vector<std::string>{"未验证对象类型：3DSOLID"});

    // At 10 x 50 the height is the longer side, so it takes the 300 mm and the width falls below
    // it.
    const fs::path tall = write_dxf(dir / "tall.dxf", dxf_drawing(concat({line_tags(0, 0, 10, 50)})));
    double tall_h = 0;
    EXPECT_LT(page_width_mm(render_cad_pdf(tall).pdf, dir / "c.pdf", tall_h), 300);
    EXPECT_NEAR(tall_h, 300, 0.01);
}

TEST(RenderCadPdf, RefusesDrawingsWithoutArea)
{
    testing::TempDir dir;
    const fs::path path = write_dxf(dir / "d.dxf", dxf_drawing(concat({line_tags(0, 0, 10, 10, "A"),
                                                                       dimension_tags("0")}), {}, {}, {"0", "A"}));
    const std::string before = platform::read_file(path);
    // Layer A is hidden and the one entity left, a dimension on layer 0, is removed by the last
    // argument, so nothing remains to measure.
    EXPECT_EQ(testing::user_error_of([&] { render_cad_pdf(path, "Model", {"A"}, true); }), "未读取到可用的二维图形范围");
    const fs::path flat = write_dxf(dir / "flat.dxf", dxf_drawing(line_tags(0, 5, 100, 5)));
    EXPECT_EQ(testing::user_error_of([&] { render_cad_pdf(flat); }), "图形范围为空或退化为直线");
    EXPECT_EQ(testing::user_error_of([&] { render_cad_pdf(path, "Model", {}, false, "hairline"); }),
              "未知的CAD线宽选项");
    EXPECT_EQ(platform::read_file(path), before);

    // Finite coordinates whose page frame is not: a width past the largest double, a margin that takes it there,
    // and a drawing so small that mapping it onto the page overflows.
    for (const auto& [from, to] : {std::pair{"-1e308", "1e308"}, {"-8.95e307", "8.95e307"}, {"0", "1e-306"}}) {
        SCOPED_TRACE(to);
        // The same value serves x and y, so the drawing is square. In turn: a width of 2e308
        // exceeds the largest double, about 1.798e308; 1.79e308 still fits until the margin is
        // added; and 850 points over 1e-306 units is a scale of about 8.5e308.
        const Tags line = {{0, "LINE"}, {8, "0"}, {10, from}, {20, from}, {11, to}, {21, to}};
        const fs::path huge = write_dxf(dir / "huge.dxf", dxf_drawing(line));
        EXPECT_EQ(testing::user_error_of([&] { render_cad_pdf(huge); }), "未读取到可用的二维图形范围");
    }
}

TEST(RenderCadPdf, UniformWidthDrawsWidePolylinesAsCentreLines)
{
    testing::TempDir dir;
    // A closed LWPOLYLINE of constant width 5 with one bulged side.
    const Tags wide = {{0, "LWPOLYLINE"}, {8, "0"}, {90, "3"}, {70, "1"}, {43, "5"}, {10, "0"}, {20, "0"},
                       {10, "100"}, {20, "0"}, {42, "0.5"}, {10, "100"}, {20, "60"}};
    const fs::path path = write_dxf(dir / "w.dxf", dxf_drawing(wide));
    const std::string before = platform::read_file(path);
    // With no preset named the uniform width applies, and the polyline's own width of 5 must be
    // dropped. That has to happen in memory, as the file is compared again below.
    const CadPdf uniform = render_cad_pdf(path);
    const CadPdf original = render_cad_pdf(path, "Model", {}, false, "default");
    // The wide band is filled under "default"; under the uniform width nothing is filled, only stroked.
    EXPECT_NE(uniform.pdf, original.pdf);
    EXPECT_EQ(platform::read_file(path), before);
    // Counts the PDF fill operators f and f* at line ends in the raw bytes, so it relies on page
    // content that is not compressed.
    const auto ops = [](const QByteArray& pdf) { return pdf.count(" f\n") + pdf.count(" f*\n"); };
    EXPECT_EQ(ops(uniform.pdf), 0);
}

// Members are initialised in declaration order, so dir has to precede drawing, whose initialiser
// writes into it. googletest builds a new fixture for each test.
class CadImport : public ::testing::Test {
protected:
    testing::TempDir dir;
    model::Project project;
    fs::path drawing = write_dxf(dir / "part.dxf", dxf_drawing(concat({rectangle(), line_tags(20, 20, 80, 60, "B")}),
                                                               {{9, "$INSUNITS"}, {70, "4"}}, {}, {"0", "B"}));
};

TEST_F(CadImport, DxfBecomesOneLineArtPageView)
{
    std::vector<std::tuple<int, int, std::string>> calls;
    const Progress progress = [&](int s, int t, const std::string& text) { calls.emplace_back(s, t, text); };
    const std::vector<model::View> views = import_dxf(project, drawing, "Model", {"B"}, true, progress, "thin");
    ASSERT_EQ(views.size(), 1u);
    const model::View& v = views[0];
    EXPECT_EQ(v.kind, "dxf");
    EXPECT_EQ(v.name, "CAD原图-待框选");
    EXPECT_TRUE(v.lineart);
    EXPECT_EQ(v.source, fs::canonical(drawing).string());
    EXPECT_EQ(v.meta["drawing_units"], 4);
    EXPECT_EQ(v.meta["layout"], "Model");
    EXPECT_EQ(v.meta["hidden_layers"], Json::array({"B"}));
    EXPECT_EQ(v.meta["remove_dimensions"], true);
    EXPECT_EQ(v.meta["cad_line_width"], "thin");
    // The scale key is the path of the project's own copy in the work directory, while source
    // still names the user's file.
    EXPECT_EQ(v.meta["native_dxf"], v.meta["dxf_scale_key"]);
    EXPECT_EQ(fs::path(v.meta["native_dxf"].get<std::string>()).parent_path(), project.work);
    EXPECT_FALSE(v.meta.contains("source_format"));
    EXPECT_EQ(v.warnings, (std::vector<std::string>{"CAD原始图形预览，请框选已有视图；不能按排列位置认定方向",
                                                    "字体、块、线条及外参完整性需要对照原CAD核对"}));
    EXPECT_EQ(calls.size(), 1u);  // the page import's report only

    const std::vector<model::View> again = import_dxf(project, drawing);
    EXPECT_EQ(again[0].meta["hidden_layers"], Json::array());
    EXPECT_NE(again[0].meta["dxf_scale_key"], v.meta["dxf_scale_key"]);  // two imports never share a scale
}

// A name in GBK is no UTF-8: the source is stored so that the project saves and reads back byte for byte.
TEST_F(CadImport, NameInALegacyEncodingIsKeptAndTheProjectSaves)
{
    // Four bytes that do not form valid UTF-8. The stored paths must turn back into these bytes
    // through text_path, whereas the display name replaces each byte with U+FFFD, giving four
    // marks.
    const fs::path file = dir / "\xB2\xBF\xBC\xFE.dxf";  // "部件"
    fs::copy_file(drawing, file);
    testing::WorkProject work;
    const std::vector<model::View> views = import_dxf(work.project, file);
    EXPECT_EQ(platform::text_path(views.at(0).meta["source_native_dxf"].get<std::string>()), file);
    EXPECT_EQ(dxf_info(file, NEVER_CANCEL)["source_name"], "\uFFFD\uFFFD\uFFFD\uFFFD.dxf");
    EXPECT_EQ(platform::text_path(views.at(0).source), fs::canonical(file));
    work.project.views = views;
    EXPECT_EQ(testing::source_after_saving(work.project, dir.path()), fs::canonical(file));
}

TEST_F(CadImport, ConvertedDrawingCarriesItsProvenance)
{
    // Filled in by hand so that the test needs no converter. converter_name is left unset, yet the
    // view must still name a converter.
    const PreparedCAD prepared{.dxf = drawing.string(),
                               .original = "/home/u/plan.dwg",
                               .native_original = (project.work / "copy.dwg").string(),
                               .converted = true,
                               .conversion_warnings = {"Warning: a", "unsupported b"}};
    const std::vector<model::View> views = import_cad(project, prepared);
    ASSERT_EQ(views.size(), 1u);
    const model::View& v = views[0];
    EXPECT_EQ(v.source, "/home/u/plan.dwg");
    EXPECT_EQ(v.meta["source_format"], "DWG");
    EXPECT_EQ(v.meta["native_dwg"], prepared.native_original);
    EXPECT_EQ(v.meta["cad_converter"], "ODA File Converter");
    EXPECT_EQ(v.meta["cad_conversion_warnings"], Json::array({"Warning: a", "unsupported b"}));
    // The two notices a plain DXF also gets come first, then one about the conversion, then one
    // per conversion warning: 2 + 1 + 2 = 5.
    ASSERT_EQ(v.warnings.size(), 5u);
    EXPECT_EQ(v.warnings[2], "DWG经ODA File Converter转换；请核对特殊对象、字体、外部参照与原CAD的一致性。");
    EXPECT_EQ(v.warnings[3], "DWG转换提示：Warning: a");
    EXPECT_EQ(v.warnings[4], "DWG转换提示：unsupported b");

    const PreparedCAD plain = prepare_cad(project, drawing);
    const model::View dxf_view = import_cad(project, plain).at(0);
    EXPECT_EQ(dxf_view.source, plain.original);
    EXPECT_FALSE(dxf_view.meta.contains("cad_converter"));
}

TEST_F(CadImport, CadInfoNamesTheChosenFile)
{
    const CadInfo inspected = cad_info(project, drawing);
    EXPECT_EQ(inspected.info["source_name"], "part.dxf");
    EXPECT_EQ(inspected.info["conversion_warnings"], Json::array());
    EXPECT_EQ(inspected.prepared.dxf, fs::canonical(drawing).string());
}

// The fixture drawings through inspection and import.
class FixtureDrawing : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureDrawing, InspectsAndImports)
{
    const fs::path path = testing::fixtures_dir() / "dxf" / GetParam();
    model::Project project;
    const auto start = std::chrono::steady_clock::now();
    const CadInfo inspected = cad_info(project, path);
    ASSERT_FALSE(inspected.info["layouts"].empty());
    EXPECT_FALSE(inspected.info["layers"].empty());
    // Hiding the least used of several layers and removing dimensions still draws the rest.
    std::vector<std::string> hidden;
    // Needs counts under the name Model: operator[] on a const JSON object does not create a
    // missing key.
    const Json& used = inspected.info["layout_stats"]["Model"]["layers"];
    if (used.size() > 1) {
        // The strict comparison keeps the first of equally small layers. With a single layer
        // nothing is hidden, as that would leave no drawing to frame.
        auto least = used.items().begin();
        for (auto it = used.items().begin(); it != used.items().end(); ++it)
            if (it.value() < least.value())
                least = it;
        hidden.push_back(least.key());
    }
    const std::vector<model::View> views =
        import_cad(project, inspected.prepared, "Model", hidden, true, NO_PROGRESS, "very_thin");
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].meta["cad_line_width"], "very_thin");
    EXPECT_EQ(strings(views[0].meta["hidden_layers"]), hidden);
    const cv::Size size = model::image_file_size(views[0].image);
    EXPECT_GT(size.area(), 0);
    std::printf("[ timing ] %s: %.0f ms to a view of %d x %d\n", GetParam().c_str(),
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                size.width, size.height);
}

// googletest allows letters, digits and underscores in test names, so the dots and hyphens of the
// file names go through test_name.
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureDrawing,
                         ::testing::Values("A4V.dxf", "A4_1_draw.dxf", "Complete-Lib-V.dxf", "Valve-ECF80.dxf",
                                           "a3.dxf", "hammer-sheet.dxf", "linkrods-sheet.dxf", "lm_29.dxf",
                                           "screw-sheet.dxf"),
                         [](const auto& info) { return testing::test_name(info.param); });

}  // namespace
}  // namespace korvex::sources
