// The shared sheets turned, mirrored, scaled, laid on a desk and printed on ruled and grid paper: each must still
// give exactly its views, where the transform takes them. The same transforms make sets to count by hand with
// bench/transform_sheets.py.
#include "app/extraction/page_analysis.h"
#include "app/model/image_codec.h"
#include "app/model/strict_json.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace korvex::extraction {
namespace sheet_invariance_test {

namespace fs = std::filesystem;
using TruthBox = std::array<double, 4>;  // x0, y0, x1, y1, end-exclusive, in the picture's pixels

// (transform/set/sheet) not yet exact on the analysis as it stands; any other case must be exact. Strike a case
// off when it passes: the list only shrinks.
const std::set<std::string> not_yet_exact = {
    "half/scans-office/o3-017-microwave-a3.jpg",
    "half/scans-office/o3-023-microwave-A4_1_draw.jpg",
    "half/scans-varied/s1-031-hammer-A4H.jpg",
    "desk/scans-office/o3-011-motor-A2V.jpg",
    "desk/scans-office/o3-015-hammer-A4_2_draw.jpg",
    "desk/scans-varied/s1-011-screw-A2V.jpg",
};

struct Sheet {
    std::string set, name;
    std::vector<TruthBox> views;
};

std::vector<Sheet> shared_sheets()
{
    std::vector<Sheet> sheets;
    for (const char* set : {"scans-office", "scans-varied"}) {
        const fs::path folder = testing::fixtures_dir() / set;
        std::ifstream in(folder / "truth.json");
        std::stringstream text;
        text << in.rdbuf();
        const model::Json truth = model::json_loads(text.str());
        for (auto it = truth.begin(); it != truth.end(); ++it) {
            Sheet sheet{set, it.key(), {}};
            for (const model::Json& v : it.value().at("views"))
                sheet.views.push_back({v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()});
            sheets.push_back(std::move(sheet));
        }
    }
    return sheets;  // sorted by name within each set, as the truth's keys are
}

// ---- the transforms, as bench/transform_sheets.py makes them

cv::Mat with_lines(const cv::Mat& rgba, double step, int thickness, cv::Vec3d colour, double first, bool across)
{
    cv::Mat layer(rgba.size(), CV_8U, cv::Scalar(0));
    for (double y = first; y < rgba.rows; y += step)
        cv::line(layer, {0, int(std::lround(y))}, {rgba.cols - 1, int(std::lround(y))}, 255, thickness);
    for (double x = first; across && x < rgba.cols; x += step)
        cv::line(layer, {int(std::lround(x)), 0}, {int(std::lround(x)), rgba.rows - 1}, 255, thickness);
    cv::Mat out = rgba.clone();
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            if (const double a = layer.at<uchar>(y, x) / 255.0; a > 0) {
                cv::Vec4b& p = out.at<cv::Vec4b>(y, x);
                for (int c = 0; c < 3; ++c)
                    p[c] = cv::saturate_cast<uchar>(p[c] * (1 - a) + a * p[c] * colour[c] / 255.0);
            }
    return out;
}

double median_grey(const cv::Mat& grey)
{
    int hist[256] = {};
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            ++hist[grey.at<uchar>(y, x)];
    const long half = long(grey.total()) / 2;
    long seen = 0;
    for (int v = 0; v < 256; ++v)
        if ((seen += hist[v]) > half)
            return v;
    return 255;
}

// A phone's photo of the sheet on a desk: the page 35-95 % of the picture's width by the sheet's place in its set,
// a dark, a mid or a close desk tone, the far edge 1 % shorter on each side.
cv::Mat on_desk(const cv::Mat& rgba, std::vector<TruthBox>& boxes, int index)
{
    static constexpr double shares[] = {0.35, 0.5, 0.65, 0.8, 0.95};
    const double share = shares[index % 5];
    const int w = rgba.cols, h = rgba.rows;
    const double q = std::min(1.0, 4000 * share / std::max(w, h));
    const double pw = w * q, ph = h * q;
    const int W = int(std::ceil(pw / share)), H = int(std::ceil(ph / share));
    const double ox = (W - pw) / 2, oy = (H - ph) / 2, k = 0.01 * pw;
    cv::Mat small = rgba;
    if (q < 1)
        cv::resize(rgba, small, {int(std::lround(pw)), int(std::lround(ph))}, 0, 0, cv::INTER_AREA);
    const float sw = float(small.cols), sh = float(small.rows);
    const cv::Point2f src[] = {{0, 0}, {sw, 0}, {sw, sh}, {0, sh}};
    const cv::Point2f dst[] = {{float(ox + k), float(oy)}, {float(ox + sw - k), float(oy)},
                               {float(ox + sw), float(oy + sh)}, {float(ox), float(oy + sh)}};
    const cv::Mat M = cv::getPerspectiveTransform(src, dst);
    cv::Mat grey;
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    const double paper = median_grey(grey);
    const double tone = std::array{60.0, 140.0, paper - 25}[index % 3];
    cv::Mat grain(H, W, CV_32F);
    cv::RNG rng(uint64_t(index) + 1);
    rng.fill(grain, cv::RNG::NORMAL, 0, 1);
    cv::GaussianBlur(grain, grain, {0, 0}, 3);
    cv::Mat cover, page;
    cv::warpPerspective(cv::Mat(small.size(), CV_32F, cv::Scalar(1)), cover, M, {W, H}, cv::INTER_LINEAR);
    cv::warpPerspective(small, page, M, {W, H}, cv::INTER_LINEAR);
    cv::Mat out(H, W, CV_8UC4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double a = cover.at<float>(y, x), d = tone + 12 * grain.at<float>(y, x);
            const cv::Vec4b p = page.at<cv::Vec4b>(y, x);
            const double desk[] = {d + 6, d, d - 6};  // RGB: a little warm
            cv::Vec4b& o = out.at<cv::Vec4b>(y, x);
            for (int c = 0; c < 3; ++c)
                o[c] = cv::saturate_cast<uchar>(p[c] * a + desk[c] * (1 - a));
            o[3] = 255;
        }
    // each view's ink, carried by the warp, gives its new box
    const cv::Matx33d S(small.cols / double(w), 0, 0, 0, small.rows / double(h), 0, 0, 0, 1);
    const cv::Matx33d T = cv::Matx33d(M) * S;
    for (TruthBox& b : boxes) {
        // ink at the view's own contrast (its darkest half percent): a faint view has little or nothing below a
        // fixed share of the paper
        const cv::Mat roi = grey(cv::Rect(int(b[0]), int(b[1]), int(b[2] - b[0]), int(b[3] - b[1])));
        std::array<int, 256> hist{};
        for (int y = 0; y < roi.rows; ++y)
            for (int x = 0; x < roi.cols; ++x)
                ++hist[roi.at<uchar>(y, x)];
        int dark = 0;
        for (long seen = 0; dark < 255 && (seen += hist[dark]) * 200 < long(roi.total()); ++dark) {
        }
        const double level = paper - 0.4 * (paper - dark);
        std::vector<cv::Point2f> ink;
        for (int y = int(b[1]); y < int(b[3]); ++y)
            for (int x = int(b[0]); x < int(b[2]); ++x)
                if (grey.at<uchar>(y, x) < level)
                    ink.emplace_back(x + 0.5f, y + 0.5f);
        if (ink.empty())
            ink = {{float(b[0]), float(b[1])}, {float(b[2]), float(b[3])}, {float(b[0]), float(b[3])},
                   {float(b[2]), float(b[1])}};
        std::vector<cv::Point2f> moved;
        cv::perspectiveTransform(ink, moved, cv::Mat(T));
        TruthBox n{1e9, 1e9, -1e9, -1e9};
        for (const cv::Point2f& p : moved)
            n = {std::min<double>(n[0], p.x), std::min<double>(n[1], p.y), std::max<double>(n[2], p.x),
                 std::max<double>(n[3], p.y)};
        b = {std::floor(n[0]), std::floor(n[1]), std::ceil(n[2]), std::ceil(n[3])};
    }
    return out;
}

cv::Mat transformed(const cv::Mat& rgba, std::vector<TruthBox>& boxes, const std::string& kind, int index)
{
    const double w = rgba.cols, h = rgba.rows;
    cv::Mat out;
    auto each = [&](auto f) {
        for (TruthBox& b : boxes)
            b = f(b);
    };
    if (kind == "rot90") {
        cv::rotate(rgba, out, cv::ROTATE_90_CLOCKWISE);
        each([&](const TruthBox& b) { return TruthBox{h - b[3], b[0], h - b[1], b[2]}; });
    } else if (kind == "rot180") {
        cv::rotate(rgba, out, cv::ROTATE_180);
        each([&](const TruthBox& b) { return TruthBox{w - b[2], h - b[3], w - b[0], h - b[1]}; });
    } else if (kind == "rot270") {
        cv::rotate(rgba, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        each([&](const TruthBox& b) { return TruthBox{b[1], w - b[2], b[3], w - b[0]}; });
    } else if (kind == "mirror") {
        cv::flip(rgba, out, 1);
        each([&](const TruthBox& b) { return TruthBox{w - b[2], b[1], w - b[0], b[3]}; });
    } else if (kind == "half" || kind == "double") {
        const double s = kind == "half" ? 0.5 : 2.0;
        cv::resize(rgba, out, {int(std::lround(w * s)), int(std::lround(h * s))}, 0, 0,
                   s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
        each([&](const TruthBox& b) {
            return TruthBox{std::floor(b[0] * s), std::floor(b[1] * s), std::ceil(b[2] * s), std::ceil(b[3] * s)};
        });
    } else if (kind == "ruled" || kind == "grid") {
        // the sheet taken as an A4 on its long side: a rule every 8 mm, or 5 mm squares
        const double mm = std::max(w, h) / 297.0;
        out = kind == "ruled" ? with_lines(rgba, 8 * mm, std::max(1, int(std::lround(0.25 * mm))), {160, 205, 235},
                                           15 * mm, false)
                              : with_lines(rgba, 5 * mm, std::max(1, int(std::lround(0.2 * mm))), {185, 200, 215},
                                           2.5 * mm, true);
    } else {
        out = on_desk(rgba, boxes, index);
    }
    return out;
}

// ---- judge.py's "exact": one region per view, none uncertain, each holding 97 % of its view's ink box and
// reaching no further than max(24 px, 6 % of the view) beyond it

bool matches(const TruthBox& r, const TruthBox& v)
{
    const double area = (v[2] - v[0]) * (v[3] - v[1]);
    const double g = std::max(24.0, 0.06 * std::max(v[2] - v[0], v[3] - v[1]));
    const bool inside = r[0] >= v[0] - g && r[1] >= v[1] - g && r[2] <= v[2] + g && r[3] <= v[3] + g;
    const double overlap = std::max(0.0, std::min(r[2], v[2]) - std::max(r[0], v[0])) *
                           std::max(0.0, std::min(r[3], v[3]) - std::max(r[1], v[1]));
    return inside && overlap >= 0.97 * area;
}

std::string shortfall(const ExtractionPlan& plan, const std::vector<TruthBox>& views)
{
    const double sx = double(plan.original_size.width) / plan.sample.cols;
    const double sy = double(plan.original_size.height) / plan.sample.rows;
    std::vector<bool> used(views.size(), false);
    std::string why;
    for (const Region& region : plan.regions) {
        const TruthBox r{double(int(region.box[0] * sx)), double(int(region.box[1] * sy)),
                         std::ceil(region.box[2] * sx), std::ceil(region.box[3] * sy)};
        bool hit = false;
        for (std::size_t i = 0; i < views.size() && !hit; ++i)
            if (!used[i] && matches(r, views[i]))
                used[i] = hit = true;
        char text[96];
        std::snprintf(text, sizeof text, "%s region %g,%g,%g,%g", hit ? "uncertain" : "extra", r[0], r[1], r[2], r[3]);
        if (!hit || region.uncertain)
            why += std::string(why.empty() ? "" : "; ") + text;
    }
    const auto found = std::count(used.begin(), used.end(), true);
    if (found < long(views.size()))
        why += (why.empty() ? "" : "; ") + std::to_string(views.size() - found) + " of " +
               std::to_string(views.size()) + " views not found";
    return why;
}

// Each transform tries a fixed share of each set's sheets, each transform starting at another sheet so that the
// shares cover the sets between them, and the table stays within a few minutes of one core: every other sheet, every
// fourth on ruled paper and every eighth on grid paper, where a sheet still takes seconds (its lines are taken one
// by one).
struct Transform {
    const char* name;
    int stride;
};
constexpr Transform transforms[] = {{"rot90", 2},  {"rot180", 2}, {"rot270", 2}, {"mirror", 2}, {"half", 2},
                                    {"double", 2}, {"desk", 2},   {"ruled", 4},  {"grid", 8}};

class SheetInvariance : public ::testing::TestWithParam<int> {};

TEST_P(SheetInvariance, SharedSheetsGiveExactlyTheirViews)
{
    const Transform& transform = transforms[GetParam()];
    const std::string kind = transform.name;
    const std::vector<Sheet> sheets = shared_sheets();
    ASSERT_EQ(sheets.size(), 80u);
    testing::TempDir tmp;
    int exact = 0, listed = 0, count = 0;
    std::vector<std::string> failures, now_exact;
    std::string set;
    int index = 0;
    for (const Sheet& sheet : sheets) {
        index = sheet.set == set ? index + 1 : 0;  // the sheet's place in its set picks its desk
        set = sheet.set;
        if ((index + GetParam()) % transform.stride != 0)
            continue;
        const std::string id = kind + "/" + sheet.set + "/" + sheet.name;
        std::vector<TruthBox> views = sheet.views;
        const cv::Mat picture = transformed(model::read_rgba(testing::fixtures_dir() / sheet.set / sheet.name),
                                            views, kind, index);
        const fs::path file = tmp / (sheet.set + "-" + fs::path(sheet.name).stem().string() + ".png");
        model::write_png(picture, file);
        const ExtractionPlan plan = analyze_view(model::View{.image = file.string(), .source = file.string()});
        fs::remove(file);
        const std::string why = shortfall(plan, views);
        ++count;
        const bool known = not_yet_exact.count(id) != 0;
        listed += known;
        if (why.empty()) {
            ++exact;
            if (known)
                now_exact.push_back(id);
        } else if (!known) {
            failures.push_back(id + ": " + why);
        }
    }
    std::printf("%s: exact %d of %d; %d listed as not yet exact, %zu of them exact now\n", kind.c_str(), exact, count,
                listed, now_exact.size());
    for (const std::string& id : now_exact)
        std::printf("    exact now, strike off the list: %s\n", id.c_str());
    for (const std::string& failure : failures)
        ADD_FAILURE() << failure;
}

INSTANTIATE_TEST_SUITE_P(Transforms, SheetInvariance, ::testing::Range(0, int(std::size(transforms))),
                         [](const ::testing::TestParamInfo<int>& info) { return transforms[info.param].name; });

}  // namespace sheet_invariance_test
}  // namespace korvex::extraction
