// The perspective dialog on a camera photo warped by a known homography: the corners dragged onto the warped
// face with real events straighten it back; then the preview's states, the three endings, the ratio modes, the
// start corners, and the reference-line controls of both sides.
#include "app/raster/perspective_dialog.h"

#include "app/model/image_codec.h"
#include "app/model/rectify.h"
#include "app/raster/perspective_guides.h"
#include "app/raster/photo_ui.h"
#include "tests/corrections/dialog_input.h"
#include "tests/support/hang_guard.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace korvex::raster::perspective_dialog_test {
namespace {

using korvex::testing::enter;
using korvex::testing::settle;

// The face: a textured 200 x 150 piece of a camera photo. Shot at an angle: warped onto QUAD of a grey 320 x 240 frame.
const std::vector<cv::Point2f> FACE{{0, 0}, {200, 0}, {200, 150}, {0, 150}};
const std::vector<cv::Point2f> QUAD{{60, 40}, {262, 57}, {281, 212}, {44, 188}};

struct PhotoView {
    testing::TempDir tmp;
    model::View view;

    explicit PhotoView(const cv::Mat& image)
    {
        model::write_png(image, tmp / "view.png");
        view.image = (tmp / "view.png").string();
        view.source = view.image;
    }
};

cv::Mat face()
{
    const cv::Mat photo = model::read_rgba(testing::fixtures_dir() / "photos" / "Landscape_1.jpg");
    return photo(cv::Rect(800, 450, 200, 150)).clone();
}

cv::Matx33d face_to_photo()
{
    return cv::getPerspectiveTransform(FACE, QUAD);
}

cv::Mat oblique_photo(const cv::Mat& flat)
{
    cv::Mat photo;
    cv::warpPerspective(flat, photo, face_to_photo(), {320, 240}, cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                        cv::Scalar(90, 90, 90, 255));
    return photo;
}

cv::Mat opaque(int w, int h)
{
    cv::Mat image(h, w, CV_8UC4, cv::Scalar(180, 170, 160, 255));
    cv::rectangle(image, {w / 4, h / 4}, {3 * w / 4, 3 * h / 4}, cv::Scalar(40, 60, 200, 255), cv::FILLED);
    return image;
}

bool wait_ready(PerspectiveDialog& dialog)
{
    return QTest::qWaitFor([&] { return !dialog.timer->isActive() && dialog.apply_button->isEnabled(); },
                           korvex::testing::HANG_MS);
}

bool wait_settled(PerspectiveDialog& dialog)
{
    QTest::qWait(20);
    return QTest::qWaitFor([&] { return !dialog.timer->isActive(); }, korvex::testing::HANG_MS);
}

void open(PerspectiveDialog& dialog)
{
    dialog.resize(1220, 900);
    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    settle();
}

// Drags one corner of the left canvas to `to` (source pixels) with real pointer events.
void drag_corner(PerspectiveDialog& dialog, int index, QPointF to)
{
    PhotoCanvas* canvas = dialog.left;
    QWidget* port = canvas->viewport();
    const QPoint a = canvas->mapFromScene((*canvas->corners)[std::size_t(index)]);
    const QPoint b = canvas->mapFromScene(to);
    QTest::mouseMove(port, a);
    QTest::mousePress(port, Qt::LeftButton, {}, a);
    QTest::mouseMove(port, (a + b) / 2);
    QTest::mouseMove(port, b);
    QTest::mouseRelease(port, Qt::LeftButton, {}, b);
}

void choose_mode(PerspectiveDialog& dialog, int index)
{
    dialog.ratio_mode->setFocus();
    QTest::keyClick(dialog.ratio_mode, index == 1 ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(dialog.ratio_mode->currentIndex(), index);
}

TEST(PerspectiveDialog, StraightensAPhotoShotAtAnAngle)
{
    const cv::Mat flat = face();
    PhotoView v(oblique_photo(flat));
    PerspectiveDialog dialog(v.view);
    open(dialog);
    ASSERT_TRUE(wait_ready(dialog));
    for (int i = 0; i < 4; ++i)
        drag_corner(dialog, i, {QUAD[std::size_t(i)].x, QUAD[std::size_t(i)].y});
    EXPECT_FALSE(dialog.apply_button->isEnabled());  // pending until the preview ran
    choose_mode(dialog, 1);
    enter(dialog.width, 200);
    enter(dialog.height, 150);
    ASSERT_TRUE(wait_ready(dialog));
    EXPECT_EQ(dialog.status->text(), "当前宽高比 1.333 : 1。已采用输入的宽高比例；请核对外形与照片内容。");
    if (const char* shots = std::getenv("KORVEX_PERSPECTIVE_SHOTS"))  // saved there for a look
        dialog.grab().save(QString(shots) + "/perspective_dialog.png");

    QTest::mouseClick(dialog.apply_button, Qt::LeftButton);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.reset_requested);
    ASSERT_TRUE(dialog.result_record);
    const PerspectiveRecord& record = *dialog.result_record;
    EXPECT_EQ(record.ratio_source, "actual");
    EXPECT_DOUBLE_EQ(record.ratio, 200.0 / 150.0);
    // Pointer positions are whole screen pixels: each corner lands within one screen pixel of its target.
    const double slack = 1 / dialog.left->view_scale();
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(record.points[i][0], QUAD[i].x, slack) << i;
        EXPECT_NEAR(record.points[i][1], QUAD[i].y, slack) << i;
    }

    // What the opener will warp: the face comes back upright with its own proportions, pixel for pixel.
    const cv::Mat result = model::rectify(dialog.source, record.points, record.ratio);
    const cv::Matx33d face_to_result =
        model::perspective_geometry(dialog.source, record.points, record.ratio).matrix * face_to_photo();
    auto at = [&](double x, double y) {
        const cv::Vec3d p = face_to_result * cv::Vec3d(x, y, 1);
        return cv::Point2d(p[0] / p[2], p[1] / p[2]);
    };
    const cv::Point2d tl = at(0, 0), tr = at(200, 0), br = at(200, 150), bl = at(0, 150);
    EXPECT_NEAR(tl.y, tr.y, 1.5);
    EXPECT_NEAR(bl.y, br.y, 1.5);
    EXPECT_NEAR(tl.x, bl.x, 1.5);
    EXPECT_NEAR(tr.x, br.x, 1.5);
    EXPECT_NEAR((tr.x - tl.x) / (bl.y - tl.y), 4.0 / 3.0, 0.02);
    cv::Mat map_x(130, 180, CV_32F), map_y(130, 180, CV_32F);
    for (int y = 0; y < 130; ++y)
        for (int x = 0; x < 180; ++x) {
            const cv::Point2d p = at(x + 10, y + 10);
            map_x.at<float>(y, x) = float(p.x);
            map_y.at<float>(y, x) = float(p.y);
        }
    cv::Mat back;
    cv::remap(result, back, map_x, map_y, cv::INTER_LINEAR);
    const cv::Mat inner = flat(cv::Rect(10, 10, 180, 130));
    const double error = cv::norm(back, inner, cv::NORM_L1) / (180.0 * 130 * 4);
    EXPECT_LT(error, 6.0);  // mean level difference after two cubic warps
    // The same comparison against the face shifted by three pixels shows what a wrong correction scores.
    const double shifted = cv::norm(back(cv::Rect(0, 0, 177, 130)), flat(cv::Rect(13, 10, 177, 130)), cv::NORM_L1) /
                           (177.0 * 130 * 4);
    EXPECT_GT(shifted, 3 * error);
}

TEST(PerspectiveDialog, RecordsAreStoredInTheirOwnKeyOrder)
{
    const PerspectiveRecord record{{{0, 0}, {12.5, 0}, {12.5, 9}, {0, 9}}, 1.5, "estimated"};
    EXPECT_EQ(model::json_dumps(record_json(record)),
              R"({"points": [[0.0, 0.0], [12.5, 0.0], [12.5, 9.0], [0.0, 9.0]], "ratio": 1.5, )"
              R"("ratio_source": "estimated"})");
}

TEST(PerspectiveDialog, PreviewSizes)
{
    struct Case {
        cv::Size source, sample;
    };
    for (const Case& c : {Case{{3000, 2000}, {1400, 933}}, Case{{1000, 800}, {1000, 800}},
                          Case{{2800, 1401}, {1400, 700}}, Case{{20000, 1}, {1400, 1}}})
        EXPECT_EQ(preview_size(c.source), c.sample) << c.source;
    EXPECT_DOUBLE_EQ(preview_factor({2800, 1401}), 0.5);
}

TEST(PerspectiveDialog, StartCornersAndFailingPreviews)
{
    {
        PhotoView v(opaque(640, 480));
        PerspectiveDialog dialog(v.view);
        EXPECT_EQ(dialog.default_points, (std::vector<QPointF>{{0, 0}, {639, 0}, {639, 479}, {0, 479}}));
    }
    {
        // Transparent but for (10, 20) up to (110, 70): "重新定位四角" puts a dragged corner back.
        cv::Mat image(120, 160, CV_8UC4, cv::Scalar(0, 0, 0, 0));
        image(cv::Rect(10, 20, 100, 50)).setTo(cv::Scalar(30, 90, 150, 255));
        PhotoView v(image);
        PerspectiveDialog dialog(v.view);
        open(dialog);
        ASSERT_TRUE(wait_ready(dialog));
        const std::vector<QPointF> start{{10, 20}, {109, 20}, {109, 69}, {10, 69}};
        EXPECT_EQ(*dialog.left->corners, start);
        drag_corner(dialog, 2, {100, 60});
        EXPECT_NE(*dialog.left->corners, start);
        QTest::mouseClick(dialog.reset_points, Qt::LeftButton);
        EXPECT_EQ(*dialog.left->corners, start);
        EXPECT_FALSE(dialog.apply_button->isEnabled());
        EXPECT_TRUE(dialog.timer->isActive());
        // The preview frames the visible box: the result is smaller than the whole frame.
        ASSERT_TRUE(wait_ready(dialog));
        EXPECT_LT(dialog.right->image.cols, 160);
    }
    struct Failing {
        cv::Mat image;
        const char* message;
    };
    for (const Failing& c : {Failing{cv::Mat(120, 160, CV_8UC4, cv::Scalar(0, 0, 0, 0)), "当前图片没有可见内容。"},
                             Failing{opaque(1, 1), "四角不能交叉或重合，请按左上、右上、右下、左下排列。"}}) {
        PhotoView v(c.image);
        PerspectiveDialog dialog(v.view);
        open(dialog);
        ASSERT_TRUE(wait_settled(dialog));
        EXPECT_EQ(dialog.status->text(), c.message);
        EXPECT_FALSE(dialog.apply_button->isEnabled());
        EXPECT_FALSE(dialog.result_record);
        QTest::mouseClick(dialog.apply_button, Qt::LeftButton);  // disabled: stays open
        dialog.accept();                                        // and the recheck refuses the same
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.status->text(), c.message);
    }
}

TEST(PerspectiveDialog, RatioModes)
{
    PhotoView v(opaque(300, 200));
    PerspectiveDialog dialog(v.view);
    EXPECT_FALSE(dialog.width->isEnabled());
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    open(dialog);
    ASSERT_TRUE(wait_ready(dialog));
    // The whole 300 x 200 frame: edges 299 and 199.
    EXPECT_EQ(dialog.status->text(), QString::asprintf("当前宽高比 %.3f : 1。", 299.0 / 199.0) +
                                         "按四边估算；如需准确比例，请输入产品正面的实际宽高。");
    EXPECT_EQ(dialog.record().ratio_source, "estimated");

    choose_mode(dialog, 1);
    EXPECT_TRUE(dialog.width->isEnabled() && dialog.height->isEnabled());
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    enter(dialog.width, 150);
    ASSERT_TRUE(wait_ready(dialog));
    EXPECT_EQ(dialog.status->text(), "当前宽高比 1.500 : 1。已采用输入的宽高比例；请核对外形与照片内容。");
    EXPECT_EQ(dialog.record().ratio_source, "actual");

    // A ratio outside 1:50 to 50:1 fails; the last good preview stays on the right.
    const cv::Mat shown = dialog.right->image.clone();
    enter(dialog.width, 100);
    enter(dialog.height, 1);
    ASSERT_TRUE(wait_settled(dialog));
    EXPECT_EQ(dialog.status->text(), "宽高比例应在 1:50 至 50:1 之间。");
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    EXPECT_FALSE(dialog.result_record);
    EXPECT_EQ(cv::norm(dialog.right->image, shown, cv::NORM_INF), 0);

    // Back to the estimate: the boxes are disabled and keep their values.
    choose_mode(dialog, 0);
    EXPECT_FALSE(dialog.width->isEnabled());
    EXPECT_EQ(dialog.height->value(), 1);
    ASSERT_TRUE(wait_ready(dialog));
}

TEST(PerspectiveDialog, Endings)
{
    {
        // Apply right after a drag: the drag counts although its preview had not run yet.
        PhotoView v(opaque(300, 200));
        PerspectiveDialog dialog(v.view);
        open(dialog);
        ASSERT_TRUE(wait_ready(dialog));
        drag_corner(dialog, 1, {250, 30});
        ASSERT_TRUE(dialog.timer->isActive());
        const QPointF dragged = (*dialog.left->corners)[1];
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.timer->isActive());
        ASSERT_TRUE(dialog.result_record);
        EXPECT_EQ(dialog.result_record->points[1], (std::vector<double>{dragged.x(), dragged.y()}));
    }
    {
        // "撤回上次校正" ends accepted even when the corners are invalid.
        PhotoView v(opaque(300, 200));
        v.view.meta["perspective"] = {{"points", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}}};
        PerspectiveDialog dialog(v.view);
        open(dialog);
        ASSERT_TRUE(dialog.clear_button->isEnabled());
        drag_corner(dialog, 0, {299, 0});  // crosses the corners
        QTest::mouseClick(dialog.clear_button, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.reset_requested);
        EXPECT_FALSE(dialog.result_record);
    }
    {
        // "取消" after a good preview: rejected, the record is there but means nothing.
        PhotoView v(opaque(300, 200));
        PerspectiveDialog dialog(v.view);
        open(dialog);
        ASSERT_TRUE(wait_ready(dialog));
        QTest::mouseClick(dialog.cancel_button, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_TRUE(dialog.result_record);
        EXPECT_FALSE(dialog.reset_requested);
    }
    {
        // Escape outside a line drag cancels; no preview fires after the end.
        PhotoView v(opaque(300, 200));
        PerspectiveDialog dialog(v.view);
        open(dialog);
        ASSERT_TRUE(wait_ready(dialog));
        drag_corner(dialog, 0, {20, 20});
        QTest::keyClick(dialog.left->viewport(), Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.timer->isActive());
    }
}

TEST(PerspectiveDialog, FullSizeCheckCanRefuseWhatThePreviewPassed)
{
    // A slight taper that widens the far side about 2.4 times: above 12000 pixels at full size, a quarter of
    // that in the preview.
    PhotoView v(opaque(6000, 4000));
    PerspectiveDialog dialog(v.view);
    dialog.left->corners = std::vector<QPointF>{{2460, 2000}, {3540, 2000}, {3600, 2400}, {2400, 2400}};
    dialog.update_preview();
    ASSERT_TRUE(dialog.result_record) << dialog.status->text().toStdString();
    dialog.accept();
    EXPECT_EQ(dialog.status->text(), "校正后的画布过大，请缩小背景范围或调整四角。");
    EXPECT_TRUE(dialog.result_record);
    EXPECT_TRUE(dialog.apply_button->isEnabled());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST(PerspectiveDialog, ViewButtonsActOnBothSides)
{
    PhotoView v(opaque(300, 200));
    PerspectiveDialog dialog(v.view);
    open(dialog);
    ASSERT_TRUE(wait_ready(dialog));
    QTest::mouseClick(dialog.actual_button, Qt::LeftButton);
    for (PhotoCanvas* canvas : {dialog.left, dialog.right}) {
        EXPECT_NEAR(canvas->view_scale(), 1.0, 1e-9);
        EXPECT_TRUE(canvas->navigation->user_navigated);
    }
    QTest::mouseClick(dialog.fit_button, Qt::LeftButton);
    for (PhotoCanvas* canvas : {dialog.left, dialog.right}) {
        EXPECT_GT(canvas->view_scale(), 1.0);  // a small image is framed larger than life
        EXPECT_FALSE(canvas->navigation->user_navigated);
    }
}

TEST(PerspectiveDialog, RemovalNeedsALastCorrection)
{
    struct Case {
        const char* name;
        model::Json meta;
        bool removable;
    };
    const model::Json correction = {{"op", "透视校正"}, {"image", "a.png"}, {"restore", "a.png"}};
    const model::Json repair = {{"op", "局部修补"}, {"image", "b.png"}, {"restore", "b.png"}};
    for (const Case& c : {Case{"last_step", {{"edit_steps", {repair, correction}}}, true},
                          Case{"later_edit", {{"edit_steps", {correction, repair}}}, false},
                          Case{"stored_record", {{"perspective", {{"points", model::Json::array()}}}}, true},
                          Case{"empty_record", {{"perspective", model::Json::object()}}, false},
                          Case{"none", model::Json::object(), false}}) {
        model::View view;
        view.meta = c.meta;
        EXPECT_EQ(can_remove_correction(view), c.removable) << c.name;
    }
}

TEST(PerspectiveDialog, GuideControlsFollowTheActiveSide)
{
    EXPECT_EQ(guide_summary(0, 0, true, nullptr), "源图 0 · 结果 0");
    const ReferenceLine h{"h", 12.3}, vertical{"v", 40};
    EXPECT_EQ(guide_summary(2, 1, true, &h), "源图 2 · 结果 1 · 源图 Y 12.3px");
    EXPECT_EQ(guide_summary(2, 1, false, &vertical), "源图 2 · 结果 1 · 校正结果 X 40.0px");

    PhotoView v(opaque(300, 200));
    PerspectiveDialog dialog(v.view);
    open(dialog);
    ASSERT_TRUE(wait_ready(dialog));
    EXPECT_EQ(dialog.guide_count->text(), "源图 0 · 结果 0");
    EXPECT_FALSE(dialog.guide_delete->isEnabled());
    EXPECT_FALSE(dialog.guide_clear->isEnabled());

    // A line from the right side's left ruler: the right side becomes the active one.
    PhotoCanvas* canvas = dialog.right;
    QWidget* port = canvas->viewport();
    ImageRuler* ruler = dialog.result_guides->left;
    const QPoint drop(port->width() / 2, port->height() / 2);
    const QPoint grip(14, ruler->mapFromGlobal(port->mapToGlobal(drop)).y());
    QTest::mousePress(ruler, Qt::LeftButton, {}, grip);
    QTest::mouseMove(port, drop);
    QTest::mouseRelease(port, Qt::LeftButton, {}, drop);
    ASSERT_EQ(dialog.result_guides->lines.size(), 1u);
    EXPECT_EQ(dialog.active_guides, dialog.result_guides);
    const double x = dialog.result_guides->lines[0]->position;
    EXPECT_EQ(dialog.guide_count->text(), "源图 0 · 结果 1 · 校正结果 X " + QString::asprintf("%.1f", x) + "px");
    EXPECT_TRUE(dialog.guide_delete->isEnabled());
    if (const char* shots = std::getenv("KORVEX_PERSPECTIVE_SHOTS"))
        dialog.grab().save(QString(shots) + "/perspective_guides.png");

    // Hidden: no detail, no deleting, but clearing stays possible.
    QTest::mouseClick(dialog.guide_visibility, Qt::LeftButton);
    EXPECT_EQ(dialog.guide_count->text(), "源图 0 · 结果 1");
    EXPECT_FALSE(dialog.guide_delete->isEnabled());
    EXPECT_TRUE(dialog.guide_clear->isEnabled());
    QTest::mouseClick(dialog.guide_visibility, Qt::LeftButton);

    // A press on the left side makes it active; "删除选中" then acts there only.
    QTest::mouseClick(dialog.left->viewport(), Qt::RightButton, {}, {5, 5});
    EXPECT_EQ(dialog.active_guides, dialog.guides);
    EXPECT_FALSE(dialog.guide_delete->isEnabled());
    QTest::mouseClick(dialog.guide_clear, Qt::LeftButton);
    EXPECT_TRUE(dialog.result_guides->lines.empty());
    EXPECT_EQ(dialog.guide_count->text(), "源图 0 · 结果 0");
}

TEST(PerspectiveDialog, ClosingDuringALineDragDropsTheLine)
{
    PhotoView v(opaque(300, 200));
    PerspectiveDialog dialog(v.view);
    open(dialog);
    ASSERT_TRUE(wait_ready(dialog));
    QWidget* port = dialog.left->viewport();
    const QPoint drop(port->width() / 2, port->height() / 3);
    QTest::mousePress(dialog.guides->top, Qt::LeftButton, {}, {drop.x(), 14});
    QTest::mouseMove(port, drop);
    ASSERT_TRUE(dialog.guides->dragging());
    // Escape during the drag only ends the drag.
    QTest::keyClick(dialog.guides->top, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.guides->lines.empty());
    QTest::mouseRelease(port, Qt::LeftButton, {}, drop);

    QTest::mousePress(dialog.guides->top, Qt::LeftButton, {}, {drop.x(), 14});
    QTest::mouseMove(port, drop);
    ASSERT_TRUE(dialog.guides->dragging());
    dialog.close();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialog.guides->lines.empty());
    EXPECT_FALSE(dialog.guides->alive());
    EXPECT_FALSE(dialog.result_guides->alive());
    EXPECT_EQ(dialog.left->reference_guides, nullptr);
    EXPECT_FALSE(dialog.timer->isActive());
}

}  // namespace
}  // namespace korvex::raster::perspective_dialog_test
