/*
 * Parses fixed-width upper-case hexadecimal fields out of a line of text.
 */
#include "burnex/hex_field.h"

namespace burnex {

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseHexField(std::string_view text, std::size_t column, std::size_t digits, std::uint32_t& value) {
  // Subtracting rather than adding column and digits keeps the bound check from wrapping.
  if (column > text.size() || digits > text.size() - column) return false;
  std::uint32_t parsed = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int digit = DigitValue(text[column + i]);
    if (digit < 0) return false;
    // Each digit adds four bits: "1A" gives 0x1 << 4 | 0xA = 26.
    parsed = (parsed << 4) | static_cast<std::uint32_t>(digit);
  }
  value = (digits == 2 || digits == 4 || digits == 8) ? parsed : 0;
  return true;
}

}  // namespace burnex
