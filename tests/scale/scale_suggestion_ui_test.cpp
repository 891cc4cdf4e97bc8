// The proposal preview: its sentences, its two tables and its buttons, pressed for real.
#include "app/scale/scale_suggestion_ui.h"

#include "platform/errors.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvex::scale {
namespace {

using model::View;

TEST(SuggestionTexts, Summary)
{
    // The two cases take opposite branches. Here the error sits exactly on the limit and still
    // counts as small, and a redundancy of 1 leaves out the sentence about a missing independent
    // check.
    model::MappingSuggestion fit;
    fit.error = 0.02;  // only above 0.02 is the deviation large
    fit.redundancy = 1;
    EXPECT_EQ(suggestion_summary(fit), "候选拟合最大偏差 2.0%。 当前对应假设下偏差较小，不代表真实比例已验证。"
                                       " 方向变更只调整对应轴的解释，不会旋转或拉伸图片。");
    // An error of 0.0345 is 3.45 percent, shown with one decimal as 3.5%. Zero redundancy and the
    // ambiguous flag each add their own sentence before the closing one, which both cases share.
    fit.error = 0.0345;
    fit.redundancy = 0;
    fit.orientation_ambiguous = true;
    EXPECT_EQ(suggestion_summary(fit),
              "候选拟合最大偏差 3.5%。 当前建议仍有较大偏差，请核对；不能据此认定图片被拉伸或无法修复。"
              " 缺少独立校验约束。 方向候选接近或搜索范围受限，方向尚未验证。"
              " 方向变更只调整对应轴的解释，不会旋转或拉伸图片。");
}

TEST(SuggestionTexts, ChangesDirectionsAndPercents)
{
    // The error does fall here, but by only 0.0000005, which is reported as no real change. The
    // next two cases move by 0.0011 down and up and do get a verdict.
    EXPECT_EQ(change_text(0.0300, 0.0299995), "基本不变");
    EXPECT_EQ(change_text(0.0300, 0.0289), "改善");
    EXPECT_EQ(change_text(0.0300, 0.0311), "恶化");
    const View left{.image = "l", .name = "左视图", .uid = "l"};
    // The first list holds the views swapped before, the second those swapped by the proposal. The
    // next line names the same view differently in each list and still expects no change.
    EXPECT_EQ(direction_text(left, {"l"}, {}), "恢复默认轴");
    EXPECT_EQ(direction_text(left, {"左视图"}, {"l"}), "不变");
    EXPECT_EQ(direction_text(left, {}, {"左视图"}), "横纵轴交换");
    EXPECT_EQ(direction_text(left, {}, {}), "不变");
    EXPECT_EQ(percent(1.0, 3), "100.000%");
    EXPECT_EQ(percent(0.5, 3), "50.000%");
    EXPECT_EQ(percent(0.0123, 2), "1.23%");
}

// Builds a valid two-view proposal afresh for each test, so a test may alter item freely. The
// views are declared before item because item.views keeps pointers to them.
struct SuggestionDialog : ::testing::Test {
    const View front{.image = "f", .name = "主视图", .uid = "front"};
    const View left{.image = "l", .name = "左视图", .uid = "left"};
    ScaleProposal item;

    SuggestionDialog()
    {
        item.result.error = 0.01;
        item.result.redundancy = 2;
        item.result.swapped = {"left"};
        item.views = {&front, &left};
        item.before = {{"front", 1.0}, {"left", 0.5}};
        item.factors = {{"front", 1.0}, {"left", 0.4567}};
        item.relationships = {{.axis = 1, .first = "主视图", .second = "左视图", .before_error = 0.03,
                               .after_error = 0.0289}};
    }

    // QTableWidget::item returns null for a cell that was never set, so check the row count before
    // calling this.
    static QString cell(QTableWidget* table, int row, int column) { return table->item(row, column)->text(); }
};

TEST_F(SuggestionDialog, ShowsBothTablesAndCancelsByDefault)
{
    ScaleSuggestionDialog dialog(item);
    EXPECT_EQ(dialog.windowTitle(), "比例建议预览");
    EXPECT_EQ(dialog.size(), QSize(760, 680));
    auto* factors = dialog.findChild<QTableWidget*>("suggestionFactors");
    ASSERT_TRUE(factors);
    ASSERT_EQ(factors->rowCount(), 2);
    EXPECT_EQ(factors->horizontalHeaderItem(3)->text(), "方向对应");
    EXPECT_EQ(cell(factors, 1, 0), "左视图");
    EXPECT_EQ(cell(factors, 1, 1), "50.000%");
    EXPECT_EQ(cell(factors, 1, 2), "45.670%");
    EXPECT_EQ(cell(factors, 1, 3), "横纵轴交换");
    EXPECT_EQ(cell(factors, 0, 3), "不变");
    EXPECT_EQ(factors->maximumHeight(), 210);
    EXPECT_EQ(factors->editTriggers(), QAbstractItemView::NoEditTriggers);
    auto* pairs = dialog.findChild<QTableWidget*>("suggestionRelationships");
    ASSERT_EQ(pairs->rowCount(), 1);
    EXPECT_EQ(cell(pairs, 0, 0), "高度");
    EXPECT_EQ(cell(pairs, 0, 1), "主视图 / 左视图");
    EXPECT_EQ(cell(pairs, 0, 2), "3.00%");
    EXPECT_EQ(cell(pairs, 0, 3), "2.89%");
    EXPECT_EQ(cell(pairs, 0, 4), "改善");
    EXPECT_TRUE(pairs->horizontalHeader()->stretchLastSection());

    // Enter with no button focused cancels; the adopt button accepts.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    if (const char* shot = std::getenv("KORVEX_SUGGESTION_SCREENSHOT"))  // saved there for a look
        dialog.grab().save(QString::fromLocal8Bit(shot));
    // Focus goes to the dialog itself so that Return reaches its default button, not one that
    // happens to hold focus.
    dialog.setFocus();
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // A dialog's result starts out as Rejected, so only the hidden window proves that the key
    // press closed it.
    EXPECT_FALSE(dialog.isVisible());

    ScaleSuggestionDialog second(item);
    QPushButton* adopt = nullptr;
    for (QPushButton* button : second.findChildren<QPushButton*>())
        if (button->text() == "采用此建议")
            adopt = button;
    ASSERT_TRUE(adopt);
    // exec() blocks, so the click is queued first and runs once its event loop starts.
    QTimer::singleShot(0, adopt, [adopt] { QTest::mouseClick(adopt, Qt::LeftButton); });
    EXPECT_EQ(second.exec(), QDialog::Accepted);
}

TEST_F(SuggestionDialog, NoRelationshipsAndMissingFactors)
{
    item.relationships.clear();
    ScaleSuggestionDialog empty(item);
    auto* pairs = empty.findChild<QTableWidget*>("suggestionRelationships");
    EXPECT_EQ(pairs->rowCount(), 0);
    EXPECT_EQ(pairs->columnCount(), 5);

    // The left view is still listed but now has no earlier factor, and the constructor must refuse
    // that.
    item.before = {{"front", 1.0}};
    // The braces matter: with parentheses the statement would declare a new variable called item.
    EXPECT_THROW(ScaleSuggestionDialog{item}, ProgrammingError);
}

}  // namespace
}  // namespace korvex::scale
