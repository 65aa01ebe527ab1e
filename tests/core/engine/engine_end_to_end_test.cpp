// The connection engine against the simulated controller on a private bus:
// the test thread ticks the engine, a receive thread of the test feeds every
// frame to the reply processor, as the front end's receive thread does.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/access/access_rules.h"
#include "foundation/client_profiles.h"
#include "core/can/front_end.h"
#include "core/can/result_text.h"
#include "core/engine/connection_engine.h"
#include "core/engine/customer_protocol.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/engine/request_secrets.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "core/engine/node_scan.h"
#include "core/remote/remote_frames.h"
#include "core/remote/remote_transport.h"
#include "core/windows/reconnect_form.h"
#include "foundation/name_tables.h"
#include "platform/ui/led_indicator.h"
#include "platform/ui/ui_handoff.h"
#include "core/windows/main_commands.h"
#include "core/windows/main_form.h"
#include "core/engine/main_globals.h"
#include "core/windows/set_node_form.h"
#include "foundation/config_file.h"
#include "foundation/language_texts.h"
#include "foundation/value_format.h"
#include "sim/simulator.h"
#include "tests/support/engine_bus_link.h"
#include "tests/support/private_bus.h"
#include "tests/support/saved_state.h"
#include "tests/support/window_test.h"
#include "tests/support/simulator_profiles.h"

namespace {

constexpr std::uint16_t kKey = 0x1021;
std::atomic<bool> g_running{false};

ProfileData FixtureProfiles() { return test::SimulatorProfiles(kKey, "TEST", {0x11, 0x22, 0x33, 0x44}, "TEST"); }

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
    ReplyTimeoutTicks = 2500;  // over 5 s (a tick every 2 ms): a busy machine can starve the node for a second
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
    link_.Stop();
    simulator.Stop();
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

  // The node's refusal of `object` ("0x3201", "0x3202.2") as an unknown object.
  static sim::FaultSwitches::Abort UnknownObject(const char* object) {
    sim::FaultSwitches::Abort refusal;
    sim::ParseObjectSelector(object, refusal.object);
    refusal.code = 0x06020000;
    return refusal;
  }
  // The message window's text for that refusal of `index`.`sub`.
  static std::string UnknownObjectMessage(const char* indexAndSub) {
    return SdoAbortTexts()[static_cast<std::size_t>(SdoAbortIndex(0x06020000))].text + "\r\n" + indexAndSub;
  }

  // Adds a node to the simulated bus (before Launch).
  int AddNode(const sim::ControllerConfig& config) {
    std::string error;
    const int index = simulator.AddController(config, &error);
    EXPECT_GE(index, 0) << error;
    return index;
  }

  // Starts the simulated nodes and the PC side: requests go onto the bus, a
  // receive thread feeds every frame to the reply processor.
  void Launch(std::uint32_t bitRate) {
    std::string error;
    ASSERT_TRUE(simulator.Start(bus.Name(), &error)) << error;
    auto peer = bus.Peer(bitRate);
    ASSERT_TRUE(peer);
    link_.Start(std::move(peer), {}, [this](const CanFrame& f) {
      if (f.identifier < processed_.size()) processed_[f.identifier].fetch_add(1, std::memory_order_release);
      if (afterReply) afterReply(f);
    });
  }

  void Start(const sim::ControllerConfig& config, bool alsoStartEngine = true) {
    simulator.SetProfileData(FixtureProfiles());
    node = AddNode(config);
    ASSERT_GE(node, 0);
    Launch(config.bitRate);
    SelectedNode = static_cast<std::uint8_t>(config.node);
    SelectedSubNode = static_cast<std::uint8_t>(config.subNode);
    canOpen = config.addressing == sim::Addressing::CanOpen;
    if (alsoStartEngine) {
      ASSERT_TRUE(engine::StartConnection(nullptr));
    }
  }

  void SendOnBus(const CanFrame& f) { link_.Send(f); }

  // Frames with identifier `id` the receive thread has passed on.
  std::uint32_t Processed(std::uint32_t id) const { return processed_[id].load(std::memory_order_acquire); }

  // Ticks the engine every 2 ms until `done` holds or 20 s have passed.
  template <typename Pred>
  bool TickUntil(Pred done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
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
  // Runs on the receive thread after the reply processor took a frame; set
  // before Start.
  std::function<void(const CanFrame&)> afterReply;

 private:
  AccessCodes savedCodes_;
  RequestSecrets savedSecrets_;
  std::array<std::atomic<std::uint32_t>, 0x800> processed_{};

 protected:
  test::EngineBusLink link_;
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

// An opening frame of the hand-over that does not go ends the hand-over:
// the second is not sent and no reply is awaited.
TEST_F(EngineOnBus, FailedOpeningFrameStopsTheHandOver) {
  struct Case {
    int failingFrame;  // 1 or 2; 0 = none fails
    int attempts;
    bool awaitsReply;
  } cases[] = {{1, 1, false}, {2, 2, false}, {0, 2, true}};
  struct HooksBack {
    ~HooksBack() { remote::ResetTransportForTesting(); }
  } hooksBack;
  ReplyTimeoutTicks = 20;
  sim::ControllerConfig c = Controller();
  c.faults.silent = true;
  Start(c, false);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.failingFrame);
    int attempts = 0;
    bool replyTimer = false;
    RemoteViewHooks().Transmit = [&](const CanFrame&) -> CanResult { return ++attempts == k.failingFrame ? 1 : 0; };
    RemoteViewHooks().OutTimer = [&](bool on) { replyTimer = on; };
    ASSERT_TRUE(engine::StartConnection(nullptr));
    ASSERT_TRUE(TickUntil([&] { return !g_running.load(); }));
    EXPECT_EQ(attempts, k.attempts);
    EXPECT_EQ(replyTimer, k.awaitsReply);
  }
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
  c.faults.aborts.push_back(UnknownObject("0x3201"));
  Start(c);
  ASSERT_TRUE(TickUntil([&] { return !g_running.load(); }));
  EXPECT_FALSE(ControllerConnected.load());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "SDO ABORT - connection interrupted");
}

// Refusals before the controller is connected: the name, the ratings and the
// hour meter end the connection, showing the abort as the abort state would;
// a refused alarm text shows the code and the connection goes on.
TEST_F(EngineOnBus, RefusalsDuringIdentification) {
  struct Case {
    const char* refused;
    bool connects;
    std::string shown;  // the message window's text, or the alarm text
  };
  const Case cases[] = {
      {"0x3201", false, UnknownObjectMessage("Index: 0x3201 Subindex: 0x00")},
      {"0x3202.1", false, UnknownObjectMessage("Index: 0x3202 Subindex: 0x01")},
      {"0x3202.2", false, UnknownObjectMessage("Index: 0x3202 Subindex: 0x02")},
      {"0x3203", true, "120"},
  };
  sim::ControllerConfig c = Controller();
  c.capabilities = 0x0010;
  c.alarm = 120;
  c.alarmTexts[120] = "MOTOR TEMPERATURE HIGH";
  Start(c, false);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.refused);
    sim::FaultSwitches faults;
    faults.aborts.push_back(UnknownObject(k.refused));
    simulator.SetFaults(node, faults);
    warnings.clear();
    messages.clear();
    ASSERT_TRUE(engine::StartConnection(nullptr));
    ASSERT_TRUE(TickUntil([&] { return k.connects ? Idle() : !g_running.load(); }));
    if (k.connects) {
      EXPECT_EQ(Label(alarmText), k.shown);
      EXPECT_TRUE(warnings.empty());
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(lamp.load(), Lamp::Green);
    } else {
      EXPECT_FALSE(ControllerConnected.load());
      EXPECT_EQ(warnings, std::vector<std::string>{"SDO ABORT - connection interrupted"});
      EXPECT_EQ(messages, std::vector<std::string>{k.shown});
    }
  }
}

// A refusal that comes in while a tick runs, after the tick has routed
// refusals, waits for the next tick's routing: the waiting state must not
// read it as its answer. Here the hour meter's refusal (the second half of
// the ratings read, asked by the receive thread itself) is let through only
// from inside the tick, where the PDO window's visibility is asked.
TEST_F(EngineOnBus, ARefusalThatComesInsideATickIsStillARefusal) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
  } gate;
  struct MidTick : ports::PdoMapPort {
    explicit MidTick(Gate& g) : gate(g) {}
    bool Visible() override {
      if (ConnectionState.load() != 4 || ControllerConnected.load()) return false;
      std::unique_lock lock(gate.mutex);
      if (!gate.open) {
        gate.open = true;
        gate.changed.notify_all();
        // Only a bound against a hang: the node refuses the read.
        gate.changed.wait_for(lock, std::chrono::minutes(1),
                              [] { return ReplyReceived.load() != 0 && ReplyNegative.load() != 0; });
      }
      return false;
    }
    Gate& gate;
  } window(gate);
  afterReply = [&gate](const CanFrame& f) {
    const bool firstRatings = f.data[0] != 0x80 && f.data[1] == 0x02 && f.data[2] == 0x32 && f.data[3] == 1;
    std::unique_lock lock(gate.mutex);
    if (firstRatings) {
      gate.changed.wait_for(lock, std::chrono::minutes(1), [&gate] { return gate.open; });
    } else if (f.data[0] == 0x80) {
      gate.changed.notify_all();
    }
  };
  ports::SetPdoMapPort(&window);
  // The receive thread and the engine let go of the gate before it goes.
  struct Restore {
    test::EngineBusLink& link;
    ~Restore() {
      link.Stop();
      ports::SetPdoMapPort(nullptr);
    }
  } restore{link_};

  sim::ControllerConfig c = Controller();
  c.faults.aborts.push_back(UnknownObject("0x3202.2"));
  Start(c);
  PdoRxFlags.store(1);  // so that every tick asks the window
  ASSERT_TRUE(TickUntil([&] { return !g_running.load() || ControllerConnected.load(); }));
  {
    std::lock_guard lock(gate.mutex);
    EXPECT_TRUE(gate.open);
  }
  EXPECT_FALSE(ControllerConnected.load());
  EXPECT_EQ(warnings, std::vector<std::string>{"SDO ABORT - connection interrupted"});
  EXPECT_EQ(messages, std::vector<std::string>{UnknownObjectMessage("Index: 0x3202 Subindex: 0x02")});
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

bool IsAbortOf(const sim::LoggedFrame& f, std::uint16_t index) {
  return f.direction == sim::LoggedFrame::Sent && f.frame.data[0] == 0x80 && f.frame.data[1] == (index & 0xFF) &&
         f.frame.data[2] == (index >> 8);
}

TEST_F(EngineOnBus, OlderFamilyRefuses0x3300AndIsAskedFor0x1F70) {
  sim::ControllerConfig c = Controller();
  c.capabilities = 0;
  c.release = 104;
  Start(c);
  ASSERT_TRUE(TickUntil([&] { return Idle(); }));
  bool refused = false, askedOlder = false;
  for (const sim::LoggedFrame& f : simulator.FrameLog()) {
    if (IsAbortOf(f, 0x3300)) refused = true;
    if (refused && f.direction == sim::LoggedFrame::Received && f.frame.data[1] == 0x70 && f.frame.data[2] == 0x1F)
      askedOlder = true;
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(askedOlder);
  EXPECT_EQ(ControllerRelease.load(), 104);
  EXPECT_EQ(Sdo20Protocol.load(), 0);
  EXPECT_TRUE(warnings.empty());
}

// Each capability probe: an answer enables its button, a refusal disables it,
// silence leaves it as it was and identification goes on.
TEST_F(EngineOnBus, ProbesAnsweredRefusedAndSilent) {
  sim::ControllerConfig c = Controller();
  c.motorTuning = sim::ProbeAnswer::Silent;
  c.sensorTeaching = sim::ProbeAnswer::Abort;
  c.torqueMap = sim::ProbeAnswer::Value;
  c.calibrationMenu = sim::ProbeAnswer::Abort;
  Start(c);
  ASSERT_TRUE(TickUntil([&] { return Idle(); }));
  EXPECT_EQ(probes, (std::array<int, 4>{-1, 0, 1, 0}));
  EXPECT_EQ(Label(nameLabel), "SIM TRACTION");
}

TEST_F(EngineOnBus, IdentifierMoveIsFollowedOnTheBus) {
  sim::ControllerConfig c = Controller();
  c.addressMove = sim::ControllerConfig::AddressMove{0x611, 0x591};
  Start(c);
  ASSERT_TRUE(TickUntil([&] { return Idle(); }));
  EXPECT_EQ(SdoRequestId.load(), 0x611u);
  EXPECT_EQ(SdoResponseId.load(), 0x591u);
  EXPECT_EQ(simulator.State(node).requestId, 0x611);
  EXPECT_EQ(Label(nameLabel), "SIM TRACTION");
  // The name was asked on the new identifier and answered on the new one.
  bool askedMoved = false, answeredMoved = false;
  for (const sim::LoggedFrame& f : simulator.FrameLog()) {
    if (f.direction == sim::LoggedFrame::Received && f.frame.identifier == 0x611) askedMoved = true;
    if (f.direction == sim::LoggedFrame::Sent && f.frame.identifier == 0x591) answeredMoved = true;
  }
  EXPECT_TRUE(askedMoved);
  EXPECT_TRUE(answeredMoved);
}

// Replies that leave well inside the time-out are all taken up: the
// connection completes without a retry or a message.
TEST_F(EngineOnBus, LateRepliesInsideTheTimeOutAreTakenUp) {
  ReplyTimeoutTicks = 1000;  // at least 2 s with a tick every 2 ms or more
  sim::ControllerConfig c = Controller();
  sim::FaultSwitches::Late late;
  late.milliseconds = 150;
  c.faults.late.push_back(late);
  Start(c);
  ASSERT_TRUE(TickUntil([&] { return Idle(); }));
  EXPECT_EQ(Label(nameLabel), "SIM TRACTION");
  EXPECT_EQ(Label(hLabel), "1234 h");
  EXPECT_EQ(TimeoutCount, 0);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(disconnects, 0);
}

TEST_F(EngineOnBus, FormattersReadTheConnectedControllersData) {
  test::Saved<FormatContextSource> formatSource{CurrentFormatContext};
  const FormatContextSource before = CurrentFormatContext;
  sim::ControllerConfig c = Controller();
  c.nominalVoltage = 80;
  c.nominalCurrent = 450;
  c.voltageScale = 64;
  c.currentScale = 32;
  Start(c);
  engine::InstallFormatContext();
  ASSERT_TRUE(TickUntil([&] { return Idle(); }));
  const FormatContext context = CurrentFormatContext();
  EXPECT_TRUE(context.SdoSession);
  EXPECT_EQ(context.NominalVoltage, 80);
  EXPECT_EQ(context.NominalCurrent, 450);
  EXPECT_EQ(context.VoltageScale, 64);
  EXPECT_EQ(context.CurrentScale, 32);
  // A voltage parameter shows through the engine's data: 80 x 64 / 128 = 40
  // full scale, so 255 reads 40.0 V.
  ParameterRecord voltage;
  voltage.Kind = ParamKind::Number;
  voltage.Class = ValueClass::Voltage | 1;
  voltage.Value = 255;
  voltage.Raw = {255, 0, 0, 0};
  FormatParamValue(voltage, false);
  EXPECT_EQ(voltage.Scale, 40);
  EXPECT_EQ(voltage.ValueText, "40.0 V");
  SdoSession.store(0);
  EXPECT_FALSE(CurrentFormatContext().SdoSession);
  engine::UninstallFormatContext();
  EXPECT_EQ(CurrentFormatContext, before);
}

// The reconnect prompt and the main window's answer to it.
TEST_F(EngineOnBus, ReconnectYesStartsAgainAndNoGoesOffline) {
  Start(Controller());
  ASSERT_TRUE(TickUntil([&] { return Idle(); }));

  test::Saved<TMainForm*> mainForm{MainForm};
  test::Saved<NextMsg> workingDirectory{WorkingDirectory};  // the constructor records one
  test::Saved<std::function<void()>> startHook{commands::CommandHooks().StartConnection};
  auto window = std::make_unique<TMainForm>();
  MainForm = window.get();
  commands::CommandHooks().StartConnection = [] { engine::StartConnection(nullptr); };
  TFormReConnect prompt;
  EXPECT_EQ(prompt.windowTitle().toStdString(), "Corvan - Recconect");

  // "Yes": a new connection from -12 to idle, with a new handshake.
  const std::uint64_t mark = simulator.NextSequence();
  MainForm->setEnabled(false);
  prompt.show();
  prompt.cmdReconnect->click();
  EXPECT_TRUE(MainForm->isEnabled());
  EXPECT_EQ(prompt.Answer, 1);
  EXPECT_EQ(ConnectionState.load(), kStateStartConnection);
  ASSERT_TRUE(TickUntil([&] { return Idle(); }));
  EXPECT_TRUE(simulator.WaitForFrame(
      [](const sim::LoggedFrame& f) {
        return f.direction == sim::LoggedFrame::Received && f.frame.data[1] == 0x00 && f.frame.data[2] == 0x32 &&
               f.frame.data[3] == 0x01;
      },
      std::chrono::seconds(1), mark));

  // "No": offline, the main window enabled again.
  MainForm->setEnabled(false);
  prompt.show();
  prompt.cmdOk->click();
  EXPECT_TRUE(MainForm->isEnabled());
  EXPECT_EQ(prompt.Answer, 0);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(lamp.load(), Lamp::Red);
  EXPECT_EQ(Label(conLabel), BuiltInLanguageText(TxtNotConnected));
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_FALSE(ControllerConnected.load());

  window.reset();
  StopMainTimerThread();
}

// The logbook operation as a stand-in: served at once, at the tick it was taken.
std::atomic<std::uint64_t> g_servedAtTick{0};
void ServeAtOnce() {
  g_servedAtTick = engine::TicksSinceStart;
  CurrentOperation.store(Op::None);
}

// The program's own timer drives the engine (as the main window sets it up):
// idle, it sleeps until the next work, and a window's request, a refusal from
// the controller and the alarm poll each still get their tick. The poll is
// put far away first, so that nothing but a wake can bring a tick.
TEST_F(EngineOnBus, TheIdleTimerSleepsAndWakesForWork) {
  Start(Controller());
  ASSERT_TRUE(TickUntil([&] { return Idle(); }));
  // The engine runs State 6's frame at every tick that is not only counted.
  struct IdleTick {
    std::uint64_t ticks;
    std::int32_t count;
  };
  std::vector<IdleTick> idleTicks;
  EngineViewHooks().EndFreeze = [&] { idleTicks.push_back({engine::TicksSinceStart, TickCount}); };
  test::Saved<TMainForm*> mainForm{MainForm};
  test::Saved<NextMsg> workingDirectory{WorkingDirectory};
  auto window = std::make_unique<TMainForm>();
  MainForm = window.get();
  ASSERT_NE(MainTimerThread, nullptr);
  IdlePollTicks = 4'000'000;
  TickCount = 0;
  g_running = true;
  MainTimerThread->SetRunning(1);
  const auto deadline = std::chrono::seconds(20);
  ASSERT_TRUE(test::WaitFor([&] { return !idleTicks.empty(); }, deadline));

  // A window's request.
  g_servedAtTick = 0;
  engine::RegisterOperation(Op::ReadLogbook, &ServeAtOnce);
  PendingRequests.fetch_or(Req::ReadLogbook);
  ASSERT_TRUE(test::WaitFor([&] { return g_servedAtTick.load() != 0; }, deadline));

  // A refusal that comes in on the receive thread.
  CanFrame abort;
  abort.identifier = SdoResponseId.load();
  abort.length = 8;
  const std::uint8_t bytes[8] = {0x80, 0x03, 0x10, 0x01, 0x00, 0x00, 0x02, 0x06};  // 0x06020000
  for (int i = 0; i < 8; ++i) abort.data[i] = bytes[i];
  AbortEnabled.store(1);
  std::thread([&] { ProcessFrame(abort); }).join();
  ASSERT_TRUE(test::WaitFor([&] { return !messages.empty(); }, deadline));
  EXPECT_EQ(messages[0].rfind("Object does not exist", 0), 0u) << messages[0];
  ASSERT_TRUE(test::WaitFor([&] { return ConnectionState.load() == kStateIdle; }, deadline));

  // The poll, 30 ticks on: the timer sleeps through them to the tick that
  // reaches the mark, where the poll goes out.
  const std::uint64_t mark = simulator.NextSequence();
  idleTicks.clear();
  IdlePollTicks = 2 * (TickCount + 30);
  const std::int32_t pollMark = IdlePollTicks / 2;
  const auto isPoll = [](const sim::LoggedFrame& f) {
    return f.direction == sim::LoggedFrame::Received && f.frame.data[1] == 0x03 && f.frame.data[2] == 0x10;
  };
  ASSERT_TRUE(test::WaitFor(
      [&] { return simulator.WaitForFrame(isPoll, std::chrono::milliseconds(0), mark).has_value(); }, deadline));
  std::size_t pollTick = 0;
  while (pollTick < idleTicks.size() && idleTicks[pollTick].count < pollMark) ++pollTick;
  ASSERT_LT(pollTick, idleTicks.size());
  EXPECT_LT(pollTick, 29u);  // ticking through, each of the 30 would be here

  MainTimerThread->SetRunning(0);
  g_running = false;
  window.reset();
  StopMainTimerThread();
}

// The node dialog's scan on the bus. The test runs the dialog's 30 ms steps
// itself and, after a step that asked a node which answers, waits until the
// answer has been processed and handed to the dialog.
class NodeScanOnBus : public EngineOnBus {
 protected:
  void SetUp() override {
    EngineOnBus::SetUp();
    NodeScan::Reset();
    // A queued answer may run after this test has ended: it reaches the
    // dialog through a sink that outlives the fixture, never through `this`.
    ReplyProcessorSeams().ScanAnswer = [sink = sink_](std::uint8_t n, std::uint8_t sub, std::uint8_t maker) {
      ui::PostToUi([sink, n, sub, maker] {
        if (sink->form) sink->form->AddFoundNode(maker, n, sub);
        ++sink->handed;
      });
    };
    simulator.SetProfileData(FixtureProfiles());
  }
  void TearDown() override {
    sink_->form = nullptr;
    form.reset();
    NodeScan::Reset();
    ScanAltObject.store(0);
    EngineOnBus::TearDown();
  }

  sim::ControllerConfig CanOpenNode(int n, sim::ScanAnswer answer) {
    sim::ControllerConfig c = Controller();
    c.addressing = sim::Addressing::CanOpen;
    c.node = n;
    c.subNode = 0;
    c.scan = answer;
    c.name = "NODE " + std::to_string(n);
    answers_[n] = answer;
    return c;
  }

  // Pumps the user-interface queue until `done` holds (5 s at most).
  template <typename Pred>
  bool PumpUntil(Pred done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }

  // Opens the dialog and runs the whole scan.
  void Scan() {
    form = std::make_unique<TSetNodeForm>();
    sink_->form = form.get();
    form->FormActivate();
    form->TSNode->SetEnabled(false);  // the test runs the steps
    while (form->ProgressBar1->value() < NodeScan::kScanEnd && scanner_steps_ < 1000) {
      const int before = handed_;
      const bool alt = ScanAltObject.load() != 0;
      const std::uint32_t lastAsked = lastAsked_;
      form->TSNodeTimer();
      ++scanner_steps_;
      if (lastAsked_ == lastAsked) continue;  // nothing was asked this step
      const int n = static_cast<int>(lastAsked_ & 0x7F);
      const auto it = answers_.find(n);
      if (it == answers_.end()) continue;
      const sim::ScanAnswer a = it->second;
      const bool answers = alt ? a == sim::ScanAnswer::Alternate
                               : a != sim::ScanAnswer::Silent;
      if (!answers) continue;
      // The abort of 0x1F73 sets the flag for the next step; an identity is handed over.
      const bool toAlt = !alt && (a == sim::ScanAnswer::Alternate || a == sim::ScanAnswer::AlternateSilent);
      ASSERT_TRUE(PumpUntil([&] { return toAlt ? ScanAltObject.load() != 0 : handed_ > before; })) << "node " << n;
    }
    EXPECT_EQ(form->ProgressBar1->value(), NodeScan::kScanEnd);
    EXPECT_TRUE(form->ProgressBar1->isHidden());
  }

  void Launch() {
    EngineOnBus::Launch(500000);
    // Count the scan's requests by their own sequence.
    link_.InstallTransmitter([this](const CanFrame& f) {
      ++lastAskedCount_;
      lastAsked_ = (lastAskedCount_ << 12) | f.identifier;
    });
  }

  std::string Row(int row) { return form->WrapGrid1->item(row, 0)->text().toStdString(); }

  test::Saved<decltype(Config.CanOpenMode)> canOpenSetting_{Config.CanOpenMode};
  std::unique_ptr<TSetNodeForm> form;
  std::map<int, sim::ScanAnswer> answers_;
  struct ScanSink {
    TSetNodeForm* form = nullptr;
    int handed = 0;  // touched on the user-interface thread only
  };
  std::shared_ptr<ScanSink> sink_ = std::make_shared<ScanSink>();
  int& handed_ = sink_->handed;
  int scanner_steps_ = 0;
  std::uint32_t lastAsked_ = 0, lastAskedCount_ = 0;
};

TEST_F(NodeScanOnBus, ListsMakerForeignAlternateAndSilentNodes) {
  Config.CanOpenMode = 1;
  AddNode(CanOpenNode(3, sim::ScanAnswer::Maker));
  AddNode(CanOpenNode(4, sim::ScanAnswer::Foreign));
  AddNode(CanOpenNode(6, sim::ScanAnswer::Alternate));
  AddNode(CanOpenNode(7, sim::ScanAnswer::AlternateSilent));
  AddNode(CanOpenNode(8, sim::ScanAnswer::Silent));
  Launch();
  Scan();
  ASSERT_EQ(NodeScan::Count(), 4);
  const std::pair<int, int> expected[] = {{3, 1}, {4, 0}, {6, 1}, {7, 0}};  // node, maker
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(NodeScan::At(i).node, expected[i].first);
    EXPECT_EQ(NodeScan::At(i).maker, expected[i].second);
    EXPECT_EQ(Row(i), "NODE  " + std::to_string(expected[i].first));
    EXPECT_TRUE(form->LedIsKovo[static_cast<std::size_t>(i)]->isEnabled());
  }
  EXPECT_FALSE(NodeScan::IsListed(8, 0));
  EXPECT_FALSE(form->ScrollBar1->isEnabled());  // four rows fit
  // The first node found is filled in.
  EXPECT_EQ(form->Edit1Node->text().toStdString(), "3");
}

TEST_F(NodeScanOnBus, SixNodesScrollAndTheChosenOneIsFilledIn) {
  Config.CanOpenMode = 1;
  for (int n : {10, 11, 12, 13, 14, 15}) AddNode(CanOpenNode(n, sim::ScanAnswer::Maker));
  Launch();
  Scan();
  ASSERT_EQ(NodeScan::Count(), 6);
  EXPECT_TRUE(form->ScrollBar1->isEnabled());
  EXPECT_EQ(form->ScrollBar1->maximum(), 6);
  EXPECT_EQ(Row(4), "NODE  14");
  form->ScrollBar1->setValue(6);  // down to the sixth: it becomes the last row
  EXPECT_EQ(Row(4), "NODE  15");
  EXPECT_EQ(Row(0), "NODE  11");
  EXPECT_EQ(form->Edit1Node->text().toStdString(), "15");
  form->WrapGrid1Click(0);
  EXPECT_EQ(form->Edit1Node->text().toStdString(), "11");
  EXPECT_EQ(form->ScrollBar1->value(), 2);
}

TEST_F(NodeScanOnBus, MakerAddressingListsNodesByTheirStatusFrames) {
  Config.CanOpenMode = 0;
  sim::ControllerConfig c = Controller();  // node 5, sub-node 2
  AddNode(c);
  Launch();
  form = std::make_unique<TSetNodeForm>();
  sink_->form = form.get();
  form->show();  // activates the dialog, as the user opens it
  form->TSNode->SetEnabled(false);
  ASSERT_TRUE(PumpUntil([&] { return NodeScan::Count() == 1; }));
  EXPECT_EQ(NodeScan::At(0).node, 5);
  EXPECT_EQ(NodeScan::At(0).subNode, 2);
  EXPECT_EQ(Row(0), "NODE  5.2 " + DeviceTypeNames[5]);
  test::CheckLayout(form.get(), "NodeDialogMakerNode");
  EXPECT_EQ(form->Edit1Node->text().toStdString(), "5");
  EXPECT_EQ(form->Edit1SubNode->currentText().toStdString(), "2");
  // Later status frames of the same node add nothing.
  const std::uint32_t seen = Processed(0x280 + 5 * 4 + 2);
  ASSERT_TRUE(PumpUntil([&] { return Processed(0x280 + 5 * 4 + 2) >= seen + 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(NodeScan::Count(), 1);
}

// The node typed as the dialog opens replaces the node it shows, whether the
// scan filled that in or the last choice left it, and however the dialog was
// closed before: the edit has the keyboard with its number selected.
TEST_F(NodeScanOnBus, ATypedNodeReplacesTheOneShownAtEveryOpening) {
  test::Saved<std::uint8_t> node{SelectedNode};
  test::Saved<std::uint8_t> subNode{SelectedSubNode};
  Config.CanOpenMode = 0;
  AddNode(Controller());  // node 5, sub-node 2
  Launch();
  form = std::make_unique<TSetNodeForm>();
  sink_->form = form.get();
  SelectedNode = 0;
  SelectedSubNode = 0;
  // The scan fills in the node it finds; typed over it, the typed one counts.
  form->show();
  ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == form.get(); }));
  ASSERT_TRUE(PumpUntil([&] { return form->Edit1Node->text() == "5"; }));
  test::TypeInto(form.get(), "9");
  EXPECT_EQ(test::Text(form.get(), "Edit1Node"), "9");
  test::ClickOn(form->BitBtn1);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(SelectedNode, 9);
  // Opened again, OK had the keyboard last: the node shown is the last choice.
  form->show();
  ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == form.get(); }));
  EXPECT_EQ(test::Text(form.get(), "Edit1Node"), "9");
  test::TypeInto(form.get(), "12");
  EXPECT_EQ(test::Text(form.get(), "Edit1Node"), "12");
  test::PressKeyIn(form.get(), Qt::Key_Return);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(SelectedNode, 12);
}

// A full list takes no more nodes: the scan goes on to its end and the
// dialog shows the first five entries unchanged.
TEST_F(NodeScanOnBus, FullListTakesNoMoreNodes) {
  Config.CanOpenMode = 1;
  AddNode(CanOpenNode(3, sim::ScanAnswer::Maker));
  Launch();
  for (int n = 1; n <= 127; ++n)
    if (n != 3) NodeScan::AddFoundNode(0, static_cast<std::uint8_t>(n), 1);
  NodeScan::AddFoundNode(0, 1, 2);
  ASSERT_EQ(NodeScan::Count(), NodeScan::kCapacity);
  Scan();
  EXPECT_EQ(NodeScan::Count(), NodeScan::kCapacity);
  EXPECT_FALSE(NodeScan::IsNodeFound(3, 0));
  EXPECT_EQ(handed_, 1);  // the answer was taken, and not stored
  EXPECT_EQ(Row(0), "NODE  1");
  EXPECT_TRUE(form->ScrollBar1->isEnabled());
}

// Connected to one node, the technician picks another in the node dialog:
// the first gets its goodbye frame and the engine connects to the second.
TEST_F(NodeScanOnBus, OkWithAnotherNodeMovesTheConnection) {
  Config.CanOpenMode = 0;
  sim::ControllerConfig first = Controller();  // 5.2
  sim::ControllerConfig second = Controller();
  second.node = 9;
  second.subNode = 0;
  second.name = "SIM PUMP";
  const int firstIndex = AddNode(first);
  const int secondIndex = AddNode(second);
  Launch();
  SelectedNode = 5;
  SelectedSubNode = 2;
  ASSERT_TRUE(engine::StartConnection(nullptr));
  ASSERT_TRUE(TickUntil([&] { return Idle(); }));
  ASSERT_EQ(Label(nameLabel), "SIM TRACTION");

  form = std::make_unique<TSetNodeForm>();
  sink_->form = form.get();
  form->FormActivate();
  form->TSNode->SetEnabled(false);
  form->Edit1Node->setText(" 9 ");
  form->Edit1SubNode->setEditText("0");
  form->BitBtn1Click();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(SelectedNode, 9);
  EXPECT_EQ(SelectedSubNode, 0);
  EXPECT_EQ(form->Edit1Node->text().toStdString(), "9");
  // The goodbye frame to 5.2: 1, 0, sub-node x 32 + node.
  ASSERT_TRUE(simulator.WaitForFrame(
      [](const sim::LoggedFrame& f) {
        return f.direction == sim::LoggedFrame::Received && f.frame.identifier == 0x7E0 && f.frame.length == 3 &&
               f.frame.data[0] == 1 && f.frame.data[2] == 2 * 32 + 5;
      },
      std::chrono::seconds(5)));
  EXPECT_TRUE(g_running.load());  // running again, from -12
  ASSERT_TRUE(TickUntil([&] { return Idle() && Label(nameLabel) == "SIM PUMP"; }));
  EXPECT_EQ(NodeCode.load(), 36);
  EXPECT_GE(simulator.State(firstIndex).sessionsEnded, 1u);
  EXPECT_GE(simulator.State(secondIndex).grantedLevel, 0);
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
    Access.Reset();
    ports::ClearPortsForTesting();
    engine::ResetConnectionEngineForTesting();
    ResetRequestBuilderForTesting();
    ResetReplyProcessorForTesting();
    ResetEngineRecordsForTesting();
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

// The access command goes again at the next idle pass when the level was
// changed, even though it was answered earlier in this connection.
TEST_F(EngineDispatch, APasswordChangeSendsTheAccessCommandAgain) {
  engine::RegisterOperation(Op::SendStoredPassword, &Served);
  CapabilityWord.store(Capability::Password);
  Access.AccessLevel.store(1);
  const struct {
    std::uint8_t sent, changed;
    bool again;
  } cases[] = {{0, 0, true}, {1, 0, false}, {1, 1, true}};
  for (const auto& c : cases) {
    order.clear();
    PasswordSent = c.sent;
    Access.LevelChanged = c.changed;
    engine::Tick();
    EXPECT_EQ(order.size(), c.again ? 1u : 0u) << int(c.sent) << int(c.changed);
    EXPECT_EQ(Access.LevelChanged, 0);
  }
}

// During a CANopen node scan the bus belongs to the scan: the idle poll is
// left out, but its counters start again as if it had run.
TEST_F(EngineDispatch, NoAlarmPollWhileTheCanOpenNodeScanRuns) {
  const struct {
    bool canOpen, scanning, polled;
  } cases[] = {{true, true, false}, {true, false, true}, {false, true, true}};
  for (const auto& c : cases) {
    std::vector<CanFrame> sent;
    SetRequestTransmitter([&](std::uint8_t, const CanFrame& f) { sent.push_back(f); });
    EngineViewHooks().CanOpenMode = [&] { return c.canOpen; };
    EngineViewHooks().NodeScanRunning = [&] { return c.scanning; };
    ConnectionState.store(kStateIdle);
    TickCount = 0;
    IdlePollTicks = 20;
    TimeoutCount = 1;
    for (int i = 0; i < 10; ++i) engine::Tick();
    EXPECT_EQ(sent.size(), c.polled ? 1u : 0u) << c.canOpen << c.scanning;
    EXPECT_EQ(ConnectionState.load(), c.polled ? 5 : kStateIdle);
    EXPECT_EQ(TickCount, 0);
    EXPECT_EQ(TimeoutCount, 0);
  }
  SetRequestTransmitter([](std::uint8_t, const CanFrame&) {});
}

// Another controller answering at the alarm poll: what was read from the
// old one is dropped; the same name keeps it.
TEST_F(EngineDispatch, AnotherControllerNameAtThePollDropsTheLists) {
  struct Alarm : ports::AlarmPort {
    int cleared = 0;
    void AzzeraTabella() override { ++cleared; }
  } alarm;
  ports::SetAlarmPort(&alarm);
  for (const bool renamed : {false, true}) {
    alarm.cleared = 0;
    {
      auto lock = RecordsLock();
      ParameterList.assign(3, ParameterRecord{});
      ParameterListAllocated = 1;
      TesterList.assign(2, ParameterRecord{});
      TesterListAllocated = 1;
    }
    ParametersLoaded.store(1);
    TesterLoaded.store(1);
    LastControllerName = "SIM TRACTION";
    engine::ControllerName = renamed ? "SIM PUMP" : "SIM TRACTION";
    ConnectionState.store(5);
    ReplyReceived.store(1);
    engine::Tick();
    EXPECT_EQ(ConnectionState.load(), kStateIdle);
    EXPECT_EQ(ParametersLoaded.load(), renamed ? 0 : 1) << renamed;
    EXPECT_EQ(TesterLoaded.load(), renamed ? 0 : 1) << renamed;
    EXPECT_EQ(alarm.cleared, renamed ? 1 : 0) << renamed;
    auto lock = RecordsLock();
    EXPECT_EQ(ParameterList.empty(), renamed);
    EXPECT_EQ(TesterList.empty(), renamed);
    EXPECT_EQ(LastControllerName, engine::ControllerName);
  }
}

// A refusal at the alarm poll is reported in the message window with the
// code's text, or with the text for a code outside the table.
TEST_F(EngineDispatch, AbortMessagesNameTheCode) {
  const struct {
    std::uint32_t code;
    const char* text;
  } cases[] = {{0x06020000, "Object does not exist in the object dictionary.\r\n"},
               {0x0BADC0DE, "Unkown abort code\r\n"}};
  for (const auto& c : cases) {
    std::vector<std::string> messages;
    EngineViewHooks().MessageWindow = [&](const std::string& text, const std::string&) { messages.push_back(text); };
    SdoResponseId.store(0x585);
    AbortEnabled.store(1);
    ConnectionState.store(5);
    CanFrame abort;
    abort.identifier = 0x585;
    abort.length = 8;
    const std::uint8_t bytes[8] = {0x80,
                                   0x03,
                                   0x10,
                                   0x01,
                                   static_cast<std::uint8_t>(c.code),
                                   static_cast<std::uint8_t>(c.code >> 8),
                                   static_cast<std::uint8_t>(c.code >> 16),
                                   static_cast<std::uint8_t>(c.code >> 24)};
    for (int i = 0; i < 8; ++i) abort.data[i] = bytes[i];
    ProcessFrame(abort);
    for (int i = 0; i < 3 && messages.empty(); ++i) engine::Tick();
    ASSERT_EQ(messages.size(), 1u) << c.code;
    EXPECT_EQ(messages[0].rfind(c.text, 0), 0u) << messages[0];
    EXPECT_EQ(ConnectionState.load(), kStateIdle);
  }
}

// A reply that comes after its time-out, before the retries give up, is taken
// up by the state that timed out.
TEST_F(EngineDispatch, LateReplyIsTakenUpByTheStateThatTimedOut) {
  SdoResponseId.store(0x585);
  ControllerConnected.store(0);
  ReplyTimeoutTicks = 2;
  ConnectionState.store(5);
  SavedState = 161;  // an earlier refusal's state is not where the retry goes
  EepAddressSent = 0x0100;
  engine::Tick();
  engine::Tick();
  EXPECT_EQ(ConnectionState.load(), 254);
  engine::Tick();
  EXPECT_EQ(ConnectionState.load(), 5);
  EXPECT_EQ(TimeoutCount, 1);
  EXPECT_EQ(EepAddressSent, 0u);  // the cell's address goes out again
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

// The idle engine's timer may sleep until the alarm poll's tick. The ticks
// it slept through are counted first, so the poll goes out at the tick it
// would with every tick run, whether the timer wakes at the mark, early (a
// wake for nothing) or late (a busy machine).
TEST_F(EngineDispatch, ADozeKeepsThePollAtItsTick) {
  const struct {
    std::vector<std::int32_t> periods;  // what each event stood for
    std::uint64_t pollTick;
  } cases[] = {{{10}, 10}, {{9, 1}, 10}, {{4, 6}, 10}, {{13}, 13}};
  for (const auto& c : cases) {
    std::vector<CanFrame> sent;
    SetRequestTransmitter([&](std::uint8_t, const CanFrame& f) { sent.push_back(f); });
    ConnectionState.store(kStateIdle);
    TickCount = 0;
    IdlePollTicks = 20;
    AlarmPollCountdown = 30;
    engine::TicksSinceStart = 0;
    EXPECT_EQ(engine::DozePeriods(), 10);
    for (std::size_t i = 0; i < c.periods.size(); ++i) {
      EXPECT_TRUE(sent.empty()) << c.pollTick << " event " << i;
      engine::Tick(c.periods[i]);
      if (sent.empty()) {
        EXPECT_EQ(engine::DozePeriods(), 10 - static_cast<std::int32_t>(engine::TicksSinceStart));
      }
    }
    ASSERT_EQ(sent.size(), 1u) << c.pollTick;
    EXPECT_EQ(sent[0].data[1], 0x03);
    EXPECT_EQ(sent[0].data[2], 0x10);
    EXPECT_EQ(engine::TicksSinceStart, c.pollTick);
    EXPECT_EQ(AlarmPollCountdown, 30 - c.pollTick);
    EXPECT_EQ(ConnectionState.load(), 5);
    EXPECT_EQ(engine::DozePeriods(), 1);  // the poll's reply is awaited tick by tick
  }
  SetRequestTransmitter([](std::uint8_t, const CanFrame&) {});
}

// Whatever gives the idle engine work while its timer dozes ends the doze;
// a request for an operation not built leaves it, as it leaves the engine.
TEST_F(EngineDispatch, ADozeEndsWhenTheEngineHasWork) {
  struct Pdo : ports::PdoMapPort {
    bool shown = false;
    bool Visible() override { return shown; }
  } pdo;
  ports::SetPdoMapPort(&pdo);
  engine::RegisterOperation(Op::ReadLogbook, &Served);
  engine::RegisterOperation(Op::SendStoredPassword, &Served);
  const struct {
    const char* what;
    std::function<void()> change;
    bool ends;
  } cases[] = {
      {"nothing", [] {}, false},
      {"a request for an operation not built", [] { PendingRequests.fetch_or(Req::ReadTesterList); }, false},
      {"a request", [] { PendingRequests.fetch_or(Req::ReadLogbook); }, true},
      {"a request to drop", [] { PendingRequests.fetch_or(Req::ReadSerialNumber); }, true},
      {"an operation", [] { CurrentOperation.store(Op::WriteParameter); }, true},
      {"a new state", [] { ConnectionState.store(kStateStartConnection); }, true},
      {"a refusal", [] {
         ReplyNegative.store(1);
         AbortEnabled.store(1);
         ReplyReceived.store(1);
       }, true},
      {"an access level", [] {
         Access.AccessLevel.store(1);
         CapabilityWord.store(Capability::Password);
       }, true},
      {"an access level for a controller without the access command", [] { Access.AccessLevel.store(1); }, false},
      {"a poll moved by the calibration", [] { IdlePollTicks = 40; }, true},
      {"a repetition due", [] { TpdoRetryDueTicks.store(1.0); }, true},
      {"the PDO window shown", [&] { pdo.shown = true; }, true},
  };
  for (const auto& c : cases) {
    ConnectionState.store(kStateIdle);
    CurrentOperation.store(Op::None);
    PendingRequests.store(0);
    ReplyReceived.store(0);
    ReplyNegative.store(0);
    AbortEnabled.store(0);
    Access.AccessLevel.store(0);
    CapabilityWord.store(0);
    TpdoRetryDueTicks.store(0.0);
    pdo.shown = false;
    IdlePollTicks = 20;
    TickCount = 0;
    ASSERT_EQ(engine::DozePeriods(), 10) << c.what;
    EXPECT_FALSE(engine::DozeOutdated()) << c.what;
    c.change();
    EXPECT_EQ(engine::DozeOutdated(), c.ends) << c.what;
    engine::Tick();  // the doze is over
    EXPECT_FALSE(engine::DozeOutdated()) << c.what;
  }
  // A request seen at the end of a doze is taken at the tick the wake brings.
  ConnectionState.store(kStateIdle);
  CurrentOperation.store(Op::None);
  pdo.shown = false;
  PendingRequests.store(0);
  TickCount = 0;
  IdlePollTicks = 20;
  order.clear();
  ASSERT_EQ(engine::DozePeriods(), 10);
  PendingRequests.fetch_or(Req::ReadLogbook);
  engine::Tick(4);
  EXPECT_EQ(order, std::vector<OperationCode>{Op::ReadLogbook});
  EXPECT_EQ(TickCount, 4);
}

// Fewer calls than the timer's 12 in 100 ms were lost calls: the time-outs
// keep their length at the full rate (0.4 s, 2 s, 8 s; 6 s, 30 s, 120 s).
TEST(EngineCalibration, TimeOutsFollowTheTickRate) {
  struct Case {
    std::int32_t calls;
    bool longTimeout;
    std::int32_t reply, idle, longWait;
  } cases[] = {{11, false, 48, 240, 960},     {11, true, 720, 3600, 14400}, {0, false, 48, 240, 960},
               {12, false, 48, 240, 960},     {3, false, 48, 240, 960},     {20, false, 80, 400, 1600},
               {20, true, 1200, 6000, 24000}};
  for (const Case& c : cases) {
    engine::CalibrateTimeouts(c.calls, c.longTimeout);
    EXPECT_EQ(ReplyTimeoutTicks, c.reply) << c.calls;
    EXPECT_EQ(IdlePollTicks, c.idle) << c.calls;
    EXPECT_EQ(LongWaitTicks, c.longWait) << c.calls;
  }
  ResetEngineStateForTesting();
}

// The window in which the engine starts is partial and is not measured.
TEST(EngineCalibration, TheFirstWindowAfterAStartIsSkipped) {
  ResetEngineStateForTesting();
  engine::ResetConnectionEngineForTesting();
  struct Window {
    bool running;
    std::int32_t calls;
    std::int32_t used, reply;
  } windows[] = {{false, 7, 0, 40}, {true, 2, 0, 40}, {true, 13, 13, 52}, {true, 4, 12, 48},
                 {false, 0, 0, 48}, {true, 1, 0, 48}, {true, 15, 15, 60}};
  for (const Window& w : windows) {
    CallsPer100ms.store(w.calls);
    EXPECT_EQ(engine::CalibrateEvery100ms(w.running, false), w.used) << w.calls;
    EXPECT_EQ(ReplyTimeoutTicks, w.reply) << w.calls;
    EXPECT_EQ(CallsPer100ms.load(), 0);
  }
  ResetEngineStateForTesting();
  engine::ResetConnectionEngineForTesting();
}

// In a window the timer dozed in, the calls counted are the doze's catch-up,
// not the timer's rate: the full rate stands for them, or nothing is calibrated.
TEST(EngineCalibration, ADozedWindowCountsAtTheFullRate) {
  ResetEngineStateForTesting();
  engine::ResetConnectionEngineForTesting();
  SetEngineRunningProbe([] { return true; });
  CanFrontEnd::AdapterOpen.store(1);
  ConnectionState.store(kStateIdle);
  ControllerConnected.store(1);
  EXPECT_EQ(engine::CalibrateEvery100ms(true, false, 24), 0);  // the partial first window
  IdlePollTicks = 40;
  ASSERT_EQ(engine::DozePeriods(), 20);
  CallsPer100ms.store(1);
  EXPECT_EQ(engine::CalibrateEvery100ms(true, false, 24), 24);  // dozing all through
  EXPECT_EQ(ReplyTimeoutTicks, 96);
  engine::Tick(20);
  CallsPer100ms.store(60);
  EXPECT_EQ(engine::CalibrateEvery100ms(true, false, 0), 0);  // the doze ended in it; no rate known
  EXPECT_EQ(ReplyTimeoutTicks, 96);
  CallsPer100ms.store(13);
  EXPECT_EQ(engine::CalibrateEvery100ms(true, false, 24), 13);  // ticking all through
  CanFrontEnd::AdapterOpen.store(0);
  ResetReplyProcessorForTesting();
  ResetEngineStateForTesting();
  engine::ResetConnectionEngineForTesting();
}

}  // namespace
