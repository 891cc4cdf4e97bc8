// native/render_native.h
// The render kernels of the runtime: plain arrays in, plain arrays out; callers validate every array first.
#pragma once

extern "C" {
// Interface version of the module; the runtime refuses a module of another version.
int korvex_render_native_version();
}
