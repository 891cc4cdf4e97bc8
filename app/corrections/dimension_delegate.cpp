/*
 * Draws a cell that carries an output size as a larger pixel line above a smaller, muted
 * millimetre line. dimension_lines turns the cell's value into the two strings or into nothing,
 * and with nothing paint hands the cell to the stock delegate. Otherwise the style draws the cell
 * without its text first, and the two lines go on top.
 */
#include "app/corrections/dimension_delegate.h"

#include "app/shell/look/ui_style.h"

#include <QApplication>
#include <QPainter>

#include <cmath>

namespace korvex::corrections {

std::optional<std::pair<QString, QString>> dimension_lines(const QVariant& value)
{
    const QVariantList triple = value.toList();
    if (triple.size() != 3)
        return std::nullopt;
    bool ok_w = false, ok_h = false, ok_dpi = false;
    const qlonglong width = triple[0].toLongLong(&ok_w);
    const qlonglong height = triple[1].toLongLong(&ok_h);
    const double dpi = triple[2].toDouble(&ok_dpi);
    // A zero resolution would divide by zero in `mm`, and an infinite one would print every side
    // as 0.00 mm.
    if (!ok_w || !ok_h || !ok_dpi || !(dpi > 0) || !std::isfinite(dpi))
        return std::nullopt;
    const auto mm = [dpi](qlonglong side) { return QString::number(double(side) * 25.4 / dpi, 'f', 2); };
    return std::pair{QString("%1 × %2 像素").arg(width).arg(height),
                     QString("%1 × %2 mm").arg(mm(width), mm(height))};
}

void DimensionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::UserRole);
    // Anything that is not a size triple (no value, a wrong shape, no positive resolution) paints as usual.
    const std::optional<std::pair<QString, QString>> lines = value.isValid() ? dimension_lines(value) : std::nullopt;
    if (!lines) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // The style still draws the background and selection; text left in here would show beneath the
    // two lines.
    cell.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

    // The same painter goes on to other cells, so the font and pens set below must not outlive
    // this call.
    painter->save();
    QFont font = option.font;
    font.setPixelSize(14);
    painter->setFont(font);
    painter->setPen(shell::COLORS.color("text"));
    const QRect inner = option.rect.adjusted(4, 1, -4, -1);
    const int middle = inner.center().y();
    // This box ends on row middle + 1, where the lower one begins, so the two share one pixel row.
    painter->drawText(QRect(inner.left(), inner.top(), inner.width(), middle - inner.top() + 2), Qt::AlignCenter,
                      lines->first);
    font.setPixelSize(11);
    painter->setFont(font);
    painter->setPen(shell::COLORS.color("muted"));
    painter->drawText(QRect(inner.left(), middle + 1, inner.width(), inner.bottom() - middle), Qt::AlignCenter,
                      lines->second);
    painter->restore();
}

}  // namespace korvex::corrections
