// The connection engine's timer thread at its default interval (10 ticks,
// 8.64 ms) with an empty event, for 10 s: processor time used by the whole
// process as a share of one core; how late the timer thread wakes after each
// deadline (the clock reading of the check that fires, against the previous
// period start plus the interval); and how far the event's own run times on
// the user-interface thread stray from 10 ticks apart. Median, 99th
// percentile and worst case. The process is pinned to one processor as the
// program is.
//
// Targets: under 2 % of a core; median wake-up lateness under 0.1 tick.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "perf/support/bench_application.h"
#include "perf/support/bench_args.h"
#include "perf/support/measures.h"
#include "platform/os/affinity.h"
#include "platform/os/ticks.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/application.h"

namespace {

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  bool noPin = false;
  bench::Args("timer_thread_bench [--seconds N] [--no-pin]",
              "The engine's timer thread at 10 ticks with an empty event: processor time and wake-up lateness.")
      .Number("--seconds", seconds, 1, 3600, "how long to measure (default 10)")
      .Flag("--no-pin", noPin, "do not pin the process to the first processor")
      .Parse(argc, argv);
  const bool pin = !noPin;
  bench::TempFolder folder("timer-thread-bench");
  std::string error;
  if (pin && !os::PinToFirstProcessor(&error)) std::fprintf(stderr, "affinity: %s\n", error.c_str());
  const bench::BenchApplication app(argc, argv);
  constexpr int kInterval = 10;

  // Each event records the timer thread's clock reading at the check that
  // fired it, the period start that check set, and when the event ran on the
  // user-interface thread. The timer thread waits for the event, so its
  // readings are stable while the event runs.
  std::vector<double> checks, periodStarts, runTimes;
  checks.reserve(std::size_t(seconds) * 200);
  periodStarts.reserve(std::size_t(seconds) * 200);
  runTimes.reserve(std::size_t(seconds) * 200);
  os::TimerThread timer(true);
  timer.Interval = kInterval;
  const double firstPeriodStart = timer.PeriodStart();
  timer.SetOnTimer([&](os::TimerThread* sender) {
    checks.push_back(sender->LastNow());
    periodStarts.push_back(sender->PeriodStart());
    runTimes.push_back(os::NowTicks());
  });

  const double cpuStart = bench::ProcessCpuSeconds();
  const double wallStart = os::NowTicks();
  timer.SetRunning(1);
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
  timer.SetRunning(0);
  const double wallTicks = os::NowTicks() - wallStart;
  const double cpu = bench::ProcessCpuSeconds() - cpuStart;

  // The deadline of event i is the period start before it plus the interval.
  std::vector<double> lateness;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const double previousStart = i == 0 ? firstPeriodStart : periodStarts[i - 1];
    lateness.push_back(checks[i] - (previousStart + kInterval));
  }
  std::vector<double> runErrors;
  for (std::size_t i = 1; i < runTimes.size(); ++i) runErrors.push_back(std::fabs(runTimes[i] - runTimes[i - 1] - kInterval));
  const double wallSeconds = wallTicks * os::kTickSeconds;
  const double cpuShare = 100.0 * cpu / wallSeconds;
  const double median = bench::Percentile(lateness, 0.5);
  const double early = lateness.empty() ? 0.0 : *std::min_element(lateness.begin(), lateness.end());

  std::printf("timer thread, interval %d ticks (%.2f ms), empty event, %.1f s, %s, load average %.2f\n",
              kInterval, kInterval * os::kTickSeconds * 1e3, wallSeconds,
              pin ? "pinned to one processor" : "not pinned", bench::LoadAverage());
  std::printf("  events:                         %zu (expected about %.0f)\n", runTimes.size(),
              wallTicks / kInterval);
  std::printf("  processor time:                 %.2f %% of one core (target < 2 %%)\n", cpuShare);
  std::printf("  wake-up lateness, timer thread: median %.3f tick, 99th percentile %.3f tick, worst %.3f tick "
              "(target median < 0.1)\n",
              median, bench::Percentile(lateness, 0.99), bench::Percentile(lateness, 1.0));
  if (early < 0.0) std::printf("  EARLY WAKE-UP: an event fired %.3f tick before its deadline\n", -early);
  std::printf("  period error, event on UI:      median %.3f tick, 99th percentile %.3f tick, worst %.3f tick\n",
              bench::Percentile(runErrors, 0.5), bench::Percentile(runErrors, 0.99), bench::Percentile(runErrors, 1.0));
  const bool met = cpuShare < 2.0 && median < 0.1 && early >= 0.0;
  std::printf("  %s\n", met ? "targets met" : "TARGETS NOT MET");
  return met ? 0 : 1;
}
