/*
 * Checks how a view's stored image is turned into two pictures of equal size: the current one and
 * the one it can be restored from. Without edit steps the pair is worked out from the view's mask,
 * crop, perspective and angle; once a step exists, the pictures saved with it are used instead of
 * the mask, crop and perspective. The fixture supplies a project and a photo of random pixels, and
 * results are compared with pictures built directly with OpenCV or rectify. Further tests cover
 * rotate, the paper colour it puts into uncovered corners, and when a drawing is shown in grey.
 */
#include "app/model/working_pair.h"

#include "app/model/edit_history.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/model/rectify.h"
#include "app/model/view_pixels.h"
#include "platform/errors.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace korvex::model::working_pair_test {
namespace {

namespace fs = std::filesystem;

// Callers compare the complete text, so rewording a message shown to the user also means changing
// the string expected here.
std::string failure(const std::function<void()>& call)
{
    return testing::user_error_of(call, "");
}

struct PairFixture : ::testing::Test {
    Project project;
    cv::Mat photo = cv::Mat(40, 60, CV_8UC4);
    View view;
    PairFixture()
    {
        // The upper bound of randu is exclusive, so the bytes run from 0 to 255. With random
        // content a shift by one pixel or a wrong turn shows up as a difference, which a plain
        // colour would hide.
        cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(256));
        // Seen as one channel, the 40 by 60 photo is 2400 rows of 4 bytes, and column 3 holds the
        // alpha values. reshape shares the pixels, so this makes the photo itself opaque.
        photo.reshape(1, int(photo.total())).col(3).setTo(255);
        view = View{.image = project.png(photo), .source = "photo.jpg"};
    }
    ~PairFixture() override { fs::remove_all(project.work); }
};

TEST_F(PairFixture, LegacyChainMaskCropAngle)
{
    cv::Mat mask(40, 60, CV_8UC1, cv::Scalar(255));
    // Columns 0 to 29 get 100, the rest 255. The crop keeps only columns 10 to 19, so every alpha
    // in the result has to be min(255, 100) = 100.
    mask(cv::Rect(0, 0, 30, 40)).setTo(100);
    view.mask = project.png(mask);
    view.crop = std::array<double, 4>{10.9, 5, 20.2, 25};  // truncated: columns 10..19, rows 5..24
    view.angle = 90;
    const WorkingPair pair = working_pair(view);
    ASSERT_EQ(pair.current.size(), cv::Size(20, 10));  // turned a quarter: width and height swap
    ASSERT_EQ(pair.restore.size(), pair.current.size());
    cv::Mat expected = photo(cv::Rect(10, 5, 10, 20)).clone();
    // A positive view angle turns counterclockwise, after the crop has been taken.
    cv::rotate(expected, expected, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_EQ(cv::norm(pair.restore, expected, cv::NORM_INF), 0);  // restore keeps the source alpha
    std::vector<cv::Mat> planes;
    cv::split(pair.current, planes);
    EXPECT_EQ(cv::countNonZero(planes[3] != 100), 0);  // never more opaque than the mask
    EXPECT_TRUE(working_pair(view, false).restore.empty());
    EXPECT_EQ(cv::norm(processed(view), pair.current, cv::NORM_INF), 0);
}

TEST_F(PairFixture, LegacyRefusals)
{
    View bad_mask = view;
    // One column too many, 61 against the photo's 60, is enough to be refused.
    bad_mask.mask = project.png(cv::Mat(40, 61, CV_8UC1, cv::Scalar(255)));
    EXPECT_EQ(failure([&] { working_pair(bad_mask); }), "背景处理与当前图片尺寸不一致");
    // The first crop has no width (5 to 5); the second ends one column beyond the photo's 60.
    for (const std::array<double, 4> crop : {std::array<double, 4>{5, 0, 5, 10}, std::array<double, 4>{0, 0, 61, 10}}) {
        View cropped = view;
        cropped.crop = crop;
        EXPECT_EQ(failure([&] { working_pair(cropped); }), "裁剪范围超出图片");
    }
    View whole = view;
    // The right and bottom values are exclusive ends, so 60 and 40 are still in range and nothing
    // is cut off.
    whole.crop = std::array<double, 4>{0, 0, 60, 40};
    EXPECT_EQ(cv::norm(working_pair(whole).current, photo, cv::NORM_INF), 0);
}

TEST_F(PairFixture, LegacyPerspectiveUsesTheCropOrigin)
{
    const Json points = Json::parse("[[12, 8], [50, 10], [52, 35], [10, 33]]");
    view.crop = std::array<double, 4>{5, 4, 58, 38};
    view.meta["perspective"] = Json{{"points", points}, {"ratio", nullptr}};
    const WorkingPair pair = working_pair(view);
    const cv::Mat cropped = photo(cv::Rect(5, 4, 53, 34)).clone();
    // The points are measured on the uncropped photo: (52, 35) would fall below the crop's 34 rows
    // if counted from its corner. That is why rectify also needs the origin (5, 4).
    const cv::Mat expected = rectify(cropped, quad_points(points), std::nullopt, {5, 4});
    EXPECT_EQ(cv::norm(pair.current, expected, cv::NORM_INF), 0);
    EXPECT_EQ(pair.restore.size(), pair.current.size());
}

TEST_F(PairFixture, StepsReplaceTheLegacyFields)
{
    cv::Mat result = photo(cv::Rect(0, 0, 30, 20)).clone();
    cv::Mat reservoir = result.clone();
    // One cleared pixel makes the two pictures differ, so a mix-up of current and restore would be
    // noticed. Both are clones, which keeps the fixture's photo unchanged.
    result.at<cv::Vec4b>(0, 0)[3] = 0;
    append_edit(project, view, result, reservoir, "画笔去除");
    // Each of these would alter the result or fail if it were still read: a 5 by 5 crop, a mask
    // file that does not exist and a perspective without points.
    view.crop = std::array<double, 4>{0, 0, 5, 5};
    view.mask = "no/such/mask.png";
    view.meta["perspective"] = Json{{"points", Json::array()}};
    const WorkingPair pair = working_pair(view);
    EXPECT_EQ(cv::norm(pair.current, result, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(pair.restore, reservoir, cv::NORM_INF), 0);
    // Without the restore image a missing restore file is no error; with it, it is.
    Json list = view.meta["edit_steps"];
    list.back()["restore"] = (project.work / "gone.png").string();
    view.meta["edit_steps"] = list;
    EXPECT_NO_THROW(working_pair(view, false));
    EXPECT_THROW(working_pair(view, true), UserError);
    view.meta["edit_steps"] = Json::array();  // empty list: legacy chain again (and its bad mask)
    EXPECT_THROW(working_pair(view), UserError);
}

TEST(Rotate, QuarterTurnsAreExactAndOtherAnglesGrowTheCanvas)
{
    cv::Mat image(200, 300, CV_8UC4);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    // Equal data pointers mean that an angle of 0 hands back the same buffer, not a copy, so
    // writing into the result would also change the source.
    EXPECT_EQ(rotate(image, 0).data, image.data);
    cv::Mat expected;
    cv::rotate(image, expected, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_EQ(cv::norm(rotate(image, 90), expected, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(rotate(image, -270), expected, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(rotate(image, 360), image, cv::NORM_INF), 0);
    const cv::Mat turned = rotate(cv::Mat(200, 300, CV_8UC4, cv::Scalar(10, 20, 30, 255)), 30);
    // 300 cos30 + 200 sin30 = 359.8 -> 360 wide; 300 sin30 + 200 cos30 = 323.2 -> 324 high (ceil - floor)
    EXPECT_EQ(turned.size(), cv::Size(360, 324));
    EXPECT_EQ(turned.at<cv::Vec4b>(0, 0), cv::Vec4b(255, 255, 255, 0));
    EXPECT_EQ(turned.at<cv::Vec4b>(323, 359), cv::Vec4b(255, 255, 255, 0));
    // Row 162, column 180 is the middle of the 360 by 324 canvas, where the source colour has to
    // survive the turn unchanged.
    EXPECT_EQ(turned.at<cv::Vec4b>(162, 180), cv::Vec4b(10, 20, 30, 255));
}

// A cut of a page that keeps its paper goes on in the paper's colour into the corners a turn uncovers, with no
// seam; a cut whose border was cleared, and a quarter turn, uncover nothing opaque.
TEST(Rotate, PaperFillsTheCornersOfAnOpaqueCut)
{
    const Rgb paper{200, 190, 180};
    cv::Mat cut(200, 300, CV_8UC4, cv::Scalar(200, 190, 180, 255));
    // The black block starts at row 80, so it stays clear of the top 20 rows compared below even
    // after the turn.
    cut(cv::Rect(120, 80, 60, 40)).setTo(cv::Scalar(0, 0, 0, 255));
    const cv::Mat turned = rotate(cut, 3, paper);
    ASSERT_EQ(turned.size(), rotate(cut, 3).size());
    const cv::Vec4b opaque_paper(200, 190, 180, 255);
    for (const cv::Point corner : {cv::Point(0, 0), cv::Point(turned.cols - 1, 0), cv::Point(0, turned.rows - 1),
                                   cv::Point(turned.cols - 1, turned.rows - 1)})
        EXPECT_EQ(turned.at<cv::Vec4b>(corner), opaque_paper) << corner;
    // Along the top rows the turned edge of the cut crosses from one side to the other: no seam anywhere on it.
    cv::Mat band;
    // The top edge of the cut falls by 300 · sin 3° = 15.7 rows across its width, so 20 rows hold
    // all of it. The difference includes alpha; one level is allowed for rounding in the
    // interpolation.
    cv::absdiff(turned.rowRange(0, 20), cv::Scalar(200, 190, 180, 255), band);
    EXPECT_LE(cv::norm(band, cv::NORM_INF), 1);

    cv::Mat cleared = cut.clone();
    cv::Mat alpha(cut.size(), CV_8UC1, cv::Scalar(0));
    // A border 10 pixels wide stays transparent. Such a cut no longer keeps its paper up to the
    // edge, so its corners must come out clear although a paper colour is passed.
    alpha(cv::Rect(10, 10, 280, 180)).setTo(255);
    cv::insertChannel(alpha, cleared, 3);
    EXPECT_EQ(rotate(cleared, 3, paper).at<cv::Vec4b>(0, 0), cv::Vec4b(255, 255, 255, 0));
    cv::Mat quarter;
    cv::rotate(cut, quarter, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_EQ(cv::norm(rotate(cut, 90, paper), quarter, cv::NORM_INF), 0);
}

TEST_F(PairFixture, ThePaperColourOfAViewFillsItsTurnedCornersWhenWellFormed)
{
    view.angle = 2;
    EXPECT_EQ(working_pair(view, false).current.at<cv::Vec4b>(0, 0), cv::Vec4b(255, 255, 255, 0));
    view.meta["paper_color"] = {200, 190, 180};
    const WorkingPair pair = working_pair(view);
    EXPECT_EQ(pair.current.at<cv::Vec4b>(0, 0), cv::Vec4b(200, 190, 180, 255));
    EXPECT_EQ(pair.restore.at<cv::Vec4b>(0, 0), cv::Vec4b(200, 190, 180, 255));
    // In turn: a string, too few values, one above 255, one below 0, a fraction, a null and an
    // object. A malformed colour counts as none and the corners stay clear; it does not make the
    // view fail.
    for (const char* bad : {"\"#c8beb4\"", "[200, 190]", "[200, 190, 256]", "[-1, 0, 0]", "[200.5, 190, 180]",
                            "[200, null, 180]", "{}"}) {
        view.meta["paper_color"] = Json::parse(bad);
        EXPECT_EQ(paper_color(view), std::nullopt) << bad;
        EXPECT_EQ(working_pair(view, false).current.at<cv::Vec4b>(0, 0), cv::Vec4b(255, 255, 255, 0)) << bad;
    }
}

TEST(Rotate, HugeAnglesTurnByTheirRemainderAndNonFiniteOnesAreRefused)
{
    const cv::Mat image(48, 72, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    // 1e308 is a whole number of turns plus its remainder; it must turn like the remainder, not blow up.
    const double huge = 1e308, remainder = std::fmod(huge, 360.0);
    EXPECT_EQ(cv::norm(rotate(image, huge), rotate(image, remainder), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(rotate(image, -huge), rotate(image, -remainder), cv::NORM_INF), 0);
    // Shows that the remainder is a real turn; otherwise the comparisons above could pass with two
    // unturned pictures.
    EXPECT_NE(rotate(image, huge).size(), image.size());
    for (const double angle : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(failure([&] { rotate(image, angle); }), "视图旋转角度无效，无法旋转图片") << angle;
}

TEST(LineColour, WhoQualifiesAndWhatIsShown)
{
    View photo{.image = "a.png", .source = "a.jpg"};
    View dxf = photo;
    dxf.kind = "dxf";
    View marked = photo;
    marked.meta["cad_line_color_source"] = "dxf";
    // The kind outranks the mark: this view carries the same mark as the one before it, yet as a
    // pdf it does not qualify.
    View pdf = marked;
    pdf.kind = "pdf";
    View step = dxf;
    step.kind = "step";
    EXPECT_FALSE(supports_line_color(nullptr));
    EXPECT_FALSE(line_color_enabled(nullptr));
    EXPECT_TRUE(supports_line_color(&dxf));
    EXPECT_TRUE(supports_line_color(&marked));
    EXPECT_FALSE(supports_line_color(&pdf));
    EXPECT_FALSE(supports_line_color(&step));
    EXPECT_FALSE(supports_line_color(&photo));
    EXPECT_FALSE(line_color_enabled(&dxf));
    dxf.lineart = true;
    EXPECT_TRUE(line_color_enabled(&dxf));

    cv::Mat image(1, 2, CV_8UC4);
    image.at<cv::Vec4b>(0, 0) = {255, 0, 0, 128};
    image.at<cv::Vec4b>(0, 1) = {250, 240, 200, 255};
    // Both results equal the smallest of the three colour values: (255, 0, 0) gives 0 and (250,
    // 240, 200) gives 200. A brightness-weighted grey would give about 76 for the pure red. Alpha
    // is kept.
    const cv::Mat grey = display_pixels(image, dxf);
    EXPECT_EQ(grey.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 128));
    EXPECT_EQ(grey.at<cv::Vec4b>(0, 1), cv::Vec4b(200, 200, 200, 255));
    // Where no grey is wanted the image comes back uncopied, sharing its pixels with the caller's.
    EXPECT_EQ(display_pixels(image, photo).data, image.data);
    dxf.lineart = false;
    EXPECT_EQ(display_pixels(image, dxf).data, image.data);
}

}  // namespace
}  // namespace korvex::model::working_pair_test
