// The PEAK stand-in driven through its entry points.

#include <gtest/gtest.h>

#include <cstring>

#include "tests/vendors/own_bus_fixture.h"
#include "vendors/peak/peak_binding.h"

namespace {

// Each loaded library drives one channel, so calls take no handle. PCAN_USB is loaded in SetUp
// once the private bus exists, and TearDown closes the channel if CAN_Close was bound.
class PeakStandIn : public own_bus::OwnBus {
 protected:
  void SetUp() override {
    OwnBus::SetUp();
    library_ = os::DynamicLibrary::Load("PCAN_USB");
    ASSERT_TRUE(library_);
    const char* missing = peak::BindApi(*library_, api);
    ASSERT_EQ(missing, nullptr) << missing;
  }
  void TearDown() override {
    // The status is ignored because a test may never have initialised the channel.
    if (api.CAN_Close) api.CAN_Close();
    OwnBus::TearDown();
  }

  // The next read that is not "queue empty".
  std::uint32_t NextRead(PeakMsg& msg, PeakTimestamp* time = nullptr) {
    // CAN_ReadEx is used only when a timestamp is wanted. Bus-state statuses are not kQueueEmpty,
    // so they come back as they are, which BusStateIsReportedOncePerChange relies on.
    return ReadWithin([&] { return time ? api.CAN_ReadEx(&msg, time) : api.CAN_Read(&msg); }, peak::kQueueEmpty);
  }

  std::unique_ptr<os::DynamicLibrary> library_;
  peak::Api api;
};

TEST_F(PeakStandIn, TimingWordsSetTheBitRateOnTheWire) {
  // Each timing word is paired with the rate the peer listens at. CAN_Init is repeated on the open
  // channel without closing it in between.
  const std::pair<std::uint16_t, std::uint32_t> cases[] = {
      {0x532F, 20000},  {0x472F, 50000},  {0x432F, 100000}, {0x031C, 125000},
      {0x011C, 250000}, {0x001C, 500000}, {0x0016, 800000}, {0x0014, 1000000}};
  for (auto [word, rate] : cases) {
    SCOPED_TRACE(word);
    auto peer = Peer(rate);
    // Again on the open channel: the live channel changes its rate.
    ASSERT_EQ(api.CAN_Init(word, peak::kInitStandard), peak::kOk);
    PeakMsg msg{0x321, peak::kMsgStandard, 1, {0x55}};
    ASSERT_EQ(api.CAN_Write(&msg), peak::kOk);
    auto frame = NextData(*peer);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id, 0x321u);
  }
  // Words no controller can run, and a message type that is not a choice.
  EXPECT_EQ(api.CAN_Init(0x0000, peak::kInitStandard), peak::kIllParamValue);
  EXPECT_EQ(api.CAN_Init(0x0001, peak::kInitStandard), peak::kIllParamValue);
  EXPECT_EQ(api.CAN_Init(0x001C, 2), peak::kIllParamValue);
}

TEST_F(PeakStandIn, AcceptanceFilterRanges) {
  auto peer = Peer(500000);
  ASSERT_EQ(api.CAN_Init(0x001C, peak::kInitExtended), peak::kOk);
  // Freshly initialised: everything passes.
  ASSERT_TRUE(peer->Send(Data(0x123, 1)));
  PeakMsg msg{};
  ASSERT_EQ(NextRead(msg), peak::kOk);
  EXPECT_EQ(msg.id, 0x123u);

  ASSERT_EQ(api.CAN_ResetFilter(), peak::kOk);
  // Bounds are inclusive, and each range applies only to its own id type. 0x5FF passes, 0x581
  // passes as standard but not as extended, 0x1500 passes as extended, and 0x100 and 0x600 are
  // dropped.
  ASSERT_EQ(api.CAN_MsgFilter(0x580, 0x5FF, peak::kMsgStandard), peak::kOk);
  ASSERT_EQ(api.CAN_MsgFilter(0x1000, 0x1FFF, peak::kMsgExtended), peak::kOk);
  const std::pair<std::uint32_t, std::uint8_t> sent[] = {
      {0x100, 0}, {0x581, 0}, {0x581, canbus::BusFrame::Extended}, {0x1500, canbus::BusFrame::Extended},
      {0x600, 0}, {0x5FF, 0}};
  for (auto [id, flags] : sent) ASSERT_TRUE(peer->Send(Data(id, 2, flags)));
  const std::pair<std::uint32_t, std::uint8_t> expected[] = {
      {0x581, peak::kMsgStandard}, {0x1500, peak::kMsgExtended}, {0x5FF, peak::kMsgStandard}};
  for (auto [id, type] : expected) {
    ASSERT_EQ(NextRead(msg), peak::kOk);
    EXPECT_EQ(msg.id, id);
    EXPECT_EQ(msg.msgType, type);
  }
  // Every frame sent is accounted for, so the queue is empty at once: rejected frames are never
  // queued.
  EXPECT_EQ(api.CAN_Read(&msg), peak::kQueueEmpty);

  // The first range after an init replaces the open filter.
  ASSERT_EQ(api.CAN_Init(0x001C, peak::kInitExtended), peak::kOk);
  ASSERT_EQ(api.CAN_MsgFilter(0x7E8, 0x7E8, peak::kMsgStandard), peak::kOk);
  // 0x7E0 is sent first but lies outside the new range, so the first read returns 0x7E8.
  ASSERT_TRUE(peer->Send(Data(0x7E0, 1)));
  ASSERT_TRUE(peer->Send(Data(0x7E8, 1)));
  ASSERT_EQ(NextRead(msg), peak::kOk);
  EXPECT_EQ(msg.id, 0x7E8u);
  // Ranges are checked.
  EXPECT_EQ(api.CAN_MsgFilter(0x10, 0x0F, peak::kMsgStandard), peak::kIllParamValue);
  // 0x800 lies beyond the standard id range, and the call above has a low bound above its high
  // bound.
  EXPECT_EQ(api.CAN_MsgFilter(0, 0x800, peak::kMsgStandard), peak::kIllParamValue);
}

TEST_F(PeakStandIn, StandardOnlyChannel) {
  auto peer = Peer(250000);
  ASSERT_EQ(api.CAN_Init(0x011C, peak::kInitStandard), peak::kOk);
  // On a standard-only channel an extended write is a type error. A length of 9 and an id of 0x800
  // are value errors.
  PeakMsg extended{0x1ABCDE, peak::kMsgExtended, 0, {}};
  EXPECT_EQ(api.CAN_Write(&extended), peak::kIllParamType);
  PeakMsg tooLong{0x100, peak::kMsgStandard, 9, {}};
  EXPECT_EQ(api.CAN_Write(&tooLong), peak::kIllParamValue);
  PeakMsg wideStandard{0x800, peak::kMsgStandard, 0, {}};
  EXPECT_EQ(api.CAN_Write(&wideStandard), peak::kIllParamValue);
  ASSERT_TRUE(peer->Send(Data(0x1ABCDE, 1, canbus::BusFrame::Extended)));
  ASSERT_TRUE(peer->Send(Data(0x7FF, 1, canbus::BusFrame::Remote)));
  PeakMsg msg{};
  // The peer's extended frame is never received, so the first read returns the remote frame.
  ASSERT_EQ(NextRead(msg), peak::kOk);
  EXPECT_EQ(msg.id, 0x7FFu);
  EXPECT_EQ(msg.msgType, peak::kMsgRemote);
}

TEST_F(PeakStandIn, BusStateIsReportedOncePerChange) {
  auto peer = Peer(500000);
  ASSERT_EQ(api.CAN_Init(0x001C, peak::kInitStandard), peak::kOk);
  using S = canbus::BusFrame;
  const S::State states[] = {S::Warning, S::Warning, S::BusOff, S::Active, S::Active, S::Passive};
  for (S::State state : states) canbus::faults::SetBusState(bus_, 500000, state);
  canbus::faults::InjectErrorFrame(bus_, 500000);
  ASSERT_TRUE(peer->Send(Data(0x181, 1)));
  std::vector<std::uint32_t> results;
  PeakMsg msg{};
  PeakTimestamp time{};
  // Reads until the first status that is not a bus state. The expected list ends with kOk for the
  // 0x181 frame, whose id is checked afterwards.
  for (;;) {
    const std::uint32_t r = NextRead(msg, &time);
    results.push_back(r);
    if (r != peak::kBusLight && r != peak::kBusHeavy && r != peak::kBusOff) break;
  }
  const std::vector<std::uint32_t> expected = {peak::kBusLight, peak::kBusOff, peak::kBusHeavy, peak::kBusLight,
                                               peak::kOk};
  EXPECT_EQ(results, expected);
  EXPECT_EQ(msg.id, 0x181u);
  // CAN_Status reports kBusHeavy while the last state set, Passive, still holds.
  EXPECT_EQ(api.CAN_Status(), peak::kBusHeavy);
  canbus::faults::SetBusState(bus_, 500000, S::Active);
  // Polls while the status still reads kBusHeavy, because the change takes time to reach the
  // library.
  EXPECT_EQ(ReadWithin([&] { return api.CAN_Status(); }, peak::kBusHeavy), peak::kOk);
}

TEST_F(PeakStandIn, BusOffRefusesToSend) {
  ASSERT_EQ(api.CAN_Init(0x001C, peak::kInitStandard), peak::kOk);
  canbus::faults::SetBusState(bus_, 500000, canbus::BusFrame::BusOff);
  // Polls until the status leaves kOk. A bus-off channel then refuses the write with kBusOff.
  ASSERT_EQ(ReadWithin([&] { return api.CAN_Status(); }, peak::kOk), peak::kBusOff);
  PeakMsg msg{0x100, peak::kMsgStandard, 1, {1}};
  EXPECT_EQ(api.CAN_Write(&msg), peak::kBusOff);
}

TEST_F(PeakStandIn, LostFramesAreReportedOnce) {
  Control("peak.rxqueue=4\n");
  ASSERT_EQ(api.CAN_Init(0x0014, peak::kInitStandard), peak::kOk);
  auto peer = Peer(1000000);
  auto witness = Peer(1000000);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(peer->Send(Data(0x200 + i, 8)));
  // Once a second listener heard them all, the stand-in has seen them too.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(NextData(*witness));
  int frames = 0;
  int overruns = 0;
  PeakMsg msg{};
  // Reads without waiting until kQueueEmpty. All the losses are expected to show as a single
  // kQueueOverrun status, and any other status fails the test.
  for (std::uint32_t r = api.CAN_Read(&msg); r != peak::kQueueEmpty; r = api.CAN_Read(&msg)) {
    if (r == peak::kOk) ++frames;
    else if (r == peak::kQueueOverrun) ++overruns;
    else ADD_FAILURE() << r;
  }
  EXPECT_EQ(overruns, 1);
  // How many frames survive is not fixed, only that some were kept and some were lost.
  EXPECT_GE(frames, 1);
  EXPECT_LT(frames, 12);
}

TEST_F(PeakStandIn, ResetClientEmptiesTheQueue) {
  auto peer = Peer(500000);
  auto witness = Peer(500000);
  ASSERT_EQ(api.CAN_Init(0x001C, peak::kInitStandard), peak::kOk);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer->Send(Data(0x300 + i, 1)));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(NextData(*witness));
  // The witness shows that three frames were queued, so an empty queue after the reset proves they
  // were dropped.
  ASSERT_EQ(api.CAN_ResetClient(), peak::kOk);
  PeakMsg msg{};
  EXPECT_EQ(api.CAN_Read(&msg), peak::kQueueEmpty);
}

TEST_F(PeakStandIn, TimeStampsOfReceivedFrames) {
  auto peer = Peer(125000);
  ASSERT_EQ(api.CAN_Init(0x031C, peak::kInitStandard), peak::kOk);
  ASSERT_TRUE(peer->Send(Data(0x100, 8)));
  ASSERT_TRUE(peer->Send(Data(0x101, 8)));
  PeakMsg msg{};
  PeakTimestamp first{}, second{};
  ASSERT_EQ(NextRead(msg, &first), peak::kOk);
  ASSERT_EQ(NextRead(msg, &second), peak::kOk);
  // micros is the part below one millisecond, as the sums below combine it with millis.
  EXPECT_LT(first.micros, 1000);
  // Two 8-byte frames at 125 kbit/s are at least ~0.9 ms apart on the wire.
  const double a = first.millis * 1000.0 + first.micros;
  const double b = second.millis * 1000.0 + second.micros;
  // 800 µs leaves a margin under the roughly 0.9 ms the two frames need.
  EXPECT_GE(b - a, 800.0);
}

TEST_F(PeakStandIn, ClosedChannelAndHardwareSettings) {
  PeakMsg msg{0x100, peak::kMsgStandard, 0, {}};
  EXPECT_EQ(api.CAN_Write(&msg), peak::kIllHardware);
  EXPECT_EQ(api.CAN_Read(&msg), peak::kIllHardware);
  EXPECT_EQ(api.CAN_Close(), peak::kIllHardware);
  EXPECT_EQ(api.CAN_ResetFilter(), peak::kIllHardware);

  Control("peak.present=0\n");
  // With no device present, both initialisation and CAN_SpecialFunktion return kRegTest.
  EXPECT_EQ(api.CAN_Init(0x001C, peak::kInitStandard), peak::kRegTest);
  EXPECT_EQ(api.CAN_SpecialFunktion(0, 0), peak::kRegTest);
  Control("peak.version=9.8.7\n");
  // CAN_SpecialFunktion succeeds again, so the later control text no longer carries
  // peak.present=0.
  EXPECT_EQ(api.CAN_SpecialFunktion(0, 0), peak::kOk);
  EXPECT_EQ(api.CAN_SpecialFunktion(7, 1), peak::kIllParamValue);
  char text[6];
  // Six bytes hold the five characters of 9.8.7 and the terminating null.
  ASSERT_EQ(api.CAN_DLLVersionInfo(text, sizeof text), peak::kOk);
  EXPECT_STREQ(text, "9.8.7");
  char shortText[4];
  ASSERT_EQ(api.CAN_VersionInfo(shortText, sizeof shortText), peak::kOk);
  // A four-byte buffer gets three characters and the terminating null.
  EXPECT_STREQ(shortText, "PCA");
  EXPECT_EQ(api.CAN_VersionInfo(nullptr, 10), peak::kIllParamValue);
}

TEST_F(PeakStandIn, InjectedFailureHitsTheChosenCall) {
  ASSERT_EQ(api.CAN_Init(0x001C, peak::kInitStandard), peak::kOk);
  Control("peak.fail.CAN_Write=128@2\n");
  PeakMsg msg{0x100, peak::kMsgStandard, 0, {}};
  EXPECT_EQ(api.CAN_Write(&msg), peak::kOk);
  // 128@2 makes only the second CAN_Write fail, read back as kTxQueueFull. The third write
  // succeeds.
  EXPECT_EQ(api.CAN_Write(&msg), peak::kTxQueueFull);
  EXPECT_EQ(api.CAN_Write(&msg), peak::kOk);
}

}  // namespace
