// app/three_d/alpha_render.h
// The translucent blend as the preview renderer takes it.
#pragma once

#include "app/three_d/native_render.h"

namespace korvex::three_d::alpha_render {
using three_d::blend_alpha;
}  // namespace korvex::three_d::alpha_render
