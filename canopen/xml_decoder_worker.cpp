#include "canopen/xml_decoder_worker.h"

#include <utility>

namespace xmldecoder {

SlotRows NoSlots() {
  SlotRows rows;
  rows.fill(-1);
  return rows;
}

void Mailbox::Put(const CanFrame& frame) {
  if (!armed_.load()) return;
  {
    std::lock_guard lock(mutex_);
    if (full_) {
      dropped_.fetch_add(1);
      return;
    }
    frame_ = frame;
    full_ = true;
  }
  taken_.fetch_add(1);
  changed_.notify_one();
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
  mailbox_.full_ = false;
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
  for (;;) {
    CanFrame frame;
    {
      std::unique_lock lock(mailbox_.mutex_);
      mailbox_.changed_.wait(lock, [this] { return mailbox_.full_ || mailbox_.stop_; });
      if (mailbox_.stop_) return;
      frame = mailbox_.frame_;
      mailbox_.full_ = false;
    }
    std::shared_ptr<const Decoding> decoding;
    {
      std::lock_guard lock(decodingMutex_);
      decoding = decoding_;
    }
    if (!decoding->table) continue;
    const std::vector<SignalRow>& rows = decoding->table->rows;
    // The payload once per frame, for every slot.
    const std::uint64_t payload = FramePayload(frame);
    Values found{};
    bool any = false;
    for (int slot = 0; slot < kSlots; ++slot) {
      const std::int32_t row = decoding->slotRows[static_cast<std::size_t>(slot)];
      if (row < 1 || static_cast<std::size_t>(row) > rows.size()) continue;
      const SignalRow& signal = rows[static_cast<std::size_t>(row - 1)];
      if (!RowMatches(signal, frame.identifier)) continue;
      found[static_cast<std::size_t>(slot)] = DecodeSignal(signal, payload);
      any = true;
    }
    if (!any) continue;
    decoded_.fetch_add(1);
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

}  // namespace xmldecoder
