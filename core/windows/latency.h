#pragma once
// The latency setting: how often the connection engine's timer thread runs.

#include <cstdint>
#include <string>

inline constexpr std::int32_t kLatencyMin = 10;
inline constexpr std::int32_t kLatencyMax = 200;
inline constexpr std::int32_t kLatencyDefault = 100;

// 10-200; 100 at start and when the configuration holds no value. Other
// windows scale their own timer threads by LatencySetting / 100.
extern std::int32_t LatencySetting;

// A track-bar position as the setting takes it: 10 to 200.
std::int32_t ClampLatency(std::int32_t position);
// The engine timer's interval in ticks: setting × 10 / 100 (1 to 20).
std::uint32_t LatencyInterval(std::int32_t setting);
// "1,20x": the engine runs of the last 100 ms, times 0.1, with the locale's
// decimal separator.
std::string EstimatedRateText(std::int32_t callsPer100ms, char decimalSeparator);
// The time between two displays in units of 126 ticks, two decimals.
std::string EstimatedBaseTimeText(double elapsedDays, char decimalSeparator);
