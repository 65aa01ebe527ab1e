#pragma once
// Two simulated motor controllers whose motors share one shaft, as the
// back-to-back endurance test drives them: NMT for all nodes, RPDO1 (speed
// magnitude and control word), RPDO2 (limit bytes), the life time factor
// 0x100D at node and node + 1, TPDO1 (signed speed in 0.1 Hz, current in
// byte 7) every 50 ms, TPDO2 (warning, motor temperature + 40, temperature)
// every 200 ms, EMCY at 0x080 + node and 0x081 + node. The driven controller
// pulls the shaft to its set-point within its limit, the other one's limit
// loads it, each current follows its torque and the temperatures rise with
// the current.
//
// The pair keeps its own clock: Advance moves it (tests step it in line with
// what they drive); a simulator node runs it on real time through
// MakeBtbPairService. The [btb_pair] section of a description file:
//
//   [btb_pair]
//   nodes = 1, 8                  ; the two controllers (1-126 each)
//   tpdo1_ms = 50                 ; TPDO1 period
//   tpdo2_ms = 200                ; TPDO2 period
//   acceleration = 100            ; Hz/s of the shaft under full net torque
//   ambient = 25                  ; start and ambient temperature, degrees C
//   motor_heating = 2             ; degrees C/s of the motor at full current
//   controller_heating = 1        ; the same for the controller
//
// Qt-free.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/can/can_types.h"
#include "sim/window_objects_config.h"

namespace sim {

class Service;

struct BtbPairConfig {
  std::array<std::uint8_t, 2> nodes{1, 8};
  std::uint32_t tpdo1Ms = 50;
  std::uint32_t tpdo2Ms = 200;
  double acceleration = 100;       // Hz/s at full net torque
  double ambient = 25;             // degrees C
  double motorHeating = 2;         // degrees C/s at 100 % current
  double controllerHeating = 1;    // degrees C/s at 100 % current
};

// Reads the section: "" when fine, else the reason, with the row's line in *line.
std::string ReadBtbPairSection(const std::vector<ConfigRow>& rows, BtbPairConfig& into, int* line);

// Switches per controller (index 0 and 1, in the order of `nodes`).
struct BtbPairFaults {
  std::array<bool, 2> silentTpdo1{};
  std::array<bool, 2> silentTpdo2{};
  // EMCY byte 3 of node (code) and of node + 1 (codeUs); a change to a value
  // other than 0 sends the frame once.
  std::array<std::uint8_t, 2> emergency{};
  std::array<std::uint8_t, 2> emergencyUs{};
  std::array<std::uint16_t, 2> warning{};
  // Extra heating, degrees C/s, of the motor and of the controller.
  std::array<double, 2> motorRamp{};
  std::array<double, 2> controllerRamp{};
  // The controller makes no torque: as driven it never reaches its speed.
  std::array<bool, 2> noTorque{};
};

enum class BtbNmtState : std::uint8_t { PreOperational, Operational, Stopped };

// One controller as the pair holds it now.
struct BtbPairNode {
  BtbNmtState nmt = BtbNmtState::PreOperational;
  std::uint32_t lifeTimeFactor = 0;    // 0x100D written at node
  std::uint32_t lifeTimeFactorUs = 0;  // 0x100D written at node + 1
  std::int32_t setPoint = 0;           // 0.1 Hz, signed by the control word's direction
  std::uint16_t controlWord = 0;
  std::uint8_t limitDrive = 0;         // RPDO2 byte 0
  std::uint8_t limitBrake = 0;         // RPDO2 byte 1
  double torque = 0;                   // -1 .. 1 of full torque
  double motorTemperature = 25;
  double temperature = 25;
  std::uint32_t rpdo1Count = 0;
  std::uint32_t rpdo2Count = 0;
  std::int64_t lastRpdo1Ms = -1;       // the pair's clock at the last RPDO1
};

class BtbPair {
 public:
  using Sink = std::function<void(const CanFrame&)>;

  explicit BtbPair(const BtbPairConfig& config = {});

  // A frame on the bus (NMT, RPDO1/2, SDO writes of 0x100D). SDO answers go
  // to `send` at once.
  void Receive(const CanFrame& frame, const Sink& send);
  // Moves the clock by `step`, sending every TPDO and EMCY that falls due.
  void Advance(std::chrono::milliseconds step, const Sink& send);

  void SetFaults(const BtbPairFaults& faults) { faults_ = faults; }
  const BtbPairFaults& Faults() const { return faults_; }

  const BtbPairNode& Node(int index) const { return nodes_[static_cast<std::size_t>(index)]; }
  const BtbPairConfig& Config() const { return config_; }
  double ShaftHz() const { return shaftHz_; }
  std::int64_t NowMs() const { return nowMs_; }
  // The clock when the next TPDO falls due.
  std::int64_t NextDueMs() const { return std::min(nextTpdo1Ms_, nextTpdo2Ms_); }

 private:
  int IndexOf(std::uint32_t node) const;
  void Step(double seconds);
  void SendDue(const Sink& send);
  double Torque(int index) const;

  BtbPairConfig config_;
  BtbPairFaults faults_;
  std::array<BtbPairNode, 2> nodes_{};
  std::array<std::uint8_t, 2> sentEmergency_{};
  std::array<std::uint8_t, 2> sentEmergencyUs_{};
  double shaftHz_ = 0;
  std::int64_t nowMs_ = 0;
  std::int64_t nextTpdo1Ms_ = 0;
  std::int64_t nextTpdo2Ms_ = 0;
};

// The pair as a simulator service on real time: frames in through Receive,
// the clock advanced to the present whenever a frame is due.
std::unique_ptr<Service> MakeBtbPairService(const BtbPairConfig& config);

}  // namespace sim
