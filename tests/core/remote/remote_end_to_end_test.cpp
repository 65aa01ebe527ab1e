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

#include "core/remote/alarm_code_table.h"
#include "foundation/language_texts.h"
#include "foundation/name_tables.h"
#include "tests/core/remote/remote_bus_fixture.h"

namespace {

class RemoteOnBus : public test::RemoteBusTest {
 protected:
  RemoteOnBus() : test::RemoteBusTest("remote") { runDeadline = std::chrono::seconds(20); }

  void SetUp() override {
    test::RemoteBusTest::SetUp();
    EngineView& v = EngineViewHooks();
    v.ConLabel = [this](const std::string& t) { conLabel = t; };
    v.NameLabel = [this](const std::string& t) { nameLabel = t; };
    v.BatLabel = [this](const std::string& t) { batLabel = t; };
    v.ILabel = [this](const std::string& t) { iLabel = t; };
    v.HLabel = [this](const std::string& t) { hLabel = t; };
    v.AlarmText = [this](const std::string& t) { alarmText = t; };
    v.ForceRemoteProt = [this] { return forceRemote; };

    RemoteView& r = RemoteViewHooks();
    r.SerialNumber = [this](const std::string& t, bool show) { serial = show ? t : ""; };
    r.ParamChecksum = [this](const std::string& t, bool show) { checksum = show ? t : ""; };
  }

  static sim::ControllerConfig RemoteOnly() {
    sim::ControllerConfig c = RemoteOnlyController();
    c.alarmTexts = {{200, "HOT"}};
    c.remote->serialNumber = 0x12345;
    c.remote->checksum = 0xCAFE;
    c.remote->hourMeter2 = 10;
    return c;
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
      if (f.direction == sim::LoggedFrame::Received && f.frame.identifier == kBusRequestId && f.frame.data[0] == 4 &&
          f.frame.data[1] == 0)
        segments.emplace_back(f.frame.data + 2, f.frame.data + 6);
    return segments;
  }
  std::string Expected(int row) { return std::string(BuiltInLanguageText(row)); }

  // Stop: the goodbye frame, then what the disconnection does to the engine
  // and the protocol's timers. Returns the goodbye's place in the frame log.
  std::uint64_t StopAndSayGoodbye() {
    CanFrame goodbye;
    goodbye.identifier = kBusRequestId;
    goodbye.length = 3;
    goodbye.data[0] = 1;
    goodbye.data[2] = ControllerAddress.load();
    const std::uint64_t from = simulator.NextSequence();
    EXPECT_EQ(remote::SendFrame(goodbye), 0);
    RemoteViewHooks().CommunicationError(1, 0);
    const auto logged = simulator.WaitForFrame(
        [](const sim::LoggedFrame& f) {
          return f.direction == sim::LoggedFrame::Received && f.frame.identifier == kBusRequestId &&
                 f.frame.length == 3 && f.frame.data[0] == 1;
        },
        std::chrono::seconds(10), from);
    EXPECT_TRUE(logged) << "the goodbye frame";
    return logged ? logged->sequence : from;
  }
  // Another program on the bus: its controller's ready frame (and, when
  // given, a stray reply segment), taken by this program's receive thread;
  // then the sender's timer gets the ticks a released message would need.
  void ReadyFrameOfAnotherProgram(canbus::Endpoint& other, bool withSegment = false) {
    const int before = readyFramesTaken.load();
    CanFrame ready;
    ready.identifier = kBusReplyId;
    ready.length = 1;
    ready.data[0] = 2;
    ASSERT_TRUE(other.Send(test::ToBusFrame(ready)));
    if (withSegment) {
      CanFrame segment;
      segment.identifier = kBusReplyId;
      segment.length = 8;
      segment.data[0] = 4;
      segment.data[1] = 1;  // out of order: would hand over at once
      ASSERT_TRUE(other.Send(test::ToBusFrame(segment)));
    }
    ASSERT_TRUE(RunUntil([&] { return readyFramesTaken.load() > before; }));
    for (int i = 0; i < 8; ++i) Step();
    // A message that went out would have started the reply timer: give the
    // reconnect question its four periods.
    if (outOn)
      for (int i = 0; i <= 4 * kOutTimerSteps; ++i) Step();
  }
  // Request segments this program put on the bus from `from` on; a marker
  // frame sent behind them shows when all of them have been heard.
  int RequestSegmentsFrom(std::uint64_t from) {
    CanFrame marker;
    marker.identifier = 0x555;
    marker.length = 0;
    EXPECT_EQ(remote::SendFrame(marker), 0);
    const auto end = simulator.WaitForFrame(
        [](const sim::LoggedFrame& f) {
          return f.direction == sim::LoggedFrame::Received && f.frame.identifier == 0x555;
        },
        std::chrono::seconds(10), from);
    EXPECT_TRUE(end) << "the marker frame";
    int count = 0;
    for (const sim::LoggedFrame& f : simulator.FrameLog())
      if (f.sequence > from && (!end || f.sequence < end->sequence) && f.direction == sim::LoggedFrame::Received &&
          f.frame.identifier == kBusRequestId && f.frame.data[0] == 4)
        ++count;
    return count;
  }

  bool forceRemote = false;
  std::string conLabel, nameLabel, batLabel, iLabel, hLabel, alarmText, serial, checksum;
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
  // Afterwards the connection either carries on with its polls answered, or
  // it was ended with a message or the reconnect prompt: never stuck between.
  const std::uint32_t polls = Commands('5');
  ASSERT_TRUE(RunUntil([&] { return Commands('5') >= polls + 3 || prompts > 0 || !errors.empty(); }));
  if (prompts == 0 && errors.empty()) {
    EXPECT_TRUE(Connected());
    EXPECT_EQ(hLabel, "1234 h");
  }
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
  // Counted from the silence on: a reply held up on a busy machine may have
  // asked while connecting.
  const int promptsBefore = prompts;
  SetFault("remote_silent_after=0");
  ASSERT_TRUE(RunUntil([&] { return prompts == promptsBefore + 1; }));
  EXPECT_FALSE(outOn);
  sim::FaultSwitches f = simulator.Faults(0);
  f.remote.silentAfter = -1;
  simulator.SetFaults(0, f);
  const std::uint32_t logins = simulator.State(0).remote.logins;
  engine::Reconnect(1, [] { engine::StartConnection(nullptr); });
  EXPECT_EQ(ConnectionState.load(), kStateStartConnection);
  ASSERT_TRUE(RunUntil([&] { return Connected() && simulator.State(0).remote.logins > logins; }));
  EXPECT_EQ(conLabel, Expected(TxtConnected) + " REMOTE PROTOCOL");
  EXPECT_EQ(prompts, promptsBefore + 1);
}

// Stop cuts a message after k of its five segments; the ready frame of
// another program's log-in must not release the rest, and the stopped
// program asks nothing.
TEST_F(RemoteOnBus, StoppedProgramSendsNothingMoreWhenAReadyFrameComes) {
  const sim::ControllerConfig config = RemoteOnly();
  const auto other = bus.Peer(config.bitRate);
  ASSERT_TRUE(other);
  for (std::uint8_t k = 0; k <= 4; ++k) {
    SCOPED_TRACE("segments sent before Stop: " + std::to_string(k));
    if (k == 0)
      Start(config);
    else
      ASSERT_TRUE(engine::StartConnection(nullptr));
    ASSERT_TRUE(RunUntil([&] {
      return Connected() && RemoteFramePending.load() && !RemoteTxFrame.empty() && RemoteTxSegment == k;
    }));
    // (A reply held up on a busy machine may have asked before.)
    const int promptsAtStop = prompts;
    const std::uint64_t goodbye = StopAndSayGoodbye();
    ReadyFrameOfAnotherProgram(*other);
    EXPECT_EQ(RequestSegmentsFrom(goodbye), 0);
    EXPECT_EQ(prompts, promptsAtStop);
    EXPECT_FALSE(txOn.load());
  }
  // The next Start connects as before.
  const std::uint32_t logins = simulator.State(0).remote.logins;
  ASSERT_TRUE(engine::StartConnection(nullptr));
  ASSERT_TRUE(RunUntil([&] { return Connected() && simulator.State(0).remote.logins > logins; }));
}

// "Yes" in the reconnect prompt starts again from the SDO probes: the reply
// the prompt gave up on, coming meanwhile, is not taken, and nothing of the
// remote protocol goes before its new hand-over.
TEST_F(RemoteOnBus, AReplyOfTheAbandonedExchangeIsNotTakenAfterYes) {
  const sim::ControllerConfig config = RemoteOnly();
  Start(config);
  const auto other = bus.Peer(config.bitRate);
  ASSERT_TRUE(other);
  ASSERT_TRUE(RunUntil([&] { return Connected(); }));
  const sim::FaultSwitches healthy = simulator.Faults(0);
  const int promptsBefore = prompts;
  SetFault("remote_silent_after=0");
  ASSERT_TRUE(RunUntil([&] { return prompts > promptsBefore; }));
  simulator.SetFaults(0, healthy);
  const std::uint64_t from = simulator.NextSequence();
  engine::Reconnect(1, [] { engine::StartConnection(nullptr); });

  // A status reply, framed by hand: ":08" "R?" "0004D2", checksum, ";".
  std::string text = ":08R?0004D2";
  unsigned sum = 0;
  for (std::size_t i = 1; i < text.size(); ++i) sum += static_cast<unsigned char>(text[i]);
  static const char kDigits[] = "0123456789ABCDEF";
  const unsigned checksum = 255 - (sum & 0xFF);
  text += kDigits[checksum >> 4];
  text += kDigits[checksum & 0xF];
  text += ';';
  const int taken = ReplyFramesTaken();
  for (std::uint8_t s = 0; s < 5; ++s) {
    CanFrame segment;
    segment.identifier = kBusReplyId;
    segment.length = 6;
    segment.data[0] = 4;
    segment.data[1] = s;
    for (std::size_t i = 0; i < 4; ++i)
      if (4u * s + i < text.size()) segment.data[2 + i] = static_cast<std::uint8_t>(text[4u * s + i]);
    ASSERT_TRUE(other->Send(test::ToBusFrame(segment)));
  }
  // The engine's first probes are still under way: the reply comes before
  // the hand-over.
  ASSERT_TRUE(WaitReplyFramesTaken(taken + 5));
  EXPECT_EQ(RemoteFrameReceived.load(), 0);

  ASSERT_TRUE(RunUntil([&] { return Connected(); }));
  int beforeHandOver = 0;
  for (const sim::LoggedFrame& f : simulator.FrameLog()) {
    if (f.sequence < from || f.direction != sim::LoggedFrame::Received || f.frame.identifier != kBusRequestId)
      continue;
    if (f.frame.data[0] == 1) break;  // the hand-over's reset frame
    if (f.frame.data[0] == 4) ++beforeHandOver;
  }
  EXPECT_EQ(beforeHandOver, 0);
}

// However the exchange ends, nothing of it stays prepared or is taken from
// the bus afterwards, and the next Start connects.
TEST_F(RemoteOnBus, EveryEndOfTheExchangeLeavesNothingBehind) {
  struct Ending {
    const char* name;
    const char* fault;
    bool prompt;  // ends by the reconnect question, answered "No"
  };
  const Ending endings[] = {
      {"reply time-out, No", "remote_silent_after=0", true},
      {"lost reply segment", "remote_drop_reply_segment=2", false},
  };
  const sim::ControllerConfig config = RemoteOnly();
  bool started = false;
  std::unique_ptr<canbus::Endpoint> other;
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    if (!started) {
      Start(config);
      other = bus.Peer(config.bitRate);
      ASSERT_TRUE(other);
      started = true;
    } else {
      ASSERT_TRUE(engine::StartConnection(nullptr));
    }
    ASSERT_TRUE(RunUntil([&] { return Connected(); }));
    const sim::FaultSwitches healthy = simulator.Faults(0);
    const int promptsBefore = prompts;
    errors.clear();
    SetFault(e.fault);
    if (e.prompt) {
      ASSERT_TRUE(RunUntil([&] { return prompts > promptsBefore; }));
      engine::Reconnect(0, {});
    } else {
      ASSERT_TRUE(RunUntil([&] { return !errors.empty(); }));
    }
    EXPECT_EQ(errors.size(), 1u);
    const int promptsAtEnd = prompts;
    simulator.SetFaults(0, healthy);
    const std::uint64_t from = simulator.NextSequence();
    ReadyFrameOfAnotherProgram(*other, true);
    EXPECT_EQ(RemoteFramePending.load(), 0);
    EXPECT_EQ(RemoteFrameReceived.load(), 0);
    EXPECT_TRUE(RemoteTxFrame.empty());
    EXPECT_EQ(RemoteTxSegment, 0);
    EXPECT_FALSE(txOn.load());
    EXPECT_EQ(RequestSegmentsFrom(from), 0);
    EXPECT_EQ(prompts, promptsAtEnd);
  }
  const std::uint32_t logins = simulator.State(0).remote.logins;
  ASSERT_TRUE(engine::StartConnection(nullptr));
  ASSERT_TRUE(RunUntil([&] { return Connected() && simulator.State(0).remote.logins > logins; }));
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
