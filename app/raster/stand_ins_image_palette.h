// app/raster/stand_ins_image_palette.h
// stand-in: the background colour selector and backdrop brush of the photo dialogs belong to the background
// dialog's own issue. Until it replaces this, a small working selector: the background table and "自定义颜色…".
#pragma once

#include <QBrush>
#include <QString>
#include <QWidget>

#include <string_view>

class QComboBox;

namespace korvex::raster {

// A solid brush of the key's colour; "transparent" repeats a 20 px checker tile. An unknown key fails as
// background_color does.
QBrush preview_brush(std::string_view key);

class ColorSelector : public QWidget {
    Q_OBJECT
public:
    explicit ColorSelector(QWidget* parent = nullptr);

    // Shows `key` (appending an entry first when none has it) without emitting anything.
    void set_value(const QString& key);
    QString value() const { return m_value; }

    QComboBox* combo = nullptr;

signals:
    void changed(const QString& key);

private:
    void selected(int index);

    QString m_value = QStringLiteral("white");
};

}  // namespace korvex::raster
