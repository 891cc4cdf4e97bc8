// app/corrections/dimension_delegate.h
// Paints an item's output size as two centred lines: pixels, then millimetres at the item's resolution.
#pragma once

#include <QStyledItemDelegate>

#include <optional>
#include <utility>

namespace korvex::corrections {

// Reads Qt::UserRole as a list (width px, height px, dpi); an item without it is painted as usual.
//   (1500, 1000, 300) -> "1500 × 1000 像素" over "127.00 × 84.67 mm"
class DimensionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The two lines of a size; none when `value` is not three numbers with a positive resolution.
std::optional<std::pair<QString, QString>> dimension_lines(const QVariant& value);

}  // namespace korvex::corrections
