// app/sources/dxf/pdf_backend.h
// A back end that keeps what the front end draws and writes it as one vector PDF page.
#pragma once

#include "app/sources/dxf/frontend.h"

#include <QByteArray>
#include <QPainterPath>

namespace korvex::sources::dxf {

class PdfBackend : public Backend {
public:
    void stroke(const std::vector<Path>& paths, const Properties& properties, double width_mm) override;
    void fill(const std::vector<Path>& paths, Rgb colour, FillRule rule) override;
    void fill_gradient(const std::vector<Path>& paths, const Gradient& gradient, FillRule rule) override;
    void image(const QImage& image, Vec2 origin, Vec2 u, Vec2 v) override;
    void push_clip(const Path& clip) override;
    void pop_clip() override;

    // The PDF bytes of one page of width_mm x height_mm without margins, onto which `box` (drawing coordinates) is
    // mapped at one uniform scale, centred where the aspects differ.
    QByteArray page(double width_mm, double height_mm, const Box& box) const;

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
