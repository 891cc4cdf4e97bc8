// Photographed products analysed as photographs: the product held whole by a region, the picture typed a photo.
#include "app/extraction/page_analysis.h"
#include "app/model/image_codec.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>

namespace korvex::extraction::product_photos_test {
namespace {

ExtractionPlan analysed(const cv::Mat& rgb)
{
    testing::TempDir dir;
    const std::string path = (dir / "photo.png").string();
    cv::Mat rgba;
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    model::write_png(rgba, path);
    return analyze_view(model::View{.image = path, .source = path, .kind = "photo"});
}

// A white backdrop (falling off a little, grainy) with a body of `shape` (CV_8UC1, 255 on the body) shaded from
// `top` at its top row to `bottom` at its bottom row, and a soft shadow cast to its right.
// `backdrop`, when given (CV_32FC1), is the backdrop instead.
cv::Mat photo_of(const cv::Mat& shape, double top, double bottom, int seed, cv::Mat backdrop = {})
{
    cv::Mat grey(shape.size(), CV_32FC1);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            grey.at<float>(y, x) = float(246.0 - 10.0 * double(y) / grey.rows);
    if (!backdrop.empty())
        grey = backdrop.clone();
    cv::Mat shadow;
    const cv::Mat cast = (cv::Mat_<double>(2, 3) << 1, 0, 40, 0, 1, 0);
    cv::warpAffine(shape, shadow, cast, shape.size());
    shadow.convertTo(shadow, CV_32FC1, 90.0 / 255.0);
    cv::GaussianBlur(shadow, shadow, {0, 0}, 12);
    grey -= shadow;
    const cv::Rect box = cv::boundingRect(shape);
    for (int y = box.y; y < box.br().y; ++y)
        for (int x = box.x; x < box.br().x; ++x)
            if (shape.at<unsigned char>(y, x) != 0)
                grey.at<float>(y, x) =
                    float(top + (bottom - top) * double(y - box.y) / std::max(1, box.height - 1) + 0.02 * (x - box.x));
    cv::Mat noise(grey.size(), CV_32FC1);
    cv::RNG(seed).fill(noise, cv::RNG::NORMAL, 0, 2.0);
    grey += noise;
    cv::Mat out;
    grey.convertTo(out, CV_8UC1);
    cv::GaussianBlur(out, out, {0, 0}, 0.8);
    cv::cvtColor(out, out, cv::COLOR_GRAY2RGB);
    return out;
}

bool held_whole(const ExtractionPlan& plan, const cv::Rect& product)
{
    return std::any_of(plan.regions.begin(), plan.regions.end(), [&](const Region& r) {
        return r.box[0] <= product.x + 4 && r.box[1] <= product.y + 4 && r.box[2] >= product.br().x - 4 &&
               r.box[3] >= product.br().y - 4;
    });
}

// A dark body the picture's bottom edge cuts through darkens that edge's lines all along, as a scanner's band does;
// it is the product, kept whole in a photograph, not set apart as a scan's furniture.
TEST(ProductPhotos, ABodyCutByThePicturesEdgeIsNoScannersBand)
{
    cv::Mat shape = cv::Mat::zeros(900, 1200, CV_8UC1);
    cv::rectangle(shape, cv::Rect(90, 640, 1020, 260), cv::Scalar(255), cv::FILLED);
    cv::ellipse(shape, {600, 640}, {300, 90}, 0, 180, 360, cv::Scalar(255), cv::FILLED);
    const ExtractionPlan plan = analysed(photo_of(shape, 150.0, 25.0, 3));
    EXPECT_EQ(plan.source_type, "photo");
    EXPECT_TRUE(held_whole(plan, cv::boundingRect(shape)));
    for (const AuxiliaryBox& b : plan.auxiliary_boxes)
        EXPECT_EQ(b.reason.find("扫描"), std::string::npos) << b.reason;
}

// A white card turned on a dark desk, as `photo_of`'s backdrop: the desk's dark strips along the picture's edges.
cv::Mat card_on_desk(cv::Size size, double desk)
{
    cv::Mat out(size, CV_32FC1, cv::Scalar(desk));
    const cv::RotatedRect card({size.width / 2.0f, size.height / 2.0f},
                               {0.75f * float(size.width), 0.72f * float(size.height)}, 7.0f);
    cv::Point2f corners[4];
    card.points(corners);
    std::vector<cv::Point> polygon(corners, corners + 4);
    cv::fillConvexPoly(out, polygon, cv::Scalar(244.0), cv::LINE_AA);
    return out;
}

// A light tent's backdrop seen through its opening: bright in the middle, the tent's fabric a dark frame all round
// the shot, its inner edge soft.
cv::Mat tent_opening(cv::Size size, double frame)
{
    cv::Mat out(size, CV_32FC1, cv::Scalar(frame));
    cv::rectangle(out, cv::Rect(70, 70, size.width - 140, size.height - 140), cv::Scalar(236.0), cv::FILLED);
    cv::GaussianBlur(out, out, {0, 0}, 10);
    return out;
}

// Dark strips along the picture's edges stand about a bright backdrop as a scanner's bands stand about paper: a
// white card turned on a dark desk, a light tent's opening. Nothing on them is strokes: the picture is a photograph,
// read as no drawing, its product whole. The card is paper found lying on a desk, so no scan's band is set apart;
// the tent's frame is dark backdrop the bands may take.
TEST(ProductPhotos, AProductFramedDarkAllRoundIsAPhotograph)
{
    const cv::Size size(1400, 1000);
    cv::Mat handle = cv::Mat::zeros(size, CV_8UC1);
    cv::rectangle(handle, cv::Rect(640, 260, 70, 420), cv::Scalar(255), cv::FILLED);
    cv::ellipse(handle, {675, 270}, {120, 45}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::Mat body = cv::Mat::zeros(size, CV_8UC1);
    cv::rectangle(body, cv::Rect(600, 380, 160, 300), cv::Scalar(255), cv::FILLED);
    cv::ellipse(body, {680, 380}, {150, 40}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
    const struct {
        const char* name;
        cv::Mat product, picture;
        bool no_bands;
    } cases[] = {
        {"card on a dark desk", handle, photo_of(handle, 60.0, 90.0, 5, card_on_desk(size, 62.0)), true},
        {"light tent", body, photo_of(body, 70.0, 40.0, 7, tent_opening(size, 55.0)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExtractionPlan plan = analysed(c.picture);
        EXPECT_EQ(plan.source_type, "photo");
        EXPECT_FALSE(plan.background.contains("grain_level")) << "read as a drawing";
        EXPECT_TRUE(held_whole(plan, cv::boundingRect(c.product)));
        if (c.no_bands) {
            for (const AuxiliaryBox& b : plan.auxiliary_boxes)
                EXPECT_EQ(b.reason.find("扫描"), std::string::npos) << b.reason;
        }
    }
}

// Blotches on the backdrop that reach its threshold but nowhere its strong level (a sweep's uneven dye, a smudge),
// or reach it rising over tens of pixels (a cloth's fold in shade): the product's region is the only one. A pale
// product beside a dark one is kept, and so is a drawing of thin lines barely darker than the backdrop: their
// edges step to three of the backdrop's thresholds within a pixel or two.
TEST(ProductPhotos, BackdropBlotchesGiveNoRegion)
{
    struct Case {
        const char* name;
        double blotch;      // grey levels the blotches lie below the backdrop
        double blur;        // pixels: the blotches' soft edge (a Gaussian's deviation)
        double pale;        // the second product's tone, 0 for none
        double lines;       // grey levels a thin-lined outline beside the product lies below the backdrop, 0 none
        std::size_t regions;
    };
    const Case cases[] = {
        {"faint blotches", 9.0, 6.0, 0.0, 0.0, 1},
        {"faint blotches and a pale product", 9.0, 6.0, 200.0, 0.0, 2},
        {"faint blotches and faint thin lines", 9.0, 6.0, 0.0, 14.0, 2},
        {"deep blotches in soft shade", 40.0, 25.0, 0.0, 0.0, 1},
        {"no blotches", 0.0, 6.0, 0.0, 0.0, 1},
    };
    const cv::Size size(1400, 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat shape = cv::Mat::zeros(size, CV_8UC1);
        const cv::Rect product(260, 300, 220, 380);
        cv::rectangle(shape, product, cv::Scalar(255), cv::FILLED);
        const cv::Rect pale(1000, 380, 160, 260);
        cv::Mat backdrop(size, CV_32FC1, cv::Scalar(244.0));
        cv::Mat blotches = cv::Mat::zeros(size, CV_32FC1);
        for (const cv::Point centre : {cv::Point(700, 150), cv::Point(1200, 850), cv::Point(650, 800)})
            cv::circle(blotches, centre, 45, cv::Scalar(c.blotch), cv::FILLED);
        cv::GaussianBlur(blotches, blotches, {0, 0}, c.blur);
        backdrop -= blotches;
        cv::Mat picture = photo_of(shape, 70.0, 40.0, 11, backdrop);
        if (c.pale > 0)
            picture(pale).setTo(cv::Scalar::all(c.pale));
        if (c.lines > 0) {
            cv::rectangle(picture, pale, cv::Scalar::all(244.0 - c.lines), 1);
            cv::line(picture, pale.tl(), pale.br(), cv::Scalar::all(244.0 - c.lines), 1);
        }
        const ExtractionPlan plan = analysed(picture);
        EXPECT_EQ(plan.source_type, "photo");
        EXPECT_TRUE(held_whole(plan, product));
        if (c.pale > 0 || c.lines > 0) {
            EXPECT_TRUE(held_whole(plan, pale));
        }
        EXPECT_EQ(plan.regions.size(), c.regions);
    }
}

}  // namespace
}  // namespace korvex::extraction::product_photos_test
