// app/sources/dxf/pdf_backend.h
// A back end that keeps what the front end draws and writes it as one vector PDF page.
#pragma once

#include "app/sources/dxf/frontend.h"

#include <QByteArray>
#include <QPainterPath>

#include <chrono>
#include <cstddef>
#include <optional>

namespace korvex::sources::dxf {

// The page a drawing is framed on: the extents of what is drawn, the render box grown by a margin of 0.6 % of
// their longer side, and the page in millimetres, 300 on its longer side, onto which the render box maps at one
// scale. The frame depends only on the extents, so the same drawing lands on the same page coordinates whatever
// its line widths.
struct PageFrame {
    Box extents;
    double pad = 0;
    Box render;
    double width_mm = 0, height_mm = 0;
};
// Nothing for empty extents.
std::optional<PageFrame> page_frame(const Box& extents);

// Whether PdfBackend::page can map `box` onto a page of width_mm x height_mm in finite numbers. Coordinates near
// the largest double overflow the frame (a width of 2e308), and a box far thinner than its distance from the origin
// overflows the mapping.
bool page_fits(double width_mm, double height_mm, const Box& box);

// The frame, when a page can be drawn of it; else the user's sentence: "未读取到可用的二维图形范围" for no extents
// or a frame that overflows, "图形范围为空或退化为直线" for a width or height of 0.
const PageFrame& drawable(const std::optional<PageFrame>& frame);

class PdfBackend : public Backend {
public:
    void stroke(const std::vector<Path>& paths, const Properties& properties, double width_mm) override;
    void fill(const std::vector<Path>& paths, Rgb colour, FillRule rule) override;
    void fill_gradient(const std::vector<Path>& paths, const Gradient& gradient, FillRule rule) override;
    void image(const QImage& image, Vec2 origin, Vec2 u, Vec2 v) override;
    void push_clip(const Path& clip) override;
    void pop_clip() override;

    // The PDF bytes of one page of width_mm x height_mm without margins, onto which `box` (drawing coordinates) is
    // mapped at one uniform scale, centred where the aspects differ. Callers check page_fits first. Writing stops
    // with a TimedOut once it has taken `limit`: a drawing of millions of paths would take minutes. A page that
    // would hold more than `max_elements` path elements is refused before any of it is written: Qt writes and
    // compresses the whole page when its painter ends, which no deadline between the operations can stop.
    QByteArray page(double width_mm, double height_mm, const Box& box,
                    std::chrono::duration<double> limit = std::chrono::seconds(30),
                    std::size_t max_elements = MAX_PAGE_ELEMENTS) const;

    static constexpr std::size_t MAX_PAGE_ELEMENTS = 4'000'000;

private:
    struct Op {
        enum class Kind { Stroke, Fill, GradientFill, Image, PushClip, PopClip };
        Kind kind;
        QPainterPath path;
        Rgb colour;
        double width_mm = 0;
        std::vector<double> dashes;
        QImage image;
        Vec2 origin, u, v;
        Gradient gradient;
    };
    std::vector<Op> m_ops;
};

// A Path as a QPainterPath; arcs become cubic pieces of at most 90 degrees.
void append_to(QPainterPath& out, const Path& path);

// A linetype's dashes (positive drawn, negative gap, 0 a dot) as alternating on and off lengths beginning with an
// on length, and the offset into them at which the line starts: {2, -1, 0, -1} -> {2, 1, 0, 1}, offset 0;
// {-1, 2} -> {2, 1}, offset 2. Empty when nothing is drawn.
struct DashPattern {
    std::vector<double> on_off;
    double offset = 0;
};
DashPattern dash_pattern(const std::vector<double>& dashes);

}  // namespace korvex::sources::dxf
