#include "app/window/stand_ins_export.h"

#include <QLabel>
#include <QVBoxLayout>

namespace korvex::window {

CanvasPanel::CanvasPanel(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    hint = new QLabel("统一画布：导出时按各产品分组的输出尺寸排版。", this);
    hint->setProperty("muted", true);
    column->addWidget(hint);
}

ExportNamingPanel::ExportNamingPanel(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* note = new QLabel("导出文件按视图名称编号命名。", this);
    note->setProperty("muted", true);
    column->addWidget(note);
}

}  // namespace korvex::window
