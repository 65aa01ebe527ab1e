#pragma once
// IFAK "isCandrv": the entry points and records of the IFAK CAN library, as
// the program's driver and the flash library use them. Our own declarations,
// shared by the stand-in library and both users. Plain C ABI.
//
// Every call takes the device byte first (0 USB, 1 PCI, 2 PCMCIA) and returns
// a result byte whose values are the program's CanResult codes (0 = success).
// A device is used by one program at a time; inside that program,
// isCAN_DeviceInit on an open device sets the new bit rate on the live channel.

#include <cstdint>

#define ISCANDRV_API extern "C" __attribute__((visibility("default")))

namespace ifak {

// Devices.
inline constexpr std::uint8_t kDeviceUsb = 0;
inline constexpr std::uint8_t kDevicePci = 1;
inline constexpr std::uint8_t kDevicePcmcia = 2;
inline constexpr std::uint8_t kDeviceCount = 3;

// Rate codes of isCAN_DeviceInit.
inline constexpr std::uint8_t kRate10k = 1;
inline constexpr std::uint8_t kRate20k = 2;
inline constexpr std::uint8_t kRate50k = 3;
inline constexpr std::uint8_t kRate100k = 4;
inline constexpr std::uint8_t kRate125k = 5;
inline constexpr std::uint8_t kRate250k = 6;
inline constexpr std::uint8_t kRate500k = 7;
inline constexpr std::uint8_t kRate800k = 8;
inline constexpr std::uint8_t kRate1M = 9;

// Results (CanResult values).
inline constexpr std::uint8_t kOk = 0;
inline constexpr std::uint8_t kDeviceNotFound = 2;
inline constexpr std::uint8_t kInvalidParameter = 4;
inline constexpr std::uint8_t kTransmitBusy = 7;
inline constexpr std::uint8_t kQueueEmpty = 8;
inline constexpr std::uint8_t kBufferOverrun = 11;  // frames were lost; reported once, in place of a frame
inline constexpr std::uint8_t kNotInitialised = 12;
inline constexpr std::uint8_t kHandlerStopped = 14;  // the message handler is stopped: nothing to read
inline constexpr std::uint8_t kAlreadyInUse = 15;
inline constexpr std::uint8_t kBusError = 16;        // an error frame on the bus
inline constexpr std::uint8_t kBusOff = 17;          // went bus off
inline constexpr std::uint8_t kErrorPassive = 18;    // went error passive
inline constexpr std::uint8_t kErrorWarning = 20;    // went error warning
inline constexpr std::uint8_t kSendError = 30;

// isCAN_SetMessageID: this value lets every identifier pass.
inline constexpr std::uint16_t kAcceptAll = 0xFFFF;

}  // namespace ifak

// One frame; identifiers are 11 bits (the field holds up to 16).
struct IfakMsg {
  std::uint16_t id;
  std::uint8_t rtr;  // 1 = remote frame
  std::uint8_t len;  // 0-8
  std::uint8_t data[8];
};

// What isCAN_GetDriverConfiguration reports about a device.
struct IfakDriverConfig {
  std::uint16_t driverVersion;  // major * 100 + minor
  std::uint8_t present;         // 1 when the device is plugged in
  std::uint8_t open;            // 1 when this program has initialised it
  std::uint8_t rateCode;        // rate code of the last isCAN_DeviceInit
  std::uint8_t handlerRunning;  // 1 while the message handler delivers frames
  std::uint16_t messageId;      // the value of the last isCAN_SetMessageID
  std::uint16_t rxPending;      // frames waiting to be read
  std::uint16_t busLoad;        // percent of the wire time over the last second
};

// Opens the device at the rate code, the message handler running and every
// identifier accepted; on an open device, changes the bit rate.
ISCANDRV_API std::uint8_t isCAN_DeviceInit(std::uint8_t device, std::uint8_t rateCode);
ISCANDRV_API std::uint8_t isCAN_TransmitMessage(std::uint8_t device, const IfakMsg* msg);
// The next frame (kOk), kQueueEmpty, or a bus event in place of a frame:
// kBusError, kErrorWarning, kErrorPassive, kBusOff (each once per change) or
// kBufferOverrun.
ISCANDRV_API std::uint8_t isCAN_ReceiveMessage(std::uint8_t device, IfakMsg* msg);
ISCANDRV_API std::uint8_t isCAN_CloseDevice(std::uint8_t device);
// Receives only the identifier `messageId`; kAcceptAll receives every one.
ISCANDRV_API std::uint8_t isCAN_SetMessageID(std::uint8_t device, std::uint16_t messageId);
ISCANDRV_API std::uint8_t isCAN_GetDriverConfiguration(std::uint8_t device, IfakDriverConfig* config);
// The message handler moves frames from the controller into the receive queue;
// while it is stopped, frames are not kept.
ISCANDRV_API std::uint8_t isCAN_StartMessageHandler(std::uint8_t device);
ISCANDRV_API std::uint8_t isCAN_StopMessageHandler(std::uint8_t device);

// Not in IFAK's own library: the stand-in's receive notification, a wait of
// up to `timeoutMs` until isCAN_ReceiveMessage has something to return (kOk),
// else kQueueEmpty. A driver binds it when it is there.
ISCANDRV_API std::uint8_t isCAN_WaitForMessage(std::uint8_t device, std::uint32_t timeoutMs);

// Types for binding by name.
using isCAN_DeviceInit_t = std::uint8_t(std::uint8_t, std::uint8_t);
using isCAN_TransmitMessage_t = std::uint8_t(std::uint8_t, const IfakMsg*);
using isCAN_ReceiveMessage_t = std::uint8_t(std::uint8_t, IfakMsg*);
using isCAN_CloseDevice_t = std::uint8_t(std::uint8_t);
using isCAN_SetMessageID_t = std::uint8_t(std::uint8_t, std::uint16_t);
using isCAN_GetDriverConfiguration_t = std::uint8_t(std::uint8_t, IfakDriverConfig*);
using isCAN_StartMessageHandler_t = std::uint8_t(std::uint8_t);
using isCAN_StopMessageHandler_t = std::uint8_t(std::uint8_t);
using isCAN_WaitForMessage_t = std::uint8_t(std::uint8_t, std::uint32_t);
