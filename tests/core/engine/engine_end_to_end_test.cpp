// The connection engine against the simulated controller on a private bus:
// the test thread ticks the engine, a receive thread of the test feeds every
// frame to the reply processor, as the front end's receive thread does.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/access/access_rules.h"
#include "core/access/client_profiles.h"
#include "core/can/front_end.h"
#include "core/engine/connection_engine.h"
#include "core/engine/customer_protocol.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/engine/request_secrets.h"
#include "core/remote/remote_frames.h"
#include "parameters/language_texts.h"
#include "sim/simulator.h"
#include "tests/support/private_bus.h"

namespace {

constexpr std::uint16_t kKey = 0x1021;
std::atomic<bool> g_running{false};

ProfileData FixtureProfiles() {
  ProfileData data;
  for (ClientProfile& p : data.ClientProfileTable) {
    p.ProfileName = "TEST";
    p.RemoteRequestId = 0x7E0;
    p.RemoteReplyId = 0x7E8;
    p.HandshakeKeys = {kKey, kKey, kKey, kKey, kKey, kKey};
  }
  data.Codes.MoveMarker = {0x11, 0x22, 0x33, 0x44};
  data.Codes.AccessWord = "TEST";
  return data;
}

class EngineOnBus : public testing::Test {
 protected:
  void SetUp() override {
    ResetEngineStateForTesting();
    ResetEngineRecordsForTesting();
    ResetReplyProcessorForTesting();
    ResetRequestBuilderForTesting();
    engine::ResetConnectionEngineForTesting();
    ResetRemoteFrames();
    savedCodes_ = Profiles.Codes;
    savedSecrets_ = CurrentRequestSecrets();
    Profiles.Codes = FixtureProfiles().Codes;
    for (auto& k : Access.HandshakeKeys) k.store(kKey);
    Access.TopKeyLevel.store(5);
    Access.Profile.RemoteRequestId = 0x7E0;
    CanFrontEnd::AdapterOpen.store(1);
    ReplyTimeoutTicks = 400;  // generous: the test ticks every 2 ms
    IdlePollTicks = 200;
    g_running = false;
    SetEngineRunningProbe([] { return g_running.load(); });

    EngineView& v = EngineViewHooks();
    auto keep = [this](std::string& into) {
      return [this, &into](const std::string& text) {
        std::lock_guard lock(mutex_);
        into = text;
      };
    };
    v.ConLabel = keep(conLabel);
    v.NameLabel = keep(nameLabel);
    v.BatLabel = keep(batLabel);
    v.ILabel = keep(iLabel);
    v.HLabel = keep(hLabel);
    v.AlarmText = keep(alarmText);
    v.SetLamp = [this](Lamp l) { lamp = l; };
    v.EnableProbeButton = [this](ProbeButton b, bool on) { probes[static_cast<int>(b)] = on ? 1 : 0; };
    v.WarningBox = [this](const std::string& text) { warnings.push_back(text); };
    v.MessageWindow = [this](const std::string& text, const std::string&) { messages.push_back(text); };
    v.CanOpenMode = [this] { return canOpen; };
    v.ForceRemoteProt = [this] { return forceRemote; };
    v.RemoteRequestId = [] { return std::uint32_t{0x7E0}; };
    v.SetEngineRunning = [](bool run) { g_running = run; };
    v.Disconnect = [this] {
      g_running = false;
      ConnectionState.store(kStateStartConnection);
      ResetConnectionVariables();
      ++disconnects;
    };
  }

  void TearDown() override {
    stop_ = true;
    if (rx_.joinable()) rx_.join();
    simulator.Stop();
    SetRequestTransmitter(nullptr);
    CanFrontEnd::AdapterOpen.store(0);
    Profiles.Codes = savedCodes_;
    SetRequestSecrets(savedSecrets_);
    Access.Reset();
    {
      auto lock = CustProtLock();
      CustProt.reset();
    }
    CustProtDetected.store(0);
    engine::ResetConnectionEngineForTesting();
    ResetReplyProcessorForTesting();
    ResetRequestBuilderForTesting();
    ResetEngineRecordsForTesting();
    ResetEngineStateForTesting();
    ResetRemoteFrames();
  }

  sim::ControllerConfig Controller() {
    sim::ControllerConfig c;
    c.name = "SIM TRACTION";
    c.node = 5;
    c.subNode = 2;
    c.hourMeter = 1234;
    c.nominalVoltage = 48;
    c.nominalCurrent = 300;
    return c;
  }

  void Start(const sim::ControllerConfig& config, bool alsoStartEngine = true) {
    std::string error;
    simulator.SetProfileData(FixtureProfiles());
    node = simulator.AddController(config, &error);
    ASSERT_GE(node, 0) << error;
    ASSERT_TRUE(simulator.Start(bus.Name(), &error)) << error;
    pc_ = bus.Peer(config.bitRate);
    ASSERT_TRUE(pc_);
    SetRequestTransmitter([this](std::uint8_t keepReply, const CanFrame& f) {
      if (keepReply == 0) ReplyReceived.store(0, std::memory_order_release);
      canbus::BusFrame b;
      b.id = f.identifier;
      b.length = f.length;
      for (int i = 0; i < 8; ++i) b.data[i] = f.data[i];
      pc_->Send(b);
    });
    rx_ = std::thread([this] {
      canbus::BusFrame b;
      while (!stop_) {
        if (pc_->Receive(b, std::chrono::milliseconds(10)) != canbus::ReceiveResult::Frame) continue;
        if (b.kind != canbus::BusFrame::Data || (b.flags & canbus::BusFrame::Own)) continue;
        CanFrame f;
        f.identifier = b.id;
        f.length = b.length;
        for (int i = 0; i < 8; ++i) f.data[i] = b.data[i];
        ProcessFrame(f);
      }
    });
    SelectedNode = static_cast<std::uint8_t>(config.node);
    SelectedSubNode = static_cast<std::uint8_t>(config.subNode);
    canOpen = config.addressing == sim::Addressing::CanOpen;
    if (alsoStartEngine) {
      ASSERT_TRUE(engine::StartConnection(nullptr));
    }
  }

  // Ticks the engine every 2 ms until `done` holds or 20 s have passed.
  template <typename Pred>
  bool TickUntil(Pred done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      engine::Tick();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  bool Idle() { return ConnectionState.load() == kStateIdle && ControllerConnected.load(); }
  std::string Label(const std::string& l) {
    std::lock_guard lock(mutex_);
    return l;
  }
  bool SentTo(std::uint32_t id, std::uint8_t b0) {
    for (const sim::LoggedFrame& f : simulator.FrameLog())
      if (f.direction == sim::LoggedFrame::Received && f.frame.identifier == id && f.frame.data[0] == b0) return true;
    return false;
  }

  test::PrivateBus bus{"engine"};
  sim::Simulator simulator;
  int node = -1;
  bool canOpen = false, forceRemote = false;
  std::mutex mutex_;
  std::string conLabel, nameLabel, batLabel, iLabel, hLabel, alarmText;
  std::atomic<Lamp> lamp{Lamp::Red};
  std::array<int, 4> probes{-1, -1, -1, -1};
  std::vector<std::string> warnings, messages;
  int disconnects = 0;

 private:
  AccessCodes savedCodes_;
  RequestSecrets savedSecrets_;
  std::unique_ptr<canbus::Endpoint> pc_;
  std::thread rx_;
  std::atomic<bool> stop_{false};
};

TEST_F(EngineOnBus, IdentifiesAMakerControllerOfTheNewerFamily) {
  sim::ControllerConfig c = Controller();
  c.capabilities = 0x0010;
  c.torqueMap = sim::ProbeAnswer::Abort;
  c.calibrationMenu = sim::ProbeAnswer::Silent;
  Start(c);
  ASSERT_TRUE(TickUntil([&] { return Idle(); }));
  EXPECT_EQ(NodeCode.load(), 22);
  EXPECT_EQ(SdoRequestId.load(), 0x616u);
  EXPECT_EQ(Label(nameLabel), "SIM TRACTION");
  EXPECT_EQ(Label(batLabel), "48 V");
  EXPECT_EQ(Label(iLabel), "300 A");
  EXPECT_EQ(Label(hLabel), "1234 h");
  EXPECT_EQ(Label(conLabel), std::string(BuiltInLanguageText(TxtConnected)) + " SDO 2.0");
  EXPECT_EQ(lamp.load(), Lamp::Green);
  EXPECT_EQ(Sdo20Protocol.load(), 1);
  EXPECT_EQ(probes[0], 1);   // answered: enabled
  EXPECT_EQ(probes[2], 0);   // refused: disabled
  EXPECT_EQ(probes[3], -1);  // silent: left as it was
  EXPECT_GE(simulator.State(node).grantedLevel, 0);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(EngineOnBus, IdentifiesAnOlderFamilyControllerWithAlarmText) {
  sim::ControllerConfig c = Controller();
  c.capabilities = 0;
  c.release = 101;
  c.alarm = 120;
  c.alarmTexts[120] = "MOTOR TEMPERATURE HIGH";
  Start(c);
  ASSERT_TRUE(TickUntil([&] { return Idle(); }));
  EXPECT_EQ(Sdo20Protocol.load(), 0);
  EXPECT_EQ(Label(conLabel), std::string(BuiltInLanguageText(TxtConnected)) + " SDO");
  EXPECT_EQ(Label(alarmText), "MOTOR TEMPERATURE HIGH");
  EXPECT_EQ(ControllerRelease.load(), 101);
}

TEST_F(EngineOnBus, ReadsTheCustomerProtocol) {
  sim::ControllerConfig c = Controller();
  c.capabilities = 0x00B0;
  sim::CustomerProtocol cp;
  cp.version = 4;
  cp.location = 0x123456;
  cp.size = 512;
  cp.signature = "SIG-01";
  cp.parameterVersion = 7;
  cp.eepromVersion = 3;
  cp.filterIndex = 0x3210;
  c.customerProtocol = cp;
  Start(c);
  ASSERT_TRUE(TickUntil([&] { return Idle(); }));
  auto lock = CustProtLock();
  ASSERT_TRUE(CustProt);
  EXPECT_EQ(CustProt->GetProtocolVersion(), 4u);
  EXPECT_EQ(CustProt->GetLocation(), 0x123456);
  EXPECT_EQ(CustProt->GetSize(), 512);
  EXPECT_EQ(CustProt->GetSoftwareSignature(), "SIG-01");
  EXPECT_EQ(CustProt->GetParamVersion(), 7);
  EXPECT_EQ(CustProt->GetEepromVersion(), 3);
  EXPECT_EQ(CustProt->GetFilterIndex(), 0x3210);
}

TEST_F(EngineOnBus, SilentControllerIsHandedToTheRemoteProtocol) {
  ReplyTimeoutTicks = 20;
  sim::ControllerConfig c = Controller();
  c.faults.silent = true;
  Start(c);
  ASSERT_TRUE(TickUntil([&] { return !g_running.load(); }));
  EXPECT_EQ(ConnectionState.load(), 0);
  EXPECT_EQ(SdoSession.load(), 0);
  // The opening frames on the profile's request identifier: 1, 0, address and 2, 0, address.
  const std::uint8_t address = 2 * 32 + 5;
  ASSERT_TRUE(simulator.WaitForFrame(
      [&](const sim::LoggedFrame& f) {
        return f.frame.identifier == 0x7E0 && f.frame.data[0] == 2 && f.frame.data[2] == address;
      },
      std::chrono::seconds(5)));
  EXPECT_TRUE(SentTo(0x7E0, 1));
}

TEST_F(EngineOnBus, StaleFlagWithForcedRemoteProtocolIsNoAnswer) {
  ReplyTimeoutTicks = 20;
  forceRemote = true;
  Start(Controller());
  ReplyReceived.store(1);
  ASSERT_TRUE(TickUntil([&] { return !g_running.load(); }));
  EXPECT_EQ(SdoSession.load(), 0);  // no handshake answer went out
  EXPECT_FALSE(SentTo(0x616, 0x22));
}

TEST_F(EngineOnBus, RefusedHandshakeEndsTheConnection) {
  sim::ControllerConfig c = Controller();
  Start(c, false);
  for (auto& k : Access.HandshakeKeys) k.store(0x4711);  // not the controller's key
  ASSERT_TRUE(engine::StartConnection(nullptr));
  ASSERT_TRUE(TickUntil([&] { return !g_running.load(); }));
  EXPECT_FALSE(ControllerConnected.load());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "SDO ABORT - connection interrupted");
  EXPECT_GE(simulator.State(node).handshakesRefused, 1u);
}

TEST_F(EngineOnBus, RefusedNameEndsTheConnection) {
  sim::ControllerConfig c = Controller();
  sim::FaultSwitches::Abort refusal;
  sim::ParseObjectSelector("0x3201", refusal.object);
  refusal.code = 0x06020000;
  c.faults.aborts.push_back(refusal);
  Start(c);
  ASSERT_TRUE(TickUntil([&] { return !g_running.load(); }));
  EXPECT_FALSE(ControllerConnected.load());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "SDO ABORT - connection interrupted");
}

TEST_F(EngineOnBus, LostReplyEndsTheConnection) {
  Start(Controller());
  ASSERT_TRUE(TickUntil([&] { return Idle(); }));
  ReplyTimeoutTicks = 30;
  sim::FaultSwitches silent;
  silent.silent = true;
  simulator.SetFaults(node, silent);
  TickCount = IdlePollTicks;  // poll now
  ASSERT_TRUE(TickUntil([&] { return !g_running.load(); }));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Chopper not responding");
  EXPECT_EQ(ConnectionState.load(), 0);
  EXPECT_EQ(disconnects, 1);
}

TEST_F(EngineOnBus, ProtocolTimeOutAbortEndsQuietly) {
  Start(Controller());
  ASSERT_TRUE(TickUntil([&] { return Idle(); }));
  sim::FaultSwitches f;
  sim::FaultSwitches::Abort a;
  sim::ParseObjectSelector("0x1003", a.object);
  a.code = 0x05040000;
  f.aborts.push_back(a);
  simulator.SetFaults(node, f);
  TickCount = IdlePollTicks;
  ASSERT_TRUE(TickUntil([&] { return !g_running.load(); }));
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(AbortTextIndex.load(), kNoAbortText);
}

// Without a bus: the idle state's dispatch and the time-out calibration.
class EngineDispatch : public testing::Test {
 protected:
  void SetUp() override {
    ResetEngineStateForTesting();
    ResetReplyProcessorForTesting();
    ResetRequestBuilderForTesting();
    engine::ResetConnectionEngineForTesting();
    SetRequestTransmitter([](std::uint8_t, const CanFrame&) {});
    SetEngineRunningProbe([] { return true; });
    CanFrontEnd::AdapterOpen.store(1);
    ConnectionState.store(kStateIdle);
    ControllerConnected.store(1);
    order.clear();
  }
  void TearDown() override {
    CanFrontEnd::AdapterOpen.store(0);
    engine::ResetConnectionEngineForTesting();
    ResetRequestBuilderForTesting();
    ResetReplyProcessorForTesting();
    ResetEngineStateForTesting();
  }
  static std::vector<OperationCode> order;
  static void Served() {
    order.push_back(CurrentOperation.load());
    CurrentOperation.store(Op::None);
  }
};
std::vector<OperationCode> EngineDispatch::order;

TEST_F(EngineDispatch, PriorityOrderAndNoStarvationByUnbuiltOperations) {
  engine::RegisterOperation(Op::ReadLogbook, &Served);
  engine::RegisterOperation(Op::AcceleratorRange, &Served);
  engine::RegisterOperation(Op::ReadParameterChecksum, &Served);
  // 0x2 (tester list) has no sequence here: it stays pending and is passed over.
  PendingRequests.store(Req::AcceleratorRange | Req::ReadLogbook | Req::ReadTesterList | Req::ReadParameterChecksum);
  CapabilityWord.store(0x02);
  for (int i = 0; i < 4; ++i) engine::Tick();
  EXPECT_EQ(order, (std::vector<OperationCode>{Op::ReadLogbook, Op::AcceleratorRange, Op::ReadParameterChecksum}));
  EXPECT_EQ(PendingRequests.load(), Req::ReadTesterList);
}

TEST_F(EngineDispatch, CapabilityGatedBitsDropAndTestingGoesOn) {
  engine::RegisterOperation(Op::AcceleratorRange, &Served);
  engine::RegisterOperation(Op::ReadParameterChecksum, &Served);
  CapabilityWord.store(0);
  PendingRequests.store(Req::ReadParameterChecksum | Req::SaveEepromRange | Req::AcceleratorRange);
  engine::Tick();
  EXPECT_EQ(order, (std::vector<OperationCode>{Op::AcceleratorRange}));
  engine::Tick();
  EXPECT_EQ(PendingRequests.load() & Req::ReadParameterChecksum, 0u);
  EXPECT_EQ(order.size(), 1u);
}

TEST_F(EngineDispatch, IdlePollAfterHalfTheIdleTime) {
  std::vector<CanFrame> sent;
  SetRequestTransmitter([&](std::uint8_t, const CanFrame& f) { sent.push_back(f); });
  IdlePollTicks = 20;
  for (int i = 0; i < 9; ++i) engine::Tick();
  EXPECT_TRUE(sent.empty());
  engine::Tick();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data[1], 0x03);
  EXPECT_EQ(sent[0].data[2], 0x10);
  EXPECT_EQ(ConnectionState.load(), 5);
}

// A reply that comes after its time-out, before the retries give up, is taken
// up by the state that timed out.
TEST_F(EngineDispatch, LateReplyIsTakenUpByTheStateThatTimedOut) {
  SdoResponseId.store(0x585);
  ControllerConnected.store(0);
  ReplyTimeoutTicks = 2;
  ConnectionState.store(5);
  SavedState = 161;  // an earlier refusal's state is not where the retry goes
  engine::Tick();
  engine::Tick();
  EXPECT_EQ(ConnectionState.load(), 254);
  engine::Tick();
  EXPECT_EQ(ConnectionState.load(), 5);
  EXPECT_EQ(TimeoutCount, 1);
  CanFrame reply;
  reply.identifier = 0x585;
  reply.length = 8;
  const std::uint8_t bytes[8] = {0x43, 0x03, 0x10, 0x01, 0, 0, 12, 0};
  for (int i = 0; i < 8; ++i) reply.data[i] = bytes[i];
  ProcessFrame(reply);
  engine::Tick();
  EXPECT_EQ(ConnectionState.load(), kStateIdle);
  EXPECT_EQ(ControllerConnected.load(), 1);
  EXPECT_EQ(CurrentAlarmCode.load(), 12);
}

TEST(EngineCalibration, TimeOutsFollowTheTickRate) {
  struct Case {
    std::int32_t calls;
    bool longTimeout;
    std::int32_t reply, idle, longWait;
  } cases[] = {{11, false, 44, 220, 880}, {11, true, 660, 3300, 13200}, {0, false, 4, 20, 80}, {12, false, 48, 240, 960}};
  for (const Case& c : cases) {
    engine::CalibrateTimeouts(c.calls, c.longTimeout);
    EXPECT_EQ(ReplyTimeoutTicks, c.reply);
    EXPECT_EQ(IdlePollTicks, c.idle);
    EXPECT_EQ(LongWaitTicks, c.longWait);
  }
  ResetEngineStateForTesting();
}

}  // namespace
