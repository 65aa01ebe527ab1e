#pragma once
// The CAN monitor's frame entry and the reply processor's entry, as the
// drivers see them, with the hooks that the monitor window, the PC-to-PC link
// and the reply processor install when they exist. Qt-free; every function
// here may be called on any thread.
//
// Hooks are plain function pointers held in atomics: installing one while the
// receive thread runs is safe, and a frame costs no lock.

#include <atomic>
#include <cstdint>

#include "core/can/can_types.h"

// Bits received since the bus panel last read it (added by LogCanFrame).
extern std::atomic<double> RxBitCount;

namespace CanMonitor {
// The monitor's time reference: RefTimeRequest is set when the monitor is
// created and by its Reset button; the Intrepid driver clears it and writes
// RefTime from its receive pass.
extern std::atomic<std::uint8_t> RefTimeRequest;
extern std::atomic<double> RefTime;

// Stores one frame in the monitor's buffer (installed by the monitor window).
using StoreHook = void (*)(const CanFrame& frame, std::uint16_t kind, double time);
void SetStoreHook(StoreHook hook);

// Hands a logged frame to the PC-to-PC link (installed by the link window).
using ForwardHook = void (*)(const CanFrame& frame, std::uint16_t kind, double time);
void SetForwardFrameToMaster(ForwardHook hook);

// Frames passed to LogCanFrame so far; lets the receive loop tell a pass that
// read something from an empty one.
std::uint64_t LoggedFrames();
}  // namespace CanMonitor

// The bits a frame occupies on the bus for the statistics: 8 x length + 44,
// or + 62 for an identifier above 0x7FF (length taken as at most 8).
double FrameBits(const CanFrame& frame);

// Records one frame or bus event for the CAN monitor and the bus statistics
// (kind: MonitorFrameKind flags). Never fails; called on any thread.
void LogCanFrame(const CanFrame& frame, std::uint16_t kind, double time);

// The reply processor: every data frame a driver receives goes here, on the
// receive thread. Until the reply processor installs itself it does nothing.
void ElaboraCan(const CanFrame& frame);

using ElaboraCanHook = void (*)(const CanFrame& frame);
void SetElaboraCanHook(ElaboraCanHook hook);
