#include "app/extraction/background_model.h"

#include "platform/errors.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <utility>

namespace korvex::extraction {
namespace {

TEST(FitBackground, UniformPageIsFlatAndExact)
{
    const cv::Mat page(400, 600, CV_8UC3, cv::Scalar(200, 200, 200));
    const model::Json record = fit_background(page, {0, 0, 600, 400});
    const std::vector<std::string> keys = {"model", "threshold", "noise", "reliability", "type", "edge_color"};
    std::vector<std::string> order;
    for (const auto& [key, value] : record.items())
        order.push_back(key);
    EXPECT_EQ(order, keys);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(record["model"][0][c].get<double>(), 200.0, 1e-6);
        for (int k = 1; k < 6; ++k)
            EXPECT_NEAR(record["model"][k][c].get<double>(), 0.0, 1e-6);
    }
    EXPECT_EQ(record["noise"], 0.0);
    EXPECT_EQ(record["reliability"], 1.0);
    EXPECT_EQ(record["threshold"], 3.0);
    EXPECT_EQ(record["type"], "接近纯色底");
    EXPECT_EQ(record["edge_color"], model::Json({200, 200, 200}));

    cv::Mat probe = page.clone();
    probe.at<cv::Vec3b>(10, 10) = {203, 200, 200};  // exactly the threshold
    probe.at<cv::Vec3b>(20, 20) = {200, 198, 200};  // below it
    const cv::Mat mask = background_mask(probe, record);
    EXPECT_EQ(cv::countNonZero(mask), 1);
    EXPECT_EQ(mask.at<uchar>(10, 10), 255);
}

TEST(FitBackground, LinearGradientIsModelledNotMasked)
{
    cv::Mat page(800, 1000, CV_8UC3);
    for (int x = 0; x < 1000; ++x) {
        const uchar v = cv::saturate_cast<uchar>(200.0 + 40.0 * x / 999);
        page.col(x).setTo(cv::Scalar(v, v, v));
    }
    const model::Json record = fit_background(page, {0, 0, 1000, 800});
    EXPECT_EQ(record["type"], "渐变／不均匀底色");
    EXPECT_GE(record["reliability"].get<double>(), 0.95);
    EXPECT_NEAR(record["model"][1][0].get<double>(), 40.0, 1.0);  // the x term carries the rise
    EXPECT_EQ(cv::countNonZero(background_mask(page, record)), 0);
}

TEST(FitBackground, NoisyPaperSeparatesInkAndRejectsBusySamples)
{
    cv::Mat page(600, 800, CV_8UC3, cv::Scalar(236, 232, 225));
    cv::Mat noise(page.size(), CV_16SC3);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::NORMAL, 0, 1.5);
    page.convertTo(page, CV_16SC3);
    page += noise;
    page.convertTo(page, CV_8UC3);
    cv::rectangle(page, cv::Rect(300, 200, 200, 150), cv::Scalar(20, 20, 20), 3);
    // Ink that reaches the sampled rings: a few busy patches, not enough to move the fit.
    cv::line(page, cv::Point(0, 20), cv::Point(799, 20), cv::Scalar(0, 0, 0), 2);
    const model::Json record = fit_background(page, {0, 0, 800, 600});
    EXPECT_GE(record["reliability"].get<double>(), 0.55);
    EXPECT_LE(record["noise"].get<double>(), 3.0);
    const cv::Mat mask = background_mask(page, record);
    EXPECT_EQ(mask.at<uchar>(200, 400), 255);
    EXPECT_EQ(mask.at<uchar>(300, 100), 0);
    EXPECT_LT(cv::countNonZero(mask(cv::Rect(40, 40, 200, 100))), 10);
}

TEST(FitBackground, DegenerateShapesFitWithoutFailing)
{
    // One row: every sample has y = 0, the design is rank deficient; the minimum-norm fit still reproduces it.
    const cv::Mat row(1, 300, CV_8UC3, cv::Scalar(90, 120, 150));
    const model::Json record = fit_background(row, {0, 0, 300, 1});
    EXPECT_EQ(cv::countNonZero(background_mask(row, record)), 0);
    EXPECT_EQ(record["edge_color"], model::Json({90, 120, 150}));
    for (const model::Json& rows : record["model"])
        for (const model::Json& v : rows)
            EXPECT_TRUE(std::isfinite(v.get<double>()));
}

TEST(BackgroundMask, ClipsTheModelAndEvaluatesCropsInTheFittedFrame)
{
    model::Json over;
    over["model"] = {{300.0, 300.0, 300.0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    over["threshold"] = 3.0;
    const cv::Mat white(4, 4, CV_8UC3, cv::Scalar(255, 255, 255));
    EXPECT_EQ(cv::countNonZero(background_mask(white, over)), 0);

    // Background 100 + 100·x: the right half of the fitted image, at any resolution, is 150 .. 200.
    model::Json ramp;
    ramp["model"] = {{100.0, 100.0, 100.0}, {100.0, 100.0, 100.0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    ramp["threshold"] = 3.0;
    cv::Mat crop(2, 3, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    for (int x = 0; x < 3; ++x)
        crop.col(x).setTo(cv::Scalar(150 + 25 * x, 150 + 25 * x, 150 + 25 * x, 255));
    EXPECT_EQ(cv::countNonZero(background_mask(crop, ramp, {0.5, 0.0, 1.0, 1.0})), 0);
    EXPECT_EQ(cv::countNonZero(background_mask(crop, ramp)), 4);  // the default frame reads it as 100 .. 200
    // A single column sits at rect's left.
    EXPECT_EQ(cv::countNonZero(background_mask(crop.col(0).clone(), ramp, {0.5, 0.0, 1.0, 1.0})), 0);
}

// Paper of one colour, (250, 235, 200), with a threshold of 3.
model::Json flat_paper()
{
    model::Json paper;
    paper["model"] = {{250.0, 235.0, 200.0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    paper["threshold"] = 3.0;
    return paper;
}

// How many pixels `mask_of` sets on a row of 7 filled with `pixel`, read as 3 and as 4 channels: the pixel falls on
// every place along a row.
std::pair<int, int> set_along_a_row(const std::function<cv::Mat(const cv::Mat&)>& mask_of, cv::Vec3b pixel)
{
    const cv::Mat row(1, 7, CV_8UC3, cv::Scalar(pixel[0], pixel[1], pixel[2]));
    cv::Mat rgba;
    cv::cvtColor(row, rgba, cv::COLOR_RGB2RGBA);
    return {cv::countNonZero(mask_of(row)), cv::countNonZero(mask_of(rgba))};
}

// The background mask departs both ways, by the largest channel: lighter and darker pixels alike, one channel
// enough, the threshold itself reached, wherever it falls along a row.
TEST(BackgroundMask, DepartsEitherWayByTheLargestChannel)
{
    const model::Json paper = flat_paper();
    const struct {
        const char* name;
        cv::Vec3b pixel;
        bool departs;
    } cases[] = {
        {"paper", {250, 235, 200}, false},
        {"within_the_threshold_both_ways", {252, 233, 202}, false},
        {"darker_by_the_threshold", {247, 235, 200}, true},
        {"lighter_in_one_channel", {250, 235, 204}, true},
        {"darker_in_one_channel", {250, 231, 200}, true},
        {"white", {255, 255, 255}, true},
        {"black", {0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        const int expected = c.departs ? 7 : 0;
        EXPECT_EQ(set_along_a_row([&](const cv::Mat& m) { return background_mask(m, paper); }, c.pixel),
                  std::make_pair(expected, expected))
            << c.name;
    }
}

// The modelled light as an image: each level rounded to nearest, halves to even, and clipped, at every place along
// a row.
TEST(ModelledBackground, RoundsAndClipsEachLevel)
{
    model::Json light;
    light["model"] = {{100.5, 101.5, 300.0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    const cv::Mat image = modelled_background(light, {13, 2});
    ASSERT_EQ(image.type(), CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            EXPECT_EQ(image.at<cv::Vec3b>(y, x), cv::Vec3b(100, 102, 255)) << x << ", " << y;
}

// Ink is light lost: grey, red and blue ink are ink, while a pixel as light as the paper with one channel a
// JPEG's colour ringing moved, the rest moved back, is not, wherever it falls along a row.
TEST(InkMask, CountsTheLightLostRatherThanAChannelsShift)
{
    const model::Json paper = flat_paper();
    struct Case {
        const char* name;
        cv::Vec3b pixel;
        bool ink;
    };
    // Departures d from (250, 235, 200) and the light lost 0.299 d0 + 0.587 d1 + 0.114 d2, at level 15:
    const Case cases[] = {
        {"grey_ink", {225, 210, 175}, true},         // d 25 each, light 25
        {"red_ink", {215, 70, 60}, true},            // d 35, 165, 140: light 128
        {"blue_ink", {70, 80, 185}, true},           // d 180, 155, 15: light 147
        {"blue_rung_low", {252, 237, 180}, false},   // d -2, -2, 20: light 0.5, bound 1
        {"red_rung_low", {230, 245, 205}, false},    // d 20, -10, -5: light below none
        {"green_lost", {250, 217, 200}, true},       // d 0, 18, 0: light 10.6, bound 21
        {"paper", {250, 235, 200}, false},
        {"lighter", {255, 250, 230}, false},
    };
    for (const Case& c : cases) {
        const int expected = c.ink ? 7 : 0;
        EXPECT_EQ(set_along_a_row([&](const cv::Mat& m) { return ink_mask(m, paper, 15.0); }, c.pixel),
                  std::make_pair(expected, expected))
            << c.name;
    }
}

// A faint thin line is told from the grain by its length and from broad shade or a dark area's edge by the paper
// on both its sides; beside a stroke, its blurred flank is left to the stroke.
TEST(PaperGrain, FaintLinesStandAboveThePaperOnBothSides)
{
    cv::Mat page(800, 1000, CV_8UC3, cv::Scalar(240, 240, 240));
    const model::Json paper = fit_background(page, {0, 0, 1000, 800});
    const cv::Scalar faint(228, 228, 228);
    cv::line(page, {100, 100}, {100, 300}, faint, 2);
    cv::line(page, {200, 100}, {350, 250}, faint, 2);
    page(cv::Rect(500, 100, 120, 120)).setTo(faint);  // shade
    page(cv::Rect(700, 100, 200, 200)).setTo(cv::Scalar(60, 60, 60));  // a dark area
    cv::line(page, {100, 500}, {106, 500}, faint, 2);  // a dash shorter than a line
    cv::line(page, {300, 500}, {700, 500}, cv::Scalar(30, 30, 30), 3);  // a stroke
    cv::line(page, {300, 503}, {700, 503}, faint, 2);  // and its blurred flank
    cv::Mat noise(page.size(), CV_16SC3), wide;
    cv::RNG(5).fill(noise, cv::RNG::NORMAL, 0, 2.0);
    page.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(page, CV_8UC3);
    const cv::Mat strokes = ink_mask(page, paper, 32.0);
    const cv::Mat lines = faint_lines(page, paper, 6.0, strokes);
    EXPECT_GT(cv::countNonZero(lines(cv::Rect(96, 100, 9, 200))), 150);
    EXPECT_GT(cv::countNonZero(lines(cv::Rect(200, 100, 150, 150))), 100);
    lines(cv::Rect(90, 90, 20, 220)).setTo(0);
    lines(cv::Rect(190, 90, 170, 170)).setTo(0);
    EXPECT_EQ(cv::countNonZero(lines), 0);
    EXPECT_THROW(faint_lines(page, paper, 6.0, cv::Mat(5, 5, CV_8UC1)), ProgrammingError);
}

// A line smeared across its run is broad and shallow: a one-pixel line spread over 8 pixels (6 along a diagonal,
// as wide across) lies 8 levels under the paper, as deep half a probe off its middle as on it. Read against the
// paper a whole probe off it stands out, running down the page, across it or slanting; the paper about it stays
// clear.
TEST(PaperGrain, FaintLinesSmearedAcrossTheirRunStandAboveThePaper)
{
    struct Case {
        const char* name;
        cv::Point from, to;
        cv::Mat smear;  // across the run, `spread` pixels
        int spread;
    };
    const cv::Mat slant = cv::Mat::eye(6, 6, CV_32F) / 6.0;  // across a line running up to the right
    const Case cases[] = {
        {"down", {300, 150}, {300, 650}, cv::Mat::ones(1, 8, CV_32F) / 8.0, 8},
        {"across", {200, 400}, {800, 400}, cv::Mat::ones(8, 1, CV_32F) / 8.0, 8},
        {"slanting", {250, 650}, {650, 250}, slant, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat page(800, 1000, CV_8UC3, cv::Scalar(240, 240, 240));
        const model::Json paper = fit_background(page, {0, 0, 1000, 800});
        cv::line(page, c.from, c.to, cv::Scalar::all(240 - 8 * c.spread), 1);
        cv::filter2D(page, page, -1, c.smear, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        cv::Mat noise(page.size(), CV_16SC3), wide;
        cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0, 1.0);
        page.convertTo(wide, CV_16SC3);
        wide += noise;
        wide.convertTo(page, CV_8UC3);
        const cv::Mat lines = faint_lines(page, paper, 6.0, ink_mask(page, paper, 32.0));
        cv::Mat band = cv::Mat::zeros(page.size(), CV_8UC1);
        cv::line(band, c.from, c.to, 255, 13);
        // Most of the run is found, allowing for its ends, where the probe runs off the line.
        const double length = cv::norm(c.to - c.from);
        EXPECT_GT(cv::countNonZero(lines & band), 0.8 * length);
        EXPECT_EQ(cv::countNonZero(lines & ~band), 0);
    }
}

// The probe never shrinks below a few pixels, so on a small page a faint dash is measured against it: one no
// longer than two probes is grain there as on a large page, while a faint line of the same page stays.
TEST(PaperGrain, FaintDashesAreGrainOnSmallPagesToo)
{
    for (const cv::Size size : {cv::Size(500, 400), cv::Size(1000, 800)}) {
        SCOPED_TRACE(size.width);
        cv::Mat page(size, CV_8UC3, cv::Scalar::all(240));
        const model::Json paper = fit_background(page, {0.0, 0.0, double(size.width), double(size.height)});
        const cv::Scalar faint(228, 228, 228);
        cv::line(page, {100, 100}, {100, 300}, faint, 2);
        cv::line(page, {300, 200}, {309, 200}, faint, 2);  // a dash
        const cv::Mat lines = faint_lines(page, paper, 6.0, ink_mask(page, paper, 32.0));
        EXPECT_GT(cv::countNonZero(lines(cv::Rect(96, 100, 9, 200))), 150);
        EXPECT_EQ(cv::countNonZero(lines(cv::Rect(280, 180, 45, 40))), 0);
    }
}

// The stroke level stands far above the grain and never below the threshold; smooth paper has none.
TEST(PaperGrain, StrokeLevel)
{
    model::Json record;
    record["threshold"] = 12.0;
    for (const auto& [noise, level] : {std::pair{0.0, 32.0}, {4.0, 32.0}, {10.0, 45.0}}) {
        record["noise"] = noise;
        EXPECT_DOUBLE_EQ(stroke_level(record), level) << noise;
    }
}

// On paper whose grain is clipped at white, a dark speck that stays short of the grain's tail is grain when it is
// no larger than a line and a half either way, at any size of page: a small picture's specks are no smaller in
// pixels than a large one's, while its lines are as wide as the drawing's own. A faint dash longer than that stays.
TEST(PaperGrain, ClippedGrainsSpecksAreMeasuredInLineWidths)
{
    for (const cv::Size size : {cv::Size(600, 400), cv::Size(1800, 1200)}) {
        SCOPED_TRACE(size.width);
        cv::Mat page(size, CV_8UC3, cv::Scalar::all(255));
        page(cv::Rect(50, 50, size.width - 100, 3)).setTo(cv::Scalar::all(40));
        page(cv::Rect(50, 50, 3, size.height - 100)).setTo(cv::Scalar::all(40));
        const cv::Rect speck(size.width / 2, size.height / 2, 3, 3), dash(size.width / 3, size.height / 3, 12, 3);
        page(speck).setTo(cv::Scalar::all(255 - 36));
        page(dash).setTo(cv::Scalar::all(255 - 36));
        model::Json paper = fit_paper(page, {0.0, 0.0, double(size.width), double(size.height)});
        paper["noise"] = 1.0;
        paper["clipped_grain"] = 12.0;  // the tail at 42 levels, the stroke level at 32
        ASSERT_DOUBLE_EQ(stroke_level(paper), 32.0);
        const cv::Mat strokes = stroke_mask(page, paper, 3.0);
        EXPECT_EQ(cv::countNonZero(strokes(speck)), 0);
        EXPECT_EQ(cv::countNonZero(strokes(dash)), dash.area());
        EXPECT_EQ(cv::countNonZero(strokes(cv::Rect(50, 50, size.width - 100, 3))), 3 * (size.width - 100));
    }
}

TEST(FitBackgroundInput, Rejected)
{
    const cv::Mat page(50, 50, CV_8UC3, cv::Scalar(255, 255, 255));
    EXPECT_THROW(fit_background(page, {500, 500, 900, 900}), ProgrammingError);
    EXPECT_THROW(fit_background(cv::Mat(), {0, 0, 0, 0}), ProgrammingError);
    EXPECT_THROW(fit_background(cv::Mat(5, 5, CV_8UC1), {0, 0, 5, 5}), ProgrammingError);
    EXPECT_THROW(background_mask(cv::Mat(5, 5, CV_8UC1), fit_background(page, {0, 0, 50, 50})), ProgrammingError);
}

}  // namespace
}  // namespace korvex::extraction
