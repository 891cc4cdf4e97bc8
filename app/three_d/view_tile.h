// app/three_d/view_tile.h
// One checkable tile of the six-view strip: the rendered thumbnail of an output view fitted into the tile, with a
// caption of a small box glyph and the view's name ("主视图").
#pragma once

#include <QIcon>
#include <QSize>
#include <QToolButton>

class QLabel;

namespace korvex::shell {
class IconText;
}

namespace korvex::three_d {

// The full-size image is kept once, as the button's icon; the label shows a pixmap derived from it for the
// current box whenever the icon, the icon size or the tile's size changes. Clicks anywhere reach the button.
class ViewTile : public QToolButton {
    Q_OBJECT
public:
    explicit ViewTile(const QString& name);

    // Hide the base operations of the same names: set, then refit the thumbnail.
    void setIcon(const QIcon& value);
    void setIconSize(const QSize& size);

    // The box the thumbnail may take: the icon size within the tile's inner area, at least 1 × 1.
    QSize thumbnail_box() const;
    void refresh_thumbnail();

    QLabel* thumbnail = nullptr;
    shell::IconText* caption = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace korvex::three_d
