/*
 * Connects the windows' requests to the connection engine. A window asks for an operation by code,
 * and the request either becomes CurrentOperation at once when the engine is idle, or sets that
 * operation's bit in PendingRequests for the engine to take later through TakeOperation. The flags
 * and counters defined here are shared between the windows and the engine's operation files. The
 * TPDO writes and the EEPROM range save have their own entry points with stricter checks. The file
 * also installs the operation files and resets all of this state for tests.
 */
#include "core/engine/window_requests.h"

#include "core/engine/default_table_ops.h"
#include "core/engine/connection_engine.h"
#include "core/engine/window_ports.h"

// Atomic flags a window can raise while the engine reads them; the plain variables below have no
// such protection.
std::atomic<std::uint8_t> VaccAcquireRequest{0}, VaccSaveRequest{0};
std::atomic<std::uint8_t> MotorDataStart{0};
std::atomic<std::uint8_t> RamWriteStart{0}, RamWriteStop{0};
std::atomic<std::uint8_t> EepWriteStart{0}, EepWriteStop{0};

std::int32_t AlarmLogCount = 0;
std::uint8_t AlarmLogValid = 0;
std::uint8_t VaccLimitsRead = 0;
std::uint32_t EepAddressSent = 0;
std::int32_t PdoIndex = 0;
std::int32_t PdoSubIndex = 0;
SdoPdo PdoToWrite;
std::uint32_t MotorCycleCount = 0, SensorCycleCount = 0, TorqueCycleCount = 0, RemoteMenuCycleCount = 0;

// The operation files' own parts of the reset and of the install.
void ResetDiagnosticsOpsForTesting();
namespace engine {
void InstallDiagnosticsOperations();
void InstallPdoOperations();
void InstallTuningOperations();
void StartEepromRangeSave(std::uint16_t start, std::int32_t cells, bool word);
}  // namespace engine

namespace {

struct OperationBit {
  OperationCode op;
  RequestBit bit;
};
// Only operations listed here can wait in PendingRequests; RequestBitOf maps any other code to bit
// 0.
constexpr OperationBit kBits[] = {
    {Op::ReadParameterList, Req::ReadParameterList},
    {Op::EndParameterEditing, Req::EndParameterEditing},
    {Op::ReadTesterList, Req::ReadTesterList},
    {Op::TesterLiveValues, Req::TesterLiveValues},
    {Op::ReadLogbook, Req::ReadLogbook},
    {Op::AcceleratorRange, Req::AcceleratorRange},
    {Op::MotorData, Req::MotorData},
    {Op::RamCells, Req::RamCells},
    {Op::EepromCell, Req::EepromCell},
    {Op::ReadHourMeter2, Req::ReadHourMeter2},
    {Op::WriteHourMeter2, Req::WriteHourMeter2},
    {Op::ClearLogbook, Req::ClearLogbook},
    {Op::VerifyParameterFile, Req::VerifyParameterFile},
    {Op::ReadParameterChecksum, Req::ReadParameterChecksum},
    {Op::SendStoredPassword, Req::SendStoredPassword},
    {Op::ReadSerialNumber, Req::ReadSerialNumber},
    {Op::ReadPdoObjectList, Req::ReadPdoObjectList},
    {Op::ReadTpdoTable, Req::ReadTpdoTable},
    {Op::MotorAutotuning, Req::MotorAutotuning},
    {Op::SensorTeaching, Req::SensorTeaching},
    {Op::RemoteCalibrationMenu, Req::RemoteCalibrationMenu},
    {Op::TorqueMap, Req::TorqueMap},
    {Op::SaveEepromRange, Req::SaveEepromRange},
};

// ConnectionState 188 to 202 inclusive counts, for TpdoTransferAsked, as a TPDO transfer underway.
bool TpdoStateRunning() {
  const std::int32_t state = ConnectionState.load();
  return state >= 188 && state <= 202;
}

}  // namespace

// True when a TPDO read or write is current, a TPDO table read is queued, or the state lies in
// that range; RequestTpdoWrite refuses in each of these cases.
bool TpdoTransferAsked() {
  const OperationCode op = CurrentOperation.load();
  return op == Op::ReadTpdoTable || op == Op::WriteTpdoMapping || op == Op::WriteTpdoConfig ||
         (PendingRequests.load() & Req::ReadTpdoTable) != 0 || TpdoStateRunning();
}

// Linear scan of kBits; returns 0 for codes absent from it, such as the two TPDO write operations,
// so those can never be queued.
RequestBit RequestBitOf(OperationCode code) {
  for (const OperationBit& b : kBits)
    if (b.op == code) return b.bit;
  return 0;
}

// Example: asking for ReadLogbook while TesterLiveValues is current sets Req::ReadLogbook in
// PendingRequests and returns true. Asking for a code without a bit in the same situation returns
// false and changes nothing. Asking for the current code again returns true without any change.
bool AskOperation(OperationCode code) {
  if (!ControllerConnected.load() || code == Op::None) return false;
  const OperationCode current = CurrentOperation.load();
  if (current == code) return true;
  if (current == Op::None) {
    engine::TakeOperation(code);
    return true;
  }
  const RequestBit bit = RequestBitOf(code);
  if (bit == 0) return false;
  PendingRequests.fetch_or(bit);
  return true;
}

void EndOperation(OperationCode code) {
  if (code == Op::None) return;
  OperationCode expected = code;
  // Clears CurrentOperation only if it still holds code, so ending an operation already replaced
  // leaves the new one running; the queued bit is dropped either way.
  CurrentOperation.compare_exchange_strong(expected, Op::None);
  WithdrawRequest(code);
}

void WithdrawRequest(OperationCode code) {
  if (const RequestBit bit = RequestBitOf(code)) PendingRequests.fetch_and(~bit);
}

bool RequestTpdoWrite(OperationCode code, int n, const SdoPdo& pdo) {
  if (!ControllerConnected.load()) return false;
  if (code != Op::WriteTpdoMapping && code != Op::WriteTpdoConfig) return false;
  if (n < 0 || n > 3) return false;
  if (TpdoTransferAsked()) return false;
  // A mapping write needs MappedCount equal to the number of entries given and no more than
  // kMaxMappedEntries.
  if (code == Op::WriteTpdoMapping &&
      (pdo.MappedCount != pdo.Mapping.size() || pdo.MappedCount > kMaxMappedEntries))
    return false;
  if (CurrentOperation.load() != Op::None) return false;
  // PdoToWrite and PdoIndex are filled before CurrentOperation is stored, so the operation is
  // never current without its data.
  PdoToWrite = pdo;
  PdoIndex = n;
  CurrentOperation.store(code);
  return true;
}

bool RequestEepromRangeSave(std::uint16_t start, std::int32_t cells, bool word) {
  if (!ControllerConnected.load() || cells <= 0) return false;
  // The range state is set up first; then the single-cell EEPROM operation is ended if current,
  // and only then is the save queued.
  engine::StartEepromRangeSave(start, cells, word);
  EndOperation(Op::EepromCell);
  PendingRequests.fetch_or(Req::SaveEepromRange);
  return true;
}

namespace engine {

void InstallWindowOperations() {
  InstallDiagnosticsOperations();
  InstallPdoOperations();
  InstallTuningOperations();
}

void TakeOperation(OperationCode op) {
  const RequestBit bit = RequestBitOf(op);
  // The pending bit is cleared first so the same request is not taken a second time; for a code
  // without a bit, WindowRequestTaken then does nothing.
  if (bit) PendingRequests.fetch_and(~bit);
  CurrentOperation.store(op);
  WindowRequestTaken(bit);
}

void WindowRequestTaken(RequestBit bit) {
  // Only these five requests notify their window when taken; every other bit, 0 included, is
  // ignored.
  switch (bit) {
    case Req::TesterLiveValues: ports::Tester().EnableLiveValues(true); break;
    case Req::ReadLogbook: ports::Alarm().EnableLogButtons(true); break;
    case Req::RamCells: ports::Ram().EnableRamEditing(true); break;
    case Req::EepromCell: ports::Eeprom().EnableEepromEditing(true); break;
    case Req::TorqueMap: ports::TorqueMap().ReinitRequest(); break;
    default: break;
  }
}

void ClearPdoWindow() {
  // The model and read flag are emptied before the window is told, so anything the window reads
  // back is already empty.
  ResetDevicePdoList();
  PdoListRead.store(0);
  ports::PdoMap().ClearPdoWindow();
}

void WindowsForgetConnection() {
  EndEepromRangeSave();
  ports::Alarm().AzzeraTabella();
  ClearPdoWindow();
  ports::TorqueMap().ReinitRequest();
  DefaultTableConnectionLost();
}

}  // namespace engine

void ResetWindowRequestsForTesting() {
  for (auto* flag : {&VaccAcquireRequest, &VaccSaveRequest, &RamWriteStart, &RamWriteStop, &EepWriteStart, &EepWriteStop})
    flag->store(0);
  MotorDataStart.store(0);
  // The cycle counters set where the next alarm poll falls.
  MotorCycleCount = SensorCycleCount = TorqueCycleCount = RemoteMenuCycleCount = 0;
  AlarmLogCount = 0;
  AlarmLogValid = 0;
  VaccLimitsRead = 0;
  EepAddressSent = 0;
  PdoIndex = 0;
  PdoSubIndex = 0;
  PdoToWrite = SdoPdo{};
  // The diagnostics and PDO files reset their own state here, so one call returns the whole
  // request layer to program start.
  ResetDiagnosticsOpsForTesting();
  ResetPdoModelForTesting();
  ports::ClearPortsForTesting();
}
