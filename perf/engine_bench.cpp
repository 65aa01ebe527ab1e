// The connection engine against the simulated controller on a virtual bus.
//
// 1. Start to idle: wall time from Start until the engine is idle and
//    connected, with the engine on its timer thread at the default interval
//    (10 ticks, 8.64 ms). Divided by the ideal: the ticks the connection
//    sequence needs when every reply is there by the next tick (counted in a
//    run where each tick waits until the bus is quiet) times the nominal tick
//    period. Target <= 1.2 for every run: the worst is judged. The ratio over
//    the measured tick period is printed beside it: the difference is the
//    timer's own slowness.
// 2. Connected and idle: processor time of the engine's process (timer
//    thread, user-interface thread, receive thread) as a share of one core
//    while the engine sits idle with its alarm polls. Target < 2 %.
//
// The simulated controller runs in a child process so that its processor time
// is not counted. Arguments: [--seconds N, idle seconds, default 10] [--runs N, default 5]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/access/access_rules.h"
#include "foundation/client_profiles.h"
#include "core/can/front_end.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "perf/support/bench_args.h"
#include "perf/support/engine_bench_setup.h"
#include "perf/support/measures.h"
#include "perf/support/verdict.h"
#include "platform/canbus/bus.h"
#include "platform/os/ticks.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/application.h"
#include "sim/simulator.h"
#include "perf/support/forked_simulator.h"
#include "tests/support/engine_bus_link.h"
#include "tests/support/simulator_profiles.h"

namespace {

constexpr std::uint16_t kBenchKey = 0x5A3C;  // the bench's own key, shared with its simulator

ProfileData BenchProfiles() { return test::SimulatorProfiles(kBenchKey, "BENCH", {0x01, 0x02, 0x03, 0x04}, "BNCH"); }

sim::ControllerConfig BenchController() {
  sim::ControllerConfig c = bench::BenchNode("BENCH TRACTION");
  c.hourMeter = 1234;
  c.alarm = 0;
  return c;
}

// The PC side, counting the frames it sends and receives.
class PcSide {
 public:
  explicit PcSide(const std::string& bus) {
    // The front end's receive thread waits on its adapter the same way.
    link_.Start(
        bench::OpenBenchPeer(bus), [this](const CanFrame&) { sent_.fetch_add(1); },
        [this](const CanFrame&) { received_.fetch_add(1); });
  }
  // Waits until no frame has moved for 20 ms: every reply to what was sent is in.
  void WaitQuiet() {
    std::uint64_t last = ~0ull;
    for (;;) {
      const std::uint64_t now = sent_.load() + received_.load();
      if (now == last) return;
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::atomic<std::uint64_t> sent_{0}, received_{0};
  test::EngineBusLink link_{std::chrono::milliseconds(50)};
};

bool Idle() { return bench::EngineIdle(); }

void PrepareConnection() {
  bench::ResetBenchEngine();
  bench::SelectBenchNode(BenchProfiles(), kBenchKey);
  Access.Profile.RemoteRequestId = 0x7E0;
}

}  // namespace

int main(int argc, char** argv) {
  int idleSeconds = 10, runs = 5;
  bench::Args("engine_bench [--runs N] [--seconds N]",
              "The connection engine against the simulated controller: Start to idle, and a connected idle engine.")
      .Number("--runs", runs, 1, 1000, "connections to time (default 5)")
      .Number("--seconds", idleSeconds, 1, 3600, "how long to measure the idle engine (default 10)")
      .Parse(argc, argv);
  const bench::EngineBench setup(argc, argv, "engine-bench", BenchProfiles(), BenchController());
  if (!setup.Up()) return 2;
  const std::string& bus = setup.Bus();
  std::int32_t idealTicks = 0;
  {
    PcSide pc(bus);

    // The ideal: one tick at a time, each after the bus has gone quiet.
    PrepareConnection();
    SetEngineRunningProbe([] { return true; });
    engine::StartConnection(nullptr);
    while (!Idle() && idealTicks < 10000) {
      engine::Tick();
      ++idealTicks;
      pc.WaitQuiet();
    }
    if (!Idle()) {
      std::fprintf(stderr, "the ideal run did not reach idle\n");
      return 2;
    }

    // The real runs: the engine on its timer thread.
    os::TimerThread timer(true);
    timer.Interval = 10;
    std::vector<double> ratios, measuredRatios, periods, startTimes;
    std::vector<std::uint64_t> realTicks;
    double startAt = 0, idleAt = 0;
    std::vector<double> eventTimes;
    bool measuringStart = false;
    QEventLoop* loop = nullptr;
    timer.SetOnTimer([&](os::TimerThread*) {
      eventTimes.push_back(os::NowTicks());
      engine::Tick();
      if (measuringStart && Idle()) {
        idleAt = os::NowTicks();
        measuringStart = false;
        if (loop) loop->quit();
      }
    });
    SetEngineRunningProbe(nullptr);
    for (int run = 0; run < runs; ++run) {
      PrepareConnection();
      SetEngineRunningProbe([] { return true; });
      EngineViewHooks().SetEngineRunning = [&timer](bool on) { timer.SetRunning(on ? 1 : 0); };
      eventTimes.clear();
      measuringStart = true;
      QEventLoop startLoop;
      loop = &startLoop;
      startAt = os::NowTicks();
      engine::StartConnection(nullptr);
      QTimer::singleShot(20000, &startLoop, &QEventLoop::quit);
      startLoop.exec();
      loop = nullptr;
      if (measuringStart) {
        std::fprintf(stderr, "run %d did not reach idle\n", run + 1);
        return 2;
      }
      const std::uint64_t ticks = engine::TicksSinceStart;
      // Tick period over the run: from the first to the last event.
      const double period =
          eventTimes.size() > 1 ? (eventTimes.back() - eventTimes.front()) / double(eventTimes.size() - 1) : 10.0;
      const double elapsed = idleAt - startAt;
      ratios.push_back(elapsed / (idealTicks * double(timer.Interval.load())));
      measuredRatios.push_back(elapsed / (idealTicks * period));
      periods.push_back(period);
      startTimes.push_back(elapsed * os::kTickSeconds * 1e3);
      realTicks.push_back(ticks);
      if (run + 1 < runs) timer.SetRunning(0);
    }

    // Connected and idle: the engine keeps polling the alarm, with its
    // time-outs calibrated every 100 ms as the main window does.
    QTimer calibration;
    QObject::connect(&calibration, &QTimer::timeout,
                     [] { engine::CalibrateTimeouts(CallsPer100ms.exchange(0), false); });
    calibration.start(100);
    const double cpuStart = bench::ProcessCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    const std::uint64_t ticksBefore = engine::TicksSinceStart;
    QEventLoop idleLoop;
    QTimer::singleShot(idleSeconds * 1000, Qt::PreciseTimer, &idleLoop, &QEventLoop::quit);
    idleLoop.exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = bench::ProcessCpuSeconds() - cpuStart;
    const std::uint64_t idleTicks = engine::TicksSinceStart - ticksBefore;
    const bool stillIdle = Idle();
    calibration.stop();

    // The same timer thread with an empty event, for comparison: what the
    // engine itself adds to the cost of its timer.
    timer.SetOnTimer([](os::TimerThread*) {});
    const double emptyCpuStart = bench::ProcessCpuSeconds();
    const auto emptyWallStart = std::chrono::steady_clock::now();
    QEventLoop emptyLoop;
    QTimer::singleShot(idleSeconds * 1000, Qt::PreciseTimer, &emptyLoop, &QEventLoop::quit);
    emptyLoop.exec();
    const double emptyShare = 100.0 * (bench::ProcessCpuSeconds() - emptyCpuStart) /
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - emptyWallStart).count();
    timer.SetRunning(0);
    timer.SetOnTimer(nullptr);

    const std::vector<double> byRun = ratios;
    const double worst = bench::Worst(ratios, bench::Better::Lower);
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    std::sort(measuredRatios.begin(), measuredRatios.end());
    const double cpuShare = 100.0 * cpu / wall;
    std::printf("connection engine against the simulated controller (child process), load average %.1f on %u cores\n",
                bench::LoadAverage(), std::thread::hardware_concurrency());
    std::printf("  ideal sequence:        %d ticks (every reply by the next tick)\n", idealTicks);
    for (std::size_t i = 0; i < startTimes.size(); ++i)
      std::printf("  run %zu: start to idle  %.1f ms in %llu ticks, tick period %.2f ms (nominal %.2f), ratio %.3f\n",
                  i + 1, startTimes[i], static_cast<unsigned long long>(realTicks[i]),
                  periods[i] * os::kTickSeconds * 1e3, double(timer.Interval.load()) * os::kTickSeconds * 1e3, byRun[i]);
    std::printf("  start to idle ratio:   worst %.3f over the nominal tick (target <= 1.2 in every run%s), median %.3f;\n"
                "                         median %.3f over the measured tick\n",
                worst, worst <= 1.2 ? "" : ", MISSED", median, measuredRatios[measuredRatios.size() / 2]);
    std::printf("  connected and idle:    %.2f %% of one core over %.1f s, %llu ticks%s (target < 2 %%)\n", cpuShare,
                wall, static_cast<unsigned long long>(idleTicks), stillIdle ? "" : ", CONNECTION LOST");
    std::printf("  empty timer event:     %.2f %% of one core (the timer thread alone; the engine adds %.2f %%)\n",
                emptyShare, cpuShare - emptyShare);
    const bool met = worst <= 1.2 && cpuShare < 2.0 && stillIdle;
    std::printf("  %s\n", met ? "targets met" : "TARGETS NOT MET");
    return met ? 0 : 1;
  }
}
