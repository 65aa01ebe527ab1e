#pragma once
// How a benchmark judges what it prints: repeated runs by their worst, and
// the load it claims to put on the program against the load that reached
// it. Header-only, Qt-free.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace bench {

enum class Better { Higher, Lower };

// The worst of the runs: every run must meet the target, not the middle one.
// No runs, or a run without a figure (NaN), give NaN, which meets no target;
// min_element and max_element would pass over a NaN that is not first.
inline double Worst(const std::vector<double>& runs, Better better) {
  if (runs.empty() || std::any_of(runs.begin(), runs.end(), [](double run) { return std::isnan(run); }))
    return std::numeric_limits<double>::quiet_NaN();
  return better == Better::Higher ? *std::min_element(runs.begin(), runs.end())
                                  : *std::max_element(runs.begin(), runs.end());
}

// The share of the claimed load that must reach the program for the figures
// to stand for that load: a feed or bus that fell further behind measured a
// lighter program than the one claimed.
constexpr double kLoadNeeded = 0.98;

// Prints the load reached beside the one claimed and the share needed; says
// plainly when it fell short. False then: the benchmark fails, because it
// could not put its load on the program.
inline bool LoadReached(const char* what, double reached, double claimed, const char* unit) {
  const double share = claimed > 0 ? reached / claimed : 0;
  const bool reachedEnough = share >= kLoadNeeded;
  std::printf("  load: %s %.1f %s reached of %.1f claimed = %.1f %% (at least %.0f %% needed)\n", what, reached, unit,
              claimed, share * 100, kLoadNeeded * 100);
  if (!reachedEnough)
    std::printf("  LOAD NOT REACHED: the bench could not put %s at %.1f %s on the program; the figures beside it "
                "do not judge the program at that load\n",
                what, claimed, unit);
  return reachedEnough;
}

// The verdict line every benchmark ends with: "targets met", or each target
// missed by name. The benchmark's exit status.
inline int Verdict(const std::vector<std::string>& misses) {
  if (misses.empty()) {
    std::printf("  targets met\n");
    return 0;
  }
  std::printf("  TARGETS NOT MET:\n");
  for (const std::string& m : misses) std::printf("    %s\n", m.c_str());
  return 1;
}

}  // namespace bench
