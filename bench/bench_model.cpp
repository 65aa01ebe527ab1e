/*
 * Runs the motor test bench one tick at a time without a window. Main converts the limit edits
 * into node numbers and limits. It then advances the mode sequencer, which sets each controller's
 * target speed and limit bytes for the chosen mode, or steps a procedure. Last it runs each
 * controller's link state machine, which sends this tick's frames carrying those targets. Frames
 * go out through the `transmit` hook. Results and errors are queued in `boxes`, and the window
 * reads `modeResetRequested` to put its mode selector back to IDLE.
 */
#include "bench/bench_model.h"

#include <cstdlib>

#include "foundation/numbers.h"

namespace bench {

namespace {

// Connect ticks allowed without a TPDO1 or TPDO2 before the link faults. The receive side sets
// each counter back to 0 whenever the matching TPDO arrives.
constexpr int kTpdo1Limit = 50;
constexpr int kTpdo2Limit = 125;

}  // namespace

KvBenchModel::KvBenchModel() {
  // Only the DUT's wheel starts at full torque; the BACK's stays at 0.
  wheels[0].torque = 255;
  // The BACK holds or loads the shaft against the DUT, so its torque is the
  // DUT's shaft torque as a load sees it, apart from the DUT's own model
  // (which the stall rotor retunes); its sign turned so that the DUT driving
  // forward reads positive.
  torque.reading = [this] { return -bus.controllers[1].Raw(obj::Torque); };
}

bool KvBenchModel::EngineIdle() const {
  // A hook that is not set counts as idle, so SDO polls run when nothing outside the bench is
  // wired in.
  return (!operationIdle || operationIdle()) && (!requestsIdle || requestsIdle());
}

CanResult KvBenchModel::SendMsg(BenchMessageKind kind, int index) {
  CanFrame frame;
  // BuildMsg fails only for an unset service word or an unknown kind; then nothing is sent.
  // Without a transmit hook the frame is dropped and reported as 0.
  if (!bus.BuildMsg(kind, index, frame)) return 1;
  return transmit ? transmit(frame) : 0;
}

void KvBenchModel::UpdateLimitControlVar() {
  // The nodes go through locals and are written back only after the loop. The six limits are
  // written straight into the objects. The first edit that fails to convert, or a node outside
  // 1-127, ends the loop, so that edit and all later ones keep their previous values.
  std::int32_t dutNode = bus.controllers[0].node, backNode = bus.controllers[1].node;
  std::int32_t* targets[8] = {
      &dutNode,
      &backNode,
      &bus.controllers[0].Obj(obj::Temperature).limit,
      &bus.controllers[0].Obj(obj::MotorTemperature).limit,
      &bus.controllers[0].Obj(obj::Speed).limit,
      &bus.controllers[1].Obj(obj::Temperature).limit,
      &bus.controllers[1].Obj(obj::MotorTemperature).limit,
      &bus.controllers[1].Obj(obj::Speed).limit,
  };
  for (int i = 0; i < 8; ++i) {
    const auto value = foundation::ParseFileInt(limitEdits[i]);
    // A node must be a CANopen node; anything else is skipped like a non-number.
    if (!value || (i < 2 && (*value < 1 || *value > 127))) break;
    *targets[i] = *value;
  }
  bus.controllers[0].node = dutNode;
  bus.controllers[1].node = backNode;
  // Reset every tick to 20 and 20, the last two bytes of each RPDO2.
  for (auto& c : bus.controllers) c.trailing = {20, 20};
}

// Each controller moves Idle, then Connecting, then Connect. A Start command moves it out of Idle,
// and a tripped check moves it from Connect to Fault. A Reset command sends NMT reset and returns
// it to Idle from any state but Connecting. The status text is not set while Connecting, so it
// keeps "IDLE" until the link connects.
void KvBenchModel::CycleControl(int index) {
  TAG_CONTROLLER& c = bus.controllers[index];
  switch (c.linkState) {
    case BenchLinkState::Idle:
      c.status = "IDLE";
      c.connected = false;
      if (c.command == BenchCommand::Reset) {
        c.command = BenchCommand::None;
        SendMsg(BenchMessageKind::NmtReset, index);
      } else if (c.command == BenchCommand::Start) {
        c.command = BenchCommand::None;
        SendMsg(BenchMessageKind::LifeTime, index);
        SendMsg(BenchMessageKind::LifeTimeUs, index);
        c.linkStep = 0;
        c.linkState = BenchLinkState::Connecting;
      }
      return;
    case BenchLinkState::Connecting:
      // Connecting lasts two ticks: service word 1 on the first, then service word 2 and NMT start
      // on the second. linkStep is left at 1, so Connect's first tick sees 2.
      if (c.linkStep == 0) {
        SendMsg(BenchMessageKind::ServiceWord1, index);
        c.linkStep = 1;
      } else {
        SendMsg(BenchMessageKind::ServiceWord2, index);
        SendMsg(BenchMessageKind::NmtStart, index);
        c.missingTpdo1 = 0;
        c.missingTpdo2 = 0;
        c.linkState = BenchLinkState::Connect;
      }
      return;
    case BenchLinkState::Connect: {
      c.status = "CONNECT";
      c.connected = true;
      ++c.linkStep;
      // linkStep 2 sends RPDO2, 3 sends RPDO1, and so on, alternating. At 16, 32 and each multiple
      // of 16 an SDO poll goes instead, but only when the engine is idle; otherwise that tick
      // sends RPDO2 as usual.
      if ((c.linkStep & 15) == 0 && EngineIdle()) {
        SendMsg(BenchMessageKind::SdoPoll, index);
      } else {
        SendMsg((c.linkStep & 1) ? BenchMessageKind::Rpdo1 : BenchMessageKind::Rpdo2, index);
      }
      const char* fault = nullptr;
      // An else-if chain: a tick where TPDO1 trips does not also count a missing TPDO2. The limits
      // are tested only while both TPDOs are arriving.
      if (++c.missingTpdo1 > kTpdo1Limit) {
        fault = "NO CANMSG PDO1";
      } else if (++c.missingTpdo2 > kTpdo2Limit) {
        fault = "NO CANMSG PDO2";
      } else if (!(c.Raw(obj::Temperature) < c.Obj(obj::Temperature).limit)) {
        fault = "LIMIT TEMPERATURE";
      } else if (!(c.Raw(obj::MotorTemperature) < c.Obj(obj::MotorTemperature).limit)) {
        fault = "LIMIT MOT.TEMPERATURE";
      } else if (!(std::abs(c.Raw(obj::Speed)) < c.Obj(obj::Speed).limit)) {
        // Either direction of overspeed trips.
        fault = "LIMIT SPEED";
      }
      // Fault keeps the fault text as the status. Every Fault tick holds speed at 0 until a Reset
      // arrives.
      if (fault != nullptr) {
        c.status = fault;
        c.linkState = BenchLinkState::Fault;
        return;
      }
      if (c.command == BenchCommand::Reset) {
        c.command = BenchCommand::None;
        c.targetSpeed = 0;
        wheels[index].speed = 0;
        SendMsg(BenchMessageKind::NmtReset, index);
        c.linkState = BenchLinkState::Idle;
      }
      if (c.command == BenchCommand::Stop) {
        c.command = BenchCommand::None;
        c.targetSpeed = 0;
        wheels[index].speed = 0;
      }
      return;
    }
    case BenchLinkState::Fault:
      c.connected = false;
      c.targetSpeed = 0;
      wheels[index].speed = 0;
      if (c.command == BenchCommand::Reset) {
        c.command = BenchCommand::None;
        SendMsg(BenchMessageKind::NmtReset, index);
        c.linkState = BenchLinkState::Idle;
      }
      return;
  }
}

void KvBenchModel::ErrorBox() {
  if (!errorText.empty()) boxes.push_back({true, errorText});
}

void KvBenchModel::Idle() {
  // Runs every tick while the sequencer is at 0. It holds holdOff at 25, so holdOff only counts
  // down once a mode has left state 0. The first call of a procedure's Manage starts it.
  holdOff = 25;
  for (auto& c : bus.controllers) {
    c.limitByte1 = c.limitByte2 = 255;
    c.targetSpeed = 0;
  }
  switch (mode) {
    case BenchMode::SaturationCurve:
      asySetup.ManageSatCurve(true, errorText);
      sequencerState = 2;
      break;
    case BenchMode::AcqSensor:
      sequencerState = 3;
      break;
    case BenchMode::VerifyOffset:
      verifyMeasuring = false;
      sequencerState = 5;
      break;
    case BenchMode::Mtpa:
      asySetup.ManageStallRotor(true, errorText);
      sequencerState = 4;
      break;
    case BenchMode::Running:
      running.Manage(true, errorText);
      sequencerState = 7;
      break;
    // The brake modes are driven by the manual state too, chosen straight
    // from IDLE or not.
    case BenchMode::Manual:
    case BenchMode::DutBrakes:
    case BenchMode::BackBrakes:
      sequencerState = 1;
      break;
    case BenchMode::Idle:
      break;
  }
}

void KvBenchModel::Manual() {
  for (int i = 0; i < 2; ++i) {
    TAG_CONTROLLER& c = bus.controllers[i];
    c.limitByte1 = c.limitByte2 = wheels[i].torque;
    // The inverse of the speed TakeTpdo1 derives: 600 rpm with 4 pole pairs gives 600 * 4 * 10 /
    // 60 = 400, and 400 read back gives 600 rpm.
    c.targetSpeed = wheels[i].speed * c.Raw(obj::PolePairs) * 10 / 60;
    if (wheels[i].backward) c.targetSpeed = -c.targetSpeed;
  }
  auto brake = [](TAG_CONTROLLER& braking, const TAG_CONTROLLER& other) {
    braking.limitByte1 = 0;
    braking.targetSpeed = 0;
    // The braking side gets no torque and is driven opposite its own speed only while the other
    // side is driven. A speed of exactly 0 gives +1000.
    if (other.targetSpeed != 0) braking.targetSpeed = braking.Raw(obj::Speed) > 0 ? -1000 : 1000;
  };
  switch (mode) {
    case BenchMode::DutBrakes:
      brake(bus.controllers[0], bus.controllers[1]);
      break;
    case BenchMode::BackBrakes:
      brake(bus.controllers[1], bus.controllers[0]);
      break;
    case BenchMode::Manual:
      break;
    default:
      // Any other mode means the selector moved on; state 0 lets Idle pick the new mode on the
      // next tick.
      sequencerState = 0;
      break;
  }
}

void KvBenchModel::ProcedureEnded(bool ended) {
  // A procedure also ends when the DUT loses its link. The error box is raised only if the
  // procedure left an error text.
  if (ended || !bus.controllers[0].connected) {
    asySetup.StopAsyTest();
    sequencerState = 8;
    ErrorBox();
  }
}

void KvBenchModel::Verify(bool reverse) {
  TAG_CONTROLLER& dut = bus.controllers[0];
  TAG_CONTROLLER& back = bus.controllers[1];
  dut.limitByte1 = dut.limitByte2 = 255;
  dut.targetSpeed = reverse ? -1000 : 1000;
  back.limitByte1 = back.limitByte2 = 0;
  back.targetSpeed = 0;
  const std::int32_t frequency = dut.Raw(obj::StatorFrequency);
  if (!verifyMeasuring) {
    // Measuring starts only once the stator frequency reaches 990 in the driven direction. It then
    // waits 50 ticks of holdOff before sampling.
    if (reverse ? frequency <= -990 : frequency >= 990) {
      verifyMeasuring = true;
      verifyCount = 0;
      holdOff = 50;
      if (!reverse) sumVd = sumVq = 0;
    }
  } else if (holdOff == 0) {
    // After settling, a frequency under 900 in the driven direction aborts the check with an
    // error.
    if (reverse ? frequency > -900 : frequency < 900) {
      sequencerState = 8;
      boxes.push_back({true, "Error Speed Not Constant"});
    } else {
      sumVd += reverse ? -dut.Raw(obj::Vd) : dut.Raw(obj::Vd);
      sumVq += dut.Raw(obj::Vq);
      if (++verifyCount >= 100) {
        verifyMeasuring = false;
        if (!reverse) {
          sequencerState = 6;
        } else {
          sequencerState = 8;
          // The forward pass clears the sums and the reverse pass adds to them, with Vd's sign
          // turned, so 200 samples are divided by 100. A forward mean Vd of 1 and a reverse mean
          // of -1 give 100 + 100, so vd = 2, which still passes; 3 fails.
          const std::int32_t vd = sumVd / 100, vq = sumVq / 100;
          const std::string values = std::to_string(vd) + ", mean VqError " + std::to_string(vq);
          // An offset is wrong in either direction.
          if (std::abs(vd) > 2 || std::abs(vq) > 2) {
            boxes.push_back({true, "Verify NOT OK! mean VdError = " + values});
          } else {
            boxes.push_back({false, "Verify OK      mean VdError = " + values});
          }
        }
      }
    }
  }
  // Leaving VerifyOffset overrides any state set above, including 6 or 8.
  if (mode != BenchMode::VerifyOffset) sequencerState = 0;
}

void KvBenchModel::UpdateFunctionControlVar() {
  // holdOff counts down once per bench tick, before the state's handler runs.
  if (holdOff > 0) --holdOff;
  switch (sequencerState) {
    case 0:
      Idle();
      break;
    case 1:
      Manual();
      break;
    case 2:
    case 4: {
      const bool saturation = sequencerState == 2;
      const bool ended = saturation ? asySetup.ManageSatCurve(false, errorText)
                                    : asySetup.ManageStallRotor(false, errorText);
      ProcedureEnded(ended);
      if (mode != (saturation ? BenchMode::SaturationCurve : BenchMode::Mtpa)) {
        asySetup.StopAsyTest();
        sequencerState = 0;
      }
      break;
    }
    case 3: {
      TAG_CONTROLLER& dut = bus.controllers[0];
      TAG_CONTROLLER& back = bus.controllers[1];
      dut.limitByte1 = dut.limitByte2 = 255;
      // The DUT is held at 0 until holdOff, set to 25 in Idle, runs out, then driven at 10.
      dut.targetSpeed = holdOff > 0 ? 0 : 10;
      back.limitByte1 = back.limitByte2 = 0;
      back.targetSpeed = 0;
      if (mode != BenchMode::AcqSensor) sequencerState = 0;
      break;
    }
    case 5:
      Verify(false);
      break;
    case 6:
      Verify(true);
      break;
    case 7: {
      const bool ended = running.Manage(false, errorText);
      if (ended || !bus.controllers[0].connected) {
        sequencerState = 8;
        ErrorBox();
      }
      if (mode != BenchMode::Running) sequencerState = 0;
      break;
    }
    case 8:
      // Ends a procedure in one tick: back to the Idle mode, the window is asked to move its
      // selector, and Idle zeroes the targets at once.
      mode = BenchMode::Idle;
      modeResetRequested = true;
      sequencerState = 0;
      Idle();
      break;
    default:
      sequencerState = 0;
      break;
  }
}

void KvBenchModel::Main() {
  ++tickCount;
  startEnabled = operationIdle ? operationIdle() : true;
  // The limits are taken before the sequencer, and both run before the links, so this tick's
  // frames carry this tick's nodes, limits and targets.
  UpdateLimitControlVar();
  UpdateFunctionControlVar();
  CycleControl(0);
  CycleControl(1);
}

}  // namespace bench
