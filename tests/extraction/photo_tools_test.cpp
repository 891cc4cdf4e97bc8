// The photo cut-out: the shipped model through OpenCV, its loader's missing, damaged and restored file, the working
// box, stroke labels, and segment_photo on synthetic products on plain and busy backdrops and on real photos.
#include "app/extraction/photo_tools.h"

#include "app/model/image_codec.h"
#include "app/model/view_pixels.h"
#include "tests/support/test_support.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace korvex::extraction {
namespace {

namespace fs = std::filesystem;

// A product drawn with its ground truth: a shaded orange body, a dark handle ring and a blue button, on a plain
// light backdrop or on a busy one (blurred colour noise under stripes).
struct Product {
    cv::Mat rgba;
    cv::Mat truth;  // 255 on the product
};

Product product(bool busy, cv::Size size = {640, 480})
{
    Product p;
    cv::Mat rgb(size, CV_8UC3);
    if (busy) {
        cv::Mat noise(size / 16, CV_8UC3);
        cv::RNG rng(7);
        rng.fill(noise, cv::RNG::UNIFORM, 40, 220);
        cv::resize(noise, rgb, size, 0, 0, cv::INTER_CUBIC);
        for (int x = 0; x < size.width; x += 24)
            cv::line(rgb, {x, 0}, {x + size.height / 2, size.height}, cv::Scalar(30, 90, 60), 5);
    } else {
        for (int y = 0; y < size.height; ++y)
            rgb.row(y).setTo(cv::Scalar(236 - 6 * y / size.height, 237 - 6 * y / size.height, 240));
    }
    p.truth = cv::Mat::zeros(size, CV_8UC1);
    const double sx = size.width / 640.0, sy = size.height / 480.0;
    const cv::Rect body(int(200 * sx), int(140 * sy), int(240 * sx), int(220 * sy));
    for (int y = body.y; y < body.br().y; ++y) {
        const double t = double(y - body.y) / body.height;  // darker towards the bottom
        cv::line(rgb, {body.x, y}, {body.br().x - 1, y}, cv::Scalar(235 - 60 * t, 120 - 40 * t, 30), 1);
    }
    cv::rectangle(p.truth, body, cv::Scalar(255), cv::FILLED);
    const cv::Point hub(body.br().x + int(40 * sx), body.y + body.height / 2);
    const cv::Size ring(int(50 * sx), int(70 * sy));
    cv::ellipse(rgb, hub, ring, 0, -90, 90, cv::Scalar(40, 40, 45), int(12 * sx));
    cv::ellipse(p.truth, hub, ring, 0, -90, 90, cv::Scalar(255), int(12 * sx));
    cv::circle(rgb, {body.x + body.width / 2, body.y + body.height / 3}, int(22 * sx), cv::Scalar(30, 80, 210),
               cv::FILLED);
    cv::cvtColor(rgb, p.rgba, cv::COLOR_RGB2RGBA);
    return p;
}

double iou(const cv::Mat& mask, const cv::Mat& truth)
{
    const cv::Mat a = mask > 127, b = truth > 127;
    return double(cv::countNonZero(a & b)) / std::max(1, cv::countNonZero(a | b));
}

PhotoRect around(const Product& p, int margin)
{
    const cv::Rect r = cv::boundingRect(p.truth);
    return {double(r.x - margin), double(r.y - margin), double(r.br().x + margin), double(r.br().y + margin)};
}

// ---- model ------------------------------------------------------------------------------------------------

TEST(PhotoModel, ShippedModelFindsTheProductOnAPlainBackdrop)
{
    const Product p = product(false);
    const cv::Mat map = photo_probability(p.rgba, std::nullopt);
    ASSERT_EQ(map.size(), p.rgba.size());
    ASSERT_EQ(map.type(), CV_32F);
    double lo = 0, hi = 0;
    cv::minMaxLoc(map, &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    EXPECT_GT(cv::mean(map, p.truth)[0], 0.6);
    EXPECT_LT(cv::mean(map, p.truth == 0)[0], 0.15);
    EXPECT_EQ(model_session()->input_name(), "input");
    EXPECT_EQ(model_session()->output_name(), "saliency");
}

TEST(PhotoModel, RectangleLimitsTheMapToTheWorkingBox)
{
    const Product p = product(false, {1000, 800});
    const PhotoRect rect{200, 300, 300, 350};
    const cv::Mat map = photo_probability(p.rgba, rect);
    const cv::Rect box(194, 294, 112, 62);  // margin 6 on every side
    cv::Mat outside = map.clone();
    outside(box).setTo(0);
    EXPECT_EQ(cv::countNonZero(outside), 0);
    EXPECT_GT(cv::countNonZero(map(box)), 0);
}

TEST(PhotoModel, WorkingBox)
{
    struct Case {
        const char* name;
        std::optional<PhotoRect> rect;
        cv::Rect expected;
    };
    const Case cases[] = {
        {"none", std::nullopt, {0, 0, 1000, 800}},
        {"inside", PhotoRect{200, 300, 300, 350}, {194, 294, 112, 62}},
        {"top left edge", PhotoRect{2, 3, 102, 53}, {0, 0, 108, 59}},
        {"bottom right edge", PhotoRect{900, 700, 998, 799}, {894, 694, 106, 106}},
        {"fractional", PhotoRect{10.5, 20.25, 110.5, 70.25}, {4, 14, 113, 63}},
        {"inverted", PhotoRect{300, 300, 200, 350}, {}},
        {"empty", PhotoRect{300, 300, 300, 300}, {}},
        {"outside", PhotoRect{1200, 900, 1300, 1000}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(working_box({1000, 800}, c.rect), c.expected);
    }
}

TEST(PhotoModel, LoaderReportsMissingAndDamagedFilesAndPicksUpARestoredOne)
{
    testing::TempDir tmp;
    const fs::path file = tmp / "u2netp.onnx";
    ModelLoader loader(file);
    const Product p = product(true, {160, 120});

    EXPECT_EQ(testing::user_error_of([&] { loader.session(); }), MISSING_MODEL);
    EXPECT_EQ(testing::user_error_of([&] { segment_photo(p.rgba, {.rect = PhotoRect{10, 10, 150, 110}}, loader); }),
              MISSING_MODEL);

    testing::write_text(file, "not a model at all");
    EXPECT_EQ(testing::user_error_of([&] { loader.session(); }),
              "离线照片分离模型无法读取，请重新解压完整的澜绘通安装包。");
    // A truncated copy of the real file is damaged too.
    const std::string bytes = [] {
        std::ifstream in(MODEL_DIR() / "u2netp.onnx", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    ASSERT_GT(bytes.size(), 1000u);
    testing::write_text(file, bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(testing::user_error_of([&] { loader.session(); }),
              "离线照片分离模型无法读取，请重新解压完整的澜绘通安装包。");

    // The file put back is used by the next call, without a new loader.
    testing::write_text(file, bytes);
    const std::shared_ptr<ModelSession> session = loader.session();
    EXPECT_EQ(loader.session(), session);  // loaded once
    EXPECT_EQ(photo_probability(p.rgba, std::nullopt, loader).size(), p.rgba.size());
}

TEST(PhotoModel, ReadsTheFirstOutputUnderTheModelsOwnInputName)
{
    // two_outputs.onnx: input "picture"; output 0 "brightness" (the channel mean), then "darkness" (its negative),
    // computed last.
    ModelLoader loader(fs::path(KORVEX_EXTRACTION_DATA) / "two_outputs.onnx");
    EXPECT_EQ(loader.session()->input_name(), "picture");
    cv::Mat half(120, 160, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    half.colRange(0, 80).setTo(cv::Scalar(255, 255, 255, 255));
    const cv::Mat map = photo_probability(half, std::nullopt, loader);
    EXPECT_GT(map.at<float>(60, 20), 0.99f);
    EXPECT_LT(map.at<float>(60, 140), 0.01f);
}

// ---- strokes ----------------------------------------------------------------------------------------------

TEST(StrokeLabels, LaterStrokesWinAndEverythingIsClipped)
{
    const cv::Size size(60, 40);
    EXPECT_EQ(cv::countNonZero(stroke_labels(size, {})), 0);
    EXPECT_EQ(cv::countNonZero(stroke_labels(size, {{{}, 5, "keep"}})), 0);  // no points

    const PhotoStroke keep{{{10, 20}, {50, 20}}, 3, "keep"};
    const PhotoStroke remove{{{30, 5}, {30, 35}}, 3, "remove"};
    EXPECT_EQ(stroke_labels(size, {keep, remove}).at<uchar>(20, 30), 2);
    EXPECT_EQ(stroke_labels(size, {remove, keep}).at<uchar>(20, 30), 1);
    EXPECT_EQ(stroke_labels(size, {{{{30, 20}}, 2, "erase"}}).at<uchar>(20, 30), 2);  // any other mode removes

    // One point: a disc of the radius only; below 1 the radius counts as 1.
    const cv::Mat disc = stroke_labels(size, {{{{30, 20}}, 4, "keep"}});
    EXPECT_EQ(disc.at<uchar>(20, 34), 1);
    EXPECT_EQ(disc.at<uchar>(20, 36), 0);
    EXPECT_EQ(disc.at<uchar>(24, 34), 0);  // round, not square
    const cv::Mat tiny = stroke_labels(size, {{{{30.4, 20.6}}, -2, "keep"}});
    EXPECT_GT(cv::countNonZero(tiny), 0);
    EXPECT_LE(cv::countNonZero(tiny), 9);

    // Points off the picture paint the part inside.
    const cv::Mat clipped = stroke_labels(size, {{{{-20, 10}, {80, 10}}, 2, "keep"}});
    EXPECT_EQ(clipped.at<uchar>(10, 0), 1);
    EXPECT_EQ(clipped.at<uchar>(10, 59), 1);

    // A radius past what OpenCV draws (a stroke made far zoomed out) is capped, and still covers the picture.
    for (const double radius : {20000.0, 1e12, 1e300}) {
        const cv::Mat huge = stroke_labels(size, {{{{30, 20}, {31, 20}}, radius, "remove"}});
        EXPECT_EQ(cv::countNonZero(huge == 2), size.area()) << radius;
    }
}

// ---- segmentation -----------------------------------------------------------------------------------------

TEST(SegmentPhoto, PlainBackdropUsesTheMatteInEitherMode)
{
    const Product p = product(false);
    for (const char* mode : {"photo", "simple"}) {
        SCOPED_TRACE(mode);
        const Segmentation result = segment_photo(p.rgba, {.mode = mode});
        EXPECT_GT(iou(result.mask, p.truth), 0.95);
        EXPECT_TRUE(result.probability.empty());  // the model did not run
    }
}

TEST(SegmentPhoto, BusyBackdropIsSeparatedWithinTheFrame)
{
    const Product p = product(true);
    for (const char* mode : {"photo", "simple"}) {
        SCOPED_TRACE(mode);
        const Segmentation result = segment_photo(p.rgba, {.rect = around(p, 14), .mode = mode});
        EXPECT_GT(iou(result.mask, p.truth), 0.85);
        EXPECT_EQ(result.probability.empty(), std::string(mode) == "simple");
        EXPECT_EQ(cv::countNonZero((result.mask > 0) & (result.mask < 255)), 0);  // no reduction: hard edges
    }
}

// Fine grain all over (cloth, wood): the matte declines and GrabCut works from the frame, or from the whole photo
// when none is drawn, and still finds the product in either mode.
TEST(SegmentPhoto, GrainedBackdropIsSeparatedWithOrWithoutAFrame)
{
    Product p = product(false);
    cv::Mat grain(p.rgba.size(), CV_8UC3);
    cv::RNG(3).fill(grain, cv::RNG::UNIFORM, 60, 200);
    cv::GaussianBlur(grain, grain, cv::Size(0, 0), 1.2);
    cv::cvtColor(grain, grain, cv::COLOR_RGB2RGBA);
    grain.copyTo(p.rgba, p.truth == 0);
    for (const char* mode : {"photo", "simple"})
        for (const bool framed : {true, false}) {
            SCOPED_TRACE(std::string(mode) + (framed ? " framed" : " whole photo"));
            std::optional<PhotoRect> frame;
            if (framed)
                frame = around(p, 20);
            const Segmentation result = segment_photo(p.rgba, {.rect = frame, .mode = mode});
            EXPECT_GT(iou(result.mask, p.truth), 0.85);
        }
}

TEST(SegmentPhoto, StrokesForcePixelsInAndOut)
{
    const Product p = product(true);
    // Keep a patch of backdrop outside the frame; remove the button inside the product.
    const PhotoStroke keep{{{40, 40}, {80, 40}}, 6, "keep"};
    const PhotoStroke remove{{{320, 213}}, 10, "remove"};
    const Segmentation result =
        segment_photo(p.rgba, {.rect = around(p, 14), .strokes = {keep, remove}, .mode = "simple"});
    EXPECT_EQ(result.mask.at<uchar>(40, 60), 255);
    EXPECT_EQ(result.mask.at<uchar>(213, 320), 0);
    EXPECT_GT(iou(result.mask, p.truth), 0.8);

    // A stroke made far zoomed out, wider than OpenCV draws at either scale, removes all it covers: here everything.
    const PhotoStroke everything{{{320, 213}, {330, 213}}, 1e6, "remove"};
    EXPECT_EQ(testing::user_error_of([&] {
                  segment_photo(p.rgba, {.rect = around(p, 14), .strokes = {everything}, .mode = "simple"});
              }),
              "未识别到主体，请框选产品或改用“钢笔抠图”。");
}

TEST(SegmentPhoto, NeverKeepsMoreThanTheAlpha)
{
    Product p = product(true);
    cv::Mat alpha(p.rgba.size(), CV_8UC1, cv::Scalar(255));
    alpha.colRange(0, 320).setTo(0);         // left half gone
    alpha.colRange(400, 420).setTo(128);     // a translucent band through the body
    cv::insertChannel(alpha, p.rgba, 3);
    const PhotoStroke keep{{{100, 250}, {150, 250}}, 8, "keep"};  // over transparent pixels
    const Segmentation result =
        segment_photo(p.rgba, {.rect = around(p, 14), .strokes = {keep}, .mode = "simple"});
    cv::Mat above;
    cv::compare(result.mask, alpha, above, cv::CMP_GT);
    EXPECT_EQ(cv::countNonZero(above), 0);
    EXPECT_EQ(result.mask.at<uchar>(250, 120), 0);
    EXPECT_GT(cv::countNonZero(result.mask), 0);
}

TEST(SegmentPhoto, FramesThatHoldNothingAskForAFrame)
{
    const Product busy = product(true);
    const Product plain = product(false);
    cv::Mat transparent = busy.rgba.clone();
    cv::insertChannel(cv::Mat::zeros(transparent.size(), CV_8UC1), transparent, 3);
    struct Case {
        const char* name;
        const cv::Mat* image;
        std::optional<PhotoRect> rect;
        const char* mode;
    };
    const Case cases[] = {
        {"inverted, photo", &busy.rgba, PhotoRect{400, 300, 200, 100}, "photo"},
        {"inverted, simple", &busy.rgba, PhotoRect{400, 300, 200, 100}, "simple"},
        {"empty", &busy.rgba, PhotoRect{300, 200, 300, 200}, "photo"},
        {"outside", &busy.rgba, PhotoRect{700, 500, 900, 700}, "photo"},
        {"left of the photo", &plain.rgba, PhotoRect{-300, 10, -10, 200}, "simple"},
        {"fully transparent", &transparent, std::nullopt, "simple"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testing::user_error_of([&] { segment_photo(*c.image, {.rect = c.rect, .mode = c.mode}); }),
                  NO_SUBJECT);
    }
    // With a keep stroke such frames still go on to a cut: one beyond the right or bottom edge (or far beyond)
    // is an empty region at that edge, not a region outside the photo that the seeds cannot be cut from.
    const PhotoStroke keep{{{40, 40}, {80, 40}}, 6, "keep"};
    const PhotoRect beyond[] = {{700, 500, 900, 700}, {700, 10, 900, 200}, {10, 500, 200, 700}, {1e12, 1e12, 2e12, 2e12}};
    for (const PhotoRect& frame : beyond)
        for (const char* mode : {"simple", "photo"}) {
            SCOPED_TRACE(std::to_string(frame[0]) + " " + mode);
            // A mask that keeps what the stroke marked; a refusal or a library exception fails the test.
            const std::string outcome = testing::user_error_of([&] {
                const Segmentation result = segment_photo(busy.rgba, {.rect = frame, .strokes = {keep}, .mode = mode});
                ASSERT_EQ(result.mask.size(), busy.rgba.size());
                EXPECT_EQ(result.mask.at<uchar>(40, 60), 255);
            });
            EXPECT_EQ(outcome, "ok");
        }
    // A frame inside the photo but away from a clear-backdrop product: the matte keeps nothing there.
    EXPECT_EQ(testing::user_error_of([&] { segment_photo(plain.rgba, {.rect = PhotoRect{10, 10, 100, 100}}); }),
              "当前结果为空，请调整产品范围或使用钢笔抠图。");
}

// Photos of odd shapes and contents (a pixel, a line of pixels, one colour, noise, a checkerboard), whole or
// framed, in either mode and with a stroke: each gives a mask of its size within its alpha or a refusal, never a
// failure of the cut beneath.
TEST(SegmentPhoto, OddPhotosGiveAMaskOrARefusal)
{
    const cv::Size sizes[] = {{1, 1},  {50, 1},  {1, 50},  {2, 2},    {300, 3},
                              {3, 300}, {17, 5}, {64, 48}, {2500, 1}, {2, 2500}};
    cv::RNG rng(7);
    for (const cv::Size size : sizes)
        for (const int content : {0, 1, 2}) {
            cv::Mat rgba(size, CV_8UC4, cv::Scalar(200, 120, 40, 255));
            if (content == 1)
                rng.fill(rgba, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
            if (content == 2)
                for (int y = 0; y < size.height; ++y)
                    for (int x = 0; x < size.width; ++x)
                        rgba.at<cv::Vec4b>(y, x) =
                            (x + y) % 2 ? cv::Vec4b(0, 0, 0, 255) : cv::Vec4b(255, 255, 255, 255);
            for (const char* mode : {"simple", "photo"})
                for (const bool framed : {false, true})
                    for (const bool stroke : {false, true}) {
                        SCOPED_TRACE(::testing::Message() << size << " content " << content << " " << mode
                                                          << (framed ? " framed" : "") << (stroke ? " stroke" : ""));
                        SegmentOptions options{.mode = mode};
                        if (framed)
                            options.rect = PhotoRect{0, 0, double(size.width), double(size.height)};
                        if (stroke)
                            options.strokes = {{{{size.width / 2.0, size.height / 2.0}}, 1.0, "keep"}};
                        try {
                            const Segmentation result = segment_photo(rgba, options);
                            ASSERT_EQ(result.mask.size(), size);
                            EXPECT_GT(cv::countNonZero(result.mask), 0);
                        } catch (const UserError&) {
                        }
                    }
        }
}

TEST(SegmentPhoto, LargePhotoIsWorkedOnAReducedCopy)
{
    const Product p = product(true, {2400, 1201});
    const Segmentation result = segment_photo(p.rgba, {.rect = around(p, 50), .mode = "simple"});
    ASSERT_EQ(result.mask.size(), p.rgba.size());
    EXPECT_GT(iou(result.mask, p.truth), 0.85);
    // Enlarged from the reduced copy: the edges are soft.
    EXPECT_GT(cv::countNonZero((result.mask > 0) & (result.mask < 255)), 0);
}

TEST(SegmentPhoto, RealPhotosGiveAMaskOfTheirSize)
{
    for (const char* name : {"Portrait_5.jpg"}) {
        SCOPED_TRACE(name);
        const cv::Mat photo = model::read_rgba(testing::fixtures_dir() / "photos" / name);
        const cv::Rect middle(photo.cols / 4, photo.rows / 4, photo.cols / 2, photo.rows / 2);
        const Segmentation result = segment_photo(
            photo, {.rect = PhotoRect{double(middle.x), double(middle.y), double(middle.br().x), double(middle.br().y)}});
        ASSERT_EQ(result.mask.size(), photo.size());
        cv::Mat outside = result.mask.clone();
        outside(middle + cv::Size(6, 6) - cv::Point(3, 3)).setTo(0);  // enlarged from the reduced copy
        EXPECT_EQ(cv::countNonZero(outside > 0), 0);
        EXPECT_GT(cv::countNonZero(result.mask(middle)), 0);
    }
}

// GrabCut's iterations run on a coarse copy; a thin dark handle on a busy backdrop must come through them and the
// outline passes back to the work size in either mode.
TEST(SegmentPhoto, ThinPartsSurviveTheCoarsePass)
{
    const Product p = product(true, {2400, 1201});
    for (const char* mode : {"simple", "photo"}) {
        SCOPED_TRACE(mode);
        const Segmentation result = segment_photo(p.rgba, {.rect = around(p, 50), .mode = mode});
        EXPECT_GT(iou(result.mask, p.truth), 0.98);
    }
}

// A real landscape photo, upright as import reads it, separated whole (GrabCut's iterations on the 1200 px work copy
// once took half a minute there: its time is measured by bench/segment_photo_bench, photo/Landscape_3/whole).
TEST(SegmentPhoto, RealPhotoIsSeparated)
{
    const cv::Mat photo = model::read_image(testing::fixtures_dir() / "photos" / "Landscape_3.jpg").first;
    ASSERT_EQ(photo.size(), cv::Size(1800, 1200));
    for (const char* mode : {"simple", "photo"}) {
        SCOPED_TRACE(mode);
        const Segmentation result = segment_photo(photo, {.mode = mode});
        EXPECT_GT(cv::countNonZero(result.mask), 0);
    }
}

TEST(SegmentPhoto, ReportsItsStepsAndAnswersCancel)
{
    const Product busy = product(true);
    const Product plain = product(false);
    struct Case {
        const char* name;
        const Product* p;
        const char* mode;
        int total;  // the matte check, the model when it runs, four GrabCut iterations, one doubling (320 to 640)
    };
    for (const Case& c : {Case{"simple", &busy, "simple", 6}, Case{"photo", &busy, "photo", 7},
                          Case{"matte", &plain, "photo", 7}}) {
        SCOPED_TRACE(c.name);
        std::vector<int> steps;
        const Progress progress = [&](int step, int total, const std::string& text) {
            EXPECT_EQ(total, c.total);
            EXPECT_FALSE(text.empty());
            steps.push_back(step);
        };
        segment_photo(c.p->rgba, {.rect = around(*c.p, 14), .mode = c.mode, .progress = progress});
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps.front(), 0);
        EXPECT_EQ(steps.back(), c.total);
        EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    }

    // A cancel is answered at once, within a step or at the next: it is not asked again and nothing more is
    // reported.
    for (const int asks : {1, 3}) {
        SCOPED_TRACE(asks);
        int asked = 0, reported_after = 0;
        const Cancel cancel = [&] { return ++asked >= asks; };
        const Progress progress = [&](int, int, const std::string&) { reported_after += asked >= asks; };
        EXPECT_THROW(segment_photo(busy.rgba, {.rect = around(busy, 14), .mode = "simple", .progress = progress,
                                               .cancel = cancel}),
                     Interrupted);
        EXPECT_EQ(asked, asks);
        EXPECT_EQ(reported_after, 0);
    }
}

// A cancel asked after the step it was given at: the step's own work asks it too, so the call ends inside the
// step, where before it ran to its end.
TEST(SegmentPhoto, CancelIsAnsweredInsideTheLongSteps)
{
    const Product plain = product(false, {4000, 3000});  // larger than the matte's 1600 px copy
    const Product busy = product(true, {2400, 1201});
    struct Case {
        const char* name;
        const Product* p;
        const char* mode;
        const char* step;  // the text of the last step before the cancel
    };
    for (const Case& c : {Case{"the matte at full size", &plain, "photo", "检查背景"},
                          Case{"the cut at the work size and the mask at full size", &busy, "simple", "细化边缘"}}) {
        SCOPED_TRACE(c.name);
        bool wanted = false;
        const Progress progress = [&](int step, int total, const std::string& text) {
            // The last report of the step: the matte's only one, the refinement's last doubling.
            wanted = wanted || (text == c.step && (text == std::string("检查背景") || step == total - 1));
        };
        EXPECT_THROW(segment_photo(c.p->rgba, {.rect = around(*c.p, 14), .mode = c.mode, .progress = progress,
                                               .cancel = [&] { return wanted; }}),
                     Interrupted);
        EXPECT_TRUE(wanted);
    }

    // A cut asks too, and a yes leaves no answer.
    const Product p = product(true, {160, 120});
    cv::Mat rgb;
    cv::cvtColor(p.rgba, rgb, cv::COLOR_RGBA2RGB);
    cv::Mat frame(rgb.size(), CV_8UC1, cv::Scalar(cv::GC_PR_FGD));
    cv::rectangle(frame, cv::Rect({0, 0}, rgb.size()), cv::Scalar(cv::GC_BGD), 4);
    std::array<cv::Mat, 2> models;
    cv::Mat seeds = frame.clone();
    cv::grabCut(rgb, seeds, cv::Rect(), models[0], models[1], 0, cv::GC_INIT_WITH_MASK);
    int asked = 0;
    EXPECT_THROW(detail::successive_cuts(rgb, frame, {models}, 12.5, [&] { return ++asked > 0; }), Interrupted);
    EXPECT_GT(asked, 0);
}

// A photo of one colour gives GrabCut colour models that cannot tell its sides apart; its cut once took most of
// a minute (300 x 300 grey: 47 s) and could not be cancelled. Each ends in a mask or a refusal after a few of the
// cut's steps, counted by the cancel's questions: the cut asks once every few thousand steps and once a round.
TEST(SegmentPhoto, FlatPhotosAreDecidedWithoutStalling)
{
    struct Case {
        cv::Size size;
        cv::Scalar colour;
    };
    for (const Case& c : {Case{{300, 300}, cv::Scalar(128, 128, 128, 255)},
                          Case{{1600, 1200}, cv::Scalar(200, 170, 120, 255)}})
        for (const char* mode : {"simple", "photo"})
            for (const bool framed : {false, true}) {
                SCOPED_TRACE(::testing::Message() << c.size << " " << mode << (framed ? " framed" : ""));
                const cv::Mat flat(c.size, CV_8UC4, c.colour);
                std::atomic<int> asked{0};
                SegmentOptions options{.mode = mode, .cancel = [&] {
                                           ++asked;
                                           return false;
                                       }};
                if (framed)
                    options.rect = PhotoRect{c.size.width * 0.2, c.size.height * 0.2, c.size.width * 0.8,
                                             c.size.height * 0.8};
                try {
                    EXPECT_EQ(segment_photo(flat, options).mask.size(), c.size);
                } catch (const UserError&) {
                }
                EXPECT_LT(asked.load(), 2000) << "steps of the cut";
            }
}

// A photo of 300 million pixels (the most an import accepts), on a plain backdrop and as noise: the separation
// works on a copy of at most 1200 px, and the mask is the one image of the photo's size it makes. It held
// 3.8 GB (20000 x 15000) and 4.6 GB (1000 x 300000 noise) beside the photo.
TEST(SegmentPhoto, LargestPhotosKeepOnlyTheirMaskAtFullSize)
{
    if (!testing::reset_peak_memory() || testing::peak_memory_kib() < 0)
        GTEST_SKIP() << "no peak memory to read";
    struct Case {
        const char* name;
        cv::Size size;
        bool noise;
    };
    for (const Case& c : {Case{"product on a plain backdrop", {20000, 15000}, false},
                          Case{"noise", {1000, 300000}, true}}) {
        SCOPED_TRACE(c.name);
        cv::Mat photo(c.size, CV_8UC4, cv::Scalar(236, 236, 240, 255));
        if (c.noise) {
            cv::Mat rgb(c.size, CV_8UC3);
            cv::RNG(74).fill(rgb, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
            cv::cvtColor(rgb, photo, cv::COLOR_RGB2RGBA);
        } else {
            cv::rectangle(photo, cv::Rect(6000, 4000, 8000, 7000), cv::Scalar(220, 120, 30, 255), cv::FILLED);
            cv::circle(photo, {10000, 6000}, 1200, cv::Scalar(30, 80, 210, 255), cv::FILLED);
        }
        // The smart separation: the matte check first, then the model's map and GrabCut where the matte fails.
        testing::reset_peak_memory();
        const std::int64_t before = testing::peak_memory_kib();
        try {
            EXPECT_EQ(segment_photo(photo, {.mode = "photo"}).mask.size(), c.size);
        } catch (const UserError&) {
        }
        // The mask and a little more: well under 1.5 GB whatever the photo.
        EXPECT_LT(testing::peak_memory_kib() - before, std::int64_t(photo.total()) / 1024 + 400 * 1024);
    }
}

// A map certain everywhere but at a lone pixel leaves GrabCut a single undecided pixel at every size, with no
// neighbour to link to: it is still decided, without a library error.
TEST(SegmentPhoto, LoneUndecidedPixelIsDecided)
{
    const Product p = product(true, {200, 150});
    cv::Mat map(p.rgba.size(), CV_32F, cv::Scalar(0.0));
    map.setTo(1.0, p.truth);
    map.at<float>(10, 10) = 0.5f;
    const Segmentation result = segment_photo(p.rgba, {.probability = map});
    EXPECT_GT(iou(result.mask, p.truth), 0.97);
}

// The coarse iterations cut on one graph, each after the colour models changed; every cut must be the one a graph
// of its own gives, whichever way the models moved: here started from the frame, learned from the product's
// split, from a wrong split, and back.
TEST(SegmentPhoto, SuccessiveCutsOnOneGraphMatchFreshOnes)
{
    const Product p = product(true, {160, 120});
    cv::Mat rgb, grain(p.rgba.size(), CV_16SC3);
    cv::cvtColor(p.rgba, rgb, cv::COLOR_RGBA2RGB);
    cv::RNG(9).fill(grain, cv::RNG::NORMAL, 0, 3);  // no two cuts of exactly equal cost
    rgb.convertTo(rgb, CV_16SC3);
    rgb += grain;
    rgb.convertTo(rgb, CV_8UC3);
    cv::Mat frame(rgb.size(), CV_8UC1, cv::Scalar(cv::GC_PR_FGD));
    cv::rectangle(frame, cv::Rect({0, 0}, rgb.size()), cv::Scalar(cv::GC_BGD), 4);

    auto models_of = [&](const cv::Mat& split) {
        std::array<cv::Mat, 2> models;
        cv::theRNG().state = 1;
        cv::Mat mask = split.clone();
        cv::grabCut(rgb, mask, cv::Rect(), models[0], models[1], 0, cv::GC_INIT_WITH_MASK);
        return models;
    };
    cv::Mat truth = frame.clone(), wrong = frame.clone();
    truth.setTo(cv::GC_PR_BGD, (p.truth == 0) & (frame != cv::GC_BGD));
    wrong.colRange(0, 80).setTo(cv::GC_PR_BGD, wrong.colRange(0, 80) != cv::GC_BGD);
    const std::array<cv::Mat, 2> from_frame = models_of(frame), from_truth = models_of(truth),
                                 from_wrong = models_of(wrong);
    const std::vector<std::array<cv::Mat, 2>> sequence{from_frame, from_truth, from_wrong, from_truth};

    const std::vector<cv::Mat> on_one_graph = detail::successive_cuts(rgb, frame, sequence, 12.5);
    ASSERT_EQ(on_one_graph.size(), sequence.size());
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        SCOPED_TRACE(i);
        const cv::Mat fresh = detail::successive_cuts(rgb, frame, {sequence[i]}, 12.5).front();
        EXPECT_EQ(cv::countNonZero(on_one_graph[i] != fresh), 0);
    }
    // The models moved the cut: the graph had to change between them.
    EXPECT_GT(cv::countNonZero(on_one_graph[1] != on_one_graph[2]), 500);
    EXPECT_GT(iou((on_one_graph[1] & 1) * 255, p.truth), 0.9);
}

}  // namespace
}  // namespace korvex::extraction
