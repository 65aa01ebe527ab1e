/*
 * Reads a dBase III table and its memo file wholly into memory and checks them while opening.
 * ReadFile loads each file through ReadBoundedFile with a 256 MiB bound and turns its failures
 * into Error. Table::Open parses the header and the field descriptors and checks the record
 * geometry. It then builds every Record, calling MemoFile::Locate for memo fields, so later reads
 * only copy bytes. Value and Memo read the record under the cursor.
 */
#include "foundation/dbase_table.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "foundation/bounded_file.h"
#include "foundation/numbers.h"
#include "platform/os/paths.h"

namespace dbase {
namespace fs = std::filesystem;
namespace {

// The descriptor list ends with a 0x0D byte after the 32-byte header, so a header needs at least
// 33 bytes.
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr std::uint8_t kHeaderEnd = 0x0D;
constexpr std::uint8_t kMemoEnd = 0x1A;
constexpr std::size_t kDbase3BlockSize = 512;
constexpr std::size_t kMaxFileBytes = 256u << 20;

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const fs::path& file) {
  std::string content;
  switch (foundation::ReadBoundedFile(file, kMaxFileBytes, content)) {
    case foundation::FileReadResult::kOk: break;
    case foundation::FileReadResult::kTooLarge: throw Error(file.filename().string() + " is too large");
    case foundation::FileReadResult::kNotRegular: throw Error(file.filename().string() + " is not a regular file");
    case foundation::FileReadResult::kCannotOpen: throw Error("cannot read " + file.filename().string());
  }
  return Bytes(content.begin(), content.end());
}

// Little-endian readers; callers must have checked that the last byte read lies inside b. The top
// byte of U32 is widened before the shift so it never shifts a signed int.
std::uint32_t U16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Trailing blanks and NULs are padding in fixed-width fields.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::string TrimLeft(std::string s) {
  const auto first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

}  // namespace

// The memo file: dBase III blocks of 512 bytes ending at 0x1A, or dBase IV
// blocks with a length header.
class MemoFile {
 public:
  MemoFile(Bytes bytes, bool dbase4) : bytes_(std::move(bytes)), dbase4_(dbase4) {
    // The dBase IV block size read at byte 20 needs the first bytes of the file, and 512 is the
    // smallest size this accepts.
    if (bytes_.size() < kDbase3BlockSize) throw Error("memo file is too short");
    blockSize_ = kDbase3BlockSize;
    if (dbase4_) {
      const std::uint32_t size = U16(bytes_, 20);
      // A stated size of 0 keeps 512; a size below 32, such as 16, is refused.
      if (size != 0) blockSize_ = size;
      if (blockSize_ < 32) throw Error("memo file has a bad block size");
    }
  }

  // Where the memo a record refers to lies in the file, checked; many
  // records may refer to one memo, which is then held once.
  MemoSpan Locate(const std::string& reference) const {
    const std::string digits = TrimLeft(TrimRight(reference));
    if (digits.empty()) return {};
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      throw Error("bad memo reference");
    // Nine digits at most, matching the 0 to 999999999 range given to ParseNumber.
    if (digits.size() > 9) throw Error("memo reference out of range");
    const std::size_t block = static_cast<std::size_t>(
        foundation::ParseNumber(digits, {0, 999999999, false, false, false, false, false, false, 9}).value_or(0));
    // A blank reference and block 0 both mean the record has no memo.
    if (block == 0) return {};
    // Computed in 64 bits: block 999999999 times 512 exceeds 32 bits and is then refused by the
    // end check.
    const std::uint64_t start = std::uint64_t(block) * blockSize_;
    if (start >= bytes_.size()) throw Error("memo reference past the end of the memo file");
    std::size_t at = static_cast<std::size_t>(start);

    // The length after the four marker bytes includes the 8-byte header: a stated 108 gives 100
    // bytes from at+8. Each comparison is written so that no sum can overflow.
    if (dbase4_ && bytes_.size() - at >= 8 && bytes_[at] == 0xFF && bytes_[at + 1] == 0xFF &&
        bytes_[at + 2] == 0x08 && bytes_[at + 3] == 0x00) {
      const std::uint32_t length = U32(bytes_, at + 4);
      if (length < 8 || length - 8 > kMaxMemoBytes || length - 8 > bytes_.size() - at - 8)
        throw Error("memo length out of range");
      return {at + 8, length - 8};
    }
    // Otherwise the text runs to the first 0x1A, the end of the file or kMaxMemoBytes, whichever
    // comes first; a missing terminator is accepted.
    const std::size_t limit = std::min(bytes_.size(), at + kMaxMemoBytes);
    const auto end = std::find(bytes_.begin() + at, bytes_.begin() + limit, kMemoEnd);
    return {at, static_cast<std::size_t>(end - (bytes_.begin() + at))};
  }

  std::string Text(const MemoSpan& span) const {
    return std::string(bytes_.begin() + span.start, bytes_.begin() + span.start + span.length);
  }

 private:
  Bytes bytes_;
  bool dbase4_;
  std::size_t blockSize_;
};

// Open calls this first, so a throw during Open leaves the table inactive.
void Table::Close() {
  active_ = false;
  memo_.reset();
  fields_.clear();
  records_.clear();
  current_ = 0;
}

void Table::Open(const fs::path& directory, const std::string& name) {
  Close();
  const Bytes dbf = ReadFile(os::ResolveInDirectory(directory, name + ".dbf"));
  if (dbf.size() < kHeaderSize + 1) throw Error("table header is too short");
  const std::uint8_t version = dbf[0];
  // Only the low three bits must equal 3, so the version 0x8B tested below also passes.
  if ((version & 0x07) != 0x03) throw Error("not a dBase III table");
  const std::size_t recordCount = U32(dbf, 4);
  const std::size_t headerLength = U16(dbf, 8);
  const std::size_t recordLength = U16(dbf, 10);
  if (headerLength > dbf.size() || headerLength < kHeaderSize + 1) throw Error("bad table header length");

  std::vector<Field> fields;
  std::size_t at = kHeaderSize;
  std::size_t offset = 0;
  bool ended = false;
  bool hasMemo = false;
  while (at < headerLength) {
    if (dbf[at] == kHeaderEnd) {
      ended = true;
      break;
    }
    // A descriptor cut off by headerLength ends the loop while ended is still false, so the table
    // is refused.
    if (at + kDescriptorSize > headerLength) break;
    if (fields.size() == kMaxFields) throw Error("too many fields");
    Field f;
    const auto nameBegin = dbf.begin() + at;
    f.name = std::string(nameBegin, std::find(nameBegin, nameBegin + 11, 0));
    f.type = static_cast<char>(dbf[at + 11]);
    f.length = dbf[at + 16];
    f.decimals = dbf[at + 17];
    // Offsets add up in descriptor order: fields of lengths 4 and 25 get offsets 0 and 4, and
    // recordLength must then be 30 including the flag byte.
    f.offset = offset;
    if (f.name.empty() || f.length == 0) throw Error("bad field descriptor");
    if (f.type == 'M') hasMemo = true;
    offset += f.length;
    fields.push_back(std::move(f));
    at += kDescriptorSize;
  }
  if (!ended || fields.empty()) throw Error("table has no field list");
  if (recordLength != offset + 1) throw Error("record length does not match the fields");
  if (recordCount > kMaxRecords) throw Error("too many records");
  // Once this holds, every record lies inside dbf, so the loop below indexes it without further
  // checks.
  if (headerLength + recordCount * recordLength > dbf.size()) throw Error("table is truncated");

  std::shared_ptr<const MemoFile> memo;
  if (hasMemo) {
    const fs::path dbt = os::ResolveInDirectory(directory, name + ".dbt");
    memo = std::make_shared<const MemoFile>(ReadFile(dbt), version == 0x8B);
  }

  std::vector<Record> records;
  records.reserve(recordCount);
  for (std::size_t r = 0; r < recordCount; ++r) {
    const std::size_t start = headerLength + r * recordLength;
    const std::uint8_t flag = dbf[start];
    // Deleted records are skipped, so RecordCount and RecNo count only the records that are kept.
    if (flag == '*') continue;  // deleted
    if (flag != ' ') throw Error("bad record flag");
    Record record;
    record.values.reserve(fields.size());
    for (const Field& f : fields) {
      const auto begin = dbf.begin() + start + 1 + f.offset;
      std::string raw(begin, begin + f.length);
      if (f.type == 'M') {
        // memos is indexed by field position and sized only for records that have a memo field; a
        // blank reference gives an empty span.
        record.memos.resize(fields.size());
        record.memos[static_cast<std::size_t>(&f - fields.data())] = memo->Locate(raw);
        record.values.emplace_back();
      } else if (f.type == 'N' || f.type == 'F')
        record.values.push_back(TrimLeft(TrimRight(raw)));
      else
        record.values.push_back(TrimRight(raw));
    }
    records.push_back(std::move(record));
  }

  // The members change only after everything has been parsed, so any throw above leaves the state
  // that Close set.
  fields_ = std::move(fields);
  records_ = std::move(records);
  memo_ = std::move(memo);
  current_ = 0;
  active_ = true;
}

const Field* Table::FindField(const std::string& name) const {
  // Both sides are upper-cased; if names repeat, the first match wins.
  const std::string wanted = Upper(name);
  for (const Field& f : fields_)
    if (Upper(f.name) == wanted) return &f;
  return nullptr;
}

std::size_t Table::IndexOf(const std::string& field) const {
  const Field* f = FindField(field);
  if (!f) throw Error("no field " + field);
  return static_cast<std::size_t>(f - fields_.data());
}

const Table::Record& Table::Current() const {
  // Eof also covers an empty table, where current_ 0 equals size 0.
  if (!active_ || Eof()) throw Error("no current record");
  return records_[current_];
}

std::string Table::Value(const std::string& field) const {
  const std::size_t i = IndexOf(field);
  // A memo field's value slot is empty; its text comes from the memo file instead.
  return fields_[i].type == 'M' ? Memo(field) : Current().values[i];
}

std::string Table::Memo(const std::string& field) const {
  const std::size_t i = IndexOf(field);
  if (fields_[i].type != 'M') throw Error(field + " is not a memo field");
  const Record& record = Current();
  return memo_ && i < record.memos.size() ? memo_->Text(record.memos[i]) : std::string();
}

}  // namespace dbase
