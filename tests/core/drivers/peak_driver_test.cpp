#include "core/drivers/peak_driver.h"

#include <gtest/gtest.h>

#include "core/can/vendor_status.h"
#include "tests/core/drivers/stand_in_fixture.h"
#include "vendors/ifak/ifak_binding.h"
#include "vendors/peak/peak_binding.h"

namespace {

using PeakOutcome = peak_driver::ReadOutcome;

TEST(PeakDriverTables, TimingWordOfEveryBitRateIndex) {
  // Indices 0 to 6 each have a word; 7, -1 and 255 have none, and the refusal test further down
  // depends on 7 giving no word.
  const std::pair<int, std::optional<std::uint16_t>> cases[] = {
      {0, 0x532F}, {1, 0x472F}, {2, 0x031C}, {3, 0x011C}, {4, 0x001C},
      {5, 0x0016}, {6, 0x0014}, {7, std::nullopt}, {-1, std::nullopt}, {255, std::nullopt}};
  for (auto [index, word] : cases) EXPECT_EQ(peak_driver::TimingWord(index), word) << index;
}

TEST(PeakDriverTables, ReadResultClassification) {
  const std::pair<std::uint32_t, PeakOutcome> cases[] = {
      {0, PeakOutcome::Frame},    {32, PeakOutcome::QueueEmpty}, {4, PeakOutcome::BusEvent},
      {8, PeakOutcome::BusEvent}, {16, PeakOutcome::BusEvent},   {0x14, PeakOutcome::BusEvent},
      {1, PeakOutcome::Error},    {2, PeakOutcome::Error},       {64, PeakOutcome::Error},
      {128, PeakOutcome::Error},  {0x1400, PeakOutcome::Error},  {0x4000, PeakOutcome::Error}};
  // 0 is a frame and 32 alone means the queue is empty. 4, 8, 16 and their mix 0x14 are bus
  // events, while 1, 2, 64, 128 and larger words such as 0x1400 and 0x4000 are errors.
  for (auto [result, outcome] : cases) EXPECT_EQ(peak_driver::Classify(result), outcome) << result;
}

TEST(PeakDriverTables, TimeStampInMicroseconds) {
  struct Case {
    PeakTimestamp stamp;
    double micros;
  } cases[] = {
      {{0, 0, 0}, 0},
      {{65123, 0, 456}, 65123456},
      {{1, 0, 999}, 1999},
      {{0xFFFFFFFF, 0, 0}, 4294967295000.0},
      {{0, 1, 7}, 4294967296000.0 + 7},
  };
  // The result is the milliseconds times 1000 plus the extra microseconds, with the second field
  // adding 2^32 milliseconds each. So {65123, 0, 456} gives 65123000 + 456 = 65123456, and {0, 1,
  // 7} gives 4294967296 × 1000 + 7.
  for (const Case& c : cases) EXPECT_EQ(peak_driver::Microseconds(c.stamp), c.micros) << c.stamp.millis;
}

TEST(PeakDriverTables, MonitorKindOfReceivedFrames) {
  // Only a plain remote frame (type 1) is logged as remote; an extended
  // remote frame keeps the data kind.
  const std::pair<std::uint8_t, std::uint16_t> cases[] = {{0, 2}, {1, 18}, {2, 2}, {3, 2}};
  // Only type 1 maps to 18; types 0, 2 and 3 all map to 2.
  for (auto [type, kind] : cases) EXPECT_EQ(peak_driver::MonitorKindOf(type), kind) << int(type);
}

class PeakDriver : public stand_in::DriverEndToEnd {
 protected:
  // Selected and opened at 500 kbit/s.
  void Open(std::uint8_t extendedIds = 1) {
    // The refusal and failure-table cases select and start the adapter themselves instead, because
    // they expect Start to fail.
    ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Peak), 0);
    ASSERT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, extendedIds), 0);
  }
};

TEST_F(PeakDriver, ExtendedFramesBothWaysWithTheAdaptersTimeStamps) {
  auto peer = Peer(500000);
  // The listener only hears the bus and supplies the reference times the logged times are compared
  // with.
  auto listener = Peer(500000);
  Open();
  // A 29-bit identifier sent with kind 2; the peer must see it flagged Extended.
  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x18FF0102, 3, 2)), 0);
  auto sent = NextFrame(*peer);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->id, 0x18FF0102u);
  EXPECT_EQ(sent->flags, canbus::BusFrame::Extended);

  ASSERT_TRUE(peer->Send(BusData(0x581, 8)));
  ASSERT_TRUE(peer->Send(BusData(0x1ABCDE, 2, canbus::BusFrame::Extended)));
  ASSERT_TRUE(WaitReceived(2));
  const auto received = Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].identifier, 0x1ABCDEu);
  EXPECT_EQ(received[1].kind, 2);
  EXPECT_EQ(received[1].length, 2);

  const auto logged = LoggedFrames();
  ASSERT_EQ(logged.size(), 3u);
  // The sent frame is logged first as kind 36, then both received frames as kind 2, the extended
  // one included.
  const std::uint16_t kinds[] = {36, 2, 2};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(logged[i].kind, kinds[i]) << i;
  // The monitor reads a driver's time in microseconds: each received frame
  // carries the time it left the wire, as every endpoint of the bus hears it.
  ASSERT_TRUE(NextFrame(*listener));  // the adapter's own frame
  for (std::size_t i = 1; i < 3; ++i) {
    const auto heard = NextFrame(*listener);
    ASSERT_TRUE(heard) << i;
    // timeNs / 1000 is integer division, so a frame heard at 1234567 ns must be logged as exactly
    // 1234 microseconds.
    EXPECT_EQ(logged[i].time, static_cast<double>(heard->timeNs / 1000)) << i;
  }
  EXPECT_LE(logged[1].time, logged[2].time);
}

TEST_F(PeakDriver, UnknownBitRateIndexIsRefusedBeforeTheLibraryIsCalled) {
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Peak), 0);
  // Only the first CAN_Init counted from now fails: if index 7 called it,
  // the open at 500 kbit/s would succeed.
  Control("peak.fail.CAN_Init=1024@1\n");
  // Index 7 is refused with 255 before any library call, so the armed CAN_Init failure is still
  // pending. The next Start at index 4 hits it and returns the mapped 1024 code.
  EXPECT_EQ(CanFrontEnd::Start(0, 7, 0, 0, 0, 0, 0), 255);
  EXPECT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), PeakMapResult(1024));
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
}

TEST_F(PeakDriver, OpenFailuresAreMapped) {
  struct Case {
    const char* control;
    CanResult expected;
  } cases[] = {
      {"peak.present=0\n", 41},                  // no hardware: register test fails
      {"peak.fail.CAN_ResetClient=2048\n", 4},   // each step only after the previous one succeeded
      {"peak.fail.CAN_MsgFilter=0x4000@2\n", 4},
      {"peak.fail.CAN_Init=1\n", 7},
  };
  // present=0 maps to 41, a failed CAN_ResetClient or a failed second CAN_MsgFilter call to 4, and
  // a failed CAN_Init to 7. Each must leave the adapter closed, and once Control("") clears the
  // instructions the same Start succeeds.
  ASSERT_EQ(CanFrontEnd::SelectAdapter(AdapterKind::Peak), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    Control(c.control);
    EXPECT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), c.expected);
    EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  }
  Control("");
  EXPECT_EQ(CanFrontEnd::Start(0, 4, 0, 0, 0, 0, 0), 0);
}

TEST_F(PeakDriver, StandardOnlyChannelHearsNoExtendedFrames) {
  auto peer = Peer(500000);
  Open(/*extendedIds=*/0);
  // With extended identifiers off the extended frame is dropped, so the first frame received is
  // 0x581 although it was sent second.
  ASSERT_TRUE(peer->Send(BusData(0x1ABCDE, 2, canbus::BusFrame::Extended)));
  ASSERT_TRUE(peer->Send(BusData(0x581, 8)));
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(Received()[0].identifier, 0x581u);
  // Sending an extended frame is refused: a disconnect with the mapped code.
  EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x18FF0102, 3, 2)), 0);
  ASSERT_TRUE(WaitMessage());
  EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{"CAN_INVALID_PARAMETER"});
  // The refused send also closes the adapter.
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
}

TEST_F(PeakDriver, BusEventsAreLoggedAndCountedOncePerChange) {
  auto peer = Peer(500000);
  Open();
  canbus::faults::SetBusState(bus_, 500000, canbus::BusFrame::Warning);
  // Warning, an error frame and BusOff are each counted once, so the counter steps to 1, 2 and 3;
  // the return to Active adds nothing.
  ASSERT_TRUE(WaitErrorEvents(1));
  canbus::faults::InjectErrorFrame(bus_, 500000);
  ASSERT_TRUE(WaitErrorEvents(2));
  canbus::faults::SetBusState(bus_, 500000, canbus::BusFrame::BusOff);
  ASSERT_TRUE(WaitErrorEvents(3));
  // A frame after the events proves the pass went on past them.
  canbus::faults::SetBusState(bus_, 500000, canbus::BusFrame::Active);
  ASSERT_TRUE(peer->Send(BusData(0x581, 1)));
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(CanFrontEnd::ErrorFrameCounter(2), 3u);
  int errorEvents = 0;
  for (const auto& entry : LoggedFrames()) {
    if (entry.kind != 10) continue;
    ++errorEvents;
    // Each bus event is logged as a kind-10 entry with identifier 0 and length 8.
    EXPECT_EQ(entry.frame.identifier, 0u);
    EXPECT_EQ(entry.frame.length, 8);
  }
  EXPECT_EQ(errorEvents, 3);
  // The events alone neither close the adapter nor produce a message.
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 1);
  EXPECT_TRUE(test::Responder().MessageTexts().empty());
}

TEST_F(PeakDriver, ReadAndSendErrorsDisconnectWithTheirText) {
  struct Case {
    const char* control;
    bool send;
    const char* text;
  } cases[] = {
      {"peak.fail.CAN_ReadEx=2048@1\n", false, "CAN_INVALID_PARAMETER"},
      {"peak.fail.CAN_ReadEx=64@1\n", false, "CAN_BUFFER_OVERRUN"},
      {"peak.fail.CAN_Write=1\n", true, "CAN_TRANSMIT_BUFFER_BUSY"},
  };
  auto peer = Peer(500000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    // Each case starts from an empty control file and responder and opens again, since the
    // previous case ended disconnected.
    Control("");
    test::Responder().Clear();
    Open();
    // Counted after Open, so only entries made after the failure is armed are compared.
    const std::size_t loggedBefore = LoggedFrames().size();
    Control(c.control);
    if (c.send) {
      EXPECT_EQ(CanFrontEnd::Transmit(1, Frame(0x601, 8)), 0);
    } else {
      ASSERT_TRUE(peer->Send(BusData(0x181, 1)));  // the driver reads when a frame arrives
    }
    ASSERT_TRUE(WaitMessage());
    EXPECT_EQ(test::Responder().MessageTexts(), std::vector<std::string>{c.text});
    EXPECT_TRUE(test::WaitFor([] { return CanFrontEnd::AdapterOpen.load() == 0; }));
    // A frame the adapter refused is not logged as sent.
    EXPECT_EQ(LoggedFrames().size(), loggedBefore);
  }
}

TEST_F(PeakDriver, HearsAFrameFromTheIfakStandIn) {
  Open();
  std::unique_ptr<os::DynamicLibrary> ifakLibrary;
  ifak::Api api;
  ASSERT_TRUE(stand_in::BindStandIn("isCandrv", ifakLibrary, api));
  // The isCandrv device is initialised at its 500k rate to match the channel opened at index 4.
  ASSERT_EQ(api.isCAN_DeviceInit(ifak::kDeviceUsb, ifak::kRate500k), ifak::kOk);
  IfakMsg msg{0x5A5, 0, 2, {0xCA, 0xFE}};
  ASSERT_EQ(api.isCAN_TransmitMessage(ifak::kDeviceUsb, &msg), ifak::kOk);
  ASSERT_TRUE(WaitReceived(1));
  const CanFrame frame = Received()[0];
  EXPECT_EQ(frame.identifier, 0x5A5u);
  EXPECT_EQ(frame.length, 2);
  EXPECT_EQ(frame.data[0], 0xCA);
  EXPECT_EQ(frame.data[1], 0xFE);
  api.isCAN_CloseDevice(ifak::kDeviceUsb);
}

TEST_F(PeakDriver, CloseLeavesTheBus) {
  auto peer = Peer(500000);
  Open();
  // Stop must close the channel in the library as well as in the front end, which the second
  // binding checks below.
  CanFrontEnd::Stop();
  EXPECT_EQ(CanFrontEnd::AdapterOpen.load(), 0);
  // The channel is closed in the library: a send there is refused.
  std::unique_ptr<os::DynamicLibrary> library;
  peak::Api api;
  ASSERT_TRUE(stand_in::BindStandIn("PCAN_USB", library, api));
  PeakMsg msg{0x100, 0, 0, {}};
  // kIllHardware from the second binding shows the library has no open channel left.
  EXPECT_EQ(api.CAN_Write(&msg), peak::kIllHardware);
  // Restart opens it again with the remembered options.
  EXPECT_FALSE(CanFrontEnd::Restart());
  ASSERT_TRUE(peer->Send(BusData(0x581, 1)));
  EXPECT_TRUE(WaitReceived(1));
}

}  // namespace
