/*
 * Checks the way of a photo into a project and the picture analysis around it. import_photo writes
 * its files to the project's work folder and returns a view with warnings and metadata, comparing
 * it with the views already in the project; the caller has to add it. The remaining tests work on
 * pictures drawn in memory: region suggestions, background masks, and the margins of exported
 * images. Expected boxes and margins follow from the pixels each test sets.
 */
#include "app/model/photo_import.h"

#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/model/proposals.h"
#include "app/model/export_padding.h"
#include "platform/errors.h"
#include "platform/path_text.h"
#include "tests/support/test_support.h"
#include "tests/support/work_project.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace korvex::model {
namespace {

namespace fs = std::filesystem;

const char* const REVIEW = "方向、比例及产品状态待核对";
const char* const DUPLICATE = "检测到相同源文件，已保留，请核对是否重复";
const char* const NAME_GUESSED = "视图名称来自文件名，仅作建议，需核对实际方向";

// The destructor body runs before the members are destroyed, so project.work is still readable
// when its folder is removed. The source files go with their own temporary folder.
struct ImportFixture : ::testing::Test {
    testing::TempDir sources;
    Project project;
    ~ImportFixture() override { fs::remove_all(project.work); }
    fs::path copy_photo(const std::string& fixture, const std::string& name)
    {
        fs::copy_file(testing::fixtures_dir() / "photos" / fixture, sources / name);
        return sources / name;
    }
};

TEST_F(ImportFixture, CameraPhotoBecomesAnUprightView)
{
    const fs::path file = copy_photo("Landscape_6.jpg", "产品A_左视图.JPG");
    const View view = import_photo(project, file);
    EXPECT_EQ(view.kind, "photo");
    EXPECT_FALSE(view.lineart);
    EXPECT_EQ(view.name, "左视图");
    EXPECT_EQ(view.source, fs::canonical(file).string());
    EXPECT_EQ(view.warnings, (std::vector<std::string>{REVIEW, NAME_GUESSED}));
    EXPECT_EQ(fs::path(view.image).parent_path(), project.work);
    EXPECT_EQ(read_rgba(view.image).size(), cv::Size(1800, 1200));  // stored 1200 x 1800, orientation 6
    Json keys = Json::array();
    for (const auto& [key, value] : view.meta.items())
        keys.push_back(key);
    EXPECT_EQ(keys, Json::array({"pixels", "dpi", "mode", "format", "orientation", "icc", "sha256", "suggested_type",
                                 "native", "image_background"}));
    // The metadata keeps the size as stored in the file, while the working image above is already
    // turned, so the two sides are swapped.
    EXPECT_EQ(view.meta["pixels"], Json::array({1200, 1800}));
    EXPECT_EQ(view.meta["orientation"], 6);
    EXPECT_EQ(view.meta["sha256"], fingerprint(file));
    EXPECT_EQ(view.meta["suggested_type"], "photo");
    EXPECT_EQ(view.meta["image_background"], "white");
    const fs::path native = view.meta["native"].get<std::string>();
    EXPECT_EQ(native.extension(), ".jpg");
    EXPECT_EQ(fingerprint(native), fingerprint(file));
    EXPECT_TRUE(project.views.empty());  // the caller adds it
}

TEST_F(ImportFixture, NamesDuplicatesAndBackground)
{
    const cv::Mat small(30, 40, CV_8UC3, cv::Scalar(90, 60, 30));
    testing::write_text(sources / "主视图与后视图.png", encode_png(small));
    fs::copy_file(sources / "主视图与后视图.png", sources / "左视.png");
    const View first = import_photo(project, sources / "主视图与后视图.png");
    EXPECT_EQ(first.name, "主视图");  // the order of the standard names decides, not the position
    // Duplicates are looked for among the project's views, so without this line the second import
    // would have nothing to match.
    project.views.push_back(first);
    project.image_backgrounds = Json{{"image_background", "transparent"}};
    const View second = import_photo(project, sources / "左视.png");  // same bytes, another name
    // The file name holds only part of a standard view name, which is not enough for a guess; the
    // placeholder is used and the warning about guessed names is absent.
    EXPECT_EQ(second.name, "待核对视图");
    EXPECT_EQ(second.warnings, (std::vector<std::string>{REVIEW, DUPLICATE}));
    EXPECT_EQ(second.meta["image_background"], "white");
    EXPECT_EQ(project.views.front().warnings, first.warnings);
}

TEST_F(ImportFixture, LineDrawingAndUnreadableFiles)
{
    cv::Mat drawing(400, 600, CV_8UC3, cv::Scalar::all(255));
    cv::rectangle(drawing, {100, 100}, {500, 300}, cv::Scalar::all(0), 3);
    cv::circle(drawing, {300, 200}, 60, cv::Scalar::all(0), 2);
    testing::write_text(sources / "plan.png", encode_png(drawing));
    const View line = import_photo(project, sources / "plan.png");
    EXPECT_EQ(line.meta["suggested_type"], "line");
    // The detected type is only a suggestion: the view itself is not switched to line art.
    EXPECT_FALSE(line.lineart);
    EXPECT_EQ(line.meta["dpi"], nullptr);
    testing::write_text(sources / "broken.jpg", "not a picture");
    // A failed import must leave no file behind in the work folder, so its entries are counted
    // before and after.
    const size_t before = size_t(std::distance(fs::directory_iterator(project.work), fs::directory_iterator()));
    EXPECT_THROW(import_photo(project, sources / "broken.jpg"), UserError);
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(project.work), fs::directory_iterator())), before);
}

// A name in GBK (as archives made on Chinese systems carry) is no UTF-8: the source is stored so that the project
// saves and the name reads back byte for byte.
TEST_F(ImportFixture, NameInALegacyEncodingIsKeptAndTheProjectSaves)
{
    const fs::path file = copy_photo("Landscape_1.jpg", "\xD5\xD5\xC6\xAC.jpg");  // "照片"
    const std::vector<View> views{import_photo(project, file)};
    // The stored source is an encoded form of the name, so it has to go through text_path to
    // become a usable path again.
    EXPECT_EQ(platform::text_path(views.at(0).source), fs::canonical(file));
    project.views = views;
    EXPECT_EQ(testing::source_after_saving(project, sources.path()), fs::canonical(file));
}

TEST(AutoRegions, SuggestionsInReadingOrder)
{
    cv::Mat page(800, 1000, CV_8UC3, cv::Scalar::all(255));
    page(cv::Rect(100, 200, 10, 10)).setTo(cv::Scalar::all(0));
    // Dilated by 9: x 91..118, y 191..218; margin 2 -> [89, 189, 121, 221].
    EXPECT_EQ(auto_regions(page), (std::vector<cv::Rect>{cv::Rect(89, 189, 32, 32)}));

    cv::Mat speck(800, 1000, CV_8UC3, cv::Scalar::all(255));
    speck.at<cv::Vec3b>(0, 0) = {0, 0, 0};  // dilates to 10 x 10 in the corner: below the limits
    EXPECT_TRUE(auto_regions(speck).empty());

    cv::Mat near_white(100, 100, CV_8UC3, cv::Scalar(240, 240, 240));
    EXPECT_TRUE(auto_regions(near_white).empty());
    // One channel at 239 is enough to make a pixel content, even with the others at 255; a uniform
    // 240 above still counts as paper.
    near_white(cv::Rect(40, 40, 5, 5)).setTo(cv::Scalar(239, 255, 255));
    EXPECT_EQ(auto_regions(near_white).size(), 1u);

    // Tops 10 and 45 share the first 50-px band and go by left; top 50 comes after both, though further left.
    cv::Mat bands(400, 800, CV_8UC3, cv::Scalar::all(255));
    // A box starts 9 + 2 = 11 pixels above its mark, from the dilation and the margin: 21 - 11 =
    // 10, 56 - 11 = 45 and 61 - 11 = 50.
    bands(cv::Rect(512, 21, 10, 10)).setTo(cv::Scalar::all(0));   // box top 10
    bands(cv::Rect(312, 56, 10, 10)).setTo(cv::Scalar::all(0));   // box top 45
    bands(cv::Rect(112, 61, 10, 10)).setTo(cv::Scalar::all(0));   // box top 50
    const std::vector<cv::Rect> boxes = auto_regions(bands);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].y, 45);
    EXPECT_EQ(boxes[1].y, 10);
    EXPECT_EQ(boxes[2].y, 50);
}

TEST(AutoRegions, ReducedPagesMapBackToSourcePixels)
{
    cv::Mat page(1400, 2800, CV_8UC3, cv::Scalar::all(255));
    page(cv::Rect(1000, 600, 100, 100)).setTo(cv::Scalar::all(0));
    const std::vector<cv::Rect> boxes = auto_regions(page);
    ASSERT_EQ(boxes.size(), 1u);
    // Found on the half-size thumbnail: the 9-px dilation and 2-px margin become about 22 source pixels a side.
    const cv::Rect& box = boxes[0];
    // The intersection equals the whole square only if the box encloses it completely.
    EXPECT_EQ(box & cv::Rect(1000, 600, 100, 100), cv::Rect(1000, 600, 100, 100));
    EXPECT_NEAR(box.x, 1000 - 22, 3);
    EXPECT_NEAR(box.y, 600 - 22, 3);
    EXPECT_NEAR(box.br().x, 1100 + 22, 3);
    EXPECT_NEAR(box.br().y, 700 + 22, 3);
}

TEST(RemoveBackground, MaskOfTheSourceSize)
{
    // Small pictures keep the test quick: GrabCut's cost grows with the working size.
    cv::Mat photo(200, 300, CV_8UC3, cv::Scalar(30, 160, 40));
    cv::circle(photo, {150, 100}, 50, cv::Scalar(220, 40, 40), cv::FILLED);
    const cv::Mat mask = remove_background(photo);
    ASSERT_EQ(mask.size(), photo.size());
    ASSERT_EQ(mask.type(), CV_8UC1);
    // At this size the mask is strictly 0 or 255. Values in between appear only in the second
    // part, where the mask is scaled back up.
    EXPECT_EQ(cv::countNonZero((mask != 0) & (mask != 255)), 0);
    EXPECT_EQ(mask.at<uchar>(100, 150), 255);
    EXPECT_EQ(mask.at<uchar>(5, 5), 0);

    // 3700 x 120 works at 1800 x 58; the mask comes back to full size with soft edges.
    cv::Mat wide(120, 3700, CV_8UC3, cv::Scalar(30, 160, 40));
    cv::rectangle(wide, {1600, 30}, {2100, 90}, cv::Scalar(220, 40, 40), cv::FILLED);
    const cv::Mat soft = remove_background(wide, cv::Vec4d(1400, 10, 2300, 110));
    // The optional area is given as left, top, right and bottom, not as a width and height; it
    // encloses the rectangle with room to spare.
    ASSERT_EQ(soft.size(), wide.size());
    EXPECT_EQ(soft.at<uchar>(60, 1850), 255);
    EXPECT_EQ(soft.at<uchar>(60, 500), 0);
    EXPECT_GT(cv::countNonZero((soft != 0) & (soft != 255)), 0);
}

TEST(ExportPadding, ValidateAddedPadding)
{
    // Rows come first in cv::Mat: 16 wide and 14 high, which is 12 × 10 of content plus 2 on each
    // side.
    const cv::Mat white(14, 16, CV_8UC3, cv::Scalar::all(255));
    cv::Mat off_white = white.clone();
    off_white.at<cv::Vec3b>(5, 0) = {254, 255, 255};
    // Channels are in red, green, blue order here: 51, 102, 153 is 0x33, 0x66, 0x99, the colour
    // #336699 used below.
    cv::Mat coloured(14, 16, CV_8UC3, cv::Scalar(51, 102, 153));
    cv::Mat coloured_off = coloured.clone();
    coloured_off.at<cv::Vec3b>(13, 7) = {51, 102, 154};
    // The clear border carries an arbitrary colour, as only its alpha may matter for a transparent
    // background.
    cv::Mat clear(14, 16, CV_8UC4, cv::Scalar(9, 200, 3, 0));
    clear(cv::Rect(2, 2, 12, 10)).setTo(cv::Scalar(0, 0, 0, 255));
    const char* const SIZE = "导出边距或画布尺寸异常";
    const char* const STRIPS = "导出四边背景与设置不一致";
    // The negative margin fits the arithmetic, 18 - 2 = 16 and 16 - 2 = 14, so it must be refused
    // for its sign. With margin 0 there are no strips and the key is not looked at. An opaque
    // white picture with an alpha channel still fails for a colour, and keys are case-sensitive.
    const struct {
        const char* name;
        cv::Mat image;
        cv::Size content;
        int margin;
        const char* key;
        const char* message;
    } rows[] = {
        {"white", white, {12, 10}, 2, "white", ""},
        {"margin_0_any_key", white, {16, 14}, 0, "no such key", ""},
        {"negative_margin", white, {18, 16}, -1, "white", SIZE},
        {"one_pixel_wider", white, {11, 10}, 2, "white", SIZE},
        {"pixel_off", off_white, {12, 10}, 2, "white", STRIPS},
        {"rgba_for_colour", to_rgba(white), {12, 10}, 2, "white", STRIPS},
        {"transparent", clear, {12, 10}, 2, "transparent", ""},
        {"rgb_for_transparent", white, {12, 10}, 2, "transparent", STRIPS},
        {"hex_colour", coloured, {12, 10}, 2, "#336699", ""},
        {"hex_colour_off", coloured_off, {12, 10}, 2, "#336699", STRIPS},
        {"unknown_key", white, {12, 10}, 2, "White", "未知背景颜色"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string message;
        try {
            validate_added_padding(row.image, row.content, row.margin, row.key);
        } catch (const UserError& error) {
            message = error.what();
        }
        EXPECT_EQ(message, row.message);
    }
}

TEST(ExportPadding, ObservedMargins)
{
    cv::Mat page(80, 100, CV_8UC3, cv::Scalar::all(255));
    page.at<cv::Vec3b>(20, 10) = {0, 0, 0};
    // The order is left, top, right, bottom: the dark pixel at x 10, y 20 leaves 100 - 1 - 10 = 89
    // on the right and 80 - 1 - 20 = 59 below.
    EXPECT_EQ(observed_margins(page, "white"), (std::array<int, 4>{10, 20, 89, 59}));
    cv::Mat faint(3, 3, CV_8UC3, cv::Scalar::all(255));
    // A difference of 1 per channel still counts as background, and 2 in a single channel is
    // content. validate_added_padding is stricter and refuses a 254.
    faint.at<cv::Vec3b>(1, 1) = {254, 254, 254};
    EXPECT_EQ(observed_margins(faint, "white"), std::nullopt);
    faint.at<cv::Vec3b>(1, 1) = {253, 255, 255};
    EXPECT_EQ(observed_margins(faint, "white"), (std::array<int, 4>{1, 1, 1, 1}));
    // A picture without an alpha channel counts as opaque throughout, so it has no transparent
    // margin on any side.
    EXPECT_EQ(observed_margins(page, "transparent"), (std::array<int, 4>{0, 0, 0, 0}));
    cv::Mat clear(3, 3, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    EXPECT_EQ(observed_margins(clear, "transparent"), std::nullopt);
    // The lowest alpha above zero already makes a pixel content.
    clear.at<cv::Vec4b>(2, 0)[3] = 1;
    EXPECT_EQ(observed_margins(clear, "transparent"), (std::array<int, 4>{0, 2, 2, 0}));
    // Alpha is ignored with a colour: transparent black is content on white.
    cv::Mat hidden(3, 3, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    hidden.at<cv::Vec4b>(0, 2) = {0, 0, 0, 0};
    EXPECT_EQ(observed_margins(hidden, "white"), (std::array<int, 4>{2, 0, 0, 2}));
    EXPECT_THROW(observed_margins(page, "nope"), UserError);
}

}  // namespace
}  // namespace korvex::model
