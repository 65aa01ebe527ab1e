/*
 * Keeps the bus panel's tick state in three globals and does its arithmetic without widgets: a
 * smoothed error-frame rate and a kbit/s caption.
 */
#include "core/windows/bus_panel.h"

#include <cmath>
#include <limits>

std::uint8_t BusPanelAdapterKind = 0;
std::uint32_t LastErrorFrames = 0;
std::uint32_t ErrorFrameRate = 0;

namespace buspanel {

std::uint32_t NextErrorFrameRate(std::uint32_t rate, std::uint32_t lastCount, std::uint32_t count) {
  // Signed and wide: a counter reset gives a negative growth, which counts as 0.
  std::int64_t delta = (static_cast<std::int64_t>(count) - static_cast<std::int64_t>(lastCount)) * 5;
  if (delta < 0) delta = 0;
  if (delta > 65000) delta = 65000;
  // Example: rate 300, count 120 after 100 gives delta 100, so (600 + 100) / 3 = 233; the 64-bit
  // sum cannot overflow.
  return static_cast<std::uint32_t>((2 * static_cast<std::uint64_t>(rate) + static_cast<std::uint64_t>(delta)) / 3);
}

std::string SpeedText(double bits) {
  std::int64_t whole = 0;
  if (std::isfinite(bits) && bits > 0)
    whole = bits >= static_cast<double>(std::numeric_limits<std::int64_t>::max())
                ? std::numeric_limits<std::int64_t>::max()
                : static_cast<std::int64_t>(bits);
  return std::to_string(whole / 205) + "Kbit/s";
}

}  // namespace buspanel
