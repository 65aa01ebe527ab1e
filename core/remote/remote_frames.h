#pragma once
// Receive side of the remote ASCII protocol: the controller's frames on the
// profile's reply identifier are put together into one frame text on the
// receive thread and handed to the protocol's timer through
// RemoteFrameReceived. Qt-free.

#include <atomic>
#include <cstdint>
#include <string>

#include "core/can/can_types.h"

// Reply identifier of the current customer profile (0 = none); set on the
// user-interface thread when a connection starts.
extern std::atomic<std::uint32_t> RemoteReplyIdentifier;

// A frame text has been handed over / the controller acknowledged and the
// tool's pending frame may be sent.
extern std::atomic<std::uint8_t> RemoteFrameReceived;
extern std::atomic<std::uint8_t> RemoteFramePending;

struct RemoteRxTextValue {
  std::string text;
  std::int32_t segmentError = 0;
};
// The last frame text handed over and its segment-error flag (valid once
// RemoteFrameReceived is set).
RemoteRxTextValue RemoteRxText();

// Takes one frame on RemoteReplyIdentifier; true when it acknowledged (the
// sender's timer is to be enabled by the caller, on the user-interface thread).
// Frames are taken only while the remote protocol runs: a ready frame meant
// for another program on the bus must not release a message of this one.
bool RemoteFrameArrived(const CanFrame& frame);

// The hand-over to the remote protocol: its frames are taken from now on.
void OpenRemoteIntake();
// Program-start state and the end of an exchange: the assembly and both
// flags emptied, and no frame taken until the next hand-over.
void ResetRemoteFrames();
