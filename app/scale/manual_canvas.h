// app/scale/manual_canvas.h
// The shared canvas of the free manual scale correction: every view of a group as a thumbnail in output pixels,
// moved, stretched and turned by pointer and keys, with guides, snapping and an undo history of its own.
#pragma once

#include "app/canvas/precision_navigation.h"
#include "app/model/manual_transform.h"
#include "app/scale/manual_canvas_geometry.h"

#include <QGraphicsView>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QGraphicsPixmapItem;

namespace korvex::scale {

// A mapping that keeps insertion order, the order that decides every "first view" rule of the canvas.
template <class T>
struct OrderedMap {
    std::vector<std::pair<std::string, T>> entries;

    T* find(const std::string& key)
    {
        for (auto& [k, v] : entries)
            if (k == key)
                return &v;
        return nullptr;
    }
    const T* find(const std::string& key) const { return const_cast<OrderedMap*>(this)->find(key); }
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    T& operator[](const std::string& key)
    {
        if (T* found = find(key))
            return *found;
        return entries.emplace_back(key, T{}).second;
    }
    auto begin() { return entries.begin(); }
    auto end() { return entries.end(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    bool operator==(const OrderedMap&) const = default;
};

using ViewStates = OrderedMap<model::ManualViewState>;

// One undo step of the canvas: never pixmaps or items, only these small values.
struct CanvasSnapshot {
    ViewStates states;
    std::vector<ManualGuide> guides;
    std::optional<std::string> reference;
    bool operator==(const CanvasSnapshot&) const = default;
};

enum class DragKind { pan, guide, move, rotate, resize };
enum class CanvasMode { select, transform, rotate };

struct ManualDrag {
    DragKind kind = DragKind::pan;
    QPoint pos;                // pan: the pointer at the last event, viewport pixels
    std::optional<int> handle; // 0..7 frame handles, 8 the rotate handle
    QPointF start;             // scene point of the press
    model::ManualViewState state;  // the dragged view at the press
    std::optional<CanvasSnapshot> before;  // what a cancel returns to; none for a pan
    bool is_new = false;       // a guide just pulled out of a ruler
};

class ManualCanvas : public QGraphicsView, public canvas::NavigationHost {
    Q_OBJECT
public:
    static constexpr std::size_t HISTORY_LIMIT = 40;

    explicit ManualCanvas(QWidget* parent = nullptr);

    void refresh_theme();
    void set_images(OrderedMap<LoadedViewRecord> loaded, const std::optional<std::string>& active = std::nullopt);
    void refresh_items();

    CanvasSnapshot snapshot() const { return {states, guides, reference}; }
    void restore(const CanvasSnapshot& snap);
    void remember();
    void undo();
    void redo();

    FramePoints frame_points(const std::string& uid) const;
    std::optional<std::string> hit_view(QPointF scene_point) const;
    QRectF visible_rect() const;
    void fit() override;
    void set_zoom(double value);
    double zoom() const;

    void choose(const std::optional<std::string>& uid);
    bool cancel_drag();
    bool valid(double sx, double sy, double angle);
    void remove_selected();

    std::optional<int> hit_handle(QPoint point) const;
    std::optional<int> hit_guide(QPoint point) const;
    QPointF snap_point(QPointF point) const;
    void snap_move(const std::string& uid);

    void begin_guide(char axis, QPointF position);
    void move_guide(QPointF position);
    void finish_guide(bool inside);

    model::ManualViewState& state(const std::string& uid);

    ViewStates states;
    OrderedMap<QGraphicsPixmapItem*> items;
    OrderedMap<LoadedViewRecord> data;
    std::optional<std::string> current;
    std::vector<ManualGuide> guides;
    std::optional<int> guide_selected;
    bool guides_visible = true;
    bool snap_enabled = true;
    bool lock_ratio = false;
    CanvasMode mode = CanvasMode::transform;
    std::optional<ManualDrag> drag;
    bool space = false;
    std::vector<CanvasSnapshot> history;
    std::vector<CanvasSnapshot> future;
    std::optional<std::string> reference;
    bool compare = false;
    canvas::PrecisionNavigation* navigation = nullptr;
    ViewStates initial;

signals:
    void changed();
    void selected(const QString& uid);
    void navigated();
    void hint(const QString& text);
    void help_requested();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    void hover(QPoint p);
    void drag_view(QPoint p, QPointF s, Qt::KeyboardModifiers modifiers);
    bool nudge(int key, bool shift);
    void grow_scene();
    void draw_guides(QPainter* painter) const;
    void draw_labels(QPainter* painter) const;
    void draw_frame(QPainter* painter) const;
};

}  // namespace korvex::scale
