#pragma once
// Writes small dBase III tables (with a ".dbt" memo file in dBase III or
// dBase IV layout) for the tests and for the sample table in data/.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test {

struct DbfField {
  std::string name;
  char type;
  std::uint8_t length;
  std::uint8_t decimals = 0;
};

struct DbfRecord {
  std::vector<std::string> values;  // memo fields hold the memo text
  bool deleted = false;
};

struct DbfTable {
  std::vector<DbfField> fields;
  std::vector<DbfRecord> records;
  bool dbase4Memo = false;
  std::uint16_t memoBlockSize = 512;  // dBase IV only
};

// Writes "<name>.dbf" and, when a field is a memo, "<name>.dbt" into `dir`.
void WriteDbf(const std::filesystem::path& dir, const std::string& name, const DbfTable& table);

// The alarm-description table shipped in data/ ("mv_tab").
DbfTable SampleAlarmTable();

}  // namespace test
