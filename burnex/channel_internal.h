#pragma once
// What the channel's per-vendor parts share: the reply wait and the
// operations each vendor part provides. Qt-free.

#include <chrono>
#include <cstdint>

#include "burnex/channel.h"
#include "burnex/state.h"

namespace burnex::channel_detail {

using Clock = std::chrono::steady_clock;

// The reply wait: `ReplyTimeout` whole seconds on the monotonic clock, waited
// in full.
class ReplyWait {
 public:
  ReplyWait();
  bool Expired() const { return Channel().stopWaits.load() || Clock::now() >= end_; }
  // The pause that ends every pass of a wait loop: a yield of the processor
  // while a reply is due (the first `kYieldWindow` of the wait), a short sleep
  // after that, so that a long wait does not keep a processor busy.
  void Pause() const;

  static constexpr std::chrono::microseconds kYieldWindow{5000};

 private:
  Clock::time_point start_;
  Clock::time_point end_;
};

// Repeat mode of the connect: on while RepeatConnect is set and no node scan
// runs. Switching it on sets the reply time-out (which stays until a later
// step sets it again).
bool EnterRepeatMode(std::uint16_t timeoutSeconds);

// The identifier replies come on, as the receive paths see it.
inline std::uint16_t ReplyId() { return State().config.replyId; }
inline std::uint16_t RequestId() { return State().config.requestId; }
// A block upload is running or a further segment is awaited: queued frames
// are neither dropped before a send nor flushed after the wait.
inline bool KeepQueuedFrames() { return Channel().blockUploadMode.load() || Channel().awaitOnly; }
inline bool Transmits() { return !Channel().awaitOnly; }

// Whether `frame` answers the request being waited for.
bool Answers(const FlashFrame& frame);
// Stores a reply for the waiting call, the frame first, then the status; a
// frame that does not answer the request is dropped.
void PublishReply(const FlashFrame& frame, std::int32_t status);
// Takes the frame a receive path published.
FlashFrame TakeReplyFrame();

// One vendor part. Each function returns a CanResult where it has one; an
// entry point the vendor library does not export gives 50 instead of a call.
struct VendorOps {
  CanResult (*bind)();
  CanResult (*open)();
  CanResult (*send)(const FlashFrame& request, FlashFrame& reply);
  CanResult (*sendNoWait)(const FlashFrame& frame);
  CanResult (*setFilter)();
  void (*apply)();
  void (*reopen)();
  CanResult (*close)();
  void (*unbind)();
  // The boot-code start's switch: 50 kbit/s, accepting the boot ROM's 0x556.
  CanResult (*bootRate)();
};

inline constexpr std::uint16_t kBootRomReply = 0x556;

const VendorOps& IfakOps();
const VendorOps& IxxatOps();
const VendorOps& PeakOps();
const VendorOps& KvaserOps();
const VendorOps& VectorOps();
const VendorOps& IntrepidOps();

// Vector: opens a port under the caller's application name, on the channel
// already assigned to it.
CanResult OpenVectorPort(const char* applicationName);
// Names of the Vector channels with a transceiver, each followed by "#", in a
// text the caller keeps.
const char* VectorChannelNames(std::int32_t* count);

inline constexpr CanResult kEntryPointMissing = 50;

void DrainIfakQueue();
void SetIfakMessageId(std::uint16_t id);

}  // namespace burnex::channel_detail
