#include "app/extraction/materialize.h"

#include "app/extraction/analysis_cancel.h"
#include "app/extraction/page_analysis.h"
#include "app/model/backgrounds.h"
#include "app/model/edit_history.h"
#include "app/model/image_codec.h"
#include "app/model/view_pixels.h"
#include "app/sources/readers.h"
#include "platform/errors.h"
#include "tests/extraction/sheet_maker.h"
#include "tests/support/test_support.h"
#include "tests/support/work_project.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace korvex::extraction::materialize_test {
namespace {

using testing::WorkProject;

TEST(SourceBox, ScalesTheAnalysisBoxOutward)
{
    const cv::Size analysis{1600, 1131}, original{4961, 3508};
    EXPECT_EQ(source_box({100, 50, 400, 300}, analysis, original), (Box{310, 155, 1241, 931}));
    EXPECT_EQ(source_box({1590, 1120, 1600, 1131}, analysis, original), (Box{4929, 3473, 4961, 3508}));
}

// A 400 x 300 white page with two black blocks, reviewed on a 200 x 150 analysis image.
struct Page {
    WorkProject work;
    model::View view;
    ExtractionPlan plan;

    explicit Page(const std::string& source = "/drawings/sheet.png")
    {
        cv::Mat page(300, 400, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        cv::rectangle(page, cv::Rect(40, 40, 80, 60), cv::Scalar(0, 0, 0, 255), cv::FILLED);
        cv::rectangle(page, cv::Rect(240, 160, 100, 80), cv::Scalar(0, 0, 0, 255), cv::FILLED);
        view = model::View{.image = work.project.png(page), .source = source, .name = "左视图"};
        view.angle = 2;
        view.warnings = {"页面有折痕。"};
        work.project.views.push_back(view);
        plan.view = view;
        plan.original_size = {400, 300};
        cv::resize(page, plan.sample, {200, 150}, 0, 0, cv::INTER_AREA);
        plan.foreground = cv::Mat::zeros(150, 200, CV_8UC1);
        plan.auxiliary = cv::Mat::zeros(150, 200, CV_8UC1);
        plan.background = {{"type", "接近纯色底"}};
        plan.source_type = "photo";
        plan.regions = {Region{{15, 15, 65, 55}}, Region{{115, 75, 175, 125}, true, true}};
        plan.warnings = {"页面有折痕。", "请核对比例。"};
        plan.deskew = 0.5;
    }
};

TEST(MaterializePlans, CropsEveryEnabledRegionAtThePagesResolution)
{
    Page page;
    std::vector<std::string> reports;
    const ExtractionResult result = materialize_plans(
        page.work.project, {page.plan},
        [&](int step, int total, const std::string& text) {
            reports.push_back(std::to_string(step) + "/" + std::to_string(total) + " " + text);
        });
    EXPECT_EQ(reports, (std::vector<std::string>{"1/2 生成提取视图 1", "2/2 生成提取视图 2"}));
    ASSERT_EQ(result.views.size(), 2u);
    EXPECT_EQ(result.source_uids, (std::set<std::string>{page.view.uid}));
    EXPECT_TRUE(page.work.project.views.size() == 1) << "nothing is added before the commit";

    const model::View& first = result.views[0];
    EXPECT_NE(first.uid, page.view.uid);
    EXPECT_EQ(first.name, "待核对视图") << "two regions: no name is guessed";
    EXPECT_EQ(model::image_file_size(first.image), cv::Size(100, 80)) << "source box [30, 30, 130, 110]";
    ASSERT_TRUE(first.mask);
    EXPECT_EQ(model::image_file_size(*first.mask), cv::Size(100, 80));
    EXPECT_EQ(first.repair, std::nullopt);
    EXPECT_DOUBLE_EQ(first.angle, 2.5) << "the page's angle plus the straightening";
    EXPECT_TRUE(first.selected);
    EXPECT_FALSE(first.confirmed);
    EXPECT_EQ(first.warnings, (std::vector<std::string>{"页面有折痕。", "请核对比例。", EXTRACTION_REMINDER}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.meta.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"source_only", "extraction", "extraction_source_uid"}));
    EXPECT_EQ(first.meta["extraction_source_uid"], page.view.uid);
    const model::Json& record = first.meta["extraction"];
    EXPECT_EQ(record["原图范围_px"], model::Json::parse("[30, 30, 130, 110]"));
    EXPECT_EQ(record["分析范围"], model::Json::parse("[15, 15, 65, 55]"));
    EXPECT_EQ(record["需核对"], false);
    EXPECT_EQ(result.views[1].meta["extraction"]["需核对"], true) << "an uncertain region";
}

TEST(MaterializePlans, NamesASingleRegionAfterItsFile)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/a/产品俯视图.png", "俯视图"},
        {"/a/主视图和立体图.pdf", "主视图"},
        {"/a/立体图2.png", "立体图2"},
        {"/a/page.png", "左视图"},  // no name in the file: the page's own standard name
    };
    for (const auto& [source, expected] : cases) {
        Page page(source);
        page.plan.regions[1].enabled = false;
        EXPECT_EQ(materialize_plans(page.work.project, {page.plan}).views.at(0).name, expected) << source;
    }
}

TEST(MaterializePlans, NarrowsTheRegionOfAnEarlierPdfCrop)
{
    Page page;
    page.plan.view.kind = "pdf";
    page.plan.view.meta["region_pdf"] = {100.0, 200.0, 500.0, 500.0};  // a region view: the crop road
    page.plan.regions.resize(1);
    const model::View view = materialize_plans(page.work.project, {page.plan}).views.at(0);
    // Source box [30, 30, 130, 110] of 400 x 300.
    EXPECT_EQ(view.meta["region_pdf"], model::Json::parse("[130.0, 230.0, 230.0, 310.0]"));
    EXPECT_NE(view.image, page.view.image);
}

TEST(MaterializePlans, KeepsTheRepairAndTheOldMaskOfThePage)
{
    Page page;
    model::Project& project = page.work.project;
    cv::Mat repaired = model::read_rgba(page.view.image);
    repaired(cv::Rect(0, 0, 400, 300)).setTo(cv::Scalar(0, 0, 255, 255));  // a blue patch over everything
    cv::Mat old_mask(300, 400, CV_8UC1, cv::Scalar(255));
    old_mask(cv::Rect(0, 0, 60, 300)).setTo(0);  // the page's own cut-out removed its left strip
    page.plan.view.repair = project.png(repaired);
    page.plan.view.mask = project.png(old_mask);
    page.plan.regions.resize(1);
    const model::View view = materialize_plans(project, {page.plan}).views.at(0);
    // Source box [30, 30, 130, 110]: the stored image is the page without the patch, the repair is patched.
    EXPECT_EQ(model::read_rgba(view.image).at<cv::Vec4b>(20, 50), cv::Vec4b(0, 0, 0, 255));
    ASSERT_TRUE(view.repair);
    EXPECT_EQ(model::read_rgba(*view.repair).at<cv::Vec4b>(20, 50), cv::Vec4b(0, 0, 255, 255));
    ASSERT_TRUE(view.mask);
    const cv::Mat mask = model::read_grey(*view.mask);
    EXPECT_EQ(mask.at<uchar>(40, 10), 0) << "column 40 of the page lay in the removed strip";
    EXPECT_EQ(mask.at<uchar>(40, 60), 255);
}

TEST(MaterializePlans, RefusalsLeaveNoFilesBehind)
{
    Page page;
    const std::size_t before = page.work.files();
    auto message = [&](const std::vector<ExtractionPlan>& plans, const Cancel& check = NEVER_CANCEL) {
        try {
            materialize_plans(page.work.project, plans, NO_PROGRESS, check);
        } catch (const Error& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    ExtractionPlan none = page.plan;
    none.enabled = false;
    EXPECT_EQ(message({none}), "请至少保留一个提取范围");
    ExtractionPlan narrow = page.plan;
    narrow.regions.push_back(Region{{10, 10, 12, 40}});  // two pixels wide, after two good regions
    EXPECT_EQ(message({narrow}), "提取范围过小，请重新框选");
    EXPECT_EQ(page.work.files(), before) << "the views made before the refusal took their files with them";
    ExtractionPlan outside = page.plan;
    outside.regions = {Region{{300, 10, 400, 50}}};  // wholly right of the page: [199, 10, 200, 50]
    EXPECT_EQ(message({outside}), "提取范围过小，请重新框选");
    ExtractionPlan erased = page.plan;
    erased.strokes = {{{"mode", "erase"}, {"points", model::Json::parse("[[0, 0], [200, 150]]")}, {"radius", 300}}};
    EXPECT_EQ(message({erased}), "提取范围中没有保留的产品像素，请调整范围或使用恢复画笔");
    ExtractionPlan blank = page.plan;
    blank.regions = {Region{{140, 5, 190, 40}}};  // white paper, fully kept
    EXPECT_EQ(message({blank}), "提取范围中没有保留的产品像素，请调整范围或使用恢复画笔");
    // A cancel that arrives while the last region is made still ends the job.
    int polls = 0;
    EXPECT_EQ(message({page.plan}, [&] { return ++polls > 2; }), ANALYSIS_CANCELLED);
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(page.work.files(), before);
    EXPECT_EQ(page.work.project.views, (std::vector<model::View>{page.view}));
}

TEST(MaterializePlans, AnEditedPageRecordsTheCutAsAnEditStep)
{
    Page page;
    model::View& edited = page.work.project.views[0];
    cv::Mat current = model::read_rgba(edited.image);
    cv::rectangle(current, cv::Rect(0, 0, 20, 20), cv::Scalar(255, 0, 0, 255), cv::FILLED);
    model::append_edit(page.work.project, edited, current, model::read_rgba(edited.image), "局部修补");
    ExtractionPlan plan = analyze_current_view(page.work.project, edited);
    ASSERT_TRUE(plan.edit_parent);
    ASSERT_EQ(plan.sample.size(), cv::Size(400, 300)) << "small enough to be analysed as it is";
    plan.regions = {Region{{30, 30, 130, 110}}};
    plan.correct_skew = false;
    const model::View view = materialize_plans(page.work.project, {plan}).views.at(0);
    ASSERT_EQ(model::steps(view).size(), 2u);
    const model::Json& step = model::steps(view)[1];
    EXPECT_EQ(step["op"], "自动提取视图");
    EXPECT_EQ(step["details"]["box"], model::Json::parse("[30, 30, 130, 110]"));
    EXPECT_EQ(model::image_file_size(step["image"].get<std::string>()), cv::Size(100, 80)) << "not rotated";
    EXPECT_DOUBLE_EQ(view.angle, 0);
    EXPECT_EQ(view.meta["extraction_source_uid"], edited.uid);
    EXPECT_EQ(view.image, edited.image) << "the edit road keeps the page's files and adds a step";
}

TEST(MaterializePlans, APdfPageIsRenderedAgainForEachRegion)
{
    WorkProject work;
    const model::View page =
        sources::import_pdf(work.project, testing::fixtures_dir() / "pdf" / "hammer-sheet.pdf", std::vector<int>{0})
            .at(0);
    work.project.views.push_back(page);
    ExtractionPlan plan = analyze_current_view(work.project, page);
    ASSERT_GE(plan.regions.size(), 2u);
    for (std::size_t i = 1; i < plan.regions.size(); ++i)
        plan.regions[i].enabled = false;
    const model::View view = materialize_plans(work.project, {plan}).views.at(0);
    EXPECT_EQ(view.kind, "pdf");
    EXPECT_TRUE(view.meta.contains("region_pdf"));
    ASSERT_TRUE(view.mask);
    EXPECT_EQ(model::image_file_size(*view.mask), model::image_file_size(view.image));
    EXPECT_GT(model::image_file_size(view.image).width,
              (plan.regions[0].box[2] - plan.regions[0].box[0]) * plan.original_size.width / plan.sample.cols)
        << "re-rendered above the page's own resolution";
}

// Turned grainy scans, extracted as a user accepts them (the background kept, as it is by default): every view,
// turned straight, shows its paper whole and into its corners, on screen and composited for export, instead of
// grain punched out as holes and white wedges around the cut's edge. The same when the page had an edit history (the turn is then baked into the new
// edit step).
TEST(MaterializePlans, TurnedGrainySheetsShowTheirPaperIntoTheCorners)
{
    struct Case {
        const char* file;
        bool edited;
    };
    const Case cases[] = {
        {"scans/hammer-a4-noise-heavy.jpg", false},
        {"scans/hammer-a4-noise-heavy.jpg", true},
        {"scans-varied/s1-031-hammer-A4H.jpg", false},  // heavy grain, uneven light, grey paper, turned 2°
        {"scans-varied/s1-014-screw-A4_1_draw.jpg", false},  // grey paper, turned -2.8°
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.edited ? " edited" : ""));
        WorkProject work;
        const std::string file = (testing::fixtures_dir() / c.file).string();
        model::View page{.image = file, .source = file, .kind = "photo"};
        if (c.edited) {
            const cv::Mat pixels = model::read_rgba(file);
            model::append_edit(work.project, page, pixels, pixels, "局部修补");
        }
        work.project.views.push_back(page);
        const ExtractionPlan plan = analyze_current_view(work.project, page);
        ASSERT_NE(plan.deskew, 0.0);
        ASSERT_TRUE(plan.correct_skew);
        ASSERT_FALSE(plan.remove_background) << "the paper is kept unless the user asks";
        ASSERT_FALSE(plan.regions.empty());
        const std::vector<model::View> views =
            commit_extraction(work.project, materialize_plans(work.project, {plan}));
        for (std::size_t i = 0; i < views.size(); ++i) {
            const model::View& view = views[i];
            EXPECT_EQ(view.angle != 0.0, !c.edited);
            const std::optional<model::Rgb> measured = plan.paper_color(plan.regions[i].box);
            ASSERT_TRUE(measured);
            const cv::Mat shown = model::processed(view);
            // The paper is whole: its grain is no furniture to punch out as holes.
            std::vector<cv::Mat> rgba;
            cv::split(shown, rgba);
            EXPECT_LT(cv::countNonZero(rgba[3] == 0), 0.002 * double(shown.total())) << "view " << i;
            const cv::Mat flat =
                model::composite_background(shown, model::background_for(view, work.project.settings));
            // The paper as the view shows it: its median, for a view is mostly paper.
            std::vector<cv::Mat> channels;
            cv::split(flat, channels);
            cv::Vec3b median;
            for (int ch = 0; ch < 3; ++ch) {
                cv::Mat sorted = channels[std::size_t(ch)].reshape(1, 1).clone();
                cv::sort(sorted, sorted, cv::SORT_ASCENDING);
                median[ch] = sorted.at<uchar>(0, sorted.cols / 2);
            }
            const cv::Vec3b paper(measured->r, measured->g, measured->b);
            for (const cv::Point corner : {cv::Point(0, 0), cv::Point(flat.cols - 1, 0), cv::Point(0, flat.rows - 1),
                                           cv::Point(flat.cols - 1, flat.rows - 1)}) {
                EXPECT_EQ(shown.at<cv::Vec4b>(corner)[3], 255) << corner;
                EXPECT_EQ(flat.at<cv::Vec3b>(corner), paper) << corner;
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(paper[ch], median[ch], 6) << "measured " << paper << ", shown " << median;
            }
        }
    }
}

// A scanned sheet on `paper`: a frame, a view of an outline and a circle, a faint line inside the view, dust
// specks on the paper, grain of `sigma`; `ink` is 255 where it was drawn. Saved as a JPEG, as scanners give it.
struct PaperSheet {
    testing::TempDir dir;
    std::string path;
    cv::Mat ink;
    std::vector<cv::Point> specks;
    cv::Rect faint{460, 840, 480, 2};

    double dim = 1.0;  // the paper's light at the right edge, of the left's

    // The paper's light at column `x` of the page.
    double light_at(int x) const { return 1.0 - (1.0 - dim) * x / 2827.0; }

    PaperSheet(const cv::Scalar& paper, double sigma, bool dusty, double dim_to = 1.0) : dim(dim_to)
    {
        cv::Mat grey(2000, 2828, CV_8UC1, cv::Scalar(255));
        cv::rectangle(grey, cv::Point{40, 40}, cv::Point{2788, 1960}, cv::Scalar(0), 4);
        for (const cv::Rect& v : {cv::Rect{400, 400, 600, 500}, cv::Rect{1600, 400, 400, 500}}) {
            cv::rectangle(grey, v, cv::Scalar(20), 4);
            cv::circle(grey, (v.tl() + v.br()) / 2, std::min(v.width, v.height) / 4, cv::Scalar(20), 4);
        }
        cv::line(grey, faint.tl(), {faint.br().x, faint.y}, cv::Scalar(170), 2);
        ink = grey < 250;
        cv::RNG rng(5);
        if (dusty)
            for (int k = 0; k < 40; ++k) {
                const cv::Point at{rng.uniform(1100, 2600), rng.uniform(1100, 1800)};
                cv::circle(grey, at, 3, cv::Scalar(40), cv::FILLED);
                specks.push_back(at);
            }
        cv::GaussianBlur(grey, grey, {0, 0}, 1.0);
        cv::Mat rgb(grey.size(), CV_8UC3);
        for (int y = 0; y < grey.rows; ++y)
            for (int x = 0; x < grey.cols; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(
                        paper[c] * light_at(x) * grey.at<uchar>(y, x) / 255.0 + rng.gaussian(sigma));
        cv::Mat bgr;
        cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
        path = (dir / "sheet.jpg").string();
        cv::imwrite(path, bgr, {cv::IMWRITE_JPEG_QUALITY, 90});
    }
};

// The view cut from the region that holds `point` (page pixels).
const model::View* view_at(const std::vector<model::View>& views, cv::Point point)
{
    for (const model::View& view : views) {
        const model::Json& box = view.meta.at("extraction").at("原图范围_px");
        if (box[0].get<double>() <= point.x && point.x < box[2].get<double>() && box[1].get<double>() <= point.y &&
            point.y < box[3].get<double>())
            return &view;
    }
    return nullptr;
}

// Tinted scanned paper, cut out with its paper kept: the specks the cleaning took off the paper are painted with
// the paper, not left as white holes; with the paper separated, the soft edge of every line shows grey on white,
// not the paper's tint. Cream, blue and green paper.
TEST(MaterializePlans, TintedPaperKeepsItsColourWhereCleaningRemovedSpecks)
{
    // Canary, the deepest tint sold, and cream in light falling off across the page, as a phone's picture shows it.
    const struct {
        cv::Scalar paper;
        double dim;
        const char* hint;
    } papers[] = {{{250, 240, 222}, 1.0, "偏黄"},
                  {{228, 234, 248}, 1.0, "偏蓝"},
                  {{230, 245, 228}, 1.0, "偏绿"},
                  {{255, 232, 165}, 1.0, "偏黄"},
                  {{250, 236, 205}, 0.8, "偏黄"}};
    for (const auto& [paper, dim, hint] : papers) {
        SCOPED_TRACE(::testing::PrintToString(paper) + " dim " + std::to_string(dim));
        const PaperSheet sheet(paper, 3.0, true, dim);
        for (const bool separate : {false, true}) {
            WorkProject work;
            const model::View page{.image = sheet.path, .source = sheet.path, .kind = "photo"};
            work.project.views.push_back(page);
            ExtractionPlan plan = analyze_current_view(work.project, page);
            ASSERT_FALSE(plan.regions.empty());
            plan.remove_background = separate;
            // The review's hint names the paper's colour.
            const std::vector<std::string_view> traits = visible_paper(plan);
            EXPECT_NE(std::find(traits.begin(), traits.end(), std::string_view(hint)), traits.end())
                << ::testing::PrintToString(traits);
            // Drawn by hand: over the dusty paper with the paper kept, about the first view to separate it.
            plan.regions = {separate ? Region{{200, 200, 600, 560}} : Region{{560, 560, 1500, 1080}}};
            const std::vector<model::View> views = materialize_plans(work.project, {plan}).views;
            ASSERT_EQ(views.size(), 1u);
            const cv::Mat shown = model::processed(views[0]);
            const model::Json& box = views[0].meta.at("extraction").at("原图范围_px");
            const cv::Point origin(box[0].get<int>(), box[1].get<int>());
            ASSERT_EQ(views[0].angle, 0.0);
            if (!separate) {
                // The specks the analysis took for furniture are cleaned off: paper shows where they were.
                int cleaned = 0, holes = 0, off_paper = 0;
                const double scale = double(plan.sample.cols) / 2828;
                for (const cv::Point& at : sheet.specks) {
                    if (plan.auxiliary.at<uchar>(int(at.y * scale), int(at.x * scale)) == 0)
                        continue;
                    ++cleaned;
                    const cv::Vec4b pixel = shown.at<cv::Vec4b>(at - origin);
                    holes += pixel[3] != 255;
                    for (int c = 0; c < 3; ++c)
                        off_paper += std::abs(pixel[c] - paper[c] * sheet.light_at(at.x)) > 8;
                }
                ASSERT_GT(cleaned, 10);
                EXPECT_EQ(holes, 0) << "of " << cleaned << " specks cleaned off";
                EXPECT_EQ(off_paper, 0);
            } else {
                // The light edge of the lines: kept, lighter than mid grey. Its channels stay together (the tint
                // kept would hold them some 50 levels apart on canary).
                int edge = 0;
                cv::Vec3d sum;
                for (int y = 0; y < shown.rows; ++y)
                    for (int x = 0; x < shown.cols; ++x) {
                        const cv::Vec4b p = shown.at<cv::Vec4b>(y, x);
                        if (p[3] == 0 || std::min({p[0], p[1], p[2]}) < 128)
                            continue;
                        ++edge;
                        sum += cv::Vec3d(p[0], p[1], p[2]);
                    }
                ASSERT_GT(edge, 100);
                const cv::Vec3d mean = sum / edge;
                EXPECT_LT(std::max({mean[0], mean[1], mean[2]}) - std::min({mean[0], mean[1], mean[2]}), 8.0) << mean;
            }
        }
    }
}

// With the paper separated, the cut-out keeps what the analysis decided is ink and no more: the faint line inside
// a view stays whole, and the heaviest grain leaves no cloud of specks along the lines.
TEST(MaterializePlans, SeparatedGrainySheetKeepsTheAnalysedInkOnly)
{
    const PaperSheet sheet({250, 250, 250}, 14.0, false);
    WorkProject work;
    const model::View page{.image = sheet.path, .source = sheet.path, .kind = "photo"};
    work.project.views.push_back(page);
    ExtractionPlan plan = analyze_current_view(work.project, page);
    ASSERT_TRUE(plan.background.contains("grain_level")) << "read as a drawing sheet";
    plan.remove_background = true;
    const std::vector<model::View> views = commit_extraction(work.project, materialize_plans(work.project, {plan}));
    const model::View* view = view_at(views, {700, 650});
    ASSERT_NE(view, nullptr);
    const cv::Mat shown = model::processed(*view);
    const model::Json& box = view->meta.at("extraction").at("原图范围_px");
    const cv::Rect placed(box[0].get<int>(), box[1].get<int>(), shown.cols, shown.rows);
    std::vector<cv::Mat> rgba;
    cv::split(shown, rgba);
    const cv::Mat kept = rgba[3] > 0;

    // The faint line: nearly every column of it holds kept ink.
    int held = 0;
    for (int x = sheet.faint.x + 4; x < sheet.faint.br().x - 4; ++x)
        held += cv::countNonZero(kept(cv::Rect(x - placed.x, sheet.faint.y - 3 - placed.y, 1, 8))) > 0;
    EXPECT_GT(held, 0.95 * (sheet.faint.width - 8)) << held;

    // Beyond three pixels of what was drawn, hardly anything.
    cv::Mat near;
    cv::dilate(sheet.ink(placed), near, cv::getStructuringElement(cv::MORPH_RECT, {7, 7}));
    const int stray = cv::countNonZero(kept & (near == 0));
    EXPECT_LT(stray, cv::countNonZero(kept) / 500) << stray << " of " << cv::countNonZero(kept);
}

TEST(CommitExtraction, IsOneUndoStepThatSetsTheSourcePagesAside)
{
    Page page;
    model::Project& project = page.work.project;
    model::View other{.image = page.view.image, .source = "other.png"};
    other.selected = false;
    project.views.push_back(other);
    const std::vector<model::View> before = project.views;
    const std::vector<model::View> views = commit_extraction(project, materialize_plans(project, {page.plan}));
    ASSERT_EQ(project.views.size(), 4u);
    EXPECT_EQ(project.views[2], views[0]);
    EXPECT_EQ(views[0].meta["image_background"], "white");
    EXPECT_FALSE(project.views[0].selected);
    EXPECT_EQ(project.views[0].meta["source_only"], true);
    EXPECT_EQ(project.views[1], before[1]) << "a view that is no source page is left alone";
    project.undo();
    EXPECT_EQ(project.views, before);
}

}  // namespace
}  // namespace korvex::extraction::materialize_test
