#pragma once
// Boot-loader transfers in both dialects: the request frames, the abort rule,
// the block CRC, segmented and block downloads, segmented and block uploads.
// Every procedure returns the first failure and sends nothing more. Qt-free.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "burnex/boot_link.h"

namespace burnex {

inline constexpr std::size_t kSegmentBytes = 7;
inline constexpr std::size_t kMaxBlockSegments = 127;
inline constexpr std::size_t kMaxBlockBytes = kSegmentBytes * kMaxBlockSegments;  // 889
inline constexpr std::size_t kBlockUploadChunk = 756;   // 108 segments
inline constexpr std::size_t kSegmentedUploadChunk = 63;

// Reply time-outs in seconds.
inline constexpr std::uint16_t kDefaultTimeout = 2;
inline constexpr std::uint16_t kClearTimeout = 11;
inline constexpr std::uint16_t kRoutineTimeout = 6;
inline constexpr std::uint16_t kFinalCheckTimeout = 12;

// One step of the block CRC (not the CANopen one): the byte's bits enter at
// bit 0, most significant first; bit 15 set after a shift XORs 0x8021.
std::uint16_t BlockCrc16(std::uint16_t crc, std::uint8_t byte);
// The CRC of a whole block: its bytes, then two steps with 0x00.
std::uint16_t BlockCrcOf(const std::uint8_t* data, std::size_t count);
inline std::uint16_t FinishBlockCrc(std::uint16_t crc) { return BlockCrc16(BlockCrc16(crc, 0), 0); }

// An SDO reply whose top three bits are 100 is a refusal.
inline bool IsAbort(const FlashFrame& reply) { return (reply.data[0] & 0xE0) == 0x80; }

FlashFrame MakeFrame(std::uint16_t id, std::initializer_list<std::uint8_t> bytes);
// 0x23, 0x50, 0x1F, sub, then the 32-bit value least significant byte first.
FlashFrame SdoWord(std::uint16_t id, std::uint8_t sub, std::uint32_t value);
// Command dialect: command, then the 32-bit address least significant byte first.
FlashFrame CommandAddress(std::uint16_t id, std::uint8_t command, std::uint32_t address);
FlashFrame ClosingFrame(std::uint16_t id);

// What answers a request of the SDO dialect. A request with the index and
// sub-index is answered by the matching response carrying them; the other
// frames of a transfer by the response of their kind.
ReplyMatch AnswerTo(const FlashFrame& request);
namespace answer {
inline constexpr ReplyMatch kDownloadSegment{false, 0xE0, 0x20};
inline constexpr ReplyMatch kBlockAcknowledge{false, 0xE3, 0xA2};
inline constexpr ReplyMatch kBlockDownloadEnd{false, 0xE3, 0xA1};
inline constexpr ReplyMatch kBlockUploadEnd{false, 0xE3, 0xC1};
inline constexpr ReplyMatch kUploadSegment{false, 0xE0, 0x00};
inline constexpr ReplyMatch kBlockSegment{false, 0, 0, false, {}, true};
}  // namespace answer

// Where uploaded bytes go: stored into the read image and its map, or
// compared with the firmware image. Bytes are kept in the session and stored
// a chunk at a time under `lock`, which a poll copying the read image holds
// too; the receive path never waits for that copy.
struct UploadTarget {
  std::uint8_t* readImage = nullptr;
  std::uint8_t* readMap = nullptr;
  const std::uint8_t* firmware = nullptr;
  std::size_t imageBytes = 0;
  std::mutex* lock = nullptr;
};

// The state of one upload chunk, shared between the job and, on adapters that
// consume segments on their receive path, that path.
class UploadSession {
 public:
  explicit UploadSession(const UploadTarget& target) : target_(target) {}

  struct Flags {
    bool lastSegmentSeen = false;
    bool sequenceError = false;
    bool verifyMismatch = false;
    bool rangeDone = false;  // the address has passed the range end
    bool framesLost = false;  // the adapter lost frames on the receive path
    std::uint16_t remaining = 0;
    std::uint16_t crc = 0;
    std::uint8_t sequence = 0;
    std::uint64_t segments = 0;  // consumed since the start of the session
  };

  // Chunk start: the next byte's address, the last address the range allows,
  // the chunk's byte count.
  void StartChunk(std::uint32_t address, std::uint32_t rangeEnd, std::uint16_t bytes);
  void StartBlock();  // CRC, sequence and flags of a block upload
  void SetVerifyMode(bool on);
  void ClearBlockFlags();

  // One block-upload segment.
  void ConsumeSegment(const FlashFrame& frame);
  // The adapter's receive path lost frames: a segment of this block is gone.
  void MarkFramesLost();
  // The data bytes of a segmented-upload or command reply (bytes 1 to
  // length - 1): stored or compared while the chunk wants bytes and the range
  // goes on. Returns false on the first difference in verify mode.
  bool TakePlainBytes(const FlashFrame& frame);

  Flags Snapshot() const;
  // Waits until a segment is consumed after `segmentsSeen`, the link stops,
  // or `timeout` passes: false on time-out or stop.
  bool WaitForSegment(std::uint64_t segmentsSeen, std::chrono::milliseconds timeout, const BootLink& link);

  std::uint32_t Address() const;
  std::uint16_t Remaining() const;
  std::uint32_t ByteCount() const;
  std::uint32_t MismatchAddress() const;
  bool Mismatch() const;
  void SetRemaining(std::uint16_t bytes);
  // Stores the bytes taken since the last commit into the read image.
  void Commit();

 private:
  void TakeByte(std::uint32_t address, std::uint8_t byte);

  UploadTarget target_;
  mutable std::mutex mutex_;
  std::condition_variable moved_;
  std::uint32_t address_ = 0;
  std::uint32_t rangeEnd_ = 0;
  std::uint16_t remaining_ = 0;
  std::uint8_t sequence_ = 0;
  std::uint32_t byteCount_ = 0;
  std::uint16_t crc_ = 0;
  bool lastSegmentSeen_ = false;
  bool sequenceError_ = false;
  bool framesLost_ = false;
  bool verifyMode_ = false;
  bool verifyMismatch_ = false;
  std::uint32_t mismatchAddress_ = 0;
  std::uint64_t segments_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> pending_;
};

// The transfers of one connected boot loader: requests on `requestId`.
class Transfers {
 public:
  Transfers(BootLink& link, std::uint16_t requestId) : link_(link), id_(requestId) {}

  BootLink& Link() { return link_; }
  std::uint16_t RequestId() const { return id_; }

  // SDO dialect: sends, waits for the frame that answers it (AnswerTo, or
  // `answer`), and applies the abort rule with `abortCode`.
  CanResult Request(const FlashFrame& frame, FlashFrame& reply, CanResult abortCode = 68) {
    return Request(frame, reply, AnswerTo(frame), abortCode);
  }
  CanResult Request(const FlashFrame& frame, FlashFrame& reply, const ReplyMatch& answer, CanResult abortCode);
  CanResult Request(const FlashFrame& frame, CanResult abortCode = 68) {
    FlashFrame reply{};
    return Request(frame, reply, abortCode);
  }
  CanResult Request(const FlashFrame& frame, const ReplyMatch& answer, CanResult abortCode = 68) {
    FlashFrame reply{};
    return Request(frame, reply, answer, abortCode);
  }
  // The same without the abort rule (command dialect; replies not examined).
  CanResult Plain(const FlashFrame& frame, FlashFrame& reply);
  CanResult Plain(const FlashFrame& frame) {
    FlashFrame reply{};
    return Plain(frame, reply);
  }

  // SDO dialect: an expedited 4-byte download to a sub-index (pointer,
  // address, execute, page parameter, erase ...), abort rule 68.
  CanResult SdoSet(std::uint8_t sub, std::uint32_t value) { return Request(SdoWord(id_, sub, value)); }
  // Runs a step with its own reply time-out and sets 2 s again after it.
  CanResult WithTimeout(std::uint16_t seconds, const FlashFrame& frame, bool abortRule);

  // Segmented download: initiation with the announced size, then the bytes
  // in segments of up to 7, each waiting; the last is marked with bit 0.
  CanResult InitiateSegmented(std::uint32_t announcedSize);
  CanResult SendSegmented(const std::uint8_t* data, std::size_t count);
  // Block download: initiation, then at most 127 segments of which only the
  // last waits (the others are followed by `pauseMs`, 0 = none), then the
  // end frame with the CRC (a refused end frame gives 69).
  CanResult InitiateBlock(std::uint32_t announcedSize);
  CanResult SendBlock(const std::uint8_t* data, std::size_t count, unsigned pauseMs);

  // Segmented upload of one chunk from `session`'s address: read address,
  // initiation, then segment requests until the chunk or range is done.
  // Returns 0 also on a verify difference (see the session).
  CanResult SegmentedUploadChunk(UploadSession& session);
  // Block upload of one chunk of `session`: read address, initiation with
  // B segments, start frame, further segments without requests, the
  // acknowledgement, the end frame's CRC and the final frame. A verify
  // difference ends it at once with 0 (no acknowledgement). What the boot
  // loader still sends of a block that ended early is drained.
  CanResult BlockUploadChunk(UploadSession& session);
  // Command dialect: one read request; the reply's bytes go to the session.
  CanResult CommandRead(UploadSession& session);

  CanResult Close() { return Plain(ClosingFrame(id_)); }

 private:
  CanResult AwaitSegment(UploadSession& session);

  BootLink& link_;
  std::uint16_t id_;
};

}  // namespace burnex
