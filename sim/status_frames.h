#pragma once
// With the maker's addressing a controller announces itself: a status frame
// every 100 ms on 0x280 + node x 4 + sub-node (what the node dialog listens
// for). Bytes 0-1 the current alarm, bytes 2-3 the hour meter, 4-7 zero.
// Qt-free.

#include "sim/service.h"

namespace sim {

class StatusFrames final : public Service {
 public:
  static constexpr std::chrono::milliseconds kPeriod{100};

  void OnFrame(NodeContext&, const CanFrame&, std::uint32_t) override {}
  std::optional<Clock::time_point> NextDue(std::uint32_t bitRate) const override;
  void OnDue(NodeContext& node, std::uint32_t bitRate, Clock::time_point now) override;

  void SetBitRate(std::uint32_t bitRate) { bitRate_ = bitRate; }

 private:
  std::uint32_t bitRate_ = 0;
  Clock::time_point next_ = Clock::now();
};

}  // namespace sim
