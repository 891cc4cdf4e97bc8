// app/output/view_list.h
// The main window's list of views: ordinary checkable, drag-sortable rows with an always-visible rename pencil
// at the right end of each row's text. A pencil click or F2 reports the row's uid; the caller renames.
#pragma once

#include "app/shell/theme.h"

#include <QIcon>
#include <QListWidget>
#include <QStyledItemDelegate>

#include <optional>
#include <utility>

namespace korvex::output {

class ViewNameDelegate : public QStyledItemDelegate, public shell::ThemeRefresh {
    Q_OBJECT
public:
    explicit ViewNameDelegate(QObject* parent = nullptr);

    // The option prepared for `index` with its lines elided clear of the pencil, and the pencil's rectangle;
    // painting and hit-testing share it.
    std::pair<QStyleOptionViewItem, QRect> layout(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void refresh_theme() override;

    QIcon pencil;
    QIcon disabled_pencil;
};

class ViewList : public QListWidget {
    Q_OBJECT
public:
    explicit ViewList(QWidget* parent = nullptr);

    // The item's pencil in viewport coordinates.
    QRect rename_rect(QListWidgetItem* item) const;
    // The item whose pencil is under `pos` (viewport coordinates), or null.
    QListWidgetItem* _rename_at(const QPoint& pos) const;

signals:
    // The row's view uid (its UserRole data).
    void renameRequested(const QString& uid);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    std::optional<QString> _pressed_rename_uid;  // a left press on this view's pencil waits for its release
};

}  // namespace korvex::output
