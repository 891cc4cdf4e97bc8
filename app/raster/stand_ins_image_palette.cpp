/*
 * Turns background keys into combo box entries with icons and into a preview brush; a key without
 * a colour is drawn as a checkerboard. ColorSelector keeps the current key in `m_value`, and both
 * callers and user choices pass through set_value(). Only a user's choice emits changed().
 */
#include "app/raster/stand_ins_image_palette.h"

#include "app/model/backgrounds.h"
#include "app/model/view.h"

#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>

namespace korvex::raster {

namespace {

const QString CUSTOM = QStringLiteral("custom");

QPixmap checker(int size)
{
    QPixmap tile(size, size);
    tile.fill(QColor("#fafafa"));
    QPainter painter(&tile);
    painter.fillRect(0, 0, size / 2, size / 2, QColor("#dce3ed"));
    painter.fillRect(size / 2, size / 2, size / 2, size / 2, QColor("#dce3ed"));
    return tile;
}

QIcon swatch(const QString& key)
{
    const std::optional<model::Rgb> rgb = model::background_color(key.toStdString());
    QPixmap tile = rgb ? QPixmap(16, 16) : checker(16);
    if (rgb)
        tile.fill(QColor(rgb->r, rgb->g, rgb->b));
    return QIcon(tile);
}

}  // namespace

QBrush preview_brush(std::string_view key)
{
    const std::optional<model::Rgb> color = model::background_color(key);
    if (!color)
        return QBrush(checker(20));
    return QBrush(QColor(color->r, color->g, color->b));
}

ColorSelector::ColorSelector(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    combo = new QComboBox;
    combo->setMinimumWidth(125);
    for (const model::BackgroundEntry& entry : model::BACKGROUNDS) {
        const QString key = QString::fromUtf8(entry.key.data(), qsizetype(entry.key.size()));
        combo->addItem(swatch(key), QString::fromUtf8(entry.label.data(), qsizetype(entry.label.size())), key);
    }
    combo->addItem("自定义颜色…", CUSTOM);
    row->addWidget(combo);
    set_value(m_value);
    connect(combo, &QComboBox::currentIndexChanged, this, &ColorSelector::selected);
}

// Signals are blocked so that a value set by code does not run selected() and emit changed().
void ColorSelector::set_value(const QString& key)
{
    const QSignalBlocker block(combo);
    int index = combo->findData(key);
    if (index < 0) {
        // An unknown key is inserted at the custom entry's index: if that was 5, the new item
        // becomes 5 and the custom entry moves to 6.
        index = combo->findData(CUSTOM);
        combo->insertItem(index, swatch(key), key.toUpper(), key);
    }
    combo->setCurrentIndex(index);
    m_value = key;
}

void ColorSelector::selected(int index)
{
    QString key = combo->itemData(index).toString();
    if (key == CUSTOM) {
        const QColor chosen = QColorDialog::getColor(QColor(m_value), this, "选择底色");
        if (!chosen.isValid()) {
            // The combo already shows the custom entry, so a cancelled dialog must put the
            // previous key back.
            set_value(m_value);
            return;
        }
        key = chosen.name();
    }
    set_value(key);
    emit changed(key);
}

}  // namespace korvex::raster
