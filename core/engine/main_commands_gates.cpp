/*
 * Decides whether a main-window command may act. CurrentGateInputs reads the connected flag, the
 * operation being served, the configuration's ForceRemoteProt and whether the adapter is open.
 * GateOpen judges a command against those inputs alone, so callers and tests can pass their own.
 * PiuMenuIndex and NumMenuIndex map the remote protocol's menu codes to menu positions.
 */
#include "core/engine/main_commands_gates.h"

#include <initializer_list>

#include "core/can/front_end.h"
#include "foundation/config_file.h"

namespace {

bool OneOf(OperationCode op, std::initializer_list<OperationCode> allowed) {
  for (OperationCode a : allowed)
    if (op == a) return true;
  return false;
}

}  // namespace

bool GateOpen(GatedCommand command, const GateInputs& in) {
  const OperationCode op = in.operation;
  switch (command) {
    case GatedCommand::Parameter:
    case GatedCommand::Tester:
    case GatedCommand::DownloadDefault:
      // The tester may be reading its list or its values meanwhile.
      return in.connected && OneOf(op, {Op::None, Op::ReadTesterList, Op::TesterLiveValues});
    case GatedCommand::AlarmLogbook:
      return in.connected && OneOf(op, {Op::None, Op::ReadLogbook, Op::ClearLogbook});
    case GatedCommand::ProgramVacc:
      return in.connected && OneOf(op, {Op::None, Op::AcceleratorRange});
    case GatedCommand::MotorData:
      return in.connected && OneOf(op, {Op::None, Op::MotorData});
    case GatedCommand::RamFunction:
      return in.connected && OneOf(op, {Op::None, Op::RamCells});
    case GatedCommand::EepromFunction:
      return in.connected && OneOf(op, {Op::None, Op::EepromCell});
    case GatedCommand::MotorAutotuning:
    case GatedCommand::SensorTeaching:
    case GatedCommand::TorqueMap:
    case GatedCommand::RemoteMenu:
    case GatedCommand::PdoMapping:
      // Unlike the list commands, these need the engine fully idle, and they stay closed while
      // ForceRemoteProt is exactly 1.
      return in.forceRemoteProt != 1 && op == Op::None && in.connected;
    case GatedCommand::SetHourMeter2:
      return in.connected;
    case GatedCommand::SwDownload:
      // Tests only the operation, so it opens even when no controller is connected.
      return op == Op::None;
    case GatedCommand::Detach:
      return in.adapterOpen;
  }
  // Reached only for a value outside the enumerators.
  return false;
}

GateInputs CurrentGateInputs() {
  GateInputs in;
  in.connected = ControllerConnected.load() != 0;
  in.operation = CurrentOperation.load();
  in.forceRemoteProt = Config.ForceRemoteProt;
  in.adapterOpen = CanFrontEnd::AdapterOpen.load() == 1;
  return in;
}

// Calls starting from code 0 return 0, 1, 2, 3, 4, 5 while code goes to 1, 2, 3, 131, 129, 255.
// Any other code, 129 included, returns 5 and sets 255.
int PiuMenuIndex(std::uint8_t& code) {
  switch (code) {
    case 0:
    case 1:
    case 2: {
      const int index = code;
      code = static_cast<std::uint8_t>(code + 1);
      return index;
    }
    case 3:
      code = 131;
      return 3;
    case 131:
      code = 129;
      return 4;
    default:
      code = 255;
      return 5;
  }
}

// Does not advance the code. Codes other than 129 and 131 come back unchanged, so 2 gives 2 and
// 200 gives 200.
int NumMenuIndex(std::uint8_t code) {
  if (code == 129) return 5;
  if (code == 131) return 4;
  return code;
}
