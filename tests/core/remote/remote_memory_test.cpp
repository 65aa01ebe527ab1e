// The remote protocol's RAM and EEPROM cells, EEPROM clear, accelerator
// range, motor data and default table, reply by reply.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine/default_table_ops.h"
#include "core/engine/main_globals.h"
#include "foundation/default_table_model.h"
#include "tests/core/remote/remote_diagnostics_fixture.h"

namespace {

// Adds resets of the default table, its window hooks and the user-asked flag after each test; Cmd
// makes a one-character payload head from a command byte.
class RemoteMemory : public test::RemoteDiagnosticsByHand {
 protected:
  void TearDown() override {
    ResetDefaultTableForTesting();
    ResetDefaultTableViewForTesting();
    DefaultAskedByUser = 0;
    test::RemoteDiagnosticsByHand::TearDown();
  }
  static std::string Cmd(int command) { return std::string(1, static_cast<char>(command)); }
};

// RAM reads alternate between the two cells as p, 00 and the 16-bit address. A reply whose first
// byte is 00 is valid, and its next two bytes become the value.
TEST_F(RemoteMemory, RamCellsAreReadInTurnAndWrittenAsAPair) {
  RamCellAddress[0].store(0x11234);  // 16 bits are sent
  RamCellAddress[1].store(0x5678);
  RamCellValue[1].store(0x7777);
  Begin(Op::RamCells);
  EXPECT_EQ(PendingPayload(), "p001234");
  ReplyData("00ABCD");
  EXPECT_EQ(RamCellValue[0].load(), 0xABCDu);
  EXPECT_EQ(cells.ramShown, 1);
  EXPECT_EQ(PendingPayload(), "p005678");
  ReplyData("01FFFF");  // not valid: the cell keeps its value
  EXPECT_EQ(RamCellValue[1].load(), 0x7777u);
  EXPECT_EQ(PendingPayload(), "p001234");

  // While a write is prepared, read replies no longer overwrite the cells. With stop also set, the
  // next reply is answered with one q write per cell (00, address, value); then both flags clear
  // and reading resumes.
  RamWriteStart.store(1);
  ReplyData("000001");  // while a write is prepared the edits keep what the user typed
  EXPECT_EQ(RamCellValue[0].load(), 0xABCDu);
  RamCellValue[0].store(0x0102);
  RamWriteStop.store(1);
  ReplyData("000001");
  EXPECT_EQ(PendingPayload(), "q0012340102");
  ReplyData("");
  EXPECT_EQ(PendingPayload(), "q0056787777");
  ReplyData("");
  EXPECT_EQ(RamWriteStart.load(), 0);
  EXPECT_EQ(RamWriteStop.load(), 0);
  EXPECT_EQ(PendingPayload(), "p001234");

  // Clearing the operation makes the next reply send r; the reply to r returns to idle.
  CurrentOperation.store(Op::None);  // the window closes
  ReplyData("00ABCD");
  EXPECT_EQ(PendingPayload(), "r");
  ReplyData("");
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(RemoteState, remote::kRemoteIdle);
}

TEST_F(RemoteMemory, EepromCellIsReadWrittenAndCleared) {
  // EEPROM reads are p, 01 and the address; here the valid mark is first byte 01, not 00.
  EepCellAddress.store(0x0100);
  Begin(Op::EepromCell);
  EXPECT_EQ(PendingPayload(), "p010100");
  ReplyData("00BEEF");  // 0 is not the EEPROM's valid mark
  EXPECT_EQ(cells.eepromShown, 0);
  ReplyData("01BEEF");
  EXPECT_EQ(EepCellValue.load(), 0xBEEFu);
  EXPECT_EQ(cells.eepromShown, 1);
  EXPECT_EQ(PendingPayload(), "p010100");

  // The write uses the stored value 0x1234, not the BEEF read in the same reply, and sends q, 01,
  // address and value.
  EepWriteStart.store(1);
  EepCellValue.store(0x1234);
  EepWriteStop.store(1);
  ReplyData("01BEEF");
  EXPECT_EQ(EepCellValue.load(), 0x1234u);
  EXPECT_EQ(PendingPayload(), "q0101001234");
  ReplyData("");
  EXPECT_EQ(EepWriteStart.load(), 0);
  EXPECT_EQ(EepWriteStop.load(), 0);
  EXPECT_EQ(PendingPayload(), "p010100");

  // After a clear request, the next reply is answered with s. The reply to s disables the buttons
  // and the grid, then restarts from the access text in the key-off state.
  int disabled = 0;
  ParameterViewHooks().KoPulsanti = [&] { ++disabled; };
  ParameterViewHooks().KoGriglia = [&] { ++disabled; };
  EepClearRequest = 1;
  ReplyData("011234");
  EXPECT_EQ(PendingPayload(), "s");
  ReplyData("");
  EXPECT_EQ(disabled, 2);
  EXPECT_EQ(PendingPayload(), "LOGIN");
  EXPECT_EQ(RemoteState, remote::kRemoteKeyOff);
}

TEST_F(RemoteMemory, AcceleratorLimitsAreAcquiredAndSavedByDirection) {
  using D = ports::VaccDirection;
  using B = ports::VaccBound;
  using Shown = test::FakeAcceleratorWindow::Shown;
  Begin(Op::AcceleratorRange);
  EXPECT_EQ(PendingPayload(), Cmd(0x80));
  ReplyData("06C814");  // 5 V type
  // Reply 06 C8 14: type 06, maximum 0xC8 = 200 and minimum 0x14 = 20, shown for forward at scale
  // 5.
  EXPECT_EQ(accelerator.acVacc, 1);
  EXPECT_EQ(accelerator.shown, (std::vector<Shown>{{200, 5, D::Forward, B::Maximum}, {20, 5, D::Forward, B::Minimum}}));
  EXPECT_EQ(PendingPayload(), Cmd(0x80));

  // An acquire request is consumed by the next read reply, which is answered with command 0x81
  // instead of 0x80.
  VaccAcquireRequest.store(1);
  ReplyData("06C814");
  EXPECT_EQ(VaccAcquireRequest.load(), 0);
  EXPECT_EQ(PendingPayload(), Cmd(0x81));
  accelerator.shown.clear();
  ReplyData("B40A02");  // backward only
  EXPECT_EQ(accelerator.svVacc, 1);
  EXPECT_EQ(accelerator.shown, (std::vector<Shown>{{180, 5, D::Backward, B::Maximum}, {10, 5, D::Backward, B::Minimum}}));
  EXPECT_EQ(PendingPayload(), Cmd(0x81));
  accelerator.shown.clear();
  ReplyData("000009");  // neither: every meter at 0, scale 10
  EXPECT_EQ(accelerator.shown.size(), 4u);
  for (const Shown& s : accelerator.shown) EXPECT_EQ(std::get<1>(s), 10);
  ReplyData("BE0F01");  // forward

  // Save sends one 0x82 per direction, forward first with suffix 00 and then backward with 01.
  // Each carries the limits last acquired for it: BE 0F from the forward reply and B4 0A from the
  // backward one.
  VaccSaveRequest.store(1);
  ReplyData("BE0F01");
  EXPECT_EQ(VaccSaveRequest.load(), 0);
  EXPECT_EQ(accelerator.svVacc, 0);
  EXPECT_EQ(PendingPayload(), Cmd(0x82) + "BE0F00");
  ReplyData("");
  EXPECT_EQ(PendingPayload(), Cmd(0x82) + "B40A01");
  ReplyData("");
  EXPECT_EQ(PendingPayload(), Cmd(0x80));  // nothing left: read again

  // Closing is answered with 0x83; its reply clears both window flags and returns to idle.
  CurrentOperation.store(Op::None);
  ReplyData("03C814");
  EXPECT_EQ(PendingPayload(), Cmd(0x83));
  ReplyData("");
  EXPECT_EQ(accelerator.acVacc, 0);
  EXPECT_EQ(accelerator.svVacc, 0);
  EXPECT_EQ(PendingPayload(), "5");
}

// One acquisition reply for both directions: both get the limits, both
// are shown and both are saved.
TEST_F(RemoteMemory, AcquisitionReplyForBothDirections) {
  using D = ports::VaccDirection;
  using B = ports::VaccBound;
  using Shown = test::FakeAcceleratorWindow::Shown;
  Begin(Op::AcceleratorRange);
  ReplyData("03C814");  // 10 V type
  VaccAcquireRequest.store(1);
  ReplyData("03C814");
  ASSERT_EQ(PendingPayload(), Cmd(0x81));
  accelerator.shown.clear();
  ReplyData("AA1E03");
  // With direction byte 03, both directions get AA and 1E at scale 10 from the 10 V type; only
  // presence is checked, not order.
  for (const Shown& s : {Shown{0xAA, 10, D::Backward, B::Maximum}, Shown{0x1E, 10, D::Backward, B::Minimum}})
    EXPECT_NE(std::find(accelerator.shown.begin(), accelerator.shown.end(), s), accelerator.shown.end());
  VaccSaveRequest.store(1);
  ReplyData("AA1E03");
  // The same limits are then saved once for each direction.
  EXPECT_EQ(PendingPayload(), Cmd(0x82) + "AA1E00");
  ReplyData("");
  EXPECT_EQ(PendingPayload(), Cmd(0x82) + "AA1E01");
  ReplyData("");
  EXPECT_EQ(PendingPayload(), Cmd(0x80));
}

TEST_F(RemoteMemory, AcceleratorOrMotorDataNotOfferedEndsWithTheLabel) {
  struct Case {
    OperationCode op;
    const char* data;
  } cases[] = {{Op::AcceleratorRange, "05C814"}, {Op::AcceleratorRange, ""}, {Op::MotorData, "0010"},
               {Op::MotorData, "XX"}};
  // Each reply ends the operation at once with the not-available text of its window and the idle
  // poll.
  for (const Case& c : cases) {
    accelerator.notAv.clear();
    motor.label.clear();
    Begin(c.op);
    ReplyData(c.data);
    EXPECT_EQ(CurrentOperation.load(), Op::None) << c.data;
    EXPECT_EQ(PendingPayload(), "5") << c.data;
    if (c.op == Op::AcceleratorRange)
      EXPECT_EQ(accelerator.notAv, BuiltInLanguageText(TxtVaccNotAvailable)) << c.data;
    else
      EXPECT_EQ(motor.label, BuiltInLanguageText(TxtMotorDataNotAvailable)) << c.data;
  }
}

TEST_F(RemoteMemory, MotorDataAcquisitionRunsUntilTheControllerFinishes) {
  Begin(Op::MotorData);
  EXPECT_EQ(PendingPayload(), Cmd(0x90));
  // Reply 01 2A shows 0x2A = 42 in the edit and keeps polling with 0x90.
  ReplyData("012A");
  EXPECT_EQ(motor.edit, "42");
  EXPECT_EQ(motor.inButton, 1);
  EXPECT_EQ(PendingPayload(), Cmd(0x90));
  // Start turns the next reply into 0x91. Then 0x93 is polled until a reply of 00 shows the
  // finished text, clears the edit and start, and sends 0x92 before going idle.
  MotorDataStart.store(1);
  ReplyData("012B");
  EXPECT_EQ(PendingPayload(), Cmd(0x91));
  ReplyData("");
  EXPECT_EQ(PendingPayload(), Cmd(0x93));
  ReplyData("01");
  EXPECT_EQ(PendingPayload(), Cmd(0x93));
  ReplyData("00");
  EXPECT_EQ(motor.label, BuiltInLanguageText(TxtMotorDataFinished));
  EXPECT_EQ(motor.edit, "");
  EXPECT_EQ(MotorDataStart.load(), 0);
  EXPECT_EQ(motor.saButton, 0);
  EXPECT_EQ(PendingPayload(), Cmd(0x92));
  ReplyData("");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(PendingPayload(), "5");
}

TEST_F(RemoteMemory, MotorDataStoppedByTheWindow) {
  MotorDataStart.store(1);
  Begin(Op::MotorData);
  ReplyData("0101");
  ReplyData("");
  ReplyData("01");
  // Clearing MotorDataStart while 0x93 is polled sends 0x92 at once and leaves the label alone.
  MotorDataStart.store(0);  // Stop
  motor.label = "unchanged";
  ReplyData("01");
  EXPECT_EQ(motor.label, "unchanged");
  EXPECT_EQ(PendingPayload(), Cmd(0x92));
}

// Layout replies: d0, then the value low byte first.
std::string LayoutReply(std::uint32_t value) {
  const char digits[] = "0123456789ABCDEF";
  std::string text = "00";
  // LayoutReply(0x4010) is "001040": status 00, then bytes 10 and 40.
  for (std::uint32_t byte : {value & 0xFF, value >> 8 & 0xFF}) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

TEST_F(RemoteMemory, DefaultTableForAParameterFileReadsLayoutThenWords) {
  std::vector<bool> gridControls;
  int fileWritten = 0;
  RemoteViewHooks().EnableGridControls = [&](bool on) { gridControls.push_back(on); };
  // The hook checks that it runs inside the modal and that the idle poll is already prepared when
  // the file is written.
  RemoteViewHooks().WriteParameterFileAfterDefaults = [&] {
    ++fileWritten;
    EXPECT_TRUE(remote::InsideModal());
    EXPECT_EQ(PendingPayload(), "5") << "the poll is prepared before the file is written";
  };
  DefaultTableValid.store(0);
  Begin(Op::ReadDefaultTableLayout);
  EXPECT_EQ(PendingPayload(), Cmd(0xEC) + "01");
  // Layout fields are asked as 0xEC with index 01..06. The first gives start address 0x4010 and
  // the second gives 3 words, read at 0x4010, 0x4012 and 0x4014 in steps of 2.
  const std::uint32_t layout[] = {0x4010, 3, 1, 2, 3, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(PendingPayload(), Cmd(0xEC) + "0" + std::to_string(i + 1));
    ReplyData(LayoutReply(layout[i]));
  }
  EXPECT_EQ(PendingPayload(), "p004010");
  ReplyData("001111");
  EXPECT_EQ(PendingPayload(), "p004012");
  ReplyData("012222");  // not valid: the word stays 0
  EXPECT_EQ(PendingPayload(), "p004014");
  ReplyData("003333");
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(fileWritten, 1);
  // Grid controls are disabled when the words are read and enabled again at the end.
  EXPECT_EQ(gridControls, (std::vector<bool>{false, true}));
  EXPECT_EQ(DefaultTableValid.load(), 1);
  EXPECT_EQ(DownloadActive.load(), 0);
  const DefaultTableData table = DefaultTableSnapshot();
  EXPECT_EQ(table.Words, (std::vector<std::uint16_t>{0x1111, 0, 0x3333}));
}

TEST_F(RemoteMemory, DefaultTableAskedByTheUserStopsAfterTheLayoutThenStartReadsWords) {
  int enabled = 0, fileWritten = 0;
  DefaultTableViewHooks().EnableStart = [&](bool on) { enabled += on; };
  DefaultTableViewHooks().EnableSave = [&](bool on) { enabled += on; };
  RemoteViewHooks().WriteParameterFileAfterDefaults = [&] { ++fileWritten; };
  // With DefaultAskedByUser set, the read stops after the layout and clears the flag. Words come
  // only after PrepareDownload and DownloadDefaultTable; that path enables the window's buttons
  // and does not write the parameter file.
  DefaultAskedByUser = 1;
  Begin(Op::ReadDefaultTableLayout);
  for (std::uint32_t value : {0x2000u, 2u, 0u, 0u, 0u, 0u}) ReplyData(LayoutReply(value));
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(DefaultAskedByUser, 0);

  PrepareDownload();  // the window's Start
  Begin(Op::DownloadDefaultTable);
  EXPECT_EQ(PendingPayload(), "p002000");
  ReplyData("00ABCD");
  ReplyData("00DCBA");
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(enabled, 2);
  EXPECT_EQ(fileWritten, 0);
  EXPECT_EQ(DefaultTableSnapshot().Words, (std::vector<std::uint16_t>{0xABCD, 0xDCBA}));
}

TEST_F(RemoteMemory, DefaultTableWithoutWordsOrWithoutTableAsksForNone) {
  struct Case {
    std::vector<std::string> replies;
    std::uint8_t valid;
  } cases[] = {
      {{LayoutReply(0x4000), LayoutReply(0), LayoutReply(0), LayoutReply(0), LayoutReply(0), LayoutReply(0)}, 1},
      {{"FF"}, 0},  // no table at all
  };
  // A layout with zero words marks the table valid and asks no word; reply FF marks no table. Both
  // go idle and still write the parameter file once.
  for (const Case& c : cases) {
    int fileWritten = 0;
    RemoteViewHooks().WriteParameterFileAfterDefaults = [&] { ++fileWritten; };
    DefaultTableValid.store(0);
    Begin(Op::ReadDefaultTableLayout);
    for (const std::string& reply : c.replies) ReplyData(reply);
    EXPECT_EQ(PendingPayload(), "5");
    EXPECT_EQ(RemoteState, remote::kRemoteIdle);
    EXPECT_EQ(CurrentOperation.load(), Op::None);
    EXPECT_EQ(fileWritten, 1);
    EXPECT_EQ(DefaultTableValid.load(), c.valid);
    EXPECT_TRUE(DefaultTableSnapshot().Words.empty());
  }
}

TEST_F(RemoteMemory, WordsDroppedByTheWindowAreNotWrittenPast) {
  DefaultAskedByUser = 1;
  Begin(Op::ReadDefaultTableLayout);
  for (std::uint32_t value : {0x2000u, 3u, 0u, 0u, 0u, 0u}) ReplyData(LayoutReply(value));
  PrepareDownload();
  Begin(Op::DownloadDefaultTable);
  ReplyData("000001");
  {
    // Clearing DefaultWords under the lock stands for the window closing in the middle of the
    // download: the later word replies must not be stored.
    auto lock = DefaultTableLock();
    DefaultTableUnlocked().DefaultWords.clear();  // the window closed
  }
  ReplyData("000002");
  ReplyData("000003");
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_TRUE(DefaultTableSnapshot().Words.empty());
}

TEST_F(RemoteMemory, LayoutReplyAfterTheWindowResetTheTableAsksNoMore) {
  int fileWritten = 0;
  RemoteViewHooks().WriteParameterFileAfterDefaults = [&] { ++fileWritten; };
  Begin(Op::ReadDefaultTableLayout);
  ReplyData(LayoutReply(0x4000));
  // After ResetTable between layout replies, the next reply ends the operation with no file
  // written, no download and no words.
  ResetTable();  // Stop & Clear
  ReplyData(LayoutReply(4));
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(fileWritten, 0);
  EXPECT_EQ(DownloadActive.load(), 0);
  EXPECT_EQ(DefaultTableSnapshot().TotalWords, 0);
}

}  // namespace
