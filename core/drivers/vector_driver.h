#pragma once
// The Vector driver's routines for the device dialog, and the pieces of its
// receive pass as plain functions. Qt-free.

#include <cstdint>
#include <string>
#include <vector>

#include "core/can/can_types.h"
#include "vendors/vector/vector_api.h"

// Selects the Vector kind in the front end (which stops and unloads an open
// adapter), reads the XL driver configuration and returns the names of the
// channels that have a transceiver, in table order. Empty when the library
// cannot be loaded. The driver remembers which channel of the configuration
// each listed name stands for: open takes the list position.
std::vector<std::string> VectorListChannels();

namespace vector_driver {

enum class EventOutcome { Frame, RemoteFrame, ErrorEvent, Ignored };

// What one XL event means to a receive pass: messages are frames or error
// events; other tags (chip states) are not frames.
inline EventOutcome Classify(const XLevent& event) {
  if (event.tag != XL_RECEIVE_MSG) return EventOutcome::Ignored;
  if (event.tagData.msg.flags & XL_CAN_MSG_FLAG_ERROR_FRAME) return EventOutcome::ErrorEvent;
  if (event.tagData.msg.flags & XL_CAN_MSG_FLAG_REMOTE_FRAME) return EventOutcome::RemoteFrame;
  return EventOutcome::Frame;
}

// The monitor kind the pass logs an event with (0: not logged).
inline std::uint16_t MonitorKindOf(EventOutcome outcome) {
  switch (outcome) {
    case EventOutcome::Frame: return MonitorFrameKind::DriverTime;
    case EventOutcome::RemoteFrame: return MonitorFrameKind::DriverTime | MonitorFrameKind::Remote;
    case EventOutcome::ErrorEvent: return MonitorFrameKind::DriverTime | MonitorFrameKind::Error;
    default: return 0;
  }
}

// The frame of a received message: the identifier without the library's
// extended mark (bit 31), at most 8 data bytes.
CanFrame FrameOf(const XLcanMessage& message);

// The transmit event of a frame: tag 10, an identifier above 0x7FF marked
// extended, flags 0, the length (at most 8) and the 8 data bytes.
XLevent TransmitEventOf(const CanFrame& frame);

}  // namespace vector_driver
