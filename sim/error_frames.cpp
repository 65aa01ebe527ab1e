#include "sim/error_frames.h"

#include "platform/canbus/bus.h"

namespace sim {

namespace {

Clock::duration Interval(int perSecond) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / perSecond;
}

}  // namespace

ErrorFrames::ErrorFrames(int perSecond, std::uint32_t bitRate) : perSecond_(perSecond), bitRate_(bitRate) {
  if (perSecond_ > 0) next_ = Clock::now() + Interval(perSecond_);
}

void ErrorFrames::Follow(NodeContext& node, Clock::time_point now) {
  const int wanted = node.Faults().errorFramesPerSecond;
  if (wanted == perSecond_) return;
  perSecond_ = wanted;
  if (perSecond_ > 0) next_ = now + Interval(perSecond_);
}

void ErrorFrames::OnFrame(NodeContext& node, const CanFrame& /*frame*/, std::uint32_t /*bitRate*/) {
  Follow(node, Clock::now());
}

std::optional<Clock::time_point> ErrorFrames::NextDue(std::uint32_t bitRate) const {
  if (perSecond_ <= 0 || bitRate != bitRate_) return std::nullopt;
  return next_;
}

void ErrorFrames::OnDue(NodeContext& node, std::uint32_t bitRate, Clock::time_point now) {
  Follow(node, now);
  if (perSecond_ <= 0 || bitRate != bitRate_) return;
  // A silent node sends no error frames either.
  if (!node.Faults().silent) canbus::faults::InjectErrorFrame(node.BusName(), bitRate);
  // Keep the rate over time; after a long stall start afresh rather than burst.
  next_ += Interval(perSecond_);
  if (next_ < now) next_ = now + Interval(perSecond_);
}

}  // namespace sim
