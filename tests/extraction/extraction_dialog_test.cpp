// The review dialog driven through its widgets and real pointer events: pages, options, ranges, strokes, the
// history of each page and the plans handed back.
#include "app/extraction/extraction_ui.h"

#include "app/extraction/page_analysis.h"
#include "app/model/image_codec.h"
#include "app/model/view_pixels.h"
#include "app/sources/readers.h"

#include "app/shell/look/ui_style.h"
#include "app/shell/theme.h"
#include "app/shell/theme_widgets.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"
#include "tests/support/work_project.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace korvex::extraction {
namespace {

using testing::wait_until;

// Builds a plan by hand, without analysis or any image file: a nearly white sheet with one dark
// frame from (30, 30), 80 x 60, and empty foreground and auxiliary masks. Tests that need page
// furniture paint it into the auxiliary mask themselves.
ExtractionPlan plan_of(cv::Size size, const std::string& source, std::vector<Region> regions)
{
    ExtractionPlan plan;
    plan.view = model::View{.image = "/none.png", .source = source, .name = "待核对视图"};
    plan.original_size = size;
    plan.sample = cv::Mat(size, CV_8UC4, cv::Scalar(250, 250, 250, 255));
    cv::rectangle(plan.sample, cv::Rect(30, 30, 80, 60), cv::Scalar(20, 20, 20, 255), 3);
    plan.foreground = cv::Mat::zeros(size, CV_8UC1);
    plan.auxiliary = cv::Mat::zeros(size, CV_8UC1);
    plan.background = {{"type", "接近纯色底"}};
    plan.source_type = "scan";
    plan.regions = std::move(regions);
    return plan;
}

// Three pages: the third of another aspect ratio.
std::vector<ExtractionPlan> three_pages()
{
    std::vector<ExtractionPlan> plans{
        plan_of({300, 200}, "/docs/a.pdf", {Region{{30, 30, 110, 90}}, Region{{150, 40, 250, 150}, true, true}}),
        plan_of({450, 300}, "/docs/b.pdf", {Region{{10, 10, 60, 60}}}),
        plan_of({200, 300}, "/docs/c.png", {}),
    };
    // The first page carries something for each label to show: an angle with a fraction, three
    // auxiliary boxes to be counted and two warnings to be joined in the tooltip. The third page
    // keeps the defaults and so shows the empty case.
    plans[0].deskew = 1.5;
    plans[0].auxiliary_boxes = {{{0, 0, 5, 5}, "图框"}, {{5, 5, 9, 9}, "标题栏"}, {{9, 9, 12, 12}, "文字"}};
    plans[0].warnings = {"甲。", "乙。"};
    plans[1].deskew = -2.0;
    // Only this page asks for background separation, so the set as a whole is mixed.
    plans[1].remove_background = true;
    return plans;
}

// The plans given to the dialog are kept beside it, so a test can compare the dialog's edited
// copies with what the caller still holds. `given` must stay declared before `dialog`, which is
// built from it.
struct Review {
    std::vector<ExtractionPlan> given = three_pages();
    ExtractionDialog dialog{given};
    Review()
    {
        dialog.show();
        // Waits for the fit that follows showing the window. A position mapped before it would use
        // the old zoom, and the drag would land elsewhere in the image.
        wait_until([&] { return dialog.canvas->transform().m11() != 1.0; });
    }
    // Rounds to a whole screen pixel, so the scene point that the dialog receives can differ
    // slightly from the one asked for.
    QPoint at(double x, double y) { return dialog.canvas->mapFromScene(QPointF(x, y)); }
    // Moves once, to the midpoint, between press and release. A brush stroke made this way
    // therefore passes through the middle of the line.
    void drag(QPointF from, QPointF to)
    {
        QWidget* port = dialog.canvas->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, at(from.x(), from.y()));
        QTest::mouseMove(port, at((from.x() + to.x()) / 2, (from.y() + to.y()) / 2));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(to.x(), to.y()));
    }
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void tool(const char* key) { click(dialog.tool_buttons.at(key)); }
    // Replaces the selection rather than adding to it, as the list allows several rows at once.
    void select(std::vector<int> rows)
    {
        dialog.regions->clearSelection();
        for (int row : rows)
            dialog.regions->item(row)->setSelected(true);
    }
    QStringList items() const
    {
        QStringList texts;
        for (int i = 0; i < dialog.regions->count(); ++i)
            texts << dialog.regions->item(i)->text();
        return texts;
    }
    // Counts the undo steps of the page now shown. Each page has its own list, so the number
    // changes with the page chooser.
    std::size_t history() const { return dialog.undo_states[std::size_t(dialog.pages->currentIndex())].size(); }
};

TEST(ExtractionDialog, OpensOnTheFirstPageWithoutTouchingTheCallersPlans)
{
    Review r;
    ExtractionDialog& d = r.dialog;
    EXPECT_EQ(d.pages->count(), 3);
    EXPECT_EQ(d.pages->itemText(1), "2 / 3  b.pdf · 待核对视图");
    EXPECT_FALSE(d._background_enabled) << "one page without separation turns it off for all";
    EXPECT_FALSE(d.plans[1].remove_background);
    // The dialog switched separation off in its own copy; the caller's plan still has it on.
    EXPECT_TRUE(r.given[1].remove_background);
    EXPECT_TRUE(d.batch_button->isEnabled());
    EXPECT_EQ(d.canvas->mode, "pan");
    EXPECT_TRUE(d.tool_buttons.at("pan")->isChecked());
    EXPECT_EQ(d.skew->text(), "校正扫描倾斜 1.5°");
    EXPECT_TRUE(d.skew->isEnabled());
    EXPECT_EQ(d.summary->text(), "判断：扫描／纸张图像　｜　接近纯色底　｜　检测到 3 处附属内容");
    EXPECT_EQ(d.note->toolTip(), "甲。\n乙。");
    // The third value of a Region marks it as uncertain, which shows as the suffix on the second
    // entry.
    EXPECT_EQ(r.items(), (QStringList{"视图 1", "视图 2 · 需核对"}));
    EXPECT_EQ(d.selected(), (std::vector<int>{0}));
    // The button counts enabled regions, not pages: two on page 1, one on page 2 and none on page
    // 3.
    EXPECT_EQ(d.apply_button->text(), "确认提取 3 张");
    // Filling the widgets from a plan must not be taken for user edits, so the histories are still
    // empty after opening.
    EXPECT_TRUE(std::all_of(d.undo_states.begin(), d.undo_states.end(), [](const auto& h) { return h.empty(); }));
    d.brush->setValue(40);
    EXPECT_EQ(d.canvas->brush, 40);
    EXPECT_EQ(d.range_buttons.at("删除选中范围")->property("role"), "danger");
    // The legend marker is drawn in the outline colour and survives an icon refresh.
    auto teal_pixels = [&] {
        const QImage marker = d.legend->symbol->pixmap().toImage();
        int n = 0;
        // Counts pixels that have exactly the outline colour and are nearly opaque, which leaves
        // out the blended edges of the marker.
        for (int y = 0; y < marker.height(); ++y)
            for (int x = 0; x < marker.width(); ++x)
                n += marker.pixelColor(x, y).alpha() > 200 && marker.pixelColor(x, y).rgb() == QColor("#0a8174").rgb();
        return n;
    };
    EXPECT_GT(teal_pixels(), 0);
    shell::refresh_widget_icons(qApp);
    EXPECT_GT(teal_pixels(), 0);

    d.pages->setCurrentIndex(1);
    EXPECT_EQ(d.skew->text(), "校正扫描倾斜 -2°");
    d.pages->setCurrentIndex(2);
    // A deskew of zero means that no tilt was found: the switch is disabled and its text says so.
    EXPECT_EQ(d.skew->text(), "未检测到可靠纸张倾斜");
    EXPECT_FALSE(d.skew->isEnabled());
    EXPECT_EQ(d.regions->count(), 0);
    // The tooltip must be cleared, not left over from the first page's warnings.
    EXPECT_EQ(d.note->toolTip(), "");
    EXPECT_TRUE(std::all_of(d.undo_states.begin(), d.undo_states.end(), [](const auto& h) { return h.empty(); }))
        << "opening pages records no correction";

    // With a single page there is nothing to copy ranges to, and no other page that could turn its
    // separation off.
    std::vector<ExtractionPlan> single{three_pages()[1]};
    ExtractionDialog alone(single);
    EXPECT_FALSE(alone.batch_button->isEnabled());
    EXPECT_TRUE(alone._background_enabled);
}

// The page chooser opens as a plain list below its box whatever page is current: a popup centred on the current
// page put a neighbour under the pointer that opened it. As the program shows it, with the application's sheet.
TEST(ExtractionDialog, PageListOpensBelowTheBox)
{
    qApp->setStyleSheet(shell::build_style(shell::icon_directory()));
    {
        // The inner block destroys the dialog before the application's style sheet is taken away
        // again.
        Review r;
        QComboBox* pages = r.dialog.pages;
        pages->setCurrentIndex(2);
        QTest::mouseClick(pages, Qt::LeftButton);
        QWidget* popup = pages->view()->window();
        ASSERT_TRUE(wait_until([&] { return popup->isVisible(); }));
        // The box is mapped to global coordinates because the popup is a window of its own and its
        // geometry is given in them.
        const QRect box(pages->mapToGlobal(QPoint(0, 0)), pages->size());
        const QRect list = popup->geometry();
        // QRect::bottom() is the last row inside the box, so a list that starts on that very row
        // still passes.
        EXPECT_GE(list.top(), box.bottom()) << "list at " << list.top() << ", box from " << box.top();
        EXPECT_LE(list.left(), box.left() + 1);
        for (int row = 0; row < pages->count(); ++row)  // all three pages in view, the current one marked
            EXPECT_TRUE(pages->view()->viewport()->rect().contains(
                pages->view()->visualRect(pages->model()->index(row, 0))))
                << "row " << row;
        EXPECT_EQ(pages->view()->currentIndex().row(), 2);
        if (const char* folder = std::getenv("KORVEX_SHOTS")) {
            QTest::qWait(200);
            QGuiApplication::primaryScreen()->grabWindow(0).save(QString(folder) + "/extraction_pages_open.png");
        }
        // Closing the popup without a choice must leave the third page current.
        pages->hidePopup();
        EXPECT_EQ(pages->currentIndex(), 2);
    }
    qApp->setStyleSheet({});
}

TEST(ExtractionDialog, RangesAreDrawnRedrawnMergedAndDeletedWithThePointer)
{
    Review r;
    ExtractionDialog& d = r.dialog;
    r.tool("add");
    EXPECT_EQ(d.canvas->mode, "add");
    EXPECT_EQ(d.mode->currentIndex(), 0);
    EXPECT_EQ(d.feedback->text(), "拖出一个新的产品范围，细电线和附件也要框入。");
    // The box grows outwards to whole pixels: 200.4 and 20.2 go down to 200 and 20, 280.6 and 60.5
    // go up to 281 and 61.
    r.drag({200.4, 20.2}, {280.6, 60.5});
    ASSERT_EQ(d.plan().regions.size(), 3u);
    EXPECT_EQ(d.plan().regions[2], (Region{{200, 20, 281, 61}})) << "widened to whole pixels";
    EXPECT_EQ(d.selected(), (std::vector<int>{2}));
    // The new range adds one to the three counted at opening.
    EXPECT_EQ(d.apply_button->text(), "确认提取 4 张");
    EXPECT_EQ(r.history(), 1u);

    r.tool("adjust");
    // Redrawing replaces the selected range, so with two selected the target is ambiguous. The
    // drag is refused with a message and no undo step is stored.
    r.select({0, 1});
    r.drag({5, 5}, {50, 50});
    EXPECT_EQ(d.feedback->text(), "重画范围时请先选择且仅选择一个视图。");
    EXPECT_EQ(r.history(), 1u) << "a refused request records nothing";
    r.select({1});
    r.drag({5.3, 5.3}, {49.7, 49.7});  // away from whole pixels: the pointer lands on screen pixels
    EXPECT_EQ(d.plan().regions[1], (Region{{5, 5, 50, 50}, true, true})) << "keeps its flags and place";
    EXPECT_EQ(r.items()[1], "视图 2 · 需核对");

    // Unchecking keeps the range in the plan and only disables it, which takes one off the
    // button's count.
    d.regions->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(d.plan().regions[0].enabled);
    EXPECT_EQ(d.apply_button->text(), "确认提取 3 张");
    // A merge needs at least two ranges; with one selected it changes nothing and explains how to
    // select more.
    r.select({0});
    r.click(d.range_buttons.at("合并选中范围"));
    EXPECT_EQ(d.feedback->text(), "按住 Ctrl 在左侧选择两个以上范围，再合并。");
    r.select({0, 1});
    r.click(d.range_buttons.at("合并选中范围"));
    ASSERT_EQ(d.plan().regions.size(), 2u);
    // The result is the box round both: (30, 30, 110, 90) and (5, 5, 50, 50) give (5, 5, 110, 90).
    // One source was disabled and the other uncertain, yet neither flag is inherited. The range
    // that was not merged moves up to first place.
    EXPECT_EQ(d.plan().regions[1], (Region{{5, 5, 110, 90}})) << "enabled, certain, last";
    EXPECT_EQ(r.items(), (QStringList{"视图 1", "视图 2"}));
    EXPECT_EQ(d.selected(), (std::vector<int>{1}));
    r.select({0, 1});
    r.click(d.range_buttons.at("删除选中范围"));
    EXPECT_TRUE(d.plan().regions.empty());
    // Page 1 now adds nothing, which leaves the one region of page 2.
    EXPECT_EQ(d.apply_button->text(), "确认提取 1 张");
    const std::size_t steps = r.history();
    d.regions->clearSelection();
    // Deleting with nothing selected must not store a step, or the next undo would appear to do
    // nothing.
    r.click(d.range_buttons.at("删除选中范围"));
    EXPECT_EQ(r.history(), steps);

    // Undo walks back one correction at a time and returns to the pan tool.
    r.click(d.range_buttons.at("撤销本页修正"));
    EXPECT_EQ(d.plan().regions.size(), 2u);
    EXPECT_EQ(d.canvas->mode, "pan");
    EXPECT_TRUE(d.tool_buttons.at("pan")->isChecked());
    EXPECT_FALSE(d.tool_buttons.at("adjust")->isChecked());
    r.click(d.range_buttons.at("恢复自动识别结果"));
    // The reset returns to the regions the dialog was opened with, not to the previous step.
    EXPECT_EQ(d.plan().regions, r.given[0].regions);
    r.click(d.range_buttons.at("撤销本页修正"));
    EXPECT_EQ(d.plan().regions.size(), 2u) << "the reset itself can be undone";
    // After all these edits the caller's plans are still as they were given.
    EXPECT_EQ(r.given[0].regions.size(), 2u);
    EXPECT_TRUE(r.given[0].regions[0].enabled);
}

TEST(ExtractionDialog, BrushStrokesSwitchToTheMaskCheckAndUndoPerPage)
{
    Review r;
    ExtractionDialog& d = r.dialog;
    r.tool("erase");
    // Choosing a brush also changes the display to the mask check, the view in which the effect of
    // a stroke can be judged.
    EXPECT_EQ(d.mode->currentIndex(), 1);
    EXPECT_EQ(d.canvas->mode, "erase");
    EXPECT_TRUE(d.tool_buttons.at("erase")->isChecked());
    EXPECT_FALSE(d.tool_buttons.at("pan")->isChecked());
    r.drag({40, 40}, {60, 40});
    ASSERT_EQ(d.plan().strokes.size(), 1u);
    EXPECT_EQ(d.plan().strokes[0]["mode"], "erase");
    // Mat::at takes row before column, so this reads the point (50, 40), halfway along the stroke.
    EXPECT_EQ(d.plan().mask().at<uchar>(40, 50), 0);
    r.tool("restore");
    EXPECT_EQ(d.canvas->mode, "restore");
    d.mode->setCurrentIndex(0);
    EXPECT_EQ(d.canvas->mode, "pan") << "changing the display by hand returns to pan";

    // The all-pages switch holds through undo; page 2 keeps its own history.
    d.background->setChecked(true);
    // One switch writes to the plans of all pages, unlike the auxiliary switch used next, which
    // belongs to the shown page.
    EXPECT_TRUE(std::all_of(d.plans.begin(), d.plans.end(), [](const auto& p) { return p.remove_background; }));
    d.pages->setCurrentIndex(1);
    d.auxiliary->setChecked(false);
    EXPECT_FALSE(d.plans[1].remove_auxiliary);
    // Undo restores this page's auxiliary setting but must leave the shared background setting
    // alone, although it is stored in the same plan.
    r.click(d.range_buttons.at("撤销本页修正"));
    EXPECT_TRUE(d.plans[1].remove_auxiliary);
    EXPECT_TRUE(d.plans[1].remove_background);
    // The count of one also shows that the shared switch stored no step of its own.
    EXPECT_EQ(d.undo_states[0].size(), 1u) << "page 1 keeps its stroke";
    d.pages->setCurrentIndex(0);
    r.click(d.range_buttons.at("撤销本页修正"));
    EXPECT_TRUE(d.plan().strokes.empty());
    EXPECT_TRUE(d.background->isChecked());
}

TEST(ExtractionDialog, KeepsTwentyCorrectionsPerPage)
{
    Review r;
    ExtractionDialog& d = r.dialog;
    // Starts from a checked item and alternates, so each of the 21 calls is a real change. Even
    // values of i uncheck, and the last one, i = 20, leaves the region disabled.
    for (int i = 0; i < 21; ++i)
        d.regions->item(0)->setCheckState(i % 2 == 0 ? Qt::Unchecked : Qt::Checked);
    // Each step holds the state before a correction. The 21st pushes out the oldest, the enabled
    // state before the first, so twenty undos end at the state before the second, which is
    // disabled.
    EXPECT_EQ(r.history(), 20u);
    for (int i = 0; i < 20; ++i)
        r.click(d.range_buttons.at("撤销本页修正"));
    EXPECT_FALSE(d.plan().regions[0].enabled) << "the state before the second correction";
    // With the history used up, a further undo changes nothing.
    r.click(d.range_buttons.at("撤销本页修正"));
    EXPECT_FALSE(d.plan().regions[0].enabled);
}

TEST(ExtractionDialog, BatchCopiesRangesToPagesOfTheSameLayout)
{
    Review r;
    ExtractionDialog& d = r.dialog;
    r.click(d.batch_button);
    EXPECT_EQ(d.feedback->text(),
              "已将范围应用到 1 页；每页底色独立处理，请切换资料逐页预览。 宽高比不同，跳过第 3 页。");
    // Page 2 is 1.5 times as large as page 1 in both directions, so (30, 30, 110, 90) becomes (45,
    // 45, 165, 135) and (150, 40, 250, 150) becomes (225, 60, 375, 225). The copies replace the
    // page's own range and bring their flags with them. Page 3 has a ratio of 2:3 instead of 3:2
    // and is skipped.
    EXPECT_EQ(d.plans[1].regions, (std::vector<Region>{Region{{45, 45, 165, 135}, true, true},
                                                       Region{{225, 60, 375, 225}, true, true}}));
    EXPECT_TRUE(d.plans[2].regions.empty());
    EXPECT_EQ(d.pages->currentIndex(), 0);
    // The step was stored in the history of the page that was changed, so it is undone there and
    // not on the page the copy came from.
    d.pages->setCurrentIndex(1);
    r.click(d.range_buttons.at("撤销本页修正"));
    EXPECT_EQ(d.plans[1].regions, r.given[1].regions);
    // A page that is not included receives no ranges, which leaves no target at all.
    d.include->setChecked(false);
    d.pages->setCurrentIndex(0);
    r.click(d.batch_button);
    EXPECT_EQ(d.feedback->text(),
              "已将范围应用到 0 页；每页底色独立处理，请切换资料逐页预览。 宽高比不同，跳过第 3 页。");
}

TEST(ExtractionDialog, HandsBackIndependentCopiesOfTheEnabledPages)
{
    Review r;
    ExtractionDialog& d = r.dialog;
    d.pages->setCurrentIndex(1);
    d.include->setChecked(false);
    // Leaving out page 2 takes its one region off the count of three.
    EXPECT_EQ(d.apply_button->text(), "确认提取 2 张");
    d.pages->setCurrentIndex(0);
    d.regions->item(1)->setCheckState(Qt::Unchecked);
    const std::vector<ExtractionPlan> plans = d.accepted_plans();
    // Plans are handed back for each included page. Page 3 is among them although it has no region
    // and adds nothing to the button's number.
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].view.source, "/docs/a.pdf");
    EXPECT_EQ(plans[1].view.source, "/docs/c.png");
    EXPECT_FALSE(plans[0].regions[1].enabled) << "disabled regions travel along";
    // Copying a cv::Mat shares its pixels, so different data pointers show that the samples were
    // really duplicated and later edits in the dialog cannot reach them.
    EXPECT_NE(plans[0].sample.data, d.plans[0].sample.data);
    d.include->setChecked(false);
    EXPECT_EQ(d.apply_button->text(), "确认提取 0 张");
    // With no region left to extract, the button cannot be pressed.
    EXPECT_FALSE(d.apply_button->isEnabled());
}

// A range drawn round a view that analysis took for page furniture: the dialog says so before it accepts.
TEST(ExtractionDialog, AsksBeforeAcceptingARangeTheCleaningWouldEmpty)
{
    Review r;
    ExtractionDialog& d = r.dialog;
    // Marks the strip from x = 200 to 300 and y = 0 to 38 as auxiliary and draws a frame inside
    // it. The range dragged below lies wholly in that strip, so cleaning would leave nothing of
    // its content.
    d.plans[0].auxiliary(cv::Rect(200, 0, 100, 38)).setTo(255);
    cv::rectangle(d.plans[0].sample, cv::Rect(215, 8, 70, 24), cv::Scalar(20, 20, 20, 255), 2);
    r.tool("add");
    r.drag({205, 3}, {295, 36});
    ASSERT_EQ(d.plan().regions.size(), 3u);

    // Must be called before the click on the apply button: the question box runs its own event
    // loop and the click does not return until it is closed. The timer fires inside that loop,
    // notes the text and presses the button with the given label.
    const auto answer = [](const char* label, QString* seen) {
        QTimer::singleShot(0, [label, seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            *seen = box->text();
            if (const char* folder = std::getenv("KORVEX_SHOTS"))
                box->grab().save(QString("%1/extraction_cleaning_question.png").arg(folder));
            for (QAbstractButton* b : box->buttons())
                if (b->text() == label)
                    QTest::mouseClick(b, Qt::LeftButton);
        });
    };
    QString seen;
    answer("返回修改", &seen);
    r.click(d.apply_button);
    EXPECT_TRUE(seen.contains("第 1 页的视图 3 中")) << seen.toStdString();
    EXPECT_TRUE(seen.contains("清理图框／页外文字")) << seen.toStdString();
    // The page and view numbers in the question count from 1, so the third range on the first page
    // is named. Answering with a return keeps the dialog open and unaccepted.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(d.isVisible()) << "back to the review";

    answer("仍然提取", &seen);
    r.click(d.apply_button);
    EXPECT_EQ(d.result(), QDialog::Accepted);

    // Accepting closed the dialog. It is shown again and its result reset, so that the last check
    // can only pass through a new acceptance.
    d.show();
    d.setResult(QDialog::Rejected);
    seen.clear();
    d.auxiliary->click();
    ASSERT_FALSE(d.plan().remove_auxiliary);
    // No answer is prepared this time, as no question is expected; `seen` would stay empty in any
    // case where the box is not opened.
    r.click(d.apply_button);
    EXPECT_TRUE(seen.isEmpty()) << "nothing to ask once the cleaning is off";
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(ExtractionDialog, TheRegionResultIsFittedForEveryRegion)
{
    Review r;
    ExtractionDialog& d = r.dialog;
    // The third display mode shows the finished result of one region at a time, so the picture's
    // size changes with the selection.
    d.mode->setCurrentIndex(2);
    QApplication::processEvents();
    const auto scale = [&] { return d.canvas->transform().m11(); };
    // What "适应窗口" gives for the shown region.
    const auto fit_scale = [&] {
        // Presses the fit button to learn the right scale, then puts the transform back, so
        // measuring does not alter what is being measured.
        const QTransform shown = d.canvas->transform();
        r.click(d.fit_button);
        const double fitted = scale();
        d.canvas->setTransform(shown);
        return fitted;
    };
    // Zooms far in, so that a zoom carried over to the next region could not pass for a fit. The
    // regions measure 80 x 60 and 100 x 110.
    d.canvas->navigation->zoom_to(scale() * 6);
    r.select({1});  // another region, of another size
    QApplication::processEvents();
    EXPECT_NEAR(scale(), fit_scale(), 1e-9) << "shown whole, not at the first region's zoom";
    // Redrawing the same region keeps the user's zoom.
    d.canvas->navigation->zoom_to(scale() * 6);
    const double zoomed = scale();
    // Here the picture is rebuilt without a change of region, and the scale must survive.
    d.redraw();
    EXPECT_NEAR(scale(), zoomed, 1e-9);
}

// The brush size box shows its widest value whole under the program's style sheet ("100 px", not "100 p").
// The switch stays off as it comes; a page whose kept paper would show in its views says what of it, beside the
// switch, until the switch is on.
TEST(ExtractionDialog, SuggestsSeparatingThePaperOfAGrainySheetWithoutTurningItOn)
{
    std::vector<ExtractionPlan> plans = three_pages();
    // Sets the three properties the hint names: grain through the noise value, uneven light
    // through the type, and a grey tone through the edge colour.
    plans[0].background = {{"type", "渐变／不均匀底色"}, {"noise", 7.5}, {"edge_color", {235, 236, 234}}};
    // Separation is now off on each page, so whether the hint shows depends on the page's paper
    // alone.
    plans[1].remove_background = false;
    ExtractionDialog d(plans);
    d.show();
    EXPECT_FALSE(d.background->isChecked());
    EXPECT_TRUE(d.background_hint->isVisible());
    EXPECT_EQ(d.background_hint->text(), "本页纸面颗粒、明暗不均、偏灰，建议分离底色");
    EXPECT_EQ(d.background_hint->toolTip(), BACKGROUND_HINT_TIP);
    // Whole at the dialog's smallest size, which the hint does not widen.
    d.resize(900, 580);
    QApplication::processEvents();
    // A label that demanded more room would push the window wider than the 900 asked for.
    EXPECT_EQ(d.width(), 900);
    // The label must be at least as wide as its text, or the end of the hint would be cut off.
    EXPECT_GE(d.background_hint->width(),
              d.background_hint->fontMetrics().horizontalAdvance(d.background_hint->text()));
    d.pages->setCurrentIndex(1);
    EXPECT_FALSE(d.background_hint->isVisible()) << "a clean white page";
    d.pages->setCurrentIndex(0);
    EXPECT_TRUE(d.background_hint->isVisible());
    QTest::mouseClick(d.background, Qt::LeftButton);
    ASSERT_TRUE(d.background->isChecked());
    EXPECT_FALSE(d.background_hint->isVisible()) << "switched on: nothing left to suggest";
    QTest::mouseClick(d.background, Qt::LeftButton);
    EXPECT_TRUE(d.background_hint->isVisible());
    // Switching on and off again brings the hint back and leaves the plan as it was.
    EXPECT_FALSE(d.plans[0].remove_background);
}

TEST(ExtractionDialog, TheBrushBoxShowsItsWholeText)
{
    qApp->setStyleSheet(shell::build_style(shell::icon_directory()));
    {
        Review r;
        QSpinBox* brush = r.dialog.brush;
        // The largest value gives the longest text, so the smaller ones fit as well.
        brush->setValue(brush->maximum());
        QApplication::processEvents();
        // The text is drawn in the spin box's inner line edit, which is narrower than the box by
        // the arrows and the frame. The check therefore measures that child and asks for 4 pixels
        // to spare.
        const QLineEdit* edit = brush->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        EXPECT_GE(brush->width(), 86);
        EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance(brush->text()) + 4) << brush->width();
    }
    qApp->setStyleSheet({});
}

// A CAD sheet's thin lines (the import's default 0.05 mm) reduced for the fitted preview: every pixel a line draws
// in the view still shows dark at its place in the preview, so no line breaks into dots or vanishes.
TEST(ExtractionDialog, ThinCadLinesStayWholeInTheFittedPreview)
{
    const testing::WorkProject work;
    const model::View view =
        sources::import_dxf(work.project, testing::fixtures_dir() / "dxf" / "linkrods-sheet.dxf").at(0);
    ExtractionDialog dialog({analyze_current_view(work.project, view)});
    dialog.resize(1240, 800);
    dialog.show();
    // A scale below 1 shows that the fit has happened and that the sheet is being reduced.
    ASSERT_TRUE(wait_until([&] { return dialog.canvas->transform().m11() < 1.0; }, 2000));
    QApplication::processEvents();
    const double scale = dialog.canvas->transform().m11();
    // The whole dialog, as its window shows it: the canvas painted where it sits, not on a picture of its own.
    const QImage shot = dialog.grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    QWidget* port = dialog.canvas->viewport();

    // Lines are looked up in the view's full-size image, while the canvas shows the plan's sample.
    // The two may differ in size, so positions are converted between them below.
    const cv::Mat page = model::to_grey(model::source_image(view));
    const cv::Size sample = dialog.plan().sample.size();
    // Guards the premise of the test: without a strong reduction thin lines would survive by
    // themselves.
    ASSERT_LT(sample.width * scale, page.cols / 3.0) << "the preview reduces the sheet several times";
    long lines = 0, lost = 0;
    for (int y = 0; y < page.rows; ++y) {
        const uchar* row = page.ptr<uchar>(y);
        for (int x = 0; x < page.cols; ++x) {
            if (row[x] >= 128)
                continue;
            ++lines;
            // Takes the centre of the page pixel, scales it to the sample, which is the scene, and
            // then maps it through the canvas to the dialog, because the picture was taken of the
            // whole dialog.
            const QPoint at = port->mapTo(&dialog, dialog.canvas->mapFromScene(QPointF(
                                                      (x + 0.5) * sample.width / page.cols, (y + 0.5) * sample.height / page.rows)));
            // Looks for the darkest of the 3 x 3 pixels round the spot, since rounding can shift a
            // line by one screen pixel. A line pixel counts as lost when even that is lighter than
            // 170.
            int darkest = 255;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const QPoint p = at + QPoint(dx, dy);
                    if (shot.rect().contains(p))
                        darkest = std::min(darkest, qGray(shot.pixel(p)));
                }
            if (darkest > 170)
                ++lost;
        }
    }
    // Makes sure that many line pixels were examined, as a blank page would also report none lost.
    ASSERT_GT(lines, 5000);
    EXPECT_EQ(lost, 0) << lost << " of " << lines << " line pixels do not show in the preview";
    if (const char* folder = std::getenv("KORVEX_SHOTS"))
        dialog.grab().save(QString("%1/extraction_dialog_cad.png").arg(folder));
}

// With KORVEX_SHOTS set (a folder), saves the dialog in each display mode for a look under a real X server.
TEST(ExtractionDialog, Screenshots)
{
    // The pictures are for viewing by eye, so without a target folder the test is skipped rather
    // than passed.
    const char* folder = std::getenv("KORVEX_SHOTS");
    if (folder == nullptr)
        GTEST_SKIP() << "KORVEX_SHOTS not set";
    // As the program shows it: the application's style sheet, one region selected and one not.
    qApp->setStyleSheet(shell::build_style(shell::icon_directory()));
    Review r;
    r.dialog.resize(1240, 800);
    r.dialog.regions->item(1)->setSelected(true);
    r.dialog.regions->item(0)->setSelected(false);
    // Written straight into the plan, without the pointer and without an undo step, so that the
    // pictures include an erased stroke.
    r.dialog.plans[0].strokes.push_back(
        {{"mode", "erase"}, {"points", model::Json::parse("[[150, 60], [250, 150]]")}, {"radius", 12.0}});
    for (int mode = 0; mode < 3; ++mode) {
        r.dialog.mode->setCurrentIndex(mode);
        QApplication::processEvents();
        r.dialog.grab().save(QString("%1/extraction_dialog_%2.png").arg(folder).arg(mode));
    }
    // A turned grainy scan as analysis gives it: the hint beside the switch, and a region straightened onto paper.
    const std::string file = (testing::fixtures_dir() / "scans" / "hammer-a4-noise-heavy.jpg").string();
    // This plan comes from real analysis of a scan file, unlike the hand-made ones above.
    ExtractionDialog grainy({analyze_view(model::View{.image = file, .source = file, .kind = "photo"})});
    grainy.resize(1240, 800);
    grainy.show();
    for (int mode : {0, 2}) {
        grainy.mode->setCurrentIndex(mode);
        QApplication::processEvents();
        grainy.grab().save(QString("%1/extraction_dialog_grainy_%2.png").arg(folder).arg(mode));
    }
    qApp->setStyleSheet({});
}

}  // namespace
}  // namespace korvex::extraction
