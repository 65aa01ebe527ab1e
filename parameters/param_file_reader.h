#pragma once
// The parameter file reader: checks that a file belongs to the connected
// controller and is intact, then loads its parameter rows. Qt-free; reads
// through InFile in long-row mode, and closes it on every way out.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/file_params.h"

// A number field that is not a number ends the open with the class
// library's conversion text.
class FileConversionError : public std::runtime_error {
 public:
  explicit FileConversionError(std::string_view field);
};

// Failure bits of CaricaDati.
namespace LoadFailure {
inline constexpr int InfoMissing = 0x1;
inline constexpr int FirstRowUnreadable = 0x2;
inline constexpr int SecondRowUnreadable = 0x4;
inline constexpr int HeaderMissing = 0x8;
inline constexpr int RowUnreadable = 0x10;
inline constexpr int TableUnreadable = 0x20;
}  // namespace LoadFailure

// With the file open in InFile:
// 0 the file's Chopper_Name matches `controllerName`, 1 no "[Info]", 2 otherwise.
int VerifyChop(std::string_view controllerName);
// 1 "Corvan", 2 "Nimbra", 0 other, -1 no "User_Comment"; the position stays.
int VerifyVersion();
// The "Release" of "[Release Format]", 0 without it; the position stays.
std::int32_t Get_FileCsVRelease();
// Finds the header of `release`, counts the parameter rows into `count` and
// checks the code.
bool VerifyChk(std::int32_t release, std::uint16_t& count);
// Loads `count` rows of the file at `path` into `rows`; 0 or the failure bits.
int CaricaDati(const std::filesystem::path& path, std::int32_t release, std::uint16_t count,
               std::vector<FileParamRecord>& rows);

// The whole open of DiPcClick from the file on: what happened, and the rows
// when loaded. `confirmMismatch` asks the mismatch question (true = go on).
struct ParamFileOpenResult {
  enum class Status { Loaded, NotFound, Corrupted, Declined, ConversionError };
  Status status = Status::NotFound;
  std::string conversionText;  // for ConversionError
  std::int32_t release = 0;
  std::vector<FileParamRecord> rows;
};
ParamFileOpenResult ReadParameterFile(const std::filesystem::path& path, std::string_view controllerName,
                                      const std::function<bool()>& confirmMismatch);
