// The parameter list read against the simulated controller on a virtual bus:
// 300 generated parameters (six menus, kinds 1, 2, 4, 5 and 8, names read
// from the controller), the engine on its timer thread at the program's
// interval (10 ticks, 8.64 ms).
//
// Figure: wall time from the request until the list is complete, divided by
// (requests the engine sent x the measured tick period). Target <= 1.05: one
// request per tick, none wasted. The requests the engine sent are also set
// against the count the read's sequence gives for this dictionary; segment
// requests of the texts, which the receive path sends within the tick, are
// reported apart.
//
// The simulated controller runs in a child process. Arguments: [--runs N,
// default 2] [--interval TICKS, default 10]

#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/access/access_rules.h"
#include "core/access/client_profiles.h"
#include "core/can/front_end.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_cache_seams.h"
#include "core/engine/parameter_editing.h"
#include "core/engine/parameter_operations.h"
#include "core/engine/parameter_view.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "platform/canbus/bus.h"
#include "platform/os/ticks.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/application.h"
#include "sim/simulator.h"
#include "perf/support/forked_simulator.h"
#include "tests/support/engine_bus_link.h"
#include "tests/support/simulator_profiles.h"

namespace {

constexpr std::uint16_t kBenchKey = 0x3C5A;  // the bench's own key, shared with its simulator
constexpr int kParameters = 300;

ProfileData BenchProfiles() { return test::SimulatorProfiles(kBenchKey, "BENCH", {0x05, 0x06, 0x07, 0x08}, "BNCH"); }

sim::ControllerConfig BenchController() {
  sim::ControllerConfig c;
  c.name = "BENCH TRACTION";
  c.node = 5;
  c.subNode = 2;
  c.capabilities = 0x0010;
  c.parameters.emplace();
  c.parameters->menus = {"DRIVE", "OPTIONS", "MODEL", "ADJUST", "SPECIAL", "HARDWARE"};
  c.parameters->parameters = sim::GenerateParameters(kParameters);
  return c;
}

// Requests the read's sequence gives for the bench's dictionary (capability
// 0x10 only: no value texts, no extended descriptions).
int SequenceRequests(const sim::ControllerConfig& c) {
  int n = 1 + static_cast<int>(std::min<std::size_t>(c.parameters->menus.size(), 15)) + 1;
  for (const sim::SimParameter& p : c.parameters->parameters) {
    n += 1;      // descriptor 8(n)
    n += 2;      // 9(11), 9(12)
    if (p.kind == 4 || p.kind == 9 || p.kind == 8) n += 1;  // 9(13) or 9(14)
    if (p.acquire != 2) n += p.kind == 7 ? 2 * static_cast<int>(p.table.size()) : 2;  // 9(1), 9(2)
    n += 1;      // 9(10): named by the controller
  }
  return n;
}

// Requests the engine sent (on the user-interface thread) and the name
// segments the receive path asked for.
std::atomic<std::uint64_t> engineRequests{0}, segmentRequests{0};

bool Idle() { return ConnectionState.load() == kStateIdle && ControllerConnected.load() != 0; }
bool ListDone() { return Idle() && CurrentOperation.load() == Op::None && ParametersLoaded.load() != 0; }

void PrepareConnection() {
  ResetEngineStateForTesting();
  ResetEngineRecordsForTesting();
  ResetReplyProcessorForTesting();
  engine::ResetConnectionEngineForTesting();
  engine::InstallParameterOperations();
  Profiles.Codes = BenchProfiles().Codes;
  for (auto& k : Access.HandshakeKeys) k.store(kBenchKey);
  Access.TopKeyLevel.store(5);
  SelectedNode = 5;
  SelectedSubNode = 2;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int runs = 2, interval = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs") runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--interval") interval = std::max(1, std::atoi(argv[++i]));
  }
  const std::string bus = "vbus:parameter-bench-" + std::to_string(getpid());
  bench::ForkedSimulator simulator;
  if (!simulator.Start(bus, BenchProfiles(), BenchController())) {
    std::fprintf(stderr, "the simulated controller did not start\n");
    return 2;
  }
  ui::Application app(argc, argv);
  CanFrontEnd::AdapterOpen.store(1);
  const int expected = SequenceRequests(BenchController());
  bool met = true;
  {
    test::EngineBusLink pc(std::chrono::milliseconds(50));
    const std::thread::id uiThread = std::this_thread::get_id();
    pc.Start(bench::OpenBenchPeer(bus), [uiThread](const CanFrame&) {
      (std::this_thread::get_id() == uiThread ? engineRequests : segmentRequests).fetch_add(1);
    });
    os::TimerThread timer(true);
    timer.Interval = interval;
    std::vector<double> eventTimes;
    bool reading = false;
    double startAt = 0, doneAt = 0;
    QEventLoop* loop = nullptr;
    timer.SetOnTimer([&](os::TimerThread*) {
      if (reading) eventTimes.push_back(os::NowTicks());
      engine::Tick();
      if (loop && ((!reading && Idle()) || (reading && ListDone()))) {
        if (reading) doneAt = os::NowTicks();
        loop->quit();
      }
    });
    std::printf("parameter list read of %d parameters against the simulated controller (child process)\n",
                kParameters);
    std::printf("  the read's sequence:  %d requests\n", expected);
    for (int run = 0; run < runs; ++run) {
      PrepareConnection();
      SetEngineRunningProbe([] { return true; });
      EngineViewHooks().SetEngineRunning = [&timer](bool on) { timer.SetRunning(on ? 1 : 0); };
      // Connect first (not measured).
      QEventLoop connectLoop;
      loop = &connectLoop;
      engine::StartConnection(nullptr);
      QTimer::singleShot(20000, &connectLoop, &QEventLoop::quit);
      connectLoop.exec();
      if (!Idle()) {
        std::fprintf(stderr, "run %d did not connect\n", run + 1);
        return 2;
      }
      // The read.
      QEventLoop readLoop;
      loop = &readLoop;
      eventTimes.clear();
      engineRequests = 0;
      segmentRequests = 0;
      startAt = os::NowTicks();
      reading = true;
      paredit::AskParameterList();
      QTimer::singleShot(600000, &readLoop, &QEventLoop::quit);
      readLoop.exec();
      reading = false;
      loop = nullptr;
      timer.SetRunning(0);
      if (!ListDone()) {
        std::fprintf(stderr, "run %d did not finish the read\n", run + 1);
        return 2;
      }
      // The alarm poll may slip in once the read is over; it is not part of it.
      const std::uint64_t sent = engineRequests.load();
      const double period =
          eventTimes.size() > 1 ? (eventTimes.back() - eventTimes.front()) / double(eventTimes.size() - 1) : interval;
      const double elapsed = doneAt - startAt;
      const double ratio = elapsed / (double(sent) * period);
      std::printf("  run %d: %.2f s, %llu requests by the engine (+%llu segment requests), %d records, "
                  "tick period %.2f ms, ratio %.3f (target <= 1.05)\n",
                  run + 1, elapsed * os::kTickSeconds, static_cast<unsigned long long>(sent),
                  static_cast<unsigned long long>(segmentRequests.load()), ParameterCount,
                  period * os::kTickSeconds * 1e3, ratio);
      met = met && ratio <= 1.05 && static_cast<int>(sent) == expected && ParameterCount == kParameters;
    }
    timer.SetOnTimer(nullptr);
  }
  std::printf("  %s\n", met ? "targets met" : "TARGETS NOT MET");
  CanFrontEnd::AdapterOpen.store(0);
  simulator.Stop();
  return met ? 0 : 1;
}
