#pragma once
// Between the receive thread and the user-interface thread of the custom
// module panel: the receive thread only counts and queues the frames of the
// loaded receive sections; the user-interface thread takes them and decodes.
// Counting on the receive thread keeps the frame counters exact even when a
// busy user-interface thread lets a queue overflow (the oldest frames go, a
// decode shows the newest), and a reload swaps the routes and empties the
// queues under one lock, so no frame of the old module is decoded into the
// new one. Qt-free.

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "core/can/can_types.h"

namespace canopen {

class ModuleReceiveQueue {
 public:
  static constexpr int kSections = 11;
  static constexpr std::size_t kDepth = 256;  // frames kept per section

  struct Route {
    std::uint32_t identifier = 0;
    int section = 0;
  };
  struct Taken {
    std::vector<CanFrame> frames;  // oldest first
    std::uint64_t counted = 0;     // frames that arrived since the last take
  };

  // The receive sections a new module listens to; empties every queue.
  void SetRoutes(std::vector<Route> routes);
  // Receive thread: counts and queues a frame for every route with its
  // identifier. True when the user-interface thread should be told (the
  // first frame since its last TakeAll).
  bool Push(const CanFrame& frame);
  // User-interface thread: everything queued, per section.
  std::array<Taken, kSections> TakeAll();
  // Frames counted for `section` since its routes were set.
  std::uint64_t Counted(int section) const;
  // Frames of `section` that an overflow pushed out before they were taken.
  std::uint64_t Dropped(int section) const;

 private:
  struct Section {
    std::deque<CanFrame> frames;
    std::uint64_t counted = 0;
    std::uint64_t taken = 0;
    std::uint64_t dropped = 0;
  };
  mutable std::mutex mutex_;
  std::vector<Route> routes_;
  std::array<Section, kSections> sections_{};
  bool told_ = false;
};

}  // namespace canopen
