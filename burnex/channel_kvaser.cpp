// The channel on Kvaser adapters: the flash library links the Kvaser library;
// statuses go through the Kvaser mapping.

#include "burnex/channel_internal.h"
#include "burnex/results.h"
#include "core/can/vendor_status.h"
#include "vendors/kvaser/canlib32_api.h"

namespace burnex::channel_detail {

// A namespace of its own: the vendor parts use the same names for their steps.
namespace kvaser_channel {
namespace {

struct Kvaser {
  Kvaser() = default;
  Kvaser(const Kvaser&) = delete;
  Kvaser& operator=(const Kvaser&) = delete;
  // A channel left open when the library is unloaded is closed.
  ~Kvaser() {
    if (handle >= 0) canClose(handle);
  }

  std::int32_t handle = -1;  // negative: no channel
  std::int32_t port = 0;
  std::int32_t busParams = 0;
};

Kvaser& K() {
  // The Kvaser library is set up first, so that it is still whole when a
  // channel left open is closed at exit.
  static const bool libraryReady = (canInitializeLibrary(), true);
  static Kvaser kvaser;
  (void)libraryReady;
  return kvaser;
}

// Bit-rate constants; 0 where the index has none (20 and 800 kbit/s).
constexpr std::int32_t kBitRates[7] = {0, kvaser::kBitrate50K, kvaser::kBitrate125K, kvaser::kBitrate250K,
                                       kvaser::kBitrate500K, 0, kvaser::kBitrate1M};

std::int32_t OpenFlags() {
  const std::int32_t flags = kvaser::kOpenExclusive | kvaser::kOpenAcceptVirtual;
  return Channel().extendedIds ? flags | kvaser::kOpenRequireExtended : flags;
}

CanResult Bind() { return result::kOk; }

// Closes and opens the channel again with the saved bus parameters; the new
// handle replaces the old one. Returns the last status.
std::int32_t OpenAgain(std::int32_t busParams) {
  Kvaser& k = K();
  if (k.handle >= 0) canClose(k.handle);
  canInitializeLibrary();
  k.handle = canOpenChannel(k.port, OpenFlags());
  if (k.handle < 0) return k.handle;
  std::int32_t status = canSetBusParams(k.handle, busParams, 0, 0, 0, 0, 0);
  if (status == kvaser::kOk) status = canBusOn(k.handle);
  return status;
}

CanResult Open() {
  Kvaser& k = K();
  ChannelState& ch = Channel();
  canInitializeLibrary();
  ch.replyByQueue = 0;
  k.port = ch.saved.device;
  const std::int32_t handle = canOpenChannel(k.port, OpenFlags());
  if (handle < 0) return KvaserMapResult(handle);
  k.handle = handle;
  if (ch.saved.bitRate > 6 || kBitRates[ch.saved.bitRate] == 0) return result::kAdapterGeneric;
  k.busParams = kBitRates[ch.saved.bitRate];
  std::int32_t status = canSetBusParams(k.handle, k.busParams, 0, 0, 0, 0, 0);
  if (status == kvaser::kOk) status = canBusOn(k.handle);
  const CanResult r = KvaserMapResult(status);
  if (r == 0) ch.channelOpen = 1;
  return r;
}

// Reads one frame into `reply`; true when one came on `replyId`.
bool ReadReply(std::uint16_t replyId, FlashFrame& reply) {
  std::int32_t id = 0;
  std::uint32_t length = 0, flags = 0, time = 0;
  std::uint8_t data[8] = {};
  if (canRead(K().handle, &id, data, &length, &flags, &time) != kvaser::kOk) return false;
  reply = FlashFrame{};
  reply.identifier = static_cast<std::uint16_t>(id);
  reply.type = (flags & kvaser::kMsgRtr) ? 1 : 0;
  reply.length = static_cast<std::uint8_t>(length > 8 ? 8 : length);
  for (int i = 0; i < 8; ++i) reply.data[i] = data[i];
  return id == replyId && !(flags & kvaser::kMsgErrorFrame);
}

// One pass's wait: until canRead has a frame, in the library's own wait.
bool AwaitFrame(std::uint32_t milliseconds) {
  const std::int32_t status = canReadSync(K().handle, milliseconds);
  return status == kvaser::kOk || status == kvaser::kErrTimeout;
}

CanResult Send(const FlashFrame& request, FlashFrame& reply) {
  Kvaser& k = K();
  const bool repeat = EnterRepeatMode(5);
  ReplyWait wait(repeat);
  const std::uint16_t replyId = ReplyId();
  const bool keep = KeepQueuedFrames();
  if (!keep) ReadReply(replyId, reply);  // one stale frame dropped
  auto write = [&] { return canWrite(k.handle, request.identifier, request.data, request.length, 0); };
  while (Transmits() && write() != kvaser::kOk) {
    if (wait.Expired()) return result::kTimeOut;
    wait.Nap();
  }
  wait.Sent();
  CanResult r = result::kTimeOut;
  for (unsigned pass = 1;; ++pass) {
    if (ReadReply(replyId, reply) && Answers(reply)) {
      r = result::kOk;
      break;
    }
    if (wait.Expired()) break;
    if (repeat && pass % 10 == 0) write();
    wait.AwaitFrame(AwaitFrame);
  }
  if (!keep) {
    canFlushTransmitQueue(k.handle);
    canFlushReceiveQueue(k.handle);
  }
  return r;
}

CanResult SendNoWait(const FlashFrame& frame) {
  // A full transmit queue would lose a block segment: wait for room, within
  // the reply time-out.
  const ReplyWait wait;
  while (canWrite(K().handle, frame.identifier, frame.data, frame.length, 0) != kvaser::kOk && !wait.Expired())
    wait.Nap();
  return result::kOk;
}

CanResult SetFilter() { return result::kOk; }

// A new handle at 50 kbit/s; the reply identifier needs no filter here.
CanResult BootRate() { return KvaserMapResult(OpenAgain(kvaser::kBitrate50K)); }

void Apply() { OpenAgain(K().busParams); }

void Reopen() { OpenAgain(K().busParams); }

CanResult Close() {
  Kvaser& k = K();
  if (k.handle >= 0) canClose(k.handle);
  k.handle = -1;
  return result::kOk;
}

void Unbind() {}

}  // namespace
}  // namespace kvaser_channel

const VendorOps& KvaserOps() {
  using namespace kvaser_channel;
  static const VendorOps ops{Bind, Open, Send, SendNoWait, SetFilter, Apply, Reopen, Close, Unbind, BootRate};
  return ops;
}

}  // namespace burnex::channel_detail
