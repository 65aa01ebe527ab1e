// The remote protocol's parameter list read against the simulated controller
// on a virtual bus: 150 parameters in six menus (codes below and above 160,
// so some names are asked with "A"; every seventh parameter asks to store, so
// the request behind it waits for an "O"), at 500 and 125 kbit/s. The three
// timers of the protocol are the main window's own (5 ms, 5 ms, 500 ms), the
// ready frame reaches TxTimer through the hand-off to the user-interface
// thread, as in the program.
//
// Figure: wall time from the request until the list is complete, set against
// the baseline: per message the larger of its wire time (its five segments
// and the reply's) and the timers' own pacing, 25 ms (four 5 ms gaps between
// its segments and one 5 ms timer period for the reply). The wire time of the
// segments lies inside the gaps, so the two do not add. Target <= 1.1.
//
// The simulated controllers run in a child process each. Arguments: [--runs
// N, default 2]

#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/access/access_rules.h"
#include "foundation/client_profiles.h"
#include "core/can/front_end.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_editing.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/remote/remote_frames.h"
#include "core/remote/remote_session.h"
#include "core/remote/remote_transport.h"
#include "platform/ui/form_timer.h"
#include "core/engine/main_globals.h"
#include "core/engine/param_form_commands.h"
#include "platform/ui/form_timer.h"
#include "core/engine/main_globals.h"
#include "core/engine/param_form_commands.h"
#include "perf/support/bench_application.h"
#include "perf/support/bench_args.h"
#include "perf/support/forked_simulator.h"
#include "platform/canbus/bus.h"
#include "platform/os/timer_thread.h"
#include "platform/ui/application.h"
#include "platform/ui/ui_handoff.h"
#include "sim/simulator.h"
#include "tests/support/engine_bus_link.h"
#include "tests/support/remote_protocol_reset.h"
#include "tests/support/simulator_profiles.h"

namespace {

constexpr std::uint16_t kRemoteBenchKey = 0x3C5A;
constexpr std::uint32_t kRemoteBenchRequestId = 0x7E0;
constexpr std::uint32_t kRemoteBenchReplyId = 0x7E8;
constexpr const char* kRemoteBenchLogin = "BENCH-LOGIN";
constexpr std::uint8_t kRemoteBenchNotAvailable = 0xEE;
constexpr int kRemoteBenchParameters = 150;
constexpr double kStepSeconds = 0.025;  // four segment gaps and one timer period
constexpr double kTarget = 1.1;

ProfileData RemoteBenchProfiles() {
  ProfileData data = test::SimulatorProfiles(kRemoteBenchKey, "BENCH", {0x05, 0x06, 0x07, 0x08}, "BNCH");
  for (ClientProfile& p : data.ClientProfileTable) {
    p.AccessTextLow = kRemoteBenchLogin;
    p.NotAvailableCode = kRemoteBenchNotAvailable;
  }
  return data;
}

sim::ControllerConfig RemoteBenchController(std::uint32_t bitRate) {
  sim::ControllerConfig c;
  c.name = "BENCH REMOTE";
  c.node = 5;
  c.subNode = 2;
  c.bitRate = bitRate;
  sim::ControllerConfig::RemoteProtocol remote;
  remote.only = true;
  c.remote = remote;
  sim::RemoteParameterSim table;
  constexpr std::uint8_t kMenus[] = {0, 1, 2, 3, 131, 129};
  for (int i = 0; i < kRemoteBenchParameters; ++i) {
    sim::RemoteParameterSim::Param p;
    p.menu = kMenus[i % 6];
    p.code = static_cast<std::uint8_t>(i % 4 == 3 ? 160 + i % 90 : i % 150);
    p.name = "BENCH " + std::to_string(i);
    p.kind = i % 5 == 4 ? 4 : 2;
    p.valueClass = 0x55;
    p.scale = 255;
    p.value = p.stored = static_cast<std::uint8_t>(i);
    if (p.kind == 4) {
      p.value = p.stored = 1;
      p.maximum = 3;
    }
    if (i % 7 == 6) p.marker = 0x55;
    table.params.push_back(p);
  }
  c.remoteParameters = table;
  return c;
}

// The frames of the read, and the baseline built message by message: a
// message runs from its segment 0 to the next message's.
class Counts {
 public:
  explicit Counts(std::uint32_t bitRate) : bitRate_(bitRate) {}
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    segments_ = replySegments_ = bits_ = messageBits_ = 0;
    baseline_ = 0;
  }
  void Sent(const CanFrame& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (f.data[1] == 0 && segments_ > 0) CloseMessage();
    ++segments_;
    Add(f);
  }
  void Received(const CanFrame& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++replySegments_;
    Add(f);
  }
  struct Figures {
    std::uint64_t segments, replySegments;
    double wire, baseline;
  };
  // At the end of the read: the last message closed.
  Figures Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (segments_ > 0) CloseMessage();
    return {segments_, replySegments_, double(bits_) / bitRate_, baseline_};
  }

 private:
  static int FrameBitCount(const CanFrame& f) { return 44 + 8 * f.length; }
  void Add(const CanFrame& f) {
    bits_ += static_cast<std::uint64_t>(FrameBitCount(f));
    messageBits_ += static_cast<std::uint64_t>(FrameBitCount(f));
  }
  void CloseMessage() {
    baseline_ += std::max(double(messageBits_) / bitRate_, kStepSeconds);
    messageBits_ = 0;
  }

  const std::uint32_t bitRate_;
  std::mutex mutex_;
  std::uint64_t segments_ = 0, replySegments_ = 0, bits_ = 0, messageBits_ = 0;
  double baseline_ = 0;
};

void PrepareRemote() {
  test::ResetRemoteProtocolForTesting();
  Profiles.Codes = RemoteBenchProfiles().Codes;
  test::SetRemoteAccessForTesting(kRemoteBenchRequestId, kRemoteBenchReplyId, kRemoteBenchNotAvailable,
                                  kRemoteBenchLogin);
  SelectedNode = 5;
  SelectedSubNode = 2;
}

bool RemoteIdle() { return ControllerConnected.load() != 0 && RemoteState == remote::kRemoteIdle; }
bool RemoteListDone() {
  return RemoteIdle() && CurrentOperation.load() == Op::None && PendingRequests.load() == 0 && ParametersLoaded.load();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 2;
  bench::Args("remote_parameter_read_bench [--runs N]",
              "The remote protocol's parameter list read of 150 parameters at 500 and 125 kbit/s.")
      .Number("--runs", runs, 1, 1000, "reads per bit rate (default 2)")
      .Parse(argc, argv);
  bench::TempFolder folder("remote-parameter-read-bench");
  const std::uint32_t rates[] = {500000, 125000};
  bench::ForkedSimulator simulators[2];
  std::string buses[2];
  for (int k = 0; k < 2; ++k) {
    buses[k] = bench::PrivateBus("remote-parameter-bench") + "-" + std::to_string(k);
    if (!simulators[k].Start(buses[k], RemoteBenchProfiles(), RemoteBenchController(rates[k]))) return 2;
  }
  const bench::BenchApplication app(argc, argv);
  CanFrontEnd::AdapterOpen.store(1);

  FormTimer txTimer(nullptr, "TxTimer", 5, false);
  FormTimer rxTimer(nullptr, "RxTimer1", 5, false);
  FormTimer outTimer(nullptr, "OutTimer", 500, false);
  os::TimerThread engineTimer(true);
  engineTimer.Interval = 10;
  QEventLoop* loop = nullptr;
  bool (*done)() = nullptr;
  bool failed = false;
  QObject::connect(&txTimer, &QTimer::timeout, [] { remote::TxTimerTick(); });
  QObject::connect(&outTimer, &QTimer::timeout, [] { remote::OutTimerTick(); });
  QObject::connect(&rxTimer, &QTimer::timeout, [&] {
    remote::RxTimer1Tick();
    if (loop && done && done()) loop->quit();
  });
  engineTimer.SetOnTimer([&](os::TimerThread*) {
    engine::Tick();
    if (loop && done && done()) loop->quit();
  });

  bool met = true;
  std::printf("remote protocol: parameter list read of %d parameters in six menus (child process)\n",
              kRemoteBenchParameters);
  for (int k = 0; k < 2; ++k) {
    PrepareRemote();
    Counts counts(rates[k]);
    test::EngineBusLink pc(std::chrono::milliseconds(50));
    pc.Start(
        bench::OpenBenchPeer(buses[k], rates[k]),
        [&counts](const CanFrame& f) {
          if (f.identifier == kRemoteBenchRequestId && f.data[0] == 4) counts.Sent(f);
        },
        [&counts](const CanFrame& f) {
          if (f.identifier == kRemoteBenchReplyId && f.data[0] == 4) counts.Received(f);
        });
    SetEngineRunningProbe([] { return true; });
    EngineView& v = EngineViewHooks();
    v.SetEngineRunning = [&engineTimer](bool on) { engineTimer.SetRunning(on ? 1 : 0); };
    v.ForceRemoteProt = [] { return true; };
    v.RemoteRequestId = [] { return kRemoteBenchRequestId; };
    v.RxTimer1 = [&rxTimer](bool on) { rxTimer.SetEnabled(on); };
    v.Disconnect = [&failed] { failed = true; };
    RemoteView& r = RemoteViewHooks();
    r.TxTimer = [&txTimer](bool on) { txTimer.SetEnabled(on); };
    r.TxTimerOn = [&txTimer] { return txTimer.Enabled(); };
    r.OutTimer = [&outTimer](bool on) { outTimer.SetEnabled(on); };
    r.CommunicationError = [&failed](std::uint8_t, CanResult) { failed = true; };
    // RxTimer1 stays off until the engine hands over, as in the program.
    ReplyProcessorSeams().RemoteAcknowledged = [&txTimer] { ui::PostToUi([&txTimer] { txTimer.SetEnabled(true); }); };

    QEventLoop connectLoop;
    loop = &connectLoop;
    done = &RemoteIdle;
    engine::StartConnection(nullptr);
    QTimer::singleShot(20000, &connectLoop, &QEventLoop::quit);
    connectLoop.exec();
    if (!RemoteIdle() || failed) {
      std::fprintf(stderr, "%u bit/s: did not connect\n", rates[k]);
      return 2;
    }
    std::printf("  %u kbit/s:\n", rates[k] / 1000);
    for (int run = 0; run < runs; ++run) {
      CancellaParametri();  // every run asks the count and the sizes again
      QEventLoop readLoop;
      loop = &readLoop;
      done = &RemoteListDone;
      counts.Clear();
      MenuToReceive.fill(1);
      const auto start = std::chrono::steady_clock::now();
      PendingRequests.store(PendingRequests.load() | Req::ReadParameterList);
      QTimer::singleShot(600000, &readLoop, &QEventLoop::quit);
      readLoop.exec();
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      loop = nullptr;
      if (!RemoteListDone() || failed) {
        std::fprintf(stderr, "%u bit/s: run %d did not finish the read\n", rates[k], run + 1);
        return 2;
      }
      const Counts::Figures figures = counts.Finish();
      const double messages = static_cast<double>(figures.segments) / 5;
      const double ratio = wall / figures.baseline;
      std::printf("    run %d: %.2f s, %.0f messages, %llu frames (wire %.3f s), baseline %.2f s, "
                  "%.1f ms per message, ratio %.3f (target <= %.1f), %u records, load average %.2f\n",
                  run + 1, wall, messages, static_cast<unsigned long long>(figures.segments + figures.replySegments),
                  figures.wire, figures.baseline, 1000 * wall / messages, ratio, kTarget,
                  static_cast<unsigned>(ParameterCount), bench::LoadAverage());
      met = met && ratio <= kTarget && ParameterCount == kRemoteBenchParameters;
    }
    done = nullptr;
    engineTimer.SetRunning(0);
    txTimer.SetEnabled(false);
    rxTimer.SetEnabled(false);
    outTimer.SetEnabled(false);
    pc.Stop();
  }
  engineTimer.SetOnTimer(nullptr);
  std::printf("  %s\n", met ? "target met" : "TARGET NOT MET");
  CanFrontEnd::AdapterOpen.store(0);
  // The later child holds a copy of the earlier one's pipe: it goes first.
  simulators[1].Stop();
  simulators[0].Stop();
  return met ? 0 : 1;
}
