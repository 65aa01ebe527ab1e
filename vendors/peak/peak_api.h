#pragma once
// PEAK "PCAN_USB": the entry points, records and result bits of the PEAK
// single-channel library, as the program's driver and the flash library use
// them. Our own declarations, shared by the stand-in library and both users.
// Plain C ABI; every result is a 32-bit word of status bits (0 = success).
//
// The library drives one channel per process: CAN_Init opens it (or, when it
// is already open, sets the new bit rate on the live channel), CAN_Close
// closes it. The hardware serves one program at a time: CAN_Init of a second
// program answers kHwInUse until the first closes the channel or ends.

#include <cstdint>

#define PCAN_USB_API extern "C" __attribute__((visibility("default")))

namespace peak {

// Result bits.
inline constexpr std::uint32_t kOk = 0x0000;
inline constexpr std::uint32_t kXmtFull = 0x0001;        // the controller's transmit buffer is full
inline constexpr std::uint32_t kOverrun = 0x0002;        // the controller was read too late
inline constexpr std::uint32_t kBusLight = 0x0004;       // bus error: error warning
inline constexpr std::uint32_t kBusHeavy = 0x0008;       // bus error: error passive
inline constexpr std::uint32_t kBusOff = 0x0010;         // bus off
inline constexpr std::uint32_t kQueueEmpty = 0x0020;     // receive queue empty
inline constexpr std::uint32_t kQueueOverrun = 0x0040;   // receive queue was read too late: frames lost
inline constexpr std::uint32_t kTxQueueFull = 0x0080;    // transmit queue full
inline constexpr std::uint32_t kRegTest = 0x0100;        // controller register test failed (no hardware)
inline constexpr std::uint32_t kNoDriver = 0x0200;       // the device driver is not loaded
inline constexpr std::uint32_t kHwInUse = 0x0400;        // hardware already in use
inline constexpr std::uint32_t kNetInUse = 0x0800;       // a client is already connected to the net
inline constexpr std::uint32_t kIllHardware = 0x1400;    // the channel is not initialised / wrong hardware
inline constexpr std::uint32_t kIllNet = 0x1800;         // wrong net handle
inline constexpr std::uint32_t kIllClient = 0x1C00;      // wrong client handle
inline constexpr std::uint32_t kResource = 0x2000;       // out of resources
inline constexpr std::uint32_t kIllParamType = 0x4000;   // a parameter is not allowed here
inline constexpr std::uint32_t kIllParamValue = 0x8000;  // a parameter value is out of range
inline constexpr std::uint32_t kUnknown = 0x10000;       // unknown error
// Bits that report the bus state rather than a failure of the call.
inline constexpr std::uint32_t kBusStateBits = kBusLight | kBusHeavy | kBusOff;

// Message types (bits).
inline constexpr std::uint8_t kMsgStandard = 0x00;
inline constexpr std::uint8_t kMsgRemote = 0x01;
inline constexpr std::uint8_t kMsgExtended = 0x02;

// CAN_Init: the channel takes standard identifiers only, or both kinds.
inline constexpr std::int32_t kInitStandard = 0;
inline constexpr std::int32_t kInitExtended = 1;

}  // namespace peak

// One frame: the layout of the program's CanFrame.
struct PeakMsg {
  std::uint32_t id;      // 11- or 29-bit identifier
  std::uint8_t msgType;  // peak::kMsg* bits
  std::uint8_t len;      // 0-8
  std::uint8_t data[8];
};

// Receive time of a frame.
struct PeakTimestamp {
  std::uint32_t millis;          // milliseconds
  std::uint16_t millisOverflow;  // carry of `millis`
  std::uint16_t micros;          // microseconds within the millisecond
};

// Opens the channel with the SJA1000 bus-timing word BTR0BTR1 (a 16 MHz
// controller clock); again on an open channel it changes the bit rate.
PCAN_USB_API std::uint32_t CAN_Init(std::uint16_t btr0btr1, std::int32_t msgType);
PCAN_USB_API std::uint32_t CAN_Close();
// The channel's bus-state bits (0 = error active).
PCAN_USB_API std::uint32_t CAN_Status();
PCAN_USB_API std::uint32_t CAN_Write(const PeakMsg* msg);
// The next frame, or kQueueEmpty. In place of a frame (the message is then not
// filled in): a change to warning, passive or bus off by its state bit, once
// per change; an error frame on the bus by kBusLight; frames lost to a full
// receive queue by kQueueOverrun, once.
PCAN_USB_API std::uint32_t CAN_Read(PeakMsg* msg);
PCAN_USB_API std::uint32_t CAN_ReadEx(PeakMsg* msg, PeakTimestamp* time);
// Version texts, NUL-terminated, cut to `size` bytes.
PCAN_USB_API std::uint32_t CAN_VersionInfo(char* text, std::uint16_t size);
PCAN_USB_API std::uint32_t CAN_DLLVersionInfo(char* text, std::uint16_t size);
// Distributor-specific functions: none is supported (kIllParamValue), except
// that distributor 0 asks whether the hardware answers (kOk or kRegTest).
PCAN_USB_API std::uint32_t CAN_SpecialFunktion(std::uint32_t distributorCode, std::int32_t codeNumber);
// Empties the receive and transmit queues of this client.
PCAN_USB_API std::uint32_t CAN_ResetClient();
// Adds the identifiers from-to of one kind (kMsgStandard or kMsgExtended) to
// the acceptance filter. A freshly initialised channel accepts everything; its
// first range replaces that open filter.
PCAN_USB_API std::uint32_t CAN_MsgFilter(std::uint32_t from, std::uint32_t to, std::int32_t msgType);
// Closes the acceptance filter: nothing passes until CAN_MsgFilter opens it.
PCAN_USB_API std::uint32_t CAN_ResetFilter();

// Not in PEAK's own library: the stand-in's receive notification, a wait of
// up to `timeoutMs` until CAN_Read has something to return (kOk), else
// kQueueEmpty. A driver binds it when it is there.
PCAN_USB_API std::uint32_t CAN_WaitForReceive(std::uint32_t timeoutMs);

// Types for binding by name.
using CAN_Init_t = std::uint32_t(std::uint16_t, std::int32_t);
using CAN_Close_t = std::uint32_t();
using CAN_Status_t = std::uint32_t();
using CAN_Write_t = std::uint32_t(const PeakMsg*);
using CAN_Read_t = std::uint32_t(PeakMsg*);
using CAN_ReadEx_t = std::uint32_t(PeakMsg*, PeakTimestamp*);
using CAN_VersionInfo_t = std::uint32_t(char*, std::uint16_t);
using CAN_DLLVersionInfo_t = std::uint32_t(char*, std::uint16_t);
using CAN_SpecialFunktion_t = std::uint32_t(std::uint32_t, std::int32_t);
using CAN_ResetClient_t = std::uint32_t();
using CAN_MsgFilter_t = std::uint32_t(std::uint32_t, std::uint32_t, std::int32_t);
using CAN_ResetFilter_t = std::uint32_t();
using CAN_WaitForReceive_t = std::uint32_t(std::uint32_t);
