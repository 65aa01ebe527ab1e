/*
 * Tests the free-message rows without a window: which cell texts read into a frame, how each
 * slot's period maps onto 10 ms ticks, and how a once-only row switches its button off. Tick
 * drives SendMsg10ms once per tick and records each sent identifier and each switched-off row with
 * its tick number, so timings are checked tick by tick. The trouble-help tests cover the choice of
 * help file, the alarm anchors and the colour conversion.
 */
#include <gtest/gtest.h>

#include <vector>

#include "diagnostics/bus_tools/free_messages.h"
#include "diagnostics/bus_tools/trouble_help.h"

namespace {

// Ten cells: identifier, the same text in all eight data bytes, then the period in ms.
std::array<std::string, 10> Row(const char* id, const char* byte, const char* period) {
  return {id, byte, byte, byte, byte, byte, byte, byte, byte, period};
}

struct Sent {
  std::vector<std::pair<int, std::uint32_t>> frames;  // tick, identifier
  std::vector<std::pair<int, int>> off;               // tick, row
};

// Tick numbers run from fromTick to fromTick + ticks - 1, so a later call can continue the
// numbering where the last one stopped.
void Tick(FreeMessages& messages, Sent& sent, int fromTick, int ticks) {
  for (int t = fromTick; t < fromTick + ticks; ++t)
    messages.SendMsg10ms([&](const CanFrame& f) { sent.frames.push_back({t, f.identifier}); },
                         [&](int row) { sent.off.push_back({t, row}); });
}

TEST(FreeMessages, RowsReadOrRefused) {
  struct Case {
    std::array<std::string, 10> cells;
    bool reads;
  } cases[] = {
      {{"181", "01", "02", "03", "04", "05", "06", "07", "08", "100"}, true},
      {Row("181", "1", "0"), true},
      {{"181", "", "02", "03", "04", "05", "06", "07", "08", "100"}, false},  // an empty data cell
      {Row("", "1", "0"), false},
      {Row("181", "1", "1O"), false},
      {Row("181", "100", "0"), false},        // a byte above 0xFF
      {Row("20000000", "1", "0"), false},     // above the largest identifier
      {Row("123456789", "1", "0"), false},    // more than eight digits
  };
  for (const Case& c : cases) EXPECT_EQ(ReadFreeMsgRow(c.cells).has_value(), c.reads) << c.cells[0] << " " << c.cells[1];
  const auto ones = ReadFreeMsgRow(Row("181", "1", "0"));
  ASSERT_TRUE(ones);
  EXPECT_EQ(ones->frame.length, 8);
  for (std::uint8_t b : ones->frame.data) EXPECT_EQ(b, 1);
}

// At 100 ms a row goes out every tenth tick, at 25 ms every third; period 0 sends once, at tick 1,
// and turns the button off at tick 21.
TEST(FreeMessages, PeriodsOnceOnlyAndIndependentSlots) {
  FreeMessages messages;
  Sent sent;
  ASSERT_TRUE(messages.SwitchOn(0, Row("181", "1", "100")));
  ASSERT_TRUE(messages.SwitchOn(1, Row("282", "2", "25")));
  Tick(messages, sent, 1, 30);
  std::vector<int> at181, at282;
  for (auto [t, id] : sent.frames) (id == 0x181 ? at181 : at282).push_back(t);
  EXPECT_EQ(at181, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(at282, (std::vector<int>{3, 6, 9, 12, 15, 18, 21, 24, 27, 30})) << "25 ms: every third tick";
  messages.SwitchOff(1);
  sent = {};
  // Ticks 31 to 40 hold exactly one tick of the 100 ms row, tick 40, and nothing from the slot
  // switched off.
  Tick(messages, sent, 31, 10);
  EXPECT_EQ(sent.frames.size(), 1U) << "the other slot runs on";

  FreeMessages once;
  Sent s;
  ASSERT_TRUE(once.SwitchOn(2, Row("300", "0", "0")));
  Tick(once, s, 1, 25);
  EXPECT_EQ(s.frames, (std::vector<std::pair<int, std::uint32_t>>{{1, 0x300}}));
  EXPECT_EQ(s.off, (std::vector<std::pair<int, int>>{{21, 2}})) << "200 counted ms later the button goes off";
}

// Switching off and on again must drop the old once-only countdown; otherwise the periodic row now
// in slot 0 would be switched off at tick 21.
TEST(FreeMessages, OnceOnlyRowSwitchedOnAgainIsNotCutByTheOldCountdown) {
  FreeMessages messages;
  Sent sent;
  ASSERT_TRUE(messages.SwitchOn(0, Row("300", "0", "0")));
  Tick(messages, sent, 1, 5);
  messages.SwitchOff(0);
  ASSERT_TRUE(messages.SwitchOn(0, Row("301", "0", "50")));
  Tick(messages, sent, 6, 40);
  EXPECT_TRUE(sent.off.empty()) << "the periodic row stays on";
  EXPECT_GE(sent.frames.size(), 8U);
  EXPECT_TRUE(messages.Slot(0).enabled);
  // The refused row does not leave the earlier row running in that slot.
  EXPECT_FALSE(messages.SwitchOn(0, Row("301", "", "50")));
  EXPECT_FALSE(messages.Slot(0).enabled) << "a refused row leaves its slot off";
}

// File names are compared upper-cased against the controller name; AlarmAnchor pads the number to
// three digits after a fixed first byte; FindAlarmHelp needs at least 20 bytes and searches from
// the second byte, so an anchor at offset 0 is not found.
TEST(TroubleHelp, FilesAnchorsAndColours) {
  EXPECT_EQ(SelectTroubleFile({"AC2+.htm", "AC3+.htm"}, "AC3X"), "AC3+.htm");
  EXPECT_EQ(SelectTroubleFile({"ac3+.HTM"}, "AC3X"), "ac3+.HTM") << "names compare upper-cased";
  EXPECT_EQ(SelectTroubleFile({"ACE2LONG.htm"}, "ACE"), "ACE2LONG.htm") << "only the name's characters";
  EXPECT_EQ(SelectTroubleFile({"AC2+.htm"}, "HP"), std::nullopt);
  EXPECT_EQ(SelectTroubleFile({}, "AC3X"), std::nullopt);

  EXPECT_EQ(AlarmAnchor(7), "\xE7" "alarm007");
  EXPECT_EQ(AlarmAnchor(123), "\xE7" "alarm123");
  const std::string page = "<html><a name=\"\xE7" "alarm012\">12</a> some help text follows here</html>";
  EXPECT_TRUE(FindAlarmHelp(page, 12));
  EXPECT_FALSE(FindAlarmHelp(page, 13));
  EXPECT_FALSE(FindAlarmHelp("\xE7" "alarm012", 12)) << "under 20 bytes";
  EXPECT_FALSE(FindAlarmHelp("\xE7" "alarm012 and a longer text", 12)) << "the search starts at the second byte";

  // ColorNumberToRgb takes red from the low byte: 0x0000FF is pure red, and 16777215 sets all
  // three channels to 255.
  const Rgb white = ColorNumberToRgb(16777215);
  EXPECT_EQ(white.r + white.g + white.b, 765);
  const Rgb red = ColorNumberToRgb(0x0000FF);
  EXPECT_EQ(red.r, 255);
  EXPECT_EQ(red.b, 0) << "the low byte is red";
}

}  // namespace
