#pragma once
// The one way outside files are read: only regular files (a pipe, a device or
// a folder is refused without waiting on it), never more than a stated number
// of bytes, rows ended by LF or CR LF. Whole-file reads and the row-by-row
// stream share the opening rules. Qt-free, no shared state.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

enum class FileReadResult {
  kOk,
  kCannotOpen,  // missing, unreadable, or a read failed
  kNotRegular,  // a folder, a pipe, a device
  kTooLarge,    // more than the bound
};

// An open descriptor of a regular file (close it with ::close), or -1 with
// `result` saying why. Never waits on a pipe without a writer.
int OpenRegularFile(const std::filesystem::path& path, FileReadResult* result = nullptr);

// The whole file, at most `limit` bytes; `out` is empty unless kOk.
FileReadResult ReadBoundedFile(const std::filesystem::path& path, std::size_t limit, std::string& out);

// The rows of a text: LF ends a row and a CR before it is dropped; a last
// row without LF counts, an empty text has no rows.
std::vector<std::string_view> SplitRows(std::string_view text);

// Reads a file row by row without holding it whole: each row at most
// `rowLimit` bytes, the file at most `byteLimit`. Next() is false at the end
// and on any fault; Failed() tells the two apart.
class BoundedRowReader {
 public:
  BoundedRowReader(std::size_t byteLimit, std::size_t rowLimit) : byteLimit_(byteLimit), rowLimit_(rowLimit) {}
  ~BoundedRowReader();
  BoundedRowReader(const BoundedRowReader&) = delete;
  BoundedRowReader& operator=(const BoundedRowReader&) = delete;

  FileReadResult Open(const std::filesystem::path& path);
  // The next row without its LF (and CR); false at the end or on a fault.
  bool Next(std::string& row);
  // Why reading stopped early: kTooLarge for a row or file past its bound,
  // kCannotOpen for a read error; kOk at a clean end.
  FileReadResult Fault() const { return fault_; }
  bool Failed() const { return fault_ != FileReadResult::kOk; }
  // Rows handed out so far (the number of the row last read, from 1).
  std::size_t RowNumber() const { return rows_; }

 private:
  bool Fill();

  int fd_ = -1;
  std::size_t byteLimit_;
  std::size_t rowLimit_;
  std::size_t bytesRead_ = 0;
  std::size_t rows_ = 0;
  std::string buffer_;
  std::size_t at_ = 0;
  bool end_ = false;
  FileReadResult fault_ = FileReadResult::kOk;
};

}  // namespace foundation
