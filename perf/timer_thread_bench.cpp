// The connection engine's timer thread at its default interval (10 ticks,
// 8.64 ms) with an empty event, for 10 s: processor time used by the whole
// process as a share of one core, and how far each period strays from 10
// ticks (median and 99th percentile). The process is pinned to one processor
// as the program is.
//
// Targets: under 2 % of a core; median period error under 0.1 tick.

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

#include "platform/os/affinity.h"
#include "platform/os/ticks.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/application.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t i = std::min(values.size() - 1, std::size_t(std::ceil(p * double(values.size()))) - 1);
  return values[i];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Arguments: [seconds] [--no-pin]
  int seconds = 10;
  bool pin = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-pin")
      pin = false;
    else
      seconds = std::max(1, std::atoi(argv[i]));
  }
  std::string error;
  if (pin && !os::PinToFirstProcessor(&error)) std::fprintf(stderr, "affinity: %s\n", error.c_str());
  ui::Application app(argc, argv);
  constexpr int kInterval = 10;

  // Each event records when its period started (the timer thread's reading)
  // and when it ran on the user-interface thread.
  std::vector<double> periodStarts, runTimes;
  periodStarts.reserve(std::size_t(seconds) * 200);
  runTimes.reserve(std::size_t(seconds) * 200);
  os::TimerThread timer(true);
  timer.Interval = kInterval;
  timer.SetOnTimer([&](os::TimerThread* sender) {
    periodStarts.push_back(sender->PeriodStart());
    runTimes.push_back(os::NowTicks());
  });

  const double cpuStart = CpuSeconds();
  const double wallStart = os::NowTicks();
  timer.SetRunning(1);
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
  timer.SetRunning(0);
  const double wallTicks = os::NowTicks() - wallStart;
  const double cpu = CpuSeconds() - cpuStart;

  auto errors = [&](const std::vector<double>& times) {
    std::vector<double> e;
    for (std::size_t i = 1; i < times.size(); ++i) e.push_back(std::fabs(times[i] - times[i - 1] - kInterval));
    return e;
  };
  const std::vector<double> periodErrors = errors(periodStarts);
  const std::vector<double> runErrors = errors(runTimes);
  const double wallSeconds = wallTicks * os::kTickSeconds;
  const double cpuShare = 100.0 * cpu / wallSeconds;
  const double median = Percentile(periodErrors, 0.5);

  std::printf("timer thread, interval %d ticks (%.2f ms), empty event, %.1f s, %s\n", kInterval,
              kInterval * os::kTickSeconds * 1e3, wallSeconds, pin ? "pinned to one processor" : "not pinned");
  std::printf("  events:                         %zu (expected about %.0f)\n", runTimes.size(),
              wallTicks / kInterval);
  std::printf("  processor time:                 %.2f %% of one core (target < 2 %%)\n", cpuShare);
  std::printf("  period error, timer thread:     median %.3f tick, 99th percentile %.3f tick (target median < 0.1)\n",
              median, Percentile(periodErrors, 0.99));
  std::printf("  period error, event on UI:      median %.3f tick, 99th percentile %.3f tick\n",
              Percentile(runErrors, 0.5), Percentile(runErrors, 0.99));
  const bool met = cpuShare < 2.0 && median < 0.1;
  std::printf("  %s\n", met ? "targets met" : "TARGETS NOT MET");
  return met ? 0 : 1;
}
