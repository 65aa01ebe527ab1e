#include "foundation/menu_position.h"

#include <gtest/gtest.h>

TEST(PosMenu, MapsMenuCodesToTabs) {
  struct Case {
    std::uint8_t code;
    int tab;
  };
  const Case cases[] = {
      {0x00, 0}, {0x01, 1}, {0x02, 2}, {0x03, 3}, {0x83, 4}, {0x81, 5}, {0x80, 0}, {0x82, 0},
      {0x04, 0},   // bits 0x7C: (1) - 1 = 0
      {0x08, 1},   // 2 - 1
      {0x3C, 14},  // 15 - 1
      {0x40, 0},   // 16 - 1 = 15 lies past the tabs
      {0x7C, 0},   // 31 - 1
      {0xFF, 0},   // 63 - 1
      {0x0B, 1},   // the low bits do not matter once a bit of 0x7C is set
  };
  for (const Case& c : cases) EXPECT_EQ(PosMenu(c.code), c.tab) << int(c.code);
}
