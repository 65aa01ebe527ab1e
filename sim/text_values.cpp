/*
 * Small text helpers for the simulator's files and command line; only ParseYesNo can report that
 * its input is not understood.
 */
#include "sim/text_values.h"

namespace sim {

// Matching is exact and case-sensitive without trimming, so "Yes" or " yes" give no value.
std::optional<bool> ParseYesNo(std::string_view text) {
  if (text == "yes" || text == "1" || text == "true" || text == "on") return true;
  if (text == "no" || text == "0" || text == "false" || text == "off") return false;
  return std::nullopt;
}

// Carriage return is dropped only at the end, so a line read with a CRLF ending comes out clean.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Quote marks toggle quoting and are dropped, so a"b c"d gives the single word "ab cd"; an
// unclosed quote keeps the rest as one word, and "" alone gives no word.
std::vector<std::string> QuotedWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    word += c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Runs of separators give no empty words: "a, ,b" gives a and b.
std::vector<std::string> ListWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::string RangeText(std::uint32_t min, std::uint32_t max) {
  return "expected a number from " + std::to_string(min) + " to " + std::to_string(max);
}

}  // namespace sim
