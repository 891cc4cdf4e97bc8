// Photo subjects, picture furniture and the clear-backdrop matte on small drawn scenes.
#include "app/extraction/raster_geometry.h"

#include "app/extraction/extraction_geometry.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace korvex::extraction {
namespace {

// A white scene of `size` with a foreground mask drawn alongside.
struct Scene {
    cv::Mat rgb;
    cv::Mat mask;
    explicit Scene(cv::Size size = {500, 500})
        : rgb(size, CV_8UC3, cv::Scalar(255, 255, 255)), mask(cv::Mat::zeros(size, CV_8UC1))
    {
    }
    void fill(const cv::Rect& r, const cv::Scalar& colour)
    {
        rgb(r).setTo(colour);
        mask(r).setTo(255);
    }
    // A photographic patch: a colour ramp across the box.
    void photo(const cv::Rect& r)
    {
        for (int x = 0; x < r.width; ++x)
            rgb(r).col(x).setTo(cv::Scalar(40 + 160 * x / r.width, 90, 200 - 120 * x / r.width));
        mask(r).setTo(255);
    }
};

std::vector<int> subject_areas(const Scene& s)
{
    std::vector<int> areas;
    for (const Component& c : photo_subjects(s.rgb, s.mask).subjects)
        areas.push_back(c.area);
    return areas;
}

TEST(PhotoSubjects, SizeFillAndEvidence)
{
    struct Case {
        const char* name;
        std::function<void(Scene&)> draw;
        std::vector<int> areas;
    };
    const cv::Scalar grey(128, 128, 128);
    const Case cases[] = {
        {"empty", [](Scene&) {}, {}},
        {"flat grey square", [&](Scene& s) { s.fill({100, 100, 60, 60}, grey); }, {}},
        {"7 px wide colour bar", [](Scene& s) { s.photo({100, 100, 7, 200}); }, {}},
        {"8 px wide colour bar", [](Scene& s) { s.photo({100, 100, 8, 200}); }, {1600}},
        {"fill exactly 0.22",  // 100 x 100 box: a full first row and column keep the box, 2,200 pixels in all
         [](Scene& s) {
             s.photo({100, 100, 100, 1});
             s.photo({100, 100, 1, 100});
             s.photo({101, 101, 99, 20});
             s.photo({101, 121, 21, 1});
         },
         {2200}},
        {"fill just below 0.22",
         [](Scene& s) {
             s.photo({100, 100, 100, 1});
             s.photo({100, 100, 1, 100});
             s.photo({101, 101, 99, 20});
             s.photo({101, 121, 20, 1});
         },
         {}},
        {"two photographs both count",
         [](Scene& s) {
             s.photo({20, 20, 50, 50});
             s.photo({200, 200, 120, 100});
         },
         {2500, 12000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        c.draw(s);
        EXPECT_EQ(subject_areas(s), c.areas);
    }
}

// On a coloured card, a patch of the card's own hue in a deeper shade (its light falling off, a fold's shade) is no
// subject however coloured; a grey product or one of another hue on the same card is.
TEST(PhotoSubjects, TheBackdropsOwnColourInShadeIsNoSubject)
{
    const cv::Scalar card(70, 110, 200);
    const struct {
        const char* name;
        cv::Scalar patch;
        bool subject;
    } cases[] = {
        {"the card's hue, darker", card * 0.7, false},
        {"the card's hue, much darker", card * 0.4, false},
        {"a grey product, shaded across", cv::Scalar(0, 0, 0), true},
        {"a product of another hue", cv::Scalar(190, 120, 50), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.rgb.setTo(card);
        const cv::Rect r(150, 150, 120, 90);
        s.fill(r, c.patch);
        if (c.patch == cv::Scalar(0, 0, 0))
            for (int x = 0; x < r.width; ++x)
                s.rgb(r).col(x).setTo(cv::Scalar::all(50 + 150 * x / r.width));
        EXPECT_EQ(subject_areas(s), c.subject ? std::vector<int>{120 * 90} : std::vector<int>{});
    }
}

TEST(PhotoSubjects, ColourAndToneThresholds)
{
    // A 10 x 10 mid-grey square with n coloured pixels (spread 16) in a 500 x 500 mask (minimum area 75).
    auto grey_square = [](int coloured) {
        Scene s;
        s.fill({100, 100, 10, 10}, cv::Scalar(120, 120, 120));
        for (int i = 0; i < coloured; ++i)
            s.rgb.at<cv::Vec3b>(100, 100 + i) = {128, 120, 112};
        return s;
    };
    EXPECT_TRUE(subject_areas(grey_square(7)).empty());  // 0.07 is not above 0.07
    EXPECT_EQ(subject_areas(grey_square(8)), std::vector<int>{100});

    // Grey ramps: 10 shade bins of 8 levels make a tonal subject, 9 do not.
    auto ramp = [](int bins) {
        Scene s;
        const cv::Rect r(100, 100, 10 * bins, 20);
        for (int b = 0; b < bins; ++b)
            s.rgb(cv::Rect(r.x + 10 * b, r.y, 10, r.height)).setTo(cv::Scalar::all(60 + 8 * b + 4));
        s.mask(r).setTo(255);
        return s;
    };
    EXPECT_TRUE(subject_areas(ramp(9)).empty());
    EXPECT_EQ(subject_areas(ramp(10)), std::vector<int>{2000});
}

TEST(PhotoFurniture, RemovesOnlyIsolatedFurniture)
{
    Scene s(cv::Size(600, 500));
    s.photo({200, 150, 200, 200});                          // the product
    cv::rectangle(s.rgb, cv::Rect(20, 20, 560, 460), cv::Scalar(0, 0, 0), 2);  // a picture frame
    cv::rectangle(s.mask, cv::Rect(20, 20, 560, 460), cv::Scalar(255), 2);
    s.fill({210, 400, 180, 2}, cv::Scalar(0, 0, 0));         // a rule apart, under the product
    s.fill({60, 100, 3, 3}, cv::Scalar(0, 0, 0));            // a speck far from it
    s.fill({402, 250, 3, 3}, cv::Scalar(0, 0, 0));           // a speck touching distance: stays

    const PhotoFurniture f = photo_furniture(s.rgb, s.mask);
    std::vector<std::string> reasons;
    for (const AuxiliaryBox& b : f.boxes)
        reasons.push_back(b.reason);
    EXPECT_EQ(reasons, (std::vector<std::string>{"图片外围框（独立于完整产品）", "远离产品轮廓的孤立杂点",
                                                 "与产品分开的外围直线"}));
    EXPECT_EQ(f.subjects, std::vector<Box>{Box({200, 150, 400, 350})});
    EXPECT_EQ(f.auxiliary.at<uchar>(21, 300), 255);   // frame
    EXPECT_EQ(f.auxiliary.at<uchar>(401, 300), 255);  // rule
    EXPECT_EQ(f.auxiliary.at<uchar>(101, 61), 255);   // far speck
    EXPECT_EQ(f.auxiliary.at<uchar>(251, 403), 0);    // near speck stays
    // The product and everything within 2 px of it is never removed.
    EXPECT_EQ(cv::countNonZero(f.auxiliary(cv::Rect(198, 148, 204, 204))), 0);
    EXPECT_EQ(cv::countNonZero(f.protected_mask(cv::Rect(200, 150, 200, 200))), 40000);
}

TEST(PhotoFurniture, ImageBoxesScopeTheEvidence)
{
    Scene s(cv::Size(600, 500));
    s.photo({50, 50, 150, 150});
    s.fill({450, 400, 3, 3}, cv::Scalar(0, 0, 0));  // a speck inside a placed image without a subject
    s.fill({20, 400, 3, 3}, cv::Scalar(0, 0, 0));   // a speck inside the image of the product
    const std::vector<BoxF> images{{400, 350, 560, 470}, {0, 0, 300, 450}};
    const PhotoFurniture f = photo_furniture(s.rgb, s.mask, images);
    EXPECT_EQ(f.auxiliary.at<uchar>(401, 451), 0);
    EXPECT_EQ(f.auxiliary.at<uchar>(401, 21), 255);

    Scene empty;
    const PhotoFurniture none = photo_furniture(empty.rgb, empty.mask);
    EXPECT_EQ(cv::countNonZero(none.auxiliary) + cv::countNonZero(none.protected_mask), 0);
    EXPECT_TRUE(none.boxes.empty());
    EXPECT_TRUE(none.subjects.empty());
}

// ---- matte ------------------------------------------------------------------------------------------------

// A product on a smoothly graded light backdrop, with a thin dark stand and a highlight the colour of the backdrop.
cv::Mat backdrop_photo(cv::Size size, cv::Mat* truth = nullptr)
{
    cv::Mat rgb(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        rgb.row(y).setTo(cv::Scalar(238 - 10 * y / size.height, 238 - 10 * y / size.height, 242));
    const double k = size.width / 400.0;
    const cv::Rect body(int(120 * k), int(60 * k), int(160 * k), int(140 * k));
    cv::Mat gt = cv::Mat::zeros(size, CV_8UC1);
    for (int x = body.x; x < body.br().x; ++x)
        rgb(cv::Rect(x, body.y, 1, body.height)).setTo(cv::Scalar(200 - 100 * (x - body.x) / body.width, 60, 40));
    gt(body).setTo(255);
    const cv::Rect stand(body.x + body.width / 2 - int(2 * k), body.br().y, int(4 * k), int(60 * k));
    rgb(stand).setTo(cv::Scalar(60, 60, 70));
    gt(stand).setTo(255);
    const cv::Rect highlight(body.x + int(20 * k), body.y + int(20 * k), int(30 * k), int(20 * k));
    rgb(highlight).setTo(cv::Scalar(238, 238, 242));
    if (truth)
        *truth = gt;
    cv::Mat rgba;
    cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
    return rgba;
}

// The separation a photograph's grouping splits touching parts by: the clearly separated ink, and each subject's
// broad body. A body whose band of rows the light leaves near the backdrop's tone stays one part; two bodies joined
// by a faint neck narrower than either are still split at it.
TEST(BroadBodies, AFaintStretchOfOneBodyIsNoJoinAFaintNeckIs)
{
    const cv::Size size(900, 700);
    cv::Mat body = cv::Mat::zeros(size, CV_8UC1);
    cv::circle(body, {450, 350}, 260, cv::Scalar(255), cv::FILLED);
    cv::Mat body_strong = body.clone();
    body_strong.rowRange(420, 436).setTo(0);  // the faint band, across the whole body
    cv::Mat pair = cv::Mat::zeros(size, CV_8UC1);
    cv::circle(pair, {250, 350}, 170, cv::Scalar(255), cv::FILLED);
    cv::circle(pair, {650, 350}, 170, cv::Scalar(255), cv::FILLED);
    cv::rectangle(pair, cv::Rect(410, 340, 90, 14), cv::Scalar(255), cv::FILLED);
    cv::Mat pair_strong = pair.clone();
    pair_strong.colRange(440, 452).setTo(0);  // the neck faint where the two touch
    const struct {
        const char* name;
        cv::Mat ink, strong;
        int parts;
    } cases[] = {{"one_body_with_a_faint_band", body, body_strong, 1}, {"two_bodies_a_faint_neck", pair, pair_strong, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat separation;
        cv::max(c.strong, broad_bodies(c.ink), separation);
        EXPECT_EQ(component_labels(c.ink, &separation).count - 1, c.parts);
    }
}

TEST(SimplePhotoMask, KeepsTheProductWithItsStandAndHighlight)
{
    cv::Mat truth;
    const cv::Mat photo = backdrop_photo({400, 300}, &truth);
    const std::optional<cv::Mat> matte = simple_photo_mask(photo);
    ASSERT_TRUE(matte);
    EXPECT_EQ(cv::countNonZero(*matte != truth), 0);

    // Transparent pixels stay out, translucent ones keep their alpha.
    cv::Mat alpha(photo.size(), CV_8UC1, cv::Scalar(255));
    alpha(cv::Rect(130, 70, 40, 40)).setTo(0);
    alpha(cv::Rect(250, 60, 10, 140)).setTo(100);
    cv::Mat cut = photo.clone();
    cv::insertChannel(alpha, cut, 3);
    const std::optional<cv::Mat> limited = simple_photo_mask(cut);
    ASSERT_TRUE(limited);
    EXPECT_EQ(cv::countNonZero((*limited)(cv::Rect(130, 70, 40, 40))), 0);
    EXPECT_EQ(limited->at<uchar>(100, 255), 100);
}

TEST(SimplePhotoMask, LargePhotosAreAnalysedReducedAndReturnedFull)
{
    cv::Mat truth;
    const cv::Mat photo = backdrop_photo({3200, 2400}, &truth);
    const std::optional<cv::Mat> matte = simple_photo_mask(photo);
    ASSERT_TRUE(matte);
    ASSERT_EQ(matte->size(), photo.size());
    // Nothing of the product is lost; the outline protected on the reduced copy may add a thin rim at full size.
    EXPECT_EQ(cv::countNonZero(*matte < truth), 0);
    cv::Mat rim;
    cv::dilate(truth, rim, cv::Mat::ones(9, 9, CV_8U));
    EXPECT_EQ(cv::countNonZero(*matte & ~rim), 0);
}

TEST(SimplePhotoMask, DeclinesScenesWithoutEvidence)
{
    cv::Mat textured(300, 400, CV_8UC3);
    cv::RNG(3).fill(textured, cv::RNG::UNIFORM, 0, 255);
    cv::Mat drawing(300, 400, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(drawing, cv::Rect(100, 80, 200, 140), cv::Scalar(0, 0, 0), 2);
    cv::line(drawing, {100, 80}, {300, 220}, cv::Scalar(0, 0, 0), 2);
    cv::Mat close_up = backdrop_photo({400, 300});
    close_up(cv::Rect(10, 10, 380, 280)).setTo(cv::Scalar(180, 60, 40, 255));
    close_up(cv::Rect(10, 10, 380, 280)).col(200).setTo(cv::Scalar(40, 60, 180, 255));
    struct Case {
        const char* name;
        cv::Mat image;
    };
    const Case cases[] = {
        {"textured backdrop", textured},
        {"line drawing", drawing},
        {"close-up over 86 %", close_up},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(simple_photo_mask(c.image));
    }
}

}  // namespace
}  // namespace korvex::extraction
