#include "core/drivers/intrepid_driver.h"

#include <gtest/gtest.h>

#include "core/can/front_end.h"
#include "platform/os/dynamic_library.h"
#include "tests/core/drivers/stand_in_fixture.h"
#include "vendors/intrepid/intrepid_binding.h"

namespace {

using intrepid_driver::MessageOutcome;

// The checked bits inside the 0x67F1 mask give an error event (monitor kind 10), even when the
// remote bit is also set. Otherwise the remote bit gives a remote frame (kind 18), and everything
// else is a data frame (kind 2). That includes extended and transmitted frames and 0x0800, which
// lies outside the mask.
TEST(IntrepidDriverTables, MessageClassificationAndMonitorKinds) {
  struct Case {
    std::uint32_t status;
    MessageOutcome outcome;
    std::uint16_t kind;
  } cases[] = {
      {0, MessageOutcome::Frame, 2},
      {SPY_STATUS_XTD_FRAME, MessageOutcome::Frame, 2},
      {SPY_STATUS_TX_MSG, MessageOutcome::Frame, 2},
      {SPY_STATUS_REMOTE_FRAME, MessageOutcome::RemoteFrame, 18},
      {SPY_STATUS_REMOTE_FRAME | SPY_STATUS_XTD_FRAME, MessageOutcome::RemoteFrame, 18},
      {0x0001, MessageOutcome::ErrorEvent, 10},
      {0x0010, MessageOutcome::ErrorEvent, 10},
      {0x0400, MessageOutcome::ErrorEvent, 10},
      {0x2000, MessageOutcome::ErrorEvent, 10},
      {0x4000, MessageOutcome::ErrorEvent, 10},
      {0x0800, MessageOutcome::Frame, 2},  // not one of 0x67F1
      {SPY_STATUS_BUS_OFF | SPY_STATUS_REMOTE_FRAME, MessageOutcome::ErrorEvent, 10},
  };
  for (const auto& c : cases) {
    const auto outcome = intrepid_driver::Classify(c.status);
    // The status is printed in hex so a failing case can be matched against the bit constants.
    EXPECT_EQ(outcome, c.outcome) << std::hex << c.status;
    EXPECT_EQ(intrepid_driver::MonitorKindOf(outcome), c.kind) << std::hex << c.status;
  }
}

TEST(IntrepidDriverTables, DeviceNames) {
  const std::pair<std::uint32_t, const char*> cases[] = {{1, "neoVI Blue"}, {4, "Value CAN 2"}, {7, "Value CAN 1"},
                                                         {8, "neoVI FIRE "}, {16, "ValueCAN 3"}, {3, "neoVI"},
                                                         {0, "neoVI"}};
  // Types 1, 4, 7, 8 and 16 have their own names, and the unlisted types 3 and 0 fall back to
  // "neoVI". The trailing space in "neoVI FIRE " is part of the expected name.
  for (auto [type, name] : cases) EXPECT_EQ(IntrepidDeviceName(type), name) << type;
}

class IntrepidDriver : public stand_in::DriverEndToEnd {
 protected:
  // The reference-time request and value are static monitor state. They are reset before the base
  // teardown so one test's reset cannot shift the next test's timestamps.
  void TearDown() override {
    CanMonitor::RefTimeRequest = 0;
    CanMonitor::RefTime = 0.0;
    DriverEndToEnd::TearDown();
  }
  // Devices listed, then the one at `position` (1-based) opened at 500 kbit/s.
  void Open(const std::string& control = "intrepid.devices=16", std::uint16_t position = 1) {
    Control(control + "\n");
    // Start takes a list position, so the devices must be listed under this control text first.
    ASSERT_FALSE(IntrepidListDevices().empty());
    // The third Start argument is the network; NETID_HSCAN is passed here and in most tests.
    ASSERT_EQ(CanFrontEnd::Start(position, 4, NETID_HSCAN, 0, 0, 0, 0), 0);
  }
  void ExchangeFrames(const std::string& control);
};

TEST_F(IntrepidDriver, ListsTheDevicesOfEitherLibraryGeneration) {
  struct Case {
    const char* control;
    std::vector<std::string> names;
  } cases[] = {
      {"intrepid.devices=8,3,16,1,4,7",
       {"neoVI FIRE ", "neoVI", "ValueCAN 3", "neoVI Blue", "Value CAN 2", "Value CAN 1"}},
      {"intrepid.devices=8,3,16\nintrepid.version=802", {"neoVI FIRE "}},  // the old library has room for one
      {"intrepid.devices=", {}},
      {"intrepid.devices=16\nintrepid.fail.icsneoFindDevices=0", {}},
  };
  // With the old library only the first device comes back. An empty device line and a failing find
  // both give an empty list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    Control(std::string(c.control) + "\n");
    EXPECT_EQ(IntrepidListDevices(), c.names);
    // Listing alone switches the front end to the Intrepid adapter; this test never calls
    // SelectAdapter.
    EXPECT_EQ(CanFrontEnd::CurrentAdapterKind.load(), AdapterKind::Intrepid);
  }
}

// Open the first listed device, send, receive, count an error event.
void IntrepidDriver::ExchangeFrames(const std::string& control) {
  // The peer runs at 500 kbit/s to match the bit-rate index 4 that Open passes.
  auto peer = Peer(500000);
  Open(control, 1);

  // Sent frames are not logged by this driver; an identifier above 0x7FF goes out extended.
  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x601, 8)), 0);
  // 0x1ABCDE is above 0x7FF, so it has to reach the bus with the extended flag set.
  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x1ABCDE, 2)), 0);
  auto first = NextFrame(*peer);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 0x601u);
  EXPECT_EQ(first->flags, 0);
  EXPECT_EQ(first->data[7], 0xA7);
  auto second = NextFrame(*peer);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, 0x1ABCDEu);
  EXPECT_EQ(second->flags, canbus::BusFrame::Extended);

  ASSERT_TRUE(peer->Send(BusData(0x581, 8)));
  // The error frame goes between the data frame and the remote frame, so the log shows all three
  // in bus order.
  canbus::faults::InjectErrorFrame(bus_, 500000);
  ASSERT_TRUE(peer->Send(BusData(0x700, 0, canbus::BusFrame::Remote)));
  ASSERT_TRUE(WaitReceived(2));
  ASSERT_TRUE(WaitErrorEvents(1));
  const auto received = Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].identifier, 0x581u);
  EXPECT_EQ(received[0].data[7], 0x17);
  // Kind 1 marks the remote frame. The error event between the two frames is not in Received.
  EXPECT_EQ(received[1].kind, 1);
  const auto logged = LoggedFrames();
  // Data, error event and remote frame are all logged, and the two transmitted frames are not.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].kind, 2);
  EXPECT_EQ(logged[1].kind, 10);
  EXPECT_EQ(logged[2].kind, 18);
  EXPECT_GE(logged[2].time, logged[0].time);
}

// The two runs list the devices in a different order, so list position 1 is type 4 here and type
// 16 with the old library.
TEST_F(IntrepidDriver, SendsReceivesAndCountsErrorEventsWithTheNewLibrary) { ExchangeFrames("intrepid.devices=4,16"); }

TEST_F(IntrepidDriver, SendsReceivesAndCountsErrorEventsWithTheOldLibrary) {
  ExchangeFrames("intrepid.devices=16,4\nintrepid.version=700");
}

TEST_F(IntrepidDriver, TheMonitorsResetMakesTheNextMessageTimeZero) {
  auto peer = Peer(500000);
  Open();
  ASSERT_TRUE(peer->Send(BusData(0x100, 1)));
  ASSERT_TRUE(WaitReceived(1));
  // Setting the request makes the driver take the next message's time as the new zero. The driver
  // then clears the request, which the last check confirms.
  CanMonitor::RefTimeRequest = 1;
  ASSERT_TRUE(peer->Send(BusData(0x101, 1)));
  ASSERT_TRUE(peer->Send(BusData(0x102, 1)));
  ASSERT_TRUE(WaitReceived(3));
  const auto logged = LoggedFrames();
  ASSERT_EQ(logged.size(), 3u);
  // The frame before the request has a positive time, the one just after it is exactly zero, and
  // the one after that is positive against the new reference.
  EXPECT_GT(logged[0].time, 0.0);
  EXPECT_EQ(logged[1].time, 0.0);
  EXPECT_GT(logged[2].time, 0.0);
  EXPECT_EQ(CanMonitor::RefTimeRequest.load(), 0);
}

TEST_F(IntrepidDriver, BitRateChangesTakeEffectOnTheDevice) {
  auto slow = Peer(125000);
  Control("intrepid.devices=16\n");
  ASSERT_EQ(IntrepidListDevices().size(), 1u);
  // Index 2 against a 125 kbit/s peer: the frame arrives only if the device really took the
  // requested rate.
  ASSERT_EQ(CanFrontEnd::Start(1, 2, NETID_HSCAN, 0, 0, 0, 0), 0);
  ASSERT_TRUE(slow->Send(BusData(0x222, 2)));
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(Received()[0].identifier, 0x222u);
}

TEST_F(IntrepidDriver, FailuresShowTheLibrarysOwnDescriptionOnlyForItsOwnCode) {
  Control("intrepid.devices=16\n");
  ASSERT_EQ(IntrepidListDevices().size(), 1u);

  // The device held by another client: the open fails with 1 and the text is
  // the library's description of its error.
  std::unique_ptr<os::DynamicLibrary> icsLibrary;
  ics::Api icsApi;
  ASSERT_TRUE(stand_in::BindStandIn("icsneo40", icsLibrary, icsApi));
  NeoDeviceEx devices[2];
  int count = 2;
  ASSERT_TRUE(icsApi.icsneoFindDevices(devices, &count, 0xFBFF, 0, nullptr, 0));
  IcsHandle other = nullptr;
  std::uint8_t map[64] = {};
  ASSERT_TRUE(icsApi.icsneoOpenNeoDevice(&devices[0], &other, map, 1, 0));

  // The refusal comes back as 1, and ResultText then gives the library's description instead of
  // the common text for 1.
  EXPECT_EQ(CanFrontEnd::Start(1, 4, NETID_HSCAN, 0, 0, 0, 0), 1);
  EXPECT_EQ(CanFrontEnd::ResultText(1), "Device in use");
  // Codes the driver did not produce keep the common texts.
  EXPECT_EQ(CanFrontEnd::ResultText(200), "Received from more one controller. Please switch off the controller");
  EXPECT_EQ(CanFrontEnd::ResultText(6), "CAN_DEVICE_TIMEOUT ");
  // The other client frees its handle, so the device is available to the later opens.
  icsApi.icsneoFreeObject(other);

  // A device number past the list fails without touching any record.
  EXPECT_EQ(CanFrontEnd::Start(2, 4, NETID_HSCAN, 0, 0, 0, 0), 1);
  // A bit-rate index outside the table: -1, the common text; the device it
  // opened is released by the next open.
  EXPECT_EQ(CanFrontEnd::Start(1, 7, NETID_HSCAN, 0, 0, 0, 0), 255);
  EXPECT_EQ(CanFrontEnd::ResultText(255), "GENERIC ERROR");
  // Succeeding here shows the device opened by the failed index-7 start was released.
  EXPECT_EQ(CanFrontEnd::Start(1, 4, NETID_HSCAN, 0, 0, 0, 0), 0);
}

TEST_F(IntrepidDriver, ErrorTextFollowsTheLibrarysQueries) {
  Control("intrepid.devices=16\n");
  ASSERT_EQ(IntrepidListDevices().size(), 1u);
  IntrepidErrorText(1);  // empties the library's error list
  // With the library's error list empty, code 0 gives the common CAN_NO_ERROR.
  EXPECT_EQ(IntrepidErrorText(0), "CAN_NO_ERROR");
  Control("intrepid.devices=16\nintrepid.fail.icsneoGetErrorMessages=0\n");
  EXPECT_EQ(IntrepidErrorText(50), "LIBRARY_NOT_FOUND");  // without asking the library
  // When GetErrorMessages fails, the driver falls back to the common text for the code.
  EXPECT_EQ(IntrepidErrorText(1), "CAN_OPEN_ERROR");
  Control("intrepid.devices=16\n");
  EXPECT_EQ(IntrepidErrorText(1), "CAN_OPEN_ERROR");  // nothing listed
  // An invalid bit rate on the library's own terms leaves its description.
  ASSERT_EQ(CanFrontEnd::Start(1, 4, 99, 0, 0, 0, 0), 1);
  EXPECT_EQ(IntrepidErrorText(1), "Invalid network");
  Control("intrepid.devices=16\nintrepid.fail.icsneoGetErrorInfo=0\n");
  ASSERT_EQ(CanFrontEnd::Start(1, 4, 99, 0, 0, 0, 0), 1);
  // With GetErrorInfo failing, no description is available and the common text stays.
  EXPECT_EQ(IntrepidErrorText(1), "CAN_OPEN_ERROR");
}

TEST_F(IntrepidDriver, ATransmitFailureStopsTheConnectionWithTheLibrarysText) {
  Open();
  // Bus-off is first seen as an error event; the transmit that follows is what fails.
  canbus::faults::SetBusState(bus_, 500000, canbus::BusFrame::BusOff);
  ASSERT_TRUE(WaitErrorEvents(1));
  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x601, 8)), 0);  // the failure shows as a disconnect
  ASSERT_TRUE(WaitMessage());
  // The message the user sees is the library's own text for the failure, read from the last
  // message shown.
  EXPECT_EQ(test::Responder().MessageTexts().back(), "Bus off");
  EXPECT_FALSE(CanFrontEnd::AdapterOpen.load());
}

}  // namespace
