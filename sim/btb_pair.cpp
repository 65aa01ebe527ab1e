/*
 * Simulates two drive controllers turning one shared shaft, each behaving as a CANopen-style node.
 * Receive applies NMT commands on identifier 0, expedited SDO writes of 0x100D, RPDO1 set-points
 * and RPDO2 limits to the per-node state. Advance then steps the physics one millisecond at a
 * time, sending emergency frames when a fault value changes and TPDOs on their own periods.
 * BtbPairService wraps the pair as a Service and maps wall time since its first call onto the
 * pair's millisecond clock. ReadBtbPairSection fills the pair's configuration from parsed rows.
 */
#include "sim/btb_pair.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <set>

#include "sim/service.h"
#include "sim/text_values.h"

namespace sim {

namespace {

// Torque per Hz of speed error before the limit clips it: the drive holds
// its speed within a fraction of a hertz.
constexpr double kPairSpeedGain = 2.0;
// Cooling towards the ambient temperature, per second and degree above it.
constexpr double kPairCooling = 0.01;
// The life-time factor object: the only SDO object the pair answers.
constexpr std::uint32_t kPairLifeTimeObject = 0x100D;

// Every frame is eight bytes long; bytes past the given list keep CanFrame's initial values.
CanFrame PairFrame(std::uint32_t identifier, std::initializer_list<std::uint8_t> bytes) {
  CanFrame frame;
  frame.identifier = identifier;
  frame.length = 8;
  std::size_t i = 0;
  for (const std::uint8_t b : bytes) frame.data[i++] = b;
  return frame;
}

}  // namespace

// `line` follows the row being checked so that the caller can report where a refusal came from; it
// is set back to 0 once all rows pass. Keys that are absent leave `into` as it was.
std::string ReadBtbPairSection(const std::vector<ConfigRow>& rows, BtbPairConfig& into, int* line) {
  std::set<std::string> seen;
  for (const ConfigRow& row : rows) {
    if (line) *line = row.line;
    if (!seen.insert(row.key).second) return "key \"" + row.key + "\" appears twice in [btb_pair]";
    std::uint32_t value = 0;
    if (row.key == "nodes") {
      const std::vector<std::string> words = ListWords(row.value);
      std::uint32_t a = 0, b = 0;
      // node + 1 carries the second EMCY and 0x100D: it must be a node too.
      if (words.size() != 2 || !NumberIn(words[0], a, 1, 126) || !NumberIn(words[1], b, 1, 126) || a == b)
        return "expected two different nodes from 1 to 126";
      into.nodes = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
    } else if (row.key == "tpdo1_ms" || row.key == "tpdo2_ms") {
      if (!NumberIn(row.value, value, 1, 60000)) return RangeText(1, 60000);
      (row.key == "tpdo1_ms" ? into.tpdo1Ms : into.tpdo2Ms) = value;
    } else if (row.key == "acceleration") {
      if (!NumberIn(row.value, value, 1, 100000)) return RangeText(1, 100000);
      into.acceleration = value;
    } else if (row.key == "ambient") {
      if (!NumberIn(row.value, value, 0, 100)) return RangeText(0, 100);
      into.ambient = value;
    } else if (row.key == "motor_heating" || row.key == "controller_heating") {
      if (!NumberIn(row.value, value, 0, 1000)) return RangeText(0, 1000);
      (row.key == "motor_heating" ? into.motorHeating : into.controllerHeating) = value;
    } else {
      return "unknown key \"" + row.key + "\" in [btb_pair]";
    }
  }
  if (line) *line = 0;
  return {};
}

BtbPair::BtbPair(const BtbPairConfig& config)
    : config_(config), nextTpdo1Ms_(config.tpdo1Ms), nextTpdo2Ms_(config.tpdo2Ms) {
  for (BtbPairNode& node : nodes_) {
    node.motorTemperature = config_.ambient;
    node.temperature = config_.ambient;
  }
}

// -1 when the node is not one of the pair.
int BtbPair::IndexOf(std::uint32_t node) const {
  for (int i = 0; i < 2; ++i)
    if (config_.nodes[static_cast<std::size_t>(i)] == node) return i;
  return -1;
}

void BtbPair::Receive(const CanFrame& frame, const Sink& send) {
  if (frame.kind != 0 || frame.identifier > 0x7FF) return;  // extended and remote frames are not ours
  const std::uint32_t id = frame.identifier;
  // NMT: data[0] is the command and data[1] the node, with 0 meaning both; {1, 0} makes both nodes
  // operational. Commands apply in any state.
  if (id == 0) {
    if (frame.length < 2) return;
    for (int i = 0; i < 2; ++i) {
      const std::uint8_t node = config_.nodes[static_cast<std::size_t>(i)];
      if (frame.data[1] != 0 && frame.data[1] != node) continue;
      BtbPairNode& n = nodes_[static_cast<std::size_t>(i)];
      switch (frame.data[0]) {
        case 1: n.nmt = BtbNmtState::Operational; break;
        case 2: n.nmt = BtbNmtState::Stopped; break;
        case 128: n.nmt = BtbNmtState::PreOperational; break;
        // Reset node or communication: the state is cleared, temperatures are kept and a boot-up
        // frame with one zero byte goes out on 0x700 + node.
        case 129:
        case 130: {
          const double motor = n.motorTemperature, controller = n.temperature;
          n = BtbPairNode{};
          n.motorTemperature = motor;  // a reset does not cool the motor
          n.temperature = controller;
          if (send) send(PairFrame(0x700u + node, {0}));
          break;
        }
        default: break;
      }
    }
    return;
  }
  // Function code in the upper four bits, node in the lower seven.
  const std::uint32_t function = id & 0x780;
  const std::uint32_t node = id & 0x7F;
  if (function == 0x600) {
    // 0x100D sub 0 at node or node + 1: an expedited download is confirmed.
    const int index = IndexOf(node) >= 0 ? IndexOf(node) : IndexOf(node - 1);
    // The top three bits 001 mark a download initiation.
    if (index < 0 || frame.length < 8 || (frame.data[0] & 0xE0) != 0x20) return;
    const std::uint32_t object = frame.data[1] | frame.data[2] << 8;
    if (object != kPairLifeTimeObject || frame.data[3] != 0) return;
    BtbPairNode& n = nodes_[static_cast<std::size_t>(index)];
    // Only the lowest data byte is taken as the factor.
    const std::uint32_t value = frame.data[4];
    (IndexOf(node) >= 0 ? n.lifeTimeFactor : n.lifeTimeFactorUs) = value;
    // Confirms on 0x580 + the addressed node, echoing index 0x100D and sub-index 0.
    if (send) send(PairFrame(0x580u + node, {0x60, 0x0D, 0x10, 0x00}));
    return;
  }
  const int index = IndexOf(node);
  if (index < 0) return;
  BtbPairNode& n = nodes_[static_cast<std::size_t>(index)];
  // PDOs reach a node only while it is operational.
  if (n.nmt != BtbNmtState::Operational) return;
  if (function == 0x200 && frame.length >= 4) {
    // Bit 3 of the control word gives a positive set point and bit 4 a negative one, bit 3 winning
    // when both are set; with neither the set point is 0.
    const std::int32_t magnitude = frame.data[0] | frame.data[1] << 8;
    n.controlWord = static_cast<std::uint16_t>(frame.data[2] | frame.data[3] << 8);
    n.setPoint = (n.controlWord & 0x08) ? magnitude : (n.controlWord & 0x10) ? -magnitude : 0;
    ++n.rpdo1Count;
    n.lastRpdo1Ms = nowMs_;
  } else if (function == 0x300 && frame.length >= 2) {
    // Each limit is a byte, where 255 allows a torque of 1.0.
    n.limitDrive = frame.data[0];
    n.limitBrake = frame.data[1];
    ++n.rpdo2Count;
  }
}

double BtbPair::Torque(int index) const {
  const BtbPairNode& n = nodes_[static_cast<std::size_t>(index)];
  if (n.nmt != BtbNmtState::Operational || faults_.noTorque[static_cast<std::size_t>(index)]) return 0;
  if ((n.controlWord & 0x18) == 0) return 0;  // no direction: the drive lets the shaft run free
  // The set point is in tenths of a hertz: 500 asks for 50 Hz, and at 49 Hz raw is 2.0, which a
  // drive limit of 255 clips to 1.0.
  const double raw = kPairSpeedGain * (n.setPoint / 10.0 - shaftHz_);
  // Pulling the way the shaft turns is motoring; against it, braking.
  const bool motoring = raw * shaftHz_ >= 0;
  const double limit = (motoring ? n.limitDrive : n.limitBrake) / 255.0;
  return std::clamp(raw, -limit, limit);
}

void BtbPair::Step(double seconds) {
  // Both torques are taken before the shaft speed changes, so neither node sees the other's effect
  // within the same step.
  const double t0 = Torque(0), t1 = Torque(1);
  nodes_[0].torque = t0;
  nodes_[1].torque = t1;
  shaftHz_ += config_.acceleration * (t0 + t1) * seconds;
  for (std::size_t i = 0; i < 2; ++i) {
    BtbPairNode& n = nodes_[i];
    // Heating grows with the square of the torque, plus any fault ramp; cooling is proportional to
    // the excess over ambient, so 10 degrees above ambient with no load falls by 0.1 degree per
    // second.
    const double load = n.torque * n.torque;
    n.motorTemperature += (config_.motorHeating * load + faults_.motorRamp[i] -
                           kPairCooling * (n.motorTemperature - config_.ambient)) * seconds;
    n.temperature += (config_.controllerHeating * load + faults_.controllerRamp[i] -
                      kPairCooling * (n.temperature - config_.ambient)) * seconds;
  }
}

void BtbPair::SendDue(const Sink& send) {
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint8_t node = config_.nodes[i];
    // An emergency frame goes out only when the value changes; a change back to 0 sends nothing
    // but re-arms. The frame holds bytes 0x00 0x10, a zero byte, then the value.
    if (faults_.emergency[i] != sentEmergency_[i]) {
      sentEmergency_[i] = faults_.emergency[i];
      if (faults_.emergency[i] != 0 && send) send(PairFrame(0x080u + node, {0, 0x10, 0, faults_.emergency[i]}));
    }
    if (faults_.emergencyUs[i] != sentEmergencyUs_[i]) {
      sentEmergencyUs_[i] = faults_.emergencyUs[i];
      // The second value goes out on 0x081 + node, the emergency identifier of node + 1.
      if (faults_.emergencyUs[i] != 0 && send)
        send(PairFrame(0x081u + node, {0, 0x10, 0, faults_.emergencyUs[i]}));
    }
  }
  const bool tpdo1 = nowMs_ >= nextTpdo1Ms_;
  const bool tpdo2 = nowMs_ >= nextTpdo2Ms_;
  // The schedule moves on even when nothing is sent or a node is not operational, so no backlog
  // builds.
  if (tpdo1) nextTpdo1Ms_ += config_.tpdo1Ms;
  if (tpdo2) nextTpdo2Ms_ += config_.tpdo2Ms;
  if (!send) return;
  for (std::size_t i = 0; i < 2; ++i) {
    const BtbPairNode& n = nodes_[i];
    if (n.nmt != BtbNmtState::Operational) continue;
    const std::uint8_t node = config_.nodes[i];
    if (tpdo1 && !faults_.silentTpdo1[i]) {
      // Speed in tenths of a hertz as a signed 16-bit value, low byte first: 49.96 Hz gives 500,
      // bytes 0xF4 0x01, and -1.5 Hz gives 0xFFF1.
      const auto speed = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(shaftHz_ * 10)));
      // Current is |torque| times 200, capped at 255: a torque of 1.0 reports 200.
      const auto current = static_cast<std::uint8_t>(std::min(255L, std::lround(std::fabs(n.torque) * 200)));
      send(PairFrame(0x180u + node, {static_cast<std::uint8_t>(speed & 0xFF), static_cast<std::uint8_t>(speed >> 8),
                                     0, 0, 0, 0, 0, current}));
    }
    if (tpdo2 && !faults_.silentTpdo2[i]) {
      const std::uint16_t warning = faults_.warning[i];
      // Motor temperature carries an offset of 40 and is clamped to a byte, so 25 degrees reports
      // 65; the controller temperature is a signed byte.
      const long motor = std::clamp(std::lround(n.motorTemperature) + 40, 0L, 255L);
      const long controller = std::clamp(std::lround(n.temperature), -128L, 127L);
      send(PairFrame(0x280u + node, {static_cast<std::uint8_t>(warning & 0xFF), static_cast<std::uint8_t>(warning >> 8),
                                     static_cast<std::uint8_t>(motor),
                                     static_cast<std::uint8_t>(static_cast<std::int8_t>(controller))}));
    }
  }
}

void BtbPair::Advance(std::chrono::milliseconds step, const Sink& send) {
  // Each millisecond steps the physics, advances the clock, then sends what is due, so frames at
  // time t show the state after that step.
  for (std::int64_t ms = 0; ms < step.count(); ++ms) {
    Step(0.001);
    ++nowMs_;
    SendDue(send);
  }
}

namespace {

class BtbPairService final : public Service {
 public:
  explicit BtbPairService(const BtbPairConfig& config) : pair_(config) {}

  void OnFrame(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) override {
    // Catching up first applies the frame at the current simulated time.
    CatchUp(node, bitRate, Clock::now());
    pair_.Receive(frame, [&](const CanFrame& f) { node.Send(f, bitRate); });
  }
  std::optional<Clock::time_point> NextDue(std::uint32_t /*bitRate*/) const override {
    // Before the first call the service is due at once, so the clock starts without waiting for a
    // frame.
    if (!started_) return Clock::now();
    return start_ + std::chrono::milliseconds(pair_.NextDueMs());
  }
  void OnDue(NodeContext& node, std::uint32_t bitRate, Clock::time_point now) override { CatchUp(node, bitRate, now); }

 private:
  // The start is fixed at the first call; elapsed time is truncated to whole milliseconds and only
  // moves the pair forward.
  void CatchUp(NodeContext& node, std::uint32_t bitRate, Clock::time_point now) {
    if (!started_) {
      started_ = true;
      start_ = now;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
    if (elapsed > pair_.NowMs())
      pair_.Advance(std::chrono::milliseconds(elapsed - pair_.NowMs()), [&](const CanFrame& f) { node.Send(f, bitRate); });
  }

  BtbPair pair_;
  bool started_ = false;
  Clock::time_point start_{};
};

}  // namespace

// The pair's state lives in the returned service.
std::unique_ptr<Service> MakeBtbPairService(const BtbPairConfig& config) {
  return std::make_unique<BtbPairService>(config);
}

}  // namespace sim
