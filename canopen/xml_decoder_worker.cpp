/*
 * Carries CAN frames from the receive thread to a decoding thread and hands decoded slot values to
 * the user-interface thread. Put fills a bounded ring under fillMutex_; Run drains it without
 * locking, decodes each batch against the current Decoding snapshot, merges the results into
 * values_ and calls notify only when none were waiting, until Take clears the flag. SetDecoding
 * swaps the snapshot and arms the mailbox; the destructor stops and joins the thread and discards
 * what is left.
 */
#include "canopen/xml_decoder_worker.h"

#include <utility>
#include <vector>

namespace xmldecoder {

SlotRows NoSlots() {
  SlotRows rows;
  rows.fill(-1);
  return rows;
}

void Mailbox::Put(const CanFrame& frame) {
  if (!armed_.load()) return;
  {
    std::lock_guard lock(fillMutex_);
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    // tail minus head equal to the ring's size means full: the frame is counted as dropped, not
    // overwritten.
    if (tail - head_.load(std::memory_order_acquire) == frames_.size()) {
      dropped_.fetch_add(1);
      return;
    }
    frames_[tail % frames_.size()] = frame;
    tail_.store(tail + 1);  // sequentially consistent: ordered before the look at sleeping_
  }
  taken_.fetch_add(1);
  // Pairs with Run storing sleeping_ before reading tail_: either the worker sees the new tail or
  // this sees the flag; wake_ moves before the notify so a wait on the old value returns.
  if (sleeping_.load()) {
    wake_.fetch_add(1);
    wake_.notify_one();
  }
}

Mailbox& DecoderMailbox() {
  static Mailbox mailbox;
  return mailbox;
}

DecoderWorker::DecoderWorker(Mailbox& mailbox, std::function<void()> notify)
    : mailbox_(mailbox), notify_(std::move(notify)), decoding_(std::make_shared<Decoding>()) {}

DecoderWorker::~DecoderWorker() {
  if (!thread_.joinable()) return;
  // Moving wake_ after stop_ makes a worker about to wait return and then see stop_.
  mailbox_.stop_.store(true);
  mailbox_.wake_.fetch_add(1);
  mailbox_.wake_.notify_all();
  thread_.join();
  // What was left is not the next window's.
  std::lock_guard lock(mailbox_.fillMutex_);
  mailbox_.head_.store(mailbox_.tail_.load());
  mailbox_.stop_.store(false);
}

void DecoderWorker::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void DecoderWorker::SetDecoding(Decoding decoding) {
  bool armed = false;
  // Only a row above 0 arms; all -1 disarms, and Put then neither copies nor counts frames.
  for (std::int32_t row : decoding.slotRows) armed = armed || row > 0;
  // The snapshot is built outside the lock so the lock covers only the swap; Run keeps its own
  // pointer, so an old table lives until its batch is done.
  auto next = std::make_shared<const Decoding>(std::move(decoding));
  {
    std::lock_guard lock(decodingMutex_);
    decoding_ = std::move(next);
  }
  mailbox_.SetArmed(armed);
}

DecoderWorker::Values DecoderWorker::Take() {
  std::lock_guard lock(valuesMutex_);
  Values out = values_;
  values_ = {};
  // Clearing waiting_ lets the next decoded batch call notify again.
  waiting_ = false;
  return out;
}

void DecoderWorker::Run() {
  std::vector<CanFrame> batch;
  batch.reserve(kMailboxFrames);
  for (;;) {
    batch.clear();
    if (mailbox_.stop_.load()) return;
    // Only the worker writes head_, so a relaxed load is enough.
    const std::uint64_t head = mailbox_.head_.load(std::memory_order_relaxed);
    const std::uint64_t tail = mailbox_.tail_.load(std::memory_order_acquire);
    if (head == tail) {
      // Asleep only when nothing came after the flag went up: a filler
      // that saw the flag moves wake_, so the wait returns at once.
      const std::uint32_t seen = mailbox_.wake_.load();
      mailbox_.sleeping_.store(true);
      if (mailbox_.tail_.load() == head && !mailbox_.stop_.load()) mailbox_.wake_.wait(seen);
      mailbox_.sleeping_.store(false);
      continue;
    }
    // All that waits in one go.
    for (std::uint64_t i = head; i != tail; ++i) batch.push_back(mailbox_.frames_[i % mailbox_.frames_.size()]);
    // head_ moves only after the frames are copied, so a filler cannot overwrite them first.
    mailbox_.head_.store(tail, std::memory_order_release);
    std::shared_ptr<const Decoding> decoding;
    {
      std::lock_guard lock(decodingMutex_);
      decoding = decoding_;
    }
    // Without a table the batch is read and thrown away.
    if (!decoding->table) continue;
    Values found{};
    std::uint64_t matched = 0;
    for (const CanFrame& frame : batch)
      if (Decode(*decoding, frame, found)) ++matched;
    if (matched == 0) continue;
    bool first = false;
    {
      std::lock_guard lock(valuesMutex_);
      for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i]) values_[i] = found[i];
      first = !waiting_;
      waiting_ = true;
    }
    // Counted once the values are there to take.
    decoded_.fetch_add(matched);
    if (first && notify_) notify_();
  }
}

bool DecoderWorker::Decode(const Decoding& decoding, const CanFrame& frame, Values& found) {
  const std::vector<SignalRow>& rows = decoding.table->rows;
  // The payload once per frame, for every slot.
  const std::uint64_t payload = FramePayload(frame);
  bool any = false;
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::int32_t row = decoding.slotRows[static_cast<std::size_t>(slot)];
    // Rows are 1-based; a row outside the table is skipped. A later frame in one batch overwrites
    // an earlier frame's value for the same slot.
    if (row < 1 || static_cast<std::size_t>(row) > rows.size()) continue;
    const SignalRow& signal = rows[static_cast<std::size_t>(row - 1)];
    if (!RowMatches(signal, frame.identifier)) continue;
    found[static_cast<std::size_t>(slot)] = DecodeSignal(signal, payload);
    any = true;
  }
  return any;
}

}  // namespace xmldecoder
