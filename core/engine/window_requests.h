#pragma once
// How the diagnostics, PDO and tuning windows ask the connection engine for
// work, the fields they fill for it and the results it leaves for them.
// Everything here is used on the user-interface thread; fields the receive
// thread also touches are atomic. The results that live elsewhere:
// TesterList, TesterItemCount (engine_records.h), TesterLoaded, PdoListRead,
// RamCellAddress/RamCellValue, EepCellAddress/EepCellValue (engine_state.h),
// VaccState, AcceleratorLimits (reply_processor.h), LogbookEntryNumber,
// LogbookRowTexts (engine_records.h), DevicePdoList (pdo_model.h). Qt-free.

#include <atomic>
#include <cstdint>

#include "core/engine/engine_state.h"
#include "core/engine/pdo_model.h"

// A window's request for operation `code`: nothing while no controller is
// connected; when none is current the operation is taken as the idle state
// takes it (engine::TakeOperation); when it already is current nothing
// changes; else its request bit waits in PendingRequests. Codes without a
// request bit (29, 30, 16) are set only when nothing else is current.
// Returns whether anything was asked.
bool AskOperation(OperationCode code);
// A window that closes: CurrentOperation cleared only while it is `code`,
// and the code's request bit withdrawn. Another operation is left alone.
void EndOperation(OperationCode code);
// Only the code's request bit withdrawn; a running `code` goes on (the
// tester's deactivation must not cut a running list read, the logbook's
// leaves a running read alone).
void WithdrawRequest(OperationCode code);
// The request bit of an operation (0 for one without).
RequestBit RequestBitOf(OperationCode code);

// Writes `pdo` to TPDO `n` (0-3): operation 29 (the mapping) or 30 (the
// communication parameters). The record is copied. Refused (false, nothing
// sent) when not connected, for another code or TPDO number, while a TPDO
// read or write is asked for or running, or for a mapping whose count
// differs from its list.
bool RequestTpdoWrite(OperationCode code, int n, const SdoPdo& pdo);
// A TPDO read or write is asked for or running (the PDO window's send
// buttons wait for it to end).
bool TpdoTransferAsked();

// Saves `cells` EEPROM cells from address `start` (word cells: a line per
// second address). The range window has opened its file; the save starts
// when the engine is free. False when not connected or the range is empty.
bool RequestEepromRangeSave(std::uint16_t start, std::int32_t cells, bool word);

// Filled by the windows, read at the ticks.
extern std::atomic<std::uint8_t> VaccAcquireRequest, VaccSaveRequest;
extern std::atomic<std::uint8_t> RamWriteStart, RamWriteStop;
extern std::atomic<std::uint8_t> EepWriteStart, EepWriteStop;
// Set by the motor data window's start button, cleared by its stop and by
// the engine when the acquisition has finished.
extern std::atomic<std::uint8_t> MotorDataStart;

// Filled by the engine.
extern std::int32_t AlarmLogCount;         // logbook entries in the alarm window's grid
extern std::uint8_t AlarmLogValid;         // the logbook has been read (or cleared)
extern std::uint8_t VaccLimitsRead;
extern std::uint32_t EepAddressSent;       // the EEPROM address last written to the controller
extern std::int32_t PdoIndex;              // TPDO 0-3 under transfer
extern std::int32_t PdoSubIndex;           // sub-index counter of the TPDO sequences
extern SdoPdo PdoToWrite;                  // the TPDO being written
// Cycles of the tuning windows and the remote menu: 0 at program start and
// never reset, so the 200-cycle rhythm runs on across operations.
extern std::uint32_t MotorCycleCount, SensorCycleCount, TorqueCycleCount, RemoteMenuCycleCount;

// The EEPROM range save in progress (start, cells, word cells, cells done).
struct EepromRangeSave {
  bool active = false;
  std::uint16_t start = 0;
  std::int32_t cells = 0;
  bool word = false;
  std::int32_t done = 0;
};
EepromRangeSave CurrentEepromRangeSave();

namespace engine {
// Registers the operations and states of the diagnostics, PDO and tuning
// windows (program start, after the engine's own).
void InstallWindowOperations();
// `op` becomes current, its request bit is withdrawn and the windows show
// what they show for it (WindowRequestTaken): the one way an operation is
// taken, by the idle state's dispatch and by AskOperation alike.
void TakeOperation(OperationCode op);
// What the windows show for an operation taken by its request bit: live
// values, logbook buttons, cell editing, the torque map's re-initialisation.
void WindowRequestTaken(RequestBit bit);
// The connection ended (abort, time-out, disconnect): a running range save
// closes its file and gives back its Save button.
void EndEepromRangeSave();
// The TPDO tables emptied (DevicePdoList, PdoListRead) and the PDO window with them.
void ClearPdoWindow();
// What a lost connection resets in the windows the engine serves.
void WindowsForgetConnection();
}  // namespace engine

// Program-start state of all of the above (tests).
void ResetWindowRequestsForTesting();
