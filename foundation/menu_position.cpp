/*
 * Maps a menu code to a parameter tab index 0-14.
 */
#include "foundation/menu_position.h"

int PosMenu(std::uint8_t code) {
  if (code & 0x7C) {
    // For example, 0x0C gives 3-1=2, while 0x44 gives 16, which is out of range, so 0.
    const int index = (code >> 2) - 1;
    return index >= 0 && index <= 14 ? index : 0;
  }
  switch (code & 0x83) {
    case 0x01: return 1;
    case 0x02: return 2;
    case 0x03: return 3;
    case 0x83: return 4;
    case 0x81: return 5;
    default: return 0;
  }
}
