// The motor test bench with both controllers connected to the simulated bench
// pair and its display refreshing, on its own timer thread, for 10 s: the
// mean bench tick period against 20 ticks (17.28 ms), and the frames each
// controller got per tick. The pair's clock follows the real one.
//
// Targets: period ÷ 17.28 ms within 1 %; frames per controller per tick ≥ 0.99.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/kv_bench_form.h"
#include "bench/kv_bench_points_form.h"
#include "bench/kv_bench_running_form.h"
#include "bench/kv_bench_setup_form.h"
#include "perf/support/bench_args.h"
#include "sim/bench_pair.h"

namespace {

void RunFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int seconds = 10;
  bench::Args("kv_bench_bench [--seconds N]",
              "The motor test bench, both controllers connected, display refreshing: tick period and frames.")
      .Number("--seconds", seconds, 1, 3600, "how long to measure (default 10)")
      .Parse(argc, argv);
  QApplication app(argc, argv);

  sim::BenchPair pair;
  auto points = std::make_unique<TFKvBenchViewPoint>();
  FKvBenchViewPoint = points.get();
  auto setup = std::make_unique<TFKvBenchASySetup>();
  FKvBenchASySetup = setup.get();
  auto running = std::make_unique<TFKvBenchRunning>();
  FKvBenchRunning = running.get();
  auto window = std::make_unique<TFKvBench>();
  FKvBench = window.get();
  bench::KvBenchModel& model = window->Model();

  const auto start = std::chrono::steady_clock::now();
  auto clock = [&start] {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  };
  bool measuring = false;
  std::uint64_t firstTick = 0, lastTick = 0;
  std::int64_t firstTime = 0, lastTime = 0;
  std::uint64_t frames[2] = {0, 0};
  model.transmit = [&](const CanFrame& frame) -> CanResult {
    pair.Advance(clock() - pair.Now());
    pair.OnFrame(frame);
    if (!measuring) return 0;
    const std::uint64_t tick = model.tickCount;
    if (tick != lastTick) {
      if (firstTick == 0) {
        firstTick = tick;
        firstTime = clock();
      }
      lastTick = tick;
      lastTime = clock();
    }
    const std::uint32_t node = frame.identifier & 0x7F;
    for (int i = 0; i < 2; ++i)
      if (frame.identifier != 0 && node == static_cast<std::uint32_t>(model.bus.controllers[i].node.load())) ++frames[i];
    return 0;
  };
  pair.SetSink([&model](const CanFrame& frame) { model.bus.Receive(frame); });

  window->show();
  model.FunctionClick(0, bench::BenchCommand::Start);
  model.FunctionClick(1, bench::BenchCommand::Start);
  RunFor(500);
  if (model.bus.controllers[0].linkState != bench::BenchLinkState::Connect ||
      model.bus.controllers[1].linkState != bench::BenchLinkState::Connect) {
    std::fprintf(stderr, "the controllers did not connect\n");
    return 1;
  }
  measuring = true;
  RunFor(seconds * 1000);
  measuring = false;
  const bool connected = model.bus.controllers[0].linkState == bench::BenchLinkState::Connect &&
                         model.bus.controllers[1].linkState == bench::BenchLinkState::Connect;
  window->DeleteBenchTimerThread();

  const double ticks = static_cast<double>(lastTick - firstTick);
  const double period = ticks > 0 ? (lastTime - firstTime) / ticks / 1000.0 : 0;
  const double ratio = period / 17.28;
  const double counted = static_cast<double>(lastTick - firstTick + 1);
  const double perTick[2] = {frames[0] / counted, frames[1] / counted};
  std::printf("bench ticks measured: %.0f in %.2f s\n", counted, (lastTime - firstTime) / 1e6);
  std::printf("mean tick period: %.3f ms (%.2f %% of 17.28 ms; target within 1 %%)\n", period, ratio * 100);
  std::printf("frames per tick: DUT %.3f, BACK %.3f (target >= 0.99)\n", perTick[0], perTick[1]);
  const bool ok = connected && std::abs(ratio - 1) <= 0.01 && perTick[0] >= 0.99 && perTick[1] >= 0.99;
  std::printf("%s\n", ok ? "PASS" : "FAIL");

  window.reset();
  FKvBench = nullptr;
  running.reset();
  FKvBenchRunning = nullptr;
  setup.reset();
  FKvBenchASySetup = nullptr;
  points.reset();
  FKvBenchViewPoint = nullptr;
  return ok ? 0 : 1;
}
