// app/raster/image_palette.h
// The background colours every background-related window shares: the backdrop brush of a key and the compact
// colour selector. Neither ever paints onto a source image.
#pragma once

#include <QBrush>
#include <QString>
#include <QWidget>

#include <string_view>

class QComboBox;

namespace korvex::raster {

// A solid brush of the key's colour; "transparent" repeats a 20 px checker tile ("#fafafa" with "#dce3ed" top-left
// and bottom-right squares). An unknown key fails as background_color does ("未知背景颜色").
QBrush preview_brush(std::string_view key);

// The colour table with swatches, then "自定义颜色…" and optionally "吸管取色…"; later custom or sampled keys
// are appended at the end. `value` and the current entry always name the same key.
class ColorSelector : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool user_activation = false;  // react to every pick (activated), not only to a change of entry
        bool allow_transparent = true;
        bool pixel_sampling = false;
    };
    explicit ColorSelector(QWidget* parent = nullptr) : ColorSelector(Options{}, parent) {}
    explicit ColorSelector(Options options, QWidget* parent = nullptr);

    void add_color(const QString& name, const QString& key);
    // Shows `key` (appending an entry first when none has it) without emitting anything.
    void set_value(const QString& key);
    QString value() const { return m_value; }

    QComboBox* combo = nullptr;

signals:
    void changed(const QString& key);
    void sample_requested();

private:
    void selected();

    QString m_value = QStringLiteral("white");
};

}  // namespace korvex::raster
