#include "app/window/stand_ins_settings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include "app/model/backgrounds.h"

namespace korvex::window {

ColorSelector::ColorSelector(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* combo = new QComboBox(this);
    for (const model::BackgroundEntry& entry : model::BACKGROUNDS)
        combo->addItem(QString::fromUtf8(entry.label.data(), int(entry.label.size())),
                       QString::fromUtf8(entry.key.data(), int(entry.key.size())));
    row->addWidget(combo);
    connect(combo, &QComboBox::currentIndexChanged, this,
            [this, combo](int) { emit changed(combo->currentData().toString()); });
}

}  // namespace korvex::window
