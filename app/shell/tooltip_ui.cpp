/*
 * Filters the application's events to take over tooltips at two points. A ToolTip event for a
 * widget with a tip is answered here with formatted text and goes no further. When the label that
 * Qt shows tips in appears or changes size, its text is formatted again, it is moved back onto the
 * screen and its corners are cut, which also covers tips that did not come through the first
 * point. Wrapped text starts with WRAP_PREFIX, which lets the second point recognise the work of
 * the first.
 */
#include "app/shell/tooltip_ui.h"

#include "app/shell/line_breaks.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>

namespace korvex::shell {

namespace {

const char* const CONTROLLER_NAME = "_korvex_tooltips";
const QString WRAP_PREFIX = QStringLiteral("<qt><table width=\"");

int bound_for_area(const QRect& area)
{
    // An area 300 wide gives 252, one 100 wide gives 80, and from 388 upwards the result is 340.
    return std::min(MAX_TEXT_WIDTH, std::max(80, area.width() - 48));
}

// Works in one pass over the input, so the ampersands it inserts are not escaped again.
QString escaped(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': result += QStringLiteral("&amp;"); break;
        case '<': result += QStringLiteral("&lt;"); break;
        case '>': result += QStringLiteral("&gt;"); break;
        case '"': result += QStringLiteral("&quot;"); break;
        case '\'': result += QStringLiteral("&#x27;"); break;
        default: result += c;
        }
    }
    return result;
}

}  // namespace

int tooltip_width_bound(const QScreen* screen)
{
    return screen == nullptr ? MAX_TEXT_WIDTH : bound_for_area(screen->availableGeometry());
}

QString formatted_tooltip(const QString& text, const QFont& font, int max_width)
{
    // Without this test a tip wrapped for the widget would get a second table around it when the
    // label is shown.
    if (text.startsWith(WRAP_PREFIX))
        return text;
    // The word boundary lets <b> and <br/> match but not <body>; "a < b" also stays plain text.
    static const QRegularExpression rich(QStringLiteral(R"(<(?:qt|html|p|b|i|span|div|table|br)\b)"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::UseUnicodePropertiesOption);
    QString plain;
    QString body;
    if (rich.match(text).hasMatch()) {
        QTextDocument document;
        document.setDefaultFont(font);
        document.setHtml(text);
        // Markup is measured by its visible text, so the length of the tags does not count towards
        // the width.
        plain = document.toPlainText();
        body = text;
    } else {
        plain = text;
        // Escaped first, so the inserted line breaks stay markup.
        body = escaped(text).replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    }
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& line : split_lines(plain))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    // A text that fits goes back as it came, not in its escaped form.
    if (widest <= max_width)
        return text;
    return WRAP_PREFIX + QString::number(max_width) + QStringLiteral("\" cellpadding=\"0\" cellspacing=\"0\"><tr><td>") +
           body + QStringLiteral("</td></tr></table></qt>");
}

TooltipController::TooltipController(QApplication* app_) : QObject(app_), app(app_)
{
    // A filter on the application object sees events for all objects of the GUI thread, which is
    // why eventFilter first discards the types it has no use for.
    app->installEventFilter(this);
}

// A mask keeps its shape when the widget is resized, so this has to run again after each change of
// size.
void TooltipController::round_window(QWidget* widget)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(widget->rect()), CORNER_RADIUS, CORNER_RADIUS, Qt::AbsoluteSize);
    widget->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

bool TooltipController::eventFilter(QObject* obj, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ToolTip && type != QEvent::Show && type != QEvent::Resize)
        return false;
    if (type == QEvent::ToolTip && obj->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(obj);
        const QString tip = widget->toolTip();
        // An event without a tip text passes on, so a widget that answers it in its own way still
        // can.
        if (!tip.isEmpty()) {
            const int bound = tooltip_width_bound(widget->screen());
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                               formatted_tooltip(tip, widget->font(), bound), widget);
            event->accept();
            // Stops the event here; otherwise the widget would go on to show its unformatted tip.
            return true;
        }
    }
    if ((type == QEvent::Show || type == QEvent::Resize) && obj->objectName() == QLatin1String("qtooltip_label")) {
        if (auto* label = qobject_cast<QLabel*>(obj)) {
            const QRect area = label->screen() != nullptr ? label->screen()->availableGeometry() : QRect();
            const int bound = area.isNull() ? MAX_TEXT_WIDTH : bound_for_area(area);
            const QString text = formatted_tooltip(label->text(), label->font(), bound);
            if (text != label->text()) {
                // This and adjustSize can send a Resize that enters this filter again. That inner
                // pass finds the prefix, leaves the text alone and so ends the recursion.
                label->setText(text);
                label->adjustSize();
                if (!area.isNull()) {
                    // right() is the last column inside the area, hence the + 1: with columns 0 to
                    // 1919 and a label 340 wide, x is at most 1580. The outer max wins for a label
                    // wider than the area, so its left edge stays visible.
                    const int x = std::max(area.left(), std::min(label->x(), area.right() - label->width() + 1));
                    const int y = std::max(area.top(), std::min(label->y(), area.bottom() - label->height() + 1));
                    label->move(x, y);
                }
            }
            round_window(label);
        }
    }
    return false;
}

TooltipController* install_tooltips(QApplication* app)
{
    // A second filter would handle each tooltip event twice, so an existing controller is reused.
    // It is a child of the application and is destroyed with it.
    if (auto* existing = app->findChild<TooltipController*>(QString::fromLatin1(CONTROLLER_NAME),
                                                            Qt::FindDirectChildrenOnly))
        return existing;
    auto* controller = new TooltipController(app);
    controller->setObjectName(QString::fromLatin1(CONTROLLER_NAME));
    app->setProperty(CONTROLLER_NAME, QVariant::fromValue<QObject*>(controller));
    return controller;
}

}  // namespace korvex::shell
