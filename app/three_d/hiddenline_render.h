// app/three_d/hiddenline_render.h
// The anti-aliased stroke as the hidden-line renderer takes it.
#pragma once

#include "app/three_d/native_render.h"

namespace korvex::three_d::hiddenline_render {
using three_d::draw_coverage_edges;
}  // namespace korvex::three_d::hiddenline_render
