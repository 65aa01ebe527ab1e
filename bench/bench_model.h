#pragma once
// The motor test bench without its window: the link state machine of each
// controller, the limit edits, the mode sequencer that runs the procedures,
// and the bench tick. Boxes raised during a tick wait in `boxes` until the
// window shows them after the tick. Qt-free.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_objects.h"
#include "bench/bench_procedures.h"

namespace bench {

enum class BenchMode : int {
  Idle = 0, Manual = 1, DutBrakes = 2, BackBrakes = 3, AcqSensor = 4, VerifyOffset = 5, SaturationCurve = 6,
  Mtpa = 7, Running = 8,
};

struct BenchBox {
  bool error = true;  // else an information box
  std::string text;
};

// What the operator sets per controller with the wheels.
struct BenchWheels {
  int speed = 0;      // rpm, 0-1000
  int torque = 0;     // 0-255
  bool backward = false;
};

class KvBenchModel {
 public:
  KvBenchModel();
  // The procedures and the torque source hold on to this one's members.
  KvBenchModel(const KvBenchModel&) = delete;
  KvBenchModel& operator=(const KvBenchModel&) = delete;

  // The bench tick (every 20 ticks).
  void Main();
  void UpdateLimitControlVar();
  void UpdateFunctionControlVar();
  void CycleControl(int index);
  // Builds and transmits; the transmit result (1 when nothing could be built).
  CanResult SendMsg(BenchMessageKind kind, int index);

  void FunctionClick(int index, BenchCommand command) { bus.controllers[index].command = command; }

  BenchBus bus;
  TorqueSource torque;
  AsySetup asySetup{bus, torque};
  RunningTest running{bus, torque};
  std::array<BenchWheels, 2> wheels;

  // The edits in conversion order: ECannodeDut, ECannodeBack, then the DUT's
  // temperature, motor-temperature and speed limits, then the BACK's.
  std::array<std::string, 8> limitEdits = {"8", "40", "90", "130", "5000", "90", "130", "5000"};

  BenchMode mode = BenchMode::Idle;
  int sequencerState = 0;
  int holdOff = 0;
  bool verifyMeasuring = false;
  int verifyCount = 0;
  std::int32_t sumVd = 0;
  std::int32_t sumVq = 0;
  std::string errorText;
  std::vector<BenchBox> boxes;
  // The sequencer asks to return the mode selector to IDLE.
  bool modeResetRequested = false;

  // The world outside the bench.
  std::function<CanResult(const CanFrame&)> transmit;
  std::function<bool()> operationIdle;   // CurrentOperation is 0
  std::function<bool()> requestsIdle;    // and PendingRequests is 0

  bool startEnabled = true;  // BStartDut / BStartBack
  std::uint64_t tickCount = 0;  // bench ticks run

 private:
  void Idle();
  void Manual();
  void ProcedureEnded(bool ended);
  void Verify(bool reverse);
  void ErrorBox();
  bool EngineIdle() const;
};

}  // namespace bench
