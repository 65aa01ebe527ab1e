#pragma once
// The parameter file writer: identification rows, one row per parameter in
// tab order, the table elements, the check code, and the logbook and default
// table when they have been read. Qt-free: the caller gathers what the
// windows show into the two structs below. Writes through OutFile, so the
// file is replaced whole or not at all.

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/param_file_format.h"
#include "foundation/parameter_record.h"

// Rows 1 to 10.
struct ParamFileHead {
  std::string ChopperName;     // NameLabel without its trailing blanks
  std::string ChopperNode;     // NodeConLabel as shown
  std::int32_t HourMeter = 0;
  std::string Comment;         // the comment dialog's text
  std::string ProgramVersion;  // the main window's caption
  std::tm SaveTime{};          // local time of the save
};

// The parameter rows and the tail.
struct ParamFileBody {
  bool SdoDialect = true;      // else the remote protocol: Value is R0, CodeOpenCan "0"
  bool Sdo20Protocol = false;  // records with NoFileWithSdo20 are left out
  const std::vector<ParameterRecord>* Records = nullptr;
  std::array<std::string, 15> TabCaptions;  // by PosMenu
  std::uint32_t ParChecksum = 0;
  std::uint32_t SerialNumber = 0;
  std::optional<std::vector<std::array<std::string, 4>>> Logbook;  // LogGrid columns 1-4 of each entry
  std::optional<DefaultTableData> Defaults;                       // when the table has been read
};

// The row of a parameter and what it adds to the check sum.
std::string ParameterRow(const ParameterRecord& record, const ParamFileBody& body);
// The records written, in the order written (tab order, list order within a tab).
std::vector<const ParameterRecord*> RecordsToWrite(const ParamFileBody& body);
// The three table rows of a table parameter (the empty row is the caller's).
std::array<std::string, 3> TableRows(const ParameterRecord& record);
// The logbook rows (header included) and the "[DEFAULT]" rows.
std::vector<std::string> LogbookRows(const std::vector<std::array<std::string, 4>>& entries);
std::vector<std::string> DefaultSectionRows(const DefaultTableData& table);
// The check code of a check sum: four upper-case hexadecimal digits of the
// complement's low 16 bits.
std::string CheckCode(std::uint32_t sum);

// The writing steps on an open OutFile.
void InitFile(const ParamFileHead& head);
void BottomFile(std::uint32_t checkSum, const ParamFileBody& body);

// Writes the whole file; false with the reason when it could not be written
// (the old file then stays as it was).
struct ParamFileWriteResult {
  bool ok = false;
  std::string error;
};
ParamFileWriteResult WriteParameterFile(const std::filesystem::path& path, const ParamFileHead& head,
                                        const ParamFileBody& body);
