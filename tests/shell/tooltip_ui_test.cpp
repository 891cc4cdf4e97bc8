/*
 * Checks how tooltip text is measured, wrapped and escaped, and how the application-wide
 * controller applies that to live tooltips. The formatter leaves text that fits its bound alone
 * and puts wider text into a table of fixed width, and the bound comes from the screen. The
 * controller is tested by handing events straight to its eventFilter, so the return value shows
 * whether an event was consumed. Expected widths are measured in the application's own font, not
 * assumed.
 */
#include "app/shell/tooltip_ui.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QToolTip>

#include <gtest/gtest.h>

namespace korvex::shell {
namespace {

// Must match the formatter's output character for character, attribute order included, as the
// tests compare whole strings.
QString wrapped(int width, const QString& body)
{
    return QStringLiteral("<qt><table width=\"") + QString::number(width) +
           QStringLiteral("\" cellpadding=\"0\" cellspacing=\"0\"><tr><td>") + body +
           QStringLiteral("</td></tr></table></qt>");
}

// A text exactly `width` pixels wide in `font`, made of one repeated letter plus padding letters.
QString text_of_width(const QFont& font, int width)
{
    const QFontMetrics metrics(font);
    QString text;
    // Adds wide letters until one more would pass the limit, then narrow ones until the width is
    // reached. The last narrow letter may overshoot, so a caller has to measure the result before
    // relying on it.
    while (metrics.horizontalAdvance(text + QLatin1Char('x')) <= width)
        text += QLatin1Char('x');
    while (metrics.horizontalAdvance(text) < width)
        text += QLatin1Char('i');
    return text;
}

TEST(TooltipTest, NarrowTextsStayAsTheyAre)
{
    const QFont font = QApplication::font();
    EXPECT_EQ(formatted_tooltip(QString(), font), QString());
    EXPECT_EQ(formatted_tooltip(QStringLiteral("第一行\n第二行"), font), QStringLiteral("第一行\n第二行"));
    EXPECT_EQ(formatted_tooltip(QStringLiteral("<b>粗</b>"), font), QStringLiteral("<b>粗</b>"));
    const QString exact = text_of_width(font, 200);
    // Some fonts cannot hit 200 exactly, and then there is no boundary to test. Where they can,
    // the limit is inclusive: 200 pixels fit a bound of 200, but not one of 199.
    if (QFontMetrics(font).horizontalAdvance(exact) == 200) {
        EXPECT_EQ(formatted_tooltip(exact, font, 200), exact);
        EXPECT_EQ(formatted_tooltip(exact, font, 199), wrapped(199, exact));
    }
}

TEST(TooltipTest, WideTextsAreWrappedEscapedOrKeptAsMarkup)
{
    QFont font = QApplication::font();
    // Sixty wide letters exceed the 100-pixel bound, so this line alone forces wrapping whatever
    // stands beside it.
    const QString filler(60, QLatin1Char('m'));
    const QString plain = QStringLiteral("A & <X> \"q\" 'a'\n") + filler;
    // The ampersand has to be escaped before the other characters, or the one in &lt; would be
    // escaped a second time. The newline becomes a break tag, since HTML would fold it into a
    // space.
    EXPECT_EQ(formatted_tooltip(plain, font, 100),
              wrapped(100, QStringLiteral("A &amp; &lt;X&gt; &quot;q&quot; &#x27;a&#x27;<br/>") + filler));
    const QString rich = QStringLiteral("<p>") + filler + QStringLiteral("</p>");
    EXPECT_EQ(formatted_tooltip(rich, font, 100), wrapped(100, rich));
    // Tag names are matched without regard to case, so capitals still count as markup and stay
    // unescaped.
    const QString upper_br = filler + QStringLiteral("<BR>x");
    EXPECT_EQ(formatted_tooltip(upper_br, font, 100), wrapped(100, upper_br));
    // Only closing tags, or tag names that merely begin like a rich tag: plain, so the tags show literally.
    for (const QString& text : {filler + QStringLiteral("</b>"), filler + QStringLiteral("<pre>"),
                                filler + QStringLiteral("<img>"), filler + QStringLiteral("<bold>")}) {
        SCOPED_TRACE(text.right(6).toStdString());
        EXPECT_TRUE(formatted_tooltip(text, font, 100).contains(QStringLiteral("&lt;")));
    }
    // Formatting a finished tip again must change nothing, even at a tighter bound; otherwise
    // tables would nest each time the same text came through.
    const QString done = formatted_tooltip(plain, font, 100);
    EXPECT_EQ(formatted_tooltip(done, font, 10), done);
    // A table inside QT in capitals is not taken for a finished tip, so it is wrapped once more.
    const QString other_case = QStringLiteral("<QT><table width=\"900\"><tr><td>") + filler +
                               QStringLiteral("</td></tr></table></QT>");
    EXPECT_NE(formatted_tooltip(other_case, font, 100), other_case);
}

TEST(TooltipTest, WidthBoundFollowsTheScreen)
{
    EXPECT_EQ(tooltip_width_bound(nullptr), 340);
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const int available = screen->availableGeometry().width();
    // The bound leaves 48 pixels of the screen free but stays between 80 and 340: a width of 1920
    // gives 340, 300 gives 252, and 100 gives 80.
    EXPECT_EQ(tooltip_width_bound(screen), std::min(340, std::max(80, available - 48)));
}

TEST(TooltipTest, ControllerTakesOverTooltipEventsOfWidgetsWithATip)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    TooltipController* controller = install_tooltips(app);
    // Installing again returns the existing controller, so events are not filtered twice and later
    // tests can call it freely.
    EXPECT_EQ(install_tooltips(app), controller);
    QWidget with_tip;
    with_tip.setToolTip(QStringLiteral("提示"));
    QWidget without_tip;
    QHelpEvent first(QEvent::ToolTip, QPoint(1, 1), QPoint(10, 10));
    // True stops the event here, so Qt does not go on to show its own tip; without a tip text the
    // event passes through.
    EXPECT_TRUE(controller->eventFilter(&with_tip, &first));
    QHelpEvent second(QEvent::ToolTip, QPoint(1, 1), QPoint(10, 10));
    EXPECT_FALSE(controller->eventFilter(&without_tip, &second));
    // Closes the tip opened above, so that it does not linger into the next test.
    QToolTip::hideText();
}

TEST(TooltipTest, TooltipWindowIsRewrappedKeptOnScreenAndRounded)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    TooltipController* controller = install_tooltips(app);
    QLabel label;
    // Qt gives its own tooltip window this object name. The label at the end of the test has
    // neither the name nor the window flag and must stay untouched.
    label.setObjectName(QStringLiteral("qtooltip_label"));
    label.setWindowFlags(Qt::ToolTip);
    const QRect area = label.screen()->availableGeometry();
    label.setText(QString(300, QLatin1Char('w')));
    label.adjustSize();
    // Starts five pixels from the bottom right corner, so the label hangs off the screen and has
    // to be moved back.
    label.move(area.right() - 5, area.bottom() - 5);
    QEvent show(QEvent::Show);
    // The label is adjusted but the event is not consumed, so the widget still handles its own
    // show.
    EXPECT_FALSE(controller->eventFilter(&label, &show));
    EXPECT_TRUE(label.text().startsWith(QStringLiteral("<qt><table width=\"")));
    // When the label is wider than the screen, the left edge wins: on an area from 0 to 799, a
    // 900-pixel label may reach 899.
    EXPECT_LE(label.geometry().right(), std::max(area.right(), area.left() + label.width() - 1));
    EXPECT_GE(label.x(), area.left());
    EXPECT_FALSE(label.mask().isEmpty());
    EXPECT_FALSE(label.mask().contains(QPoint(0, 0)));  // corners cut
    EXPECT_TRUE(label.mask().contains(label.rect().center()));

    // Text unchanged: neither moved nor re-sized, only masked again.
    const QRect before = label.geometry();
    // A size change made inside the handler would bring another Resize, so stopping on unchanged
    // text also keeps this from feeding itself.
    QEvent resize(QEvent::Resize);
    controller->eventFilter(&label, &resize);
    EXPECT_EQ(label.geometry(), before);

    QLabel other;
    other.setText(QString(300, QLatin1Char('w')));
    QEvent other_show(QEvent::Show);
    controller->eventFilter(&other, &other_show);
    EXPECT_EQ(other.text(), QString(300, QLatin1Char('w')));
}

}  // namespace
}  // namespace korvex::shell
