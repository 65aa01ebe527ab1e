#pragma once
// The extended exports of the parameter window as rows: the ";"-separated
// list of every parameter and tester item in the style of an object
// dictionary ("Save PAR EXT") and the controller's alarm-code table ("Save
// ALL EXT"), and the writer that puts rows into a file whole. Qt-free: the
// window gathers what it shows into ExtendedListSource.

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/remote/alarm_code_table.h"
#include "foundation/parameter_record.h"

// The enumeration items of a record, "i:text " each: in the SDO dialect
// from EnumTexts (kinds 4 and 9), in the remote protocol from the value
// codes the controller sent (a single blank without them). Never reads past
// the value codes the record holds.
std::string EnumDescription(const ParameterRecord& record, bool sdoDialect);

// The unit suffix of a unit index; none for an index past the table.
std::string UnitSuffixOf(std::uint8_t unit);

struct ExtendedListSource {
  std::string ControllerName;  // the main window's NameLabel
  std::tm SaveTime{};
  bool SdoDialect = true;
  bool Sdo20Protocol = false;
  const std::vector<ParameterRecord>* Parameters = nullptr;  // null: no list
  const std::vector<ParameterRecord>* Tester = nullptr;      // null: no list
  std::uint16_t TesterItemCount = 0;
  std::array<std::string, 15> TabCaptions;  // by PosMenu
};

struct ExtendedList {
  std::vector<std::string> rows;  // as written, one row each (the date row holds its own line feed)
  std::size_t headerRow = 0;      // rows from here on also go to the grid window
  bool testerMissing = false;     // tester items announced but not read: the list stopped there
};

// The rows of one parameter: the object row, entry rows 0 and 1, and entry
// row 2 unless it is an enumeration.
std::vector<std::string> ExtendedParameterRows(const ParameterRecord& record, bool sdoDialect,
                                               const std::string& tabCaption);
std::string ExtendedTesterRow(const ParameterRecord& record);
ExtendedList ExtendedListRows(const ExtendedListSource& source);

// The alarm-code list: the controller's name, the header, one row per entry.
std::vector<std::string> AlarmCodeListRows(const std::string& controllerName, const std::vector<AlarmInfo>& entries);

// Writes rows through OutFile (a temporary file renamed over the target);
// false with the reason when the file could not be opened or written (the
// old file then stays).
struct ExportWriteResult {
  bool ok = false;
  std::string error;
};
ExportWriteResult WriteExportRows(const std::filesystem::path& path, const std::vector<std::string>& rows);
