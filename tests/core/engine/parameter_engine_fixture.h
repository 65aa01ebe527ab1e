#pragma once
// The connection engine's parameter operations against the simulated
// controller on a private bus: the test thread ticks the engine, a receive
// thread of the test feeds every frame to the reply processor (as the front
// end's does), and the windows are stand-ins that record what the engine
// shows. Every request the PC sends is recorded with the tick it left in.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/access/access_rules.h"
#include "foundation/client_profiles.h"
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
#include "core/engine/request_secrets.h"
#include "core/remote/remote_frames.h"
#include "core/engine/main_globals.h"
#include "foundation/file_params.h"
#include "sim/simulator.h"
#include "tests/support/engine_bus_link.h"
#include "tests/support/private_bus.h"
#include "tests/support/saved_state.h"
#include "tests/support/simulator_profiles.h"

namespace partest {

inline std::atomic<bool> g_running{false};

struct SentRequest {
  std::uint64_t tick = 0;  // the test's tick count when it left
  CanFrame frame;
  std::uint16_t Index() const { return static_cast<std::uint16_t>(frame.data[1] | frame.data[2] << 8); }
  std::uint8_t Sub() const { return frame.data[3]; }
};

class ParameterEngine : public testing::Test {
 protected:
  static constexpr std::uint16_t kKey = 0x1021;

  void SetUp() override {
    ResetEngineStateForTesting();
    ResetEngineRecordsForTesting();
    ResetReplyProcessorForTesting();
    ResetRequestBuilderForTesting();
    engine::ResetConnectionEngineForTesting();
    engine::InstallParameterOperations();
    ResetParameterViewForTesting();
    ResetParameterCacheSeamsForTesting();
    ResetParameterEditingForTesting();
    ResetRemoteFrames();
    FileParams.clear();
    savedCodes_ = Profiles.Codes;
    savedSecrets_ = CurrentRequestSecrets();
    Profiles.Codes = test::SimulatorProfiles(kKey, "TEST", {0x11, 0x22, 0x33, 0x44}, "TEST").Codes;
    for (auto& k : Access.HandshakeKeys) k.store(kKey);
    Access.TopKeyLevel.store(5);
    CanFrontEnd::AdapterOpen.store(1);
    ReplyTimeoutTicks = 2500;  // over 5 s (a tick every 2 ms): a busy machine can starve the node for a second
    IdlePollTicks = 200;
    LongWaitTicks = 800;
    g_running = false;
    SetEngineRunningProbe([] { return g_running.load(); });

    EngineView& v = EngineViewHooks();
    v.WarningBox = [this](const std::string& text) { warnings.push_back(text); };
    v.MessageWindow = [this](const std::string& text, const std::string&) { messages.push_back(text); };
    v.SetEngineRunning = [](bool run) { g_running = run; };
    v.OkPulsanti = [this](bool all) { okPulsanti.push_back(all); };
    v.RestoreEditedParameter = [this] { ++restores; };
    v.Disconnect = [this] {
      g_running = false;
      ++disconnects;
    };
    ParameterView& p = ParameterViewHooks();
    p.ScriviParametri_corvan = [this](bool defer) { grids.push_back(defer); };
    p.SetGridValue = [this](int tab, int row, const std::string& text) { cells.push_back({tab, row, text}); };
    p.CommLabel = [this](const std::string& text) { commLabel = text; };
    p.KoPulsanti = [this] { ++koPulsanti; };
    p.LabelChk = [this](const std::string& text) { labelChk = text; };
    p.ShowPanelChk = [this] { panelChk = true; };
    p.LabelSN = [this](const std::string& text) { labelSN = text; };
    p.ShowPanelSN = [this] { panelSN = true; };
    p.ErrorBox = [this](const std::string& text) { errors.push_back(text); };
    p.ResetPassWord = [this] { ++passwordResets; };
    p.FileMarkCellError = [this](int row) { marked.push_back(row); };
    p.FileRelease = [this] { return fileRelease; };
    p.ShowFileProgress = [this](bool visible) { fileProgressShown = visible; };
  }

  void TearDown() override {
    link_.Stop();
    simulator.Stop();
    CanFrontEnd::AdapterOpen.store(0);
    Profiles.Codes = savedCodes_;
    SetRequestSecrets(savedSecrets_);
    Access.Reset();
    FileParams.clear();
    engine::ResetConnectionEngineForTesting();
    ResetParameterViewForTesting();
    ResetParameterCacheSeamsForTesting();
    ResetParameterEditingForTesting();
    ResetReplyProcessorForTesting();
    ResetRequestBuilderForTesting();
    ResetEngineRecordsForTesting();
    ResetEngineStateForTesting();
    ResetRemoteFrames();
  }

  // Controller descriptions the tests build (also outside the fixture).
 public:
  static sim::ControllerConfig Controller(std::uint16_t release = 104, std::uint16_t capabilities = 0x0018) {
    sim::ControllerConfig c;
    c.name = "SIM TRACTION";
    c.node = 5;
    c.subNode = 2;
    c.release = release;
    c.capabilities = capabilities;
    c.parameters.emplace();
    return c;
  }

  // Adds a parameter row ("0x4001 menu=4 kind=2 ...") to the controller.
  static void Add(sim::ControllerConfig& c, const std::string& row) {
    EXPECT_EQ(sim::ReadParameterKey("param", row, *c.parameters), "") << row;
  }

 protected:

  // Starts the node and the PC side, and connects.
  void Connect(const sim::ControllerConfig& config) {
    simulator.SetProfileData(test::SimulatorProfiles(kKey, "TEST", {0x11, 0x22, 0x33, 0x44}, "TEST"));
    std::string error;
    node = simulator.AddController(config, &error);
    ASSERT_GE(node, 0) << error;
    ASSERT_TRUE(simulator.Start(bus.Name(), &error)) << error;
    auto peer = bus.Peer(config.bitRate);
    ASSERT_TRUE(peer);
    link_.Start(
        std::move(peer),
        [this](const CanFrame& f) {
          {
            std::lock_guard lock(mutex_);
            sent_.push_back({ticks_.load(), f});
          }
          if (f.identifier == requestId_.load()) asked_.fetch_add(1);
        },
        [this](const CanFrame& f) {
          if (f.identifier == replyId_.load()) answered_.fetch_add(1);
        });
    SelectedNode = static_cast<std::uint8_t>(config.node);
    SelectedSubNode = static_cast<std::uint8_t>(config.subNode);
    ASSERT_TRUE(engine::StartConnection(nullptr));
    ASSERT_TRUE(TickUntil([&] { return Idle(); }));
    const sim::NodeState state = simulator.State(node);
    requestId_.store(state.requestId);
    replyId_.store(state.replyId);
  }

  // Ticks the engine every 2 ms until `done` holds or two minutes have
  // passed: only a bound against a hang (a sensor run under ThreadSanitizer on
  // a busy machine has taken over a minute).
  template <typename Pred>
  bool TickUntil(Pred done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < end) {
      ticks_.fetch_add(1);
      engine::Tick();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  bool Idle() const { return ConnectionState.load() == kStateIdle && ControllerConnected.load(); }
  bool OperationDone() const { return Idle() && CurrentOperation.load() == Op::None && PendingRequests.load() == 0; }

  // Runs an operation from the idle state until the engine is idle again.
  bool Run(OperationCode op) {
    CurrentOperation.store(op);
    return TickUntil([&] { return OperationDone(); });
  }

  // Waits until the reply processor has taken an answer to every request
  // sent: a reply still on its way would meet the next operation's request.
  bool EveryReplyIn() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answered_.load() < asked_.load()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Runs an operation one tick at a time, each tick only once every request
  // sent so far has its reply in: what the engine sees then does not depend on
  // how fast the node answers.
  bool RunWithEveryReplyIn(OperationCode op) {
    asked_.store(0);
    answered_.store(0);
    CurrentOperation.store(op);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (answered_.load() < asked_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      ticks_.fetch_add(1);
      engine::Tick();
      if (OperationDone()) return true;
    }
    return false;
  }

  bool ReadList() {
    ParametersLoaded.store(0);
    paredit::AskParameterList();
    return TickUntil([&] { return OperationDone() && ParametersLoaded.load(); });
  }

  // Requests sent from now on.
  void ForgetRequests() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  std::vector<SentRequest> Requests() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The 16-bit values the PC downloaded into `object` (sub-index 1), in order.
  std::vector<std::uint32_t> Downloaded(std::uint16_t object) {
    std::vector<std::uint32_t> values;
    for (const SentRequest& r : Requests())
      if (r.Index() == object && r.Sub() == 1 && r.frame.data[0] == 0x22)
        values.push_back(static_cast<std::uint32_t>(r.frame.data[4] | r.frame.data[5] << 8));
    return values;
  }
  // The requests on `object` as (command, sub-index) pairs.
  std::vector<std::pair<int, int>> On(std::uint16_t object) {
    std::vector<std::pair<int, int>> out;
    for (const SentRequest& r : Requests())
      if (r.Index() == object) out.push_back({r.frame.data[0], r.Sub()});
    return out;
  }

  void SetFaults(const std::vector<std::string>& specs) {
    sim::FaultSwitches faults;
    for (const std::string& spec : specs) {
      std::string error;
      ASSERT_TRUE(sim::ParseFault(spec, faults, &error)) << error;
    }
    simulator.SetFaults(node, faults);
  }

  ParameterRecord Record(std::size_t i) {
    auto lock = RecordsLock();
    return i < ParameterList.size() ? ParameterList[i] : ParameterRecord{};
  }

  struct Cell {
    int tab, row;
    std::string text;
  };

  test::PrivateBus bus{"params"};
  sim::Simulator simulator;
  int node = -1;
  std::vector<std::string> warnings, messages, errors;
  std::vector<bool> okPulsanti, grids;
  std::vector<Cell> cells;
  std::vector<int> marked;
  std::string commLabel, labelChk, labelSN;
  bool panelChk = false, panelSN = false, fileProgressShown = true;
  int koPulsanti = 0, restores = 0, disconnects = 0, passwordResets = 0, fileRelease = 0;
  test::Saved<std::array<std::uint16_t, kParameterMenuCount>> savedMenuCounts_{MenuParameterCount};

 private:
  AccessCodes savedCodes_;
  RequestSecrets savedSecrets_;
  test::EngineBusLink link_;
  std::atomic<std::uint64_t> ticks_{0};  // engine ticks the test has run (the receive thread reads it)
  std::atomic<std::uint32_t> requestId_{0}, replyId_{0};  // the node's SDO identifiers once connected
  std::atomic<std::uint64_t> asked_{0}, answered_{0};
  std::mutex mutex_;
  std::vector<SentRequest> sent_;
};

}  // namespace partest
