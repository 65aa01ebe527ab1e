#pragma once
// The XML PDO decoder's worker: the receive thread drops frames into a
// bounded mailbox (while decoding is armed and the mailbox has room; any
// other frame is not decoded), the worker waits on it, decodes the signals
// of the tester's PDO-item slots whose PDO identifier matches, and keeps the
// newest value per slot until the user-interface thread takes them: however
// fast frames come, at most one hand-over waits at a time. The signal table
// and the slots it reads are one immutable snapshot, swapped whole by the
// user-interface thread. Qt-free.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "canopen/xml_pdo_decoder.h"
#include "core/can/can_types.h"

namespace xmldecoder {

inline constexpr int kSlots = 14;
// Frames the mailbox holds. One was too few: an adapter hands over what
// collected in one go, and a worker woken by the first frame of such a burst
// missed most of the rest. 256 frames are 28 ms at the bus's maximum rate.
inline constexpr std::size_t kMailboxFrames = 256;

// Per tester slot: the grid row (1 = the first signal) of a PDO-item slot, else -1.
using SlotRows = std::array<std::int32_t, kSlots>;
SlotRows NoSlots();

struct Decoding {
  std::shared_ptr<const SignalTable> table;
  SlotRows slotRows = NoSlots();
};

// The mailbox the frame hook fills. Process-wide: the receive thread may
// still hold it while a window goes.
class Mailbox {
 public:
  // Receive thread: copies the frame when armed and there is room.
  void Put(const CanFrame& frame);
  void SetArmed(bool armed) { armed_.store(armed); }
  bool Armed() const { return armed_.load(); }
  std::uint64_t Taken() const { return taken_.load(); }
  std::uint64_t Dropped() const { return dropped_.load(); }

 private:
  friend class DecoderWorker;
  // A ring of one filler and one taker: the worker never holds up the
  // receive thread. Fillers take turns (the receive thread is the one in the
  // program); the worker takes no lock.
  std::mutex fillMutex_;
  std::array<CanFrame, kMailboxFrames> frames_;
  std::atomic<std::uint64_t> head_{0};  // next frame to take
  std::atomic<std::uint64_t> tail_{0};  // next place to fill
  std::atomic<bool> sleeping_{false};   // the worker waits on wake_
  std::atomic<std::uint32_t> wake_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> armed_{false};
  std::atomic<std::uint64_t> taken_{0}, dropped_{0};
};
Mailbox& DecoderMailbox();

class DecoderWorker {
 public:
  using Value = std::optional<std::int64_t>;
  using Values = std::array<Value, kSlots>;

  // `notify` runs on the worker when values wait and none were waiting.
  DecoderWorker(Mailbox& mailbox, std::function<void()> notify);
  ~DecoderWorker();  // stops and joins
  DecoderWorker(const DecoderWorker&) = delete;
  DecoderWorker& operator=(const DecoderWorker&) = delete;

  void Start();
  bool Running() const { return thread_.joinable(); }
  // A new table and slots; decoding is armed while a slot holds a signal.
  void SetDecoding(Decoding decoding);
  // The newest value of each slot since the last take (none: nothing new).
  Values Take();
  // Frames whose values reached the per-slot result.
  std::uint64_t Decoded() const { return decoded_.load(); }

 private:
  void Run();
  // Writes the frame's values of the slots it matches into `found`; false when none matches.
  static bool Decode(const Decoding& decoding, const CanFrame& frame, Values& found);

  Mailbox& mailbox_;
  std::function<void()> notify_;
  std::mutex decodingMutex_;
  std::shared_ptr<const Decoding> decoding_;
  std::mutex valuesMutex_;
  Values values_{};
  bool waiting_ = false;  // values wait for the user-interface thread
  std::atomic<std::uint64_t> decoded_{0};
  std::thread thread_;
};

}  // namespace xmldecoder
