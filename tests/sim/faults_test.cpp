// Fault switches of the simulated controller: each one as the PC would see it.

#include <gtest/gtest.h>

#include "tests/sim/sim_bench.h"

namespace {

using simtest::Abort;
using simtest::Bytes;
using simtest::SimBench;

const Bytes kRelease = {0x40, 0x70, 0x1F, 0x01, 0, 0, 0, 0};
const Bytes kName = {0x40, 0x01, 0x32, 0x00};

sim::FaultSwitches Fault(const std::string& spec) {
  sim::FaultSwitches faults;
  std::string error;
  EXPECT_TRUE(sim::ParseFault(spec, faults, &error)) << error;
  return faults;
}

// Waits until the node has taken the request (it then has answered it, or not).
void WaitTaken(SimBench& bench, std::uint64_t from, const Bytes& request) {
  ASSERT_TRUE(bench.Sim().WaitForFrame(
      [&](const sim::LoggedFrame& f) {
        return f.direction == sim::LoggedFrame::Received && f.frame.length == request.size() &&
               std::equal(request.begin(), request.end(), f.frame.data);
      },
      std::chrono::seconds(10), from));
}

TEST(SimFaults, SpecsParse) {
  struct Case {
    const char* spec;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{"silent", true},
                                         {"silent=0x3202.2", true},
                                         {"late=250", true},
                                         {"late=0x3201:250", true},
                                         {"late=0x3201:70000", false},
                                         {"abort=0x3201:0x06020000", true},
                                         {"abort=0x3201", false},
                                         {"negative=0x5FED.4", true},
                                         {"negative=0x123456", false},
                                         {"drop_segment=2", true},
                                         {"drop_segment=0", false},
                                         {"twin", true},
                                         {"lose_reply=0x3110.102:4", true},
                                         {"hold_reply=0x3110:1", true},
                                         {"lose_reply=0x3110.102:0", false},
                                         {"hold_reply=4", false},
                                         {"louder", false}}) {
    SCOPED_TRACE(c.spec);
    sim::FaultSwitches faults;
    std::string error;
    EXPECT_EQ(sim::ParseFault(c.spec, faults, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
    }
  }
  const sim::FaultSwitches f = Fault("silent=0x3202.2");
  ASSERT_EQ(f.silentObjects.size(), 1u);
  EXPECT_TRUE(f.silentObjects[0].Matches(0x3202, 2));
  EXPECT_FALSE(f.silentObjects[0].Matches(0x3202, 1));
  EXPECT_FALSE(f.silentObjects[0].Matches(0x3201, 2));
}

TEST(SimFaults, RefusalsOnOneObject) {
  SimBench bench;
  bench.Grant();
  bench.Sim().SetFaults(0, Fault("abort=0x3201:0x06040047"));
  EXPECT_EQ(bench.Ask(kName), Abort(0x3201, 0, 0x06040047));
  EXPECT_EQ(bench.Ask({0x40, 0x02, 0x32, 0x01})->at(0), 0x43);  // other objects answer as before
  bench.Sim().SetFaults(0, Fault("negative=0x3202.2"));
  EXPECT_EQ(bench.Ask({0x40, 0x02, 0x32, 0x02}), (Bytes{0x40, 0x02, 0x32, 0x02, 0, 0, 0, 0}));
  EXPECT_EQ(bench.Ask({0x40, 0x02, 0x32, 0x01})->at(0), 0x43);
  // A refusal of the handshake answer itself.
  bench.Sim().SetFaults(0, Fault("abort=0x3200.1:0x08000022"));
  ASSERT_EQ(bench.Ask({0x40, 0x00, 0x32, 0x00})->at(0), 0x43);
  EXPECT_EQ(bench.Ask({0x22, 0x00, 0x32, 0x01, 0x42, 0x20, 0xA4, 0x65}), Abort(0x3200, 1, 0x08000022));
}

TEST(SimFaults, SilenceOfOneObjectAndOfTheNode) {
  SimBench bench;
  bench.Grant();
  bench.Sim().SetFaults(0, Fault("silent=0x3201"));
  bench.Send(0x601, kName);
  EXPECT_EQ(bench.Ask(kRelease)->at(1), 0x70);  // the first answer is the release's
  // The node logs its answer after putting it on the bus: wait for that entry,
  // or it could land after `from` and look like an answer given in silence.
  ASSERT_TRUE(bench.Sim().WaitForFrame(
      [](const sim::LoggedFrame& f) { return f.direction == sim::LoggedFrame::Sent && f.frame.data[1] == 0x70; },
      std::chrono::seconds(10), 0));

  std::uint64_t from = bench.Sim().NextSequence();
  bench.Sim().SetFaults(0, Fault("silent"));
  bench.Send(0x601, kRelease);
  WaitTaken(bench, from, kRelease);
  bench.Sim().SetFaults(0, {});
  EXPECT_EQ(bench.Ask({0x40, 0x02, 0x32, 0x01})->at(1), 0x02);
  for (const sim::LoggedFrame& f : bench.Sim().FrameLog())
    if (f.sequence >= from && f.direction == sim::LoggedFrame::Sent) {
      EXPECT_NE(f.frame.data[1], 0x70);
    }
}

TEST(SimFaults, LateReplyComesAfterLaterOnes) {
  SimBench bench;
  bench.Grant();
  bench.Sim().SetFaults(0, Fault("late=0x3202.1:800"));
  const auto sent = std::chrono::steady_clock::now();
  bench.Send(0x601, {0x40, 0x02, 0x32, 0x01});
  // Answered at once meanwhile.
  EXPECT_EQ(bench.Ask(kRelease)->at(1), 0x70);
  EXPECT_EQ(bench.Next(0x581), (Bytes{0x43, 0x02, 0x32, 0x01, 48, 0, 0x2C, 0x01}));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(800));
}

// One answer of the object withheld, counted from the switch: the requests
// before and after it are answered as usual.
TEST(SimFaults, OneLostAndOneHeldBackAnswer) {
  SimBench bench;
  bench.Grant();
  const Bytes kCurrent = {0x40, 0x02, 0x32, 0x01};
  const Bytes kCurrentAnswer = {0x43, 0x02, 0x32, 0x01, 48, 0, 0x2C, 0x01};
  sim::FaultSwitches faults = Fault("lose_reply=0x3202.1:2");
  ASSERT_TRUE(sim::ParseFault("hold_reply=0x3202.1:3", faults, nullptr));
  bench.Sim().SetFaults(0, faults);
  EXPECT_EQ(bench.Ask(kName)->at(1), 0x01) << "another object does not count";
  EXPECT_EQ(bench.Ask(kCurrent), kCurrentAnswer);
  bench.Send(0x601, kCurrent);  // the second: lost, so the next answer on the bus is the release's
  EXPECT_EQ(bench.Ask(kRelease)->at(1), 0x70);
  bench.Send(0x601, kCurrent);  // the third: held back
  EXPECT_EQ(bench.Ask(kRelease)->at(1), 0x70);
  EXPECT_EQ(bench.Ask(kCurrent), kCurrentAnswer) << "the fourth is answered";
  EXPECT_EQ(bench.Sim().ReleaseHeldReplies(0), 1u);
  EXPECT_EQ(bench.Next(0x581), kCurrentAnswer) << "the held answer, let go";
  EXPECT_EQ(bench.Sim().ReleaseHeldReplies(0), 0u);
}

TEST(SimFaults, DroppedSegment) {
  SimBench bench;
  bench.Grant();
  bench.Sim().SetFaults(0, Fault("drop_segment=0x3201:2"));
  EXPECT_EQ(bench.Ask(kName)->at(4), 15);
  EXPECT_EQ(bench.Ask({0x60})->at(1), 'K');
  bench.Send(0x601, {0x60});  // the second segment is lost
  EXPECT_EQ(bench.Ask(kRelease)->at(1), 0x70);
  // A new upload starts over and loses its second segment again.
  EXPECT_EQ(bench.Ask(kName)->at(4), 15);
  EXPECT_EQ(bench.Ask({0x60})->at(1), 'K');
  bench.Send(0x601, {0x60});
  EXPECT_EQ(bench.Ask({0x60}), (Bytes{0x0D, 'V', 0, 0, 0, 0, 0, 0}));
}

TEST(SimFaults, TwinAnswersEveryRequestToo) {
  sim::ControllerConfig c = simtest::TestController();
  c.faults = Fault("twin");
  SimBench bench({c});
  bench.Send(0x601, kRelease);
  const Bytes answer = {0x43, 0x70, 0x1F, 0x01, 104, 0, 0x17, 0};
  EXPECT_EQ(bench.Next(0x581), answer);
  EXPECT_EQ(bench.Next(0x581), answer);
}

}  // namespace
