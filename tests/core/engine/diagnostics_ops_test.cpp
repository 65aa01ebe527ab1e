// The engine's tester, logbook, accelerator, memory-cell and range-save
// operations against the simulated controller, through recording ports.

#include "tests/core/engine/window_ops_fixture.h"

#include <algorithm>

#include "foundation/name_tables.h"

namespace {

using test::WindowOpsOnBus;

// The same operation with a controller of either object family.
class WindowOpsInBothDialects : public WindowOpsOnBus, public testing::WithParamInterface<bool> {};
// Each WindowOpsInBothDialects test runs twice: GetParam() true is named "Sdo20" and false is
// named "Older". The tests pass the flag to Controller and use it to pick object indices and
// sub-indices.
INSTANTIATE_TEST_SUITE_P(Dialects, WindowOpsInBothDialects, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Sdo20" : "Older"; });

// Builds a tester item in which only index, code, value and the optional name vary, while step,
// scale and class stay fixed. In the list test, an item left without a name is expected to be
// listed under TesterNameTable's entry for its code.
sim::TesterItemConfig Item(std::uint16_t index, std::uint8_t code, std::uint32_t value, std::string name = {}) {
  sim::TesterItemConfig item;
  item.index = index;
  item.code = code;
  item.value = value;
  item.step = 7;
  item.scale = 1;
  item.itemClass = 0x20;  // a temperature: one byte, "°C"
  item.name = std::move(name);
  return item;
}

// Removes the spaces before the first other character. The tests compare shown names with table
// and controller texts that carry leading spaces, and the engine is expected to show those names
// without them.
std::string LeadingTrimmed(const std::string& s) { return s.substr(s.find_first_not_of(' ')); }

// An abort fault for one object, given as "index" or "index.sub" text such as "0x3212.1", answered
// with the given abort code.
sim::FaultSwitches::Abort AbortOn(const char* object, std::uint32_t code) {
  sim::FaultSwitches::Abort a;
  sim::ParseObjectSelector(object, a.object);
  a.code = code;
  return a;
}

// Parses selector text the same way, for the silent-object and late-reply fault lists.
sim::ObjectSelector Object(const char* text) {
  sim::ObjectSelector s;
  sim::ParseObjectSelector(text, s);
  return s;
}

// Two items, one per code. The code-5 item has no name of its own, so only its sub-index 1 is read
// and its name comes from the table. The code-95 item is also read at sub-index 2 for its
// controller name.
TEST_P(WindowOpsInBothDialects, TesterListNamesByCodeThenLiveValues) {
  {
    const bool newer = GetParam();
    sim::ControllerConfig c = Controller(newer);
    c.windowObjects.testerItems = {Item(newer ? 0x3250 : 0x6150, 5, 100),
                                   Item(newer ? 0x3251 : 0x6151, 95, 2000, "  BATTERY CURRENT")};
    ASSERT_TRUE(Connect(c));
    // Trace and SentRequests only see requests sent after this mark, so the traffic from Connect
    // is left out.
    const std::size_t from = SentCount();
    ASSERT_TRUE(Run(Op::ReadTesterList));
    // Code 5 takes its name from the table; code 95 reads sub-index 2.
    const std::uint16_t first = newer ? 0x3250 : 0x6150, second = newer ? 0x3251 : 0x6151;
    EXPECT_EQ(Trace(first, from), (std::vector<std::string>{"1"}));
    EXPECT_EQ(Trace(second, from), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(TesterLoaded.load(), 1);
    EXPECT_EQ(tester.filled, 1);
    EXPECT_FALSE(tester.progressVisible);
    {
      auto lock = RecordsLock();
      ASSERT_EQ(TesterItemCount, 2);
      // The list holds one more entry than TesterItemCount: three for the two items.
      ASSERT_EQ(TesterList.size(), 3u);
      EXPECT_EQ(TesterList[0].Name, LeadingTrimmed(TesterNameTable[5]));
      EXPECT_EQ(TesterList[1].Name, "BATTERY CURRENT");
      EXPECT_EQ(TesterList[0].ObjectIndex, first);
      EXPECT_EQ(TesterList[1].TesterItem, 1);
    }
    EXPECT_EQ(tester.labels.back(), "BATTERY CURRENT");

    // Slots 3 and 9 in use: they are read in turn, one request each.
    tester.slotItems[3] = 0;
    tester.slotItems[9] = 1;
    // The countdown is set high here, against 40 in the test that waits for polls.
    AlarmPollCountdown = 150;
    const std::size_t live = SentCount();
    ASSERT_TRUE(AskOperation(Op::TesterLiveValues));
    // Six updates are awaited, but only the first four are checked for the slot order 3, 9, 3, 9.
    ASSERT_TRUE(TickUntil([&] { return tester.updates.size() >= 6; }));
    EXPECT_EQ(std::vector<int>(tester.updates.begin(), tester.updates.begin() + 4), (std::vector<int>{3, 9, 3, 9}));
    // The newer family reads live values from sub-index 3 and the older from sub-index 0. Every
    // live request to either item's index must use that sub-index.
    const std::uint8_t valueSub = newer ? 3 : 0;
    for (const auto& s : SentRequests(live)) {
      if (s.index == first || s.index == second) {
        EXPECT_EQ(s.sub, valueSub);
      }
    }
    auto lock = RecordsLock();
    EXPECT_FALSE(TesterList[0].ValueText.empty());
    EXPECT_FALSE(TesterList[0].NumberText.empty());
  }
}

// With capabilities 0x0040, the older family reads each item's sub-indices 6, 1 and 2, in that
// order. The item configured as hidden comes back with Hidden set to 1; the other comes back with
// 0.
TEST_F(WindowOpsOnBus, ExtendedDescriptorsOfTheOlderFamilyCarryTheHiddenFlag) {
  sim::ControllerConfig c = Controller(false);
  c.capabilities = 0x0040;
  sim::TesterItemConfig hidden = Item(0x6150, 5, 1, "SECRET");
  hidden.hidden = true;
  c.windowObjects.testerItems = {Item(0x6151, 5, 1, "SPEED"), hidden};
  ASSERT_TRUE(Connect(c));
  const std::size_t from = SentCount();
  ASSERT_TRUE(Run(Op::ReadTesterList));
  // Configuration word, texts and name of each item.
  EXPECT_EQ(Trace(0x6151, from), (std::vector<std::string>{"6", "1", "2"}));
  auto lock = RecordsLock();
  EXPECT_EQ(TesterList[0].Name, "SPEED");
  EXPECT_EQ(TesterList[0].Hidden, 0);
  EXPECT_EQ(TesterList[1].Hidden, 1);
}

// A loaded list but no slot assigned: the only requests sent are reads of 0x1003, at least two of
// them, and no value reaches the tester window.
TEST_F(WindowOpsOnBus, LiveValuesWithoutSlotsSendNothingButPollTheAlarm) {
  ASSERT_TRUE(Connect(Controller()));
  ASSERT_TRUE(Run(Op::ReadTesterList));
  const std::size_t from = SentCount();
  AlarmPollCountdown = 40;
  ASSERT_TRUE(AskOperation(Op::TesterLiveValues));
  int polls = 0;
  ASSERT_TRUE(TickUntil([&] {
    polls = 0;
    for (const auto& s : SentRequests(from)) polls += s.index == 0x1003 ? 1 : 0;
    return polls >= 2;
  }));
  for (const auto& s : SentRequests(from)) {
    EXPECT_EQ(s.index, 0x1003);
  }
  EXPECT_TRUE(tester.updates.empty());
}

// The reply for 0x3250 comes late, and the poll falls due while that reply is still awaited. The
// test expects exactly two requests: the value read first, then the poll, with one update shown by
// the time the state reaches 5.
TEST_F(WindowOpsOnBus, AValueAskedForIsShownBeforeTheAlarmPoll) {
  sim::ControllerConfig c = Controller();
  c.windowObjects.testerItems = {Item(0x3250, 5, 100)};
  c.faults.late.push_back({Object("0x3250"), 30});
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(Run(Op::ReadTesterList));
  tester.slotItems[0] = 0;
  AlarmPollCountdown = 3;  // due while the first value is on its way
  const std::size_t from = SentCount();
  ASSERT_TRUE(AskOperation(Op::TesterLiveValues));
  ASSERT_TRUE(TickUntil([&] { return ConnectionState.load() == 5; }));
  ASSERT_EQ(tester.updates.size(), 1u);
  const auto sent = SentRequests(from);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].index, 0x3250);
  EXPECT_EQ(sent[1].index, 0x1003);
}

// Rows are keyed from 1. An all-zero entry yields an empty row. The other rows hold the entry
// number, the name, the third field, the temperature with its unit and the hours. The name for
// code 12 comes from AlarmNameTable; for code 120 it is read from the controller.
TEST_P(WindowOpsInBothDialects, LogbookRowsNamesAndTemperatures) {
  {
    const bool newer = GetParam();
    sim::ControllerConfig c = Controller(newer);
    c.alarmTexts[120] = "  MOTOR TEMPERATURE HIGH";
    c.windowObjects.logbook = {{12, 3, -5, 1234}, {0, 0, 0, 0}, {120, 1, 80, 99}};
    ASSERT_TRUE(Connect(c));
    const std::size_t from = SentCount();
    ASSERT_TRUE(Run(Op::ReadLogbook));
    EXPECT_EQ(AlarmLogValid, 1);
    EXPECT_EQ(AlarmLogCount, 3);
    ASSERT_EQ(alarm.rows.size(), 3u);
    EXPECT_EQ(alarm.rows[1], (std::array<std::string, 5>{"1", LeadingTrimmed(AlarmNameTable[12]), "3", "-5 \xB0" "C",
                                                         "1234 h"}));
    EXPECT_EQ(alarm.rows[2], (std::array<std::string, 5>{}));
    EXPECT_EQ(alarm.rows[3], (std::array<std::string, 5>{"3", "MOTOR TEMPERATURE HIGH", "1", "80 \xB0" "C", "99 h"}));
    // The count, then for each entry: select, four fields.
    const std::string count = newer ? "6" : "0";
    EXPECT_EQ(Trace(0x2200, from), (std::vector<std::string>{count, "1=1", "2", "3", "4", "5", "1=2", "2", "3", "4", "5",
                                                            "1=3", "2", "3", "4", "5"}));
    const std::uint16_t texts = newer ? 0x3203 : 0x6003;
    // Only code 120's text is read from the texts object; code 12 is never asked for.
    EXPECT_EQ(Trace(texts, from), (std::vector<std::string>{"120"}));
  }
}

// The logbook holds 60 entries, but reading stops at 50: the highest row key and AlarmLogCount are
// both 50.
TEST_F(WindowOpsOnBus, LogbookOfSixtyEntriesReadsFifty) {
  sim::ControllerConfig c = Controller();
  for (int i = 0; i < 60; ++i)
    c.windowObjects.logbook.push_back({static_cast<std::uint16_t>(1 + i % 90), 1, 20, static_cast<std::uint16_t>(i)});
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(Run(Op::ReadLogbook));
  EXPECT_EQ(alarm.rows.size(), 50u);
  EXPECT_EQ(alarm.rows.rbegin()->first, 50);
  EXPECT_EQ(AlarmLogCount, 50);
}

// Sub-index 3 of the entry never answers. After 30 ticks the operation ends with the warning
// "ACCESS DENIED" instead of a disconnect, and the only write to 0x3206 after the mark is "0=1".
TEST_F(WindowOpsOnBus, UnansweredLogbookFieldIsAccessDenied) {
  sim::ControllerConfig c = Controller();
  c.windowObjects.logbook = {{12, 3, 5, 1}};
  c.faults.silentObjects.push_back(Object("0x2200.3"));
  ASSERT_TRUE(Connect(c));
  ReplyTimeoutTicks = 30;
  const std::size_t from = SentCount();
  ASSERT_TRUE(AskOperation(Op::ReadLogbook));
  ASSERT_TRUE(TickUntil([&] { return Idle() && !warnings.empty(); }));
  EXPECT_EQ(warnings, (std::vector<std::string>{"ACCESS DENIED"}));
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(Trace(0x3206, from), (std::vector<std::string>{"0=1"}));
  EXPECT_EQ(disconnects, 0);
}

// The clear writes 0 to sub-index 6 and is followed by a re-read. That re-read finds a count of
// zero, reads no entry and leaves the rows empty but valid.
TEST_F(WindowOpsOnBus, ClearingTheLogbookReadsItAgain) {
  sim::ControllerConfig c = Controller();
  c.windowObjects.logbook = {{12, 3, 5, 1}, {13, 1, 5, 2}};
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(Run(Op::ReadLogbook));
  ASSERT_EQ(alarm.rows.size(), 2u);
  const std::size_t from = SentCount();
  ASSERT_TRUE(AskOperation(Op::ClearLogbook));
  // The clear, then the re-read of an empty logbook, which asks for no entry.
  ASSERT_TRUE(TickUntil([&] { return Idle() && CurrentOperation.load() == Op::None && PendingRequests.load() == 0 &&
                                     Trace(0x2200, from).size() >= 2; }));
  EXPECT_EQ(Trace(0x2200, from), (std::vector<std::string>{"6=0", "6"}));
  EXPECT_TRUE(alarm.rows.empty());
  EXPECT_EQ(AlarmLogCount, 0);
  EXPECT_EQ(AlarmLogValid, 1);
}

// A clear that is never answered gives "ACCESS DENIED", and leaves the ReadLogbook request bit
// clear, so no re-read follows.
TEST_F(WindowOpsOnBus, UnansweredClearIsAccessDenied) {
  sim::ControllerConfig c = Controller();
  c.faults.silentObjects.push_back(Object("0x2200.6"));
  ASSERT_TRUE(Connect(c));
  ReplyTimeoutTicks = 30;
  ASSERT_TRUE(AskOperation(Op::ClearLogbook));
  ASSERT_TRUE(TickUntil([&] { return Idle() && CurrentOperation.load() == Op::None; }));
  EXPECT_EQ(warnings, (std::vector<std::string>{"ACCESS DENIED"}));
  EXPECT_EQ(PendingRequests.load() & Req::ReadLogbook, 0u);
}

// When the controller reports zero counts, one read each of 0x3211 and the logbook count is all
// that is sent. The tester list is still marked loaded and filled, and the logbook is still marked
// valid.
TEST_F(WindowOpsOnBus, CountsOfZeroAskForNoItemOrEntry) {
  sim::ControllerConfig c = Controller();
  c.windowObjects.testerItems = {Item(0x3250, 5, 1)};
  c.windowObjects.logbook = {{12, 3, 5, 1}};
  c.faults.zeroCounts = true;
  ASSERT_TRUE(Connect(c));
  const std::size_t from = SentCount();
  ASSERT_TRUE(Run(Op::ReadTesterList));
  ASSERT_TRUE(Run(Op::ReadLogbook));
  EXPECT_EQ(Trace(0x3211, from), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Trace(0x2200, from), (std::vector<std::string>{"6"}));
  EXPECT_EQ(TesterLoaded.load(), 1);
  EXPECT_EQ(tester.filled, 1);
  EXPECT_EQ(TesterItemCount, 0);
  EXPECT_EQ(AlarmLogCount, 0);
  EXPECT_EQ(AlarmLogValid, 1);
}

// With no accelerator configured, the window gets the built-in "not available" text and no limits.
TEST_F(WindowOpsOnBus, AcceleratorNotAvailable) {
  ASSERT_TRUE(Connect(Controller()));
  ASSERT_TRUE(Run(Op::AcceleratorRange));
  EXPECT_EQ(accelerator.notAv, std::string(BuiltInLanguageText(TxtVaccNotAvailable)));
  EXPECT_TRUE(accelerator.limits.empty());
}

// The accelerator window closes and the RAM window opens between two ticks:
// the accelerator range's end leaves the RAM window's operation in place,
// whether the range was not available (70) or is left (72, 75).
class AcceleratorThenRam : public WindowOpsOnBus, public testing::WithParamInterface<bool> {};
// true configures the accelerator range (switch at state 72); false leaves it out (switch at state
// 70).
INSTANTIATE_TEST_SUITE_P(Range, AcceleratorThenRam, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Available" : "NotAvailable"; });

TEST_P(AcceleratorThenRam, TheEndOfTheRangeKeepsTheNextWindowsOperation) {
  sim::ControllerConfig c = Controller();
  if (GetParam()) c.windowObjects.accelerator = {6, {10, 200, 12, 190}, {30, 180, 35, 170}};
  c.windowObjects.ram = {{0x1234, 0xAAAA}, {0x2000, 0x5555}};
  ASSERT_TRUE(Connect(c));
  RamCellAddress[0].store(0x1234);
  RamCellAddress[1].store(0x2000);
  ASSERT_TRUE(AskOperation(Op::AcceleratorRange));
  // The state at which the test closes the accelerator window and opens the RAM window.
  const std::int32_t switchAt = GetParam() ? 72 : 70;
  ASSERT_TRUE(TickUntil([&] { return ConnectionState.load() == switchAt; }));
  // EndOperation for the range and AskOperation for the RAM cells happen between two ticks. The
  // RAM read must still complete, and RamCells must be the current operation afterwards.
  EndOperation(Op::AcceleratorRange);
  ASSERT_TRUE(AskOperation(Op::RamCells));
  ASSERT_TRUE(TickUntil([&] { return RamCellValue[0].load() == 0xAAAAu; }));
  EXPECT_EQ(CurrentOperation.load(), Op::RamCells);
}

TEST_F(WindowOpsOnBus, AcceleratorLimitsAcquisitionAndSave) {
  sim::ControllerConfig c = Controller();
  c.windowObjects.accelerator = {6, {10, 200, 12, 190}, {30, 180, 35, 170}};
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(AskOperation(Op::AcceleratorRange));
  ASSERT_TRUE(TickUntil([&] { return accelerator.limits.size() >= 4; }));
  EXPECT_EQ(accelerator.enabled, 1);
  using D = ports::VaccDirection;
  using B = ports::VaccBound;
  const auto& l = accelerator.limits;
  // Forward maximum, forward minimum, backward maximum, backward minimum; scale 5 for state 6.
  EXPECT_EQ((std::vector<int>{l[0].value, l[1].value, l[2].value, l[3].value}), (std::vector<int>{200, 10, 190, 12}));
  EXPECT_TRUE(l[0].direction == D::Forward && l[0].bound == B::Maximum && l[3].direction == D::Backward &&
              l[3].bound == B::Minimum);
  EXPECT_EQ(l[0].scale, 5);

  const std::size_t from = SentCount();
  // The limits are cleared so that only the acquisition's reports are counted: four zero values
  // first, then at least eight more as the limits move.
  accelerator.limits.clear();
  VaccAcquireRequest.store(1);
  // The acquisition: all four shown as 0, then the limits as they move.
  ASSERT_TRUE(TickUntil([&] { return accelerator.limits.size() >= 12; }));
  // The engine takes the acquisition request and resets the flag to 0.
  EXPECT_EQ(VaccAcquireRequest.load(), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(accelerator.limits[static_cast<std::size_t>(i)].value, 0);
  // The acquisition opens with a write to sub-index 1 of 0x3212.
  EXPECT_EQ(Trace(0x3212, from)[0], "1=1684107116");  // "load"
  VaccSaveRequest.store(1);
  ASSERT_TRUE(TickUntil([&] { return Idle() && CurrentOperation.load() == Op::None; }));
  // The save is the last write to 0x3212. It ends the operation, disables the window and clears
  // the save flag without a warning.
  EXPECT_EQ(Trace(0x3212, from).back(), "1=1702257011");  // "save"
  EXPECT_EQ(accelerator.enabled, 0);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(VaccSaveRequest.load(), 0);
}

// State 3 gives scale 10, against 5 for state 6. A refused save shows "ACTION NOT OK" and keeps
// the connection.
TEST_F(WindowOpsOnBus, RefusedAcceleratorSaveIsActionNotOk) {
  sim::ControllerConfig c = Controller();
  c.windowObjects.accelerator = {3, {10, 200, 12, 190}, {30, 180, 35, 170}};
  c.faults.refuseVaccSave = true;
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(AskOperation(Op::AcceleratorRange));
  ASSERT_TRUE(TickUntil([&] { return accelerator.limits.size() >= 4; }));
  EXPECT_EQ(accelerator.limits[0].scale, 10);  // state 3
  VaccSaveRequest.store(1);
  ASSERT_TRUE(TickUntil([&] { return Idle() && CurrentOperation.load() == Op::None; }));
  EXPECT_EQ(warnings, (std::vector<std::string>{"ACTION NOT OK"}));
  EXPECT_EQ(disconnects, 0);
}

// The first acquisition write is refused. The engine shows "ACTION NOT OK", clears the acquisition
// flag and reports no limits. It adds no abort message and keeps the connection.
TEST_F(WindowOpsOnBus, RefusedAcquisitionIsActionNotOk) {
  sim::ControllerConfig c = Controller();
  c.windowObjects.accelerator = {6, {10, 200, 12, 190}, {30, 180, 35, 170}};
  c.faults.refusedWrites.push_back(AbortOn("0x3212.1", 0x08000020));
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(AskOperation(Op::AcceleratorRange));
  ASSERT_TRUE(TickUntil([&] { return accelerator.limits.size() >= 4; }));
  accelerator.limits.clear();
  VaccAcquireRequest.store(1);
  ASSERT_TRUE(TickUntil([&] { return Idle() && CurrentOperation.load() == Op::None; }));
  EXPECT_EQ(warnings, (std::vector<std::string>{"ACTION NOT OK"}));
  EXPECT_TRUE(accelerator.limits.empty());  // not shown as an acquisition from 0
  EXPECT_EQ(VaccAcquireRequest.load(), 0);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(disconnects, 0);
}

TEST_F(WindowOpsOnBus, RamCellsReadWriteAndClose) {
  sim::ControllerConfig c = Controller();
  c.windowObjects.ram = {{0x1234, 0xAAAA}, {0x2000, 0x5555}};
  ASSERT_TRUE(Connect(c));
  RamCellAddress[0].store(0x1234);
  RamCellAddress[1].store(0x2000);
  // The request bit is set directly rather than through AskOperation. The read must still run
  // until the cells have been shown three times.
  PendingRequests.fetch_or(Req::RamCells);
  ASSERT_TRUE(TickUntil([&] { return memory.ramShown >= 3; }));
  EXPECT_EQ(memory.ramEditing, 1);
  EXPECT_EQ(RamCellValue[0].load(), 0xAAAAu);
  EXPECT_EQ(RamCellValue[1].load(), 0x5555u);

  // Start Write, new values, Stop Write: the values go out, the flags are cleared.
  RamWriteStart.store(1);
  // The state the test waits for before it changes the cell values.
  ASSERT_TRUE(TickUntil([&] { return ConnectionState.load() == 112; }));
  const std::size_t from = SentCount();
  RamCellValue[0].store(0x0102);
  RamCellValue[1].store(0x0304);
  RamWriteStop.store(1);
  ASSERT_TRUE(TickUntil([&] { return RamWriteStart.load() == 0 && RamWriteStop.load() == 0; }));
  // Both 16-bit cells go out in one write, the second cell in the high half: 0x0304 << 16 | 0x0102
  // = 0x03040102.
  EXPECT_EQ(Trace(0x3205, from).front(), "2=" + std::to_string(0x03040102));
  ASSERT_TRUE(TickUntil([&] { return memory.ramShown > 0 && RamCellValue[1].load() == 0x0304u; }));

  // The window closes mid-cycle: idle at the next tick.
  EndOperation(Op::RamCells);
  // A single tick after EndOperation must bring the state back to kStateIdle.
  engine::Tick();
  EXPECT_EQ(ConnectionState.load(), kStateIdle);
}

// Older family, so the cell object is 0x6004. Changing the address makes the engine write it again
// at sub-index 1 (0x0020 = 32) before it reads the new value, and EepAddressSent follows it.
TEST_F(WindowOpsOnBus, EepromCellReadsWritesAndResendsAChangedAddress) {
  sim::ControllerConfig c = Controller(false);
  c.windowObjects.eeprom = {{0x0010, 0x1111}, {0x0020, 0x2222}};
  ASSERT_TRUE(Connect(c));
  EepCellAddress.store(0x0010);
  ASSERT_TRUE(AskOperation(Op::EepromCell));
  ASSERT_TRUE(TickUntil([&] { return EepCellValue.load() == 0x1111u && memory.eepShown >= 2; }));
  const std::size_t from = SentCount();
  EepCellAddress.store(0x0020);
  ASSERT_TRUE(TickUntil([&] { return EepCellValue.load() == 0x2222u; }));
  const auto trace = Trace(0x6004, from);
  EXPECT_NE(std::find(trace.begin(), trace.end(), "1=32"), trace.end());
  EXPECT_EQ(EepAddressSent, 0x0020u);

  EepWriteStart.store(1);
  ASSERT_TRUE(TickUntil([&] { return ConnectionState.load() == 102; }));
  const std::size_t write = SentCount();
  EepCellValue.store(0x4321);
  EepWriteStop.store(1);
  ASSERT_TRUE(TickUntil([&] { return EepWriteStart.load() == 0 && EepWriteStop.load() == 0; }));
  // The written value goes to sub-index 2 as decimal text: 0x4321 = 17185.
  EXPECT_EQ(Trace(0x6004, write).front(), "2=" + std::to_string(0x4321));
  ASSERT_TRUE(TickUntil([&] { return EepCellValue.load() == 0x4321u; }));
}

// Eight cells of word width from 0x0100 make four lines. Each line writes its address to sub-index
// 1 (256, 258, 260, 262) and then reads sub-index 2. The file is closed once, bsave is set, and
// the cell operation resumes.
TEST_F(WindowOpsOnBus, EepromRangeSaveOfWordsThenTheCellResumes) {
  sim::ControllerConfig c = Controller();
  c.windowObjects.eeprom = {{0x0100, 0x1111}, {0x0102, 0x2222}, {0x0104, 0x3333}, {0x0106, 0x4444}};
  ASSERT_TRUE(Connect(c));
  const std::size_t from = SentCount();
  ASSERT_TRUE(RequestEepromRangeSave(0x0100, 8, true));
  ASSERT_TRUE(TickUntil([&] { return CurrentOperation.load() == Op::EepromCell; }));
  EXPECT_EQ(memory.lines, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{
                              {0x0100, 0x1111}, {0x0102, 0x2222}, {0x0104, 0x3333}, {0x0106, 0x4444}}));
  EXPECT_EQ(Trace(0x3204, from), (std::vector<std::string>{"1=256", "2", "1=258", "2", "1=260", "2", "1=262", "2"}));
  EXPECT_EQ(memory.closed, 1);
  EXPECT_EQ(memory.bsave, 1);
  EXPECT_FALSE(CurrentEepromRangeSave().active);
}

// In word width two cells make one line, while a single cell still gives one line. In byte width
// each cell is a line. Addresses wrap within 16 bits: 0xFFFE with four cells continues at 0x0000
// and 0x0001.
TEST_F(WindowOpsOnBus, RangeSaveLinesByCellsAndWidth) {
  struct Case {
    std::uint16_t start;
    std::int32_t cells;
    bool word;
    std::vector<std::uint16_t> addresses;
  };
  const Case cases[] = {
      {0x0000, 16, true, {0x0, 0x2, 0x4, 0x6, 0x8, 0xA, 0xC, 0xE}},
      {0x0000, 16, false, {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF}},
      {0x0010, 1, false, {0x10}},
      {0x0020, 1, true, {0x20}},
      {0xFFFE, 4, false, {0xFFFE, 0xFFFF, 0x0000, 0x0001}},
  };
  ASSERT_TRUE(Connect(Controller()));
  for (const Case& c : cases) {
    memory.lines.clear();
    // The close count is noted first so that each case waits for its own file to close.
    const int closed = memory.closed;
    ASSERT_TRUE(RequestEepromRangeSave(c.start, c.cells, c.word));
    ASSERT_TRUE(TickUntil([&] { return memory.closed == closed + 1; }));
    std::vector<std::uint16_t> addresses;
    for (const auto& line : memory.lines) addresses.push_back(line.first);
    EXPECT_EQ(addresses, c.addresses) << c.start << " " << c.cells;
  }
  // A range of zero cells is refused.
  EXPECT_FALSE(RequestEepromRangeSave(0x0100, 0, false));
}

// With AbortEnabled set, an abort on the data read ends the save. Its file is still closed, with
// bsave set and no lines; one message is shown and the save is no longer active.
TEST_F(WindowOpsOnBus, RangeSaveEndedByAnAbortClosesItsFile) {
  sim::ControllerConfig c = Controller();
  c.faults.aborts.push_back(AbortOn("0x3204.2", 0x08000020));
  ASSERT_TRUE(Connect(c));
  AbortEnabled.store(1);
  ASSERT_TRUE(RequestEepromRangeSave(0x0100, 4, false));
  ASSERT_TRUE(TickUntil([&] { return memory.closed == 1 && Idle(); }));
  EXPECT_EQ(memory.bsave, 1);
  EXPECT_TRUE(memory.lines.empty());
  EXPECT_FALSE(CurrentEepromRangeSave().active);
  EXPECT_EQ(messages.size(), 1u);
}

// A tuning cycle leaves AbortEnabled clear; every operation of these windows
// sets it again, so a refusal is shown as an abort and never taken as a value.
TEST_F(WindowOpsOnBus, RefusalAfterATuningCycleIsAnAbortInEveryOperation) {
  struct Case {
    const char* name;
    OperationCode op;
    const char* refused;
  };
  const Case cases[] = {
      {"tester list", Op::ReadTesterList, "0x3211"},
      {"logbook field", Op::ReadLogbook, "0x2200.3"},
      {"ram cells", Op::RamCells, "0x3205"},
      {"eeprom cell", Op::EepromCell, "0x3204"},
      {"live values", Op::TesterLiveValues, "0x3250"},
      {"clear logbook", Op::ClearLogbook, "0x2200.6"},
      {"object list", Op::ReadPdoObjectList, "0x3211"},
      {"range save", Op::SaveEepromRange, "0x3204.2"},
  };
  sim::ControllerConfig c = Controller();
  c.windowObjects.testerItems = {Item(0x3250, 5, 100)};
  c.windowObjects.logbook = {{12, 3, 5, 1}};
  c.windowObjects.eeprom = {{0x0100, 0x1111}, {0x0101, 0x2222}};
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(Run(Op::ReadTesterList));
  tester.slotItems[0] = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh FaultSwitches replaces the previous case's abort, so only this case's object is
    // refused.
    sim::FaultSwitches faults;
    faults.aborts.push_back(AbortOn(k.refused, 0x06020000));
    simulator.SetFaults(node, faults);
    messages.clear();
    tester.updates.clear();
    tester.filled = 0;
    alarm.rows.clear();
    memory.lines.clear();
    const int closed = memory.closed;
    // Keeps the alarm poll out of each case's exchange.
    AlarmPollCountdown = 150;
    AbortEnabled.store(0);  // as the last tuning cycle left it
    if (k.op == Op::SaveEepromRange)
      ASSERT_TRUE(RequestEepromRangeSave(0x0100, 2, false));
    else
      ASSERT_TRUE(AskOperation(k.op));
    // Each case ends idle, with no current operation and with the abort shown as a message that
    // names the index.
    ASSERT_TRUE(TickUntil([&] { return Idle() && CurrentOperation.load() == Op::None && !messages.empty(); }));
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Index: 0x"), std::string::npos) << messages[0];
    EXPECT_EQ(tester.filled, 0);
    EXPECT_TRUE(tester.updates.empty());
    EXPECT_TRUE(alarm.rows.empty());
    EXPECT_TRUE(memory.lines.empty());
    // A range save ended by the abort still closes its file once.
    if (k.op == Op::SaveEepromRange) {
      EXPECT_EQ(memory.closed, closed + 1);
    }
    // Clears any request bit a case left behind, so that it does not run in the next case.
    PendingRequests.store(0);
  }
  EXPECT_EQ(disconnects, 0);
}

// The data read is never answered. After 20 ticks the controller is dropped; the save's file is
// still closed with bsave set, and the only warning is the not-responding text.
TEST_F(WindowOpsOnBus, RangeSaveEndedByADisconnectClosesItsFile) {
  sim::ControllerConfig c = Controller();
  c.faults.silentObjects.push_back(Object("0x3204.2"));
  ASSERT_TRUE(Connect(c));
  ReplyTimeoutTicks = 20;
  ASSERT_TRUE(RequestEepromRangeSave(0x0100, 4, false));
  ASSERT_TRUE(TickUntil([&] { return !running(); }));
  EXPECT_EQ(memory.closed, 1);
  EXPECT_EQ(memory.bsave, 1);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Chopper not responding"}));
}

// A TPDO mapped onto 0x3250 sub-index 3 streams every millisecond during the list, logbook and
// range-save reads. The names, rows and lines must match the stream-free results, and the PDO
// window must still have been shown.
TEST_F(WindowOpsOnBus, ATpdoStreamChangesNoResult) {
  sim::ControllerConfig c = Controller();
  c.windowObjects.testerItems = {Item(0x3250, 5, 100), Item(0x3251, 95, 2000, "BATTERY CURRENT")};
  c.windowObjects.logbook = {{12, 3, -5, 1234}, {120, 1, 80, 99}};
  c.alarmTexts[120] = "MOTOR TEMPERATURE HIGH";
  c.windowObjects.eeprom = {{0x0100, 0x1111}, {0x0101, 0x2222}};
  c.windowObjects.tpdos[0].valid = true;
  c.windowObjects.tpdos[0].mapping = {{false, 0x3250, 3, 16}};
  c.faults.tpdoStreamMs = 1;
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(Run(Op::ReadTpdoTable));  // arms the decoding
  ASSERT_TRUE(TickUntil([&] { return PdoRxFlags.load() != 0 || pdoWindow.shown[0] > 0; }));
  ASSERT_TRUE(Run(Op::ReadTesterList));
  ASSERT_TRUE(Run(Op::ReadLogbook));
  ASSERT_TRUE(RequestEepromRangeSave(0x0100, 2, false));
  ASSERT_TRUE(TickUntil([&] { return CurrentOperation.load() == Op::EepromCell; }));
  {
    auto lock = RecordsLock();
    EXPECT_EQ(TesterList[0].Name, LeadingTrimmed(TesterNameTable[5]));
    EXPECT_EQ(TesterList[1].Name, "BATTERY CURRENT");
  }
  EXPECT_EQ(alarm.rows[1][3], "-5 \xB0" "C");
  EXPECT_EQ(alarm.rows[2][1], "MOTOR TEMPERATURE HIGH");
  EXPECT_EQ(memory.lines, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0100, 0x1111}, {0x0101, 0x2222}}));
  EXPECT_GT(pdoWindow.shown[0], 0);
}

TEST_F(WindowOpsOnBus, EndOperationLeavesAnotherCodeAlone) {
  ASSERT_TRUE(Connect(Controller()));
  // EndOperation clears the current operation only when the code matches; for any other code it
  // clears just that code's pending bit.
  CurrentOperation.store(Op::ReadPdoObjectList);
  PendingRequests.store(Req::ReadLogbook | Req::TesterLiveValues);
  EndOperation(Op::TesterLiveValues);
  EXPECT_EQ(CurrentOperation.load(), Op::ReadPdoObjectList);
  EXPECT_EQ(PendingRequests.load(), Req::ReadLogbook);
  EndOperation(Op::ReadPdoObjectList);
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  // Asking: the code when none is current, else its bit.
  EXPECT_TRUE(AskOperation(Op::RamCells));
  EXPECT_EQ(CurrentOperation.load(), Op::RamCells);
  EXPECT_TRUE(AskOperation(Op::EepromCell));
  EXPECT_EQ(CurrentOperation.load(), Op::RamCells);
  EXPECT_NE(PendingRequests.load() & Req::EepromCell, 0u);
  EndOperation(Op::RamCells);
  ControllerConnected.store(0);
  EXPECT_FALSE(AskOperation(Op::RamCells));
  EXPECT_EQ(CurrentOperation.load(), Op::None);
}

}  // namespace
