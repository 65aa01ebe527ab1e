#pragma once
// Files the program writes whole (the settings file, parameter files, exports,
// caches) are never written in place: the new content goes to a temporary
// file beside the target, reaches the disk, and is then renamed over the
// target in one step. A write that fails or is interrupted (full disk, power
// loss, a crash) leaves the old file exactly as it was, and the failure is
// reported to the caller, who says so.
//
// A recording written row by row over a long run (the tester recorder) does
// not use this: it keeps appending to its own file, so that the rows already
// written survive an interruption.

#include <filesystem>
#include <string>
#include <string_view>

namespace os {

// Who may read a file written whole.
enum class FileRights {
  // A new file is created as any new file is (the umask applies); a file
  // that is replaced keeps its rights.
  Kept,
  // Its owner only (0600), also where it replaces a file with looser
  // rights: for a file that holds a secret.
  OwnerOnly,
};

class WholeFileWriter {
 public:
  WholeFileWriter() = default;
  // An open write that was not committed is abandoned: the target stays.
  ~WholeFileWriter();
  WholeFileWriter(const WholeFileWriter&) = delete;
  WholeFileWriter& operator=(const WholeFileWriter&) = delete;

  // Starts the new content of `target` (a write still open is abandoned).
  // False, with Error(), when the temporary file cannot be created.
  bool Open(const std::filesystem::path& target, FileRights rights = FileRights::Kept);
  bool IsOpen() const { return fd_ >= 0; }

  // Appends bytes; a failure is kept and reported by Commit.
  void Write(std::string_view bytes);

  // Puts the content on disk and renames it over the target. False, with
  // Error(), when any step failed: the target then keeps its old content.
  bool Commit();
  // Drops the new content; the target stays as it was.
  void Abandon();

  // Why the last Open or Commit failed.
  const std::string& Error() const { return error_; }

 private:
  bool Flush();
  void Fail(const char* step);

  int fd_ = -1;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::string buffer_;
  std::string error_;
  bool failed_ = false;
};

// The whole content at once. False, with `error` set, keeps the old file.
bool WriteWholeFile(const std::filesystem::path& target, std::string_view bytes, std::string* error = nullptr);

}  // namespace os
