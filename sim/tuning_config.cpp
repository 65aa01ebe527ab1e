#include "sim/tuning_config.h"

#include <set>
#include <string_view>

#include "sim/text_values.h"

namespace sim {

namespace {

// Words split at blanks and commas.
std::vector<std::string> ListWords(const std::string& text) {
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

template <typename T>
bool TuningNumber(const std::string& text, T& out, std::uint32_t min, std::uint32_t max) {
  const std::optional<std::uint32_t> v = ParseUnsigned(text, max);
  if (!v || *v < min) return false;
  out = static_cast<T>(*v);
  return true;
}

std::string RangeText(std::uint32_t min, std::uint32_t max) {
  return "expected a number from " + std::to_string(min) + " to " + std::to_string(max);
}

bool ReadYesNo(const std::string& text, bool& out) {
  const std::optional<bool> v = ParseYesNo(text);
  if (v) out = *v;
  return v.has_value();
}

}  // namespace

std::string ReadTuningSection(const std::vector<ConfigRow>& rows, TuningSim& into, int* line) {
  std::set<std::string> seen;
  for (const ConfigRow& row : rows) {
    if (line) *line = row.line;
    if (row.key != "result" && !seen.insert(row.key).second) return "key \"" + row.key + "\" appears twice in [tuning]";
    std::string why;
    if (row.key == "release") {
      if (!TuningNumber(row.value, into.release, 0, 255)) why = RangeText(0, 255);
    } else if (row.key == "motor" || row.key == "sensor" || row.key == "torque") {
      bool& flag = row.key == "motor" ? into.motor : row.key == "sensor" ? into.sensor : into.torque;
      if (!ReadYesNo(row.value, flag)) why = "expected yes or no";
    } else if (row.key == "two_byte_replies") {
      if (!ReadYesNo(row.value, into.twoByteReplies)) why = "expected yes or no";
    } else if (row.key == "states") {
      into.states.clear();
      for (const std::string& word : ListWords(row.value)) {
        std::uint8_t state = 0;
        if (!TuningNumber(word, state, 0, 255)) return "states: expected states 0-255";
        into.states.push_back(state);
      }
      if (into.states.empty() || into.states.size() > 64) why = "expected 1 to 64 states";
    } else if (row.key == "step_ms") {
      if (!TuningNumber(row.value, into.stepMs, 1, 600000)) why = RangeText(1, 600000);
    } else if (row.key == "pid_samples") {
      if (!TuningNumber(row.value, into.pidSamples, 0, 0xFFFF)) why = RangeText(0, 0xFFFF);
    } else if (row.key == "channels") {
      if (!TuningNumber(row.value, into.channels, 0, 255)) why = RangeText(0, 255);
    } else if (row.key == "result") {
      const std::vector<std::string> words = ListWords(row.value);
      std::uint8_t sub = 0;
      std::uint16_t a = 0, b = 0;
      if (words.size() != 3 || !TuningNumber(words[0], sub, 1, 255) || !TuningNumber(words[1], a, 0, 0xFFFF) ||
          !TuningNumber(words[2], b, 0, 0xFFFF))
        why = "expected SUB A B (16-bit values)";
      else
        into.results[sub] = {a, b};
    } else {
      return "unknown key \"" + row.key + "\" in [tuning]";
    }
    if (!why.empty()) return row.key + ": " + why;
  }
  return {};
}

}  // namespace sim
