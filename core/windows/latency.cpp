/*
 * Holds the global LatencySetting plus pure helpers that clamp a slider position, turn a setting
 * into a timer interval, and format the two estimate texts. Both formatters replace every '.' with
 * the given decimal separator and append "x".
 */
#include "core/windows/latency.h"

#include <algorithm>
#include <cstdio>

std::int32_t LatencySetting = kLatencyDefault;

std::int32_t ClampLatency(std::int32_t position) { return std::clamp(position, kLatencyMin, kLatencyMax); }

// Integer division truncates. For example, 100 gives 10, 10 gives 1, 200 gives 20, and 155 gives
// 15.
std::uint32_t LatencyInterval(std::int32_t setting) { return static_cast<std::uint32_t>(setting * 10 / 100); }

namespace {

std::string WithSeparator(std::string text, char decimalSeparator) {
  for (char& c : text)
    if (c == '.') c = decimalSeparator;
  return text + "x";
}

}  // namespace

// Worked examples with ',' as separator: 12 calls gives "1,2x", 10 gives "1x", and 0 or a negative
// count is raised to 1, giving "0,1x".
std::string EstimatedRateText(std::int32_t callsPer100ms, char decimalSeparator) {
  // The decimal text of calls × 0.1: whole tenths, no trailing zeros.
  const std::int32_t calls = std::max(callsPer100ms, 1);
  std::string text = std::to_string(calls / 10);
  if (calls % 10 != 0) text += "." + std::to_string(calls % 10);
  return WithSeparator(text, decimalSeparator);
}

std::string EstimatedBaseTimeText(double elapsedDays, char decimalSeparator) {
  char buffer[64];
  // Converts a span in days to units of 126 ticks and rounds it to two decimals.
  std::snprintf(buffer, sizeof buffer, "%.2f", elapsedDays * 1e8 / 126.0);
  return WithSeparator(buffer, decimalSeparator);
}
