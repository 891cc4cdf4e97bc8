// tests/support/deep_recursion.h
// A recursion that overflows its thread's stack, for the crash report tests; exported under this fixed name by
// the program or library it is compiled into (tests/support/deep_recursion.cpp), so a report can be recognised.
#pragma once

extern "C" int korvex_deep_recursion(int depth);
