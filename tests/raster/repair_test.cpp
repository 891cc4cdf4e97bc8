// Repair brushes, patch copy, automatic repair and the repair history, on small images and on a real photo with a
// painted blemish.
#include "app/raster/repair.h"

#include "app/model/image_codec.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <string>

namespace korvex::raster {
namespace {

cv::Mat grey_image(int w, int h, int value = 0, int alpha = 255)
{
    return cv::Mat(h, w, CV_8UC4, cv::Scalar(value, value, value, alpha));
}

cv::Mat alpha_of(const cv::Mat& rgba)
{
    cv::Mat a;
    cv::extractChannel(rgba, a, 3);
    return a;
}

int changed_pixels(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::Mat grey;
    cv::transform(diff, grey, cv::Matx14f(1, 1, 1, 1));
    return cv::countNonZero(grey);
}

std::string refusal(const cv::Mat& image, const cv::Mat& selection, const cv::Mat& allowed = {})
{
    try {
        auto_repair(image, selection, allowed);
    } catch (const UserError& error) {
        return error.what();
    }
    return {};
}

TEST(ColorDab, WeightsAndHalfEvenRounding)
{
    // Diameter 1 at an integer point paints exactly that pixel.
    cv::Mat image = grey_image(9, 9);
    color_dab(image, {4, 4}, {255, 255, 255}, 1);
    EXPECT_EQ(image.at<cv::Vec4b>(4, 4), cv::Vec4b(255, 255, 255, 255));
    EXPECT_EQ(changed_pixels(image, grey_image(9, 9)), 1);

    // Half way between two pixels: weight 0.5 on each; 0.5 * 255 -> 128 and 0.5 * 1 -> 0 (halves to even).
    image = grey_image(9, 9);
    color_dab(image, {4.5, 4}, {255, 1, 0}, 1);
    EXPECT_EQ(image.at<cv::Vec4b>(4, 4), cv::Vec4b(128, 0, 0, 255));
    EXPECT_EQ(image.at<cv::Vec4b>(4, 5), cv::Vec4b(128, 0, 0, 255));
    EXPECT_EQ(changed_pixels(image, grey_image(9, 9)), 2);

    // Radius 4: full at distance 3.5, half at 4, nothing at 4.5.
    struct Row { double x; int expected; };
    for (const Row& row : {Row{10 + 3.5, 200}, Row{10 + 4.0, 100}, Row{10 + 4.5, 0}}) {
        cv::Mat line = grey_image(30, 1);
        color_dab(line, {row.x, 0}, {200, 200, 200}, 8);
        EXPECT_EQ(line.at<cv::Vec4b>(0, 10)[0], row.expected) << row.x;
    }
}

TEST(ColorDab, AlphaMaskAndEdges)
{
    cv::Mat image = grey_image(20, 20, 50);
    image.at<cv::Vec4b>(10, 10) = cv::Vec4b(7, 7, 7, 0);
    image.at<cv::Vec4b>(10, 11) = cv::Vec4b(7, 7, 7, 90);
    color_dab(image, {10, 10}, {200, 100, 0}, 6);
    EXPECT_EQ(image.at<cv::Vec4b>(10, 10), cv::Vec4b(7, 7, 7, 0));
    EXPECT_EQ(image.at<cv::Vec4b>(10, 11), cv::Vec4b(200, 100, 0, 90));

    const cv::Mat original = grey_image(20, 20, 50);
    image = original.clone();
    color_dab(image, {10, 10}, {200, 100, 0}, 6, cv::Mat(20, 20, CV_8UC1, cv::Scalar(0)));
    EXPECT_EQ(changed_pixels(image, original), 0);

    // A dab on the corner is clipped, not shifted; a dab far outside changes nothing.
    image = original.clone();
    color_dab(image, {0, 0}, {200, 100, 0}, 4);
    EXPECT_EQ(image.at<cv::Vec4b>(0, 0)[0], 200);
    EXPECT_EQ(image.at<cv::Vec4b>(0, 3)[0], 50);
    const cv::Mat corner = image.clone();
    color_dab(image, {-50, 80}, {200, 100, 0}, 4);
    EXPECT_EQ(changed_pixels(image, corner), 0);
    EXPECT_EQ(alpha_of(image).at<uchar>(0, 0), 255);
}

TEST(CloneDab, RadiusSourceRulesAndFixedSnapshot)
{
    cv::Mat snapshot = grey_image(40, 40, 0);
    snapshot(cv::Rect(20, 0, 20, 40)).setTo(cv::Scalar(200, 200, 200, 255));

    // Diameter below 2 still means radius 1: weight 1 at the centre, 0 at distance 1.
    cv::Mat image = snapshot.clone();
    clone_dab(image, snapshot, {10, 10}, {20, 0}, 1);
    EXPECT_EQ(image.at<cv::Vec4b>(10, 10)[0], 200);
    EXPECT_EQ(image.at<cv::Vec4b>(10, 11)[0], 0);

    // A transparent source or a forbidden source leaves the destination alone.
    cv::Mat hidden = snapshot.clone();
    hidden.at<cv::Vec4b>(10, 30)[3] = 0;
    image = snapshot.clone();
    clone_dab(image, hidden, {10, 10}, {20, 0}, 1);
    EXPECT_EQ(image.at<cv::Vec4b>(10, 10)[0], 0);
    cv::Mat allowed(40, 40, CV_8UC1, cv::Scalar(255));
    allowed.at<uchar>(10, 30) = 0;
    clone_dab(image, snapshot, {10, 10}, {20, 0}, 1, allowed);
    EXPECT_EQ(image.at<cv::Vec4b>(10, 10)[0], 0);

    // An offset beyond the image changes nothing.
    clone_dab(image, snapshot, {10, 10}, {100, 0}, 10);
    EXPECT_EQ(changed_pixels(image, snapshot), 0);

    // Dabbing twice blends towards the snapshot's source, not towards pixels already cloned.
    image = snapshot.clone();
    clone_dab(image, snapshot, {10, 10}, {20, 0}, 20);
    const int once = image.at<cv::Vec4b>(10, 18)[0];
    clone_dab(image, snapshot, {10, 10}, {20, 0}, 20);
    const int twice = image.at<cv::Vec4b>(10, 18)[0];
    EXPECT_GT(once, 0);
    EXPECT_GT(twice, once);
    EXPECT_LE(twice, 200);
    EXPECT_EQ(alpha_of(image).at<uchar>(10, 10), 255);
}

TEST(Stroke, StepsAndCentres)
{
    EXPECT_EQ(stroke_steps({0, 0}, {0, 0}, 30), 1);
    EXPECT_EQ(stroke_steps({0, 0}, {10, 0}, 30), 3);
    EXPECT_EQ(stroke_steps({0, 0}, {10, 0}, 2), 10);  // spacing never below one pixel
    const auto points = stroke_points({0, 0}, {9, 3}, 3);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0], cv::Point2d(3, 1));
    EXPECT_EQ(points[2], cv::Point2d(9, 3));
}

TEST(CopyPatch, PlacementAndValidity)
{
    const cv::Mat image = grey_image(10, 10, 0);
    const cv::Mat patch = grey_image(4, 4, 200);
    struct Row { cv::Point2d position; int changed; cv::Point first; };
    for (const Row& row : {Row{{2.5, 3.5}, 16, {2, 4}}, Row{{8, 8}, 4, {8, 8}}, Row{{-2, -3}, 2, {0, 0}},
                           Row{{20, 0}, 0, {0, 0}}}) {
        const cv::Mat out = copy_patch(image, patch, row.position);
        EXPECT_EQ(changed_pixels(out, image), row.changed) << row.position;
        if (row.changed) {
            EXPECT_EQ(out.at<cv::Vec4b>(row.first)[0], 200) << row.position;
        }
    }

    cv::Mat holes = image.clone();
    holes.at<cv::Vec4b>(1, 1) = cv::Vec4b(5, 5, 5, 0);
    cv::Mat patch_holes = patch.clone();
    patch_holes.at<cv::Vec4b>(1, 2)[3] = 0;
    cv::Mat allowed(10, 10, CV_8UC1, cv::Scalar(255));
    allowed.at<uchar>(3, 3) = 0;
    const cv::Mat out = copy_patch(holes, patch_holes, {0, 0}, allowed);
    EXPECT_EQ(out.at<cv::Vec4b>(1, 1), cv::Vec4b(5, 5, 5, 0));
    EXPECT_EQ(out.at<cv::Vec4b>(1, 2)[0], 0);
    EXPECT_EQ(out.at<cv::Vec4b>(3, 3)[0], 0);
    EXPECT_EQ(out.at<cv::Vec4b>(2, 2)[0], 200);
    EXPECT_EQ(cv::norm(alpha_of(out), alpha_of(holes), cv::NORM_INF), 0);
    EXPECT_EQ(holes.at<cv::Vec4b>(2, 2)[0], 0);  // the input is left alone
}

TEST(AutoRepair, RefusalsInOrder)
{
    const cv::Mat image = grey_image(100, 100, 120);
    cv::Mat dot(100, 100, CV_8UC1, cv::Scalar(0));
    dot.at<uchar>(50, 50) = 255;
    EXPECT_EQ(refusal(image, cv::Mat(99, 100, CV_8UC1, cv::Scalar(255))), "修补范围与图片尺寸不一致");
    EXPECT_EQ(refusal(image, cv::Mat(100, 100, CV_8UC1, cv::Scalar(0))), "请先框选或涂选需要修补的区域");
    EXPECT_EQ(refusal(image, dot, cv::Mat(100, 100, CV_8UC1, cv::Scalar(0))), "请先框选或涂选需要修补的区域");
    EXPECT_EQ(refusal(image, cv::Mat(100, 100, CV_8UC1, cv::Scalar(255))), "周围可取样区域太少，请缩小修补范围");

    // Visible pixels only inside the selection: nothing to sample from.
    cv::Mat island = grey_image(100, 100, 120, 0);
    island(cv::Rect(45, 45, 10, 10)).setTo(cv::Scalar(120, 120, 120, 255));
    cv::Mat square(100, 100, CV_8UC1, cv::Scalar(0));
    square(cv::Rect(45, 45, 10, 10)).setTo(255);
    EXPECT_EQ(refusal(island, square), "周围没有可参考的产品像素，请使用取样修补");

    // Two dots at opposite corners: a thin selection whose work box is too large.
    const cv::Mat wide = grey_image(3000, 2500, 120);
    cv::Mat corners(2500, 3000, CV_8UC1, cv::Scalar(0));
    corners.at<uchar>(0, 0) = corners.at<uchar>(2499, 2999) = 255;
    EXPECT_EQ(refusal(wide, corners), "本次修补区域过大，请缩小范围或分几次修补");
    // 1,000 x 1,001 selected pixels are too many; exactly 1,000,000 fail on the surroundings instead.
    const cv::Mat big = grey_image(1200, 1200, 120);
    cv::Mat block(1200, 1200, CV_8UC1, cv::Scalar(0));
    block(cv::Rect(100, 100, 1000, 1001)).setTo(255);
    EXPECT_EQ(refusal(big, block), "本次修补区域过大，请缩小范围或分几次修补");
    block.setTo(0);
    block(cv::Rect(100, 100, 1000, 1000)).setTo(255);
    EXPECT_EQ(refusal(big, block), "周围可取样区域太少，请缩小修补范围");
}

TEST(AutoRepair, TouchesOnlySelectedVisibleAllowedPixels)
{
    // A flat surface with a dark blemish, a transparent hole and a forbidden band near it.
    cv::Mat image = grey_image(120, 120, 180);
    image(cv::Rect(50, 50, 10, 10)).setTo(cv::Scalar(0, 0, 0, 255));
    image(cv::Rect(30, 30, 5, 5)).setTo(cv::Scalar(3, 3, 3, 0));
    cv::Mat allowed(120, 120, CV_8UC1, cv::Scalar(255));
    allowed(cv::Rect(0, 70, 120, 5)).setTo(0);
    image(cv::Rect(0, 70, 120, 5)).setTo(cv::Scalar(10, 10, 10, 255));
    cv::Mat selection(120, 120, CV_8UC1, cv::Scalar(0));
    selection(cv::Rect(48, 48, 14, 30)).setTo(255);

    const cv::Mat out = auto_repair(image, selection, allowed);
    // The blemish takes the surface's colour, not the forbidden band's or the hidden colours'.
    EXPECT_NEAR(cv::mean(out(cv::Rect(50, 50, 10, 10)))[0], 180, 2);
    cv::Mat outside = selection == 0;
    cv::Mat forbidden = allowed == 0;
    cv::Mat diff;
    cv::absdiff(out, image, diff);
    EXPECT_EQ(cv::norm(diff, cv::NORM_INF, outside | forbidden), 0);
    EXPECT_EQ(cv::norm(alpha_of(out), alpha_of(image), cv::NORM_INF), 0);
    EXPECT_EQ(image.at<cv::Vec4b>(55, 55)[0], 0);  // input untouched
}

TEST(AutoRepair, SelectionOnTheBorderUsesAClippedBox)
{
    cv::Mat image = grey_image(100, 100, 90);
    image(cv::Rect(0, 0, 4, 4)).setTo(cv::Scalar(250, 0, 0, 255));
    cv::Mat selection(100, 100, CV_8UC1, cv::Scalar(0));
    selection(cv::Rect(0, 0, 4, 4)).setTo(255);
    const cv::Mat out = auto_repair(image, selection);
    // The inpainting is a little rougher at the image's own edge.
    EXPECT_NEAR(cv::mean(out(cv::Rect(0, 0, 4, 4)))[0], 90, 10);
    EXPECT_EQ(out.at<cv::Vec4b>(50, 50), image.at<cv::Vec4b>(50, 50));
}

// The photo with a magenta disc painted in, and how far a region is from the untouched photo.
struct Blemish {
    cv::Mat original;
    cv::Mat damaged;
    cv::Rect region;
    cv::Mat mask;
    double error(const cv::Mat& image) const { return cv::norm(image(region), original(region), cv::NORM_L1); }
};

Blemish photo_blemish()
{
    Blemish b;
    b.original = model::read_rgba(testing::fixtures_dir() / "photos" / "Landscape_1.jpg");
    b.damaged = b.original.clone();
    const cv::Point centre(900, 300);
    cv::circle(b.damaged, centre, 8, cv::Scalar(255, 0, 255, 255), cv::FILLED);
    b.mask = cv::Mat(b.original.size(), CV_8UC1, cv::Scalar(0));
    cv::circle(b.mask, centre, 10, cv::Scalar(255), cv::FILLED);
    b.region = cv::Rect(centre.x - 12, centre.y - 12, 25, 25);
    return b;
}

TEST(RepairOnPhoto, EveryToolRemovesAPaintedBlemish)
{
    const Blemish b = photo_blemish();
    const double damage = b.error(b.damaged);
    ASSERT_GT(damage, 0);

    cv::Mat repaired = auto_repair(b.damaged, b.mask);
    EXPECT_LT(b.error(repaired), damage * 0.15) << "automatic";

    // Patch copy: a clean square from beside the blemish laid over it.
    const cv::Mat patch = b.damaged(cv::Rect(b.region.x - 30, b.region.y, 25, 25)).clone();
    repaired = copy_patch(b.damaged, patch, b.region.tl());
    EXPECT_LT(b.error(repaired), damage * 0.3) << "patch";

    // Clone brush stroke over the blemish from a sample 30 pixels to the left.
    repaired = b.damaged.clone();
    const cv::Mat snapshot = repaired.clone();
    for (const cv::Point2d& q : stroke_points({890, 300}, {910, 300}, stroke_steps({890, 300}, {910, 300}, 26)))
        clone_dab(repaired, snapshot, q, {-30, 0}, 26);
    EXPECT_LT(b.error(repaired), damage * 0.3) << "clone";

    // Colour brush with the surface's median colour around the blemish.
    repaired = b.damaged.clone();
    const cv::Scalar around = cv::mean(b.original(b.region));
    color_dab(repaired, {900, 300}, {int(around[0]), int(around[1]), int(around[2])}, 22);
    EXPECT_LT(b.error(repaired), damage * 0.3) << "colour";

    // History: the stroke is one step; undo gives back the blemish exactly, redo the repair.
    RepairHistory history;
    ASSERT_TRUE(history.push(b.damaged, repaired));
    cv::Mat working = repaired.clone();
    history.undo(working);
    EXPECT_EQ(cv::norm(working, b.damaged, cv::NORM_INF), 0);
    history.redo(working);
    EXPECT_EQ(cv::norm(working, repaired, cv::NORM_INF), 0);
}

TEST(RepairHistory, BoxesAndNoOps)
{
    const cv::Mat before = grey_image(40, 40, 10);
    cv::Mat after = before.clone();
    RepairHistory history;
    EXPECT_FALSE(history.push(before, before));
    after.at<cv::Vec4b>(20, 10)[3] = 0;  // alpha alone is no edit
    EXPECT_FALSE(history.push(before, after));
    after.at<cv::Vec4b>(20, 10)[1] = 99;
    ASSERT_TRUE(history.push(before, after));
    ASSERT_EQ(history.past.size(), 1u);
    EXPECT_EQ(history.past[0].box, cv::Rect(10, 20, 1, 1));
    EXPECT_EQ(history.past[0].before.size(), cv::Size(1, 1));

    // Undo restores all four channels; a no-op push keeps the redo list, a real one drops it.
    cv::Mat image = after.clone();
    history.undo(image);
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
    history.undo(image);
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
    EXPECT_FALSE(history.push(before, before));
    EXPECT_EQ(history.future.size(), 1u);
    history.redo(image);
    EXPECT_EQ(cv::norm(image, after, cv::NORM_INF), 0);
    history.undo(image);
    cv::Mat other = before.clone();
    other.at<cv::Vec4b>(0, 0)[0] = 1;
    EXPECT_TRUE(history.push(before, other));
    EXPECT_TRUE(history.future.empty());
    history.redo(image);
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);

    EXPECT_THROW(history.push(before, grey_image(41, 40)), ProgrammingError);
}

TEST(RepairHistory, BoundsByCountAndBytes)
{
    const cv::Mat base = grey_image(30, 30, 0);
    RepairHistory history;
    for (int i = 0; i < 21; ++i) {
        cv::Mat after = base.clone();
        after.at<cv::Vec4b>(i, i)[0] = 1;
        ASSERT_TRUE(history.push(base, after));
    }
    ASSERT_EQ(history.past.size(), 20u);
    EXPECT_EQ(history.past.front().box, cv::Rect(1, 1, 1, 1));

    // One edit over the budget stays alone; the next edit drops it, however small.
    const cv::Mat large = grey_image(3000, 3000, 0);
    cv::Mat changed = large.clone();
    changed.setTo(cv::Scalar(1, 0, 0, 255));
    ASSERT_TRUE(history.push(large, changed));
    ASSERT_EQ(history.past.size(), 1u);
    EXPECT_EQ(history.past[0].cost(), 72'000'000);
    cv::Mat small = changed.clone();
    small.at<cv::Vec4b>(0, 0)[1] = 5;
    ASSERT_TRUE(history.push(changed, small));
    ASSERT_EQ(history.past.size(), 1u);
    EXPECT_EQ(history.past[0].box, cv::Rect(0, 0, 1, 1));
}

TEST(RepairDisplay, SizeCheckerboardLockAndTint)
{
    struct Row { cv::Size image; cv::Size display; };
    for (const Row& row : {Row{{4000, 3000}, {1600, 1200}}, Row{{1200, 900}, {1200, 900}}, Row{{3201, 1}, {1600, 1}},
                           Row{{3200, 1001}, {1600, 500}}})
        EXPECT_EQ(repair_display_size(row.image, 1600), row.display) << row.image;

    cv::Mat image = grey_image(30, 20, 255);
    image.at<cv::Vec4b>(0, 20)[3] = 0;
    cv::Mat allowed(20, 30, CV_8UC1, cv::Scalar(255));
    allowed(cv::Rect(0, 0, 13, 1)).setTo(0);
    cv::Mat selection(20, 30, CV_8UC1, cv::Scalar(0));
    selection.at<uchar>(10, 5) = 255;
    const cv::Mat display = repair_display(image, allowed, selection, 1600);
    ASSERT_EQ(display.size(), cv::Size(30, 20));
    // Locked and transparent pixels show the checkerboard, light square first.
    EXPECT_EQ(display.at<cv::Vec3b>(0, 0), cv::Vec3b(250, 250, 250));
    EXPECT_EQ(display.at<cv::Vec3b>(0, 12), cv::Vec3b(232, 232, 232));
    EXPECT_EQ(display.at<cv::Vec3b>(0, 20), cv::Vec3b(232, 232, 232));
    EXPECT_EQ(display.at<cv::Vec3b>(5, 20), cv::Vec3b(255, 255, 255));
    // White under the blue tint at 70/255.
    const cv::Vec3b tinted = display.at<cv::Vec3b>(10, 5);
    EXPECT_NEAR(tinted[0], 255 - 255 * 70 / 255.0, 1);
    EXPECT_NEAR(tinted[1], 255 + (122 - 255) * 70 / 255.0, 1);
    EXPECT_EQ(tinted[2], 255);
    EXPECT_EQ(repair_display(image, allowed, {}, 1600).at<cv::Vec3b>(10, 5), cv::Vec3b(255, 255, 255));
}

TEST(RepairedRestore, RepairedColoursFollowTheVisibleArea)
{
    // One pixel each: the current alpha weighs the repaired colour (200) against the old restore colour (100);
    // the restore alpha stays whatever the current one is.
    struct Case { int current_alpha; int restore_alpha; int colour; };
    const Case cases[] = {
        {255, 255, 200},  // opaque: the repaired colour
        {0, 255, 100},    // cut away: the old restore colour
        {128, 255, 150},  // (200 * 128 + 100 * 127 + 127) / 255 = 150.2 -> 150
        {255, 40, 200},   // the restore alpha is its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current_alpha);
        const cv::Mat current(1, 1, CV_8UC4, cv::Scalar(10, 10, 10, c.current_alpha));
        const cv::Mat repaired(1, 1, CV_8UC4, cv::Scalar(200, 200, 200, c.current_alpha));
        const cv::Mat restore(1, 1, CV_8UC4, cv::Scalar(100, 100, 100, c.restore_alpha));
        const cv::Vec4b out = repaired_restore(current, repaired, restore).at<cv::Vec4b>(0, 0);
        EXPECT_EQ(out, cv::Vec4b(c.colour, c.colour, c.colour, c.restore_alpha));
    }
    const cv::Mat a(2, 2, CV_8UC4, cv::Scalar::all(9));
    EXPECT_THROW(repaired_restore(a, a, cv::Mat(2, 3, CV_8UC4)), UserError);
    EXPECT_TRUE(rgb_differs(a, cv::Mat(2, 3, CV_8UC4, cv::Scalar::all(9))));  // sizes differ: never equal
    cv::Mat alpha_only = a.clone();
    alpha_only.at<cv::Vec4b>(1, 1)[3] = 0;
    EXPECT_FALSE(rgb_differs(a, alpha_only));
}

}  // namespace
}  // namespace korvex::raster
