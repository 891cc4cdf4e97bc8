// "自动提取视图" through the window: the analysis job, the review dialog driven with real pointer events, the
// job that makes the views, the commit as one undo step, and every way out that leaves the project unchanged.
#include "app/extraction/extraction_ui.h"
#include "app/model/crop_and_mask.h"
#include "app/model/design_state.h"
#include "app/model/edit_history.h"
#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/sources/readers.h"
#include "app/window/main_window.h"
#include "tests/window/window_test_support.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <memory>

namespace korvex::window {
namespace {

namespace fs = std::filesystem;
using extraction::ExtractionDialog;
using testing::answer_next_box;
using testing::on_next_modal;
using testing::wait_until;

// Fixture for the extraction tests. A test loads views straight into the project, arms a handler
// for the next dialog, presses the command and then waits until the window is idle; the handler
// has to be armed first, because it runs while the dialog is open.
class ExtractionCommandTest : public ShownWindowTest {
protected:
    // Replaces the project's views directly, without going through an import, and makes the first
    // one current before the refresh. The list must hold at least one view, since front() on an
    // empty vector is undefined.
    void load(std::vector<model::View> views)
    {
        project().views = std::move(views);
        window->current_uid = QString::fromStdString(project().views.front().uid);
        window->refresh();
    }
    // A white sheet with two drawn boxes far apart, as an imported picture.
    model::View sheet(const std::string& name)
    {
        // cv::Mat takes rows before columns, so the page is 900 wide and 600 high. The crossed
        // rectangle covers about x 80 to 300, and the circle (centre 650, radius 120) x 530 to
        // 770, which leaves some 230 blank pixels between them to split at.
        cv::Mat page(600, 900, CV_8UC4, cv::Scalar(255, 255, 255, 255));
        cv::rectangle(page, cv::Rect(80, 120, 220, 300), cv::Scalar(0, 0, 0, 255), 4);
        cv::line(page, {80, 120}, {300, 420}, cv::Scalar(0, 0, 0, 255), 3);
        cv::circle(page, {650, 270}, 120, cv::Scalar(0, 0, 0, 255), 4);
        return model::View{.image = project().png(page), .source = "/drawings/" + name + ".png"};
    }
    void press_extract()
    {
        // Finds the button by its label. If none carries that label nothing is clicked, no review
        // opens, and the values a handler should have filled keep their starting state, such as -1
        // for the page count.
        for (const auto& [text, b] : window->organize_buttons)
            if (text == "自动提取视图")
                QTest::mouseClick(b, Qt::LeftButton);
    }
    // Waits for both conditions, since a job can be over while a dialog is still on screen and the
    // command has not finished yet.
    bool idle() { return wait_until([&] { return !window->busy() && QApplication::activeModalWidget() == nullptr; }); }

    // The folder is declared before the variable that points at it: members are built in this
    // order and destroyed in reverse, so TMPDIR stops naming the folder before the folder goes
    // away.
    testing::TempDir tmp;
    testing::ScopedEnv temp{"TMPDIR", tmp.path().c_str()};
};

TEST_F(ExtractionCommandTest, ReviewedRegionsBecomeViewsInOneUndoStep)
{
    load({sheet("page"), sheet("other")});
    // The command works on the current page and the other selected views, so clearing this flag
    // must keep the second sheet out of the review.
    project().views[1].selected = false;  // not a target
    const std::vector<model::View> before = project().views;
    const std::size_t undo_steps = project().history.size();
    int pages_reviewed = -1;
    std::vector<extraction::Region> proposed;
    on_next_modal<ExtractionDialog>([&](ExtractionDialog* dialog) {
        // The dialog lives only as long as the review, so the handler copies what the checks below
        // need into variables of the test.
        pages_reviewed = dialog->pages->count();
        proposed = dialog->plan().regions;
        // Draw one more range over the blank corner's neighbour with the pointer, then drop the first candidate.
        QTest::mouseClick(dialog->tool_buttons.at("add"), Qt::LeftButton);
        QWidget* port = dialog->canvas->viewport();
        // Turns a point of the page into a position on the canvas, rounded to whole pixels by the
        // view. It is worked out anew for each event, so it follows the zoom and scroll in force
        // at that moment.
        auto at = [&](double x, double y) { return dialog->canvas->mapFromScene(QPointF(x, y)); };
        // The drag runs from (500, 120) to (800, 420) and encloses the circle with about 30 pixels
        // to spare. The move in between makes it a real drag rather than a press and release at
        // two places.
        QTest::mousePress(port, Qt::LeftButton, {}, at(500.3, 120.3));
        QTest::mouseMove(port, at(700, 300));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(799.6, 419.6));
        // Item 0 stands for the first proposed region. With it off, the second proposal and the
        // drawn range remain, in that order.
        dialog->regions->item(0)->setCheckState(Qt::Unchecked);
        QTest::mouseClick(dialog->apply_button, Qt::LeftButton);
    });
    press_extract();
    ASSERT_TRUE(idle());
    EXPECT_EQ(pages_reviewed, 1) << "the unselected view is no target";
    ASSERT_EQ(proposed.size(), 2u) << "the two drawings are proposed";

    // Two loaded views plus two kept regions make four; the new ones are appended behind the
    // originals.
    ASSERT_EQ(project().views.size(), 4u);
    const model::View& page = project().views[0];
    // The analysed page stays in the project but is deselected and marked as source only. The undo
    // at the end must take back these two changes along with the added views.
    EXPECT_FALSE(page.selected);
    EXPECT_EQ(page.meta["source_only"], true);
    EXPECT_EQ(project().views[1], before[1]);
    const model::View& second = project().views[2];
    const model::View& drawn = project().views[3];
    EXPECT_EQ(window->current_uid, QString::fromStdString(second.uid));
    EXPECT_EQ(second.meta["extraction_source_uid"], page.uid);
    // proposed[1] is the first region that survived the review, so it becomes the first new view
    // and also the current one.
    EXPECT_EQ(second.meta["extraction"]["分析范围"], model::Json(proposed[1].box));
    // The dialog shows the page reduced, so the pointer lands within a pixel or two of the scene point.
    const extraction::Box box = drawn.meta["extraction"]["分析范围"].get<extraction::Box>();
    const extraction::Box aimed{500, 120, 800, 420};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(box[std::size_t(k)], aimed[std::size_t(k)], 2) << k;
    // A box holds two corners (left, top, right, bottom), so width is box[2] - box[0]: 300 for the
    // aimed range. The picture must match the recorded box exactly, even where the pointer missed
    // the aim by a pixel.
    EXPECT_EQ(model::image_file_size(drawn.image), cv::Size(box[2] - box[0], box[3] - box[1]));
    // Cut from a picture, not from a PDF: the status names what the views came from.
    EXPECT_EQ(window->status->text(),
              "已从照片／图片提取 2 张，原始资料保留；多份资料请使用“自动比例校正”统一尺度。可撤销整次提取。");
    EXPECT_TRUE(window->_extraction_notices->extracted.contains(drawn.uid));
    EXPECT_EQ(project().history.size(), undo_steps + 1);

    window->undo();
    EXPECT_EQ(project().views, before);
}

TEST_F(ExtractionCommandTest, APdfDrawingIsRenderedAgainRegionByRegion)
{
    // Page numbers are 0-based here, so {0} imports the first page alone.
    load(sources::import_pdf(project(), testing::fixtures_dir() / "pdf" / "linkrods-sheet.pdf", std::vector<int>{0}));
    const std::string page_uid = project().views[0].uid;
    std::size_t proposed = 0;
    on_next_modal<ExtractionDialog>([&](ExtractionDialog* dialog) {
        proposed = dialog->plan().regions.size();
        QTest::mouseClick(dialog->apply_button, Qt::LeftButton);
    });
    press_extract();
    ASSERT_TRUE(idle());
    ASSERT_GE(proposed, 2u);
    // The plan is applied untouched, so each proposed region yields one view behind the page
    // itself.
    ASSERT_EQ(project().views.size(), 1 + proposed);
    EXPECT_EQ(window->status->text(), "已提取 " + QString::number(proposed) +
                                          " 张，原始资料保留；多份PDF请使用“自动比例校正”统一尺度。可撤销整次提取。");
    for (std::size_t i = 1; i < project().views.size(); ++i) {
        const model::View& view = project().views[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(view.kind, "pdf");
        EXPECT_TRUE(view.meta.contains("region_pdf")) << "re-rendered from the page";
        EXPECT_EQ(view.meta["extraction"]["资料类型"], "矢量 PDF");
        EXPECT_EQ(view.meta["extraction_source_uid"], page_uid);
        ASSERT_TRUE(view.mask);
        // Mask and picture must have the same size, because a mask is applied pixel by pixel.
        EXPECT_EQ(model::image_file_size(*view.mask), model::image_file_size(view.image));
    }
    window->undo();
    EXPECT_EQ(project().views.size(), 1u);
    EXPECT_TRUE(project().views[0].selected);
}

// The other selected pictures go along with the current page, but only those with several views to split are
// proposed: a picture holding one view, or one already cut out, is offered unticked.
TEST_F(ExtractionCommandTest, OtherPicturesWithNothingToSplitAreProposedUnticked)
{
    model::View one_product = sheet("single");
    {
        // One filled block on a nearly white ground gives a single region, so there is nothing to
        // split.
        cv::Mat photo(500, 700, CV_8UC4, cv::Scalar(245, 245, 245, 255));
        cv::rectangle(photo, cv::Rect(200, 120, 300, 260), cv::Scalar(60, 70, 90, 255), cv::FILLED);
        one_product.image = project().png(photo);
    }
    model::View transparent = sheet("separated");  // two drawings, its background taken away
    {
        cv::Mat page = model::read_rgba(transparent.image);
        std::vector<cv::Mat> channels;
        cv::split(page, channels);
        // White paper is above 128 and gets alpha 0, while the black ink keeps 255. The two
        // drawings are still found, but the picture counts as already separated.
        channels[3].setTo(0, channels[0] > 128);
        cv::merge(channels, page);
        transparent.image = project().png(page);
    }
    model::View boxed = sheet("boxed");  // two drawings kept by a box cut from a larger picture
    {
        // The box spans the whole 900 × 600 sheet, so both drawings stay in the picture. What sets
        // this view apart from the plain sheets is the recorded crop edit.
        const model::WorkingPair pair = model::crop_pair(boxed, {0, 0, 900, 600});
        model::append_edit(project(), boxed, pair.current, pair.restore, "框选提取");
    }
    load({sheet("page"), sheet("other"), one_product, transparent, boxed});

    std::vector<std::pair<bool, std::size_t>> proposed;  // ticked, regions
    QString shown_page, apply;
    on_next_modal<ExtractionDialog>([&](ExtractionDialog* dialog) {
        for (const extraction::ExtractionPlan& plan : dialog->plans)
            proposed.emplace_back(plan.enabled, plan.regions.size());
        apply = dialog->apply_button->text();
        // Page 2 is the single product, whose plan is off; turning to it must bring the include
        // box in line with that plan.
        dialog->pages->setCurrentIndex(2);
        shown_page = dialog->include->isChecked() ? "ticked" : "unticked";
        dialog->reject();
    });
    press_extract();
    ASSERT_TRUE(idle());
    using Proposal = std::vector<std::pair<bool, std::size_t>>;
    // Being unticked does not depend on the count alone: the last two pictures hold two regions
    // each and are still off. Only ticked plans count on the button, hence 2 + 2 = 4.
    EXPECT_EQ(proposed, (Proposal{{true, 2}, {true, 2}, {false, 1}, {false, 2}, {false, 2}}));
    EXPECT_EQ(shown_page, "unticked");
    EXPECT_EQ(apply, "确认提取 4 张") << "two drawings on each of the two sheets";
}

TEST_F(ExtractionCommandTest, RejectedOrEmptyReviewsChangeNothing)
{
    load({sheet("page")});
    const std::vector<model::View> before = project().views;
    window->status->clear();
    on_next_modal<ExtractionDialog>([](ExtractionDialog* dialog) { dialog->reject(); });
    press_extract();
    ASSERT_TRUE(idle());
    EXPECT_EQ(project().views, before);
    EXPECT_TRUE(project().history.empty());
    EXPECT_TRUE(window->status->text().isEmpty());

    // Every range switched off: the second job refuses and the project stays as it was.
    QString seen;
    // Takes the place of showing the job runner's box, so the refusal is recorded and no modal
    // window is left to answer.
    window->jobs->show_box = [&](QMessageBox& box) { seen = box.text(); };
    on_next_modal<ExtractionDialog>([](ExtractionDialog* dialog) {
        for (int i = 0; i < dialog->regions->count(); ++i)
            dialog->regions->item(i)->setCheckState(Qt::Unchecked);
        EXPECT_FALSE(dialog->apply_button->isEnabled());
        // The button is disabled with no range left, so accept() is called directly to reach the
        // check in the second job.
        dialog->accept();
    });
    // Counted before the command and compared after it: a refused extraction must leave no
    // additional files in the work folder. The `{}` is the end iterator.
    const std::size_t files = std::size_t(std::distance(fs::directory_iterator(project().work), {}));
    press_extract();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(seen.contains("请至少保留一个提取范围")) << seen.toStdString();
    EXPECT_EQ(project().views, before);
    EXPECT_TRUE(project().history.empty());
    EXPECT_EQ(std::size_t(std::distance(fs::directory_iterator(project().work), {})), files);
}

TEST_F(ExtractionCommandTest, AModelViewIsRefused)
{
    model::View model_view = sheet("model");
    // Only the kind changes; the picture is still a sheet that could be split, so the refusal has
    // to come from the kind.
    model_view.kind = "step";
    load({model_view});
    QString seen;
    answer_next_box(&seen);
    press_extract();
    ASSERT_TRUE(wait_until([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen, "自动提取视图|此功能用于 DXF、PDF 和照片；三维模型已直接生成独立视图。");
    EXPECT_FALSE(window->busy());
}

}  // namespace
}  // namespace korvex::window
