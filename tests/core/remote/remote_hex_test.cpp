// The hexadecimal texts of the remote protocol, with values worked by hand.

#include <gtest/gtest.h>

#include "core/remote/remote_hex.h"

namespace {

TEST(RemoteHex, AppendWritesUpperCaseDigitsMostSignificantFirst) {
  struct Case {
    void (*append)(std::string&, std::uint32_t);
    std::uint32_t value;
    const char* text;
  } cases[] = {
      {&AppendHexByte, 0, "00"},          {&AppendHexByte, 1, "01"},
      {&AppendHexByte, 0x7F, "7F"},       {&AppendHexByte, 255, "FF"},
      {&AppendHexByte, 300, "2C"},  // entry 300: only its low byte
      {&AppendHexWord, 0xABC, "0ABC"},    {&AppendHexWord, 0x12345, "2345"},
      {&AppendHexDword, 1, "00000001"},   {&AppendHexDword, 0xDEADBEEF, "DEADBEEF"},
  };
  for (const Case& c : cases) {
    std::string text = "x";
    c.append(text, c.value);
    EXPECT_EQ(text, std::string("x") + c.text) << c.value;
  }
}

TEST(RemoteHex, HexByteAtReadsTwoDigitsAndZeroPastTheEnd) {
  struct Case {
    const char* text;
    std::int32_t position;
    int value;
  } cases[] = {
      {"7f", 1, 127}, {"7F", 1, 127}, {"G1", 1, 1},   {"1G", 1, 16},   {"ab12", 3, 0x12},
      {"ab12", 4, 0}, {"7", 1, 0},    {"", 1, 0},     {"ab12", 0, 0},  {"ab12", -5, 0},
      {"zz", 1, 0},   {"0A", 1, 10},  {"ab12", 2, 0xB1},
  };
  for (const Case& c : cases) EXPECT_EQ(HexByteAt(c.text, c.position), c.value) << c.text << " at " << c.position;
}

TEST(RemoteHex, UnpackName6TakesGroupsOfThreeBytes) {
  // "A" is code 34 (10 00 10), "B" 35, " " 1, "C" 36: 0xA3 0x01 0xA4.
  // "Z" is code 61 (11 11 01), "Y" 60: 0xFC 0xFD 0x41 give "ZYZ ".
  // Bytes past the end read as 0, code 0: character 31.
  const std::string packed = "\xA3\x01\xA4\xFC\xFD\x41";
  const std::string filler(8, '\x1F');
  EXPECT_EQ(UnpackName6(packed, 1), "AB CZYZ " + filler + "  ");
  EXPECT_EQ(UnpackName6("xx" + packed, 3), "AB CZYZ " + filler + "  ");
  // Codes 58 and 59 are "Y" and "Z" as well.
  EXPECT_EQ(UnpackName6(std::string("\x3A\x3B\x01", 3), 1).substr(0, 4), "\x1FYZ ");
  EXPECT_EQ(UnpackName6("", 1), std::string(16, '\x1F') + "  ");
  EXPECT_EQ(UnpackName6(packed, 400).size(), 18u);
  EXPECT_EQ(UnpackName6(packed, 0).size(), 18u);
}

}  // namespace
