// app/canvas/precision_navigation.h
// Exact zoom and pan for an image canvas: zoom to an absolute scale about a viewport point, middle-button pan that
// carries sub-pixel motion, Ctrl+0 fit and Ctrl+1 100 %, and a scene rectangle that always leaves room to pan.
#pragma once

#include <QCursor>
#include <QObject>
#include <QPointer>
#include <QPointF>

#include <functional>
#include <optional>

class QGraphicsView;
class QWheelEvent;

namespace korvex::canvas {

// Hosts implement `fit`: reset their scene rectangle to the content, fitInView a padded rectangle, then call
// after_fit(). The Ctrl+0 key calls it.
class NavigationHost {
public:
    virtual ~NavigationHost() = default;
    virtual void fit() = 0;
};

class PrecisionNavigation : public QObject {
    Q_OBJECT
public:
    static constexpr double MAX_SCALE = 50.0;
    static constexpr double STEP = 1.15;  // one wheel notch

    // The view is the parent; `host` is the view itself seen as a NavigationHost (may be null: Ctrl+0 then only
    // consumes the key).
    PrecisionNavigation(QGraphicsView* view, NavigationHost* host, std::function<void()> changed = {},
                        std::function<bool()> editing = {});

    QPointF scene_point(QPointF point) const;
    void keep_at(QPointF scene, QPointF point);
    void room();
    void notify();
    void finish();
    void after_fit();
    // The plain fit: the view's scene rectangle reset to its content and fitted whole, then after_fit(); nothing
    // for an empty scene.
    void fit_scene();
    void zoom_to(double scale, std::optional<QPointF> point = std::nullopt);
    void wheel(QWheelEvent* event);
    bool eventFilter(QObject* obj, QEvent* event) override;

    // The lowest scale zoom_to reaches for the present fit scale.
    double lower_bound() const;
    QPointF viewport_centre() const;

    QPointer<QGraphicsView> view;
    NavigationHost* host = nullptr;
    std::function<void()> changed;
    std::function<bool()> editing;
    std::optional<QPointF> anchor;
    std::optional<QCursor> cursor;
    QPointF remainder;
    bool user_navigated = false;
    double fit_scale = 1.0;

private:
    bool is_editing() const { return editing && editing(); }
    bool m_cursor_swapped = false;  // the closed hand is on the viewport; `cursor` is its own cursor, if it had one
    // The view as a plain object: its destructor hides it and its viewport as a mere QWidget, the scroll area
    // already gone, and reading `view` then would cast a half-destroyed object.
    QPointer<QObject> m_served;
    double scale() const;
    void start_pan(QPointF at);
    void pan_step(QPointF at);
};

}  // namespace korvex::canvas
