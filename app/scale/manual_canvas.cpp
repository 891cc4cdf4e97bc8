/*
 * Lays out several views in one scene and keeps their placement, guides and undo history in step
 * with the graphics items. Edits change `states` or `guides`; refresh_items() carries the states
 * to the items, and remember() records the result. The last entry of `history` is the latest
 * recorded state, and `future` holds what undo took off. `drag` marks a gesture in progress and
 * keeps the snapshot that cancelling returns to.
 */
#include "app/scale/manual_canvas.h"

#include "app/canvas/raster_item.h"
#include "app/shell/look/ui_style.h"
#include "platform/errors.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace korvex::scale {

namespace {

const QString LOCKED_REMOVE = "已锁定的基准图不能移出画布，请先解锁。";

}  // namespace

ManualCanvas::ManualCanvas(QWidget* parent) : QGraphicsView(parent)
{
    setObjectName("manualCanvas");
    setAccessibleName("自由手动校正画布");
    setScene(new QGraphicsScene(this));
    setFrameShape(QFrame::NoFrame);
    setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    refresh_theme();
    // The first callback passes navigation on as a signal; the second reports whether a drag is
    // running.
    navigation = new canvas::PrecisionNavigation(
        this, this, [this] { emit navigated(); }, [this] { return drag.has_value(); });
}

void ManualCanvas::refresh_theme()
{
    setBackgroundBrush(QColor(shell::COLORS["surface_soft"]));
    viewport()->update();
}

// Unlike indexing `states`, this never adds an entry: an unknown uid is a caller's mistake and
// throws.
model::ManualViewState& ManualCanvas::state(const std::string& uid)
{
    if (model::ManualViewState* found = states.find(uid))
        return *found;
    throw ProgrammingError("ManualCanvas::state: unknown uid " + uid);
}

void ManualCanvas::set_images(OrderedMap<LoadedViewRecord> loaded, const std::optional<std::string>& active)
{
    if (loaded.empty())
        throw ProgrammingError("ManualCanvas::set_images: no views");
    data = std::move(loaded);
    // The first view is the reference unless one carries the main view's name; the first such
    // match wins.
    reference = data.entries.front().first;
    for (const auto& [uid, record] : data)
        if (record.name == "主视图") {
            reference = uid;
            break;
        }
    double maxw = 0.0, maxh = 0.0;
    for (const auto& [uid, record] : data) {
        maxw = std::max(maxw, record.content_size.width * record.base_factor);
        maxh = std::max(maxh, record.content_size.height * record.base_factor);
    }
    // Three columns of equal cells, sized by the largest view plus a 20 % gap. With maxw 100 and
    // maxh 50 the gap is 20, so view i = 4 sits in column 1, row 1, centred at (170, 95).
    const double gap = 0.2 * std::max(maxw, maxh);
    int i = 0;
    for (auto& [uid, record] : data) {
        record.base_size = {record.content_size.width * record.base_factor,
                            record.content_size.height * record.base_factor};
        model::ManualViewState view;
        view.x = (i % 3) * (maxw + gap) + maxw / 2.0;
        view.y = double(i / 3) * (maxh + gap) + maxh / 2.0;
        // Only the reference starts locked.
        view.locked = uid == reference;
        view.base_factor = record.base_factor;
        view.name = record.name;
        states[uid] = view;
        const QPixmap pixmap = QPixmap::fromImage(canvas::qimage(record.thumbnail));
        auto* item = scene()->addPixmap(pixmap);
        // Puts the item's origin at the picture's centre, so x and y are the view's centre and
        // rotation and scaling turn about it.
        item->setOffset(-pixmap.width() / 2.0, -pixmap.height() / 2.0);
        item->setTransformationMode(Qt::SmoothTransformation);
        items[uid] = item;
        ++i;
    }
    // Kept as the untouched starting point that compare mode shows.
    initial = states;
    refresh_items();
    scene()->setSceneRect(visible_rect().adjusted(-8 * maxw, -8 * maxh, 8 * maxw, 8 * maxh));
    // An `active` uid that is not among the loaded views falls back to the reference.
    choose(active && data.contains(*active) ? active : reference);
    // The starting entry, which undo() never takes off.
    history = {snapshot()};
    fit();
}

void ManualCanvas::refresh_items()
{
    // `states`, `data` and `items` must hold the same uids, because the lookups here are
    // dereferenced unchecked.
    for (const auto& [uid, live] : states) {
        LoadedViewRecord& record = *data.find(uid);
        record.name = live.name;
        QGraphicsPixmapItem* item = *items.find(uid);
        // Compare mode swaps in only the initial angle and scale; position, opacity and visibility
        // stay live.
        const model::ManualViewState& shown = compare ? *initial.find(uid) : live;
        const QPixmap pixmap = item->pixmap();
        QTransform transform;
        // Qt applies the later call to the picture first, so it is stretched along its own axes
        // and then rotated. Dividing by the pixmap size makes the thumbnail's resolution
        // irrelevant: base width 300, sx 1.2 and a 150 px thumbnail give 2.4.
        transform.rotate(shown.angle);
        transform.scale(record.base_size.width() * shown.sx / pixmap.width(),
                        record.base_size.height() * shown.sy / pixmap.height());
        item->setTransform(transform);
        item->setPos(live.x, live.y);
        item->setOpacity(live.opacity);
        item->setVisible(live.visible);
    }
    viewport()->update();
}

void ManualCanvas::restore(const CanvasSnapshot& snap)
{
    states = snap.states;
    guides = snap.guides;
    reference = snap.reference;
    // The index may not fit the restored guide list.
    guide_selected.reset();
    refresh_items();
    // Keeps the chosen view if it is still visible, else takes the first visible one, or none. The
    // history is left alone, so undo, redo and cancel_drag can all come through here.
    const model::ManualViewState* chosen = current ? states.find(*current) : nullptr;
    if (chosen == nullptr || !chosen->visible) {
        current.reset();
        for (const auto& [uid, view] : states)
            if (view.visible) {
                current = uid;
                break;
            }
    }
    emit changed();
}

void ManualCanvas::grow_scene()
{
    const QRectF area = visible_rect();
    if (sceneRect().contains(area))
        return;
    const double pad = std::max(area.width(), area.height()) * 0.2;
    // The scene rect only ever grows, so earlier scroll room is not lost; the 20 % pad avoids
    // growing again at every small move.
    scene()->setSceneRect(sceneRect().united(area.adjusted(-pad, -pad, pad, pad)));
}

void ManualCanvas::remember()
{
    // Call this after the edit, with the items refreshed, since the scene is grown from their
    // bounds.
    grow_scene();
    CanvasSnapshot snap = snapshot();
    // An edit that changed nothing adds no step and keeps the redo list. A real one drops the
    // oldest entries beyond the limit and clears redo.
    if (history.empty() || !(history.back() == snap)) {
        history.push_back(std::move(snap));
        if (history.size() > HISTORY_LIMIT)
            history.erase(history.begin(), history.end() - HISTORY_LIMIT);
        future.clear();
    }
    emit changed();
}

void ManualCanvas::undo()
{
    if (compare)
        return;
    // During a drag, undo only takes back the unfinished gesture and leaves the history as it is.
    if (drag) {
        cancel_drag();
        return;
    }
    if (history.size() < 2)
        return;
    // The last entry is the present state, so the one below it is restored: with [A, B, C], C
    // moves to `future` and B is shown. redo() pushes C back.
    future.push_back(std::move(history.back()));
    history.pop_back();
    restore(history.back());
}

void ManualCanvas::redo()
{
    if (compare || future.empty())
        return;
    history.push_back(std::move(future.back()));
    future.pop_back();
    restore(history.back());
}

double ManualCanvas::zoom() const
{
    return transform().m11();
}

FramePoints ManualCanvas::frame_points(const std::string& uid) const
{
    const model::ManualViewState* view = states.find(uid);
    const LoadedViewRecord* record = data.find(uid);
    if (view == nullptr || record == nullptr)
        throw ProgrammingError("ManualCanvas::frame_points: unknown uid " + uid);
    return scale::frame_points(*view, record->base_size, zoom());
}

std::optional<std::string> ManualCanvas::hit_view(QPointF scene_point) const
{
    // scene()->items() lists the topmost item first, so the chosen view, raised by choose(), wins
    // where views overlap.
    for (QGraphicsItem* item : scene()->items(scene_point))
        for (const auto& [uid, own] : items)
            if (own == item && states.find(uid)->visible)
                return uid;
    return std::nullopt;
}

QRectF ManualCanvas::visible_rect() const
{
    // Measures the graphics items, so changed states count only after refresh_items(). With
    // nothing visible, a fixed rect gives fit() and grow_scene() something to work on.
    QRectF area;
    for (const auto& [uid, item] : items)
        if (states.find(uid)->visible)
            area = area.united(item->sceneBoundingRect());
    return area.isEmpty() ? QRectF(0, 0, 800, 600) : area;
}

void ManualCanvas::fit()
{
    if (drag)
        return;
    const QRectF rect = visible_rect();
    // A visible area of 1000 x 400 gets a pad of 70 on each side, so 1140 x 540 is fitted.
    const double pad = std::max(rect.width(), rect.height()) * 0.07;
    fitInView(rect.adjusted(-pad, -pad, pad, pad), Qt::KeepAspectRatio);
    navigation->after_fit();
}

void ManualCanvas::set_zoom(double value)
{
    if (drag || !std::isfinite(value))
        return;
    navigation->zoom_to(value);
}

void ManualCanvas::scrollContentsBy(int dx, int dy)
{
    QGraphicsView::scrollContentsBy(dx, dy);
    emit navigated();
}

void ManualCanvas::wheelEvent(QWheelEvent* event)
{
    navigation->wheel(event);
}

void ManualCanvas::choose(const std::optional<std::string>& uid)
{
    current = uid;
    guide_selected.reset();
    for (const auto& [key, item] : items)
        item->setZValue(uid && key == *uid ? 2 : 0);
    viewport()->update();
    // An empty or absent uid still reports changed(), but not selected().
    if (uid && !uid->empty())
        emit selected(QString::fromStdString(*uid));
    emit changed();
}

bool ManualCanvas::cancel_drag()
{
    if (!drag)
        return false;
    // The snapshot is taken out and the drag ended before restore(), whose changed() signal would
    // otherwise reach listeners with the drag still set.
    const std::optional<CanvasSnapshot> before = std::move(drag->before);
    drag.reset();
    if (before)
        restore(*before);
    return true;
}

bool ManualCanvas::valid(double sx, double sy, double angle)
{
    if (!current || !data.contains(*current))
        throw ProgrammingError("ManualCanvas::valid: no view chosen");
    try {
        // Called only for its checks: the size is discarded, and a UserError becomes a hint and a
        // false result. Other exceptions pass through.
        model::transformed_size(data.find(*current)->content_size, sx, sy, angle);
    } catch (const UserError& error) {
        emit hint(QString::fromUtf8(error.what()));
        return false;
    }
    return true;
}

void ManualCanvas::remove_selected()
{
    // A selected guide goes before the chosen view. A view is only hidden, its item and data
    // staying, so undo can bring it back.
    if (guide_selected && *guide_selected >= 0 && *guide_selected < int(guides.size())) {
        guides.erase(guides.begin() + *guide_selected);
        guide_selected.reset();
    } else if (current && !state(*current).locked) {
        state(*current).visible = false;
        current.reset();
        for (const auto& [uid, view] : states)
            if (view.visible) {
                current = uid;
                break;
            }
    } else {
        emit hint(LOCKED_REMOVE);
        return;
    }
    refresh_items();
    remember();
}

std::optional<int> ManualCanvas::hit_handle(QPoint point) const
{
    if (!current || compare)
        return std::nullopt;
    const model::ManualViewState* view = states.find(*current);
    if (view == nullptr || view->locked || !view->visible)
        return std::nullopt;
    const FramePoints frame = frame_points(*current);
    for (int i = 0; i <= ROTATE_HANDLE; ++i) {
        // Compared in viewport pixels, so the 11 px reach is the same at any zoom. Indices below
        // ROTATE_HANDLE are frame points; on overlap the lowest index wins.
        const QPoint at = mapFromScene(i < ROTATE_HANDLE ? frame.points[std::size_t(i)] : frame.rotation);
        if (std::hypot(at.x() - point.x(), at.y() - point.y()) < 11.0)
            return i;
    }
    return std::nullopt;
}

std::optional<int> ManualCanvas::hit_guide(QPoint point) const
{
    if (!guides_visible)
        return std::nullopt;
    // Newest first, so the guide added last is picked where several lie close together.
    for (int i = int(guides.size()) - 1; i >= 0; --i) {
        const ManualGuide& guide = guides[std::size_t(i)];
        // The value serves as both coordinates, but only the one across the guide is compared: y
        // for 'h', x otherwise.
        const QPoint at = mapFromScene(QPointF(guide.value, guide.value));
        const int distance = guide.axis == 'h' ? std::abs(at.y() - point.y()) : std::abs(at.x() - point.x());
        if (distance < 6)
            return i;
    }
    return std::nullopt;
}

QPointF ManualCanvas::snap_point(QPointF point) const
{
    if (!snap_enabled || !guides_visible)
        return point;
    return scale::snap_point(point, guides, snap_tolerance(zoom()));
}

void ManualCanvas::snap_move(const std::string& uid)
{
    if (!snap_enabled || !guides_visible)
        return;
    // The offset is measured on the item's bounds, so the moved state has to reach the item first.
    // The shift goes into the state alone and shows at the next refresh.
    refresh_items();
    const QPointF shift = snap_move_offset((*items.find(uid))->sceneBoundingRect(), guides, snap_tolerance(zoom()));
    state(uid).x += shift.x();
    state(uid).y += shift.y();
}

void ManualCanvas::begin_guide(char axis, QPointF position)
{
    if (states.empty() || compare)
        return;
    // The snapshot is taken before the guide is added, so cancelling the drag removes it again.
    drag = ManualDrag{.kind = DragKind::guide, .before = snapshot(), .is_new = true};
    guides_visible = true;
    guides.push_back({axis, axis == 'h' ? position.y() : position.x()});
    guide_selected = int(guides.size()) - 1;
    viewport()->update();
}

void ManualCanvas::move_guide(QPointF position)
{
    if (!guide_selected || *guide_selected < 0 || *guide_selected >= int(guides.size()))
        return;
    ManualGuide& guide = guides[std::size_t(*guide_selected)];
    guide.value = guide.axis == 'h' ? position.y() : position.x();
    viewport()->update();
}

void ManualCanvas::finish_guide(bool inside)
{
    if (!drag || drag->kind != DragKind::guide)
        return;
    // A guide released outside is discarded. If that leaves everything as last recorded,
    // remember() adds no undo step.
    if (!inside && guide_selected && *guide_selected >= 0 && *guide_selected < int(guides.size())) {
        guides.erase(guides.begin() + *guide_selected);
        guide_selected.reset();
    }
    drag.reset();
    remember();
    viewport()->update();
}

}  // namespace korvex::scale
