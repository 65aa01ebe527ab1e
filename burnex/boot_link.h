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

class BootLink {
 public:
  virtual ~BootLink() = default;

  // Sends `request` and waits up to the reply time-out for the next frame on
  // the reply identifier: 0, 58 on time-out, or an adapter code.
  virtual CanResult Exchange(const FlashFrame& request, FlashFrame& reply) = 0;
  virtual CanResult SendNoWait(const FlashFrame& frame) = 0;
  // Waits for the next frame on the reply identifier without sending and
  // without dropping frames that queue meanwhile.
  virtual CanResult Await(FlashFrame& reply) = 0;
  // The pause after an unacknowledged block segment; 0 yields the processor.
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
