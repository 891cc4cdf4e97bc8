// tests/support/hang_guard.h
// How long a test waits for work that ends at once when it works.
#pragma once

#include <chrono>

namespace korvex::testing {

// Only a guard against a hang, never a speed check: a busy machine runs anything many times slower than an idle one.
// Speeds are measured in bench/.
// Generous: the heaviest waited work takes about ten seconds on an idle machine.
inline constexpr int HANG_MS = 120'000;
inline constexpr double HANG_SECONDS = HANG_MS / 1000.0;
inline constexpr std::chrono::milliseconds HANG_TIME{HANG_MS};

}  // namespace korvex::testing
