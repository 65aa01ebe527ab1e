// Writes, store, end of editing, restore defaults, file send and verify, and
// the checksum, serial number and access command, against the simulated
// controller.

#include "tests/core/engine/parameter_engine_fixture.h"

#include <cstdio>

#include "foundation/language_texts.h"

namespace {

using partest::ParameterEngine;
using Sequence = std::vector<std::pair<int, int>>;

class ParameterWrites : public ParameterEngine {
 protected:
  // storeMs is how long the simulated controller takes to store. The six rows land in
  // ParameterList in this order, as records 0 to 5, and every test below indexes them that way.
  static sim::ControllerConfig WriteController(int storeMs = 0) {
    sim::ControllerConfig c = Controller(104, 0x0018);
    c.parameters->storeMilliseconds = storeMs;
    Add(c, "0x4001 menu=4 kind=2 max=100 value=10 default=40");
    Add(c, "0x4002 menu=4 kind=3 max=255 value=50 live");
    Add(c, "0x4003 menu=4 kind=1 max=9 value=3");
    Add(c, "0x4004 menu=8 kind=7 table=1,2,3,4 table_max=100");
    Add(c, "0x4005 menu=8 kind=2 max=50 value=5 read_only");
    Add(c, "0x4006 menu=8 kind=2 min=10 max=20 value=15");
    return c;
  }

  // On failure the message carries the engine state, the last message, the pending requests and
  // the counts, so a read that never reaches idle shows where it stopped.
  void ConnectAndRead(const sim::ControllerConfig& c) {
    Connect(c);
    ASSERT_TRUE(ReadList()) << ConnectionState.load() << " " << CurrentOperation.load() << " "
                            << (messages.empty() ? std::string() : messages.back()) << " pending " << PendingRequests.load()
                            << " loaded " << int(ParametersLoaded.load()) << " count " << ParameterCount;
    // Where the grid build puts them.
    auto lock = RecordsLock();
    // Records 0-2 go on tab 0 and records 3-5 on tab 1, each at rows 1-3: record 4, for example,
    // gets Position 4 - 2 = 2. The grid cell checks below expect these rows.
    for (std::size_t i = 0; i < ParameterList.size(); ++i) {
      ParameterList[i].TabIndex = static_cast<std::uint8_t>(i < 3 ? 0 : 1);
      ParameterList[i].Position = static_cast<std::uint8_t>(i < 3 ? i + 1 : i - 2);
    }
  }

  // The window's change of record `index`, and the write until idle.
  bool Write(std::size_t index, std::uint32_t value, std::int32_t tableIndex = -1) {
    {
      // ParameterList is only touched under RecordsLock, as everywhere in these tests.
      auto lock = RecordsLock();
      ParameterRecord& r = ParameterList[index];
      // Only a table write sets TableIndex; -1 leaves the index the read left.
      if (tableIndex >= 0) r.TableIndex = tableIndex;
      r.Value = value;
    }
    // Forgotten first, so On() and Requests() show only this write's frames.
    ForgetRequests();
    paredit::AskWrite(static_cast<std::int32_t>(index));
    return TickUntil([&] { return OperationDone(); });
  }
};

// Record 0 is a plain value, record 1 an acquired one, record 2 a level and record 3 a table
// element; each kind sends its own request sequence.
TEST_F(ParameterWrites, EachKindWithItsRequestsAndTheGridCell) {
  ConnectAndRead(WriteController());
  int refreshes = 0;
  // Counted so that the table element write can be shown to redraw the table window instead of a
  // grid cell.
  ParameterViewHooks().RefreshTable = [&] { ++refreshes; };

  ASSERT_TRUE(Write(0, 20));
  // A plain value is downloaded on sub-index 1, then both sub-indices are read back.
  EXPECT_EQ(On(0x4001), (Sequence{{0x22, 1}, {0x40, 1}, {0x40, 2}}));
  EXPECT_EQ(Record(0).Value, 20u);
  ASSERT_FALSE(cells.empty());
  EXPECT_EQ(cells.back().tab, 0);
  // Row 1, because ConnectAndRead gave record 0 Position 1.
  EXPECT_EQ(cells.back().row, 1);
  EXPECT_EQ(cells.back().text, Record(0).ValueText);

  // An acquired voltage: its raw input read, written back as it is, read again.
  ASSERT_TRUE(Write(1, 0));
  // Sub-index 2 is read before the download. Whatever value the test passed (0 here), the record
  // ends holding its raw input.
  EXPECT_EQ(On(0x4002), (Sequence{{0x40, 2}, {0x22, 1}, {0x40, 1}}));
  EXPECT_EQ(Record(1).Value, Record(1).Raw[0]);
  EXPECT_EQ(cells.back().row, 2);

  ASSERT_TRUE(Write(2, 5));  // a level: sub-index 2 is not read again
  EXPECT_EQ(On(0x4003), (Sequence{{0x22, 1}, {0x40, 1}}));
  EXPECT_EQ(Record(2).Value, 5u);

  // A table element: its index travels with the value; the table window is redrawn.
  const std::size_t cellsBefore = cells.size();
  // Element 2 of {1,2,3,4} becomes 77. The element index travels in data byte 6 of the first
  // request.
  ASSERT_TRUE(Write(3, 77, 2));
  const auto requests = Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().frame.data[6], 2);
  EXPECT_EQ(Record(3).TableValues[2], 77);
  EXPECT_EQ(refreshes, 1);
  // A table element adds no grid cell.
  EXPECT_EQ(cells.size(), cellsBefore);
  EXPECT_TRUE(messages.empty());
}

// While AcquireActive is set, the write repeats: six or more requests on 0x4002 with the operation
// still WriteParameter. Clearing the flag lets it end.
TEST_F(ParameterWrites, AnAcquisitionKeepsWriting) {
  ConnectAndRead(WriteController());
  AcquireActive = 1;
  ForgetRequests();
  paredit::AskWrite(1);
  ASSERT_TRUE(TickUntil([&] { return On(0x4002).size() >= 6; }));
  EXPECT_EQ(CurrentOperation.load(), Op::WriteParameter);
  AcquireActive = 0;
  ASSERT_TRUE(TickUntil([&] { return OperationDone(); }));
}

// Each code refuses the download on 0x4001.1. Every refusal adds one message and one restore,
// clears ValueChanged and reads the value back as 10.
TEST_F(ParameterWrites, EveryValueRefusalRestoresAndReadsAgain) {
  ConnectAndRead(WriteController());
  const std::uint32_t codes[] = {0x06010002, 0x06070010, 0x06070012, 0x06070013,
                                 0x06090030, 0x06090031, 0x06090032};
  int n = 0;
  for (std::uint32_t code : codes) {
    SCOPED_TRACE(code);
    char spec[64];
    std::snprintf(spec, sizeof spec, "refuse_write=0x4001.1:0x%08X", code);
    SetFaults({spec});
    ValueChanged = 1;  // the edit that was refused
    // Write still succeeds, because the engine returns to idle after the refusal.
    ASSERT_TRUE(Write(0, 30));
    ++n;
    EXPECT_EQ(ValueChanged, 0);
    EXPECT_EQ(restores, n);
    EXPECT_EQ(static_cast<int>(messages.size()), n);
    EXPECT_EQ(Record(0).Value, 10u);  // what the controller holds
    EXPECT_EQ(cells.back().text, Record(0).ValueText);
    EXPECT_EQ(disconnects, 0);
  }
  // A real range refusal of the controller takes the same road.
  SetFaults({});
  // Record 5 is 0x4006, with min 10 and max 20. At 25 the simulated controller refuses by itself,
  // so the restore count rises and the value stays 15.
  ASSERT_TRUE(Write(5, 25));
  EXPECT_EQ(restores, n + 1);
  EXPECT_EQ(Record(5).Value, 15u);
}

TEST_F(ParameterWrites, StoreSlowRefusedAndTimedOut) {
  ConnectAndRead(WriteController(300));
  ReplyTimeoutTicks = 40;  // far below the store's time; the store waits LongWaitTicks
  ASSERT_TRUE(Run(Op::StoreParameters));
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(okPulsanti.back());
  EXPECT_EQ(disconnects, 0);

  // When the store on 0x1010.1 is refused, the warning box shows ACTION FAILED and no message
  // window opens.
  SetFaults({"abort=0x1010.1:0x08000020"});
  ASSERT_TRUE(Run(Op::StoreParameters));
  EXPECT_EQ(warnings, std::vector<std::string>{"ACTION FAILED"});
  EXPECT_TRUE(messages.empty());

  // With no reply at all, the engine reaches state 254 with TimedOutState at 30, the LongWaitTicks
  // set here. It then disconnects with a warning.
  SetFaults({"silent=0x1010.1"});
  LongWaitTicks = 30;
  CurrentOperation.store(Op::StoreParameters);
  ASSERT_TRUE(TickUntil([&] { return ConnectionState.load() == 254; }));
  EXPECT_EQ(engine::TimedOutState, 30);
  ASSERT_TRUE(TickUntil([&] { return disconnects > 0; }));
  EXPECT_EQ(warnings.back(), "Chopper not responding");
}

// End of editing is a single download on 0x3301.1. Afterwards a new read shows 10 again instead of
// the unstored 20.
TEST_F(ParameterWrites, EndOfEditingDropsWhatWasNotStored) {
  ConnectAndRead(WriteController());
  ASSERT_TRUE(Write(0, 20));
  ForgetRequests();
  paredit::AskEndOfEditing();
  ASSERT_TRUE(TickUntil([&] { return OperationDone(); }));
  EXPECT_EQ(On(0x3301), (Sequence{{0x22, 1}}));
  ASSERT_TRUE(ReadList());
  EXPECT_EQ(Record(0).Value, 10u);

  SetFaults({"abort=0x3301.1:0x08000020"});
  paredit::AskEndOfEditing();
  ASSERT_TRUE(TickUntil([&] { return OperationDone(); }));
  EXPECT_EQ(warnings, std::vector<std::string>{std::string(BuiltInLanguageText(TxtCommandRefused)) + ": DON'T SAVE"});
}

// A single tick sends the one request on 0x1011 and returns to idle without waiting for the reply.
TEST_F(ParameterWrites, RestoreDefaultsEndsInTheSameTick) {
  ConnectAndRead(WriteController());
  ForgetRequests();
  CurrentOperation.store(Op::ClearEeprom);
  engine::Tick();
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(ConnectionState.load(), kStateIdle);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].Index(), 0x1011);
  // Bytes 1 and 2 hold the index low and high, as SentRequest::Index reads them. Each tick polls
  // the simulator's log for 1 ms.
  ASSERT_TRUE(TickUntil([&] { return simulator.WaitForFrame([](const sim::LoggedFrame& f) {
                                 return f.direction == sim::LoggedFrame::Sent && f.frame.data[1] == 0x11 &&
                                        f.frame.data[2] == 0x10;
                               }, std::chrono::milliseconds(1)).has_value(); }));
  // Without this, the restore's reply could meet the read's first request.
  ASSERT_TRUE(EveryReplyIn());
  ASSERT_TRUE(ReadList());
  // The restore brought back 0x4001's default of 40.
  EXPECT_EQ(Record(0).Value, 40u);
}

FileParamRecord Row(std::int32_t object, const char* name, std::int32_t value, std::vector<std::int32_t> table = {}) {
  FileParamRecord row;
  row.CodeOpenCan = object;
  row.Name = name;
  row.Value = value;
  if (!table.empty()) row.Kind = kFileTableKind;
  row.TableValues = std::move(table);
  return row;
}

// The run is done twice, with fileRelease 0 and 1. Each pass ends with a store on 0x1010 whose
// four data bytes depend on the release.
TEST_F(ParameterWrites, FileSendMarksRefusedRowsAndEndsWithTheStore) {
  ConnectAndRead(WriteController());
  for (int release : {0, 1}) {
    SCOPED_TRACE(release);
    fileRelease = release;
    marked.clear();
    // Rows are numbered from 1 in marked. Row 2's element 500 is over table_max=100 and row 4's
    // object is read_only, so both are refused.
    FileParams = {Row(0x4001, "A", 33), Row(0x4004, "T", 0, {5, 500, 7, 8}), Row(0x4006, "C", 12),
                  Row(0x4005, "READ ONLY", 9)};
    ForgetRequests();
    // Each tick waits for all replies, so the element requests fall on exact consecutive ticks: t,
    // t+1, t+2, t+3.
    ASSERT_TRUE(RunWithEveryReplyIn(Op::SendParameterFile));
    // The four elements on four consecutive ticks, the refused second one remembered.
    std::vector<std::uint64_t> ticks;
    for (const auto& r : Requests())
      if (r.Index() == 0x4004) ticks.push_back(r.tick);
    ASSERT_EQ(ticks.size(), 4u);
    for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], ticks[0] + i);
    EXPECT_EQ(marked, (std::vector<int>{2, 4}));
    const partest::SentRequest last = Requests().back();
    EXPECT_EQ(last.Index(), 0x1010);
    // Data bytes 4-7 of the final store request are compared as text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&last.frame.data[4]), 4), release ? "REST" : "save");
    EXPECT_FALSE(fileProgressShown);
    EXPECT_EQ(CurrentParameter.load(), kNoRecord);
  }
  ASSERT_TRUE(ReadList());
  EXPECT_EQ(Record(0).Value, 33u);
  // The refused 500 left element 1 at its old 2.
  EXPECT_EQ(Record(3).TableValues, (std::vector<std::int32_t>{5, 2, 7, 8}));
  EXPECT_EQ(Record(5).Value, 12u);
}

TEST_F(ParameterWrites, EmptyTableRowsAreLeftOutAndTheRemoteMarkIsIgnored) {
  ConnectAndRead(WriteController());
  FileParamRecord emptyTable = Row(0x4004, "EMPTY", 0);
  emptyTable.Kind = kFileTableKind;
  // A file's rows carry Skip for every node but 0: it belongs to the remote
  // protocol's transfer, the SDO one sends and compares the row all the same.
  FileParamRecord remoteMarked = Row(0x4006, "C", 11);
  remoteMarked.Skip = 1;
  FileParams = {emptyTable, remoteMarked};
  ForgetRequests();
  ASSERT_TRUE(Run(Op::SendParameterFile));
  EXPECT_TRUE(On(0x4004).empty());
  // The only request on 0x4006 is a download on sub-index 3; verify reads sub-index 1.
  EXPECT_EQ(On(0x4006), (Sequence{{0x22, 3}}));
  EXPECT_TRUE(marked.empty());
  ForgetRequests();
  ASSERT_TRUE(Run(Op::VerifyParameterFile));
  EXPECT_EQ(On(0x4006), (Sequence{{0x40, 1}}));
  EXPECT_TRUE(marked.empty());
  // No rows at all: the operation ends at once.
  FileParams.clear();
  ForgetRequests();
  ASSERT_TRUE(Run(Op::SendParameterFile));
  EXPECT_TRUE(Requests().empty());
}

// The first pass matches the controller. The edits then make rows 2 and 3 differ. An object the
// controller lacks ends the verify with a message and no disconnect.
TEST_F(ParameterWrites, FileVerify) {
  ConnectAndRead(WriteController());
  FileParams = {Row(0x4001, "A", 10), Row(0x4004, "T", 0, {1, 2, 3, 4}), Row(0x4006, "C", 15)};
  ASSERT_TRUE(Run(Op::VerifyParameterFile));
  EXPECT_TRUE(marked.empty());
  EXPECT_TRUE(messages.empty());

  FileParams[1].TableValues[3] = 9;
  FileParams[2].Value = 16;
  ASSERT_TRUE(Run(Op::VerifyParameterFile));
  EXPECT_EQ(marked, (std::vector<int>{2, 3}));

  FileParams.push_back(Row(0x4999, "GONE", 1));
  ASSERT_TRUE(Run(Op::VerifyParameterFile));
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "DIFFERENT PARAMETER FILE");
  // The current record is cleared back to kNoRecord even on the mismatch.
  EXPECT_EQ(CurrentParameter.load(), kNoRecord);
  EXPECT_EQ(disconnects, 0);
}

// Objects 0x5FF9.1 (checksum) and 0x5FFC.1 (serial number) are added to the controller.
TEST_F(ParameterEngine, ChecksumSerialNumberAndAccessCommand) {
  sim::ControllerConfig c = Controller(104, 0x0017);
  sim::ObjectEntry checksum;
  checksum.index = 0x5FF9;
  checksum.sub = 1;
  checksum.value = 0x12AB34CD;
  sim::ObjectEntry serial = checksum;
  serial.index = 0x5FFC;
  serial.value = 2407311;
  c.objects = {checksum, serial};
  Connect(c);
  // Every connection asks for the serial number.
  ASSERT_TRUE(TickUntil([&] { return OperationDone() && panelSN; }));
  // The serial number is shown in decimal; the checksum below is shown as eight uppercase hex
  // digits.
  EXPECT_EQ(labelSN, "2407311");

  ASSERT_TRUE(Run(Op::ReadParameterChecksum));
  EXPECT_EQ(labelChk, "12AB34CD");
  EXPECT_TRUE(panelChk);
  ASSERT_TRUE(Run(Op::SendStoredPassword));
  EXPECT_EQ(PasswordSent, 1);
  EXPECT_TRUE(messages.empty());

  // The checksum, the serial number and the access object 0x3302 are all refused. The first two
  // report through the error box in order and the checksum label is cleared; the access refusal
  // opens a message and resets the password once.
  SetFaults({"abort=0x5FF9.1:0x08000020", "abort=0x5FFC.1:0x08000020", "abort=0x3302.1:0x08000020"});
  const std::string refused(BuiltInLanguageText(TxtCommandRefused));
  ASSERT_TRUE(Run(Op::ReadParameterChecksum));
  ASSERT_TRUE(Run(Op::ReadSerialNumber));
  EXPECT_EQ(errors, (std::vector<std::string>{refused + ": PARAMETER CHECKSUM", refused + ": SERIAL NUMBER"}));
  EXPECT_EQ(labelChk, "");
  ASSERT_TRUE(Run(Op::SendStoredPassword));
  EXPECT_EQ(messages, std::vector<std::string>{"Password not accepted by the chopper"});
  EXPECT_EQ(passwordResets, 1);
  EXPECT_EQ(disconnects, 0);
}

}  // namespace
