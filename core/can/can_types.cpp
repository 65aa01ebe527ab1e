/*
 * Converts a bit-rate index to bit/s: index 3 gives 250000, and any index outside 0-6 gives 0.
 */
#include "core/can/can_types.h"

std::uint32_t BitRateOfIndex(int index) {
  static constexpr std::uint32_t kRates[] = {20000, 50000, 125000, 250000, 500000, 800000, 1000000};
  return (index >= 0 && index < 7) ? kRates[index] : 0;
}
