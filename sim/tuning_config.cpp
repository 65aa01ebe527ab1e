/*
 * Reads the rows of a [tuning] section into a TuningSim, one row at a time in order, and stops at
 * the first bad row with its reason while *line holds that row's line. Values read before the
 * failure stay written into `into`.
 */
#include "sim/tuning_config.h"

#include <set>
#include <string_view>

#include "sim/text_values.h"

namespace sim {

namespace {

// Leaves `out` unchanged when the text is neither yes nor no.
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
    // "result" is exempt from the duplicate check because each row sets one sub-index; a second
    // row with the same SUB overwrites the first.
    if (row.key != "result" && !seen.insert(row.key).second) return "key \"" + row.key + "\" appears twice in [tuning]";
    std::string why;
    if (row.key == "release") {
      if (!NumberIn(row.value, into.release, 0, 255)) why = RangeText(0, 255);
    } else if (row.key == "motor" || row.key == "sensor" || row.key == "torque") {
      bool& flag = row.key == "motor" ? into.motor : row.key == "sensor" ? into.sensor : into.torque;
      if (!ReadYesNo(row.value, flag)) why = "expected yes or no";
    } else if (row.key == "two_byte_replies") {
      if (!ReadYesNo(row.value, into.twoByteReplies)) why = "expected yes or no";
    } else if (row.key == "states") {
      // The defaults are cleared first, so a bad word leaves the list partly filled.
      into.states.clear();
      for (const std::string& word : ListWords(row.value)) {
        std::uint8_t state = 0;
        // Returns its own message rather than going through `why`, so no "states: " prefix is
        // added twice.
        if (!NumberIn(word, state, 0, 255)) return "states: expected states 0-255";
        into.states.push_back(state);
      }
      if (into.states.empty() || into.states.size() > 64) why = "expected 1 to 64 states";
    } else if (row.key == "step_ms") {
      if (!NumberIn(row.value, into.stepMs, 1, 600000)) why = RangeText(1, 600000);
    } else if (row.key == "pid_samples") {
      if (!NumberIn(row.value, into.pidSamples, 0, 0xFFFF)) why = RangeText(0, 0xFFFF);
    } else if (row.key == "channels") {
      if (!NumberIn(row.value, into.channels, 0, 255)) why = RangeText(0, 255);
    } else if (row.key == "result") {
      const std::vector<std::string> words = ListWords(row.value);
      std::uint8_t sub = 0;
      std::uint16_t a = 0, b = 0;
      // SUB 0 is refused (1-255); A and B must each fit in 16 bits.
      if (words.size() != 3 || !NumberIn(words[0], sub, 1, 255) || !NumberIn(words[1], a, 0, 0xFFFF) ||
          !NumberIn(words[2], b, 0, 0xFFFF))
        why = "expected SUB A B (16-bit values)";
      else
        into.results[sub] = {a, b};
    } else {
      return "unknown key \"" + row.key + "\" in [tuning]";
    }
    if (!why.empty()) return row.key + ": " + why;
  }
  // Empty means success; *line then holds the last row's line, or stays untouched when there are
  // no rows.
  return {};
}

}  // namespace sim
