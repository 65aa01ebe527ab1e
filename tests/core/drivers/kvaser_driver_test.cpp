#include "core/drivers/kvaser_driver.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/core/drivers/stand_in_fixture.h"
#include "vendors/kvaser/canlib32_binding.h"
#include "vendors/peak/peak_binding.h"

namespace {

using KvaserOutcome = kvaser_driver::ReadOutcome;

TEST(KvaserDriverTables, BitRateConstantOfEveryIndex) {
  // Indices 0, 5 and 7 and out-of-range values such as -1 have no constant; the refused-bit-rate
  // test below relies on exactly these three.
  const std::pair<int, std::optional<std::int32_t>> cases[] = {
      {0, std::nullopt}, {1, -7}, {2, -4}, {3, -3}, {4, -2}, {5, std::nullopt}, {6, -1}, {7, std::nullopt},
      {-1, std::nullopt}};
  for (auto [index, constant] : cases) EXPECT_EQ(kvaser_driver::BitRateConstant(index), constant) << index;
}

TEST(KvaserDriverTables, OpenFlagsAskForExclusiveUse) {
  // Both results carry 0x08; the true argument adds 0x10 on top of it, giving 0x18.
  EXPECT_EQ(kvaser_driver::OpenFlags(false), 0x08);
  EXPECT_EQ(kvaser_driver::OpenFlags(true), 0x18);
}

TEST(KvaserDriverTables, ReadResultClassificationAndMonitorKind) {
  struct Case {
    std::int32_t result;
    std::uint32_t flags;
    KvaserOutcome outcome;
  } cases[] = {{0, 0x0002, KvaserOutcome::Frame},    {0, 0x0001, KvaserOutcome::Frame},
               {0, 0x0020, KvaserOutcome::BusEvent}, {0, 0x0021, KvaserOutcome::BusEvent},
               {-2, 0, KvaserOutcome::QueueEmpty},   {-7, 0, KvaserOutcome::Error},
               {-10, 0, KvaserOutcome::Error},       {1, 0, KvaserOutcome::Error}};
  // A zero result is a frame unless flag 0x0020 is set, which wins even alongside 0x0001 (0x0021
  // is a bus event); -2 means the queue is empty, and every other non-zero result here, negative
  // or positive, is an error.
  for (const Case& c : cases) EXPECT_EQ(kvaser_driver::Classify(c.result, c.flags), c.outcome) << c.result;
  // Among these flag words only 0x0003 gives kind 18; 0x0002 and 0x0004 both give the plain data
  // kind 2.
  EXPECT_EQ(kvaser_driver::MonitorKindOf(0x0002), 2);
  EXPECT_EQ(kvaser_driver::MonitorKindOf(0x0004), 2);
  EXPECT_EQ(kvaser_driver::MonitorKindOf(0x0003), 18);
}

class KvaserDriver : public stand_in::DriverEndToEnd {
 protected:
  // Defaults: channel 0, bit-rate index 4 and extended identifiers off, with the arguments between
  // them left at zero.
  void Open(std::uint16_t channel = 0, std::uint8_t bitRate = 4, std::uint8_t extendedIds = 0) {
    ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Kvaser), 0);
    ASSERT_EQ(CanFrontEnd::Start(channel, bitRate, 0, 0, 0, 0, extendedIds), 0);
  }

  // The library as another user in this program sees it.
  struct Library {
    std::unique_ptr<os::DynamicLibrary> library;
    kvaser::Api api;
    // A failed bind only records an EXPECT failure, so callers check the entry points they need
    // before calling them.
    Library() { EXPECT_TRUE(stand_in::BindStandIn("canlib32", library, api)); }
  };
};

TEST_F(KvaserDriver, HighIdentifiersGoOutExtendedAndTimesAreTheLibrarysMilliseconds) {
  auto peer = Peer(500000);
  Open();
  // Flags 0: an identifier above 0x7FF goes out extended.
  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x18FF0102, 3)), 0);
  auto sent = NextFrame(*peer);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->id, 0x18FF0102u);
  EXPECT_EQ(sent->flags, canbus::BusFrame::Extended);
  EXPECT_EQ(sent->length, 3);
  EXPECT_EQ(sent->data[0], 0xA0);

  ASSERT_TRUE(peer->Send(BusData(0x581, 8)));
  ASSERT_TRUE(WaitReceived(1));
  // Byte 3 of the peer's frame is 0x13, following from the 0x10 seed that BusData passes on.
  EXPECT_EQ(Received()[0].data[3], 0x13);
  const auto logged = LoggedFrames();
  // Exactly two entries: kind 36 for the frame sent above, then kind 2 for the one received.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].kind, 36);
  EXPECT_EQ(logged[1].kind, 2);
  // Milliseconds of the library turned into microseconds.
  EXPECT_EQ(std::fmod(logged[1].time, 1000.0), 0.0);
}

TEST_F(KvaserDriver, RefusedBitRateLeavesTheChannelOpenButTheNextOpenSucceeds) {
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Kvaser), 0);
  Library other;
  ASSERT_TRUE(other.api.canOpenChannel);
  // Each of these indices is refused with 255 and AdapterOpen stays 0, yet the other user still
  // cannot open channel 0, so the handle opened before the check is still held.
  for (std::uint8_t refused : {0, 5, 7}) {
    SCOPED_TRACE(int(refused));
    EXPECT_EQ(CanFrontEnd::Start(0, refused, 0, 0, 0, 0, 0), 255);
    EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
    // The channel stays open (and exclusively held) after the refusal.
    EXPECT_EQ(other.api.canOpenChannel(0, 0), kvaser::kErrNoChannels);
  }
  // The next open gives the held handle back instead of failing on it.
  auto peer = Peer(500000);
  // Index 4 now succeeds on the same channel although the refused attempts left it held, and a
  // frame sent on it reaches the peer.
  ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(CanFrontEnd::Transmit(1, Frame(0x601, 1)), 0);
  EXPECT_TRUE(NextFrame(*peer));
}

TEST_F(KvaserDriver, OpenIsExclusiveUntilClosed) {
  Library other;
  ASSERT_TRUE(other.api.canOpenChannel && other.api.canClose);
  Open(1);
  // While the front end holds channel 1, another user's open fails with kErrNoChannels whether or
  // not it asks for exclusive use.
  EXPECT_EQ(other.api.canOpenChannel(1, 0), kvaser::kErrNoChannels);
  EXPECT_EQ(other.api.canOpenChannel(1, kvaser::kOpenExclusive), kvaser::kErrNoChannels);
  // Another channel is free.
  const std::int32_t handle = other.api.canOpenChannel(0, kvaser::kOpenExclusive);
  EXPECT_GE(handle, 0);
  other.api.canClose(handle);
  CanFrontEnd::Stop();
  // After Stop the channel is released, so the other user's exclusive open succeeds.
  const std::int32_t again = other.api.canOpenChannel(1, kvaser::kOpenExclusive);
  EXPECT_GE(again, 0);
  other.api.canClose(again);
}

TEST_F(KvaserDriver, OpenFailuresAreMapped) {
  struct Case {
    const char* control;
    std::uint16_t channel;
    CanResult expected;
  } cases[] = {
      {"", 2, 2},                                 // two channels by default: 2 does not exist
      {"kvaser.channels=4\n", 5, 2},
      {"kvaser.virtual=1\n", 0, 2},               // virtual channels are not asked for
      {"kvaser.fail.canOpenChannel=-3\n", 0, 2},
      {"kvaser.fail.canSetBusParams=-1\n", 0, 4},
      {"kvaser.fail.canBusOn=-15\n", 0, 3},
  };
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Kvaser), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    Control(c.control);
    EXPECT_EQ(CanFrontEnd::Start(c.channel, 4, 0, 0, 0, 0, 0), c.expected);
    EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  }
  Control("kvaser.channels=4\n");
  // With four channels the highest index, 3, opens, so the failed cases did not leave the front
  // end unable to start.
  EXPECT_EQ(CanFrontEnd::Start(3, 4, 0, 0, 0, 0, 0), 0);
}

TEST_F(KvaserDriver, ErrorFramesAndBusStatesAreCountedOncePerChange) {
  auto peer = Peer(250000);
  Open(0, 3);
  canbus::faults::InjectErrorFrame(bus_, 250000);
  ASSERT_TRUE(WaitErrorEvents(1));
  canbus::faults::SetBusState(bus_, 250000, canbus::BusFrame::Passive);
  ASSERT_TRUE(WaitErrorEvents(2));
  // The return to Active must not count; the frame received afterwards proves the driver read past
  // it.
  canbus::faults::SetBusState(bus_, 250000, canbus::BusFrame::Active);
  ASSERT_TRUE(peer->Send(BusData(0x181, 4)));
  ASSERT_TRUE(WaitReceived(1));
  // Only the error frame and the Passive change count, both in ErrorFrameCounter(2) and as two
  // kind-10 log entries, and neither reaches the responder as a message.
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(2), 2u);
  int errorEvents = 0;
  for (const auto& entry : LoggedFrames()) errorEvents += entry.kind == 10;
  EXPECT_EQ(errorEvents, 2);
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
}

TEST_F(KvaserDriver, ReadErrorStopsTheConnectionWithItsText) {
  auto peer = Peer(500000);
  Open();
  Control("kvaser.fail.canRead=-7@1\n");
  ASSERT_TRUE(peer->Send(BusData(0x181, 1)));  // the driver reads when a frame arrives
  ASSERT_TRUE(WaitMessage());
  // The text is compared exactly, trailing space included, and the adapter then closes without a
  // Stop from the test.
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"CAN_DEVICE_TIMEOUT "});
  EXPECT_TRUE(test::WaitFor([] { return CanFrontEnd::AdapterOpen.load() == 0; }));
}

TEST_F(KvaserDriver, SendErrorDisconnects) {
  Open();
  Control("kvaser.fail.canWrite=-13\n");
  // Transmit still returns 0; the write failure shows up afterwards only as a responder message.
  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x601, 8)), 0);
  ASSERT_TRUE(WaitMessage());
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"CAN_TRANSMIT_BUFFER_BUSY"});
  for (const auto& entry : LoggedFrames()) EXPECT_NE(entry.kind, 36);
}

TEST_F(KvaserDriver, HearsAFrameFromThePeakStandIn) {
  Open(0, 2);
  std::unique_ptr<os::DynamicLibrary> peakLibrary;
  peak::Api api;
  ASSERT_TRUE(stand_in::BindStandIn("PCAN_USB", peakLibrary, api));
  ASSERT_EQ(api.CAN_Init(0x031C, peak::kInitExtended), peak::kOk);  // 125 kbit/s
  PeakMsg msg{0x1234567, peak::kMsgExtended, 4, {1, 2, 3, 4}};
  ASSERT_EQ(api.CAN_Write(&msg), peak::kOk);
  ASSERT_TRUE(WaitReceived(1));
  const CanFrame frame = Received()[0];
  EXPECT_EQ(frame.identifier, 0x1234567u);
  EXPECT_EQ(frame.length, 4);
  EXPECT_EQ(frame.data[3], 4);
  api.CAN_Close();
}

}  // namespace
