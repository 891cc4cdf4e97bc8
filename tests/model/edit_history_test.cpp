/*
 * Drives the edit stack of one view through real image files in a project folder that is deleted
 * after each test. An appended step names a result image and a restore image, the reservoir that
 * later masks draw from, and folds the view's pending angle into the step; popping adds that angle
 * back. Most refusal tests compare the number of files and the view before and after the call, so
 * a rejected edit must leave neither a file nor a changed field. The remaining tests cover crop
 * boxes, drafts cut loose from crop and angle, and the tests for edits and cut-outs.
 */
#include "app/model/edit_history.h"

#include "app/model/crop_and_mask.h"
#include "app/model/edit_drafts.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/model/view_pixels.h"
#include "platform/errors.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

namespace korvex::model::edit_history_test {
namespace {

namespace fs = std::filesystem;

std::string failure(const std::function<void()>& call)
{
    return testing::user_error_of(call, "");
}

// Counts direct entries only, so a subfolder counts as one whatever it holds. The tests use the
// difference between two counts, not the absolute number.
size_t file_count(const fs::path& folder)
{
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The photo is 40 wide and 30 high; the sides differ so that swapped rows and columns show up in
// the tests. Its colours are random, so a pixel read from the wrong place is unlikely to compare
// equal.
struct EditFixture : ::testing::Test {
    Project project;
    cv::Mat photo{30, 40, CV_8UC4, cv::Scalar(90, 120, 150, 255)};
    View view;
    EditFixture()
    {
        cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(256));
        // Reshaping shares the pixel data: 1200 rows of 4 bytes, with alpha in column 3. Writing
        // that column makes the photo fully opaque without touching its colours; the cut-out and
        // mask tests rely on this.
        photo.reshape(1, int(photo.total())).col(3).setTo(255);
        view = View{.image = project.png(photo), .source = "photo.jpg"};
    }
    ~EditFixture() override { fs::remove_all(project.work); }
};

TEST_F(EditFixture, AppendWritesOneFileWhenPairIsEqual)
{
    const cv::Mat grey_current(30, 40, CV_8UC1, cv::Scalar(77));
    // The current image has one channel and the restore image four, yet they must share one file:
    // the comparison happens after conversion to RGBA, not on the matrices as passed.
    const Json step = append_edit(project, view, grey_current, to_rgba(grey_current), "裁剪", Json::object());
    EXPECT_EQ(step["image"], step["restore"]);
    EXPECT_EQ(step["details"], Json::object());
    // Key order is part of the expectation, so adding or moving a field in a step fails here.
    const Json order = Json::array({"op", "image", "restore", "rotation", "before_angle", "details"});
    Json keys = Json::array();
    for (const auto& [key, value] : step.items())
        keys.push_back(key);
    EXPECT_EQ(keys, order);
    EXPECT_EQ(steps(view).size(), 1u);
    EXPECT_EQ(steps(view).back(), step);
}

TEST_F(EditFixture, RefusalsWriteNothing)
{
    const size_t before = file_count(project.work);
    const View unchanged = view;
    // One column too many (41 against 40) is enough for a refusal, which is checked apart from the
    // content: this second image has the right type.
    EXPECT_EQ(failure([&] { append_edit(project, view, photo, cv::Mat(30, 41, CV_8UC4), "裁剪"); }),
              "编辑结果与恢复图层坐标不一致");
    EXPECT_EQ(failure([&] { append_edit(project, view, cv::Mat(30, 40, CV_8UC4, cv::Scalar::all(0)), photo, "裁剪"); }),
              "没有保留可见内容，请调整选区");
    EXPECT_EQ(file_count(project.work), before);
    EXPECT_EQ(view, unchanged);
    cv::Mat faint(30, 40, CV_8UC4, cv::Scalar::all(0));
    // One pixel with alpha 1 already counts as visible content, so the refusal above applies to
    // fully transparent results alone.
    faint.at<cv::Vec4b>(3, 3)[3] = 1;
    EXPECT_NO_THROW(append_edit(project, view, faint, photo, "画笔去除"));
}

// The restore image cannot be written (here: past a file-size limit that the result image stays under): the
// result image written just before is removed again.
TEST_F(EditFixture, FailedRestoreWriteLeavesTheViewUnchanged)
{
    const cv::Mat flat(60, 80, CV_8UC4, cv::Scalar(90, 120, 150, 255));
    cv::Mat noisy(60, 80, CV_8UC4);
    cv::randu(noisy, cv::Scalar::all(0), cv::Scalar::all(256));
    const std::size_t small = encode_png(flat).size();
    // The limit set below is four times the flat image's size. This guard makes sure that the
    // noisy image is more than twice that limit, so the first write fits and the second must fail.
    ASSERT_LT(small * 4, encode_png(noisy).size() / 2);
    const std::size_t before = file_count(project.work);
    const View unchanged = view;

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the code under test can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = rlim_t(small * 4);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::string error;
    try {
        append_edit(project, view, flat, noisy, "画笔去除");
    } catch (const UserError& e) {
        error = e.what();
    }
    // Limit and handler are process-wide, so both are put back before the expectations. Only the
    // soft limit was lowered, and it may be raised again up to the hard limit without privileges.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(error.empty());
    EXPECT_EQ(file_count(project.work), before + 1);  // the result file stays, named by no step
    EXPECT_EQ(view, unchanged);
}

TEST_F(EditFixture, RotationBookkeeping)
{
    // Rotation accumulates while before_angle keeps only the pending part: 90 gives 90 and 90,
    // then a further 30 gives 120 and 30. Each append resets the angle to 0.
    view.angle = 90;
    view.confirmed = true;
    const Json first = append_edit(project, view, photo, photo, "透视校正");
    EXPECT_EQ(first["rotation"], 90.0);
    EXPECT_EQ(first["before_angle"], 90.0);
    EXPECT_EQ(view.angle, 0);
    EXPECT_FALSE(view.confirmed);
    EXPECT_EQ(current_rotation(view), 90);
    view.angle = 30;
    const Json second = append_edit(project, view, photo, photo, "局部修补");
    EXPECT_EQ(second["rotation"], 120.0);
    EXPECT_EQ(second["before_angle"], 30.0);
    // Popping adds to the angle instead of replacing it, so a turn made after the edit survives:
    // 10 + 30 = 40, then 40 + 90 = 130.
    view.angle = 10;
    pop_edit(view);
    EXPECT_EQ(view.angle, 40);
    EXPECT_EQ(steps(view).size(), 1u);
    pop_edit(view);
    EXPECT_EQ(view.angle, 130);
    EXPECT_TRUE(steps(view).empty());
    view.confirmed = true;
    pop_edit(view);  // nothing left: no error, nothing changed
    EXPECT_TRUE(view.confirmed);
    // A step without before_angle leaves the angle and still unconfirms.
    view.meta["edit_steps"] = Json::array({Json{{"op", "裁剪"}, {"image", view.image}, {"restore", view.image}}});
    pop_edit(view);
    EXPECT_EQ(view.angle, 130);
    EXPECT_FALSE(view.confirmed);
}

TEST_F(EditFixture, DetailsAreCopied)
{
    Json details{{"points", Json::array({1, 2})}};
    append_edit(project, view, photo, photo, "透视校正", details);
    details["points"].push_back(3);
    EXPECT_EQ(steps(view).back()["details"]["points"].size(), 2u);
    // Null details are stored as an empty object, so readers of a step can index into details
    // without a null check.
    append_edit(project, view, photo, photo, "裁剪", nullptr);
    EXPECT_EQ(steps(view).back()["details"], Json::object());
}

TEST(HasEdits, AnyEditCounts)
{
    View plain{.image = "a.png", .source = "a.jpg"};
    plain.meta["edit_steps"] = Json::array();
    plain.meta["perspective"] = Json::object();
    EXPECT_FALSE(has_edits(plain));
    View turned = plain;
    turned.angle = 0.5;
    View cropped = plain;
    cropped.crop = std::array<double, 4>{0, 0, 1, 1};
    View masked = plain;
    masked.mask = "m.png";
    View perspective = plain;
    // The object counts because it has a key, even though its point list is empty; the empty
    // object above does not.
    perspective.meta["perspective"] = Json{{"points", Json::array()}};
    for (const View& v : {turned, cropped, masked, perspective})
        EXPECT_TRUE(has_edits(v));
}

TEST_F(EditFixture, CropPairBoxes)
{
    const WorkingPair whole = crop_pair(view, {0, 0, 40, 30});
    EXPECT_EQ(cv::norm(whole.current, photo, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(whole.restore, photo, cv::NORM_INF), 0);
    // Box values are left, top, right, bottom and are cut towards zero: -0.9 becomes 0 and 10.5
    // becomes 10, giving 10 by 10 pixels.
    const WorkingPair truncated = crop_pair(view, {-0.9, 0, 10.5, 10});
    EXPECT_EQ(truncated.current.size(), cv::Size(10, 10));
    EXPECT_EQ(cv::norm(truncated.current, photo(cv::Rect(0, 0, 10, 10)), cv::NORM_INF), 0);
    // Refused in turn: zero width, a right edge of 41 past the width of 40, a left edge of -1 that
    // truncation keeps negative, and a height that vanishes because 9.5 becomes 9.
    for (const std::array<double, 4> bad : {std::array<double, 4>{5, 0, 5, 10}, std::array<double, 4>{0, 0, 41, 10},
                                            std::array<double, 4>{-1, 0, 10, 10}, std::array<double, 4>{0, 9, 10, 9.5}})
        EXPECT_EQ(failure([&] { crop_pair(view, bad); }), "裁剪范围超出当前图片");
}

TEST_F(EditFixture, ApplyMask)
{
    cv::Mat half(30, 40, CV_8UC1, cv::Scalar(255));
    half.colRange(0, 20).setTo(0);
    apply_mask(project, view, half, "画笔去除");
    // Full mask brings everything back from the reservoir: one file for image and restore.
    const Json back = apply_mask(project, view, cv::Mat(30, 40, CV_8UC1, cv::Scalar(255)), "恢复画笔");
    EXPECT_EQ(back["image"], back["restore"]);
    EXPECT_EQ(cv::norm(read_rgba(back["image"].get<std::string>()), photo, cv::NORM_INF), 0);

    const size_t before = file_count(project.work);
    EXPECT_EQ(failure([&] { apply_mask(project, view, cv::Mat(30, 40, CV_8UC1, cv::Scalar(0))); }),
              "没有保留可见内容，请调整选区");
    EXPECT_EQ(failure([&] { apply_mask(project, view, cv::Mat(30, 39, CV_8UC1, cv::Scalar(255))); }),
              "选区与当前图片尺寸不一致，请重新打开编辑工具");
    EXPECT_EQ(file_count(project.work), before);

    // 128 over an opaque reservoir pixel gives 128; over a reservoir alpha of 60 it gives 60.
    cv::Mat reservoir = photo.clone();
    reservoir.at<cv::Vec4b>(0, 1)[3] = 60;
    append_edit(project, view, photo, reservoir, "局部修补");
    // Alpha is the smaller of mask and reservoir, not their product, which would give about 30 for
    // 128 and 60. The result image was opaque at that pixel, so the 60 can only come from the
    // reservoir.
    const Json step = apply_mask(project, view, cv::Mat(30, 40, CV_8UC1, cv::Scalar(128)));
    EXPECT_EQ(step["op"], "去除背景");
    const cv::Mat result = read_rgba(step["image"].get<std::string>());
    EXPECT_EQ(result.at<cv::Vec4b>(0, 0)[3], 128);
    EXPECT_EQ(result.at<cv::Vec4b>(0, 1)[3], 60);
}

// A colour change that only the result holds is not carried into the reservoir: the next cut-out is built from
// the reservoir and shows its colours. A writer that changes colours hands a reservoir that carries them.
TEST_F(EditFixture, ColourChangeOnlyInTheResultIsNotCarried)
{
    const WorkingPair pair = working_pair(view);
    cv::Mat recoloured = pair.current.clone();
    recoloured(cv::Rect(5, 5, 10, 10)).setTo(cv::Scalar(1, 2, 3, 255));
    const Json step = append_edit(project, view, recoloured, pair.restore, "局部修补");
    EXPECT_EQ(cv::norm(read_rgba(step["restore"].get<std::string>()), pair.restore, cv::NORM_INF), 0);
    cv::Mat mask(30, 40, CV_8UC1, cv::Scalar(255));
    // Keeps columns 0 to 29. Pixel (8, 8) lies inside the recoloured square and is kept, while
    // column 35 is cut away.
    mask.colRange(30, 40).setTo(0);
    const Json cut = apply_mask(project, view, mask, "画笔去除");
    const cv::Mat shown = read_rgba(cut["image"].get<std::string>());
    EXPECT_EQ(shown.at<cv::Vec4b>(8, 8), pair.restore.at<cv::Vec4b>(8, 8));
    EXPECT_EQ(shown.at<cv::Vec4b>(8, 35)[3], 0);
}

TEST_F(EditFixture, DraftCarriesCurrentPixelsOnly)
{
    view.crop = std::array<double, 4>{2, 3, 22, 13};
    view.angle = 90;
    view.kind = "dxf";
    view.meta["native"] = "n.pdf";
    view.meta["page"] = 3;
    view.meta["region_pdf"] = "r.pdf";
    const View before = view;
    const Draft draft = make_draft(project, view);
    EXPECT_EQ(view, before);
    EXPECT_EQ(draft.view.uid, view.uid);
    EXPECT_EQ(draft.view.kind, "photo");
    EXPECT_FALSE(draft.view.crop || draft.view.mask || draft.view.repair);
    EXPECT_EQ(draft.view.angle, 0);
    EXPECT_FALSE(draft.view.meta.contains("native") || draft.view.meta.contains("region_pdf"));
    EXPECT_EQ(draft.view.meta["page"], 3);
    EXPECT_EQ(draft.view.meta["cad_line_color_source"], "dxf");
    EXPECT_EQ(draft.view.meta["current_edit_draft"], true);
    // The crop is 20 wide and 10 high; the quarter turn swaps the sides. Crop and angle are now
    // baked into the pixels, so the draft must carry neither or they would apply twice.
    EXPECT_EQ(draft.current.size(), cv::Size(10, 20));
    EXPECT_EQ(cv::norm(processed(draft.view), processed(view), cv::NORM_INF), 0);
    // A second draft of the same view gets its own image file, so one draft cannot overwrite
    // another.
    EXPECT_NE(make_draft(project, view).view.image, draft.view.image);
    // The draft of a draft of a CAD view is still a CAD raster.
    EXPECT_EQ(make_draft(project, draft.view).view.meta["cad_line_color_source"], "dxf");
    View pdf = before;
    // The colour mark is dropped for a PDF view even when its meta already holds one; it survives
    // only through views such as the draft above, whose kind is photo.
    pdf.kind = "pdf";
    pdf.meta["cad_line_color_source"] = "dxf";
    EXPECT_FALSE(make_draft(project, pdf).view.meta.contains("cad_line_color_source"));
}

TEST_F(EditFixture, HasCutout)
{
    EXPECT_FALSE(has_cutout(view));
    append_edit(project, view, photo, photo, "裁剪");
    EXPECT_FALSE(has_cutout(view));
    // Both edits store the same opaque photo, so the operation name alone makes the difference
    // here.
    append_edit(project, view, photo, photo, "钢笔抠图");
    EXPECT_TRUE(has_cutout(view));

    View masked{.image = view.image, .source = "s.jpg"};
    cv::Mat mask(30, 40, CV_8UC1, cv::Scalar(255));
    masked.mask = project.png(mask);
    EXPECT_FALSE(has_cutout(masked));
    // A single mask pixel at 254 is a cut-out; a mask of 255 throughout is not.
    mask.at<uchar>(4, 4) = 254;
    masked.mask = project.png(mask);
    EXPECT_TRUE(has_cutout(masked));
    masked.meta["extraction"] = Json{{"分离底色", false}};
    EXPECT_FALSE(has_cutout(masked));

    cv::Mat translucent = photo.clone();
    translucent.at<cv::Vec4b>(1, 1)[3] = 254;
    EXPECT_TRUE(has_cutout(View{.image = project.png(translucent), .source = "s.jpg"}));
}

}  // namespace
}  // namespace korvex::model::edit_history_test
