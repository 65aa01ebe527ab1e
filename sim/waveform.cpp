/*
 * Turns the colon-separated text form of a wave into a Waveform and gives the wave's value at a
 * time since its start. ParseWaveform splits the text into four parts, reads the shape word, reads
 * both bounds as signed numbers and reads the period as an unsigned number capped at one day.
 * WaveValue folds the elapsed time into one period and places the value between the bounds by
 * shape.
 */
#include "sim/waveform.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "sim/text_values.h"

namespace sim {

namespace {

// One day in milliseconds, 86,400,000, is the longest period ParseWaveform accepts; a zero period
// is refused as well.
constexpr std::uint32_t kMaxPeriodMs = 24u * 3600u * 1000u;

// The minus is stripped and the rest read unsigned, so a magnitude up to 0x80000000 is kept with a
// minus ("-2147483648" parses, "-2147483649" does not), and up to 0xFFFFFFFF without one.
std::optional<std::int64_t> SignedNumber(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const std::optional<std::uint32_t> n = ParseUnsigned(text, 0xFFFFFFFFu);
  if (!n || (negative && *n > 0x80000000u)) return std::nullopt;
  return negative ? -static_cast<std::int64_t>(*n) : static_cast<std::int64_t>(*n);
}

}  // namespace

std::optional<Waveform> ParseWaveform(std::string_view text, std::string* error) {
  auto fail = [error](const char* why) -> std::optional<Waveform> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::vector<std::string_view> parts;
  // Empty pieces are kept, so "sine::0:100" gives five parts and fails the count check below.
  for (std::size_t from = 0;;) {
    const std::size_t colon = text.find(':', from);
    parts.push_back(text.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  constexpr const char* kForm = "expected ramp, sine or step:LOW:HIGH:PERIOD_MS such as sine:0:100:4000";
  if (parts.size() != 4) return fail(kForm);
  Waveform wave;
  if (parts[0] == "ramp") wave.shape = Waveform::Shape::Ramp;
  else if (parts[0] == "sine") wave.shape = Waveform::Shape::Sine;
  else if (parts[0] == "step") wave.shape = Waveform::Shape::Step;
  else return fail(kForm);
  const std::optional<std::int64_t> low = SignedNumber(parts[1]), high = SignedNumber(parts[2]);
  const std::optional<std::uint32_t> period = ParseUnsigned(parts[3], kMaxPeriodMs);
  if (!low || !high || !period || *period == 0) return fail(kForm);
  wave.low = *low;
  wave.high = *high;
  wave.periodMs = *period;
  return wave;
}

std::uint32_t WaveValue(const Waveform& wave, std::chrono::milliseconds elapsed) {
  const std::int64_t period = wave.periodMs;
  const std::int64_t ms = elapsed.count();
  // Where in its period the wave is, 0 to just under 1 (also before the start).
  const double phase = static_cast<double>(((ms % period) + period) % period) / static_cast<double>(period);
  const double span = static_cast<double>(wave.high - wave.low);
  double value = static_cast<double>(wave.low);
  switch (wave.shape) {
    // Phase stays below 1, so a ramp from 0 to 100 reaches 99.99… just before it drops back to 0.
    case Waveform::Shape::Ramp: value += span * phase; break;
    // The sine starts at the midpoint: with low 0 and high 100, phase 0 gives 50, phase 0.25 gives
    // 100 and phase 0.75 gives 0.
    case Waveform::Shape::Sine: value += span * (1.0 + std::sin(2.0 * std::numbers::pi * phase)) / 2.0; break;
    case Waveform::Shape::Step: value = static_cast<double>(phase < 0.5 ? wave.low : wave.high); break;
  }
  // The cast goes through int64, so a negative result keeps its two's complement bits: -5 becomes
  // 0xFFFFFFFB.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::llround(value)));
}

}  // namespace sim
