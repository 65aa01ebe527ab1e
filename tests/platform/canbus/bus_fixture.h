#pragma once
// A private virtual bus per test, removed afterwards, and small helpers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/canbus/bus.h"
#include "platform/canbus/virtual_bus.h"
#include "tests/support/private_bus.h"

namespace test {

using namespace std::chrono_literals;

inline std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Polls a condition until it holds or a generous deadline passes. Plain C++:
// usable on any thread.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class BusTest : public ::testing::Test {
 protected:
  BusTest() {
    static std::atomic<int> counter{0};
    name_ = "test-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    bus_ = "vbus:" + name_;
  }
  ~BusTest() override { canbus::vbus::RemoveSegment(name_); }

  std::unique_ptr<canbus::Endpoint> Open(std::uint32_t bitRate = 500000, std::size_t depth = 4096,
                                         bool receiveOwn = false, bool errorFrames = true) {
    canbus::EndpointOptions options;
    options.bus = bus_;
    options.bitRate = bitRate;
    options.receiveDepth = depth;
    options.receiveOwn = receiveOwn;
    options.errorFrames = errorFrames;
    std::string error;
    auto endpoint = canbus::Endpoint::Open(options, &error);
    EXPECT_TRUE(endpoint) << error;
    return endpoint;
  }

  // The next frame, waiting generously; fails the test when none comes.
  static canbus::BusFrame Next(canbus::Endpoint& endpoint) {
    canbus::BusFrame frame;
    EXPECT_EQ(endpoint.Receive(frame, 20s), canbus::ReceiveResult::Frame);
    return frame;
  }

  // True when nothing is waiting now (frames on the wire later still arrive).
  static bool Silent(canbus::Endpoint& endpoint) {
    canbus::BusFrame frame;
    return endpoint.Receive(frame, 0ns) == canbus::ReceiveResult::Empty;
  }

  int Endpoints() const { return canbus::vbus::TakeCensus(name_).endpoints; }

  std::string name_;
  std::string bus_;
};

}  // namespace test
