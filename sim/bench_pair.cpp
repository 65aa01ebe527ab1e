/*
 * Simulates two motor controllers on one shaft, a device under test and a back machine, as CANopen
 * nodes. ReadBenchSection fills the configuration. OnFrame dispatches NMT, SDO and the two receive
 * PDOs to each machine's record. Advance runs 10 ms slots, and in each slot Step moves
 * frequencies, currents and torques before emergencies and periodic frames go out.
 * BenchPairService drives the pair from a node's frames and timer: it copies the node's fault
 * switches on each call, points the sink at the node only for that call, and clears it again
 * afterwards.
 */
#include "sim/bench_pair.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <set>

#include "sim/service.h"
#include "sim/text_values.h"

namespace sim {

namespace {

// At 10 ms per slot, TPDO1 goes out every 20 ms, TPDO2 every 100 ms, and each of the five TPDO4
// muxes every 50 ms.
constexpr std::int64_t kSlotMicroseconds = 10000;  // one output slot
constexpr double kFluxMax = 120;                   // mWb, saturated
constexpr double kFluxKnee = 40;                   // % d-axis current
constexpr double kPi = 3.14159265358979;
// The motor behind each controller.
constexpr double kRotorTimeMs = 70;      // rotor time constant
constexpr double kStatorOhm = 0.012;     // per phase
constexpr double kLeakageHenry = 30e-6;  // per phase
constexpr double kFrictionNm = 0.1;      // plus kFrictionNmPerRpm per rpm
constexpr double kFrictionNmPerRpm = 0.00002;
// The inverter: its own consumption and its conduction loss.
constexpr double kInverterStandbyW = 25;
constexpr double kInverterOhm = 0.005;

// Lo and Hi give the little-endian bytes of the low 16 bits, so -2 becomes FE FF.
std::uint8_t Lo(int value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t Hi(int value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }

// Rounds to the nearest integer and saturates, so 40000.4 is sent as 32767.
int Clamp16(double value) { return static_cast<int>(std::clamp(std::lround(value), -32768L, 32767L)); }
// -3.6 rounds to -4 and goes out as 0xFC; anything past ±127.5 saturates.
std::uint8_t SignedByte(double value) {
  return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(std::lround(value), -128L, 127L)));
}
// Little-endian signed word: the bytes 00 80 read as -32768.
std::int16_t Word(const CanFrame& f, int at) {
  return static_cast<std::int16_t>(f.data[at] | (f.data[at + 1] << 8));
}

// The bench reads the current components (second TPDO1 bytes 4 and 5) as
// raw × 50/63 and the d-axis current (byte 2) as raw ÷ 50/63.
constexpr double kPercentScale = 50.0 / 63.0;

}  // namespace

// Returns an empty string on success, otherwise a message naming the key. `line` follows each row
// as it is read, so on failure it holds the row that failed. Keys that do not appear keep whatever
// `into` already held.
std::string ReadBenchSection(const std::vector<ConfigRow>& rows, BenchPairConfig& into, int* line) {
  std::set<std::string> seen;
  for (const ConfigRow& row : rows) {
    if (line) *line = row.line;
    // A duplicate key is refused before its value is parsed.
    if (!seen.insert(row.key).second) return "key \"" + row.key + "\" appears twice in [bench]";
    // The upper bound is passed to ParseUnsigned and the lower bound is checked here; the value is
    // then cast to the field's own type.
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
      // The value is split at the first ';' and each side is trimmed, so "1; 2" gives {1, 2};
      // without a ';' the key is refused.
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

// Anything past 8 bytes is cut off. Without a sink the frame is dropped, and the service sets a
// sink only for the length of one call.
void BenchPair::Send(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
  CanFrame f;
  f.identifier = id;
  f.length = static_cast<std::uint8_t>(std::min<std::size_t>(bytes.size(), 8));
  std::copy_n(bytes.begin(), f.length, f.data);
  if (sink_) sink_(f);
}

void BenchPair::Emergency(int machine, bool secondNode, std::uint8_t code) {
  const Machine& m = machines_[machine];
  // The layout matches SendEmergencies, with the code in byte 3; secondNode moves the identifier
  // to node + 1.
  Send(0x080 + static_cast<std::uint32_t>(m.node + (secondNode ? 1 : 0)), {0, 0x10, 0, code, 0, 0, 0, 0});
}

void BenchPair::OnFrame(const CanFrame& frame) {
  // Only standard frames of kind 0 are handled.
  if (frame.kind != 0 || frame.identifier > 0x7FF) return;
  const std::uint32_t id = frame.identifier;
  // Each machine tests the frame on its own, so an NMT command with node 0 reaches both machines.
  for (Machine& m : machines_) {
    const auto node = static_cast<std::uint32_t>(m.node);
    // For node 5, SDO requests come on 0x605 and 0x606 (the second node), RPDO1 on 0x205 and RPDO2
    // on 0x305.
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
      // With configured words {A, B}, a list ending ..., A, B lets the node start, while ..., B, A
      // does not. With waiting on and no words configured, the node never starts.
      const bool words = want && r.serviceWords.size() >= 2 && r.serviceWords[r.serviceWords.size() - 2] == (*want)[0] &&
                         r.serviceWords.back() == (*want)[1];
      if (!config_.waitForWords || words) r.nmt = NmtState::Operational;
      break;
    }
    case 0x02: r.nmt = NmtState::Stopped; break;
    case 0x80: r.nmt = NmtState::PreOperational; break;
    // Both reset commands clear the record but keep the boot count (plus one), the frequency and
    // the temperatures, so a reset neither stops the shaft nor cools the machine.
    case 0x81:
    case 0x82: {
      const BenchMachineRecord before = r;
      r = BenchMachineRecord{};
      r.bootUps = before.bootUps + 1;
      r.frequency = before.frequency;
      r.temperature = before.temperature;
      r.motorTemperature = before.motorTemperature;
      // The toggle memory is forgotten, so the first PDO after a reset cannot count as a toggle
      // fault.
      m.seen1 = m.seen2 = false;
      Send(0x700 + static_cast<std::uint32_t>(m.node), {0});
      break;
    }
    default: break;
  }
}

void BenchPair::Sdo(Machine& m, const CanFrame& f, bool secondNode) {
  BenchMachineRecord& r = m.record;
  // A request to node + 1 is answered from node + 1.
  const std::uint32_t reply = 0x580 + static_cast<std::uint32_t>(m.node + (secondNode ? 1 : 0));
  const auto index = static_cast<std::uint16_t>(f.data[1] | (f.data[2] << 8));
  const std::uint8_t sub = f.data[3];
  auto ok = [&] { Send(reply, {0x60, f.data[1], f.data[2], sub, 0, 0, 0, 0}); };
  auto abort = [&] { Send(reply, {0x80, f.data[1], f.data[2], sub, 0, 0, 0x02, 0x06}); };
  // A stopped node does not answer at all, not even with an abort.
  if (r.nmt == NmtState::Stopped) return;
  const std::uint8_t command = f.data[0];
  // An expedited download is any command whose top three bits are 001, whatever its size bits say.
  if ((command & 0xE0) == 0x20) {  // expedited download
    if (index == 0x100D && sub == 0) {
      // The life time is kept for each of the two nodes, from byte 4 only.
      r.lifeTime[secondNode ? 1 : 0] = f.data[4];
      ok();
    } else if (!secondNode && index == 0x3010 && sub == 8) {
      // Bytes 4 to 7 form one little-endian 32-bit word. Each write is appended, and Nmt compares
      // the last two words.
      r.serviceWords.push_back(static_cast<std::uint32_t>(f.data[4] | (f.data[5] << 8) | (f.data[6] << 16)) |
                               (static_cast<std::uint32_t>(f.data[7]) << 24));
      ok();
    } else {
      abort();
    }
    return;
  }
  // Only the first node answers uploads, and only for the five objects below; everything else is
  // aborted.
  if (command == 0x40 && !secondNode) {
    std::optional<std::int16_t> value;
    // The polePairsZero switch makes the pole-pair object read 0 whatever the configuration holds.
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
    // Each value goes out as a 2-byte expedited upload, low byte first.
    Send(reply, {0x4B, f.data[1], f.data[2], sub, Lo(*value), Hi(*value), 0, 0});
    return;
  }
  abort();
}

void BenchPair::Rpdo1(Machine& m, const CanFrame& f) {
  BenchMachineRecord& r = m.record;
  // Frames arriving while the node is not operational, or shorter than four bytes, are ignored and
  // do not count.
  if (r.nmt != NmtState::Operational || f.length < 4) return;
  // Speed is read unsigned, from 0 to 65535; a direction is given only by the control word below.
  const int speed = f.data[0] | (f.data[1] << 8);
  const int control = f.data[2] | (f.data[3] << 8);
  const bool toggle = (control & 0x8000) != 0;
  // Bit 15 must flip from one frame to the next; a repeat adds a toggle fault, but the frame still
  // takes effect.
  if (m.seen1 && toggle == m.toggle1) ++r.toggleFaults;
  m.seen1 = true;
  m.toggle1 = toggle;
  ++r.rpdo1;
  // Speed 300 with control 0x8017 gives the target -300, and with 0x8001 it gives +300.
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
  // Step reads the three flags: bit 0 takes the machine out of holding its speed when currents are
  // shared out, bit 1 makes it take its currents from the words, and bit 2 lets word 2 set the
  // rotor time.
  r.flags = f.data[2] & 0x07;
  const int mux = f.data[3] & 0x7F;
  // Byte 3's low seven bits select which word bytes 4 and 5 fill; mux 3 and above still count as a
  // frame but change no word.
  if (mux < 3) r.words[static_cast<std::size_t>(mux)] = Word(f, 4);
  r.trailing = {f.data[6], f.data[7]};
}

void BenchPair::Step(double seconds) {
  // Frequencies are in 0.1 Hz, so a ramp of 100 Hz/s over a 0.01 s slot allows 10 units, or 1 Hz,
  // per slot.
  const double ramp = config_.rampHzPerSecond * 10.0 * seconds;  // 0.1 Hz
  auto running = [](const Machine& m) { return m.record.nmt == NmtState::Operational; };
  // A machine that drives holds its speed, unless its currents are set
  // (command flag bit 1): then the shaft is the other's to hold.
  auto holds = [&running, this](const Machine& m) {
    return running(m) && Drives(m) && (m.record.flags & 2) == 0;
  };
  // Machines that hold their speed first: the shaft follows them.
  for (int pass = 0; pass < 2; ++pass) {
    // Pass 0 moves the machines that hold their speed and pass 1 the rest, so a follower copies
    // the frequency from this step.
    for (int i = 0; i < 2; ++i) {
      Machine& m = machines_[i];
      const Machine& o = machines_[1 - i];
      BenchMachineRecord& r = m.record;
      if ((pass == 0) != holds(m)) continue;
      const bool drives = running(m) && Drives(m);
      if (!holds(m) && drives && holds(o)) {
        // A driving machine that does not hold its speed while the other does runs at the other's
        // frequency plus a tenth of its own slip.
        r.frequency = o.record.frequency + r.slip / 10.0;  // the rotor turned by the shaft, plus the slip
      } else if (drives) {
        // The speedNotReached switch halves the target, so the machine settles short of it.
        const double target = m.switches.speedNotReached ? r.target / 2.0 : r.target;
        r.frequency += std::clamp(target - r.frequency, -ramp, ramp);
      } else if (running(o) && Drives(o)) {
        r.frequency = o.record.frequency;  // turned by the shaft
      } else {
        // With neither machine driving, the shaft coasts towards 0 at the ramp rate.
        r.frequency += std::clamp(-r.frequency, -ramp, ramp);
      }
    }
  }
  // Currents and torques: first the machines whose current is set (by
  // set-points, a brake or nothing), then those that hold their speed and
  // so carry what the shaft asks.
  const double friction = FrictionNm();
  // Pass 0 sets the machines whose current is fixed, and pass 1 those holding speed, so a holder
  // reads the torque the other produces this step.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 2; ++i) {
      Machine& m = machines_[i];
      const Machine& o = machines_[1 - i];
      BenchMachineRecord& r = m.record;
      const bool holdsSpeed = running(m) && Drives(m) && (r.flags & 1) == 0;
      if ((pass == 1) != holdsSpeed) continue;
      if (!running(m)) {
        SetCurrents(r, 0, 0, kRotorTimeMs);
      } else if ((r.flags & 2) != 0 && Drives(m)) {
        // Word 2 becomes the rotor time in ms only when flag bit 2 is set and the word is
        // positive.
        const double rotorTime = (r.flags & 4) != 0 && r.words[2] > 0 ? r.words[2] : kRotorTimeMs;
        // The words are scaled so that 16384 is 100 %, so 8192 means 50 %.
        SetCurrents(r, r.words[0] * 100.0 / 16384.0, r.words[1] * 100.0 / 16384.0, rotorTime);
      } else if ((r.flags & 1) != 0 && Drives(m)) {
        // The d-axis current set by word 0; the magnitude held at 100 %.
        const double d = std::clamp(r.words[0] * 100.0 / 16384.0, 0.0, 100.0);
        // With d at 60 %, q becomes 80 %, keeping the magnitude at 100 %.
        SetCurrents(r, d, std::sqrt(std::max(0.0, 100.0 * 100.0 - d * d)), kRotorTimeMs);
      } else if (holdsSpeed) {
        // What the other machine and friction ask, up to the current limit.
        const bool otherHolds = running(o) && Drives(o) && (o.record.flags & 1) == 0;
        // When both machines hold their speed, neither carries the other's torque; otherwise the
        // holder takes the other's torque, plus friction against the direction of rotation.
        const double load = (otherHolds ? 0 : -o.record.torque) + (r.frequency > 0   ? friction
                                                                  : r.frequency < 0 ? -friction
                                                                                    : 0);
        // A limit byte of 255 allows 100 % current.
        SetTorque(r, load, r.limits[1] / 2.55);
      } else if (r.target != 0) {
        // A brake: the limit as current, against the shaft's way to the target.
        const double current = r.limits[1] / 2.55;
        // An out-of-reach torque of ±1e9 makes SetTorque stay at the full current, with the sign
        // pointing towards the target.
        SetTorque(r, r.target < r.frequency ? -1e9 : 1e9, current);
      } else {
        SetCurrents(r, 0, 0, kRotorTimeMs);
      }
    }
  }
  for (Machine& m : machines_) {
    // Both temperatures rise by temperatureRamp per second of simulated time.
    m.record.temperature += m.switches.temperatureRamp * seconds;
    m.record.motorTemperature += m.switches.temperatureRamp * seconds;
  }
}

// Friction is taken from machine 0's frequency alone, since both machines turn one shaft.
double BenchPair::FrictionNm() const {
  const double hz = std::abs(machines_[0].record.frequency) / 10.0;
  if (hz == 0) return 0;
  // A frequency of 500 (50 Hz) with 2 pole pairs gives 1500 rpm and so 0.1 + 0.03 = 0.13 Nm; pole
  // pairs below 1 count as 1.
  const double rpm = hz * 60 / std::max(1, int{config_.polePairs});
  return kFrictionNm + kFrictionNmPerRpm * rpm;
}

// The torque of a d and q current split (%) whose flux is `flux` (mWb).
double BenchPair::TorqueOf(double flux, double qCurrent) const {
  // Rated 200 A at q = 50 % gives 100 A rms, or 141.4 A peak; with 100 mWb and 2 pole pairs the
  // torque is 1.5 × 2 × 0.1 × 141.4 = 42.4 Nm.
  const double qAmpsPeak = qCurrent * config_.nominalCurrent / 100.0 * std::sqrt(2.0);
  return 1.5 * std::max(1, int{config_.polePairs}) * flux / 1000.0 * qAmpsPeak;
}

void BenchPair::SetCurrents(BenchMachineRecord& r, double d, double q, double rotorTimeMs) {
  r.dCurrent = d;
  r.qCurrent = q;
  // The flux saturates: d = 40 % gives 120 × tanh(1) = 91.4 mWb.
  r.flux = kFluxMax * std::tanh(d / kFluxKnee);
  r.reportedTorque = TorqueOf(r.flux, q);
  // With a rotor time of 70, q = 80 and d = 60, this gives 15915 / 70 × 80 / 60 = 303.1; d is
  // counted as at least 10 here.
  r.slip = d > 0 ? 15915.0 / rotorTimeMs * q / std::max(10.0, d) : 0;
  // The motor's own split: the slip the controller imposes against the one
  // the motor's rotor time constant asks for.
  const double magnitude = std::hypot(d, q);
  const double x = d > 0 ? q / d * kRotorTimeMs / rotorTimeMs : 0;
  const double flowing = magnitude / std::sqrt(1 + x * x);
  // When rotorTimeMs equals kRotorTimeMs, x is q/d and the flowing current is d, so the torque
  // equals reportedTorque; any other rotor time makes the two drift apart. Without d there is no
  // torque.
  r.torque = d > 0 ? TorqueOf(kFluxMax * std::tanh(flowing / kFluxKnee), flowing * x) : 0;
}

namespace {

// The d-axis share of the split with the most torque per ampere, per 1 % of
// magnitude from 0 to 100 %: d and q alike while the flux is low, less d
// once it saturates. A plain function, not a lambda: GCC tries to evaluate a
// lambda's half a million steps while compiling (ten seconds, a gigabyte).
std::array<double, 101> MostTorqueShares() {
  std::array<double, 101> t{};
  for (int i = 1; i <= 100; ++i) {
    double best = 0, bestTorque = -1;
    // Tries every d in 0.01 % steps; the strict > keeps the first d that reaches the best torque.
    for (double d = 0; d <= i; d += 0.01) {
      const double torque = std::tanh(d / kFluxKnee) * std::sqrt(std::max(0.0, double(i) * i - d * d));
      if (torque > bestTorque) {
        bestTorque = torque;
        best = d;
      }
    }
    t[static_cast<std::size_t>(i)] = best / i;
  }
  // Magnitude 0 has no share of its own (0/0), so it borrows the share of 1 %.
  t[0] = t[1];
  return t;
}

double MostTorqueDCurrent(double magnitude) {
  static const std::array<double, 101> table = MostTorqueShares();
  const double at = std::clamp(magnitude, 0.0, 100.0);
  // The index is capped at 99 so that i + 1 stays inside the table.
  const auto i = static_cast<std::size_t>(std::min(at, 99.0));
  // At magnitude 50.5 the share lies halfway between entries 50 and 51; above 100 % the share of
  // 100 % is used, times the full magnitude.
  const double share = table[i] + (table[i + 1] - table[i]) * (at - static_cast<double>(i));
  return share * magnitude;
}

}  // namespace

// Picks the smallest current magnitude, up to maxCurrent, whose most-torque split gives at least
// the asked torque; the sign comes from the request, and 0 counts as positive.
void BenchPair::SetTorque(BenchMachineRecord& r, double torque, double maxCurrent) {
  auto split = [this, &r](double magnitude, double sign) {
    const double d = MostTorqueDCurrent(magnitude);
    SetCurrents(r, d, sign * std::sqrt(std::max(0.0, magnitude * magnitude - d * d)), kRotorTimeMs);
  };
  const double sign = torque < 0 ? -1 : 1;
  double low = 0, high = std::max(0.0, maxCurrent);
  split(high, sign);
  // When full current does not exceed the request, the machine stays at the limit.
  if (std::abs(r.torque) > std::abs(torque)) {
    // Forty halvings shrink a 100 % range to about 1e-10 %.
    for (int i = 0; i < 40; ++i) {
      const double mid = (low + high) / 2;
      split(mid, sign);
      (std::abs(r.torque) < std::abs(torque) ? low : high) = mid;
    }
    // The last split tried may have been the low bound, so the bracket's upper end is applied
    // again.
    split(high, sign);
  }
}

BenchPair::Electric BenchPair::ElectricOf(const BenchMachineRecord& r) const {
  Electric e;
  // A frequency of 500 (50 Hz) gives 314.16 rad/s.
  const double omega = 2 * kPi * r.frequency / 10.0;  // electrical, rad/s
  const double amps = config_.nominalCurrent / 100.0;
  const double dAmps = r.dCurrent * amps, qAmps = r.qCurrent * amps;
  // Phase voltages (rms): the winding's drop, the leakage and the flux.
  const double vd = kStatorOhm * dAmps - omega * kLeakageHenry * qAmps;
  const double vq = kStatorOhm * qAmps + omega * r.flux / 1000.0 / std::sqrt(2.0);
  // The largest line voltage is the battery voltage divided by √2, with the battery counted as at
  // least 1.
  const double maxLine = std::max(1, int{config_.nominalBattery}) / std::sqrt(2.0);
  const double line = std::sqrt(3.0) * std::hypot(vd, vq);
  e.current = std::hypot(dAmps, qAmps);
  e.voltage = std::min(line, maxLine);
  // pwm and voltage are capped, while vd and vq below stay uncapped percentages of maxLine.
  e.pwm = std::min(100.0, line / maxLine * 100);
  e.vd = vd * std::sqrt(3.0) / maxLine * 100;
  e.vq = vq * std::sqrt(3.0) / maxLine * 100;
  // Equal d and q give 45°; the sign of q is dropped.
  e.gamma = std::atan2(r.dCurrent, std::abs(r.qCurrent)) * 180.0 / kPi;
  e.voltageAngle = vd == 0 && vq == 0 ? 0 : std::atan2(vq, vd) * 180.0 / kPi;
  // Dividing by the pole pairs turns the electrical speed into shaft speed.
  const double mechanical = r.torque * omega / std::max(1, int{config_.polePairs});
  e.motorPower = mechanical + 3 * kStatorOhm * e.current * e.current;
  // Standby consumption counts only while the node is operational.
  e.dcPower = e.motorPower + (r.nmt == NmtState::Operational ? kInverterStandbyW : 0) +
              3 * kInverterOhm * e.current * e.current;
  e.batteryCurrent = e.dcPower / std::max(1, int{config_.nominalBattery});
  return e;
}

void BenchPair::SendPeriodic(Machine& m, int slot) {
  const BenchMachineRecord& r = m.record;
  const auto node = static_cast<std::uint32_t>(m.node);
  const double magnitude = std::hypot(r.dCurrent, r.qCurrent);
  const Electric e = ElectricOf(r);
  // Slot 0 sends TPDO1, both halves of TPDO2 and TPDO4 mux 0 or later; odd slots send TPDO4 alone.
  if (slot % 2 == 0) {
    const int f = Clamp16(r.frequency);
    if (!m.switches.silentTpdo1) Send(0x180 + node, {Lo(f), Hi(f), 0, 0, 0, 0, 0, 0});
    if (!m.switches.silentTpdo1b) {
      // Byte 2 is multiplied and bytes 4 and 5 divided so the bench's reading brings back the
      // value: dCurrent 50 goes out as 40 in byte 2 and 63 in byte 4.
      Send(0x180 + node + 2, {SignedByte(e.vd / kPercentScale), SignedByte(e.vq / kPercentScale),
                              SignedByte(r.dCurrent * kPercentScale), 0, SignedByte(r.dCurrent / kPercentScale),
                              SignedByte(r.qCurrent / kPercentScale), SignedByte(e.pwm * kPercentScale), 0});
    }
  }
  if (slot % 10 == 0 && !m.switches.silentTpdo2) {
    const int w = m.switches.warning;
    // Motor temperature goes out offset by 40 and clamped to a byte, so 25 °C is sent as 65.
    Send(0x280 + node, {Lo(w), Hi(w), static_cast<std::uint8_t>(std::clamp(std::lround(r.motorTemperature) + 40, 0L, 255L)),
                        SignedByte(r.temperature), 0, 0, 0, 0});
  }
  if (m.switches.silentTpdo4) return;
  const int mux = m.mux;
  // The mux moves on only when TPDO4 is sent, so silencing it freezes the mux until it speaks
  // again.
  m.mux = (m.mux + 1) % 5;
  auto tpdo4 = [&](double a, double b, double c) {
    const int x = Clamp16(a), y = Clamp16(b), z = Clamp16(c);
    Send(0x480 + node + 2, {static_cast<std::uint8_t>(mux), Lo(x), Hi(x), Lo(y), Hi(y), Lo(z), Hi(z), 0});
  };
  switch (mux) {
    // The bench shows the voltage angle as raw ÷ (3600/65536).
    case 0: tpdo4(e.gamma * 10, e.voltageAngle * (3600.0 / 65536.0), e.motorPower); break;
    case 1: tpdo4(r.flux * 0.95, r.flux, r.reportedTorque * 10); break;
    case 2: tpdo4(e.batteryCurrent, e.current, e.voltage * 10); break;
    case 3: tpdo4(e.dcPower, 120, 180); break;
    default: {
      // Mux 4 uses its own layout: the current magnitude as one unsigned byte, then the slip as a
      // 16-bit value.
      const int s = Clamp16(r.slip);
      Send(0x480 + node + 2, {4, static_cast<std::uint8_t>(std::clamp(std::lround(magnitude), 0L, 255L)), Lo(s), Hi(s),
                              0, 0, 0, 0});
      break;
    }
  }
}

void BenchPair::SendEmergencies(Machine& m) {
  const auto node = static_cast<std::uint32_t>(m.node);
  // Only a change is sent; a return to 0 is remembered without a frame, and the same code set
  // again sends nothing.
  if (m.switches.emergency != m.sentEmergency) {
    m.sentEmergency = m.switches.emergency;
    if (m.sentEmergency != 0) Send(0x080 + node, {0, 0x10, 0, m.sentEmergency, 0, 0, 0, 0});
  }
  if (m.switches.emergencyUs != m.sentEmergencyUs) {
    m.sentEmergencyUs = m.switches.emergencyUs;
    // The second emergency goes out from node + 1.
    if (m.sentEmergencyUs != 0) Send(0x081 + node, {0, 0x10, 0, m.sentEmergencyUs, 0, 0, 0, 0});
  }
}

void BenchPair::Advance(std::int64_t microseconds) {
  // A negative span counts as zero. With now_ at 0 and nextSlot_ at 10000, Advance(25000) runs the
  // slots at 10000 and 20000 and leaves now_ at 25000.
  const std::int64_t end = now_ + std::max<std::int64_t>(0, microseconds);
  while (nextSlot_ <= end) {
    now_ = nextSlot_;
    Step(kSlotMicroseconds / 1e6);
    for (Machine& m : machines_) {
      SendEmergencies(m);
      // Emergencies go out in every state, periodic frames only while the node is operational.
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

// Runs a BenchPair as a node's Service, with its clock counted from the first call it receives.
class BenchPairService final : public Service {
 public:
  explicit BenchPairService(const BenchPairConfig& config) : pair_(config) {}

  void OnFrame(NodeContext& node, const CanFrame& frame, std::uint32_t bitRate) override {
    // Catching up first makes the frame act on the state at its arrival, and replies reach the
    // node through the sink set there.
    CatchUp(node, bitRate, Clock::now());
    pair_.OnFrame(frame);
    // The sink captures the node by reference for this call only, so it is cleared before
    // returning.
    pair_.SetSink(nullptr);
  }
  std::optional<Clock::time_point> NextDue(std::uint32_t /*bitRate*/) const override {
    // Until started, it is due at once, so the first OnDue starts the clock.
    if (!started_) return Clock::now();
    // The pair's next slot, counted in microseconds from start_.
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
    // The first call, whether a frame or a due time, fixes the zero of the pair's clock.
    if (!started_) {
      started_ = true;
      start_ = now;
    }
    // The switches are copied on each call, so a fault changed on the node takes effect from the
    // next slot.
    for (int i = 0; i < 2; ++i) pair_.Switches(i) = node.Faults().bench[static_cast<std::size_t>(i)];
    pair_.SetSink([&node, bitRate](const CanFrame& f) { node.Send(f, bitRate); });
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
    // Time never runs back: a `now` at or before the pair's clock changes nothing.
    if (elapsed > pair_.Now()) pair_.Advance(elapsed - pair_.Now());
  }

  BenchPair pair_;
  bool started_ = false;
  Clock::time_point start_{};
};

}  // namespace

std::unique_ptr<Service> MakeBenchPairService(BenchPairConfig config,
                                              const std::optional<std::array<std::uint32_t, 2>>& profileWords) {
  // Words from the profile are used only when the configuration names none of its own.
  if (!config.serviceWords) config.serviceWords = profileWords;
  return std::make_unique<BenchPairService>(config);
}

}  // namespace sim
