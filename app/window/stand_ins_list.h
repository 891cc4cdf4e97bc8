// app/window/stand_ins_list.h
// Stand-ins until the view list widget and design bar are built: each keeps the interface the window uses, no more.
#pragma once

#include <QListWidget>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace korvex::window {

class MainWindow;

// Stand-in until the view list widget is built: the entry text elided to two lines with a pencil mark at the
// right, where a click asks for a rename.
class ViewNameDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Where the pencil of an entry drawn in `item_rect` sits.
    static QRect pencil_rect(const QRect& item_rect);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// "a very long name" -> at most two lines, the second ending in "…" when the text does not fit `width_px`.
QString elide_two_lines(const QString& text, const QFont& font, int width_px);

// Stand-in until the view list widget is built: a list whose pencil marks and F2 ask for a rename.
class ViewList : public QListWidget {
    Q_OBJECT
public:
    explicit ViewList(QWidget* parent = nullptr);
signals:
    // The entry's view uid (its UserRole data).
    void renameRequested(const QString& uid);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // The entry whose pencil is under `pos` (viewport coordinates), or an invalid index.
    QModelIndex pencil_at(const QPoint& pos) const;
    QPersistentModelIndex m_pencil_press;  // a press on this entry's pencil waits for its release
};

// Stand-in until the design bar is built: grouping mode, the member the next import joins, and the member
// export checklist with an add button. Member management has no dialog yet.
class DesignBar : public QWidget {
    Q_OBJECT
public:
    explicit DesignBar(MainWindow* window);
    // Refills every control from the project's design state; its own handlers ignore the refill.
    void sync();
    // Sets each checklist row from its member's export selection.
    void sync_checks();

    void change_mode();
    void add();
    void manage();
    void check(QListWidgetItem* row);
    void change_current();

    QComboBox* mode = nullptr;
    QComboBox* current = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* manage_button = nullptr;
    QLabel* title = nullptr;
    QListWidget* list = nullptr;  // the member export checklist, placed by the window above the view list

private:
    MainWindow* m_window;
    bool m_loading = false;
};

}  // namespace korvex::window
