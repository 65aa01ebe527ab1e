// Step rules of both dialects, the auto-repeat timing, the numeric dialog's
// key filter and value bytes, the battery window's limits and the table
// window's shape.

#include <gtest/gtest.h>

#include <vector>

#include "parameters/param_editing_rules.h"

namespace {

// The cases are read as kind, class, value, min, max, direction and expected result. Kind 2 with
// class 0x53 clamps to the range, and a value below Min is raised to Min. Kinds 1 and 2 with class
// 0x52 or 0x54, and kinds 5 and 8 with any class, wrap from one end to the other: kind 5 at 20
// plus gives 10. Kinds 0 and 3 keep the value.
TEST(ParamEditingRules, SdoPressSteps) {
  struct Case {
    std::uint8_t kind, cls;
    std::uint32_t value, min, max;
    bool plus;
    std::uint32_t expected;
  };
  const Case cases[] = {
      // Kind 2, unsigned layout: no wrapping, raised to Min, limited to Max.
      {2, 0x53, 10, 10, 20, false, 10},
      {2, 0x53, 20, 10, 20, true, 20},
      {2, 0x53, 15, 10, 20, true, 16},
      {2, 0x53, 0, 0, 20, false, 0},
      {2, 0x53, 5, 10, 20, true, 10},  // below Min: raised
      // Kinds 1 and 2 with a signed layout wrap.
      {1, 0x52, 15, 0, 15, true, 0},
      {1, 0x54, 0, 0, 15, false, 15},
      {2, 0x52, 7, 3, 9, true, 8},
      // Kinds 5 and 8 wrap.
      {5, 0x53, 20, 10, 20, true, 10},
      {5, 0x53, 10, 10, 20, false, 20},
      {8, 0x53, 300, 0, 1000, false, 299},
      {8, 0x53, 1000, 0, 1000, true, 0},
      {5, 0x53, 3, 10, 20, true, 10},
      // Other kinds keep their value.
      {0, 0x53, 7, 0, 10, true, 7},
      {3, 0x53, 7, 0, 10, true, 7},
  };
  // The failure message names kind, class, value and direction, because the cases share many
  // values.
  for (const Case& c : cases)
    EXPECT_EQ(editing::SdoPressStep(c.kind, c.cls, c.value, c.min, c.max, c.plus), c.expected)
        << "kind " << int(c.kind) << " class " << int(c.cls) << " value " << c.value << (c.plus ? " +" : " -");
}

// These cases step a byte value. Kind 1 is capped at 15, kind 2 stops at 0 and 255, kinds 5 and 8
// wrap between 255 and 0, and kind 4 keeps its value.
TEST(ParamEditingRules, RemotePressSteps) {
  struct Case {
    std::uint8_t kind, r0;
    bool plus;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {1, 15, true, 15}, {1, 0, false, 0},   {1, 7, true, 8},     {2, 255, true, 255}, {2, 0, false, 0},
      {2, 9, false, 8},  {5, 255, true, 0},  {5, 0, false, 255},  {8, 255, true, 0},   {4, 3, true, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(editing::RemotePressStep(c.kind, c.r0, c.plus), c.expected) << int(c.kind) << "/" << int(c.r0);
}

// Repeat steps clamp instead of wrapping: 18 + 4 stops at 20, and 13 - 4 stops at 10. Adding 4 to
// 0xFFFFFFFE must not wrap past the unsigned limit, so the result is 0xFFFFFFFF. Kind 5 wraps on a
// single press but saturates here: 253 + 4 gives 255, and 3 - 4 gives 0.
TEST(ParamEditingRules, RepeatStepsNeverWrap) {
  EXPECT_EQ(editing::SdoRepeatStep(18, 10, 20, 4, true), 20u);
  EXPECT_EQ(editing::SdoRepeatStep(15, 10, 20, 4, true), 19u);
  EXPECT_EQ(editing::SdoRepeatStep(13, 10, 20, 4, false), 10u);
  EXPECT_EQ(editing::SdoRepeatStep(15, 10, 20, 4, false), 11u);
  EXPECT_EQ(editing::SdoRepeatStep(0xFFFFFFFEu, 0, 0xFFFFFFFFu, 4, true), 0xFFFFFFFFu);
  EXPECT_EQ(editing::RemoteRepeatStep(5, 253, 4, true), 255);
  EXPECT_EQ(editing::RemoteRepeatStep(5, 3, 4, false), 0);
  EXPECT_EQ(editing::RemoteRepeatStep(1, 15, 1, true), 15);
  EXPECT_EQ(editing::RemoteRepeatStep(1, 0, 1, false), 0);
}

// Holding plus from a press at t = 0 on a simulated clock: the times of the
// steps and the values after them.
struct Step {
  // Simulated milliseconds since the press.
  int atMs;
  std::uint32_t value;
};

// HoldPlus applies the press step at t = 0. Press returns the delay before the first tick. Each
// OnTick then gives a step size and the interval to the next tick, and ticks continue until holdMs
// has passed.
std::vector<Step> HoldPlus(std::uint8_t kind, std::uint32_t start, std::uint32_t max, int holdMs) {
  editing::AutoRepeat repeat;
  std::vector<Step> steps;
  // The class is fixed at 0x53 and Min at 0, so only the kind and Max vary between callers.
  std::uint32_t value = editing::SdoPressStep(kind, 0x53, start, 0, max, true);
  steps.push_back({0, value});
  int now = repeat.Press(true);
  while (now <= holdMs) {
    const auto tick = repeat.OnTick(kind, true);
    // Up() reports the direction recorded by the last Press.
    value = editing::SdoRepeatStep(value, 0, max, tick.step, repeat.Up());
    steps.push_back({now, value});
    now += tick.intervalMs;
  }
  return steps;
}

TEST(ParamEditingRules, AutoRepeatOfANumber) {
  // The hold lasts 400 + 60 × 20 = 1600 ms: the first delay plus twenty fast ticks.
  const auto steps = HoldPlus(2, 0, 1000, 400 + 60 * 20);
  ASSERT_GE(steps.size(), 22u);
  EXPECT_EQ(steps[0].atMs, 0);
  // The press from 0 gives 1 at once.
  EXPECT_EQ(steps[0].value, 1u);
  EXPECT_EQ(steps[1].atMs, 400);
  // Fifteen ticks of 1, 60 ms apart, then steps of 4.
  for (std::size_t i = 1; i <= 15; ++i) {
    EXPECT_EQ(steps[i].atMs, 400 + 60 * static_cast<int>(i - 1));
    EXPECT_EQ(steps[i].value, 1u + i);
  }
  // After fifteen single steps the value is 16, and the sixteenth tick adds 4, giving 20.
  EXPECT_EQ(steps[16].value, 16u + 4);
  EXPECT_EQ(steps[17].value, 16u + 8);
  // The interval stays at 60 ms after the step grows: steps[17] lands at 400 + 60 × 16 = 1360 ms.
  EXPECT_EQ(steps[17].atMs, 400 + 60 * 16);
}

TEST(ParamEditingRules, AutoRepeatStopsAtMax) {
  const auto steps = HoldPlus(2, 0, 30, 400 + 60 * 40);
  EXPECT_EQ(steps.back().value, 30u);
  // The sequence never decreases, so no step wraps past Max back to a low value.
  for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_GE(steps[i].value, steps[i - 1].value);
}

TEST(ParamEditingRules, AutoRepeatOfALevelStepsByOneEvery100ms) {
  const auto steps = HoldPlus(1, 0, 15, 400 + 100 * 30);
  for (std::size_t i = 1; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].atMs, 400 + 100 * static_cast<int>(i - 1));
    // The level rises by one per tick from 1 and stops at its Max of 15.
    EXPECT_EQ(steps[i].value, std::min<std::uint32_t>(1u + static_cast<std::uint32_t>(i), 15u));
  }
}

TEST(ParamEditingRules, AutoRepeatCountRestartsWithEachPress) {
  editing::AutoRepeat repeat;
  repeat.Press(true);
  for (int i = 0; i < 20; ++i) repeat.OnTick(2, true);
  // After twenty ticks the step has grown to 4.
  EXPECT_EQ(repeat.OnTick(2, true).step, 4u);
  // A new press returns the same 400 ms first delay, changes the direction and restarts the count,
  // so the next step is 1 again.
  EXPECT_EQ(repeat.Press(false), 400);
  EXPECT_FALSE(repeat.Up());
  EXPECT_EQ(repeat.OnTick(2, true).step, 1u);
  repeat.Stop();
  // Stop resets the step count to zero.
  EXPECT_EQ(repeat.StepCount(), 0);
  // A kind that does not step keeps the slow interval and steps nothing.
  EXPECT_EQ(repeat.OnTick(0, true).step, 0u);
  EXPECT_EQ(repeat.OnTick(0, true).intervalMs, 100);
}

// The table shows that '-' is accepted only in an empty field, that digits are limited to five (or
// six characters with a leading '-'), that backspace (8) is always accepted, and that letters, '.'
// and Enter are refused.
TEST(ParamEditingRules, ValueKeyFilter) {
  struct Case {
    const char* text;
    char key;
    bool accepted;
  };
  const Case cases[] = {
      {"", '-', true},       {"1", '-', false},      {"-", '-', false},   {"1234", '5', true},
      {"12345", '6', false}, {"12345", 8, true},     {"-1234", '5', true}, {"-12345", '6', false},
      {"-12345", 8, true},   {"12", 'a', false},     {"12", '.', false},  {"12", '\r', false},
      {"", '0', true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(editing::AcceptValueKey(c.text, c.key), c.accepted) << '"' << c.text << "\" + " << int(c.key);
}

TEST(ParamEditingRules, ParseValueAsStrToInt) {
  EXPECT_EQ(editing::ParseValue("123"), 123);
  EXPECT_EQ(editing::ParseValue("-42"), -42);
  // Blanks around the number are accepted.
  EXPECT_EQ(editing::ParseValue(" 7 "), 7);
  EXPECT_FALSE(editing::ParseValue("-").has_value());
  EXPECT_FALSE(editing::ParseValue("").has_value());
  EXPECT_FALSE(editing::ParseValue("12a").has_value());
  // A number of this size is refused instead of being cut down.
  EXPECT_FALSE(editing::ParseValue("99999999999").has_value());
  EXPECT_EQ(editing::NotANumberText("-"), "'-' is not a valid integer value");
}

TEST(ParamEditingRules, RemoteValueBytes) {
  const std::array<std::uint8_t, 4> raw{9, 9, 9, 9};
  // 300 is 0x012C, stored low byte first as 44 and 1. Bytes 2 and 3 keep their old 9s.
  EXPECT_EQ(editing::RemoteValueBytes(raw, 300), (std::array<std::uint8_t, 4>{44, 1, 9, 9}));
  EXPECT_EQ(editing::RemoteValueBytes(raw, 65535), (std::array<std::uint8_t, 4>{255, 255, 9, 9}));
  // For 200 only byte 0 changes, while 255 below sets byte 1 to 0.
  EXPECT_EQ(editing::RemoteValueBytes(raw, 200), (std::array<std::uint8_t, 4>{200, 9, 9, 9}));
  EXPECT_EQ(editing::RemoteValueBytes(raw, 255), (std::array<std::uint8_t, 4>{255, 0, 9, 9}));
}

TEST(ParamEditingRules, BatteryLimits) {
  // Plus stops at 255 and minus stops at 0.
  EXPECT_EQ(editing::BatteryStep(255, true), 255u);
  EXPECT_EQ(editing::BatteryStep(254, true), 255u);
  EXPECT_EQ(editing::BatteryStep(0, false), 0u);
  EXPECT_EQ(editing::BatteryStep(1, false), 0u);
  // A value already above 255 is left as it is, not pulled down.
  EXPECT_EQ(editing::BatteryStep(300, true), 300u);  // already above: stays
}

TEST(ParamEditingRules, TableShape) {
  struct Case {
    std::uint32_t length;
    int columns, rows;
  };
  // Columns are the length capped at 10, and rows are the length divided by 10 and rounded up,
  // with at least one row. For example, 25 elements give 10 columns and 3 rows, and 0 elements
  // give 0 columns and 1 row.
  const Case cases[] = {{0, 0, 1}, {3, 3, 1}, {10, 10, 1}, {11, 10, 2}, {20, 10, 3}, {25, 10, 3}};
  for (const Case& c : cases) {
    const auto s = editing::TableShapeFor(c.length);
    EXPECT_EQ(s.columns, c.columns) << c.length;
    EXPECT_EQ(s.rows, c.rows) << c.length;
  }
  // Eleven elements: the last nine cells of the second row are white.
  EXPECT_TRUE(editing::IsTableCell(1, 0, 10, 11));
  EXPECT_FALSE(editing::IsTableCell(1, 1, 10, 11));
  // The element index is row × 10 + column, and a cell past the length gives -1.
  EXPECT_EQ(editing::TableElementAt(1, 0, 11), 10);
  EXPECT_EQ(editing::TableElementAt(1, 1, 11), -1);
  EXPECT_EQ(editing::TableElementAt(2, 0, 20), -1);
  EXPECT_EQ(editing::TableElementAt(0, 2, 3), 2);
}

}  // namespace

namespace {

// The arguments are the current text, the key, the number of decimals and the separator. Digits
// and backspace are Input. The separator is taken only when decimals are allowed and the text has
// none yet. '-' toggles the sign. Enter (13), Escape (27) and letters are not taken.
TEST(ParamEditingRules, InsertValueKeys) {
  using editing::NumKey;
  struct Case {
    const char* text;
    char key;
    int decimals;
    NumKey expected;
  };
  const Case cases[] = {
      {"12", '3', 0, NumKey::Input},      {"12", 8, 0, NumKey::Input},          {"12", '.', 1, NumKey::Input},
      {"1.2", '.', 1, NumKey::NotTaken},  {"12", '.', 0, NumKey::NotTaken},     {"12", '-', 0, NumKey::ToggleSign},
      {"12", '\r', 0, NumKey::NotTaken},  {"12", 27, 0, NumKey::NotTaken},      {"12", 'x', 0, NumKey::NotTaken},
  };
  for (const Case& c : cases)
    EXPECT_EQ(editing::NumericEditKey(c.text, c.key, c.decimals, '.'), c.expected) << c.text << " + " << int(c.key);
}

}  // namespace
