/*
 * Builds a row with a slider and a spin box that always show the same brush size and report it
 * through one signal.
 */
#include "app/window/stand_ins_controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>

namespace korvex::window {

BrushControls::BrushControls(QWidget* parent) : QWidget(parent)
{
    setObjectName("brushControls");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal, this);
    auto* spin = new QSpinBox(this);
    slider->setRange(2, 200);
    spin->setRange(2, 200);
    spin->setSuffix(" px");
    slider->setValue(24);
    spin->setValue(24);
    row->addWidget(new QLabel("画笔大小", this));
    row->addWidget(slider, 1);
    row->addWidget(spin);
    // Each control sets the other; the loop ends because an equal value emits nothing. Only the
    // spin box feeds `changed`, so a slider move is reported once.
    connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);
    connect(spin, &QSpinBox::valueChanged, this, &BrushControls::changed);
}


}  // namespace korvex::window
