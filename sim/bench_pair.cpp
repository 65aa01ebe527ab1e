#include "sim/bench_pair.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "sim/service.h"
#include "sim/text_values.h"

namespace sim {

namespace {

constexpr std::int64_t kSlotMicroseconds = 10000;  // one output slot
constexpr double kFluxMax = 120;                   // mWb, saturated
constexpr double kFluxKnee = 40;                   // % d-axis current

std::uint8_t Lo(int value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t Hi(int value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }

int Clamp16(double value) { return static_cast<int>(std::clamp(std::lround(value), -32768L, 32767L)); }
std::uint8_t SignedByte(double value) {
  return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(std::lround(value), -128L, 127L)));
}
std::int16_t Word(const CanFrame& f, int at) {
  return static_cast<std::int16_t>(f.data[at] | (f.data[at + 1] << 8));
}

// The bench reads the current components (second TPDO1 bytes 4 and 5) as
// raw × 50/63 and the d-axis current (byte 2) as raw ÷ 50/63.
constexpr double kPercentScale = 50.0 / 63.0;

}  // namespace

std::string ReadBenchSection(const std::vector<ConfigRow>& rows, BenchPairConfig& into, int* line) {
  std::set<std::string> seen;
  for (const ConfigRow& row : rows) {
    if (line) *line = row.line;
    if (!seen.insert(row.key).second) return "key \"" + row.key + "\" appears twice in [bench]";
    auto number = [&row](auto& out, std::uint32_t min, std::uint32_t max) -> std::string {
      const auto v = ParseUnsigned(row.value, max);
      if (!v || *v < min) return "expected a number from " + std::to_string(min) + " to " + std::to_string(max);
      out = static_cast<std::remove_reference_t<decltype(out)>>(*v);
      return {};
    };
    std::string why;
    if (row.key == "dut_node") why = number(into.dutNode, 1, 125);
    else if (row.key == "back_node") why = number(into.backNode, 1, 125);
    else if (row.key == "pole_pairs") why = number(into.polePairs, 0, 32767);
    else if (row.key == "feedback_poles") why = number(into.feedbackPoles, 0, 32767);
    else if (row.key == "nominal_current") why = number(into.nominalCurrent, 0, 32767);
    else if (row.key == "nominal_battery") why = number(into.nominalBattery, 0, 32767);
    else if (row.key == "protocol") why = number(into.protocol, 0, 32767);
    else if (row.key == "ramp") why = number(into.rampHzPerSecond, 1, 10000);
    else if (row.key == "wait_for_words") {
      const auto v = ParseYesNo(row.value);
      if (v) into.waitForWords = *v;
      else why = "expected yes or no";
    } else if (row.key == "service_words") {
      const std::string& v = row.value;
      const std::size_t semi = v.find(';');
      const auto first = semi == std::string::npos ? std::nullopt : ParseUnsigned(std::string(Trim(v.substr(0, semi))));
      const auto second =
          semi == std::string::npos ? std::nullopt : ParseUnsigned(std::string(Trim(v.substr(semi + 1))));
      if (first && second) into.serviceWords = std::array<std::uint32_t, 2>{*first, *second};
      else why = "expected two numbers with \";\" between them";
    } else {
      why = "unknown key";
    }
    if (!why.empty()) return "[bench] " + row.key + ": " + why;
  }
  // The helper nodes (node + 1, node + 2) of one machine must not be the other's.
  if (std::abs(into.dutNode - into.backNode) < 3) return "[bench]: dut_node and back_node must be 3 or more apart";
  return {};
}

BenchPair::BenchPair(BenchPairConfig config) : config_(config) {
  machines_[0].node = config_.dutNode;
  machines_[1].node = config_.backNode;
}

void BenchPair::Send(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
  CanFrame f;
  f.identifier = id;
  f.length = static_cast<std::uint8_t>(std::min<std::size_t>(bytes.size(), 8));
  std::copy_n(bytes.begin(), f.length, f.data);
  if (sink_) sink_(f);
}

void BenchPair::Emergency(int machine, bool secondNode, std::uint8_t code) {
  const Machine& m = machines_[machine];
  Send(0x080 + static_cast<std::uint32_t>(m.node + (secondNode ? 1 : 0)), {0, 0x10, 0, code, 0, 0, 0, 0});
}

void BenchPair::OnFrame(const CanFrame& frame) {
  if (frame.kind != 0 || frame.identifier > 0x7FF) return;
  const std::uint32_t id = frame.identifier;
  for (Machine& m : machines_) {
    const auto node = static_cast<std::uint32_t>(m.node);
    if (id == 0 && frame.length >= 2 && (frame.data[1] == 0 || frame.data[1] == node)) Nmt(m, frame.data[0]);
    else if (id == 0x600 + node || id == 0x601 + node) Sdo(m, frame, id == 0x601 + node);
    else if (id == 0x200 + node) Rpdo1(m, frame);
    else if (id == 0x300 + node) Rpdo2(m, frame);
  }
}

void BenchPair::Nmt(Machine& m, std::uint8_t command) {
  BenchMachineRecord& r = m.record;
  switch (command) {
    case 0x01: {
      // A node that waits for its service words stays where it is without them.
      const auto& want = config_.serviceWords;
      const bool words = want && r.serviceWords.size() >= 2 && r.serviceWords[r.serviceWords.size() - 2] == (*want)[0] &&
                         r.serviceWords.back() == (*want)[1];
      if (!config_.waitForWords || words) r.nmt = NmtState::Operational;
      break;
    }
    case 0x02: r.nmt = NmtState::Stopped; break;
    case 0x80: r.nmt = NmtState::PreOperational; break;
    case 0x81:
    case 0x82: {
      const BenchMachineRecord before = r;
      r = BenchMachineRecord{};
      r.bootUps = before.bootUps + 1;
      r.frequency = before.frequency;
      r.temperature = before.temperature;
      r.motorTemperature = before.motorTemperature;
      m.seen1 = m.seen2 = false;
      Send(0x700 + static_cast<std::uint32_t>(m.node), {0});
      break;
    }
    default: break;
  }
}

void BenchPair::Sdo(Machine& m, const CanFrame& f, bool secondNode) {
  BenchMachineRecord& r = m.record;
  const std::uint32_t reply = 0x580 + static_cast<std::uint32_t>(m.node + (secondNode ? 1 : 0));
  const auto index = static_cast<std::uint16_t>(f.data[1] | (f.data[2] << 8));
  const std::uint8_t sub = f.data[3];
  auto ok = [&] { Send(reply, {0x60, f.data[1], f.data[2], sub, 0, 0, 0, 0}); };
  auto abort = [&] { Send(reply, {0x80, f.data[1], f.data[2], sub, 0, 0, 0x02, 0x06}); };
  if (r.nmt == NmtState::Stopped) return;
  const std::uint8_t command = f.data[0];
  if ((command & 0xE0) == 0x20) {  // expedited download
    if (index == 0x100D && sub == 0) {
      r.lifeTime[secondNode ? 1 : 0] = f.data[4];
      ok();
    } else if (!secondNode && index == 0x3010 && sub == 8) {
      r.serviceWords.push_back(static_cast<std::uint32_t>(f.data[4] | (f.data[5] << 8) | (f.data[6] << 16)) |
                               (static_cast<std::uint32_t>(f.data[7]) << 24));
      ok();
    } else {
      abort();
    }
    return;
  }
  if (command == 0x40 && !secondNode) {
    std::optional<std::int16_t> value;
    if (index == 0x50E0 && sub == 2) value = m.switches.polePairsZero ? std::int16_t{0} : config_.polePairs;
    else if (index == 0x5134 && sub == 2) value = config_.feedbackPoles;
    else if (index == 0x208E && sub == 2) value = config_.nominalCurrent;
    else if (index == 0x50BF && sub == 2) value = config_.nominalBattery;
    else if (index == 0x3010 && sub == 8) value = config_.protocol;
    if (!value) {
      abort();
      return;
    }
    ++r.sdoUploads;
    Send(reply, {0x4B, f.data[1], f.data[2], sub, Lo(*value), Hi(*value), 0, 0});
    return;
  }
  abort();
}

void BenchPair::Rpdo1(Machine& m, const CanFrame& f) {
  BenchMachineRecord& r = m.record;
  if (r.nmt != NmtState::Operational || f.length < 4) return;
  const int speed = f.data[0] | (f.data[1] << 8);
  const int control = f.data[2] | (f.data[3] << 8);
  const bool toggle = (control & 0x8000) != 0;
  if (m.seen1 && toggle == m.toggle1) ++r.toggleFaults;
  m.seen1 = true;
  m.toggle1 = toggle;
  ++r.rpdo1;
  r.target = (control & 0x7FFF) == 0x0017 ? -speed : speed;
}

void BenchPair::Rpdo2(Machine& m, const CanFrame& f) {
  BenchMachineRecord& r = m.record;
  if (r.nmt != NmtState::Operational || f.length < 8) return;
  const bool toggle = (f.data[3] & 0x80) != 0;
  if (m.seen2 && toggle == m.toggle2) ++r.toggleFaults;
  m.seen2 = true;
  m.toggle2 = toggle;
  ++r.rpdo2;
  r.limits = {f.data[0], f.data[1]};
  r.flags = f.data[2] & 0x07;
  const int mux = f.data[3] & 0x7F;
  if (mux < 3) r.words[static_cast<std::size_t>(mux)] = Word(f, 4);
  r.trailing = {f.data[6], f.data[7]};
}

void BenchPair::Step(double seconds) {
  const double ramp = config_.rampHzPerSecond * 10.0 * seconds;  // 0.1 Hz
  auto running = [](const Machine& m) { return m.record.nmt == NmtState::Operational; };
  // Driving machines first: the shaft follows them.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 2; ++i) {
      Machine& m = machines_[i];
      const Machine& o = machines_[1 - i];
      BenchMachineRecord& r = m.record;
      const bool drives = running(m) && Drives(m);
      if ((pass == 0) != drives) continue;
      if (drives) {
        const double target = m.switches.speedNotReached ? r.target / 2.0 : r.target;
        r.frequency += std::clamp(target - r.frequency, -ramp, ramp);
      } else if (running(o) && Drives(o)) {
        r.frequency = o.record.frequency;  // turned by the shaft
      } else {
        r.frequency += std::clamp(-r.frequency, -ramp, ramp);
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    Machine& m = machines_[i];
    const Machine& o = machines_[1 - i];
    BenchMachineRecord& r = m.record;
    const bool brakes = running(o) && !Drives(o) && o.record.target != 0;
    if (!running(m)) {
      r.dCurrent = r.qCurrent = 0;
    } else if ((r.flags & 1) != 0 && Drives(m)) {
      // The d-axis current set by word 0; the magnitude held at 100 %.
      r.dCurrent = std::clamp(r.words[0] * 100.0 / 16384.0, 0.0, 100.0);
      r.qCurrent = std::sqrt(std::max(0.0, 100.0 * 100.0 - r.dCurrent * r.dCurrent));
    } else if (Drives(m)) {
      r.dCurrent = 0;
      r.qCurrent = brakes ? o.record.limits[1] / 2.55 : 0;
    } else {
      r.dCurrent = 0;
      r.qCurrent = r.target != 0 ? -r.limits[1] / 2.55 : 0;
    }
    r.flux = kFluxMax * std::tanh(r.dCurrent / kFluxKnee);
    r.temperature += m.switches.temperatureRamp * seconds;
    r.motorTemperature += m.switches.temperatureRamp * seconds;
  }
}

void BenchPair::SendPeriodic(Machine& m, int slot) {
  const BenchMachineRecord& r = m.record;
  const auto node = static_cast<std::uint32_t>(m.node);
  const double magnitude = std::hypot(r.dCurrent, r.qCurrent);
  const double pwm = std::min(100.0, std::abs(r.frequency) / 700.0 * 60.0 * (0.5 + r.flux / kFluxMax));
  const double motorVoltage = config_.nominalBattery * 0.7 * pwm / 100.0;
  const double motorCurrent = magnitude * config_.nominalCurrent / 100.0;
  const double motorPower = motorVoltage * motorCurrent * 1.7;
  if (slot % 2 == 0) {
    const int f = Clamp16(r.frequency);
    if (!m.switches.silentTpdo1) Send(0x180 + node, {Lo(f), Hi(f), 0, 0, 0, 0, 0, 0});
    if (!m.switches.silentTpdo1b) {
      Send(0x180 + node + 2, {SignedByte(pwm * 0.3), SignedByte(pwm * 0.9), SignedByte(r.dCurrent * kPercentScale), 0,
                              SignedByte(r.dCurrent / kPercentScale), SignedByte(r.qCurrent / kPercentScale),
                              SignedByte(pwm * kPercentScale), 0});
    }
  }
  if (slot % 10 == 0 && !m.switches.silentTpdo2) {
    const int w = m.switches.warning;
    Send(0x280 + node, {Lo(w), Hi(w), static_cast<std::uint8_t>(std::clamp(std::lround(r.motorTemperature) + 40, 0L, 255L)),
                        SignedByte(r.temperature), 0, 0, 0, 0});
  }
  if (m.switches.silentTpdo4) return;
  const int mux = m.mux;
  m.mux = (m.mux + 1) % 5;
  auto tpdo4 = [&](double a, double b, double c) {
    const int x = Clamp16(a), y = Clamp16(b), z = Clamp16(c);
    Send(0x480 + node + 2, {static_cast<std::uint8_t>(mux), Lo(x), Hi(x), Lo(y), Hi(y), Lo(z), Hi(z), 0});
  };
  const double gamma = std::atan2(r.dCurrent, std::abs(r.qCurrent)) * 180.0 / 3.14159265358979;
  switch (mux) {
    case 0: tpdo4(gamma * 10, 90.0 / (3600.0 / 65536.0), motorPower); break;
    case 1: tpdo4(r.flux * 0.95, r.flux, 0); break;
    case 2: tpdo4(motorPower / std::max(1, int{config_.nominalBattery}), motorCurrent, motorVoltage * 10); break;
    case 3: tpdo4(motorPower * 1.05, 120, 180); break;
    default: {
      // Slip: from the rotor time constant (word 2, ms) and the current split.
      const double slip = r.words[2] > 0 ? 15915.0 / r.words[2] * std::abs(r.qCurrent) / std::max(10.0, r.dCurrent)
                                         : std::abs(r.qCurrent) * 2;
      const int s = Clamp16(slip);
      Send(0x480 + node + 2, {4, static_cast<std::uint8_t>(std::clamp(std::lround(magnitude), 0L, 255L)), Lo(s), Hi(s),
                              0, 0, 0, 0});
      break;
    }
  }
}

void BenchPair::SendEmergencies(Machine& m) {
  const auto node = static_cast<std::uint32_t>(m.node);
  if (m.switches.emergency != m.sentEmergency) {
    m.sentEmergency = m.switches.emergency;
    if (m.sentEmergency != 0) Send(0x080 + node, {0, 0x10, 0, m.sentEmergency, 0, 0, 0, 0});
  }
  if (m.switches.emergencyUs != m.sentEmergencyUs) {
    m.sentEmergencyUs = m.switches.emergencyUs;
    if (m.sentEmergencyUs != 0) Send(0x081 + node, {0, 0x10, 0, m.sentEmergencyUs, 0, 0, 0, 0});
  }
}

void BenchPair::Advance(std::int64_t microseconds) {
  const std::int64_t end = now_ + std::max<std::int64_t>(0, microseconds);
  while (nextSlot_ <= end) {
    now_ = nextSlot_;
    Step(kSlotMicroseconds / 1e6);
    for (Machine& m : machines_) {
      SendEmergencies(m);
      if (m.record.nmt == NmtState::Operational) SendPeriodic(m, static_cast<int>(slot_));
    }
    ++slot_;
    nextSlot_ += kSlotMicroseconds;
  }
  now_ = end;
}

}  // namespace sim

namespace sim {

namespace {

class BenchPairService final : public Service {
 public:
  explicit BenchPairService(const BenchPairConfig& config) : pair_(config) {}

  void OnFrame(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) override {
    CatchUp(node, bitRate, Clock::now());
    pair_.OnFrame(frame);
    pair_.SetSink(nullptr);
  }
  std::optional<Clock::time_point> NextDue(std::uint32_t /*bitRate*/) const override {
    if (!started_) return Clock::now();
    return start_ + std::chrono::microseconds(pair_.NextDue());
  }
  void OnDue(NodeContext& node, std::uint32_t bitRate, Clock::time_point now) override {
    CatchUp(node, bitRate, now);
    pair_.SetSink(nullptr);
  }

 private:
  // Takes the node's switches, points the pair's frames at the node and
  // moves its clock to `now`.
  void CatchUp(NodeContext& node, std::uint32_t bitRate, Clock::time_point now) {
    if (!started_) {
      started_ = true;
      start_ = now;
    }
    for (int i = 0; i < 2; ++i) pair_.Switches(i) = node.Faults().bench[static_cast<std::size_t>(i)];
    pair_.SetSink([&node, bitRate](const CanFrame& f) { node.Send(f, bitRate); });
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
    if (elapsed > pair_.Now()) pair_.Advance(elapsed - pair_.Now());
  }

  BenchPair pair_;
  bool started_ = false;
  Clock::time_point start_{};
};

}  // namespace

std::unique_ptr<Service> MakeBenchPairService(BenchPairConfig config,
                                              const std::optional<std::array<std::uint32_t, 2>>& profileWords) {
  if (!config.serviceWords) config.serviceWords = profileWords;
  return std::make_unique<BenchPairService>(config);
}

}  // namespace sim
