/*
 * Provides the brush size control, a slider and a spin box that follow each other, and the round
 * cursor that shows the brush. The spin box holds the value: value() reads it, the shortcuts step
 * it, and changed is emitted from it.
 */
#include "app/raster/brush_ui.h"

#include "app/model/text.h"
#include "app/shell/theme_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace korvex::raster {

BrushControls::BrushControls(int initial, QWidget* parent) : QWidget(parent)
{
    setObjectName("brushControls");
    slider = new QSlider(Qt::Horizontal);
    slider->setRange(MINIMUM, MAXIMUM);
    slider->setMinimumWidth(70);
    slider->setMaximumWidth(190);
    slider->setAccessibleName("画笔大小滑块");
    spin = new QSpinBox;
    spin->setRange(MINIMUM, MAXIMUM);
    spin->setSuffix(" px");
    spin->setAccessibleName("画笔大小");
    // While 120 is being typed, the intermediate 1 and 12 aren't reported; the value counts on
    // Enter or when focus leaves.
    spin->setKeyboardTracking(false);
    spin->setMinimumWidth(84);
    hint = new QLabel("[ / ]");
    hint->setToolTip("按 [ 缩小画笔，按 ] 放大画笔");
    hint->setProperty("muted", true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 6, 3);
    row->setSpacing(6);
    row->addWidget(new shell::IconText("画笔大小", "paintbrush"));
    row->addWidget(slider, 1);
    row->addWidget(spin);
    row->addWidget(hint);

    // The mutual connection comes to rest because setValue emits nothing when the value is
    // unchanged.
    connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);
    connect(spin, &QSpinBox::valueChanged, this, &BrushControls::changed);
    // Comes after the connections so that the slider picks up the initial value too.
    spin->setValue(initial);
}

int BrushControls::value() const
{
    return spin->value();
}

void BrushControls::install_shortcuts(QWidget* owner)
{
    for (const auto& [key, step] : {std::pair{"[", -1}, std::pair{"]", +1}}) {
        auto* shortcut = new QShortcut(QKeySequence(QString(key)), owner);
        // With this as context the connection ends with the controls, even if owner, the
        // shortcut's parent, lives longer.
        connect(shortcut, &QShortcut::activated, this, [this, step = step] {
            if (isVisible() && isEnabled())
                spin->setValue(spin->value() + step);
        });
        shortcuts.push_back(shortcut);
    }
}

QCursor brush_cursor(double diameter)
{
    // NaN and infinity become 0, since clamp can't tame NaN.
    const double d = std::isfinite(diameter) ? std::clamp(diameter, 0.0, 1000.0) : 0.0;
    // Adds a margin of 4 and limits the pixmap: 40 gives a side of 44, 0 gives 9 and 1000 gives
    // 204.
    const int side = int(std::clamp<std::int64_t>(model::round_half_even(d) + 4, 9, 204));
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const QRect ring(2, 2, side - 5, side - 5);
    // A wide white ring under a thin dark one stays visible on light and dark pictures.
    painter.setPen(QPen(QColor("white"), 3));
    painter.drawEllipse(ring);
    painter.setPen(QPen(QColor("#253B54"), 1));
    painter.drawEllipse(ring);
    painter.end();
    return QCursor(pm, side / 2, side / 2);
}

}  // namespace korvex::raster
