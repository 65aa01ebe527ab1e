/*
 * Sends the periodic status frame of one node, only on the bit rate set by SetBitRate. NextDue
 * reports the next send time for that rate alone. OnDue builds the frame from the node's object
 * dictionary and sends it.
 */
#include "sim/status_frames.h"

namespace sim {

std::optional<Clock::time_point> StatusFrames::NextDue(std::uint32_t bitRate) const {
  if (bitRate != bitRate_) return std::nullopt;
  return next_;
}

void StatusFrames::OnDue(NodeContext& node, std::uint32_t bitRate, Clock::time_point now) {
  if (bitRate != bitRate_ || now < next_) return;
  // Keep the period even when a wake-up came late, without a burst to catch up.
  next_ += kPeriod;
  if (next_ <= now) next_ = now + kPeriod;
  ObjectDictionary& dictionary = node.Dictionary();
  const ObjectEntry* alarm = dictionary.Find(0x1003, 1);
  const ObjectEntry* hours = dictionary.Find(node.Config().NewFamily() ? 0x3202 : 0x6002, 2);
  // The alarm is the high 16 bits of 0x1003 sub 1 and the hour meter the low 16 bits of sub 2; a
  // missing entry sends 0.
  const std::uint32_t alarmCode = alarm ? alarm->value >> 16 : 0;
  const std::uint32_t hourMeter = hours ? hours->value & 0xFFFF : 0;
  CanFrame frame;
  frame.identifier = 0x280u + node.Config().NodeCode();
  frame.length = 8;
  frame.data[0] = static_cast<std::uint8_t>(alarmCode);
  frame.data[1] = static_cast<std::uint8_t>(alarmCode >> 8);
  frame.data[2] = static_cast<std::uint8_t>(hourMeter);
  frame.data[3] = static_cast<std::uint8_t>(hourMeter >> 8);
  node.Send(frame, bitRate);
}

}  // namespace sim
