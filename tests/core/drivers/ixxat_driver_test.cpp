// The IXXAT VCI V2 and V4 drivers: their tables, and end to end through the
// front end and their stand-in libraries on a private virtual bus.

#include <gtest/gtest.h>

#include <cstring>

#include "core/drivers/ixxat_v2_driver.h"
#include "core/drivers/ixxat_v4_driver.h"
#include "tests/core/drivers/stand_in_fixture.h"
#include "vendors/ixxat_v2/vci2_binding.h"
#include "vendors/ixxat_v4/vci4_binding.h"

namespace {

using namespace std::chrono_literals;

// ------------------------------------------------------------------ tables

TEST(IxxatDriverTables, BusTimingOfEveryBitRateIndex) {
  struct Case {
    int index;
    int bt0, bt1;
  } cases[] = {{0, 0x18, 0x1C}, {1, 0x09, 0x1C}, {2, 0x03, 0x1C}, {3, 0x01, 0x1C},
               {4, 0x00, 0x1C}, {5, 0x00, 0x16}, {6, 0x00, 0x14}};
  for (const Case& c : cases) {
    const auto t = ixxat::TimingOfIndex(c.index);
    // ASSERT ends this case at a missing entry before t is dereferenced.
    ASSERT_TRUE(t) << c.index;
    EXPECT_EQ(t->bt0, c.bt0) << c.index;
    EXPECT_EQ(t->bt1, c.bt1) << c.index;
  }
  // Anything outside 0 to 6 has no timing, so Start refuses it (index 7 gives 255 in the
  // open-failure test).
  for (int bad : {-1, 7, 255}) EXPECT_FALSE(ixxat::TimingOfIndex(bad)) << bad;
}

// A vendor result r becomes 101 - r, so -3 gives 104 and 2 gives 99. The vendor's success value 1
// becomes 0. -154 gives exactly 255, the largest code that fits a byte. Where the subtraction
// would give 0 (r = 101) or 256 (r = -155), the code is 101 instead, so a failure can never look
// like success.
TEST(IxxatDriverTables, V2ResultsBecome101MinusTheResultAndNeverSuccess) {
  const std::pair<int, int> cases[] = {
      {1, 0},     {0, 101},   {-1, 102},  {-2, 103}, {-3, 104}, {-4, 105}, {-5, 106}, {-6, 107},
      {2, 99},    {-154, 255},
      {-155, 101},  // 101 + 155 = 256 would read as 0
      {101, 101},   // 101 - 101 = 0 likewise
  };
  for (auto [result, code] : cases) EXPECT_EQ(ixxat::V2ResultCode(result), code) << result;
}

// 0 is the only success. A failure keeps its low byte (0xE001000B gives 11), but a failure whose
// low byte is 0 becomes 255 rather than reading as success.
TEST(IxxatDriverTables, V4ResultsKeepTheirLowByteAndNeverReadAsSuccess) {
  const std::pair<std::uint32_t, int> cases[] = {
      {0, 0}, {0xE001000B, 11}, {0xE0010012, 18}, {0xE001001A, 26}, {0xE0010100, 255}, {0xFFFFFFFF, 255}};
  for (auto [result, code] : cases) EXPECT_EQ(ixxat::V4ResultCode(result), code) << std::hex << result;
}

TEST(IxxatDriverTables, V4ErrorTexts) {
  const char* names[] = {
      "VCI_E_UNEXPECTED",    "VCI_E_NOT_IMPLEMENTED",     "VCI_E_OUTOFMEMORY",  "VCI_E_INVALIDARG",
      "VCI_E_NOINTERFACE",   "VCI_E_INVPOINTER",          "VCI_E_INVHANDLE",    "VCI_E_ABORT",
      "VCI_E_FAIL",          "VCI_E_ACCESSDENIED",        "VCI_E_TIMEOUT",      "VCI_E_BUSY",
      "VCI_E_PENDING",       "VCI_E_NO_DATA",             "VCI_E_NO_MORE_ITEMS", "VCI_E_NOT_INITIALIZED",
      "VCI_E_ALREADY_INITIALIZED", "VCI_E_RXQUEUE_EMPTY", "VCI_E_TXQUEUE_FULL", "VCI_E_BUFFER_OVERFLOW",
      "VCI_E_INVALID_STATE", "VCI_E_OBJECT_ALREADY_EXISTS", "VCI_E_INVALID_INDEX", "VCI_E_END_OF_FILE",
      "VCI_E_DISCONNECTED",  "VCI_E_WRONG_FLASHFWVERSION"};
  // The 26 names cover 0xE0010001 through 0xE001001A in order, so the low byte is the position in
  // the list counted from 1.
  for (std::uint32_t i = 0; i < 26; ++i) EXPECT_EQ(ixxat::IxxatV4ErrorText(0xE0010001 + i), names[i]) << i;
  // Success, values just outside the range, and a plain small number all give the generic text.
  for (std::uint32_t other : {0u, 0xE0010000u, 0xE001001Bu, 0xFFFFFFFFu, 11u})
    EXPECT_EQ(ixxat::IxxatV4ErrorText(other), "GENERIC ERROR") << std::hex << other;
}

// Each status flag has its own panel code, and with several flags set the highest flag wins. 0x03
// gives flag 0x02's 0x20, and 0x1F gives flag 0x10's 0x10. Flag 0x20 is ignored, so 0x21 gives
// 0x08.
TEST(IxxatDriverTables, V4LineStatusToBusPanelCode) {
  const std::pair<std::uint32_t, int> cases[] = {
      {0, 0},       {0x01, 0x08}, {0x02, 0x20}, {0x04, 0x40}, {0x08, 0x80}, {0x10, 0x10},
      {0x03, 0x20}, {0x0F, 0x80}, {0x1F, 0x10}, {0x20, 0},    {0x21, 0x08}};
  for (auto [flags, code] : cases) EXPECT_EQ(ixxat::V4StatusCode(flags), code) << std::hex << flags;
}

// The low nibble of len_rtr is the length, clamped to 8 (0x0F gives 8). Bit 0x10 marks a remote
// frame, which keeps its length and logs as kind 18. The status values checked, 1 and 0x80, make
// the object an error event logged as kind 10.
TEST(IxxatDriverTables, V2ReceiveObjectClassification) {
  struct Case {
    std::uint8_t lenRtr, sts;
    bool errorEvent;
    int kind, length;
    std::uint16_t logKind;
  } cases[] = {
      {8, 0, false, 0, 8, 2},
      {0x10 | 0, 0, false, 1, 0, 18},
      {0x10 | 2, 0, false, 1, 2, 18},
      {0x0F, 0, false, 0, 8, 2},  // a length beyond 8 is clamped
      {8, 1, true, 0, 0, 10},
      {0, 0x80, true, 0, 0, 10},
  };
  for (const Case& c : cases) {
    VCI_CAN_OBJ o{};
    o.id = 0x581;
    o.len_rtr = c.lenRtr;
    o.sts = c.sts;
    // Byte i holds i + 1, so the last byte of a frame of length n must equal n, which is checked
    // below.
    for (int i = 0; i < 8; ++i) o.data[i] = static_cast<std::uint8_t>(i + 1);
    const auto r = ixxat::ClassifyV2Object(o);
    // The trace number packs len_rtr and sts into one value to name the failing case.
    SCOPED_TRACE(int(c.lenRtr) * 1000 + c.sts);
    EXPECT_EQ(r.errorEvent, c.errorEvent);
    EXPECT_EQ(r.logKind, c.logKind);
    if (!c.errorEvent) {
      EXPECT_EQ(r.frame.identifier, 0x581u);
      EXPECT_EQ(r.frame.kind, c.kind);
      EXPECT_EQ(r.frame.length, c.length);
      if (c.length) {
        EXPECT_EQ(r.frame.data[c.length - 1], c.length);
      }
    }
  }
}

// For data messages the low nibble of bFlags is the length, clamped at 8, and 0x40 makes a remote
// frame. Bits 0x80 and 0x20 leave length and kind alone. Error, status and info messages all
// become error events logged as kind 10.
TEST(IxxatDriverTables, V4MessageClassification) {
  struct Case {
    std::uint8_t type, flags;
    bool errorEvent;
    int kind, length;
    std::uint16_t logKind;
  } cases[] = {
      {CAN_MSGTYPE_DATA, 8, false, 0, 8, 2},
      {CAN_MSGTYPE_DATA, 0x40, false, 1, 0, 18},
      {CAN_MSGTYPE_DATA, 0x80 | 0x20 | 3, false, 0, 3, 2},
      {CAN_MSGTYPE_DATA, 0x0F, false, 0, 8, 2},
      {CAN_MSGTYPE_ERROR, 1, true, 0, 0, 10},
      {CAN_MSGTYPE_STATUS, 4, true, 0, 0, 10},
      {CAN_MSGTYPE_INFO, 1, true, 0, 0, 10},
  };
  for (const Case& c : cases) {
    CANMSG m{};
    // A 29-bit identifier is used so the test also checks that the classification does not mask
    // it.
    m.dwMsgId = 0x18FF0001;
    m.bType = c.type;
    m.bFlags = c.flags;
    const auto r = ixxat::ClassifyV4Message(m);
    SCOPED_TRACE(int(c.type) * 1000 + c.flags);
    EXPECT_EQ(r.errorEvent, c.errorEvent);
    EXPECT_EQ(r.logKind, c.logKind);
    if (!c.errorEvent) {
      EXPECT_EQ(r.frame.identifier, 0x18FF0001u);
      EXPECT_EQ(r.frame.kind, c.kind);
      EXPECT_EQ(r.frame.length, c.length);
    }
  }
}

// Every sent message has 0x20 set for self reception, and identifiers above 0x7FF also get 0x80.
// The low nibble carries the length: 0x7FF gives 0x28 and 0x800 gives 0xA8.
TEST(IxxatDriverTables, SentMessagesAskForSelfReceptionAndMarkExtendedIdentifiers) {
  const std::pair<std::uint32_t, std::uint8_t> cases[] = {
      {0x7FF, 0x20 | 8}, {0x800, 0x80 | 0x20 | 8}, {0, 0x20 | 8}, {0x1FFFFFFF, 0x80 | 0x20 | 8}};
  for (auto [id, flags] : cases) {
    CanFrame f;
    f.identifier = id;
    f.length = 8;
    f.data[7] = 0x77;
    const CANMSG m = ixxat::V4MessageOfFrame(f);
    EXPECT_EQ(m.bFlags, flags) << std::hex << id;
    EXPECT_EQ(m.dwMsgId, id);
    EXPECT_EQ(m.bType, CAN_MSGTYPE_DATA);
    EXPECT_EQ(m.abData[7], 0x77);
  }
  CanFrame tooLong;
  tooLong.length = 12;
  // A frame length of 12 is clamped to 8 in the flags.
  EXPECT_EQ(ixxat::V4MessageOfFrame(tooLong).bFlags & 0x0F, 8);
}

TEST(IxxatDriverTables, ControllerModesOfTheOpenOptions) {
  // V2: extended 1, transmit echo 4 always, error frames 0x10. V4: 1, + 2 extended, + 4 error frames.
  const std::tuple<bool, bool, int, int> cases[] = {
      {false, false, 0x04, 0x01}, {true, false, 0x05, 0x03}, {false, true, 0x14, 0x05}, {true, true, 0x15, 0x07}};
  // For example, extended identifiers without error frames give 1 + 4 = 0x05 for V2 and 1 + 2 =
  // 0x03 for V4.
  for (auto [extended, errors, v2, v4] : cases) {
    EXPECT_EQ(ixxat::V2InitMode(extended, errors), v2);
    EXPECT_EQ(ixxat::V4InitMode(extended, errors), v4);
  }
}

TEST(IxxatDriverTables, IdentifierTextsThatLookLikeGuids) {
  const std::pair<const char*, bool> cases[] = {
      {"{A1B2C3D4-0001}", true}, {"0123456789", true},  {"012345678", false}, {"{a1b2c3d4-0001}", false},
      {"HW123456-7890", false},  {"", false},           {"ABCDEF-ABCD", true}};
  // Only uppercase hex digits, braces and dashes pass, and "0123456789" passes while the
  // nine-character "012345678" fails. Lowercase hex, "HW…" and the empty string fail.
  for (auto [text, expected] : cases) EXPECT_EQ(ixxat::IsIdText(text), expected) << text;
}

TEST(IxxatDriverTables, BoardTableKeepsTheFirstRecordOfEachBoard) {
  // Boards whose identifier passes IsIdText are matched by that identifier, whatever their number.
  // Others are matched by type and number, so the "again" records are dropped and the one with
  // type 0x33 stays.
  std::vector<ixxat::BoardRecord> table;
  ixxat::AddBoard(table, {0, 0x11, "USB-to-CAN", "{AAAA-BBBB-01}"});
  ixxat::AddBoard(table, {5, 0x11, "USB-to-CAN again", "{AAAA-BBBB-01}"});  // same GUID: same board
  ixxat::AddBoard(table, {0, 0x11, "USB-to-CAN two", "{AAAA-BBBB-02}"});    // other GUID, same number
  ixxat::AddBoard(table, {1, 0x22, "PC-I 04", "HW1"});
  ixxat::AddBoard(table, {1, 0x22, "PC-I 04 again", "HW2"});  // no GUID: the number decides
  ixxat::AddBoard(table, {1, 0x33, "Other type", "HW1"});
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0].name, "USB-to-CAN");
  EXPECT_EQ(table[1].name, "USB-to-CAN two");
  EXPECT_EQ(table[2].name, "PC-I 04");
  EXPECT_EQ(table[3].name, "Other type");
  for (std::uint16_t n = 10; n < 20; ++n) ixxat::AddBoard(table, {n, 0x44, "More", "x"});
  // Ten more distinct boards add only two entries, so the table stops at six.
  EXPECT_EQ(table.size(), 6u);
}

// ------------------------------------------------------------------ V2 end to end

class IxxatV2Driver : public stand_in::DriverEndToEnd {
 protected:
  // The default registry board (type 0x11, number 0) at 500 kbit/s.
  CanResult Open(std::uint8_t bitRate = 4, std::uint8_t errorFrames = 0, std::uint8_t extendedIds = 0,
                 std::uint16_t boardType = 0x11) {
    // The board type goes in as the device word. Error frames and extended identifiers are the
    // last two Start arguments.
    return CanFrontEnd::Start(boardType, bitRate, 0, 0xFF, 0xFF, errorFrames, extendedIds);
  }
  void SetUp() override {
    DriverEndToEnd::SetUp();
    // The adapter is selected once per test, so Open can be called repeatedly, as the failure test
    // does.
    ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::IxxatV2), 0);
  }
};

TEST_F(IxxatV2Driver, TheEchoAndReceivedFramesKeepTheBoardsTimeOrder) {
  auto peer = Peer(500000);
  ASSERT_EQ(Open(), 0);
  // The V2 mode always includes transmit echo, so this frame also comes back as received[0].
  ASSERT_EQ(CanFrontEnd::Transmit(0, Frame(0x601, 8)), 0);
  ASSERT_TRUE(NextFrame(*peer));
  ASSERT_TRUE(peer->Send(BusData(0x581, 4)));
  ASSERT_TRUE(WaitReceived(2));
  const auto received = Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].identifier, 0x601u);  // the echo
  EXPECT_EQ(received[1].length, 4);
  EXPECT_EQ(received[1].data[3], 0x13);
  const auto logged = LoggedFrames();
  ASSERT_EQ(logged.size(), 2u);
  // The echo and the peer's frame are logged in the order of the board's time stamps.
  EXPECT_LE(logged[0].time, logged[1].time);
}

TEST_F(IxxatV2Driver, ErrorObjectsAreCountedAndFramesStillArrive) {
  auto peer = Peer(500000);
  // Error frames are turned on so the injected error reaches the driver as an error object.
  ASSERT_EQ(Open(4, /*errorFrames=*/1), 0);
  for (std::uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(peer->Send(BusData(0x100 + i, 8)));
  canbus::faults::InjectErrorFrame(bus_, 500000);
  // Nine more frames follow the error, and all 19 must arrive, so an error object does not stop
  // the reading.
  for (std::uint32_t i = 10; i < 19; ++i) ASSERT_TRUE(peer->Send(BusData(0x100 + i, 8)));
  ASSERT_TRUE(WaitReceived(19));
  ASSERT_TRUE(WaitErrorEvents(1));
  EXPECT_EQ(Received().size(), 19u);
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(2), 1u);
  const auto logged = LoggedFrames();
  const auto error = std::find_if(logged.begin(), logged.end(), [](const auto& l) { return l.kind == 10; });
  ASSERT_NE(error, logged.end());
  // The logged error entry carries identifier 0 and length 8, as checked.
  EXPECT_EQ(error->frame.identifier, 0u);
  EXPECT_EQ(error->frame.length, 8);
}

TEST_F(IxxatV2Driver, OpenFailuresAreMappedAndReleaseTheBoard) {
  struct Case {
    const char* control;
    std::uint8_t bitRate;
    std::uint16_t boardType;
    CanResult expected;
  } cases[] = {
      {"ixxat_v2.fail.VCI_InitCan=-3\n", 4, 0x11, 104},
      {"ixxat_v2.fail.VCI_ConfigQueue=-4@2\n", 4, 0x11, 105},  // the receive queue
      {"ixxat_v2.fail.VCI_StartCan=0\n", 4, 0x11, 101},
      {"ixxat_v2.fail.VCI_StartCan=-155\n", 4, 0x11, 101},  // would be 256: never success
      {"", 7, 0x11, 255},                                   // no bus timing for index 7
      {"ixxat_v2.fail.VCI2_PrepareBoard=-1\n", 4, 0x11, 102},
  };
  // Each case applies V2ResultCode to its injected result: -3 gives 104, -4 gives 105, 0 and -155
  // give 101, and -1 gives 102. The missing timing for index 7 gives 255.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    Control(c.control);
    EXPECT_EQ(Open(c.bitRate, 0, 0, c.boardType), c.expected);
    EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
    // The refused open gave its board back: the next one gets it.
    Control("");
    // A fresh open with no injected failure succeeds only if the refused open gave the board back.
    EXPECT_EQ(Open(), 0);
    // Stopping frees the board again before the next case tries to fail.
    CanFrontEnd::Stop();
  }
  EXPECT_EQ(CanFrontEnd::ResultText(104), "VCI_PARA_ERR");
}

TEST_F(IxxatV2Driver, ReadErrorStopsTheAdapterWithItsText) {
  auto peer = Peer(500000);
  ASSERT_EQ(Open(), 0);
  // -5 becomes 106, whose text VCI_QUE_ERR is what the user sees.
  Control("ixxat_v2.fail.VCI_ReadQueObj=-5\n");
  ASSERT_TRUE(peer->Send(BusData(0x181, 1)));  // the driver reads when a frame arrives
  ASSERT_TRUE(WaitMessage());
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"VCI_QUE_ERR"});
  // The adapter closes on the reading thread, so the test polls.
  EXPECT_TRUE(test::WaitFor([] { return CanFrontEnd::AdapterOpen.load() == 0; }));
}

TEST_F(IxxatV2Driver, SendErrorBecomesADisconnect) {
  ASSERT_EQ(Open(), 0);
  // The standard-format channel cannot carry a 29-bit identifier.
  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x800, 1)), 0);
  ASSERT_TRUE(WaitMessage());
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"VCI_PARA_ERR"});
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
}

TEST_F(IxxatV2Driver, BusStatusAndFilterReset) {
  auto peer = Peer(500000);
  ASSERT_EQ(Open(), 0);
  // 0xEE is an impossible value, so the checks prove ReadBusStatus wrote both bytes.
  std::uint8_t load = 0xEE, status = 0xEE;
  std::uint32_t errors = 0;
  CanFrontEnd::ReadBusStatus(load, status, errors);
  EXPECT_LE(load, 100);
  EXPECT_EQ(status, 0);
  canbus::faults::SetBusState(bus_, 500000, canbus::BusFrame::BusOff);
  // The bus state reaches the board asynchronously, so the status is polled until it reads
  // bus-off.
  EXPECT_TRUE(test::WaitFor([&] {
    CanFrontEnd::ReadBusStatus(load, status, errors);
    return status == VCI_STS_BUSOFF;
  }));
  canbus::faults::SetBusState(bus_, 500000, canbus::BusFrame::Active);
  // A mask of 0 resets the filter, so any identifier, including 0x7E5, passes.
  EXPECT_EQ(CanFrontEnd::SetAcceptanceFilter(0, 0, 0, 0, 0), 0);
  ASSERT_TRUE(peer->Send(BusData(0x7E5, 8)));
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(Received().back().identifier, 0x7E5u);
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
}

TEST_F(IxxatV2Driver, BoardListStartsWithThePanelAndDropsDuplicates) {
  Control(
      "ixxat_v2.board.0=0x11,0,USB-to-CAN compact,{A1B2C3D4-0001}\n"
      "ixxat_v2.board.1=0x11,7,USB-to-CAN compact,{A1B2C3D4-0001}\n"
      "ixxat_v2.board.2=0x22,3,PC-I 04/PCI,HW17\n"
      "ixxat_v2.board.3=0x22,3,PC-I 04/PCI copy,HW18\n"
      "ixxat_v2.board.4=0,1,No type,HW19\n"
      "ixxat_v2.board.5=0x33,1,ab,HW20\n");
  std::vector<std::string> list;
  // The return counts the boards, not the panel. The repeated GUID, the repeated type and number,
  // and boards 4 and 5 are all left out.
  EXPECT_EQ(ixxat::IxxatV2ListBoards(list), 2);
  EXPECT_EQ(list, (std::vector<std::string>{"Ixxat Panel", "USB-to-CAN compact", "PC-I 04/PCI"}));
  std::uint32_t type = 0;
  std::uint16_t number = 0;
  // Position 2 is the PC-I entry, so its type and number come back and the call returns 1.
  // Position 3 is past the list and returns 0.
  ASSERT_EQ(ixxat::IxxatV2SelectBoard(2, type, number), 1);
  EXPECT_EQ(type, 0x22u);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(ixxat::IxxatV2SelectBoard(3, type, number), 0);
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
  // A later listing shows the registry as it is then: nothing of this one stays.
  Control("ixxat_v2.board.0=0x22,3,PC-I 04/PCI,HW17\n");
  // Only one board now, and position 2, valid before, is past the end.
  EXPECT_EQ(ixxat::IxxatV2ListBoards(list), 1);
  EXPECT_EQ(list, (std::vector<std::string>{"Ixxat Panel", "PC-I 04/PCI"}));
  EXPECT_EQ(ixxat::IxxatV2SelectBoard(2, type, number), 0);
}

TEST_F(IxxatV2Driver, PanelSelectionAsksTheRegistry) {
  struct Case {
    const char* control;
    int result;
    const char* message;
  } cases[] = {
      {"ixxat_v2.board.0=0x11,4,USB-to-CAN compact,HW1\n", 1, nullptr},
      {"ixxat_v2.select=-1\n", 0, "Device not set"},
      {"ixxat_v2.registry_version=01,00,0,0\n", 0, "XatXXReg.dll not found, please install IXXAT drivers."},
      {"ixxat_v2.fail.XAT_CheckProductVersion=1\n", 0, "XatXXReg.dll not found, please install IXXAT drivers."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    // Messages are cleared between cases, because some cases must show no message at all.
    test::Responder().Clear();
    Control(c.control);
    std::uint32_t type = 0;
    std::uint16_t number = 0;
    // Position 0 is the panel, so the board is asked of the registry. A registry board fills in
    // its type and number, while a refused selection, an old registry version or a failed version
    // check each show their message and return 0.
    EXPECT_EQ(ixxat::IxxatV2SelectBoard(0, type, number), c.result);
    if (c.message) {
      EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{c.message});
    } else {
      EXPECT_EQ(type, 0x11u);
      EXPECT_EQ(number, 4);
      EXPECT_TRUE(test::Responder().MessageTexts().empty());
    }
  }
}

// ------------------------------------------------------------------ V4 end to end

class IxxatV4Driver : public stand_in::DriverEndToEnd {
 protected:
  CanResult Open(std::uint8_t bitRate = 4, std::uint8_t errorFrames = 0, std::uint8_t extendedIds = 0,
                 std::uint16_t device = 0) {
    // The device word is the zero-based position in the V4 device list.
    return CanFrontEnd::Start(device, bitRate, 0, 0, 0, errorFrames, extendedIds);
  }
  void SetUp() override {
    DriverEndToEnd::SetUp();
    ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::IxxatV4), 0);
  }
};

TEST_F(IxxatV4Driver, HighIdentifiersGoOutExtendedAndComeBackBySelfReception) {
  auto peer = Peer(500000);
  // Extended identifiers are enabled so 0x800 can be sent.
  ASSERT_EQ(Open(4, 0, /*extendedIds=*/1), 0);
  ASSERT_EQ(CanFrontEnd::Transmit(0, Frame(0x7FF, 2)), 0);
  ASSERT_EQ(CanFrontEnd::Transmit(0, Frame(0x800, 3)), 0);
  auto standard = NextFrame(*peer);
  auto extended = NextFrame(*peer);
  ASSERT_TRUE(standard && extended);
  EXPECT_EQ(standard->flags & canbus::BusFrame::Extended, 0);
  EXPECT_EQ(extended->id, 0x800u);
  EXPECT_NE(extended->flags & canbus::BusFrame::Extended, 0);
  // Both sent frames come back through self reception and are counted as received.
  ASSERT_TRUE(WaitReceived(2));
  const auto received = Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].identifier, 0x7FFu);
  EXPECT_EQ(received[1].identifier, 0x800u);
  const auto logged = LoggedFrames();
  ASSERT_EQ(logged.size(), 2u);
  // Self-received frames log as ordinary data frames (kind 2).
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(logged[i].kind, 2) << i;
}

TEST_F(IxxatV4Driver, ErrorAndStatusMessagesAreCounted) {
  ASSERT_EQ(Open(4, /*errorFrames=*/1), 0);
  canbus::faults::InjectErrorFrame(bus_, 500000);
  ASSERT_TRUE(WaitErrorEvents(1));
  canbus::faults::SetBusState(bus_, 500000, canbus::BusFrame::Warning);
  // The warning state counts as a second error event.
  ASSERT_TRUE(WaitErrorEvents(2));
  std::uint8_t load = 0, status = 0;
  std::uint32_t errors = 0;
  CanFrontEnd::ReadBusStatus(load, status, errors);
  // The status reads 0x40 for the warning state, and the error count includes both events.
  EXPECT_EQ(status, 0x40);
  EXPECT_EQ(errors, 2u);
  const auto logged = LoggedFrames();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].kind, 10);
  // Neither event is delivered as a frame.
  EXPECT_TRUE(Received().empty());
}

TEST_F(IxxatV4Driver, FailedOpenReleasesWhatItOpenedAndNamesTheVendorResult) {
  Control("ixxat_v4.fail.canControlStart=0xE0010009\n");
  // 0xE0010009 keeps its low byte 9, whose name in the V4 table is VCI_E_FAIL.
  EXPECT_EQ(Open(), 9);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  EXPECT_EQ(CanFrontEnd::ResultText(9), "VCI_E_FAIL");
  // The control unit was given back: someone else can take it now.
  std::unique_ptr<os::DynamicLibrary> lib;
  vci4::Api api;
  ASSERT_TRUE(stand_in::BindStandIn("vcinpl", lib, api));
  VCIHANDLE e = nullptr, device = nullptr, control = nullptr;
  VCIDEVICEINFO info{};
  ASSERT_EQ(api.vciEnumDeviceOpen(&e), 0u);
  ASSERT_EQ(api.vciEnumDeviceNext(e, &info), 0u);
  api.vciEnumDeviceClose(e);
  ASSERT_EQ(api.vciDeviceOpen(&info.VciObjectId, &device), 0u);
  // Opening the control unit succeeds here, so the failed start did not keep it.
  EXPECT_EQ(api.canControlOpen(device, 0, &control), 0u);
  api.canControlClose(control);
  // Control unit and device are closed in reverse order, so the driver can open them again below.
  api.vciDeviceClose(device);

  Control("");
  EXPECT_EQ(Open(), 0);
}

TEST_F(IxxatV4Driver, OwnTextsOnlyForCodesTheDriverProduced) {
  Control("ixxat_v4.fail.canControlOpen=0xE001000A\n");
  // 0xE001000A gives 10, the tenth name, VCI_E_ACCESSDENIED.
  EXPECT_EQ(Open(), 10);
  EXPECT_EQ(CanFrontEnd::ResultText(10), "VCI_E_ACCESSDENIED");
  // A code the driver did not produce keeps the common text.
  EXPECT_EQ(CanFrontEnd::ResultText(11), "CAN_BUFFER_OVERRUN");
  // A vendor result whose low byte is 0 must not read as success.
  Control("ixxat_v4.fail.canChannelOpen=0xE0010100\n");
  // The low byte is 0, so V4ResultCode gives 255 and the open reads as a failure.
  EXPECT_EQ(Open(), 255);
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  EXPECT_EQ(CanFrontEnd::ResultText(255), "GENERIC ERROR");
}

TEST_F(IxxatV4Driver, ReadErrorStopsTheAdapterWithTheVendorName) {
  auto peer = Peer(500000);
  ASSERT_EQ(Open(), 0);
  Control("ixxat_v4.fail.canChannelPeekMessage=0xE0010019\n");
  ASSERT_TRUE(peer->Send(BusData(0x181, 1)));  // the driver reads when a frame arrives
  ASSERT_TRUE(WaitMessage());
  // 0xE0010019 is the 25th code, so the message shows VCI_E_DISCONNECTED.
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"VCI_E_DISCONNECTED"});
  EXPECT_TRUE(test::WaitFor([] { return CanFrontEnd::AdapterOpen.load() == 0; }));
}

TEST_F(IxxatV4Driver, DeviceListCutsLongDescriptions) {
  Control(
      "ixxat_v4.device.0=USB-to-CAN V2 compact,HW000001\n"
      "ixxat_v4.device.1=CAN-IB200/PCI,HW2\n"
      "ixxat_v4.device.2=CAN-IB200/PCIe,HW3\n");
  std::vector<std::string> list;
  EXPECT_EQ(ixxat::IxxatV4ListDevices(list), 0);
  // Descriptions are cut to 14 characters and the hardware identifier is appended directly.
  // "USB-to-CAN V2 compact" becomes "USB-to-CAN V2 " plus "HW000001", while the two shorter names
  // keep their full text.
  EXPECT_EQ(list, (std::vector<std::string>{"USB-to-CAN V2 HW000001", "CAN-IB200/PCIHW2", "CAN-IB200/PCIeHW3"}));
  // The device word is the list position.
  auto peer = Peer(500000);
  // Device word 2 opens the third listed device.
  ASSERT_EQ(Open(4, 0, 0, 2), 0);
  ASSERT_EQ(CanFrontEnd::Transmit(1, Frame(0x100, 1)), 0);
  EXPECT_TRUE(NextFrame(*peer));
  CanFrontEnd::Stop();
  // Word 3 asks for a fourth device; the failure 0xE001000F, VCI_E_NO_MORE_ITEMS, keeps its low
  // byte 15.
  EXPECT_EQ(Open(4, 0, 0, 3), 0xE001000F & 0xFF);  // no fourth device
}

// A frame sent through the V2 stand-in reaches the program through the V4 driver.
TEST_F(IxxatV4Driver, HearsAFrameFromTheV2StandIn) {
  ASSERT_EQ(Open(), 0);
  std::unique_ptr<os::DynamicLibrary> lib;
  vci2::Api api;
  ASSERT_TRUE(stand_in::BindStandIn("vci11un6", lib, api));
  const int board = api.VCI_PrepareBoard(0x11, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_GE(board, 0);
  const auto h = static_cast<std::uint16_t>(board);
  std::uint16_t tx = 0;
  // 0x00/0x1C is the timing of index 4, the rate the V4 driver was opened with, so both ends
  // agree.
  ASSERT_EQ(api.VCI_InitCan(h, 0, 0x00, 0x1C, 0), VCI_OK);
  // A transmit queue of 10 entries is configured before StartCan, and its handle goes in tx.
  ASSERT_EQ(api.VCI_ConfigQueue(h, 0, VCI_TX_QUE, 10, 0, 0, 0, &tx), VCI_OK);
  ASSERT_EQ(api.VCI_StartCan(h, 0), VCI_OK);
  const std::uint8_t data[2] = {0x43, 0x20};
  ASSERT_EQ(api.VCI_TransmitObj(h, tx, 0x58A, 2, data), VCI_OK);
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(Received()[0].identifier, 0x58Au);
  EXPECT_EQ(Received()[0].data[1], 0x20);
  // Cancelling the board releases it before the fixture tears down the bus.
  api.VCI_CancelBoard(h);
}

}  // namespace
