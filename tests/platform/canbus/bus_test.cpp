// The virtual bus within one process: delivery, bit rates, queues, events,
// faults, pacing, bus names and the SocketCAN error path.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "bus_fixture.h"

namespace test {
namespace {

using canbus::BusFrame;
using canbus::ReceiveResult;

// A standard frame with no data counts 47 bits and each data byte adds 8, so 3 bytes give 71 and 8
// give 111; an extended identifier adds 20, giving 67 and 131.
TEST(FrameBits, CountsHeaderDataAndInterframeSpace) {
  struct Case {
    std::uint8_t flags;
    std::uint8_t length;
    int bits;
  };
  const Case cases[] = {
      {0, 0, 47},  {0, 8, 111}, {0, 3, 71},
      {BusFrame::Extended, 0, 67}, {BusFrame::Extended, 8, 131},
      {BusFrame::Remote, 8, 47},  // a remote frame carries no data bytes
      {BusFrame::Extended | BusFrame::Remote, 4, 67},
      {0, 15, 111},  // a length beyond 8 is 8 on the wire
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canbus::FrameBits(DataFrame(1, c.length, c.flags)), c.bits)
        << "flags " << int(c.flags) << " length " << int(c.length);
  }
  BusFrame event;
  event.kind = BusFrame::BusState;
  // A bus state event takes no wire time.
  EXPECT_EQ(canbus::FrameBits(event), 0);
}

TEST_F(BusTest, EveryOtherEndpointGetsEveryFrameInOrder) {
  auto a = Open(), b = Open(), c = Open();
  for (std::uint32_t i = 0; i < 300; ++i) ASSERT_TRUE(a->Send(DataFrame(i, 8, 0, static_cast<std::uint8_t>(i))));
  for (auto* receiver : {b.get(), c.get()}) {
    std::int64_t lastTime = 0;
    for (std::uint32_t i = 0; i < 300; ++i) {
      const BusFrame frame = Next(*receiver);
      ASSERT_EQ(frame.kind, BusFrame::Data);
      ASSERT_EQ(frame.id, i);
      ASSERT_EQ(frame.length, 8);
      ASSERT_EQ(frame.data[7], static_cast<std::uint8_t>(i + 7));
      ASSERT_EQ(frame.flags, 0);
      // Each receiver's timestamps strictly increase: frames leave the wire one at a time.
      ASSERT_GT(frame.timeNs, lastTime);
      lastTime = frame.timeNs;
    }
    // 300 frames fit the default receive depth of 4096, so none is lost.
    EXPECT_EQ(receiver->TakeOverruns(), 0u);
  }
  EXPECT_TRUE(Silent(*a)) << "a sender does not hear itself unless it asks";
}

TEST_F(BusTest, FramesFromSeveralSendersKeepEachSendersOrder) {
  auto a = Open(), b = Open(), listener = Open();
  for (std::uint32_t i = 0; i < 100; ++i) {
    ASSERT_TRUE(a->Send(DataFrame(0x100 + i)));
    ASSERT_TRUE(b->Send(DataFrame(0x200 + i)));
  }
  std::uint32_t nextA = 0x100, nextB = 0x200;
  for (int i = 0; i < 200; ++i) {
    const BusFrame frame = Next(*listener);
    // The two senders' frames may interleave in any way; only each sender's own sequence is fixed,
    // and the identifier range tells them apart.
    if (frame.id < 0x200) {
      ASSERT_EQ(frame.id, nextA++);
    } else {
      ASSERT_EQ(frame.id, nextB++);
    }
  }
  // Each also hears the other, and only the other.
  EXPECT_EQ(Next(*a).id, 0x200u);
  EXPECT_EQ(Next(*b).id, 0x100u);
}

TEST_F(BusTest, FlagsIdentifiersAndLengthsCrossTheWire) {
  auto a = Open(), b = Open();
  struct Case {
    BusFrame sent;
    std::uint32_t id;
    std::uint8_t flags;
    std::uint8_t length;
  };
  const Case cases[] = {
      {DataFrame(0x7FF, 8), 0x7FF, 0, 8},
      {DataFrame(0x1FFFFFFF, 2, BusFrame::Extended), 0x1FFFFFFF, BusFrame::Extended, 2},
      {DataFrame(0x123, 4, BusFrame::Remote), 0x123, BusFrame::Remote, 4},
      {DataFrame(0x18FF0001, 0, BusFrame::Extended | BusFrame::Remote), 0x18FF0001,
       BusFrame::Extended | BusFrame::Remote, 0},
      {DataFrame(0x801, 1), 0x001, 0, 1},                     // 11 bits on the wire
      {DataFrame(0x10, 12), 0x10, 0, 8},                      // at most 8 bytes
      {DataFrame(0x11, 1, BusFrame::Own), 0x11, 0, 1},        // a sender cannot forge Own
  };
  // All are sent first, then read back in the same order.
  for (const Case& c : cases) ASSERT_TRUE(a->Send(c.sent));
  for (const Case& c : cases) {
    const BusFrame frame = Next(*b);
    EXPECT_EQ(frame.id, c.id);
    EXPECT_EQ(frame.flags, c.flags) << std::hex << c.id;
    EXPECT_EQ(frame.length, c.length) << std::hex << c.id;
    EXPECT_EQ(frame.kind, BusFrame::Data);
  }
}

TEST_F(BusTest, ReceiveOwnGivesOwnFramesBackFlaggedOnceOnTheWire) {
  // Only a asks for its own frames; both run at 125000 bit/s.
  auto a = Open(125000, 4096, true), b = Open(125000);
  ASSERT_TRUE(a->Send(DataFrame(0x42)));
  ASSERT_TRUE(a->Send(DataFrame(0x43, 1, BusFrame::Extended)));
  const BusFrame heard = Next(*b);
  const BusFrame own = Next(*a);
  EXPECT_EQ(own.id, 0x42u);
  EXPECT_EQ(own.flags, BusFrame::Own);
  EXPECT_EQ(own.timeNs, heard.timeNs) << "both see the same moment the frame left the wire";
  EXPECT_EQ(heard.flags, 0);
  EXPECT_EQ(Next(*a).flags, BusFrame::Own | BusFrame::Extended);
  EXPECT_GE(SteadyNowNs(), own.timeNs) << "never before its wire end";
}

TEST_F(BusTest, EndpointsAtDifferentBitRatesDoNotHearEachOther) {
  // Four endpoints on one bus name, two per rate: the rate splits them into two groups that never
  // meet.
  auto fast = Open(500000), fastListener = Open(500000), slow = Open(250000), slowListener = Open(250000);
  ASSERT_TRUE(fast->Send(DataFrame(1)));
  ASSERT_TRUE(slow->Send(DataFrame(2)));
  EXPECT_EQ(Next(*fastListener).id, 1u);
  EXPECT_EQ(Next(*slowListener).id, 2u);
  // Both frames are off the wire now.
  EXPECT_TRUE(Silent(*fast));
  EXPECT_TRUE(Silent(*slow));
  EXPECT_TRUE(Silent(*fastListener));
  EXPECT_TRUE(Silent(*slowListener));
}

TEST_F(BusTest, ALiveBitRateChangeMovesTheEndpointToTheOtherNodes) {
  auto node = Open(500000), moving = Open(250000), witness = Open(500000);
  ASSERT_TRUE(node->Send(DataFrame(1)));
  EXPECT_EQ(Next(*witness).id, 1u);
  EXPECT_TRUE(Silent(*moving));

  ASSERT_TRUE(moving->SetBitRate(500000));
  EXPECT_EQ(moving->BitRate(), 500000u);
  EXPECT_TRUE(Silent(*moving)) << "what went before the change is not heard";
  ASSERT_TRUE(node->Send(DataFrame(2)));
  ASSERT_TRUE(moving->Send(DataFrame(3)));
  EXPECT_EQ(Next(*moving).id, 2u);
  EXPECT_EQ(Next(*node).id, 3u);
  EXPECT_EQ(moving->TakeOverruns(), 0u);

  // A zero rate is refused and leaves the rate as it was.
  EXPECT_FALSE(moving->SetBitRate(0));
  EXPECT_EQ(moving->BitRate(), 500000u);
}

TEST_F(BusTest, AFullReceiveQueueCountsOverruns) {
  // A receive depth of 8 keeps frames 0 to 7 of the 20 and counts the other 12 as overruns.
  auto sender = Open(1000000), small = Open(1000000, 8), witness = Open(1000000);
  for (std::uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(sender->Send(DataFrame(i)));
  for (int i = 0; i < 20; ++i) Next(*witness);  // all 20 are off the wire now

  EXPECT_EQ(small->Pending(), 8u);
  EXPECT_EQ(small->TakeOverruns(), 12u);
  EXPECT_EQ(small->TakeOverruns(), 0u) << "taking resets the count";
  for (std::uint32_t i = 0; i < 8; ++i) {
    const BusFrame kept = Next(*small);
    EXPECT_EQ(kept.id, i) << "the queue keeps the oldest frames";
    EXPECT_EQ(kept.flags, 0) << "they came before the loss";
  }
  EXPECT_TRUE(Silent(*small));

  ASSERT_TRUE(sender->Send(DataFrame(99)));
  ASSERT_TRUE(sender->Send(DataFrame(100)));
  const BusFrame after = Next(*small);
  EXPECT_EQ(after.id, 99u) << "room again after reading";
  EXPECT_EQ(after.flags, BusFrame::AfterLoss) << "the first frame after the lost ones says so";
  EXPECT_EQ(Next(*small).flags, 0) << "once";
  EXPECT_EQ(small->TakeOverruns(), 0u);
  EXPECT_EQ(witness->TakeOverruns(), 0u);
}

TEST_F(BusTest, AReaderOverrunByTheSharedRingCountsOnlyItsOwnRate) {
  // Far more frames than the shared ring holds, at a rate fast enough that
  // they are all on the wire at once.
  constexpr std::uint32_t kRate = 4'000'000'000u;
  constexpr std::uint32_t kFrames = 70000;
  auto sender = Open(kRate), slowReader = Open(kRate, 1000), quietRate = Open(125000);
  // 1 << 17 is 131072, room for all 70000 frames.
  auto witness = Open(kRate, 1u << 17);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    while (!sender->Send(DataFrame(i & 0x7FF))) std::this_thread::yield();
    if (i % 1000 == 999) witness->Pending();  // keeps up with the ring
  }
  // Identifiers wrap at 11 bits, hence i & 0x7FF.
  for (std::uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(Next(*witness).id, i & 0x7FF);
  EXPECT_EQ(witness->TakeOverruns(), 0u);

  EXPECT_EQ(slowReader->Pending(), 1000u);
  // The reader with room for 1000 keeps 1000 and counts 70000 - 1000 = 69000 overruns.
  EXPECT_EQ(slowReader->TakeOverruns(), kFrames - 1000);
  EXPECT_EQ(quietRate->TakeOverruns(), 0u) << "traffic at another rate is no loss";
  EXPECT_TRUE(Silent(*quietRate));
}

TEST_F(BusTest, ErrorFramesReachEndpointsAtThatRateThatWantThem) {
  // refuses is opened with errorFrames false.
  auto wants = Open(250000), refuses = Open(250000, 4096, false, false), otherRate = Open(500000);
  canbus::faults::InjectErrorFrame(bus_, 250000);
  const BusFrame event = Next(*wants);
  EXPECT_EQ(event.kind, BusFrame::ErrorFrame);
  // A data frame behind it proves the others had their chance.
  auto sender250 = Open(250000), sender500 = Open(500000);
  ASSERT_TRUE(sender250->Send(DataFrame(7)));
  ASSERT_TRUE(sender500->Send(DataFrame(8)));
  // Each of these gets the data frame first, so no error frame was queued ahead of it.
  EXPECT_EQ(Next(*refuses).id, 7u);
  EXPECT_EQ(Next(*otherRate).id, 8u);
  EXPECT_EQ(Next(*wants).id, 7u);
}

TEST_F(BusTest, BusOffRefusesSendingUntilActiveAgain) {
  auto node = Open(250000), peer = Open(250000), otherRate = Open(500000);
  // The state applies per rate: both endpoints at 250000 go bus-off at once, while the one at
  // 500000 stays active and can still send.
  canbus::faults::SetBusState(bus_, 250000, BusFrame::BusOff);
  EXPECT_EQ(node->State(), BusFrame::BusOff);
  EXPECT_EQ(peer->State(), BusFrame::BusOff);
  EXPECT_EQ(otherRate->State(), BusFrame::Active);
  EXPECT_FALSE(node->Send(DataFrame(1)));
  EXPECT_TRUE(otherRate->Send(DataFrame(1)));

  BusFrame event = Next(*node);
  EXPECT_EQ(event.kind, BusFrame::BusState);
  EXPECT_EQ(event.state, BusFrame::BusOff);

  // Each later state is reported at once by State() and also as an event in the queue.
  for (auto state : {BusFrame::Warning, BusFrame::Passive, BusFrame::Active}) {
    canbus::faults::SetBusState(bus_, 250000, state);
    EXPECT_EQ(node->State(), state);
    event = Next(*node);
    EXPECT_EQ(event.kind, BusFrame::BusState);
    EXPECT_EQ(event.state, state);
  }
  ASSERT_TRUE(node->Send(DataFrame(2)));
  EXPECT_EQ(Next(*peer).kind, BusFrame::BusState);  // the peer got the same events
}

TEST_F(BusTest, DroppedFramesReachNobodyAndAreNoOverrun) {
  auto sender = Open(500000, 4096, true), listener = Open();
  // The next two frames from anyone are dropped: 1 and 2 reach neither the listener nor the
  // sender's own echo.
  canbus::faults::DropNext(bus_, 2);
  for (std::uint32_t i = 1; i <= 5; ++i) ASSERT_TRUE(sender->Send(DataFrame(i)));
  for (std::uint32_t id : {3u, 4u, 5u}) {
    EXPECT_EQ(Next(*listener).id, id);
    EXPECT_EQ(Next(*sender).id, id);
  }
  EXPECT_EQ(listener->TakeOverruns(), 0u);
}

TEST_F(BusTest, FramesTakeTheirBitTimeOnTheWire) {
  constexpr int kFrames = 40;
  constexpr std::uint32_t kRate = 125000;
  // At 125000 bit/s a bit takes 8000 ns; a sends 8-byte standard frames of 111 bits, b empty
  // extended ones of 67.
  auto a = Open(kRate), b = Open(kRate), listener = Open(kRate);
  const std::int64_t bitTimeNs = 1'000'000'000 / kRate;
  // Two senders share one wire: no two frames overlap.
  for (int i = 0; i < kFrames / 2; ++i) {
    ASSERT_TRUE(a->Send(DataFrame(1, 8)));
    ASSERT_TRUE(b->Send(DataFrame(2, 0, BusFrame::Extended)));
  }
  std::vector<BusFrame> frames;
  for (int i = 0; i < kFrames; ++i) frames.push_back(Next(*listener));
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const std::int64_t gap = frames[i].timeNs - frames[i - 1].timeNs;
    // A timestamp marks when a frame left the wire, so consecutive ones lie at least the later
    // frame's length apart.
    EXPECT_GE(gap, canbus::FrameBits(frames[i]) * bitTimeNs) << "frame " << i;
  }
  // 20 pairs of 111 + 67 bits, less the first frame's own time since the span starts at its end;
  // 111 is the larger, so the bound holds whichever went first: (20 x 178 - 111) x 8000 ns = 27
  // 592 000 ns.
  const std::int64_t expectedSpan = (kFrames / 2) * (111 + 67) * bitTimeNs - 111 * bitTimeNs;
  EXPECT_GE(frames.back().timeNs - frames.front().timeNs, expectedSpan);
}

TEST_F(BusTest, BusLoadIsTheShareOfWireTimeInTheLastSecond) {
  constexpr std::uint32_t kRate = 20000;  // 5.55 ms per frame
  auto sender = Open(kRate), listener = Open(kRate), otherRate = Open(500000);
  EXPECT_EQ(listener->BusLoadPercent(), 0);
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(sender->Send(DataFrame(1)));
  // The wire has been busy without a pause for more than a second once 200
  // frames have arrived.
  for (int i = 0; i < 200; ++i) Next(*listener);
  // 200 frames at 5.55 ms are 1.11 s of unbroken wire time; the 80 % floor leaves room for timing
  // slack.
  EXPECT_GE(listener->BusLoadPercent(), 80);
  EXPECT_LE(listener->BusLoadPercent(), 100);
  // Wire time at 20000 bit/s adds nothing to the load seen at 500000.
  EXPECT_EQ(otherRate->BusLoadPercent(), 0);
}

TEST_F(BusTest, SendingNeverBlocksAndRefusesAFullTransmitQueue) {
  canbus::EndpointOptions options;
  options.bus = bus_;
  options.bitRate = 1;  // 111 s per frame: nothing leaves the wire during the test
  options.transmitDepth = 4;
  auto slow = canbus::Endpoint::Open(options);
  ASSERT_TRUE(slow);
  // Four queued frames fill the queue; the fifth and sixth are refused, and Send returns at once
  // either way.
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(slow->Send(DataFrame(i)));
  EXPECT_FALSE(slow->Send(DataFrame(4)));
  EXPECT_FALSE(slow->Send(DataFrame(5))) << "still full";

  // A frame that left the wire makes room for the next one.
  options.bitRate = 1000000;
  options.transmitDepth = 1;
  // Hearing its own frame back shows when it left the wire and freed the single slot.
  options.receiveOwn = true;
  auto fast = canbus::Endpoint::Open(options);
  ASSERT_TRUE(fast);
  ASSERT_TRUE(fast->Send(DataFrame(6)));
  EXPECT_EQ(Next(*fast).id, 6u);  // back from the wire
  EXPECT_TRUE(fast->Send(DataFrame(7)));
}

TEST_F(BusTest, FramesStillOnTheirWayAreNeverOverwritten) {
  // Minutes of frames queued at once fill the bus's shared buffer: sending
  // stops there instead of overwriting what nobody could read yet.
  canbus::EndpointOptions options;
  options.bus = bus_;
  // At 10000 bit/s a 4-byte standard frame of 79 bits takes 7.9 ms, so 60000 of them are about 474
  // s of traffic.
  options.bitRate = 10000;
  options.transmitDepth = std::size_t{1} << 20;
  auto sender = canbus::Endpoint::Open(options);
  auto listener = Open(10000);
  ASSERT_TRUE(sender && listener);
  // Each frame carries its ordinal in its first four bytes; the loop stops at the first refusal or
  // at 1 << 20.
  std::uint32_t accepted = 0;
  for (;; ++accepted) {
    BusFrame frame = DataFrame(1, 4);
    std::memcpy(frame.data, &accepted, 4);
    if (accepted == (1u << 20) || !sender->Send(frame)) break;
    if (accepted % 1000 == 0) listener->Pending();  // keeps up with what arrived
  }
  // At least 60000 accepted but fewer than 1 << 20: the refusal, not the cap, ended the loop.
  EXPECT_GE(accepted, 60000u);
  EXPECT_LT(accepted, 1u << 20);
  // The listener goes on with the early frames, one after the other.
  std::uint32_t first = 0;
  std::memcpy(&first, Next(*listener).data, 4);
  // The listener's first frame is among the earliest, and the next two follow it without a gap, so
  // nothing ahead of them was overwritten.
  EXPECT_LT(first, 1000u);
  for (std::uint32_t expected = first + 1; expected < first + 3; ++expected) {
    std::uint32_t counter = 0;
    std::memcpy(&counter, Next(*listener).data, 4);
    EXPECT_EQ(counter, expected);
  }
}

TEST_F(BusTest, ReceiveWaitsForAFrameFromAnotherThread) {
  auto a = Open(), b = Open();
  std::thread sender([&] {
    // The sender waits until the census shows b blocked in Receive, so the frame wakes a wait
    // already begun.
    Eventually([&] { return canbus::vbus::TakeCensus(name_).waiters == 1; });
    a->Send(DataFrame(0x55));
  });
  BusFrame frame;
  // The longest wait there is: it still ends when the frame comes.
  EXPECT_EQ(b->Receive(frame, std::chrono::nanoseconds::max()), ReceiveResult::Frame);
  sender.join();
  EXPECT_EQ(frame.id, 0x55u);
}

TEST_F(BusTest, CloseEndsAWaitingReceive) {
  auto a = Open(), stays = Open();
  ReceiveResult result = ReceiveResult::Frame;
  std::thread receiver([&] {
    BusFrame frame;
    result = a->Receive(frame, 60s);
  });
  // Close is called only once the receiver is waiting.
  EXPECT_TRUE(Eventually([&] { return canbus::vbus::TakeCensus(name_).waiters == 1; }));
  a->Close();
  receiver.join();
  EXPECT_EQ(result, ReceiveResult::Closed);
  EXPECT_EQ(canbus::vbus::TakeCensus(name_).waiters, 0);
  // Only stays is left on the bus; after Close, receiving, sending and changing the rate are all
  // refused.
  EXPECT_EQ(Endpoints(), 1);
  BusFrame frame;
  EXPECT_EQ(a->Receive(frame, 0ns), ReceiveResult::Closed);
  EXPECT_FALSE(a->Send(DataFrame(1)));
  EXPECT_FALSE(a->SetBitRate(250000));
}

TEST_F(BusTest, TheLastEndpointToCloseRemovesTheBus) {
  auto a = Open(), b = Open();
  EXPECT_EQ(Endpoints(), 2);
  a.reset();
  EXPECT_EQ(Endpoints(), 1);
  b->Close();
  // -1 once the bus is gone, after which RemoveSegment finds nothing to remove.
  EXPECT_EQ(Endpoints(), -1);
  EXPECT_FALSE(canbus::vbus::RemoveSegment(name_)) << "nothing left behind";
  // The name works again afterwards.
  auto c = Open(), d = Open();
  ASSERT_TRUE(c->Send(DataFrame(9)));
  EXPECT_EQ(Next(*d).id, 9u);
}

TEST_F(BusTest, EndpointsOpenedInParallelShareOneBus) {
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<canbus::Endpoint>> endpoints(kThreads);
  std::vector<std::thread> openers;
  // Eight threads open at once; every endpoint must land on the same bus and hear endpoint 0.
  for (int i = 0; i < kThreads; ++i) openers.emplace_back([&, i] { endpoints[i] = Open(); });
  for (auto& opener : openers) opener.join();
  ASSERT_TRUE(endpoints[0]->Send(DataFrame(0x77)));
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(Next(*endpoints[i]).id, 0x77u);
  EXPECT_EQ(Endpoints(), kThreads);
}

TEST(BusNames, DefaultComesFromTheEnvironment) {
  // The variable's value is kept here and restored, or unset again, at the end.
  const char* saved = std::getenv("CORVAN_CANBUS");
  const std::string restore = saved ? saved : "";
  unsetenv("CORVAN_CANBUS");
  EXPECT_EQ(canbus::DefaultBusName(), "vbus:corvan");
  const std::string name = "env-" + std::to_string(getpid());
  setenv("CORVAN_CANBUS", ("vbus:" + name).c_str(), 1);
  EXPECT_EQ(canbus::DefaultBusName(), "vbus:" + name);
  {
    canbus::EndpointOptions byDefault;  // bus "" follows the environment
    canbus::EndpointOptions byName;
    byName.bus = "vbus:" + name;
    auto a = canbus::Endpoint::Open(byDefault), b = canbus::Endpoint::Open(byName);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->Send(DataFrame(3)));
    BusFrame frame;
    ASSERT_EQ(b->Receive(frame, 20s), ReceiveResult::Frame);
    EXPECT_EQ(frame.id, 3u);
  }
  // A plain TEST has no fixture to remove the segment, so it is removed here.
  canbus::vbus::RemoveSegment(name);
  if (saved) setenv("CORVAN_CANBUS", restore.c_str(), 1);
  else unsetenv("CORVAN_CANBUS");
}

TEST(BusNames, UnusableNamesFailWithAReason) {
  // Each name fails to open, and the error text quotes it.
  for (const char* bus : {"can0", "vbus:", "vbus:a/b", "vbus:..", "vbus:x y", "socketcan:", "pcan:1",
                          "socketcan:waytoolonginterfacename"}) {
    canbus::EndpointOptions options;
    options.bus = bus;
    std::string error;
    EXPECT_FALSE(canbus::Endpoint::Open(options, &error)) << bus;
    EXPECT_NE(error.find(bus), std::string::npos) << bus << ": " << error;
  }
  canbus::EndpointOptions zeroRate;
  zeroRate.bus = "vbus:zero-" + std::to_string(getpid());
  zeroRate.bitRate = 0;
  // A bit rate of 0 is refused even on a usable name.
  EXPECT_FALSE(canbus::Endpoint::Open(zeroRate));
}

TEST(SocketCan, WithoutCanSocketsOpenFailsClearly) {
  // If a CAN socket opens, this machine supports them and the failure path cannot be reached.
  const int probe = socket(PF_CAN, SOCK_RAW, 1);
  if (probe >= 0) {
    close(probe);
    GTEST_SKIP() << "this machine has CAN sockets";
  }
  canbus::EndpointOptions options;
  options.bus = "socketcan:can0";
  std::string error;
  EXPECT_FALSE(canbus::Endpoint::Open(options, &error));
  EXPECT_NE(error.find("socketcan:can0"), std::string::npos) << error;
  // The error names both the bus and the missing address family.
  EXPECT_NE(error.find("AF_CAN"), std::string::npos) << error;
  // Faults aim at virtual buses only.
  canbus::faults::DropNext("socketcan:can0", 1);
}

}  // namespace
}  // namespace test
