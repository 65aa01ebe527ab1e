#include "diagnostics/service_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceRules, ChartFindIndexWalksFromTheGuessToTheNearestPoint) {
  // Points crowd at the start, so the linear guess lands right or left of the mouse.
  const std::vector<double> xs = {0.0, 0.1, 0.2, 0.3, 5.0, 9.0, 10.0};
  struct Case {
    double x;
    int first, last;
    int index;
  } cases[] = {
      {0.25, 0, 6, 3},   // guess 0.15 -> point 0, left of x: up to the first point at or right of it
      {4.0, 0, 6, 4},    // guess 2.4 -> point 2: up to 5.0
      {9.5, 0, 6, 6},    // guess 5.7 -> point 5 (9.0): up to 10.0
      {0.45, 6, 6, 6},   // one visible point
      {3.0, 4, 6, 4},    // guess 4.6 -> point 4 (5.0), right of x: nowhere further down
      {-1.0, 0, 6, 0},   // left of the axis: clamped to the first point
      {20.0, 0, 6, 6},   // right of it: the last
      {5.0, 0, 6, 4},    // exactly on a point
      {4.0, 4, 6, 4},    // visible points only
  };
  for (const Case& c : cases) EXPECT_EQ(ChartFindIndex(xs, c.first, c.last, c.x, 0.0, 10.0), c.index) << c.x;
  // A zoomed axis puts the guess right of the mouse: down to the point at or left of it.
  EXPECT_EQ(ChartFindIndex(xs, 0, 6, 0.95, 0.0, 1.0), 3);
  EXPECT_EQ(ChartFindIndex({}, 0, 0, 1.0, 0.0, 10.0), -1);
  EXPECT_EQ(ChartFindIndex(xs, 5, 2, 1.0, 0.0, 10.0), -1);
  EXPECT_EQ(ChartFindIndex(xs, 0, 6, 1.0, 3.0, 3.0), 4) << "a collapsed axis guesses the first point";
}

TEST(ServiceRules, AcceleratorRangesAndTheirJudgingOncePerDirection) {
  struct Case {
    double maximum, minimum;
    bool plausible;
  } cases[] = {{5.0, 4.0, true}, {7.0, 4.0, false}, {4.0, 4.0, false}, {6.9, 3.1, true}, {5.0, 6.0, false},
               {5.0, 3.0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(VaccRangePlausible(c.maximum, c.minimum, 10.0), c.plausible) << c.maximum << " " << c.minimum;

  VaccLimitFlags flags;
  flags.Activate();
  EXPECT_FALSE(flags.Shown(false, false)) << "one forward limit is not enough";
  EXPECT_FALSE(flags.Shown(true, true));
  EXPECT_TRUE(flags.Shown(false, true));
  EXPECT_FALSE(flags.Shown(false, true)) << "judged once per activation";
  EXPECT_TRUE(flags.Shown(true, false));
  EXPECT_EQ(flags.Bits(), 0x0F);
  flags.Activate();
  EXPECT_EQ(flags.Bits(), 0x30);
}

TEST(ServiceRules, LogbookFileHasFiveHeadLinesAndEveryGridRow) {
  LogbookGrid grid;
  grid[0] = {"ID", "Alarm Name", "Repetitions", "Temperature", "Hour"};
  grid[1] = {"1", "CAPACITOR CHARGE", "3", "25 \xB0" "C", "120 h"};
  const std::string text = LogbookFileText("AC2 TRACTION", "Sun Dec 13 10:22:41 2026\n", grid);
  const std::string head = "AC2 TRACTION\r\n\r\nSun Dec 13 10:22:41 2026\r\n\r\n\r\n";
  ASSERT_EQ(text.rfind(head, 0), 0U);
  std::string rows = text.substr(head.size());
  EXPECT_EQ(rows.rfind("ID;Alarm Name;Repetitions;Temperature;Hour;\r\n1;CAPACITOR CHARGE;3;25 \xB0" "C;120 h;\r\n;;;;;\r\n", 0),
            0U);
  std::size_t lines = 0;
  for (std::size_t p = 0; (p = rows.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
  EXPECT_EQ(lines, 51U);
}

TEST(ServiceRules, EepromRangeCells) {
  struct Case {
    std::uint16_t start, end;
    bool word;
    std::vector<std::uint16_t> addresses;
  } cases[] = {
      {0x0000, 0x000F, true, {0x0, 0x2, 0x4, 0x6, 0x8, 0xA, 0xC, 0xE}},
      {0x0010, 0x0010, false, {0x10}},
      {0x0020, 0x0010, false, {0x20}},
      {0x0020, 0x0010, true, {0x20}},
      {0xFFFE, 0xFFFF, false, {0xFFFE, 0xFFFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(EepromRangeAddresses(c.start, c.end, c.word), c.addresses);
  EXPECT_EQ(EepromRangeAddresses(0x0000, 0x000F, false).size(), 16U);
  EXPECT_EQ(EepromRangeCount(0x0000, 0xFFFF), 65536);
}

TEST(ServiceRules, HourMeterTexts) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {{"0", 0},          {"1234", 1234}, {"123456", 99999}, {"-5", 0}, {"", std::nullopt},
               {"12a", std::nullopt}, {" 42 ", 42}, {"99999999999999999999", 99999}};
  for (const Case& c : cases) EXPECT_EQ(HourMeterFromText(c.text), c.value) << c.text;
}

}  // namespace
