#pragma once
// The simulator's log of frames received and sent, bounded, with a wait for a
// frame that matches. Any thread. Qt-free.

#include <condition_variable>
#include <deque>
#include <mutex>

#include "sim/simulator.h"

namespace sim {

class FrameRecorder {
 public:
  static constexpr std::size_t kCapacity = 100000;

  void Add(LoggedFrame::Direction direction, int node, std::uint32_t bitRate, const CanFrame& frame);
  std::vector<LoggedFrame> Snapshot() const;
  void Clear();
  std::uint64_t NextSequence() const;
  std::optional<LoggedFrame> WaitFor(const std::function<bool(const LoggedFrame&)>& match,
                                     std::chrono::milliseconds deadline, std::uint64_t fromSequence) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::deque<LoggedFrame> entries_;
  std::uint64_t next_ = 0;
};

}  // namespace sim
