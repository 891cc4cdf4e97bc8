#include "native/render_native.h"

extern "C" __attribute__((visibility("default"))) int korvex_render_native_version()
{
    return 1;
}
