/*
 * Holds the alarm-code table with its counters and copies out the entries read so far.
 */
#include "core/remote/alarm_code_table.h"

#include <algorithm>

std::vector<AlarmInfo> AlarmCodeTable;
std::uint16_t AlarmCodeCount = 0;
std::size_t AlarmCursor = 0;
std::uint8_t ExtInfoReady = 0;

std::vector<AlarmInfo> AlarmCodesRead() {
  // Clamped to the vector's size: a count of 300 against 255 entries yields 255 copies.
  const std::size_t count = std::min<std::size_t>(AlarmCodeCount, AlarmCodeTable.size());
  return {AlarmCodeTable.begin(), AlarmCodeTable.begin() + static_cast<std::ptrdiff_t>(count)};
}

void ResetAlarmCodeTableForTesting() {
  AlarmCodeTable.clear();
  AlarmCodeCount = 0;
  AlarmCursor = 0;
  ExtInfoReady = 0;
}
