#include "app/sources/readers.h"

#include "app/model/ids.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/sources/cad_lines.h"
#include "app/sources/dxf/reader.h"
#include "app/sources/pdf_document.h"
#include "app/sources/pdf_restore.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "tests/sources/pdf_maker.h"
#include "tests/support/hang_guard.h"
#include "tests/support/test_support.h"
#include "tests/support/work_project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace korvex::sources {
namespace {

namespace fs = std::filesystem;
using model::Json;
using testing::MakerImage;
using testing::MakerPage;

std::vector<std::string> keys_of(const Json& record)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items())
        keys.push_back(key);
    return keys;
}

// A line drawing with some text, so that nothing on it is a bitmap.
MakerPage drawing(double w = 600, double h = 800)
{
    return {.width = w, .height = h, .content = "2 w 50 50 m 300 400 l S 100 100 200 150 re S"};
}

TEST(ImportPdf, PagesComeInTheGivenOrderWithTheirProgress)
{
    testing::TempDir dir;
    testing::write_pdf(dir / "five.pdf", std::vector<MakerPage>(5, drawing(200, 100)));
    model::Project project;
    std::vector<std::tuple<int, int, std::string>> calls;
    const Progress progress = [&](int step, int total, const std::string& text) { calls.emplace_back(step, total, text); };

    EXPECT_EQ(pdf_pages(dir / "five.pdf"), 5);
    const auto views = import_pdf(project, dir / "five.pdf", std::vector<int>{2, 4}, progress);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].name, "第3页-待框选");
    EXPECT_EQ(views[1].name, "第5页-待框选");
    EXPECT_EQ(views[0].meta["page"], 2);
    EXPECT_EQ(views[1].meta["page"], 4);
    EXPECT_EQ(calls, (std::vector<std::tuple<int, int, std::string>>{{1, 2, "读取PDF第3页"}, {2, 2, "读取PDF第5页"}}));

    calls.clear();
    const auto twice = import_pdf(project, dir / "five.pdf", std::vector<int>{1, 1}, progress);
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_NE(twice[0].image, twice[1].image);
    EXPECT_EQ(import_pdf(project, dir / "five.pdf").size(), 5u);
    calls.clear();
    EXPECT_TRUE(import_pdf(project, dir / "five.pdf", std::vector<int>{}, progress).empty());
    EXPECT_TRUE(calls.empty());

    // Cancelled while the second page renders: nothing comes back.
    int asked = 0;
    EXPECT_THROW(
        {
            try {
                import_pdf(project, dir / "five.pdf", std::nullopt, NO_PROGRESS, [&] { return ++asked == 2; });
            } catch (const Interrupted& error) {
                EXPECT_STREQ(error.what(), "已取消导入");
                throw;
            }
        },
        Interrupted);
    EXPECT_EQ(asked, 2);
}

TEST(ImportPdf, WritesThePageSourceRecord)
{
    testing::TempDir dir;
    // 1000 × 1000 pixels on 500 × 500 points: 2 pixels a point against 4.2 for the page.
    MakerPage page = {.content = "q 500 0 0 500 50 150 cm /Im0 Do Q", .images = {{"Im0", testing::test_photo(1000, 1000)}}};
    testing::write_pdf(dir / "photo.pdf", {page});
    fs::create_symlink(dir / "photo.pdf", dir / "link.pdf");
    model::Project project;
    const model::View view = import_pdf(project, dir / "link.pdf").at(0);
    const std::string digest = model::fingerprint(dir / "photo.pdf");

    EXPECT_EQ(view.source, fs::canonical(dir / "photo.pdf").string());
    EXPECT_EQ(view.kind, "pdf");
    EXPECT_FALSE(view.lineart);
    EXPECT_EQ(view.scale_key, "");
    EXPECT_FALSE(view.px_per_unit);
    EXPECT_EQ(view.warnings, (std::vector<std::string>{"本页为源图预览，请框选产品视图并核对方向与比例",
                                                       "依据PDF页面渲染，未执行三维几何校验"}));
    EXPECT_EQ(keys_of(view.meta),
              (std::vector<std::string>{"native", "page", "page_size", "source_only", "vector_paths", "image_objects",
                                        "render_scale", "page_scale_key", "suggested_type", "source_kind",
                                        "raster_scale_limit", "pdf_source_sha256", "pdf_placement",
                                        "embedded_images", "image_background"}));
    const Json& meta = view.meta;
    EXPECT_EQ(fs::path(meta["native"].get<std::string>()).parent_path(), project.work);
    EXPECT_EQ(model::fingerprint(meta["native"].get<std::string>()), digest);
    EXPECT_EQ(meta["page_size"], Json::array({600.0, 800.0}));
    EXPECT_EQ(meta["render_scale"], 4.2);
    EXPECT_EQ(model::image_file_size(view.image), cv::Size(2520, 3360));
    EXPECT_EQ(meta["page_scale_key"], "pdfpage:" + digest + ":0");
    EXPECT_EQ(meta["pdf_source_sha256"], digest);
    EXPECT_EQ(meta["image_objects"], 1);
    EXPECT_NEAR(meta["raster_scale_limit"].get<double>(), 2.0 / 4.2, 1e-9);
    EXPECT_EQ(meta["pdf_placement"]["status"], "checked");
    EXPECT_EQ(meta["embedded_images"],
              Json::array({{{"width", 1000}, {"height", 1000}, {"bbox", {50.0, 150.0, 550.0, 650.0}}}}));
    EXPECT_EQ(meta["suggested_type"], "photo");
    EXPECT_FALSE(meta.contains("cad_raster"));
    // Pixels come from the page: the photo's dark corner at its top-left, page white beyond it.
    const cv::Mat rgba = model::read_rgba(view.image);
    EXPECT_EQ(rgba.at<cv::Vec4b>(150 * 42 / 10 + 20, 50 * 42 / 10 + 20), cv::Vec4b(10, 10, 10, 255));
    EXPECT_EQ(rgba.at<cv::Vec4b>(10, 10), cv::Vec4b(255, 255, 255, 255));
}

// A name in GBK is no UTF-8: the source is stored so that the project saves and reads back byte for byte.
TEST(ImportPdf, NameInALegacyEncodingIsKeptAndTheProjectSaves)
{
    testing::TempDir dir;
    const fs::path file = dir / "\xCD\xBC\xD6\xBD.pdf";  // "图纸"
    testing::write_pdf(file, {drawing()});
    testing::WorkProject work;
    const std::vector<model::View> views = import_pdf(work.project, file);
    EXPECT_EQ(platform::text_path(views.at(0).source), fs::canonical(file));
    work.project.views = views;
    EXPECT_EQ(testing::source_after_saving(work.project, dir.path()), fs::canonical(file));
}

TEST(ImportPdf, ScaleFollowsThePageSizeAndTheKind)
{
    testing::TempDir dir;
    MakerPage turned = drawing();
    turned.rotate = 90;
    MakerPage big = drawing(2000, 3000);
    testing::write_pdf(dir / "pages.pdf", {big, turned});
    model::Project project;
    const auto views = import_pdf(project, dir / "pages.pdf", std::nullopt, NO_PROGRESS, NEVER_CANCEL, "dxf");
    EXPECT_EQ(views[0].meta["render_scale"], 2.0);
    EXPECT_EQ(model::image_file_size(views[0].image), cv::Size(4000, 6000));
    EXPECT_EQ(views[1].meta["page_size"], Json::array({800.0, 600.0}));
    EXPECT_EQ(model::image_file_size(views[1].image), cv::Size(3360, 2520));
    for (const model::View& view : views) {
        EXPECT_TRUE(view.lineart);
        EXPECT_EQ(view.meta["source_kind"], "dxf");
        EXPECT_EQ(view.meta["cad_raster"]["origin"], Json::array({0, 0}));
        EXPECT_EQ(view.meta["raster_scale_limit"], 1.0);
        EXPECT_EQ(view.meta["embedded_images"], Json::array());
        EXPECT_EQ(view.meta["suggested_type"], "line");
        EXPECT_GT(view.meta["vector_paths"].get<int>(), 0);
    }
    EXPECT_EQ(views[1].meta["cad_raster"]["scale"], 4.2);
}

TEST(ImportPdf, BitmapDensityFollowsTheImageAxes)
{
    testing::TempDir dir;
    // 2000 × 500 pixels at 4 pixels a point, turned a quarter: its width runs down the page over 500 points.
    MakerPage turned = {.content = "q 0 -500 125 0 100 650 cm /Im0 Do Q", .images = {{"Im0", testing::test_photo(2000, 500)}}};
    // Anisotropic placement: 2000 pixels over 500 points across, 500 pixels over 250 points down.
    MakerPage stretched = {.content = "q 500 0 0 250 50 300 cm /Im0 Do Q", .images = {{"Im0", testing::test_photo(2000, 500)}}};
    MakerPage turned_page = turned;
    turned_page.rotate = 90;
    testing::write_pdf(dir / "turned.pdf", {turned, stretched, turned_page});
    model::Project project;
    const auto views = import_pdf(project, dir / "turned.pdf");
    EXPECT_NEAR(views[0].meta["raster_scale_limit"].get<double>(), 4.0 / 4.2, 1e-6);
    EXPECT_EQ(views[0].meta["pdf_placement"]["risks"], Json::array());
    EXPECT_NEAR(views[1].meta["raster_scale_limit"].get<double>(), 2.0 / 4.2, 1e-6);
    EXPECT_EQ(views[1].warnings.back(), "PDF 来源风险：非等比放置；不代表产品一定错误");
    // On the turned page the evidence sees the displayed box; the stored record keeps the unrotated one.
    const Json& displayed = views[2].meta["pdf_placement"]["images"][0]["bbox"];
    EXPECT_EQ(views[2].meta["embedded_images"][0]["bbox"], Json::array({100.0, 150.0, 225.0, 650.0}));
    EXPECT_EQ(displayed, Json::array({150.0, 100.0, 650.0, 225.0}));
}

// Small files kept with the tests, each showing a fault the reader once had.
TEST(ImportPdf, FaultShowingFiles)
{
    const fs::path data = KORVEX_SOURCES_DATA;
    model::Project project;
    // 2000 × 500 pixels turned a quarter at 4 pixels a point: box sides would give 1 pixel a point.
    const model::View turned = import_pdf(project, data / "turned-photo.pdf").at(0);
    EXPECT_NEAR(turned.meta["raster_scale_limit"].get<double>(), 4.0 / 4.2, 1e-6);
    // A photo seen only through glyphs used as the clipping path is not handed back whole.
    const model::View clipped = import_pdf(project, data / "text-clipped-photo.pdf").at(0);
    const double k = 2520.0 / 600.0;
    const model::View region = pdf_region(project, clipped, {100 * k, 200 * k, 300 * k, 300 * k});
    EXPECT_EQ(region.meta["pdf_recovery"]["reason"], "选区含文字或矢量内容，保留页面可见效果");
}

TEST(ImportPdf, OutsideFilesEndInASentence)
{
    testing::TempDir dir;
    testing::write_pdf(dir / "locked.pdf", {drawing()}, "secret");
    testing::write_text(dir / "broken.pdf", "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\ntrailer");
    testing::write_text(dir / "text.pdf", "this is no PDF");
    model::Project project;
    EXPECT_EQ(testing::user_error_of([&] { pdf_pages(dir / "locked.pdf"); }), "加密PDF需要先另存为未加密副本");
    EXPECT_EQ(testing::user_error_of([&] { import_pdf(project, dir / "locked.pdf"); }), "加密PDF需要先另存为未加密副本");
    // Our sentence, then the file and MuPDF's words as the causes, and no second sentence of ours that says something
    // else ("damaged" under "not a PDF") in the details. MuPDF's repair finds a catalog without pages, and a file
    // cut short (the head of a real drawing) repairs into a document without pages: damaged, never empty.
    testing::write_text(dir / "cut.pdf",
                        platform::read_file(testing::fixtures_dir() / "pdf" / "a3.pdf").substr(0, 4000));
    const std::pair<const char*, const char*> refusals[] = {
        {"text.pdf", NOT_A_PDF}, {"broken.pdf", PDF_DAMAGED}, {"cut.pdf", PDF_DAMAGED}};
    for (const auto& [name, sentence] : refusals) {
        SCOPED_TRACE(name);
        for (const auto& read : std::vector<std::function<void()>>{[&] { import_pdf(project, dir / name); },
                                                                  [&] { pdf_pages(dir / name); }}) {
            try {
                read();
                ADD_FAILURE() << "read as a PDF with pages";
            } catch (const PdfError& error) {
                EXPECT_STREQ(error.what(), sentence);
                const std::vector<std::string> causes = error_causes(error);
                ASSERT_EQ(causes.size(), 2u) << error_report(std::current_exception());
                EXPECT_TRUE(causes[0].starts_with("PDF文件：")) << causes[0];  // the file read, a copy of the import
                EXPECT_TRUE(causes[1].starts_with("MuPDF: ")) << causes[1];
            }
        }
    }
    EXPECT_THROW(pdf_pages(dir / "missing.pdf"), MissingFile);
    testing::write_pdf(dir / "one.pdf", {drawing()});
    EXPECT_THROW(import_pdf(project, dir / "one.pdf", std::vector<int>{3}), PdfError);
}

// A few hundred bytes may declare any number of pages; a count that the file's objects cannot hold is refused before
// anything is planned per page.
TEST(ImportPdf, AbsurdPageCountsAreRefused)
{
    testing::TempDir dir;
    const auto file = [&](const std::string& count) {
        const fs::path path = dir / ("count-" + count + ".pdf");
        testing::write_text(path, "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                                  "2 0 obj << /Type /Pages /Kids [3 0 R] /Count " + count + " >> endobj\n"
                                  "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >> endobj\n"
                                  "trailer << /Root 1 0 R >>\n%%EOF\n");
        return path;
    };
    model::Project project;
    for (const std::string count : {"2147483648", "2147483647", "1000000", "-3"}) {
        SCOPED_TRACE(count);
        const std::string refused = testing::user_error_of([&] { pdf_pages(file(count)); });
        EXPECT_TRUE(refused.starts_with("PDF声明的页数（")) << refused;
        EXPECT_TRUE(refused.ends_with("文件可能已损坏，无法读取")) << refused;
        EXPECT_EQ(testing::user_error_of([&] { import_pdf(project, file(count)); }), refused);
    }
    EXPECT_EQ(pdf_pages(file("1")), 1);
    EXPECT_EQ(import_pdf(project, file("1")).size(), 1u);
}

// Runs `run` with a cancel that turns true after `ms` milliseconds: the interruption's text ("ran to its end"
// without one) and the seconds the run took.
std::pair<std::string, double> cancelled_after(int ms, const std::function<void(const Cancel&)>& run)
{
    std::atomic<bool> asked{false};
    const auto start = std::chrono::steady_clock::now();
    std::jthread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        asked = true;
    });
    std::string stopped = "ran to its end";
    try {
        run([&] { return asked.load(); });
    } catch (const Interrupted& error) {
        stopped = error.what();
    }
    return {stopped, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

// Cancel reaches into a page that paints for minutes, not only between pages.
TEST(ImportPdf, CancelEndsAPageMidRender)
{
    testing::TempDir dir;
    testing::write_pdf(dir / "forms.pdf", {testing::nested_forms_page(), drawing()});
    model::Project project;
    const auto [stopped, seconds] = cancelled_after(300, [&](const Cancel& cancel) {
        import_pdf(project, dir / "forms.pdf", std::nullopt, NO_PROGRESS, cancel);
    });
    EXPECT_EQ(stopped, "已取消导入");
    EXPECT_LT(seconds, testing::HANG_SECONDS) << "the cancel did not end the page";
}

// Every later run of a stored page answers its job's cancel mid-page too: the region rendered again, a CAD frame
// drawn again at another line width, and an embedded image restored.
TEST(PageRuns, EveryRunAnswersItsJobsCancel)
{
    testing::TempDir dir;
    testing::write_pdf(dir / "forms.pdf", {testing::nested_forms_page()});
    testing::write_pdf(dir / "plain.pdf", {drawing()});
    model::Project project;
    model::View page = import_pdf(project, dir / "plain.pdf").at(0);
    page.meta["native"] = (dir / "forms.pdf").string();
    model::View region = page;
    region.meta["region_pdf"] = Json::array({0, 0, 300, 400});
    region.meta["render_scale"] = 1.0;
    region.meta.erase("pdf_source_sha256");

    struct Case {
        const char* name;
        std::function<void(const Cancel&)> run;
        const char* cancelled;
    };
    const Case cases[] = {
        {"region", [&](const Cancel& cancel) { pdf_region(project, page, {0, 0, 1000, 1000}, cancel); },
         "已取消框选提取"},
        {"cad frame",
         [&](const Cancel& cancel) {
             render_frame(dir / "forms.pdf", 0, {{"scale", 2.0}, {"origin", {0, 0}}}, {800, 800}, cancel);
         },
         "已取消CAD线宽调整"},
        {"restore", [&](const Cancel& cancel) { restore_view(project, region, cancel); }, "已取消恢复原图"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [stopped, seconds] = cancelled_after(200, c.run);
        EXPECT_EQ(stopped, c.cancelled);
        EXPECT_LT(seconds, testing::HANG_SECONDS) << "the cancel did not end the page";
    }
}

TEST(ImportPdf, RealCadSheet)
{
    model::Project project;
    const fs::path sheet = testing::fixtures_dir() / "pdf" / "a3.pdf";
    const auto views = import_pdf(project, sheet);
    ASSERT_EQ(views.size(), std::size_t(pdf_pages(sheet)));
    const Json& meta = views[0].meta;
    EXPECT_GT(meta["vector_paths"].get<int>(), 100);
    EXPECT_EQ(meta["raster_scale_limit"], 1.0);
    const double longer = std::max(meta["page_size"][0].get<double>(), meta["page_size"][1].get<double>());
    EXPECT_DOUBLE_EQ(meta["render_scale"].get<double>(), std::min(6000.0 / longer, 4.2));
}

// The page view of page `index` of `file` as import makes it.
model::View page_view(const model::Project& project, const fs::path& file, const std::string& kind = "pdf")
{
    return import_pdf(project, file, std::vector<int>{0}, NO_PROGRESS, NEVER_CANCEL, kind).at(0);
}

TEST(PdfRegion, MapsTheBoxByProportionAndBoundsTheScale)
{
    testing::TempDir dir;
    testing::write_pdf(dir / "a.pdf", {drawing()});
    testing::write_pdf(dir / "b.pdf", {drawing(2000, 3000)});
    model::Project project;
    const model::View a = page_view(project, dir / "a.pdf");
    const model::View b = page_view(project, dir / "b.pdf");
    struct Case {
        const model::View* page;
        std::array<double, 4> box;
        Json clip;
        double scale;
        cv::Size size;
    };
    const Case cases[] = {
        {&a, {252, 336, 1260, 1344}, {60.0, 80.0, 300.0, 320.0}, 8.4, {2016, 2016}},
        {&a, {0, 0, 2520, 3360}, {0.0, 0.0, 600.0, 800.0}, 6.25, {3750, 5000}},
        {&b, {0, 0, 4000, 3000}, {0.0, 0.0, 2000.0, 1500.0}, 2.5, {5000, 3750}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip.dump());
        const model::View v = pdf_region(project, *c.page, c.box);
        EXPECT_EQ(v.meta["region_pdf"], c.clip);
        EXPECT_DOUBLE_EQ(v.meta["render_scale"].get<double>(), c.scale);
        EXPECT_EQ(model::image_file_size(v.image), c.size);
        EXPECT_EQ(v.meta["region_source_pixels"], Json(c.box));
        EXPECT_EQ(v.meta["source_only"], true);
        EXPECT_EQ(v.name, "待核对视图");
        EXPECT_EQ(*v.px_per_unit, c.scale);
        EXPECT_EQ(v.scale_key, c.page->meta["page_scale_key"]);
        EXPECT_EQ(v.meta["pdf_recovery"]["status"], "unavailable");
        EXPECT_EQ(v.warnings.back(), "保留页面提取：选区包含多幅图像或没有独立原图");
    }
    EXPECT_EQ(testing::user_error_of([&] { pdf_region(project, a, {10, 10, 10, 10}); }), "框选范围为空，无法重新渲染");
}

TEST(PdfRegion, BitmapsDecideLimitAndRecovery)
{
    testing::TempDir dir;
    // 1000 × 1000 pixels on 500 × 500 points at page (50, 150); text below it at y 700.
    testing::write_pdf(dir / "photo.pdf", {{.content = "q 500 0 0 500 50 150 cm /Im0 Do Q BT /F1 12 Tf 60 80 Td (A1) Tj ET",
                                            .images = {{"Im0", testing::test_photo(1000, 1000)}}}});
    model::Project project;
    model::View page = page_view(project, dir / "photo.pdf");
    const double k = 2520.0 / 600.0;  // page view pixels per point

    // Over the photo alone: its own pixels come back at 2 a point.
    const model::View restored = pdf_region(project, page, {100 * k, 200 * k, 300 * k, 400 * k});
    EXPECT_EQ(restored.meta["pdf_recovery"]["status"], "native_ratio");
    EXPECT_EQ(model::image_file_size(restored.image), cv::Size(400, 400));
    EXPECT_EQ(restored.meta["render_scale"], 1.0);
    EXPECT_EQ(restored.meta["raster_scale_limit"], 1.0);
    EXPECT_FALSE(restored.px_per_unit);
    EXPECT_EQ(restored.scale_key, "");
    EXPECT_EQ(restored.scale_basis, "内嵌原图像素比例；不同视图共同尺度仍需等比校正");
    EXPECT_EQ(restored.warnings, (std::vector<std::string>{"方向、比例、工程标注和遮挡关系待核对",
                                                           "包含位图，输出尺寸受源位图有效像素限制；细节清晰度仍需核对",
                                                           "已保留内嵌原图比例；未验证产品真实几何或共同尺度"}));

    // Over the photo and the text: the rendering stays, limited by the photo's 2 pixels a point.
    const model::View kept = pdf_region(project, page, {40 * k, 600 * k, 300 * k, 760 * k});
    EXPECT_EQ(kept.meta["pdf_recovery"]["reason"], "选区含文字或矢量内容，保留页面可见效果");
    EXPECT_NEAR(kept.meta["raster_scale_limit"].get<double>(), 2.0 / kept.meta["render_scale"].get<double>(), 1e-9);
    EXPECT_EQ(kept.warnings.back(), "保留页面提取：选区含文字或矢量内容，保留页面可见效果");
    EXPECT_EQ(kept.scale_basis, "同一PDF页的纸面比例；不同视口绘图比例需核对");

    // Only the text: the photo is not handed on and sets no limit. Without a paper key the PDF's digest makes one.
    page.meta.erase("page_scale_key");
    const model::View text = pdf_region(project, page, {50 * k, 700 * k, 100 * k, 730 * k});
    EXPECT_EQ(text.meta["raster_scale_limit"], 1.0);
    EXPECT_EQ(text.meta["pdf_placement"]["status"], "no_relevant_image");
    EXPECT_EQ(text.warnings.size(), 2u);
    EXPECT_EQ(text.scale_key, "pdfpage:" + model::fingerprint(page.meta["native"].get<std::string>()) + ":0");
}

TEST(PdfRegion, CadRegionsKeepTheirPixelRecipe)
{
    testing::TempDir dir;
    testing::write_pdf(dir / "cad.pdf", {drawing()});
    model::Project project;
    model::View page = page_view(project, dir / "cad.pdf", "dxf");
    page.meta["units_per_point"] = 0.5;
    page.meta["dxf_scale_key"] = "dxf:abc";
    page.meta["cad_line_width"] = "uniform_005";
    page.meta["cad_base_image"] = "/x/base.png";
    page.meta["cad_base_width"] = "default";
    const model::View v = pdf_region(project, page, {252, 336, 1260, 1344});
    EXPECT_EQ(v.meta["cad_raster"], (Json{{"scale", 8.4}, {"origin", {504, 672}}}));
    EXPECT_EQ(model::image_file_size(v.image), cv::Size(2016, 2016));
    EXPECT_FALSE(v.meta.contains("cad_base_image") || v.meta.contains("cad_base_width"));
    EXPECT_FALSE(v.meta.contains("pdf_recovery"));
    EXPECT_EQ(v.meta["cad_line_width"], "uniform_005");
    EXPECT_DOUBLE_EQ(*v.px_per_unit, 2 * 8.4);
    EXPECT_EQ(v.scale_key, "dxf:abc");
    EXPECT_EQ(v.warnings, std::vector<std::string>{"方向、比例、工程标注和遮挡关系待核对"});
    // The region is the page's own pixels: the same window of a page rendering at 8.4.
    const PdfDocument doc(dir / "cad.pdf");
    const cv::Mat whole = doc.page(0).render(8.4).rgba;
    EXPECT_EQ(cv::norm(model::read_rgba(v.image), whole(cv::Rect(504, 672, 2016, 2016)), cv::NORM_INF), 0);
}

// A FIFO named as a photo, a project, a drawing or a PDF stopped its reader for ever, with no cancel; a link to
// /dev/zero read until memory ran out; the PDF reader called both "找不到文件". Each reader of the user's files
// refuses them at once and says what they are.
TEST(OutsideFiles, WhatIsNoFileIsRefusedAtOnceForWhatItIs)
{
    testing::TempDir dir;
    const struct {
        const char* reader;
        const char* extension;
        std::function<void(const fs::path&)> read;
    } readers[] = {
        {"photo", ".jpg", [](const fs::path& p) { model::decode_image_file(p); }},
        {"photo copy", ".png", [](const fs::path& p) { model::fingerprint(p); }},
        {"project", ".orv", [](const fs::path& p) { model::Project::load(p); }},
        {"drawing", ".dxf", [](const fs::path& p) { dxf::read_file(p); }},
        {"PDF", ".pdf", [](const fs::path& p) { PdfDocument document(p); }},
    };
    for (const auto& r : readers) {
        const fs::path folder = dir / r.reader;
        fs::create_directory(folder);
        for (const fs::path& path : testing::make_non_files(folder, r.extension)) {
            SCOPED_TRACE(std::string(r.reader) + ": " + path.filename().string());
            const std::string refusal = testing::refusal_without_waiting(path, [&] { r.read(path); });
            EXPECT_NE(refusal, "waited");
            EXPECT_NE(refusal.find("不是普通文件"), std::string::npos) << refusal;
            EXPECT_EQ(refusal.find("找不到"), std::string::npos) << refusal;
        }
        fs::create_directory(folder / (std::string("folder") + r.extension));
        EXPECT_NE(testing::user_error_of([&] { r.read(folder / (std::string("folder") + r.extension)); }).find("文件夹"),
                  std::string::npos) << r.reader;
    }
}

}  // namespace
}  // namespace korvex::sources
