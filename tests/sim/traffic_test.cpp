/*
 * Tests for the simulator's traffic service, which plays configured frames onto a named private
 * bus while a peer endpoint on the same bus stands in for the listener. Each test builds a
 * TrafficConfig (directly or through ParseTrafficOption), starts a TrafficService on the bus name,
 * gathers what the peer receives with Collect, and reads the service's counters and its recorder
 * of heard frames. The streams test checks counters, identifier kinds and spacing per stream; the
 * single-frame test checks that nothing leaves before a chosen start identifier is heard; the
 * error test counts injected error events; the last test checks which option strings parse.
 */
#include "sim/traffic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/private_bus.h"

namespace {

using namespace std::chrono_literals;

// Everything the peer receives until `done` holds for it or the deadline passes.
std::vector<canbus::BusFrame> Collect(canbus::Endpoint& peer, const std::function<bool(const std::vector<canbus::BusFrame>&)>& done,
                                      std::chrono::milliseconds deadline = 10s) {
  // The predicate is checked before each receive, so collection stops as soon as it holds; if the
  // deadline passes first the caller gets fewer frames and its size assertion fails.
  std::vector<canbus::BusFrame> frames;
  const auto end = std::chrono::steady_clock::now() + deadline;
  canbus::BusFrame frame;
  while (!done(frames) && std::chrono::steady_clock::now() < end)
    if (peer.Receive(frame, 20ms) == canbus::ReceiveResult::Frame) frames.push_back(frame);
  return frames;
}

// Three streams at once: each arrives complete, its counter counting up from 0
// with no gap, with its identifier kind, length and remote flag.
TEST(SimTraffic, StreamsArriveCompleteInCounterOrder) {
  test::PrivateBus bus("simtraffic");
  auto peer = bus.Peer(1000000, 65536);
  sim::TrafficConfig config;
  config.bitRate = 1000000;
  config.streams.push_back({.id = 0x181, .length = 8, .period = 2ms, .count = 20});
  // A stream with no period is a saturating one, sent back to back until its count is reached, as
  // the parsed saturate option later shows with a period of 0.
  config.streams.push_back({.id = 0x18FF0001, .extended = true, .length = 6, .count = 3000});  // saturate
  config.streams.push_back({.id = 0x201, .remote = true, .length = 2, .period = 5ms, .count = 4});
  config.streams.push_back({.id = 0x7FF, .length = 3, .count = 300});  // saturate, a counter cut to 3 bytes
  sim::TrafficService traffic(config);
  std::string error;
  ASSERT_TRUE(traffic.Start(bus.Name(), &error)) << error;
  // All four streams together come to 20 + 3000 + 4 + 300 = 3324 frames.
  const auto frames = Collect(*peer, [](const auto& f) { return f.size() >= 20 + 3000 + 4 + 300; });
  ASSERT_TRUE(traffic.WaitUntilSent(10s));
  traffic.Stop();

  // Grouping by identifier keeps each stream's frames in arrival order, so the i-th frame of a
  // data stream must carry counter i.
  std::map<std::uint32_t, std::vector<canbus::BusFrame>> byId;
  for (const canbus::BusFrame& f : frames) byId[f.id].push_back(f);
  ASSERT_EQ(byId.size(), 4U);
  struct Expect {
    std::uint32_t id;
    std::size_t count;
    std::uint8_t flags;
    std::uint8_t length;
  };
  for (const Expect& e : {Expect{0x181, 20, 0, 8}, Expect{0x18FF0001, 3000, canbus::BusFrame::Extended, 6},
                          Expect{0x201, 4, canbus::BusFrame::Remote, 2}, Expect{0x7FF, 300, 0, 3}}) {
    SCOPED_TRACE(e.id);
    const auto& got = byId[e.id];
    ASSERT_EQ(got.size(), e.count);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].flags & (canbus::BusFrame::Extended | canbus::BusFrame::Remote), e.flags);
      EXPECT_EQ(got[i].length, e.length);
      // Remote frames carry no data bytes, so they have no counter to check.
      if (!(e.flags & canbus::BusFrame::Remote)) {
        // The 0x7FF stream has only 3 data bytes, so its counter is held in 3 bytes; its 300
        // values still fit.
        ASSERT_EQ(sim::StreamCounter(got[i]), i) << "frame " << i;
      }
      if (i > 0) {
        EXPECT_GE(got[i].timeNs, got[i - 1].timeNs);
      }
    }
  }
  // Streams are counted by their position in config.streams: index 1 is the extended saturating
  // stream of 3000 frames.
  EXPECT_EQ(traffic.Sent(1), 3000U);
  // Saturated frames leave the wire back to back: never closer than their bit time.
  const auto& saturated = byId[0x18FF0001];
  const std::int64_t wire = canbus::FrameBits(saturated[0]) * 1000;  // ns at 1 Mbit/s
  // 3000 frames leave 2999 gaps, each at least one frame's bits at 1000 ns per bit; a 100-bit
  // frame would need a span of at least 299,900,000 ns.
  EXPECT_GE(saturated.back().timeNs - saturated.front().timeNs, wire * 2999);
}

// Off until the given frame is heard; single frames then leave at their
// times after it, and the recorder holds what the node heard with bus times.
TEST(SimTraffic, StartsAfterAFrameAndSendsSinglesAtTheirTimes) {
  test::PrivateBus bus("simtraffic");
  auto peer = bus.Peer(500000);
  sim::TrafficConfig config;
  config.startAfterId = 0x100;
  std::string error;
  // The singles are given out of time order; they must still arrive sorted by at_ms, 0x300 at 0 ms
  // before 0x301 at 30 ms.
  for (const char* option : {"at_ms=30,id=0x301,len=2,data=0A0B", "at_ms=0,id=0x300,len=1,data=FF"})
    ASSERT_TRUE(sim::ParseTrafficOption("--single", option, config, &error)) << error;
  sim::TrafficService traffic(config);
  ASSERT_TRUE(traffic.Start(bus.Name(), &error)) << error;

  canbus::BusFrame other;
  other.id = 0x101;
  other.length = 1;
  ASSERT_TRUE(peer->Send(other));
  // Waiting until the node has heard 0x101 makes sure Started() is read after that frame was
  // handled, not before it arrived.
  ASSERT_TRUE(traffic.WaitForHeard([](const sim::HeardFrame& h) { return h.frame.id == 0x101; }, 5s));
  EXPECT_FALSE(traffic.Started()) << "another identifier starts nothing";
  EXPECT_EQ(traffic.SinglesSent(), 0U);

  canbus::BusFrame start;
  start.id = 0x100;
  ASSERT_TRUE(peer->Send(start));
  const auto frames = Collect(*peer, [](const auto& f) { return f.size() >= 2; });
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(frames[0].id, 0x300U);
  EXPECT_EQ(frames[0].data[0], 0xFF);
  EXPECT_EQ(frames[1].id, 0x301U);
  EXPECT_EQ(frames[1].data[1], 0x0B);
  const auto heardStart = traffic.WaitForHeard([](const sim::HeardFrame& h) { return h.frame.id == 0x100; }, 1s);
  ASSERT_TRUE(heardStart);
  // The start frame's bus time is the reference for at_ms, so the 30 ms single must come at least
  // 30 ms after it.
  EXPECT_GE(frames[1].timeNs - heardStart->frame.timeNs, std::chrono::nanoseconds(30ms).count())
      << "not before its time";
  const auto heard = traffic.Heard();
  ASSERT_EQ(heard.size(), 2U) << "the node hears the peer, not its own frames";
  EXPECT_LE(heard[0].frame.timeNs, heard[1].frame.timeNs);
  // Heard sequences count from 0, so the second heard frame, the start frame, has sequence 1.
  EXPECT_EQ(heard[1].sequence, 1U);
  traffic.Stop();
}

TEST(SimTraffic, InjectsErrorEventsAtARate) {
  test::PrivateBus bus("simtraffic");
  auto peer = bus.Peer(250000);
  sim::TrafficConfig config;
  config.bitRate = 250000;
  std::string error;
  ASSERT_TRUE(sim::ParseTrafficOption("--errors", "per_s=200,count=3", config, &error)) << error;
  sim::TrafficService traffic(config);
  ASSERT_TRUE(traffic.Start(bus.Name(), &error)) << error;
  const auto events = Collect(*peer, [](const auto& f) { return f.size() >= 3; });
  ASSERT_EQ(events.size(), 3U);
  for (const canbus::BusFrame& e : events) EXPECT_EQ(e.kind, canbus::BusFrame::ErrorFrame);
  // Sequence 2 is the third heard event; waiting for it lets the injected-error count settle
  // before it is read.
  ASSERT_TRUE(traffic.WaitForHeard([](const sim::HeardFrame& h) { return h.sequence == 2; }, 5s));
  EXPECT_EQ(traffic.ErrorsInjected(), 3U);
  traffic.Stop();
}

TEST(SimTraffic, CommandLineOptions) {
  struct Case {
    const char* option;
    const char* value;
    bool ok;
  };
  const Case cases[] = {
      {"--stream", "id=0x181,len=8,period_ms=10", true},
      {"--stream", "id=0x1ABCDEF0,ext,len=8,saturate,count=100", true},
      {"--stream", "id=0x201,rtr,len=0,period_ms=100", true},
      {"--stream", "id=0x800,len=8,saturate", false},  // standard identifiers end at 0x7FF
      {"--stream", "id=0x20000000,ext,saturate", false},
      {"--stream", "id=0x181,len=9,saturate", false},
      {"--stream", "id=0x181,len=8", false},  // neither period nor saturate
      {"--stream", "len=8,saturate", false},
      {"--stream", "id=0x181,saturate,colour=red", false},
      {"--single", "at_ms=500,id=0x300,len=2,data=0102", true},
      {"--single", "at_ms=500,id=0x300,data=010", false},
      {"--single", "at_ms=500,id=0x300,data=010203040506070809", false},
      {"--single", "id=0x300", false},
      {"--errors", "per_s=5", true},
      {"--errors", "per_s=0", false},
      {"--start-after", "0x123", true},
      {"--start-after", "dog", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    sim::TrafficConfig config;
    std::string error;
    EXPECT_EQ(sim::ParseTrafficOption(c.option, c.value, config, &error), c.ok);
    // A refused option must leave a message in error and an accepted one must leave it empty.
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
  sim::TrafficConfig config;
  std::string error;
  ASSERT_TRUE(sim::ParseTrafficOption("--stream", "id=0x1ABCDEF0,ext,len=5,saturate,count=100", config, &error));
  ASSERT_EQ(config.streams.size(), 1U);
  EXPECT_TRUE(config.streams[0].extended);
  // Saturate leaves no period, shown as a count of 0.
  EXPECT_EQ(config.streams[0].period.count(), 0);
  EXPECT_EQ(config.streams[0].count, 100U);
  EXPECT_EQ(config.streams[0].length, 5);
}

}  // namespace
