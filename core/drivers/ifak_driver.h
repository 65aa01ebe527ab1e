#pragma once
// The IFAK driver's tables, apart from the driver itself so they can be
// checked directly. Qt-free.

#include <cstdint>
#include <iterator>
#include <optional>

namespace ifak_driver {

// The library's rate code of a bit-rate index (0-6), or nothing.
inline std::optional<std::uint8_t> RateCode(int bitRateIndex) {
  static constexpr std::uint8_t kCodes[] = {2, 3, 5, 6, 7, 8, 9};
  if (bitRateIndex < 0 || bitRateIndex >= static_cast<int>(std::size(kCodes))) return std::nullopt;
  return kCodes[bitRateIndex];
}

// The device byte of the device word the device dialog passes (1 USB,
// 2 PCI, 3 PCMCIA): the low byte of device - 1.
inline std::uint8_t DeviceByte(std::uint16_t device) { return static_cast<std::uint8_t>(device - 1); }

enum class ReadOutcome { Frame, QueueEmpty, BusEvent, Error };

// What one isCAN_ReceiveMessage result means to a receive pass.
inline ReadOutcome Classify(std::uint8_t result) {
  switch (result) {
    case 0: return ReadOutcome::Frame;
    case 8:
    case 14: return ReadOutcome::QueueEmpty;
    case 11:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 30:
    case 31:
    case 32: return ReadOutcome::BusEvent;
    default: break;
  }
  return ReadOutcome::Error;
}

}  // namespace ifak_driver
