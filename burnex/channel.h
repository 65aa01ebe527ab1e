#pragma once
// The flash library's own CAN channel on the six adapter makes: binding the
// vendor library, opening at one of seven bit rates with a filter for the
// reply identifier, sending a frame and waiting for its reply, re-applying and
// re-opening, closing and unloading. One procedure per operation switches on
// the current adapter kind. Qt-free.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "burnex/boot_link.h"
#include "burnex/burnex.h"
#include "core/can/can_types.h"

namespace burnex {

// The five open values the host passes (the first five of AdapterOpenArgs).
struct SavedOpenArgs {
  std::uint16_t device = 0;
  std::uint8_t bitRate = 0;
  std::uint32_t hardware = 0;
  std::uint8_t channel = 0;
  std::uint8_t spare = 0;
};

struct ChannelState {
  std::uint8_t currentAdapter = 0;  // AdapterKind 1-6
  std::uint8_t extendedIds = 0;
  std::uint16_t replyTimeout = 2;  // seconds KV_Send waits for a reply
  std::uint8_t replyByQueue = 0;   // replies arrive on a receive callback or thread
  std::uint8_t channelOpen = 0;
  bool adapterInUse = false;  // opened on the current kind and not closed since
  SavedOpenArgs saved;
  std::uint16_t keptRequestId = 0;  // kept by the boot-code start for ReopenChannel
  std::uint16_t keptReplyId = 0;
  // A wait for a further block-upload segment: the send paths transmit
  // nothing. Touched only by the calling thread.
  bool awaitOnly = false;
  // Set while KV_CloseFlash stops the jobs: every reply wait ends at once.
  std::atomic<bool> stopWaits{false};

  // The reply identifier as the receive callback or thread filters on it; set
  // from the configuration before every wait and at every open.
  std::atomic<std::uint16_t> listenId{0};
  // Block upload: while set, frames on the reply identifier are segments and
  // go to `consumeSegment` on the receive path.
  std::atomic<bool> blockUploadMode{false};
  std::atomic<void (*)(const FlashFrame&)> consumeSegment{nullptr};
  // The adapter reports frames lost on the receive path during a block
  // upload: the chunk cannot complete and ends at once.
  std::atomic<void (*)()> segmentsLost{nullptr};

  // A wait shorter than the reply time-out (the drain's quiet moment); zero
  // for the reply time-out. Touched only by the calling thread.
  std::chrono::milliseconds waitLimit{0};

  // Written by the receive callback or thread: the frame first, then the status.
  std::mutex replyLock;
  // What answers the request being waited for; frames it does not accept are
  // dropped by the wait and by the receive paths. Under `replyLock`.
  ReplyMatch answer{};
  FlashFrame replyFrame{};
  std::atomic<std::int32_t> replyStatus{-1};
  // Bumped after every publish of the receive paths and at every stop; the
  // reply waits sleep on it.
  std::atomic<std::uint32_t> replySignal{0};
};

ChannelState& Channel();

// Sets `stopWaits` and wakes every reply wait, so that a set stop ends them at once.
void StopReplyWaits(bool stop);
// Binds the vendor library of `kind` (1-6): 50 when it cannot be loaded, 12
// for another kind.
CanResult BindAdapter(std::uint8_t kind, std::uint8_t extendedIds);
// Opens the current adapter with the saved values (KV_ConfigCan).
CanResult OpenChannel();
// Opens a Vector port under `applicationName`, whatever the current kind.
CanResult OpenVectorChannel(const char* applicationName);
// Sends and waits for the reply on the reply identifier: 58 on time-out. With
// `answer`, only a frame it accepts is the reply.
CanResult SendAndWait(const FlashFrame& request, FlashFrame& reply, const ReplyMatch* answer = nullptr);
// Drops frames on the reply identifier until none came for a moment, within
// the reply time-out.
void DrainReplies();
// Waits for the next frame on the reply identifier without sending; while
// block-upload mode is set no wait drops or flushes queued frames.
CanResult AwaitReply(FlashFrame& reply);
// Sends without waiting: 0, or 12 for a kind outside 1-6.
CanResult SendFrameNoWait(const FlashFrame& frame);
CanResult SetAcceptFilter();
// Re-applies identifiers, filter and bit rate on the open adapter; results dropped.
void ApplyIdsAndFilter();
// Restores the identifiers kept by the boot-code start and re-initialises the
// adapter at its open settings; results dropped.
void ReopenChannel();
// Boot-code start, phase 1: each adapter kind's own calls for 50 kbit/s and
// the boot ROM's reply identifier.
CanResult SwitchToBootRate();
// Boot-code start, phase 0: IFAK takes the boot ROM's reply identifier.
void ListenToBootRom();
// IFAK: drops what the receive queue holds (bounded by the reply time-out).
void DrainReceiveQueue();
CanResult CloseChannel();
void UnbindAdapter();
// Names of the Vector CAN channels with a transceiver, each followed by "#".
const char* VectorDeviceNames(std::int32_t* count);

}  // namespace burnex
