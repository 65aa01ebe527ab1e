#pragma once
// The connection engine with the window operations against the simulated
// controller on a private bus, and ports that record what the engine asks of
// the windows. The test thread ticks the engine; a receive thread feeds every
// frame to the reply processor, as the front end's receive thread does.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/access/access_rules.h"
#include "foundation/client_profiles.h"
#include "core/can/front_end.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/pdo_model.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/engine/request_secrets.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "foundation/language_texts.h"
#include "sim/simulator.h"
#include "tests/support/engine_bus_link.h"
#include "tests/support/private_bus.h"
#include "tests/support/simulator_profiles.h"

namespace test {

struct RecordingTester : ports::TesterPort {
  std::array<std::int32_t, 14> slotItems{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::vector<int> updates;  // slotItems in the order they were updated
  std::vector<std::string> labels;
  int filled = 0;
  int liveEnabled = 0;
  bool progressVisible = false;
  int progress = 0;
  std::optional<std::int32_t> GetSlotItem(int slot) override {
    const std::int32_t item = slotItems[static_cast<std::size_t>(slot)];
    return item < 0 ? std::nullopt : std::optional<std::int32_t>(item);
  }
  void UpdateTesterSlot(int slot) override { updates.push_back(slot); }
  void FillTesterItemList() override { ++filled; }
  void RecLabel(const std::string& text, bool) override {
    if (!text.empty()) labels.push_back(text);
  }
  void ProgressRecTest(int position, int, bool visible) override {
    progress = position;
    progressVisible = visible;
  }
  void EnableLiveValues(bool on) override { liveEnabled += on ? 1 : 0; }
};

struct RecordingAlarm : ports::AlarmPort {
  std::map<int, std::array<std::string, 5>> rows;
  int cleared = 0;
  int buttons = 0;
  void AzzeraTabella() override {
    ++cleared;
    rows.clear();
  }
  void WriteLogRow(int row, const std::array<std::string, 5>& cells) override { rows[row] = cells; }
  void EnableLogButtons(bool on) override { buttons += on ? 1 : 0; }
};

struct RecordingAccelerator : ports::AcceleratorPort {
  struct Limit {
    std::uint8_t value, scale;
    ports::VaccDirection direction;
    ports::VaccBound bound;
  };
  std::vector<Limit> limits;
  std::string notAv;
  int enabled = -1;
  void NotAv(const std::string& text) override { notAv = text; }
  void EnableAcquireSave(bool on) override { enabled = on ? 1 : 0; }
  void ScriviEstremi(std::uint8_t v, std::uint8_t s, ports::VaccDirection d, ports::VaccBound b) override {
    limits.push_back({v, s, d, b});
  }
};

struct RecordingMemory : ports::RamPort, ports::EepromPort, ports::EepromRangePort {
  int ramShown = 0, eepShown = 0, ramEditing = 0, eepEditing = 0;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> lines;
  int closed = 0, bsave = 0;
  bool failWrites = false;
  void AggiornaCellaRam() override { ++ramShown; }
  void EnableRamEditing(bool on) override { ramEditing += on ? 1 : 0; }
  void AggiornaCellaEep() override { ++eepShown; }
  void EnableEepromEditing(bool on) override { eepEditing += on ? 1 : 0; }
  bool WriteEepromRangeLine(std::uint16_t a, std::uint16_t v) override {
    if (failWrites) return false;
    lines.emplace_back(a, v);
    return true;
  }
  void CloseEepromRangeFile() override { ++closed; }
  void EnableBsave(bool on) override { bsave += on ? 1 : 0; }
};

struct RecordingPdoWindow : ports::PdoMapPort {
  bool visible = true;
  int objectList = 0, refreshed = 0, undone = 0, reloaded = 0, cleared = 0;
  std::vector<int> committed;
  std::array<int, 4> shown{};
  bool Visible() override { return visible; }
  void ShowObjectList() override { ++objectList; }
  void RefreshDevicePdos() override { ++refreshed; }
  void CommitWrittenPdo(int pdo) override { committed.push_back(pdo); }
  void cmdUndoClick(bool byEngine) override { undone += byEngine ? 1 : 0; }
  void ReloadPdos() override { ++reloaded; }
  void ShowPdoValues(int pdo) override { ++shown[static_cast<std::size_t>(pdo)]; }
  void ClearPdoWindow() override { ++cleared; }
};

struct RecordingTuning : ports::TorqueMapPort {
  int cycles = 0, lost = 0, keepAlive = 0, reinit = 0;
  void Trasmission(std::uint8_t) override { ++cycles; }
  void NoComunication() override { ++lost; }
  void KeepAliveSeen() override { ++keepAlive; }
  void ReinitRequest() override { ++reinit; }
};

class WindowOpsOnBus : public testing::Test {
 public:
  // A controller of the newer family (0x32nn objects) or the older one.
  static sim::ControllerConfig Controller(bool newer = true) {
    sim::ControllerConfig c;
    c.name = "SIM TRACTION";
    c.node = 5;
    c.subNode = 0;
    c.capabilities = newer ? 0x0010 : 0x0000;
    c.release = newer ? 104 : 101;
    c.statusFrames = false;
    return c;
  }

  // One request the engine sent.
  struct Sent {
    std::uint8_t command;
    std::uint16_t index;
    std::uint8_t sub;
    std::uint32_t data;
  };
 protected:
  static constexpr std::uint16_t kKey = 0x1021;

  void SetUp() override {
    ResetEngineStateForTesting();
    ResetEngineRecordsForTesting();
    ResetReplyProcessorForTesting();
    ResetRequestBuilderForTesting();
    ResetWindowRequestsForTesting();
    engine::ResetConnectionEngineForTesting();
    engine::InstallWindowOperations();
    savedCodes_ = Profiles.Codes;
    savedSecrets_ = CurrentRequestSecrets();
    Profiles.Codes = Fixture().Codes;
    for (auto& k : Access.HandshakeKeys) k.store(kKey);
    Access.TopKeyLevel.store(5);
    CanFrontEnd::AdapterOpen.store(1);
    ReplyTimeoutTicks = 2500;  // over 5 s (a tick every 2 ms): a busy machine can starve the node for a second
    IdlePollTicks = 2000;     // no idle alarm poll in the middle of a test
    running_ = false;
    SetEngineRunningProbe(&RunningProbe);
    Running() = &running_;

    EngineView& v = EngineViewHooks();
    v.WarningBox = [this](const std::string& text) { warnings.push_back(text); };
    v.MessageWindow = [this](const std::string& text, const std::string&) { messages.push_back(text); };
    v.SetEngineRunning = [this](bool run) { running_ = run; };
    v.Disconnect = [this] {
      running_ = false;
      ConnectionState.store(kStateStartConnection);
      ResetConnectionVariables();
      engine::WindowsForgetConnection();
      ++disconnects;
    };
    ports::SetTesterPort(&tester);
    ports::SetAlarmPort(&alarm);
    ports::SetAcceleratorPort(&accelerator);
    ports::SetRamPort(&memory);
    ports::SetEepromPort(&memory);
    ports::SetEepromRangePort(&memory);
    ports::SetPdoMapPort(&pdoWindow);
    ports::SetMotorAcqPort(&motor);
    ports::SetSensAcqPort(&sensor);
    ports::SetTorqueMapPort(&torque);
  }

  void TearDown() override {
    link_.Stop();
    simulator.Stop();
    CanFrontEnd::AdapterOpen.store(0);
    Profiles.Codes = savedCodes_;
    SetRequestSecrets(savedSecrets_);
    Access.Reset();
    Running() = nullptr;
    engine::ResetConnectionEngineForTesting();
    ResetWindowRequestsForTesting();
    ResetReplyProcessorForTesting();
    ResetRequestBuilderForTesting();
    ResetEngineRecordsForTesting();
    ResetEngineStateForTesting();
  }

  static ProfileData Fixture() { return SimulatorProfiles(kKey, "TEST", {0x11, 0x22, 0x33, 0x44}, "TEST"); }

  // Starts the node and the PC side and connects; false when it did not reach idle.
  bool Connect(const sim::ControllerConfig& config) {
    simulator.SetProfileData(Fixture());
    std::string error;
    node = simulator.AddController(config, &error);
    EXPECT_GE(node, 0) << error;
    if (node < 0 || !simulator.Start(bus.Name(), &error)) return false;
    auto peer = bus.Peer(config.bitRate);
    if (!peer) return false;
    const sim::NodeState state = simulator.State(node);
    sdoRequestId_.store(state.requestId);
    sdoReplyId_.store(state.replyId);
    link_.Start(
        std::move(peer), [this](const CanFrame& f) { Sending(f); },
        [this](const CanFrame& f) {
          if (f.identifier < framesTaken_.size()) framesTaken_[f.identifier].fetch_add(1);
          if (f.identifier != sdoReplyId_.load()) return;
          {
            // Counted under the lock a waiting sender holds while it looks.
            std::lock_guard lock(answerMutex_);
            sdoReplies_.fetch_add(1);
          }
          answered_.notify_all();
        });
    SelectedNode = static_cast<std::uint8_t>(config.node);
    SelectedSubNode = static_cast<std::uint8_t>(config.subNode);
    if (!engine::StartConnection(nullptr)) return false;
    if (TickUntil([] { return Idle(); })) return true;
    // Where it stopped, so that a failure on a busy machine names its cause.
    ADD_FAILURE() << "not connected: state " << ConnectionState.load() << " after " << engine::TicksSinceStart
                  << " ticks, warnings: " << testing::PrintToString(warnings)
                  << ", messages: " << testing::PrintToString(messages);
    return false;
  }

  static bool Idle() { return ConnectionState.load() == kStateIdle && ControllerConnected.load(); }

  // Ticks the engine every 2 ms until `done` holds or five minutes have
  // passed: only a bound against a hang (a busy machine stretches every tick;
  // a sensor verify run under AddressSanitizer has taken over a minute).
  template <typename Pred>
  bool TickUntil(Pred done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < end) {
      engine::Tick();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Runs operation `op` from idle until the engine is idle again with no operation.
  bool Run(OperationCode op) {
    if (!AskOperation(op)) return false;
    return TickUntil([] { return Idle() && CurrentOperation.load() == Op::None; });
  }

  // The requests the engine sent (object, sub-index, command), from `from` on.
  std::vector<Sent> SentRequests(std::size_t from = 0) {
    std::lock_guard lock(sentMutex_);
    std::vector<Sent> out;
    for (std::size_t i = from; i < sent_.size(); ++i) {
      const CanFrame& f = sent_[i];
      out.push_back({f.data[0], static_cast<std::uint16_t>(f.data[1] | f.data[2] << 8), f.data[3],
                     static_cast<std::uint32_t>(f.data[4] | f.data[5] << 8 | f.data[6] << 16) |
                         static_cast<std::uint32_t>(f.data[7]) << 24});
    }
    return out;
  }
  std::size_t SentCount() {
    std::lock_guard lock(sentMutex_);
    return sent_.size();
  }
  // Requests of object `index` from `from` on, as "sub" or "sub=value" for downloads.
  std::vector<std::string> Trace(std::uint16_t index, std::size_t from = 0) {
    std::vector<std::string> out;
    for (const Sent& s : SentRequests(from)) {
      if (s.index != index) continue;
      std::string item = std::to_string(s.sub);
      if ((s.command & 0xE0) == 0x20) item += "=" + std::to_string(s.data);
      out.push_back(item);
    }
    return out;
  }

  bool running() const { return running_.load(); }

  // SDO requests the engine sent, and the node's SDO answers the reply
  // processor has finished with.
  std::uint64_t SdoRequestsSent() const { return sdoRequests_.load(); }
  std::uint64_t SdoRepliesTaken() const { return sdoReplies_.load(); }
  // Waits until the node's answer to every SDO request sent so far has been
  // taken; false once `quiet` passed without a new answer. Call on the
  // thread that ticks.
  bool WaitForAnswers(std::chrono::steady_clock::duration quiet) {
    std::unique_lock lock(answerMutex_);
    for (;;) {
      const std::uint64_t taken = sdoReplies_.load();
      if (taken >= sdoRequests_.load()) return true;
      if (!answered_.wait_for(lock, quiet, [&] { return sdoReplies_.load() != taken; })) return false;
    }
  }

  // Frames with `identifier` the reply processor has finished with.
  std::uint64_t FramesTaken(std::uint32_t identifier) const {
    return identifier < framesTaken_.size() ? framesTaken_[identifier].load() : 0;
  }

  // From now on a request the calling thread (the one that ticks) sends
  // returns only once the reply processor has taken the node's answer: the
  // answer lands inside the tick that sent it, as when a busy machine stalls
  // the engine's thread right after a send. A request `goesUnanswered` names
  // (the node's fault switches withhold its answer) returns at once and is
  // counted as answered. Call after Connect.
  void AnswerWithinTheSendingTick(std::function<bool(const CanFrame&)> goesUnanswered = {}) {
    const std::thread::id ticking = std::this_thread::get_id();
    // The link's transmitter, and then the wait.
    SetRequestTransmitter([this, ticking, goesUnanswered](std::uint8_t keepReply, const CanFrame& f) {
      if (keepReply == 0) ReplyReceived.store(0, std::memory_order_release);
      Sending(f);
      link_.Send(f);
      if (std::this_thread::get_id() != ticking || f.identifier != sdoRequestId_.load()) return;
      if (goesUnanswered && goesUnanswered(f)) {
        withheld_.fetch_add(1);
        return;
      }
      // Only a bound against a hang: the node answers every other request.
      std::unique_lock lock(answerMutex_);
      answered_.wait_for(lock, std::chrono::minutes(1),
                         [this] { return sdoReplies_.load() + withheld_.load() >= sdoRequests_.load(); });
    });
  }
  // A withheld answer the node has let go has been taken (see WaitForRepliesTaken).
  void WithheldAnswerCame() { withheld_.fetch_sub(1); }
  // Waits until the reply processor has taken `count` node answers in all.
  bool WaitForRepliesTaken(std::uint64_t count) {
    std::unique_lock lock(answerMutex_);
    return answered_.wait_for(lock, std::chrono::minutes(1), [&] { return sdoReplies_.load() >= count; });
  }

  test::PrivateBus bus{"winops"};
  sim::Simulator simulator;
  int node = -1;
  std::vector<std::string> warnings, messages;
  int disconnects = 0;
  RecordingTester tester;
  RecordingAlarm alarm;
  RecordingAccelerator accelerator;
  RecordingMemory memory;
  RecordingPdoWindow pdoWindow;
  RecordingTuning motor, sensor, torque;

 private:
  static std::atomic<bool>*& Running() {
    static std::atomic<bool>* running = nullptr;
    return running;
  }
  static bool RunningProbe() {
    std::atomic<bool>* running = Running();
    return running && running->load();
  }

  // Every request the engine sends, before it goes onto the bus.
  void Sending(const CanFrame& f) {
    if (f.identifier == sdoRequestId_.load()) sdoRequests_.fetch_add(1);
    std::lock_guard lock(sentMutex_);
    sent_.push_back(f);
  }

  std::atomic<bool> running_{false};
  std::atomic<std::uint32_t> sdoRequestId_{0}, sdoReplyId_{0};
  std::atomic<std::uint64_t> sdoRequests_{0}, sdoReplies_{0}, withheld_{0};
  std::mutex answerMutex_;
  std::condition_variable answered_;
  std::array<std::atomic<std::uint64_t>, 0x800> framesTaken_{};
  AccessCodes savedCodes_;
  RequestSecrets savedSecrets_;
  std::mutex sentMutex_;
  std::vector<CanFrame> sent_;
  test::EngineBusLink link_;
};

}  // namespace test
