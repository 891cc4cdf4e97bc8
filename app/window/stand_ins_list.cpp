#include "app/window/stand_ins_list.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

namespace korvex::window {

ViewList::ViewList(QWidget* parent) : QListWidget(parent)
{
    setObjectName("viewList");
}

DesignBar::DesignBar(QWidget* window) : QWidget(window)
{
    setObjectName("designBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel("设计分组", this));
    mode = new QComboBox(this);
    mode->addItems({"单一产品", "相似设计", "成套产品", "组件产品"});
    row->addWidget(mode);
    row->addWidget(new QLabel("下一次导入归入", this));
    current = new QComboBox(this);
    current->addItem("产品1");
    row->addWidget(current);
    row->addStretch(1);
    title = new QLabel("设计清单");
    list = new QListWidget;
    title->hide();
    list->hide();
}

}  // namespace korvex::window
