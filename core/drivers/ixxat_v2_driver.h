#pragma once
// The IXXAT VCI version 2 driver (adapter kind 2) and the pieces it shares
// with the VCI version 4 driver: the SJA1000 bus timing table. Qt-free.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/can/can_types.h"
#include "vendors/ixxat_v2/vci2_api.h"

namespace ixxat {

// SJA1000 bus-timing register pair of a bit-rate index (both IXXAT drivers).
struct BusTiming {
  std::uint8_t bt0;
  std::uint8_t bt1;
};
std::optional<BusTiming> TimingOfIndex(int index);

// VCI V2 result to CanResult: 1 -> 0; a failure r -> 101 - r as one byte.
// A failure whose byte would be 0 gives 101 (VCI_ERR), never success.
CanResult V2ResultCode(int result);

// What one receive object is for the program.
struct V2Received {
  bool errorEvent = false;  // a status or error object, not a frame
  CanFrame frame;           // a frame: its record (length clamped to 8)
  std::uint16_t logKind = 0;  // MonitorFrameKind flags for LogCanFrame
};
V2Received ClassifyV2Object(const VCI_CAN_OBJ& object);

// Mode of VCI_InitCan for the open options.
std::uint8_t V2InitMode(bool extendedIds, bool errorFrames);

// One board of the hardware registry.
struct BoardRecord {
  std::uint16_t number = 0;
  std::uint32_t type = 0;
  std::string name;
  std::string identifier;
};

// True for a GUID-like identifier text: longer than 9 characters, only
// 0-9, A-F, '-', '{', '}'.
bool IsIdText(std::string_view text);

// Adds a registry record to the board table unless the same board is there
// already (same type and, for a GUID-like identifier, the same identifier,
// else the same number); at most 6 boards.
void AddBoard(std::vector<BoardRecord>& table, const BoardRecord& record);

// The device dialog's list: "Ixxat Panel" first, then every board of the
// hardware registry. Returns the number of boards.
int IxxatV2ListBoards(std::vector<std::string>& list);

// The board behind a list position: 1 or more a listed board; 0 (or less)
// asks the registry's hardware selection. 1 on success, 0 on failure (a
// message box has then said why).
int IxxatV2SelectBoard(int position, std::uint32_t& boardType, std::uint16_t& boardNumber);

// The boards listed last.
const std::vector<BoardRecord>& IxxatV2BoardTable();

}  // namespace ixxat
