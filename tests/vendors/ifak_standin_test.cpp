// The IFAK stand-in driven through its entry points.

#include <gtest/gtest.h>

#include "tests/vendors/own_bus_fixture.h"
#include "vendors/ifak/ifak_binding.h"

namespace {

// Each test gets the ifak entry points bound from the "isCandrv" library. That library is loaded
// when the fixture is built, so it is present before SetUp checks it.
class IfakStandIn : public own_bus::OwnBus {
 protected:
  void SetUp() override {
    OwnBus::SetUp();
    ASSERT_TRUE(library_);
    const char* missing = ifak::BindApi(*library_, api);
    // BindApi returns the name of the first entry point it could not bind, or null, so a failure
    // reports which one is missing.
    ASSERT_EQ(missing, nullptr) << missing;
  }
  void TearDown() override {
    // Every device index up to kDeviceCount is closed whether or not a test opened it. Results are
    // ignored, since closing an unopened device answers kNotInitialised.
    for (std::uint8_t d = 0; d < ifak::kDeviceCount; ++d) api.isCAN_CloseDevice(d);
    OwnBus::TearDown();
  }
  std::uint8_t NextReceive(std::uint8_t device, IfakMsg& msg) {
    // kQueueEmpty is handed to ReadWithin as the result to wait past, so the caller gets the first
    // other result: a frame, a bus event or an error.
    return ReadWithin([&] { return api.isCAN_ReceiveMessage(device, &msg); }, ifak::kQueueEmpty);
  }
  std::unique_ptr<os::DynamicLibrary> library_ = os::DynamicLibrary::Load("isCandrv");
  ifak::Api api;
};

TEST_F(IfakStandIn, DevicesAndRateCodes) {
  // Only the devices listed in the control text are present. PCI and index 3 are not found, and
  // the USB device exists but rejects rate codes 0 and 10.
  Control("ifak.devices=0,2\n");
  EXPECT_EQ(api.isCAN_DeviceInit(ifak::kDevicePci, ifak::kRate500k), ifak::kDeviceNotFound);
  EXPECT_EQ(api.isCAN_DeviceInit(3, ifak::kRate500k), ifak::kDeviceNotFound);
  EXPECT_EQ(api.isCAN_DeviceInit(ifak::kDeviceUsb, 0), ifak::kInvalidParameter);
  EXPECT_EQ(api.isCAN_DeviceInit(ifak::kDeviceUsb, 10), ifak::kInvalidParameter);
  // Each rate code is paired with the bit rate it must select. A peer at that rate only hears the
  // frame if the code maps to it.
  const std::pair<std::uint8_t, std::uint32_t> rates[] = {
      {ifak::kRate10k, 10000},   {ifak::kRate20k, 20000},   {ifak::kRate50k, 50000},
      {ifak::kRate100k, 100000}, {ifak::kRate125k, 125000}, {ifak::kRate250k, 250000},
      {ifak::kRate500k, 500000}, {ifak::kRate800k, 800000}, {ifak::kRate1M, 1000000}};
  for (auto [code, rate] : rates) {
    SCOPED_TRACE(int(code));
    auto peer = Peer(rate);
    // The PCMCIA device is initialised again on every pass without being closed, so re-init with a
    // new code must be accepted.
    ASSERT_EQ(api.isCAN_DeviceInit(ifak::kDevicePcmcia, code), ifak::kOk);
    IfakMsg msg{0x42, 0, 1, {9}};
    ASSERT_EQ(api.isCAN_TransmitMessage(ifak::kDevicePcmcia, &msg), ifak::kOk);
    auto frame = NextData(*peer);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id, 0x42u);
  }
  // After the loop, PCMCIA is still open at the last code, kRate1M. PCI is absent from the device
  // list, yet querying it still succeeds and reports it as not present.
  IfakDriverConfig config{};
  ASSERT_EQ(api.isCAN_GetDriverConfiguration(ifak::kDevicePci, &config), ifak::kOk);
  EXPECT_EQ(config.present, 0);
  ASSERT_EQ(api.isCAN_GetDriverConfiguration(ifak::kDevicePcmcia, &config), ifak::kOk);
  EXPECT_EQ(config.present, 1);
  EXPECT_EQ(config.open, 1);
  EXPECT_EQ(config.rateCode, ifak::kRate1M);
  EXPECT_EQ(config.driverVersion, 210);
}

TEST_F(IfakStandIn, MessageIdPicksOneIdentifier) {
  auto peer = Peer(500000);
  ASSERT_EQ(api.isCAN_DeviceInit(ifak::kDeviceUsb, ifak::kRate500k), ifak::kOk);
  // With one identifier set, 0x100, 0x580 and the extended 0x581 are dropped. Only the standard
  // data frame and then the remote frame of 0x581 arrive, in that order.
  ASSERT_EQ(api.isCAN_SetMessageID(ifak::kDeviceUsb, 0x581), ifak::kOk);
  for (std::uint32_t id : {0x100u, 0x580u, 0x581u}) ASSERT_TRUE(peer->Send(Data(id, 3)));
  ASSERT_TRUE(peer->Send(Data(0x581, 3, canbus::BusFrame::Extended)));
  ASSERT_TRUE(peer->Send(Data(0x581, 0, canbus::BusFrame::Remote)));
  IfakMsg msg{};
  ASSERT_EQ(NextReceive(ifak::kDeviceUsb, msg), ifak::kOk);
  EXPECT_EQ(msg.id, 0x581);
  EXPECT_EQ(msg.rtr, 0);
  EXPECT_EQ(msg.len, 3);
  EXPECT_EQ(msg.data[2], 0x32);
  ASSERT_EQ(NextReceive(ifak::kDeviceUsb, msg), ifak::kOk);
  EXPECT_EQ(msg.rtr, 1);
  // A direct call, not NextReceive, so the empty queue is seen at once instead of being waited
  // past.
  EXPECT_EQ(api.isCAN_ReceiveMessage(ifak::kDeviceUsb, &msg), ifak::kQueueEmpty);

  // kAcceptAll lifts the single-identifier filter, which 0x100 now arriving shows.
  ASSERT_EQ(api.isCAN_SetMessageID(ifak::kDeviceUsb, ifak::kAcceptAll), ifak::kOk);
  ASSERT_TRUE(peer->Send(Data(0x100, 1)));
  ASSERT_EQ(NextReceive(ifak::kDeviceUsb, msg), ifak::kOk);
  EXPECT_EQ(msg.id, 0x100);
  // A new init accepts everything again.
  ASSERT_EQ(api.isCAN_SetMessageID(ifak::kDeviceUsb, 0x581), ifak::kOk);
  // Re-initialising clears the 0x581 filter set just before, so 0x101 gets through.
  ASSERT_EQ(api.isCAN_DeviceInit(ifak::kDeviceUsb, ifak::kRate500k), ifak::kOk);
  ASSERT_TRUE(peer->Send(Data(0x101, 1)));
  ASSERT_EQ(NextReceive(ifak::kDeviceUsb, msg), ifak::kOk);
  EXPECT_EQ(msg.id, 0x101);
}

TEST_F(IfakStandIn, StoppedHandlerKeepsNothing) {
  auto peer = Peer(500000);
  // The witness is a second peer. Once it has seen the frame, the frame was surely on the bus
  // before the receive call, so kHandlerStopped is not just a late arrival.
  auto witness = Peer(500000);
  ASSERT_EQ(api.isCAN_DeviceInit(ifak::kDeviceUsb, ifak::kRate500k), ifak::kOk);
  ASSERT_EQ(api.isCAN_StopMessageHandler(ifak::kDeviceUsb), ifak::kOk);
  ASSERT_TRUE(peer->Send(Data(0x100, 1)));
  ASSERT_TRUE(NextData(*witness));
  IfakMsg msg{};
  EXPECT_EQ(api.isCAN_ReceiveMessage(ifak::kDeviceUsb, &msg), ifak::kHandlerStopped);
  ASSERT_EQ(api.isCAN_StartMessageHandler(ifak::kDeviceUsb), ifak::kOk);
  ASSERT_TRUE(peer->Send(Data(0x200, 1)));
  // The first frame after restarting is 0x200, showing 0x100 was discarded rather than kept while
  // the handler was stopped.
  ASSERT_EQ(NextReceive(ifak::kDeviceUsb, msg), ifak::kOk);
  EXPECT_EQ(msg.id, 0x200);
}

TEST_F(IfakStandIn, BusEventsInPlaceOfFrames) {
  auto peer = Peer(250000);
  ASSERT_EQ(api.isCAN_DeviceInit(ifak::kDevicePci, ifak::kRate250k), ifak::kOk);
  using S = canbus::BusFrame;
  canbus::faults::InjectErrorFrame(bus_, 250000);
  for (S::State state : {S::Warning, S::Passive, S::Passive, S::BusOff}) canbus::faults::SetBusState(bus_, 250000, state);
  IfakMsg msg{0x100, 0, 1, {1}};
  // Transmitting is repeated while it succeeds, until the bus-off state has reached the device and
  // the call answers kBusOff.
  ASSERT_EQ(ReadWithin([&] { return api.isCAN_TransmitMessage(ifak::kDevicePci, &msg); }, ifak::kOk), ifak::kBusOff);
  canbus::faults::SetBusState(bus_, 250000, S::Active);
  ASSERT_TRUE(peer->Send(Data(0x181, 1)));
  std::vector<std::uint8_t> results;
  // Reading goes on until a frame (kOk) or an empty queue ends it. Each result before that is a
  // queued bus event.
  for (std::uint8_t r = NextReceive(ifak::kDevicePci, msg);; r = NextReceive(ifak::kDevicePci, msg)) {
    results.push_back(r);
    if (r == ifak::kOk || r == ifak::kQueueEmpty) break;
  }
  // The two Passive settings yield one kErrorPassive, and the return to Active adds no entry:
  // events follow state changes, not calls.
  const std::vector<std::uint8_t> expected = {ifak::kBusError, ifak::kErrorWarning, ifak::kErrorPassive,
                                              ifak::kBusOff, ifak::kOk};
  EXPECT_EQ(results, expected);
}

TEST_F(IfakStandIn, LostFramesAreReportedOnce) {
  // The receive queue holds only three entries, so most of the ten frames are lost.
  Control("ifak.rxqueue=3\n");
  ASSERT_EQ(api.isCAN_DeviceInit(ifak::kDeviceUsb, ifak::kRate1M), ifak::kOk);
  auto peer = Peer(1000000);
  auto witness = Peer(1000000);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(peer->Send(Data(0x200 + i, 8)));
  // All ten frames are confirmed on the bus before draining, so losses come from the full queue
  // and not from timing.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(NextData(*witness));
  int frames = 0;
  int overruns = 0;
  IfakMsg msg{};
  // Draining without waiting: any number of lost frames yields exactly one kBufferOverrun,
  // alongside between one and nine frames.
  for (std::uint8_t r = api.isCAN_ReceiveMessage(ifak::kDeviceUsb, &msg); r != ifak::kQueueEmpty;
       r = api.isCAN_ReceiveMessage(ifak::kDeviceUsb, &msg)) {
    if (r == ifak::kOk) ++frames;
    else if (r == ifak::kBufferOverrun) ++overruns;
    else ADD_FAILURE() << int(r);
  }
  EXPECT_EQ(overruns, 1);
  EXPECT_GE(frames, 1);
  EXPECT_LT(frames, 10);
}

TEST_F(IfakStandIn, CallsOnAClosedDevice) {
  IfakMsg msg{0x100, 0, 0, {}};
  EXPECT_EQ(api.isCAN_TransmitMessage(ifak::kDeviceUsb, &msg), ifak::kNotInitialised);
  EXPECT_EQ(api.isCAN_ReceiveMessage(ifak::kDeviceUsb, &msg), ifak::kNotInitialised);
  EXPECT_EQ(api.isCAN_SetMessageID(ifak::kDeviceUsb, 1), ifak::kNotInitialised);
  EXPECT_EQ(api.isCAN_StopMessageHandler(ifak::kDeviceUsb), ifak::kNotInitialised);
  // Index 7 is outside the devices, so it is not found, unlike the existing but unopened USB
  // device.
  EXPECT_EQ(api.isCAN_CloseDevice(7), ifak::kDeviceNotFound);
  ASSERT_EQ(api.isCAN_DeviceInit(ifak::kDeviceUsb, ifak::kRate125k), ifak::kOk);
  // 0x800 is one above 0x7FF, the largest 11-bit identifier, so it is rejected. A length of 9
  // exceeds eight data bytes.
  IfakMsg wide{0x800, 0, 0, {}};
  EXPECT_EQ(api.isCAN_TransmitMessage(ifak::kDeviceUsb, &wide), ifak::kInvalidParameter);
  IfakMsg tooLong{0x100, 0, 9, {}};
  EXPECT_EQ(api.isCAN_TransmitMessage(ifak::kDeviceUsb, &tooLong), ifak::kInvalidParameter);
  EXPECT_EQ(api.isCAN_CloseDevice(ifak::kDeviceUsb), ifak::kOk);
  // A second close finds the device already closed.
  EXPECT_EQ(api.isCAN_CloseDevice(ifak::kDeviceUsb), ifak::kNotInitialised);
}

}  // namespace
