// The benchmarks' judging: a miss is never reported as met, a run that
// measured nothing is the worst run, and a load short of the claimed one
// fails the benchmark.
#include "perf/support/verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// A run that measured nothing is given as NaN.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(BenchVerdict, OnlyNoMissIsReportedAsMet) {
  struct Row {
    std::vector<std::string> misses;
    int status;
  };
  const Row rows[] = {
      {{}, 0},
      {{"the tick period is off by more than 1 %"}, 1},
      {{"replay: 3 frames resent", "monitor: the capture did not end"}, 1},
      {{""}, 1},  // a miss without a name is still a miss
  };
  for (const Row& row : rows) {
    testing::internal::CaptureStdout();
    // 0 only when there is no miss, 1 otherwise; each miss is printed on its own line after four
    // blanks.
    const int status = bench::Verdict(row.misses);
    const std::string out = testing::internal::GetCapturedStdout();
    SCOPED_TRACE(out);
    EXPECT_EQ(status, row.status);
    // find is case sensitive, so "targets met" does not match inside "TARGETS NOT MET" and each
    // heading is checked on its own.
    EXPECT_EQ(out.find("targets met") != std::string::npos, row.misses.empty());
    EXPECT_EQ(out.find("TARGETS NOT MET") != std::string::npos, !row.misses.empty());
    for (const std::string& miss : row.misses) EXPECT_NE(out.find("    " + miss + "\n"), std::string::npos);
  }
}

TEST(BenchVerdict, TheWorstRunIsJudgedAndARunWithoutAFigureIsWorst) {
  struct Row {
    std::vector<double> runs;
    bench::Better better;
    double worst;  // NaN: meets no target
  };
  const Row rows[] = {
      {{3, 1, 2}, bench::Better::Higher, 1},
      {{3, 1, 2}, bench::Better::Lower, 3},
      {{}, bench::Better::Higher, kNaN},
      {{kNaN, 1, 2}, bench::Better::Lower, kNaN},
      {{1, kNaN, 2}, bench::Better::Lower, kNaN},
      {{1, 2, kNaN}, bench::Better::Higher, kNaN},
  };
  for (const Row& row : rows) {
    // The lowest run when higher is better, the highest when lower is better; no runs, or a NaN in
    // any position, gives NaN.
    const double worst = bench::Worst(row.runs, row.better);
    // NaN equals nothing, itself included, so it is checked with isnan.
    if (std::isnan(row.worst))
      EXPECT_TRUE(std::isnan(worst)) << worst;
    else
      EXPECT_EQ(worst, row.worst);
  }
}

TEST(BenchVerdict, ALoadShortOfTheClaimFailsTheBenchmark) {
  struct Row {
    double reached, claimed;
    bool enough;
  };
  // For a claim of 1000 the line lies between 979 and 980; a claim of 0, or a NaN reached, is
  // never enough.
  const Row rows[] = {
      {980, 1000, true},
      {1200, 1000, true},
      {979, 1000, false},
      {0, 0, false},
      {kNaN, 1000, false},
  };
  for (const Row& row : rows) {
    testing::internal::CaptureStdout();
    const bool enough = bench::LoadReached("the bus", row.reached, row.claimed, "frames/s");
    const std::string out = testing::internal::GetCapturedStdout();
    SCOPED_TRACE(out);
    EXPECT_EQ(enough, row.enough);
    EXPECT_EQ(out.find("LOAD NOT REACHED") != std::string::npos, !row.enough);
  }
}

}  // namespace
