/*
 * Puts the next code of codes_ into the node's dictionary each time it falls due, wrapping round
 * the list. It works only at its own bit rate and only with a non-empty list.
 */
#include "sim/alarm_cycle.h"

#include <utility>

#include "sim/sdo_server.h"

namespace sim {

AlarmCycle::AlarmCycle(std::vector<std::uint16_t> codes, std::chrono::milliseconds step, std::uint32_t bitRate)
    : codes_(std::move(codes)), step_(step), bitRate_(bitRate) {}

std::optional<Clock::time_point> AlarmCycle::NextDue(std::uint32_t bitRate) const {
  // An empty result means no timer is wanted, so the service stays idle at any other bit rate.
  if (bitRate != bitRate_ || codes_.empty()) return std::nullopt;
  return due_;
}

void AlarmCycle::OnDue(NodeContext& node, std::uint32_t bitRate, Clock::time_point now) {
  if (bitRate != bitRate_ || codes_.empty() || now < due_) return;
  node.Dictionary().Put(AlarmEntry(codes_[next_]));
  // With three codes, next_ moves 0, 1, 2 and then back to 0.
  next_ = (next_ + 1) % codes_.size();
  // The next due time counts from now, not from the old due time, so a late call pushes every
  // following step later.
  due_ = now + step_;
}

}  // namespace sim
