// The view cards and their grid as real widgets: geometry, painting, clicks, layout, transitions and fits.
#include "app/scale/view_grid.h"

#include "app/shell/look/ui_style.h"
#include "app/shell/pixmaps.h"
#include "platform/errors.h"
#include "tests/support/gui_support.h"

#include <QGridLayout>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvex::scale::view_grid_test {
namespace {

using model::View;

const cv::Mat WHITE_BLOCK(100, 160, CV_8UC4, cv::Scalar(255, 255, 255, 255));

std::vector<View> named(const std::vector<std::string>& names)
{
    std::vector<View> views;
    for (std::size_t i = 0; i < names.size(); ++i)
        views.push_back(View{.image = "v.png", .name = names[i], .uid = "u" + std::to_string(i)});
    return views;
}

// The grid as the dialog makes it: a white 160 x 100 placeholder and size per view.
std::unique_ptr<ViewGrid> make_grid(const std::vector<View>& views)
{
    std::map<std::string, cv::Mat> cache;
    std::map<std::string, model::ContentSize> sizes;
    for (const View& view : views) {
        cache[view.uid] = WHITE_BLOCK;
        sizes[view.uid] = {160, 100};
    }
    return std::make_unique<ViewGrid>(views, cache, sizes);
}

const std::vector<std::string> SIX{"主视图", "后视图", "左视图", "右视图", "俯视图", "仰视图"};

std::pair<int, int> cell_of(const ViewGrid& grid, const ViewCard* card)
{
    const int index = grid.grid->indexOf(card);
    if (index < 0)
        return {-1, -1};
    int row = 0, column = 0, row_span = 0, column_span = 0;
    grid.grid->getItemPosition(index, &row, &column, &row_span, &column_span);
    return {row, column};
}

TEST(ViewCard, GeometryOfTheWorkedSizes)
{
    ViewCard card(View{.image = "v", .name = "主视图"}, WHITE_BLOCK, {200, 100});
    card.resize(136, 156);
    EXPECT_EQ(card.minimumSize(), QSize(136, 156));
    EXPECT_EQ(card.image_area(), QRectF(15, 30, 106, 52));
    card.resize(200, 300);
    card.common = 0.5;
    card.factor = 1.2;
    EXPECT_EQ(card.image_rect(), QRectF(40, 166, 120, 60));
    // Never under 0.1 px, even at a zero scale.
    card.common = 0;
    EXPECT_EQ(card.image_rect().size(), QSizeF(0.1, 0.1));
}

TEST(ViewCard, StatusAndZoomTexts)
{
    ViewCard card(View{.image = "v", .name = "立体图"}, WHITE_BLOCK, {160, 100});
    EXPECT_EQ(card.status_word(), "未验证");
    EXPECT_EQ(card.zoom_text(), "缩放 100.0%");
    EXPECT_EQ(card.metric_text, "正在准备轮廓…");
    card.participates = false;
    EXPECT_EQ(card.status_word(), "未验证");
    card.loaded = true;
    EXPECT_EQ(card.status_word(), "手动");
    card.participates = true;
    EXPECT_EQ(card.status_word(), "手动");
    card.view.name = "俯视图";
    EXPECT_EQ(card.status_word(), "投影视图");
    card.warning = true;
    EXPECT_EQ(card.status_word(), "待核对");
    card.basis = true;
    EXPECT_EQ(card.status_word(), "基准·待核对");
    card.warning = false;
    EXPECT_EQ(card.status_word(), "基准");
    card.factor = 0.5;
    EXPECT_EQ(card.zoom_text(), "缩放 50.0%");
}

// Is the pixel tinted by the guide colour (reddish; the outlines are the only red on a card), even where a
// one-pixel line falls between two pixel rows and shows at half strength?
bool guide_like(const QColor& pixel)
{
    const QColor guide = shell::COLORS.color("guide");
    return guide.red() - guide.green() > 60 && pixel.red() - pixel.green() > 25;
}

TEST(ViewCard, OutlinesFollowTheCommonScaleOnly)
{
    ViewCard card(View{.image = "v", .name = "主视图"}, WHITE_BLOCK, {10, 10});
    card.resize(200, 300);  // area (15, 30, 170, 196), baseline at 226, centre x 100
    card.common = 0.5;
    card.guide_specs = {{1, 80}, {0, 100}};
    const auto drawn = [&](int x0, int y0, int x1, int y1) {
        const QImage shot = card.grab().toImage();
        int hits = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                hits += guide_like(shot.pixelColor(x, y));
        return hits;
    };
    // One dashed line 40 px above the baseline across the area; two 25 px either side of the centre.
    // (Horizontal lines are looked for between the vertical ones.)
    EXPECT_GT(drawn(80, 185, 120, 186), 10);
    EXPECT_GT(drawn(74, 40, 75, 220), 20);
    EXPECT_GT(drawn(124, 40, 125, 220), 20);
    EXPECT_EQ(drawn(20, 150, 70, 170), 0);
    card.factor = 3;  // a factor alone moves the picture, not the outlines
    EXPECT_GT(drawn(80, 185, 120, 186), 10);
    card.common = 1;  // 80 px above the baseline, 50 px either side
    EXPECT_EQ(drawn(80, 185, 120, 186), 0);
    EXPECT_GT(drawn(80, 145, 120, 146), 10);
    EXPECT_GT(drawn(49, 40, 50, 220), 20);
}

TEST(ViewCard, ThinLinesOfAReducedDrawingAllStayVisible)
{
    // A drawing of 1 px lines 40 px apart, shown at a sixth of its size: each line must still darken a column.
    cv::Mat drawing(420, 1200, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    for (int x = 20; x < 1200; x += 40)
        drawing.col(x).setTo(cv::Scalar(0, 0, 0, 255));
    ViewCard card(View{.image = "v", .name = "主视图"}, drawing, {1200, 420});
    card.pm = shell::pixmap(drawing);
    card.resize(230, 300);  // area (15, 30, 200, 196)
    card.common = 1.0 / 6;  // 200 x 70 px, its bottom on the area's bottom at y 226
    const QImage shot = card.grab().toImage();
    int dark_columns = 0;
    bool in_line = false;
    for (int x = 15; x < 215; ++x) {
        const bool dark = qGray(shot.pixel(x, 200)) < 240;
        dark_columns += dark && !in_line;
        in_line = dark;
    }
    EXPECT_EQ(dark_columns, 30);
}

TEST(ViewGrid, CrossLayoutAndCompactHeights)
{
    std::vector<std::string> names = SIX;
    names.push_back("立体图");
    auto grid = make_grid(named(names));
    EXPECT_EQ(grid->objectName(), "scaleGrid");
    const std::pair<int, int> expected[] = {{1, 1}, {1, 3}, {1, 0}, {1, 2}, {0, 1}, {2, 1}, {0, 3}};
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(cell_of(*grid, grid->cards[i]), expected[i]) << names[i];
    EXPECT_EQ(grid->rows, 3);
    EXPECT_EQ(grid->columns, 4);
    EXPECT_EQ(grid->minimumHeight(), 568);
    grid->set_compact(true);
    EXPECT_EQ(grid->minimumHeight(), 484);

    grid->set_mode("1");
    EXPECT_EQ(grid->rows, 2);
    EXPECT_EQ(grid->columns, 2);
    EXPECT_EQ(grid->minimumHeight(), 2 * 156 + 8);
    for (ViewCard* card : grid->cards)
        EXPECT_EQ(card->minimumHeight(), 156);  // hidden ones too
    EXPECT_EQ(grid->grid->columnStretch(2), 0);
    EXPECT_EQ(cell_of(*grid, grid->cards[3]), std::make_pair(1, 1));
    EXPECT_TRUE(grid->cards[4]->isHidden() && grid->cards[6]->isHidden());
    // Swapped axes do not change who is shown.
    grid->set_context(std::nullopt, {"u4"});
    EXPECT_TRUE(grid->cards[4]->isHidden());

    grid->set_compact(false);
    grid->set_mode("2");
    EXPECT_EQ(grid->minimumHeight(), 2 * 184 + 8);
    EXPECT_TRUE(grid->cards[0]->isHidden());
    EXPECT_FALSE(grid->cards[2]->isHidden());

    EXPECT_THROW(ViewGrid(named({"主视图"}), {}, {}), ProgrammingError);
    auto empty = make_grid({});
    EXPECT_EQ(empty->rows, 1);
    EXPECT_EQ(empty->minimumHeight(), 184);
}

TEST(ViewGrid, RenamedViewMovesOnRelayout)
{
    auto grid = make_grid(named({"主视图", "待核对视图"}));
    EXPECT_EQ(cell_of(*grid, grid->cards[1]), std::make_pair(0, 3));
    grid->cards[1]->view.name = "俯视图";
    grid->relayout();
    EXPECT_EQ(cell_of(*grid, grid->cards[1]), std::make_pair(0, 1));
}

TEST(ViewGrid, ClicksAndKeysSelectACard)
{
    auto grid = make_grid(named(SIX));
    grid->resize(900, 600);
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    QSignalSpy picked(grid.get(), &ViewGrid::selected);
    QTest::mouseClick(grid->cards[2], Qt::LeftButton);
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.takeFirst().at(0).toInt(), 2);
    for (std::size_t i = 0; i < grid->cards.size(); ++i)
        EXPECT_EQ(grid->cards[i]->target, i == 2);

    grid->cards[4]->setFocus();
    QTest::keyClick(grid->cards[4], Qt::Key_Space);
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.takeFirst().at(0).toInt(), 4);

    grid->select(-1);
    for (const ViewCard* card : grid->cards)
        EXPECT_FALSE(card->target);
}

TEST(ViewGrid, ImmediateFactorsEmitOneFrame)
{
    auto grid = make_grid(named({"主视图", "左视图", "立体图"}));
    grid->cards[2]->passive_factor = 0.5;
    QSignalSpy frames(grid.get(), &ViewGrid::frameChanged);
    QSignalSpy finished(grid.get(), &ViewGrid::transitionFinished);

    grid->set_factors({{"u0", 2.0}, {"nobody", 9.0}});
    ASSERT_EQ(frames.count(), 1);
    EXPECT_EQ(frames.takeFirst().at(0).value<model::Factors>(), (model::Factors{{"u0", 2.0}}));
    EXPECT_EQ(grid->cards[1]->factor, 1.0);
    EXPECT_FALSE(grid->cards[1]->participates);
    EXPECT_EQ(grid->cards[2]->factor, 0.5);

    // Asked to animate a change of no more than 1e-08: set at once.
    grid->set_factors({{"u0", 2.0 + 5e-9}, {"u1", 1.0}}, true);
    EXPECT_FALSE(grid->animating);
    EXPECT_EQ(frames.count(), 1);
    frames.clear();
    grid->set_factors({}, false);
    ASSERT_EQ(frames.count(), 1);
    EXPECT_TRUE(frames.takeFirst().at(0).value<model::Factors>().empty());
    QTest::qWait(50);
    EXPECT_EQ(finished.count(), 0);
}

TEST(ViewGrid, AnimatedTransitionEndsExactlyOnItsTargets)
{
    auto grid = make_grid(named({"主视图", "左视图"}));
    grid->resize(600, 400);
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    grid->set_factors({{"u0", 1.0}, {"u1", 1.0}});
    QSignalSpy frames(grid.get(), &ViewGrid::frameChanged);
    QSignalSpy finished(grid.get(), &ViewGrid::transitionFinished);
    grid->animation->setDuration(2000);  // frames on the way even where a busy machine skips many

    grid->set_factors({{"u0", 4.0}, {"u1", 1.0}}, true);
    EXPECT_TRUE(grid->animating);
    EXPECT_EQ(frames.count(), 0);  // the cards keep their factors until the first frame
    EXPECT_EQ(grid->cards[0]->factor, 1.0);
    // The held scale fits the larger factor: the front card at 4 x 160 wide in its area.
    const double held = grid->common;
    ASSERT_TRUE(testing::wait_until([&] { return finished.count() == 1; }));
    EXPECT_FALSE(grid->animating);
    EXPECT_EQ(grid->cards[0]->factor, 4.0);
    EXPECT_GT(frames.count(), 2);
    for (const QList<QVariant>& frame : frames) {  // on the geometric path, within the two ends
        const double f = *frame.at(0).value<model::Factors>().find("u0");
        EXPECT_GE(f, 1.0);
        EXPECT_LE(f, 4.0);
    }
    const double settled = grid->common;
    EXPECT_NE(settled, held);
    // The held scale survives a resize until the mode changes.
    grid->resize(900, 700);
    ASSERT_TRUE(testing::wait_until([&] { return !grid->fit_timer->isActive(); }));
    QTest::qWait(20);
    EXPECT_EQ(grid->common, settled);
    grid->set_mode("overview");
    ASSERT_TRUE(testing::wait_until([&] { return grid->common != settled; }));
}

TEST(ViewGrid, HeldScaleOnlyFallsDuringATransition)
{
    auto grid = make_grid(named({"主视图", "左视图"}));
    grid->resize(900, 600);
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    grid->set_factors({{"u0", 1.0}, {"u1", 1.0}});
    grid->animation->setDuration(60'000);  // room for resizes while it runs, however slowly they come
    grid->set_factors({{"u0", 2.0}, {"u1", 1.0}}, true);
    QTest::qWait(100);
    const double start = grid->common;
    grid->resize(500, 400);
    ASSERT_TRUE(testing::wait_until([&] { return grid->common < start; }));
    const double fallen = grid->common;
    grid->resize(1200, 800);
    QTest::qWait(200);
    EXPECT_TRUE(grid->animating);
    EXPECT_EQ(grid->common, fallen);
    // A mode change lets the next frame take the scale of the grid as it now is.
    grid->set_mode("overview");
    ASSERT_TRUE(testing::wait_until([&] { return grid->common > fallen; }));
}

// The transition's time is set by the test, not waited for: its own clock moves it by a hair over a minute.
TEST(ViewGrid, ReplacedOrStoppedTransitionsFinishOnce)
{
    auto grid = make_grid(named({"主视图", "左视图"}));
    grid->resize(600, 400);
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    QSignalSpy finished(grid.get(), &ViewGrid::transitionFinished);
    QVariantAnimation* animation = grid->animation;
    animation->setDuration(60'000);
    const auto halfway = [&] { animation->setCurrentTime(animation->duration() / 2); };
    const auto to_the_end = [&] { animation->setCurrentTime(animation->duration()); };
    // What the transitions left behind is delivered before the checks: queued frames, a finish posted late.
    const auto settled = [] {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    };

    grid->set_factors({{"u0", 4.0}, {"u1", 1.0}}, true);
    halfway();
    const double midway = grid->cards[0]->factor;
    EXPECT_GT(midway, 1.0);
    EXPECT_LT(midway, 4.0);
    grid->set_factors({{"u0", 0.5}, {"u1", 1.0}}, true);  // starts again from where it stood
    EXPECT_DOUBLE_EQ(grid->cards[0]->factor, midway);
    EXPECT_EQ(finished.count(), 0) << "the replaced one";
    to_the_end();
    settled();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(grid->cards[0]->factor, 0.5);
    EXPECT_FALSE(grid->animating);

    // Stopped: the rest of its time moves nothing and finishes nothing.
    grid->set_factors({{"u0", 2.0}, {"u1", 1.0}}, true);
    halfway();
    grid->stop_transition();
    const double kept = grid->cards[0]->factor;
    EXPECT_GT(kept, 0.5);
    EXPECT_LT(kept, 2.0);
    EXPECT_FALSE(grid->animating);
    to_the_end();
    settled();
    EXPECT_EQ(grid->cards[0]->factor, kept);
    EXPECT_EQ(finished.count(), 1);

    // Unanimated: jumps, and the abandoned one never finishes.
    grid->set_factors({{"u0", 1.0}, {"u1", 1.0}}, true);
    halfway();
    grid->set_factors({{"u0", 3.0}, {"u1", 1.0}});
    EXPECT_EQ(grid->cards[0]->factor, 3.0);
    to_the_end();
    settled();
    EXPECT_EQ(grid->cards[0]->factor, 3.0);
    EXPECT_EQ(finished.count(), 1);
}

TEST(ViewGrid, FitWritesTheWorkedLooksOnTheCards)
{
    auto grid = make_grid(named({"主视图", "左视图", "立体图"}));
    grid->resize(900, 600);
    grid->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    grid->cards[0]->source_size = {400, 300};
    grid->cards[1]->source_size = {200, 330};
    for (ViewCard* card : grid->cards)
        card->loaded = true;
    grid->set_factors({{"u0", 1.0}, {"u1", 1.0}, {"u2", 1.0}});
    grid->set_context(std::string("u0"));
    EXPECT_TRUE(grid->cards[0]->basis);
    EXPECT_EQ(grid->cards[0]->metric_text, "高度偏差 -9.1%");
    EXPECT_EQ(grid->cards[0]->status_word(), "基准·待核对");
    EXPECT_EQ(grid->cards[1]->axis_text, "深/高");
    EXPECT_EQ(grid->cards[1]->toolTip(), "比较对象仅作对照，不代表绝对正确。\n产品高度：对比主视图，偏差+10.00%");
    EXPECT_EQ(grid->cards[2]->metric_text, "自动校正不参与");
    // Every visible picture fits its area at the shared scale.
    for (const ViewCard* card : grid->cards) {
        EXPECT_EQ(card->common, grid->common);
        const QRectF area = card->image_area();
        EXPECT_LE(card->source_size[0] * card->common, area.width() + 1e-9);
        EXPECT_LE(card->source_size[1] * card->common, area.height() + 1e-9);
    }

    // Where KORVEX_GRID_SCREENSHOT names a file, the grid is saved there for a look.
    if (const char* shot = std::getenv("KORVEX_GRID_SCREENSHOT")) {
        auto full = make_grid(named({"主视图", "后视图", "左视图", "右视图", "俯视图", "仰视图", "立体图"}));
        const model::ContentSize sizes[] = {{400, 300}, {400, 300}, {200, 330}, {200, 300},
                                            {400, 200}, {400, 200}, {300, 300}};
        for (std::size_t i = 0; i < full->cards.size(); ++i) {
            full->cards[i]->source_size = sizes[i];
            full->cards[i]->loaded = i != 5;
            cv::Mat block(int(sizes[i][1]), int(sizes[i][0]), CV_8UC4, cv::Scalar(60, 70, 90, 255));
            full->cards[i]->pm = shell::pixmap(block);
        }
        full->resize(1000, 640);
        full->show();
        full->set_factors({{"u0", 1.0}, {"u1", 1.0}, {"u2", 1.0}, {"u3", 1.0}, {"u4", 1.0}, {"u6", 1.0}});
        full->set_context(std::string("u0"));
        full->select(2);
        QTest::qWait(50);
        full->grab().save(QString::fromLocal8Bit(shot));
    }
}

}  // namespace
}  // namespace korvex::scale::view_grid_test
