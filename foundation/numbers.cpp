/*
 * Reads numbers from text under a caller's NumberRules and converts between 16-bit words and four
 * hexadecimal digits. ParseNumber skips the allowed blanks and sign, picks the base from a prefix,
 * then takes every remaining character as a digit, so any trailing character fails. ParseFileInt
 * and ParseUnsigned only fill in rules and narrow the result. HexDigit serves both the digit loop
 * and the word conversions.
 */
#include "foundation/numbers.h"

namespace foundation {

std::optional<std::int64_t> ParseNumber(std::string_view text, const NumberRules& rules) {
  std::size_t i = 0;
  if (rules.leadingBlanks)
    while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (rules.sign && i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = rules.hexOnly;
  // The "0x" test comes before "$" and "x", and needs two characters, so a lone "0" stays decimal;
  // with hexOnly no prefix is looked for.
  if (!hex && rules.zeroXHex && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (!hex && rules.dollarHex && i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (!hex && rules.xHex && i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  }
  // Digits are counted after the prefix, so "0x" or "-" alone leaves zero digits and gives none.
  const std::size_t digits = text.size() - i;
  if (digits == 0 || (rules.maxDigits != 0 && digits > rules.maxDigits)) return std::nullopt;
  // Beyond any 32-bit limit and far from overflowing 64 bits.
  constexpr std::uint64_t kCeiling = std::uint64_t{1} << 40;
  const std::uint64_t base = hex ? 16 : 10;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const std::optional<std::uint8_t> digit = HexDigit(text[i]);
    // HexDigit also accepts A-F, so in decimal the base test rejects them: 'A' is 10, not below
    // 10.
    if (!digit || *digit >= base) return std::nullopt;
    magnitude = magnitude * base + *digit;
    // Checked after every step, so the next multiply starts from at most 2^40 and 2^40 * 16 still
    // fits in 64 bits.
    if (magnitude > kCeiling) return std::nullopt;
  }
  const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  // The sign is applied before the range test: "-5" passes kFileIntRules but fails any rules with
  // min 0.
  if (value < rules.min || value > rules.max) return std::nullopt;
  return value;
}

std::optional<std::int32_t> ParseFileInt(std::string_view text) {
  const std::optional<std::int64_t> value = ParseNumber(text, kFileIntRules);
  if (!value) return std::nullopt;
  // kFileIntRules limits the value to the signed 32-bit range, so the cast keeps it unchanged.
  return static_cast<std::int32_t>(*value);
}

std::optional<std::uint32_t> ParseUnsigned(std::string_view text, std::uint32_t max) {
  NumberRules rules = kUnsignedRules;
  rules.max = max;
  const std::optional<std::int64_t> value = ParseNumber(text, rules);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint8_t> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

std::uint16_t Hex4ToWord(std::string_view text) {
  std::uint16_t word = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Missing or non-hexadecimal characters count as 0, so "12" gives 0x1200 and "1G34" gives
    // 0x1034.
    const std::uint8_t digit = i < text.size() ? HexDigit(text[i]).value_or(0) : 0;
    word = static_cast<std::uint16_t>(word << 4 | digit);
  }
  return word;
}

std::optional<std::uint16_t> StrictHex4ToWord(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  for (char c : text)
    if (!HexDigit(c)) return std::nullopt;
  return Hex4ToWord(text);
}

std::string WordToHex4(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  // Only the low 16 bits are used: 0x12345 gives "2345".
  for (int i = 0; i < 4; ++i) text[static_cast<std::size_t>(i)] = kDigits[(value >> (12 - 4 * i)) & 0xF];
  return text;
}

}  // namespace foundation
