#pragma once
// A profile data file of the tests' own, written by hand in the file's
// format: made-up codes, passwords and keys (never the shipped ones). Rows 3,
// 23 and 27 are spelled out; the other profiles differ only by their number.

#include <string>

namespace test {

// The values the tests check against.
inline constexpr const char* kFixtureDefaultPassword = "DFLT9X";
inline constexpr const char* kFixtureStartName = "TESTCO";
inline constexpr const char* kFixtureStartPassword4 = "FOURTH4";
inline constexpr unsigned kFixtureStartRequestId = 0x701;

inline std::string ProfileFixtureFile() {
  std::string file =
      "* Test profiles: every value is made up.\r\n"
      "[Codes]\r\n"
      "MakerCode=MKRABC\r\n"
      "TuningCode=TUNEQ\r\n"
      "ServiceCode=SVC77\r\n"
      "DefaultPassword=DFLT9X\r\n"
      "MoveMarker=0x0A1B2C3D\r\n"
      "AccessWord=T3ST\r\n"
      "[Profiles]\r\n"
      "; name;request id;reply id;texts 0-1,2,3,4;not-available byte;user password (0/1);passwords 2,3,4;special;"
      "keys 0-5;download password;initial level\r\n";
  for (int row = 0; row < 28; ++row) {
    const std::string n = (row < 10 ? "0" : "") + std::to_string(row);
    if (row == 3)
      file += "ROWTHREE;0x603;0x604;L03;A03;B03;C03;0xFF;1;NONE;THREE03;FOUR03;SPEC03;"
              "0x00000000;0x11111111;0x22222222;0x33333333;0x44444444;0x00000000;NONE;0\r\n";
    else if (row == 23)
      file += "ROWTWENTYTHREE;0x623;0x624;L23;A23;B23;C23;0xEE;0;TWO23;THREE23;FOUR23;NONE;"
              "0x00000000;0x0000AAAA;0x0000BBBB;0x0000CCCC;0x0000DDDD;0x00000000;DL23;0\r\n";
    else if (row == 27)
      file += "TESTCO;0x701;0x702;LOGIN;LEVEL2;LEVEL3;LEVEL4;0xEE;1;SECOND2;THIRD3;FOURTH4;NONE;"
              "0x00000000;0x01010101;0x02020202;0x03030303;0x04040404;0x05050505;DLOAD27;1\r\n";
    else
      file += "CUSTOMER" + n + ";0x6" + n + ";0x7" + n + ";L" + n + ";A" + n + ";B" + n + ";C" + n +
              ";0xFF;1;PWA" + n + ";PWB" + n + ";PWC" + n + ";NONE;" +
              "0x00000000;0x000000" + n + ";0x000001" + n + ";0x000002" + n + ";0x000003" + n +
              ";0x00000000;NONE;0\r\n";
  }
  file += "[Access]\r\n";
  for (int row = 0; row < 28; ++row) file += "3;4;2;3;3;3;2;0x31;3;4;4;4;0x21;0x31;0x31;0x41;0;4;2;0;0;0;2;1\r\n";
  file += "[Stop]\r\n";
  return file;
}

}  // namespace test
