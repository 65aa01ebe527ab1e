#pragma once
// A private virtual bus and stand-in control file for one test: the
// environment names both while it lives, and it removes the control file and
// the stand-ins' lock files of its bus when it goes. Header-only: only tests
// that link the bus and the stand-ins' common code include it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/canbus/bus.h"
#include "vendors/common/device_lock.h"

namespace test {

class PrivateBus {
 public:
  // `prefix` tells whose bus it is in its name ("drivers", "standin", ...).
  explicit PrivateBus(const std::string& prefix) {
    static std::atomic<int> count{0};
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(count++);
    name_ = "vbus:" + prefix + "-" + tag;
    control_ = std::filesystem::temp_directory_path() / ("corvan-" + prefix + "-" + tag + ".ctl");
    std::filesystem::remove(control_);
    ::setenv("CORVAN_CANBUS", name_.c_str(), 1);
    ::setenv("CORVAN_VENDOR_CONTROL", control_.c_str(), 1);
  }

  ~PrivateBus() {
    std::error_code ec;
    std::filesystem::remove(control_, ec);
    RemoveLockFiles();
    ::unsetenv("CORVAN_VENDOR_CONTROL");
    ::unsetenv("CORVAN_CANBUS");
  }

  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& Name() const { return name_; }
  const std::filesystem::path& ControlFile() const { return control_; }

  // Replaces the control file's lines ("key=value\n..."), by writing a new
  // file and renaming it into place; a comment line keeps the size of
  // consecutive versions apart as well.
  void Control(const std::string& lines) {
    std::string content = lines + "#\n";
    if (content.size() == controlSize_) content += "#\n";
    controlSize_ = content.size();
    const auto temp = control_.string() + ".new";
    {
      std::ofstream out(temp, std::ios::trunc);
      out << content;
    }
    std::filesystem::rename(temp, control_);
  }

  // A raw endpoint on the bus, as another node.
  std::unique_ptr<canbus::Endpoint> Peer(std::uint32_t bitRate, std::size_t depth = 4096) const {
    canbus::EndpointOptions options;
    options.bus = name_;
    options.bitRate = bitRate;
    options.receiveDepth = depth;
    std::string error;
    auto endpoint = canbus::Endpoint::Open(options, &error);
    EXPECT_TRUE(endpoint) << error;
    return endpoint;
  }

  // The next data frame the peer receives within a generous deadline.
  static std::optional<canbus::BusFrame> NextData(canbus::Endpoint& peer,
                                                  std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    canbus::BusFrame frame;
    do {
      if (peer.Receive(frame, std::chrono::milliseconds(20)) == canbus::ReceiveResult::Frame &&
          frame.kind == canbus::BusFrame::Data)
        return frame;
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
  }


  // The stand-ins' lock files of this bus (a holder that was killed leaves its file).
  void RemoveLockFiles() const {
    const std::string prefix = vendor::LockFilePrefix(name_);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(vendor::LockFolder(), ec)) {
      const std::string file = entry.path().filename().string();
      if (file.starts_with(prefix) && file.ends_with(".lock")) std::filesystem::remove(entry.path(), ec);
    }
  }

 private:
  std::string name_;
  std::filesystem::path control_;
  std::size_t controlSize_ = 0;
};

// A data frame of `length` bytes counting up from `fill` (all eight set).
inline canbus::BusFrame DataFrame(std::uint32_t id, std::uint8_t length = 8, std::uint8_t flags = 0,
                                  std::uint8_t fill = 0) {
  canbus::BusFrame frame;
  frame.id = id;
  frame.length = length;
  frame.flags = flags;
  for (int i = 0; i < 8; ++i) frame.data[i] = static_cast<std::uint8_t>(fill + i);
  return frame;
}

}  // namespace test
