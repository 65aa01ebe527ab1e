#pragma once
// The Intrepid driver's routines for the device dialog and the result texts.
// Qt-free.

#include <string>
#include <vector>

#include "core/can/can_types.h"
#include "vendors/intrepid/intrepid_api.h"

// Selects the Intrepid kind in the front end (which stops and unloads an open
// adapter), searches the devices and returns one name per device found, by
// its type. Empty when the library cannot be loaded or the search fails. Open
// takes the 1-based position in this list.
std::vector<std::string> IntrepidListDevices();

// The library's own description of its last error: "CAN_NO_ERROR" for 0,
// "LIBRARY_NOT_FOUND" for 50 or without the error queries, "CAN_OPEN_ERROR"
// when the queries fail, else the short description of the first error the
// library lists (the list is emptied by reading it).
std::string IntrepidErrorText(CanResult code);

// The name the device list shows for a device type.
std::string IntrepidDeviceName(std::uint32_t deviceType);

namespace intrepid_driver {

enum class MessageOutcome { Frame, RemoteFrame, ErrorEvent };

// What one received message means to a receive pass.
inline MessageOutcome Classify(std::uint32_t statusBitField) {
  if (statusBitField & SPY_STATUS_ERROR_MASK) return MessageOutcome::ErrorEvent;
  if (statusBitField & SPY_STATUS_REMOTE_FRAME) return MessageOutcome::RemoteFrame;
  return MessageOutcome::Frame;
}

inline std::uint16_t MonitorKindOf(MessageOutcome outcome) {
  switch (outcome) {
    case MessageOutcome::Frame: return MonitorFrameKind::DriverTime;
    case MessageOutcome::RemoteFrame: return MonitorFrameKind::DriverTime | MonitorFrameKind::Remote;
    default: return MonitorFrameKind::DriverTime | MonitorFrameKind::Error;
  }
}

}  // namespace intrepid_driver
