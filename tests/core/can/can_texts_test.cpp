// Result-code texts, SDO abort texts and the frame entry of the CAN monitor.

#include <gtest/gtest.h>

#include "core/can/frame_log.h"
#include "core/can/front_end.h"
#include "core/can/result_text.h"

namespace {

// The comparison is exact, so each case also fixes whether its text ends in a blank: code 6 gives
// "CAN_DEVICE_TIMEOUT " with one, while code 12 gives "CAN_DEVICE_NOT_INITIALIZED" without.
TEST(CanResultText, TextsAreVerbatimWithTheirTrailingBlanks) {
  const struct {
    CanResult code;
    const char* text;
  } cases[] = {
      {0, "CAN_NO_ERROR"},
      {6, "CAN_DEVICE_TIMEOUT "},
      {10, "CAN_THREAD_ALREADY_STARTED "},
      {65, "ERROR_OPENING_FILE "},
      {12, "CAN_DEVICE_NOT_INITIALIZED"},
      {17, "CAN_BUS_OFF"},
      {40, "CAN_DEVICE_NOT_LICENCED"},
      {50, "LIBRARY_NOT_FIND"},
      {57, "PASSWORD ERROR"},
      {67, "CONFLICT_WITH_CFI"},
      {101, "VCI_ERR"},
      {107, "VCI_TX_ERR"},
      {200, "Received from more one controller. Please switch off the controller"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanResultText(c.code), c.text) << int(c.code);
}

// Gaps between named codes (14, 21, 68) and codes above the named ones (201, 255) all fall back to
// the one generic text.
TEST(CanResultText, CodesWithoutTextAreGenericError) {
  for (int code : {14, 21, 29, 33, 34, 36, 39, 42, 49, 68, 100, 108, 199, 201, 255})
    EXPECT_EQ(CanResultText(static_cast<CanResult>(code)), "GENERIC ERROR") << code;
}

TEST(CanResultText, EveryCodeHasSomeText) {
  int named = 0;
  // Walks the whole 0-255 range of a CanResult and counts the codes whose text is not the generic
  // one; adding or dropping a single text changes the expected 52.
  for (int code = 0; code < 256; ++code)
    if (CanResultText(static_cast<CanResult>(code)) != "GENERIC ERROR") ++named;
  EXPECT_EQ(named, 52);  // the codes of the list, 0 included
}

TEST(SdoAbortTexts, EntriesCarryDescriptionAndCodeInUpperCaseHex) {
  const auto& table = SdoAbortTexts();
  // Thirty-one entries, so valid indexes run 0 to 30; the spot checks below take the first, a
  // middle one and the last.
  ASSERT_EQ(table.size(), 31u);
  EXPECT_EQ(table[0].code, 0x05030000u);
  EXPECT_EQ(table[0].text, "Toggle bit not alternated\r\nAbort Code 0x05030000");
  EXPECT_EQ(table[24].text, "Resource not available: SDO connection.\r\nAbort Code 0x060A0023");
  EXPECT_EQ(table[30].text, "No data available.\r\nAbort Code 0x08000024");
  for (const auto& entry : table) {
    char tail[32];
    // %08X pads to eight upper-case hex digits, so the code 0x060A0023 must end its text as "Abort
    // Code 0x060A0023", after a CR LF.
    std::snprintf(tail, sizeof tail, "\r\nAbort Code 0x%08X", static_cast<unsigned>(entry.code));
    // Checked before substr: a text shorter than the tail would make the start position underflow,
    // and substr would throw instead of the test reporting the entry.
    ASSERT_GE(entry.text.size(), std::string(tail).size());
    EXPECT_EQ(entry.text.substr(entry.text.size() - std::string(tail).size()), tail);
  }
}

// SdoAbortIndex gives the table position of a code, or 90 for any code not in the table; 0, all
// ones and 0x06090012 (next to the listed 0x06090011) all give 90.
TEST(SdoAbortTexts, IndexOfCodeOr90) {
  const struct {
    std::uint32_t code;
    int index;
  } cases[] = {{0x05030000, 0},  {0x05040001, 2}, {0x06090011, 19}, {0x060A0023, 24},
               {0x08000024, 30}, {0x0, 90},       {0x06090012, 90}, {0xFFFFFFFF, 90}};
  for (const auto& c : cases) EXPECT_EQ(SdoAbortIndex(c.code), c.index) << std::hex << c.code;
  // Round trip over every entry: each code must lead back to its own position, so two entries
  // sharing a code cannot both pass.
  for (int i = 0; i < kSdoAbortCount; ++i) EXPECT_EQ(SdoAbortIndex(SdoAbortTexts()[i].code), i);
}

// Only the low byte of a driver result is kept, except that a nonzero result whose low byte is 0
// becomes 255. So 0xE0010012 gives 0x12, while 0x100, 0xE0010000 and 101 - 357 = -256 (0xFFFFFF00)
// all give 255; -1 keeps its low byte 0xFF, also 255.
TEST(ToCanResult, KeepsLowByteButNeverTurnsAFailureIntoSuccess) {
  const struct {
    std::int32_t driver;
    CanResult code;
  } cases[] = {{0, 0},
               {17, 17},
               {-1, 255},
               {0x100, 255},
               {static_cast<std::int32_t>(0xE0010012u), 0x12},
               {static_cast<std::int32_t>(0xE0010000u), 255},
               {101 - 357, 255}};
  for (const auto& c : cases) EXPECT_EQ(CanFrontEnd::ToCanResult(c.driver), c.code) << c.driver;
}

// What the monitor's store hook last saw.
CanFrame g_stored;
// The hooks below are captureless lambdas, so what they see is reported through these globals.
std::uint16_t g_storedKind = 0;
double g_storedTime = 0;
int g_forwarded = 0;
CanFrame g_elaborated;

class FrameLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // LogCanFrame adds to RxBitCount, so each test starts it at zero.
    RxBitCount.store(0);
    g_forwarded = 0;
  }
  void TearDown() override {
    // Cleared so that no later test calls into this file's lambdas.
    CanMonitor::SetStoreHook(nullptr);
    CanMonitor::SetForwardFrameToMaster(nullptr);
    SetElaboraCanHook(nullptr);
  }
};

TEST_F(FrameLog, CountsBusBitsByIdentifierRange) {
  const struct {
    std::uint32_t identifier;
    std::uint8_t length;
    double bits;
  } cases[] = {{0x7FF, 8, 108}, {0x800, 8, 126},     {0x7FF, 0, 44},
               {0x800, 0, 62},  {0x1FFFFFFF, 3, 86}, {0x100, 200, 108}};  // a bad length counts as 8
  for (const auto& c : cases) {
    RxBitCount.store(0);
    CanFrame frame;
    frame.identifier = c.identifier;
    frame.length = c.length;
    LogCanFrame(frame, MonitorFrameKind::DriverTime, 0);
    EXPECT_EQ(RxBitCount.load(), c.bits) << std::hex << c.identifier;
  }
}

TEST_F(FrameLog, HandsFramesToMonitorAndLinkWithLengthClamped) {
  // The frame reaches the monitor with its length cut from 15 to 8, while data[7] and the given
  // kind and time pass unchanged. The link forwarder is called exactly once.
  CanMonitor::SetStoreHook([](const CanFrame& f, std::uint16_t kind, double time) {
    g_stored = f;
    g_storedKind = kind;
    g_storedTime = time;
  });
  CanMonitor::SetForwardFrameToMaster([](const CanFrame&, std::uint16_t, double) { ++g_forwarded; });
  CanFrame frame;
  frame.identifier = 0x581;
  frame.length = 15;
  frame.data[7] = 0x77;
  LogCanFrame(frame, 36, 12.5);
  EXPECT_EQ(g_stored.identifier, 0x581u);
  EXPECT_EQ(g_stored.length, 8);
  EXPECT_EQ(g_stored.data[7], 0x77);
  EXPECT_EQ(g_storedKind, 36);
  EXPECT_EQ(g_storedTime, 12.5);
  EXPECT_EQ(g_forwarded, 1);
}

TEST_F(FrameLog, ElaboraCanDoesNothingUntilHookedAndClampsLength) {
  CanFrame frame;
  frame.identifier = 0x585;
  frame.length = 9;
  // With no hook set, ElaboraCan returns without touching anything. Once a hook is set, it
  // receives the frame with its length 9 cut to 8.
  ElaboraCan(frame);  // no hook: nothing happens
  SetElaboraCanHook([](const CanFrame& f) { g_elaborated = f; });
  ElaboraCan(frame);
  EXPECT_EQ(g_elaborated.identifier, 0x585u);
  EXPECT_EQ(g_elaborated.length, 8);
}

}  // namespace
