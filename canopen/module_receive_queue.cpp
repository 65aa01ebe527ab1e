/*
 * Hands frames from the receive thread to the user-interface thread through per-section queues.
 * Every member except the two range checks works under the one mutex. `told_` lets Push report
 * only the first frame after each TakeAll, so there is at most one notice per batch.
 */
#include "canopen/module_receive_queue.h"

namespace canopen {

void ModuleReceiveQueue::SetRoutes(std::vector<Route> routes) {
  std::lock_guard lock(mutex_);
  routes_ = std::move(routes);
  for (Section& s : sections_) s = Section{};
}

bool ModuleReceiveQueue::Push(const CanFrame& frame) {
  std::lock_guard lock(mutex_);
  bool queued = false;
  for (const Route& r : routes_) {
    // A frame matching two routes to the same section is counted and queued twice; routes pointing
    // outside 0..kSections-1 are skipped.
    if (r.identifier != frame.identifier || r.section < 0 || r.section >= kSections) continue;
    Section& s = sections_[static_cast<std::size_t>(r.section)];
    ++s.counted;
    if (s.frames.size() == kDepth) {
      s.frames.pop_front();
      ++s.dropped;
    }
    s.frames.push_back(frame);
    queued = true;
  }
  if (!queued || told_) return false;
  told_ = true;
  return true;
}

std::array<ModuleReceiveQueue::Taken, ModuleReceiveQueue::kSections> ModuleReceiveQueue::TakeAll() {
  std::array<Taken, kSections> out;
  std::lock_guard lock(mutex_);
  told_ = false;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    Section& s = sections_[i];
    out[i].frames.assign(s.frames.begin(), s.frames.end());
    s.frames.clear();
    // For example, counted 500 and taken 200 report 300 arrivals, even though overflow has left at
    // most 256 frames.
    out[i].counted = s.counted - s.taken;
    s.taken = s.counted;
  }
  return out;
}

std::uint64_t ModuleReceiveQueue::Counted(int section) const {
  if (section < 0 || section >= kSections) return 0;
  std::lock_guard lock(mutex_);
  return sections_[static_cast<std::size_t>(section)].counted;
}

std::uint64_t ModuleReceiveQueue::Dropped(int section) const {
  if (section < 0 || section >= kSections) return 0;
  std::lock_guard lock(mutex_);
  return sections_[static_cast<std::size_t>(section)].dropped;
}

}  // namespace canopen
