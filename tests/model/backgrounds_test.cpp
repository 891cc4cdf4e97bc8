/*
 * Pins down how a background choice becomes a colour, a label and finished pixels, and how a
 * project stores that choice and hands it to its views. The first tests cover lookups and
 * compositing, which need no project. The later ones follow a choice through cleaning, into the
 * project's record and on to each view's meta, with undo history as the measure of whether
 * anything changed. Views of kind "step" are the exception throughout: they follow the settings,
 * and the project's choice leaves them alone. Tests that create a project remove its work folder
 * at the end.
 */
#include "app/model/backgrounds.h"

#include "app/model/image_backgrounds.h"
#include "app/model/project.h"
#include "app/model/settings.h"
#include "platform/errors.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <functional>

namespace korvex::model::backgrounds_test {
namespace {

// The callers compare the whole text, so a change in the wording of a refusal fails these tests.
std::string user_message(const std::function<void()>& call)
{
    return testing::user_error_of(call);
}

TEST(Backgrounds, BackgroundFor)
{
    // The step view gets the setting's black although its own meta says red. The other kinds
    // ignore that setting and use their meta, with white standing in for both a missing and a
    // transparent entry.
    Settings settings = Settings::create({{"step_background", "black"}});
    const View model{.image = "i", .source = "s", .kind = "step", .meta = {{"image_background", "red"}}};
    const View photo{.image = "i", .source = "s"};
    const View clear{.image = "i", .source = "s", .meta = {{"image_background", "transparent"}}};
    const View hex{.image = "i", .source = "s", .kind = "pdf", .meta = {{"image_background", "#AbCdEf"}}};
    EXPECT_EQ(background_for(model, settings), "black");
    EXPECT_EQ(background_for(photo, settings), "white");
    EXPECT_EQ(background_for(clear, settings), "white");
    EXPECT_EQ(background_for(hex, settings), "#AbCdEf");
}

TEST(Backgrounds, ColorsAndLabels)
{
    EXPECT_EQ(background_color("gray"), (Rgb{220, 225, 232}));
    // Hex digits may mix cases: 00, FF and 7f give 0, 255 and 127.
    EXPECT_EQ(background_color("#00FF7f"), (Rgb{0, 255, 127}));
    // Transparent is a known choice without a colour, so it gives nullopt where an unknown name is
    // refused.
    EXPECT_EQ(background_color("transparent"), std::nullopt);
    // Names must match exactly: another case, surrounding spaces, the three-digit form, a digit
    // beyond f and empty text are all refused.
    for (const char* bad : {"Transparent", "#fff", " white", "#ffffff ", "#gggggg", "pink", ""})
        EXPECT_EQ(user_message([&] { background_color(bad); }), "未知背景颜色") << bad;
    EXPECT_EQ(background_label("yellow"), "黄色");
    EXPECT_EQ(background_label("#123456"), "#123456");
    // Unlike background_color, the label lookup does not refuse an unknown name but hands the text
    // back.
    EXPECT_EQ(background_label("nonsense"), "nonsense");
}

TEST(Backgrounds, Composite)
{
    // The constructor leaves the pixels uninitialised, so all three are set before the copy is
    // taken. Channels are in red, green, blue, alpha order, as the red background's (255, 0, 0)
    // shows.
    cv::Mat rgba(1, 3, CV_8UC4);
    rgba.at<cv::Vec4b>(0, 0) = {0, 0, 0, 128};      // half-covered black
    rgba.at<cv::Vec4b>(0, 1) = {10, 20, 30, 255};   // opaque: unchanged
    rgba.at<cv::Vec4b>(0, 2) = {10, 20, 30, 0};     // transparent: the background
    // A deep copy is needed: plain assignment of a cv::Mat shares the pixels, and a change to the
    // input would then go unnoticed.
    const cv::Mat before = rgba.clone();

    const cv::Mat red = composite_background(rgba, "red");
    ASSERT_EQ(red.type(), CV_8UC3);
    EXPECT_EQ(red.at<cv::Vec3b>(0, 0), cv::Vec3b(127, 0, 0));  // 255 - 255 * 128 / 255
    EXPECT_EQ(red.at<cv::Vec3b>(0, 1), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(red.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(composite_background(rgba, "#0080ff").at<cv::Vec3b>(0, 2), cv::Vec3b(0, 128, 255));

    const cv::Mat clear = composite_background(rgba, "transparent");
    ASSERT_EQ(clear.type(), CV_8UC4);
    EXPECT_EQ(cv::norm(clear, before, cv::NORM_INF), 0);
    // Equal pixels in a separate buffer, so a caller can draw on the result without altering its
    // source.
    EXPECT_NE(clear.data, rgba.data);
    EXPECT_EQ(cv::norm(rgba, before, cv::NORM_INF), 0);  // input untouched

    // Without an alpha channel no background shows through; the one grey value is repeated in
    // three channels.
    const cv::Mat grey(1, 1, CV_8UC1, cv::Scalar(40));
    EXPECT_EQ(composite_background(grey, "black").at<cv::Vec3b>(0, 0), cv::Vec3b(40, 40, 40));
    EXPECT_THROW(composite_background(rgba, "Red"), UserError);
    // An unsupported pixel type is the calling code's mistake, so it raises a different error from
    // a colour the user got wrong.
    EXPECT_THROW(composite_background(cv::Mat(1, 1, CV_16UC1), "red"), ProgrammingError);
}

TEST(ImageBackgrounds, Cleaning)
{
    EXPECT_EQ(clean_export_color("transparent"), "white");
    EXPECT_EQ(clean_export_color("#aBc123"), "#aBc123");
    for (const char* bad : {"pink", "#abc", "#abcdef0", "White"})
        EXPECT_EQ(user_message([&] { clean_export_color(bad); }), "未知背景颜色") << bad;

    // An empty record stays empty; no default colour is filled in.
    EXPECT_EQ(clean_preferences(Json::object()), Json::object());
    EXPECT_EQ(clean_preferences({{"image_background", "transparent"}, {"other", 1}}),
              (Json{{"image_background", "white"}}));
    // A value that is not an object gets the message about the settings as a whole; a bad colour
    // inside an object, even a number, gets the colour message.
    EXPECT_EQ(user_message([] { clean_preferences(Json::array()); }), "项目二维背景设置无效");
    EXPECT_EQ(user_message([] { clean_preferences(Json()); }), "项目二维背景设置无效");
    EXPECT_EQ(user_message([] { clean_preferences({{"image_background", "blau"}}); }), "未知背景颜色");
    EXPECT_EQ(user_message([] { clean_preferences({{"image_background", 3}}); }), "未知背景颜色");
}

TEST(ImageBackgrounds, Inherit)
{
    Project project;
    std::vector<View> views{
        View{.image = "i", .source = "s", .meta = {{"preview_background", "red"}, {"image_background", "blue"}}},
        View{.image = "i", .source = "s", .kind = "step", .meta = {{"preview_background", "red"}}},
    };
    const Json model_meta = views[1].meta;
    inherit_backgrounds(project, views);
    // The preview entry is dropped and the view's own blue gives way to white, because the project
    // has no entry yet.
    EXPECT_EQ(views[0].meta, (Json{{"image_background", "white"}}));
    EXPECT_EQ(views[1].meta, model_meta);

    project.image_backgrounds = {{"image_background", "#Ff0000"}};
    inherit_backgrounds(project, views);
    EXPECT_EQ(views[0].meta["image_background"], "#Ff0000");

    project.image_backgrounds = {{"image_background", "bad"}};
    // A marker: a successful call would erase this entry, so finding it afterwards shows that the
    // colour was checked before the first view was changed.
    views[0].meta["preview_background"] = "x";
    EXPECT_THROW(inherit_backgrounds(project, views), UserError);
    EXPECT_EQ(views[0].meta["preview_background"], "x");  // nothing touched
    std::filesystem::remove_all(project.work);
}

TEST(ImageBackgrounds, SetProjectBackground)
{
    Project project;
    EXPECT_EQ(user_message([&] { set_project_background(project, "step_background", "white"); }),
              "主界面仅设置二维导出背景");
    EXPECT_FALSE(set_project_background(project, "image_background", "red"));  // no views
    project.views.push_back(View{.image = "i", .source = "s", .kind = "step"});
    EXPECT_FALSE(set_project_background(project, "image_background", "red"));  // only model views
    EXPECT_TRUE(project.image_backgrounds.empty());
    EXPECT_TRUE(project.history.empty());

    project.views.push_back(View{.image = "i", .source = "s"});
    project.views.push_back(View{.image = "i", .source = "s", .kind = "pdf", .meta = {{"preview_background", "red"}}});
    // Counts as a change although white is also the fallback: storing the first entry in the
    // record is enough for one undo step.
    EXPECT_TRUE(set_project_background(project, "image_background", "white"));  // the record had no entry
    EXPECT_EQ(project.history.size(), 1u);
    EXPECT_EQ(project.image_backgrounds, (Json{{"image_background", "white"}}));
    EXPECT_EQ(project.views[1].meta["image_background"], "white");
    // Setting the project's background keeps a view's preview entry, whereas inherit_backgrounds
    // removes it.
    EXPECT_EQ(project.views[2].meta["preview_background"], "red");
    EXPECT_FALSE(project.views[0].meta.contains("image_background"));
    EXPECT_FALSE(set_project_background(project, "image_background", "transparent"));  // stored as white already
    EXPECT_EQ(project.history.size(), 1u);

    // The record already says white, but one view now differs from it; that alone makes the next
    // call a change that brings the view back.
    project.views[2].meta["image_background"] = "blue";
    EXPECT_TRUE(set_project_background(project, "image_background", "white"));
    EXPECT_EQ(project.views[2].meta["image_background"], "white");

    EXPECT_TRUE(set_project_background(project, "image_background", "#00ff00"));
    // One undo step takes back the record and the views together.
    project.undo();
    EXPECT_EQ(project.image_backgrounds["image_background"], "white");
    EXPECT_EQ(project.views[1].meta["image_background"], "white");

    const std::size_t steps = project.history.size();
    EXPECT_THROW(set_project_background(project, "image_background", "greenish"), UserError);
    EXPECT_EQ(project.history.size(), steps);
    std::filesystem::remove_all(project.work);
}

}  // namespace
}  // namespace korvex::model::backgrounds_test
