/*
 * Turns background keys into brushes and offers them in a combo box whose entry data is the key. A
 * pick runs through selected(), which resolves the custom and sampling entries, stores a resulting
 * key with set_value() and then emits changed(); set_value() called from outside stores and shows
 * a key silently. m_value holds the last real key and is what the box returns to when a pick
 * yields no colour.
 */
#include "app/raster/image_palette.h"

#include "app/model/backgrounds.h"

#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <optional>

namespace korvex::raster {
namespace {

QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), int(text.size())); }

}  // namespace

QBrush preview_brush(std::string_view key)
{
    const std::optional<model::Rgb> color = model::background_color(key);
    if (color)
        return QBrush(QColor(color->r, color->g, color->b));
    QImage tile(20, 20, QImage::Format_RGB32);
    tile.fill(QColor("#fafafa"));
    QPainter painter(&tile);
    painter.fillRect(0, 0, 10, 10, QColor("#dce3ed"));
    painter.fillRect(10, 10, 10, 10, QColor("#dce3ed"));
    painter.end();
    return QBrush(tile);
}

ColorSelector::ColorSelector(Options options, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    combo = new QComboBox;
    combo->setMinimumWidth(125);
    row->addWidget(combo);
    // Entries without a colour of their own are listed only with allow_transparent.
    for (const model::BackgroundEntry& entry : model::BACKGROUNDS)
        if (entry.color || options.allow_transparent)
            add_color(qstr(entry.label), qstr(entry.key));
    combo->addItem("自定义颜色…", QStringLiteral("custom"));
    if (options.pixel_sampling)
        combo->addItem("吸管取色…", QStringLiteral("sample"));
    // Connected last, so filling the list reaches no owner.
    if (options.user_activation)
        connect(combo, &QComboBox::activated, this, &ColorSelector::selected);
    else
        connect(combo, &QComboBox::currentIndexChanged, this, &ColorSelector::selected);
}

void ColorSelector::add_color(const QString& name, const QString& key)
{
    const QBrush brush = preview_brush(key.toStdString());
    QPixmap swatch(18, 18);
    swatch.fill(Qt::white);
    QPainter painter(&swatch);
    painter.fillRect(swatch.rect(), brush);
    painter.end();
    combo->addItem(QIcon(swatch), name, key);
}

void ColorSelector::set_value(const QString& key)
{
    // Moving the index would otherwise emit currentIndexChanged and, in a selector connected to
    // that signal, re-enter selected().
    const QSignalBlocker block(combo);
    if (combo->findData(key) < 0)
        add_color(key.toUpper(), key);
    combo->setCurrentIndex(combo->findData(key));
    m_value = key;
}

void ColorSelector::selected()
{
    const QString data = combo->currentData().toString();
    QString key = data;
    if (data == "sample") {
        // Back to the last colour, so the box does not rest on this entry and picking it again
        // counts as a change.
        set_value(m_value);
        emit sample_requested();
        return;
    }
    if (data == "custom") {
        QColor initial(Qt::white);
        if (m_value != "transparent") {
            const std::optional<model::Rgb> rgb = model::background_color(m_value.toStdString());
            initial = QColor(rgb->r, rgb->g, rgb->b);
        }
        const QColor chosen = QColorDialog::getColor(initial, this, "选择底色");
        if (!chosen.isValid()) {
            set_value(m_value);
            return;
        }
        // name() yields lower-case "#rrggbb", so choosing "#1a2b3c" twice finds the first entry,
        // labelled "#1A2B3C", instead of adding another.
        key = chosen.name();
    }
    set_value(key);
    emit changed(key);
}

}  // namespace korvex::raster
