// app/raster/perspective_guides.h
// Rulers in source pixels beside a photo canvas, and temporary reference lines pulled out of them: a viewing aid
// that is never drawn into the image, never stored, and ends with its canvas.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTransform>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QScrollBar;

namespace korvex::raster {

class PhotoCanvas;
class PerspectiveGuides;

struct RulerTick {
    double value;  // scene units
    double pixel;  // along the viewport's axis
    bool major;    // every fifth: labelled
    bool operator==(const RulerTick&) const = default;
};

// The ticks of a ruler along a viewport `extent` pixels long: the major step is the smallest of the 1-2-5 series
// that spans at least 80 viewport pixels, five minor steps to it. Empty for a transform that cannot be inverted.
//   scale 1, image at the viewport's left edge: 0 (major), 20, 40, 60, 80, 100 (major), ...
std::vector<RulerTick> ruler_ticks(const QTransform& viewport_transform, double extent, bool horizontal);

// "%g": 0, 100, -20, 0.5, 1e+06
QString ruler_label(double value);

// One reference line; two lines are the same line only when they are the same object.
struct ReferenceLine {
    QString axis;  // "h": horizontal at y = position, pulled from the top ruler; "v": vertical at x = position
    double position = 0;
};

// A ruler of the guides' panel; it paints itself, the guides' event filter handles its mouse.
class ImageRuler : public QWidget {
    Q_OBJECT
public:
    ImageRuler(PerspectiveGuides* guides, bool horizontal);

    std::vector<RulerTick> ticks() const;

    PerspectiveGuides* guides;
    bool horizontal;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PerspectiveGuides : public QObject {
    Q_OBJECT
public:
    // Moves `view` into `panel` between the rulers, registers itself as the view's reference guides and filters
    // the events of both rulers, the view, its viewport and `dialog`.
    PerspectiveGuides(PhotoCanvas* view, QWidget* dialog);

    bool alive() const;
    bool dragging() const { return _drag.has_value(); }
    void update();
    void set_visible(bool value);
    void clear();
    void delete_selected();
    // Ends a drag without keeping it: a pulled line goes, a moved line returns.
    void cancel_drag();
    void dispose();
    void paint(QPainter* painter);
    bool eventFilter(QObject* obj, QEvent* event) override;

    // The line within 9 viewport pixels of `point`, the selected one first, then the newest; none in a corner zone.
    ReferenceLine* _hit(QPointF point) const;
    bool _corner_at(QPointF point) const;
    double _position(const ReferenceLine& line, QPointF point) const;
    void _cursor(const QString& axis = {});
    void _changed();

    struct Drag {
        ReferenceLine* line;
        std::optional<double> start;  // none: pulled out of a ruler by this drag
        ReferenceLine* previous;      // the selection before the press
    };

    QPointer<PhotoCanvas> view;
    std::vector<std::unique_ptr<ReferenceLine>> lines;
    ReferenceLine* selected = nullptr;
    bool visible = true;
    std::optional<Drag> _drag;
    bool _hover = false;
    bool _disposed = false;
    QWidget* panel = nullptr;
    ImageRuler* top = nullptr;
    ImageRuler* left = nullptr;
    std::vector<QPointer<QObject>> _watched;
    std::vector<std::pair<QPointer<QScrollBar>, QMetaObject::Connection>> _bars;

signals:
    void changed();
    void activated(korvex::raster::PerspectiveGuides* guides);

private:
    void remove_line(ReferenceLine* line);
    bool handle_drag_event(QEvent* event, QPointF point);
};

}  // namespace korvex::raster
