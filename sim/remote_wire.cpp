/*
 * Writes and reads hexadecimal byte pairs and packs 16 characters into 12 bytes: per group of
 * four, three bytes hold the last three characters' codes in their low six bits and the first
 * one's code, two bits each, in their top bits.
 */
#include "sim/remote_wire.h"

namespace sim::remote_wire {

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Maps a character to a six-bit code, lower case as upper: space gives 1, "X" gives 57, and
// anything unmapped gives the code of "?", 32.
std::uint8_t CodeOf(char ch) {
  const char c = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
  if (c == 'Y') return 60;
  if (c == 'Z') return 61;
  if (c >= 32 && c <= 88) return static_cast<std::uint8_t>(c - 31);
  if (c == ']' || c == '^') return static_cast<std::uint8_t>(c - 31);
  return '?' - 31;
}

}  // namespace

void Hex(std::string& text, std::uint32_t byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  text += kDigits[(byte >> 4) & 0xF];
  text += kDigits[byte & 0xF];
}

int HexAt(const std::string& text, std::size_t at) {
  if (at + 1 >= text.size()) return -1;
  const int high = DigitValue(text[at]), low = DigitValue(text[at + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

std::string PackName16(const std::string& text) {
  std::string name = text.substr(0, 16);
  name.resize(16, ' ');
  std::string packed;
  for (std::size_t group = 0; group < 4; ++group) {
    const std::uint8_t first = CodeOf(name[4 * group]);
    for (int k = 0; k < 3; ++k) {
      // Shifts of 4, 2 and 0 put bits 5-4 of the first code on the group's first byte and bits 1-0
      // on its third.
      const std::uint8_t top = static_cast<std::uint8_t>((first >> (4 - 2 * k)) & 3);
      packed += static_cast<char>(top << 6 | CodeOf(name[4 * group + 1 + static_cast<std::size_t>(k)]));
    }
  }
  return packed;
}

}  // namespace sim::remote_wire
