#pragma once
// The lock files by which a stand-in keeps a device to its holders, across
// processes too. One file per bus, vendor and device in the runtime folder;
// an exclusive lock keeps every other opener out, shared locks keep out only
// an exclusive one. The lock goes with the process however it ends, and the
// last holder removes the file, so nothing is left behind after an orderly
// release. A file left by a killed holder is taken over by the next one.

#include <filesystem>
#include <string>

namespace vendor {

// $XDG_RUNTIME_DIR, else the temporary folder.
std::filesystem::path LockFolder();

// "corvan-<bus>-" with ':' and '/' of the bus name made '_': every lock file
// of the bus starts with it (tests remove what a killed holder left).
std::string LockFilePrefix(const std::string& bus);

// <LockFolder>/<LockFilePrefix(bus)><vendor>-<device>.lock
std::filesystem::path LockFilePath(const std::string& bus, const std::string& vendorName, const std::string& device);

class DeviceLock {
 public:
  DeviceLock() = default;
  // Held, or empty when another holder keeps it from us (or the file cannot be made).
  static DeviceLock Take(const std::string& bus, const std::string& vendorName, const std::string& device,
                         bool shared = false);
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock() { Release(); }

  explicit operator bool() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace vendor
