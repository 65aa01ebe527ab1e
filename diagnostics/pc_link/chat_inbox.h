#pragma once
// Chat texts received over the link on their way to the chat log. Datagrams
// are easily forged, so what a sender can make the log do is bounded: the
// texts are shown in batches at most every kChatShowEveryMs, at most
// kChatTextsPerShowing of them a batch and, over time, 8 kB of text a second
// (two of the longest texts the chat's input takes at once after a quiet
// spell, a paste sent twice: the log lays a long line out at some 3
// microseconds a character). What goes
// beyond is dropped and counted, and the batch says so. A technician's chat,
// a few lines a second and now and then a long text, never comes near.
// Qt-free.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pclink {

inline constexpr std::uint32_t kChatShowEveryMs = 100;
inline constexpr std::size_t kChatTextsPerShowing = 20;
inline constexpr std::uint32_t kChatBytesPerMs = 8;  // 8 kB a second
// The chat's input takes this much, and two such texts fit a full budget.
inline constexpr std::size_t kLongestChatText = 32767;
inline constexpr std::size_t kChatBurstBytes = 2 * kLongestChatText;

class ChatInbox {
 public:
  // `now` in milliseconds (it may wrap).
  explicit ChatInbox(std::uint32_t now) : refilledAt_(now) {}

  // A received text: kept for the next batch, or dropped and counted.
  void Add(std::string_view text, std::uint32_t now);
  // A text that came in part only: counted with the dropped ones.
  void Lost();
  // Texts kept or dropped since the last batch.
  bool Pending() const { return !texts_.empty() || droppedSince_ != 0; }

  struct Batch {
    std::vector<std::string> texts;  // in the order they came
    std::uint64_t dropped = 0;       // after them
  };
  // What came since the last batch; the next batch starts empty.
  Batch Take();
  std::uint64_t Dropped() const { return dropped_; }  // in all

 private:
  std::vector<std::string> texts_;
  std::uint64_t droppedSince_ = 0;
  std::uint64_t dropped_ = 0;
  std::size_t credit_ = kChatBurstBytes;  // bytes that may still be kept
  std::uint32_t refilledAt_;
};

// The log's line for the texts a batch dropped.
std::string DroppedChatNote(std::uint64_t dropped);
// The log's line for own texts that did not reach the other side: refused
// while the sending waited, dropped when the link was reset, or in a long
// text whose parts were not all acknowledged.
std::string UndeliveredChatNote(std::uint64_t texts);

}  // namespace pclink
