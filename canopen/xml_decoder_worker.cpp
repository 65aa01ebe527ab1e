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
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex_);
    if (count_ == frames_.size()) {
      dropped_.fetch_add(1);
      return;
    }
    frames_[(first_ + count_) % frames_.size()] = frame;
    wasEmpty = count_ == 0;
    ++count_;
  }
  taken_.fetch_add(1);
  // The worker drains all that waits before it sleeps again.
  if (wasEmpty) changed_.notify_one();
}

Mailbox& DecoderMailbox() {
  static Mailbox mailbox;
  return mailbox;
}

DecoderWorker::DecoderWorker(Mailbox& mailbox, std::function<void()> notify)
    : mailbox_(mailbox), notify_(std::move(notify)), decoding_(std::make_shared<Decoding>()) {}

DecoderWorker::~DecoderWorker() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mailbox_.mutex_);
    mailbox_.stop_ = true;
  }
  mailbox_.changed_.notify_all();
  thread_.join();
  std::lock_guard lock(mailbox_.mutex_);
  mailbox_.stop_ = false;
  mailbox_.count_ = 0;
}

void DecoderWorker::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void DecoderWorker::SetDecoding(Decoding decoding) {
  bool armed = false;
  for (std::int32_t row : decoding.slotRows) armed = armed || row > 0;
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
  waiting_ = false;
  return out;
}

void DecoderWorker::Run() {
  std::vector<CanFrame> batch;
  batch.reserve(kMailboxFrames);
  for (;;) {
    batch.clear();
    {
      std::unique_lock lock(mailbox_.mutex_);
      mailbox_.changed_.wait(lock, [this] { return mailbox_.count_ > 0 || mailbox_.stop_; });
      if (mailbox_.stop_) return;
      // All that waits in one go: the receive thread is held up once, not per frame.
      for (; mailbox_.count_ > 0; --mailbox_.count_) {
        batch.push_back(mailbox_.frames_[mailbox_.first_]);
        mailbox_.first_ = (mailbox_.first_ + 1) % mailbox_.frames_.size();
      }
    }
    std::shared_ptr<const Decoding> decoding;
    {
      std::lock_guard lock(decodingMutex_);
      decoding = decoding_;
    }
    if (!decoding->table) continue;
    Values found{};
    std::uint64_t matched = 0;
    for (const CanFrame& frame : batch)
      if (Decode(*decoding, frame, found)) ++matched;
    if (matched == 0) continue;
    decoded_.fetch_add(matched);
    bool first = false;
    {
      std::lock_guard lock(valuesMutex_);
      for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i]) values_[i] = found[i];
      first = !waiting_;
      waiting_ = true;
    }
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
    if (row < 1 || static_cast<std::size_t>(row) > rows.size()) continue;
    const SignalRow& signal = rows[static_cast<std::size_t>(row - 1)];
    if (!RowMatches(signal, frame.identifier)) continue;
    found[static_cast<std::size_t>(slot)] = DecodeSignal(signal, payload);
    any = true;
  }
  return any;
}

}  // namespace xmldecoder
