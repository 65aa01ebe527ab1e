// What one program's open of a device means to the next program, for every
// stand-in vendor library: the second program is refused with the library's
// own result while the first holds the device, other devices stay free, and
// however the first ends (closing, exiting without closing, killed) the
// device is free again and nothing of it stays behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/canbus/virtual_bus.h"
#include "tests/platform/canbus/peer_process.h"
#include "tests/vendors/own_bus_fixture.h"
#include "vendors/common/device_lock.h"
#include "vendors/ifak/ifak_api.h"
#include "vendors/intrepid/intrepid_api.h"
#include "vendors/ixxat_v2/vci2_api.h"
#include "vendors/ixxat_v4/vci4_api.h"
#include "vendors/kvaser/canlib32_api.h"
#include "vendors/peak/peak_api.h"
#include "vendors/vector/vector_api.h"

namespace {

struct Case {
  const char* vendor;
  const char* control;      // the devices the library has
  const char* device;       // what the first program holds
  const char* otherDevice;  // another device of the library, free meanwhile (none: the library has one)
  long long refused;        // the library's result for a second program
};

const Case kCases[] = {
    {"ifak", "", "1", "0", ifak::kAlreadyInUse},
    {"kvaser", "", "0", "1", kvaser::kErrNoChannels},
    {"peak", "", "0", nullptr, peak::kHwInUse},
    {"ixxat_v2", "", "0", "1", VCI_RES_ERR},
    {"ixxat_v4", "ixxat_v4.device.0=USB-to-CAN V2,HW000001\nixxat_v4.device.1=USB-to-CAN V2,HW000002\n", "0", "1",
     VCI_E_ACCESSDENIED},
    {"vector", "", "0", "1", XL_ERR_INVALID_ACCESS},
    {"intrepid", "intrepid.devices=16,16\n", "0", "1", ICS_ERR_DEVICE_IN_USE},
};

class ExclusiveOpen : public own_bus::OwnBus {
 protected:
  // Another program holding `device` (or refused it).
  static std::unique_ptr<test::PeerProcess> Program(const Case& c, const char* device) {
    return std::make_unique<test::PeerProcess>("vendor_holder", std::vector<std::string>{c.vendor, device});
  }

  // Closes a program that holds its device, in order.
  static void CloseInOrder(test::PeerProcess& program) {
    EXPECT_TRUE(program.Say("close"));
    EXPECT_EQ(program.Wait(), 0);
  }

  // Lock files and bus of this test's bus that are still there.
  int LockFiles() const {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(vendor::LockFolder(), ec))
      count += entry.path().filename().string().starts_with(vendor::LockFilePrefix(bus_));
    return count;
  }
  bool BusLeft() const { return canbus::vbus::TakeCensus(bus_.substr(bus_.find(':') + 1)).endpoints != -1; }
};

TEST_F(ExclusiveOpen, ADeviceInUseIsRefusedToOtherProgramsUntilItsHolderEnds) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.vendor);
    Control(c.control);
    auto first = Program(c, c.device);
    ASSERT_TRUE(first->WaitReady());
    auto second = Program(c, c.device);
    EXPECT_EQ(second->NextLine(), "refused " + std::to_string(c.refused));
    EXPECT_EQ(second->Wait(), 1);
    if (c.otherDevice) {
      auto other = Program(c, c.otherDevice);
      EXPECT_TRUE(other->WaitReady());
      CloseInOrder(*other);
    }
    // Killed: the next program gets the device and cleans up after both.
    first->Kill();
    auto next = Program(c, c.device);
    ASSERT_TRUE(next->WaitReady());
    CloseInOrder(*next);
    EXPECT_EQ(LockFiles(), 0);
    EXPECT_FALSE(BusLeft());
  }
}

TEST_F(ExclusiveOpen, AProgramThatExitsWithoutClosingLeavesNothingBehind) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.vendor);
    Control(c.control);
    auto holder = Program(c, c.device);
    ASSERT_TRUE(holder->WaitReady());
    EXPECT_TRUE(BusLeft());
    EXPECT_TRUE(holder->Say("exit"));
    EXPECT_EQ(holder->Wait(), 0);
    EXPECT_FALSE(BusLeft()) << "its bus is gone from the shared memory";
    EXPECT_EQ(LockFiles(), 0);
    auto next = Program(c, c.device);
    EXPECT_TRUE(next->WaitReady());
    CloseInOrder(*next);
  }
}

}  // namespace
