#pragma once
// End-to-end fixture for the adapter drivers over their stand-in vendor
// libraries: a private virtual bus and control file per test, the front end
// reset, and every frame the drivers log or hand to the reply processor
// recorded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/can/front_end.h"
#include "core/can/frame_log.h"
#include "core/front_end_testing.h"
#include "platform/canbus/bus.h"
#include "platform/os/dynamic_library.h"
#include "tests/support/window_test.h"

namespace stand_in {

struct Logged {
  CanFrame frame;
  std::uint16_t kind;
  double time;
};

// What the drivers logged and handed on; filled on the receive thread.
struct Record {
  std::mutex mutex;
  std::vector<Logged> logged;
  std::vector<CanFrame> received;
};

inline Record& Recorded() {
  static Record record;
  return record;
}

inline std::atomic<int> g_fixtureCount{0};

class DriverEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(g_fixtureCount++);
    bus_ = "vbus:drivers-" + tag;
    control_ = std::filesystem::temp_directory_path() / ("corvan-vendor-" + tag + ".ctl");
    std::filesystem::remove(control_);
    ::setenv("CORVAN_CANBUS", bus_.c_str(), 1);
    ::setenv("CORVAN_VENDOR_CONTROL", control_.c_str(), 1);
    CanFrontEnd::ResetForTesting();
    test::Responder().Clear();
    {
      std::lock_guard lock(Recorded().mutex);
      Recorded().logged.clear();
      Recorded().received.clear();
    }
    CanMonitor::SetStoreHook([](const CanFrame& frame, std::uint16_t kind, double time) {
      std::lock_guard lock(Recorded().mutex);
      Recorded().logged.push_back({frame, kind, time});
    });
    SetElaboraCanHook([](const CanFrame& frame) {
      std::lock_guard lock(Recorded().mutex);
      Recorded().received.push_back(frame);
    });
  }

  void TearDown() override {
    CanFrontEnd::ResetForTesting();
    CanMonitor::SetStoreHook(nullptr);
    SetElaboraCanHook(nullptr);
    test::Responder().Clear();
    std::filesystem::remove(control_);
    RemoveLockFiles();
    ::unsetenv("CORVAN_VENDOR_CONTROL");
    ::unsetenv("CORVAN_CANBUS");
  }

  // The stand-ins' per-bus lock files of this test's private bus.
  void RemoveLockFiles() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path dir = runtime && *runtime ? runtime : "/tmp";
    std::string name = bus_;
    for (char& ch : name)
      if (ch == ':' || ch == '/') ch = '_';
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string file = entry.path().filename().string();
      if (file.starts_with("corvan-" + name + "-") && file.ends_with(".lock")) std::filesystem::remove(entry.path(), ec);
    }
  }

  // Replaces the control file's lines ("key=value\n..."). The libraries
  // notice a change by the file's time and size, and two writes can share a
  // time stamp: a comment line keeps the size of consecutive versions apart.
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

  std::unique_ptr<canbus::Endpoint> Peer(std::uint32_t bitRate) {
    canbus::EndpointOptions options;
    options.bus = bus_;
    options.bitRate = bitRate;
    std::string error;
    auto endpoint = canbus::Endpoint::Open(options, &error);
    EXPECT_TRUE(endpoint) << error;
    return endpoint;
  }

  // The next data frame the peer receives within a generous deadline.
  static std::optional<canbus::BusFrame> NextFrame(canbus::Endpoint& peer,
                                                   std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    canbus::BusFrame frame;
    while (std::chrono::steady_clock::now() < end) {
      if (peer.Receive(frame, std::chrono::milliseconds(50)) == canbus::ReceiveResult::Frame &&
          frame.kind == canbus::BusFrame::Data)
        return frame;
    }
    return std::nullopt;
  }

  static canbus::BusFrame BusData(std::uint32_t id, std::uint8_t length, std::uint8_t flags = 0) {
    canbus::BusFrame frame;
    frame.id = id;
    frame.flags = flags;
    frame.length = length;
    for (int i = 0; i < 8; ++i) frame.data[i] = static_cast<std::uint8_t>(0x10 + i);
    return frame;
  }

  static CanFrame Frame(std::uint32_t id, std::uint8_t length, std::uint8_t kind = 0) {
    CanFrame frame;
    frame.identifier = id;
    frame.kind = kind;
    frame.length = length;
    for (int i = 0; i < 8; ++i) frame.data[i] = static_cast<std::uint8_t>(0xA0 + i);
    return frame;
  }

  static std::vector<CanFrame> Received() {
    std::lock_guard lock(Recorded().mutex);
    return Recorded().received;
  }
  static std::vector<Logged> LoggedFrames() {
    std::lock_guard lock(Recorded().mutex);
    return Recorded().logged;
  }
  static bool WaitReceived(std::size_t count) {
    return test::WaitFor([count] { return Received().size() >= count; });
  }
  static bool WaitErrorEvents(std::uint32_t count) {
    return test::WaitFor([count] { return CanFrontEnd::ErrorFrameCounter(2) >= count; });
  }
  static bool WaitMessage() {
    return test::WaitFor([] { return !test::Responder().MessageTexts().empty(); });
  }

  std::string bus_;
  std::filesystem::path control_;
  std::size_t controlSize_ = 0;
};

}  // namespace stand_in
