#include "burnex/channel.h"

#include <algorithm>
#include <type_traits>

#include "burnex/channel_internal.h"
#include "burnex/results.h"
#include "burnex/time_scale.h"
#include "platform/os/wake_word.h"

namespace burnex {

// Nothing to destroy: the receive paths may still look at it while the
// vendor parts close at unload.
static_assert(std::is_trivially_destructible_v<ChannelState>);

ChannelState& Channel() {
  static ChannelState channel;
  return channel;
}

namespace channel_detail {

namespace {

Clock::duration WaitLength() {
  const ChannelState& ch = Channel();
  const Clock::duration timeout = Scaled(std::chrono::seconds(ch.replyTimeout));
  if (ch.waitLimit.count() > 0) return std::min<Clock::duration>(timeout, ch.waitLimit);
  return timeout;
}

}  // namespace

ReplyWait::ReplyWait(bool repeat) : end_(Clock::now() + WaitLength()), repeat_(repeat) {}

void ReplyWait::Sent() { end_ = Clock::now() + WaitLength(); }

Clock::time_point ReplyWait::PassEnd() const {
  return repeat_ ? std::min(end_, Clock::now() + kRepeatPass) : end_;
}

std::uint32_t ReplyWait::SliceMilliseconds() const {
  const Clock::duration left = std::min<Clock::duration>(PassEnd() - Clock::now(), kVendorSlice);
  // Rounded up: a wait of 0 ms would come straight back and spin.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<std::uint32_t>(std::max<std::chrono::milliseconds::rep>(ms, 1));
}

void ReplyWait::AwaitPublished(std::uint32_t seen) const {
  if (Expired()) return;
  os::WaitWhileEqual(Channel().replySignal, seen, PassEnd());
}

void ReplyWait::Nap() const {
  if (Expired()) return;
  os::WaitWhileEqual(Channel().replySignal, Published(), std::min(end_, Clock::now() + kNap));
}

void SignalReplyWaits() { os::BumpAndWakeAll(Channel().replySignal); }

bool EnterRepeatMode(std::uint16_t timeoutSeconds) {
  const LibraryState& state = State();
  if (!state.config.repeatConnect || state.boot.nodeScanActive) return false;
  Channel().replyTimeout = timeoutSeconds;
  return true;
}

bool Answers(const FlashFrame& frame) {
  ChannelState& ch = Channel();
  std::lock_guard lock(ch.replyLock);
  return ch.answer.Accepts(frame);
}

void PublishReply(const FlashFrame& frame, std::int32_t status) {
  ChannelState& ch = Channel();
  // The status under the lock too: a frame checked against the last request
  // must not set it once the next request has cleared it for its own reply.
  std::lock_guard lock(ch.replyLock);
  if (!ch.answer.Accepts(frame)) return;
  ch.replyFrame = frame;
  ch.replyStatus.store(status, std::memory_order_release);
  SignalReplyWaits();
}

FlashFrame TakeReplyFrame() {
  ChannelState& ch = Channel();
  std::lock_guard lock(ch.replyLock);
  return ch.replyFrame;
}

}  // namespace channel_detail

namespace {

using channel_detail::VendorOps;

// The vendor part of an adapter kind; null for kinds without one yet.
const VendorOps* OpsOf(std::uint8_t kind) {
  switch (kind) {
    case 1: return &channel_detail::IfakOps();
    case 2: return &channel_detail::IxxatOps();
    case 3: return &channel_detail::PeakOps();
    case 4: return &channel_detail::KvaserOps();
    case 5: return &channel_detail::VectorOps();
    case 6: return &channel_detail::IntrepidOps();
    default: return nullptr;
  }
}

bool KindValid(std::uint8_t kind) { return kind >= 1 && kind <= 6; }

// Also publishes the reply identifier to the receive paths.
const VendorOps* CurrentOps() {
  ChannelState& ch = Channel();
  ch.listenId.store(State().config.replyId);
  return OpsOf(ch.currentAdapter);
}

}  // namespace

void StopReplyWaits(bool stop) {
  Channel().stopWaits.store(stop);
  channel_detail::SignalReplyWaits();
}

CanResult BindAdapter(std::uint8_t kind, std::uint8_t extendedIds) {
  ChannelState& ch = Channel();
  if (!KindValid(kind)) {
    // An adapter that is open keeps its kind, so that it can still be closed
    // and unloaded.
    if (!ch.adapterInUse) ch.currentAdapter = kind;
    return result::kNotInitialized;
  }
  ch.currentAdapter = kind;
  ch.extendedIds = extendedIds;
  const VendorOps* ops = OpsOf(kind);
  return ops ? ops->bind() : result::kLibraryNotFound;
}

CanResult OpenChannel() {
  const std::uint8_t kind = Channel().currentAdapter;
  if (kind == 0) return result::kOk;
  const VendorOps* ops = CurrentOps();
  if (!KindValid(kind)) return result::kNotInitialized;
  if (!ops) return result::kLibraryNotFound;
  // A failed open may leave the vendor side half set up: only a close ends it.
  Channel().adapterInUse = true;
  return ops->open();
}

CanResult OpenVectorChannel(const char* applicationName) {
  CurrentOps();  // publishes the reply identifier
  if (Channel().currentAdapter == 5) Channel().adapterInUse = true;
  return channel_detail::OpenVectorPort(applicationName);
}

namespace {

// What answers the request of the wait in progress; any frame outside one.
class AnswerScope {
 public:
  explicit AnswerScope(const ReplyMatch* answer) { Set(answer ? *answer : ReplyMatch{}); }
  ~AnswerScope() { Set(ReplyMatch{}); }
  AnswerScope(const AnswerScope&) = delete;
  AnswerScope& operator=(const AnswerScope&) = delete;

 private:
  static void Set(const ReplyMatch& answer) {
    ChannelState& ch = Channel();
    std::lock_guard lock(ch.replyLock);
    ch.answer = answer;
  }
};

}  // namespace

CanResult SendAndWait(const FlashFrame& request, FlashFrame& reply, const ReplyMatch* answer) {
  const VendorOps* ops = CurrentOps();
  if (!KindValid(Channel().currentAdapter)) return result::kNotInitialized;
  const AnswerScope scope(answer);
  return ops ? ops->send(request, reply) : result::kTimeOut;
}

void DrainReplies() {
  ChannelState& ch = Channel();
  const VendorOps* ops = CurrentOps();
  if (!KindValid(ch.currentAdapter) || !ops) return;
  // A block of segments comes back to back: a pause this long means the boot
  // loader has stopped sending, at every bit rate.
  constexpr std::chrono::milliseconds kQuiet{50};
  const auto end = channel_detail::Clock::now() + Scaled(std::chrono::seconds(ch.replyTimeout));
  if (ch.replyByQueue) {
    // The receive path publishes every frame while no request waits: each
    // publish starts the quiet moment again.
    ch.replyStatus.store(-1);
    for (;;) {
      const std::uint32_t seen = channel_detail::ReplyWait::Published();
      const auto quietEnd = std::min(channel_detail::Clock::now() + kQuiet, end);
      while (channel_detail::ReplyWait::Published() == seen && channel_detail::Clock::now() < quietEnd &&
             !ch.stopWaits.load())
        os::WaitWhileEqual(ch.replySignal, seen, quietEnd);
      if (channel_detail::ReplyWait::Published() == seen || channel_detail::Clock::now() >= end || ch.stopWaits.load())
        return;
    }
  }
  ch.waitLimit = kQuiet;
  FlashFrame dropped{};
  while (channel_detail::Clock::now() < end && AwaitReply(dropped) == result::kOk) {
  }
  ch.waitLimit = std::chrono::milliseconds{0};
}

CanResult AwaitReply(FlashFrame& reply) {
  const VendorOps* ops = CurrentOps();
  if (!KindValid(Channel().currentAdapter)) return result::kNotInitialized;
  if (!ops) return result::kTimeOut;
  ChannelState& ch = Channel();
  ch.awaitOnly = true;
  const CanResult r = ops->send(FlashFrame{}, reply);
  ch.awaitOnly = false;
  return r;
}

CanResult SendFrameNoWait(const FlashFrame& frame) {
  const VendorOps* ops = CurrentOps();
  if (!KindValid(Channel().currentAdapter)) return result::kNotInitialized;
  if (ops) ops->sendNoWait(frame);
  return result::kOk;
}

CanResult SetAcceptFilter() {
  const VendorOps* ops = CurrentOps();
  return ops ? ops->setFilter() : result::kOk;
}

void ApplyIdsAndFilter() {
  if (const VendorOps* ops = CurrentOps()) ops->apply();
}

void ReopenChannel() {
  ChannelState& ch = Channel();
  FlashConfig& config = State().config;
  config.requestId = ch.keptRequestId;
  config.replyId = ch.keptReplyId;
  if (const VendorOps* ops = CurrentOps()) ops->reopen();
}

CanResult SwitchToBootRate() {
  const VendorOps* ops = CurrentOps();
  return ops ? ops->bootRate() : result::kOk;
}

void ListenToBootRom() {
  if (Channel().currentAdapter == 1) channel_detail::SetIfakMessageId(channel_detail::kBootRomReply);
}

void DrainReceiveQueue() {
  if (Channel().currentAdapter == 1) channel_detail::DrainIfakQueue();
}

CanResult CloseChannel() {
  ChannelState& ch = Channel();
  if (!KindValid(ch.currentAdapter)) return result::kNotInitialized;
  const VendorOps* ops = CurrentOps();
  const CanResult r = ops ? ops->close() : result::kOk;
  // A closed channel is not re-applied by the next configuration read.
  ch.channelOpen = 0;
  ch.adapterInUse = false;
  return r;
}

void UnbindAdapter() {
  ChannelState& ch = Channel();
  if (const VendorOps* ops = CurrentOps()) ops->unbind();
  // Unbinding closes what was left open.
  ch.channelOpen = 0;
  ch.adapterInUse = false;
}

const char* VectorDeviceNames(std::int32_t* count) { return channel_detail::VectorChannelNames(count); }

}  // namespace burnex
