#include "platform/os/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace os {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
constexpr int kNameAttempts = 100;

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// A link is followed, so that the file it names gets the new content and the
// link stays a link.
fs::path FinalTarget(const fs::path& target) {
  std::error_code ec;
  if (!fs::is_symlink(target, ec)) return target;
  const fs::path resolved = fs::weakly_canonical(target, ec);
  return ec ? target : resolved;
}

// Syncs the folder, so that the rename itself survives a power loss.
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

WholeFileWriter::~WholeFileWriter() { Abandon(); }

bool WholeFileWriter::Open(const fs::path& target, FileRights rights) {
  Abandon();
  error_.clear();
  failed_ = false;
  target_ = FinalTarget(target);
  const fs::path folder = target_.parent_path();
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // Short and independent of the target's name, which may already be as
    // long as a file name can be.
    const std::string name =
        ".corvan-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    temporary_ = folder / name;
    // Created as any new file is (the process's umask applies), or for its
    // owner alone from the start, before a byte of it is written.
    const mode_t mode = rights == FileRights::OwnerOnly ? 0600 : 0666;
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ >= 0) break;
    if (errno != EEXIST) break;
  }
  if (fd_ < 0) {
    error_ = "cannot create a file beside " + target_.string() + ": " + ErrnoText(errno);
    temporary_.clear();
    return false;
  }
  // A file that is replaced keeps its permissions, unless it is its owner's
  // alone from now on.
  struct stat existing{};
  if (rights == FileRights::Kept && ::stat(target_.c_str(), &existing) == 0)
    ::fchmod(fd_, existing.st_mode & 07777);
  return true;
}

void WholeFileWriter::Write(std::string_view bytes) {
  if (fd_ < 0 || failed_) return;
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferBytes) Flush();
}

bool WholeFileWriter::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("write");
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return true;
}

void WholeFileWriter::Fail(const char* step) {
  if (!failed_) error_ = "cannot " + std::string(step) + " " + target_.string() + ": " + ErrnoText(errno);
  failed_ = true;
}

bool WholeFileWriter::Commit() {
  if (fd_ < 0) {
    if (error_.empty()) error_ = "no file is being written";
    return false;
  }
  if (!failed_ && Flush() && ::fsync(fd_) != 0) Fail("write");
  if (::close(fd_) != 0) Fail("write");
  fd_ = -1;
  if (!failed_ && ::rename(temporary_.c_str(), target_.c_str()) != 0) Fail("replace");
  const bool ok = !failed_;
  if (ok)
    SyncFolder(target_.parent_path());
  else
    ::unlink(temporary_.c_str());
  temporary_.clear();
  buffer_.clear();
  return ok;
}

void WholeFileWriter::Abandon() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temporary_.c_str());
  temporary_.clear();
  buffer_.clear();
}

bool WriteWholeFile(const fs::path& target, std::string_view bytes, std::string* error) {
  WholeFileWriter writer;
  bool ok = writer.Open(target);
  if (ok) {
    writer.Write(bytes);
    ok = writer.Commit();
  }
  if (!ok && error != nullptr) *error = writer.Error();
  return ok;
}

}  // namespace os
