#pragma once
// A value that follows a curve in time, for tester items and motor data that
// move the way a running truck's would rather than counting up:
//
//   ramp:LOW:HIGH:PERIOD_MS    from LOW up to HIGH in a period, then again
//   sine:LOW:HIGH:PERIOD_MS    between LOW and HIGH, starting in the middle
//   step:LOW:HIGH:PERIOD_MS    LOW for the first half of a period, HIGH after
//
// LOW and HIGH are whole numbers (decimal, "-" allowed, or "0x..."); LOW may
// be above HIGH (a falling ramp). The value is taken as the controller sends
// it: a negative one in two's complement. Qt-free.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct Waveform {
  enum class Shape : std::uint8_t { Ramp, Sine, Step };
  Shape shape = Shape::Ramp;
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::uint32_t periodMs = 1000;  // 1 ms to one day
};

// "sine:0:100:4000"; nothing with the reason in *error when it is not one.
std::optional<Waveform> ParseWaveform(std::string_view text, std::string* error);

// The value `elapsed` after the start.
std::uint32_t WaveValue(const Waveform& wave, std::chrono::milliseconds elapsed);

}  // namespace sim
