/*
 * Builds dBase table files byte by byte in memory and writes them out. WriteDbf sizes each record
 * from the field lengths, fills a header with one 32-byte descriptor per field, then appends each
 * record's values at fixed width. Memo values go through addMemo into a separate block-aligned
 * buffer, and their block number takes their place in the record. The memo buffer is saved only
 * when some field has type 'M'.
 */
#include <fstream>

#include "tests/core/windows/dbase_writer.h"

namespace test {
namespace {

// Both helpers store little-endian into bytes that already exist, so the vector must already be
// large enough.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

void Save(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void WriteDbf(const std::filesystem::path& dir, const std::string& name, const DbfTable& table) {
  bool hasMemo = false;
  // Starts at 1 for the deletion-flag byte that leads each record; the sample table gives 1 + 4 +
  // 25 + 10 = 40.
  std::size_t recordLength = 1;
  for (const auto& f : table.fields) {
    recordLength += f.length;
    hasMemo = hasMemo || f.type == 'M';
  }
  // One 32-byte block for the table header, one per field, and one terminator byte: 129 for three
  // fields.
  const std::size_t headerLength = 32 + 32 * table.fields.size() + 1;

  // Memo file: block 0 is the header; each memo starts on a block of its own.
  const std::size_t block = table.dbase4Memo ? table.memoBlockSize : 512;
  // Block 0 is reserved before any memo is added, so the first memo gets number 1; number 0 is
  // left to mean "no memo".
  std::vector<std::uint8_t> dbt(block, 0);
  if (table.dbase4Memo) Put16(dbt, 20, table.memoBlockSize);
  auto addMemo = [&](const std::string& text) -> std::size_t {
    if (text.empty()) return 0;
    const std::size_t number = dbt.size() / block;
    std::vector<std::uint8_t> data;
    if (table.dbase4Memo) {
      data = {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
      // The stored length counts the 8-byte prefix built just above as well as the text.
      Put32(data, 4, static_cast<std::uint32_t>(text.size() + 8));
      for (char c : text) data.push_back(static_cast<std::uint8_t>(c));
    } else {
      data.assign(text.begin(), text.end());
      data.push_back(0x1A);
      data.push_back(0x1A);
    }
    // Rounds up to whole blocks so the next memo starts on a block boundary: a 50-character dBase
    // III memo plus 2 bytes becomes 512.
    data.resize((data.size() + block - 1) / block * block, 0);
    dbt.insert(dbt.end(), data.begin(), data.end());
    return number;
  };

  std::vector<std::uint8_t> dbf(headerLength, 0);
  dbf[0] = hasMemo ? (table.dbase4Memo ? 0x8B : 0x83) : 0x03;
  dbf[1] = 126;  // 2026
  dbf[2] = 12;
  dbf[3] = 14;
  Put32(dbf, 4, static_cast<std::uint32_t>(table.records.size()));
  Put16(dbf, 8, static_cast<std::uint32_t>(headerLength));
  Put16(dbf, 10, static_cast<std::uint32_t>(recordLength));
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    const auto& f = table.fields[i];
    const std::size_t at = 32 + 32 * i;
    // Names are cut to 10 characters; the bytes after them stay zero from the vector's
    // initialization.
    for (std::size_t c = 0; c < f.name.size() && c < 10; ++c) dbf[at + c] = f.name[c];
    dbf[at + 11] = static_cast<std::uint8_t>(f.type);
    dbf[at + 16] = f.length;
    dbf[at + 17] = f.decimals;
  }
  dbf[headerLength - 1] = 0x0D;

  for (const auto& r : table.records) {
    dbf.push_back(r.deleted ? '*' : ' ');
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
      const auto& f = table.fields[i];
      // A record with fewer values than fields gets empty values for the rest.
      std::string value = i < r.values.size() ? r.values[i] : std::string();
      if (f.type == 'M') {
        const std::size_t number = addMemo(value);
        value = number ? std::to_string(number) : std::string();
        value.insert(0, f.length - value.size(), ' ');  // right-aligned
      } else if (f.type == 'N') {
        // Numbers are right-aligned, so "1" in SORT_ORD becomes "   1"; longer values are not
        // padded.
        value.insert(0, f.length > value.size() ? f.length - value.size() : 0, ' ');
      }
      // Pads other values on the right with spaces or cuts them to the field length.
      value.resize(f.length, ' ');
      dbf.insert(dbf.end(), value.begin(), value.end());
    }
  }
  dbf.push_back(0x1A);

  // Written after every memo has been added, so it holds the count of blocks in use, which is the
  // next free block.
  Put32(dbt, 0, static_cast<std::uint32_t>(dbt.size() / block));
  Save(dir / (name + ".dbf"), dbf);
  if (hasMemo) Save(dir / (name + ".dbt"), dbt);
}

DbfTable SampleAlarmTable() {
  DbfTable t;
  // The memo field is 10 wide and holds only the block number.
  t.fields = {{"SORT_ORD", 'N', 4}, {"ITEM_NAME", 'C', 25}, {"ITEM_DESC", 'M', 10}};
  auto add = [&](int order, const char* name, const char* desc) {
    t.records.push_back({{std::to_string(order), name, desc}});
  };
  add(1, "NO ALARM",
      "No alarm is present.\r\nThe controller works normally.");
  add(2, "WATCHDOG",
      "The controller's watchdog has tripped.\r\nTurn the key off and on again. If the alarm comes back, "
      "replace the logic board.");
  add(3, "EEPROM KO",
      "The parameter memory could not be read or written.\r\nThe controller runs with default values. "
      "Restore the parameters from a saved file and store them again.");
  add(4, "CAPACITOR CHARGE",
      "The power capacitors did not charge at start-up.\r\nCheck the key input, the fuse of the capacitor "
      "pre-charge and the battery connections.");
  add(5, "VMN LOW",
      "The motor voltage is below its expected value.\r\nCheck the motor cables and the power stage for a "
      "short circuit to the negative.");
  add(6, "HIGH TEMPERATURE",
      "The power stage is hotter than 85 \xB0" "C.\r\nThe current is reduced. Let the controller cool down and "
      "check the heat sink mounting.");
  add(7, "BATTERY LOW",
      "The battery charge is below the set minimum.\r\nRecharge the battery.");
  add(8, "THERMIC SENSOR KO",
      "The temperature sensor reads out of range.\r\nCheck the sensor wiring and the sensor itself.");
  add(9, "CONTACTOR OPEN",
      "The main contactor did not close when commanded.\r\nCheck the contactor coil, its supply and its "
      "tips.");
  return t;
}

}  // namespace test
