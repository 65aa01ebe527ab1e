/*
 * Finds bracketed section headers and reads the one-token or whole-line entries inside them,
 * skipping "//" comment lines in both cases.
 */
#include "burnex/package_text.h"

#include <algorithm>

#include "burnex/hex_field.h"

namespace burnex {

namespace {

bool CommentAt(std::string_view text, std::size_t pos) {
  return pos + 1 < text.size() && text[pos] == '/' && text[pos + 1] == '/';
}

std::size_t LineEnd(std::string_view text, std::size_t pos) {
  const std::size_t lf = text.find('\n', pos);
  return lf == std::string_view::npos ? text.size() : lf;
}

std::size_t AfterLine(std::string_view text, std::size_t pos) {
  const std::size_t end = LineEnd(text, pos);
  return end < text.size() ? end + 1 : end;
}

}  // namespace

std::size_t FindSection(std::string_view text, std::string_view name, std::size_t start, bool keepSearching) {
  // Linear in the text: each line's end is found once, and a header's "]" is
  // looked for only within the header's greatest length.
  std::size_t pos = start;
  // lineEnd is the end of the line holding pos. It is refreshed only once pos passes it, so each
  // line is searched for its line feed once.
  std::size_t lineEnd = pos < text.size() ? LineEnd(text, pos) : text.size();
  while (pos < text.size()) {
    if (pos > lineEnd) lineEnd = LineEnd(text, pos);
    if (CommentAt(text, pos)) {
      // Jumping to the line feed rather than past it lets the next pass refresh lineEnd.
      pos = lineEnd;
      continue;
    }
    if (text[pos] != '[') {
      ++pos;
      continue;
    }
    // A header runs to its "]" on the same line, at most kMaxHeaderChars long.
    const std::size_t reach = std::min(lineEnd, pos + kMaxHeaderChars);
    // For example, a "[" at offset 10 needs its "]" before offset 105 and before the line feed, or
    // it is not a header.
    const std::size_t close = text.substr(0, reach).find(']', pos);
    const bool complete = close != std::string_view::npos;
    // Anything after the "]" on the header line is skipped.
    if (complete && text.substr(pos, close - pos + 1) == name) return AfterLine(text, close);
    if (!keepSearching) return kNotFound;
    // An unclosed "[" moves the scan on by only one character, so a later header on the same line
    // is still found.
    pos = complete ? close + 1 : pos + 1;
  }
  return kNotFound;
}

ConfigLine ReadConfigLine(std::string_view text, std::size_t& pos, bool wholeLine) {
  ConfigLine line;
  while (pos < text.size() && CommentAt(text, pos)) pos = AfterLine(text, pos);
  if (pos >= text.size()) {
    line.atEnd = true;
    return line;
  }
  const std::size_t end = LineEnd(text, pos);
  std::size_t i = pos;
  while (i < end && IsBlank(text[i])) ++i;
  const std::size_t first = i;
  while (i < end && !CommentAt(text, i) && (wholeLine || !IsBlank(text[i]))) ++i;
  line.count = i - first;
  line.kept.assign(text.substr(first, line.count));
  // A line that runs to its end keeps no ending character.
  if (i < end) line.kept.push_back(text[i]);
  pos = end < text.size() ? end + 1 : end;
  return line;
}

}  // namespace burnex
