// The pen dialog on a camera photo: construction, rings drawn with real clicks becoming the preview and the
// result, keep and remove, committing a region and undoing it, the bounded history, and the automatic contour
// job on a picture that already has a cut-out, with a cancel that waits for it.
#include "app/raster/pen_dialog.h"

#include "app/model/image_codec.h"
#include "app/raster/pen_ui.h"
#include "app/raster/image_palette.h"
#include "tests/support/hang_guard.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace korvex::raster::pen_dialog_test {
namespace {

// A 300 x 200 piece of a camera photo as the view's picture; `cut` makes its left third transparent.
struct PhotoView {
    testing::TempDir tmp;
    cv::Mat image;
    model::View view;

    explicit PhotoView(bool cut = false, double alpha = 255)
    {
        image = model::read_rgba(testing::fixtures_dir() / "photos" / "Landscape_1.jpg")(cv::Rect(600, 300, 300, 200))
                    .clone();
        cv::Mat a(image.size(), CV_8UC1, cv::Scalar(alpha));
        if (cut)
            a(cv::Rect(0, 0, 100, 200)).setTo(0);
        cv::insertChannel(a, image, 3);
        model::write_png(image, tmp / "view.png");
        view.image = (tmp / "view.png").string();
        view.source = view.image;
    }
};

struct Shown {
    PenDialog dialog;
    explicit Shown(const model::View& view) : dialog(view)
    {
        dialog.resize(1100, 700);
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(20);  // the deferred first fit
    }
    void click(QPointF scene)
    {
        QTest::mouseClick(dialog.left->viewport(), Qt::LeftButton, {}, dialog.left->mapFromScene(scene));
    }
    // A closed quadrilateral drawn with clicks, closed on its first point.
    void ring(std::initializer_list<QPointF> points)
    {
        for (QPointF p : points)
            click(p);
        click(*points.begin());
    }
    cv::Mat alpha_of_preview()
    {
        cv::Mat alpha;
        cv::extractChannel(dialog.right->image, alpha, 3);
        return alpha;
    }
};

TEST(PenDialog, OpensOnTheViewUnchanged)
{
    PhotoView v;
    v.view.meta["preview_background"] = "#00ff7f";
    Shown s(v.view);
    PenDialog& d = s.dialog;
    EXPECT_EQ(d.windowTitle(), "钢笔抠图 · 可调整轮廓");
    EXPECT_TRUE(d.left->rings.empty());
    EXPECT_TRUE(d.history.empty());
    EXPECT_TRUE(d.last_state);
    EXPECT_TRUE(d.apply_button->isEnabled());
    EXPECT_FALSE(d.continue_button->isEnabled());
    EXPECT_FALSE(d.undo_button->isEnabled());
    EXPECT_EQ(d.status->text(), "先逐点勾边；也可先框选主体，再点击“自动生成轮廓”。");
    EXPECT_EQ(cv::countNonZero(d.result_mask != 255), 0);
    EXPECT_TRUE(d.tools.at("pen")->isChecked());
    EXPECT_EQ(d.left->mode, "pen");
    EXPECT_FALSE(d.existing_cutout);
    // An unlisted preview colour gets its own entry and is the backdrop of both canvases.
    EXPECT_EQ(d.palette->value(), "#00ff7f");
    EXPECT_EQ(d.palette->combo->currentText(), "#00FF7F");
    EXPECT_EQ(d.right->backgroundBrush().color(), QColor("#00ff7f"));
    // A tool button that is already on stays on when clicked again.
    QTest::mouseClick(d.tools.at("pan"), Qt::LeftButton);
    QTest::mouseClick(d.tools.at("pan"), Qt::LeftButton);
    EXPECT_TRUE(d.tools.at("pan")->isChecked());
    EXPECT_FALSE(d.tools.at("pen")->isChecked());
    EXPECT_EQ(d.left->mode, "pan");
}

TEST(PenDialog, ClosedRingsKeepOrRemoveAndTheChoiceUndoes)
{
    PhotoView v;
    Shown s(v.view);
    PenDialog& d = s.dialog;
    s.click({40, 40});
    s.click({200, 40});
    EXPECT_EQ(d.status->text(), "继续点击添加节点，点回起点或按 Enter 闭合。");
    EXPECT_FALSE(d.apply_button->isEnabled());  // an open ring is no result
    s.click({220, 160});
    s.click({40, 40});
    ASSERT_TRUE(d.left->rings[0].closed);
    EXPECT_EQ(d.status->text(), "轮廓已闭合，可拖动节点调整；右图是应用后的结果。");
    const cv::Mat selection = polygon_mask(v.image.size(), d.left->rings);
    EXPECT_EQ(cv::norm(d.result_mask, selection, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(s.alpha_of_preview(), selection, cv::NORM_INF), 0);
    EXPECT_TRUE(d.apply_button->isEnabled());
    EXPECT_TRUE(d.continue_button->isEnabled());
    const std::size_t recorded = d.history.size();

    d.action->setCurrentIndex(1);  // "去除框内"
    EXPECT_EQ(d.history.size(), recorded + 1);
    cv::Mat outside;
    cv::subtract(cv::Scalar(255), selection, outside);
    EXPECT_LE(cv::norm(d.result_mask, outside, cv::NORM_INF), 1);  // 255 - s against floor((255 * (255 - s) + 127) / 255)

    QTest::mouseClick(d.undo_button, Qt::LeftButton);
    EXPECT_EQ(d.action->currentIndex(), 0);
    EXPECT_EQ(d.history.size(), recorded);
    EXPECT_EQ(cv::norm(d.result_mask, selection, cv::NORM_INF), 0);

    // Removing a ring that covers everything leaves nothing: apply and continue refuse.
    d.left->set_rings({PenRing{{{-5, -5}, {305, -5}, {305, 205}, {-5, 205}}, true, 0}});
    d.action->setCurrentIndex(1);
    EXPECT_FALSE(d.apply_button->isEnabled());
    EXPECT_FALSE(d.continue_button->isEnabled());
    EXPECT_EQ(d.status->text(), "当前没有保留内容，请调整轮廓或切换“保留框内 / 去除框内”。");
}

TEST(PenDialog, ContinueCutsIntoTheCommittedResultAndUndoes)
{
    PhotoView v;
    Shown s(v.view);
    PenDialog& d = s.dialog;
    s.ring({{20, 20}, {280, 20}, {280, 180}, {20, 180}});
    const cv::Mat first = d.result_mask.clone();
    const std::vector<PenRing> first_rings = d.left->rings;
    QTest::mouseClick(d.continue_button, Qt::LeftButton);
    EXPECT_TRUE(d.left->rings.empty());
    EXPECT_EQ(cv::norm(d.base, first, cv::NORM_INF), 0);
    EXPECT_EQ(d.status->text(), "已保留当前预览。请勾选下一个区域，可切换“去除框内”删除侧面或孔洞。");

    // A hole cut into the kept region with "去除框内".
    d.action->setCurrentIndex(1);
    s.ring({{100, 60}, {180, 60}, {180, 120}, {100, 120}});
    if (const char* shots = std::getenv("KORVEX_PEN_SHOTS"))  // saved there for a look
        d.grab().save(QString(shots) + "/pen_dialog.png");
    EXPECT_EQ(d.result_mask.at<std::uint8_t>(90, 140), 0);
    EXPECT_EQ(d.result_mask.at<std::uint8_t>(40, 40), 255);
    EXPECT_EQ(d.result_mask.at<std::uint8_t>(5, 5), 0);

    // Undo step by step back to the state before the commit: the old base and the first ring.
    while (!d.left->rings.empty() || d.action->currentIndex() != 0)
        QTest::mouseClick(d.undo_button, Qt::LeftButton);
    QTest::mouseClick(d.undo_button, Qt::LeftButton);
    EXPECT_EQ(d.left->rings, first_rings);
    EXPECT_EQ(cv::countNonZero(d.base != 255), 0);
}

TEST(PenDialog, HistoryKeepsTheLastFortyStates)
{
    PhotoView v;
    Shown s(v.view);
    PenDialog& d = s.dialog;
    for (int i = 0; i < 41; ++i)
        d.action->setCurrentIndex(1 - d.action->currentIndex());
    EXPECT_EQ(d.history.size(), 40u);
    EXPECT_EQ(d.history.front().action, 1);  // the state before the first change is gone
    // The spin box does nothing before an automatic contour.
    d.simplify->setValue(5);
    EXPECT_EQ(d.history.size(), 40u);
}

TEST(PenDialog, TransparentPictureHasNothingToApply)
{
    PhotoView v(false, 0);
    Shown s(v.view);
    EXPECT_TRUE(s.dialog.existing_cutout);
    EXPECT_FALSE(s.dialog.apply_button->isEnabled());
    EXPECT_FALSE(s.dialog.continue_button->isEnabled());
}

TEST(PenDialog, AutomaticContourTracesTheExistingCutOutInsideTheFrame)
{
    PhotoView v(true);
    Shown s(v.view);
    PenDialog& d = s.dialog;
    ASSERT_TRUE(d.existing_cutout);
    // Framed from (50, 30) to (239.5, 149.5): the pixels holding both corners count as inside.
    d.left->box = PhotoBox{50, 30, 239.5, 149.5};
    d.action->setCurrentIndex(1);
    QTest::mouseClick(d.auto_button, Qt::LeftButton);
    ASSERT_TRUE(d.worker);
    EXPECT_EQ(d.status->text(), "正在本机识别轮廓…");
    EXPECT_FALSE(d.apply_button->isEnabled());
    shell::JobThread* running = d.worker;
    d.auto_contour();  // a second start while one runs does nothing
    EXPECT_EQ(d.worker, running);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.worker == nullptr; }, korvex::testing::HANG_MS));

    EXPECT_EQ(d.action->currentIndex(), 0);
    ASSERT_EQ(d.left->rings.size(), 1u);
    // The kept part of the frame: columns 100 to 239, rows 30 to 149.
    cv::Rect bounds = cv::boundingRect(std::vector<cv::Point2f>(d.left->rings[0].points.begin(),
                                                                 d.left->rings[0].points.end()));
    EXPECT_EQ(bounds, cv::Rect(100, 30, 140, 120));
    EXPECT_TRUE(d.apply_button->isEnabled());
    const std::size_t recorded = d.history.size();

    // Re-simplifying replaces the rings and records; an undo brings the previous ones back.
    const std::vector<PenRing> traced = d.left->rings;
    d.left->rings[0].points.pop_back();
    d.simplify->setValue(6);
    EXPECT_EQ(d.history.size(), recorded + 1);
    EXPECT_EQ(d.left->rings, traced);
}

TEST(PenDialog, CancelDuringAJobClosesWhenItEnds)
{
    PhotoView v(true);
    Shown s(v.view);
    PenDialog& d = s.dialog;
    QTest::mouseClick(d.auto_button, Qt::LeftButton);
    ASSERT_TRUE(d.worker);
    QTest::mouseClick(d.cancel_button, Qt::LeftButton);
    if (d.worker) {  // the job may already have ended
        EXPECT_TRUE(d.isVisible());
        EXPECT_FALSE(d.cancel_button->isEnabled());
        EXPECT_EQ(d.status->text(), "正在结束计算，完成后关闭…");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.isVisible(); }, korvex::testing::HANG_MS));
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(d.left->rings.size(), 1u);  // the finished job still delivered
}

}  // namespace
}  // namespace korvex::raster::pen_dialog_test
