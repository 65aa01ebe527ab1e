#pragma once
// The bit rate an SJA1000 bus-timing register pair sets (16 MHz clock), as
// both IXXAT stand-ins compute it.

#include <cstdint>

namespace ixxat_common {

// Bits per second; 0 for a pair no bus runs at.
inline std::uint32_t BitRateOfTiming(std::uint8_t bt0, std::uint8_t bt1) {
  const std::uint32_t prescaler = 2u * ((bt0 & 0x3Fu) + 1u);
  const std::uint32_t quanta = 1u + ((bt1 & 0x0Fu) + 1u) + (((bt1 >> 4) & 0x07u) + 1u);
  if (quanta < 8) return 0;
  const std::uint32_t rate = 16000000u / (prescaler * quanta);
  return rate >= 5000 && rate <= 1000000 ? rate : 0;
}

}  // namespace ixxat_common
