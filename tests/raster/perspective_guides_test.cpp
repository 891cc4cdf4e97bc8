// Rulers and reference lines: the tick steps at many zooms, then lines pulled out of the rulers, picked, moved,
// cancelled and deleted with real pointer and key events, the corner zone that belongs to the canvas, and disposal.
#include "app/raster/perspective_guides.h"

#include "app/raster/photo_ui.h"

#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace korvex::raster {
namespace {

// Steps read back from the ticks: the smallest positive major value and the spacing of two neighbours.
struct Steps {
    double major = 0, minor = 0;
};
Steps steps_of(const std::vector<RulerTick>& ticks)
{
    Steps s;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        s.minor = ticks[i].value - ticks[i - 1].value;
        if (ticks[i].major && ticks[i].value > 0 && s.major == 0)
            s.major = ticks[i].value;
    }
    return s;
}

TEST(RulerTicks, OneTwoFiveStepsOfAtLeastEightyPixels)
{
    struct Case {
        double scale, major, minor;
    };
    // 80 / scale -> the next of 1, 2, 5 x 10^n at or above it; five minor steps to a major one.
    for (const Case& c : {Case{1, 100, 20}, Case{2, 50, 10}, Case{0.5, 200, 40}, Case{0.25, 500, 100},
                          Case{0.8, 100, 20}, Case{4, 20, 4}, Case{8, 10, 2}, Case{10, 10, 2}, Case{160, 0.5, 0.1}}) {
        for (const bool horizontal : {true, false}) {
            const auto ticks = ruler_ticks(QTransform::fromScale(c.scale, c.scale), 2000, horizontal);
            const Steps s = steps_of(ticks);
            EXPECT_NEAR(s.major, c.major, 1e-9) << c.scale;
            EXPECT_NEAR(s.minor, c.minor, 1e-9) << c.scale;
        }
    }
}

TEST(RulerTicks, FollowTheScrollPositionIntoNegativeCoordinates)
{
    // The image's left edge 30 pixels right of the viewport's: -20 (minor), 0 (major) at pixel 30, ... 100.
    const auto ticks = ruler_ticks(QTransform::fromTranslate(30, 0), 160, true);
    ASSERT_GE(ticks.size(), 7u);
    const std::vector<RulerTick> expected{{-20, 10, false}, {0, 30, true}, {20, 50, false}, {40, 70, false},
                                          {60, 90, false},  {80, 110, false}, {100, 130, true}};
    EXPECT_EQ(std::vector<RulerTick>(ticks.begin(), ticks.begin() + 7), expected);

    // Vertical rulers read m22 and y; a zero-length ruler has at most one tick; a flat transform none.
    const auto vertical = ruler_ticks(QTransform(1, 0, 0, 2, 0, -40), 100, false);
    EXPECT_EQ(vertical.front(), (RulerTick{20, 0, false}));
    EXPECT_LE(ruler_ticks(QTransform(), 0, true).size(), 1u);
    EXPECT_TRUE(ruler_ticks(QTransform::fromScale(0, 0), 100, true).empty());
}

TEST(RulerTicks, LabelsInGeneralNumberFormat)
{
    const std::pair<double, const char*> cases[] = {
        {0, "0"}, {-0.0, "0"}, {100, "100"}, {-20, "-20"}, {0.5, "0.5"}, {1.5, "1.5"}, {1e6, "1e+06"}, {-100, "-100"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(ruler_label(value), text);
}

// A canvas wrapped by guides inside a dialog, at scale 1 with the scene origin at viewport (20, 20).
struct Harness {
    QDialog host;
    PhotoCanvas* canvas = nullptr;
    PerspectiveGuides* guides = nullptr;

    explicit Harness(bool corners = false)
    {
        canvas = new PhotoCanvas(cv::Mat(300, 400, CV_8UC4, cv::Scalar(200, 200, 200, 255)));
        if (corners) {
            canvas->corners = std::vector<QPointF>{{100, 100}, {300, 100}, {300, 250}, {100, 250}};
            canvas->set_mode("corners");
        }
        guides = new PerspectiveGuides(canvas, &host);
        auto* layout = new QVBoxLayout(&host);
        layout->addWidget(guides->panel);
        host.resize(640, 480);
        host.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host));
        canvas->setTransform(QTransform());
        canvas->navigation->room();
        canvas->navigation->keep_at({0, 0}, {20, 20});
    }
    QWidget* port() const { return canvas->viewport(); }
    // A viewport point expressed in `widget`'s coordinates.
    QPoint on(QWidget* widget, QPoint viewport_point) const
    {
        return widget->mapFromGlobal(port()->mapToGlobal(viewport_point));
    }
    // Pulls a line out of a ruler and drops it at `to` (viewport pixels).
    void pull(ImageRuler* ruler, QPoint to)
    {
        const QPoint grip = ruler->horizontal ? QPoint(on(ruler, to).x(), 14) : QPoint(14, on(ruler, to).y());
        QTest::mousePress(ruler, Qt::LeftButton, {}, grip);
        QTest::mouseMove(port(), (grip + to) / 2);
        QTest::mouseMove(port(), to);
        QTest::mouseRelease(port(), Qt::LeftButton, {}, to);
    }
};

TEST(ReferenceLines, PulledOutOfTheRulersAndDroppedInTheView)
{
    Harness h;
    QSignalSpy changed(h.guides, &PerspectiveGuides::changed);
    QSignalSpy activated(h.guides, &PerspectiveGuides::activated);
    h.pull(h.guides->top, {150, 120});
    ASSERT_EQ(h.guides->lines.size(), 1u);
    const ReferenceLine* line = h.guides->lines[0].get();
    EXPECT_EQ(line->axis, "h");
    EXPECT_DOUBLE_EQ(line->position, 100);  // scene y under viewport y 120
    EXPECT_EQ(h.guides->selected, line);
    EXPECT_FALSE(h.guides->dragging());
    EXPECT_GE(changed.count(), 3);  // the press and every move
    EXPECT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.first().at(0).value<PerspectiveGuides*>(), h.guides);

    h.pull(h.guides->left, {60, 200});
    ASSERT_EQ(h.guides->lines.size(), 2u);
    EXPECT_EQ(h.guides->lines[1]->axis, "v");
    EXPECT_DOUBLE_EQ(h.guides->lines[1]->position, 40);

    // Dropped back onto a ruler: gone, nothing selected.
    QTest::mousePress(h.guides->top, Qt::LeftButton, {}, {200, 14});
    QTest::mouseMove(h.port(), {180, 50});
    QTest::mouseMove(h.port(), h.on(h.port(), {0, 0}) + QPoint(180, -10));
    QTest::mouseRelease(h.port(), Qt::LeftButton, {}, {180, -10});
    EXPECT_EQ(h.guides->lines.size(), 2u);
    EXPECT_EQ(h.guides->selected, nullptr);

    // A line moved on the view keeps its new place; one moved outside is deleted.
    QTest::mousePress(h.port(), Qt::LeftButton, {}, {300, 123});
    EXPECT_EQ(h.guides->selected, line);
    QTest::mouseMove(h.port(), {300, 160});
    QTest::mouseRelease(h.port(), Qt::LeftButton, {}, {300, 160});
    EXPECT_DOUBLE_EQ(line->position, 140);
    QTest::mousePress(h.port(), Qt::LeftButton, {}, {300, 160});
    QTest::mouseMove(h.port(), {300, -20});
    QTest::mouseRelease(h.port(), Qt::LeftButton, {}, {300, -20});
    EXPECT_EQ(h.guides->lines.size(), 1u);
    EXPECT_EQ(h.guides->lines[0]->axis, "v");
}

TEST(ReferenceLines, EscapeCancelsOnlyTheDrag)
{
    Harness h;
    h.pull(h.guides->top, {150, 120});
    ReferenceLine* first = h.guides->lines[0].get();

    // Pulling a new line, Escape: the line goes and the old selection returns; the dialog stays open.
    QTest::mousePress(h.guides->top, Qt::LeftButton, {}, {200, 14});
    QTest::mouseMove(h.port(), {200, 90});
    ASSERT_TRUE(h.guides->dragging());
    QTest::keyClick(h.guides->top, Qt::Key_Escape);
    QTest::mouseRelease(h.port(), Qt::LeftButton, {}, {200, 90});
    EXPECT_EQ(h.guides->lines.size(), 1u);
    EXPECT_EQ(h.guides->selected, first);
    EXPECT_TRUE(h.host.isVisible());

    // Moving an existing line, Escape: back where it was, still selected.
    QTest::mousePress(h.port(), Qt::LeftButton, {}, {300, 120});
    QTest::mouseMove(h.port(), {300, 200});
    QTest::keyClick(h.port(), Qt::Key_Escape);
    QTest::mouseRelease(h.port(), Qt::LeftButton, {}, {300, 200});
    EXPECT_DOUBLE_EQ(first->position, 100);
    EXPECT_EQ(h.guides->selected, first);
    EXPECT_TRUE(h.host.isVisible());

    // Without a drag Escape reaches the dialog.
    QTest::keyClick(h.port(), Qt::Key_Escape);
    EXPECT_FALSE(h.host.isVisible());
    EXPECT_EQ(h.host.result(), QDialog::Rejected);
}

TEST(ReferenceLines, HitTestPrefersSelectionThenNewestAndIsStrict)
{
    Harness h;
    auto add = [&](const char* axis, double position) {
        h.guides->lines.push_back(std::make_unique<ReferenceLine>(ReferenceLine{axis, position}));
        return h.guides->lines.back().get();
    };
    ReferenceLine* a = add("h", 100);  // viewport y 120
    ReferenceLine* b = add("h", 104);  // viewport y 124
    ReferenceLine* c = add("v", 100);  // viewport x 120
    EXPECT_EQ(h.guides->_hit({300, 129}), b);        // 5 from b, 9 from a
    EXPECT_EQ(h.guides->_hit({300, 133}), nullptr);  // exactly 9 from b misses
    EXPECT_EQ(h.guides->_hit({300, 122}), b);        // equal distance: the newer
    h.guides->selected = a;
    EXPECT_EQ(h.guides->_hit({300, 122}), a);  // equal distance: the selected one
    EXPECT_EQ(h.guides->_hit({128, 20}), c);   // a vertical line counts along its whole length
    h.guides->set_visible(false);
    EXPECT_EQ(h.guides->_hit({300, 122}), nullptr);
}

TEST(ReferenceLines, CornerZoneBelongsToTheCanvas)
{
    Harness h(true);
    h.pull(h.guides->top, {300, 121});  // y 101, one pixel below the corners at y 100
    ASSERT_EQ(h.guides->lines.size(), 1u);
    ReferenceLine* line = h.guides->lines[0].get();
    QSignalSpy changed(h.guides, &PerspectiveGuides::changed);
    QSignalSpy moved(h.canvas, &PhotoCanvas::corners_changed);
    // At the corner (300, 100): the canvas takes the press, the line is deselected and stays where it is.
    QTest::mousePress(h.port(), Qt::LeftButton, {}, {320, 121});
    EXPECT_EQ(h.guides->selected, nullptr);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(h.canvas->drag_corner.has_value());
    QTest::mouseMove(h.port(), {330, 140});
    QTest::mouseRelease(h.port(), Qt::LeftButton, {}, {330, 140});
    EXPECT_DOUBLE_EQ(line->position, 101);
    EXPECT_EQ((*h.canvas->corners)[1], QPointF(310, 120));
    EXPECT_GE(moved.count(), 1);
    // Away from the corners the same line is picked.
    QTest::mousePress(h.port(), Qt::LeftButton, {}, {520, 121});
    EXPECT_EQ(h.guides->selected, line);
    QTest::mouseRelease(h.port(), Qt::LeftButton, {}, {520, 121});
}

TEST(ReferenceLines, KeysVisibilityAndSignalCounts)
{
    Harness h;
    QSignalSpy changed(h.guides, &PerspectiveGuides::changed);
    QSignalSpy activated(h.guides, &PerspectiveGuides::activated);
    h.guides->delete_selected();  // nothing selected, no drag: silent
    EXPECT_EQ(changed.count(), 0);

    h.pull(h.guides->top, {150, 120});
    h.pull(h.guides->top, {150, 220});
    changed.clear();
    h.guides->set_visible(false);  // no drag: once
    EXPECT_EQ(changed.count(), 1);
    // Hidden: a ruler press is reported but makes no line; Delete passes on.
    QTest::mouseClick(h.guides->top, Qt::RightButton, {}, {100, 14});
    QTest::mouseClick(h.guides->top, Qt::LeftButton, {}, {100, 14});
    EXPECT_EQ(h.guides->lines.size(), 2u);
    EXPECT_EQ(activated.count(), 4);  // two pulls and two clicks
    QTest::keyClick(h.port(), Qt::Key_Delete);
    EXPECT_EQ(h.guides->lines.size(), 2u);
    h.guides->set_visible(true);
    ASSERT_NE(h.guides->selected, nullptr);
    EXPECT_EQ(h.guides->selected->position, 200);

    // Delete on the viewport removes the selected line only.
    QTest::keyClick(h.port(), Qt::Key_Backspace);
    ASSERT_EQ(h.guides->lines.size(), 1u);
    EXPECT_EQ(h.guides->lines[0]->position, 100);

    // A drag cut short by a visibility switch: two changes, and the pulled line is gone.
    QTest::mousePress(h.guides->top, Qt::LeftButton, {}, {100, 14});
    QTest::mouseMove(h.port(), {100, 60});
    changed.clear();
    h.guides->set_visible(true);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(h.guides->lines.size(), 1u);
    QTest::mouseRelease(h.port(), Qt::LeftButton, {}, {100, 60});

    // Deleting while a line is moved: it is put back, then deleted.
    QTest::mousePress(h.port(), Qt::LeftButton, {}, {300, 120});
    QTest::mouseMove(h.port(), {300, 200});
    changed.clear();
    h.guides->delete_selected();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(h.guides->lines.empty());
    QTest::mouseRelease(h.port(), Qt::LeftButton, {}, {300, 200});
}

TEST(ReferenceLines, DisposeDetachesOnce)
{
    Harness h;
    h.pull(h.guides->top, {150, 120});
    QTest::mousePress(h.guides->left, Qt::LeftButton, {}, {14, 100});
    QTest::mouseMove(h.port(), {80, 100});
    h.host.hide();  // hiding cancels the drag
    EXPECT_FALSE(h.guides->dragging());
    EXPECT_EQ(h.guides->lines.size(), 1u);
    QTest::mouseRelease(h.port(), Qt::LeftButton, {}, {80, 100});

    QSignalSpy changed(h.guides, &PerspectiveGuides::changed);
    h.guides->dispose();
    h.guides->dispose();
    EXPECT_EQ(h.canvas->reference_guides, nullptr);
    EXPECT_FALSE(h.guides->alive());
    EXPECT_TRUE(h.guides->top->ticks().empty());
    h.guides->clear();  // the model still changes, silently
    EXPECT_TRUE(h.guides->lines.empty());
    EXPECT_EQ(changed.count(), 0);
    // The dialog's Escape is no longer watched: nothing to cancel, nothing consumed.
    h.host.show();
    QTest::keyClick(&h.host, Qt::Key_Escape);
    EXPECT_FALSE(h.host.isVisible());
}

TEST(ReferenceLines, RulersFollowTheViewsZoom)
{
    Harness h;
    const auto before = h.guides->top->ticks();
    h.canvas->navigation->zoom_to(2.0);
    h.canvas->navigation->keep_at({0, 0}, {20, 20});
    const auto after = h.guides->top->ticks();
    EXPECT_EQ(steps_of(before).major, 100);
    EXPECT_EQ(steps_of(after).major, 50);
    EXPECT_NEAR(after[0].pixel - 20, after[0].value * 2, 1e-6);
}

}  // namespace
}  // namespace korvex::raster
