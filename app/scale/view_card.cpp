/*
 * Paints a selectable card with a view's picture, its guide lines and its text rows, from fields
 * that other code fills in. paintEvent() takes the picture's place from image_rect(), which scales
 * the source size within image_area(), and gets a reduced pixmap from shown(). Picture and height
 * guides are both measured from the bottom edge of image_area(), so their heights can be compared
 * by eye.
 */
#include "app/scale/view_card.h"

#include "app/model/resample.h"
#include "app/shell/look/ui_style.h"
#include "app/shell/pixmaps.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace korvex::scale {

namespace {

QColor colour(std::string_view key)
{
    return shell::COLORS.color(key);
}

QFont sized(QFont font, int pixels, bool bold)
{
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

}  // namespace

// pm is built from the member image because image_ has already been moved from. This relies on
// image being declared before pm in the class.
ViewCard::ViewCard(model::View view_, cv::Mat image_, model::ContentSize size, QWidget* parent)
    : QAbstractButton(parent), view(std::move(view_)), image(std::move(image_)), source_size(size),
      pm(shell::pixmap(image))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(136, 156);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QString::fromStdString(view.name));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("点击选择视图。整组共用显示比例；虚线表示可比较方向的基准轮廓尺寸。"));
}

QRectF ViewCard::image_area() const
{
    // A card of 136 x 156 gets an area of 106 x 52 with its baseline at y = 82, which leaves 74 px
    // below for text.
    return {15, 30, width() - 30.0, std::max(1.0, height() - 104.0)};
}

QRectF ViewCard::image_rect() const
{
    const QRectF area = image_area();
    // A 200 x 100 source at common 0.5 and factor 1.2 becomes 120 x 60.
    const double w = std::max(0.1, source_size[0] * common * factor);
    const double h = std::max(0.1, source_size[1] * common * factor);
    return {area.center().x() - w / 2, area.bottom() - h, w, h};
}

QString ViewCard::status_word() const
{
    // The first match wins, so a basis card keeps that word even while it is not loaded.
    if (basis && warning)
        return QStringLiteral("基准·待核对");
    if (basis)
        return QStringLiteral("基准");
    if (warning)
        return QStringLiteral("待核对");
    if (!loaded)
        return QStringLiteral("未验证");
    if (!participates)
        return QStringLiteral("手动");
    return model::has_axes(view.name) ? QStringLiteral("投影视图") : QStringLiteral("手动");
}

QString ViewCard::zoom_text() const
{
    return QStringLiteral("缩放 ") + QString::number(factor * 100, 'f', 1) + QStringLiteral("%");
}

const QPixmap& ViewCard::shown(QSize size)
{
    // If either side would not shrink, the full pixmap is handed out and drawPixmap() does the
    // scaling.
    if (image.empty() || size.width() >= pm.width() || size.height() >= pm.height())
        return pm;
    // The pixels come from image but the key from pm, so a new image appears here only once pm is
    // replaced too.
    if (m_shown_source != pm.cacheKey() || m_shown.size() != size) {
        m_shown = shell::pixmap(model::resample(image, cv::Size(size.width(), size.height()), model::Filter::box));
        m_shown_source = pm.cacheKey();
    }
    return m_shown;
}

void ViewCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const double w = width();
    const double h = height();

    // Focus outranks target for the colour, while target alone sets the width.
    const QColor frame = hasFocus() ? colour("focus") : target ? colour("brand") : colour("border");
    painter.setPen(QPen(frame, target ? 2 : 1, Qt::SolidLine));
    painter.setBrush(target ? colour("surface_soft") : colour("surface"));
    painter.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 6, 6);

    const QRectF area = image_area();
    const QRectF picture = image_rect();
    painter.save();
    painter.setClipRect(area.adjusted(-5, -9, 5, 5));
    const double dpr = devicePixelRatioF();
    // Device pixels are rounded up: a width of 40.2 at ratio 1.5 asks for 61.
    const QPixmap& small = shown(QSize(int(std::ceil(picture.width() * dpr)), int(std::ceil(picture.height() * dpr))));
    painter.drawPixmap(picture, small, QRectF(small.rect()));
    painter.setPen(QPen(colour("border_hover"), 1, Qt::DotLine));
    painter.drawLine(QPointF(area.left(), area.bottom()), QPointF(area.right(), area.bottom()));
    painter.setPen(QPen(colour("guide"), 1.0, Qt::DashLine));
    for (const auto& [direction, expected] : guide_specs) {
        if (direction == 1) {
            // Only common is applied, not factor, because the guide marks a length to be reached.
            // With common 0.5, an expected 200 lies 100 px above the baseline.
            const double y = area.bottom() - expected * common;
            painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        } else {
            const double half = expected * common / 2;
            for (const double x : {area.center().x() - half, area.center().x() + half})
                painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        }
    }
    painter.restore();

    painter.setFont(sized(font(), 12, false));
    painter.setPen(colour("muted"));
    painter.drawText(QRectF(11, 6, w - 22, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     status_word() + QStringLiteral(" · ") + axis_text);
    painter.setPen(colour("heading"));
    painter.setFont(sized(font(), 13, true));
    painter.drawText(QRectF(5, h - 68, w - 10, 22), Qt::AlignCenter, QString::fromStdString(view.name));
    painter.setFont(sized(font(), 12, false));
    painter.setPen(colour("text"));
    painter.drawText(QRectF(5, h - 45, w - 10, 20), Qt::AlignCenter, zoom_text());
    painter.setPen(warning ? colour("warning") : colour("muted"));
    painter.drawText(QRectF(5, h - 25, w - 10, 20), Qt::AlignCenter, metric_text);
}

}  // namespace korvex::scale
