#pragma once
// A controller whose alarm changes now and then, as a truck's does: the alarm
// object (0x1003 sub 1) and with it the status frames step through a list of
// codes at a fixed period. Qt-free.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/service.h"

namespace sim {

class AlarmCycle final : public Service {
 public:
  // Steps through `codes` (not empty), one every `step`, on the node's
  // timer at `bitRate`; the first code stands from the start.
  AlarmCycle(std::vector<std::uint16_t> codes, std::chrono::milliseconds step, std::uint32_t bitRate);

  void OnFrame(NodeContext&, const CanFrame&, std::uint32_t) override {}
  std::optional<Clock::time_point> NextDue(std::uint32_t bitRate) const override;
  void OnDue(NodeContext& node, std::uint32_t bitRate, Clock::time_point now) override;

 private:
  std::vector<std::uint16_t> codes_;
  std::chrono::milliseconds step_;
  std::uint32_t bitRate_;
  std::size_t next_ = 0;  // the code put in place at the next due time
  Clock::time_point due_ = Clock::now();
};

}  // namespace sim
