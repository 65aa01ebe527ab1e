#pragma once
// The engine hands a remote-only simulated controller over to the remote
// protocol on a private bus; the test thread runs the engine's tick and the
// protocol's three timers, a receive thread of the test feeds the frames to
// the reply processor as the front end's would.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/access/access_rules.h"
#include "core/can/front_end.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/remote/remote_frames.h"
#include "core/remote/remote_session.h"
#include "core/remote/remote_transport.h"
#include "core/engine/main_globals.h"
#include "sim/simulator.h"
#include "tests/support/engine_bus_link.h"
#include "tests/support/private_bus.h"
#include "tests/support/remote_protocol_reset.h"
#include "tests/support/simulator_profiles.h"

namespace test {

class RemoteBusTest : public testing::Test {
 protected:
  static constexpr std::uint32_t kBusRequestId = 0x7E0;
  static constexpr std::uint32_t kBusReplyId = 0x7E8;
  static constexpr const char* kBusLogin = "TEST-LOGIN";  // the test profile's own
  static constexpr std::uint8_t kBusNotAvailable = 0xEE;
  // The out timer's period in steps of at least a millisecond: counted like
  // the other timers, so a test thread that a busy machine holds up does not
  // see the period pass in one step. The program's own 500 ms: a shorter one
  // would ask the reconnect question where the program, with a controller
  // (or receive thread) held up for a second, would not.
  static constexpr int kOutTimerSteps = 500;

  // Each test program names its own bus.
  explicit RemoteBusTest(const std::string& busName = "remote-diag") : bus{busName} {}

  static std::atomic<bool>& EngineRunning() {
    static std::atomic<bool> running{false};
    return running;
  }

  void SetUp() override {
    ResetRemoteProtocolForTesting();
    SetRemoteAccessForTesting(kBusRequestId, kBusReplyId, kBusNotAvailable, kBusLogin);
    CanFrontEnd::AdapterOpen.store(1);
    ReplyTimeoutTicks = 20;
    IdlePollTicks = 200;
    EngineRunning() = false;
    SetEngineRunningProbe([] { return EngineRunning().load(); });
    ReplyProcessorSeams().RemoteAcknowledged = [this] { txOn.store(true); };

    EngineView& v = EngineViewHooks();
    v.WarningBox = [this](const std::string& t) { boxes.push_back(t); };
    v.RemoteRequestId = [] { return kBusRequestId; };
    v.RxTimer1 = [this](bool on) { rxOn = on; };
    v.SetEngineRunning = [](bool run) { EngineRunning() = run; };
    v.Disconnect = [this] { Disconnected(1000); };

    RemoteView& r = RemoteViewHooks();
    r.TxTimer = [this](bool on) { txOn.store(on); };
    r.TxTimerOn = [this] { return txOn.load(); };
    r.OutTimer = [this](bool on) {
      outOn = on;
      outSteps = 0;  // switching on starts a new period
    };
    r.CommunicationError = [this](std::uint8_t level, CanResult code) { Disconnected(level * 1000 + code); };
    r.ShowReconnectPrompt = [this] { ++prompts; };
  }

  void TearDown() override {
    link_.Stop();
    simulator.Stop();
    CanFrontEnd::AdapterOpen.store(0);
    RemoteReplyIdentifier.store(0);
    Access.Reset();
    ResetRemoteProtocolForTesting();
    SelectedNode = SelectedSubNode = 0;
  }

  // What CanFrontEnd::CommunicationError does to what the test watches.
  void Disconnected(int what) {
    errors.push_back(what);
    EngineRunning() = false;
    txOn = false;
    outOn = false;
    rxOn = false;
    ConnectionState.store(kStateStartConnection);
    ResetConnectionVariables();
  }

  static sim::ControllerConfig RemoteOnlyController() {
    sim::ControllerConfig c;
    c.name = "SIM REMOTE";
    c.node = 5;
    c.subNode = 2;
    c.nominalVoltage = 48;
    c.nominalCurrent = 300;
    c.hourMeter = 1234;
    sim::ControllerConfig::RemoteProtocol remote;
    remote.only = true;
    c.remote = remote;
    return c;
  }

  void Start(const sim::ControllerConfig& config) {
    ProfileData profiles = SimulatorProfiles(0x1021, "TEST", {0x11, 0x22, 0x33, 0x44}, "TEST");
    for (ClientProfile& p : profiles.ClientProfileTable) {
      p.AccessTextLow = kBusLogin;
      p.NotAvailableCode = kBusNotAvailable;
    }
    simulator.SetProfileData(profiles);
    std::string error;
    ASSERT_GE(simulator.AddController(config, &error), 0) << error;
    ASSERT_TRUE(simulator.Start(bus.Name(), &error)) << error;
    auto peer = bus.Peer(config.bitRate);
    ASSERT_TRUE(peer);
    link_.Start(std::move(peer), {}, [this](const CanFrame& f) {
      if (f.identifier != kBusReplyId) return;
      if (f.length >= 1 && f.data[0] == 2) ++readyFramesTaken;
      {
        std::lock_guard lock(takenMutex_);
        ++replyFramesTaken_;
      }
      takenChanged_.notify_all();
    });
    SelectedNode = static_cast<std::uint8_t>(config.node);
    SelectedSubNode = static_cast<std::uint8_t>(config.subNode);
    ASSERT_TRUE(engine::StartConnection(nullptr));
  }

  // One millisecond of the program: the engine's tick while it runs, the
  // protocol's timers while they are on.
  void Step() {
    if (EngineRunning()) engine::Tick();
    if (txOn) remote::TxTimerTick();
    if (rxOn) remote::RxTimer1Tick();
    if (outOn && ++outSteps >= kOutTimerSteps) {
      outSteps = 0;
      remote::OutTimerTick();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  template <typename Pred>
  bool RunUntil(Pred done) {
    return RunUntil(done, runDeadline);
  }
  template <typename Pred>
  bool RunUntil(Pred done, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      Step();
      if (done()) return true;
    }
    return false;
  }

  // Frames on the reply identifier the receive thread has passed to the
  // reply processor, and a wait (without running the program) for a count.
  int ReplyFramesTaken() {
    std::lock_guard lock(takenMutex_);
    return replyFramesTaken_;
  }
  bool WaitReplyFramesTaken(int count) {
    std::unique_lock lock(takenMutex_);
    return takenChanged_.wait_for(lock, std::chrono::seconds(10), [&] { return replyFramesTaken_ >= count; });
  }

  bool Connected() const { return ControllerConnected.load() && RemoteState == remote::kRemoteIdle; }
  // Idle again with no operation: the controller is being polled.
  bool Idle() const { return Connected() && CurrentOperation.load() == Op::None && PendingRequests.load() == 0; }
  // How often the controller took `command`.
  std::uint32_t Commands(std::uint8_t command) const {
    const sim::NodeState state = simulator.State(0);
    const auto it = state.remote.commands.find(command);
    return it == state.remote.commands.end() ? 0 : it->second;
  }
  sim::RemoteDiagnosticsRecord Written() const { return simulator.State(0).remote.diagnostics; }

  PrivateBus bus;
  sim::Simulator simulator;
  std::atomic<bool> txOn{false};
  // As in the program, RxTimer1 runs only from the engine's hand-over on.
  bool rxOn = false, outOn = false;
  int outSteps = 0;
  std::vector<std::string> boxes;
  std::vector<int> errors;
  int prompts = 0;
  // Ready frames the receive thread has passed to the reply processor.
  std::atomic<int> readyFramesTaken{0};
  // How long RunUntil waits when not told.
  std::chrono::seconds runDeadline{30};

 private:
  EngineBusLink link_;
  std::mutex takenMutex_;
  std::condition_variable takenChanged_;
  int replyFramesTaken_ = 0;
};

}  // namespace test
