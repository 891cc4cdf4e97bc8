// The background removal dialog driven with real clicks: its opening state, the method choice and its history,
// the separation and contour jobs on synthetic products, pen rings, frames, undo and reset, and closing while a
// job runs.
#include "app/raster/background_ui.h"

#include "app/model/image_codec.h"
#include "app/raster/image_palette.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace korvex::raster {
namespace {

// A shaded orange product with a dark handle on a plain light backdrop (or a busy one), written as a view's image.
struct ProductView {
    testing::TempDir tmp;
    cv::Mat rgba;
    cv::Mat truth;
    model::View view;

    explicit ProductView(bool busy = false, const cv::Mat& alpha = {})
    {
        cv::Mat rgb(300, 400, CV_8UC3, cv::Scalar(236, 237, 240));
        if (busy) {
            cv::Mat noise(19, 25, CV_8UC3);
            cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 40, 220);
            cv::resize(noise, rgb, rgb.size(), 0, 0, cv::INTER_CUBIC);
        }
        truth = cv::Mat::zeros(rgb.size(), CV_8UC1);
        const cv::Rect body(120, 80, 150, 140);
        for (int y = body.y; y < body.br().y; ++y)
            rgb(cv::Rect(body.x, y, body.width, 1)).setTo(cv::Scalar(235 - 50 * (y - body.y) / body.height, 120, 30));
        truth(body).setTo(255);
        cv::rectangle(rgb, cv::Rect(270, 130, 30, 40), cv::Scalar(40, 40, 45), 8);
        cv::rectangle(truth, cv::Rect(270, 130, 30, 40), cv::Scalar(255), 8);
        cv::cvtColor(rgb, rgba, cv::COLOR_RGB2RGBA);
        if (!alpha.empty())
            cv::insertChannel(alpha, rgba, 3);
        model::write_png(rgba, tmp / "view.png");
        view.image = (tmp / "view.png").string();
        view.source = view.image;
    }
};

double iou(const cv::Mat& mask, const cv::Mat& truth)
{
    const cv::Mat a = mask > 127, b = truth > 127;
    return double(cv::countNonZero(a & b)) / std::max(1, cv::countNonZero(a | b));
}

struct Dialog {
    explicit Dialog(const model::View& view) : d(view)
    {
        d.resize(1220, 850);
        d.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        QTest::qWait(20);  // the posted fit
    }
    void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // A left click on the working canvas at an image point.
    void press(QPointF at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(d.left->viewport(), button, {}, d.left->mapFromScene(at));
    }
    void drag(QPointF from, QPointF to)
    {
        QWidget* port = d.left->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, d.left->mapFromScene(from));
        QTest::mouseMove(port, d.left->mapFromScene((from + to) / 2));
        QTest::mouseMove(port, d.left->mapFromScene(to));
        QTest::mouseRelease(port, Qt::LeftButton, {}, d.left->mapFromScene(to));
    }
    bool wait_job() { return testing::wait_until([&] { return d.worker == nullptr; }); }
    QString status() const { return d.status->text(); }

    BackgroundDialog d;
};

TEST(BackgroundDialog, OpensWithNothingChosen)
{
    ProductView product;
    Dialog ui(product.view);
    BackgroundDialog& d = ui.d;
    EXPECT_EQ(d.windowTitle(), "去除背景 · 智能分离与钢笔抠图");
    EXPECT_EQ(d.objectName(), "photoEditDialog");
    EXPECT_TRUE(d.method.isEmpty());
    EXPECT_FALSE(d.method_buttons.at("smart")->isChecked());
    EXPECT_FALSE(d.method_buttons.at("pen")->isChecked());
    EXPECT_TRUE(d.smart_bar->isHidden());
    EXPECT_TRUE(d.pen_bar->isHidden());
    EXPECT_TRUE(d.tools.at("rect")->isHidden());
    EXPECT_TRUE(d.tools.at("pen")->isHidden());
    EXPECT_TRUE(d.tools.at("pan")->isChecked());
    EXPECT_EQ(d.left->mode, "pan");
    EXPECT_EQ(ui.status(), "尚未进行分离，请先选择处理方式。");
    EXPECT_EQ(d.hint->text(), "请选择一种去背景方式。智能分离需要点击“开始分离”；钢笔抠图可直接沿产品边缘连线。");
    EXPECT_TRUE(d.history.empty());
    EXPECT_FALSE(d.undo_button->isEnabled());
    EXPECT_FALSE(d.apply_button->isEnabled());
    EXPECT_FALSE(d.known_mask);
    EXPECT_EQ(cv::countNonZero(d.result_mask != d.initial_mask), 0);
    EXPECT_EQ(d.operation(), "自动背景分离");

    // The preview colour only repaints the backdrops.
    d.preview_color->combo->setCurrentIndex(d.preview_color->combo->findData("black"));
    EXPECT_EQ(d.left->backgroundBrush().color(), QColor(0, 0, 0));
    EXPECT_EQ(d.right->backgroundBrush().color(), QColor(0, 0, 0));
    EXPECT_TRUE(d.history.empty());

    // An image with nothing visible says so.
    ProductView empty(false, cv::Mat::zeros(300, 400, CV_8UC1));
    BackgroundDialog none(empty.view);
    EXPECT_TRUE(none.known_mask);
    EXPECT_EQ(none.status->text(), "当前没有保留内容，请调整轮廓或切换“保留框内 / 去除框内”。");
}

TEST(BackgroundDialog, MethodChoiceIsOneStepAndUndoesToNone)
{
    ProductView product;
    Dialog ui(product.view);
    BackgroundDialog& d = ui.d;
    ui.click(d.method_buttons.at("smart"));
    EXPECT_EQ(d.method, "smart");
    EXPECT_TRUE(d.method_buttons.at("smart")->isChecked());
    EXPECT_FALSE(d.smart_bar->isHidden());
    EXPECT_FALSE(d.tools.at("rect")->isHidden());
    EXPECT_TRUE(d.tools.at("pen")->isHidden());
    EXPECT_EQ(d.history.size(), 1u);
    EXPECT_EQ(ui.status(), "点击“开始分离”才会处理图片。");

    ui.click(d.method_buttons.at("smart"));  // the method in force: nothing
    EXPECT_TRUE(d.method_buttons.at("smart")->isChecked());
    EXPECT_EQ(d.history.size(), 1u);

    ui.click(d.tools.at("rect"));  // each tool button passes its own key
    EXPECT_EQ(d.left->mode, "rect");
    EXPECT_TRUE(d.tools.at("rect")->isChecked());
    EXPECT_FALSE(d.tools.at("pan")->isChecked());

    // Changing the separation kind without a result is a step of its own; it is not stale.
    d.mode->setCurrentIndex(1);
    EXPECT_FALSE(d.stale);
    EXPECT_EQ(d.history.size(), 2u);

    ui.click(d.undo_button);
    EXPECT_EQ(d.mode->currentIndex(), 0);
    EXPECT_EQ(d.history.size(), 1u);  // the undo adds nothing
    ui.click(d.undo_button);
    EXPECT_TRUE(d.method.isEmpty());
    EXPECT_TRUE(d.smart_bar->isHidden());
    EXPECT_TRUE(d.tools.at("rect")->isHidden());
    EXPECT_FALSE(d.method_buttons.at("smart")->isChecked());
    EXPECT_FALSE(d.undo_button->isEnabled());
}

TEST(BackgroundDialog, SmartSeparationThenPenRings)
{
    ProductView product;
    Dialog ui(product.view);
    BackgroundDialog& d = ui.d;
    ui.click(d.method_buttons.at("smart"));
    ui.click(d.run_button);
    EXPECT_EQ(ui.status(), "正在本机分离背景…");
    EXPECT_FALSE(d.left->isEnabled());
    EXPECT_FALSE(d.apply_button->isEnabled());
    ui.click(d.run_button);  // a second click while it runs starts nothing
    ASSERT_TRUE(ui.wait_job());
    EXPECT_EQ(ui.status(), "分离已完成。可直接应用，也可切换“钢笔抠图”调整边缘。");
    ASSERT_FALSE(d.smart_mask.empty());
    EXPECT_GT(iou(d.result_mask, product.truth), 0.95);
    EXPECT_TRUE(d.apply_button->isEnabled());
    EXPECT_FALSE(d.simplify->isEnabled());
    EXPECT_EQ(d.history.size(), 2u);

    // To the pen: the result becomes closed, editable rings that keep what they enclose.
    d.action->setCurrentIndex(1);
    const std::size_t before = d.history.size();
    ui.click(d.method_buttons.at("pen"));
    EXPECT_EQ(d.history.size(), before + 1);
    EXPECT_TRUE(d.smart_mask.empty());
    EXPECT_FALSE(d.auto_mask.empty());
    EXPECT_EQ(d.action->currentIndex(), 0);
    ASSERT_FALSE(d.left->rings.empty());
    EXPECT_TRUE(d.left->rings.front().closed);
    EXPECT_EQ(d.left->mode, "pen");
    EXPECT_TRUE(d.simplify->isEnabled());
    EXPECT_GT(iou(d.result_mask, product.truth), 0.9);
    EXPECT_EQ(d.operation(), "钢笔抠图");

    // The simplification retraces while the rings are automatic, and stops after a manual edit.
    const std::size_t coarse = d.left->rings.front().points.size();
    d.simplify->setValue(1);
    EXPECT_GE(d.left->rings.front().points.size(), coarse);
    EXPECT_EQ(d.history.size(), before + 2);
    const cv::Point2d corner = d.left->rings.front().points.front();
    ui.press(QPointF(corner.x, corner.y), Qt::RightButton);  // deletes that node
    EXPECT_TRUE(d.auto_mask.empty());
    const std::vector<PenRing> edited = d.left->rings;
    d.simplify->setValue(6);
    EXPECT_EQ(d.left->rings, edited);

    // The whole switch undoes in one step back to the smart result.
    ui.click(d.undo_button);
    ui.click(d.undo_button);
    ui.click(d.undo_button);
    EXPECT_EQ(d.method, "smart");
    EXPECT_FALSE(d.smart_mask.empty());
    EXPECT_TRUE(d.left->rings.empty());

    ui.click(d.apply_button);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.operation(), "自动背景分离");
}

TEST(BackgroundDialog, PenRingsDrawnByHand)
{
    ProductView product;
    Dialog ui(product.view);
    BackgroundDialog& d = ui.d;
    ui.click(d.method_buttons.at("pen"));
    EXPECT_EQ(ui.status(), "可直接逐点连线；也可点击“自动生成轮廓”后手动调整。");
    const QPointF corners[] = {{110, 70}, {310, 70}, {310, 230}, {110, 230}};
    for (const QPointF& p : corners)
        ui.press(p);
    EXPECT_TRUE(d.open_path());
    EXPECT_EQ(ui.status(), "继续点击连线，点回起点或按 Enter 闭合；闭合后右侧显示效果。");
    EXPECT_FALSE(d.apply_button->isEnabled());

    // An open ring blocks the switch of method, and tool changes keep it open.
    ui.click(d.method_buttons.at("smart"));
    EXPECT_EQ(d.method, "pen");
    EXPECT_EQ(ui.status(), "请先点回起点或按 Enter 闭合轮廓；也可点击“重新勾边”清空后切换。");
    ui.click(d.tools.at("pan"));
    EXPECT_TRUE(d.open_path());
    ui.click(d.tools.at("pen"));

    ui.press(corners[0]);  // back on the first node closes the ring
    ASSERT_FALSE(d.open_path());
    EXPECT_EQ(ui.status(), "轮廓已闭合。可拖动节点修边，确认右侧效果后应用。");
    const cv::Rect inside(114, 74, 192, 152);  // clear of the soft ring edge
    EXPECT_EQ(cv::countNonZero(d.result_mask(inside) < 250), 0);
    EXPECT_EQ(cv::countNonZero(d.result_mask.rowRange(0, 60)), 0);
    EXPECT_TRUE(d.apply_button->isEnabled());
    EXPECT_TRUE(d.continue_button->isEnabled());

    // "去除框内" keeps the rest of the opaque picture instead.
    d.action->setCurrentIndex(1);
    EXPECT_EQ(d.result_mask.at<uchar>(150, 200), 0);
    EXPECT_EQ(d.result_mask.at<uchar>(20, 20), 255);
    d.action->setCurrentIndex(0);

    // Keep the effect, then cut a hole with a second ring under "去除框内".
    ui.click(d.continue_button);
    EXPECT_TRUE(d.left->rings.empty());
    EXPECT_TRUE(d.known_mask);
    EXPECT_EQ(ui.status(), "已保留当前效果。可继续勾选；选择“去除框内”可删去侧面或内部孔洞。");
    d.action->setCurrentIndex(1);
    for (const QPointF& p : {QPointF(150, 100), QPointF(200, 100), QPointF(200, 150), QPointF(150, 150)})
        ui.press(p);
    QTest::keyClick(d.left, Qt::Key_Return);
    EXPECT_FALSE(d.open_path());
    EXPECT_EQ(d.result_mask.at<uchar>(125, 175), 0);
    EXPECT_EQ(d.result_mask.at<uchar>(200, 250), 255);

    // Escape drops an open ring first, then closes the dialog. A new ring starts only from no rings.
    ui.click(d.continue_button);
    ui.press({20, 20});
    ui.press({60, 20});
    EXPECT_TRUE(d.open_path());
    d.left->setFocus();
    QTest::keyClick(d.left, Qt::Key_Escape);
    EXPECT_FALSE(d.open_path());
    EXPECT_TRUE(d.isVisible());
    ui.click(d.apply_button);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.operation(), "钢笔抠图");
}

TEST(BackgroundDialog, FramesAndContourJobs)
{
    ProductView product(true);
    Dialog ui(product.view);
    BackgroundDialog& d = ui.d;
    ui.click(d.method_buttons.at("smart"));
    ui.click(d.tools.at("rect"));
    ui.drag({105, 65}, {315, 235});
    ASSERT_TRUE(d.left->box);
    EXPECT_EQ(ui.status(), "产品范围已更新。点击“开始分离”。");
    ui.click(d.run_button);
    ASSERT_TRUE(ui.wait_job());
    EXPECT_GT(iou(d.result_mask, product.truth), 0.85);

    // A new frame makes the result stale until it is run again; a tiny one clears the frame.
    ui.drag({100, 60}, {103, 62});
    EXPECT_FALSE(d.left->box);
    EXPECT_TRUE(d.stale);
    EXPECT_FALSE(d.apply_button->isEnabled());
    d.update_preview();
    EXPECT_EQ(ui.status(), "识别范围或方式已变化，请点击“开始分离”更新效果。");

    // The contour job on this photo separates (the view has no cut-out) and gives rings, one step.
    ui.click(d.method_buttons.at("pen"));
    d.left->rings.clear();
    d.smart_mask = cv::Mat();
    ui.click(d.tools.at("rect"));
    ui.drag({105, 65}, {315, 235});
    const std::size_t steps = d.history.size();
    ui.click(d.auto_button);
    EXPECT_EQ(ui.status(), "正在生成可调整的轮廓…");
    ASSERT_TRUE(ui.wait_job());
    EXPECT_EQ(d.history.size(), steps + 1);
    EXPECT_FALSE(d.left->rings.empty());
    EXPECT_EQ(d.left->mode, "pen");
    EXPECT_TRUE(d.simplify->isEnabled());
    EXPECT_GT(iou(d.result_mask, product.truth), 0.8);
}

TEST(BackgroundDialog, FailuresShowTheSentence)
{
    // A view that already carries a cut-out: the contour job traces it, limited to the frame.
    cv::Mat alpha = cv::Mat::zeros(300, 400, CV_8UC1);
    alpha(cv::Rect(120, 80, 150, 140)).setTo(255);
    ProductView cut(false, alpha);
    Dialog ui(cut.view);
    BackgroundDialog& d = ui.d;
    EXPECT_TRUE(d.known_mask);
    ui.click(d.method_buttons.at("pen"));
    ui.click(d.tools.at("rect"));
    ui.drag({300, 230}, {390, 290});  // outside the cut-out
    const std::size_t steps = d.history.size();
    ui.click(d.auto_button);
    ASSERT_TRUE(ui.wait_job());
    EXPECT_EQ(ui.status(), "处理未完成：未识别到产品，请重新框选或手动勾边。 可重新框选，或使用钢笔手动连线。");
    EXPECT_EQ(d.history.size(), steps);
    EXPECT_TRUE(d.left->isEnabled());

    ui.drag({100, 60}, {200, 150});
    ASSERT_TRUE(d.left->box);
    const int right = int(std::floor((*d.left->box)[2])), bottom = int(std::floor((*d.left->box)[3]));
    ui.click(d.auto_button);
    ASSERT_TRUE(ui.wait_job());
    ASSERT_EQ(d.left->rings.size(), 1u);
    const cv::Mat kept = d.result_mask > 127;
    EXPECT_EQ(cv::boundingRect(kept), cv::Rect(120, 80, right - 119, bottom - 79));  // the frame's corners included

    // A segmentation refusal reaches the status line as its sentence, without an error-kind word.
    ProductView product(true);
    Dialog smart(product.view);
    smart.click(smart.d.method_buttons.at("smart"));
    smart.d.left->box = PhotoBox{500, 400, 600, 500};
    smart.click(smart.d.run_button);
    ASSERT_TRUE(smart.wait_job());
    EXPECT_EQ(smart.status(),
              "处理未完成：未识别到主体，请框选产品或改用“钢笔抠图”。 可重新框选，或使用钢笔手动连线。");
}

TEST(BackgroundDialog, ClosingDuringAJobWaitsForIt)
{
    ProductView product(true);
    Dialog ui(product.view);
    BackgroundDialog& d = ui.d;
    ui.click(d.method_buttons.at("smart"));
    ui.click(d.run_button);
    ASSERT_NE(d.worker, nullptr);
    // Nothing of the job can arrive before the event loop runs again.
    d.accept();
    d.undo();
    d.clear();
    EXPECT_NE(d.worker, nullptr);
    d.close();
    EXPECT_TRUE(d.close_pending);
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(d.cancel_button->isEnabled());
    EXPECT_EQ(ui.status(), "正在结束当前计算，完成后关闭…");
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_TRUE(d.isVisible());
    ASSERT_TRUE(ui.wait_job());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(d.smart_mask.empty());  // the result was dropped
}

TEST(BackgroundDialog, DestroyedDuringAJobWaitsForIt)
{
    // As when the window closes under the dialog: no event loop runs between the start and the destruction.
    ProductView product(true);
    auto ui = std::make_unique<Dialog>(product.view);
    ui->click(ui->d.method_buttons.at("smart"));
    ui->click(ui->d.run_button);
    ASSERT_NE(ui->d.worker, nullptr);
    ui.reset();  // aborts the process when the running thread is destroyed with the dialog
    QTest::qWait(20);  // the job's queued replies find no dialog
}

TEST(BackgroundDialog, HistoryKeepsFortyStepsAndResetIsOne)
{
    ProductView product;
    Dialog ui(product.view);
    BackgroundDialog& d = ui.d;
    ui.click(d.method_buttons.at("pen"));
    for (int i = 0; i < 44; ++i)
        d.changed();
    EXPECT_EQ(d.history.size(), std::size_t(BackgroundDialog::HISTORY_LIMIT));

    for (const QPointF& p : {QPointF(110, 70), QPointF(310, 70), QPointF(310, 230), QPointF(110, 230), QPointF(110, 70)})
        ui.press(p);
    d.action->setCurrentIndex(1);
    d.simplify->blockSignals(true);
    d.simplify->setValue(7);
    d.simplify->blockSignals(false);
    d.remember();
    const std::vector<PenRing> rings = d.left->rings;
    ui.click(d.clear_button);
    EXPECT_TRUE(d.left->rings.empty());
    EXPECT_EQ(d.action->currentIndex(), 0);
    EXPECT_EQ(d.method, "pen");
    EXPECT_EQ(cv::countNonZero(d.result_mask != d.initial_mask), 0);
    ui.click(d.undo_button);
    EXPECT_EQ(d.left->rings, rings);
    EXPECT_EQ(d.action->currentIndex(), 1);
    EXPECT_EQ(d.simplify->value(), 7);

    while (d.undo_button->isEnabled())
        ui.click(d.undo_button);
    EXPECT_TRUE(d.history.empty());
}

}  // namespace
}  // namespace korvex::raster

namespace korvex::raster {
namespace {

TEST(PenCanvas, KeysEditTheLastRing)
{
    PenCanvas canvas(cv::Mat(100, 100, CV_8UC4, cv::Scalar(200, 200, 200, 255)));
    int edits = 0;
    QObject::connect(&canvas, &PenCanvas::edited, [&] { ++edits; });
    canvas.rings = {{{{10, 10}, {50, 10}, {50, 50}}, true, 0}, {{{60, 60}, {90, 60}, {90, 90}}, false, 0}};
    canvas.selected = PenNode{5, 7};  // left behind by an owner that replaced the rings
    QTest::keyClick(&canvas, Qt::Key_Delete);
    EXPECT_EQ(canvas.rings.back().points.size(), 2u);  // the last node of the last ring went
    QTest::keyClick(&canvas, Qt::Key_Return);  // two points do not close
    EXPECT_FALSE(canvas.rings.back().closed);
    QTest::keyClick(&canvas, Qt::Key_Escape);  // the open ring goes
    EXPECT_EQ(canvas.rings.size(), 1u);
    EXPECT_EQ(edits, 2);

    // Rings drawn as masks: a hole at odd depth, filled again at depth 2.
    const std::vector<PenRing> nested{{{{10, 10}, {90, 10}, {90, 90}, {10, 90}}, true, 0},
                                      {{{30, 30}, {70, 30}, {70, 70}, {30, 70}}, true, 1},
                                      {{{45, 45}, {55, 45}, {55, 55}, {45, 55}}, true, 2}};
    const cv::Mat mask = polygon_mask({100, 100}, nested);
    EXPECT_EQ(mask.at<uchar>(20, 20), 255);
    EXPECT_EQ(mask.at<uchar>(38, 38), 0);
    EXPECT_EQ(mask.at<uchar>(50, 50), 255);
    EXPECT_EQ(mask.at<uchar>(5, 5), 0);
    const std::vector<PenRing> traced = contours_from_mask(mask, 0.5);
    ASSERT_EQ(traced.size(), 3u);
    EXPECT_EQ(traced[0].depth + traced[1].depth + traced[2].depth, 3);
}

}  // namespace
}  // namespace korvex::raster
