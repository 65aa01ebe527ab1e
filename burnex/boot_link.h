#pragma once
// What the boot-loader protocol needs of a CAN channel: send and wait for the
// reply, send without waiting, wait for a further frame without sending, the
// pause after a block segment, and the reply time-out of the next waits. The
// protocol units are written against this, so they run over the library's
// channel and over a scripted channel in tests alike. Qt-free.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "burnex/burnex.h"
#include "core/can/can_types.h"

namespace burnex {

class UploadSession;

// Which frame on the reply identifier answers a request: byte 0 under `mask`
// must be `command` and, where the answer carries them, bytes 1-3 (index and
// sub-index) must be the request's. A refusal (byte 0 of 0x80-0x9F) answers
// as well, with the request's index and sub-index where the answer has them.
// A block-upload segment (`segment`) is any frame but a response that carries
// the boot loader's object index.
struct ReplyMatch {
  bool any = true;
  std::uint8_t mask = 0;
  std::uint8_t command = 0;
  bool echoIndex = false;
  std::uint8_t index[3] = {};
  bool segment = false;

  bool Accepts(const FlashFrame& reply) const {
    if (any) return true;
    if (segment)
      return (reply.data[0] & 0xE0) == 0x80 || reply.length < 3 || reply.data[1] != 0x50 || reply.data[2] != 0x1F;
    if (echoIndex && (reply.length < 4 || reply.data[1] != index[0] || reply.data[2] != index[1] ||
                      reply.data[3] != index[2]))
      return false;
    const bool refusal = (reply.data[0] & 0xE0) == 0x80;
    return refusal || (reply.data[0] & mask) == command;
  }
};

class BootLink {
 public:
  virtual ~BootLink() = default;

  // Sends `request` and waits up to the reply time-out for the next frame on
  // the reply identifier: 0, 58 on time-out, or an adapter code.
  virtual CanResult Exchange(const FlashFrame& request, FlashFrame& reply) = 0;
  // The same, taking only a frame that `answer` accepts: others (a late or
  // repeated reply, segments of an upload that ended early) are dropped.
  virtual CanResult Exchange(const FlashFrame& request, FlashFrame& reply, const ReplyMatch& answer) = 0;
  // After a transfer ended abnormally: drops what the boot loader still
  // sends, until the line has been quiet a moment (at most the reply time-out).
  virtual void Drain() = 0;
  virtual CanResult SendNoWait(const FlashFrame& frame) = 0;
  // Waits for the next frame on the reply identifier without sending and
  // without dropping frames that queue meanwhile.
  virtual CanResult Await(FlashFrame& reply) = 0;
  // The pause after an unacknowledged block segment; 0 for none (a full
  // transmit queue already holds the next send back).
  virtual void PauseAfterSegment(unsigned milliseconds) = 0;
  virtual void SetReplyTimeout(std::uint16_t seconds) = 0;
  // The reply time-out as the waits apply it.
  virtual std::chrono::milliseconds CurrentTimeout() const = 0;

  // Adapters whose frames arrive on a receive callback or thread consume the
  // block-upload segments there: between Begin and End every frame on the
  // reply identifier goes to the session, and the job only waits for it to
  // move on. Queue-reading adapters leave this to the job.
  virtual bool ReceivePathConsumes() const { return false; }
  virtual void BeginBlockUpload(UploadSession& /*session*/) {}
  virtual void EndBlockUpload() {}

  // Set by KV_CloseFlash for a running job: every wait ends at once.
  std::atomic<bool>* stopRequest = nullptr;
  bool Stopped() const { return stopRequest && stopRequest->load(); }
};

}  // namespace burnex
