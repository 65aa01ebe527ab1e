#pragma once
// A private virtual bus and a private control file for one test of a
// stand-in vendor library (Vector, Intrepid): both reach the library through
// CORVAN_CANBUS and CORVAN_VENDOR_CONTROL, which the library reads on every call.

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

#include "platform/canbus/virtual_bus.h"

namespace test {

class StandInEnv {
 public:
  explicit StandInEnv(const std::string& tag) {
    static std::atomic<int> counter{0};
    const std::string unique = tag + "_" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
    dir_ = std::filesystem::temp_directory_path() / ("corvan-" + unique);
    std::filesystem::create_directories(dir_);
    busName_ = unique;
    bus_ = "vbus:" + unique;
    setenv("CORVAN_CANBUS", bus_.c_str(), 1);
    setenv("CORVAN_VENDOR_CONTROL", ControlFile().c_str(), 1);
    Control("");
  }
  ~StandInEnv() {
    unsetenv("CORVAN_VENDOR_CONTROL");
    unsetenv("CORVAN_CANBUS");
    canbus::vbus::RemoveSegment(busName_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    // The libraries' lock files of this bus.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path locks = runtime && *runtime ? runtime : "/tmp";
    const std::string prefix = "corvan-vbus_" + busName_ + "-";
    for (const auto& entry : std::filesystem::directory_iterator(locks, ec)) {
      const std::string file = entry.path().filename().string();
      if (file.starts_with(prefix) && file.ends_with(".lock")) std::filesystem::remove(entry.path(), ec);
    }
  }
  StandInEnv(const StandInEnv&) = delete;
  StandInEnv& operator=(const StandInEnv&) = delete;

  // Replaces the control file ("key=value" lines).
  void Control(const std::string& lines) {
    std::ofstream out(ControlFile(), std::ios::trunc);
    out << "# " << ++writes_ << "\n" << lines << "\n";
  }

  std::filesystem::path ControlFile() const { return dir_ / "control.txt"; }
  const std::filesystem::path& Dir() const { return dir_; }
  const std::string& Bus() const { return bus_; }

 private:
  std::filesystem::path dir_;
  std::string busName_;
  std::string bus_;
  int writes_ = 0;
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
