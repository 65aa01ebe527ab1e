// The remote protocol's diagnostics and memory operations against the
// simulated controller: what the windows are shown, and what the controller
// holds afterwards.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine/default_table_ops.h"
#include "foundation/default_table_model.h"
#include "foundation/name_tables.h"
#include "tests/core/remote/remote_bus_fixture.h"
#include "tests/core/remote/remote_diagnostics_fixture.h"

namespace {

// Each test starts the simulated controller from Controller() and waits for Idle(). It then plays
// a window's part by setting a request bit or the current operation, and runs ticks until the
// expected window or controller state appears.
class RemoteDiagnosticsOnBus : public test::RemoteBusTest, protected test::FakeDiagnosticsWindows {
 protected:
  void SetUp() override {
    test::RemoteBusTest::SetUp();
    AttachDiagnosticsWindows();
  }
  void TearDown() override {
    // Besides the bus and the ports, the default table, its view and DefaultAskedByUser are
    // global. Resetting them keeps one test's table from reaching the next.
    test::RemoteBusTest::TearDown();
    DetachDiagnosticsWindows();
    ResetDefaultTableForTesting();
    ResetDefaultTableViewForTesting();
    DefaultAskedByUser = 0;
  }

  static sim::ControllerConfig Controller() {
    sim::ControllerConfig c = RemoteOnlyController();
    c.alarmTexts = {{200, "HOT MOTOR"}};
    sim::RemoteDiagnosticsSim d;
    // The item tuples are passed through as they stand. The tester test checks that item 5 has an
    // empty text, item 200 has "BRAKE PRESSURE" with raw value 0x1234, and item 95 has neither.
    d.items = {{5, 0x20, 0, 0x100, 25, 1, 1, std::nullopt, "", std::nullopt},
               {200, 0x53, 0, 500, 0x1234, 2, 0, 0x40, "BRAKE PRESSURE", std::nullopt},
               {95, 0x10, 0, 0, 1, 1, 0, std::nullopt, "", std::nullopt}};
    // The third entry is all zeros and gives an empty row. The fifth repeats the fourth, and the
    // logbook test expects reading to stop there, with no row 5.
    d.logbook = {{42, 3, -10, 1234}, {200, 1, 40, 99}, {0, 0, 0, 0}, {120, 7, 25, 500}, {120, 7, 25, 500}};
    // 0x4002 lies inside the default table's RAM range, so its 0x2222 is the second downloaded
    // word.
    d.ram = {{0x0100, 0xAAAA}, {0x4002, 0x2222}};
    d.eeprom = {{0x0010, 0x1234}};
    d.acceleratorType = 6;
    d.accelerator = {200, 20, 180, 15};
    // Acquisition shows these values, and saving writes exactly this array back into the
    // controller.
    d.acquired = {190, 25, 170, 30};
    d.motorValue = 42;
    d.motorSteps = 3;
    // Six words, matching the six 0xEC layout commands; the table starts at 0x4000, and four words
    // are read from there.
    d.defaultTable = std::array<std::uint32_t, 6>{0x4000, 4, 2, 4, 4, 4};
    c.remoteDiagnostics = d;
    return c;
  }

  // What a window does to ask for its operation.
  void Ask(RequestBit bit) { PendingRequests.fetch_or(bit); }
  // Sets the operation directly rather than a request bit, as the RAM, EEPROM, accelerator and
  // motor windows do.
  void Current(OperationCode op) { CurrentOperation.store(op); }
};

TEST_F(RemoteDiagnosticsOnBus, TesterListThenLiveValuesInTheSlots) {
  Start(Controller());
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  Ask(Req::ReadTesterList);
  ASSERT_TRUE(RunUntil([&] { return TesterLoaded.load() == 1 && Idle(); }));
  ASSERT_EQ(TesterList.size(), 3u);
  // Item 5 has no text of its own, so its name comes from TesterNameTable. The controller's text
  // is padded to 18 characters: "BRAKE PRESSURE" has 14, plus 4 spaces. An item without any text
  // shows its number.
  EXPECT_EQ(TesterList[0].Name, TogliVuoti(TesterNameTable[5]));
  EXPECT_EQ(TesterList[1].Name, "BRAKE PRESSURE    ");
  EXPECT_EQ(TesterList[1].ObjectIndex, 0x2140);
  EXPECT_EQ(TesterList[1].Scale, 500);
  EXPECT_EQ(TesterList[2].Name, "95");
  EXPECT_EQ(tester.filled, 1);

  // Slot 0 shows list position 0 (item 5) and slot 6 shows position 1 (item 200); every other slot
  // has no item.
  tester.slotItems = {{0, 0}, {6, 1}};
  Ask(Req::TesterLiveValues);
  ASSERT_TRUE(RunUntil([&] { return tester.updated.size() >= 6; }));
  // From slot 0 on, the next slot that shows an item comes first.
  for (std::size_t i = 0; i < tester.updated.size(); ++i) EXPECT_EQ(tester.updated[i], i % 2 ? 0 : 6) << i;
  // The raw value 0x1234 is split high byte first.
  EXPECT_EQ(TesterList[1].Raw[0], 0x12);
  EXPECT_EQ(TesterList[1].Raw[1], 0x34);
  // Item 0 counts up by one at each read, from 25; the first "R" 00, before
  // a slot was found, read it once unseen.
  const auto slot0 = std::count(tester.updated.begin(), tester.updated.end(), 0);
  // For example, with six refreshes of which three are slot 0, the expected text is "28".
  EXPECT_EQ(TesterList[0].NumberText, std::to_string(25 + slot0));

  EndOperation(Op::TesterLiveValues);  // the window stops the refresh
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  EXPECT_TRUE(errors.empty());
}

TEST_F(RemoteDiagnosticsOnBus, LogbookStopsAtTheWrapAndClearingEmptiesIt) {
  Start(Controller());
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  Ask(Req::ReadLogbook);
  ASSERT_TRUE(RunUntil([&] { return AlarmLogValid == 1 && Idle(); }));
  using Row = std::array<std::string, 5>;
  // Rows are numbered from 1. Alarm 42 takes its name from AlarmNameTable, alarm 200 takes the
  // controller's text padded to 18, and alarm 120 has neither, so it shows its number.
  EXPECT_EQ(alarm.rows[1], (Row{"1", TogliVuoti(AlarmNameTable[42]), "3", "-10 \xB0" "C", "1234 h"}));
  EXPECT_EQ(alarm.rows[2], (Row{"2", "HOT MOTOR         ", "1", "40 \xB0" "C", "99 h"}));
  EXPECT_EQ(alarm.rows[3], Row{});
  EXPECT_EQ(alarm.rows[4], (Row{"4", "120", "7", "25 \xB0" "C", "500 h"}));
  EXPECT_EQ(alarm.rows.count(5), 0u);
  // The count stays at 50 although reading stopped after five 0x60 commands.
  EXPECT_EQ(AlarmLogCount, 50);
  EXPECT_EQ(Commands(0x60), 5u);

  const int clearedBefore = alarm.cleared;  // the first identification empties the grid too
  Ask(Req::ClearLogbook);
  // After the clear the logbook is read again: 50 more 0x60 commands, making 55 in all.
  ASSERT_TRUE(RunUntil([&] { return Written().logbookClears == 1 && Commands(0x60) >= 55 && Idle(); }));
  EXPECT_EQ(alarm.cleared, clearedBefore + 1);
  // Read again: fifty empty entries.
  EXPECT_EQ(Commands(0x60), 55u);
  EXPECT_EQ(alarm.rows.size(), 50u);
  for (const auto& [row, cells] : alarm.rows) EXPECT_EQ(cells, Row{}) << row;
  EXPECT_EQ(AlarmLogCount, 50);
  EXPECT_TRUE(errors.empty());
}

TEST_F(RemoteDiagnosticsOnBus, RamCellsAreReadAndWrittenInTheController) {
  // The addresses are set before Start, so the first reads of the RAM operation already use them.
  RamCellAddress[0].store(0x0100);
  RamCellAddress[1].store(0x0102);
  Start(Controller());
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  Current(Op::RamCells);
  // 0x0102 is not in the simulated RAM, and the test expects address XOR 0x5A5A there: 0x0102 ^
  // 0x5A5A = 0x5B58.
  ASSERT_TRUE(RunUntil([&] { return RamCellValue[0].load() == 0xAAAA && RamCellValue[1].load() == (0x0102 ^ 0x5A5A); }));
  // The new values are stored between the start and stop flags. Both flags going back to 0 shows
  // the write was taken.
  RamWriteStart.store(1);
  RamCellValue[0].store(0x1111);
  RamCellValue[1].store(0x2222);
  RamWriteStop.store(1);
  ASSERT_TRUE(RunUntil([&] { return RamWriteStart.load() == 0 && RamWriteStop.load() == 0; }));
  EXPECT_EQ(Written().ram, (std::map<std::uint16_t, std::uint16_t>{{0x0100, 0x1111}, {0x0102, 0x2222}}));
  // Further refreshes read the written values back from the controller.
  ASSERT_TRUE(RunUntil([&] { return cells.ramShown >= 6; }));
  EXPECT_EQ(RamCellValue[0].load(), 0x1111u);  // read back

  EndOperation(Op::RamCells);
  // Ending the operation sends exactly one 'r' command.
  ASSERT_TRUE(RunUntil([&] { return Commands('r') == 1 && Idle(); }));
  EXPECT_TRUE(errors.empty());
}

TEST_F(RemoteDiagnosticsOnBus, EepromCellIsWrittenThenClearedAndTheConnectionEnds) {
  sim::ControllerConfig c = Controller();
  c.remote->eepromClearAnswerMs = 0;
  EepCellAddress.store(0x0010);
  Start(c);
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  Current(Op::EepromCell);
  ASSERT_TRUE(RunUntil([&] { return EepCellValue.load() == 0x1234; }));
  EepWriteStart.store(1);
  EepCellValue.store(0xBEEF);
  EepWriteStop.store(1);
  ASSERT_TRUE(RunUntil([&] { return EepWriteStop.load() == 0 && cells.eepromShown >= 2; }));
  EXPECT_EQ(Written().eeprom, (std::map<std::uint16_t, std::uint16_t>{{0x0010, 0xBEEF}}));
  EXPECT_EQ(EepCellValue.load(), 0xBEEFu);

  // A reply held up on a busy machine may have asked the reconnect question
  // before this point; from the clear on the connection ends without it.
  const int promptsBeforeClear = prompts;
  // Clearing the EEPROM ends the connection. This shows up as the single error 1000 and one 's'
  // command, the request flag cleared, and no new reconnect prompt.
  EepClearRequest = 1;  // the window's clear confirmation
  // The silent controller ends the connection at the second tick; a
  // controller held up may take the clear only after that.
  ASSERT_TRUE(RunUntil([&] { return !errors.empty() && Commands('s') == 1; }));
  EXPECT_EQ(errors, std::vector<int>{1000});
  EXPECT_EQ(EepClearRequest, 0);
  EXPECT_EQ(prompts, promptsBeforeClear);
}

TEST_F(RemoteDiagnosticsOnBus, AcceleratorRangeIsAcquiredAndSavedInTheController) {
  using D = ports::VaccDirection;
  using B = ports::VaccBound;
  using Shown = test::FakeAcceleratorWindow::Shown;
  Start(Controller());
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  Current(Op::AcceleratorRange);
  ASSERT_TRUE(RunUntil([&] { return !accelerator.shown.empty(); }));
  // The first meter shows accelerator[0] = 200, forward maximum, with the acquire button enabled.
  EXPECT_EQ(accelerator.shown.at(0), (Shown{200, 5, D::Forward, B::Maximum}));
  EXPECT_EQ(accelerator.acVacc, 1);

  VaccAcquireRequest.store(1);
  auto seen = [&](const Shown& s) {
    return std::find(accelerator.shown.begin(), accelerator.shown.end(), s) != accelerator.shown.end();
  };
  // After acquiring, the acquired forward maximum 190 and backward maximum 170 must both have been
  // shown.
  ASSERT_TRUE(RunUntil([&] { return seen({170, 5, D::Backward, B::Maximum}) && seen({190, 5, D::Forward, B::Maximum}); }));
  VaccSaveRequest.store(1);
  ASSERT_TRUE(RunUntil([&] { return Written().acceleratorSaves == 2; }));
  EXPECT_EQ(Written().accelerator, (std::array<std::uint8_t, 4>{190, 25, 170, 30}));

  EndOperation(Op::AcceleratorRange);
  // Ending sends one 0x83 command and disables acquisition.
  ASSERT_TRUE(RunUntil([&] { return Commands(0x83) == 1 && Idle(); }));
  EXPECT_EQ(accelerator.acVacc, 0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(RemoteDiagnosticsOnBus, MotorDataAcquisitionRunsToTheEnd) {
  Start(Controller());
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  Current(Op::MotorData);
  // motorValue 42 is shown and the start button enabled before the acquisition is started.
  ASSERT_TRUE(RunUntil([&] { return motor.edit == "42" && motor.inButton == 1; }));
  MotorDataStart.store(1);
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  EXPECT_EQ(motor.label, BuiltInLanguageText(TxtMotorDataFinished));
  EXPECT_EQ(motor.edit, "");
  EXPECT_EQ(MotorDataStart.load(), 0);
  EXPECT_EQ(Written().motorAcquisitions, 1u);
  // Three 0x93 commands, as many as motorSteps, and one 0x92. When finished, the label reads the
  // finished text and the edit is emptied.
  EXPECT_EQ(Commands(0x93), 3u);
  EXPECT_EQ(Commands(0x92), 1u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(RemoteDiagnosticsOnBus, DefaultTableLayoutThenWordsFromTheControllersRam) {
  int enabled = 0;
  // Counts each time the view enables its start button.
  DefaultTableViewHooks().EnableStart = [&](bool on) { enabled += on; };
  Start(Controller());
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  DefaultAskedByUser = 1;  // the window's Ask
  Current(Op::ReadDefaultTableLayout);
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  EXPECT_EQ(Commands(0xEC), 6u);
  PrepareDownload();  // the window's Start
  Current(Op::DownloadDefaultTable);
  ASSERT_TRUE(RunUntil([&] { return Idle() && DefaultTableValid.load() == 1; }));
  // Four words are read, from 0x4000, 0x4002, 0x4004 and 0x4006; the second is 0x2222 from the
  // simulated RAM map.
  EXPECT_EQ(Commands('p'), 4u);
  const sim::RemoteDiagnosticsSim ram = *Controller().remoteDiagnostics;
  EXPECT_EQ(DefaultTableSnapshot().Words,
            (std::vector<std::uint16_t>{ram.RamAt(0x4000), 0x2222, ram.RamAt(0x4004), ram.RamAt(0x4006)}));
  EXPECT_EQ(enabled, 1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(RemoteDiagnosticsOnBus, SaveReadsTheDefaultTableThenWritesTheFile) {
  int written = 0;
  RemoteViewHooks().WriteParameterFileAfterDefaults = [&] { ++written; };
  Start(Controller());
  ASSERT_TRUE(RunUntil([&] { return Idle(); }));
  // With DefaultAskedByUser left at 0, reading the layout goes straight on to the download, and
  // then calls the parameter-file hook once.
  Current(Op::ReadDefaultTableLayout);  // the parameter window's Save
  ASSERT_TRUE(RunUntil([&] { return written == 1 && Idle(); }));
  EXPECT_EQ(Commands(0xEC), 6u);
  EXPECT_EQ(Commands('p'), 4u);
  EXPECT_EQ(DefaultTableSnapshot().Words.at(1), 0x2222);
}

}  // namespace
