#pragma once
// Small parsers for the simulator's own files and command line: unsigned
// numbers in decimal or with "0x", and yes/no. Qt-free.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/numbers.h"

namespace sim {

// Decimal digits, or "0x" and hexadecimal digits; nothing else, at most `max`.
using foundation::ParseUnsigned;
// "yes"/"no" (also "1"/"0", "true"/"false", "on"/"off").
std::optional<bool> ParseYesNo(std::string_view text);
std::string_view Trim(std::string_view text);

// Words separated by blanks; a double-quoted part keeps its blanks.
std::vector<std::string> QuotedWords(std::string_view text);
// Words split at blanks and commas.
std::vector<std::string> ListWords(std::string_view text);
// "expected a number from MIN to MAX".
std::string RangeText(std::uint32_t min, std::uint32_t max);

// A number from `min` to `max` into `out`; `out` is left alone otherwise.
template <typename T>
bool NumberIn(const std::string& text, T& out, std::uint32_t min, std::uint32_t max) {
  const std::optional<std::uint32_t> v = ParseUnsigned(text, max);
  if (!v || *v < min) return false;
  out = static_cast<T>(*v);
  return true;
}

}  // namespace sim
