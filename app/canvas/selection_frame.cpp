/*
 * Lets the user draw, move, resize and confirm a rectangular selection over an image in a graphics
 * view. A press chooses the kind of drag and stores the anchor and the starting rectangle, moves
 * compute the new rectangle from these, and the release clears them and reports the box or
 * discards a frame that is too small. The rectangle lives in the scene as an invisible item held
 * by `rect`, in image pixel coordinates, and paint_frame() draws what is seen. The scene may
 * delete that item at an unexpected time, so item and frame hold pointers to each other that must
 * be cut on either side.
 */
#include "app/canvas/selection_frame.h"

#include "app/shell/look/ui_style.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace korvex::canvas {

namespace {

// The frame item tells its frame when it goes, also when someone else clears the scene during a drag.
class FrameItem : public QGraphicsRectItem {
public:
    FrameItem(SelectionFrame* owner, const QRectF& r) : QGraphicsRectItem(r), frame(owner) {}
    ~FrameItem() override
    {
        // `frame` is null once the owner has let go of the item, and then there is nobody to tell.
        if (frame != nullptr)
            frame->frame_item_gone();
    }
    SelectionFrame* frame;
};

// Corners come first, so where handles overlap on a small frame the corner wins and both sides can
// still be dragged.
constexpr std::array<const char*, 8> HANDLE_ORDER{"nw", "ne", "se", "sw", "n", "e", "s", "w"};

}  // namespace

SelectionFrame::~SelectionFrame()
{
    // The scene may keep the item longer than this object lives; without the cut its destructor
    // would call into a dead frame.
    if (auto* item = dynamic_cast<FrameItem*>(rect))
        item->frame = nullptr;
}

bool SelectionFrame::in_selection_mode() const
{
    const QString mode = frame_mode();
    return std::any_of(SELECTION_MODES.begin(), SELECTION_MODES.end(), [&](const char* m) { return mode == m; });
}

void SelectionFrame::init_selection()
{
    _selection_drag.clear();
    _selection_anchor.reset();
    _selection_before.reset();
    QGraphicsView* view = frame_view();
    // Without tracking, moves arrive just while a button is down, and the cursor could not show
    // what lies under the pointer.
    view->setMouseTracking(true);
    view->setAccessibleName("图片编辑画布");
    view->setAccessibleDescription("裁剪和框选提取：拖动边线或角点调整，框内拖动移动，Enter确认，Esc取消选框。");
}

void SelectionFrame::frame_item_gone()
{
    // The item is already being destroyed, so it is forgotten and not deleted. Clearing the drag
    // state makes the rest of the mouse gesture harmless.
    rect = nullptr;
    _selection_drag.clear();
    _selection_anchor.reset();
    _selection_before.reset();
}

std::optional<ImageBox> SelectionFrame::selection_box() const
{
    const std::optional<QSize> size = frame_image_size();
    if (!in_selection_mode() || rect == nullptr || !size)
        return std::nullopt;
    // The minimum applies to the unrounded sides. The box is then rounded outwards and cut to the
    // image: 10.3 to 20.6 becomes 10 to 21.
    const QRectF r = rect->rect();
    if (r.width() < MINIMUM_SIDE || r.height() < MINIMUM_SIDE)
        return std::nullopt;
    return ImageBox{std::max(0, int(std::floor(r.left()))), std::max(0, int(std::floor(r.top()))),
                    std::min(size->width(), int(std::ceil(r.right()))),
                    std::min(size->height(), int(std::ceil(r.bottom())))};
}

std::vector<std::pair<QString, QPointF>> SelectionFrame::frame_points() const
{
    if (rect == nullptr)
        return {};
    const QRectF r = rect->rect();
    const QPointF c = r.center();
    // The letters of a name say which sides that handle moves; update_drag() looks for them one by
    // one.
    return {{"nw", r.topLeft()},           {"n", QPointF(c.x(), r.top())},   {"ne", r.topRight()},
            {"e", QPointF(r.right(), c.y())}, {"se", r.bottomRight()},        {"s", QPointF(c.x(), r.bottom())},
            {"sw", r.bottomLeft()},        {"w", QPointF(r.left(), c.y())}};
}

QString SelectionFrame::frame_hit(QPointF pos) const
{
    // A frame below the minimum size, or one outside selection mode, has nothing to grab, so a
    // press there starts a new one.
    if (!selection_box())
        return {};
    const QGraphicsView* view = frame_view();
    std::vector<std::pair<QString, QPointF>> mapped;
    // Compared in viewport pixels, so the reach of a handle stays the same at whatever zoom.
    for (const auto& [key, p] : frame_points())
        mapped.emplace_back(key, QPointF(view->mapFromScene(p)));
    auto at = [&](const char* key) {
        for (const auto& [k, p] : mapped)
            if (k == key)
                return p;
        return QPointF();
    };
    for (const char* key : HANDLE_ORDER) {
        const QPointF h = at(key);
        if (std::abs(pos.x() - h.x()) <= HIT_RADIUS && std::abs(pos.y() - h.y()) <= HIT_RADIUS)
            return key;
    }
    // After the handles come the edges along their full length, each reaching HIT_RADIUS to both
    // sides, and the inside comes last. "move" is therefore returned for points too far from an
    // edge to resize.
    const QRectF r = QRectF(at("nw"), at("se")).normalized();
    if (r.top() <= pos.y() && pos.y() <= r.bottom()) {
        if (std::abs(pos.x() - r.left()) <= HIT_RADIUS)
            return "w";
        if (std::abs(pos.x() - r.right()) <= HIT_RADIUS)
            return "e";
    }
    if (r.left() <= pos.x() && pos.x() <= r.right()) {
        if (std::abs(pos.y() - r.top()) <= HIT_RADIUS)
            return "n";
        if (std::abs(pos.y() - r.bottom()) <= HIT_RADIUS)
            return "s";
    }
    if (r.left() <= pos.x() && pos.x() <= r.right() && r.top() <= pos.y() && pos.y() <= r.bottom())
        return "move";
    return {};
}

void SelectionFrame::frame_cursor(const QString& hit)
{
    // An empty hit and "draw" both keep the cross.
    Qt::CursorShape shape = Qt::CrossCursor;
    if (hit == "w" || hit == "e")
        shape = Qt::SizeHorCursor;
    else if (hit == "n" || hit == "s")
        shape = Qt::SizeVerCursor;
    else if (hit == "nw" || hit == "se")
        shape = Qt::SizeFDiagCursor;
    else if (hit == "ne" || hit == "sw")
        shape = Qt::SizeBDiagCursor;
    else if (hit == "move")
        shape = Qt::SizeAllCursor;
    frame_view()->setCursor(shape);
}

void SelectionFrame::frame_press(QMouseEvent* event)
{
    QGraphicsView* view = frame_view();
    view->setFocus(Qt::MouseFocusReason);
    _selection_anchor = point(event);
    const QString hit = frame_hit(event->position());
    _selection_drag = hit.isEmpty() ? QString("draw") : hit;
    if (_selection_drag == "draw") {
        // clear_selection() also wipes the drag kind and the anchor, which is why both are set
        // again below.
        clear_selection();
        _selection_anchor = point(event);
        _selection_drag = "draw";
        auto* item = new FrameItem(this, QRectF(*_selection_anchor, QSizeF(0, 0)));
        // The item just carries the geometry; paint_frame() draws the visible frame.
        item->setPen(Qt::NoPen);
        item->setBrush(Qt::NoBrush);
        view->scene()->addItem(item);
        rect = item;
    }
    // `rect` cannot be null here: it was either created above or found by frame_hit(), which needs
    // an existing frame.
    _selection_before = rect->rect();
    frame_cursor(_selection_drag);
    // No box is valid during a drag, so listeners get an empty one until the release reports the
    // result.
    emit_selection_changed(std::nullopt);
}

void SelectionFrame::update_drag(const QMouseEvent* event)
{
    const std::optional<QSize> size = frame_image_size();
    if (rect == nullptr || !size || !_selection_anchor || !_selection_before)
        return;
    const QPointF p = point(event);
    const QRectF r = *_selection_before;
    // Measured from the press, not from the last move. When the pointer runs past a limit and
    // returns, the frame picks up again at the same spot under it.
    const QPointF d = p - *_selection_anchor;
    const double width = size->width(), height = size->height();
    QRectF next;
    if (_selection_drag == "draw") {
        next = QRectF(*_selection_anchor, p).normalized();
    } else if (_selection_drag == "move") {
        // The offset is limited, not the sides, so the size is kept: in an image 100 wide, a frame
        // from 70 to 90 dragged by 25 moves by 10 and ends at 80 to 100.
        const double dx = std::max(-r.left(), std::min(width - r.right(), d.x()));
        const double dy = std::max(-r.top(), std::min(height - r.bottom(), d.y()));
        next = r.translated(dx, dy);
    } else {
        // "draw" and "move" must be handled before this branch, as they contain 'w' and 'e' and
        // would match the tests below. A dragged side stops MINIMUM_SIDE short of the opposite
        // one, so the frame cannot turn inside out, and it stops at the image border as well.
        double left = r.left(), top = r.top(), right = r.right(), bottom = r.bottom();
        const double m = MINIMUM_SIDE;
        if (_selection_drag.contains('w'))
            left = std::max(0.0, std::min(right - m, r.left() + d.x()));
        if (_selection_drag.contains('e'))
            right = std::min(width, std::max(left + m, r.right() + d.x()));
        if (_selection_drag.contains('n'))
            top = std::max(0.0, std::min(bottom - m, r.top() + d.y()));
        if (_selection_drag.contains('s'))
            bottom = std::min(height, std::max(top + m, r.bottom() + d.y()));
        next = QRectF(QPointF(left, top), QPointF(right, bottom));
    }
    rect->setRect(next);
    // The item paints nothing itself and the shade depends on the frame, so the whole viewport is
    // redrawn.
    frame_view()->viewport()->update();
}

void SelectionFrame::frame_move(QMouseEvent* event)
{
    if (_selection_drag.isEmpty()) {
        frame_cursor(frame_hit(event->position()));
        return;
    }
    update_drag(event);
}

void SelectionFrame::frame_release(QMouseEvent* event)
{
    if (_selection_drag.isEmpty())
        return;
    // Applies the final pointer position while the drag state still exists. The state is cleared
    // before the box is reported, so a listener can call confirm_selection(), which refuses during
    // a drag.
    update_drag(event);
    _selection_drag.clear();
    _selection_anchor.reset();
    _selection_before.reset();
    if (const std::optional<ImageBox> box = selection_box())
        emit_selection_changed(box);
    else
        clear_selection();
    frame_cursor(frame_hit(event->position()));
}

bool SelectionFrame::confirm_selection()
{
    const std::optional<ImageBox> box = selection_box();
    // Returns false and emits nothing without a usable box, in the middle of a drag or on a
    // disabled view. On success the frame stays; removing it is up to others.
    if (!box || !_selection_drag.isEmpty() || !frame_view()->isEnabled())
        return false;
    emit_region(*box);
    return true;
}

void SelectionFrame::clear_selection()
{
    _selection_drag.clear();
    _selection_anchor.reset();
    _selection_before.reset();
    reset_start();
    if (rect != nullptr) {
        QGraphicsRectItem* item = rect;
        // Cut first, because deleting the item below would otherwise call back into
        // frame_item_gone().
        if (auto* own = dynamic_cast<FrameItem*>(item))
            own->frame = nullptr;
        rect = nullptr;
        // Removing the item hands its ownership back from the scene, so it is deleted here.
        if (item->scene() != nullptr)
            item->scene()->removeItem(item);
        delete item;
    }
    // Outside selection mode the cursor belongs to another tool and is left alone.
    if (in_selection_mode())
        frame_cursor({});
    frame_view()->viewport()->update();
    emit_selection_changed(std::nullopt);
}

void SelectionFrame::paint_frame(QPainter* painter)
{
    const std::optional<QSize> size = frame_image_size();
    if (!in_selection_mode() || rect == nullptr || !size)
        return;
    const QRectF r = rect->rect();
    // Hides the zero-size frame of a press without movement. Frames below MINIMUM_SIDE are still
    // drawn, so the user sees them grow.
    if (!(r.width() > 0 && r.height() > 0))
        return;
    const QGraphicsView* view = frame_view();
    painter->save();
    // Drawing in viewport pixels keeps the line width and the handles the same size at every zoom.
    painter->resetTransform();
    const QRectF frame = QRectF(QPointF(view->mapFromScene(r.topLeft())), QPointF(view->mapFromScene(r.bottomRight())))
                             .normalized();
    const QRectF image = QRectF(QPointF(view->mapFromScene(QPointF(0, 0))),
                                QPointF(view->mapFromScene(QPointF(size->width(), size->height()))))
                             .normalized();
    // The path's default odd-even fill leaves the overlap of both rectangles empty, so the image
    // is shaded around the frame and stays clear inside it.
    QPainterPath shade;
    shade.addRect(image);
    shade.addRect(frame);
    QColor text = shell::COLORS.color("text");
    text.setAlpha(45);
    painter->fillPath(shade, text);
    QPen pen(shell::COLORS.color("brand"));
    pen.setWidthF(1.5);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(frame);
    painter->setBrush(shell::COLORS.color("surface"));
    const double half = HANDLE_SIZE / 2.0;
    for (const auto& [key, p] : frame_points()) {
        const QPointF at(view->mapFromScene(p));
        painter->drawRect(QRectF(at.x() - half, at.y() - half, HANDLE_SIZE, HANDLE_SIZE));
    }
    painter->restore();
}

}  // namespace korvex::canvas
