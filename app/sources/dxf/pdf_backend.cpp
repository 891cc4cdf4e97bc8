/*
 * Records drawing calls as a list of operations and replays them later as one vector PDF page.
 * Each drawing method appends to m_ops or, for matching strokes, extends the last entry, so list
 * order is painting order. page() checks the page, maps the box to writer pixels, paints each
 * entry into a memory buffer, and rewrites the page size in the finished bytes. page_frame
 * supplies the sizes and render box for it, and drawable turns frames that cannot be drawn into
 * messages for the user.
 */
#include "app/sources/dxf/pdf_backend.h"

#include "platform/errors.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>

namespace korvex::sources::dxf {
namespace {

constexpr int PDF_DPI = 2400;  // device units of the writer; fine enough that rounding never shows

QColor qcolour(Rgb c)
{
    return QColor(c.r, c.g, c.b);
}

QPointF qpoint(Vec2 p)
{
    return {p.x, p.y};
}

// Replaces the numbers of the page's "/MediaBox [0 0 W H]" in place, padded to the same length, so that the
// cross-reference offsets stay right.
void set_media_box(QByteArray& pdf, double w_pt, double h_pt)
{
    const QByteArray key = "/MediaBox [0 0 ";
    const qsizetype at = pdf.indexOf(key);
    const qsizetype end = at < 0 ? -1 : pdf.indexOf(']', at);
    // The key must occur exactly once: with two page boxes it would be unclear which one to
    // change, so that is refused like a missing one.
    if (end < 0 || pdf.indexOf(key, end) >= 0)
        throw ProgrammingError("PdfBackend::page: the writer's page box was not found once");
    const qsizetype from = at + key.size();
    const QByteArray old = pdf.mid(from, end - from);
    // The space splits the old text into two fields; each new number must fit its own field.
    const int gap = int(old.indexOf(' '));
    const QByteArray w = QByteArray::number(w_pt, 'f', 6), h = QByteArray::number(h_pt, 'f', 6);
    if (gap < 0 || w.size() > gap || h.size() > old.size() - gap - 1)
        throw ProgrammingError("PdfBackend::page: the exact page size does not fit the writer's page box");
    // Spaces go in front of each number. In a field of 10 characters 850.393701 fills it all,
    // while 99.212598 gets one space before it.
    const QByteArray fresh =
        QByteArray(gap - w.size(), ' ') + w + ' ' + QByteArray(old.size() - gap - 1 - h.size(), ' ') + h;
    pdf.replace(from, old.size(), fresh);
}

// Drawing coordinates -> writer pixels: (x, y) -> (scale x + dx, -scale y + dy).
struct PageMapping {
    double w_pt = 0, h_pt = 0;
    double scale = 0, dx = 0, dy = 0;
};

// Shared by page_fits and page, so what was checked is what gets painted. A box of 200 x 100 on a
// page of 300 x 150 mm gives 94.488 pixels per mm and a scale of 141.73 pixels per drawing unit.
PageMapping page_mapping(double width_mm, double height_mm, const Box& box)
{
    PageMapping m;
    m.w_pt = width_mm / 25.4 * 72;
    m.h_pt = height_mm / 25.4 * 72;
    const double px_per_mm = PDF_DPI / 25.4;
    const double w_px = width_mm * px_per_mm, h_px = height_mm * px_per_mm;
    // The smaller ratio lets the whole box fit; the other direction has room left, which ox and oy
    // halve to centre the drawing.
    m.scale = std::min(w_px / box.width(), h_px / box.height());
    const double ox = (w_px - box.width() * m.scale) / 2;
    // The writer keeps page sizes in whole points; the drawing moves by the difference to the exact size.
    const double whole_h = double(std::max(1L, std::lround(m.h_pt)));
    // PDF heights count from the bottom edge and the writer's from the top, so a corrected height
    // moves the top edge. For 601.4 points kept as 601 the drawing moves up by 0.4 * 2400 / 72 =
    // 13.3 pixels. The left edge stays at 0, so ox needs no such term.
    const double oy = (h_px - box.height() * m.scale) / 2 - (m.h_pt - whole_h) * PDF_DPI / 72;
    m.dx = ox - box.xmin * m.scale;
    // With y turned over, box.ymax lands at oy, the top of the drawing.
    m.dy = oy + box.ymax * m.scale;
    return m;
}

// A page larger than this is no page of ours (a 300 mm page is 850 points).
constexpr double MAX_PAGE_MM = 5000;

}  // namespace

std::optional<PageFrame> page_frame(const Box& extents)
{
    if (extents.empty())
        return std::nullopt;
    const double dx = extents.width(), dy = extents.height();
    // Extents of 100 x 50 get a pad of 0.6, a render box of 101.2 x 51.2 and a page of 300 x
    // 151.78 mm.
    const double pad = 0.006 * std::max(dx, dy);
    PageFrame frame{extents, pad, {extents.xmin - pad, extents.ymin - pad, extents.xmax + pad, extents.ymax + pad}};
    const double w = dx + 2 * pad, h = dy + 2 * pad, longer = std::max(w, h);
    // For a single point longer is 0 and both sizes become NaN; drawable refuses such extents
    // before it looks at the sizes.
    frame.width_mm = 300 * w / longer;
    frame.height_mm = 300 * h / longer;
    return frame;
}

bool page_fits(double width_mm, double height_mm, const Box& box)
{
    const auto finite = [](std::initializer_list<double> values) {
        return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
    };
    // Written as a negated condition so that NaN, for which every comparison is false, is refused
    // too.
    if (!(width_mm > 0 && width_mm <= MAX_PAGE_MM && height_mm > 0 && height_mm <= MAX_PAGE_MM))
        return false;
    // Width and height are tested as well as the corners, because the difference of two finite
    // doubles can overflow to infinity.
    if (box.empty() || !finite({box.xmin, box.ymin, box.xmax, box.ymax, box.width(), box.height()}) ||
        !(box.width() > 0) || !(box.height() > 0))
        return false;
    const PageMapping m = page_mapping(width_mm, height_mm, box);
    // A scale that underflowed to 0 would make page divide by zero when it works out pen widths.
    return finite({m.scale, m.dx, m.dy}) && m.scale > 0;
}

// The reference points into the caller's optional, which must outlive its use.
const PageFrame& drawable(const std::optional<PageFrame>& frame)
{
    if (!frame)
        throw UserError("未读取到可用的二维图形范围");
    // Tested before page_fits, which would also refuse a flat drawing but under the other message.
    if (!(frame->extents.width() > 0) || !(frame->extents.height() > 0))
        throw UserError("图形范围为空或退化为直线");
    // Coordinates near the largest double: the frame's sizes overflow, and nothing of it could be drawn.
    if (!page_fits(frame->width_mm, frame->height_mm, frame->render))
        throw UserError("未读取到可用的二维图形范围");
    return *frame;
}

void append_to(QPainterPath& out, const Path& path)
{
    // Begins a new subpath, so several paths can be collected in one QPainterPath without being
    // joined.
    out.moveTo(qpoint(path.start));
    for (const Segment& s : path.segments) {
        switch (s.kind) {
        case Segment::Kind::Line: out.lineTo(qpoint(s.end)); break;
        case Segment::Kind::Cubic: out.cubicTo(qpoint(s.c1), qpoint(s.c2), qpoint(s.end)); break;
        case Segment::Kind::Arc: {
            const double sweep = s.t1 - s.t0;
            // One piece per started quarter turn: 270 degrees give 3. The 1e-9 keeps a rounding
            // error in an exact 180 degrees from adding a third piece.
            const int pieces = std::max(1, int(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
            // k is the length of the control arms relative to the tangent, 0.5523 for a quarter
            // turn. A negative sweep makes step and k negative, so the same formulas serve both
            // directions.
            const double step = sweep / pieces, k = 4.0 / 3.0 * std::tan(step / 4);
            // u and v are the half axes as vectors, so circles, ellipses and turned ellipses share
            // this formula; tangent is its derivative.
            const auto at = [&](double t) { return s.centre + s.u * std::cos(t) + s.v * std::sin(t); };
            const auto tangent = [&](double t) { return s.u * -std::sin(t) + s.v * std::cos(t); };
            for (int i = 0; i < pieces; ++i) {
                // The last piece ends at the stored t1 and end point rather than at summed steps,
                // so the next segment joins without a gap.
                const double a = s.t0 + step * i, b = i + 1 == pieces ? s.t1 : a + step;
                const Vec2 p0 = at(a), p3 = i + 1 == pieces ? s.end : at(b);
                out.cubicTo(qpoint(p0 + tangent(a) * k), qpoint(p3 - tangent(b) * k), qpoint(p3));
            }
            break;
        }
        }
    }
    if (path.closed)
        out.closeSubpath();
}

DashPattern dash_pattern(const std::vector<double>& dashes)
{
    std::vector<std::pair<double, bool>> items;  // (length, drawn), neighbours of one kind merged
    for (const double dash : dashes) {
        // A dot of length 0 counts as drawn; page later gives it a tiny length.
        const bool on = dash >= 0;
        if (!items.empty() && items.back().second == on)
            items.back().first += std::abs(dash);
        else
            items.emplace_back(std::abs(dash), on);
    }
    // This also guards the turning loop below, which would not end with gaps alone and would read
    // the front of an empty list.
    if (std::none_of(items.begin(), items.end(), [](const auto& item) { return item.second; }))
        return {};
    double period = 0;
    for (const auto& item : items)
        period += item.first;
    // Turn the list until it begins with a dash; `shift` is where in the original the turned list begins.
    double shift = 0;
    while (!items.front().second) {
        shift += items.front().first;
        items.push_back(items.front());
        items.erase(items.begin());
    }
    // The pattern repeats, so a dash at the end runs on into the one at the front. {1, -2, 3}
    // becomes {4, 2} with shift -3 and offset 3: the line starts 3 into the joined dash, with 1
    // left to draw.
    if (items.size() > 1 && items.back().second) {
        shift -= items.back().first;
        items.front().first += items.back().first;
        items.pop_back();
    }
    // An empty pattern makes page keep its solid pen.
    if (items.size() == 1)
        return {};  // drawn all along
    DashPattern pattern;
    for (const auto& item : items)
        pattern.on_off.push_back(item.first);
    // fmod keeps the sign of its first argument, so the period is added and the remainder taken
    // again: shift 1 in a period of 3 gives -1, then 2. A period of 0 would give NaN.
    pattern.offset = period > 0 ? std::fmod(std::fmod(-shift, period) + period, period) : 0;
    return pattern;
}

// Only the last operation can be extended, so a stroke is not moved across a fill or clip drawn in
// between. The limit of 20000 elements is tested before appending, so an operation may end up
// above it.
void PdfBackend::stroke(const std::vector<Path>& paths, const Properties& properties, double width_mm)
{
    // Consecutive strokes of one colour and width share one PDF path: files stay small and fast to read.
    if (!m_ops.empty() && m_ops.back().kind == Op::Kind::Stroke && m_ops.back().colour == properties.colour &&
        m_ops.back().width_mm == width_mm && m_ops.back().dashes == properties.dashes &&
        m_ops.back().path.elementCount() < 20000) {
        for (const Path& path : paths)
            append_to(m_ops.back().path, path);
        return;
    }
    Op op{Op::Kind::Stroke};
    for (const Path& path : paths)
        append_to(op.path, path);
    op.colour = properties.colour;
    op.width_mm = width_mm;
    op.dashes = properties.dashes;
    m_ops.push_back(std::move(op));
}

// The outlines of one call share one path so that the fill rule can cut inner ones out as holes.
// Separate calls are not merged, as overlapping fills would then act on each other.
void PdfBackend::fill(const std::vector<Path>& paths, Rgb colour, FillRule rule)
{
    Op op{Op::Kind::Fill};
    op.path.setFillRule(rule == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    for (const Path& path : paths) {
        append_to(op.path, path);
        // Closes outlines that were left open, so each one bounds an area.
        op.path.closeSubpath();
    }
    op.colour = colour;
    m_ops.push_back(std::move(op));
}

// Reuses fill for the path and then changes the operation it has just appended; this depends on
// fill adding a new one on every call.
void PdfBackend::fill_gradient(const std::vector<Path>& paths, const Gradient& gradient, FillRule rule)
{
    fill(paths, {}, rule);
    m_ops.back().kind = Op::Kind::GradientFill;
    m_ops.back().gradient = gradient;
}

// u and v are the whole edges of the image in drawing units, not the steps of one pixel; page
// divides them by the pixel size.
void PdfBackend::image(const QImage& image, Vec2 origin, Vec2 u, Vec2 v)
{
    Op op{Op::Kind::Image};
    op.image = image;
    op.origin = origin;
    op.u = u;
    op.v = v;
    m_ops.push_back(std::move(op));
}

// Each push must be matched by a pop_clip, since page turns the pair into the painter's save and
// restore.
void PdfBackend::push_clip(const Path& clip)
{
    Op op{Op::Kind::PushClip};
    append_to(op.path, clip);
    m_ops.push_back(std::move(op));
}

void PdfBackend::pop_clip()
{
    m_ops.push_back({Op::Kind::PopClip});
}

// Replays the operations without changing them, so one drawing can be written several times with
// different boxes or sizes.
QByteArray PdfBackend::page(double width_mm, double height_mm, const Box& box, std::chrono::duration<double> limit,
                            std::size_t max_elements) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit);
    if (!page_fits(width_mm, height_mm, box))
        throw ProgrammingError("PdfBackend::page: a page or render box that cannot be mapped");
    const PageMapping mapping = page_mapping(width_mm, height_mm, box);
    // What the page will hold, counted before any of it is written: Qt writes the whole page (compressing all of
    // it) when the painter ends, which no deadline checked between the drawing operations can stop.
    std::size_t elements = 0;
    for (const Op& op : m_ops) {
        // Clip paths count too; an image has an empty path and adds nothing.
        elements += std::size_t(op.path.elementCount());
        if (elements > max_elements)
            throw UserError("CAD图纸过于复杂，页面将包含超过 " + std::to_string(max_elements) +
                            " 个绘图元素，已停止。请在CAD中精简图纸（如大段文字、密集填充）后再导入。");
    }
    const double w_pt = mapping.w_pt, h_pt = mapping.h_pt;
    // whole_h must be rounded as in page_mapping, or the vertical correction would not match the
    // writer's page.
    const int whole_w = std::max(1, int(std::lround(w_pt))), whole_h = std::max(1, int(std::lround(h_pt)));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The block ends the painter and then the writer, which completes the PDF in bytes before
        // set_media_box searches it.
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Korvex"));
        writer.setResolution(PDF_DPI);
        // The writer keeps page sizes in whole points; the exact size is written into the page afterwards, and the
        // drawing moved by the difference, so that the render box fills the page exactly.
        writer.setPageSize(QPageSize(QSize(whole_w, whole_h), QString(), QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        painter.setRenderHint(QPainter::Antialiasing);
        const double px_per_mm = PDF_DPI / 25.4;
        const double scale = mapping.scale;
        const QTransform world(scale, 0, 0, -scale, mapping.dx, mapping.dy);
        painter.setTransform(world);
        for (const Op& op : m_ops) {
            // Checked once before each operation, so a single large one can still run past the
            // limit.
            if (std::chrono::steady_clock::now() > deadline)
                throw TimedOut("CAD图纸过于复杂，生成页面超过 " + std::to_string(int(std::ceil(limit.count()))) +
                               " 秒仍未完成，已停止。请在CAD中精简图纸（如大段文字、密集填充）后再导入。");
            switch (op.kind) {
            case Op::Kind::Stroke: {
                // The pen is scaled by the world transform, so its width must be in drawing units:
                // 0.25 mm is 23.6 pixels, and at a scale of 141.73 that is 0.167 units.
                const double width = op.width_mm * px_per_mm / scale;
                QPen pen(qcolour(op.colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
                if (const DashPattern dashes = dash_pattern(op.dashes); !dashes.on_off.empty()) {
                    // Qt measures dashes in pen widths; a dot is a dash too short to see, drawn by its round cap.
                    QList<qreal> pattern;
                    for (const double length : dashes.on_off)
                        pattern.push_back(std::max(length / width, 1e-3));
                    pen.setDashPattern(pattern);
                    // The offset is measured in pen widths as well, like the dashes.
                    pen.setDashOffset(dashes.offset / width);
                }
                painter.strokePath(op.path, pen);
                break;
            }
            case Op::Kind::Fill: painter.fillPath(op.path, qcolour(op.colour)); break;
            case Op::Kind::GradientFill: {
                const Gradient& g = op.gradient;
                QGradient brush = g.radial ? QGradient(QRadialGradient(qpoint(g.start), length(g.end - g.start)))
                                           : QGradient(QLinearGradient(qpoint(g.start), qpoint(g.end)));
                for (const auto& [at, colour] : g.stops)
                    brush.setColorAt(at, qcolour(colour));
                painter.fillPath(op.path, QBrush(brush));
                break;
            }
            case Op::Kind::Image: {
                painter.save();
                const double w = op.image.width(), h = op.image.height();
                // Row vectors multiply from the left, so a pixel goes first to the drawing and
                // then to the page: pixel (w, 0) lands on origin + u and (0, h) on origin + v.
                painter.setTransform(QTransform(op.u.x / w, op.u.y / w, op.v.x / h, op.v.y / h, op.origin.x,
                                                op.origin.y) * world);
                painter.drawImage(QPointF(0, 0), op.image);
                painter.restore();
                break;
            }
            case Op::Kind::PushClip:
                painter.save();
                // Inside another clip the areas intersect, so a nested clip can only narrow the
                // outer one, which the save above keeps for the matching pop.
                painter.setClipPath(op.path, painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
                break;
            case Op::Kind::PopClip: painter.restore(); break;
            }
        }
    }
    set_media_box(bytes, w_pt, h_pt);
    return bytes;
}

}  // namespace korvex::sources::dxf
