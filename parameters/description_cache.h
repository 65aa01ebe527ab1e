#pragma once
// The parameter-description cache: per controller name a text file with the
// controller's value texts, every parameter's description and value and, when
// read, the default table. Qt-free; TFcache (description_cache_form.h) is the
// program's face of it.
//
// A file is checked whole before anything is taken over: version, every
// count against the rows present, every row's parse and the ranges of its
// numbers. A file that fails counts as invalid and changes nothing. A file
// that passes but whose checksum differs is taken over with CacheValid 0,
// so the engine reads everything from the controller again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/param_file_format.h"
#include "foundation/parameter_record.h"

// TFcache's fields (user-interface thread).
extern std::uint32_t CachedCount;
extern std::int32_t ChecksumTotal;
extern std::uint8_t CacheValid;
extern std::uint8_t CacheHasDefaults;
extern std::uint32_t EngineValueCopy;
// The records of the loaded file (CachedCount of them).
extern std::vector<ParameterRecord> CacheRecords;

inline constexpr std::string_view kCacheVersion = "0004";
// A cache file larger than this is not read.
inline constexpr std::uintmax_t kMaxCacheFileBytes = 64u << 20;
// A record row with all its enumeration texts stays far below this.
inline constexpr std::size_t kMaxCacheRowBytes = std::size_t{1} << 20;

// "cache/<name>.tmp" for a controller name; "/", "\", NUL, control bytes and
// a leading "." become "_", so the name cannot leave the folder.
std::filesystem::path CacheFilePath(const std::filesystem::path& workingDirectory, std::string_view controllerName);
std::string SanitisedCacheName(std::string_view controllerName);

// Adds the signed value of every character of the row but its last.
void AddToChecksum(std::string_view row);
std::int32_t RowChecksum(std::string_view row);
// The text before the row's first ";"; the row loses it and the ";".
std::string TakeField(std::string& row);

// The rows of a cache file up to the "[Validation]" row, and the whole file.
std::vector<std::string> CacheBodyRows(const std::vector<ParameterRecord>& list, std::size_t count,
                                       const std::vector<std::string>& valueTexts,
                                       const std::optional<DefaultTableData>& defaults);
// Writes the file whole (temporary file and rename); sets ChecksumTotal.
// False with the reason when it could not be written.
bool SaveCacheFile(const std::filesystem::path& file, const std::vector<ParameterRecord>& list, std::size_t count,
                   const std::vector<std::string>& valueTexts, const std::optional<DefaultTableData>& defaults,
                   std::string* error = nullptr);

// What a file holds once it has been read and checked.
struct CacheFileContent {
  enum class Status { Missing, WrongVersion, Invalid, ChecksumMismatch, Valid };
  Status status = Status::Missing;
  std::vector<std::string> valueTexts;
  std::vector<ParameterRecord> records;  // EnumTexts point to name-table texts or to CacheText texts
  std::optional<DefaultTableData> defaults;
  std::int32_t checksum = 0;
};
CacheFileContent ReadCacheFile(const std::filesystem::path& file);

// A text that lives as long as the program: the enumeration texts of cached
// records point here, so replacing ValueTexts never leaves them dangling.
const std::string* CacheText(std::string_view text);

// LoadFile's take-over: CacheValid and CacheHasDefaults cleared; with a file
// that was read (valid or with a checksum mismatch) CacheRecords,
// CachedCount, ChecksumTotal and the value texts and default table given
// back; CacheValid 1 when the checksum matched. Returns what was read.
CacheFileContent LoadCache(const std::filesystem::path& file);

// AssignPar: copies the cached descriptions and values into the first
// `count` records of `list`. A count other than CachedCount invalidates the
// cache and copies nothing (the engine then reads the whole list). Returns
// the records copied.
std::size_t AssignPar(std::vector<ParameterRecord>& list, std::size_t count);

// Program-start state (tests).
void ResetDescriptionCacheForTesting();
