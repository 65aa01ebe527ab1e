// The engine's side of the tuning windows (31 motor autotuning, 32 sensor
// teaching, 34 torque map) and of the remote calibration menu (33): served
// from the idle state at every tick while current. Every 200th cycle the
// idle alarm poll stands in for the window's own request.

#include "core/engine/engine_steps.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"

namespace engine {

namespace {

constexpr std::uint32_t kAlarmPollCycle = 200;

// One cycle; true when it was the alarm poll's turn.
bool Cycle(std::uint32_t& counter, ports::TuningPort& window) {
  ++counter;
  if (counter % kAlarmPollCycle == 0) {
    TickCount = IdlePollTicks;
    return true;
  }
  window.Trasmission(ReplyNegative.load() ? 1 : 0);
  AbortEnabled.store(0);
  TickCount = 0;
  return false;
}

void MotorCycle() { Cycle(MotorCycleCount, ports::MotorAcq()); }
void SensorCycle() { Cycle(SensorCycleCount, ports::SensAcq()); }

void TorqueCycle() {
  if (Cycle(TorqueCycleCount, ports::TorqueMap())) ports::TorqueMap().KeepAliveSeen();
}

// The menu sends its own requests: the engine only stands aside.
void RemoteMenuCycle() {
  ++RemoteMenuCycleCount;
  TickCount = 0;
}

}  // namespace

void InstallTuningOperations() {
  RegisterOperation(Op::MotorAutotuning, &MotorCycle);
  RegisterOperation(Op::SensorTeaching, &SensorCycle);
  RegisterOperation(Op::TorqueMap, &TorqueCycle);
  RegisterOperation(Op::RemoteCalibrationMenu, &RemoteMenuCycle);
}

}  // namespace engine
