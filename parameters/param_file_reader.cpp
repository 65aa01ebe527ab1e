/*
 * Reads and checks a parameter CSV through the shared InFile routines. ReadParameterFile opens the
 * file once for VerifyChop (the [Info] section and controller name), Get_FileCsVRelease and
 * VerifyChk (the checksum), and closes it. It then lets CaricaDati open it again to fill the rows
 * and table values. Any field that fails to convert throws FileConversionError, which
 * ReadParameterFile turns into a ConversionError status.
 */
#include "parameters/param_file_reader.h"

#include <cstdio>

#include "foundation/param_file_format.h"
#include "foundation/text_file.h"

namespace {

// Closes InFile when a step ends, whichever way it ends.
struct InFileCloser {
  ~InFileCloser() { ChiudiFile(); }
};

bool Contains(const std::string& row, std::string_view text) { return row.find(text) != std::string::npos; }

// Throws rather than returning, so a single bad field ends the whole load.
std::int32_t Convert(std::string_view field) {
  const auto value = FileNumber(field);
  if (!value) throw FileConversionError(field);
  return *value;
}

// Low bytes of the fields up to the first empty one; a field that is not a
// number ends the sum.
std::uint32_t TableRowSum(const std::string& row) {
  // "1,2,x,4" sums only 1 + 2: the sum stops at the first empty field or non-number.
  std::uint32_t sum = 0;
  for (std::string_view field : SplitFields(row)) {
    if (field.empty()) break;
    const auto value = FileNumber(field);
    if (!value) break;
    sum += static_cast<std::uint32_t>(*value) & 0xFF;
  }
  return sum;
}

// Strips trailing blanks and control characters, then any semicolons, before comparing with the
// computed code.
std::string TrimCode(std::string text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return RemoveSemicolons(text);
}

// Column positions after Scaled Value: Default only from release 2.
std::size_t CodeOpenCanColumn(std::int32_t release) { return release >= 2 ? 7 : 6; }

// Missing columns read as empty fields. Kind is the table kind only for an exact "TABLE". With
// release 2 and later, CodeOpenCan and Skip sit in columns 7 and 8, before that in 6 and 7; any
// nonzero Skip becomes 1.
FileParamRecord RecordOf(const std::string& row, std::int32_t release) {
  const std::vector<std::string_view> f = SplitFields(row);
  auto at = [&f](std::size_t i) { return i < f.size() ? f[i] : std::string_view(); };
  FileParamRecord r;
  r.Code = static_cast<std::uint8_t>(Convert(at(0)));
  r.Name = std::string(at(1));
  r.Position = static_cast<std::uint8_t>(Convert(at(2)));
  r.Menu = static_cast<std::uint8_t>(Convert(at(3)));
  r.Value = Convert(at(4));
  r.Kind = at(5) == "TABLE" ? kFileTableKind : 0;
  const std::size_t openCan = CodeOpenCanColumn(release);
  r.CodeOpenCan = Convert(at(openCan));
  r.Skip = Convert(at(openCan + 1)) != 0 ? 1 : 0;
  return r;
}

}  // namespace

FileConversionError::FileConversionError(std::string_view field)
    : std::runtime_error("'" + std::string(field) + "' is not a valid integer value") {}

// The position is restored so the caller's next search goes on from where it was. The result is -1
// without User_Comment, 1 or 2 for the two recognised program names, and 0 for any other.
int VerifyVersion() {
  const std::int64_t position = InFilePosition();
  int result = -1;
  if (FindSubString("User_Comment")) {
    const std::string version = DopoUguale("Program_Version");
    result = Contains(version, "Corvan") ? 1 : Contains(version, "Nimbra") ? 2 : 0;
  }
  SetInFilePosition(position);
  return result;
}

int VerifyChop(std::string_view controllerName) {
  // 1 means no [Info]; 2 means an unknown program or another controller. The names match on their
  // first 12 characters, after semicolons are removed from the file's name and trailing blanks
  // from the connected one.
  if (!FindString("[Info]")) return 1;
  const int version = VerifyVersion();
  if (version == -1 || version == 0) return 2;
  const std::string fileName = RemoveSemicolons(DopoUguale("Chopper_Name"));
  const std::string connected = TrimTrailingBlanks(controllerName);
  return fileName.substr(0, 12) == connected.substr(0, 12) ? 0 : 2;
}

// Searches from the start of the file and restores the position even before throwing. A file
// without [Release Format] is release 0.
std::int32_t Get_FileCsVRelease() {
  const std::int64_t position = InFilePosition();
  SetPosInitFile();
  std::int32_t release = 0;
  if (FindString("[Release Format]")) {
    const std::string value = DopoUguale("Release");
    const auto number = TextToInt(value);
    if (!number) {
      SetInFilePosition(position);
      throw FileConversionError(value);
    }
    release = *number;
  }
  SetInFilePosition(position);
  return release;
}

// Sums the low byte of column 4 of every row up to [End], at most kMaxFileParams rows. Each table
// block is an index row, a values row and two further rows; a values row holding [End] becomes the
// next index row. Without [Table], the search for [Validation] starts again from the file's
// beginning. count is set only on success.
bool VerifyChk(std::int32_t release, std::uint16_t& count) {
  count = 0;
  if (!FindString(ParamFileHeader(release))) return false;
  std::uint32_t sum = 0;
  std::uint32_t rows = 0;
  for (;;) {
    if (!ReadRow()) return false;
    const std::string row = RowText();
    if (Contains(row, "[End]")) break;
    if (++rows > kMaxFileParams) return false;
    const auto fields = SplitFields(row);
    if (fields.size() > 4)
      if (const auto value = FileNumber(fields[4])) sum += static_cast<std::uint32_t>(*value) & 0xFF;
  }
  if (!FindString("[Table]")) {
    SetPosInitFile();
  } else {
    if (!ReadRow()) return false;
    std::string row = RowText();
    while (!Contains(row, "[TableEnd]")) {
      if (!ReadRow()) return false;
      const std::string values = RowText();
      if (Contains(values, "[End]")) {
        row = values;
        continue;
      }
      sum += TableRowSum(values);
      if (!ReadRow() || !ReadRow()) return false;
      row = RowText();
    }
  }
  if (!FindString("[Validation]")) return false;
  const std::string code = TrimCode(DopoUguale("Code"));
  char expected[8];
  // The code is the complement of the sum's low 16 bits in four upper-case hex digits: a sum of
  // 0x1234 expects "EDCB".
  std::snprintf(expected, sizeof expected, "%04X", static_cast<unsigned>(~sum & 0xFFFF));
  if (code != expected) return false;
  count = static_cast<std::uint16_t>(rows);
  return true;
}

// Returns LoadFailure bits, 0 when all went well. The rows are pre-sized to the count VerifyChk
// found and filled in file order. When the open fails, the table bits stay clear and RowUnreadable
// is set only if rows were expected.
int CaricaDati(const std::filesystem::path& path, std::int32_t release, std::uint16_t count,
               std::vector<FileParamRecord>& rows) {
  using namespace LoadFailure;
  rows.assign(count, FileParamRecord{});
  if (ApriFileLongRowsAt(path) != 1) return InfoMissing | HeaderMissing | (count ? RowUnreadable : 0);
  InFileCloser closer;
  int bits = 0;
  if (!FindString("[Info]")) bits |= InfoMissing;
  if (!ReadRow()) bits |= FirstRowUnreadable;
  if (!ReadRow()) bits |= SecondRowUnreadable;
  if (!FindString(ParamFileHeader(release))) bits |= HeaderMissing;
  for (FileParamRecord& r : rows) {
    // The row is still parsed after a failed read, but the bit makes the result nonzero, which
    // ReadParameterFile reports as corrupted.
    if (!ReadRow()) bits |= RowUnreadable;
    r = RecordOf(RowText(), release);
  }
  if (!FindString("[Table]")) return bits;
  if (!ReadRow()) return bits | TableUnreadable;
  std::string row = RowText();
  while (!Contains(row, "[TableEnd]")) {
    // The index row's first field is a table's CodeOpenCan. Every TABLE record with that code
    // receives the values; a row with a non-number leaves those records unchanged.
    const std::int32_t index = Convert(SplitFields(row)[0]);
    if (!ReadRow()) return bits | TableUnreadable;
    const std::string values = RowText();
    if (Contains(values, "[End]")) {
      row = values;
      continue;
    }
    std::vector<std::int32_t> elements;
    bool allConverted = true;
    for (std::string_view field : SplitFields(values)) {
      if (field.empty()) break;
      const auto value = FileNumber(field);
      if (!value) {
        allConverted = false;
        break;
      }
      elements.push_back(*value);
    }
    if (allConverted)
      for (FileParamRecord& r : rows)
        if (r.Kind == kFileTableKind && r.CodeOpenCan == index) r.TableValues = elements;
    if (!ReadRow() || !ReadRow()) return bits | TableUnreadable;
    row = RowText();
  }
  return bits;
}

ParamFileOpenResult ReadParameterFile(const std::filesystem::path& path, std::string_view controllerName,
                                      const std::function<bool()>& confirmMismatch) {
  using Status = ParamFileOpenResult::Status;
  ParamFileOpenResult result;
  try {
    std::uint16_t count = 0;
    {
      // The status defaults to NotFound, so an unopenable file returns as it is. The closer's
      // block ends before CaricaDati opens the file again.
      if (ApriFileLongRowsAt(path) != 1) return result;  // NotFound
      InFileCloser closer;
      const int chop = VerifyChop(controllerName);
      if (chop == 1) {
        result.status = Status::Corrupted;
        return result;
      }
      // A mismatch without a confirmation callback counts as declined.
      if (chop == 2 && !(confirmMismatch && confirmMismatch())) {
        result.status = Status::Declined;
        return result;
      }
      result.release = Get_FileCsVRelease();
      if (!VerifyChk(result.release, count)) {
        result.status = Status::Corrupted;
        return result;
      }
    }
    std::vector<FileParamRecord> rows;
    if (CaricaDati(path, result.release, count, rows) != 0) {
      result.status = Status::Corrupted;
      return result;
    }
    result.rows = std::move(rows);
    result.status = Status::Loaded;
  } catch (const FileConversionError& error) {
    ChiudiFile();
    result.status = Status::ConversionError;
    result.conversionText = error.what();
    result.rows.clear();
  }
  return result;
}
