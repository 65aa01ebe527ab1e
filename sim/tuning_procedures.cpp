#include "sim/tuning_procedures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace sim {

namespace {

using Pair = std::pair<std::uint16_t, std::uint16_t>;

constexpr std::uint16_t kMotor = 0x3110;
constexpr std::uint16_t kSensor = 0x3111;
constexpr std::uint16_t kNotAvailable = 0x8000;

std::uint16_t Word(int value) { return static_cast<std::uint16_t>(value); }

// The progress phase of a motor state: which group of results it measures
// (0 for the states that measure nothing).
int PhaseOf(int state) {
  struct Span {
    int from, to, phase;
  };
  static constexpr Span kSpans[] = {{2, 5, 1},   {24, 27, 2}, {45, 45, 2}, {10, 13, 3}, {46, 48, 3},
                                    {14, 16, 4}, {49, 52, 4}, {17, 17, 5}, {37, 38, 5}, {53, 55, 5},
                                    {40, 43, 6}, {32, 35, 7}, {39, 39, 7}, {59, 62, 8}};
  for (const Span& s : kSpans)
    if (state >= s.from && state <= s.to) return s.phase;
  return 0;
}

// The motor results: the sub-index, the phase whose step measures it, and
// plausible constants of a 48 V induction motor (signed values as two's
// complement: IDGAIN, IDOFFSET).
struct MotorResult {
  std::uint8_t sub;
  int phase;
  int a, b;
};
constexpr MotorResult kMotorResults[] = {
    {1, 7, 120, 30},   {2, 7, 110, 28},   {3, 3, 45, 250},   {4, 1, 125, 850},   {5, 1, 131, 652},
    {6, 1, 127, 1204}, {7, 4, 95, 0},     {8, 5, -12, -340}, {9, 6, 50, 120},    {10, 6, 180, 260},
    {11, 6, 400, 320}, {12, 6, 250, 0},   {13, 6, 380, 300}, {14, 6, 230, 0},
    // Ld* and Lq* are 32-bit (B x 65536 + A): 65.2 uH and 7000.0 uH.
    {15, 2, 652, 0},   {16, 2, 70000 & 0xFFFF, 70000 >> 16},
    {17, 8, 40, 8},    {38, 5, 20, 5},    {39, 3, 60, 40},   {40, 2, 700, 1400}, {41, 2, 650, 1300},
    {42, 2, 600, 1200}, {43, 2, 550, 1100}, {44, 2, 400, 1}, {45, 6, 0, 12},     {46, 6, 25, 33},
    {47, 6, 41, 200}, {48, 6, 150, 0},
};

class TuningProcedures final : public SdoHandler {
 public:
  explicit TuningProcedures(const ControllerConfig& config) : tuning_(*config.tuning) {
    for (const MotorResult& r : kMotorResults) results_[r.sub] = {Word(r.a), Word(r.b)};
    for (const auto& [sub, value] : tuning_.results) results_[sub] = value;
    for (int n = 0; n < 100; ++n) map_[static_cast<std::size_t>(n)] = Word((10 + 8 * (n / 10) + 3 * (n % 10)) * 10);
    kp_ = results_[1];
  }

  std::optional<SdoAnswer> Serve(NodeContext& node, const SdoRequest& r) override {
    if (r.index != kMotor && r.index != kSensor) return std::nullopt;
    // The torque map's cell read is also its capability probe, open like the others.
    const bool probe = r.index == kMotor && r.sub == 0x66 && r.IsUpload();
    if (!probe && node.Config().accessRequired && node.CurrentSession().grantedLevel < 0)
      return SdoAnswer::MakeAbort(abort_code::kLocalControl);
    const Clock::time_point now = Clock::now();
    const SdoAnswer answer = r.index == kSensor ? Sensor(node, r, now) : Motor(node, r, now);
    if (answer.kind == SdoAnswer::Value && tuning_.twoByteReplies) return SdoAnswer::MakeValue(answer.value, 2);
    return answer;
  }

 private:
  static SdoAnswer Value(Pair v) { return SdoAnswer::MakeValue(v.first | static_cast<std::uint32_t>(v.second) << 16); }
  static SdoAnswer Value(int a, int b) { return Value({Word(a), Word(b)}); }
  static SdoAnswer Abort(std::uint32_t code) { return SdoAnswer::MakeAbort(code); }
  std::chrono::milliseconds Step() const { return std::chrono::milliseconds(tuning_.stepMs); }

  // ---- 0x3110: motor autotuning and the torque map ----

  bool TorqueMode() const { return switch_ == 9 || switch_ == 17; }
  static bool TorqueSub(std::uint8_t sub) { return sub >= 100 && sub <= 106; }

  SdoAnswer Motor(NodeContext& node, const SdoRequest& r, Clock::time_point now) {
    // Which procedure a sub-index belongs to: the torque map's own ones, a
    // switch to 9 or 17, the rest by the switch as it stands (and by which
    // of the two the controller has).
    const bool switchWrite = r.sub == 0x20 && r.IsDownload();
    const bool torque = TorqueSub(r.sub) || (switchWrite && (r.data[4] == 9 || r.data[4] == 17)) ||
                        ((!switchWrite || r.data[4] == 0) && (TorqueMode() || !tuning_.motor));
    if (torque ? !tuning_.torque : !tuning_.motor) return Abort(abort_code::kNoObject);
    AdvanceMotor(now);
    if (r.IsDownload()) return torque ? TorqueWrite(r, now) : MotorWrite(r, now);
    if (!r.IsUpload()) return Abort(abort_code::kCommandInvalid);
    return torque ? TorqueRead(node, r, now) : MotorRead(node, r);
  }

  void AdvanceMotor(Clock::time_point now) {
    if (!running_ || waiting_ || terminated_ || now - stepStart_ < Step()) return;
    waiting_ = true;
    finishedPhases_ |= 1u << PhaseOf(tuning_.states[position_]);
  }

  std::uint16_t MotorState() const {
    if (terminated_) return 36;
    return running_ ? tuning_.states[position_] : 0;
  }

  SdoAnswer MotorWrite(const SdoRequest& r, Clock::time_point now) {
    switch (r.sub) {
      case 0x20:  // the switch: 1 starts the procedure (again only after a 0), 0 stops it
        switch_ = r.data[4];
        if (switch_ == 0) {
          running_ = waiting_ = terminated_ = false;
        } else if (tuning_.states.empty()) {
          terminated_ = !running_;
        } else if (!running_ && !terminated_) {
          running_ = true;
          position_ = 0;
          finishedPhases_ = 0;
          stepStart_ = now;
        }
        return SdoAnswer::MakeConfirm();
      case 0x23:  // Next
      case 0x24:  // Retry: the same step again
        if (waiting_) {
          waiting_ = false;
          stepStart_ = now;
          if (r.sub == 0x23 && ++position_ >= tuning_.states.size()) {
            terminated_ = true;
            running_ = false;
            position_ = 0;
          }
        }
        return SdoAnswer::MakeConfirm();
      case 0x25: choice_ = r.Dword4(); return SdoAnswer::MakeConfirm();
      case 0x11: speedco_ = Pair{r.Word4(), Word(r.data[6] | r.data[7] << 8)}; return SdoAnswer::MakeConfirm();
      case 0x32: kp_ = Pair{r.Word4(), Word(r.data[6] | r.data[7] << 8)}; return SdoAnswer::MakeConfirm();
      default: return Abort(abort_code::kReadOnly);
    }
  }

  SdoAnswer MotorRead(NodeContext& node, const SdoRequest& r) {
    const ControllerConfig& c = node.Config();
    const int nominalCurrent10 = std::min(c.nominalCurrent / 10, 255);
    switch (r.sub) {
      case 30: return Value(MotorState(), 35);
      case 31: return Value(0, c.nominalVoltage);
      case 32: return Value(switch_, 0);
      case 33: return Value((tuning_.release & 0xFF) | (c.nominalVoltage & 0xFF) << 8, nominalCurrent10 | 20 << 8);
      case 35: return Value((waiting_ ? 0x100 : 0) | (terminated_ ? 0x200 : 0), nominalCurrent10);
      case 37: return SdoAnswer::MakeValue(choice_);
      case 48:
        sample_ = 0;
        return Value(Measured(48).first, tuning_.pidSamples);
      case 49: return PidSample();
      case 50: return Value(kp_);
      case 17:
        if (speedco_) return Value(*speedco_);
        return Value(Measured(17));
      default:
        if (results_.count(r.sub)) return Value(Measured(r.sub));
        return Abort(abort_code::kNoSubIndex);
    }
  }

  // A result reads 0 until the step that measures it has finished.
  Pair Measured(std::uint8_t sub) const {
    for (const MotorResult& m : kMotorResults)
      if (m.sub == sub && !(finishedPhases_ & 1u << m.phase)) return {0, 0};
    const auto it = results_.find(sub);
    return it == results_.end() ? Pair{0, 0} : it->second;
  }

  // One sample of the PID test: a damped step response to 1000 (A) and
  // its error (B), from the start at each read of sub 48.
  SdoAnswer PidSample() {
    const double k = static_cast<double>(sample_);
    const double y = 1000.0 * (1.0 - std::exp(-k / 30.0) * std::cos(k * 2.0 * std::numbers::pi / 60.0));
    const int a = static_cast<int>(std::lround(y));
    if (tuning_.pidSamples > 0) sample_ = (sample_ + 1) % tuning_.pidSamples;
    return Value(a, 1000 - a);
  }

  SdoAnswer TorqueWrite(const SdoRequest& r, Clock::time_point now) {
    switch (r.sub) {
      case 0x20:
        switch_ = r.data[4];
        running_ = waiting_ = false;
        finished_ = false;
        return SdoAnswer::MakeConfirm();
      case 0x24: finished_ = true; return SdoAnswer::MakeConfirm();  // FINISH
      case 0x67: {
        const std::uint16_t cell = r.Word4();
        if (cell >= map_.size()) return Abort(abort_code::kValueRange);
        map_[cell] = Word(r.data[6] | r.data[7] << 8);
        return SdoAnswer::MakeConfirm();
      }
      case 0x69:
        switch (r.data[4]) {
          case 1: ++saves_; break;
          case 2: gamma_[point_] = Word(static_cast<std::int16_t>(gamma_[point_]) + 5); break;
          case 4: gamma_[point_] = Word(static_cast<std::int16_t>(gamma_[point_]) - 5); break;
          case 8: slip_ = Word(static_cast<std::int16_t>(slip_) + 1); break;
          case 16: slip_ = Word(static_cast<std::int16_t>(slip_) - 1); break;
          default: return Abort(abort_code::kValueRange);
        }
        return SdoAnswer::MakeConfirm();
      case 0x6A:
        // The applied torque starts a test; byte 6 = 1 jumps to the cell in byte 7.
        applied_ = r.Word4();
        appliedAt_ = now;
        if (r.data[6] == 1 && r.data[7] < map_.size()) testCell_ = r.data[7];
        if (switch_ == 17) point_ = (point_ + 1) % gamma_.size();
        return SdoAnswer::MakeConfirm();
      default: return Abort(abort_code::kReadOnly);
    }
  }

  int TestTimer(Clock::time_point now) const {
    if (!appliedAt_) return 100;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *appliedAt_);
    return static_cast<int>(std::min<std::int64_t>(100, elapsed.count() * 100 / std::max<std::int64_t>(1, Step().count())));
  }

  SdoAnswer TorqueRead(NodeContext& node, const SdoRequest& r, Clock::time_point now) {
    const ControllerConfig& c = node.Config();
    const int timer = TestTimer(now);
    const int iqSet = std::min(100, applied_ / 15);
    const int idSet = 40;
    switch (r.sub) {
      case 30: return Value(finished_ ? 36 : 1, 41);
      case 31: return Value(0, 0);
      case 32: return Value(0, iqSet * timer / 100 * c.nominalCurrent / 100);
      case 33: return Value(tuning_.release & 0xFF, std::min(c.nominalCurrent / 10, 255));
      case 35: {
        int status = finished_ ? 0x200 : 0x108;
        if (timer >= 100) status |= 0x400;
        if (switch_ == 17) status |= 0x2000;
        return Value(status, 0);
      }
      case 100: return Value(idSet | (idSet * timer / 100) << 8, iqSet | (iqSet * timer / 100) << 8);
      case 101: return Value(timer, slip_);
      case 105: return Value(static_cast<int>(saves_), 0);  // how often the map was saved
      case 102:
        if (switch_ == 17) return Value(static_cast<int>(point_), gamma_[std::min<std::size_t>(r.data[4], 4)]);
        if (r.data[4] > 9 || r.data[5] > 9) return Abort(abort_code::kValueRange);
        return Value(map_[static_cast<std::size_t>(r.data[5] * 10 + r.data[4])], testCell_);
      default: return Abort(abort_code::kNoSubIndex);
    }
  }

  // ---- 0x3111: sensor teaching ----

  // The teaching phases run one `step_ms` each: 1-5 and then 6 (done), or
  // the verify phase 7 and then 6. A phase is left only once a status read
  // has shown it, so that a window polling slowly still sees every phase, as
  // it does on a controller whose phases last seconds. A phase's progress
  // reaches its maximum three quarters into the phase.
  static constexpr std::array<int, 8> kPhaseMaximum{0, 100, 100, 50, 100, 100, 0, 100};

  // The phase and progress a status read shows at `now`.
  void SensorStatus(Clock::time_point now, int& phase, int& progress) {
    phase = 0;
    progress = 0;
    if (!teachingStart_) return;
    const auto step = Step();
    if (phaseShown_ && now - phaseStart_ >= step) {
      ++phaseIndex_;
      phaseStart_ = now;
    }
    phaseShown_ = true;
    const std::vector<int> order = verifying_ ? std::vector<int>{7} : std::vector<int>{1, 2, 3, 4, 5};
    if (phaseIndex_ >= order.size()) {
      phase = 6;
      return;
    }
    phase = order[phaseIndex_];
    const std::int64_t within = std::chrono::duration_cast<std::chrono::milliseconds>(now - phaseStart_).count();
    const std::int64_t maximum = kPhaseMaximum[static_cast<std::size_t>(phase)];
    progress = static_cast<int>(std::min<std::int64_t>(maximum, within * 4 * maximum / (3 * step.count())));
  }

  SdoAnswer Sensor(NodeContext& node, const SdoRequest& r, Clock::time_point now) {
    if (!tuning_.sensor) return Abort(abort_code::kNoObject);
    if (r.IsDownload()) {
      if (r.sub != 8) return Abort(abort_code::kReadOnly);
      const std::uint8_t command = r.data[4];
      const bool wasOn = (command_[0] & 3) != 0;
      command_ = {command, r.data[5], r.data[6], r.data[7]};
      if (!(command & 3)) {
        teachingStart_.reset();
      } else if (!wasOn) {
        teachingStart_ = now;
        verifying_ = !(command & 1);
        phaseIndex_ = 0;
        phaseStart_ = now;
        phaseShown_ = false;
      }
      return SdoAnswer::MakeConfirm();
    }
    if (!r.IsUpload()) return Abort(abort_code::kCommandInvalid);
    const int release = tuning_.release;
    switch (r.sub) {
      case 1: return Value(123, release >= 40 ? 45 : kNotAvailable);
      case 2: return Value(-125, release >= 33 ? 0 : kNotAvailable);
      case 3: angle_ = (angle_ + 7) % 360; return Value(angle_, 0x80);
      case 4: {
        int phase = 0, progress = 0;
        SensorStatus(now, phase, progress);
        return Value(phase | (phase == 3 ? progress : 0) << 8, phase == 3 ? 0 : progress);
      }
      case 5: return Value(kPhaseMaximum[1], kPhaseMaximum[2]);
      case 6: return Value(kPhaseMaximum[4], kPhaseMaximum[5]);
      case 7: return Value(command_[2] * 10 - 3, release & 0xFF);
      case 8: return Value((command_[0] & 1) | command_[1] << 8, command_[2]);
      case 9: return Value(kPhaseMaximum[3], kPhaseMaximum[7]);
      case 10: return Value(-15, 7);
      case 11: return Value(32, release >= 40 ? 0 : kNotAvailable);
      case 12: return Value(87 | 15 << 8, -23);
      case 13: return Value(tuning_.channels, 0);
      case 14: return Value(Angle(r.data[4], 2 * r.data[5]), Angle(r.data[4], 2 * r.data[5] + 1));
      case 15: return Value(Bemf(2 * r.Word4()), Bemf(2 * r.Word4() + 1));
      case 16: return Value(-3, 12);
      case 17: return Value(-45, 120);
      case 18: return Value(0, 240);
      default: (void)node; return Abort(abort_code::kNoSubIndex);
    }
  }

  // Angle trace: channel c's sample n is a ramp over the turn, each channel
  // a third of a turn further on, in 1/65536 of a turn (0 is "no point").
  static int Angle(int channel, int sample) {
    const int degrees = (sample + 120 * std::max(0, channel - 1)) % 360;
    return std::max(1, degrees * 65536 / 360);
  }
  // BEMF: four periods of a sine over the 1024 samples.
  static int Bemf(int sample) {
    return static_cast<int>(std::lround(1000.0 * std::sin(2.0 * std::numbers::pi * 4.0 * sample / 1024.0)));
  }

  const TuningSim tuning_;
  std::map<std::uint8_t, Pair> results_;

  // Motor autotuning.
  std::uint8_t switch_ = 0;
  bool running_ = false, waiting_ = false, terminated_ = false;
  std::size_t position_ = 0;
  std::uint32_t finishedPhases_ = 0;
  Clock::time_point stepStart_{};
  std::uint32_t choice_ = 0;
  std::optional<Pair> speedco_;
  Pair kp_{};
  std::uint32_t sample_ = 0;

  // Torque map and MTPA.
  std::array<std::uint16_t, 100> map_{};
  std::uint32_t saves_ = 0;
  std::array<std::uint16_t, 5> gamma_{0, 50, 120, 200, 260};
  std::size_t point_ = 0;
  std::uint16_t slip_ = 100;
  int applied_ = 0;
  std::optional<Clock::time_point> appliedAt_;
  std::uint8_t testCell_ = 0;
  bool finished_ = false;

  // Sensor teaching.
  std::array<std::uint8_t, 4> command_{};
  std::optional<Clock::time_point> teachingStart_;
  bool verifying_ = false;
  std::size_t phaseIndex_ = 0;
  Clock::time_point phaseStart_{};
  bool phaseShown_ = false;
  int angle_ = 0;
};

}  // namespace

std::unique_ptr<SdoHandler> MakeTuningHandler(const ControllerConfig& config) {
  if (!config.tuning) return nullptr;
  return std::make_unique<TuningProcedures>(config);
}

}  // namespace sim
