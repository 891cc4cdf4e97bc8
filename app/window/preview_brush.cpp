/*
 * Maps a background key to a canvas brush: a solid one for a key with a colour, a tiled pixmap
 * otherwise.
 */
#include "app/window/preview_brush.h"

#include "app/model/backgrounds.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

#include <optional>

namespace korvex::window {

QBrush preview_brush(std::string_view key)
{
    const std::optional<model::Rgb> color = model::background_color(key);
    if (!color) {
        QPixmap tile(20, 20);
        tile.fill(QColor("#fafafa"));
        QPainter painter(&tile);
        // Two diagonally opposite quarters of the tile; repeated, they make the checkerboard.
        painter.fillRect(0, 0, 10, 10, QColor("#dce3ed"));
        painter.fillRect(10, 10, 10, 10, QColor("#dce3ed"));
        painter.end();
        return QBrush(tile);
    }
    return QBrush(QColor(color->r, color->g, color->b));
}

}  // namespace korvex::window
