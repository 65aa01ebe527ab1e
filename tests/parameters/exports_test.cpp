// The text rules of the print and the extended exports.

#include <gtest/gtest.h>

#include "parameters/exports.h"

namespace exports_test {

TEST(Exports, SignAndSizeByValueClass) {
  struct Case {
    std::uint8_t cls;
    bool isSigned;
    int bytes;
  } cases[] = {{0x10, false, 0}, {0x23, true, 1},  {0x33, true, 1},  {0x35, false, 1}, {0x44, true, 1},
               {0x52, true, 1},  {0x51, false, 1}, {0x53, false, 2}, {0x64, true, 2},  {0x74, true, 1},
               {0x80, false, 2}, {0x00, false, 2}};
  for (const Case& c : cases) {
    // Each case checks sign and byte size together from the class alone; for example, 0x51 is
    // unsigned, 0x52 is signed and 0x00 counts as two bytes.
    EXPECT_EQ(IsSignedValue(c.cls), c.isSigned) << int(c.cls);
    EXPECT_EQ(ValueByteCount(c.cls), c.bytes) << int(c.cls);
  }
}

TEST(Exports, PrintRowsAndHtmlCells) {
  // A 15-character name: six blanks, the value from column 22.
  EXPECT_EQ(PrintListRow("ACCELERATION TM", "2.5 s"), "ACCELERATION TM      2.5 s");
  EXPECT_EQ(PrintListRow("A NAME LONGER THAN 21 CHARS", "1"), "A NAME LONGER THAN 21 CHARS1");
  // The literal is split so that "C" is not read as part of the hex escape. The degree byte
  // becomes a blank, and " degree" is added after the unit.
  EXPECT_EQ(PrintListRow("TEMP", "25 \xB0" "C"), "TEMP                 25  C degree");
  EXPECT_EQ(PrintListRow("SPEED", "10 rpm"), "SPEED                10 rpm");
  // All five of < > & " and ' are replaced by entities.
  EXPECT_EQ(HtmlEscape("<b>\"A&B\" 'x'</b>"), "&lt;b&gt;&quot;A&amp;B&quot; &#39;x&#39;&lt;/b&gt;");
}

}  // namespace exports_test
