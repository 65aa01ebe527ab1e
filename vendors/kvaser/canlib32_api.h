#pragma once
// Kvaser "canlib32": the entry points, constants and status codes of the
// Kvaser CAN library, as the program's driver and the flash library use them.
// The flash library links against this library; the program loads it by name.
// Our own declarations, shared by the stand-in library and both users.
// Plain C ABI; results are canlib status codes (0 = success, negative =
// failure) except canOpenChannel, which returns a handle (>= 0) or a status.

#include <cstdint>

#define CANLIB32_API extern "C" __attribute__((visibility("default")))

namespace kvaser {

// Status codes.
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kErrParam = -1;           // a parameter is wrong
inline constexpr std::int32_t kErrNoMsg = -2;           // no message in the receive queue
inline constexpr std::int32_t kErrNotFound = -3;        // no such channel
inline constexpr std::int32_t kErrNoChannels = -5;      // the channel is taken (exclusively, or by an exclusive request)
inline constexpr std::int32_t kErrTimeout = -7;         // nothing arrived in time
inline constexpr std::int32_t kErrNotInitialized = -8;  // canInitializeLibrary was not called
inline constexpr std::int32_t kErrNoHandles = -9;       // out of handles
inline constexpr std::int32_t kErrInvHandle = -10;      // no such handle
inline constexpr std::int32_t kErrDriver = -12;         // the bus could not be reached
inline constexpr std::int32_t kErrTxBufOfl = -13;       // transmit buffer full, or the channel is bus off
inline constexpr std::int32_t kErrHardware = -15;       // the channel is not on the bus

// canOpenChannel flags.
inline constexpr std::int32_t kOpenExclusive = 0x0008;
inline constexpr std::int32_t kOpenRequireExtended = 0x0010;
inline constexpr std::int32_t kOpenAcceptVirtual = 0x0020;

// Message flags (canWrite, canRead).
inline constexpr std::uint32_t kMsgRtr = 0x0001;
inline constexpr std::uint32_t kMsgStd = 0x0002;
inline constexpr std::uint32_t kMsgExt = 0x0004;
inline constexpr std::uint32_t kMsgErrorFrame = 0x0020;  // an error frame, or a bus-state change (once per change)
inline constexpr std::uint32_t kMsgHwOverrun = 0x0200;   // frames were lost before this one
inline constexpr std::uint32_t kMsgSwOverrun = 0x0400;   // the receive queue lost frames before this one

// Predefined bit rates of canSetBusParams (a positive value is bit/s).
inline constexpr std::int32_t kBitrate1M = -1;
inline constexpr std::int32_t kBitrate500K = -2;
inline constexpr std::int32_t kBitrate250K = -3;
inline constexpr std::int32_t kBitrate125K = -4;
inline constexpr std::int32_t kBitrate100K = -5;
inline constexpr std::int32_t kBitrate62K = -6;
inline constexpr std::int32_t kBitrate50K = -7;
inline constexpr std::int32_t kBitrate83K = -8;
inline constexpr std::int32_t kBitrate10K = -9;

// canReadStatus bits.
inline constexpr std::uint32_t kStatErrorPassive = 0x0001;
inline constexpr std::uint32_t kStatBusOff = 0x0002;
inline constexpr std::uint32_t kStatErrorWarning = 0x0004;
inline constexpr std::uint32_t kStatErrorActive = 0x0008;
inline constexpr std::uint32_t kStatRxPending = 0x0020;

}  // namespace kvaser

CANLIB32_API void canInitializeLibrary();
CANLIB32_API std::int32_t canGetNumberOfChannels(std::int32_t* channels);
// A handle >= 0, or a status. A channel opened with kOpenExclusive is
// refused to every other open (in any program) until it is closed.
CANLIB32_API std::int32_t canOpenChannel(std::int32_t channel, std::int32_t flags);
// Also on a channel that is on the bus: the new bit rate applies at once.
CANLIB32_API std::int32_t canSetBusParams(std::int32_t handle, std::int32_t freq, std::uint32_t tseg1,
                                          std::uint32_t tseg2, std::uint32_t sjw, std::uint32_t noSamp,
                                          std::uint32_t syncmode);
CANLIB32_API std::int32_t canBusOn(std::int32_t handle);
CANLIB32_API std::int32_t canBusOff(std::int32_t handle);
CANLIB32_API std::int32_t canClose(std::int32_t handle);
// Flags 0: standard identifier up to 0x7FF, extended above.
CANLIB32_API std::int32_t canWrite(std::int32_t handle, std::int32_t id, const void* msg, std::uint32_t dlc,
                                   std::uint32_t flags);
// The next message (kOk) or kErrNoMsg. `time` is in milliseconds.
CANLIB32_API std::int32_t canRead(std::int32_t handle, std::int32_t* id, void* msg, std::uint32_t* dlc,
                                  std::uint32_t* flags, std::uint32_t* time);
// As canRead, waiting up to `timeoutMs` for a message (kErrNoMsg after that).
CANLIB32_API std::int32_t canReadWait(std::int32_t handle, std::int32_t* id, void* msg, std::uint32_t* dlc,
                                      std::uint32_t* flags, std::uint32_t* time, std::uint32_t timeoutMs);
// Waits up to `timeoutMs` until canRead has a message (kOk), else kErrTimeout.
CANLIB32_API std::int32_t canReadSync(std::int32_t handle, std::uint32_t timeoutMs);
CANLIB32_API std::int32_t canReadStatus(std::int32_t handle, std::uint32_t* flags);
CANLIB32_API std::int32_t canFlushReceiveQueue(std::int32_t handle);
CANLIB32_API std::int32_t canFlushTransmitQueue(std::int32_t handle);

// Types for binding by name.
using canInitializeLibrary_t = void();
using canGetNumberOfChannels_t = std::int32_t(std::int32_t*);
using canOpenChannel_t = std::int32_t(std::int32_t, std::int32_t);
using canSetBusParams_t = std::int32_t(std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                       std::uint32_t, std::uint32_t);
using canBusOn_t = std::int32_t(std::int32_t);
using canBusOff_t = std::int32_t(std::int32_t);
using canClose_t = std::int32_t(std::int32_t);
using canWrite_t = std::int32_t(std::int32_t, std::int32_t, const void*, std::uint32_t, std::uint32_t);
using canRead_t = std::int32_t(std::int32_t, std::int32_t*, void*, std::uint32_t*, std::uint32_t*, std::uint32_t*);
using canReadWait_t = std::int32_t(std::int32_t, std::int32_t*, void*, std::uint32_t*, std::uint32_t*,
                                   std::uint32_t*, std::uint32_t);
using canReadSync_t = std::int32_t(std::int32_t, std::uint32_t);
using canReadStatus_t = std::int32_t(std::int32_t, std::uint32_t*);
using canFlushReceiveQueue_t = std::int32_t(std::int32_t);
using canFlushTransmitQueue_t = std::int32_t(std::int32_t);
