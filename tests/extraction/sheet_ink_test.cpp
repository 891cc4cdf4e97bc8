// The paper-and-ink stage of a raster sheet read on its own: each kind of mark lands in its own mask and none in
// the drawing's ink, and a photograph is no sheet.
#include "app/extraction/sheet_ink.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace korvex::extraction::sheet_ink_test {
namespace {

const cv::Scalar INK(35, 35, 35);

// Two views of a product side by side, outlines and a round part, drawn into `m` in `colour`.
void draw_views(cv::Mat& m, const cv::Scalar& colour)
{
    for (const cv::Rect& v : {cv::Rect(250, 300, 380, 400), cv::Rect(760, 330, 300, 340)}) {
        cv::rectangle(m, v, colour, 2);
        cv::circle(m, (v.tl() + v.br()) / 2, v.width / 4, colour, 2);
    }
}

// Grey paper with grain, two views, a red seal, a punch hole in the left margin and three specks of dust.
struct MarkedSheet {
    cv::Mat rgb;
    cv::Mat views, seal, hole, dust;  // where each was drawn

    MarkedSheet()
    {
        const cv::Size size(1400, 1000);
        cv::Mat grey(size, CV_16SC1);
        cv::RNG(7).fill(grey, cv::RNG::NORMAL, 238, 3);
        grey.convertTo(grey, CV_8UC1);
        cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
        for (cv::Mat* m : {&views, &seal, &hole, &dust})
            *m = cv::Mat::zeros(size, CV_8UC1);
        draw_views(rgb, INK);
        draw_views(views, cv::Scalar(255));
        for (cv::Mat* m : {&rgb, &seal}) {
            const cv::Scalar colour = m == &rgb ? cv::Scalar(200, 45, 40) : cv::Scalar(255);
            cv::circle(*m, {1200, 150}, 45, colour, 4);
            cv::circle(*m, {1200, 150}, 12, colour, cv::FILLED);
        }
        for (cv::Mat* m : {&rgb, &hole})
            cv::circle(*m, {32, 500}, 11, m == &rgb ? cv::Scalar(60, 60, 60) : cv::Scalar(255), cv::FILLED);
        for (const cv::Point p : {cv::Point(180, 850), cv::Point(700, 120), cv::Point(1150, 820)})
            for (cv::Mat* m : {&rgb, &dust})
                cv::rectangle(*m, cv::Rect(p, cv::Size(3, 3)), m == &rgb ? INK : cv::Scalar(255), cv::FILLED);
    }
};

// The share of `drawn` that `mask` covers.
double covered(const cv::Mat& mask, const cv::Mat& drawn)
{
    return double(cv::countNonZero(mask & drawn)) / std::max(1, cv::countNonZero(drawn));
}

const cv::Vec3d CREAM(250, 238, 215);  // the channels 35 levels apart, blue lowest

// Two views on paper of `tint` whose light falls off from the left edge to `dim` of it at the right, as a phone's
// picture of a sheet does.
cv::Mat tinted_sheet(const cv::Vec3d& tint, double dim, cv::Mat* views)
{
    const cv::Size size(1400, 1000);
    cv::Mat grey(size, CV_16SC1);
    cv::RNG(11).fill(grey, cv::RNG::NORMAL, 0, 3);
    cv::Mat rgb(size, CV_8UC3);
    *views = cv::Mat::zeros(size, CV_8UC1);
    cv::Mat drawn = cv::Mat::zeros(size, CV_8UC1);
    draw_views(drawn, cv::Scalar(255));
    drawn.copyTo(*views);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const double light = 1.0 - (1.0 - dim) * x / (size.width - 1.0);
            const double noise = grey.at<short>(y, x);
            const cv::Vec3d paper = drawn.at<unsigned char>(y, x) != 0 ? cv::Vec3d(40, 38, 35) : tint;
            for (int c = 0; c < 3; ++c)
                rgb.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<unsigned char>(paper[c] * light + noise);
        }
    return rgb;
}

// A float page as a scanner gives it: a grain of 1.5 levels, 8 bits, RGB.
cv::Mat grained(const cv::Mat& page, int seed)
{
    cv::Mat grain(page.size(), CV_32FC1);
    cv::RNG(seed).fill(grain, cv::RNG::NORMAL, 0, 1.5);
    cv::Mat grey, rgb;
    cv::Mat(page + grain).convertTo(grey, CV_8UC1);
    cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
    return rgb;
}

// Two views in one-pixel lines 60 levels below grainy paper, smeared five pixels along the rows or the columns, as a
// sheet moving under the scanner is: the lines along the smear keep their depth, those across it keep a fifth,
// under the halo level, and the arcs between. With `hatched`, one small such view lies above a view shaded in dark
// lines, whose ink far outweighs its own; `dark` receives where the shaded view lies.
cv::Mat smeared_sheet(bool along_rows, cv::Mat* views, bool hatched = false, cv::Mat* dark = nullptr)
{
    const cv::Size size(1400, 1000);
    cv::Mat page(size, CV_32FC1, cv::Scalar(240));
    *views = cv::Mat::zeros(size, CV_8UC1);
    const std::vector<cv::Rect> faint = hatched ? std::vector<cv::Rect>{cv::Rect(250, 300, 120, 120)}
                                                : std::vector<cv::Rect>{cv::Rect(250, 300, 380, 400),
                                                                        cv::Rect(760, 330, 300, 340)};
    for (cv::Mat* m : {&page, views}) {
        const cv::Scalar colour = m == &page ? cv::Scalar(180) : cv::Scalar(255);
        for (const cv::Rect& v : faint) {
            cv::rectangle(*m, v, colour, 1);
            cv::circle(*m, (v.tl() + v.br()) / 2, v.width / 4, colour, 1);
        }
    }
    if (hatched) {
        const cv::Rect shaded(100, 760, 1200, 200);
        for (int y = shaded.y; y < shaded.br().y; y += 8)
            page(cv::Rect(shaded.x, y, shaded.width, 2)).setTo(20);
        *dark = cv::Mat::zeros(size, CV_8UC1);
        (*dark)(shaded).setTo(255);
    }
    cv::blur(page, page, along_rows ? cv::Size(5, 1) : cv::Size(1, 5));
    return grained(page, 5);
}

// Two views in lines two pixels wide, blurred by `blur` as a scan is, beside rubber smudges a feeder's roller left
// down the page (soft grey ellipses, 45 levels at their darkest); `smudges` receives where they lie.
cv::Mat smudged_sheet(double blur, cv::Mat* views, cv::Mat* smudges)
{
    const cv::Size size(1400, 1000);
    cv::Mat page(size, CV_32FC1, cv::Scalar(240));
    *views = cv::Mat::zeros(size, CV_8UC1);
    draw_views(page, cv::Scalar(35));
    draw_views(*views, cv::Scalar(255));
    cv::Mat shade = cv::Mat::zeros(size, CV_32FC1);
    *smudges = cv::Mat::zeros(size, CV_8UC1);
    for (int y = 120; y < size.height; y += 220) {
        cv::ellipse(shade, {700, y}, {42, 14}, 0, 0, 360, cv::Scalar(1.0), cv::FILLED);
        cv::ellipse(*smudges, {700, y}, {52, 24}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    }
    cv::GaussianBlur(shade, shade, {0, 0}, 5.0);
    page -= 45.0 * shade / 0.95;
    cv::GaussianBlur(page, page, {0, 0}, blur);
    return grained(page, 9);
}

// Two views on paper whose grain a phone's noise reduction smeared into blots a few pixels across, `spread`
// levels deep about its level: the photo of a sheet in dim light.
cv::Mat blotchy_sheet(double spread, cv::Mat* views)
{
    const cv::Size size(1400, 1000);
    cv::Mat grain(size, CV_32FC1);
    cv::RNG(13).fill(grain, cv::RNG::NORMAL, 0, 1);
    cv::GaussianBlur(grain, grain, {0, 0}, 1.5);
    cv::Scalar mean, deviation;
    cv::meanStdDev(grain, mean, deviation);
    cv::Mat page(size, CV_32FC1, cv::Scalar(235));
    page += grain * (spread / deviation[0]);
    draw_views(page, cv::Scalar(60));
    *views = cv::Mat::zeros(size, CV_8UC1);
    draw_views(*views, cv::Scalar(255));
    cv::Mat grey, rgb;
    page.convertTo(grey, CV_8UC1);
    cv::cvtColor(grey, rgb, cv::COLOR_GRAY2RGB);
    return rgb;
}

}  // namespace

// A roller's smudges rise from the paper over many pixels where a drawn line rises as sharply as the page's blur
// lets it: they are set apart, and the views stay ink on a sharp scan and a blurred one alike.
TEST(SheetInk, SoftSmudgesAreNoInk)
{
    for (const double blur : {0.8, 2.0}) {
        SCOPED_TRACE("blur " + std::to_string(blur));
        cv::Mat views, smudges;
        const cv::Mat rgb = smudged_sheet(blur, &views, &smudges);
        const std::optional<SheetInk> read = sheet_ink(rgb, {0, 0, 1400, 1000});
        ASSERT_TRUE(read);
        EXPECT_GT(covered(read->foreground, views), 0.95);
        EXPECT_EQ(cv::countNonZero(read->foreground & smudges), 0);
        EXPECT_EQ(cv::countNonZero(read->ink & smudges), 0);
    }
}

// A smeared sheet's lines across the smear lie under the halo level all along; the ink the grouping reads still
// holds them, so that no view falls apart into its lines along the smear, and nothing of the paper about them;
// and so it does where they are a small share of the sheet's ink, beside a view shaded in dark lines.
TEST(SheetInk, SmearedLinesAcrossTheSmearStayInk)
{
    for (const bool hatched : {false, true})
        for (const bool along_rows : {true, false}) {
            SCOPED_TRACE(std::string(along_rows ? "along the rows" : "along the columns") +
                         (hatched ? ", beside a hatched view" : ""));
            cv::Mat views, dark;
            const cv::Mat rgb = smeared_sheet(along_rows, &views, hatched, &dark);
            const std::optional<SheetInk> read = sheet_ink(rgb, {0, 0, 1400, 1000});
            ASSERT_TRUE(read);
            EXPECT_GT(covered(read->foreground, views), 0.95);
            cv::Mat near;
            cv::dilate(hatched ? views | dark : views, near, cv::Mat::ones(9, 9, CV_8UC1));
            EXPECT_EQ(cv::countNonZero(read->foreground & ~near), 0);
        }
}

TEST(SheetInk, SetsEachMarkApartFromTheDrawing)
{
    const MarkedSheet sheet;
    const std::optional<SheetInk> read = sheet_ink(sheet.rgb, {0, 0, 1400, 1000});
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->paper.contains("grain_level"));
    EXPECT_FALSE(read->paper.contains("clipped_grain"));
    EXPECT_GT(covered(read->foreground, sheet.views), 0.95);
    EXPECT_GT(covered(read->ink, sheet.views), 0.95);
    const struct {
        const char* what;
        const cv::Mat& drawn;
        const cv::Mat& mask;
    } marks[] = {{"seal", sheet.seal, read->marks}, {"hole", sheet.hole, read->marks}, {"dust", sheet.dust, read->dust}};
    for (const auto& m : marks) {
        EXPECT_GT(covered(m.mask, m.drawn), 0.9) << m.what;
        EXPECT_EQ(covered(read->foreground, m.drawn), 0.0) << m.what;
        EXPECT_EQ(covered(read->ink, m.drawn), 0.0) << m.what;
    }
    EXPECT_EQ(cv::countNonZero(read->foreground & read->grain), 0);
}

// A signature in coloured ink beside the views, long and thin as no stamp is, is a mark too; so is a seal whose
// ring a frame's rule crosses, while the rule beyond it stays ink.
TEST(SheetInk, SignatureAndSealOverARuleAreMarks)
{
    MarkedSheet sheet;
    cv::Mat signature = cv::Mat::zeros(sheet.rgb.size(), CV_8UC1);
    const std::vector<cv::Point> stroke{{300, 800}, {340, 760}, {380, 830}, {420, 750}, {470, 820}, {520, 770},
                                        {560, 815}};
    for (cv::Mat* m : {&sheet.rgb, &signature})
        cv::polylines(*m, stroke, false, m == &sheet.rgb ? cv::Scalar(40, 60, 170) : cv::Scalar(255), 3);
    cv::line(sheet.rgb, {1000, 120}, {1399, 120}, INK, 2);
    const std::optional<SheetInk> read = sheet_ink(sheet.rgb, {0, 0, 1400, 1000});
    ASSERT_TRUE(read);
    EXPECT_GT(covered(read->marks, signature), 0.9);
    EXPECT_EQ(covered(read->foreground, signature), 0.0);
    EXPECT_GT(covered(read->marks, sheet.seal), 0.85);
    EXPECT_GT(cv::countNonZero(read->foreground(cv::Rect(1000, 115, 120, 10))), 150);
    EXPECT_GT(cv::countNonZero(read->foreground(cv::Rect(1280, 115, 119, 10))), 150);
    EXPECT_GT(covered(read->foreground, sheet.views), 0.95);
}

// A form printed in red (its frame, title block and their grid) holds the drawing in black: the page holds two inks,
// so the black views are no mark of another ink than the page's, though the red outweighs them.
TEST(SheetInk, ViewsOnAFormPrintedInColourStayInk)
{
    MarkedSheet sheet;
    const cv::Scalar red(190, 40, 35);
    cv::rectangle(sheet.rgb, cv::Rect(60, 30, 1320, 940), red, 6);
    for (int x = 900; x <= 1380; x += 80)
        cv::line(sheet.rgb, {x, 760}, {x, 970}, red, 4);
    for (int y = 760; y <= 970; y += 30)
        cv::line(sheet.rgb, {900, y}, {1380, y}, red, 4);
    const std::optional<SheetInk> read = sheet_ink(sheet.rgb, {0, 0, 1400, 1000});
    ASSERT_TRUE(read);
    EXPECT_LT(covered(read->marks, sheet.views), 0.05);
    EXPECT_GT(covered(read->foreground, sheet.views), 0.95);
}

// A tinted sheet, however far its light falls off across it (a photographed sheet set upright, paper to its
// edges), reads as a drawing whose views are ink.
TEST(SheetInk, PhotographedTintedSheetInFallingLightIsADrawing)
{
    for (const double dim : {0.9, 0.75, 0.65}) {
        cv::Mat views;
        const cv::Mat rgb = tinted_sheet(CREAM, dim, &views);
        const std::optional<SheetInk> read = sheet_ink(rgb, {0, 0, 1400, 1000});
        ASSERT_TRUE(read) << dim;
        EXPECT_GT(covered(read->foreground, views), 0.95) << dim;
        EXPECT_LT(cv::countNonZero(read->foreground & ~views), 0.001 * double(views.total())) << dim;
    }
}

// A scanner lid's band along one edge, darkest at the edge, is paper in shade whether the page came from the
// scanner or was photographed and set upright (a phone's picture of a scan keeps the band): no ink of it stays.
// The light of a photographed page may fall off along the band, its far end and the paper beside it darker.
TEST(SheetInk, LidBandIsPaperOnAPhotographedPageToo)
{
    struct Case {
        double edge_light;  // the band's light at the edge, of the paper's beside it
        double dim;         // the light at the page's right end, of its left
        bool along_top;     // the band along the top, else along the left
    };
    const Case cases[] = {{0.25, 1.0, false}, {0.4, 1.0, false}, {0.25, 0.65, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "edge light " << c.edge_light << ", dim " << c.dim << ", along top "
                                          << c.along_top);
        cv::Mat views;
        cv::Mat rgb = tinted_sheet(cv::Vec3d(246, 246, 244), c.dim, &views);
        const int depth = 45;
        for (int y = 0; y < (c.along_top ? depth : rgb.rows); ++y)
            for (int x = 0; x < (c.along_top ? rgb.cols : depth); ++x) {
                const double light = c.edge_light + (1.0 - c.edge_light) * (c.along_top ? y : x) / double(depth);
                cv::Vec3b& px = rgb.at<cv::Vec3b>(y, x);
                for (int k = 0; k < 3; ++k)
                    px[k] = cv::saturate_cast<unsigned char>(px[k] * light);
            }
        const std::optional<SheetInk> read = sheet_ink(rgb, {0, 0, 1400, 1000});
        ASSERT_TRUE(read);
        EXPECT_GT(covered(read->foreground, views), 0.95);
        EXPECT_LT(cv::countNonZero(read->foreground & ~views), 0.001 * double(views.total()));
    }
}

// Paper of any tint sold, canary the deepest (its channels some 90 levels apart), reads as a drawing once evened
// against its own light.
TEST(SheetInk, DeeplyTintedPaperIsADrawing)
{
    for (const cv::Vec3d& tint : {CREAM, cv::Vec3d(254, 226, 172), cv::Vec3d(255, 232, 165)}) {
        cv::Mat views;
        const cv::Mat rgb = tinted_sheet(tint, 1.0, &views);
        const std::optional<SheetInk> read = sheet_ink(rgb, {0, 0, 1400, 1000});
        ASSERT_TRUE(read) << tint;
        EXPECT_GT(covered(read->foreground, views), 0.95) << tint;
        EXPECT_LT(cv::countNonZero(read->foreground & ~views), 0.001 * double(views.total())) << tint;
    }
}

// A grey product shaded on a white backdrop, with its soft shadow: a photograph, whose picture stays as it is.
TEST(SheetInk, APhotographIsNoSheet)
{
    cv::Mat rgb(900, 1200, CV_8UC3, cv::Scalar(246, 246, 246));
    cv::ellipse(rgb, {640, 700}, {330, 50}, 0, 0, 360, cv::Scalar(205, 205, 205), cv::FILLED);
    cv::GaussianBlur(rgb, rgb, {0, 0}, 18);
    for (int y = 220; y < 680; ++y)
        cv::line(rgb, {360, y}, {880, y}, cv::Scalar::all(70 + (y - 220) / 6), 1);
    cv::circle(rgb, {620, 450}, 90, cv::Scalar(40, 40, 40), cv::FILLED);
    // Taken for a photographed sheet's paper, it is still a product standing on its backdrop.
    EXPECT_FALSE(sheet_ink(rgb, {0, 0, 1200, 900}));
}

// Grain smeared into blots stands out along a stretch as a faint line does, the deeper the more: the faint lines are
// read above the grain of a stretch, so on a quiet page and a noisy one alike the views stay whole and the blots
// about them join none of them.
TEST(SheetInk, TheGrainOfANoisyPageIsNotHeldAsInk)
{
    for (const double spread : {3.0, 8.0}) {
        SCOPED_TRACE("grain " + std::to_string(spread));
        cv::Mat views;
        const cv::Mat rgb = blotchy_sheet(spread, &views);
        const std::optional<SheetInk> read = sheet_ink(rgb, {0, 0, 1400, 1000});
        ASSERT_TRUE(read);
        EXPECT_GT(covered(read->foreground, views), 0.95);
        cv::Mat near;
        cv::dilate(views, near, cv::Mat::ones(9, 9, CV_8UC1));
        EXPECT_LT(cv::countNonZero(read->foreground & ~near), 0.001 * double(rgb.total()));
    }
}

}  // namespace korvex::extraction::sheet_ink_test
