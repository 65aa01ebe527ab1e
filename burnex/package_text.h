#pragma once
// Section lookup and line readers of the firmware package (".q47"): a text of
// bracketed sections, lines ended by line feed (a carriage return before it
// belongs to the line), "//" starting a comment. Qt-free.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace burnex {

inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
inline constexpr std::size_t kMaxHeaderChars = 95;

// Scans `text` from `start` for a header "[...]" (skipping "//" comments up to
// their line end) and compares it with `name` exactly. Equal: the offset of
// the line after the header. Different: kNotFound unless `keepSearching`, in
// which case the scan goes on after it. The end of the text gives kNotFound.
std::size_t FindSection(std::string_view text, std::string_view name, std::size_t start, bool keepSearching);

// One line read inside a section. Column 0 of `kept` is the line's first
// non-blank character.
struct ConfigLine {
  std::string kept;      // the kept text, then the character that ended it
  std::size_t count = 0; // characters kept before that ending
  bool atEnd = false;    // no line was left to read
};

// Skips lines that begin with "//", then leading blanks; keeps the text up to
// the first blank or "//" (counted), or with `wholeLine` the rest of the line
// up to "//" including inner blanks. A carriage return is an ordinary
// character. `pos` moves past the line's line feed.
ConfigLine ReadConfigLine(std::string_view text, std::size_t& pos, bool wholeLine = false);

}  // namespace burnex
