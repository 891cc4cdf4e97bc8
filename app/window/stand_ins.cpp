/*
 * Builds small widgets and a dialog whose constructors do nearly all the work: they create the
 * children, lay them out and wire the signals. Canvas, BrushControls and ColorSelector report
 * changes by signal, while the panels only show a fixed note.
 */
#include "app/window/stand_ins.h"

#include "app/model/view.h"
#include "platform/errors.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace korvex::window {

Canvas::Canvas(QWidget* parent) : QGraphicsView(parent)
{
    setObjectName("canvas");
    setScene(new QGraphicsScene(this));
    setFocusPolicy(Qt::StrongFocus);
}

void Canvas::set_tool(const QString& new_mode)
{
    // Stored before the signal, so a slot that reads mode sees the new value. The signal is sent
    // even if the mode stays the same.
    mode = new_mode;
    emit tool_changed(mode);
}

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
    // Created without a parent and left out of the row, so neither belongs to this widget. The
    // explicit hide() keeps them hidden even when a parent they are later placed in is shown.
    title = new QLabel("设计清单");
    list = new QListWidget;
    title->hide();
    list->hide();
}

BrushControls::BrushControls(QWidget* parent) : QWidget(parent)
{
    setObjectName("brushControls");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal, this);
    auto* spin = new QSpinBox(this);
    // The two ranges must match, since each control passes its value to the other and would clamp
    // one outside its own range.
    slider->setRange(2, 200);
    spin->setRange(2, 200);
    spin->setSuffix(" px");
    slider->setValue(24);
    spin->setValue(24);
    row->addWidget(new QLabel("画笔大小", this));
    row->addWidget(slider, 1);
    row->addWidget(spin);
    // The mutual link ends by itself, as valueChanged fires only on a real change: moving the
    // slider to 50 sets the box to 50, which sets the slider to 50 again, silently. Forwarding
    // only the box's signal reports each change once, whichever control was used.
    connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);
    connect(spin, &QSpinBox::valueChanged, this, &BrushControls::changed);
}

ColorSelector::ColorSelector(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* combo = new QComboBox(this);
    for (const model::BackgroundEntry& entry : model::BACKGROUNDS)
        combo->addItem(QString::fromUtf8(entry.label.data(), int(entry.label.size())),
                       QString::fromUtf8(entry.key.data(), int(entry.key.size())));
    row->addWidget(combo);
    // Connected after the list is filled, because adding the first entry already changes the
    // current index; the initial choice is therefore not reported.
    connect(combo, &QComboBox::currentIndexChanged, this,
            [this, combo](int) { emit changed(combo->currentData().toString()); });
}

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

CacheDialog::CacheDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("cacheDialog");
    setWindowTitle("缓存管理");
    resize(650, 300);
    setMinimumWidth(540);
    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel("缓存管理将在后续版本提供。", this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

}  // namespace korvex::window
