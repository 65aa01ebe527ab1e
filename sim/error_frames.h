#pragma once
// Error frames on the node's bus at the rate of the error_frames fault, for
// the PC's error-frame counters: sent through the virtual bus's fault
// injection, so every endpoint at the node's bit rate that asks for error
// events gets them. A rate changed in code takes effect with the next frame
// the node receives. Qt-free.

#include "sim/service.h"

namespace sim {

class ErrorFrames final : public Service {
 public:
  ErrorFrames(int perSecond, std::uint32_t bitRate);

  void OnFrame(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) override;
  std::optional<Clock::time_point> NextDue(std::uint32_t bitRate) const override;
  void OnDue(NodeContext& node, std::uint32_t bitRate, Clock::time_point now) override;

 private:
  void Follow(NodeContext& node, Clock::time_point now);

  int perSecond_ = 0;
  std::uint32_t bitRate_ = 0;  // the node's own: the boot ROM's rate has none
  Clock::time_point next_{};
};

}  // namespace sim
