#pragma once
// The one reader of fixed-width hexadecimal fields, shared by the flash
// configuration, firmware package and Intel HEX readers, and the blank that
// separates fields. Qt-free.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace burnex {

// Reads `digits` characters of `text` from `column`; each must be 0-9 or A-F
// (upper case), else the result is false and `value` keeps what it held.
// A field that runs past the end of `text` fails the same way. Counts of
// 2, 4 and 8 give the value, most significant digit first; any other count
// gives 0 (once every character was a digit).
bool ParseHexField(std::string_view text, std::size_t column, std::size_t digits, std::uint32_t& value);

// What separates the fields of configuration and package lines.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace burnex
