#pragma once
// The private bus and control file of one test of a stand-in vendor library
// (Vector, Intrepid), with a folder of its own for the files the library
// keeps: the library reads CORVAN_CANBUS and CORVAN_VENDOR_CONTROL on every call.

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <cstdlib>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/private_bus.h"

namespace test {

class StandInEnv {
 public:
  explicit StandInEnv(const std::string& tag) : bus_(tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("corvan-" + tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) dir_ = pattern;
    Control("");
  }
  ~StandInEnv() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  StandInEnv(const StandInEnv&) = delete;
  StandInEnv& operator=(const StandInEnv&) = delete;

  // Replaces the control file ("key=value" lines).
  void Control(const std::string& lines) { bus_.Control(lines + "\n"); }

  // A folder of the test's own for the files a library keeps.
  const std::filesystem::path& Dir() const { return dir_; }
  const std::string& Bus() const { return bus_.Name(); }

 private:
  PrivateBus bus_;
  std::filesystem::path dir_;
};

// Waits (generously) until `done` holds.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// True when the file descriptor becomes readable within `limit`.
inline bool Readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(limit.count())) == 1 && (p.revents & POLLIN);
}

}  // namespace test
