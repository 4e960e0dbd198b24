#pragma once
// The one line a benchmark prints per figure it measures against a goal, which scripts/bench.sh
// gathers into its table:
//
//   figure: <name> | <value> <unit> | goal <goal> | met
//
// ("NOT met" when the figure misses its goal). Header-only, so that benchmarks that link nothing of
// the shared support can print it too.

#include <cstdio>

namespace bench {

// Prints the figure's line and answers `met`.
inline bool printFigure(const char* name, double value, const char* unit, const char* goal, bool met) {
    std::printf("figure: %s | %.3f %s | goal %s | %s\n", name, value, unit, goal, met ? "met" : "NOT met");
    std::fflush(stdout);
    return met;
}

} // namespace bench
