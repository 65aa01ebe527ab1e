/*
 * Writes values as upper-case hexadecimal digits onto the end of a text, and reads bytes and
 * packed names back from 1-based positions. When it reads, missing characters and characters that
 * are not hex digits count as 0. A packed name takes three bytes for each four characters. Each
 * byte gives its low 6 bits as one character code, and its top 2 bits go into one more code.
 */
#include "core/remote/remote_hex.h"

#include "foundation/numbers.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void AppendDigits(std::string& text, std::uint32_t value, int digits) {
  // Digits come out from the highest nibble down. For example, digits 2 with value 0x3C uses
  // shifts 4 then 0 and writes "3C".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
}

std::uint8_t ByteAt(const std::string& text, std::size_t index) {
  return index < text.size() ? static_cast<std::uint8_t>(text[index]) : 0;
}

// A 6-bit code as a character: 60 and 61 stand for "Y" and "Z".
char CodeChar(std::uint8_t code) {
  if (code == 60) return 'Y';
  if (code == 61) return 'Z';
  return static_cast<char>(code + 31);
}

}  // namespace

void AppendHexByte(std::string& text, std::uint32_t value) { AppendDigits(text, value & 0xFF, 2); }

void AppendHexWord(std::string& text, std::uint32_t value) { text += foundation::WordToHex4(value); }

void AppendHexDword(std::string& text, std::uint32_t value) { AppendDigits(text, value, 8); }

std::uint8_t HexDigitValue(char c) { return foundation::HexDigit(c).value_or(0); }

std::uint8_t HexByteAt(const std::string& text, std::int32_t position) {
  // Position 1 needs at least two characters. With "3C" at position 1, the high digit is at index
  // 0 and the result is 0x3C.
  if (position < 1 || text.size() < static_cast<std::size_t>(position) + 1) return 0;
  const std::size_t high = static_cast<std::size_t>(position) - 1;
  return static_cast<std::uint8_t>(HexDigitValue(text[high]) << 4 | HexDigitValue(text[high + 1]));
}

std::string UnpackName6(const std::string& text, std::int32_t position) {
  std::string name;
  name.reserve(18);
  // A position below 1 starts past the end, so every byte reads as 0 and the name comes out
  // blank-padded codes of 0.
  const std::size_t start = position < 1 ? text.size() : static_cast<std::size_t>(position) - 1;
  for (std::size_t group = 0; group < 4; ++group) {
    const std::size_t at = start + 3 * group;
    const std::uint8_t a = ByteAt(text, at), b = ByteAt(text, at + 1), c = ByteAt(text, at + 2);
    // The group's extra code comes first. Bytes 0x81, 0x40 and 0xC0 have top bits 2, 1 and 3,
    // which give (2<<4)|(1<<2)|3 = 39.
    name += CodeChar(static_cast<std::uint8_t>((a >> 6) << 4 | (b >> 6) << 2 | (c >> 6)));
    for (std::uint8_t byte : {a, b, c}) name += CodeChar(byte & 0x3F);
  }
  name += "  ";
  return name;
}
