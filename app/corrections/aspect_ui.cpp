/*
 * Lets the user stretch a preview by handles or percentages and keeps the resulting factors with
 * undo and redo. The canvas box is the single source of the factors: drags, spin boxes, undo and
 * reset all go through set_box, whose changing signal makes the dialog refresh its fields, size
 * text and apply button. History is separate: remember runs once a drag ends, a field is committed
 * or a reset is made, so intermediate drag positions are not recorded. Compare mode only swaps
 * what is displayed and locks the editing controls; the box stays as it was.
 */
#include "app/corrections/aspect_ui.h"

#include "app/canvas/canvas_navigation.h"
#include "app/model/aspect_correction.h"
#include "app/model/resample.h"
#include "app/model/working_pair.h"
#include "app/shell/dialog_style.h"
#include "app/shell/look/ui_style.h"
#include "app/shell/pixmaps.h"
#include "app/shell/theme_widgets.h"
#include "platform/errors.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvex::corrections {
namespace {

constexpr double HIT_REACH = 10;     // viewport pixels
constexpr double HANDLE_HALF = 4;    // viewport pixels
// Floor for the zoom when it is used as a divisor, so a nearly zero view scale cannot give an
// endless reach or handle size.
constexpr double ZERO_SCALE = 0.001;
// These limits match the 5 to 500 % range of the spin boxes; change them together, or a drag could
// reach a factor that the fields cannot show.
constexpr double MIN_FACTOR = 0.05;
constexpr double MAX_FACTOR = 5.0;

// Handles are numbered clockwise from the top-left corner: even numbers are corners, 1 and 5 the
// top and bottom midpoints, 3 and 7 the right and left ones. These tests, HANDLE_CURSORS and
// AspectCanvas::handles all depend on that order.
bool moves_left(int i) { return i == 0 || i == 6 || i == 7; }
bool moves_right(int i) { return i == 2 || i == 3 || i == 4; }
bool moves_top(int i) { return i == 0 || i == 1 || i == 2; }
bool moves_bottom(int i) { return i == 4 || i == 5 || i == 6; }
bool width_leads(int i) { return i == 3 || i == 7; }
bool is_corner(int i) { return i % 2 == 0; }

constexpr std::array<Qt::CursorShape, 8> HANDLE_CURSORS{
    Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor,
    Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor};

// The neighbour of `exact` (floor or ceil) whose ratio to `limit` is nearer `ratio`, at least 1.
int nearer_side(double exact, double limit, double ratio)
{
    // For 4000 x 3000 the exact width is 1333.33 at height 1000. 1333 misses the ratio 1.3333 by
    // about 0.0003 and 1334 by about 0.0007, so 1333 wins; a tie goes to the lower side.
    const double low = std::max(1.0, std::floor(exact));
    const double high = std::max(1.0, std::ceil(exact));
    return int(std::abs(low / limit - ratio) <= std::abs(high / limit - ratio) ? low : high);
}

// Works from the box and pointer position at the press, not from the previous move, so rounding
// does not build up and returning the pointer to its start restores the starting size.
QRectF box_after_drag(const AspectCanvas::Drag& drag, const QPointF& p, const QRectF& base, bool locked)
{
    const QRectF& b = drag.start_box;
    const int i = drag.handle;
    const double dx = p.x() - drag.start_point.x();
    const double dy = p.y() - drag.start_point.y();
    // A left or top handle grows the box when the pointer moves towards smaller coordinates, hence
    // the minus sign. With a 100 wide box, dragging the left handle by +20 gives width 80.
    double width = moves_left(i) ? b.width() - dx : moves_right(i) ? b.width() + dx : b.width();
    double height = moves_top(i) ? b.height() - dy : moves_bottom(i) ? b.height() + dy : b.height();
    // Clamping against the base, not the starting box, keeps the total factor in range over
    // several drags. It also stops a side from turning negative when the pointer crosses the
    // opposite edge.
    width = std::max(MIN_FACTOR * base.width(), std::min(MAX_FACTOR * base.width(), width));
    height = std::max(MIN_FACTOR * base.height(), std::min(MAX_FACTOR * base.height(), height));
    if (locked) {
        // At a corner the axis with the larger relative movement leads. On a 200 x 100 box,
        // dragging the bottom-right corner by (20, 15) compares 0.10 with 0.15, so height leads
        // and the factor 1.15 gives 230 x 115.
        const bool by_width =
            width_leads(i) || (is_corner(i) && std::abs(dx / b.width()) >= std::abs(dy / b.height()));
        double factor = by_width ? width / b.width() : height / b.height();
        // The shared factor must keep both sides within their limits, so the tighter bound of the
        // two axes applies. With a base of 100 x 100 and a box of 200 x 100, the upper bound is
        // min(2.5, 5), and growth stops at 500 x 250 with the proportions intact.
        const double lower =
            std::max(MIN_FACTOR * base.width() / b.width(), MIN_FACTOR * base.height() / b.height());
        const double upper =
            std::min(MAX_FACTOR * base.width() / b.width(), MAX_FACTOR * base.height() / b.height());
        factor = std::max(lower, std::min(factor, upper));
        width = b.width() * factor;
        height = b.height() * factor;
    }
    // The edge opposite the handle stays fixed. An axis the handle does not move is centred, so a
    // locked drag of a side midpoint grows the other side evenly both ways, and an unlocked one
    // leaves it in place.
    const double left = moves_left(i)    ? b.left() + b.width() - width
                        : moves_right(i) ? b.left()
                                         : b.center().x() - width / 2;
    const double top = moves_top(i)       ? b.top() + b.height() - height
                       : moves_bottom(i) ? b.top()
                                         : b.center().y() - height / 2;
    return QRectF(left, top, width, height);
}

}  // namespace

cv::Size preview_size_for(cv::Size source)
{
    if (source.width <= PREVIEW_MAX_WIDTH && source.height <= PREVIEW_MAX_HEIGHT)
        return source;
    const double ratio = double(source.width) / source.height;
    // The limit that demands the stronger shrink fixes its side, and the other side follows from
    // the ratio. For 4000 x 1000 the scales are 0.35 and 1, so the width becomes 1400 and the
    // height 350.
    if (double(PREVIEW_MAX_WIDTH) / source.width <= double(PREVIEW_MAX_HEIGHT) / source.height) {
        const double exact = PREVIEW_MAX_WIDTH / ratio;
        return {PREVIEW_MAX_WIDTH, nearer_side(exact, PREVIEW_MAX_WIDTH, 1 / ratio)};
    }
    return {nearer_side(PREVIEW_MAX_HEIGHT * ratio, PREVIEW_MAX_HEIGHT, ratio), PREVIEW_MAX_HEIGHT};
}

AspectCanvas::AspectCanvas(const cv::Mat& image, QWidget* parent) : QGraphicsView(parent)
{
    setScene(new QGraphicsScene(this));
    source_size = image.size();
    const cv::Size shown = preview_size_for(source_size);
    const cv::Mat preview =
        shown == source_size ? image.clone() : model::resample(image, shown, model::Filter::bicubic);
    item = scene()->addPixmap(shell::pixmap(preview));
    // Base and box are measured in source pixels even when the pixmap is a reduced preview, so the
    // factors do not depend on the preview size.
    base = QRectF(0, 0, source_size.width, source_size.height);
    box = base;
    // Must be set before set_box below, because update_image divides by it.
    preview_size = shown;
    // Without tracking, move events arrive only while a button is held, and the cursor could not
    // change on hovering over a handle.
    setMouseTracking(true);
    setMinimumSize(360, 230);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setFrameShape(QFrame::NoFrame);
    refresh_theme();
    set_box(box);
    middle_pan = canvas::install_navigation(this, true);
}

std::pair<double, double> AspectCanvas::factors() const
{
    return {box.width() / base.width(), box.height() / base.height()};
}

void AspectCanvas::set_factors(double sx, double sy)
{
    // The current top-left corner is kept, so typed values, undo and redo resize the box where the
    // last drag left it.
    set_box(QRectF(box.topLeft(), QSizeF(base.width() * sx, base.height() * sy)));
}

void AspectCanvas::set_box(const QRectF& rect)
{
    box = rect;
    update_image();
    const auto [sx, sy] = factors();
    // Sent for every change of the box, including undo and redo. Listeners must not treat it as a
    // finished step; committed marks the end of a drag.
    emit changing(sx, sy);
}

void AspectCanvas::update_image()
{
    // Comparing draws the image at its original size but leaves box alone, so the adjustment
    // returns when the mode ends.
    const QRectF& b = compare ? base : box;
    item->setPos(b.topLeft());
    // The transform takes preview pixels to source units and applies the stretch in one go. A 4000
    // x 3000 source with a 1333 x 1000 preview is scaled by about 3.0008 and 3 at factors of 1.
    item->setTransform(QTransform::fromScale(b.width() / preview_size.width, b.height() / preview_size.height));
    // The outlines and handles are painted in drawForeground and are not scene items, so the whole
    // viewport is repainted to keep them in step with the image.
    viewport()->update();
}

void AspectCanvas::fit()
{
    // Uniting both rectangles keeps the original outline visible even when the box is smaller or
    // has moved. The margin is 16 % of the longer side: a union of 1200 x 500 gets 192 units on
    // each side.
    const QRectF b = base.united(box);
    const double p = std::max(b.width(), b.height()) * 0.16;
    const QRectF area = b.adjusted(-p, -p, p, p);
    scene()->setSceneRect(area);
    fitInView(area, Qt::KeepAspectRatio);
}

void AspectCanvas::refresh_theme()
{
    setBackgroundBrush(shell::COLORS.color("preview_workspace"));
    viewport()->update();
}

std::array<QPointF, 8> AspectCanvas::handles() const
{
    const double x = box.left();
    const double y = box.top();
    const double w = box.width();
    const double h = box.height();
    return {QPointF(x, y),         QPointF(x + w / 2, y), QPointF(x + w, y),     QPointF(x + w, y + h / 2),
            QPointF(x + w, y + h), QPointF(x + w / 2, y + h), QPointF(x, y + h), QPointF(x, y + h / 2)};
}

std::optional<int> AspectCanvas::handle_at(const QPointF& point) const
{
    // Converts the reach to scene units so that handles are equally easy to grab at any zoom; at a
    // zoom of 0.25 it is 40 units. Where handles of a tiny box overlap, the lowest number wins.
    const double reach = HIT_REACH / std::max(ZERO_SCALE, transform().m11());
    const std::array<QPointF, 8> points = handles();
    for (int i = 0; i < 8; ++i)
        if (std::abs(points[std::size_t(i)].x() - point.x()) <= reach &&
            std::abs(points[std::size_t(i)].y() - point.y()) <= reach)
            return i;
    return std::nullopt;
}

void AspectCanvas::drawForeground(QPainter* painter, const QRectF&)
{
    if (compare)
        return;
    painter->save();
    painter->setBrush(Qt::NoBrush);
    QPen outline(shell::COLORS.color("muted"), 1, Qt::DashLine);
    // Cosmetic pens keep their width in device pixels, so the lines do not thicken or vanish with
    // the zoom.
    outline.setCosmetic(true);
    painter->setPen(outline);
    painter->drawRect(base);
    QPen frame(shell::COLORS.color("brand"), 1.3, Qt::SolidLine);
    frame.setCosmetic(true);
    painter->setPen(frame);
    painter->drawRect(box);
    // Half the handle's side in scene units: at a zoom of 0.5 it is 8, which still appears as 4
    // viewport pixels.
    const double r = HANDLE_HALF / std::max(ZERO_SCALE, transform().m11());
    const std::array<QPointF, 8> points = handles();
    for (int i = 0; i < 8; ++i) {
        const bool active = drag && drag->handle == i;
        painter->setBrush(shell::COLORS.color(active ? "brand" : "surface"));
        const QPointF& c = points[std::size_t(i)];
        painter->drawRect(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r));
    }
    painter->restore();
}

QPointF AspectCanvas::scene_point(const QMouseEvent* event) const
{
    return mapToScene(event->position().toPoint());
}

void AspectCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !compare) {
        const QPointF p = scene_point(event);
        if (const std::optional<int> hit = handle_at(p)) {
            // The box and the pointer are captured together, since box_after_drag measures every
            // later move against this pair. A press that misses the handles falls through to the
            // base class.
            drag = Drag{*hit, box, p};
            event->accept();
            return;
        }
    }
    QGraphicsView::mousePressEvent(event);
}

void AspectCanvas::mouseMoveEvent(QMouseEvent* event)
{
    if (drag) {
        // Handled before the hover test, so the cursor keeps the shape of the grabbed handle even
        // when a clamped box lags behind the pointer.
        set_box(box_after_drag(*drag, scene_point(event), base, locked));
        event->accept();
        return;
    }
    const std::optional<int> hit = compare ? std::nullopt : handle_at(scene_point(event));
    setCursor(hit ? HANDLE_CURSORS[std::size_t(*hit)] : Qt::ArrowCursor);
    QGraphicsView::mouseMoveEvent(event);
}

void AspectCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (drag && event->button() == Qt::LeftButton) {
        // Ending the drag before the signal means listeners see no active gesture, and the repaint
        // draws the handle in its normal colour.
        drag.reset();
        emit committed();
        viewport()->update();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

AspectDialog::AspectDialog(const model::View& view, QWidget* parent, double dpi_) : QDialog(parent)
{
    setObjectName("aspectDialog");
    setWindowTitle("宽高比校正");
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    resize(1200, 820);
    setMinimumSize(940, 640);

    const cv::Mat shown = model::display_pixels(model::working_pair(view, false).current, view);
    source_size = shown.size();
    dpi = dpi_;
    // The first entry is the unscaled state. Undo never removes the last remaining entry, so
    // history.back() is valid throughout.
    history = {{1.0, 1.0}};

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(14, 12, 14, 12);
    root->setSpacing(8);
    shell::dialog_header(root, "宽高比校正", "aspect-correct", "拖动控制点，调整当前视图的宽度或高度。");

    auto* toolbar = new QHBoxLayout;
    undo_button = shell::decorate(new QPushButton("撤销"), "undo-2");
    connect(undo_button, &QPushButton::clicked, this, &AspectDialog::undo);
    redo_button = shell::decorate(new QPushButton("重做"), "redo-2");
    connect(redo_button, &QPushButton::clicked, this, &AspectDialog::redo);
    auto* fit = shell::decorate(new QPushButton("适应窗口"), "maximize");
    compare = new QCheckBox("对比调整前");
    compare->setIcon(shell::icon("images", "blue"));
    toolbar->addWidget(undo_button);
    toolbar->addWidget(redo_button);
    toolbar->addWidget(fit);
    toolbar->addWidget(compare);
    toolbar->addStretch();
    root->addLayout(toolbar);

    auto* row = new QHBoxLayout;
    canvas = new AspectCanvas(shown);
    row->addWidget(canvas, 1);
    settings_scroll = shell::vertical_scroll();
    settings_scroll->setFixedWidth(276);
    auto* side = new QFrame;
    side->setObjectName("aspectSettings");
    auto* col = new QVBoxLayout(side);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(8);
    col->setSizeConstraint(QLayout::SetMinimumSize);
    col->addWidget(new shell::IconText("当前视图", "image", "blue", "sectionTitle"));
    auto* name = new QLabel(QString::fromStdString(view.name));
    name->setWordWrap(true);
    col->addWidget(name);
    col->addWidget(new shell::IconText("调整比例", "sliders-horizontal", "blue", "sectionTitle"));
    lock = new QCheckBox("锁定宽高比");
    lock->setChecked(true);
    lock->setIcon(shell::icon("aspect-lock", "blue"));
    col->addWidget(lock);
    lock_hint = new QLabel;
    lock_hint->setWordWrap(true);
    lock_hint->setProperty("muted", true);
    col->addWidget(lock_hint);
    auto* form = new QFormLayout;
    const auto make_spin = [&](const QString& text, const QString& icon_name) {
        auto* spin = new QDoubleSpinBox;
        spin->setRange(5, 500);
        spin->setDecimals(2);
        spin->setValue(100);
        spin->setSuffix(" %");
        // A typed number is reported when editing finishes, not at each keystroke; otherwise
        // typing 120 would resize the image at intermediate values and fill the history with them.
        spin->setKeyboardTracking(false);
        spin->setMinimumHeight(32);
        spin->setAccessibleName(text + "比例");
        form->addRow(new shell::IconText(text, icon_name), spin);
        return spin;
    };
    width_spin = make_spin("宽度", "aspect-width");
    height_spin = make_spin("高度", "aspect-height");
    col->addLayout(form);
    reset_button = shell::decorate(new QPushButton("重置本次调整"), "image-reset");
    col->addWidget(reset_button);
    col->addWidget(new shell::IconText("尺寸变化", "ruler", "blue", "sectionTitle"));
    col->addWidget(new shell::IconText("调整前", "image"));
    before = new QLabel(size_text(source_size));
    col->addWidget(before);
    col->addWidget(new shell::IconText("调整后", "aspect-correct"));
    after = new QLabel;
    col->addWidget(after);
    error = new QLabel;
    error->setWordWrap(true);
    error->setProperty("muted", true);
    col->addWidget(error);
    col->addStretch();
    auto* purpose = new QLabel("用于校正原图被拉宽或压扁的情况。");
    purpose->setWordWrap(true);
    purpose->setProperty("muted", true);
    col->addWidget(purpose);
    before->setMinimumHeight(42);
    after->setMinimumHeight(42);
    settings_scroll->setWidget(side);
    row->addWidget(settings_scroll);
    root->addLayout(row, 1);

    auto* hint = new QLabel("拖动边中点调整单个方向，拖动角点调整宽高；滚轮缩放，中键平移。");
    hint->setProperty("muted", true);
    hint->setWordWrap(true);
    root->addWidget(hint);
    auto* footer = new QHBoxLayout;
    footer->addWidget(new QLabel("仅调整当前视图，应用后可撤销。"), 1);
    auto* cancel = shell::decorate(new QPushButton("取消"), "x");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    apply_button = shell::decorate(new QPushButton("应用校正"), "check", "white");
    apply_button->setProperty("primary", true);
    connect(apply_button, &QPushButton::clicked, this, &AspectDialog::accept);
    footer->addWidget(apply_button);
    root->addLayout(footer);

    connect(fit, &QPushButton::clicked, canvas, &AspectCanvas::fit);
    connect(reset_button, &QPushButton::clicked, this, &AspectDialog::reset);
    connect(canvas, &AspectCanvas::changing, this, &AspectDialog::from_canvas);
    connect(canvas, &AspectCanvas::committed, this, &AspectDialog::remember);
    connect(width_spin, &QDoubleSpinBox::valueChanged, this, [this] { from_spin("width"); });
    connect(height_spin, &QDoubleSpinBox::valueChanged, this, [this] { from_spin("height"); });
    connect(lock, &QCheckBox::toggled, this, &AspectDialog::lock_changed);
    connect(compare, &QCheckBox::toggled, this, &AspectDialog::set_compare);
    // Push buttons in a dialog are auto-default, so Enter in a percentage field would also click
    // one. This runs after the last button is created so that it reaches them all.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);

    // The lock box was checked and the canvas sent its first signal before the connections
    // existed, so the dependent labels, fields and buttons are brought up to date by hand.
    lock_changed(true);
    from_canvas(1.0, 1.0);
    sync_history();
    _fit_timer = new QTimer(this);
    _fit_timer->setSingleShot(true);
    connect(_fit_timer, &QTimer::timeout, canvas, &AspectCanvas::fit);
    // A zero timeout postpones the fit until the event loop runs, because the viewport has no
    // settled size inside the constructor.
    _fit_timer->start(0);
}

std::pair<double, double> AspectDialog::factors() const { return canvas->factors(); }

QString AspectDialog::size_text(cv::Size size) const
{
    const auto mm = [this](int side) { return QString::number(side * 25.4 / dpi, 'f', 2); };
    // Each single arg call fills the lowest-numbered marker left, so width and height must come
    // before the call that fills the two millimetre values.
    return QString("%1 × %2 像素\n%3 × %4 mm")
        .arg(size.width)
        .arg(size.height)
        .arg(mm(size.width), mm(size.height));
}

void AspectDialog::lock_changed(bool value)
{
    // Only later drags are affected; factors that already differ stay different, and a locked drag
    // then preserves their present proportion.
    canvas->locked = value;
    lock_hint->setText(value ? "宽高同步调整。" : "未锁定，可分别调整宽度和高度。");
    lock->setIcon(shell::icon(value ? "aspect-lock" : "aspect-unlock", "blue"));
}

void AspectDialog::from_canvas(double sx, double sy)
{
    // setValue emits valueChanged, which would enter from_spin and write the value rounded to two
    // decimals back to the canvas: 1.23456 would become 1.2346. The flag blocks that loop.
    _syncing = true;
    width_spin->setValue(sx * 100);
    height_spin->setValue(sy * 100);
    _syncing = false;
    try {
        const cv::Size corrected = model::corrected_size(source_size, {sx, sy});
        after->setText(size_text(corrected));
        error->clear();
        // Factors other than 1 can still round to the source size; then there is nothing to apply
        // and the button stays disabled. A refused size disables it too, while the size label
        // keeps its previous text.
        apply_button->setEnabled(corrected != source_size && !compare->isChecked());
    } catch (const UserError& refusal) {
        error->setText(QString::fromUtf8(refusal.what()));
        apply_button->setEnabled(false);
    }
}

void AspectDialog::from_spin(const char* axis)
{
    if (_syncing)
        return;
    double sx = width_spin->value() / 100;
    double sy = height_spin->value() / 100;
    const auto [oldx, oldy] = canvas->factors();
    // The lock keeps the current proportion, not equal percentages. From 120 % and 80 %, entering
    // a width of 150 % gives a height of 0.8 * 1.5 / 1.2, that is 100 %.
    if (lock->isChecked()) {
        if (std::string_view(axis) == "width")
            sy = oldy * sx / oldx;
        else
            sx = oldx * sy / oldy;
    }
    const auto out = [](double f) { return f < MIN_FACTOR || f > MAX_FACTOR; };
    // The linked side can leave the range although the typed one is valid: at 100 % by 400 %, a
    // width of 200 % would need a height of 800 %. The entry is then dropped and both fields
    // return to the canvas values.
    if (out(sx) || out(sy)) {
        from_canvas(oldx, oldy);
        return;
    }
    canvas->set_factors(sx, sy);
    remember();
}

void AspectDialog::remember()
{
    const std::pair<double, double> now = factors();
    // Unchanged factors add no step, so clicking a handle without moving it leaves the redo list
    // intact.
    if (now != history.back()) {
        history.push_back(now);
        // The current state counts towards the limit, so 30 entries allow 29 undo steps; the
        // oldest are dropped first.
        if (history.size() > HISTORY_LIMIT)
            history.erase(history.begin(), history.end() - std::ptrdiff_t(HISTORY_LIMIT));
        future.clear();
    }
    sync_history();
}

void AspectDialog::sync_history()
{
    undo_button->setEnabled(history.size() > 1 && !compare->isChecked());
    redo_button->setEnabled(!future.empty() && !compare->isChecked());
}

void AspectDialog::undo()
{
    if (history.size() <= 1)
        return;
    future.push_back(history.back());
    history.pop_back();
    // Reaches from_canvas through the changing signal but not remember, so stepping back neither
    // adds an entry nor clears the redo list.
    canvas->set_factors(history.back().first, history.back().second);
    sync_history();
}

void AspectDialog::redo()
{
    if (future.empty())
        return;
    history.push_back(future.back());
    future.pop_back();
    canvas->set_factors(history.back().first, history.back().second);
    sync_history();
}

void AspectDialog::reset()
{
    // Assigning the base also returns the box to its original position, which set_factors would
    // not do. The reset is recorded like any other change and can be undone.
    canvas->set_box(canvas->base);
    remember();
    canvas->fit();
}

void AspectDialog::set_compare(bool value)
{
    canvas->compare = value;
    canvas->update_image();
    for (QWidget* widget : std::initializer_list<QWidget*>{width_spin, height_spin, lock, reset_button})
        widget->setEnabled(!value);
    const auto [sx, sy] = factors();
    // The factors have not changed; this call re-evaluates the apply button, which is disabled
    // while comparing.
    from_canvas(sx, sy);
    sync_history();
}

void AspectDialog::accept()
{
    // Text still being typed has not reached the canvas yet. Interpreting it first runs from_spin,
    // so the check below and the factors read by the caller reflect the last entry; if there is
    // nothing to apply, the dialog stays open.
    width_spin->interpretText();
    height_spin->interpretText();
    if (apply_button->isEnabled())
        QDialog::accept();
}

}  // namespace korvex::corrections
