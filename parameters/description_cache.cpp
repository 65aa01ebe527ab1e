/*
 * Writes and reads the per-controller cache file, whose CRLF-ended rows are: the version, the
 * record count, the value-text count, the value texts, and one row of ";"-ended fields per record.
 * An optional "[DEFAULT]" block (a sizes row, section names and "0x" words) comes next, then
 * "[Validation]", the checksum and "[Stop]". The checksum sums RowChecksum over every row before
 * "[Validation]". ReadCacheFile parses into a CacheFileContent without touching program state.
 * LoadCache takes a readable result over into the globals here, ValueTexts and the default table,
 * and AssignPar later copies CacheRecords into a record list.
 */
#include "parameters/description_cache.h"

#include <unordered_set>

#include "core/engine/engine_records.h"
#include "foundation/default_table_model.h"
#include "foundation/name_tables.h"
#include "foundation/text_file.h"
#include "foundation/bounded_file.h"
#include "foundation/numbers.h"
#include "platform/os/whole_file.h"

std::uint32_t CachedCount = 0;
std::int32_t ChecksumTotal = 0;
std::uint8_t CacheValid = 0;
std::uint8_t CacheHasDefaults = 0;
std::uint32_t EngineValueCopy = 0;
std::vector<ParameterRecord> CacheRecords;

namespace {

constexpr std::size_t kUnknownValueName = 67;
constexpr std::uint32_t kMaxValueTexts = 255;

bool IsEnumeration(std::uint8_t kind) {
  return kind == ParamKind::Enumeration || kind == ParamKind::ControllerEnumeration;
}

// A value text keeps its own row: a line break inside would split it.
std::string RowSafe(std::string_view text) {
  std::string row(text);
  for (char& c : row)
    if (c == '\r' || c == '\n') c = ' ';
  return row;
}

// Takes the next ";"-ended field; false when the row has none left.
bool NextField(std::string& row, std::string& field) {
  const std::size_t separator = row.find(';');
  if (separator == std::string::npos) return false;
  field = TakeField(row);
  return true;
}

// The field must exist, be accepted by FileNumber and not exceed max; otherwise value is left as
// it was.
bool NextNumber(std::string& row, std::uint32_t max, std::uint32_t& value) {
  std::string field;
  if (!NextField(row, field)) return false;
  const auto number = FileNumber(field);
  if (!number) return false;
  const auto unsignedValue = static_cast<std::uint32_t>(*number);
  if (unsignedValue > max) return false;
  value = unsignedValue;
  return true;
}

template <typename T>
bool NextByte(std::string& row, T& out) {
  std::uint32_t v = 0;
  if (!NextNumber(row, 0xFF, v)) return false;
  out = static_cast<T>(v);
  return true;
}

// Enumeration texts must outlive the file's content. A match in ValueNameTable is used in place,
// and a match among the file's value texts is interned with CacheText, since content.valueTexts is
// copied and then discarded. Any other text gets the table's kUnknownValueName entry.
const std::string* ResolveEnumText(const std::string& text, const std::vector<std::string>& valueTexts) {
  for (const std::string& name : ValueNameTable)
    if (name == text) return &name;
  for (const std::string& value : valueTexts)
    if (value == text) return CacheText(value);
  return &ValueNameTable[kUnknownValueName];
}

// Fields are read in exactly the order RecordRow writes them, and any field that is missing, not a
// number or out of range fails the whole row. The row is taken by value because each field is cut
// off its front. Max may reach 0xFFFF for a Number16 and 0xFF for any other kind, and an
// enumeration then expects Max + 1 text fields after Scale; Max 2 means three.
std::optional<ParameterRecord> ParseRecord(std::string row, const std::vector<std::string>& valueTexts) {
  ParameterRecord r;
  std::uint32_t v = 0;
  if (!NextNumber(row, 0xFFFFFFFFu, v)) return std::nullopt;
  r.ObjectIndex = static_cast<std::int32_t>(v);
  if (!NextByte(row, r.Code) || !NextByte(row, r.AcquireKind)) return std::nullopt;
  if (!NextField(row, r.Name)) return std::nullopt;
  if (!NextByte(row, r.MenuCode) || !NextByte(row, r.Kind)) return std::nullopt;
  if (!NextNumber(row, r.Kind == ParamKind::Number16 ? 0xFFFFu : 0xFFu, r.Max)) return std::nullopt;
  if (!NextNumber(row, 0xFFFFFFFFu, r.Min)) return std::nullopt;
  if (!NextByte(row, r.Class) || !NextByte(row, r.Unit)) return std::nullopt;
  std::string field;
  if (!NextField(row, field)) return std::nullopt;
  const auto scale = TextToInt(field);
  if (!scale) return std::nullopt;
  r.Scale = *scale;
  if (IsEnumeration(r.Kind)) {
    r.EnumTexts.reserve(r.Max + 1);
    for (std::uint32_t i = 0; i <= r.Max; ++i) {
      if (!NextField(row, field)) return std::nullopt;
      r.EnumTexts.push_back(ResolveEnumText(field, valueTexts));
    }
  }
  if (!NextNumber(row, 0xFFFFFFFFu, r.Value)) return std::nullopt;
  // Any nonzero flag byte is stored as 1.
  std::uint8_t flag = 0;
  if (!NextByte(row, flag)) return std::nullopt;
  r.NotSaved = flag ? 1 : 0;
  if (!NextByte(row, flag)) return std::nullopt;
  r.Hidden = flag ? 1 : 0;
  if (!NextByte(row, flag)) return std::nullopt;
  r.NoFileWithSdo20 = flag ? 1 : 0;
  for (std::uint8_t& raw : r.Raw)
    if (!NextByte(row, raw)) return std::nullopt;
  // Default travels as its 16-bit pattern: -1 is written as 65535 and read back as -1.
  if (!NextNumber(row, 0xFFFF, v)) return std::nullopt;
  r.Default = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
  if (!NextNumber(row, 0xFFFFFFFFu, v)) return std::nullopt;
  r.Configuration = static_cast<std::int32_t>(v);
  return r;
}

// Every field, the last included, ends with ";", as NextField needs when reading back. Enumeration
// texts go out one per value from 0 to Max, at most 65536 of them, with the unknown-value name for
// an absent or null entry.
std::string RecordRow(const ParameterRecord& r) {
  std::string row;
  auto field = [&row](const std::string& text) {
    row += text;
    row += ';';
  };
  field(std::to_string(static_cast<std::uint32_t>(r.ObjectIndex)));
  field(std::to_string(r.Code));
  field(std::to_string(r.AcquireKind));
  field(FileField(r.Name));
  field(std::to_string(r.MenuCode));
  field(std::to_string(r.Kind));
  field(std::to_string(r.Max));
  field(std::to_string(r.Min));
  field(std::to_string(r.Class));
  field(std::to_string(r.Unit));
  field(std::to_string(r.Scale));
  if (IsEnumeration(r.Kind))
    for (std::uint32_t i = 0; i <= r.Max && i <= 0xFFFF; ++i) {
      const std::string* text = i < r.EnumTexts.size() ? r.EnumTexts[i] : nullptr;
      field(FileField(text ? *text : ValueNameTable[kUnknownValueName]));
    }
  field(std::to_string(r.Value));
  field(std::to_string(r.NotSaved));
  field(std::to_string(r.Hidden));
  field(std::to_string(r.NoFileWithSdo20));
  for (std::uint8_t raw : r.Raw) field(std::to_string(raw));
  field(std::to_string(static_cast<std::uint16_t>(r.Default)));
  field(std::to_string(static_cast<std::uint32_t>(r.Configuration)));
  return row;
}

bool IsSectionName(const std::string& row) {
  for (const char* name : kDefaultSectionNames)
    if (row == name) return true;
  return false;
}

// "0x" and four hexadecimal digits, as the writer writes a word.
std::optional<std::uint16_t> HexWord(const std::string& row) {
  if (row.size() != 6 || row.compare(0, 2, "0x") != 0) return std::nullopt;
  return foundation::StrictHex4ToWord(std::string_view(row).substr(2));
}

}  // namespace

// Example: "../a\b" becomes "_._a_b", because only the first "." is replaced, along with every
// slash and backslash. Bytes from 0x80 up are kept.
std::string SanitisedCacheName(std::string_view controllerName) {
  std::string name(controllerName);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F || (i == 0 && c == '.')) name[i] = '_';
  }
  return name;
}

std::filesystem::path CacheFilePath(const std::filesystem::path& workingDirectory, std::string_view controllerName) {
  return workingDirectory / "cache" / (SanitisedCacheName(controllerName) + ".tmp");
}

// Each character counts as a signed char, so bytes from 0x80 up subtract. Example: "12;" adds 49 +
// 50 = 99, and a row of one character or none adds 0. The sum wraps in unsigned arithmetic.
std::int32_t RowChecksum(std::string_view row) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < row.size(); ++i)
    sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(row[i])));
  return static_cast<std::int32_t>(sum);
}

void AddToChecksum(std::string_view row) {
  ChecksumTotal = static_cast<std::int32_t>(static_cast<std::uint32_t>(ChecksumTotal) +
                                            static_cast<std::uint32_t>(RowChecksum(row)));
}

// Without a ";", the whole row is the field and the row becomes empty.
std::string TakeField(std::string& row) {
  const std::size_t separator = row.find(';');
  std::string field = row.substr(0, separator);
  row.erase(0, separator == std::string::npos ? std::string::npos : separator + 1);
  return field;
}

// Equal texts give the same pointer. The set is never emptied, not even by
// ResetDescriptionCacheForTesting.
const std::string* CacheText(std::string_view text) {
  // Node-based: an element never moves once inserted.
  static std::unordered_set<std::string> texts;
  return &*texts.emplace(text).first;
}

// count is clipped to the records present and the count row states the clipped number, so a reader
// finds as many record rows as announced. Value texts lose their line breaks for the same reason.
// The default block is written only for a table DefaultTableComplete accepts, and each size ends
// with ";" as NextNumber needs.
std::vector<std::string> CacheBodyRows(const std::vector<ParameterRecord>& list, std::size_t count,
                                       const std::vector<std::string>& valueTexts,
                                       const std::optional<DefaultTableData>& defaults) {
  count = std::min(count, list.size());
  std::vector<std::string> rows{std::string(kCacheVersion), std::to_string(count),
                                std::to_string(valueTexts.size())};
  for (const std::string& text : valueTexts) rows.push_back(RowSafe(text));
  for (std::size_t i = 0; i < count; ++i) rows.push_back(RecordRow(list[i]));
  if (defaults && DefaultTableComplete(*defaults)) {
    rows.emplace_back("[DEFAULT]");
    std::string sizes;
    for (std::uint16_t n : defaults->Counts) sizes += std::to_string(n) + ";";
    rows.push_back(sizes);
    for (std::string& row : DefaultTableRows(*defaults, "")) rows.push_back(std::move(row));
  }
  return rows;
}

bool SaveCacheFile(const std::filesystem::path& file, const std::vector<ParameterRecord>& list, std::size_t count,
                   const std::vector<std::string>& valueTexts, const std::optional<DefaultTableData>& defaults,
                   std::string* error) {
  std::error_code ec;
  // The error code is dropped; what decides the result is whether the writer can open the file.
  std::filesystem::create_directories(file.parent_path(), ec);
  ChecksumTotal = 0;
  std::string bytes;
  for (const std::string& row : CacheBodyRows(list, count, valueTexts, defaults)) {
    AddToChecksum(row);
    bytes += row + "\r\n";
  }
  // The "[Validation]", checksum and "[Stop]" rows stay out of the sum. ChecksumTotal keeps the
  // sum even when writing then fails.
  bytes += "[Validation]\r\n" + std::to_string(ChecksumTotal) + "\r\n[Stop]\r\n";
  os::WholeFileWriter writer;
  if (!writer.Open(file)) {
    if (error) *error = writer.Error();
    return false;
  }
  writer.Write(bytes);
  if (!writer.Commit()) {
    if (error) *error = writer.Error();
    return false;
  }
  return true;
}

// Every early return keeps what was read so far under a status other than Valid. A file that
// cannot be opened is Missing, an absent or different first row is WrongVersion, and any later
// fault is Invalid.
CacheFileContent ReadCacheFile(const std::filesystem::path& file) {
  using Status = CacheFileContent::Status;
  CacheFileContent content;
  // Read as a stream: the version row decides before anything else is read,
  // and no row is kept beyond what it describes.
  foundation::BoundedRowReader reader(kMaxCacheFileBytes, kMaxCacheRowBytes);
  if (reader.Open(file) != foundation::FileReadResult::kOk) return content;
  std::string current;
  if (!reader.Next(current) || current != kCacheVersion) {
    content.status =
        reader.Fault() == foundation::FileReadResult::kCannotOpen ? Status::Missing : Status::WrongVersion;
    return content;
  }
  content.status = Status::Invalid;
  std::uint32_t sum = static_cast<std::uint32_t>(RowChecksum(current));
  // take returns the next row, or null at the end, and adds its checksum only when counted.
  // current is overwritten by each call, so a returned pointer holds only until the next take.
  auto take = [&](bool counted) -> const std::string* {
    if (!reader.Next(current)) return nullptr;
    if (counted) sum += static_cast<std::uint32_t>(RowChecksum(current));
    return &current;
  };
  // Plain integers, -1 when a row is missing or no number: GCC at -O1 cannot
  // follow a checked std::optional and reports it as maybe uninitialised.
  auto numberOf = [](const std::string* text) -> std::int64_t {
    if (!text) return -1;
    const auto number = FileNumber(*text);
    return number ? static_cast<std::int64_t>(*number) : -1;
  };
  const std::string* row = take(true);
  const std::int64_t count = numberOf(row);
  row = take(true);
  const std::int64_t textCount = numberOf(row);
  // Both counts are checked before any record is read: at most 65535 records and 255 value texts.
  if (count < 0 || count > 0xFFFF || textCount < 0 || textCount > static_cast<std::int64_t>(kMaxValueTexts))
    return content;
  const auto recordCount = static_cast<std::int32_t>(count);
  const auto valueTextCount = static_cast<std::int32_t>(textCount);
  for (std::int32_t i = 0; i < valueTextCount; ++i) {
    row = take(true);
    if (!row) return content;
    content.valueTexts.push_back(*row);
  }
  for (std::int32_t i = 0; i < recordCount; ++i) {
    row = take(true);
    if (!row) return content;
    auto record = ParseRecord(*row, content.valueTexts);
    if (!record) return content;
    content.records.push_back(std::move(*record));
  }
  // The row after the records is read uncounted because it is either "[DEFAULT]", counted just
  // below, or "[Validation]", which the writer leaves out of the sum.
  row = take(false);
  if (row && *row == "[DEFAULT]") {
    sum += static_cast<std::uint32_t>(RowChecksum(*row));
    const std::string* sizes = take(true);
    if (!sizes) return content;
    std::string sizeRow = *sizes;
    DefaultTableData table;
    // The sizes row holds one ";"-ended count per entry of Counts, each at most 0xFFFF; their sum
    // is how many words the block must hold.
    for (std::uint16_t& n : table.Counts) {
      std::uint32_t v = 0;
      if (!NextNumber(sizeRow, 0xFFFF, v)) return content;
      n = static_cast<std::uint16_t>(v);
    }
    std::uint32_t total = 0;
    for (std::uint16_t n : table.Counts) total += n;
    std::size_t nextName = 0;
    for (row = take(false); row && *row != "[Validation]"; row = take(false)) {
      sum += static_cast<std::uint32_t>(RowChecksum(*row));
      // Section names must follow kDefaultSectionNames order, at most four of them. A word needs a
      // section name before it and room left under the total.
      if (IsSectionName(*row)) {
        if (nextName >= 4 || *row != kDefaultSectionNames[nextName]) return content;
        ++nextName;
        continue;
      }
      const auto word = HexWord(*row);
      if (!word || nextName == 0 || table.Words.size() >= total) return content;
      table.Words.push_back(*word);
    }
    // Sections the words do not fill: not a table the program wrote.
    if (table.Words.size() != total) return content;
    table.TotalWords = static_cast<std::uint16_t>(table.Words.size());
    content.defaults = std::move(table);
  }
  // Without a "[DEFAULT]" block, the row read after the records must itself be "[Validation]".
  if (!row || *row != "[Validation]") return content;
  row = take(false);
  // A mismatching checksum still returns every record and the table, marked ChecksumMismatch.
  const auto stored = row ? TextToInt(*row) : std::nullopt;
  if (!stored) return content;
  content.checksum = static_cast<std::int32_t>(sum);
  content.status = *stored == content.checksum ? Status::Valid : Status::ChecksumMismatch;
  return content;
}

// The flags are cleared before reading, so a missing or broken file leaves nothing marked valid.
// CacheRecords, CachedCount and ValueTexts then keep what they held.
CacheFileContent LoadCache(const std::filesystem::path& file) {
  using Status = CacheFileContent::Status;
  CacheValid = 0;
  CacheHasDefaults = 0;
  // A table of the controller connected before is never this one's.
  DefaultTableValid.store(0);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  CacheFileContent content = ReadCacheFile(file);
  if (content.status != Status::Valid && content.status != Status::ChecksumMismatch) return content;
  ChecksumTotal = content.checksum;
  CacheRecords = content.records;
  CachedCount = static_cast<std::uint32_t>(CacheRecords.size());
  {
    // Live records may point into the value texts about to be replaced.
    auto lock = RecordsLock();
    // Example: a live record whose EnumTexts entry points at ValueTexts[3] is redirected to a
    // CacheText copy of that text before the vector is reassigned.
    const std::string* begin = ValueTexts.data();
    const std::string* end = begin + ValueTexts.size();
    for (auto* list : {&ParameterList, &TesterList})
      for (ParameterRecord& r : *list)
        for (const std::string*& text : r.EnumTexts)
          if (text >= begin && text < end) text = CacheText(*text);
    ValueTexts = content.valueTexts;
    ValueTextCount = static_cast<std::int32_t>(ValueTexts.size());
  }
  if (content.defaults) {
    TakeOverDefaultTable(*content.defaults);
    CacheHasDefaults = 1;
  }
  // A table from a file with a mismatching checksum is taken over but not marked valid.
  CacheValid = content.status == Status::Valid ? 1 : 0;
  if (CacheHasDefaults && CacheValid) DefaultTableValid.store(1);
  return content;
}

// Records are copied field by field. For a table kind, TableValues and TableRaw are only sized, to
// Max zeros each. EnumTexts is copied only for enumeration kinds, so other records keep their own.
// Example: count 120 against CachedCount 118 clears CacheValid and copies nothing.
std::size_t AssignPar(std::vector<ParameterRecord>& list, std::size_t count) {
  if (count != CachedCount || count > list.size()) {
    CacheValid = 0;
    return 0;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const ParameterRecord& c = CacheRecords[i];
    ParameterRecord& r = list[i];
    r.ObjectIndex = c.ObjectIndex;
    r.Code = c.Code;
    r.AcquireKind = c.AcquireKind;
    r.Name = c.Name;
    r.MenuCode = c.MenuCode;
    r.Kind = c.Kind;
    r.Max = c.Max;
    r.Min = c.Min;
    r.Class = c.Class;
    r.Unit = c.Unit;
    r.Scale = c.Scale;
    r.Value = c.Value;
    r.NotSaved = c.NotSaved;
    r.Hidden = c.Hidden;
    r.NoFileWithSdo20 = c.NoFileWithSdo20;
    r.Raw = c.Raw;
    r.Default = c.Default;
    r.Configuration = c.Configuration;
    if (c.Kind == ParamKind::Table) {
      r.TableLength = c.Max;
      r.TableValues.assign(c.Max, 0);
      r.TableRaw.assign(c.Max, 0);
    }
    if (IsEnumeration(c.Kind)) r.EnumTexts = c.EnumTexts;
  }
  return count;
}

void ResetDescriptionCacheForTesting() {
  CachedCount = 0;
  ChecksumTotal = 0;
  CacheValid = 0;
  CacheHasDefaults = 0;
  EngineValueCopy = 0;
  CacheRecords.clear();
}
