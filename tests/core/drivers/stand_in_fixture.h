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
#include <optional>
#include <string>
#include <vector>

#include "core/can/front_end.h"
#include "core/can/frame_log.h"
#include "core/can/front_end_testing.h"
#include "platform/canbus/bus.h"
#include "platform/os/dynamic_library.h"
#include "tests/support/private_bus.h"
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

// Loads the stand-in library `name` into `library` as another user of it
// would and binds its vendor table `api` (found by argument lookup, beside the
// vendor's header); a missing entry point fails.
template <typename Api>
::testing::AssertionResult BindStandIn(const char* name, std::unique_ptr<os::DynamicLibrary>& library, Api& api) {
  library = os::DynamicLibrary::Load(name);
  if (!library) return ::testing::AssertionFailure() << name << " did not load";
  if (const char* missing = BindApi(*library, api))
    return ::testing::AssertionFailure() << name << " lacks " << missing;
  return ::testing::AssertionSuccess();
}

class DriverEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    privateBus_.emplace("drivers");
    bus_ = privateBus_->Name();
    control_ = privateBus_->ControlFile();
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
    privateBus_.reset();
  }

  void RemoveLockFiles() { privateBus_->RemoveLockFiles(); }
  void Control(const std::string& lines) { privateBus_->Control(lines); }

  std::unique_ptr<canbus::Endpoint> Peer(std::uint32_t bitRate) { return privateBus_->Peer(bitRate); }

  // The next data frame the peer receives within a generous deadline.
  static std::optional<canbus::BusFrame> NextFrame(canbus::Endpoint& peer,
                                                   std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    return test::PrivateBus::NextData(peer, deadline);
  }

  static canbus::BusFrame BusData(std::uint32_t id, std::uint8_t length, std::uint8_t flags = 0) {
    return test::DataFrame(id, length, flags, 0x10);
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

  std::optional<test::PrivateBus> privateBus_;
  std::string bus_;
  std::filesystem::path control_;
};

}  // namespace stand_in
