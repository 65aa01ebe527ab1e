// The remote protocol's tester item list, live values, alarm logbook and its
// clearing, reply by reply.

#include <gtest/gtest.h>

#include "core/engine/engine_records.h"
#include "foundation/name_tables.h"
#include "tests/core/remote/remote_diagnostics_fixture.h"

namespace {

using test::Framed;

// "AB C" and twelve blanks packed: "A" "B" " " "C" are codes 34 35 1 36; a
// blank group is 00 00 01 with the third byte's top bits 01.
const std::string kPackedAbC = std::string("\xA3\x01\xA4") + "\x01\x01\x41\x01\x01\x41\x01\x01\x41";

// Fixture for the tester list, live values and logbook tests; each test drives the exchange by
// hand with Begin, PendingPayload and the Reply helpers, checking the request queued after every
// reply.
class RemoteTesterLogbook : public test::RemoteDiagnosticsByHand {
 protected:
  // Reads records through at(), so each test addresses a record by its position in TesterList.
  const ParameterRecord& Item(std::size_t i) { return TesterList.at(i); }
};

TEST_F(RemoteTesterLogbook, ItemListIsReadWithNamesFromTableCodeAndController) {
  // The "PFF" request asks for the item count. Its reply must start with FF; the second byte is
  // the last item index, so "FF03" gives four items and a progress maximum of 3.
  Begin(Op::ReadTesterList);
  EXPECT_EQ(PendingPayload(), "PFF");
  ReplyData("FF03");  // items 0..3
  ASSERT_EQ(TesterList.size(), 4u);
  EXPECT_EQ(TesterListAllocated, 1);
  EXPECT_EQ(tester.progressMax, 3);
  EXPECT_EQ(PendingPayload(), "P00");
  // Bytes of an item reply: code 05 picks entry 5 of TesterNameTable, class 0x20 and scale 0x0100.
  // Only five bytes arrive, so ObjectIndex stays 0.
  ReplyData("0520010100");  // table name, no object byte
  EXPECT_EQ(PendingPayload(), "P01");
  // Here the scale is 0x01F4 = 500. Code 0x5F = 95 lies beyond the table, so the name is the
  // decimal code.
  ReplyData("5F530201F4");  // code 95: past the table
  EXPECT_EQ(PendingPayload(), "P02");
  ReplyData("C8100000FF");  // code 200: the controller names it
  // For code 200 the name is asked with "Q" and the same index before the next item is requested.
  EXPECT_EQ(PendingPayload(), "Q02");
  Reply(Framed("RQ" + kPackedAbC));
  EXPECT_EQ(tester.recLabel, "AB C" + std::string(14, ' '));
  EXPECT_EQ(PendingPayload(), "P03");
  ReplyData("072001000A33");  // a 20-character reply carries the object byte
  // After the last index the list is complete: the status poll "5" is queued and the operation
  // ends.
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(RemoteState, remote::kRemoteIdle);
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(TesterLoaded.load(), 1);
  EXPECT_EQ(tester.filled, 1);
  EXPECT_FALSE(tester.recVisible);
  EXPECT_FALSE(tester.progressVisible);

  EXPECT_EQ(Item(0).Name, TogliVuoti(TesterNameTable[5]));
  EXPECT_EQ(Item(0).Class, 0x20);
  EXPECT_EQ(Item(0).Scale, 0x0100);
  EXPECT_EQ(Item(0).ObjectIndex, 0);
  EXPECT_EQ(Item(1).Name, "95");
  EXPECT_EQ(Item(1).Scale, 500);
  // A name that comes from the controller keeps its trailing blanks, 18 characters in all, and
  // does not go through TogliVuoti.
  EXPECT_EQ(Item(2).Name, "AB C" + std::string(14, ' '));
  EXPECT_EQ(Item(3).Name, TogliVuoti(TesterNameTable[7]));
  EXPECT_EQ(Item(3).ObjectIndex, 0x2133);
  // Every record is flagged as a tester item, and its Position equals its list index.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Item(i).TesterItem, 1) << i;
    EXPECT_EQ(Item(i).Position, i) << i;
  }
}

TEST_F(RemoteTesterLogbook, CountReplyOtherThan255EndsWithoutList) {
  // Any count reply whose first byte is not FF ends the read: another byte, an empty body, non-hex
  // text or 00. The list is never allocated.
  for (const std::string data : {"EE05", "", "ZZ", "0003"}) {
    Begin(Op::ReadTesterList);
    ReplyData(data);
    EXPECT_EQ(TesterListAllocated, 0) << data;
    EXPECT_TRUE(TesterList.empty()) << data;
    EXPECT_EQ(CurrentOperation.load(), Op::None) << data;
    EXPECT_EQ(PendingPayload(), "5") << data;
    EXPECT_EQ(RemoteState, remote::kRemoteIdle) << data;
  }
}

TEST_F(RemoteTesterLogbook, LoadedListIsNotReadAgain) {
  // With TesterLoaded already set, Begin queues the status poll and no "P" request is sent.
  TesterLoaded.store(1);
  Begin(Op::ReadTesterList);
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(RemoteState, remote::kRemoteIdle);
}

TEST_F(RemoteTesterLogbook, LargestCountWithShortItemRepliesStaysInTheList) {
  Begin(Op::ReadTesterList);
  // FF is the largest last index, so 256 records are made.
  ReplyData("FFFF");
  ASSERT_EQ(TesterList.size(), 256u);
  int requests = 0;
  // The 300 cap stops the loop if the state never returns to idle.
  while (RemoteState != remote::kRemoteIdle && requests < 300) {
    ++requests;
    // A one-byte reply still counts as an item, with code 0 and the remaining fields left at their
    // defaults.
    ReplyData("00");  // code 0, nothing else
  }
  EXPECT_EQ(requests, 256);
  EXPECT_EQ(TesterLoaded.load(), 1);
  EXPECT_EQ(Item(255).Position, 255);
  EXPECT_EQ(Item(255).Name, TogliVuoti(TesterNameTable[0]));
}

// Items 0-2 loaded by hand: 0 a temperature, 1 a two-byte value, 2 a digital input.
class RemoteLiveValues : public RemoteTesterLogbook {
 protected:
  // Three records are loaded without a controller. Their Positions 4, 5 and 6 differ from the list
  // indices, so each request shows which record was used.
  void SetUp() override {
    RemoteTesterLogbook::SetUp();
    TesterList = InitParametro(3);
    TesterItemCount = 2;
    TesterListAllocated = 1;
    for (std::uint8_t i = 0; i < 3; ++i) {
      TesterList[i].TesterItem = 1;
      TesterList[i].Position = static_cast<std::uint8_t>(i + 4);  // the controller's rows differ
    }
    TesterList[0].Class = 0x20;
    TesterList[1].Class = 0x53;
    TesterList[2].Class = 0x10;
    TesterLoaded.store(1);
  }
};

TEST_F(RemoteLiveValues, SlotsAreRefreshedInTurnSkippingStaleOnes) {
  // slotItems pairs a slot number with a TesterList index. Index 99 has no record, so slot 5 is
  // passed over.
  tester.slotItems = {{2, 1}, {5, 99}, {9, 0}};  // slot 5 names no record
  Begin(Op::TesterLiveValues);
  EXPECT_EQ(PendingPayload(), "P00");
  ReplyData("00");
  // The first round finds no slot yet, so "P00" is followed by "R00" and the FF reply updates
  // nothing.
  EXPECT_EQ(PendingPayload(), "R00");  // no slot found yet
  ReplyData("FF");
  EXPECT_TRUE(tester.updated.empty());
  // Slot 2 holds item 1, whose Position 5 becomes "P05" and then "R05".
  EXPECT_EQ(PendingPayload(), "P05");  // slot 2: item 1, controller row 5
  ReplyData("");
  EXPECT_EQ(PendingPayload(), "R05");
  ReplyData("12345678");
  EXPECT_EQ(tester.updated, std::vector<int>{2});
  EXPECT_EQ(TesterList[1].Raw[0], 0x12);
  EXPECT_EQ(TesterList[1].Raw[1], 0x34);
  // Class 0x53 copies only the first two reply bytes, 0x12 and 0x34, into Raw.
  EXPECT_EQ(TesterList[1].Raw[2], 0) << "a two-byte class takes two bytes";
  EXPECT_EQ(PendingPayload(), "P04");  // slot 9: item 0
  ReplyData("");
  ReplyData("19");
  EXPECT_EQ(tester.updated, (std::vector<int>{2, 9}));
  // The reply 0x19 = 25 is formatted as "25" for item 0 of class 0x20.
  EXPECT_EQ(TesterList[0].NumberText, "25");
  EXPECT_EQ(PendingPayload(), "P05");  // round again to slot 2

  CurrentOperation.store(Op::None);  // the window ends the refresh
  ReplyData("");
  ReplyData("0001");
  // The value already requested when the operation was cleared is still stored; only then does the
  // status poll follow.
  EXPECT_EQ(tester.updated, (std::vector<int>{2, 9, 2}));
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(RemoteState, remote::kRemoteIdle);
}

TEST_F(RemoteLiveValues, WithoutItemsInSlotsPAndRAlternate) {
  Begin(Op::TesterLiveValues);
  std::string sent;
  for (int i = 0; i < 6; ++i) {
    sent += PendingPayload() + " ";
    ReplyData("7F");
  }
  // With no slot items, every reply is discarded and the P/R pair repeats on row 00.
  EXPECT_EQ(sent, "P00 R00 P00 R00 P00 R00 ");
  EXPECT_TRUE(tester.updated.empty());
}

TEST_F(RemoteLiveValues, ListDroppedWhileAValueIsAskedForIsNotWritten) {
  tester.slotItems = {{1, 2}};
  Begin(Op::TesterLiveValues);
  ReplyData("");
  ReplyData("");
  // Slot 1 holds item 2, whose Position 6 gives "P06".
  ASSERT_EQ(PendingPayload(), "P06");
  ReplyData("");
  ASSERT_EQ(PendingPayload(), "R06");
  // The list is dropped while "R06" is outstanding. The reply that follows is not written
  // anywhere, and the cycle starts again at "P00".
  CancellaTester();
  ReplyData("01");
  EXPECT_TRUE(tester.updated.empty());
  EXPECT_EQ(PendingPayload(), "P00");
}

// Builds a logbook entry request: byte 0x60 followed by n as two uppercase hex digits, so n = 5
// gives 0x60 "05". Only n from 0 to 255 fits in two digits.
std::string EntryPayload(int n) {
  std::string text(1, '\x60');
  const char digits[] = "0123456789ABCDEF";
  return text + digits[n >> 4] + digits[n & 15];
}

TEST_F(RemoteTesterLogbook, LogbookRowsByCodeUntilTheEntriesRepeat) {
  // Each entry reply holds a code, a count, a signed temperature byte and a two-byte hour value.
  // 0xF6 reads as -10 and 0x04D2 as 1234.
  Begin(Op::ReadLogbook);
  EXPECT_EQ(PendingPayload(), EntryPayload(1));
  ReplyData("2A03F604D2");  // code 42, 3 times, -10 degrees, 1234 h
  EXPECT_EQ(PendingPayload(), EntryPayload(2));
  ReplyData("00");          // empty entry
  ReplyData("7801190010");  // code 120: past the table
  ReplyData("C80219000A");  // code 200: named by the controller
  // A controller-named code asks for its name with "a" and the entry index before the next entry
  // is requested.
  EXPECT_EQ(PendingPayload(), "a04");
  Reply(Framed("Ra" + kPackedAbC));
  EXPECT_EQ(PendingPayload(), EntryPayload(5));
  // An entry equal to the one before it ends the read. The repeated entry is not stored, and
  // AlarmLogCount is set to 50.
  ReplyData("C80219000A");  // the same again: the logbook has wrapped
  Reply(Framed("Ra" + kPackedAbC));
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(AlarmLogCount, 50);
  EXPECT_EQ(AlarmLogValid, 1);

  using Row = std::array<std::string, 5>;
  // Row keys are entry numbers, and the first column repeats that number. Temperatures end in byte
  // 0xB0 and "C", hours in " h".
  EXPECT_EQ(alarm.rows[1], (Row{"1", TogliVuoti(AlarmNameTable[42]), "3", "-10 \xB0" "C", "1234 h"}));
  EXPECT_EQ(alarm.rows[2], Row{});
  EXPECT_EQ(alarm.rows[3], (Row{"3", "120", "1", "25 \xB0" "C", "16 h"}));
  EXPECT_EQ(alarm.rows[4], (Row{"4", "AB C" + std::string(14, ' '), "2", "25 \xB0" "C", "10 h"}));
  EXPECT_EQ(alarm.rows.count(5), 0u);
}

// The wrap test also applies to table-named entries, which need no name request: entry 3 repeats
// entry 2, so only two rows remain.
TEST_F(RemoteTesterLogbook, LogbookWrapOfTableNamedEntries) {
  Begin(Op::ReadLogbook);
  for (const char* entry : {"1401010001", "2A03F604D2", "2A03F604D2"}) ReplyData(entry);
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(AlarmLogCount, 50);
  EXPECT_EQ(alarm.rows.size(), 2u);
}

// Replies of one zero byte and of five zero bytes both count as empty entries. Empty entries are
// never treated as a repeat, so reading stops only after entry 50.
TEST_F(RemoteTesterLogbook, EmptyEntriesReadOnToTheFiftieth) {
  Begin(Op::ReadLogbook);
  int replies = 0;
  while (RemoteState != remote::kRemoteIdle && replies < 60) {
    ++replies;
    ReplyData(replies % 2 ? "00" : "0000000000");  // empty, short or whole
  }
  EXPECT_EQ(replies, 50);
  EXPECT_EQ(alarm.rows.size(), 50u);
  EXPECT_EQ(AlarmLogCount, 50);
}

// Clearing sends "b" and ignores the reply. It empties the grid and LogbookRowTexts, sets
// AlarmLogCount to 0 and raises the ReadLogbook request bit, so the logbook is read again from
// entry 1.
TEST_F(RemoteTesterLogbook, ClearingEmptiesTheGridAndReadsItAgain) {
  alarm.rows[1] = {"1", "X", "1", "1", "1"};
  LogbookRowTexts[0] = "X";
  Begin(Op::ClearLogbook);
  EXPECT_EQ(PendingPayload(), "b");
  ReplyData("EE");  // not examined
  EXPECT_EQ(alarm.cleared, 1);
  EXPECT_TRUE(alarm.rows.empty());
  EXPECT_TRUE(LogbookRowTexts[0].empty());
  EXPECT_NE(PendingRequests.load() & Req::ReadLogbook, 0u);
  EXPECT_EQ(AlarmLogValid, 1);
  EXPECT_EQ(AlarmLogCount, 0);
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(PendingPayload(), "5");
  // The next idle reply starts the read.
  ReplyData("000000");
  // The pending request bit is taken up at the next reply received while idle.
  EXPECT_EQ(CurrentOperation.load(), Op::ReadLogbook);
  EXPECT_EQ(PendingPayload(), EntryPayload(1));
}

}  // namespace
