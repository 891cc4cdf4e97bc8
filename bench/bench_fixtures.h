// bench/bench_fixtures.h
// Where the benchmarks find the shared input files.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace korvex::bench {

// ../shared/fixtures beside the checkout, or $KORVEX_FIXTURES.
inline std::filesystem::path fixtures_folder()
{
    const char* given = std::getenv("KORVEX_FIXTURES");
    return given && *given ? std::filesystem::path(given) : std::filesystem::path(KORVEX_FIXTURES);
}

}  // namespace korvex::bench
