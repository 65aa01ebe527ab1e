#include "vendors/common/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace vendor {

std::filesystem::path LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return runtime;
  std::error_code ec;
  const auto temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path(".") : temp;
}

std::string LockFilePrefix(const std::string& bus) {
  std::string name = bus;
  for (char& ch : name)
    if (ch == ':' || ch == '/') ch = '_';
  return "corvan-" + name + "-";
}

std::filesystem::path LockFilePath(const std::string& bus, const std::string& vendorName, const std::string& device) {
  std::string file = vendorName + "-" + device;
  for (char& ch : file)
    if (ch == '/') ch = '_';
  return LockFolder() / (LockFilePrefix(bus) + file + ".lock");
}

DeviceLock DeviceLock::Take(const std::string& bus, const std::string& vendorName, const std::string& device,
                            bool shared) {
  DeviceLock lock;
  const std::string path = LockFilePath(bus, vendorName, device).string();
  // A holder that releases removes the file; an opener that locked the
  // removed file tries again with the new one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return lock;
    if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
      ::close(fd);
      return lock;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      lock.fd_ = fd;
      lock.path_ = path;
      return lock;
    }
    ::close(fd);
  }
  return lock;
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

void DeviceLock::Release() {
  if (fd_ < 0) return;
  // Only a holder that can lock it exclusively is the last one: it removes
  // the file while still holding it. Other holders keep it.
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace vendor
