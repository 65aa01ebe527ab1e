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
// in full. Every pass sleeps until a frame may have come: on the receive
// path's signal, or in the vendor library's own wait for a frame. A pass
// never yields or spins: the program keeps to one processor beside other work.
class ReplyWait {
 public:
  // With `repeat`, a pass lasts at most kRepeatPass, so that the request
  // keeps going out while nothing answers.
  explicit ReplyWait(bool repeat = false);
  // The request has gone out: the time-out counts from now. A thread held up
  // before it could send still gives the boot loader its whole time.
  void Sent();
  bool Expired() const { return Channel().stopWaits.load() || Clock::now() >= end_; }

  // Adapters with a receive path: read this before looking at `ReplyStatus`,
  // then pass it to AwaitPublished.
  static std::uint32_t Published() { return Channel().replySignal.load(std::memory_order_acquire); }
  // Sleeps until the receive path publishes after `seen`, a stop, or the end
  // of the pass.
  void AwaitPublished(std::uint32_t seen) const;

  // Polled adapters: sleeps in the vendor's wait for a frame.
  // `vendorWait(milliseconds)` blocks until a frame can be read or the time
  // is up, and answers false when the library has no such wait or it failed;
  // then the pass is a short nap instead.
  template <typename VendorWait>
  void AwaitFrame(VendorWait vendorWait) const {
    if (Expired()) return;
    if (!vendorWait(SliceMilliseconds())) Nap();
  }

  // A full transmit queue reports no room through any signal: a short nap
  // before the next try (a stop still ends it).
  void Nap() const;

  // A vendor wait cannot see a stop: it lasts at most this long at a time.
  static constexpr std::chrono::milliseconds kVendorSlice{20};
  static constexpr std::chrono::milliseconds kRepeatPass{1};
  static constexpr std::chrono::milliseconds kNap{1};

 private:
  Clock::time_point PassEnd() const;
  std::uint32_t SliceMilliseconds() const;

  Clock::time_point end_;
  bool repeat_;
};

// Wakes every reply wait: after a receive path published, and at a stop.
void SignalReplyWaits();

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
