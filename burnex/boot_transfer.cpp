/*
 * Builds the boot loader's request frames, decides which reply answers each one, computes the
 * block CRC and runs downloads and uploads over a BootLink. Transfers sends each request and turns
 * a matched refusal into the caller's abort code; uploads hand their bytes to an UploadSession. On
 * adapters whose receive path consumes block segments, the job and that path share the session
 * under its mutex. The session queues the bytes it takes, and Commit stores them into the read
 * image under the target's lock. Every upload chunk commits however it ends, and a block upload
 * that ends early drains what the boot loader still sends.
 */
#include "burnex/boot_transfer.h"

#include <algorithm>

#include "burnex/results.h"

namespace burnex {

// After every step bit 15 is clear, because the XOR removes it whenever the shift sets it.
std::uint16_t BlockCrc16(std::uint16_t crc, std::uint8_t byte) {
  for (int bit = 7; bit >= 0; --bit) {
    crc = static_cast<std::uint16_t>((crc << 1) | ((byte >> bit) & 1));
    if (crc & 0x8000) crc ^= 0x8021;
  }
  return crc;
}

// An empty block gives 0: zero bits shifted into 0 never set bit 15.
std::uint16_t BlockCrcOf(const std::uint8_t* data, std::size_t count) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < count; ++i) crc = BlockCrc16(crc, data[i]);
  return FinishBlockCrc(crc);
}

// Bytes past the eighth are dropped; length counts the bytes copied and unused positions stay
// zero.
FlashFrame MakeFrame(std::uint16_t id, std::initializer_list<std::uint8_t> bytes) {
  FlashFrame frame{};
  frame.identifier = id;
  for (std::uint8_t byte : bytes) {
    if (frame.length == 8) break;
    frame.data[frame.length++] = byte;
  }
  return frame;
}

namespace {

// The cast keeps only the eight bits starting at `shift`.
std::uint8_t Byte(std::uint32_t value, int shift) { return static_cast<std::uint8_t>(value >> shift); }

}  // namespace

FlashFrame SdoWord(std::uint16_t id, std::uint8_t sub, std::uint32_t value) {
  return MakeFrame(id, {0x23, 0x50, 0x1F, sub, Byte(value, 0), Byte(value, 8), Byte(value, 16), Byte(value, 24)});
}

FlashFrame CommandAddress(std::uint16_t id, std::uint8_t command, std::uint32_t address) {
  return MakeFrame(id, {command, Byte(address, 0), Byte(address, 8), Byte(address, 16), Byte(address, 24)});
}

FlashFrame ClosingFrame(std::uint16_t id) { return MakeFrame(id, {0x80, 0x00, 0x00, 0x00}); }

// Example: an SdoWord request (0x23) masks to 0x20, so it is answered only by a reply with top
// bits 011 (0x60), or by a refusal, that echoes bytes 1-3.
ReplyMatch AnswerTo(const FlashFrame& request) {
  const std::uint8_t* d = request.data;
  // Requests without the object index bytes get the default match, which accepts any frame.
  if (request.length < 4 || d[1] != 0x50 || d[2] != 0x1F) return ReplyMatch{};
  if (d[0] == 0x60) return answer::kUploadSegment;  // its segment carries no index
  ReplyMatch match{false, 0xE0, 0, true, {d[1], d[2], d[3]}};
  switch (d[0] & 0xE0) {
    case 0x20: match.command = 0x60; break;  // download: confirmed
    case 0x40: match.command = 0x40; break;  // upload: the value or the size
    case 0xC0: match.command = 0xA0; break;  // block download initiated
    case 0xA0: match.command = 0xC0; break;  // block upload initiated
    // Other request kinds accept any frame.
    default: return ReplyMatch{};
  }
  return match;
}

// ---- upload session ----

void UploadSession::StartChunk(std::uint32_t address, std::uint32_t rangeEnd, std::uint16_t bytes) {
  // Leaves the CRC, sequence and flags alone; StartBlock resets those for a block upload.
  std::lock_guard lock(mutex_);
  address_ = address;
  rangeEnd_ = rangeEnd;
  remaining_ = bytes;
}

void UploadSession::StartBlock() {
  std::lock_guard lock(mutex_);
  crc_ = 0;
  sequence_ = 0;
  lastSegmentSeen_ = false;
  sequenceError_ = false;
  framesLost_ = false;
}

// Switching the mode also forgets an earlier mismatch.
void UploadSession::SetVerifyMode(bool on) {
  std::lock_guard lock(mutex_);
  verifyMode_ = on;
  verifyMismatch_ = false;
}

// Keeps crc, sequence and framesLost; BlockUploadChunk calls it after taking its snapshot.
void UploadSession::ClearBlockFlags() {
  std::lock_guard lock(mutex_);
  lastSegmentSeen_ = false;
  sequenceError_ = false;
}

// Runs with mutex_ already held by its callers; addresses at or past imageBytes, and every byte in
// verify mode, are not queued.
void UploadSession::TakeByte(std::uint32_t address, std::uint8_t byte) {
  if (address >= target_.imageBytes || verifyMode_) return;
  pending_.emplace_back(address, byte);
}

void UploadSession::Commit() {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
  {
    std::lock_guard lock(mutex_);
    bytes.swap(pending_);
  }
  if (bytes.empty()) return;
  std::unique_lock<std::mutex> images;
  if (target_.lock) images = std::unique_lock(*target_.lock);
  for (const auto& [address, byte] : bytes) {
    if (target_.readImage) target_.readImage[address] = byte;
    if (target_.readMap) target_.readMap[address] = 1;
  }
}

void UploadSession::ConsumeSegment(const FlashFrame& frame) {
  {
    std::lock_guard lock(mutex_);
    // StartBlock sets the count to 0, so the first segment must carry 1 in its low seven bits.
    ++sequence_;
    if (sequence_ != (frame.data[0] & 0x7F)) sequenceError_ = true;
    const unsigned dataBytes = frame.length > 0 ? frame.length - 1u : 0u;
    unsigned i = 0;
    // At most seven bytes are taken, and only while the chunk wants bytes, the range goes on and
    // the frame has data.
    for (; remaining_ > 0 && address_ + i <= rangeEnd_ && i < dataBytes && i < kSegmentBytes; ++i) {
      const std::uint32_t address = address_ + i;
      const std::uint8_t byte = frame.data[1 + i];
      // On the first difference i counts only the bytes before it, and the rest of the segment
      // goes into the CRC alone.
      if (verifyMode_ && !verifyMismatch_ &&
          (address >= target_.imageBytes || !target_.firmware || target_.firmware[address] != byte)) {
        verifyMismatch_ = true;
        mismatchAddress_ = address;
        break;
      }
      --remaining_;
      TakeByte(address, byte);
      crc_ = BlockCrc16(crc_, byte);
    }
    // The CRC covers all seven data positions of every segment.
    for (unsigned j = i; j < kSegmentBytes; ++j) crc_ = BlockCrc16(crc_, frame.data[1 + j]);
    // Example: with 3 bytes left, a full segment moves address_ and byteCount_ by 3 while the CRC
    // takes 7 steps.
    address_ += i;
    byteCount_ += i;
    // Bit 7 of byte 0 marks the block's last segment.
    if (frame.data[0] & 0x80) lastSegmentSeen_ = true;
    ++segments_;
  }
  // Notified after the lock is released; WaitForSegment watches segments_.
  moved_.notify_all();
}

void UploadSession::MarkFramesLost() {
  {
    std::lock_guard lock(mutex_);
    framesLost_ = true;
    ++segments_;  // wakes the waiting job
  }
  moved_.notify_all();
}

bool UploadSession::TakePlainBytes(const FlashFrame& frame) {
  std::lock_guard lock(mutex_);
  // A reply of length 0 or 1 takes nothing and returns true.
  const unsigned length = std::min<unsigned>(frame.length, 8);
  for (unsigned k = 1; k < length && remaining_ > 0 && address_ <= rangeEnd_; ++k) {
    const std::uint8_t byte = frame.data[k];
    // The first difference returns false without taking that byte or advancing the address.
    if (verifyMode_ && (address_ >= target_.imageBytes || !target_.firmware || target_.firmware[address_] != byte)) {
      verifyMismatch_ = true;
      mismatchAddress_ = address_;
      return false;
    }
    TakeByte(address_, byte);
    --remaining_;
    ++address_;
    ++byteCount_;
  }
  return true;
}

UploadSession::Flags UploadSession::Snapshot() const {
  std::lock_guard lock(mutex_);
  // rangeDone is derived here: the address has moved past rangeEnd_.
  return Flags{lastSegmentSeen_, sequenceError_, verifyMismatch_, address_ > rangeEnd_, framesLost_, remaining_, crc_,
               sequence_, segments_};
}

bool UploadSession::WaitForSegment(std::uint64_t segmentsSeen, std::chrono::milliseconds timeout,
                                   const BootLink& link) {
  // The deadline is fixed once, so waits that wake early just loop. Example: 2000 ms with no
  // segment is about 200 slices of 10 ms.
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  while (segments_ == segmentsSeen) {
    if (link.Stopped()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // Short slices: a stop request sets no condition of ours.
    moved_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(10)));
  }
  return true;
}

std::uint32_t UploadSession::Address() const {
  std::lock_guard lock(mutex_);
  return address_;
}
std::uint16_t UploadSession::Remaining() const {
  std::lock_guard lock(mutex_);
  return remaining_;
}
std::uint32_t UploadSession::ByteCount() const {
  std::lock_guard lock(mutex_);
  return byteCount_;
}
std::uint32_t UploadSession::MismatchAddress() const {
  std::lock_guard lock(mutex_);
  return mismatchAddress_;
}
bool UploadSession::Mismatch() const {
  std::lock_guard lock(mutex_);
  return verifyMismatch_;
}
void UploadSession::SetRemaining(std::uint16_t bytes) {
  std::lock_guard lock(mutex_);
  remaining_ = bytes;
}

// ---- transfers ----

CanResult Transfers::Request(const FlashFrame& frame, FlashFrame& reply, const ReplyMatch& answer,
                             CanResult abortCode) {
  // A refusal counts as the answer and becomes abortCode; link failures and time-outs (58) pass
  // through unchanged.
  const CanResult r = link_.Exchange(frame, reply, answer);
  if (r != result::kOk) return r;
  return IsAbort(reply) ? abortCode : result::kOk;
}

// Without matching, the next frame on the reply identifier is the reply.
CanResult Transfers::Plain(const FlashFrame& frame, FlashFrame& reply) { return link_.Exchange(frame, reply); }

CanResult Transfers::WithTimeout(std::uint16_t seconds, const FlashFrame& frame, bool abortRule) {
  link_.SetReplyTimeout(seconds);
  FlashFrame reply{};
  const CanResult r = abortRule ? Request(frame, reply) : Plain(frame, reply);
  // The 2 s default is set again whatever the step returned.
  link_.SetReplyTimeout(kDefaultTimeout);
  return r;
}

CanResult Transfers::InitiateSegmented(std::uint32_t size) {
  // Only the low 24 bits of the size are sent.
  return Request(MakeFrame(id_, {0x21, 0x50, 0x1F, 0x11, Byte(size, 0), Byte(size, 8), Byte(size, 16)}));
}

CanResult Transfers::SendSegmented(const std::uint8_t* data, std::size_t count) {
  // A count of 0 sends nothing and returns 0.
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(kSegmentBytes, count - done);
    const bool last = done + n == count;
    FlashFrame frame{};
    frame.identifier = id_;
    // Twice the unused positions plus 1 on the last segment. Example: 10 bytes send 0x00 with
    // seven bytes, then 0x09 (4 × 2 + 1) with three, length 4.
    frame.data[0] = static_cast<std::uint8_t>((kSegmentBytes - n) * 2 + (last ? 1 : 0));
    std::copy_n(data + done, n, frame.data + 1);
    frame.length = static_cast<std::uint8_t>(n + 1);
    // Each segment waits for its confirmation, so the first failure stops the transfer.
    if (const CanResult r = Request(frame, answer::kDownloadSegment); r != result::kOk) return r;
    done += n;
  }
  return result::kOk;
}

CanResult Transfers::InitiateBlock(std::uint32_t size) {
  return Request(MakeFrame(id_, {0xC6, 0x50, 0x1F, 0x60, Byte(size, 0), Byte(size, 8), Byte(size, 16), 0x00}));
}

CanResult Transfers::SendBlock(const std::uint8_t* data, std::size_t count, unsigned pauseMs) {
  // Bytes past 889 are not sent.
  count = std::min(count, kMaxBlockBytes);
  std::uint16_t crc = 0;
  std::size_t lastBytes = 0;
  std::uint8_t counter = 0;
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(kSegmentBytes, count - done);
    const bool last = done + n == count;
    FlashFrame frame{};
    frame.identifier = id_;
    // The counter runs from 1 up to 127, and bit 7 marks the last segment.
    frame.data[0] = static_cast<std::uint8_t>(++counter | (last ? 0x80 : 0));
    for (std::size_t k = 0; k < n; ++k) {
      frame.data[1 + k] = data[done + k];
      crc = BlockCrc16(crc, data[done + k]);
    }
    frame.length = static_cast<std::uint8_t>(n + 1);
    done += n;
    if (last) {
      if (const CanResult r = Request(frame, answer::kBlockAcknowledge); r != result::kOk) return r;
      lastBytes = n;
    } else {
      if (const CanResult r = link_.SendNoWait(frame); r != result::kOk) return r;
      // A stop request ends the block between segments with kTimeOut.
      if (link_.Stopped()) return result::kTimeOut;
      link_.PauseAfterSegment(pauseMs);
    }
  }
  crc = FinishBlockCrc(crc);
  // The head counts the last segment's unused positions. Example: 10 bytes leave 3 in the last
  // segment, so the head is 0xC1 + 4 × 4 = 0xD1; a count of 0 sends no segment and gives 0xDD.
  const auto head = static_cast<std::uint8_t>(0xC1 + 4 * (kSegmentBytes - lastBytes));
  // A refused end frame is reported as kCrcError.
  return Request(MakeFrame(id_, {head, Byte(crc, 0), Byte(crc, 8), 0, 0, 0, 0, 0}), answer::kBlockDownloadEnd,
                 result::kCrcError);
}

namespace {

// What a chunk took reaches the read image however the chunk ends.
struct CommitOnExit {
  UploadSession& session;
  ~CommitOnExit() { session.Commit(); }
};

}  // namespace

CanResult Transfers::SegmentedUploadChunk(UploadSession& session) {
  const CommitOnExit commit{session};
  // Sets sub-index 0x12 to the address, then initiates on sub-index 0x14; each later request
  // brings one reply of bytes.
  if (const CanResult r = SdoSet(0x12, session.Address()); r != result::kOk) return r;
  if (const CanResult r = Request(MakeFrame(id_, {0x40, 0x50, 0x1F, 0x14})); r != result::kOk) return r;
  const FlashFrame segmentRequest = MakeFrame(id_, {0x60, 0x50, 0x1F, 0x12});
  while (session.Remaining() > 0) {
    const std::uint32_t before = session.ByteCount();
    FlashFrame reply{};
    if (const CanResult r = Request(segmentRequest, reply); r != result::kOk) return r;
    // The verify difference stays in the session for the caller.
    if (!session.TakePlainBytes(reply)) return result::kOk;  // a verify difference
    // A reply without data bytes would keep the chunk going for ever; the
    // range end also ends it.
    if (session.ByteCount() == before) return result::kTransferAbort;
    if (session.Snapshot().rangeDone) break;
  }
  return result::kOk;
}

CanResult Transfers::CommandRead(UploadSession& session) {
  const CommitOnExit commit{session};
  FlashFrame reply{};
  // The reply is neither matched nor checked for refusal; its bytes from position 1 are taken.
  if (const CanResult r = Plain(CommandAddress(id_, 0x12, session.Address()), reply); r != result::kOk) return r;
  const std::uint32_t before = session.ByteCount();
  if (!session.TakePlainBytes(reply)) return result::kOk;
  // A reply without data bytes is kTransferAbort, as in the segmented upload.
  return session.ByteCount() == before ? result::kTransferAbort : result::kOk;
}

CanResult Transfers::AwaitSegment(UploadSession& session) {
  if (link_.ReceivePathConsumes()) {
    // The count is read before the flags, so a segment consumed between the two reads ends the
    // wait at once.
    const std::uint64_t seen = session.Snapshot().segments;
    // Test the flags first: a segment consumed before this wait is not lost.
    const UploadSession::Flags flags = session.Snapshot();
    if (flags.lastSegmentSeen || flags.sequenceError || flags.verifyMismatch || flags.framesLost) return result::kOk;
    return session.WaitForSegment(seen, link_.CurrentTimeout(), link_) ? result::kOk : result::kTimeOut;
  }
  FlashFrame reply{};
  // Frames that are not block segments are skipped; each Await starts a new wait.
  do {
    if (const CanResult r = link_.Await(reply); r != result::kOk) return r;
  } while (!answer::kBlockSegment.Accepts(reply));
  session.ConsumeSegment(reply);
  return result::kOk;
}

CanResult Transfers::BlockUploadChunk(UploadSession& session) {
  const CommitOnExit commit{session};
  if (const CanResult r = SdoSet(0x12, session.Address()); r != result::kOk) return r;
  const std::uint16_t chunk = session.Remaining();
  // Example: 756 bytes announce 108 segments and 10 bytes announce 2.
  const auto segments = static_cast<std::uint8_t>((chunk + kSegmentBytes - 1) / kSegmentBytes);
  if (const CanResult r = Request(MakeFrame(id_, {0xA4, 0x50, 0x1F, 0x61, segments, 0, 0, 0})); r != result::kOk)
    return r;

  // Flags are reset before the receive path is attached, so no segment meets stale state.
  session.StartBlock();
  link_.BeginBlockUpload(session);
  struct EndGuard {
    BootLink& link;
    bool active = true;
    void End() {
      if (active) link.EndBlockUpload();
      active = false;
    }
    ~EndGuard() { End(); }
  } guard{link_};
  // From the start frame on the boot loader sends the whole block unasked:
  // a chunk that ends early leaves segments that no later request may take.
  const auto endEarly = [&](CanResult r) {
    // Detaching first keeps drained frames away from the session.
    guard.End();
    link_.Drain();
    return r;
  };

  FlashFrame first{};
  if (const CanResult r = link_.Exchange(MakeFrame(id_, {0xA3, 0, 0, 0, 0, 0, 0, 0}), first, answer::kBlockSegment);
      r != result::kOk)
    return endEarly(r);
  // A receive-consuming path has already consumed the first segment itself. Here a first byte of
  // exactly 0x80 ends the chunk.
  if (!link_.ReceivePathConsumes()) {
    if (first.data[0] == 0x80) return endEarly(result::kTransferAbort);
    session.ConsumeSegment(first);
  }
  for (;;) {
    const UploadSession::Flags flags = session.Snapshot();
    // A segment the adapter lost cannot come again: the chunk fails at once.
    if (flags.sequenceError || flags.framesLost) return endEarly(result::kTransferAbort);
    // A verify difference returns 0 but still drains the rest of the block.
    if (flags.verifyMismatch) return endEarly(result::kOk);
    if (flags.lastSegmentSeen) break;
    if (const CanResult r = AwaitSegment(session); r != result::kOk) return endEarly(r);
  }
  // Detached before the end exchange, so the end reply is not consumed as a segment.
  guard.End();

  const UploadSession::Flags flags = session.Snapshot();
  // The snapshot keeps sequence, CRC and remaining for the acknowledgement and the checks below.
  session.ClearBlockFlags();
  FlashFrame end{};
  if (const CanResult r = link_.Exchange(MakeFrame(id_, {0xC2, flags.sequence, segments, 0, 0, 0, 0, 0}), end,
                                         answer::kBlockUploadEnd);
      r != result::kOk)
    return endEarly(r);
  // Bytes the chunk still wanted after the last segment fail it.
  if (end.data[0] == 0x80 || flags.remaining > 0) return endEarly(result::kTransferAbort);
  const std::uint16_t crc = FinishBlockCrc(flags.crc);
  // A CRC difference returns kCrcError without sending the final frame.
  if (end.data[1] != Byte(crc, 0) || end.data[2] != Byte(crc, 8)) return result::kCrcError;
  // Sent without waiting for a reply.
  link_.SendNoWait(MakeFrame(id_, {0xA1, 0, 0, 0, 0, 0, 0, 0}));
  link_.PauseAfterSegment(0);
  return result::kOk;
}

}  // namespace burnex
