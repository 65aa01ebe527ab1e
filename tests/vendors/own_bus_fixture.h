#pragma once
// A private virtual bus and control file for tests that drive a stand-in
// vendor library through its entry points.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/canbus/bus.h"
#include "platform/os/dynamic_library.h"
#include "tests/support/private_bus.h"

namespace own_bus {

class OwnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    privateBus_.emplace("standin");
    bus_ = privateBus_->Name();
    control_ = privateBus_->ControlFile();
    Control("");
  }

  void TearDown() override { privateBus_.reset(); }

  void Control(const std::string& lines) { privateBus_->Control(lines); }

  std::unique_ptr<canbus::Endpoint> Peer(std::uint32_t bitRate, std::size_t depth = 4096) {
    return privateBus_->Peer(bitRate, depth);
  }

  static std::optional<canbus::BusFrame> NextData(canbus::Endpoint& peer,
                                                  std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    return test::PrivateBus::NextData(peer, deadline);
  }

  static canbus::BusFrame Data(std::uint32_t id, std::uint8_t length, std::uint8_t flags = 0) {
    return test::DataFrame(id, length, flags, 0x30);
  }

  // Calls `read` until it gives something other than `empty` or the deadline
  // passes (frames take their time on the wire).
  template <typename Read>
  static auto ReadWithin(Read read, decltype(read()) empty, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    auto r = read();
    while (r == empty && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      r = read();
    }
    return r;
  }

  std::optional<test::PrivateBus> privateBus_;
  std::string bus_;
  std::filesystem::path control_;
};

}  // namespace own_bus
