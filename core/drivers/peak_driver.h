#pragma once
// The PEAK driver's tables, apart from the driver itself so they can be
// checked directly. Qt-free.

#include <cstdint>
#include <iterator>
#include <optional>

#include "core/can/can_types.h"
#include "vendors/peak/peak_api.h"

namespace peak_driver {

// The SJA1000 timing word of a bit-rate index (0-6), or nothing.
inline std::optional<std::uint16_t> TimingWord(int bitRateIndex) {
  static constexpr std::uint16_t kWords[] = {0x532F, 0x472F, 0x031C, 0x011C, 0x001C, 0x0016, 0x0014};
  if (bitRateIndex < 0 || bitRateIndex >= static_cast<int>(std::size(kWords))) return std::nullopt;
  return kWords[bitRateIndex];
}

enum class ReadOutcome { Frame, QueueEmpty, BusEvent, Error };

// What one CAN_ReadEx result means to a receive pass.
inline ReadOutcome Classify(std::uint32_t result) {
  if (result == peak::kOk) return ReadOutcome::Frame;
  if (result == peak::kQueueEmpty) return ReadOutcome::QueueEmpty;
  if (result & peak::kBusStateBits) return ReadOutcome::BusEvent;
  return ReadOutcome::Error;
}

// The monitor kind of a received frame of this PEAK message type.
inline std::uint16_t MonitorKindOf(std::uint8_t msgType) {
  return msgType == peak::kMsgRemote ? MonitorFrameKind::DriverTime | MonitorFrameKind::Remote
                                     : MonitorFrameKind::DriverTime;
}

// The adapter's time stamp in microseconds, the unit the monitor reads a
// driver's time in (the other drivers convert theirs to it too).
inline double Microseconds(const PeakTimestamp& stamp) {
  const double millis = static_cast<double>(stamp.millis) + static_cast<double>(stamp.millisOverflow) * 4294967296.0;
  return millis * 1000.0 + stamp.micros;
}

}  // namespace peak_driver
