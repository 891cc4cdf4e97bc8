#include "app/sources/hairlines.h"

#include "app/model/settings.h"

#include <algorithm>

namespace korvex::sources {
namespace {

// The draw device with its path stroking taken over (CAD prints draw their text as paths too); the rest is
// MuPDF's own.
struct HairlineDevice {
    decltype(fz_device::stroke_path) stroke_path = nullptr;
    decltype(fz_device::clip_stroke_path) clip_stroke_path = nullptr;
    float pixels = 1.0f;
};

// A draw device runs on the thread that made it, from its creation to its drop; renderings never nest.
thread_local HairlineDevice current;

// The stroke as drawn: a width of 0 becomes `current.pixels` device pixels under `ctm`.
const fz_stroke_state* widened(const fz_stroke_state* stroke, fz_matrix ctm, fz_stroke_state& copy)
{
    if (stroke == nullptr || stroke->linewidth != 0.0f)
        return stroke;
    const float expansion = fz_matrix_expansion(ctm);
    if (!(expansion > 0.0f))
        return stroke;
    copy = *stroke;
    copy.refs = -2;  // never kept: the draw device strokes at once
    copy.linewidth = current.pixels / expansion;
    return &copy;
}

void stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    fz_stroke_state copy;
    current.stroke_path(ctx, dev, path, widened(stroke, ctm, copy), ctm, cs, color, alpha, params);
}

void clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_rect scissor)
{
    fz_stroke_state copy;
    current.clip_stroke_path(ctx, dev, path, widened(stroke, ctm, copy), ctm, scissor);
}

}  // namespace

float hairline_pixels(int longest)
{
    return std::max(1.0f, 1.5f * float(longest) / float(model::MAX_WIDTH));
}

fz_device* new_hairline_draw_device(fz_context* ctx, fz_pixmap* pixmap, int longest)
{
    fz_device* dev = fz_new_draw_device(ctx, fz_identity, pixmap);
    if (hairline_pixels(longest) <= 1.0f)
        return dev;  // its own output: MuPDF's one-pixel line
    current = {dev->stroke_path, dev->clip_stroke_path, hairline_pixels(longest)};
    if (dev->stroke_path)
        dev->stroke_path = stroke_path;
    if (dev->clip_stroke_path)
        dev->clip_stroke_path = clip_stroke_path;
    return dev;
}

}  // namespace korvex::sources
