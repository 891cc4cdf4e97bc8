/*
 * Runs whole exports of small drawn products into temporary folders and checks what reaches the
 * disk: file names, archive entries, JPEG headers, margin pixels and review notes. Each case
 * builds its own ExportFixture, adjusts settings or views, calls export_project and then reads the
 * destination back through the listing helpers. Refused, cancelled and failed runs are held to the
 * rule that they leave nothing of their own behind. The page geometry and the archive writer are
 * also tested directly, without an export around them.
 */
#include "app/output/export_project.h"

#include "app/model/project.h"
#include "app/model/settings.h"
#include "app/model/unified_canvas.h"
#include "app/output/jpeg_file.h"
#include "app/output/output_render.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>
#include <zip.h>

#include <sys/stat.h>

namespace korvex::output::export_project_test {
namespace {

namespace fs = std::filesystem;
using testing::user_error_of;

// An opaque box inside 20 px of transparency on each side: product(300, 200) is a 340 × 240 image.
// Output sizes are worked out from the box, not from the image.
cv::Mat product(int width, int height)
{
    // cv::Mat takes rows before columns, while cv::Rect takes x, y, width, height.
    cv::Mat image(height + 40, width + 40, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    image(cv::Rect(20, 20, width, height)).setTo(cv::Scalar(40, 80, 120, 255));
    return image;
}

// A project with three views in one group and an empty destination. The default outputs are the
// images, the Word document and the archive; a test passes another list to narrow them.
struct ExportFixture {
    model::Project project;
    testing::TempDir destination;
    ExportFixture(std::vector<std::string> outputs = {"jpg", "docx", "zip"})
    {
        // With 4 px margins the 1000 × 800 limit leaves 992 × 792 px for the content.
        project.settings = model::Settings::create(model::Json{{"dpi", 300}, {"width", 1000}, {"height", 800},
                                                               {"margin_px", 4}});
        project.settings.outputs = std::move(outputs);
        project.brief["product_name"] = "椅子";
        add(product(300, 200), "主视图", "产品1");
        add(product(150, 100), "后视图", "产品1");
        add(product(1600, 100), "立体图", "产品1");  // wider than the limit: reduced
    }
    // The reference points into the project's view vector, so it holds only until the next add().
    model::View& add(const cv::Mat& image, std::string name, std::string group)
    {
        const std::string path = project.png(image);
        project.views.push_back(
            model::View{.image = path, .source = path, .name = std::move(name), .group = std::move(group)});
        return project.views.back();
    }
    // Directory order is unspecified, hence the sort. Hidden entries are listed too, so a leftover
    // staging folder would show up.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(destination.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::vector<std::string> listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An archive that cannot be opened gives an empty list, which then fails the comparison with the
// expected names.
std::vector<std::string> zip_listing(const fs::path& path)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    std::vector<std::string> names;
    if (!archive)
        return names;
    // The names belong to the archive and are copied into strings before it is closed.
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        names.emplace_back(zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS));
    zip_close(archive);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExportProject, DefaultOutputs)
{
    ExportFixture f;
    std::vector<std::pair<int, int>> steps;
    const ExportResult result = export_project(
        f.project, f.destination.path(), [&](int s, int t, const std::string&) { steps.emplace_back(s, t); },
        NEVER_CANCEL);
    EXPECT_EQ(result.folder, f.destination / "外观专利申请图-椅子");
    ASSERT_TRUE(result.archive);
    EXPECT_EQ(*result.archive, f.destination / "外观专利申请图-椅子.zip");
    EXPECT_EQ(f.entries(), (std::vector<std::string>{"外观专利申请图-椅子", "外观专利申请图-椅子.zip"}));
    // The numbers follow the view order. The archive holds the same files at its top level,
    // without the folder's name in front.
    const std::vector<std::string> files{"01-主视图.jpg", "02-后视图.jpg", "03-立体图.jpg", "外观设计简要说明.docx"};
    EXPECT_EQ(listing(result.folder), files);
    EXPECT_EQ(zip_listing(*result.archive), files);
    ASSERT_FALSE(steps.empty());
    // Each of the three views counts twice, once when measured and once when written, which makes
    // 6 steps. The fourth report, steps[3], is therefore the first after the measuring.
    EXPECT_EQ(steps.back(), std::make_pair(6, 6));
    EXPECT_EQ(steps[3], std::make_pair(4, 6));

    // Sizes: the original mode never enlarges; the wide view is reduced into 1000 - 8 px of content.
    const JpegHeader first = read_jpeg_header(result.folder / "01-主视图.jpg");
    // 300 + 2 × 4 by 200 + 2 × 4: the content box at its own size plus the margins.
    EXPECT_EQ(std::make_pair(first.width, first.height), std::make_pair(308, 208));
    EXPECT_EQ(first.dpi, (std::pair{300.0, 300.0}));
    const JpegHeader wide = read_jpeg_header(result.folder / "03-立体图.jpg");
    // 1600 px of content shrink to 992, and the two margins bring the width to exactly 1000.
    EXPECT_EQ(wide.width, 1000);
    // Margins: 4 px of the background on every side.
    const cv::Mat decoded = cv::imread((result.folder / "01-主视图.jpg").string());
    // at() takes the row first: row 2 lies in the 4 px margin and row 6 inside the product. The
    // product's channels are 40, 80 and 120, so the bounds of 245 and 200 leave room for JPEG loss
    // near the edge.
    EXPECT_GT(decoded.at<cv::Vec3b>(2, 100)[0], 245);
    EXPECT_LT(decoded.at<cv::Vec3b>(6, 100)[0], 200);

    EXPECT_TRUE(result.review_notes.empty());  // every image shows its 4 px margins

    // A second export numbers its names on.
    const ExportResult again = export_project(f.project, f.destination.path(), NO_PROGRESS, NEVER_CANCEL);
    // The folder of the first export is still there, so the next free name starts at suffix 2.
    EXPECT_EQ(again.folder.filename(), "外观专利申请图-椅子-2");
}

TEST(ExportProject, FigurePage)
{
    // Results are in points, 72 to the inch. At 300 DPI the image is 360 × 480 pt and fits an A4
    // page, 595.276 × 841.890. It is centred across, (595.276 − 360) / 2 = 117.638, and set 12 pt
    // past the centre in height, (841.890 − 480) / 2 + 12 = 192.945.
    auto [page, placement] = figure_page({1500, 2000}, 300);
    EXPECT_NEAR(page[0], 595.276, 1e-9);
    EXPECT_NEAR(placement[0], 117.638, 1e-9);
    EXPECT_NEAR(placement[1], 192.945, 1e-9);
    EXPECT_DOUBLE_EQ(placement[2], 360);
    // At 72 DPI a pixel is a point, so the image outgrows A4 and the page grows with it: 1500 + 48
    // by 2000 + 80. The offsets follow the same rule, 48 / 2 = 24 and 80 / 2 + 12 = 52.
    std::tie(page, placement) = figure_page({1500, 2000}, 72);
    EXPECT_DOUBLE_EQ(page[0], 1548);
    EXPECT_DOUBLE_EQ(page[1], 2080);
    EXPECT_DOUBLE_EQ(placement[0], 24);
    EXPECT_DOUBLE_EQ(placement[1], 52);
}

TEST(ExportProject, OutputChoicesShapeTheFolder)
{
    {
        ExportFixture f({"layout"});
        const ExportResult result = export_project(f.project, f.destination.path(), NO_PROGRESS, NEVER_CANCEL);
        EXPECT_EQ(listing(result.folder), std::vector<std::string>{"外观设计图片或照片.docx"});
        // No archive is made unless "zip" is among the outputs.
        EXPECT_FALSE(result.archive);
    }
    {
        ExportFixture f({"brief"});
        int calls = 0;
        const ExportResult result = export_project(
            f.project, f.destination.path(), [&](int, int, const std::string&) { ++calls; }, NEVER_CANCEL);
        EXPECT_EQ(listing(result.folder), std::vector<std::string>{"外观设计简要说明.docx"});
        // Progress counts image work, and the brief alone needs none, so the callback is not
        // called.
        EXPECT_EQ(calls, 0);
    }
    {
        ExportFixture f({"zip"});
        // Two levels that do not exist: the refusal has to come before the destination is created.
        const fs::path missing = f.destination / "new" / "folder";
        EXPECT_EQ(user_error_of([&] { export_project(f.project, missing, NO_PROGRESS, NEVER_CANCEL); }),
                  "至少选择外观专利申请图片或Word简要说明中的一项。");
        EXPECT_FALSE(fs::exists(missing));
    }
    {
        ExportFixture f({"jpg"});
        // A resolution of 1201 is turned down with the same sentence as a size or margin out of
        // range.
        f.project.settings.dpi = 1201;
        EXPECT_EQ(user_error_of([&] { export_project(f.project, f.destination.path(), NO_PROGRESS, NEVER_CANCEL); }),
                  "出图参数无效：宽为100～1500 px，高为100～2000 px，四边留白为0～30 px。");
        for (model::View& view : f.project.views)
            view.selected = false;
        // The resolution is valid again, so the empty selection is the one thing left to refuse.
        f.project.settings.dpi = 300;
        EXPECT_EQ(user_error_of([&] { export_project(f.project, f.destination.path(), NO_PROGRESS, NEVER_CANCEL); }),
                  "请至少选择一张视图");
        EXPECT_TRUE(f.entries().empty());
    }
}

TEST(ExportProject, UnifiedCanvasSizesEveryImage)
{
    ExportFixture f({"jpg"});
    f.project.settings.canvas = model::clean_canvas(model::Json{{"enabled", true}, {"width_cm", 15}, {"height_cm", 20}});
    const ExportResult result = export_project(f.project, f.destination.path(), NO_PROGRESS, NEVER_CANCEL);
    for (const std::string& name : listing(result.folder)) {
        const JpegHeader header = read_jpeg_header(result.folder / name);
        // 15 / 2.54 × 300 = 1771.65 and 20 / 2.54 × 300 = 2362.2, rounded to whole pixels. The
        // canvas also overrides the fixture's 1000 × 800 limit.
        EXPECT_EQ(std::make_pair(header.width, header.height), std::make_pair(1772, 2362)) << name;
    }
    EXPECT_TRUE(result.review_notes.empty());  // centred on the canvas, never nearer the edge than its margin
}

// The driver measures every image it wrote. A view on black whose content box includes a frame of (1, 1, 1) is
// placed with 4 px margins around the frame, and the frame reads as black: the image shows 10 px of background on
// every side, a note for review, not a failure.
TEST(ExportProject, MarginsThatDisagreeAreNotedForReview)
{
    ExportFixture f({"jpg"});
    cv::Mat framed = product(100, 60);
    // The frame reaches 6 px beyond the product on each side. With the 4 px margin around it, that
    // gives the 10 px which read as background.
    framed(cv::Rect(14, 14, 112, 72)).setTo(cv::Scalar(1, 1, 1, 255));
    // The frame's fill covered the product as well, so the product is painted again on top.
    framed(cv::Rect(20, 20, 100, 60)).setTo(cv::Scalar(40, 80, 120, 255));
    model::View& view = f.add(framed, "俯视图", "产品1");
    view.meta["image_background"] = "black";
    const ExportResult result = export_project(f.project, f.destination.path(), NO_PROGRESS, NEVER_CANCEL);
    ASSERT_EQ(result.review_notes.size(), 1u);
    EXPECT_EQ(result.review_notes[0].first, view.uid);
    // rfind from position 0 tests for a prefix; the measured margins after it are left open.
    EXPECT_EQ(result.review_notes[0].second.rfind("“俯视图”导出后的四边留白为左", 0), 0u) << result.review_notes[0].second;
    EXPECT_NE(result.review_notes[0].second.find("与设置的4 px不符，请核对。"), std::string::npos);

    const model::Json report = export_report(result);
    EXPECT_EQ(report["folder"], result.folder.string());
    // An export without an archive reports null there, and each note is listed under the uid of
    // its view.
    EXPECT_TRUE(report["archive"].is_null());
    EXPECT_EQ(report["warnings"], (model::Json{{view.uid, {result.review_notes[0].second}}}));
}

// A view cut from a scan with its paper kept fills its margin with that paper, so no white band frames it as a
// crop; once its paper is cleared (the view's edge transparent) the margin is the view's background again. Either
// way the written image shows its 4 px margins and needs no review.
TEST(ExportProject, KeptPaperFillsTheMargin)
{
    // In RGB order, which is why the decoded image is converted from OpenCV's BGR before
    // comparing.
    const cv::Vec3b cream(250, 240, 222);
    struct Case {
        const char* what;
        bool cleared;
        cv::Vec3b margin;
    };
    for (const Case& c : {Case{"paper kept", false, cream}, Case{"paper cleared", true, cv::Vec3b(255, 255, 255)}}) {
        SCOPED_TRACE(c.what);
        ExportFixture f({"jpg"});
        // The fixture's own views are dropped, so the added one becomes number 01.
        f.project.views.clear();
        cv::Mat sheet(120, 200, CV_8UC4, cv::Scalar(cream[0], cream[1], cream[2], 255));
        // The upper bounds are exclusive, so the first channel runs from 246 to 253 and alpha is
        // always 255. The fixed seed gives the same grain on every run.
        cv::RNG(3).fill(sheet, cv::RNG::UNIFORM, cv::Scalar(246, 236, 218, 255), cv::Scalar(254, 244, 226, 256));
        cv::rectangle(sheet, cv::Rect(40, 30, 120, 60), cv::Scalar(20, 20, 20, 255), 3);
        if (c.cleared) {
            // Clearing the paper makes all transparent except a box 2 px larger than the drawn
            // rectangle on each side.
            cv::Mat alpha(sheet.size(), CV_8UC1, cv::Scalar(0));
            alpha(cv::Rect(38, 28, 124, 64)).setTo(255);
            cv::insertChannel(alpha, sheet, 3);
        }
        model::View& view = f.add(sheet, "主视图", "产品1");
        // Set in both cases, so only the transparent edge can make the margin white in the second.
        view.meta["paper_color"] = {cream[0], cream[1], cream[2]};
        const ExportResult result = export_project(f.project, f.destination.path(), NO_PROGRESS, NEVER_CANCEL);
        cv::Mat decoded = cv::imread((result.folder / "01-主视图.jpg").string());
        cv::cvtColor(decoded, decoded, cv::COLOR_BGR2RGB);
        // A point near the corner, one in the top margin and one in the left margin, all within
        // the 4 px band.
        for (const cv::Point at : {cv::Point(1, 1), cv::Point(decoded.cols / 2, 2), cv::Point(2, decoded.rows / 2)})
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(decoded.at<cv::Vec3b>(at)[ch], c.margin[ch], 3) << at;
        // The message is evaluated only when the check fails, so at(0) is not reached on an empty
        // list.
        EXPECT_TRUE(result.review_notes.empty()) << result.review_notes.at(0).second;
    }
}

// A product the written image cannot tell from its background (near-black on black) is noted as not found.
TEST(ExportProject, ContentLostInItsBackgroundIsNotedForReview)
{
    ExportFixture f({"jpg"});
    cv::Mat faint = product(100, 60);
    // Opaque, so the view still has a content box to place; the loss shows only in the written
    // image, where 1 on 0 reads as background.
    faint(cv::Rect(20, 20, 100, 60)).setTo(cv::Scalar(1, 1, 1, 255));
    model::View& view = f.add(faint, "俯视图", "产品1");
    view.meta["image_background"] = "black";
    const ExportResult result = export_project(f.project, f.destination.path(), NO_PROGRESS, NEVER_CANCEL);
    ASSERT_EQ(result.review_notes.size(), 1u);
    EXPECT_EQ(result.review_notes[0].first, view.uid);
    EXPECT_EQ(result.review_notes[0].second, "“俯视图”导出后的图片中未检测到产品内容，请核对。");
}

TEST(ExportProject, CancellationAndFailuresLeaveNothing)
{
    // Cancelling at different polls stops the export at different depths. Every value must be
    // reached for Interrupted to be thrown, so a full export has to poll at least 12 times.
    for (int at : {1, 3, 6, 9, 12}) {
        ExportFixture f;
        int polls = 0;
        EXPECT_THROW(export_project(f.project, f.destination.path(), NO_PROGRESS, [&] { return ++polls >= at; }),
                     Interrupted)
            << at;
        EXPECT_TRUE(f.entries().empty()) << at;
    }
    {
        // A name taken while the export runs: refused, and nothing remains but that entry.
        ExportFixture f({"jpg"});
        bool made = false;
        EXPECT_EQ(user_error_of([&] {
                      export_project(f.project, f.destination.path(),
                                     [&](int, int, const std::string&) {
                                         // The first progress report comes after the export has
                                         // chosen its name, so the folder made here collides with
                                         // a name already settled.
                                         if (!made)
                                             fs::create_directory(f.destination / "外观专利申请图-椅子");
                                         made = true;
                                     },
                                     NEVER_CANCEL);
                  }),
                  "导出名称已被占用，请重新导出。");
        // The one entry left is the folder the callback made, which the failed export must not
        // remove.
        EXPECT_EQ(f.entries(), std::vector<std::string>{"外观专利申请图-椅子"});
    }
    // Root is not bound by permission bits, so the export would succeed there and the case is
    // skipped.
    if (::geteuid() != 0) {
        ExportFixture f({"jpg"});
        // Read and execute allow the folder to be listed but nothing to be created in it.
        fs::permissions(f.destination.path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(export_project(f.project, f.destination.path(), NO_PROGRESS, NEVER_CANCEL), UserError);
        // EXPECT_THROW does not end the test on failure, so write permission is given back in
        // either case and the folder can be emptied again.
        fs::permissions(f.destination.path(), fs::perms::owner_all);
        EXPECT_TRUE(f.entries().empty());
    }
}

// A staged file that cannot be packed, whoever runs the test: a name that is no UTF-8 fails when it is added,
// a dangling link and a folder fail when the archive is written. Each ends in the archive's sentence, with the
// archive discarded once and nothing left of it.
TEST(WriteZip, UnpackableStagedFilesEndInTheSentence)
{
    // The byte 0xff occurs in no UTF-8 text, and the link's target is never created.
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"name_not_utf8", [](const fs::path& files) { testing::write_text(files / "\xff.jpg", "x"); }},
        {"dangling_link", [](const fs::path& files) { fs::create_symlink(files / "gone.jpg", files / "02.jpg"); }},
        {"folder", [](const fs::path& files) { fs::create_directory(files / "02.jpg"); }},
    };
    for (const auto& [name, stage] : cases) {
        SCOPED_TRACE(name);
        testing::TempDir dir;
        const fs::path files = dir / "files";
        fs::create_directory(files);
        // A good file stands beside the bad one, so the failure comes with packable content
        // already staged.
        testing::write_text(files / "01.jpg", "jpeg bytes");
        stage(files);
        const std::string message = user_error_of([&] { write_zip(dir / "a.zip", files, NEVER_CANCEL); });
        EXPECT_EQ(message.rfind("无法写入压缩包：a.zip", 0), 0u) << message;
        // The archive would stand next to the staged folder, so this listing shows a partial a.zip
        // or a temporary file as well.
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"files"});
    }
}

}  // namespace
}  // namespace korvex::output::export_project_test
