#include "app/model/export_factors.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvex::model::export_factors_test {
namespace {

View named(const std::string& name, const std::string& uid, const std::string& group = "产品1",
           const std::string& kind = "photo")
{
    return View{.name = name, .kind = kind, .group = group, .uid = uid};
}

View evidenced(const std::string& name, const std::string& uid, double ppu, const std::string& key,
               const std::string& group = "产品1", const std::string& kind = "photo")
{
    View view = named(name, uid, group, kind);
    view.px_per_unit = ppu;
    view.scale_key = key;
    return view;
}

std::string failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const UserError& error) {
        return error.what();
    }
    return "";
}

// Default settings leave W = H = 1500 - 2 * 4 = 1492 usable pixels.
const Settings SETTINGS = Settings::create();

Json sizes_of(const std::string& mode, double factor = 1)
{
    return {{"产品1", {{"mode", mode}, {"factor", factor}}}};
}

TEST(ExportFactors, LoneViewByMode)
{
    const std::vector<View> views{named("立体图", "p")};
    const std::vector<ExportBound> bounds{{cv::Rect(0, 0, 400, 200), 0.8}};
    EXPECT_TRUE(export_factors({}, {}, SETTINGS).empty());
    EXPECT_DOUBLE_EQ(export_factors(views, bounds, SETTINGS).at("p"), 0.8);
    EXPECT_DOUBLE_EQ(export_factors(views, bounds, SETTINGS, sizes_of("original")).at("p"), 0.8);
    EXPECT_DOUBLE_EQ(export_factors(views, bounds, SETTINGS, sizes_of("fit")).at("p"), 1492.0 / 400);
    EXPECT_DOUBLE_EQ(export_factors(views, bounds, SETTINGS, sizes_of("multiply", 3)).at("p"), 2.4);
    EXPECT_DOUBLE_EQ(export_factors(views, bounds, SETTINGS, sizes_of("multiply", 20)).at("p"), 1492.0 / 400);
    // A group without an entry is "original".
    EXPECT_DOUBLE_EQ(export_factors(views, bounds, SETTINGS, {{"产品2", {{"mode", "fit"}}}}).at("p"), 0.8);
}

struct SharedKey : ::testing::Test {
    std::vector<View> views{evidenced("主视图", "a", 2, "verified:k"), evidenced("左视图", "b", 1, "verified:k"),
                            evidenced("俯视图", "c", 0.5, "verified:k")};
    std::vector<ExportBound> bounds{{cv::Rect(0, 0, 400, 300), 1.0}, {cv::Rect(0, 0, 100, 300), 1.0},
                                    {cv::Rect(0, 0, 100, 50), 1.0}};
};

TEST_F(SharedKey, OneCommonDensityUnderTheTightestLimit)
{
    const auto f = export_factors(views, bounds, SETTINGS);
    EXPECT_DOUBLE_EQ(f.at("a"), 0.25);
    EXPECT_DOUBLE_EQ(f.at("b"), 0.5);
    EXPECT_DOUBLE_EQ(f.at("c"), 1.0);
}

TEST_F(SharedKey, ReviewCapsLowerTheDensity)
{
    views[1].meta["scale_review"] = {{"group_extent", {400, 300}}, {"unit_ceiling", 0.2}};
    const auto f = export_factors(views, bounds, SETTINGS);
    EXPECT_DOUBLE_EQ(f.at("a"), 0.1);
    EXPECT_DOUBLE_EQ(f.at("b"), 0.2);
    EXPECT_DOUBLE_EQ(f.at("c"), 0.4);

    // Fit ignores limits and caps: the capacity is the smallest density * W / w (or * H / h): 1 * 1492 / 300.
    const auto fit = export_factors(views, bounds, SETTINGS, sizes_of("fit"));
    const double capacity = 1492.0 / 300;
    EXPECT_DOUBLE_EQ(fit.at("a"), capacity / 2);
    EXPECT_DOUBLE_EQ(fit.at("b"), capacity);
    EXPECT_DOUBLE_EQ(fit.at("c"), capacity / 0.5);
}

TEST(ExportFactors, BucketsByGroupAndEvidence)
{
    // Same key in two groups: independent scales. Density 2 with limit 1 gives common 2 in group 1.
    const std::vector<View> groups{evidenced("主视图", "a", 2, "k"), evidenced("主视图", "b", 1, "k", "产品2"),
                                   evidenced("左视图", "c", 4, "k")};
    const std::vector<ExportBound> unit(3, {cv::Rect(0, 0, 10, 10), 1.0});
    const auto f = export_factors(groups, unit, SETTINGS);
    EXPECT_DOUBLE_EQ(f.at("a"), 1.0);
    EXPECT_DOUBLE_EQ(f.at("c"), 0.5);
    EXPECT_DOUBLE_EQ(f.at("b"), 1.0);

    // A page key places a standard view by paper only; a reference image with the key keeps a bucket of its own.
    std::vector<View> page{evidenced("主视图", "s", 2, "pdfpage:x:1", "产品1", "pdf"),
                           evidenced("后视图", "t", 5, "", "产品1", "pdf"),
                           evidenced("参考图", "r", 4, "pdfpage:x:1", "产品1", "pdf")};
    page[0].meta["render_scale"] = 3.0;  // not used: its figure with a key is its density
    page[1].meta["render_scale"] = 6.0;
    const auto p = export_factors(page, unit, SETTINGS);
    EXPECT_DOUBLE_EQ(p.at("s"), 1.0);  // paper bucket: densities 2 and 6, common 2
    EXPECT_DOUBLE_EQ(p.at("t"), 2.0 / 6);
    EXPECT_DOUBLE_EQ(p.at("r"), 1.0);  // alone in its confirmed bucket

    // A figure without a key is no evidence: source pixels, density 1, shared with the group's other photos.
    const std::vector<View> photos{evidenced("主视图", "m", 2.5, ""), named("左视图", "n")};
    const std::vector<ExportBound> limits{{cv::Rect(0, 0, 10, 10), 1.0}, {cv::Rect(0, 0, 10, 10), 0.5}};
    const auto q = export_factors(photos, limits, SETTINGS);
    EXPECT_DOUBLE_EQ(q.at("m"), 0.5);
    EXPECT_DOUBLE_EQ(q.at("n"), 0.5);
}

TEST(ExportFactors, Refusals)
{
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double INF = std::numeric_limits<double>::infinity();
    View zero = named("主视图", "z", "产品1", "pdf");
    zero.meta["render_scale"] = 0;
    const std::vector<View> bad_views[] = {{zero}, {evidenced("主视图", "i", INF, "k")},
                                           {evidenced("主视图", "n", NaN, "k")}};
    const std::vector<ExportBound> one{{cv::Rect(0, 0, 10, 10), 1.0}};
    for (const auto& views : bad_views)
        EXPECT_EQ(failure([&] { export_factors(views, one, SETTINGS); }), "视图比例参数无效，请重新核对同组比例");
    // A hand-edited review whose extent is no pair of numbers.
    for (const Json& extent : {Json::array({"400", 300}), Json::array({400, nullptr})}) {
        std::vector<View> reviewed{evidenced("主视图", "r", 1, "verified:k")};
        reviewed[0].meta["scale_review"] = {{"group_extent", extent}};
        EXPECT_EQ(failure([&] { export_factors(reviewed, one, SETTINGS); }), "视图比例参数无效，请重新核对同组比例");
    }
    const std::vector<View> fine{named("主视图", "a")};
    EXPECT_EQ(failure([&] { export_factors(fine, one, SETTINGS, sizes_of("multiply", 30)); }),
              "整组放大倍数应为1～20倍");
    EXPECT_THROW(export_factors(fine, {}, SETTINGS), ProgrammingError);
}

TEST(UnverifiedGroups, ListsGroupsWithoutOneSharedKey)
{
    EXPECT_TRUE(unverified_groups({}).empty());
    std::vector<View> views{
        evidenced("主视图", "a", 1, "verified:k", "甲"),  evidenced("左视图", "b", 2, "verified:k", "甲"),
        evidenced("主视图", "c", 1, "pdfpage:p:1", "乙"), evidenced("左视图", "d", 1, "pdfpage:p:1", "乙"),
        named("主视图", "e", "丙"),                       evidenced("主视图", "f", 1, "k", "丁"),
        evidenced("后视图", "g", 1, "k", "丁"),           named("主视图", "h", "戊"),
        named("后视图", "i", "戊"),
    };
    // Differences only on an unselected view, a source page and a perspective view count for nothing.
    View unselected = named("俯视图", "x", "甲");
    unselected.selected = false;
    View page = named("俯视图", "y", "甲");
    page.meta["source_only"] = true;
    views.push_back(unselected);
    views.push_back(page);
    views.push_back(named("立体图", "z", "甲"));
    EXPECT_EQ(unverified_groups(views), (std::vector<std::string>{"乙", "戊"}));
    views[6].scale_key = "other";
    EXPECT_EQ(unverified_groups(views), (std::vector<std::string>{"乙", "丁", "戊"}));
}

}  // namespace
}  // namespace korvex::model::export_factors_test
