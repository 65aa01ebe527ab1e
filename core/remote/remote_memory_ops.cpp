// The remote protocol's memory cells: the RAM window's two cells (6), read in
// turn and written as a pair, and the EEPROM window's cell (7) with its write
// and the EEPROM clear, after which the controller restarts and the protocol
// waits for the key to be switched off.

#include <cstdint>
#include <string>

#include "core/engine/engine_state.h"
#include "core/engine/parameter_view.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "core/remote/remote_cursor.h"
#include "core/remote/remote_session.h"
#include "core/remote/remote_transport.h"

namespace remote {
namespace memory_ops {
namespace {

constexpr std::int8_t kStateRamRead = 26;
constexpr std::int8_t kStateRamWrite = 27;
constexpr std::int8_t kStateEepromRead = 28;
constexpr std::int8_t kStateEepromWrite = 29;
constexpr std::int8_t kStateCellsDone = 30;
constexpr std::int8_t kStateEepromCleared = 31;

constexpr std::uint8_t kRamSpace = 0x00;
constexpr std::uint8_t kEepromSpace = 0x01;
constexpr std::uint8_t kRamValid = 0;
constexpr std::uint8_t kEepromValid = 1;

// " SS AH AL" of a cell: its space and the low 16 bits of its address.
std::string CellArgs(std::uint8_t space, std::uint32_t address) {
  return HexArg(space) + HexArg(address >> 8 & 0xFF) + HexArg(address & 0xFF);
}
std::string WordArgs(std::uint32_t value) { return HexArg(value >> 8 & 0xFF) + HexArg(value & 0xFF); }
std::uint32_t ReplyWord() { return static_cast<std::uint32_t>(ReplyByte(1)) << 8 | ReplyByte(2); }

std::size_t RamCell() { return RemoteRow == 0 ? 0 : 1; }

// ---- RAM cells (6) -----------------------------------------------------------

void ReadRamCell(std::size_t cell, std::int8_t state) {
  RemoteRow = static_cast<std::uint16_t>(cell);
  Send("p" + CellArgs(kRamSpace, RamCellAddress[cell].load()), state);
}

void WriteRamCell(std::size_t cell) {
  RemoteRow = static_cast<std::uint16_t>(cell);
  Send("q" + CellArgs(kRamSpace, RamCellAddress[cell].load()) + WordArgs(RamCellValue[cell].load()), kStateRamWrite);
}

void StartRam() { ReadRamCell(0, kStateRamRead); }

// The window's operation has gone: the controller is told the work is over.
void EndCellWork() { Send("r", kStateCellsDone); }

// State 26: a cell's value; the two cells are read in turn.
void StateRamRead() {
  if (ReplyByte(0) == kRamValid && !RamWriteStart.load()) {
    RamCellValue[RamCell()].store(ReplyWord());
    ports::Ram().AggiornaCellaRam();
  }
  if (CurrentOperation.load() != Op::RamCells) {
    EndCellWork();
  } else if (RamWriteStop.load()) {
    WriteRamCell(0);
  } else {
    ReadRamCell(1 - RamCell(), kStateRamRead);
  }
}

// State 27: the first cell written, then the second.
void StateRamWrite() {
  if (RamCell() == 0) {
    WriteRamCell(1);
    return;
  }
  RamWriteStart.store(0);
  RamWriteStop.store(0);
  ReadRamCell(0, kStateRamRead);
}

// State 30.
void StateCellsDone() { Send("5", kRemoteIdle); }

// ---- EEPROM cell (7) ---------------------------------------------------------

void ReadEepromCell() { Send("p" + CellArgs(kEepromSpace, EepCellAddress.load()), kStateEepromRead); }

// State 28.
void StateEepromRead() {
  if (ReplyByte(0) == kEepromValid && !EepWriteStart.load()) {
    EepCellValue.store(ReplyWord());
    ports::Eeprom().AggiornaCellaEep();
  }
  if (CurrentOperation.load() != Op::EepromCell) {
    EndCellWork();
  } else if (EepWriteStop.load()) {
    Send("q" + CellArgs(kEepromSpace, EepCellAddress.load()) + WordArgs(EepCellValue.load()), kStateEepromWrite);
  } else if (EepClearRequest) {
    Send("s", kStateEepromCleared);
  } else {
    ReadEepromCell();
  }
}

// State 29.
void StateEepromWrite() {
  EepWriteStart.store(0);
  EepWriteStop.store(0);
  ReadEepromCell();
}

// State 31: the controller restarts; the parameters wait for a new log-in.
void StateEepromCleared() {
  const ParameterView& params = ParameterViewHooks();
  if (params.KoPulsanti) params.KoPulsanti();
  if (params.KoGriglia) params.KoGriglia();
  SendLogin(kRemoteKeyOff);
}

}  // namespace
}  // namespace memory_ops

void InstallMemoryOperations() {
  using namespace memory_ops;
  RegisterOperation(Op::RamCells, &StartRam, [] { engine::WindowRequestTaken(Req::RamCells); });
  RegisterOperation(Op::EepromCell, &ReadEepromCell, [] { engine::WindowRequestTaken(Req::EepromCell); });
  RegisterState(kStateRamRead, &StateRamRead);
  RegisterState(kStateRamWrite, &StateRamWrite);
  RegisterState(kStateEepromRead, &StateEepromRead);
  RegisterState(kStateEepromWrite, &StateEepromWrite);
  RegisterState(kStateCellsDone, &StateCellsDone);
  RegisterState(kStateEepromCleared, &StateEepromCleared);
}

}  // namespace remote
