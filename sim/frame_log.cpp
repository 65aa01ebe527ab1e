/*
 * Records received and sent frames in a mutex-guarded deque, giving each one a rising sequence
 * number, and lets a thread block until a matching frame appears. Add appends and wakes waiters.
 * WaitFor scans from a sequence number and sleeps between scans. To see only frames that follow
 * some action, read NextSequence first and pass it as fromSequence.
 */
#include "sim/frame_log.h"

namespace sim {

void FrameRecorder::Add(LoggedFrame::Direction direction, int node, std::uint32_t bitRate, const CanFrame& frame) {
  {
    std::lock_guard lock(mutex_);
    LoggedFrame entry;
    entry.sequence = next_++;
    entry.direction = direction;
    entry.node = node;
    entry.bitRate = bitRate;
    entry.frame = frame;
    entry.time = std::chrono::steady_clock::now();
    // At kCapacity the oldest entry is dropped, but sequence numbers keep rising regardless.
    if (entries_.size() >= kCapacity) entries_.pop_front();
    entries_.push_back(entry);
  }
  // Waiters are notified only after the lock is released.
  added_.notify_all();
}

std::vector<LoggedFrame> FrameRecorder::Snapshot() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void FrameRecorder::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::uint64_t FrameRecorder::NextSequence() const {
  std::lock_guard lock(mutex_);
  return next_;
}

std::optional<LoggedFrame> FrameRecorder::WaitFor(const std::function<bool(const LoggedFrame&)>& match,
                                             std::chrono::milliseconds deadline, std::uint64_t fromSequence) const {
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::unique_lock lock(mutex_);
  std::uint64_t checked = fromSequence;
  for (;;) {
    for (const LoggedFrame& entry : entries_) {
      if (entry.sequence < checked) continue;
      if (match(entry)) return entry;
    }
    // Entries already tested are skipped after each wake-up, and the timeout branch takes one last
    // look for a frame added just before the deadline.
    checked = std::max(checked, next_);
    if (added_.wait_until(lock, end) == std::cv_status::timeout) {
      for (const LoggedFrame& entry : entries_)
        if (entry.sequence >= checked && match(entry)) return entry;
      return std::nullopt;
    }
  }
}

}  // namespace sim
