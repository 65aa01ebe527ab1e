#pragma once
// The CAN front end: the one gateway between the program and the CAN adapter.
// Free operations over program-wide state. Declarations shared by the drivers;
// the operations are implemented with the front end.

#include <atomic>
#include <cstdint>
#include <string>

#include "core/can/can_types.h"
#include "core/can/frame_log.h"

namespace CanFrontEnd {

// State shared between the user-interface thread, the receive thread and the
// senders: atomics, written by one side and polled by the other.
extern std::atomic<AdapterKind> CurrentAdapterKind;
extern std::atomic<std::uint8_t> AdapterOpen;
extern AdapterOpenArgs AdapterArgs;  // user-interface thread only
extern std::atomic<std::uint8_t> ReceiveThreadRun;
extern std::atomic<std::uint8_t> ReceiveThreadEnded;
extern std::atomic<double> TxBitCount;
extern std::atomic<std::uint32_t> ErrorFrameCount;
extern const CanFrame ErrorFrameRecord;  // identifier 0, kind 0, length 8, zero data
extern std::atomic<std::uint8_t> CommErrorGuard;

CanResult SelectAdapter(AdapterKind kind);
CanResult Start(std::uint16_t device, std::uint8_t bitRate, std::uint32_t hardware, std::uint8_t channel,
                std::uint8_t spare, std::uint8_t errorFrames, std::uint8_t extendedIds);
bool Restart();  // true when it failed
void Stop();
void Unload();
CanResult Transmit(std::uint8_t keepReplyFlag, const CanFrame& frame);
CanResult SetAcceptanceFilter(std::uint32_t first, std::uint32_t last, std::uint16_t mask, std::uint16_t a,
                              std::uint16_t b);
std::uint32_t ErrorFrameCounter(std::uint8_t mode);
void ReadBusStatus(std::uint8_t& load, std::uint8_t& status, std::uint32_t& errorFrames);
void CommunicationError(std::uint8_t level, CanResult code);
std::string ResultText(CanResult code);

// A driver's result as a CanResult: its low byte, except that a failure whose
// low byte is 0 becomes 255 ("GENERIC ERROR") instead of reading as success.
CanResult ToCanResult(std::int32_t driverResult);

}  // namespace CanFrontEnd

// LogCanFrame and ElaboraCan: core/can/frame_log.h.
