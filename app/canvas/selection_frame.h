// app/canvas/selection_frame.h
// The pending crop or extraction frame of an image canvas: drawn, moved and resized with eight handles, shaded
// outside, and reported as a box of whole image pixels only when the user confirms it.
#pragma once

#include <QMetaType>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

#include <array>
#include <optional>
#include <utility>
#include <vector>

class QGraphicsRectItem;
class QGraphicsView;
class QMouseEvent;
class QPainter;

namespace korvex::canvas {

// Image pixels, right and bottom exclusive: (10, 10, 14, 14) covers columns and rows 10 to 13.
struct ImageBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const ImageBox&) const = default;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// Frame behaviour over a host canvas; the host derives from it and from QGraphicsView, calls init_selection from
// its constructor and routes its pointer, key and foreground events here.
class SelectionFrame {
public:
    static constexpr std::array<const char*, 2> SELECTION_MODES{"crop", "region"};
    static constexpr int HANDLE_SIZE = 8;      // viewport pixels
    static constexpr int HIT_RADIUS = 7;       // viewport pixels
    static constexpr double MINIMUM_SIDE = 4;  // image pixels

    virtual ~SelectionFrame();

    void init_selection();
    std::optional<ImageBox> selection_box() const;
    void clear_selection();
    bool confirm_selection();
    // "nw", "n", "ne", "e", "se", "s", "sw", "w" -> scene point; empty without a frame.
    std::vector<std::pair<QString, QPointF>> frame_points() const;
    // A handle or edge key, "move", or an empty string for none.
    QString frame_hit(QPointF pos) const;
    void frame_cursor(const QString& hit);
    void frame_press(QMouseEvent* event);
    void frame_move(QMouseEvent* event);
    void frame_release(QMouseEvent* event);
    void paint_frame(QPainter* painter);
    bool in_selection_mode() const;

    QGraphicsRectItem* rect = nullptr;    // the frame item in the host's scene, or null
    QString _selection_drag;              // "draw", "move", a handle key; empty while no gesture runs
    std::optional<QPointF> _selection_anchor;
    std::optional<QRectF> _selection_before;

    // Called by the frame item as it is deleted, however the scene lost it: the frame and its gesture end.
    void frame_item_gone();

protected:
    virtual QGraphicsView* frame_view() const = 0;
    virtual QString frame_mode() const = 0;
    // The shown image's size, or none while nothing is shown.
    virtual std::optional<QSize> frame_image_size() const = 0;
    // The event's image point, clamped to the image.
    virtual QPointF point(const QMouseEvent* event) const = 0;
    virtual void reset_start() = 0;
    virtual void emit_region(const ImageBox& box) = 0;
    virtual void emit_selection_changed(const std::optional<ImageBox>& box) = 0;

private:
    void update_drag(const QMouseEvent* event);
};

}  // namespace korvex::canvas

Q_DECLARE_METATYPE(korvex::canvas::ImageBox)
Q_DECLARE_METATYPE(std::optional<korvex::canvas::ImageBox>)
