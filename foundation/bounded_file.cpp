/*
 * Reads outside files under byte limits, either whole or row by row. OpenRegularFile opens the
 * file without blocking, refuses anything that is not a regular file, then restores blocking
 * reads. ReadBoundedFile and BoundedRowReader::Open both go through it. BoundedRowReader keeps a
 * buffer with a read cursor at_: Next looks for LF there and calls Fill for one more chunk when
 * none is found. A fault stays in fault_ until Open is called again.
 */
#include "foundation/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace foundation {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

int OpenRegularFile(const std::filesystem::path& path, FileReadResult* result) {
  auto fail = [result](FileReadResult why) {
    if (result) *result = why;
    return -1;
  };
  if (path.empty()) return fail(FileReadResult::kCannotOpen);
  // Non-blocking, so a pipe without a writer cannot hold the caller in open().
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // EISDIR is reported as kNotRegular; every other open error is reported as kCannotOpen.
  if (fd < 0) return fail(errno == EISDIR ? FileReadResult::kNotRegular : FileReadResult::kCannotOpen);
  struct stat status{};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    return fail(FileReadResult::kCannotOpen);
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return fail(FileReadResult::kNotRegular);
  }
  // Reads of a regular file block as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (result) *result = FileReadResult::kOk;
  return fd;
}

FileReadResult ReadBoundedFile(const std::filesystem::path& path, std::size_t limit, std::string& out) {
  out.clear();
  FileReadResult result = FileReadResult::kOk;
  const int fd = OpenRegularFile(path, &result);
  if (fd < 0) return result;
  struct stat status{};
  // A size already past the limit is refused before any byte is read. A failed fstat skips this
  // check and leaves st_size at 0, so the reserve below asks for nothing.
  if (::fstat(fd, &status) == 0 && static_cast<std::uintmax_t>(status.st_size) > limit) {
    ::close(fd);
    return FileReadResult::kTooLarge;
  }
  out.reserve(static_cast<std::size_t>(status.st_size));
  char chunk[kChunk];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      result = FileReadResult::kCannotOpen;
      break;
    }
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      result = FileReadResult::kTooLarge;
      break;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (result != FileReadResult::kOk) {
    out.clear();
    out.shrink_to_fit();
  }
  return result;
}

std::vector<std::string_view> SplitRows(std::string_view text) {
  std::vector<std::string_view> rows;
  std::size_t start = 0;
  // The views point into text, which must outlive them. For "a\nb\n", start reaches 4 after two
  // rows, so a final LF adds no empty row.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view row = text.substr(start, end - start);
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    rows.push_back(row);
    start = end + 1;
  }
  return rows;
}

BoundedRowReader::~BoundedRowReader() {
  if (fd_ >= 0) ::close(fd_);
}

FileReadResult BoundedRowReader::Open(const std::filesystem::path& path) {
  // Every counter and the buffer are reset so the reader can be reused. fault_ takes the open
  // result, so Next returns false after a failed open.
  if (fd_ >= 0) ::close(fd_);
  buffer_.clear();
  at_ = 0;
  bytesRead_ = 0;
  rows_ = 0;
  end_ = false;
  FileReadResult result = FileReadResult::kOk;
  fd_ = OpenRegularFile(path, &result);
  fault_ = result;
  return result;
}

bool BoundedRowReader::Fill() {
  if (fd_ < 0 || end_) return false;
  // Keep only what has not been handed out yet.
  buffer_.erase(0, at_);
  at_ = 0;
  char chunk[kChunk];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n == 0) {
      end_ = true;
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      fault_ = FileReadResult::kCannotOpen;
      end_ = true;
      return false;
    }
    bytesRead_ += static_cast<std::size_t>(n);
    // Counts every byte read, including bytes not yet handed out as rows; the chunk that crosses
    // the limit is not kept.
    if (bytesRead_ > byteLimit_) {
      fault_ = FileReadResult::kTooLarge;
      end_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

bool BoundedRowReader::Next(std::string& row) {
  row.clear();
  if (fault_ != FileReadResult::kOk) return false;
  for (;;) {
    const std::size_t end = buffer_.find('\n', at_);
    if (end != std::string::npos) {
      std::string_view text(buffer_.data() + at_, end - at_);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      at_ = end + 1;
      if (text.size() > rowLimit_) {
        fault_ = FileReadResult::kTooLarge;
        return false;
      }
      row.assign(text);
      ++rows_;
      return true;
    }
    // There is no LF yet. A tail longer than rowLimit_ plus one byte for a CR cannot become a
    // valid row: with rowLimit_ 10, up to 11 pending bytes are allowed.
    if (buffer_.size() - at_ > rowLimit_ + 1) {
      fault_ = FileReadResult::kTooLarge;
      return false;
    }
    if (!Fill()) {
      // After a clean end, a non-empty tail becomes the last row; an empty tail means the end.
      if (fault_ != FileReadResult::kOk || at_ >= buffer_.size()) return false;
      // A last row without LF.
      std::string_view text(buffer_.data() + at_, buffer_.size() - at_);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      at_ = buffer_.size();
      if (text.size() > rowLimit_) {
        fault_ = FileReadResult::kTooLarge;
        return false;
      }
      row.assign(text);
      ++rows_;
      return true;
    }
  }
}

}  // namespace foundation
