#pragma once
// The one way numbers are read from text: files, configuration rows, protocol
// texts and command lines. Formats differ only in what they allow, which the
// caller states in a NumberRules; the digit loop, the range check and the
// rule that nothing may follow the digits are the same everywhere. Qt-free.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

struct NumberRules {
  std::int64_t min = 0;
  std::int64_t max = 0xFFFFFFFF;
  bool leadingBlanks = false;  // blanks before the number
  bool sign = false;           // "+" or "-" before the digits
  bool zeroXHex = false;       // "0x" or "0X" and hexadecimal digits
  bool dollarHex = false;      // "$" and hexadecimal digits
  bool xHex = false;           // "x" or "X" and hexadecimal digits
  bool hexOnly = false;        // hexadecimal digits without a prefix
  // Most digits after the prefix (0: any number of digits).
  std::size_t maxDigits = 0;
};

// The program's files: blanks, a sign, decimal or "$", "x", "0x" and
// hexadecimal; a signed 32-bit value.
inline constexpr NumberRules kFileIntRules{INT32_MIN, INT32_MAX, true, true, true, true, true, false, 0};
// Identifiers, keys and the simulator's values: decimal or "0x" and
// hexadecimal, no sign, at most ten digits, up to 32 bits unsigned.
inline constexpr NumberRules kUnsignedRules{0, 0xFFFFFFFF, false, false, true, false, false, false, 10};
// Vendor settings rows: decimal or "0x" hexadecimal, an optional minus
// (a 32-bit value either way), blanks allowed before.
inline constexpr NumberRules kSettingRules{-0x80000000LL, 0xFFFFFFFF, true, true, true, false, false, false, 0};

// The value of `text` under `rules`; none when anything is out of place
// (an empty text, a stray character, too many digits, a value out of range).
std::optional<std::int64_t> ParseNumber(std::string_view text, const NumberRules& rules);

// The common cases.
std::optional<std::int32_t> ParseFileInt(std::string_view text);
std::optional<std::uint32_t> ParseUnsigned(std::string_view text, std::uint32_t max = 0xFFFFFFFFu);

// Value of one hexadecimal digit of either case; none for any other character.
std::optional<std::uint8_t> HexDigit(char c);

// The first four characters of `text` as a 16-bit word, the first one the
// most significant; a character that is no hexadecimal digit counts 0, and so
// does a character the text does not have.
std::uint16_t Hex4ToWord(std::string_view text);
// Exactly four hexadecimal digits of either case and nothing else.
std::optional<std::uint16_t> StrictHex4ToWord(std::string_view text);
// The low 16 bits as four upper-case hexadecimal digits.
std::string WordToHex4(std::uint32_t value);

}  // namespace foundation
