/*
 * Converts between single-byte code page 1252 strings and QString. The tests check that all 256
 * byte values survive a round trip, that sample bytes map to fixed code points and back, and that
 * a character outside the code page becomes '?'.
 */
#include "platform/ui/cp1252.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp1252, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(char(b));
  const QString wide = ui::ToQString(all);
  ASSERT_EQ(wide.size(), 256);
  EXPECT_EQ(ui::FromQString(wide), all);
}

TEST(Cp1252, MapsTheWindowsCharacters) {
  struct Case {
    unsigned char byte;
    char16_t unicode;
  } cases[] = {{0x80, 0x20AC}, {0x8A, 0x0160}, {0x96, 0x2013}, {0x9F, 0x0178},
               {0xE9, 0x00E9}, {0x81, 0x0081}, {0x9D, 0x009D}, {'A', u'A'}};
  for (const auto& c : cases) {
    const QString q = ui::ToQString(std::string(1, char(c.byte)));
    // Streaming the byte names the failing case.
    EXPECT_EQ(q.at(0).unicode(), c.unicode) << int(c.byte);
    EXPECT_EQ(ui::FromQString(QString(QChar(c.unicode))), std::string(1, char(c.byte))) << int(c.byte);
  }
}

TEST(Cp1252, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  EXPECT_EQ(ui::FromQString(QString::fromUtf8("a\xE4\xB8\xAD" "b")), "a?b");
}

}  // namespace
