/*
 * Turns the four TPDO records into grid rows and applies the window's edits to the working copy
 * EditPdoList. Free functions lay entries over eight byte columns, look up names in the tester
 * list and parse the edit boxes; PdoMapModel uses them to add, remove and select entries within 64
 * bits. TakeDevice or TakeLoaded fill the working copy, and MappingToWrite and ConfigToWrite build
 * the records handed to the write commands, both with the invalid bit set. Tester-list generations
 * keep a record position taken from an older list from being used.
 */
#include "canopen/pdo_map_model.h"

#include <cstddef>

#include "foundation/numbers.h"

namespace pdomap {

namespace {
// One PDO carries at most eight data bytes; both add paths refuse an entry that would pass this.
constexpr std::uint32_t kMaxPdoBits = 64;
// An entry at this index is never looked up in the tester list.
constexpr std::uint16_t kNonStandardIndex = 0x21FF;

// Null for no list, a negative position, one at or past count, or one past the vector's end, so
// the -1 of FindObjectRecord gives null.
const ParameterRecord* RecordAt(const TesterItems& items, int position) {
  if (!items.list || position < 0 || position >= items.count) return nullptr;
  if (static_cast<std::size_t>(position) >= items.list->size()) return nullptr;
  return &(*items.list)[static_cast<std::size_t>(position)];
}
}  // namespace

// Lengths 16, 8, 32 span 2, 1 and 4 columns; any other length counts as one byte.
int EntrySpan(const PdoMap& entry) {
  if (entry.Length == 16) return 2;
  if (entry.Length == 32) return 4;
  return 1;
}

// Entries of 16, 8 and 32 bits give [0,0,1,2,2,2,2,-1]; columns past the eighth are cut off.
std::array<int, kByteColumns> ColumnEntries(const SdoPdo& pdo) {
  std::array<int, kByteColumns> columns;
  columns.fill(-1);
  int c = 0;
  for (std::size_t e = 0; e < pdo.Mapping.size() && c < kByteColumns; ++e)
    for (int s = 0; s < EntrySpan(pdo.Mapping[e]) && c < kByteColumns; ++s) columns[c++] = static_cast<int>(e);
  return columns;
}

int EntryAtColumn(const SdoPdo& pdo, int column) {
  if (column < 0 || column >= kByteColumns) return -1;
  return ColumnEntries(pdo)[static_cast<std::size_t>(column)];
}

// The high nibble is checked first: 0x23 gives 8 bits, 0x01 gives 8, 0x03 and 0x00 give 16.
std::uint8_t TesterItemLength(std::uint8_t valueClass) {
  const std::uint8_t type = valueClass >> 4;
  const std::uint8_t layout = valueClass & 0x0F;
  if (type == 1 || type == 2) return 8;
  if (layout == 1 || layout == 2) return 8;
  return 16;
}

// Only kind 1 is searched; the first match wins when indexes repeat, and the scan stops at the
// first position RecordAt refuses.
int FindObjectRecord(const TesterItems& items, std::uint8_t kind, std::uint16_t index) {
  if (kind != 1 || index == kNonStandardIndex || !items.list) return -1;
  for (int i = 0; i < items.count; ++i) {
    const ParameterRecord* r = RecordAt(items, i);
    if (!r) break;
    if (r->ObjectIndex == index) return i;
  }
  return -1;
}

// 0x21FF is tested before the kind, so a RAM entry at address 0x21FF also reads NON STND VAL; a
// record named "0" reads NOT FOUND.
std::string GetObjectName(const TesterItems& items, std::uint8_t kind, std::uint16_t index) {
  if (index == kNonStandardIndex) return "NON STND VAL";
  if (kind == 0) return "RAM";
  const ParameterRecord* r = RecordAt(items, FindObjectRecord(items, kind, index));
  if (!r) return "PARAM UNKWN";
  return r->Name == "0" ? "NOT FOUND" : r->Name;
}

// Uses the Record stored by AttachRecords without searching; once the list's generation has moved
// on, the stored position is not trusted.
std::string DeviceEntryName(const TesterItems& items, const PdoMap& entry) {
  if (entry.RecordGeneration == items.generation)
    if (const ParameterRecord* r = RecordAt(items, entry.Record)) return r->Name;
  return entry.Kind == 0 ? "RAM" : "NON STD VAL";
}

// Entries with no record (-1) are stamped too, so DeviceEntryName falls back to RAM or NON STD VAL
// for them.
void AttachRecords(SdoPdo& pdo, const TesterItems& items) {
  for (PdoMap& m : pdo.Mapping) {
    m.Record = FindObjectRecord(items, m.Kind, m.Index);
    m.RecordGeneration = items.generation;
  }
}

// Each entry's name and index repeat over every column it spans: a 16-bit entry then an 8-bit one
// fill columns 0, 1 and 2; unused columns stay empty strings.
GridRows MappingRows(const SdoPdo& pdo, const TesterItems& items, bool deviceNames) {
  GridRows rows;
  int c = 0;
  for (const PdoMap& m : pdo.Mapping) {
    const std::string name = deviceNames ? DeviceEntryName(items, m) : GetObjectName(items, m.Kind, m.Index);
    const std::string index = "0x" + foundation::WordToHex4(m.Index);
    for (int s = 0; s < EntrySpan(m) && c < kByteColumns; ++s, ++c) {
      rows.names[static_cast<std::size_t>(c)] = name;
      rows.indexes[static_cast<std::size_t>(c)] = index;
    }
    if (c >= kByteColumns) break;
  }
  return rows;
}

// Only an entry's first column gets text: a 32-bit entry holding 0x12345678 shows its low word
// 0x5678 there and leaves its other three columns empty.
std::array<std::string, kByteColumns> ValueRow(const SdoPdo& pdo) {
  std::array<std::string, kByteColumns> row;
  int c = 0;
  for (const PdoMap& m : pdo.Mapping) {
    if (c >= kByteColumns) break;
    row[static_cast<std::size_t>(c)] = foundation::WordToHex4(m.Value & 0xFFFF);
    c += EntrySpan(m);
  }
  return row;
}

// At most four digits keep the value within 16 bits before the cast.
std::optional<std::uint16_t> ParseRamAddress(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::uint32_t value = 0;
  for (char ch : text) {
    const auto d = foundation::HexDigit(ch);
    if (!d) return std::nullopt;
    value = value * 16 + *d;
  }
  return static_cast<std::uint16_t>(value);
}

// Backspace passes even when the box is full; at four characters every other key is refused.
bool AcceptRamAddressKey(std::string_view current, char c, char* accepted) {
  if (c == '\b') {
    *accepted = c;
    return true;
  }
  if (current.size() >= 4) return false;
  if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  *accepted = c;
  return true;
}

// The check runs after each digit, so "800" is TooLarge while "0000181" is 0x181; `value` is
// written only on Ok.
IdBox ParseIdBox(std::string_view text, std::uint32_t* value) {
  if (text.empty()) return IdBox::Empty;
  std::uint32_t v = 0;
  for (char ch : text) {
    const auto d = foundation::HexDigit(ch);
    if (!d) return IdBox::NotHex;
    v = v * 16 + *d;
    if (v > 0x7FF) return IdBox::TooLarge;
  }
  *value = v;
  return IdBox::Ok;
}

std::string IdBoxMessage(IdBox result) {
  switch (result) {
    case IdBox::Ok: return {};
    case IdBox::Empty: return "The identifier is empty";
    case IdBox::NotHex: return "The identifier must be hexadecimal";
    case IdBox::TooLarge: return "The identifier must not exceed 7FF";
  }
  return {};
}

// Ten digits cannot overflow the 64-bit sum; "4294967296" then fails the 32-bit range check.
std::optional<std::uint32_t> ParseDecimalBox(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

PdoMapModel::PdoMapModel() = default;

// Tabs without a device record become a default SdoPdo; device records past the fourth are
// ignored.
void PdoMapModel::TakeDevice(const std::vector<SdoPdo>& device) {
  for (std::size_t n = 0; n < EditPdoList.size(); ++n) EditPdoList[n] = n < device.size() ? device[n] : SdoPdo{};
}

// A selection made in an older tester list is ignored; so is one overflowing 64 bits (56 bits
// mapped plus 16 gives 72), unlike AddRamCell, which reports TooBig.
AddResult PdoMapModel::AddSelected(int t, const TesterItems& items, bool sdo20Protocol) {
  if (t < 0 || t > 3 || SelectedGeneration != items.generation) return AddResult::Ignored;
  const ParameterRecord* r = RecordAt(items, SelectedTesterItem);
  if (!r) return AddResult::Ignored;
  SdoPdo& pdo = EditPdoList[static_cast<std::size_t>(t)];
  const std::uint8_t bits = TesterItemLength(r->Class);
  if (pdo.MappedBitCount() + bits > kMaxPdoBits) return AddResult::Ignored;
  PdoMap m;
  m.Kind = 1;
  m.Index = static_cast<std::uint16_t>(r->ObjectIndex & 0xFFFF);
  m.SubIndex = sdo20Protocol ? 3 : 0;
  m.Length = bits;
  pdo.AddMapEntry(m);
  return AddResult::Added;
}

AddResult PdoMapModel::AddRamCell(int t, std::uint16_t address, std::uint8_t bits) {
  if (t < 0 || t > 3) return AddResult::Ignored;
  SdoPdo& pdo = EditPdoList[static_cast<std::size_t>(t)];
  if (pdo.MappedBitCount() + bits > kMaxPdoBits) return AddResult::TooBig;
  PdoMap m;
  m.Kind = 0;
  m.Index = address;
  m.Length = bits;
  pdo.AddMapEntry(m);
  return AddResult::Added;
}

bool PdoMapModel::RemoveSelected(int t, int* selectColumn) {
  if (t < 0 || t > 3) return false;
  SdoPdo& pdo = EditPdoList[static_cast<std::size_t>(t)];
  // The columns each entry spans decide, so two adjacent entries of one
  // object or address stay two entries.
  const int e = EntryAtColumn(pdo, SelectedByteColumn);
  if (e < 0 || static_cast<std::size_t>(e) >= pdo.Mapping.size()) return false;
  // Removing the last entry (not the only one) moves the selection back: with entries of 16, 8 and
  // 32 bits, removing the 32-bit one gives b = 3, grid column 3 and byte column 2, the 8-bit
  // entry.
  if (e > 0 && static_cast<std::size_t>(e) == pdo.Mapping.size() - 1) {
    int b = 0;
    for (int i = 0; i < e; ++i) b += pdo.Mapping[static_cast<std::size_t>(i)].Length / 8;
    if (selectColumn) *selectColumn = b;
    SelectedByteColumn = b - 1;
  }
  pdo.RemoveMapEntry(static_cast<std::size_t>(e));
  return true;
}

bool PdoMapModel::SelectCell(int t, int row, int column) {
  // Grid column 0 is no byte column, so byte column is column - 1.
  if (t < 0 || t > 3 || row != 1 || column < 1) return false;
  if (EntryAtColumn(EditPdoList[static_cast<std::size_t>(t)], column - 1) < 0) return false;
  SelectedByteColumn = column - 1;
  return true;
}

void PdoMapModel::TakeLoaded(const std::vector<SdoPdo>& loaded, bool sdo20Protocol) {
  // Loaded records past the fourth are ignored; tabs beyond the loaded ones keep their contents.
  for (std::size_t i = 0; i < loaded.size() && i < EditPdoList.size(); ++i) {
    SdoPdo pdo = loaded[i];
    // The file holds no sub-index: objects take the one Add Selected gives.
    for (PdoMap& m : pdo.Mapping) m.SubIndex = (m.Kind == 1 && sdo20Protocol) ? 3 : 0;
    EditPdoList[i] = pdo;
  }
}

SdoPdo PdoMapModel::MappingToWrite(int t) const {
  // An out-of-range tab falls back to tab 0; the copy leaves EditPdoList's invalid bit as it was.
  SdoPdo pdo = EditPdoList[static_cast<std::size_t>(t < 0 || t > 3 ? 0 : t)];
  pdo.SetInvalidBit(1);
  return pdo;
}

std::optional<SdoPdo> PdoMapModel::ConfigToWrite(const SdoPdo& device, const ConfigBoxes& boxes,
                                                 std::string* error) const {
  // All three decimal boxes are checked before the identifier, so when both kinds are wrong the
  // decimal message wins.
  const auto trans = ParseDecimalBox(boxes.transType);
  const auto inhibit = ParseDecimalBox(boxes.inhibit);
  const auto event = ParseDecimalBox(boxes.event);
  if (!trans || !inhibit || !event) {
    if (error) *error = "Enter a decimal number in every box";
    return std::nullopt;
  }
  std::uint32_t id = 0;
  const IdBox idResult = ParseIdBox(boxes.id, &id);
  if (idResult != IdBox::Ok) {
    if (error) *error = IdBoxMessage(idResult);
    return std::nullopt;
  }
  // The base is the device's record, not EditPdoList, so mapping edits not yet sent do not go out
  // with a configuration write.
  SdoPdo pdo = device;
  // Only the low byte is kept: "300" becomes 44.
  pdo.SetTransType(static_cast<std::uint8_t>(*trans & 0xFF));
  pdo.SetInhibitTime(*inhibit);
  pdo.SetEventTimer(*event);
  pdo.SetCobId(id);
  pdo.SetInvalidBit(1);
  return pdo;
}

}  // namespace pdomap
