// The engine's PDO window operations against the simulated controller:
// object list, TPDO table, mapping and communication writes, refusals and
// the repeated "device busy" refusal.

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "platform/os/ticks.h"
#include "tests/core/engine/window_ops_fixture.h"

namespace {

using test::WindowOpsOnBus;

constexpr std::uint32_t kInvalid = 0x80000000u;
// Node 5.0 with the maker's addressing: node code 20, so TPDO n is 0x194 + 0x100 n.
constexpr std::uint32_t kTpdo1 = 0x194, kTpdo2 = 0x294;

sim::TesterItemConfig Item(std::uint16_t index, std::uint8_t code, std::string name = {}) {
  sim::TesterItemConfig item;
  item.index = index;
  item.code = code;
  item.value = 0x100;
  item.name = std::move(name);
  return item;
}

std::uint32_t EntryWord(std::uint8_t bits, std::uint8_t sub, std::uint16_t index, bool ram = false) {
  return static_cast<std::uint32_t>(bits | (ram ? 0x80 : 0)) | static_cast<std::uint32_t>(sub) << 8 |
         static_cast<std::uint32_t>(index) << 16;
}

PdoMap Map(std::uint8_t kind, std::uint16_t index, std::uint8_t sub, std::uint8_t bits) {
  PdoMap m;
  m.Kind = kind;
  m.Index = index;
  m.SubIndex = sub;
  m.Length = bits;
  return m;
}

sim::ControllerConfig PdoController() {
  sim::ControllerConfig c = test::WindowOpsOnBus::Controller();
  c.windowObjects.testerItems = {Item(0x3250, 5), Item(0x3251, 95, "BATTERY CURRENT")};
  c.windowObjects.tpdos[0].highest = 2;
  c.windowObjects.tpdos[0].mapping = {{false, 0x3250, 3, 16}, {true, 0x1234, 0, 16}};
  c.windowObjects.tpdos[1].highest = 6;
  return c;
}

void Add(sim::FaultSwitches& faults, const char* spec) {
  std::string error;
  ASSERT_TRUE(sim::ParseFault(spec, faults, &error)) << error;
}

TEST_F(WindowOpsOnBus, ObjectListForThePdoWindow) {
  ASSERT_TRUE(Connect(PdoController()));
  const std::size_t from = SentCount();
  ASSERT_TRUE(Run(Op::ReadPdoObjectList));
  EXPECT_EQ(Trace(0x3251, from), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(pdoWindow.objectList, 1);
  EXPECT_EQ(PdoListRead.load(), 1);
  auto lock = RecordsLock();
  ASSERT_EQ(TesterItemCount, 2);
  EXPECT_EQ(TesterList[1].Name, "BATTERY CURRENT");
  EXPECT_EQ(TesterList[1].ObjectIndex, 0x3251);
}

TEST_F(WindowOpsOnBus, TpdoTableReadsTheSubIndicesEachTpdoHasAndReReadsWithoutDuplicates) {
  ASSERT_TRUE(Connect(PdoController()));
  for (int read = 0; read < 2; ++read) {
    const std::size_t from = SentCount();
    ASSERT_TRUE(Run(Op::ReadTpdoTable));
    EXPECT_EQ(Trace(0x1800, from), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(Trace(0x1801, from), (std::vector<std::string>{"0", "1", "2", "3", "5", "6"}));
    EXPECT_EQ(Trace(0x1803, from), (std::vector<std::string>{"0", "1", "2", "3", "5"}));
    EXPECT_EQ(Trace(0x1A00, from), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(Trace(0x1A01, from), (std::vector<std::string>{"0"}));
  }
  EXPECT_EQ(pdoWindow.refreshed, 2);
  EXPECT_EQ(PdoListRead.load(), 1);
  const std::vector<SdoPdo> pdos = DevicePdoSnapshot();
  EXPECT_EQ(pdos[0].CobId, kTpdo1);
  EXPECT_EQ(pdos[0].InvalidBit, 1);
  EXPECT_EQ(pdos[0].TransType, 255);
  EXPECT_EQ(pdos[1].HighestSubIndex, 6);
  EXPECT_EQ(pdos[1].CobId, kTpdo2);
  ASSERT_EQ(pdos[0].MappedCount, 2);
  ASSERT_EQ(pdos[0].Mapping.size(), 2u);
  EXPECT_EQ(pdos[0].Mapping[0].Index, 0x3250);
  EXPECT_EQ(pdos[0].Mapping[0].SubIndex, 3);
  EXPECT_EQ(pdos[0].Mapping[1].Kind, 0);
  EXPECT_EQ(pdos[0].Mapping[1].Index, 0x1234);

  // A lost connection empties the tables and the window.
  engine::WindowsForgetConnection();
  EXPECT_EQ(pdoWindow.cleared, 1);
  EXPECT_EQ(PdoListRead.load(), 0);
  EXPECT_EQ(DevicePdoSnapshot()[0].CobId, 0u);
  EXPECT_TRUE(DevicePdoSnapshot()[0].Mapping.empty());
}

TEST_F(WindowOpsOnBus, MappingWriteThenTheTpdoIsSentAndDecoded) {
  sim::ControllerConfig c = PdoController();
  c.windowObjects.ram = {{0x1234, 0x00AB}};
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(Run(Op::ReadTpdoTable));
  SdoPdo pdo = DevicePdoSnapshot()[1];
  pdo.Mapping.clear();
  pdo.MappedCount = 0;
  pdo.AddMapEntry(Map(1, 0x3250, 3, 8));
  pdo.AddMapEntry(Map(1, 0x3251, 3, 16));
  pdo.AddMapEntry(Map(0, 0x1234, 0, 8));
  pdo.EventTimer = 5;
  const std::size_t from = SentCount();
  ASSERT_TRUE(RequestTpdoWrite(Op::WriteTpdoMapping, 1, pdo));
  ASSERT_TRUE(TickUntil([&] { return !pdoWindow.committed.empty() && Idle(); }));
  // Sub 0 = 0, the three entries, sub 0 = 3; the COB-ID invalid first, valid at the end.
  EXPECT_EQ(Trace(0x1A01, from),
            (std::vector<std::string>{"0=0", "1=" + std::to_string(EntryWord(8, 3, 0x3250)),
                                      "2=" + std::to_string(EntryWord(16, 3, 0x3251)),
                                      "3=" + std::to_string(EntryWord(8, 0, 0x1234, true)), "0=3"}));
  EXPECT_EQ(Trace(0x1801, from),
            (std::vector<std::string>{"1=" + std::to_string(kInvalid | kTpdo2), "1=" + std::to_string(kTpdo2)}));
  EXPECT_EQ(pdoWindow.committed, (std::vector<int>{1}));
  const SdoPdo written = DevicePdoSnapshot()[1];
  EXPECT_EQ(written.InvalidBit, 0);
  EXPECT_EQ(written.Mapping.size(), 3u);

  // The communication parameters: event timer 5 ms, then the frames arrive.
  const std::size_t config = SentCount();
  ASSERT_TRUE(RequestTpdoWrite(Op::WriteTpdoConfig, 1, pdo));
  ASSERT_TRUE(TickUntil([&] { return pdoWindow.committed.size() == 2 && Idle(); }));
  EXPECT_EQ(Trace(0x1801, config),
            (std::vector<std::string>{"1=" + std::to_string(kInvalid | kTpdo2), "2=255", "3=0", "5=5",
                                      "1=" + std::to_string(kTpdo2)}));
  // A frame decoded just before the commit is overwritten by it; the next one shows.
  ASSERT_TRUE(TickUntil([&] { return pdoWindow.shown[1] > 0 && DevicePdoSnapshot()[1].Mapping[2].Value == 0xABu; }));
  EXPECT_EQ(pdoWindow.shown[0], 0);
}

struct RefusalCase {
  const char* name;
  const char* fault;  // "" none
  OperationCode op;
  int undone, reloaded;
  std::uint8_t bits = 8;  // of each of the three entries written
};
class RefusedTpdo : public WindowOpsOnBus, public testing::WithParamInterface<RefusalCase> {};
INSTANTIATE_TEST_SUITE_P(
    States, RefusedTpdo,
    testing::Values(RefusalCase{"CommunicationRead188", "abort=0x1801.1:0x06020000", Op::ReadTpdoTable, 1, 0},
                    RefusalCase{"MappingRead190", "abort=0x1A02.0:0x06020000", Op::ReadTpdoTable, 1, 0},
                    RefusalCase{"CobIdInvalid192", "abort=0x1800.1:0x06090030", Op::WriteTpdoMapping, 1, 0},
                    RefusalCase{"MappingEntry193", "abort=0x1A00.2:0x06040041", Op::WriteTpdoMapping, 0, 1},
                    // Three entries of 32 bits: each is taken, the count of 96 bits is not.
                    RefusalCase{"MappingCount194", "", Op::WriteTpdoMapping, 1, 0, 32},
                    RefusalCase{"TransmissionType196", "abort=0x1800.2:0x06090030", Op::WriteTpdoConfig, 1, 0}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_P(RefusedTpdo, UndoesOrReloads) {
  const RefusalCase& c = GetParam();
  sim::ControllerConfig config = PdoController();
  if (*c.fault) Add(config.faults, c.fault);
  ASSERT_TRUE(Connect(config));
  const std::size_t from = SentCount();
  if (c.op == Op::ReadTpdoTable) {
    ASSERT_TRUE(AskOperation(c.op));
  } else {
    SdoPdo pdo;
    pdo.CobId = kTpdo1;
    pdo.AddMapEntry(Map(1, 0x3250, 3, c.bits));
    pdo.AddMapEntry(Map(1, 0x3251, 3, c.bits));
    pdo.AddMapEntry(Map(0, 0x1234, 0, c.bits));
    ASSERT_TRUE(RequestTpdoWrite(c.op, 0, pdo));
  }
  ASSERT_TRUE(TickUntil([&] {
    return !messages.empty() && Idle() && CurrentOperation.load() == Op::None &&
           (c.reloaded == 0 || pdoWindow.refreshed > 0);
  }));
  EXPECT_EQ(pdoWindow.undone, c.undone);
  EXPECT_EQ(pdoWindow.reloaded, c.reloaded);
  EXPECT_TRUE(pdoWindow.committed.empty());
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(disconnects, 0);
  // After a reload the table is read once more (operation 28 resumed), else not.
  const auto reads = Trace(0x1800, from);
  EXPECT_EQ(std::count(reads.begin(), reads.end(), "0"), (c.op == Op::ReadTpdoTable ? 1 : 0) + c.reloaded);
}

TEST_F(WindowOpsOnBus, AReloadResumesTheTableReadOnceOnly) {
  sim::ControllerConfig c = PdoController();
  Add(c.faults, "abort=0x1A00.2:0x06040041");
  Add(c.faults, "abort=0x3205.2:0x08000020");
  ASSERT_TRUE(Connect(c));
  SdoPdo pdo;
  pdo.CobId = kTpdo1;
  pdo.AddMapEntry(Map(1, 0x3250, 3, 8));
  pdo.AddMapEntry(Map(1, 0x3251, 3, 8));
  ASSERT_TRUE(RequestTpdoWrite(Op::WriteTpdoMapping, 0, pdo));
  ASSERT_TRUE(TickUntil([&] { return pdoWindow.refreshed == 1 && Idle(); }));
  EXPECT_EQ(pdoWindow.reloaded, 1);
  // A later refusal elsewhere starts no TPDO read.
  const std::size_t from = SentCount();
  ASSERT_TRUE(AskOperation(Op::RamCells));
  ASSERT_TRUE(TickUntil([&] { return messages.size() == 2 && Idle() && CurrentOperation.load() == Op::None; }));
  for (int i = 0; i < 20; ++i) engine::Tick();
  EXPECT_TRUE(Trace(0x1800, from).empty());
}

class DeviceBusy : public WindowOpsOnBus, public testing::WithParamInterface<int> {
 protected:
  // Reads the TPDO table while the node refuses TPDO 1's mapping count
  // GetParam() times and streams TPDO 1, and checks the repetitions and the
  // outcome.
  void ReadWhileBusy(bool answerWithinTheTick);
};
INSTANTIATE_TEST_SUITE_P(Refusals, DeviceBusy, testing::Values(9, 10));

void DeviceBusy::ReadWhileBusy(bool answerWithinTheTick) {
  const int busy = GetParam();
  sim::ControllerConfig c = PdoController();
  c.windowObjects.tpdos[0].valid = true;
  Add(c.faults, "tpdo_stream=1");
  Add(c.faults, ("busy=0x1A00.0:" + std::to_string(busy)).c_str());
  ASSERT_TRUE(Connect(c));
  if (answerWithinTheTick) AnswerWithinTheSendingTick();
  // The engine is ticked only once the reply processor has taken the node's
  // answer to every request and, while a repetition waits, once it is due:
  // a repetition then takes one or two ticks however slowly the node answers
  // and the answer is taken, and ten of them take more than this time-out,
  // which each repetition must restart.
  ReplyTimeoutTicks = 5;
  const std::uint64_t log = simulator.NextSequence();
  ASSERT_TRUE(AskOperation(Op::ReadTpdoTable));
  const auto outcome = [&] { return busy == 9 ? pdoWindow.refreshed == 1 : !messages.empty(); };
  int ticks = 0;
  int idleTicks = 0;             // ticks in a row after which no operation ran
  std::uint64_t framesAtEnd = 0;  // TPDO 1 frames taken when the read ended
  const auto where = [&] {
    std::ostringstream out;
    out << "state " << ConnectionState.load() << ", operation " << CurrentOperation.load() << " after " << ticks
        << " ticks; SDO requests " << SdoRequestsSent() << ", answers taken " << SdoRepliesTaken()
        << "; window refreshed " << pdoWindow.refreshed << ", undone " << pdoWindow.undone << ", TPDO 1 shown "
        << pdoWindow.shown[0] << " (frames taken " << FramesTaken(kTpdo1) << ")"
        << "; messages: " << testing::PrintToString(messages) << ", warnings: " << testing::PrintToString(warnings);
    return out.str();
  };
  // The node answers every request: half a minute without a new answer is a
  // hang, whatever the machine's load.
  constexpr auto kNoAnswer = std::chrono::seconds(30);
  while (!(Idle() && CurrentOperation.load() == Op::None && outcome() && pdoWindow.shown[0] > 0)) {
    ASSERT_NE(ConnectionState.load(), 254) << "the reply wait timed out: " << where();
    // A refusal's message follows the undo by one tick: later the read has
    // ended some other way.
    ASSERT_TRUE(idleTicks < 2 || outcome()) << "the read ended without its outcome: " << where();
    // Answers first: the reply processor sets a repetition's due time before
    // the refusal is counted as taken.
    ASSERT_TRUE(WaitForAnswers(kNoAnswer)) << "no new answer for " << kNoAnswer.count() << " s: " << where();
    const double due = TpdoRetryDueTicks.load();
    if (due != 0.0 && os::NowTicks() < due) {
      std::this_thread::sleep_until(os::TicksToTimePoint(due));
      continue;
    }
    // A TPDO 1 frame taken after the read is decoded and shown by this tick.
    const bool frameTaken = idleTicks > 0 && FramesTaken(kTpdo1) > framesAtEnd;
    engine::Tick();
    ++ticks;
    ASSERT_FALSE(frameTaken && pdoWindow.shown[0] == 0) << "TPDO 1 frames are no longer shown: " << where();
    idleTicks = Idle() && CurrentOperation.load() == Op::None ? idleTicks + 1 : 0;
    if (idleTicks == 1) framesAtEnd = FramesTaken(kTpdo1);
  }
  EXPECT_GT(ticks, ReplyTimeoutTicks);
  EXPECT_TRUE(warnings.empty()) << testing::PrintToString(warnings);
  std::vector<std::chrono::steady_clock::time_point> asked;
  for (const sim::LoggedFrame& f : simulator.FrameLog())
    if (f.sequence >= log && f.direction == sim::LoggedFrame::Received && f.frame.identifier == SdoRequestId.load() &&
        f.frame.data[1] == 0x00 && f.frame.data[2] == 0x1A && f.frame.data[3] == 0x00)
      asked.push_back(f.time);
  ASSERT_EQ(asked.size(), 10u);
  for (std::size_t i = 1; i < asked.size(); ++i)
    EXPECT_GE(asked[i] - asked[i - 1], std::chrono::microseconds(86400)) << i;
  EXPECT_EQ(disconnects, 0);
  if (busy == 9) {
    EXPECT_EQ(pdoWindow.undone, 0);
    EXPECT_TRUE(messages.empty());
  } else {
    EXPECT_EQ(pdoWindow.undone, 1);
    EXPECT_EQ(pdoWindow.refreshed, 0);
    EXPECT_EQ(messages.size(), 1u);
  }
}

TEST_P(DeviceBusy, IsRepeatedNineTimesApartWhileFramesAreDecoded) { ReadWhileBusy(false); }

// The last repetition's answer is there before the state that waits for it
// runs: a refusal must still end the read as refused.
TEST_P(DeviceBusy, EndsAlikeWhenTheAnswerComesWithinTheTickThatAsked) { ReadWhileBusy(true); }

TEST_F(WindowOpsOnBus, MappingCountAbove64EndsTheReadAsRefused) {
  sim::ControllerConfig c = PdoController();
  Add(c.faults, "mapping_count=65");
  ASSERT_TRUE(Connect(c));
  const std::size_t from = SentCount();
  ASSERT_TRUE(Run(Op::ReadTpdoTable));
  EXPECT_EQ(Trace(0x1A00, from), (std::vector<std::string>{"0"}));
  EXPECT_EQ(pdoWindow.undone, 1);
  EXPECT_EQ(pdoWindow.refreshed, 0);
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(WindowOpsOnBus, TpdoWritesThatAreRefusedBeforeAnythingIsSent) {
  SdoPdo pdo;
  pdo.AddMapEntry(Map(1, 0x3250, 3, 8));
  EXPECT_FALSE(RequestTpdoWrite(Op::WriteTpdoMapping, 0, pdo));  // not connected
  ASSERT_TRUE(Connect(PdoController()));
  const std::size_t from = SentCount();
  EXPECT_FALSE(RequestTpdoWrite(Op::WriteTpdoMapping, 4, pdo));
  EXPECT_FALSE(RequestTpdoWrite(Op::WriteTpdoMapping, -1, pdo));
  EXPECT_FALSE(RequestTpdoWrite(Op::ReadTpdoTable, 0, pdo));
  SdoPdo partial = pdo;
  partial.MappedCount = 3;  // a table read in part
  EXPECT_FALSE(RequestTpdoWrite(Op::WriteTpdoMapping, 0, partial));
  PendingRequests.fetch_or(Req::ReadTpdoTable);
  EXPECT_FALSE(RequestTpdoWrite(Op::WriteTpdoConfig, 0, pdo));
  PendingRequests.fetch_and(~Req::ReadTpdoTable);
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(SentCount(), from);

  // A second write while the first runs is refused and changes nothing.
  ASSERT_TRUE(RequestTpdoWrite(Op::WriteTpdoMapping, 0, pdo));
  SdoPdo other = pdo;
  other.CobId = 0x199;
  EXPECT_FALSE(RequestTpdoWrite(Op::WriteTpdoConfig, 1, other));
  engine::Tick();
  EXPECT_FALSE(RequestTpdoWrite(Op::WriteTpdoConfig, 1, other));
  ASSERT_TRUE(TickUntil([&] { return !pdoWindow.committed.empty() && Idle(); }));
  EXPECT_EQ(pdoWindow.committed, (std::vector<int>{0}));
  EXPECT_TRUE(Trace(0x1801, from).empty());
}

TEST_F(WindowOpsOnBus, PdoValuesWaitWhileTheWindowIsHidden) {
  sim::ControllerConfig c = PdoController();
  c.windowObjects.tpdos[0].valid = true;
  Add(c.faults, "tpdo_stream=2");
  ASSERT_TRUE(Connect(c));
  pdoWindow.visible = false;
  ASSERT_TRUE(Run(Op::ReadTpdoTable));
  ASSERT_TRUE(TickUntil([&] { return PdoRxFlags.load() == 1u; }));
  for (int i = 0; i < 5; ++i) engine::Tick();
  EXPECT_EQ(pdoWindow.shown[0], 0);
  pdoWindow.visible = true;
  engine::Tick();
  EXPECT_EQ(pdoWindow.shown[0], 1);
}

}  // namespace
