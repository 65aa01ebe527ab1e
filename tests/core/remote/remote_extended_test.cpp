// The extended parameter descriptions (operation 18) and the alarm-code
// table (operation 19) of the remote protocol, reply by reply.

#include <gtest/gtest.h>

#include "core/engine/parameter_view.h"
#include "core/remote/alarm_code_table.h"
#include "foundation/name_tables.h"
#include "tests/core/remote/remote_fixture.h"

namespace remote_extended_test {

// Fixture for the two operations: each parameter-window hook writes into a field, so a test can
// see what the protocol disabled, labelled, sized and enabled. The alarm-code table is emptied
// before and after every test, so AlarmCodeCount and AlarmCodesRead() show only what that test
// fed.
class RemoteExtended : public test::RemoteByHand {
 protected:
  void SetUp() override {
    RemoteByHand::SetUp();
    ResetAlarmCodeTableForTesting();
    ParameterView& v = ParameterViewHooks();
    v.KoPulsanti = [this] { ++koPulsanti; };
    v.CommLabel = [this](const std::string& t) { commLabel = t; };
    v.ShowCommLabel = [this](bool on) { commShown = on; };
    v.ShowParamBar = [this](bool on) { barShown = on; };
    v.ParamBar = [this](int position, int max) {
      barPosition = position;
      barMax = max;
    };
    // saveExtended starts at -1, so a test can tell a hook that was never called from enable (1)
    // or disable (0).
    v.EnableSaveExtended = [this] { saveExtended = 1; };
    v.DisableSaveExtended = [this] { saveExtended = 0; };
    v.EnableSaveAllExt = [this] { saveAllExt = true; };
  }
  void TearDown() override {
    ResetParameterViewForTesting();
    ResetAlarmCodeTableForTesting();
    RemoteByHand::TearDown();
  }

  // Only position, menu code, kind and name vary; the extended fields are left for the operation
  // to fill. Requests carry position and menu code as hex bytes, so Record(1, 131, ...) is asked
  // as 01 83.
  static ParameterRecord Record(std::uint8_t position, std::uint8_t menu, std::uint8_t kind, const char* name) {
    ParameterRecord r;
    r.Position = position;
    r.MenuCode = menu;
    r.Kind = kind;
    r.Code = 10;
    r.Name = name;
    return r;
  }
  // The list is swapped under RecordsLock, and its count and allocated flag are set with it.
  // SetList({}) is how a test drops the list in the middle of an operation.
  static void SetList(std::vector<ParameterRecord> records) {
    auto lock = RecordsLock();
    ParameterList = std::move(records);
    ParameterCount = static_cast<std::uint16_t>(ParameterList.size());
    ParameterListAllocated = 1;
  }
  // A copy taken under the lock; at() throws on a short list, which fails the test instead of
  // reading past the end.
  static ParameterRecord ListRecord(std::size_t i) {
    auto lock = RecordsLock();
    return ParameterList.at(i);
  }

  // The idle reply that starts the operation of `bit`.
  void StartByRequest(RequestBit bit) {
    // The request bit and the idle state come first, so that the idle reply lets the protocol pick
    // this request and put out the operation's first message.
    PendingRequests.store(bit);
    RemoteState = remote::kRemoteIdle;
    ReplyData("000000");
  }
  // Replies in turn, collecting the message each one brought.
  std::vector<std::string> Feed(std::initializer_list<std::string> replies) {
    // Each payload is taken right after its reply, so messages[i] is what answered replies[i]; "5"
    // is the idle poll after the operation ended.
    std::vector<std::string> messages;
    for (const std::string& hex : replies) {
      ReplyData(hex);
      messages.push_back(PendingPayload());
    }
    return messages;
  }

  // These starting values differ from anything the hooks store, so a field that still holds one
  // shows that its hook was never called.
  int koPulsanti = 0, barPosition = -1, barMax = -1, saveExtended = -1;
  bool commShown = true, barShown = true, saveAllExt = false;
  std::string commLabel = "?";
};

// Request heads as one-character strings, so an expected payload is the head plus hex digits, as
// in kE7 + "000000".
const std::string kE7 = "\xE7", kE8 = "\xE8", kE6 = "\xE6", kE9 = "\xE9", kEA = "\xEA", kED = "\xED", kEE = "\xEE";

TEST_F(RemoteExtended, ParExtReadsEachDescriptionAndItsValueList) {
  // A level with a value list, a number at menu 131 (0x83) with 16-bit values, an enumeration and
  // a plain number.
  SetList({Record(0, 0, ParamKind::Level, "LEVEL P"), Record(1, 131, ParamKind::Number, "WIDE P"),
           Record(2, 0, ParamKind::Enumeration, "ENUM P"), Record(3, 1, ParamKind::Number, "PLAIN P")});
  StartByRequest(Req::ReceiveParExt);
  EXPECT_EQ(CurrentOperation.load(), Op::ReceiveParExt);
  EXPECT_EQ(koPulsanti, 1);
  EXPECT_EQ(commLabel, "Please wait......");
  EXPECT_EQ(barMax, 4);
  EXPECT_EQ(PendingPayload(), kE7 + "000000");

  // A value list of maximum 3 costs four 0xE8 (codes 0..3); a 16-bit
  // parameter one for its high bytes; an enumeration reads its list without
  // flags; a plain parameter none.
  const auto messages = Feed({"003003000102", "0A0B0C0D", "14", "1E", "28",  //
                              "3130F40A022C", "010001",                     //
                              "2030010000FF", "05", "06",                   //
                              "4030640A0032"});
  // Traced: 00 30 is object index 0x3000 (low byte first), 03 the maximum, 00 the minimum, 01 the
  // flags and 02 the default, so codes 0..3 are asked. For the wide record, 3130F40A022C has flags
  // 02: one E8 request, whose reply 01 00 01 adds the high bytes, giving 0x1F4 = 500, 10 and 0x12C
  // = 300. The enumeration 2030010000FF (maximum 1, flags 0) asks two codes. The plain record's
  // flags 00 go straight to the idle poll.
  EXPECT_EQ(messages, (std::vector<std::string>{kE8 + "000000", kE8 + "000001", kE8 + "000002", kE8 + "000003",
                                                kE7 + "018300", kE8 + "018300", kE7 + "020000", kE8 + "020000",
                                                kE8 + "020001", kE7 + "030100", "5"}));

  const ParameterRecord level = ListRecord(0);
  EXPECT_EQ(level.ObjectIndex, 0x3000);
  EXPECT_EQ(level.Max, 3u);
  EXPECT_EQ(level.Default, 2);
  EXPECT_TRUE(level.HasValueList);
  EXPECT_FALSE(level.Is16Bit);
  EXPECT_EQ(level.ValueCodes, (std::vector<std::uint8_t>{0x0A, 0x14, 0x1E, 0x28}));
  const ParameterRecord wide = ListRecord(1);
  EXPECT_EQ(wide.ObjectIndex, 0x3031);
  EXPECT_EQ(wide.Max, 500u);
  EXPECT_EQ(wide.Min, 10u);
  EXPECT_EQ(wide.Default, 300);
  EXPECT_TRUE(wide.Is16Bit);
  EXPECT_EQ(ListRecord(2).ValueCodes, (std::vector<std::uint8_t>{5, 6}));
  EXPECT_TRUE(ListRecord(3).ValueCodes.empty());
  EXPECT_EQ(ListRecord(3).Default, 0x32);

  // Once the last record is read, the operation ends: extended info is ready, saving is enabled,
  // the list is marked loaded, and the bar and label are hidden with the label emptied.
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(ExtInfoReady, 1);
  EXPECT_EQ(saveExtended, 1);
  EXPECT_EQ(ParametersLoaded.load(), 1);
  EXPECT_FALSE(barShown);
  EXPECT_FALSE(commShown);
  EXPECT_EQ(commLabel, "");
}

// Both enumeration kinds read their value list without the flag; a number
// without flags reads none.
TEST_F(RemoteExtended, EnumerationKindsReadTheirValueListWithoutFlags) {
  // Every case gets the same description reply (maximum 1, flags 0); only the kind decides whether
  // two codes are asked or none.
  const struct {
    std::uint8_t kind;
    std::vector<std::string> messages;
    std::vector<std::uint8_t> codes;
  } cases[] = {
      {ParamKind::Enumeration, {kE8 + "000000", kE8 + "000001", "5"}, {5, 6}},
      {ParamKind::ControllerEnumeration, {kE8 + "000000", kE8 + "000001", "5"}, {5, 6}},
      {ParamKind::Number, {"5"}, {}},
  };
  for (const auto& c : cases) {
    SetList({Record(0, 0, c.kind, "P")});
    StartByRequest(Req::ReceiveParExt);
    ASSERT_EQ(PendingPayload(), kE7 + "000000");
    std::vector<std::string> messages;
    ReplyData("2030010000FF");
    messages.push_back(PendingPayload());
    // Codes are fed only while the protocol still asks; once "5" appears, the loop stops, so a
    // number gets no stray reply.
    for (const char* code : {"05", "06"}) {
      if (messages.back() == "5") break;
      ReplyData(code);
      messages.push_back(PendingPayload());
    }
    EXPECT_EQ(messages, c.messages) << int(c.kind);
    EXPECT_EQ(ListRecord(0).ValueCodes, c.codes) << int(c.kind);
  }
}

// Reply 003002000301 has maximum low byte 2, default low byte 01 and flags 03. One E8 request
// follows; its reply 01 00 02 makes the maximum 0x0102 = 258 and the default 0x0201. Three codes
// are allocated from the low maximum (2 + 1), and they stay 0 because none is asked.
TEST_F(RemoteExtended, BothFlagsReadOnlyTheHighBytesAndTheCodesKeepTheirSize) {
  SetList({Record(0, 0, ParamKind::Number, "BOTH")});
  StartByRequest(Req::ReceiveParExt);
  EXPECT_EQ(Feed({"003002000301", "010002"}), (std::vector<std::string>{kE8 + "000000", "5"}));
  const ParameterRecord r = ListRecord(0);
  EXPECT_EQ(r.Max, 258u);
  EXPECT_EQ(r.Default, 0x201);
  EXPECT_EQ(r.ValueCodes, (std::vector<std::uint8_t>{0, 0, 0}));
}

// Record A takes ObjectIndex 0x20FF from this reply, yet the operation ends without asking record
// B. The ready and save flags set beforehand are cleared, and the list is not marked loaded.
TEST_F(RemoteExtended, NotServedEndsWithTheExtendedInformationCleared) {
  SetList({Record(0, 0, ParamKind::Number, "A"), Record(1, 0, ParamKind::Number, "B")});
  ExtInfoReady = 1;
  saveExtended = 1;
  StartByRequest(Req::ReceiveParExt);
  EXPECT_EQ(Feed({"FF2000000000"}), (std::vector<std::string>{"5"}));
  EXPECT_EQ(ExtInfoReady, 0);
  EXPECT_EQ(saveExtended, 0);
  EXPECT_EQ(commLabel, "");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(ParametersLoaded.load(), 0);
  EXPECT_EQ(ListRecord(0).ObjectIndex, 0x20FF);
}

TEST_F(RemoteExtended, ShortAndExtremeDescriptionsStayInsideTheRecord) {
  // A short reply reads its checksum digits as data (the transport's rule):
  // only the bounds can be told for those.
  struct Case {
    const char* reply;
    int valueListRequests;  // -1: whatever the checksum makes of it
    std::uint32_t max;
  } cases[] = {
      {"", -1, 0},
      {"0030", -1, 0},
      {"003000000100", 1, 0},        // a list of one code
      {"0030FF000100", 256, 255},    // the largest list: codes 0..255
      {"FFFFFFFFFFFF", 1, 0xFFFF},   // both flags: high bytes only
      {"0030FF000300", 1, 0xFFFF},   // the same with a list of 256 codes that stay unfilled
  };
  for (const Case& c : cases) {
    SetList({Record(0, 0, ParamKind::Number, "X")});
    StartByRequest(Req::ReceiveParExt);
    ReplyData(c.reply);
    int requests = 0;
    // Every E8 request gets FFFFFF; the cap of 300 turns a protocol that keeps asking into a
    // failed count instead of a hung test.
    while (PendingPayload().substr(0, 1) == kE8 && requests < 300) {
      ++requests;
      ReplyData("FFFFFF");
    }
    EXPECT_EQ(PendingPayload(), "5") << c.reply;
    EXPECT_EQ(CurrentOperation.load(), Op::None);
    const ParameterRecord r = ListRecord(0);
    EXPECT_LE(r.ValueCodes.size(), 256u);
    // Short replies check only that the operation ended and the list stayed at most 256 codes,
    // because their values come from checksum digits.
    if (c.valueListRequests < 0) continue;
    EXPECT_EQ(requests, c.valueListRequests) << c.reply;
    EXPECT_EQ(r.Max, c.max) << c.reply;
  }
}

// The list is emptied between the E8 request and its reply: the protocol has to notice, go idle
// and leave extended info not ready.
TEST_F(RemoteExtended, ParExtStopsWhenTheListIsDroppedUnderIt) {
  SetList({Record(0, 0, ParamKind::Level, "A"), Record(1, 0, ParamKind::Number, "B")});
  StartByRequest(Req::ReceiveParExt);
  ReplyData("003003000100");
  EXPECT_EQ(PendingPayload(), kE8 + "000000");
  SetList({});
  ReplyData("01");
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_EQ(ExtInfoReady, 0);

  // An empty list asks nothing.
  StartByRequest(Req::ReceiveParExt);
  EXPECT_EQ(PendingPayload(), "5");
  EXPECT_EQ(CurrentOperation.load(), Op::None);
}

TEST_F(RemoteExtended, OlderTableReadsEntriesAndTextsUntilTheEndValue) {
  // ParametersLoaded is cleared first, so the end can show that the alarm table leaves it
  // untouched.
  ParametersLoaded.store(0);
  StartByRequest(Req::ReceiveAllExt);
  EXPECT_EQ(CurrentOperation.load(), Op::ReceiveAllExt);
  EXPECT_EQ(PendingPayload(), kE6 + "000000");
  // Anything but 230 is an older controller: 255 entries of room.
  ReplyData("EE");
  EXPECT_EQ(barMax, 255);
  // Older entry requests are E9 with the entry index as the last hex byte.
  EXPECT_EQ(PendingPayload(), kE9 + "000000");
  // Maker code 120 costs one entry request and three text requests.
  const auto messages = Feed({"053412070309", "78020301000E", "484F54205445", "4D5020484947", "4821212121",
                              "FF0000000000"});
  // Entry 0 is 05 34 12 07 03 09: maker 5, open code 0x1234, TQD 7, flash 3 and flags 9; its text
  // comes from AlarmNameTable, so no text is asked. Entry 1 has maker 0x78 = 120, so three text
  // parts EA 78 00..02 are asked; their 6, 6 and 5 characters make the 17-character text. The
  // maker FF in the next entry ends the table.
  EXPECT_EQ(messages, (std::vector<std::string>{kE9 + "000001", kEA + "780000", kEA + "780100", kEA + "780200",
                                                kE9 + "000002", "5"}));
  ASSERT_EQ(AlarmCodeCount, 2);
  const std::vector<AlarmInfo> read = AlarmCodesRead();
  EXPECT_EQ(read[0].MakerCode, 5u);
  EXPECT_EQ(read[0].OpenCode, 0x1234u);
  EXPECT_EQ(read[0].TqdCode, 7);
  EXPECT_EQ(read[0].FlashCode, 3);
  EXPECT_EQ(read[0].Flags, 9);
  EXPECT_EQ(read[0].Text, AlarmNameTable[5]);
  EXPECT_EQ(read[1].MakerCode, 120u);
  EXPECT_EQ(read[1].OpenCode, 0x0302u);
  EXPECT_EQ(read[1].Text, "HOT TEMP HIGH!!!!");
  EXPECT_EQ(read[1].Text.size(), 17u);
  EXPECT_EQ(CurrentOperation.load(), Op::None);
  EXPECT_TRUE(saveAllExt);
  EXPECT_FALSE(barShown);
  EXPECT_EQ(ParametersLoaded.load(), 0);  // the table is not the parameter list
  // No warning box: the end value closed the table, unlike the full tables below.
  EXPECT_TRUE(boxes.empty());
}

TEST_F(RemoteExtended, NewerTableNumbersEntriesHighByteZeroLowByte) {
  ParametersLoaded.store(1);
  StartByRequest(Req::ReceiveAllExt);
  ReplyData("E62E01");  // room for 302 entries announced
  EXPECT_EQ(barMax, 302);
  // Newer entry requests are ED followed by the entry number's high byte, 00 and its low byte;
  // entry 300 = 0x12C is asked as 01 00 2C.
  EXPECT_EQ(PendingPayload(), kED + "000000");
  ReplyData("010010000005");
  EXPECT_EQ(PendingPayload(), kED + "000001");
  for (int entry = 1; entry < 300; ++entry) ReplyData("020020000001");
  EXPECT_EQ(PendingPayload(), kED + "01002C");  // entry 300
  // A newer maker code of 100 or more asks its text with low byte, part, high byte.
  ReplyData("780130000002");
  EXPECT_EQ(PendingPayload(), kEE + "780001");
  // The text parts are asked as EE 78, part, 01. After the text, entry 301 (01 00 2D) is asked,
  // and FFFF ends the table with 301 entries.
  EXPECT_EQ(Feed({"414243444546", "474849505152", "5354555657", "FFFF"}),
            (std::vector<std::string>{kEE + "780101", kEE + "780201", kED + "01002D", "5"}));
  ASSERT_EQ(AlarmCodeCount, 301);
  const std::vector<AlarmInfo> read = AlarmCodesRead();
  EXPECT_EQ(read[0].OpenCode, 0x10u);
  EXPECT_EQ(read[0].Flags, 5);
  EXPECT_EQ(read[0].FlashCode, 0);
  // Newer entries take a two-byte maker code, low byte first: 78 01 gives 0x178. Then come open
  // code 00 30 read as 0x30, TQD 0 and flags 2, with no flash byte; entry 0's reply gives flash 0
  // the same way.
  EXPECT_EQ(read[300].MakerCode, 0x178u);
  EXPECT_EQ(read[300].OpenCode, 0x30u);
  EXPECT_EQ(read[300].TqdCode, 0);
  EXPECT_EQ(read[300].Flags, 2);
  EXPECT_EQ(read[300].Text, "ABCDEFGHIPQRSTUVW");
  EXPECT_EQ(ParametersLoaded.load(), 1);
  EXPECT_TRUE(boxes.empty());
}

// A table that fills to its announced room without an end value still ends normally: saving is
// enabled and one warning box names the entry count.
TEST_F(RemoteExtended, FullTableEndsAsIfTheEndValueHadCome) {
  struct Case {
    const char* countReply;
    const char* entryReply;
    int entries;
  } cases[] = {
      {"E60000", "", 0},              // newer, nothing announced
      {"E60200", "010010000001", 2},  // newer, two entries and no end value
      {"00", "01100000000F", 255},    // older: 255 entries of room
  };
  for (const Case& c : cases) {
    boxes.clear();
    saveAllExt = false;
    StartByRequest(Req::ReceiveAllExt);
    ReplyData(c.countReply);
    // The ASSERT stops a case whose protocol went idle before the announced entries were used.
    for (int i = 0; i < c.entries; ++i) {
      ASSERT_NE(PendingPayload(), "5") << c.countReply << " entry " << i;
      ReplyData(c.entryReply);
    }
    EXPECT_EQ(PendingPayload(), "5") << c.countReply;
    EXPECT_EQ(CurrentOperation.load(), Op::None);
    EXPECT_EQ(AlarmCodeCount, c.entries);
    EXPECT_EQ(AlarmCodesRead().size(), static_cast<std::size_t>(c.entries));
    EXPECT_TRUE(saveAllExt);
    ASSERT_EQ(boxes.size(), 1u) << c.countReply;
    EXPECT_NE(boxes[0].find(std::to_string(c.entries) + " entries"), std::string::npos) << boxes[0];
  }
}

// Empty, short and text-only replies are given to every entry and text request. Each case has to
// reach idle within 5000 replies, keep AlarmCodeCount within the table and keep every text at 17
// characters or fewer.
TEST_F(RemoteExtended, AnyEntryOrTextReplyStaysInsideTheTable) {
  struct Case {
    const char* countReply;
    const char* entryReply;  // every later reply, entries and texts alike
  } cases[] = {
      {"E60300", ""},   {"E6", ""},          {"E60300", "6400"},   {"00", "78"},
      {"00", "FE"},     {"E60500", "FEFF"},  {"E6FF00", "414243444546"},
  };
  for (const Case& c : cases) {
    boxes.clear();
    StartByRequest(Req::ReceiveAllExt);
    ReplyData(c.countReply);
    int replies = 0;
    while (PendingPayload() != "5" && replies < 5000) {
      ++replies;
      ReplyData(c.entryReply);
    }
    EXPECT_EQ(PendingPayload(), "5") << c.countReply << " " << c.entryReply;
    EXPECT_EQ(CurrentOperation.load(), Op::None);
    EXPECT_LE(AlarmCodeCount, AlarmCodeTable.size());
    for (const AlarmInfo& a : AlarmCodesRead()) EXPECT_LE(a.Text.size(), 17u);
  }
}

}  // namespace remote_extended_test
