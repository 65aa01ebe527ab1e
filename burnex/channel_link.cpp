#include "burnex/channel_link.h"

#include <mutex>
#include <thread>

#include "burnex/boot_transfer.h"
#include "burnex/channel.h"
#include "burnex/hex_loader.h"
#include "burnex/results.h"
#include "burnex/state.h"
#include "burnex/time_scale.h"

namespace burnex {

namespace {

// The session the receive path feeds. The lock keeps a segment from reaching
// a session that its job has already left.
struct ReceiveHook {
  std::mutex lock;
  UploadSession* session = nullptr;
};

ReceiveHook& Hook() {
  static ReceiveHook hook;
  return hook;
}

void ConsumeOnReceivePath(const FlashFrame& frame) {
  // A late response to an earlier request is no segment.
  if (!answer::kBlockSegment.Accepts(frame)) return;
  ReceiveHook& hook = Hook();
  std::lock_guard guard(hook.lock);
  if (hook.session) hook.session->ConsumeSegment(frame);
}

void SegmentsLostOnReceivePath() {
  ReceiveHook& hook = Hook();
  std::lock_guard guard(hook.lock);
  if (hook.session) hook.session->MarkFramesLost();
}

}  // namespace

ChannelLink::ChannelLink() { stopRequest = &Channel().stopWaits; }

CanResult ChannelLink::Exchange(const FlashFrame& request, FlashFrame& reply) { return SendAndWait(request, reply); }

CanResult ChannelLink::Exchange(const FlashFrame& request, FlashFrame& reply, const ReplyMatch& answer) {
  return SendAndWait(request, reply, &answer);
}

void ChannelLink::Drain() { DrainReplies(); }

CanResult ChannelLink::SendNoWait(const FlashFrame& frame) { return SendFrameNoWait(frame); }

CanResult ChannelLink::Await(FlashFrame& reply) { return AwaitReply(reply); }

// No pause at 0: giving the processor away after every segment would hand a
// busy neighbour a whole time slice each time.
void ChannelLink::PauseAfterSegment(unsigned milliseconds) {
  if (milliseconds == 0) return;
  std::this_thread::sleep_for(Scaled(std::chrono::milliseconds(milliseconds)));
}

void ChannelLink::SetReplyTimeout(std::uint16_t seconds) { Channel().replyTimeout = seconds; }

std::chrono::milliseconds ChannelLink::CurrentTimeout() const {
  const auto timeout = Scaled(std::chrono::seconds(Channel().replyTimeout));
  return std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
}

bool ChannelLink::ReceivePathConsumes() const { return Channel().replyByQueue != 0; }

void ChannelLink::BeginBlockUpload(UploadSession& session) {
  ChannelState& ch = Channel();
  {
    std::lock_guard guard(Hook().lock);
    Hook().session = &session;
  }
  ch.consumeSegment.store(&ConsumeOnReceivePath);
  ch.segmentsLost.store(&SegmentsLostOnReceivePath);
  ch.blockUploadMode.store(true);
}

void ChannelLink::EndBlockUpload() {
  Channel().blockUploadMode.store(false);
  std::lock_guard guard(Hook().lock);
  Hook().session = nullptr;
}

// PEAK opens again before every connect, with its filter for the reply identifier.
CanResult ChannelHooks::PrepareChannel() {
  if (Channel().currentAdapter != 3) return result::kOk;
  CloseChannel();
  return OpenChannel();
}

CanResult ChannelHooks::SwitchToBootRate() { return burnex::SwitchToBootRate(); }

void ChannelHooks::KeepIds() {
  Channel().keptRequestId = State().config.requestId;
  Channel().keptReplyId = State().config.replyId;
  ListenToBootRom();
}

// Restores the identifiers and the channel's own bit rate.
void ChannelHooks::RestoreChannel() { ReopenChannel(); }

void ChannelHooks::DrainReceiveQueue() { burnex::DrainReceiveQueue(); }

void ChannelHooks::ApplyIdsAndFilter() { burnex::ApplyIdsAndFilter(); }

CanResult ChannelHooks::LoadBootCode() {
  LibraryState& state = State();
  return LoadHexFile(state.config.bootCodeFile, HexTarget::Routine, "", state.config, Images());
}

}  // namespace burnex
