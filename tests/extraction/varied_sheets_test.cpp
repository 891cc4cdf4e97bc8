// Drawing sheets as scanners and cameras give them (scans-varied: eight frames or plain paper, turns, upside
// down, grey paper, uneven light, blur, grain, JPEG), judged against the truth of each view's ink box; and the
// scanned-sheet rules kept from firing where they must not.
#include "app/extraction/frame_finder.h"
#include "app/extraction/page_analysis.h"
#include "app/extraction/region_masks.h"
#include "app/model/image_codec.h"
#include "app/model/strict_json.h"

#include "tests/extraction/sheet_maker.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace korvex::extraction::varied_sheets_test {
namespace {

using ScanBox = std::array<double, 4>;

struct Proposed {
    std::vector<ScanBox> boxes;  // in the sheet's own pixels
    std::vector<bool> uncertain;
    std::string error;
};

double overlap(const ScanBox& a, const ScanBox& b)
{
    return std::max(0.0, std::min(a[2], b[2]) - std::max(a[0], b[0])) *
           std::max(0.0, std::min(a[3], b[3]) - std::max(a[1], b[1]));
}

// As the scan-sheet judge: the region holds 97 % of the view's ink box and reaches no further than
// max(24 px, 6 % of the view) beyond it.
bool matches(const ScanBox& r, const ScanBox& v)
{
    const double area = (v[2] - v[0]) * (v[3] - v[1]);
    const double g = std::max(24.0, 0.06 * std::max(v[2] - v[0], v[3] - v[1]));
    const bool inside = r[0] >= v[0] - g && r[1] >= v[1] - g && r[2] <= v[2] + g && r[3] <= v[3] + g;
    return inside && overlap(r, v) >= 0.97 * area;
}

// What falls short on one sheet, empty when it is exact: one region per view, none uncertain, none extra.
std::string shortfall(const Proposed& got, const std::vector<ScanBox>& views)
{
    if (!got.error.empty())
        return got.error;
    std::ostringstream why;
    std::set<std::size_t> used;
    for (std::size_t k = 0; k < got.boxes.size(); ++k) {
        std::size_t hit = views.size();
        for (std::size_t i = 0; i < views.size() && hit == views.size(); ++i)
            if (used.count(i) == 0 && matches(got.boxes[k], views[i]))
                hit = i;
        const auto& b = got.boxes[k];
        if (hit == views.size())
            why << " region " << b[0] << "," << b[1] << "," << b[2] << "," << b[3] << " matches no view;";
        else
            used.insert(hit);
        if (got.uncertain[k])
            why << " region " << b[0] << "," << b[1] << " uncertain;";
    }
    if (used.size() < views.size())
        why << " " << views.size() - used.size() << " of " << views.size() << " views not found";
    return why.str();
}

// Analyses every file in parallel, one core each; the regions in the files' own pixels.
std::vector<Proposed> propose_all(const std::vector<std::string>& files)
{
    std::vector<Proposed> out(files.size());
    std::atomic<std::size_t> next{0};
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    auto work = [&] {
        for (std::size_t k; (k = next++) < files.size();) {
            try {
                const ExtractionPlan plan =
                    analyze_view(model::View{.image = files[k], .source = files[k], .kind = "photo"});
                const double sx = double(plan.original_size.width) / plan.sample.cols;
                const double sy = double(plan.original_size.height) / plan.sample.rows;
                for (const Region& r : plan.regions) {
                    out[k].boxes.push_back({std::floor(r.box[0] * sx), std::floor(r.box[1] * sy),
                                            std::ceil(r.box[2] * sx), std::ceil(r.box[3] * sy)});
                    out[k].uncertain.push_back(r.uncertain);
                }
            } catch (const std::exception& e) {
                out[k].error = e.what();
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        pool.emplace_back(work);
    for (std::thread& t : pool)
        t.join();
    cv::setNumThreads(threads);
    return out;
}

// Every sheet of a folder of scan-sheet fixtures with its truth, analysed: what each falls short of its views by
// ("" for an exact one), by name.
std::map<std::string, std::string> shortfalls_in(const char* set)
{
    const std::filesystem::path folder = testing::fixtures_dir() / set;
    std::ifstream in(folder / "truth.json");
    EXPECT_TRUE(in) << folder;
    const model::Json truth = model::json_loads(std::string(std::istreambuf_iterator<char>(in), {}));
    std::vector<std::string> names, files;
    for (const auto& [name, record] : truth.items()) {
        names.push_back(name);
        files.push_back((folder / name).string());
    }
    const std::vector<Proposed> proposed = propose_all(files);
    std::map<std::string, std::string> out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::vector<ScanBox> views;
        for (const model::Json& v : truth.at(names[k]).at("views"))
            views.push_back({v.at(0).get<double>(), v.at(1).get<double>(), v.at(2).get<double>(),
                             v.at(3).get<double>()});
        out[names[k]] = shortfall(proposed[k], views);
    }
    return out;
}

TEST(VariedSheets, EachProposesExactlyItsViews)
{
    const std::map<std::string, std::string> got = shortfalls_in("scans-varied");
    ASSERT_EQ(got.size(), 40u);
    for (const auto& [name, why] : got)
        EXPECT_EQ(why, "") << name;
}

// Sheets as offices and phones spoil them: every one is exact.
TEST(OfficeSheets, EachProposesExactlyItsViews)
{
    const std::map<std::string, std::string> got = shortfalls_in("scans-office");
    ASSERT_EQ(got.size(), 40u);
    for (const auto& [name, why] : got)
        EXPECT_EQ(why, "") << name;
}

// A writable copy of `rgb` as an image view.
struct SheetFile {
    testing::TempDir dir;
    std::string path;
    explicit SheetFile(const cv::Mat& rgb)
    {
        cv::Mat rgba;
        cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
        path = (dir / "sheet.png").string();
        model::write_png(rgba, path);
    }
    ExtractionPlan analyse() const { return analyze_view(model::View{.image = path, .source = path, .kind = "photo"}); }
};

cv::Mat grainy(cv::Mat rgb, double sigma, int seed)
{
    cv::Mat noise(rgb.size(), CV_16SC3);
    cv::RNG(seed).fill(noise, cv::RNG::NORMAL, 0, sigma);
    cv::Mat wide;
    rgb.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(rgb, CV_8UC3);
    return rgb;
}

bool grain_marked(const ExtractionPlan& plan)
{
    return std::any_of(plan.auxiliary_boxes.begin(), plan.auxiliary_boxes.end(),
                       [](const AuxiliaryBox& b) { return b.reason.find("颗粒") != std::string::npos; });
}

// The regions' boxes, for a failure's message.
std::string listed(const ExtractionPlan& plan)
{
    std::ostringstream out;
    for (const Region& r : plan.regions)
        out << " [" << r.box[0] << "," << r.box[1] << "," << r.box[2] << "," << r.box[3] << (r.uncertain ? "?" : "")
            << "]";
    return out.str();
}

// A view drawn in dashes and dots on heavily grained paper keeps every dash and dot in its foreground: grain is
// told from ink by its contrast, not by its size. Its dashes are one view's pieces, drawn closer together than
// two views ever stand.
TEST(ScannedSheetRules, DashedAndDottedViewKeepsEveryDash)
{
    cv::Mat sheet(1000, 1400, CV_8UC3, cv::Scalar(240, 240, 240));
    std::vector<cv::Rect> marks;
    for (int x = 300; x < 1100; x += 24)  // dashes 12 x 2
        for (const int y : {300, 700}) {
            marks.emplace_back(x, y, 12, 2);
        }
    for (int y = 330; y < 690; y += 14)  // dots 2 x 2
        for (const int x : {300, 1096}) {
            marks.emplace_back(x, y, 2, 2);
        }
    for (const cv::Rect& m : marks)
        sheet(m).setTo(cv::Scalar(30, 30, 30));
    const SheetFile file(grainy(sheet, 9.0, 5));
    const ExtractionPlan plan = file.analyse();
    ASSERT_TRUE(grain_marked(plan));
    int lost = 0;
    for (const cv::Rect& m : marks)
        lost += cv::countNonZero(plan.foreground(m)) == 0;
    EXPECT_EQ(lost, 0) << "of " << marks.size();
    // Its dashed rows are proposed, each whole, and never the whole page for want of a better answer (the dots,
    // four pixels each, are too small to found a view and stay in the foreground only).
    ASSERT_FALSE(plan.regions.empty());
    for (const Region& r : plan.regions)
        EXPECT_FALSE(r.uncertain || (r.box[2] - r.box[0] > 1300 && r.box[3] - r.box[1] > 900)) << listed(plan);
    for (const int y : {300, 700})
        EXPECT_TRUE(std::any_of(plan.regions.begin(), plan.regions.end(), [&](const Region& r) {
            return contains(r.box, Box{300, y, 1104, y + 2}, 2);
        })) << y << listed(plan);
}

// `grey` grained (sigma 10, `seed`) on white paper, saved as a JPEG and analysed as a photographed sheet.
ExtractionPlan analyse_clipped_grain(const cv::Mat& grey, int seed)
{
    cv::Mat noise(grey.size(), CV_32FC1), level, grained;
    cv::RNG(seed).fill(noise, cv::RNG::NORMAL, 0, 10.0);
    grey.convertTo(level, CV_32FC1);
    level += noise;
    level.convertTo(grained, CV_8UC1);  // saturating: the grain brighter than white is lost
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", grained, bytes, {cv::IMWRITE_JPEG_QUALITY, 85});
    const testing::TempDir dir;
    const std::string path = (dir / "sheet.jpg").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return analyze_view(model::View{.image = path, .source = path, .kind = "photo"});
}

// White paper clips its grain's light half, so the grain reads half as strong as it is, and compression leaves
// lone pixels of it as dark as faint ink: none of them is a view. Four outlines on such a sheet are its regions.
TEST(ScannedSheetRules, ClippedGrainOnWhitePaperProposesNoSpeck)
{
    cv::Mat sheet(919, 1300, CV_8UC3, cv::Scalar(255, 255, 255));
    const std::vector<cv::Rect> views{
        {300, 120, 160, 220}, {730, 120, 110, 220}, {300, 430, 160, 210}, {730, 480, 110, 110}};
    for (const cv::Rect& v : views) {
        cv::rectangle(sheet, v, cv::Scalar(20, 20, 20), 2);
        cv::circle(sheet, (v.tl() + v.br()) / 2, std::min(v.width, v.height) / 4, cv::Scalar(20, 20, 20), 2);
    }
    cv::Mat grey;
    cv::cvtColor(sheet, grey, cv::COLOR_RGB2GRAY);
    const ExtractionPlan plan = analyse_clipped_grain(grey, 17);
    ASSERT_TRUE(grain_marked(plan));
    // The clipped grain is the analysis's own measure: the record the views keep has the paper and its grain
    // level, not it.
    const model::Json stored = plan.record()["背景分析"];
    EXPECT_TRUE(stored.contains("grain_level"));
    EXPECT_FALSE(stored.contains("clipped_grain"));
    EXPECT_EQ(plan.regions.size(), views.size()) << listed(plan);
    for (const cv::Rect& v : views)
        EXPECT_TRUE(std::any_of(plan.regions.begin(), plan.regions.end(), [&](const Region& r) {
            return !r.uncertain && contains(r.box, Box{v.x, v.y, v.x + v.width, v.y + v.height}, 2) &&
                   r.box[2] - r.box[0] < v.width + 30;
        })) << v << listed(plan);
}

// A hammer whose handle is drawn light, blurred and grained on white paper: its faint lines break into dashes that
// nowhere reach the stroke level, yet they continue the view's outline and hold the head and the grip together.
TEST(ScannedSheetRules, FaintBlurredHandleKeepsItsViewWhole)
{
    const cv::Rect hammer{700, 120, 162, 262};
    for (const int seed : {1, 3, 5}) {
        cv::Mat grey(919, 1300, CV_8UC1, cv::Scalar(255));
        for (const cv::Rect& v : {cv::Rect{300, 120, 160, 220}, cv::Rect{300, 430, 160, 210},
                                  cv::Rect{730, 480, 110, 110}}) {
            cv::rectangle(grey, v, cv::Scalar(20), 2);
            cv::circle(grey, (v.tl() + v.br()) / 2, std::min(v.width, v.height) / 4, cv::Scalar(20), 2);
        }
        cv::rectangle(grey, cv::Point{700, 120}, cv::Point{860, 160}, cv::Scalar(20), 2);
        for (const int x : {770, 790}) {
            cv::line(grey, {x, 161}, {x, 200}, cv::Scalar(20), 2);
            cv::line(grey, {x, 200}, {x, 340}, cv::Scalar(195), 1);
        }
        cv::rectangle(grey, cv::Point{760, 340}, cv::Point{800, 380}, cv::Scalar(20), 2);
        cv::GaussianBlur(grey, grey, {0, 0}, 1.0);
        const ExtractionPlan plan = analyse_clipped_grain(grey, seed);
        ASSERT_TRUE(grain_marked(plan)) << seed;
        EXPECT_EQ(plan.regions.size(), 4u) << seed << listed(plan);
        const auto held = std::find_if(plan.regions.begin(), plan.regions.end(), [&](const Region& r) {
            return !r.uncertain && contains(r.box, Box{hammer.x, hammer.y, hammer.x + hammer.width,
                                                       hammer.y + hammer.height}, 2);
        });
        ASSERT_NE(held, plan.regions.end()) << seed << listed(plan);
        // Cut out with its paper separated, the view keeps the faint handle the analysis kept.
        ExtractionPlan separated = plan;
        separated.remove_background = true;
        const Box& b = held->box;
        const cv::Mat page = model::to_rgba(plan.sample);
        const cv::Rect window(b[0], b[1], b[2] - b[0], b[3] - b[1]);
        const cv::Mat cut = mask_for_region(separated, page(window).clone(),
                                            {double(b[0]), double(b[1]), double(b[2]), double(b[3])});
        int rows = 0, kept = 0;
        for (const int x : {770, 790})
            for (int y = 210; y < 330; ++y, ++rows)
                kept += cv::countNonZero(cut(cv::Rect(x - 3 - window.x, y - window.y, 7, 1))) > 0;
        EXPECT_GT(kept, 0.85 * rows) << seed << ": " << kept << " of " << rows;
    }
}

// A photograph is no drawing sheet: a product with small dark details on a plain backdrop keeps them, and thin
// dark wires in front of a blue backdrop, turned, are not straightened as a scan.
TEST(ScannedSheetRules, PhotographsGetNoSheetRules)
{
    cv::Mat product(900, 1200, CV_8UC3, cv::Scalar(235, 235, 235));
    cv::rectangle(product, cv::Rect(350, 250, 500, 400), cv::Scalar(200, 60, 40), cv::FILLED);
    cv::circle(product, {300, 300}, 3, cv::Scalar(20, 20, 20), cv::FILLED);  // a screw head apart from the body
    const ExtractionPlan photo = SheetFile(grainy(product, 3.0, 7)).analyse();
    EXPECT_FALSE(grain_marked(photo));
    EXPECT_GT(cv::countNonZero(photo.foreground(cv::Rect(296, 296, 9, 9))), 20);

    cv::Mat rack(900, 1200, CV_8UC3, cv::Scalar(90, 140, 220));
    for (int k = 0; k < 12; ++k) {
        cv::line(rack, {200, 150 + 50 * k}, {1000, 150 + 50 * k}, cv::Scalar(25, 25, 25), 2);
        cv::line(rack, {200 + 70 * k, 150}, {200 + 70 * k, 700}, cv::Scalar(25, 25, 25), 2);
    }
    const ExtractionPlan wires = SheetFile(testing::turned(rack, 1.2, cv::Scalar(90, 140, 220))).analyse();
    EXPECT_EQ(wires.deskew, 0.0);
    EXPECT_NE(wires.source_type, "scan");
    EXPECT_FALSE(grain_marked(wires));
}

// A grey or black product photographed on a white backdrop, shaded across its body, with a soft shadow under it
// and the backdrop's light falling off: colourless and light all round like a drawing, but no sheet.
TEST(ScannedSheetRules, AColourlessProductOnWhiteGetsNoSheetRules)
{
    struct Case {
        const char* name;
        double lit, dark;  // the body's grey level on its lit and its shaded side
    };
    for (const Case& c : {Case{"grey", 175.0, 105.0}, Case{"black", 70.0, 25.0}}) {
        SCOPED_TRACE(c.name);
        cv::Mat backdrop(900, 1200, CV_32FC1);
        for (int y = 0; y < backdrop.rows; ++y)
            for (int x = 0; x < backdrop.cols; ++x)
                backdrop.at<float>(y, x) = float(253.0 - 12.0 * std::hypot(x - 600.0, y - 380.0) / 750.0);
        cv::Mat shadow = cv::Mat::zeros(backdrop.size(), CV_32FC1);
        cv::ellipse(shadow, {630, 690}, {300, 45}, 0, 0, 360, cv::Scalar(70), cv::FILLED);
        cv::GaussianBlur(shadow, shadow, {0, 0}, 25);
        backdrop -= shadow;
        // A kettle-like body: a rounded box shaded left to right, a lid and a handle.
        cv::Mat body = cv::Mat::zeros(backdrop.size(), CV_8UC1);
        cv::rectangle(body, cv::Rect(380, 260, 440, 420), cv::Scalar(255), cv::FILLED);
        cv::ellipse(body, {600, 260}, {220, 50}, 0, 180, 360, cv::Scalar(255), cv::FILLED);
        cv::ellipse(body, {860, 450}, {70, 120}, 0, -90, 90, cv::Scalar(255), 24);
        for (int y = 0; y < backdrop.rows; ++y)
            for (int x = 0; x < backdrop.cols; ++x)
                if (body.at<unsigned char>(y, x) != 0)
                    backdrop.at<float>(y, x) =
                        float(c.lit + (c.dark - c.lit) * std::clamp((x - 380.0) / 520.0, 0.0, 1.0));
        cv::Mat grey, rgb;
        backdrop.convertTo(grey, CV_8UC1);
        cv::GaussianBlur(grey, grey, {0, 0}, 1.2);
        cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
        const ExtractionPlan plan =
            SheetFile(grainy(testing::turned(rgb, 1.5, cv::Scalar(240, 240, 240)), 3.0, 5)).analyse();
        EXPECT_FALSE(plan.background.contains("grain_level"));
        EXPECT_FALSE(grain_marked(plan));
        EXPECT_EQ(plan.deskew, 0.0);
        EXPECT_NE(plan.source_type, "scan");
        // The body is kept whole, not only its outline.
        EXPECT_GT(cv::countNonZero(plan.foreground(cv::Rect(560, 420, 40, 40))), 1200);
    }
}

// A framed sheet (double border, title block, two views) with lines of `extra` drawn on it, lightly grained.
ExtractionPlan framed_sheet(const std::function<void(cv::Mat&)>& extra, bool upside_down = false)
{
    cv::Mat sheet = testing::draw_sheet({});
    extra(sheet);
    if (upside_down)
        cv::rotate(sheet, sheet, cv::ROTATE_180);
    return SheetFile(grainy(sheet, 3.0, 11)).analyse();
}

bool held(const ExtractionPlan& plan, const Box& view)
{
    return std::any_of(plan.regions.begin(), plan.regions.end(), [&](const Region& r) {
        return !r.uncertain && contains(r.box, view, 2) && r.box[2] - r.box[0] < 2 * (view[2] - view[0]) + 20;
    });
}

bool frame_confirmed(const ExtractionPlan& plan)
{
    return std::any_of(plan.auxiliary_boxes.begin(), plan.auxiliary_boxes.end(),
                       [](const AuxiliaryBox& b) { return b.reason == FRAME_REASON; });
}

// What stops short of exactly `views` (drawn boxes, end-exclusive) among the plan's regions, as the judge counts.
std::string missed(const ExtractionPlan& plan, const std::vector<cv::Rect>& views)
{
    Proposed got;
    for (const Region& r : plan.regions) {
        got.boxes.push_back({double(r.box[0]), double(r.box[1]), double(r.box[2]), double(r.box[3])});
        got.uncertain.push_back(r.uncertain);
    }
    std::vector<ScanBox> truth;
    for (const cv::Rect& v : views)
        truth.push_back({double(v.x), double(v.y), double(v.br().x), double(v.br().y)});
    const std::string why = shortfall(got, truth);
    return why.empty() ? why : why + listed(plan);
}

// A view of `outline` with a circle inside, drawn 2 pixels wide.
void outline_view(cv::Mat& rgb, const cv::Rect& outline)
{
    cv::rectangle(rgb, outline, cv::Scalar(0, 0, 0), 2);
    cv::circle(rgb, (outline.tl() + outline.br()) / 2, std::min(outline.width, outline.height) / 4,
               cv::Scalar(0, 0, 0), 2);
}

// Views that the rules for a sheet's furniture and for pieces of one view must leave alone, each proposed as a
// view of its own and nothing more: a small view of an outline and two holes near a corner of the frame (not
// digits beside a check mark), thin views of an outline and an inner line standing in a row (a plate's side
// views, not words of glyphs), a large rectangular view, a tablet's front, inside a frame and on plain paper (not
// the sheet's frame), views a hundredth of the page apart side by side and one tucked into the bend of another
// (their boxes overlapping), and a part standing in the mouth of a view's outline, inside its box, one view with
// it however near the next view stands.
TEST(ScannedSheetRules, ViewsTheSheetRulesLeaveAlone)
{
    const cv::Scalar ink(0, 0, 0);
    auto framed = [](const std::function<void(cv::Mat&)>& draw) {
        cv::Mat rgb = testing::draw_sheet({.views = false});
        draw(rgb);
        return rgb;
    };
    auto plain = [](const std::function<void(cv::Mat&)>& draw) {
        cv::Mat rgb(1000, 1400, CV_8UC3, cv::Scalar(245, 245, 245));
        draw(rgb);
        return rgb;
    };
    // A large rectangular front with its screen and a button, and a narrow side view beside it.
    auto tablet = [&](cv::Mat& rgb, const cv::Rect& front, int side_x) {
        cv::rectangle(rgb, front, ink, 2);
        cv::rectangle(rgb, cv::Rect(front.x + 40, front.y + 40, front.width - 80, front.height - 130), ink, 2);
        cv::circle(rgb, {front.x + front.width / 2, front.br().y - 45}, 15, ink, 2);
        cv::rectangle(rgb, cv::Rect(side_x, front.y, 60, front.height), ink, 2);
    };
    const cv::Rect main_view{300, 250, 300, 300}, side_view{700, 250, 100, 300};
    struct Case {
        const char* name;
        cv::Mat sheet;
        std::vector<cv::Rect> views;
        bool frame;
    };
    const Case cases[] = {
        {"small_view_of_three_pieces_in_a_corner", framed([&](cv::Mat& rgb) {
             outline_view(rgb, main_view);
             outline_view(rgb, side_view);
             cv::rectangle(rgb, cv::Rect(1275, 68, 60, 44), ink, 2);
             for (const int x : {1293, 1317})
                 cv::circle(rgb, {x, 90}, 8, ink, 2);
         }),
         {main_view, side_view, {1275, 68, 61, 45}}, true},
        {"thin_views_of_two_pieces_in_a_row", framed([&](cv::Mat& rgb) {
             outline_view(rgb, main_view);
             for (const int x : {200, 420, 640}) {
                 cv::rectangle(rgb, cv::Rect(x, 680, 180, 16), ink, 2);
                 cv::line(rgb, {x + 12, 688}, {x + 168, 688}, ink, 2);
             }
         }),
         {main_view, {200, 680, 181, 17}, {420, 680, 181, 17}, {640, 680, 181, 17}}, true},
        {"large_view_in_a_frame", framed([&](cv::Mat& rgb) { tablet(rgb, {120, 120, 806, 650}, 1010); }),
         {{120, 120, 807, 651}, {1010, 120, 61, 651}}, true},
        {"large_view_on_plain_paper", plain([&](cv::Mat& rgb) { tablet(rgb, {100, 150, 800, 650}, 1000); }),
         {{100, 150, 801, 651}, {1000, 150, 61, 651}}, false},
        {"views_a_hundredth_apart", plain([&](cv::Mat& rgb) {
             for (const int x : {200, 410, 620})
                 outline_view(rgb, {x, 150, 200, 300});
         }),
         {{200, 150, 201, 301}, {410, 150, 201, 301}, {620, 150, 201, 301}}, false},
        {"view_tucked_into_another_s_bend", plain([&](cv::Mat& rgb) {
             const std::vector<cv::Point> ell{{150, 300}, {650, 300}, {650, 400}, {350, 400}, {350, 580}, {150, 580}};
             cv::polylines(rgb, ell, true, ink, 2);
             cv::rectangle(rgb, cv::Rect(362, 412, 400, 150), ink, 2);
         }),
         {{149, 299, 503, 283}, {362, 412, 401, 151}}, false},
        {"part_in_the_mouth_of_a_view_beside_another", plain([&](cv::Mat& rgb) {
             outline_view(rgb, {200, 150, 300, 300});
             outline_view(rgb, {588, 150, 200, 300});
             cv::line(rgb, {800, 150}, {1150, 150}, ink, 2);
             cv::line(rgb, {800, 150}, {800, 450}, ink, 2);
             cv::line(rgb, {800, 450}, {1150, 450}, ink, 2);
             cv::circle(rgb, {1050, 300}, 60, ink, 2);
         }),
         {{200, 150, 301, 301}, {588, 150, 201, 301}, {799, 149, 353, 303}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtractionPlan plan = SheetFile(grainy(c.sheet.clone(), 3.0, 11)).analyse();
        EXPECT_EQ(frame_confirmed(plan), c.frame);
        EXPECT_EQ(missed(plan, c.views), "");
    }
}

// A frame is known however the sheet was bound or laid on the scanner: its filing margin at the top, or the
// whole sheet upside down (title block top left, margin on the right). The views alone are proposed, as on the
// sheet the right way up.
TEST(ScannedSheetRules, FrameBoundAtTheTopOrUpsideDownIsKept)
{
    const ExtractionPlan upright = framed_sheet([](cv::Mat&) {});
    const ExtractionPlan upside_down = framed_sheet([](cv::Mat&) {}, true);
    EXPECT_TRUE(frame_confirmed(upside_down));
    EXPECT_EQ(upside_down.regions.size(), upright.regions.size()) << listed(upside_down);
    for (const Region& r : upside_down.regions)
        EXPECT_FALSE(r.uncertain);

    // A single border 10 pixels in, its inner rule 90 pixels down at the top and 30 in elsewhere.
    cv::Mat sheet(1000, 1414, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar ink(0, 0, 0);
    cv::rectangle(sheet, cv::Rect(10, 10, 1394, 980), ink, 1);
    cv::rectangle(sheet, cv::Rect(30, 90, 1354, 880), ink, 3);
    for (int r = 0; r <= 3; ++r)  // a title block in the lower right corner
        cv::line(sheet, {960, 870 + r * 33}, {1383, 870 + r * 33}, ink, 1);
    for (int c = 0; c <= 4; ++c)
        cv::line(sheet, {960 + c * 105, 870}, {960 + c * 105, 969}, ink, 1);
    cv::rectangle(sheet, cv::Rect(250, 250, 300, 300), ink, 2);
    cv::circle(sheet, {900, 400}, 120, ink, 2);
    const ExtractionPlan top = SheetFile(grainy(sheet, 3.0, 13)).analyse();
    EXPECT_TRUE(frame_confirmed(top));
    EXPECT_TRUE(held(top, {250, 250, 551, 551}));
    EXPECT_TRUE(held(top, {780, 280, 1021, 521}));
    EXPECT_EQ(top.regions.size(), 2u) << listed(top);
}

// A scan turned a little is straightened before its views are grouped; the frame found on it before, its rules
// drawn thick enough to be found turned, still bounds them there: a filing strip of tall boxes in the left band
// between the border's two rules stays furniture.
TEST(ScannedSheetRules, TurnedSheetKeepsItsFrameForTheGrouping)
{
    cv::Mat sheet(1000, 1414, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar ink(0, 0, 0);
    cv::rectangle(sheet, cv::Rect(20, 20, 1374, 960), ink, 5);
    cv::rectangle(sheet, cv::Rect(50, 50, 1314, 900), ink, 5);
    for (const int y : {830, 870, 910})  // a title block in the lower right corner
        cv::line(sheet, {900, y}, {1363, y}, ink, 3);
    for (const int x : {900, 1000, 1150, 1250})
        cv::line(sheet, {x, 830}, {x, 949}, ink, 3);
    cv::rectangle(sheet, cv::Rect(300, 250, 300, 300), ink, 3);
    cv::circle(sheet, {900, 400}, 120, ink, 3);
    for (int k = 0; k < 4; ++k)
        cv::rectangle(sheet, cv::Rect(28, 250 + 130 * k, 14, 120), ink, 2);
    const ExtractionPlan plain = SheetFile(grainy(sheet, 3.0, 17)).analyse();
    const ExtractionPlan turned = SheetFile(grainy(testing::turned(sheet, 0.3), 3.0, 17)).analyse();
    ASSERT_NE(turned.deskew, 0.0);
    for (const ExtractionPlan* plan : {&plain, &turned}) {
        SCOPED_TRACE(plan == &plain ? "plain" : "turned");
        EXPECT_TRUE(frame_confirmed(*plan));
        EXPECT_EQ(plan->regions.size(), 2u) << listed(*plan);
        for (const Region& r : plan->regions)
            EXPECT_GT(r.box[0], 60) << listed(*plan);
    }
}

// A view drawn in part with faint thin lines under heavy grain (a hammer's handle, 14 levels below the paper)
// keeps them: they run on where the grain only specks, and the view is one region down to the handle's end.
// A patch of paper darkening as far towards its middle, the shade its model misses, is no line and stays grain.
TEST(ScannedSheetRules, FaintLinesOfAViewAreNoGrain)
{
    cv::Mat sheet(1000, 1400, CV_8UC3, cv::Scalar(240, 240, 240));
    const cv::Scalar dark(30, 30, 30), faint(226, 226, 226);
    cv::rectangle(sheet, cv::Rect(300, 250, 100, 60), dark, 2);
    for (const int x : {330, 370})
        cv::line(sheet, {x, 330}, {x, 800}, faint, 2);
    cv::line(sheet, {330, 800}, {370, 800}, faint, 2);
    cv::rectangle(sheet, cv::Rect(900, 300, 200, 300), dark, 2);
    for (int k = 0; k < 20; ++k)  // darker towards its middle
        cv::ellipse(sheet, {800, 800}, {160 - 6 * k, 100 - 4 * k}, 0, 0, 360, cv::Scalar::all(240 - k), cv::FILLED);
    const ExtractionPlan plan = SheetFile(grainy(sheet, 5.0, 23)).analyse();
    ASSERT_TRUE(grain_marked(plan));
    EXPECT_EQ(plan.regions.size(), 2u) << listed(plan);
    EXPECT_TRUE(std::any_of(plan.regions.begin(), plan.regions.end(), [](const Region& r) {
        return !r.uncertain && contains(r.box, Box{300, 250, 402, 802}, 2);
    })) << listed(plan);
}

// A landscape frame laid across a portrait page of dim paper, its outer rule at the paper's edge, and the
// scanner's white lid showing beyond that edge: white is no ink, so it neither ties the frame to the top and
// bottom of the page nor all the views into one region.
TEST(ScannedSheetRules, WhiteBeyondThePaperIsNoInk)
{
    cv::Mat page(1414, 1000, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::Mat paper = page(cv::Rect(0, 0, 980, 1414));
    paper.setTo(cv::Scalar(215, 215, 215));
    const cv::Mat frame = testing::draw_sheet({.size = {980, 693}, .outer_inset = 0, .inner_inset = 30});
    cv::Mat on_paper = paper(cv::Rect(0, 300, 980, 693));
    cv::min(frame, cv::Scalar(215, 215, 215), on_paper);
    const ExtractionPlan plan = SheetFile(grainy(page, 3.0, 19)).analyse();
    EXPECT_TRUE(held(plan, {196, 473, 393, 682})) << listed(plan);
    EXPECT_TRUE(held(plan, {539, 473, 736, 682})) << listed(plan);
    for (const Region& r : plan.regions)
        EXPECT_LT(r.box[3] - r.box[1], 400) << listed(plan);
}

// Views drawn light on grained paper, a dark head on each and the rest in thin strokes hardly deeper than the
// grain: their faint strokes are ink, so each view is one region holding all of it, not its heads alone.
TEST(ScannedSheetRules, FaintStrokesOfAViewAreNoGrain)
{
    cv::Mat sheet(1000, 1400, CV_8UC3, cv::Scalar(250, 250, 250));
    const std::vector<cv::Rect> views{
        {300, 150, 60, 300}, {800, 150, 60, 300}, {300, 550, 60, 300}, {800, 600, 200, 40}};
    const cv::Scalar faint(232, 232, 232), dark(40, 40, 40);
    for (const cv::Rect& v : views) {
        cv::rectangle(sheet, v, faint, 1);
        cv::line(sheet, {v.x + v.width / 3, v.y}, {v.x + v.width / 3, v.br().y - 1}, faint, 1);
        cv::line(sheet, v.tl(), v.br() - cv::Point(1, 1), faint, 1);
        cv::rectangle(sheet, cv::Rect(v.x, v.y, 12, 12), dark, 2);  // a small dark part
    }
    cv::GaussianBlur(sheet, sheet, cv::Size(3, 3), 0.6);
    const ExtractionPlan plan = SheetFile(grainy(sheet, 3.0, 23)).analyse();
    EXPECT_EQ(plan.regions.size(), views.size()) << listed(plan);
    for (const cv::Rect& v : views)
        EXPECT_TRUE(held(plan, {v.x + 2, v.y + 2, v.br().x - 2, v.br().y - 2})) << v << listed(plan);
}

// The fixture photographs: no scanned-sheet rule fires on them (no grain, no straightening).
TEST(ScannedSheetRules, FixturePhotosUntouched)
{
    for (const char* name : {"Landscape_1.jpg", "Landscape_3.jpg", "Landscape_6.jpg", "Landscape_8.jpg", "Portrait_5.jpg"}) {
        const std::string file = (testing::fixtures_dir() / "photos" / name).string();
        const ExtractionPlan plan = analyze_view(model::View{.image = file, .source = file, .kind = "photo"});
        EXPECT_FALSE(grain_marked(plan)) << name;
        EXPECT_EQ(plan.deskew, 0.0) << name;
        EXPECT_EQ(plan.source_type, "photo") << name;
        EXPECT_FALSE(plan.background.contains("grain_level")) << name;
    }
}

// Office and phone spoils of a plain sheet of two views: cream paper, a red seal clear of the views, punch holes in
// the margin, the seal and four holes together, and the sheet photographed lying on a dark desk with a slight
// keystone. Each view is one region and nothing else is proposed.
TEST(ScannedSheetRules, OfficeMarksAndPaperLeaveTheViewsAlone)
{
    const std::vector<cv::Rect> views{{300, 250, 300, 420}, {800, 300, 360, 260}};
    auto sheet = [&](const cv::Scalar& paper) {
        cv::Mat rgb(1000, 1400, CV_8UC3, paper);
        for (const cv::Rect& v : views) {
            cv::rectangle(rgb, v, cv::Scalar(30, 30, 30), 2);
            cv::circle(rgb, (v.tl() + v.br()) / 2, v.width / 4, cv::Scalar(30, 30, 30), 2);
            cv::line(rgb, {v.x, v.y + v.height / 3}, {v.br().x - 1, v.y + v.height / 3}, cv::Scalar(30, 30, 30), 1);
        }
        return rgb;
    };
    auto seal = [](cv::Mat& rgb) {
        cv::circle(rgb, {1180, 800}, 60, cv::Scalar(200, 40, 40), 6);
        const std::vector<cv::Point> star{{1180, 760}, {1200, 820}, {1145, 785}, {1215, 785}, {1160, 820}};
        cv::fillPoly(rgb, std::vector<std::vector<cv::Point>>{star}, cv::Scalar(200, 40, 40));
    };
    struct Case {
        const char* name;
        std::function<cv::Mat()> make;
    };
    const Case cases[] = {
        {"cream_paper", [&] { return sheet(cv::Scalar(250, 238, 200)); }},
        {"red_seal",
         [&] {
             cv::Mat rgb = sheet(cv::Scalar(245, 245, 245));
             seal(rgb);
             return rgb;
         }},
        {"punch_holes",
         [&] {
             cv::Mat rgb = sheet(cv::Scalar(245, 245, 245));
             for (const int y : {300, 700})
                 cv::circle(rgb, {45, y}, 13, cv::Scalar(60, 60, 60), cv::FILLED, cv::LINE_AA);
             return rgb;
         }},
        // A seal's colour makes the page look no drawing at first; a row of four punch holes along the edge is
        // still no solid body of a photographed product.
        {"red_seal_and_punch_holes",
         [&] {
             cv::Mat rgb = sheet(cv::Scalar(245, 245, 245));
             seal(rgb);
             for (const int y : {200, 400, 600, 800})
                 cv::circle(rgb, {45, y}, 14, cv::Scalar(60, 60, 60), cv::FILLED, cv::LINE_AA);
             return rgb;
         }},
        {"phone_on_a_desk",
         [&] {
             const cv::Mat page = sheet(cv::Scalar(240, 240, 236));
             const cv::Point2f from[]{{0, 0}, {1399, 0}, {1399, 999}, {0, 999}};
             const cv::Point2f to[]{{40, 30}, {1370, 45}, {1385, 975}, {25, 960}};
             cv::Mat photo(1000, 1400, CV_8UC3, cv::Scalar(70, 60, 50));
             cv::warpPerspective(page, photo, cv::getPerspectiveTransform(from, to), photo.size(), cv::INTER_LINEAR,
                                 cv::BORDER_TRANSPARENT);
             return photo;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtractionPlan plan = SheetFile(grainy(c.make(), 3.0, 13)).analyse();
        EXPECT_TRUE(plan.background.contains("grain_level"));
        // On the desk the views lie a little off their drawn place: held within the keystone's reach. A sliver of
        // the paper's edge may still be offered there, doubtful.
        const bool desk = std::string(c.name) == "phone_on_a_desk";
        const int slack = desk ? 45 : 0;
        const auto certain =
            std::count_if(plan.regions.begin(), plan.regions.end(), [](const Region& r) { return !r.uncertain; });
        EXPECT_EQ(desk ? std::size_t(certain) : plan.regions.size(), views.size()) << listed(plan);
        for (const cv::Rect& v : views) {
            const Box core{v.x + 2 + slack, v.y + 2 + slack, v.br().x - 2 - slack, v.br().y - 2 - slack};
            EXPECT_TRUE(std::any_of(plan.regions.begin(), plan.regions.end(), [&](const Region& r) {
                return !r.uncertain && contains(r.box, core, 2) && r.box[2] - r.box[0] < v.width + 2 * slack + 40;
            })) << v << listed(plan);
        }
    }
}

}  // namespace
}  // namespace korvex::extraction::varied_sheets_test
