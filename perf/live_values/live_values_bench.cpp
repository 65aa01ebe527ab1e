// Live tester values against the simulated controller, 14 slots in use.
//
// The engine runs on its timer thread at the default interval (10 ticks,
// 8.64 ms) with its time-outs calibrated every 100 ms, as in the program; the
// tester window is a port that shows item n in slot n. Measured in the same
// run: value updates (UpdateTesterSlot calls) per second and engine ticks per
// second. One value per tick is the engine's limit (one request, one reply per
// tick); the alarm poll about every 150 ticks takes its own ticks. Target: the
// updates per nominal tick of the interval at least 0.95; the ratio over the
// ticks the timer made is printed beside it. Also the spread of the updates over the 14 slots.
//
// The simulated controller runs in a child process so that its processor time
// is not counted. Arguments: [seconds, default 10]

#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/access/access_rules.h"
#include "foundation/client_profiles.h"
#include "core/can/front_end.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "perf/support/bench_args.h"
#include "platform/canbus/bus.h"
#include "platform/os/ticks.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/application.h"
#include "sim/simulator.h"
#include "perf/support/engine_bench_setup.h"
#include "perf/support/forked_simulator.h"
#include "tests/support/engine_bus_link.h"
#include "tests/support/simulator_profiles.h"

namespace {

constexpr std::uint16_t kBenchKey = 0x5A3C;  // the bench's own key, shared with its simulator
constexpr int kSlots = 14;

ProfileData BenchProfiles() { return test::SimulatorProfiles(kBenchKey, "BENCH", {0x01, 0x02, 0x03, 0x04}, "BNCH"); }

sim::ControllerConfig BenchController() {
  sim::ControllerConfig c = bench::BenchNode("BENCH TRACTION");
  c.statusFrames = false;
  for (int i = 0; i < kSlots; ++i) {
    sim::TesterItemConfig item;
    item.index = static_cast<std::uint16_t>(0x3250 + i);
    item.code = static_cast<std::uint8_t>(i + 1);
    item.itemClass = 0x20;
    item.value = static_cast<std::uint32_t>(10 * i);
    item.step = 1;
    c.windowObjects.testerItems.push_back(item);
  }
  return c;
}


// Slot n shows tester item n; counts what it is shown.
struct CountingTester : ports::TesterPort {
  std::array<std::uint64_t, kSlots> updates{};
  std::optional<std::int32_t> GetSlotItem(int slot) override {
    return slot < TesterItemCount ? std::optional<std::int32_t>(slot) : std::nullopt;
  }
  void UpdateTesterSlot(int slot) override {
    if (slot >= 0 && slot < kSlots) ++updates[static_cast<std::size_t>(slot)];
  }
  std::uint64_t Total() const {
    std::uint64_t total = 0;
    for (std::uint64_t u : updates) total += u;
    return total;
  }
};

double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Runs the event loop until `done` holds or `seconds` have passed.
template <typename Pred>
bool RunUntil(Pred done, int seconds) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  check.start(5);
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  bench::Args("live_values_bench [--seconds N]",
              "Live tester values with 14 slots against the simulated controller: updates per engine tick.")
      .Number("--seconds", seconds, 1, 3600, "how long to measure (default 10)")
      .Parse(argc, argv);
  const bench::EngineBench setup(argc, argv, "live-values-bench", BenchProfiles(), BenchController());
  if (!setup.Up()) return 2;
  const std::string& bus = setup.Bus();
  int status = 2;
  {
    test::EngineBusLink pc(std::chrono::milliseconds(50));
    pc.Start(bench::OpenBenchPeer(bus));
    bench::ResetBenchEngine();
    ResetWindowRequestsForTesting();
    engine::InstallWindowOperations();
    bench::SelectBenchNode(BenchProfiles(), kBenchKey);
    CountingTester tester;
    ports::SetTesterPort(&tester);

    os::TimerThread timer(true);
    timer.Interval = 10;
    std::atomic<std::uint64_t> ticks{0};
    timer.SetOnTimer([&](os::TimerThread*) {
      ticks.fetch_add(1);
      engine::Tick();
    });
    SetEngineRunningProbe([] { return true; });
    EngineViewHooks().SetEngineRunning = [&timer](bool on) { timer.SetRunning(on ? 1 : 0); };
    QTimer calibration;
    QObject::connect(&calibration, &QTimer::timeout,
                     [] { engine::CalibrateTimeouts(CallsPer100ms.exchange(0), false); });
    calibration.start(100);

    engine::StartConnection(nullptr);
    const bool connected = RunUntil([] { return bench::EngineIdle(); }, 20);
    const bool listed =
        connected && AskOperation(Op::ReadTesterList) &&
        RunUntil([] { return bench::EngineIdle() && TesterLoaded.load() && CurrentOperation.load() == Op::None; }, 20);
    if (!listed) {
      std::fprintf(stderr, "the tester list was not read\n");
    } else {
      AskOperation(Op::TesterLiveValues);
      RunUntil([&] { return tester.Total() > 100; }, 5);  // settled
      const std::uint64_t updatesBefore = tester.Total();
      const std::array<std::uint64_t, kSlots> slotsBefore = tester.updates;
      const std::uint64_t ticksBefore = ticks.load();
      const auto start = std::chrono::steady_clock::now();
      RunUntil([] { return false; }, seconds);
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const std::uint64_t updates = tester.Total() - updatesBefore;
      const std::uint64_t tickCount = ticks.load() - ticksBefore;
      std::uint64_t least = ~0ull, most = 0;
      for (int s = 0; s < kSlots; ++s) {
        const std::uint64_t n = tester.updates[static_cast<std::size_t>(s)] - slotsBefore[static_cast<std::size_t>(s)];
        least = std::min(least, n);
        most = std::max(most, n);
      }
      // Over the ticks the program's interval promises (the target) and over
      // the ticks the timer made: a slow timer shows as the difference.
      const double nominalTicks = wall / (double(timer.Interval.load()) * os::kTickSeconds);
      const double ratio = double(updates) / nominalTicks;
      const double measuredRatio = tickCount ? double(updates) / double(tickCount) : 0.0;
      const double mean = double(updates) / kSlots;
      std::printf("live tester values, 14 slots, against the simulated controller (child process), load average %.1f\n",
                  LoadAverage());
      std::printf("  engine ticks:      %.1f per second (%llu in %.1f s; nominal %.1f per second)\n",
                  double(tickCount) / wall, static_cast<unsigned long long>(tickCount), wall,
                  1.0 / (double(timer.Interval.load()) * os::kTickSeconds));
      std::printf("  slot updates:      %.1f per second (%llu)\n", double(updates) / wall,
                  static_cast<unsigned long long>(updates));
      std::printf("  updates per tick:  %.3f over the nominal ticks (target >= 0.95; one per tick is the limit), "
                  "%.3f over the ticks made\n",
                  ratio, measuredRatio);
      std::printf("  per slot:          least %llu, most %llu (%.1f %% around the mean)\n",
                  static_cast<unsigned long long>(least), static_cast<unsigned long long>(most),
                  mean > 0 ? 100.0 * double(most - least) / mean : 0.0);
      const bool met = ratio >= 0.95;
      std::printf("  %s\n", met ? "target met" : "TARGET NOT MET");
      status = met ? 0 : 1;
    }
    timer.SetRunning(0);
    timer.SetOnTimer(nullptr);
    calibration.stop();
    ports::SetTesterPort(nullptr);
  }
  return status;
}
