#pragma once
// What the engine benchmarks share: their arguments, the set-up before they
// measure, the simulated controller (with generated parameters where they
// read a list), the engine set back and pointed at it, and the engine ticked
// on the bench's timer thread while the user-interface thread waits for the
// connection or a list read to finish. Header-only.

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/access/access_rules.h"
#include "core/can/front_end.h"
#include "foundation/client_profiles.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_editing.h"
#include "core/engine/reply_processor.h"
#include "core/engine/main_globals.h"
#include "perf/support/bench_application.h"
#include "perf/support/bench_args.h"
#include "perf/support/forked_simulator.h"
#include "platform/os/ticks.h"
#include "platform/os/timer_thread.h"
#include "sim/simulator.h"
#include "tests/support/engine_bus_link.h"

namespace bench {

struct RunsAndInterval {
  int runs = 2;
  int interval = 10;  // engine timer ticks
};

// [--runs N] [--interval TICKS]; --help and unknown arguments as Args has them.
inline RunsAndInterval ParseRunsAndInterval(int argc, char** argv, const char* name, const char* about) {
  RunsAndInterval args;
  Args(std::string(name) + " [--runs N] [--interval TICKS]", about)
      .Number("--runs", args.runs, 1, 1000, "reads to time (default 2)")
      .Number("--interval", args.interval, 1, 1000, "the engine's timer interval in ticks of 0.864 ms (default 10)")
      .Parse(argc, argv);
  return args;
}

// What an engine bench's main sets up before it measures, in this order: its
// temporary folder, the simulated controller in a child process on a private
// bus (forked before the bench starts a thread), the application and the front end's adapter marked open until the
// end. Up() is false, and said on stderr, when the controller did not come up.
class EngineBench {
 public:
  EngineBench(int& argc, char** argv, const char* name, const ProfileData& profiles,
              const sim::ControllerConfig& controller)
      : folder_(name), bus_(PrivateBus(name)), up_(simulator_.Start(bus_, profiles, controller)),
        app_(argc, argv) {
    CanFrontEnd::AdapterOpen.store(1);
  }
  ~EngineBench() { CanFrontEnd::AdapterOpen.store(0); }
  EngineBench(const EngineBench&) = delete;
  EngineBench& operator=(const EngineBench&) = delete;

  bool Up() const { return up_; }
  const std::string& Bus() const { return bus_; }
  const TempFolder& Folder() const { return folder_; }

 private:
  TempFolder folder_;
  std::string bus_;
  ForkedSimulator simulator_;
  bool up_;
  BenchApplication app_;
};

// Node 5.2 with capability 0x10: what every engine bench's controller starts from.
inline sim::ControllerConfig BenchNode(const char* name) {
  sim::ControllerConfig c;
  c.name = name;
  c.node = 5;
  c.subNode = 2;
  c.capabilities = 0x0010;
  return c;
}

// Node 5.2 with `count` generated parameters in six menus.
inline sim::ControllerConfig GeneratedParameterController(const char* name, int count) {
  sim::ControllerConfig c = BenchNode(name);
  c.parameters.emplace();
  c.parameters->menus = {"DRIVE", "OPTIONS", "MODEL", "ADJUST", "SPECIAL", "HARDWARE"};
  c.parameters->parameters = sim::GenerateParameters(count);
  return c;
}

// The engine's state as at program start, before a bench connects again.
inline void ResetBenchEngine() {
  ResetEngineStateForTesting();
  ResetEngineRecordsForTesting();
  ResetReplyProcessorForTesting();
  engine::ResetConnectionEngineForTesting();
}

// The simulated controller's codes and key at the top level, node 5.2 selected.
inline void SelectBenchNode(const ProfileData& profiles, std::uint16_t key) {
  Profiles.Codes = profiles.Codes;
  for (auto& k : Access.HandshakeKeys) k.store(key);
  Access.TopKeyLevel.store(5);
  SelectedNode = 5;
  SelectedSubNode = 2;
}

inline bool EngineIdle() { return ConnectionState.load() == kStateIdle && ControllerConnected.load() != 0; }

// Requests the engine sent (on the user-interface thread) and the segment
// requests the receive path sent within a tick.
struct RequestCounts {
  std::atomic<std::uint64_t> engine{0}, segments{0};
};

// Starts `pc` on the bench's bus peer, counting what goes out into `counts`.
inline void StartCountingLink(test::EngineBusLink& pc, const std::string& bus, RequestCounts& counts) {
  const std::thread::id uiThread = std::this_thread::get_id();
  pc.Start(OpenBenchPeer(bus), [uiThread, &counts](const CanFrame&) {
    (std::this_thread::get_id() == uiThread ? counts.engine : counts.segments).fetch_add(1);
  });
}

// The engine's tick on `timer`; the user-interface thread waits in an event
// loop that the tick ends once the engine is idle (connecting) or the read is
// done (reading). The read's tick times give the timer's measured period.
class EngineOnTimer {
 public:
  EngineOnTimer(os::TimerThread& timer, int interval, bool (*readDone)())
      : timer_(timer), interval_(interval), readDone_(readDone) {
    timer_.SetOnTimer([this](os::TimerThread*) {
      if (reading_) eventTimes_.push_back(os::NowTicks());
      engine::Tick();
      if (loop_ && ((!reading_ && EngineIdle()) || (reading_ && readDone_()))) {
        if (reading_) doneAt_ = os::NowTicks();
        loop_->quit();
      }
    });
  }
  EngineOnTimer(const EngineOnTimer&) = delete;
  EngineOnTimer& operator=(const EngineOnTimer&) = delete;
  ~EngineOnTimer() { timer_.SetOnTimer(nullptr); }

  // Starts the connection on the timer and waits up to 20 s for it; true
  // when the engine is idle.
  bool Connect() {
    SetEngineRunningProbe([] { return true; });
    EngineViewHooks().SetEngineRunning = [&timer = timer_](bool on) { timer.SetRunning(on ? 1 : 0); };
    QEventLoop connectLoop;
    loop_ = &connectLoop;
    engine::StartConnection(nullptr);
    QTimer::singleShot(20000, &connectLoop, &QEventLoop::quit);
    connectLoop.exec();
    return EngineIdle();
  }

  // Asks for the parameter list (`beforeStart` runs just ahead of the clock)
  // and waits up to 600 s for it.
  template <typename BeforeStart>
  void Read(BeforeStart beforeStart) {
    QEventLoop readLoop;
    loop_ = &readLoop;
    eventTimes_.clear();
    beforeStart();
    startAt_ = os::NowTicks();
    reading_ = true;
    paredit::AskParameterList();
    QTimer::singleShot(600000, &readLoop, &QEventLoop::quit);
    readLoop.exec();
    reading_ = false;
    loop_ = nullptr;
  }

  // Of the last read: ticks from the request until it was done, and the
  // timer's measured period in ticks (the interval when too few ticks).
  double Elapsed() const { return doneAt_ - startAt_; }
  double Period() const {
    return eventTimes_.size() > 1 ? (eventTimes_.back() - eventTimes_.front()) / double(eventTimes_.size() - 1)
                                  : interval_;
  }

 private:
  os::TimerThread& timer_;
  int interval_;
  bool (*readDone_)();
  std::vector<double> eventTimes_;
  bool reading_ = false;
  double startAt_ = 0, doneAt_ = 0;
  QEventLoop* loop_ = nullptr;
};

}  // namespace bench
