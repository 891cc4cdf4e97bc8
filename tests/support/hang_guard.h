// tests/support/hang_guard.h
// How long a test waits for work that ends at once when it works.
#pragma once

namespace korvex::testing {

// Only a guard against a hang, never a speed check: a busy machine runs anything many times slower than an idle one.
// Speeds are measured in bench/.
inline constexpr double HANG_SECONDS = 30;
inline constexpr int HANG_MS = 30'000;

}  // namespace korvex::testing
