// The Intrepid stand-in library on its own: device lists of both library
// generations, exclusive opens, bit rates, batch reception with time stamps,
// and the error list with its descriptions.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/canbus/bus.h"
#include "platform/os/dynamic_library.h"
#include "tests/vendors/vector_test_env.h"
#include "vendors/intrepid/intrepid_binding.h"

namespace {

using namespace std::chrono_literals;

class IntrepidStandIn : public ::testing::Test {
 protected:
  IntrepidStandIn() : env_("ics") {
    library_ = os::DynamicLibrary::Load("icsneo40");
    EXPECT_TRUE(library_);
    // Without the library the binding is skipped and the tests fail on their own calls.
    if (!library_) return;
    const char* missing = ics::BindApi(*library_, ics_);
    EXPECT_EQ(missing, nullptr) << missing;
    TakeErrors();
  }
  ~IntrepidStandIn() override {
    // Each handle recorded by Open is closed and freed, results ignored. This includes handles a
    // test already closed itself.
    for (IcsHandle h : handles_) {
      int errors = 0;
      ics_.icsneoClosePort(h, &errors);
      ics_.icsneoFreeObject(h);
    }
  }

  // The buffer always has 255 entries, but count passes only `room` as the space the library may
  // fill. The number found comes back through count and is clamped at zero before trimming. The
  // mask 0xFBFF has bit 0x400 clear.
  std::vector<NeoDeviceEx> Find(int room = 255) {
    std::vector<NeoDeviceEx> devices(255);
    int count = room;
    EXPECT_TRUE(ics_.icsneoFindDevices(devices.data(), &count, 0xFBFF, 0, nullptr, 0));
    devices.resize(static_cast<std::size_t>(std::max(count, 0)));
    return devices;
  }

  IcsHandle Open(NeoDeviceEx& device) {
    IcsHandle handle = nullptr;
    std::uint8_t map[64] = {};
    // On failure nothing is recorded and nullptr is returned, so tests can check the result
    // directly.
    if (!ics_.icsneoOpenNeoDevice(&device, &handle, map, 1, 0)) return nullptr;
    handles_.push_back(handle);
    return handle;
  }

  std::vector<int> TakeErrors() {
    std::vector<int> errors(ICS_MAX_ERRORS);
    int count = ICS_MAX_ERRORS;
    // count carries the room in and the number of errors out. Reading empties the list, as the
    // second TakeErrors showing nothing proves.
    EXPECT_TRUE(ics_.icsneoGetErrorMessages(nullptr, errors.data(), &count));
    errors.resize(static_cast<std::size_t>(count));
    return errors;
  }

  // Messages received on `handle`, waiting generously until `count` arrived.
  std::vector<icsSpyMessage> Receive(IcsHandle handle, std::size_t count) {
    std::vector<icsSpyMessage> all;
    // Messages are pulled in batches of up to 16, with n as room in and number out, until `count`
    // have arrived. More than `count` fails the check.
    test::WaitUntil([&] {
      icsSpyMessage batch[16];
      int n = 16, errors = 0;
      if (ics_.icsneoGetMessages(handle, batch, &n, &errors)) all.insert(all.end(), batch, batch + n);
      return all.size() >= count;
    });
    EXPECT_EQ(all.size(), count);
    return all;
  }

  bool Send(IcsHandle handle, std::uint32_t id, std::uint32_t status = 0, std::uint8_t length = 2) {
    icsSpyMessage m{};
    m.statusBitField = status;
    m.arbIdOrHeader = static_cast<std::int32_t>(id);
    m.numberBytesData = length;
    // Data bytes are 0x30 plus their index, so byte 1 is 0x31 as checked on reception.
    for (int i = 0; i < 8; ++i) m.data[i] = static_cast<std::uint8_t>(0x30 + i);
    return ics_.icsneoTxMessages(handle, &m, NETID_HSCAN, 1) != 0;
  }

  test::StandInEnv env_;
  std::unique_ptr<os::DynamicLibrary> library_;
  ics::Api ics_;
  std::vector<IcsHandle> handles_;
};

TEST_F(IntrepidStandIn, DeviceListsOfBothGenerations) {
  env_.Control("intrepid.devices=8,16,0x400,3\nintrepid.serials=101,102,103,104");
  EXPECT_GT(ics_.icsneoGetDLLVersion(), ICS_OLD_LIBRARY_VERSION);
  const auto devices = Find();
  ASSERT_EQ(devices.size(), 3u);  // 0x400 is outside the type mask
  const std::uint32_t types[] = {8, 16, 3};
  // Serials follow the configured list by position. The filtered 0x400 device takes 103 with it.
  const std::int32_t serials[] = {101, 102, 104};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(devices[i].neoDevice.deviceType, types[i]);
    EXPECT_EQ(devices[i].neoDevice.serialNumber, serials[i]);
  }
  EXPECT_EQ(Find(2).size(), 2u);  // the room given is kept

  env_.Control("intrepid.devices=0x4000,8,16\nintrepid.version=802");
  EXPECT_EQ(ics_.icsneoGetDLLVersion(), 802);
  NeoDeviceEx unused[2];
  int count = 2;
  // With the configured version, the newer find call fails and the older call must be used.
  EXPECT_FALSE(ics_.icsneoFindDevices(unused, &count, 0xFBFF, 0, nullptr, 0));
  NeoDevice old[1];
  count = 1;
  // A room of one also caps the result, but old[0] being type 8 shows the 0x4000 device was
  // skipped.
  ASSERT_TRUE(ics_.icsneoFindNeoDevices(0xFFFFBFFF, old, &count));
  ASSERT_EQ(count, 1);  // 0x4000 is outside the old library's type mask
  EXPECT_EQ(old[0].deviceType, 8u);
}

TEST_F(IntrepidStandIn, ADeviceOpensOnceAndItsErrorsAreDescribed) {
  env_.Control("intrepid.devices=16");
  auto devices = Find();
  ASSERT_EQ(devices.size(), 1u);
  IcsHandle first = Open(devices[0]);
  ASSERT_TRUE(first);
  EXPECT_FALSE(Open(devices[0]));
  EXPECT_FALSE(ics_.icsneoSetBitRate(first, 123456, NETID_HSCAN));
  EXPECT_FALSE(ics_.icsneoSetBitRate(first, 500000, 42));
  // Errors queue in the order they occurred: the refused second open, the unsupported rate 123456,
  // then network 42.
  EXPECT_EQ(TakeErrors(), (std::vector<int>{ICS_ERR_DEVICE_IN_USE, ICS_ERR_INVALID_BIT_RATE, ICS_ERR_INVALID_NETWORK}));
  EXPECT_TRUE(TakeErrors().empty());

  char shortText[100], longText[300];
  int shortRoom = 100, longRoom = 300, severity = 0, restart = 0;
  ASSERT_TRUE(ics_.icsneoGetErrorInfo(ICS_ERR_DEVICE_IN_USE, shortText, longText, &shortRoom, &longRoom, &severity,
                                      &restart));
  EXPECT_STREQ(shortText, "Device in use");
  // shortRoom comes back as the text length: "Device in use" is 13 characters.
  EXPECT_EQ(shortRoom, 13);
  shortRoom = 7;  // a short buffer gets a cut, terminated text
  ASSERT_TRUE(
      ics_.icsneoGetErrorInfo(ICS_ERR_DEVICE_IN_USE, shortText, longText, &shortRoom, &longRoom, &severity, &restart));
  // A room of 7 keeps six characters and the terminator.
  EXPECT_STREQ(shortText, "Device");
  EXPECT_FALSE(ics_.icsneoGetErrorInfo(999, shortText, longText, &shortRoom, &longRoom, &severity, &restart));

  int errors = 0;
  ASSERT_TRUE(ics_.icsneoClosePort(first, &errors));
  // Closing frees the device for a new open. Once the control text no longer lists type 16, the
  // same device record is not found.
  EXPECT_TRUE(Open(devices[0]));
  // A device no longer present does not open.
  env_.Control("intrepid.devices=8");
  EXPECT_FALSE(Open(devices[0]));
  EXPECT_EQ(TakeErrors(), std::vector<int>{ICS_ERR_DEVICE_NOT_FOUND});
}

TEST_F(IntrepidStandIn, TwoDevicesExchangeFramesAtTheSameBitRate) {
  env_.Control("intrepid.devices=16,4");
  auto devices = Find();
  ASSERT_EQ(devices.size(), 2u);
  IcsHandle a = Open(devices[0]);
  IcsHandle b = Open(devices[1]);
  ASSERT_TRUE(a && b);

  ASSERT_TRUE(Send(a, 0x123));
  ASSERT_TRUE(Send(a, 0x1234567, SPY_STATUS_XTD_FRAME, 8));
  ASSERT_TRUE(Send(a, 0x321, SPY_STATUS_REMOTE_FRAME, 0));
  auto got = Receive(b, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].arbIdOrHeader, 0x123);
  EXPECT_EQ(got[0].statusBitField, 0u);
  EXPECT_EQ(got[0].numberBytesData, 2);
  EXPECT_EQ(got[0].data[1], 0x31);
  EXPECT_EQ(got[1].arbIdOrHeader, 0x1234567);
  EXPECT_EQ(got[1].statusBitField, SPY_STATUS_XTD_FRAME);
  EXPECT_EQ(got[2].statusBitField, SPY_STATUS_REMOTE_FRAME);
  double t0 = 0, t2 = 0;
  // Time stamps are positive and do not decrease along reception order.
  ASSERT_TRUE(ics_.icsneoGetTimeStampForMsg(b, &got[0], &t0));
  ASSERT_TRUE(ics_.icsneoGetTimeStampForMsg(b, &got[2], &t2));
  EXPECT_GT(t0, 0.0);
  EXPECT_GE(t2, t0);

  // Different bit rates do not hear each other; the same again do.
  ASSERT_TRUE(ics_.icsneoSetBitRate(b, 250000, NETID_HSCAN));
  // 0x200 is sent while the rates differ. Receive(b, 1) expects exactly one message, 0x201, so
  // 0x200 arriving would fail the test.
  ASSERT_TRUE(Send(a, 0x200));
  ASSERT_TRUE(ics_.icsneoSetBitRate(a, 250000, NETID_HSCAN));
  ASSERT_TRUE(Send(a, 0x201));
  got = Receive(b, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].arbIdOrHeader, 0x201);
}

TEST_F(IntrepidStandIn, BusEventsArriveAsErrorMessagesOncePerChange) {
  env_.Control("intrepid.devices=16");
  auto devices = Find();
  IcsHandle a = Open(devices[0]);
  ASSERT_TRUE(a);
  // The faults are injected at 500000, and the device opened without setting a rate receives them.
  canbus::faults::InjectErrorFrame(env_.Bus(), 500000);
  canbus::faults::SetBusState(env_.Bus(), 500000, canbus::BusFrame::BusOff);
  auto got = Receive(a, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].statusBitField & SPY_STATUS_CAN_ERROR_FRAME);
  // Each bus event arrives once. A later read finds nothing, so bus-off is not repeated while it
  // lasts.
  EXPECT_EQ(got[1].statusBitField, SPY_STATUS_BUS_OFF);
  for (const auto& m : got) EXPECT_NE(m.statusBitField & SPY_STATUS_ERROR_MASK, 0u);
  // Bus-off: sending fails and says why.
  EXPECT_FALSE(Send(a, 0x10));
  // A send refused in bus-off leaves ICS_ERR_BUS_OFF as the only error.
  EXPECT_EQ(TakeErrors(), std::vector<int>{ICS_ERR_BUS_OFF});
  icsSpyMessage none[4];
  int n = 4, errors = 0;
  ASSERT_TRUE(ics_.icsneoGetMessages(a, none, &n, &errors));
  EXPECT_EQ(n, 0);
}

}  // namespace
