#pragma once
// A small read-only reader of dBase III tables (".dbf") with their memo file
// (".dbt", dBase III or dBase IV layout). The whole table is read and checked
// when it is opened; a table that does not hold together is refused. Field
// texts and memos are returned as the file's bytes (code page 1252).

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace dbase {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Field {
  std::string name;  // upper case as stored
  char type = 'C';   // 'C' character, 'N' numeric, 'M' memo, 'D' date, 'L' logical, ...
  std::uint8_t length = 0;
  std::uint8_t decimals = 0;
  std::size_t offset = 0;  // within the record, after the deletion flag
};

// Where one memo text lies in the memo file.
struct MemoSpan {
  std::size_t start = 0;
  std::size_t length = 0;
};
class MemoFile;

class Table {
 public:
  // Opens "<name>.dbf" (and "<name>.dbt" when the table has memo fields) in
  // `directory`, names matched case-insensitively. Throws Error when a file is
  // missing or damaged; the table is then closed.
  void Open(const std::filesystem::path& directory, const std::string& name);
  void Close();
  bool Active() const { return active_; }

  const std::vector<Field>& Fields() const { return fields_; }
  const Field* FindField(const std::string& name) const;  // case-insensitive

  // Records that are not marked deleted.
  std::size_t RecordCount() const { return records_.size(); }

  // The cursor.
  void First() { current_ = 0; }
  void Next() {
    if (current_ < records_.size()) ++current_;
  }
  bool Eof() const { return current_ >= records_.size(); }
  std::size_t RecNo() const { return current_; }

  // Values of the current record: the field's text without trailing blanks,
  // a memo's text. Throws Error for an unknown field or at the end.
  std::string Value(const std::string& field) const;
  std::string Memo(const std::string& field) const;

 private:
  struct Record {
    std::vector<std::string> values;  // per field; empty for a memo field
    std::vector<MemoSpan> memos;      // per field, for memo fields
  };
  const Record& Current() const;
  std::size_t IndexOf(const std::string& field) const;

  bool active_ = false;
  std::vector<Field> fields_;
  std::vector<Record> records_;
  std::size_t current_ = 0;
  // The memo file, held once for all records.
  std::shared_ptr<const MemoFile> memo_;
};

// Bounds on what a table may claim, so a damaged header cannot make the
// reader allocate without limit.
inline constexpr std::size_t kMaxFields = 255;
inline constexpr std::size_t kMaxRecords = 1000000;
inline constexpr std::size_t kMaxMemoBytes = 1 << 20;

}  // namespace dbase
