// app/window/stand_ins_list.h
// Stand-ins until the view list widget and design bar are built: each keeps the interface the window uses, no more.
#pragma once

#include <QListWidget>
#include <QWidget>

class QComboBox;
class QLabel;

namespace korvex::window {

// Stand-in until the view list widget is built: a plain list with the rename request of the real one.
class ViewList : public QListWidget {
    Q_OBJECT
public:
    explicit ViewList(QWidget* parent = nullptr);
signals:
    void renameRequested(const QString& uid);
};

// Stand-in until the design bar is built: the grouping-mode and next-import member combos, the title and list.
class DesignBar : public QWidget {
    Q_OBJECT
public:
    explicit DesignBar(QWidget* window);
    QComboBox* mode = nullptr;
    QComboBox* current = nullptr;
    QLabel* title = nullptr;
    QListWidget* list = nullptr;
};

}  // namespace korvex::window
