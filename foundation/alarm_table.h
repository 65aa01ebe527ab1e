#pragma once
// The alarm-description table "mv_tab" in the working directory: one record
// per alarm with its sort order "SORT_ORD", its name "ITEM_NAME" (25
// characters) and its description, the memo "ITEM_DESC". The parameter window
// shows it; the main window opens it when it is activated.

#include <filesystem>

#include "foundation/dbase_table.h"

inline constexpr const char* kAlarmTableName = "mv_tab";

dbase::Table& AlarmTable();

// Opens the table in `directory` when it is not open yet (an open table keeps
// its directory) and positions it at its first record. Throws dbase::Error
// when the table cannot be read.
void OpenAlarmTable(const std::filesystem::path& directory);
