#pragma once
// The PDO mapping window's editing state and rules: the user's working copy
// of the four TPDOs (EditPdoList), how entries span the byte columns of the
// grids, adding and removing entries, the value boxes, and the records the
// two write commands hand to the engine. The window only forwards the user's
// actions here and shows the result. Qt-free.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/pdo_model.h"
#include "foundation/parameter_record.h"

namespace pdomap {

// Byte columns of the grids (columns 1 to 8 of a mapping grid).
inline constexpr int kByteColumns = 8;

// Grid columns an entry's name takes: 2 for 16 bits, 4 for 32, else 1.
int EntrySpan(const PdoMap& entry);
// The entry drawn in each byte column (0-based), -1 for an empty column.
std::array<int, kByteColumns> ColumnEntries(const SdoPdo& pdo);
// The entry of byte column `column` (0-based), -1 when the column is empty.
int EntryAtColumn(const SdoPdo& pdo, int column);

// Length of an entry added from a tester item, by its value class: high
// nibble 1 or 2, or low nibble 1-2: 8 bits; low nibble 3-7: 16 bits; any
// other class 16 bits (the controller's word-sized default).
std::uint8_t TesterItemLength(std::uint8_t valueClass);

// The tester list the names come from (TesterList, TesterItemCount records
// after the title record 0) and its generation.
struct TesterItems {
  const std::vector<ParameterRecord>* list = nullptr;
  std::uint16_t count = 0;
  std::uint32_t generation = 0;
};
// The first tester item whose object index is `index` (objects other than
// 0x21FF only), or -1.
int FindObjectRecord(const TesterItems& items, std::uint8_t kind, std::uint16_t index);
std::string GetObjectName(const TesterItems& items, std::uint8_t kind, std::uint16_t index);
// The name shown for a device entry: its record's name, else "RAM" or
// "NON STD VAL". A record of an older tester list counts as none.
std::string DeviceEntryName(const TesterItems& items, const PdoMap& entry);

// Each entry's Record set to its tester item of this list (ShowDevicePdos).
void AttachRecords(SdoPdo& pdo, const TesterItems& items);

// One row of names and one row of index texts over the byte columns.
struct GridRows {
  std::array<std::string, kByteColumns> names;
  std::array<std::string, kByteColumns> indexes;
};
GridRows MappingRows(const SdoPdo& pdo, const TesterItems& items, bool deviceNames);
// The values row of the live table: each entry's low 16 bits in its first column.
std::array<std::string, kByteColumns> ValueRow(const SdoPdo& pdo);

// The RAM address box: up to four hexadecimal digits read as a number
// ("12" is 0x0012); none when empty or not hexadecimal.
std::optional<std::uint16_t> ParseRamAddress(std::string_view text);
// Whether the RAM address box takes `c` after `current` (backspace always);
// lower-case digits come back upper case in `accepted`.
bool AcceptRamAddressKey(std::string_view current, char c, char* accepted);
// The identifier box: hexadecimal digits read as a number ("181" is
// 0x181), at most 0x7FF.
enum class IdBox { Ok, Empty, NotHex, TooLarge };
IdBox ParseIdBox(std::string_view text, std::uint32_t* value);
std::string IdBoxMessage(IdBox result);
// A decimal box: digits only, not empty.
std::optional<std::uint32_t> ParseDecimalBox(std::string_view text);

// The boxes of one TPDO tab as the user left them.
struct ConfigBoxes {
  std::string transType, inhibit, event, id;
};

enum class AddResult { Added, Ignored, TooBig };

class PdoMapModel {
 public:
  PdoMapModel();

  std::array<SdoPdo, 4> EditPdoList;
  int SelectedByteColumn = 0;
  int SelectedTesterItem = -1;  // position in TesterList
  std::uint32_t SelectedGeneration = 0;

  // EditPdoList becomes a deep copy of the device table (after a read, Undo).
  void TakeDevice(const std::vector<SdoPdo>& device);
  // Add Selected into TPDO `t`: ignored without a selection, with an item of
  // an older list, or beyond 64 bits.
  AddResult AddSelected(int t, const TesterItems& items, bool sdo20Protocol);
  // Add RAM cell of `bits` (8, 16, 32) at `address`.
  AddResult AddRamCell(int t, std::uint16_t address, std::uint8_t bits);
  // Removes the entry drawn at SelectedByteColumn (found by the columns it
  // spans); false when the column holds none. `selectColumn` receives the
  // grid column to select when the selection moves, else stays.
  bool RemoveSelected(int t, int* selectColumn);
  // Selecting a mapping-grid cell: row 1 and a filled column only.
  bool SelectCell(int t, int row, int column);
  // Records loaded from a project file go into the first tabs.
  void TakeLoaded(const std::vector<SdoPdo>& loaded, bool sdo20Protocol);

  // What SendMapping writes: the working copy, disabled first.
  SdoPdo MappingToWrite(int t) const;
  // What SendConfig writes: the device's record with the boxes' values; an
  // empty or wrong box gives its message in `error` and nothing to write.
  std::optional<SdoPdo> ConfigToWrite(const SdoPdo& device, const ConfigBoxes& boxes, std::string* error) const;
};

}  // namespace pdomap
