// The connection engine hands a controller over to the remote protocol, and
// the protocol talks to the simulated controller on a private bus: the test
// thread runs the engine's ticks and the protocol's three timers, a receive
// thread of the test feeds every frame to the reply processor, as the front
// end's receive thread does. The ready frame's hand-off to the sender's timer
// crosses threads here as in the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/access/access_rules.h"
#include "core/can/front_end.h"
#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/reply_processor.h"
#include "core/engine/request_builder.h"
#include "core/remote/alarm_code_table.h"
#include "core/remote/remote_frames.h"
#include "core/remote/remote_session.h"
#include "core/remote/remote_transport.h"
#include "parameters/language_texts.h"
#include "parameters/name_tables.h"
#include "core/windows/main_globals.h"
#include "sim/simulator.h"
#include "tests/support/engine_bus_link.h"
#include "tests/support/private_bus.h"
#include "tests/support/simulator_profiles.h"

namespace {

constexpr std::uint32_t kRequestId = 0x7E0;
constexpr std::uint32_t kReplyId = 0x7E8;
constexpr const char* kLogin = "TEST-LOGIN";  // the test profile's own
constexpr std::uint8_t kNotAvailable = 0xEE;
constexpr auto kOutTimerPeriod = std::chrono::milliseconds(200);

std::atomic<bool> g_remoteEngineRunning{false};

ProfileData RemoteTestProfiles() {
  ProfileData data = test::SimulatorProfiles(0x1021, "TEST", {0x11, 0x22, 0x33, 0x44}, "TEST");
  for (ClientProfile& p : data.ClientProfileTable) {
    p.AccessTextLow = kLogin;
    p.NotAvailableCode = kNotAvailable;
  }
  return data;
}

class RemoteOnBus : public testing::Test {
 protected:
  void SetUp() override {
    ResetEngineStateForTesting();
    ResetEngineRecordsForTesting();
    ResetReplyProcessorForTesting();
    ResetRequestBuilderForTesting();
    engine::ResetConnectionEngineForTesting();
    remote::ResetTransportForTesting();
    remote::ResetSessionForTesting();
    Access.Profile.RemoteRequestId = kRequestId;
    Access.Profile.RemoteReplyId = kReplyId;
    Access.Profile.NotAvailableCode = kNotAvailable;
    Access.CurrentAccessText = kLogin;
    RemoteReplyIdentifier.store(kReplyId);
    CanFrontEnd::AdapterOpen.store(1);
    ReplyTimeoutTicks = 20;
    IdlePollTicks = 200;
    g_remoteEngineRunning = false;
    SetEngineRunningProbe([] { return g_remoteEngineRunning.load(); });
    ReplyProcessorSeams().RemoteAcknowledged = [this] { txOn.store(true); };

    EngineView& v = EngineViewHooks();
    v.ConLabel = [this](const std::string& t) { conLabel = t; };
    v.NameLabel = [this](const std::string& t) { nameLabel = t; };
    v.BatLabel = [this](const std::string& t) { batLabel = t; };
    v.ILabel = [this](const std::string& t) { iLabel = t; };
    v.HLabel = [this](const std::string& t) { hLabel = t; };
    v.AlarmText = [this](const std::string& t) { alarmText = t; };
    v.WarningBox = [this](const std::string& t) { boxes.push_back(t); };
    v.ForceRemoteProt = [this] { return forceRemote; };
    v.RemoteRequestId = [] { return kRequestId; };
    v.RxTimer1 = [this](bool on) { rxOn = on; };
    v.SetEngineRunning = [](bool run) { g_remoteEngineRunning = run; };
    v.Disconnect = [this] { Disconnected(1000); };

    RemoteView& r = RemoteViewHooks();
    r.TxTimer = [this](bool on) { txOn.store(on); };
    r.TxTimerOn = [this] { return txOn.load(); };
    r.OutTimer = [this](bool on) {
      outOn = on;
      outDue = std::chrono::steady_clock::now() + kOutTimerPeriod;  // switching on starts a new period
    };
    r.CommunicationError = [this](std::uint8_t level, CanResult code) { Disconnected(level * 1000 + code); };
    r.ShowReconnectPrompt = [this] { ++prompts; };
    r.SerialNumber = [this](const std::string& t, bool show) { serial = show ? t : ""; };
    r.ParamChecksum = [this](const std::string& t, bool show) { checksum = show ? t : ""; };
  }

  void TearDown() override {
    link_.Stop();
    simulator.Stop();
    CanFrontEnd::AdapterOpen.store(0);
    RemoteReplyIdentifier.store(0);
    Access.Reset();
    remote::ResetTransportForTesting();
    remote::ResetSessionForTesting();
    engine::ResetConnectionEngineForTesting();
    ResetReplyProcessorForTesting();
    ResetRequestBuilderForTesting();
    ResetEngineRecordsForTesting();
    ResetEngineStateForTesting();
    SelectedNode = SelectedSubNode = 0;
  }

  // What CanFrontEnd::CommunicationError does to what the test watches.
  void Disconnected(int what) {
    errors.push_back(what);
    g_remoteEngineRunning = false;
    txOn = false;
    outOn = false;
    ConnectionState.store(kStateStartConnection);
    ResetConnectionVariables();
  }

  static sim::ControllerConfig RemoteOnly() {
    sim::ControllerConfig c;
    c.name = "SIM REMOTE";
    c.node = 5;
    c.subNode = 2;
    c.nominalVoltage = 48;
    c.nominalCurrent = 300;
    c.hourMeter = 1234;
    c.alarmTexts = {{200, "HOT"}};
    sim::ControllerConfig::RemoteProtocol remote;
    remote.only = true;
    remote.serialNumber = 0x12345;
    remote.checksum = 0xCAFE;
    remote.hourMeter2 = 10;
    c.remote = remote;
    return c;
  }

  void Start(const sim::ControllerConfig& config) {
    simulator.SetProfileData(RemoteTestProfiles());
    std::string error;
    ASSERT_GE(simulator.AddController(config, &error), 0) << error;
    ASSERT_TRUE(simulator.Start(bus.Name(), &error)) << error;
    auto peer = bus.Peer(config.bitRate);
    ASSERT_TRUE(peer);
    link_.Start(std::move(peer), {});
    SelectedNode = static_cast<std::uint8_t>(config.node);
    SelectedSubNode = static_cast<std::uint8_t>(config.subNode);
    ASSERT_TRUE(engine::StartConnection(nullptr));
  }

  // One millisecond of the program: the engine's tick while it runs, the
  // protocol's timers while they are on.
  void Step() {
    if (g_remoteEngineRunning) engine::Tick();
    if (txOn) remote::TxTimerTick();
    if (rxOn) remote::RxTimer1Tick();
    if (outOn && std::chrono::steady_clock::now() >= outDue) {
      outDue += kOutTimerPeriod;
      remote::OutTimerTick();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  template <typename Pred>
  bool RunUntil(Pred done, std::chrono::seconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      Step();
      if (done()) return true;
    }
    return false;
  }

  bool Connected() const { return ControllerConnected.load() && RemoteState == remote::kRemoteIdle; }
  std::uint32_t Commands(std::uint8_t command) {
    const sim::NodeState state = simulator.State(0);
    const auto it = state.remote.commands.find(command);
    return it == state.remote.commands.end() ? 0 : it->second;
  }
  void SetFault(const std::string& spec) {
    sim::FaultSwitches f = simulator.Faults(0);
    std::string error;
    ASSERT_TRUE(sim::ParseFault(spec, f, &error)) << error;
    simulator.SetFaults(0, f);
  }
  // The first segment of each message the controller was sent: the length
  // digits and the first two payload characters.
  std::vector<std::string> FirstSegments() {
    std::vector<std::string> segments;
    for (const sim::LoggedFrame& f : simulator.FrameLog())
      if (f.direction == sim::LoggedFrame::Received && f.frame.identifier == kRequestId && f.frame.data[0] == 4 &&
          f.frame.data[1] == 0)
        segments.emplace_back(f.frame.data + 2, f.frame.data + 6);
    return segments;
  }
  std::string Expected(int row) { return std::string(BuiltInLanguageText(row)); }

  test::PrivateBus bus{"remote"};
  sim::Simulator simulator;
  bool forceRemote = false;
  std::atomic<bool> txOn{false};
  bool rxOn = true, outOn = false;
  std::chrono::steady_clock::time_point outDue;
  std::string conLabel, nameLabel, batLabel, iLabel, hLabel, alarmText, serial, checksum;
  std::vector<std::string> boxes;
  std::vector<int> errors;
  int prompts = 0;

 private:
  test::EngineBusLink link_;
};

TEST_F(RemoteOnBus, RemoteOnlyNodeIsHandedOverIdentifiedAndPolled) {
  Start(RemoteOnly());
  ASSERT_TRUE(RunUntil([&] { return Connected() && Commands('5') >= 12; }));
  EXPECT_EQ(SdoSession.load(), 0);
  EXPECT_EQ(conLabel, Expected(TxtConnected) + " REMOTE PROTOCOL");
  EXPECT_EQ(nameLabel, "SIM REMOTE        ");
  EXPECT_EQ(batLabel, "48 V");
  EXPECT_EQ(iLabel, "300 A");
  EXPECT_EQ(hLabel, "1234 h");
  EXPECT_EQ(serial, "74565");  // the hand-over asks for the serial number
  EXPECT_EQ(Commands(0x7C), 1u);
  // Ten polls bring a new log-in and name read, as does the end of an operation.
  const sim::NodeState state = simulator.State(0);
  EXPECT_GE(state.remote.logins, 2u);
  EXPECT_GE(Commands('1'), 2u);
  EXPECT_EQ(state.remote.badMessages, 0u);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RemoteOnBus, ForcedRemoteProtocolSkipsTheSdoDialect) {
  forceRemote = true;
  sim::ControllerConfig c = RemoteOnly();
  c.remote->only = false;
  Start(c);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }));
  for (const sim::LoggedFrame& f : simulator.FrameLog())
    EXPECT_FALSE(f.direction == sim::LoggedFrame::Received && f.frame.identifier == 0x600u + 22) << "an SDO request";
  EXPECT_EQ(nameLabel, "SIM REMOTE        ");
}

TEST_F(RemoteOnBus, AlarmLabelsFollowTheControllersAlarm) {
  Start(RemoteOnly());
  ASSERT_TRUE(RunUntil([&] { return Connected(); }));
  simulator.SetAlarm(0, 42);
  EXPECT_TRUE(RunUntil([&] { return alarmText == "DIR CONT. OPEN "; }));
  simulator.SetAlarm(0, 200);
  EXPECT_TRUE(RunUntil([&] { return alarmText == "HOT" + std::string(15, ' '); }));
  EXPECT_GE(Commands('6'), 1u);
  simulator.SetAlarm(0, 0);
  EXPECT_TRUE(RunUntil([&] { return alarmText.empty(); }));
  alarmText = "unchanged";
  simulator.SetAlarm(0, 130);
  const std::uint32_t polls = Commands('5');
  ASSERT_TRUE(RunUntil([&] { return CurrentAlarmCode.load() == 130 && Commands('5') >= polls + 5; }));
  EXPECT_EQ(alarmText, "unchanged");
  const auto segments = FirstSegments();
  EXPECT_NE(std::find(segments.begin(), segments.end(), "009F"), segments.end()) << "an empty message";
}

TEST_F(RemoteOnBus, RequestsAreServedInDispatchOrder) {
  HourMeter2Value = 12345;
  PendingRequests.store(Req::ReadParameterChecksum | Req::WriteHourMeter2);
  Start(RemoteOnly());
  ASSERT_TRUE(RunUntil([&] { return Connected() && PendingRequests.load() == 0 && CurrentOperation.load() == 0 &&
                                    Commands(0x7C) == 1; }));
  std::string order;
  for (const std::string& segment : FirstSegments())
    if (const char c = segment[2]; c == 'J' || c == 'K' || c == 0x7E || c == 0x7C) order += c;
  EXPECT_EQ(order, "K~|");  // 0x200, 0x2000, then the hand-over's 0x4000
  EXPECT_EQ(simulator.State(0).remote.hourMeter2, 12345u);
  EXPECT_EQ(checksum, "0000CAFE");
}

TEST_F(RemoteOnBus, LostReplySegmentDisconnects) {
  Start(RemoteOnly());
  ASSERT_TRUE(RunUntil([&] { return Connected(); }));
  SetFault("remote_drop_reply_segment=2");
  ASSERT_TRUE(RunUntil([&] { return !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<int>{1200});
}

TEST_F(RemoteOnBus, GarbageRepliesDoNoHarm) {
  Start(RemoteOnly());
  ASSERT_TRUE(RunUntil([&] { return Connected(); }));
  SetFault("remote_garbage=random");
  const std::uint32_t replies = simulator.State(0).remote.replies;
  // Garbage keeps the protocol busy until it ends the connection or gives up waiting.
  RunUntil([&] { return simulator.State(0).remote.replies >= replies + 30 || prompts > 0 || !errors.empty(); });
  SetFault("remote_garbage=no");
  SUCCEED();
}

TEST_F(RemoteOnBus, LateRepliesKeepThePollGoing) {
  Start(RemoteOnly());
  ASSERT_TRUE(RunUntil([&] { return Connected(); }));
  SetFault("remote_late=40");
  const std::uint32_t polls = Commands('5');
  const std::uint32_t logins = simulator.State(0).remote.logins;
  ASSERT_TRUE(RunUntil([&] { return Commands('5') >= polls + 12; }));
  EXPECT_GT(simulator.State(0).remote.logins, logins);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(hLabel, "1234 h");
}

TEST_F(RemoteOnBus, YesInTheReconnectPromptConnectsAgain) {
  Start(RemoteOnly());
  ASSERT_TRUE(RunUntil([&] { return Connected(); }));
  SetFault("remote_silent_after=0");
  ASSERT_TRUE(RunUntil([&] { return prompts == 1; }));
  EXPECT_FALSE(outOn);
  sim::FaultSwitches f = simulator.Faults(0);
  f.remote.silentAfter = -1;
  simulator.SetFaults(0, f);
  const std::uint32_t logins = simulator.State(0).remote.logins;
  engine::Reconnect(1, [] { engine::StartConnection(nullptr); });
  EXPECT_EQ(ConnectionState.load(), kStateStartConnection);
  ASSERT_TRUE(RunUntil([&] { return Connected() && simulator.State(0).remote.logins > logins; }));
  EXPECT_EQ(conLabel, Expected(TxtConnected) + " REMOTE PROTOCOL");
  EXPECT_EQ(prompts, 1);
}

// The extended reads against the simulated controller: the descriptions
// fill the records the test put in place, and each table generation fills
// AlarmCodeTable.
struct AlarmCodeTableReset {
  ~AlarmCodeTableReset() { ResetAlarmCodeTableForTesting(); }
};

void AddExtended(sim::ControllerConfig& c, sim::RemoteExtendedSim::Table table) {
  sim::RemoteExtendedSim ext;
  ext.table = table;
  sim::RemoteExtendedSim::Description level;
  level.objectIndex = 0x3000;
  level.max = 3;
  level.flags = 1;
  level.defaultValue = 2;
  level.valueCodes = {10, 20, 30, 40};
  ext.descriptions[{0, 0}] = level;
  sim::RemoteExtendedSim::Description wide;
  wide.objectIndex = 0x3031;
  wide.max = 500;
  wide.min = 10;
  wide.flags = 2;
  wide.defaultValue = 300;
  ext.descriptions[{1, 131}] = wide;
  ext.alarms = {{5, 0x1234, 7, 3, 0x0D, ""}, {120, 0x2310, 1, 0, 0x05, "HOT TEMP HIGH!!!!"}};
  if (table == sim::RemoteExtendedSim::Table::Newer) ext.alarms.push_back({376, 0x4000, 2, 0, 0x0A, "TOO HOT"});
  c.remoteExtended = ext;
}

TEST_F(RemoteOnBus, ExtendedDescriptionsFillTheRecords) {
  AlarmCodeTableReset reset;  // ExtInfoReady too
  sim::ControllerConfig c = RemoteOnly();
  AddExtended(c, sim::RemoteExtendedSim::Table::None);
  Start(c);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }));
  {
    auto lock = RecordsLock();
    ParameterList.assign(3, ParameterRecord{});
    ParameterList[0].Kind = ParamKind::Level;
    ParameterList[0].Name = "LEVEL";
    ParameterList[1].Position = 1;
    ParameterList[1].MenuCode = 131;
    ParameterList[1].Kind = ParamKind::Number;
    ParameterList[1].Name = "WIDE";
    ParameterList[2].Position = 9;  // no description: not served
    ParameterList[2].Name = "OTHER";
    ParameterCount = 2;
  }
  PendingRequests.fetch_or(Req::ReceiveParExt);
  ASSERT_TRUE(RunUntil([&] { return ExtInfoReady == 1 && CurrentOperation.load() == Op::None; }));
  {
    auto lock = RecordsLock();
    EXPECT_EQ(ParameterList[0].ObjectIndex, 0x3000);
    EXPECT_EQ(ParameterList[0].ValueCodes, (std::vector<std::uint8_t>{10, 20, 30, 40}));
    EXPECT_EQ(ParameterList[1].Max, 500u);
    EXPECT_EQ(ParameterList[1].Min, 10u);
    EXPECT_EQ(ParameterList[1].Default, 300);
    EXPECT_EQ(ParameterList[2].ObjectIndex, 0);  // past ParameterCount: not asked
  }
  EXPECT_EQ(Commands(0xE7), 2u);
  EXPECT_EQ(Commands(0xE8), 5u);

  // A record the controller does not describe ends the read unfinished.
  {
    auto lock = RecordsLock();
    ParameterCount = 3;
  }
  PendingRequests.fetch_or(Req::ReceiveParExt);
  ASSERT_TRUE(RunUntil([&] { return ExtInfoReady == 0 && CurrentOperation.load() == Op::None && Commands(0xE7) == 5; }));
  auto lock = RecordsLock();
  EXPECT_EQ(ParameterList[2].ObjectIndex, 0x20FF);
}

void ExpectAlarmTable(bool newer) {
  const std::vector<AlarmInfo> read = AlarmCodesRead();
  ASSERT_EQ(read.size(), newer ? 3u : 2u);
  EXPECT_EQ(AlarmCodeTable.size(), newer ? 4u : 255u);
  EXPECT_EQ(read[0].MakerCode, 5u);
  EXPECT_EQ(read[0].OpenCode, 0x1234u);
  EXPECT_EQ(read[0].TqdCode, 7);
  EXPECT_EQ(read[0].FlashCode, newer ? 0 : 3);
  EXPECT_EQ(read[0].Flags, 0x0D);
  EXPECT_EQ(read[0].Text, AlarmNameTable[5]);
  EXPECT_EQ(read[1].MakerCode, 120u);
  EXPECT_EQ(read[1].OpenCode, 0x2310u);
  EXPECT_EQ(read[1].Text, "HOT TEMP HIGH!!!!");
  if (newer) {
    EXPECT_EQ(read[2].MakerCode, 376u);
    EXPECT_EQ(read[2].Text, "TOO HOT          ");
  }
}

TEST_F(RemoteOnBus, OlderAlarmCodeTable) {
  AlarmCodeTableReset reset;
  sim::ControllerConfig c = RemoteOnly();
  AddExtended(c, sim::RemoteExtendedSim::Table::Older);
  Start(c);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }));
  PendingRequests.fetch_or(Req::ReceiveAllExt);
  ASSERT_TRUE(RunUntil([&] { return AlarmCodeCount > 0 && CurrentOperation.load() == Op::None; }));
  ExpectAlarmTable(false);
  EXPECT_EQ(Commands(0xE6), 1u);
  EXPECT_EQ(Commands(0xE9), 3u);  // two entries and the end value
  EXPECT_EQ(Commands(0xEA), 3u);  // the text of maker code 120
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(errors.empty());
}

TEST_F(RemoteOnBus, NewerAlarmCodeTable) {
  AlarmCodeTableReset reset;
  sim::ControllerConfig c = RemoteOnly();
  AddExtended(c, sim::RemoteExtendedSim::Table::Newer);
  Start(c);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }));
  PendingRequests.fetch_or(Req::ReceiveAllExt);
  ASSERT_TRUE(RunUntil([&] { return AlarmCodeCount > 0 && CurrentOperation.load() == Op::None; }));
  ExpectAlarmTable(true);
  EXPECT_EQ(Commands(0xE6), 1u);
  EXPECT_EQ(Commands(0xED), 4u);
  EXPECT_EQ(Commands(0xEE), 6u);
  EXPECT_EQ(Commands(0xE9), 0u);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(errors.empty());
}

}  // namespace
