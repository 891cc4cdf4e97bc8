#include "app/output/view_list.h"

#include "app/shell/look/ui_style.h"

#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace korvex::output {
namespace {

constexpr int ELIDE_RESERVE_PX = 30;  // kept free at the right of the text for the pencil
constexpr int PENCIL_BACK_PX = 25;    // from the text's right coordinate back to the pencil's left edge
constexpr int PENCIL_PX = 24;
constexpr int GLYPH_INSET_PX = 4;
constexpr int HOVER_RADIUS_PX = 4;

// Integer division rounded towards negative infinity.
int floor_half(int value)
{
    return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

}  // namespace

ViewNameDelegate::ViewNameDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    refresh_theme();
}

void ViewNameDelegate::refresh_theme()
{
    pencil = shell::icon(QStringLiteral("pencil"), QStringLiteral("blue"));
    disabled_pencil = shell::icon(QStringLiteral("pencil"), QStringLiteral("muted"));
}

std::pair<QStyleOptionViewItem, QRect> ViewNameDelegate::layout(const QStyleOptionViewItem& option,
                                                                const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    const QRect text_rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    // The prepared text carries its line feeds as line separators.
    QString text = opt.text;
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    const QStringList lines = text.split(QLatin1Char('\n'));
    const int elide_px = std::max(0, text_rect.width() - ELIDE_RESERVE_PX);
    const QFontMetrics metrics = opt.fontMetrics;
    QStringList elided;
    for (const QString& line : lines)
        elided << metrics.elidedText(line, Qt::ElideRight, elide_px);
    const int left = std::max(text_rect.left(), text_rect.right() - PENCIL_BACK_PX);
    const int block_px = metrics.height() + metrics.lineSpacing() * (int(lines.size()) - 1);
    // The block of lines is centred in the text rectangle; the pencil is centred on its first line.
    const int top = text_rect.center().y() - floor_half(block_px) + floor_half(metrics.height() - PENCIL_PX);
    // The style breaks lines only at line separators.
    opt.text = elided.join(QChar::LineSeparator);
    return {opt, QRect(left, top, PENCIL_PX, PENCIL_PX)};
}

void ViewNameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto [opt, rect] = layout(option, index);
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    painter->save();
    if (const auto* view = qobject_cast<const QAbstractItemView*>(opt.widget)) {
        // Where the pointer is now, not where the last event saw it.
        if (rect.contains(view->viewport()->mapFromGlobal(QCursor::pos()))) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(shell::COLORS.color("pencil_hover"));
            painter->drawRoundedRect(rect, HOVER_RADIUS_PX, HOVER_RADIUS_PX);
        }
    }
    const bool enabled = opt.state.testFlag(QStyle::State_Enabled);
    (enabled ? pencil : disabled_pencil)
        .paint(painter, rect.adjusted(GLYPH_INSET_PX, GLYPH_INSET_PX, -GLYPH_INSET_PX, -GLYPH_INSET_PX));
    painter->restore();
}

ViewList::ViewList(QWidget* parent) : QListWidget(parent)
{
    setItemDelegate(new ViewNameDelegate(this));
    setMouseTracking(true);
}

QRect ViewList::rename_rect(QListWidgetItem* item) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualItemRect(item);
    option.widget = this;
    return static_cast<ViewNameDelegate*>(itemDelegate())->layout(option, indexFromItem(item)).second;
}

QListWidgetItem* ViewList::_rename_at(const QPoint& pos) const
{
    QListWidgetItem* item = itemAt(pos);
    return item != nullptr && rename_rect(item).contains(pos) ? item : nullptr;
}

void ViewList::mousePressEvent(QMouseEvent* event)
{
    // Every press starts idle, so a release that never reached the list cannot lead to a later request.
    _pressed_rename_uid.reset();
    QListWidgetItem* item = _rename_at(event->position().toPoint());
    if (event->button() == Qt::LeftButton && item != nullptr) {
        // The pencil makes its row current but starts no drag, rubber band or check toggle.
        _pressed_rename_uid = item->data(Qt::UserRole).toString();
        setCurrentItem(item);
        event->accept();
        return;
    }
    QListWidget::mousePressEvent(event);
}

void ViewList::mouseReleaseEvent(QMouseEvent* event)
{
    if (!_pressed_rename_uid) {
        QListWidget::mouseReleaseEvent(event);
        return;
    }
    const QString uid = *_pressed_rename_uid;
    _pressed_rename_uid.reset();
    QListWidgetItem* item = _rename_at(event->position().toPoint());
    event->accept();
    if (event->button() == Qt::LeftButton && item != nullptr && item->data(Qt::UserRole).toString() == uid)
        emit renameRequested(uid);
}

void ViewList::mouseMoveEvent(QMouseEvent* event)
{
    viewport()->setCursor(_rename_at(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    viewport()->update();  // the hover background follows the pointer
    if (_pressed_rename_uid) {
        event->accept();
        return;
    }
    QListWidget::mouseMoveEvent(event);
}

void ViewList::leaveEvent(QEvent* event)
{
    viewport()->unsetCursor();
    QListWidget::leaveEvent(event);
}

void ViewList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F2 && currentItem() != nullptr) {
        emit renameRequested(currentItem()->data(Qt::UserRole).toString());
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

bool ViewList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (_rename_at(help->pos()) != nullptr) {
            QToolTip::showText(help->globalPos(), QStringLiteral("重命名该视图"), viewport());
            return true;
        }
    }
    return QListWidget::viewportEvent(event);
}

}  // namespace korvex::output
