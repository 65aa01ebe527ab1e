#pragma once
// The motor test bench's two controllers on one shaft: the device under test
// (DUT) and the BACK machine that holds or loads it, each a CANopen node with
// two helper nodes (node + 1 sends the second emergency, node + 2 the second
// TPDO1 and the multiplexed TPDO4). The pair runs on a clock the caller
// advances; frames it sends go to a sink in order. Qt-free, one thread.
//
//   [bench]
//   dut_node = 8
//   back_node = 40
//   pole_pairs = 2              ; object 0x50E0 sub 2
//   feedback_poles = 1          ; 0x5134 sub 2
//   nominal_current = 150       ; Arms, 0x208E sub 2
//   nominal_battery = 48        ; V, 0x50BF sub 2
//   protocol = 3                ; 0x3010 sub 8 read
//   ramp = 100                  ; Hz per second the stator frequency moves
//   service_words = 0x0A0B0C0D;0x01020304   ; what wait_for_words expects
//   wait_for_words = no         ; yes: NMT start is ignored until both words came
//
// Without service_words a simulator node takes the words of its profile data.
// Tests drive the pair by hand (OnFrame, Advance); on a simulator node
// MakeBenchPairService runs it on real time, its switches set through the
// node's fault switches (FaultSwitches::bench).
//
// What a machine does: its stator frequency follows its target (RPDO1) while
// it drives (limit byte 1 above 0); one that does not drive turns with the
// shaft the other drives. A driving machine carries the torque the shaft
// asks of it: the other machine's and friction, up to its current limit
// (limit byte 2, 255 = 100 %). A machine that does not drive but has a
// target brakes with limit byte 2 as its current. Such machines split their
// current for the most torque per ampere. With command flag bit 0 the d-axis
// current is set-point word 0 (16384 = 100 %) and the current magnitude is
// 100 %, split between the d and q axes; the flux saturates with the d-axis
// current, so the torque per ampere peaks. With bit 1 as well, word 1 sets
// the q-axis current and the machine turns with the shaft the other holds;
// with bit 2 its controller takes word 2 as the rotor time constant, and a
// value away from the motor's own turns part of the current away from the
// flux and the torque: the machine's own torque figure (computed from its
// set-points) does not see that, the other machine, holding the shaft, does.
// Voltage, powers and battery current follow from the currents, the flux and
// the speed (winding and inverter losses).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/can/can_types.h"
#include "sim/canopen_records.h"
#include "sim/window_objects_config.h"

namespace sim {

struct BenchPairConfig {
  int dutNode = 8;
  int backNode = 40;
  std::int16_t polePairs = 2;
  std::int16_t feedbackPoles = 1;
  std::int16_t nominalCurrent = 150;
  std::int16_t nominalBattery = 48;
  std::int16_t protocol = 3;
  int rampHzPerSecond = 100;
  std::optional<std::array<std::uint32_t, 2>> serviceWords;  // unset: none accepted
  bool waitForWords = false;
};

// Reads the [bench] section: "" when fine, else the reason, with the row's line in *line.
std::string ReadBenchSection(const std::vector<ConfigRow>& rows, BenchPairConfig& into, int* line);

// Switches of one machine; they take effect at once.
struct BenchMachineSwitches {
  bool silentTpdo1 = false;   // 0x180 + node
  bool silentTpdo1b = false;  // 0x180 + node + 2
  bool silentTpdo2 = false;   // 0x280 + node
  bool silentTpdo4 = false;   // 0x480 + node + 2
  bool speedNotReached = false;  // the frequency stops at half its target
  bool polePairsZero = false;    // 0x50E0 answers 0
  std::int16_t warning = 0;      // TPDO2 bytes 0-1
  double temperatureRamp = 0;    // degrees per second, both temperatures
  // EMCY byte 3 of node and of node + 1: a change to a value other than 0
  // sends the frame once, with the next slot.
  std::uint8_t emergency = 0;
  std::uint8_t emergencyUs = 0;

  bool operator==(const BenchMachineSwitches&) const = default;
};

// What a machine took in and holds now.
struct BenchMachineRecord {
  NmtState nmt = NmtState::PreOperational;
  int bootUps = 0;
  std::array<std::optional<std::uint8_t>, 2> lifeTime{};  // 0x100D at node, node + 1
  std::vector<std::uint32_t> serviceWords;               // 0x3010 sub 8 as written, in order
  int sdoUploads = 0;
  int rpdo1 = 0;
  int rpdo2 = 0;
  int toggleFaults = 0;  // an RPDO whose toggle bit did not change
  std::int32_t target = 0;  // 0.1 Hz, signed
  std::array<std::uint8_t, 2> limits{};
  std::uint8_t flags = 0;
  std::array<std::int16_t, 3> words{};
  std::array<std::uint8_t, 2> trailing{};
  // The state of the machine.
  double frequency = 0;     // 0.1 Hz
  double dCurrent = 0;      // %
  double qCurrent = 0;      // %
  double flux = 0;          // mWb
  double torque = 0;        // Nm on the shaft, positive forward
  double slip = 0;          // 0.01 Hz, as the controller imposes it
  double reportedTorque = 0;  // Nm, what the controller computes and sends
  double temperature = 25;  // degrees
  double motorTemperature = 30;
};

class BenchPair {
 public:
  using Sink = std::function<void(const CanFrame& frame)>;

  explicit BenchPair(BenchPairConfig config = {});

  void SetSink(Sink sink) { sink_ = std::move(sink); }
  // A frame the pair receives from the bus; answers go to the sink at once.
  void OnFrame(const CanFrame& frame);
  // Moves the clock on; the periodic frames due in the time go to the sink.
  void Advance(std::int64_t microseconds);
  std::int64_t Now() const { return now_; }
  // The clock when the next periodic slot falls due.
  std::int64_t NextDue() const { return nextSlot_; }

  // 0 DUT, 1 BACK.
  BenchMachineSwitches& Switches(int machine) { return machines_[machine].switches; }
  const BenchMachineRecord& Record(int machine) const { return machines_[machine].record; }
  // Sends an emergency with `code` in byte 3 from the node (or node + 1).
  void Emergency(int machine, bool secondNode, std::uint8_t code);

 private:
  struct Machine {
    int node = 0;
    BenchMachineSwitches switches;
    BenchMachineRecord record;
    bool toggle1 = false, toggle2 = false, seen1 = false, seen2 = false;
    int mux = 0;
    std::uint8_t sentEmergency = 0, sentEmergencyUs = 0;
  };

  void Send(std::uint32_t id, std::initializer_list<std::uint8_t> bytes);
  void Nmt(Machine& m, std::uint8_t command);
  void Sdo(Machine& m, const CanFrame& frame, bool secondNode);
  void Rpdo1(Machine& m, const CanFrame& frame);
  void Rpdo2(Machine& m, const CanFrame& frame);
  // What a machine shows of its electrical side.
  struct Electric {
    double current = 0;  // Arms
    double voltage = 0;  // V, line, rms
    double pwm = 0;      // %
    double vd = 0, vq = 0;  // % of the most the battery gives
    double gamma = 0, voltageAngle = 0;  // degrees
    double motorPower = 0, dcPower = 0;  // W, negative while braking
    double batteryCurrent = 0;           // A
  };

  void Step(double seconds);
  double FrictionNm() const;
  double TorqueOf(double flux, double qCurrent) const;
  // Sets the d and q currents (%) with the rotor time constant the
  // controller assumes; the shaft torque follows from the motor's own.
  void SetCurrents(BenchMachineRecord& r, double d, double q, double rotorTimeMs);
  // The smallest current (at most `maxCurrent`) that gives `torque`.
  void SetTorque(BenchMachineRecord& r, double torque, double maxCurrent);
  Electric ElectricOf(const BenchMachineRecord& r) const;
  void SendPeriodic(Machine& m, int period);
  void SendEmergencies(Machine& m);
  bool Drives(const Machine& m) const { return m.record.limits[0] > 0; }

  BenchPairConfig config_;
  std::array<Machine, 2> machines_;
  Sink sink_;
  std::int64_t now_ = 0;
  std::int64_t nextSlot_ = 0;
  std::int64_t slot_ = 0;  // 10 ms slots sent
};

class Service;

// The pair as a simulator service on real time: frames in through OnFrame,
// the clock advanced to the present whenever a slot is due. `profileWords`
// stand in for service_words when the section has none.
std::unique_ptr<Service> MakeBenchPairService(BenchPairConfig config,
                                              const std::optional<std::array<std::uint32_t, 2>>& profileWords);

}  // namespace sim
