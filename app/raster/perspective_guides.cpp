// app/raster/perspective_guides.cpp
#include "app/raster/perspective_guides.h"

#include "app/raster/photo_ui.h"

#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace korvex::raster {

namespace {

// Thickness of both rulers: the height of the top one and the width of the left one.
constexpr int RULER_PX = 28;
constexpr double HIT_PX = 9.0;

// Gates the cast to QMouseEvent in eventFilter; an event type not listed here passes on to its
// widget.
bool is_mouse(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease;
}

}  // namespace

// Works back from the viewport's two ends to scene coordinates, picks a step from the scale, then
// counts whole minor steps between the ends. It reads the scale from one diagonal element of the
// matrix, so the result describes a transform without rotation or shear.
std::vector<RulerTick> ruler_ticks(const QTransform& transform, double extent, bool horizontal)
{
    bool invertible = false;
    const QTransform inverse = transform.inverted(&invertible);
    if (!invertible)
        return {};
    const QPointF a = inverse.map(QPointF(0, 0));
    const QPointF b = inverse.map(horizontal ? QPointF(extent, 0) : QPointF(0, extent));
    const double low = horizontal ? a.x() : a.y();
    const double high = horizontal ? b.x() : b.y();
    const double scale = std::abs(horizontal ? transform.m11() : transform.m22());
    // Scene units that cover 80 viewport pixels. The floor keeps a zero scale from dividing by
    // zero, since a matrix can be invertible with a zero diagonal element.
    const double target = 80 / std::max(scale, 1e-09);
    const double power = std::pow(10.0, std::floor(std::log10(target)));
    // The fallback applies when the target exceeds 5 * power. Scale 0.5 gives target 160 and power
    // 100, so major is 200 and minor 40; scale 0.1 gives target 800, no factor reaches it, and
    // major becomes 1000.
    double major = 10 * power;
    for (const double factor : {1.0, 2.0, 5.0})
        if (factor * power >= target) {
            major = factor * power;
            break;
        }
    const double minor = major / 5;
    // Must come before the integer casts below, which are undefined for infinities and NaN. The
    // negated comparison also rejects a NaN step.
    if (!std::isfinite(low) || !std::isfinite(high) || !(minor > 0))
        return {};
    std::vector<RulerTick> ticks;
    // Rounding inwards keeps ticks between the two ends: low = -30 with minor = 20 starts at index
    // -1, the tick at -20.
    const auto first = std::int64_t(std::ceil(low / minor));
    const auto last = std::int64_t(std::floor(high / minor));
    // Values are computed from an integer index, not by repeated addition, so rounding errors do
    // not pile up and the test for a major tick stays exact, also for negative indices.
    for (std::int64_t i = first; i <= last; ++i) {
        const double value = double(i) * minor;
        // The value goes into both coordinates because just one of the mapped pair is read.
        const QPointF mapped = transform.map(QPointF(value, value));
        ticks.push_back({value, horizontal ? mapped.x() : mapped.y(), i % 5 == 0});
    }
    return ticks;
}

QString ruler_label(double value)
{
    // Adding 0.0 turns negative zero into plain zero, so the label reads "0" and not "-0".
    return QString::asprintf("%g", value + 0.0);
}

// The owner's panel must already exist, because it becomes the parent here.
ImageRuler::ImageRuler(PerspectiveGuides* owner, bool is_horizontal)
    : QWidget(owner->panel), guides(owner), horizontal(is_horizontal)
{
    setObjectName(horizontal ? "perspectiveTopRuler" : "perspectiveLeftRuler");
    // Lets a ruler hold keyboard focus after a press, so that Delete and Escape reach the guides'
    // filter through it.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(horizontal ? Qt::SplitVCursor : Qt::SplitHCursor);
    setToolTip(horizontal ? "图像像素坐标：从上标尺拖出水平参考线" : "图像像素坐标：从左标尺拖出垂直参考线");
    if (horizontal)
        setFixedHeight(RULER_PX);
    else
        setFixedWidth(RULER_PX);
}

std::vector<RulerTick> ImageRuler::ticks() const
{
    if (!guides->alive())
        return {};
    const QWidget* port = guides->view->viewport();
    return ruler_ticks(guides->view->viewportTransform(), horizontal ? port->width() : port->height(), horizontal);
}

void ImageRuler::paintEvent(QPaintEvent*)
{
    if (!guides->alive())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    if (horizontal)
        painter.drawLine(0, height() - 1, width(), height() - 1);
    else
        painter.drawLine(width() - 1, 0, width() - 1, height());
    QFont small = font();
    small.setPixelSize(10);
    painter.setFont(small);
    // Tick pixels count from the viewport's corner, not from this widget's. The offset, taken
    // through global coordinates, lines the two up even when a margin or frame separates them.
    const QPoint offset = mapFromGlobal(guides->view->viewport()->mapToGlobal(QPoint(0, 0)));
    for (const RulerTick& tick : ticks()) {
        const double pixel = tick.pixel + (horizontal ? offset.x() : offset.y());
        painter.setPen(palette().color(tick.major ? QPalette::WindowText : QPalette::Mid));
        const double length = tick.major ? 9 : 4;
        if (horizontal) {
            painter.drawLine(QPointF(pixel, height() - length), QPointF(pixel, height()));
            if (tick.major)
                painter.drawText(QPointF(pixel + 3, 12), ruler_label(tick.value));
        } else {
            painter.drawLine(QPointF(width() - length, pixel), QPointF(width(), pixel));
            if (tick.major) {
                // Labels on the left ruler read from bottom to top. The restore undoes the shift
                // and rotation, which would otherwise displace the ticks that follow.
                painter.save();
                painter.translate(11, pixel - 3);
                painter.rotate(-90);
                painter.drawText(QPointF(0, 0), ruler_label(tick.value));
                painter.restore();
            }
        }
    }
}

// Being a child of the canvas, this object is destroyed with it. The panel has no parent here, so
// the caller has to place it.
PerspectiveGuides::PerspectiveGuides(PhotoCanvas* canvas, QWidget* dialog) : QObject(canvas), view(canvas)
{
    panel = new QWidget;
    panel->setObjectName("perspectiveRulerPanel");
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    top = new ImageRuler(this, true);
    left = new ImageRuler(this, false);
    auto* unit = new QLabel("px");
    unit->setAlignment(Qt::AlignCenter);
    unit->setToolTip("标尺单位：当前源图像像素");
    grid->addWidget(unit, 0, 0);
    grid->addWidget(top, 0, 1);
    grid->addWidget(left, 1, 0);
    // Adding the canvas to the grid makes the panel its parent, as the layout is already installed
    // on the panel.
    grid->addWidget(canvas, 1, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);
    canvas->reference_guides = this;
    // Without tracking, moves with no button held would not arrive and the cursor could not change
    // over a line.
    canvas->viewport()->setMouseTracking(true);
    // Held as weak pointers because any of these, the dialog included, may be null or gone by the
    // time dispose walks the list.
    _watched = {top, left, canvas, canvas->viewport(), dialog};
    for (const QPointer<QObject>& watched : _watched)
        if (watched)
            watched->installEventFilter(this);
    // Scrolling moves the image under fixed rulers, so both bars trigger a repaint. The
    // connections are kept for dispose to cut.
    for (QScrollBar* bar : {canvas->horizontalScrollBar(), canvas->verticalScrollBar()})
        _bars.emplace_back(bar, connect(bar, &QScrollBar::valueChanged, this, [this] { update(); }));
}

// Guards the methods that touch the view: false after dispose, and also once the canvas has been
// destroyed.
bool PerspectiveGuides::alive() const
{
    return !_disposed && !view.isNull();
}

void PerspectiveGuides::update()
{
    if (!alive())
        return;
    top->update();
    left->update();
    view->viewport()->update();
}

void PerspectiveGuides::_changed()
{
    if (!alive())
        return;
    update();
    emit changed();
}

// An axis shows the matching split cursor; an empty one takes it away. The _hover flag records
// that the guides set the viewport's cursor, so a cursor put there by the hand drag is not unset
// by mistake.
void PerspectiveGuides::_cursor(const QString& axis)
{
    if (!alive())
        return;
    if (!axis.isEmpty()) {
        view->viewport()->setCursor(axis == "h" ? Qt::SplitVCursor : Qt::SplitHCursor);
        _hover = true;
    } else if (_hover) {
        view->viewport()->unsetCursor();
        _hover = false;
    }
}

// Destroys the line, so callers must replace or clear `selected` themselves if it points to it.
void PerspectiveGuides::remove_line(ReferenceLine* line)
{
    std::erase_if(lines, [line](const std::unique_ptr<ReferenceLine>& each) { return each.get() == line; });
}

void PerspectiveGuides::set_visible(bool value)
{
    // A drag has to end first, or a line pulled halfway would stay behind when the guides are
    // hidden.
    cancel_drag();
    visible = value;
    _cursor();
    _changed();
}

void PerspectiveGuides::clear()
{
    // Must precede lines.clear(), because the drag holds raw pointers into that list.
    cancel_drag();
    lines.clear();
    selected = nullptr;
    _cursor();
    _changed();
}

void PerspectiveGuides::delete_selected()
{
    // Cancelling may change the selection: a line just pulled from a ruler disappears and the
    // earlier selection returns, which is then the one deleted.
    if (_drag)
        cancel_drag();
    if (selected == nullptr || !visible)
        return;
    remove_line(selected);
    selected = nullptr;
    _cursor();
    _changed();
}

void PerspectiveGuides::cancel_drag()
{
    if (!_drag)
        return;
    // The state is copied and reset before anything is announced, so a listener of changed() sees
    // no drag, and a nested call returns at once.
    const Drag drag = *_drag;
    _drag.reset();
    if (!drag.start) {
        remove_line(drag.line);
        selected = drag.previous;
    } else {
        drag.line->position = *drag.start;
    }
    _cursor();
    _changed();
}

// Detaches from the canvas for good; repeated calls do nothing. A running drag is dropped without
// restoring positions or emitting changed().
void PerspectiveGuides::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    _drag.reset();
    _hover = false;
    for (const QPointer<QObject>& watched : _watched)
        if (watched)
            watched->removeEventFilter(this);
    for (auto& [bar, connection] : _bars)
        if (bar)
            disconnect(connection);
    if (view)
        view->reference_guides = nullptr;
}

double PerspectiveGuides::_position(const ReferenceLine& line, QPointF point) const
{
    const QPointF scene = view->navigation->scene_point(point);
    return line.axis == "h" ? scene.y() : scene.x();
}

// Called from the canvas's drawForeground. Resetting the transform makes it draw in viewport
// pixels, so line width and dashes do not grow with the zoom.
void PerspectiveGuides::paint(QPainter* painter)
{
    if (!visible || !alive())
        return;
    painter->save();
    painter->resetTransform();
    const QRect rect = view->viewport()->rect();
    painter->setClipRect(rect);
    const QTransform transform = view->viewportTransform();
    for (const auto& line : lines) {
        const QPointF p = transform.map(QPointF(line->position, line->position));
        const QLineF segment = line->axis == "h" ? QLineF(0, p.y(), rect.width(), p.y())
                                                 : QLineF(p.x(), 0, p.x(), rect.height());
        // A wide translucent white line under the thin dashed one keeps the guide visible on dark
        // and on busy images.
        painter->setPen(QPen(QColor(255, 255, 255, 180), 3));
        painter->drawLine(segment);
        painter->setPen(QPen(QColor(line.get() == selected ? "#c75a0a" : "#008ba8"), 1, Qt::DashLine));
        painter->drawLine(segment);
    }
    painter->restore();
}

// Uses the same clamping and summed axis distance as the canvas's own corner grab, so that a
// corner handle near a guide wins the press.
bool PerspectiveGuides::_corner_at(QPointF point) const
{
    if (view->mode != "corners" || !view->corners)
        return false;
    const QPointF scene = view->navigation->scene_point(point);
    const QPointF p(std::max(0.0, std::min(double(view->image.cols - 1), scene.x())),
                    std::max(0.0, std::min(double(view->image.rows - 1), scene.y())));
    for (const QPointF& corner : *view->corners)
        if ((std::abs(corner.x() - p.x()) + std::abs(corner.y() - p.y())) * view->view_scale() < CORNER_REACH_PX)
            return true;
    return false;
}

ReferenceLine* PerspectiveGuides::_hit(QPointF point) const
{
    if (!visible || _corner_at(point))
        return nullptr;
    const QTransform transform = view->viewportTransform();
    std::vector<ReferenceLine*> candidates;
    if (selected != nullptr)
        candidates.push_back(selected);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->get() != selected)
            candidates.push_back(it->get());
    double best = HIT_PX;
    ReferenceLine* found = nullptr;
    for (ReferenceLine* line : candidates) {
        const QPointF mapped = transform.map(QPointF(line->position, line->position));
        const double distance = line->axis == "h" ? std::abs(point.y() - mapped.y()) : std::abs(point.x() - mapped.x());
        if (distance < best) {
            best = distance;
            found = line;
        }
    }
    return found;
}

// Receives the mouse events of a running drag and consumes them all, so the canvas neither pans
// nor paints meanwhile. During a drag `selected` is the dragged line, as eventFilter sets both
// together.
bool PerspectiveGuides::handle_drag_event(QEvent* event, QPointF point)
{
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (event->type() == QEvent::MouseMove) {
        // A move without the left button means the release went elsewhere, so the drag is undone.
        if (!(mouse->buttons() & Qt::LeftButton)) {
            cancel_drag();
        } else {
            selected->position = _position(*selected, point);
            _changed();
        }
    } else if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
        ReferenceLine* line = selected;
        _drag.reset();
        // Dropping a line outside the viewport, for instance back on a ruler, deletes it, whether
        // it was new or moved.
        if (view->viewport()->rect().contains(point.toPoint())) {
            line->position = _position(*line, point);
        } else {
            remove_line(line);
            selected = nullptr;
        }
        _cursor();
        view->setFocus();
        _changed();
    }
    event->accept();
    return true;
}

bool PerspectiveGuides::eventFilter(QObject* obj, QEvent* event)
{
    if (!alive())
        return false;
    const QEvent::Type type = event->type();
    QWidget* port = view->viewport();
    if (port == nullptr)
        return false;
    // Losing the window, the focus or the mouse grab would leave a drag without its release.
    if (type == QEvent::Hide || type == QEvent::WindowDeactivate || type == QEvent::UngrabMouse) {
        cancel_drag();
        _cursor();
    }
    if (type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Escape is consumed just while dragging; otherwise it goes on to the dialog.
        if (key == Qt::Key_Escape && dragging()) {
            cancel_drag();
            event->accept();
            return true;
        }
        // The dialog is watched too, so a Delete that reaches it from some other control must not
        // remove a guide.
        const bool own = obj == view || obj == port || obj == top || obj == left;
        if (own && (key == Qt::Key_Delete || key == Qt::Key_Backspace) && visible && selected != nullptr) {
            delete_selected();
            event->accept();
            return true;
        }
    }
    // A zoom, pan or resize repaints the viewport, which makes its paint event the cue to redraw
    // the rulers.
    if (obj == port && (type == QEvent::Paint || type == QEvent::Resize)) {
        top->update();
        left->update();
    }
    if (obj != port && obj != top && obj != left)
        return false;
    if (type == QEvent::Leave && !dragging())
        _cursor();
    if (!is_mouse(type))
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Events from the rulers and the viewport are brought to viewport coordinates. A press 10
    // pixels above the viewport's top edge gives y = -10, and a drag keeps one coordinate system
    // as it crosses over.
    const QPointF point(port->mapFromGlobal(mouse->globalPosition().toPoint()));
    if (dragging())
        return handle_drag_event(event, point);
    // Sent for a press of any button and before the visibility test, so hidden guides announce
    // themselves too.
    if (type == QEvent::MouseButtonPress)
        emit activated(this);
    if (!visible)
        return false;
    if (type == QEvent::MouseMove && obj == port && mouse->buttons() == Qt::NoButton) {
        const ReferenceLine* line = _hit(point);
        _cursor(line != nullptr ? line->axis : QString());
    }
    if (type != QEvent::MouseButtonPress || mouse->button() != Qt::LeftButton)
        return false;
    // A canvas edit in progress, or a navigation anchor, has priority over starting a guide drag.
    if (view->navigation_editing() || view->navigation->anchor)
        return false;
    ReferenceLine* line = nullptr;
    if (obj == top || obj == left) {
        // The position starts as a filler, because _position needs the axis to choose between x
        // and y.
        lines.push_back(std::make_unique<ReferenceLine>(ReferenceLine{obj == top ? "h" : "v", 0.0}));
        line = lines.back().get();
        line->position = _position(*line, point);
        // `selected` is saved before it is overwritten below; cancel_drag puts it back when the
        // new line is discarded.
        _drag = Drag{line, std::nullopt, selected};
    } else {
        line = _hit(point);
        // A miss clears the selection but lets the press through, so the canvas can pan or edit.
        if (line == nullptr) {
            selected = nullptr;
            _changed();
            return false;
        }
        _drag = Drag{line, line->position, selected};
    }
    selected = line;
    // Focus goes to the pressed widget so that a following Delete or Escape passes through this
    // filter.
    static_cast<QWidget*>(obj)->setFocus();
    _cursor(line->axis);
    _changed();
    event->accept();
    return true;
}

}  // namespace korvex::raster
