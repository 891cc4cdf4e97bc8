/*
 * Checks how an embedded image is got back out of a PDF, from the content scan up to the stored
 * view. Apart from the token and collage tests, a test writes a small PDF, opens it as a
 * PdfDocument and compares the answers with hand-worked values. Occurrence flags tell whether a
 * draw is clipped or has effects, recover_region turns one plain draw into upright pixels and a
 * record, and restore_view swaps them into a view whose rendering still matches the PDF. Refusal
 * sentences are compared whole wherever a case gives one.
 */
#include "app/sources/pdf_restore.h"

#include "app/model/edit_history.h"
#include "app/model/ids.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/sources/readers.h"
#include "tests/sources/pdf_maker.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <functional>

namespace korvex::sources {
namespace {

namespace fs = std::filesystem;
using model::Json;
using testing::MakerImage;
using testing::MakerPage;

// Runs the scanner until next() returns an empty optional, copying each token into its own string.
// An error thrown by next() passes through, which the unclosed `<48` below depends on.
std::vector<std::string> all_tokens(std::string_view data)
{
    std::vector<std::string> out;
    ContentTokens tokens(data);
    while (const auto t = tokens.next())
        out.emplace_back(*t);
    return out;
}

// Strings are folded into the tokens `(string)` and `<string>`, so an operator name inside text,
// as in `(Do Q BI) Tj`, cannot be taken for an operator. `<<` comes out as two single `<` tokens,
// which keeps a dictionary apart from a hex string. Comments vanish up to the line end; the q and
// Q in `% q Q q` would otherwise upset the count of saved states.
TEST(ContentTokens, SplitsAsTheScanNeeds)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* data;
        V tokens;
    };
    const Case cases[] = {
        {"(a(b)c) Tj", {"(string)", "Tj"}},
        {"(a\\)b) Tj", {"(string)", "Tj"}},  // an escaped parenthesis does not close the string
        {"(Do Q BI) Tj", {"(string)", "Tj"}},
        {"<48656C6C6F> Tj", {"<string>", "Tj"}},
        {"/OC << /MCID 0 >> BDC", {"/OC", "<", "<", "/MCID", "0", ">", ">", "BDC"}},
        {"<< /Alt (x> BI) >> BDC", {"<", "<", "/Alt", "(string)", ">", ">", "BDC"}},
        {"<<", {"<", "<"}},
        {"<<>>", {"<", "<", ">", ">"}},
        {"[1 2]TJ", {"[", "1", "2", "]", "TJ"}},
        {"/Im0/Im1", {"/Im0", "/Im1"}},
        {"% q Q q\n/Im0 Do", {"/Im0", "Do"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(all_tokens(c.data), c.tokens);
    }
    // Tokens before a broken string are delivered; the failure comes when the scan reaches it.
    ContentTokens broken("q (abc Tj");
    // Dereferenced unchecked, which holds because `q` comes before the broken string. The next
    // call reaches `(abc Tj`, whose parenthesis is never closed, and throws.
    EXPECT_EQ(*broken.next(), "q");
    EXPECT_EQ(testing::user_error_of([&] { broken.next(); }), "PDF文本结构无法核对");
    EXPECT_EQ(testing::user_error_of([] { all_tokens("<48"); }), "PDF文本结构无法核对");
}

cv::Mat photo(int w = 40, int h = 20) { return testing::test_photo(w, h); }

// Occurrence flags and their refusals, each case one page of a real PDF.
TEST(OccurrenceFlags, FollowTheGraphicsState)
{
    testing::TempDir dir;
    // A case gives either the flags of its draws, in drawing order, or a refusal; with a refusal
    // set, `flags` is not looked at.
    struct Case {
        const char* content;
        std::vector<std::pair<bool, bool>> flags;  // clipped, effects
        const char* refusal;
    };
    // `Q` must bring back what `q` saved: after the clip `W n` the second draw is unclipped again,
    // and `/GS0 gs` between q and Q leaves no effect behind. Layer content counts as an effect,
    // and the draw after EMC is expected to carry it too. A Q with nothing saved is refused, and
    // so is a q still open at the end, although its image was drawn.
    const Case cases[] = {
        {"q 1 0 0 1 0 0 cm /Im0 Do Q", {{false, false}}, nullptr},
        {"q 0 0 100 100 re W n /Im0 Do Q /Im0 Do", {{true, false}, {false, false}}, nullptr},
        {"/GS0 gs /Im0 Do", {{false, true}}, nullptr},
        {"/OC /L1 BDC /Im0 Do EMC /Im0 Do", {{false, true}, {false, true}}, nullptr},
        {"q /GS0 gs Q /Im0 Do", {{false, false}}, nullptr},
        {"q q /Im0 Do Q Q", {{false, false}}, nullptr},
        {"(Do) Tj", {}, nullptr},
        {"", {}, nullptr},
        {"Q", {}, "PDF图形状态无法核对"},
        {"q /Im0 Do", {}, "PDF图形状态未闭合"},
        {"Do", {}, "图像资源无法核对"},
        {"/Fm9 Do", {}, "图像资源无法核对"},
        {"/Im0 Do BI /W 1 /H 1 /CS /G /BPC 8 ID x EI", {}, "内联图像无法可靠定位"},
        {"(abc Tj", {}, "PDF文本结构无法核对"},
    };
    std::vector<MakerPage> pages;
    for (const Case& c : cases)
        pages.push_back({.content = c.content, .images = {{"Im0", photo()}}});
    // Goes in after the 14 cases, so its index is 14, read below as std::size(cases). The form is
    // listed in the resources but not drawn.
    pages.push_back({.content = "", .images = {{"Im0", photo()}}, .forms = {{"Fm0", "0 0 1 1 re f"}}});
    testing::write_pdf(dir / "flags.pdf", pages);
    const PdfDocument doc(dir / "flags.pdf");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.content);
        const PdfPage page = doc.page(int(i));
        if (c.refusal) {
            EXPECT_EQ(testing::user_error_of([&] { occurrence_flags(page); }), c.refusal);
            continue;
        }
        // The number is given when the PDF is written, so it is read from the page. Pages without
        // a draw still list Im0, so at(0) holds for them.
        const int xref = page.images().at(0).xref;
        std::vector<ImageOccurrence> expected;
        for (const auto& [clipped, effects] : c.flags)
            expected.push_back({xref, clipped, effects});
        EXPECT_EQ(occurrence_flags(page), expected);
    }
    // A page that references any form is refused, even when it draws no image.
    EXPECT_EQ(testing::user_error_of([&] { occurrence_flags(doc.page(int(std::size(cases)))); }),
              "含嵌套图形，不能确认可见裁剪");
}

TEST(OccurrenceFlags, ContentIsScannedUpToEightMebibytes)
{
    testing::TempDir dir;
    // Spaces pad the content to exactly CONTENT_SCAN_LIMIT bytes. `/Im0 Do` is seven characters
    // and replaces seven, so the length stays put; an insert would push the first page over the
    // limit.
    std::string at_limit(CONTENT_SCAN_LIMIT, ' ');
    at_limit.replace(0, 7, "/Im0 Do");
    testing::write_pdf(dir / "big.pdf", {{.content = at_limit, .images = {{"Im0", photo()}}},
                                         {.content = at_limit + " ", .images = {{"Im0", photo()}}}});
    const PdfDocument doc(dir / "big.pdf");
    EXPECT_EQ(occurrence_flags(doc.page(0)).size(), 1u);
    EXPECT_EQ(testing::user_error_of([&] { occurrence_flags(doc.page(1)); }), "页面内容过于复杂");
}

// An RGBA canvas with dark rectangles.
cv::Mat canvas(int w, int h, std::initializer_list<cv::Rect> blobs, cv::Scalar ground = {255, 255, 255, 255})
{
    cv::Mat m(h, w, CV_8UC4, ground);
    // m(r) is a window onto the same pixels, so setTo paints the canvas itself. A rectangle must
    // lie inside the canvas, or OpenCV throws.
    for (const cv::Rect& r : blobs)
        m(r).setTo(cv::Scalar(20, 20, 20, 255));
    return m;
}

// A collage needs two large objects that stand clear of each other, beside or above one another.
// side_by_side has blobs at x 10..70 and 130..190, a gap of 60. The specks are 10 × 10 and miss
// the area bar however far apart they are.
TEST(Collage, FindsSeparateObjects)
{
    struct Case {
        const char* name;
        cv::Mat image;
        bool collage;
    };
    // 200 × 200: a blob needs a dilated area above 1,400 pixels, a gap more than 16 pixels.
    cv::Mat framed = canvas(200, 200, {{30, 60, 50, 80}, {120, 60, 50, 80}});
    // A two-pixel frame near the edge. The answer must still be a collage, although the frame's
    // own box spans almost the whole picture and contains both blobs.
    cv::rectangle(framed, cv::Rect(2, 2, 196, 196), cv::Scalar(20, 20, 20, 255), 2);
    // Two squares of 60 × 60 = 3,600 pixels, 60 apart, are large and distant enough; their light
    // grey of 240 on 255 is what keeps them from counting as ink.
    cv::Mat pale = canvas(200, 200, {});
    pale(cv::Rect(10, 10, 60, 60)).setTo(cv::Scalar(240, 240, 240, 255));
    pale(cv::Rect(130, 130, 60, 60)).setTo(cv::Scalar(240, 240, 240, 255));
    const Case cases[] = {
        {"one_object", canvas(200, 200, {{50, 50, 100, 100}}), false},
        {"side_by_side", canvas(200, 200, {{10, 50, 60, 100}, {130, 50, 60, 100}}), true},
        {"stacked", canvas(200, 200, {{50, 10, 100, 60}, {50, 130, 100, 60}}), true},
        {"inside_the_other", canvas(200, 200, {{10, 10, 180, 180}}, {255, 255, 255, 255}), false},
        // 12 background pixels keep them apart, but the dilated boxes are only 6 apart.
        {"gap_within_eight_percent", canvas(200, 200, {{10, 50, 80, 100}, {102, 50, 80, 100}}), false},
        {"six_background_pixels_join", canvas(200, 200, {{20, 50, 80, 100}, {106, 50, 80, 100}}), false},
        {"joined_by_a_margin_frame", framed, true},
        {"specks_ignored", canvas(200, 200, {{5, 5, 10, 10}, {180, 180, 10, 10}}), false},
        {"pale_is_no_ink", pale, false},
        {"transparent_ground", canvas(200, 200, {{10, 50, 60, 100}, {130, 50, 60, 100}}, {0, 0, 0, 0}), true},
        {"no_ink", canvas(200, 200, {}), false},
        {"reduced_wide", canvas(1024, 300, {{20, 50, 300, 200}, {700, 50, 300, 200}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(collage(c.image), c.collage);
    }
}

// A page with one photo of 400 × 200 pixels drawn by `cm` (user space) and whatever `extra` paints.
MakerPage photo_page(const std::string& cm, const std::string& extra = "", MakerImage image = {"Im0", photo(400, 200)})
{
    // `cm` maps the unit square, in which PDF draws an image, to its place: `200 0 0 100 100 500`
    // gives 200 × 100 points with the lower left corner at (100, 500). The Q comes before `extra`,
    // so that paints in plain user space and not under the image's matrix.
    return {.content = "q " + cm + " cm /Im0 Do Q " + extra, .images = {std::move(image)}};
}

// User space counts y upwards and page space downwards: on the 800-point page the image's top edge
// at 600 becomes 200. The region reaches below the image and is cut to it, while the record keeps
// the region as asked for.
TEST(RecoverRegion, ReturnsTheVisiblePixelsOfOneUprightImage)
{
    testing::TempDir dir;
    // 400 × 200 pixels on 200 × 100 points at (100, 500)-(300, 600) in user space: top-left 100, 200 on the page.
    testing::write_pdf(dir / "a.pdf", {photo_page("200 0 0 100 100 500")});
    const PdfDocument doc(dir / "a.pdf");
    const PdfPage page = doc.page(0);
    const Recovery r = recover_region(page, {150, 210, 250.25, 400});
    ASSERT_TRUE(r.image) << r.record.dump();
    // Two pixels a point: region x 150..250.25 -> pixels 100..300.5 -> whole pixels 100..300; y 210..300 -> 20..200.
    EXPECT_EQ(r.record["visible_pixels"], Json::array({100, 20, 300, 200}));
    // Worked back from the whole pixels, not from the region: column 300 at two pixels a point is
    // 150 points right of 100, so the edge is 250.0 and not 250.25.
    EXPECT_EQ(r.record["visible_page_rect"], Json::array({150.0, 210.0, 250.0, 300.0}));
    EXPECT_EQ(r.record["status"], "native_ratio");
    EXPECT_EQ(r.record["original_pixels"], Json::array({400, 200}));
    EXPECT_EQ(r.record["region"], Json::array({150.0, 210.0, 250.25, 400.0}));
    cv::Mat expected;
    cv::cvtColor(photo(400, 200)(cv::Rect(100, 20, 200, 180)), expected, cv::COLOR_RGB2RGBA);
    EXPECT_EQ(cv::norm(*r.image, expected, cv::NORM_INF), 0);
    std::vector<std::string> keys;
    for (const auto& [key, value] : r.record.items())
        keys.push_back(key);
    // Compares the order as well as the names, so moving a key in the record fails.
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "status", "reason", "xref", "occurrence", "original_pixels",
                                              "placement", "page_rotation", "page_bbox", "region", "visible_pixels",
                                              "visible_page_rect", "axis_ratio", "basis"}));
}

// The result is turned as the page shows it, but its size stays in source pixels. 200 points over
// 40 pixels and 100 over 20 are both 5 points a pixel, hence native_ratio. With 200 points over 20
// rows the height has 10 a pixel, hence restored, and the 40 × 20 result drops the stretch.
TEST(RecoverRegion, TurnsAndMirrorsAsThePageShows)
{
    testing::TempDir dir;
    const cv::Mat source = photo(40, 20);  // dark mark in the top-left corner
    struct Case {
        const char* name;
        MakerPage page;
        cv::Size size;
        cv::Point dark;  // a pixel of the mark in the result
        const char* status;
    };
    // A negative first number runs the width left from x = 300, so the mark lands in column 39; a
    // negative fourth turns the height over, so it lands in row 19. In quarter_turn the source
    // width runs down the page, which swaps the sides to 20 × 40.
    const Case cases[] = {
        {"mirrored", photo_page("-200 0 0 100 300 500", "", {"Im0", source}), {40, 20}, {39, 0}, "native_ratio"},
        {"upside_down", photo_page("200 0 0 -100 100 600", "", {"Im0", source}), {40, 20}, {0, 19}, "native_ratio"},
        // A quarter turn clockwise on the page: the top-left mark ends top-right.
        {"quarter_turn", photo_page("0 -200 100 0 100 600", "", {"Im0", source}), {20, 40}, {19, 0}, "native_ratio"},
        {"stretched_twice", photo_page("200 0 0 200 100 400", "", {"Im0", source}), {40, 20}, {0, 0}, "restored"},
    };
    std::vector<MakerPage> pages;
    for (const Case& c : cases)
        pages.push_back(c.page);
    // The matrix is that of an upright image; the turn comes from the page's rotation alone.
    MakerPage turned_page = photo_page("200 0 0 100 100 500", "", {"Im0", source});
    turned_page.rotate = 90;
    pages.push_back(turned_page);
    testing::write_pdf(dir / "turns.pdf", pages);
    const PdfDocument doc(dir / "turns.pdf");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Recovery r = recover_region(doc.page(int(i)), {0, 0, 600, 800});
        ASSERT_TRUE(r.image) << r.record.dump();
        EXPECT_EQ(r.image->size(), cases[i].size);
        EXPECT_EQ(r.image->at<cv::Vec4b>(cases[i].dark), cv::Vec4b(10, 10, 10, 255));
        EXPECT_EQ(r.record["status"], cases[i].status);
    }
    // On a page turned by 90°, an upright image is a quarter turn in the displayed space.
    const Recovery r = recover_region(doc.page(int(std::size(cases))), {0, 0, 800, 600});
    ASSERT_TRUE(r.image) << r.record.dump();
    EXPECT_EQ(r.record["page_rotation"], 90);
    EXPECT_EQ(r.image->size(), cv::Size(20, 40));
    // at() takes the row first, so this is the top right corner, the same pixel as cv::Point(19,
    // 0) in quarter_turn.
    EXPECT_EQ(r.image->at<cv::Vec4b>(0, 19), cv::Vec4b(10, 10, 10, 255));
}

TEST(RecoverRegion, RefusesWhatItCannotProve)
{
    testing::TempDir dir;
    cv::Mat rgba;
    cv::cvtColor(photo(400, 200), rgba, cv::COLOR_RGB2RGBA);
    cv::Mat two(200, 400, CV_8UC3, cv::Scalar(255, 255, 255));
    two(cv::Rect(20, 40, 120, 120)).setTo(cv::Scalar(30, 30, 30));
    two(cv::Rect(260, 40, 120, 120)).setTo(cv::Scalar(30, 30, 30));
    const std::string upright = "200 0 0 100 100 500";
    struct Case {
        const char* name;
        MakerPage page;
        const char* reason;
    };
    MakerPage annotated = photo_page(upright);
    annotated.annotations = {{120, 520, 20, 20}};
    // The second draw lies at y 300..400 in user space, 400..500 on the page. The region used
    // below runs from 210 to 500 and so meets both draws.
    MakerPage twice = photo_page(upright, "q 200 0 0 100 100 300 cm /Im0 Do Q");
    // full_page_scan covers 600 × 480 of 600 × 800 points, 60 % of the page. The clip in `clipped`
    // is the whole page and hides nothing, yet it is refused. path_before is refused although the
    // image drawn later covers the line. rotated_30 is the upright matrix turned: 200·cos 30° =
    // 173.2 and 200·sin 30° = 100, and likewise 86.6 and 50 from the height of 100.
    const Case cases[] = {
        {"two_images", twice, "选区包含多幅图像或没有独立原图"},
        {"full_page_scan", photo_page("600 0 0 480 0 0"), "疑似整页扫描，不能确定独立产品原图"},
        {"text_after", photo_page(upright, "BT /F1 12 Tf 150 550 Td (A1) Tj ET"), "选区含文字或矢量内容，保留页面可见效果"},
        {"path_before", {.content = "150 550 m 200 560 l S q " + upright + " cm /Im0 Do Q", .images = {{"Im0", photo(400, 200)}}},
         "选区含文字或矢量内容，保留页面可见效果"},
        {"annotation", annotated, "选区含批注遮挡，保留页面可见效果"},
        // Glyphs as the clipping path: the flags see no W, yet the page shows the image only through the text.
        {"text_clip", {.content = "BT 7 Tr /F1 90 Tf 110 520 Td (AB) Tj ET q " + upright + " cm /Im0 Do Q",
                       .images = {{"Im0", photo(400, 200)}}}, "选区含文字或矢量内容，保留页面可见效果"},
        {"clipped", {.content = "q 0 0 600 800 re W n " + upright + " cm /Im0 Do Q", .images = {{"Im0", photo(400, 200)}}},
         "图像存在内部裁剪，保留页面可见效果"},
        {"graphics_state", {.content = "q /OC /L1 BDC " + upright + " cm /Im0 Do EMC Q", .images = {{"Im0", photo(400, 200)}}},
         "图像有混合或图层效果，保留页面可见效果"},
        {"rotated_30", photo_page("173.2 100 -50 86.6 150 400"), "旋转或剪切映射不明确，不能安全恢复"},
        {"sheared", photo_page("200 0 30 100 100 500"), "旋转或剪切映射不明确，不能安全恢复"},
        {"colour_key_mask", photo_page(upright, "", {"Im0", photo(400, 200), {{"Mask", "0 10 0 10 0 10"}}}),
         "图像含未支持的遮罩或图层"},
        {"premultiplied_mask", photo_page(upright, "", {"Im0", rgba, {}, {{"Matte", "1 1 1"}}}),
         "图像有预混合蒙版，保留页面可见效果"},
        {"collage", photo_page(upright, "", {"Im0", two}), "原图可能包含多个独立对象，不能自动恢复"},
        {"inline_image", {.content = "q " + upright + " cm /Im0 Do Q BI /W 1 /H 1 /CS /G /BPC 8 ID x EI",
                          .images = {{"Im0", photo(400, 200)}}}, "内联图像无法可靠定位"},
    };
    std::vector<MakerPage> pages;
    for (const Case& c : cases)
        pages.push_back(c.page);
    testing::write_pdf(dir / "refusals.pdf", pages);
    const PdfDocument doc(dir / "refusals.pdf");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Recovery r = recover_region(doc.page(int(i)), {110, 210, 290, 500});
        EXPECT_FALSE(r.image);
        // A refusal holds these three fields and nothing else; comparing the whole record catches
        // measurements left behind by a recovery that stopped halfway.
        EXPECT_EQ(r.record, (Json{{"schema", 1}, {"status", "unavailable"}, {"reason", cases[i].reason}}));
    }
}

TEST(RecoverRegion, SoftMaskBecomesStraightAlpha)
{
    testing::TempDir dir;
    cv::Mat rgba;
    cv::cvtColor(photo(400, 200), rgba, cv::COLOR_RGB2RGBA);
    rgba(cv::Rect(200, 0, 200, 200)).setTo(cv::Scalar(200, 100, 50, 128));
    testing::write_pdf(dir / "mask.pdf", {photo_page("200 0 0 100 100 500", "", {"Im0", rgba})});
    const PdfDocument doc(dir / "mask.pdf");
    // The region is exactly the image's place on the page, so result coordinates equal source
    // coordinates and column 300 lies in the half-transparent part.
    const Recovery r = recover_region(doc.page(0), {100, 200, 300, 300});
    ASSERT_TRUE(r.image) << r.record.dump();
    // Colours come back unmultiplied: a premultiplied result would read about 100, 50, 25.
    const cv::Vec4b half = r.image->at<cv::Vec4b>(100, 300);
    EXPECT_EQ(half[3], 128);
    EXPECT_NEAR(half[0], 200, 1);
    EXPECT_NEAR(half[1], 100, 1);
    EXPECT_EQ(r.image->at<cv::Vec4b>(100, 100)[3], 255);
}

TEST(DecodeImage, BoundsTheSizeAndReturnsStraightRgba)
{
    testing::TempDir dir;
    cv::Mat grey(20, 40, CV_8UC1, cv::Scalar(77));
    cv::Mat rgba;
    cv::cvtColor(photo(), rgba, cv::COLOR_RGB2RGBA);
    // The content is empty: the images are listed because the page's resources name them, not
    // because they are drawn.
    testing::write_pdf(dir / "d.pdf", {{.content = "", .images = {{"Gr", grey}, {"Ma", rgba}}}});
    const PdfDocument doc(dir / "d.pdf");
    const std::vector<PageImage> images = doc.page(0).images();
    ASSERT_EQ(images.size(), 2u);
    const PageImage& g = images[0].name == "Gr" ? images[0] : images[1];
    const PageImage& m = images[0].name == "Gr" ? images[1] : images[0];
    // 40 × 20 = 800 pixels: the limit is inclusive, checked before decoding, for the soft mask too.
    EXPECT_EQ(doc.decode_image(g.xref, 0, 800).at<cv::Vec4b>(5, 5), cv::Vec4b(77, 77, 77, 255));
    EXPECT_EQ(testing::user_error_of([&] { doc.decode_image(g.xref, 0, 799); }), "原图过大，保留页面提取");
    // With 0, the value passed for the grey image that has no mask, the checks below would say
    // nothing about masks.
    ASSERT_NE(m.smask, 0);
    EXPECT_EQ(cv::norm(doc.decode_image(m.xref, m.smask, 800), rgba, cv::NORM_INF), 0);
    EXPECT_EQ(testing::user_error_of([&] { doc.decode_image(m.xref, m.smask, 799); }), "原图过大，保留页面提取");
}

// A region view as region extraction made it before restoration existed: the page rendering of the region.
struct RegionFixture {
    testing::TempDir dir;
    model::Project project;
    model::View view{.image = "", .source = ""};

    // The default region is where `200 0 0 100 100 500` puts its photo on the page. At scale 3 the
    // view holds 600 × 300 rendered pixels against 400 × 200 in the image, so a replaced picture
    // shows by its size alone.
    explicit RegionFixture(const MakerPage& page, PdfRect region = {100, 200, 300, 300}, double scale = 3.0)
    {
        testing::write_pdf(dir / "a.pdf", {page});
        // restore_view reads the PDF from this path, kept as `native`; cases below delete or
        // redirect it, while `source` names the first file.
        const std::string native = project.stash(dir / "a.pdf");
        const PdfDocument doc(native);
        view = model::View{.image = project.png(doc.page(0).render(scale, region).rgba), .source = (dir / "a.pdf").string()};
        view.kind = "pdf";
        view.name = "主视图";
        view.px_per_unit = scale;
        view.scale_key = "pdfpage:x:0";
        // What is needed to repeat the extraction: file, digest, page, region and scale. The
        // recovery status starts as unavailable, so the view does not count as restored yet.
        view.meta = {{"native", native}, {"page", 0}, {"region_pdf", {region.x0, region.y0, region.x1, region.y1}},
                     {"render_scale", scale}, {"pdf_source_sha256", model::fingerprint(native)},
                     {"pdf_recovery", {{"schema", 1}, {"status", "unavailable"}, {"reason", "x"}}},
                     {"scale_review", true}};
    }
};

TEST(RestoreView, ReplacesAnUneditedRegionOnce)
{
    RegionFixture f(photo_page("200 0 0 100 100 500"));
    const Json first = restore_view(f.project, f.view);
    EXPECT_EQ(first, (Json{{"changed", true}, {"message", "已按 PDF 内嵌原图恢复“主视图”比例；共同尺度仍需核对，未验证真实几何。"}}));
    const Json& steps = model::steps(f.view);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0]["op"], "PDF原图比例恢复");
    EXPECT_EQ(steps[0]["image"], steps[0]["restore"]);
    EXPECT_EQ(model::image_file_size(steps[0]["image"].get<std::string>()), cv::Size(400, 200));
    EXPECT_EQ(steps[0]["details"]["recovery"], f.view.meta["pdf_recovery"]);
    EXPECT_EQ(f.view.meta["pdf_recovery"]["status"], "native_ratio");
    // The picture now holds the image's own pixels, so the extraction scale of 3, and the
    // px_per_unit and scale_key that went with it, no longer apply.
    EXPECT_EQ(f.view.meta["render_scale"], 1.0);
    EXPECT_EQ(f.view.meta["raster_scale_limit"], 1.0);
    EXPECT_FALSE(f.view.meta.contains("scale_review"));
    EXPECT_FALSE(f.view.px_per_unit);
    EXPECT_EQ(f.view.scale_key, "");
    EXPECT_EQ(f.view.scale_basis, "已恢复内嵌原图比例；共同尺度仍需等比校正");

    fs::remove(f.view.meta["native"].get<std::string>());  // the second answer needs no PDF
    EXPECT_EQ(restore_view(f.project, f.view)["message"], "此视图已保留内嵌原图比例，无需重复修复。");
}

TEST(RestoreView, RefusesAndLeavesTheViewAsItWas)
{
    const std::string edited = "此图已有裁剪、旋转或图像编辑；为保留编辑，未自动替换。";
    const std::string unfit = "缺少可靠的 PDF 原图对应信息，无法自动恢复。";
    const std::string unreadable = "原 PDF 无法读取，无法自动恢复。";
    struct Case {
        const char* name;
        // Applied to a fresh, restorable fixture. An empty message below asks for the closing
        // words alone.
        std::function<void(RegionFixture&)> change;
        std::string message;
    };
    // A crop on a dxf view gets the edit sentence, a mask on one the missing-information sentence:
    // the crop is looked at before the kind, while for a mask the kind decides first.
    // own_steps_not_restored has a step with this operation's name, but its recovery status is
    // still unavailable, so it counts as an edit. A missing, zero or negative scale and the text
    // `inf` are answered alike.
    const Case cases[] = {
        {"angle", [](RegionFixture& f) { f.view.angle = 90; }, edited},
        {"crop", [](RegionFixture& f) { f.view.crop = std::array<double, 4>{0, 0, 5, 5}; }, edited},
        {"perspective", [](RegionFixture& f) { f.view.meta["perspective"] = {{"points", 4}}; }, edited},
        {"mask_only", [](RegionFixture& f) { f.view.mask = "/x/m.png"; }, edited},
        {"own_steps_not_restored", [](RegionFixture& f) { f.view.meta["edit_steps"] = {{{"op", std::string(OP)}}}; }, edited},
        {"dxf_with_mask", [](RegionFixture& f) { f.view.kind = "dxf"; f.view.mask = "/x/m.png"; }, unfit},
        {"dxf_with_crop", [](RegionFixture& f) { f.view.kind = "dxf"; f.view.crop = std::array<double, 4>{0, 0, 5, 5}; }, edited},
        {"no_region", [](RegionFixture& f) { f.view.meta.erase("region_pdf"); }, unfit},
        {"pdf_deleted", [](RegionFixture& f) { fs::remove(f.view.meta["native"].get<std::string>()); }, unreadable},
        {"pdf_is_a_folder", [](RegionFixture& f) { f.view.meta["native"] = f.dir.path().string(); }, unreadable},
        {"pdf_changed", [](RegionFixture& f) { f.view.meta["pdf_source_sha256"] = std::string(64, 'a'); },
         "原 PDF 已变化，不能确认对应关系；未修复。"},
        {"no_scale", [](RegionFixture& f) { f.view.meta.erase("render_scale"); }, "缺少原始提取比例；未修复。"},
        {"zero_scale", [](RegionFixture& f) { f.view.meta["render_scale"] = 0; }, "缺少原始提取比例；未修复。"},
        {"negative_scale", [](RegionFixture& f) { f.view.meta["render_scale"] = -1; }, "缺少原始提取比例；未修复。"},
        {"infinite_scale", [](RegionFixture& f) { f.view.meta["render_scale"] = "inf"; }, "缺少原始提取比例；未修复。"},
        {"one_pixel_differs",
         [](RegionFixture& f) {
             // Flips the lowest bit of one channel in one pixel, the smallest change there is, so
             // the comparison with the fresh rendering has to be exact.
             cv::Mat im = model::read_rgba(f.view.image);
             im.at<cv::Vec4b>(3, 3)[0] ^= 1;
             f.view.image = f.project.png(im);
         },
         "现有图像与原 PDF 提取结果不一致，保留当前图像；未修复。"},
        {"one_pixel_smaller",
         [](RegionFixture& f) {
             // One column less and no remaining pixel altered, so the sizes must be compared too.
             cv::Mat im = model::read_rgba(f.view.image);
             f.view.image = f.project.png(im(cv::Rect(0, 0, im.cols - 1, im.rows)).clone());
         },
         "现有图像与原 PDF 提取结果不一致，保留当前图像；未修复。"},
        {"bad_page", [](RegionFixture& f) { f.view.meta["page"] = 7; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegionFixture f(photo_page("200 0 0 100 100 500"));
        c.change(f);
        // Copied after the change and before the call, so the comparison at the end shows that a
        // refusal leaves the view alone, metadata included.
        const model::View before = f.view;
        const Json result = restore_view(f.project, f.view);
        EXPECT_EQ(result["changed"], false);
        if (!c.message.empty())
            EXPECT_EQ(result["message"], c.message);
        else
            EXPECT_TRUE(result["message"].get<std::string>().ends_with("；未修复。")) << result;
        EXPECT_EQ(f.view, before);
    }
    // The recovery's own refusal comes back with the suffix.
    RegionFixture text(photo_page("200 0 0 100 100 500", "BT /F1 12 Tf 150 550 Td (A1) Tj ET"));
    EXPECT_EQ(restore_view(text.project, text.view)["message"], "选区含文字或矢量内容，保留页面可见效果；未修复。");
    // Without a stored digest there is nothing to compare the file with; the restoration goes
    // ahead and fills in the digest of the PDF it used.
    RegionFixture unsigned_view(photo_page("200 0 0 100 100 500"));
    unsigned_view.view.meta.erase("pdf_source_sha256");
    EXPECT_EQ(restore_view(unsigned_view.project, unsigned_view.view)["changed"], true);
    EXPECT_EQ(unsigned_view.view.meta["pdf_source_sha256"], model::fingerprint(unsigned_view.view.meta["native"].get<std::string>()));
}

}  // namespace
}  // namespace korvex::sources
