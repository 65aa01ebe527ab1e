#pragma once
// The Kvaser driver's tables, apart from the driver itself so they can be
// checked directly. Qt-free.

#include <cstdint>
#include <optional>

#include "core/can/can_types.h"
#include "vendors/kvaser/canlib32_api.h"

namespace kvaser_driver {

// canlib's predefined bit-rate constant of a bit-rate index, or nothing for an
// index the driver refuses (20 and 800 kbit/s, and every index outside 0-6).
inline std::optional<std::int32_t> BitRateConstant(int bitRateIndex) {
  switch (bitRateIndex) {
    case 1: return kvaser::kBitrate50K;
    case 2: return kvaser::kBitrate125K;
    case 3: return kvaser::kBitrate250K;
    case 4: return kvaser::kBitrate500K;
    case 6: return kvaser::kBitrate1M;
    default: break;
  }
  return std::nullopt;
}

// canOpenChannel flags: exclusive use, plus extended identifiers on request.
inline std::int32_t OpenFlags(bool extendedIds) {
  return kvaser::kOpenExclusive | (extendedIds ? kvaser::kOpenRequireExtended : 0);
}

enum class ReadOutcome { Frame, QueueEmpty, BusEvent, Error };

// What one canRead result (with the flags it read) means to a receive pass.
inline ReadOutcome Classify(std::int32_t result, std::uint32_t flags) {
  if (result == kvaser::kOk) return (flags & kvaser::kMsgErrorFrame) ? ReadOutcome::BusEvent : ReadOutcome::Frame;
  if (result == kvaser::kErrNoMsg) return ReadOutcome::QueueEmpty;
  return ReadOutcome::Error;
}

// The monitor kind of a received frame with these canRead flags.
inline std::uint16_t MonitorKindOf(std::uint32_t flags) {
  return (flags & kvaser::kMsgRtr) ? MonitorFrameKind::DriverTime | MonitorFrameKind::Remote
                                   : MonitorFrameKind::DriverTime;
}

}  // namespace kvaser_driver
