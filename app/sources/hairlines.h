// app/sources/hairlines.h
// The draw device our page renderings use: a stroke of width 0 comes out as the thinnest line of the exported view.
#pragma once

#include <mupdf/fitz.h>

namespace korvex::sources {

// A width of 0 asks for the thinnest line the device shows. A rendering of `longest` pixels is an intermediate
// raster that the export reduces to at most model::MAX_WIDTH pixels, where a one-pixel line fades to a grey trace,
// so such strokes are drawn one and a half pixels of that output wide: wherever the line falls on that grid, some
// pixel is mostly covered. Below that size MuPDF's own one-pixel line stays. Strokes with a width of their own
// keep it.
float hairline_pixels(int longest);

// fz_new_draw_device(ctx, fz_identity, pixmap) with zero-width strokes drawn hairline_pixels(longest) wide.
fz_device* new_hairline_draw_device(fz_context* ctx, fz_pixmap* pixmap, int longest);

}  // namespace korvex::sources
