#pragma once
// When a command of the main window may act. A command whose gate is closed
// does nothing and shows nothing (only "Set 2nd Hour Meter" warns). Qt-free.

#include <cstdint>

#include "core/engine/engine_state.h"

enum class GatedCommand {
  Parameter,        // connected, operation 0, 2 or 10
  Tester,           // the same
  DownloadDefault,  // the same
  AlarmLogbook,     // connected, operation 0, 3 or 11
  ProgramVacc,      // connected, operation 0 or 4
  MotorData,        // connected, operation 0 or 5
  RamFunction,      // connected, operation 0 or 6
  EepromFunction,   // connected, operation 0 or 7
  MotorAutotuning,  // remote protocol not forced, operation 0, connected
  SensorTeaching,   // the same
  TorqueMap,        // the same
  RemoteMenu,       // the same
  PdoMapping,       // the same
  SetHourMeter2,    // connected
  SwDownload,       // operation 0
  Detach,           // adapter open
};

// What the gates look at.
struct GateInputs {
  bool connected = false;
  OperationCode operation = Op::None;
  std::uint8_t forceRemoteProt = 0;
  bool adapterOpen = false;
};

bool GateOpen(GatedCommand command, const GateInputs& in);

// The inputs as the program holds them now.
GateInputs CurrentGateInputs();

// Menu codes of the remote protocol's parameter menus: 0, 1, 2, 3, 131, 129
// for menus 0 to 5.
// The menu of `code`; `code` advances to the next menu's code (255 past the last).
int PiuMenuIndex(std::uint8_t& code);
// The menu of `code`.
int NumMenuIndex(std::uint8_t code);
