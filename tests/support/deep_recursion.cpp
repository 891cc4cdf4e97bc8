#include "tests/support/deep_recursion.h"

// The volatile bound keeps the compiler from seeing an endless recursion.
volatile int korvex_deep_recursion_limit = 1 << 30;

extern "C" [[gnu::noinline, gnu::visibility("default")]] int korvex_deep_recursion(int depth)
{
    volatile char frame[4096];
    frame[0] = char(depth);
    if (depth >= korvex_deep_recursion_limit)
        return frame[0];
    return korvex_deep_recursion(depth + 1) + frame[0];
}
