// The Kvaser stand-in driven through its entry points.

#include <gtest/gtest.h>

#include "tests/vendors/own_bus_fixture.h"
#include "vendors/kvaser/canlib32_binding.h"

namespace {

// One message as canRead gives it.
struct Message {
  // The fields start at zero, so a failed read leaves known values. The field types are the ones
  // whose addresses canRead takes.
  std::int32_t id = 0;
  std::uint8_t data[8] = {};
  std::uint32_t dlc = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
};

// The library loads when the fixture is constructed, before SetUp runs. SetUp binds and
// initialises it, and TearDown closes every handle left in handles_ before the private bus goes
// away.
class KvaserStandIn : public own_bus::OwnBus {
 protected:
  void SetUp() override {
    // The private bus and control file must exist before the first library call.
    OwnBus::SetUp();
    ASSERT_TRUE(library_);
    const char* missing = kvaser::BindApi(*library_, api);
    ASSERT_EQ(missing, nullptr) << missing;
    api.canInitializeLibrary();
  }
  void TearDown() override {
    for (std::int32_t h : handles_) api.canClose(h);
    OwnBus::TearDown();
  }

  // An open handle on the bus at this rate (closed after the test).
  std::int32_t OnBus(std::int32_t channel, std::int32_t freq, std::int32_t flags = 0) {
    const std::int32_t h = Open(channel, flags);
    // EXPECT rather than ASSERT lets the helper still return the handle. freq is either a kBitrate
    // constant or a plain rate in bit/s.
    EXPECT_EQ(api.canSetBusParams(h, freq, 0, 0, 0, 0, 0), kvaser::kOk);
    EXPECT_EQ(api.canBusOn(h), kvaser::kOk);
    return h;
  }
  std::int32_t Open(std::int32_t channel, std::int32_t flags) {
    const std::int32_t h = api.canOpenChannel(channel, flags);
    EXPECT_GE(h, 0);
    // Only valid handles are tracked, so TearDown never hands an error code to canClose.
    if (h >= 0) handles_.push_back(h);
    return h;
  }
  void Close(std::int32_t h) {
    api.canClose(h);
    // The next open may hand the same number back. A stale entry would then close that new handle,
    // or close one handle twice.
    std::erase(handles_, h);
  }
  std::int32_t NextRead(std::int32_t h, Message& m) {
    // Polls canRead every 200 µs for up to 5 s while it reports kErrNoMsg, because a peer's frame
    // takes time to arrive. m holds the message when the result is kOk.
    return ReadWithin([&] { return api.canRead(h, &m.id, m.data, &m.dlc, &m.flags, &m.time); }, kvaser::kErrNoMsg);
  }

  std::unique_ptr<os::DynamicLibrary> library_ = os::DynamicLibrary::Load("canlib32");
  kvaser::Api api;
  std::vector<std::int32_t> handles_;
};

// Only two plain opens share a channel. An exclusive flag on either side, or kOpenAcceptVirtual
// against an exclusive holder, makes the second open fail with kErrNoChannels.
TEST_F(KvaserStandIn, ExclusiveAndSharedOpens) {
  struct Case {
    std::int32_t first;
    std::int32_t second;
    bool secondOpens;
  } cases[] = {
      {0, 0, true},
      {0, kvaser::kOpenExclusive, false},
      {kvaser::kOpenExclusive, 0, false},
      {kvaser::kOpenExclusive, kvaser::kOpenExclusive, false},
      {kvaser::kOpenExclusive | kvaser::kOpenRequireExtended, kvaser::kOpenAcceptVirtual, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    const std::int32_t first = Open(1, c.first);
    const std::int32_t second = api.canOpenChannel(1, c.second);
    if (c.secondOpens) {
      EXPECT_GE(second, 0);
      api.canClose(second);
    } else {
      EXPECT_EQ(second, kvaser::kErrNoChannels);
    }
    Close(first);
    // Closed: the channel is free for any open again.
    const std::int32_t again = api.canOpenChannel(1, kvaser::kOpenExclusive);
    EXPECT_GE(again, 0);
    api.canClose(again);
  }
}

TEST_F(KvaserStandIn, ChannelsHandlesAndLibraryState) {
  std::int32_t count = 0;
  ASSERT_EQ(api.canGetNumberOfChannels(&count), kvaser::kOk);
  // There are two channels by default, 0 and 1, so channel 2 and a negative channel are both
  // kErrNotFound.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(api.canOpenChannel(2, 0), kvaser::kErrNotFound);
  EXPECT_EQ(api.canOpenChannel(-1, 0), kvaser::kErrNotFound);
  Control("kvaser.channels=3\nkvaser.virtual=1\n");
  ASSERT_EQ(api.canGetNumberOfChannels(&count), kvaser::kOk);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(api.canOpenChannel(2, 0), kvaser::kErrNotFound);  // virtual channels must be accepted
  const std::int32_t h = Open(2, kvaser::kOpenAcceptVirtual);
  Close(h);
  // A closed handle is gone; its number may serve the next open.
  EXPECT_EQ(api.canBusOn(h), kvaser::kErrInvHandle);
  EXPECT_EQ(api.canClose(h), kvaser::kErrInvHandle);
  // Channel 0 gets the freed number h back, which is why Close drops h from handles_.
  EXPECT_EQ(Open(0, kvaser::kOpenAcceptVirtual), h);
  EXPECT_EQ(api.canRead(12345, nullptr, nullptr, nullptr, nullptr, nullptr), kvaser::kErrInvHandle);
}

TEST_F(KvaserStandIn, BitRatesAndLiveChanges) {
  // kBitrate62K runs at 62500 bit/s and kBitrate83K at 83333. The values 20000 and 800000 show
  // that a plain rate in bit/s is accepted as freq too.
  const std::pair<std::int32_t, std::uint32_t> cases[] = {
      {kvaser::kBitrate1M, 1000000}, {kvaser::kBitrate500K, 500000}, {kvaser::kBitrate250K, 250000},
      {kvaser::kBitrate125K, 125000}, {kvaser::kBitrate100K, 100000}, {kvaser::kBitrate62K, 62500},
      {kvaser::kBitrate50K, 50000},   {kvaser::kBitrate83K, 83333},   {kvaser::kBitrate10K, 10000},
      {20000, 20000},                 {800000, 800000}};
  const std::int32_t h = OnBus(0, kvaser::kBitrate500K);
  for (auto [freq, rate] : cases) {
    SCOPED_TRACE(freq);
    auto peer = Peer(rate);
    // On the bus already: the new rate applies at once.
    ASSERT_EQ(api.canSetBusParams(h, freq, 0, 0, 0, 0, 0), kvaser::kOk);
    const std::uint8_t data[2] = {1, 2};
    ASSERT_EQ(api.canWrite(h, 0x100, data, 2, 0), kvaser::kOk);
    auto frame = NextData(*peer);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id, 0x100u);
  }
  // Zero, two negative values and two out-of-range rates are all refused with kErrParam, even on
  // the live handle.
  for (std::int32_t bad : {0, -10, -20, 4000, 2000000})
    EXPECT_EQ(api.canSetBusParams(h, bad, 0, 0, 0, 0, 0), kvaser::kErrParam) << bad;
}

TEST_F(KvaserStandIn, WriteAndReadFlags) {
  auto peer = Peer(250000);
  const std::int32_t h = OnBus(0, kvaser::kBitrate250K);
  const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // With no flags, 0x7FF goes out standard, but 0x800, too wide for 11 bits, goes out extended.
  // kMsgExt forces extended for a small id, and kMsgStd with kMsgRtr sends a standard remote
  // frame.
  struct Sent {
    std::int32_t id;
    std::uint32_t flags;
    std::uint8_t busFlags;
  } sent[] = {
      {0x7FF, 0, 0},
      {0x800, 0, canbus::BusFrame::Extended},
      {0x100, kvaser::kMsgExt, canbus::BusFrame::Extended},
      {0x100, kvaser::kMsgStd | kvaser::kMsgRtr, canbus::BusFrame::Remote},
  };
  for (const Sent& s : sent) {
    SCOPED_TRACE(s.id);
    ASSERT_EQ(api.canWrite(h, s.id, data, 8, s.flags), kvaser::kOk);
    auto frame = NextData(*peer);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id, static_cast<std::uint32_t>(s.id));
    EXPECT_EQ(frame->flags, s.busFlags);
  }
  // 0x800 does not fit a standard id, 0x20000000 does not fit 29 bits, and 9 bytes exceed the
  // payload limit of 8.
  EXPECT_EQ(api.canWrite(h, 0x800, data, 1, kvaser::kMsgStd), kvaser::kErrParam);
  EXPECT_EQ(api.canWrite(h, 0x20000000, data, 1, kvaser::kMsgExt), kvaser::kErrParam);
  EXPECT_EQ(api.canWrite(h, 0x100, data, 9, 0), kvaser::kErrParam);

  // The check of m.data[2] against 0x32 rests on the 0x30 that Data passes to test::DataFrame.
  ASSERT_TRUE(peer->Send(Data(0x321, 3)));
  ASSERT_TRUE(peer->Send(Data(0x1234567, 8, canbus::BusFrame::Extended)));
  ASSERT_TRUE(peer->Send(Data(0x322, 0, canbus::BusFrame::Remote)));
  Message m;
  ASSERT_EQ(NextRead(h, m), kvaser::kOk);
  EXPECT_EQ(m.id, 0x321);
  EXPECT_EQ(m.dlc, 3u);
  EXPECT_EQ(m.flags, kvaser::kMsgStd);
  EXPECT_EQ(m.data[2], 0x32);
  ASSERT_EQ(NextRead(h, m), kvaser::kOk);
  EXPECT_EQ(m.id, 0x1234567);
  EXPECT_EQ(m.flags, kvaser::kMsgExt);
  ASSERT_EQ(NextRead(h, m), kvaser::kOk);
  EXPECT_EQ(m.flags, kvaser::kMsgStd | kvaser::kMsgRtr);
}

TEST_F(KvaserStandIn, NotOnTheBus) {
  // This handle is opened but never put on the bus. Writes fail with kErrHardware, canRead returns
  // kErrNoMsg at once, and the status reads bus off.
  const std::int32_t h = Open(0, 0);
  const std::uint8_t data[1] = {1};
  EXPECT_EQ(api.canWrite(h, 0x100, data, 1, 0), kvaser::kErrHardware);
  Message m;
  EXPECT_EQ(api.canRead(h, &m.id, m.data, &m.dlc, &m.flags, &m.time), kvaser::kErrNoMsg);
  std::uint32_t status = 0;
  ASSERT_EQ(api.canReadStatus(h, &status), kvaser::kOk);
  EXPECT_EQ(status, kvaser::kStatBusOff);
  ASSERT_EQ(api.canBusOn(h), kvaser::kOk);  // the default rate
  EXPECT_EQ(api.canBusOff(h), kvaser::kOk);
  EXPECT_EQ(api.canWrite(h, 0x100, data, 1, 0), kvaser::kErrHardware);
}

TEST_F(KvaserStandIn, ErrorFramesBusStatesAndStatus) {
  auto peer = Peer(125000);
  const std::int32_t h = OnBus(1, kvaser::kBitrate125K);
  using S = canbus::BusFrame;
  canbus::faults::InjectErrorFrame(bus_, 125000);
  // Only the first Warning and the BusOff add a message. The repeated Warning and the Active
  // between them add none, as the loop below reads exactly three error messages before the data
  // frame.
  for (S::State state : {S::Warning, S::Warning, S::Active, S::BusOff}) canbus::faults::SetBusState(bus_, 125000, state);
  std::uint32_t status = 0;
  // status is captured by reference, so each call refreshes it for the checks made after the wait.
  const auto busOff = [&] {
    api.canReadStatus(h, &status);
    return (status & kvaser::kStatBusOff) != 0;
  };
  ASSERT_TRUE(ReadWithin(busOff, false));
  const std::uint8_t data[1] = {1};
  // A bus-off channel refuses writes with kErrTxBufOfl, unlike the kErrHardware of a handle that
  // was never put on the bus.
  EXPECT_EQ(api.canWrite(h, 0x100, data, 1, 0), kvaser::kErrTxBufOfl);
  canbus::faults::SetBusState(bus_, 125000, S::Active);
  ASSERT_TRUE(peer->Send(Data(0x181, 1)));
  // Error frame, warning, bus off: each one message with the error flag.
  Message m;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(NextRead(h, m), kvaser::kOk) << i;
    EXPECT_EQ(m.flags, kvaser::kMsgErrorFrame) << i;
    EXPECT_EQ(m.dlc, 0u);
  }
  ASSERT_EQ(NextRead(h, m), kvaser::kOk);
  EXPECT_EQ(m.id, 0x181);
  EXPECT_EQ(m.flags, kvaser::kMsgStd);
  ASSERT_EQ(api.canReadStatus(h, &status), kvaser::kOk);
  EXPECT_EQ(status, kvaser::kStatErrorActive);
}

// Frames lost to a full queue are reported on the first message after them:
// the messages queued before the loss carry no flag.
TEST_F(KvaserStandIn, TheOverrunFlagMarksTheFirstMessageAfterTheLostOnes) {
  Control("kvaser.rxqueue=4\n");
  const std::int32_t h = OnBus(0, kvaser::kBitrate1M);
  auto peer = Peer(1000000);
  auto witness = Peer(1000000);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(peer->Send(Data(0x200 + i, 8)));
  // Once the witness has all twelve frames, they have all crossed the bus, so the handle is read
  // only after every loss has happened.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(NextData(*witness));
  Message m;
  // With room for four, 0x200 to 0x203 are kept without a flag, and 0x204 to 0x20B are lost.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(NextRead(h, m), kvaser::kOk);
    EXPECT_EQ(m.id, 0x200 + i);
    EXPECT_EQ(m.flags, kvaser::kMsgStd) << i;
  }
  EXPECT_EQ(api.canRead(h, &m.id, m.data, &m.dlc, &m.flags, &m.time), kvaser::kErrNoMsg);
  ASSERT_TRUE(peer->Send(Data(0x2F0, 8)));
  ASSERT_TRUE(peer->Send(Data(0x2F1, 8)));
  ASSERT_EQ(NextRead(h, m), kvaser::kOk);
  EXPECT_EQ(m.id, 0x2F0);
  EXPECT_EQ(m.flags, kvaser::kMsgStd | kvaser::kMsgSwOverrun);
  ASSERT_EQ(NextRead(h, m), kvaser::kOk);
  EXPECT_EQ(m.id, 0x2F1);
  EXPECT_EQ(m.flags, kvaser::kMsgStd) << "one flag per loss";
}

TEST_F(KvaserStandIn, FlushAndWait) {
  auto peer = Peer(500000);
  auto witness = Peer(500000);
  const std::int32_t h = OnBus(0, kvaser::kBitrate500K);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer->Send(Data(0x300 + i, 1)));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(NextData(*witness));
  EXPECT_EQ(api.canFlushTransmitQueue(h), kvaser::kOk);
  // Flushing the receive queue drops the three frames, so the non-waiting canRead below finds
  // none.
  EXPECT_EQ(api.canFlushReceiveQueue(h), kvaser::kOk);
  Message m;
  EXPECT_EQ(api.canRead(h, &m.id, m.data, &m.dlc, &m.flags, &m.time), kvaser::kErrNoMsg);
  // Nothing within the wait: no message; a frame sent meanwhile: read.
  EXPECT_EQ(api.canReadWait(h, &m.id, m.data, &m.dlc, &m.flags, &m.time, 1), kvaser::kErrNoMsg);
  ASSERT_TRUE(peer->Send(Data(0x3AA, 2)));
  EXPECT_EQ(api.canReadWait(h, &m.id, m.data, &m.dlc, &m.flags, &m.time, 10000), kvaser::kOk);
  EXPECT_EQ(m.id, 0x3AA);
  EXPECT_EQ(api.canFlushReceiveQueue(777), kvaser::kErrInvHandle);
}

TEST_F(KvaserStandIn, InjectedStatusAtTheChosenCall) {
  // The failures are set after OnBus, because the canOpenChannel failure would otherwise hit
  // OnBus's own open.
  const std::int32_t h = OnBus(0, kvaser::kBitrate500K);
  // canWrite fails with -13, read back as kErrTxBufOfl, on its second call only. canOpenChannel
  // fails with -3, read back as kErrNotFound.
  Control("kvaser.fail.canWrite=-13@2\nkvaser.fail.canOpenChannel=-3\n");
  const std::uint8_t data[1] = {1};
  EXPECT_EQ(api.canWrite(h, 0x100, data, 1, 0), kvaser::kOk);
  EXPECT_EQ(api.canWrite(h, 0x100, data, 1, 0), kvaser::kErrTxBufOfl);
  EXPECT_EQ(api.canWrite(h, 0x100, data, 1, 0), kvaser::kOk);
  EXPECT_EQ(api.canOpenChannel(1, 0), kvaser::kErrNotFound);
}

}  // namespace
