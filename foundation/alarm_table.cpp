/*
 * Keeps one alarm table for the whole process and opens it once, refusing a table without the
 * three fields that its callers read.
 */
#include "foundation/alarm_table.h"

dbase::Table& AlarmTable() {
  static dbase::Table table;
  return table;
}

void OpenAlarmTable(const std::filesystem::path& directory) {
  dbase::Table& table = AlarmTable();
  if (!table.Active()) {
    table.Open(directory, kAlarmTableName);
    for (const char* field : {"SORT_ORD", "ITEM_NAME", "ITEM_DESC"})
      if (!table.FindField(field)) {
        // Closing before throwing leaves Active() false, so the next call tries the file again.
        table.Close();
        throw dbase::Error(std::string("alarm table has no field ") + field);
      }
  }
  table.First();
}
