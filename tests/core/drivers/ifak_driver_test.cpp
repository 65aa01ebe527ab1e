#include "core/drivers/ifak_driver.h"

#include <gtest/gtest.h>

#include "tests/core/drivers/stand_in_fixture.h"
#include "vendors/ifak/ifak_binding.h"
#include "vendors/kvaser/canlib32_binding.h"

namespace {

using IfakOutcome = ifak_driver::ReadOutcome;

// Indices 0 through 6 map to rate codes 2, 3, 5, 6, 7, 8 and 9. Index 7, just past the table, and
// the negative index -1 both give nullopt, so an out-of-range bit-rate index yields no code
// instead of a wrong one.
TEST(IfakDriverTables, RateCodeOfEveryBitRateIndex) {
  const std::pair<int, std::optional<std::uint8_t>> cases[] = {
      {0, 2}, {1, 3}, {2, 5}, {3, 6}, {4, 7}, {5, 8}, {6, 9}, {7, std::nullopt}, {-1, std::nullopt}};
  for (auto [index, code] : cases) EXPECT_EQ(ifak_driver::RateCode(index), code) << index;
}

// The dialog's device word counts from one while the byte counts from zero. Word 3 gives byte 2,
// and word 0 wraps to 0xFF. Word 0x0102 gives 0x01, which fits taking the low byte 0x02 and
// subtracting one.
TEST(IfakDriverTables, DeviceByteFromTheDialogsDeviceWord) {
  const std::pair<std::uint16_t, std::uint8_t> cases[] = {{1, 0}, {2, 1}, {3, 2}, {0, 0xFF}, {0x0102, 0x01}};
  for (auto [device, byte] : cases) EXPECT_EQ(ifak_driver::DeviceByte(device), byte) << device;
}

// Result 0 is a frame, 8 and 14 mean there is nothing to read, and 11, 16 to 20 and 30 to 32 are
// bus events. Every other value checked, up to 255, is an error, and later tests show an error is
// the only class that ends the connection.
TEST(IfakDriverTables, ReadResultClassification) {
  const std::pair<std::uint8_t, IfakOutcome> cases[] = {
      {0, IfakOutcome::Frame},     {8, IfakOutcome::QueueEmpty}, {14, IfakOutcome::QueueEmpty},
      {11, IfakOutcome::BusEvent}, {16, IfakOutcome::BusEvent},  {17, IfakOutcome::BusEvent},
      {18, IfakOutcome::BusEvent}, {19, IfakOutcome::BusEvent},  {20, IfakOutcome::BusEvent},
      {30, IfakOutcome::BusEvent}, {31, IfakOutcome::BusEvent},  {32, IfakOutcome::BusEvent},
      {1, IfakOutcome::Error},     {2, IfakOutcome::Error},      {12, IfakOutcome::Error},
      {15, IfakOutcome::Error},    {21, IfakOutcome::Error},     {255, IfakOutcome::Error}};
  // The int cast makes gtest print the failing code as a number instead of a character.
  for (auto [result, outcome] : cases) EXPECT_EQ(ifak_driver::Classify(result), outcome) << int(result);
}

class IfakDriver : public stand_in::DriverEndToEnd {
 protected:
  // The dialog's third entry (PCMCIA): device byte 2.
  void Open(std::uint8_t bitRate = 4, std::uint16_t device = 3) {
    // The adapter kind has to be chosen before Start, or Start would not reach the ifak driver.
    ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Ifak), 0);
    // Start takes the device word first and the bit-rate index second. The default index 4 reads
    // back as kRate500k in the close test, which is why the peers here run at 500000.
    ASSERT_EQ(CanFrontEnd::Start(device, bitRate, 0, 0, 0, 0, 0), 0);
  }
};

TEST_F(IfakDriver, ReceivedBytesEndAtTheLengthAndEveryLogTimeIsThePcClocks) {
  auto peer = Peer(500000);
  Open();
  // Waiting for the peer to see the sent frame puts it first in the log, ahead of anything the
  // peer sends back.
  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x601, 8)), 0);
  ASSERT_TRUE(NextFrame(*peer));
  ASSERT_TRUE(peer->Send(BusData(0x581, 5)));
  ASSERT_TRUE(peer->Send(BusData(0x701, 0, canbus::BusFrame::Remote)));
  // Two received frames are expected: the peer's data frame and its remote frame, with no echo of
  // the driver's own transmission.
  ASSERT_TRUE(WaitReceived(2));
  const auto received = Received();
  EXPECT_EQ(received[0].length, 5);
  EXPECT_EQ(received[0].data[4], 0x14);
  // Bytes beyond the length carry nothing over from the wire.
  EXPECT_EQ(received[0].data[5], 0);

  // Sent, data and remote frames alike carry no adapter time.
  const auto logged = LoggedFrames();
  // The log holds the transmitted frame plus the two received ones, so sending also writes a log
  // entry.
  ASSERT_EQ(logged.size(), 3u);
  // The time is compared exactly with 0.0, so no adapter timestamp leaks into any entry.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(logged[i].time, 0.0) << i;
}

TEST_F(IfakDriver, OpenFailuresComeBackAsTheLibrarysResult) {
  struct Case {
    const char* control;
    std::uint16_t device;
    CanResult expected;
  } cases[] = {
      {"ifak.devices=0\n", 2, 2},  // PCI not plugged in
      {"", 0, 2},                  // device word 0: device byte 0xFF
      {"ifak.fail.isCAN_DeviceInit=5\n", 1, 5},
  };
  // The adapter is selected once, and each failed Start leaves it selected for the next case.
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Ifak), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    Control(c.control);
    // The expected value is the library's own result, passed back unchanged: 2 for a missing or
    // invalid device, and 5 when the injected init fails.
    EXPECT_EQ(CanFrontEnd::Start(c.device, 4, 0, 0, 0, 0, 0), c.expected);
    // A refused open must not leave the front end thinking an adapter is connected.
    EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  }
}

TEST_F(IfakDriver, AcceptanceFilterOfZeroLetsEveryIdentifierThrough) {
  auto peer = Peer(500000);
  Open();
  std::unique_ptr<os::DynamicLibrary> library;
  ifak::Api api;
  ASSERT_TRUE(stand_in::BindStandIn("isCandrv", library, api));
  // Narrowed to one identifier by another user of the library...
  ASSERT_EQ(api.isCAN_SetMessageID(2, 0x581), ifak::kOk);
  ASSERT_TRUE(peer->Send(BusData(0x123, 1)));
  ASSERT_TRUE(peer->Send(BusData(0x581, 1)));
  ASSERT_TRUE(WaitReceived(1));
  // 0x123 was dropped by the narrowed filter, so the first frame to arrive is 0x581.
  EXPECT_EQ(Received()[0].identifier, 0x581u);
  // ...and opened again by the front end's filter call with mask 0.
  EXPECT_EQ(CanFrontEnd::SetAcceptanceFilter(0, 0, 0, 0, 0), 0);
  ASSERT_TRUE(peer->Send(BusData(0x123, 1)));
  // WaitReceived counts from the start of the test, so 2 means one more frame than before.
  ASSERT_TRUE(WaitReceived(2));
  EXPECT_EQ(Received()[1].identifier, 0x123u);
}

TEST_F(IfakDriver, BusEventsAreLoggedWithThePcClockAndCounted) {
  auto peer = Peer(125000);
  // Index 2 matches the 125 kbit/s peer. With a mismatched rate the frame sent later would never
  // arrive.
  Open(2);
  canbus::faults::InjectErrorFrame(bus_, 125000);
  ASSERT_TRUE(WaitErrorEvents(1));
  canbus::faults::SetBusState(bus_, 125000, canbus::BusFrame::BusOff);
  ASSERT_TRUE(WaitErrorEvents(2));
  // The bus is set active again so the peer's data frame can be delivered after the bus-off state.
  canbus::faults::SetBusState(bus_, 125000, canbus::BusFrame::Active);
  ASSERT_TRUE(peer->Send(BusData(0x181, 2)));
  ASSERT_TRUE(WaitReceived(1));
  // The counter holds both events, the error frame and the bus-off state, and the data frame did
  // not add to it.
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(2), 2u);
  int errorEvents = 0;
  for (const auto& entry : LoggedFrames()) {
    // In this driver's log, kind 9 marks an error event; every other entry is skipped.
    if (entry.kind != 9) continue;
    ++errorEvents;
    EXPECT_EQ(entry.time, 0.0);
  }
  EXPECT_EQ(errorEvents, 2);
  // Bus events are not fatal: the adapter is still open after bus-off and recovery.
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
}

TEST_F(IfakDriver, ReadErrorsStopTheConnectionButBusResultsDoNot) {
  auto peer = Peer(500000);
  Open();
  // The driver reads when a frame arrives.
  // 16 is a bus event: counted, the pass goes on.
  Control("ifak.fail.isCAN_ReceiveMessage=16@1\n");
  ASSERT_TRUE(peer->Send(BusData(0x181, 1)));
  ASSERT_TRUE(WaitErrorEvents(1));
  ASSERT_TRUE(WaitReceived(1));
  // A bus event is counted without showing a message to the user.
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
  // Result 12 is in the error class of the table, so this read ends the connection.
  Control("ifak.fail.isCAN_ReceiveMessage=12@1\n");
  ASSERT_TRUE(peer->Send(BusData(0x181, 1)));
  ASSERT_TRUE(WaitMessage());
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"CAN_DEVICE_NOT_INITIALIZED"});
  // The adapter closes on the driver's own thread, so the test polls instead of checking once.
  EXPECT_TRUE(test::WaitFor([] { return CanFrontEnd::AdapterOpen.load() == 0; }));
}

TEST_F(IfakDriver, CloseStopsTheHandlerAndClosesTheDevice) {
  // Device word 1 becomes device byte 0, which is the index given to GetDriverConfiguration below.
  Open(4, 1);
  std::unique_ptr<os::DynamicLibrary> library;
  ifak::Api api;
  ASSERT_TRUE(stand_in::BindStandIn("isCandrv", library, api));
  IfakDriverConfig config{};
  // Reading the configuration straight from the library shows what Start did to the device: it is
  // open, its handler runs, and the rate is the one for index 4.
  ASSERT_EQ(api.isCAN_GetDriverConfiguration(0, &config), ifak::kOk);
  EXPECT_EQ(config.open, 1);
  EXPECT_EQ(config.handlerRunning, 1);
  EXPECT_EQ(config.rateCode, ifak::kRate500k);
  // Stop has to stop the handler as well as close the device; both flags are checked afterwards.
  CanFrontEnd::Stop();
  ASSERT_EQ(api.isCAN_GetDriverConfiguration(0, &config), ifak::kOk);
  EXPECT_EQ(config.open, 0);
  EXPECT_EQ(config.handlerRunning, 0);
}

TEST_F(IfakDriver, HearsAFrameFromTheKvaserStandIn) {
  // Index 6 is paired with the Kvaser channel's 1 Mbit/s setting. Both ends must use the same rate
  // for the frame to cross the shared bus.
  Open(6);
  std::unique_ptr<os::DynamicLibrary> kvaserLibrary;
  kvaser::Api api;
  ASSERT_TRUE(stand_in::BindStandIn("canlib32", kvaserLibrary, api));
  // The library is initialized before any channel is opened, and the channel goes bus-on before
  // the write.
  api.canInitializeLibrary();
  const std::int32_t handle = api.canOpenChannel(1, kvaser::kOpenExclusive);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(api.canSetBusParams(handle, kvaser::kBitrate1M, 0, 0, 0, 0, 0), kvaser::kOk);
  ASSERT_EQ(api.canBusOn(handle), kvaser::kOk);
  const std::uint8_t data[3] = {7, 8, 9};
  ASSERT_EQ(api.canWrite(handle, 0x2A0, data, 3, 0), kvaser::kOk);
  ASSERT_TRUE(WaitReceived(1));
  const CanFrame frame = Received()[0];
  EXPECT_EQ(frame.identifier, 0x2A0u);
  EXPECT_EQ(frame.length, 3);
  EXPECT_EQ(frame.data[2], 9);
  api.canClose(handle);
}

}  // namespace
