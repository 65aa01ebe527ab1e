#pragma once
// The IXXAT VCI version 4 driver (adapter kind 8). Qt-free.

#include <cstdint>
#include <string>
#include <vector>

#include "core/can/can_types.h"
#include "vendors/ixxat_v4/vci4_api.h"

namespace ixxat {

// VCI V4 result to CanResult: 0 -> 0; a failure keeps its low byte, and one
// whose low byte is 0 gives 255, never success.
CanResult V4ResultCode(std::uint32_t result);

// The name of a VCI V4 result ("VCI_E_TIMEOUT"), "GENERIC ERROR" for others.
std::string IxxatV4ErrorText(std::uint32_t result);

// Bus-panel status code of the line-status flags: the highest set flag of
// 0x01-0x10 decides (0x01 -> 0x08, 0x02 -> 0x20, 0x04 -> 0x40, 0x08 -> 0x80,
// 0x10 -> 0x10); 0 when none is set.
std::uint8_t V4StatusCode(std::uint32_t lineStatus);

// What one message is for the program.
struct V4Received {
  bool errorEvent = false;    // any message type other than data
  CanFrame frame;             // a data message: its frame (length clamped to 8)
  std::uint16_t logKind = 0;  // MonitorFrameKind flags for LogCanFrame
};
V4Received ClassifyV4Message(const CANMSG& message);

// The message the driver sends for a frame: self reception, extended above 0x7FF.
CANMSG V4MessageOfFrame(const CanFrame& frame);

// canControlInitialize mode for the open options.
std::uint8_t V4InitMode(bool extendedIds, bool errorFrames);

// The device dialog's list: per device its description (cut to 14 characters
// when longer than 13) followed by its hardware identifier. Loads the library
// when needed; an empty list when it cannot. Returns 0.
int IxxatV4ListDevices(std::vector<std::string>& list);

}  // namespace ixxat
