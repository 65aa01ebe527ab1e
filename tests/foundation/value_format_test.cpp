// Value-to-text routines: scaled numbers, texts by value class and by
// parameter kind, the byte order of the two dialects.

#include "foundation/value_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/name_tables.h"

namespace {

// Nineteen blanks, the separator between the two readings of a two-value text, such as a value and
// its percentage.
const std::string kGap(19, ' ');
// The literal is split so that C is not read as a further hex digit of the \xB0 escape.
const std::string kDegC = " \xB0" "C";

// ---------------------------------------------------------------- float masks

struct MaskCase {
  double value;
  // Digits after the point; zero prints no point, so 2.5 with 0 gives 3.
  int decimals;
  const char* text;
};

// Halves round away from zero on both sides (0.25 to 0.3, -2.5 to -3), and a negative value that
// rounds to zero prints without its sign, so -0.04 with one decimal gives 0.0 and -0.4 with none
// gives 0.
TEST(FloatMaskText, RoundsHalfAwayFromZeroAndDropsTheSignOfZero) {
  const std::vector<MaskCase> cases = {
      {0.25, 1, "0.3"},   {-0.25, 1, "-0.3"}, {2.5, 0, "3"},       {-2.5, 0, "-3"},
      {0.5, 0, "1"},      {0.04, 1, "0.0"},   {-0.04, 1, "0.0"},   {-0.4, 0, "0"},
      {1.0, 3, "1.000"},  {0.005, 2, "0.01"}, {123.0, 1, "123.0"}, {-0.05, 2, "-0.05"},
      {0.0, 1, "0.0"},    {1234.5, 0, "1235"}, {7.0, 0, "7"},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(FloatMaskText(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

// ---------------------------------------------------------- scaled numbers

struct ScaledCase {
  const char* what;
  // Calls one formatter on the string it is given.
  std::function<void(std::string&)> format;
  const char* text;
};

// Worked numbers: char 100 x 300 is 30000 / 255 = 117.6, truncated to 117; char 2 x 2^30 wraps to
// -2^31, and -2147483648 / 255 truncates to -8421504. One decimal rounds instead, so 7 x 10 / 255
// = 0.27 shows 0.3. Word 0xFFFFFFFF x 2 keeps its low 32 bits, 4294967294 / 255 = 16843008. For
// decimals, scale 100 gives 1234 x 100 / 255 = 483.9 with no shift, scale 1000 gives 7 x 1000 /
// 255 = 27.45 shifted two places to 0.27, and scale 1 with -1 leaves -0.0039 to round to -0.004.
TEST(ScaledFormatters, IntegerAndFloatArithmetic) {
  const std::vector<ScaledCase> cases = {
      // (n * scale) / 255, 32-bit signed, truncated toward zero.
      {"char -128 x 255", [](std::string& s) { FormatScaledChar(s, -128, 255); }, "-128"},
      {"char -1 x 100 truncates to 0", [](std::string& s) { FormatScaledChar(s, -1, 100); }, "0"},
      {"char 100 x 300", [](std::string& s) { FormatScaledChar(s, 100, 300); }, "117"},
      {"char -100 x 300", [](std::string& s) { FormatScaledChar(s, -100, 300); }, "-117"},
      {"char product wraps at 32 bits", [](std::string& s) { FormatScaledChar(s, 2, 1 << 30); }, "-8421504"},
      // Floating point, one decimal.
      {"one decimal 255 x 10", [](std::string& s) { FormatScaledOneDecimal(s, 255, 10); }, "10.0"},
      {"one decimal 128 x 10", [](std::string& s) { FormatScaledOneDecimal(s, 128, 10); }, "5.0"},
      {"one decimal 0 x 10", [](std::string& s) { FormatScaledOneDecimal(s, 0, 10); }, "0.0"},
      {"one decimal 7 x 10 rounds up", [](std::string& s) { FormatScaledOneDecimal(s, 7, 10); }, "0.3"},
      {"one decimal 5 x 5 rounds up", [](std::string& s) { FormatScaledOneDecimal(s, 5, 5); }, "0.1"},
      {"one decimal 200 x 100", [](std::string& s) { FormatScaledOneDecimal(s, 200, 100); }, "78.4"},
      {"one decimal 255 x 1000", [](std::string& s) { FormatScaledOneDecimal(s, 255, 1000); }, "1000.0"},
      {"one decimal negative scale", [](std::string& s) { FormatScaledOneDecimal(s, 255, -10); }, "-10.0"},
      {"one decimal tiny negative", [](std::string& s) { FormatScaledOneDecimal(s, 1, -1); }, "0.0"},
      // Byte: signed division.
      {"byte 255 x 100", [](std::string& s) { FormatScaledByte(s, 255, 100); }, "100"},
      {"byte 51 x 100", [](std::string& s) { FormatScaledByte(s, 51, 100); }, "20"},
      {"byte 1 x 254", [](std::string& s) { FormatScaledByte(s, 1, 254); }, "0"},
      {"byte 200 x -300", [](std::string& s) { FormatScaledByte(s, 200, -300); }, "-235"},
      // Word: unsigned, product kept to 32 bits.
      {"word 65535 x 255", [](std::string& s) { FormatScaledWord(s, 65535, 255); }, "65535"},
      {"word 1000 x 51", [](std::string& s) { FormatScaledWord(s, 1000, 51); }, "200"},
      {"word product wraps unsigned", [](std::string& s) { FormatScaledWord(s, 0xFFFFFFFFu, 2); }, "16843008"},
      // Short: signed division.
      {"short -32768 x 255", [](std::string& s) { FormatScaledShort(s, -32768, 255); }, "-32768"},
      {"short 1000 x 510", [](std::string& s) { FormatScaledShort(s, 1000, 510); }, "2000"},
      {"short -1000 x 100", [](std::string& s) { FormatScaledShort(s, -1000, 100); }, "-392"},
      // Decimals: scale 255 shifts only; below 255 no shift; above 255 both.
      {"decimals 1234 / 255 / 1", [](std::string& s) { FormatScaledDecimals(s, 1234, 255, 1); }, "123.4"},
      {"decimals 1234 / 100 / 1", [](std::string& s) { FormatScaledDecimals(s, 1234, 100, 1); }, "483.9"},
      {"decimals 1234 / 510 / 1", [](std::string& s) { FormatScaledDecimals(s, 1234, 510, 1); }, "246.8"},
      {"decimals 1234 / 255 / 2", [](std::string& s) { FormatScaledDecimals(s, 1234, 255, 2); }, "12.34"},
      {"decimals 12345 / 255 / 3", [](std::string& s) { FormatScaledDecimals(s, 12345, 255, 3); }, "12.345"},
      {"decimals -5 / 255 / 2", [](std::string& s) { FormatScaledDecimals(s, -5, 255, 2); }, "-0.05"},
      {"decimals 5 / 255 / 3", [](std::string& s) { FormatScaledDecimals(s, 5, 255, 3); }, "0.005"},
      {"decimals -1 / 1 / 3", [](std::string& s) { FormatScaledDecimals(s, -1, 1, 3); }, "-0.004"},
      {"decimals 7 / 1000 / 2", [](std::string& s) { FormatScaledDecimals(s, 7, 1000, 2); }, "0.27"},
      {"decimals 32767 / 255 / 1", [](std::string& s) { FormatScaledDecimals(s, 32767, 255, 1); }, "3276.7"},
  };
  for (const ScaledCase& c : cases) {
    // Preset to a non-empty text so a formatter that appended instead of replacing its output
    // would fail.
    std::string text = "stale";
    c.format(text);
    EXPECT_EQ(text, c.text) << c.what;
  }
}

// ------------------------------------------------------------- byte order

ParameterRecord Rec(std::uint8_t cls, std::array<std::uint8_t, 4> raw, std::uint8_t kind = ParamKind::Number,
                    std::uint8_t testerItem = 0) {
  // Kind Number and TesterItem 0 by default, a pair that gets no remote byte shift.
  ParameterRecord r;
  r.Class = cls;
  r.Raw = raw;
  r.Kind = kind;
  r.TesterItem = testerItem;
  return r;
}

struct OrderCase {
  const char* what;
  ParameterRecord record;
  bool isDefault;
  bool sdo;
  // Expected B, B2, W, W2 and P, compared field by field below.
  ValueOperands expected;
};

// SDO reads Raw low byte first, remote high byte first. In a remote session a WrappingNumber
// without a tester item moves B, B2 and W one byte later, while Number16 moves only W, and of the
// classes tested only for 0x54, 0x57 and 0x43, not 0x53. With isDefault, W is DefaultRaw whole, B
// and B2 are not shifted, and W2 keeps the session's byte order.
TEST(ByteOrderRule, SdoLittleEndianRemoteBigEndianWithKindShift) {
  // With these bytes SDO gives W 0x1234 and W2 0x5678, remote 0x3412 and 0x7856; shifted, B
  // becomes R1 0x12, B2 R2 0x78 and W 0x1278. P is R2, 0x78, in every case.
  const std::array<std::uint8_t, 4> raw = {0x34, 0x12, 0x78, 0x56};
  ParameterRecord withDefault = Rec(0x54, raw, ParamKind::WrappingNumber);
  withDefault.DefaultRaw = 0xABCD1234u;
  const std::vector<OrderCase> cases = {
      {"SDO", Rec(0x54, raw), false, true, {0x34, 0x12, 0x1234, 0x5678, 0x78}},
      {"remote", Rec(0x54, raw), false, false, {0x34, 0x12, 0x3412, 0x7856, 0x78}},
      {"remote kind 5 starts a byte later", Rec(0x54, raw, ParamKind::WrappingNumber), false, false,
       {0x12, 0x78, 0x1278, 0x7856, 0x78}},
      {"remote kind 5 tester item is not shifted", Rec(0x54, raw, ParamKind::WrappingNumber, 1), false, false,
       {0x34, 0x12, 0x3412, 0x7856, 0x78}},
      {"SDO kind 5 is not shifted", Rec(0x54, raw, ParamKind::WrappingNumber), false, true,
       {0x34, 0x12, 0x1234, 0x5678, 0x78}},
      {"remote kind 8, 16-bit layout: word shifted, byte not", Rec(0x54, raw, ParamKind::Number16), false, false,
       {0x34, 0x12, 0x1278, 0x7856, 0x78}},
      {"remote kind 8, decimals layout", Rec(0x57, raw, ParamKind::Number16), false, false,
       {0x34, 0x12, 0x1278, 0x7856, 0x78}},
      {"remote kind 8, scaled layout 3: not shifted", Rec(0x53, raw, ParamKind::Number16), false, false,
       {0x34, 0x12, 0x3412, 0x7856, 0x78}},
      {"remote kind 8, current layout 3: shifted", Rec(0x43, raw, ParamKind::Number16), false, false,
       {0x34, 0x12, 0x1278, 0x7856, 0x78}},
      {"default, SDO", withDefault, true, true, {0x34, 0x12, 0xABCD1234u, 0x5678, 0x78}},
      {"default, remote kind 5", withDefault, true, false, {0x34, 0x12, 0xABCD1234u, 0x7856, 0x78}},
  };
  for (const OrderCase& c : cases) {
    const ValueOperands v = ByteOrderRule(c.record, c.isDefault, c.sdo);
    EXPECT_EQ(v.B, c.expected.B) << c.what;
    EXPECT_EQ(v.B2, c.expected.B2) << c.what;
    EXPECT_EQ(v.W, c.expected.W) << c.what;
    EXPECT_EQ(v.W2, c.expected.W2) << c.what;
    EXPECT_EQ(v.P, c.expected.P) << c.what;
  }
}

// Byte counts by class: in the voltage type 0x31 takes 1, 0x32 and 0x33 take 2 and 0x34 takes 4; a
// scaled value with percentage needs 2 for 0x61 and 3 for 0x63, a word plus R2. The other classes
// tested, 0x00, 0x81 and 0xF4, fall back to 1.
TEST(TesterValueBytes, ByTypeAndLayout) {
  const std::vector<std::pair<std::uint8_t, int>> cases = {
      {0x11, 1}, {0x1F, 1}, {0x21, 1}, {0x2F, 1}, {0x31, 1}, {0x32, 2}, {0x33, 2}, {0x34, 4}, {0x35, 2},
      {0x41, 1}, {0x44, 4}, {0x48, 2}, {0x71, 1}, {0x72, 2}, {0x74, 4}, {0x51, 1}, {0x52, 1}, {0x53, 2},
      {0x57, 2}, {0x58, 2}, {0x61, 2}, {0x62, 2}, {0x63, 3}, {0x67, 3}, {0x00, 1}, {0x81, 1}, {0xF4, 1},
  };
  for (const auto& [cls, bytes] : cases) EXPECT_EQ(TesterValueBytes(cls), bytes) << std::hex << int{cls};
}

// ---------------------------------------------------------- texts by class

FormatContext Sdo() {
  FormatContext c;
  // An SDO session reads Raw low byte first; see ByteOrderRule above.
  c.SdoSession = true;
  c.NominalVoltage = 48;  // voltage Scale 48 * 64 / 128 = 24
  c.VoltageScale = 64;
  c.NominalCurrent = 300;  // current Scale 100 * 300 / 128 = 234
  c.CurrentScale = 100;
  return c;
}

FormatContext Remote() {
  // Same ratings as Sdo(), so only the byte order differs between the two contexts.
  FormatContext c = Sdo();
  c.SdoSession = false;
  return c;
}

struct ClassCase {
  const char* what;
  ParameterRecord record;
  FormatContext context;
  std::string text;
};

ParameterRecord Scaled(std::uint8_t cls, std::array<std::uint8_t, 4> raw, std::int32_t scale, std::uint8_t unit) {
  ParameterRecord r = Rec(cls, raw);
  r.Scale = scale;
  r.Unit = unit;  // 9 is " rpm", 6 is " Hz"
  return r;
}

ParameterRecord DeviceType(std::uint8_t b, std::int32_t scale) {
  ParameterRecord r = Scaled(0x51, {b, 0, 0, 0}, scale, 17);  // unit 17 adds nothing
  // With DeviceTypeValue set, class 0x51 shows a DeviceTypeNames entry picked by the scaled value
  // instead of a number.
  r.DeviceTypeValue = 1;
  return r;
}

// Digital classes: the level text follows B after the inversion bit but before the active-low
// flip, so 0x1D with B=1 is inverted to OFF and shows GND, while 0x16 with B=1 is OFF only through
// active-low and still shows +12V. Voltage has one decimal, 100 x 24 / 255 = 9.4; current is an
// integer, 100 x 234 / 255 = 91.8 shown as 91. 0x32, 0x42 and 0x44 print R1 or W2 first, 0x72
// prints R0 first.
TEST(FormatTesterValue, ValueTextByClass) {
  const FormatContext sdo = Sdo();
  const FormatContext remote = Remote();
  // Worked device numbers: 5 x 100 / 255 = 1.96 picks entry 1, 255 x 1000 / 255 = 1000 is held to
  // 254, and 10 x -100 / 255 = -3.9 becomes 0. Class 0x43 reads 0xFC18 as -1000, and -1000 x 234 /
  // 255 = -917.6 gives -917 A.
  const std::vector<ClassCase> cases = {
      // Digital: bit 0 inverts, bit 1 active-low, bits 2-3 the level text.
      {"0x10 B=0", Rec(0x10, {0, 0, 0, 0}), sdo, "OFF"},
      {"0x10 B=1", Rec(0x10, {1, 0, 0, 0}), sdo, "ON"},
      {"0x11 inverted B=0", Rec(0x11, {0, 0, 0, 0}), sdo, "ON"},
      {"0x11 inverted B=5", Rec(0x11, {5, 0, 0, 0}), sdo, "OFF"},
      {"0x12 active-low B=0", Rec(0x12, {0, 0, 0, 0}), sdo, "ON"},
      {"0x12 active-low B=1", Rec(0x12, {1, 0, 0, 0}), sdo, "OFF"},
      {"0x16 active-low +12V B=1", Rec(0x16, {1, 0, 0, 0}), sdo, "OFF" + kGap + "+12V"},
      {"0x14 +12V B=0", Rec(0x14, {0, 0, 0, 0}), sdo, "OFF" + kGap + "GND"},
      {"0x18 +5V B=1", Rec(0x18, {1, 0, 0, 0}), sdo, "ON" + kGap + "+5V"},
      {"0x1C +VB B=1", Rec(0x1C, {1, 0, 0, 0}), sdo, "ON" + kGap + "+VB"},
      {"0x1D inverted +VB B=1", Rec(0x1D, {1, 0, 0, 0}), sdo, "OFF" + kGap + "GND"},
      // Temperature: signed byte.
      {"0x21 25", Rec(0x21, {25, 0, 0, 0}), sdo, "25" + kDegC},
      {"0x21 -10", Rec(0x21, {0xF6, 0, 0, 0}), sdo, "-10" + kDegC},
      // Voltage, Scale 24.
      {"0x31 255", Rec(0x31, {255, 0, 0, 0}), sdo, "24.0 V"},
      {"0x31 100", Rec(0x31, {100, 0, 0, 0}), sdo, "9.4 V"},
      {"0x32 R1 then R0", Rec(0x32, {255, 100, 0, 0}), sdo, "9.4 V" + kGap + "24.0 V"},
      {"0x33 no text", Rec(0x33, {255, 100, 0, 0}), sdo, ""},
      // Current, Scale 234.
      {"0x41 255", Rec(0x41, {255, 0, 0, 0}), sdo, "234 A"},
      {"0x41 100", Rec(0x41, {100, 0, 0, 0}), sdo, "91 A"},
      {"0x42 R1 then R0", Rec(0x42, {255, 100, 0, 0}), sdo, "91 A" + kGap + "234 A"},
      {"0x43 SDO -1000", Rec(0x43, {0x18, 0xFC, 0, 0}), sdo, "-917 A"},
      {"0x43 remote -1000", Rec(0x43, {0xFC, 0x18, 0, 0}), remote, "-917 A"},
      {"0x44 SDO two words", Rec(0x44, {0xE8, 0x03, 0x18, 0xFC}), sdo, "-917 A" + kGap + "917 A"},
      {"0x44 remote two words", Rec(0x44, {0x03, 0xE8, 0xFC, 0x18}), remote, "-917 A" + kGap + "917 A"},
      {"0x45 no text", Rec(0x45, {1, 2, 3, 4}), sdo, ""},
      // Scaled with unit.
      {"0x51 200", Scaled(0x51, {200, 0, 0, 0}, 255, 9), sdo, "200 rpm"},
      {"0x51 remote kind 5 reads R1", [] {
         ParameterRecord r = Scaled(0x51, {7, 9, 0, 0}, 255, 9);
         // In a remote session this kind moves B to R1, so 9 rather than 7 is shown.
         r.Kind = ParamKind::WrappingNumber;
         return r;
       }(), remote, "9 rpm"},
      {"0x51 device type 5 x 100 / 255 = 1", DeviceType(5, 100), sdo, DeviceTypeNames[1]},
      {"0x51 device type index limited to 254", DeviceType(255, 1000), sdo, DeviceTypeNames[254]},
      {"0x51 device type negative index gives 0", DeviceType(10, -100), sdo, DeviceTypeNames[0]},
      {"0x52 signed", Scaled(0x52, {0xF6, 0, 0, 0}, 255, 9), sdo, "-10 rpm"},
      {"0x53 word", Scaled(0x53, {0x10, 0x27, 0, 0}, 51, 9), sdo, "2000 rpm"},
      {"0x54 signed word", Scaled(0x54, {0x30, 0xF8, 0, 0}, 255, 9), sdo, "-2000 rpm"},
      {"0x55 scale 255", Scaled(0x55, {0xD2, 0x04, 0, 0}, 255, 9), sdo, "123.4 rpm"},
      {"0x55 scale 100", Scaled(0x55, {0xD2, 0x04, 0, 0}, 100, 9), sdo, "483.9 rpm"},
      {"0x55 scale 510", Scaled(0x55, {0xD2, 0x04, 0, 0}, 510, 9), sdo, "246.8 rpm"},
      {"0x55 remote", Scaled(0x55, {0x04, 0xD2, 0, 0}, 255, 9), remote, "123.4 rpm"},
      {"0x56", Scaled(0x56, {0xD2, 0x04, 0, 0}, 255, 9), sdo, "12.34 rpm"},
      {"0x57", Scaled(0x57, {0xD2, 0x04, 0, 0}, 255, 9), sdo, "1.234 rpm"},
      {"0x58 unit only", Scaled(0x58, {0xD2, 0x04, 0, 0}, 255, 6), sdo, " Hz"},
      {"0x50 unit only", Scaled(0x50, {0xD2, 0x04, 0, 0}, 255, 6), sdo, " Hz"},
      {"unit 20 adds nothing", Scaled(0x51, {7, 0, 0, 0}, 255, 20), sdo, "7"},
      {"unit 255 adds nothing", Scaled(0x51, {7, 0, 0, 0}, 255, 255), sdo, "7"},
      // Scaled with a percentage: B2 for layouts 1-2, R2 for 3-7.
      {"0x61 B=51 B2=255", Scaled(0x61, {51, 255, 0, 0}, 255, 9), sdo, "51 rpm" + kGap + "100 %"},
      {"0x63 word and R2", Scaled(0x63, {0xE8, 0x03, 0x80, 0}, 255, 9), sdo, "1000 rpm" + kGap + "50 %"},
      {"0x68 unit only", Scaled(0x68, {1, 2, 3, 4}, 255, 9), sdo, " rpm"},
      // Percentage.
      {"0x71 255", Rec(0x71, {255, 0, 0, 0}), sdo, "100 %"},
      {"0x71 128", Rec(0x71, {128, 0, 0, 0}), sdo, "50 %"},
      {"0x72 R0 then R1", Rec(0x72, {255, 51, 0, 0}), sdo, "100 %" + kGap + "20 %"},
      {"0x73 no text", Rec(0x73, {255, 51, 0, 0}), sdo, ""},
      // Other types.
      {"0x00", Rec(0x00, {1, 2, 3, 4}), sdo, ""},
      {"0x81", Rec(0x81, {1, 2, 3, 4}), sdo, ""},
      {"0xF1", Rec(0xF1, {1, 2, 3, 4}), sdo, ""},
  };
  for (const ClassCase& c : cases) {
    ParameterRecord r = c.record;
    // Both texts are preset so the loop proves only ValueText is written.
    r.ValueText = "stale";
    r.DefaultText = "default";
    FormatTesterValue(r, false, c.context);
    EXPECT_EQ(r.ValueText, c.text) << c.what;
    EXPECT_EQ(r.DefaultText, "default") << c.what;
  }
}

ParameterRecord WithDefault(ParameterRecord r, std::uint32_t defaultRaw) {
  r.DefaultRaw = defaultRaw;
  return r;
}

// With isDefault the value comes from DefaultRaw instead of Raw: the low byte for one-byte classes
// (0x1234 gives 52), the low 16 bits read as signed for 0x43 (0xFFFFFC18 gives -1000), and all 32
// bits for 0x53 (0x12345 = 74565), while the percentage of 0x61 still comes from R1. Two-value
// classes such as 0x32, 0x42, 0x44 and 0x72 give an empty default text.
TEST(FormatTesterValue, DefaultTextFromDefaultRaw) {
  const FormatContext sdo = Sdo();
  const std::vector<ClassCase> cases = {
      {"0x55 low 16 bits", WithDefault(Scaled(0x55, {9, 9, 9, 9}, 255, 9), 0x000004D2), sdo, "123.4 rpm"},
      {"0x54 none is -1", WithDefault(Scaled(0x54, {9, 9, 9, 9}, 255, 9), kNoDefaultRaw), sdo, "-1 rpm"},
      {"0x53 takes the whole word", WithDefault(Scaled(0x53, {9, 9, 9, 9}, 255, 9), 0x00012345), sdo, "74565 rpm"},
      {"0x51 low byte", WithDefault(Scaled(0x51, {9, 9, 9, 9}, 255, 9), 0x1234), sdo, "52 rpm"},
      {"0x61 percentage from R1", WithDefault(Scaled(0x61, {9, 51, 9, 9}, 255, 9), 0x10), sdo,
       "16 rpm" + kGap + "20 %"},
      {"0x31 low byte", WithDefault(Rec(0x31, {9, 9, 9, 9}), 255), sdo, "24.0 V"},
      {"0x32 has no default", WithDefault(Rec(0x32, {9, 9, 9, 9}), 255), sdo, ""},
      {"0x42 has no default", WithDefault(Rec(0x42, {9, 9, 9, 9}), 255), sdo, ""},
      {"0x43 low 16 bits signed", WithDefault(Rec(0x43, {9, 9, 9, 9}), 0xFFFFFC18), sdo, "-917 A"},
      {"0x44 has no default", WithDefault(Rec(0x44, {9, 9, 9, 9}), 255), sdo, ""},
      {"0x72 has no default", WithDefault(Rec(0x72, {9, 9, 9, 9}), 255), sdo, ""},
      {"0x71 low byte", WithDefault(Rec(0x71, {9, 9, 9, 9}), 0x1FF), sdo, "100 %"},
  };
  for (const ClassCase& c : cases) {
    ParameterRecord r = c.record;
    r.ValueText = "value";
    r.DefaultText = "stale";
    FormatTesterValue(r, true, c.context);
    EXPECT_EQ(r.DefaultText, c.text) << c.what;
    EXPECT_EQ(r.ValueText, "value") << c.what;
  }
}

TEST(FormatTesterValue, VoltageAndCurrentScaleFollowTheRatings) {
  FormatContext context = Sdo();
  ParameterRecord volts = Rec(0x31, {255, 0, 0, 0});
  // A stale Scale is overwritten from the ratings before any text is built.
  volts.Scale = 999;
  FormatTesterValue(volts, false, context);
  EXPECT_EQ(volts.Scale, 24);
  EXPECT_EQ(volts.ValueText, "24.0 V");
  context.NominalVoltage = 24;  // 24 * 64 / 128 = 12
  FormatTesterValue(volts, false, context);
  EXPECT_EQ(volts.Scale, 12);
  EXPECT_EQ(volts.ValueText, "12.0 V");

  ParameterRecord amps = Rec(0x41, {255, 0, 0, 0});
  context.NominalCurrent = 200;  // 100 * 200 / 128 = 156.25
  FormatTesterValue(amps, false, context);
  // 156.25 truncates to 156, and a raw 255 then reads exactly that many amps.
  EXPECT_EQ(amps.Scale, 156);
  EXPECT_EQ(amps.ValueText, "156 A");
}

// ------------------------------------------------------------ bare numbers

TEST(FormatTesterNumber, NumberTextWithoutUnits) {
  // FormatTesterNumber fills only NumberText, with readings and no units. An ON digital input
  // gives its level in volts: 12 for the +12V layout, 5 for +5V and the nominal voltage otherwise.
  // The inversion bit counts but active-low does not, so 0x11 with B=0 and 0x12 with B=1 both give
  // 48. A device type gives its number, not a name, and 0x58 gives an empty text.
  const FormatContext sdo = Sdo();
  const std::vector<ClassCase> cases = {
      {"0x14 B=1", Rec(0x14, {1, 0, 0, 0}), sdo, "12"},
      {"0x14 B=0", Rec(0x14, {0, 0, 0, 0}), sdo, "0"},
      {"0x18 B=1", Rec(0x18, {1, 0, 0, 0}), sdo, "5"},
      {"0x18 B=0", Rec(0x18, {0, 0, 0, 0}), sdo, "0"},
      {"0x10 B=1 gives the nominal voltage", Rec(0x10, {1, 0, 0, 0}), sdo, "48"},
      {"0x1C B=1 gives the nominal voltage", Rec(0x1C, {1, 0, 0, 0}), sdo, "48"},
      {"0x11 inverted B=0", Rec(0x11, {0, 0, 0, 0}), sdo, "48"},
      {"0x12 active-low B=1 still by v", Rec(0x12, {1, 0, 0, 0}), sdo, "48"},
      {"0x10 B=0", Rec(0x10, {0, 0, 0, 0}), sdo, "0"},
      {"0x21 -10", Rec(0x21, {0xF6, 0, 0, 0}), sdo, "-10"},
      {"0x31 255", Rec(0x31, {255, 0, 0, 0}), sdo, "24.0"},
      {"0x32", Rec(0x32, {255, 100, 0, 0}), sdo, "9.4" + kGap + "24.0"},
      {"0x41 255", Rec(0x41, {255, 0, 0, 0}), sdo, "234"},
      {"0x44", Rec(0x44, {0xE8, 0x03, 0x18, 0xFC}), sdo, "-917" + kGap + "917"},
      {"0x51 never a device name", DeviceType(5, 255), sdo, "5"},
      {"0x55", Scaled(0x55, {0xD2, 0x04, 0, 0}, 255, 9), sdo, "123.4"},
      {"0x58 nothing", Scaled(0x58, {0xD2, 0x04, 0, 0}, 255, 9), sdo, ""},
      {"0x61", Scaled(0x61, {51, 255, 0, 0}, 255, 9), sdo, "51" + kGap + "100"},
      {"0x71", Rec(0x71, {255, 0, 0, 0}), sdo, "100"},
      {"0x72", Rec(0x72, {255, 51, 0, 0}), sdo, "100" + kGap + "20"},
      {"0x81", Rec(0x81, {255, 51, 0, 0}), sdo, ""},
  };
  for (const ClassCase& c : cases) {
    ParameterRecord r = c.record;
    r.ValueText = "value";
    r.DefaultText = "default";
    // All three texts are preset so the loop proves only NumberText changes.
    r.NumberText = "stale";
    FormatTesterNumber(r, c.context);
    EXPECT_EQ(r.NumberText, c.text) << c.what;
    EXPECT_EQ(r.ValueText, "value") << c.what;
    EXPECT_EQ(r.DefaultText, "default") << c.what;
  }
}

// ---------------------------------------------------------- texts by kind

const std::string kLow = "  LOW";
// Entries keep their blanks; the expectations show leading blanks dropped and trailing ones kept,
// so kHigh shows as HIGH followed by one blank.
const std::string kHigh = "   HIGH ";
// An empty entry gives UNKNOWN, unlike the PARAM UNKNOWN of an invalid index.
const std::string kEmpty;

ParameterRecord Param(std::uint8_t kind, std::uint32_t value, std::array<std::uint8_t, 4> raw) {
  // Class 0x55 with scale 255 and unit 9, so the by-class kinds turn Raw 0x04D2 into 123.4 rpm.
  ParameterRecord r = Rec(0x55, raw, kind);
  r.Value = value;
  r.Scale = 255;
  r.Unit = 9;
  return r;
}

ParameterRecord Enum(std::uint8_t kind, std::vector<const std::string*> texts, std::uint32_t max, std::uint8_t r0,
                     std::uint8_t r1 = 0) {
  // Class 0, with R0 as the entry index and R1 as the code a remote session looks up instead of
  // EnumTexts.
  ParameterRecord r = Rec(0, {r0, r1, 0, 0}, kind);
  r.EnumTexts = std::move(texts);
  // Highest index accepted; an index above it or past the array, or a null entry, gives PARAM
  // UNKNOWN.
  r.Max = max;
  return r;
}

struct KindCase {
  const char* what;
  ParameterRecord record;
  bool isDefault;
  FormatContext context;
  std::string text;
};

// Kind 1 prints LEVEL = n from Value in SDO and from R0 remotely, and -1 when DefaultRaw is all
// ones. Kind 3 takes the low byte of Value x 10 / 255 in volts (0x1FF gives 255, so 10.0 V), and
// kind 6 does the same with 5. Kinds 4 and 9 are enumerations; remotely, a value that is not the
// default is looked up by R1 in a fixed code table where 67 still exists and 68 does not. Kinds 2,
// 5, 7 and 8 are formatted by class.
TEST(FormatParamValue, TextByKind) {
  const FormatContext sdo = Sdo();
  const FormatContext remote = Remote();
  const std::vector<const std::string*> three = {&kLow, &kHigh, &kEmpty};
  const std::vector<KindCase> cases = {
      {"kind 1 value 7", Param(1, 7, {0xC8, 0, 0, 0}), false, sdo, "LEVEL = 7"},
      {"kind 1 no default", Param(1, 7, {0xC8, 0, 0, 0}), true, sdo, "LEVEL = -1"},
      {"kind 1 remote reads R0", Param(1, 7, {0xC8, 0, 0, 0}), false, remote, "LEVEL = 200"},
      {"kind 1 default 3", WithDefault(Param(1, 7, {0, 0, 0, 0}), 3), true, sdo, "LEVEL = 3"},
      {"kind 3 255", Param(3, 255, {0, 0, 0, 0}), false, sdo, "10.0 V"},
      {"kind 3 128", Param(3, 128, {0, 0, 0, 0}), false, sdo, "5.0 V"},
      {"kind 3 low byte of the value", Param(3, 0x1FF, {0, 0, 0, 0}), false, sdo, "10.0 V"},
      {"kind 3 remote reads R0", Param(3, 0, {255, 0, 0, 0}), false, remote, "10.0 V"},
      {"kind 3 default", WithDefault(Param(3, 0, {0, 0, 0, 0}), 128), true, sdo, "5.0 V"},
      {"kind 6 255", Param(6, 255, {0, 0, 0, 0}), false, sdo, "5.0 V"},
      {"kind 4 entry 1", Enum(4, three, 2, 1), false, sdo, "HIGH "},
      {"kind 9 entry 0", Enum(9, three, 2, 0), false, sdo, "LOW"},
      {"kind 4 above Max", Enum(4, three, 2, 3), false, sdo, "PARAM UNKNOWN"},
      {"kind 4 Max beyond the array", Enum(4, three, 5, 3), false, sdo, "PARAM UNKNOWN"},
      {"kind 4 empty text", Enum(4, three, 2, 2), false, sdo, "UNKNOWN"},
      {"kind 4 no array", Enum(4, {}, 2, 0), false, sdo, "PARAM UNKNOWN"},
      {"kind 4 null entry", Enum(4, {&kLow, nullptr}, 1, 1), false, sdo, "PARAM UNKNOWN"},
      {"kind 4 default 1", WithDefault(Enum(4, three, 2, 0), 1), true, sdo, "HIGH "},
      {"kind 4 no default", Enum(4, three, 2, 0), true, sdo, "PARAM UNKNOWN"},
      {"kind 4 default, remote, from EnumTexts", WithDefault(Enum(4, three, 2, 0), 0), true, remote, "LOW"},
      {"kind 4 remote code 2", Enum(4, {}, 0, 0, 2), false, remote, "ON       "},
      {"kind 9 remote code 67", Enum(9, {}, 0, 0, 67), false, remote, "PARAM UNKNOWN  "},
      {"kind 4 remote code 68", Enum(4, three, 2, 0, 68), false, remote, "PARAM UNKNOWN"},
      {"kind 2 by class", Param(2, 0, {0xD2, 0x04, 0, 0}), false, sdo, "123.4 rpm"},
      {"kind 5 remote by class, a byte later", Param(5, 0, {0, 0x04, 0xD2, 0}), false, remote, "123.4 rpm"},
      {"kind 7 by class", Param(7, 0, {0xD2, 0x04, 0, 0}), false, sdo, "123.4 rpm"},
      {"kind 8 default by class", WithDefault(Param(8, 0, {0, 0, 0, 0}), 1234), true, sdo, "123.4 rpm"},
  };
  for (const KindCase& c : cases) {
    ParameterRecord r = c.record;
    r.ValueText = "value";
    r.DefaultText = "default";
    FormatParamValue(r, c.isDefault, c.context);
    // Only the text chosen by isDefault changes; the other must keep its preset.
    EXPECT_EQ(c.isDefault ? r.DefaultText : r.ValueText, c.text) << c.what;
    EXPECT_EQ(c.isDefault ? r.ValueText : r.DefaultText, c.isDefault ? "value" : "default") << c.what;
  }
}

// Kinds 0, 10, 200 and 255 write neither text, in either mode.
TEST(FormatParamValue, KindsWithoutTextLeaveBothTextsAlone) {
  for (int kind : {0, 10, 200, 255}) {
    for (bool isDefault : {false, true}) {
      ParameterRecord r = Param(static_cast<std::uint8_t>(kind), 7, {1, 2, 3, 4});
      r.ValueText = "value";
      r.DefaultText = "default";
      FormatParamValue(r, isDefault, Sdo());
      EXPECT_EQ(r.ValueText, "value") << kind;
      EXPECT_EQ(r.DefaultText, "default") << kind;
    }
  }
}

// -------------------------------------------------- the installed context

class ContextSourceTest : public ::testing::Test {
 protected:
  // CurrentFormatContext is a global, so each test saves it and restores it afterwards to keep an
  // installed source from reaching later tests.
  void SetUp() override { saved_ = CurrentFormatContext; }
  void TearDown() override { CurrentFormatContext = saved_; }

 private:
  FormatContextSource saved_ = nullptr;
};

// The forms without a context ask the installed source: with Remote() installed, kind 1 reads R0
// (200) and voltage uses the scale of 24.
TEST_F(ContextSourceTest, TwoArgumentFormsUseTheInstalledSource) {
  CurrentFormatContext = [] { return Remote(); };
  ParameterRecord level = Param(1, 7, {0xC8, 0, 0, 0});
  FormatParamValue(level, false);
  EXPECT_EQ(level.ValueText, "LEVEL = 200");

  ParameterRecord volts = Rec(0x31, {255, 0, 0, 0});
  FormatTesterValue(volts, false);
  EXPECT_EQ(volts.ValueText, "24.0 V");
  FormatTesterNumber(volts);
  EXPECT_EQ(volts.NumberText, "24.0");
}

// The built-in source behaves as SDO, taking 7 from Value, and has zero ratings, so the voltage
// scale and the reading come out 0.
TEST_F(ContextSourceTest, DefaultSourceIsSdoWithoutRatings) {
  ParameterRecord level = Param(1, 7, {0xC8, 0, 0, 0});
  FormatParamValue(level, false);
  EXPECT_EQ(level.ValueText, "LEVEL = 7");
  ParameterRecord volts = Rec(0x31, {255, 0, 0, 0});
  FormatTesterValue(volts, false);
  EXPECT_EQ(volts.ValueText, "0.0 V");
}

}  // namespace
