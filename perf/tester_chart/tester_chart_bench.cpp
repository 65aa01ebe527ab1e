// The tester's charts under a full feed: the tester and graph windows shown
// (offscreen, the graph window non-modal beside the tester, both at their
// default size), 14 slots in use, and one value every 8.64 ms (the engine's
// tick, one slot per tick in turn) handed to the tester's ShowSlotValue from
// the engine's kind of timer thread, whose event runs on the user-interface
// thread. Run once on charts that already hold an hour of points (about
// 415,000 in each chart) and once on empty charts as the baseline.
//
// Figures: the user-interface thread's processor time in % of one core (the
// feed's own work, the grid, both charts' reduced copies and their drawing),
// the process's beside it; the lateness of a 10 ms probe timer on the same
// event loop (how long an event that is due waits), median, 99th percentile
// and worst; the values that arrived per second against the 115.7 a tick
// gives. Targets: user-interface thread below 25 %, lateness 99th percentile
// below 50 ms. The feed is checked too: a feed that fell behind its tick did
// not load the windows as claimed, and the case fails saying so.

#include <time.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics/tester/graph_form.h"
#include "diagnostics/tester/live_chart.h"
#include "diagnostics/tester/tester_advanced.h"
#include "diagnostics/tester/tester_form.h"
#include "diagnostics/tester/tester_slots.h"
#include "perf/support/bench_application.h"
#include "perf/support/bench_args.h"
#include "perf/support/measures.h"
#include "perf/support/verdict.h"
#include "platform/os/affinity.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog_service.h"
#include "tests/support/tester_windows.h"

namespace {

constexpr int kIntervalTicks = 10;  // 8.64 ms, the engine's tick
constexpr double kTickMs = 8.64;
constexpr int kProbeMs = 10;
constexpr double kCpuTarget = 25.0;      // % of one core, user-interface thread
constexpr double kLatenessTarget = 50.0;  // ms, 99th percentile

void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// What slot `slot` reads at chart time `t` seconds: a slow wave of its own
// period with a fast ripple, so every pixel column has a low and a high.
double Signal(int slot, double t) {
  const double period = 7.0 + 3.0 * slot;
  return 100.0 * std::sin(6.283185307179586 * t / period) + 5.0 * std::sin(6.283185307179586 * t * 3.1) +
         10.0 * slot;
}

struct Figures {
  std::size_t pointsBefore = 0;  // per chart
  double valuesPerSecond = 0;
  double uiThread = 0, process = 0;  // % of one core
  double p50 = 0, p99 = 0, worst = 0;  // ms
};

// One case: the windows made, 14 PDO slots assigned, both windows shown,
// `prefillSeconds` of points already in both charts, then `seconds` of feed.
Figures RunCase(int prefillSeconds, int seconds) {
  const test::TesterWindowSet windows;
  for (int row = 1; row <= kTesterSlotCount; ++row)
    TestForm->ToggleTesterSlot(TesterSlotKind::PdoItem, row, "CHANNEL " + std::to_string(row));
  TestForm->show();
  GraphForm->show();  // non-modal, unlike the Enlarge button's
  RunFor(300);

  // The hour the charts hold: one value per tick, the slots in turn, as the
  // feed below continues it.
  const auto prefill = static_cast<std::uint64_t>(prefillSeconds * 1000.0 / kTickMs);
  for (std::uint64_t k = 0; k < prefill; ++k) {
    const int slot = static_cast<int>(k % kTesterSlotCount);
    const double x = static_cast<double>(k) * kTickMs * 0.001;
    const double y = Signal(slot, x);
    TestForm->Chart1->AddPoint(slot, x, y);
    GraphForm->Chart1->AddPoint(slot, x, y);
  }
  TestForm->SetChartElapsed(static_cast<std::uint32_t>(static_cast<double>(prefill) * kTickMs));
  Figures f;
  for (int s = 0; s < kTesterChartSeries; ++s) f.pointsBefore += TestForm->Chart1->Points(s).Size();
  TestForm->Chart1->Redraw();
  GraphForm->Chart1->Redraw();
  RunFor(500);

  // The feed: the timer thread's event runs on this thread, as the engine's does.
  std::uint64_t fed = 0;
  os::TimerThread timer(true);
  timer.Interval = kIntervalTicks;
  timer.SetOnTimer([&](os::TimerThread*) {
    const int slot = static_cast<int>(fed % kTesterSlotCount);
    const double t = TestForm->ChartElapsedMs * 0.001;
    const double y = Signal(slot, t);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f V", y);
    TestForm->ShowSlotValue(slot, text, y);
    ++fed;
  });

  // The probe: armed again each time it fires; its lateness is the time past
  // its due moment.
  std::vector<double> lateness;
  lateness.reserve(static_cast<std::size_t>(seconds) * 120);
  QTimer probe;
  probe.setSingleShot(true);
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(kProbeMs);
  auto armed = std::chrono::steady_clock::now();
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto now = std::chrono::steady_clock::now();
    lateness.push_back(std::chrono::duration<double, std::milli>(now - armed).count() - kProbeMs);
    armed = now;
    probe.start();
  });

  const auto wallStart = std::chrono::steady_clock::now();
  const double uiStart = bench::ClockSeconds(CLOCK_THREAD_CPUTIME_ID), processStart = bench::ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
  timer.SetRunning(1);
  armed = std::chrono::steady_clock::now();
  probe.start();
  RunFor(seconds * 1000);
  probe.stop();
  timer.SetRunning(0);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  f.uiThread = 100 * (bench::ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - uiStart) / wall;
  f.process = 100 * (bench::ClockSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart) / wall;
  f.valuesPerSecond = static_cast<double>(fed) / wall;
  f.p50 = bench::Percentile(lateness, 0.5);
  f.p99 = bench::Percentile(lateness, 0.99);
  f.worst = bench::Percentile(lateness, 1.0);
  timer.SetOnTimer(nullptr);
  return f;
}

bool Print(const char* what, const Figures& f) {
  std::printf("%s (%zu points in each chart before the feed)\n", what, f.pointsBefore);
  std::printf("  values fed:           %.1f per second (one per tick: %.1f)\n", f.valuesPerSecond, 1000.0 / kTickMs);
  const bool fed = bench::LoadReached("the feed", f.valuesPerSecond, 1000.0 / kTickMs, "values/s");
  const bool met = fed && f.uiThread < kCpuTarget && f.p99 < kLatenessTarget;
  std::printf("  user-interface thread: %.2f %% of one core (process %.2f %%), target below %.0f %%\n", f.uiThread,
              f.process, kCpuTarget);
  std::printf("  probe lateness:        median %.2f ms, 99th percentile %.2f ms, worst %.2f ms, target 99th below "
              "%.0f ms\n",
              f.p50, f.p99, f.worst, kLatenessTarget);
  std::printf("  load average %.2f%s\n", bench::LoadAverage(),
              met ? "" : !fed ? "  FEED SHORT OF ITS RATE" : "  TARGET MISSED");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int minutes = 60;
  bool noPin = false;
  bench::Args("tester_chart_bench [--seconds N] [--minutes N] [--no-pin]",
              "The tester and graph charts fed 14 slots at one value per 8.64 ms tick: on charts holding\n"
              "--minutes of points, then on empty charts; user-interface processor time and event-loop lateness.")
      .Number("--seconds", seconds, 1, 600, "how long to feed each case (default 10)")
      .Number("--minutes", minutes, 1, 240, "how much the full charts hold, in minutes of feed (default 60)")
      .Flag("--no-pin", noPin, "do not pin the process to the first processor")
      .Parse(argc, argv);
  bench::TempFolder folder("tester-chart-bench");
  std::string error;
  if (!noPin && !os::PinToFirstProcessor(&error)) std::fprintf(stderr, "affinity: %s\n", error.c_str());
  const bench::BenchApplication application(argc, argv);  // nothing should ask, but nothing may block

  std::printf("tester and graph windows, offscreen, %s; 14 slots, one value per %.2f ms tick, %d s each\n",
              noPin ? "not pinned" : "pinned to one processor", kTickMs, seconds);
  const Figures full = RunCase(minutes * 60, seconds);
  const bool fullMet = Print("charts holding points", full);
  const Figures empty = RunCase(0, seconds);
  const bool emptyMet = Print("empty charts (baseline)", empty);
  const bool met = fullMet && emptyMet;
  std::printf("  %s\n", met ? "targets met" : "TARGETS NOT MET");
  return met ? 0 : 1;
}
