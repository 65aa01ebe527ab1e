// The simulated back-to-back pair: NMT, the life time factor at node and
// node + 1, RPDOs taken only when operational, TPDO periods, the shaft's
// speed and load, temperatures, and the switches; frames written by hand.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/btb_pair.h"
#include "sim/controller_config.h"
#include "tests/sim/controller_file_fixture.h"
#include "tests/sim/sim_bench.h"

namespace {

using namespace std::chrono_literals;

// Copies the bytes in order into data and sets length to their count, so a frame with fewer than
// eight bytes carries a short length.
CanFrame PairFrame(std::uint32_t id, std::initializer_list<std::uint8_t> bytes) {
  CanFrame f;
  f.identifier = id;
  f.length = static_cast<std::uint8_t>(bytes.size());
  std::size_t i = 0;
  for (const std::uint8_t b : bytes) f.data[i++] = b;
  return f;
}

// A pair and everything it sent.
struct BtbRig {
  sim::BtbPair pair;
  std::vector<CanFrame> sent;
  // The lambda captures this, so a copied or moved rig would still push into the original's sent;
  // each test builds its rig in place.
  sim::BtbPair::Sink sink = [this](const CanFrame& f) { sent.push_back(f); };

  // Replies the pair makes at once, such as SDO answers or a boot-up, land in sent before this
  // returns.
  void In(const CanFrame& f) { pair.Receive(f, sink); }
  // Periodic TPDOs and emergencies come out here as simulated time passes.
  void Run(std::chrono::milliseconds time) { pair.Advance(time, sink); }
  // Counts over everything in sent since the last clear, not just the latest Run.
  int Count(std::uint32_t id) const {
    int n = 0;
    for (const CanFrame& f : sent) n += f.identifier == id ? 1 : 0;
    return n;
  }
  // Searches from the back so the newest frame wins; the pointer dies at the next push_back or
  // clear of sent.
  const CanFrame* Last(std::uint32_t id) const {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if (it->identifier == id) return &*it;
    return nullptr;
  }
  // Controller `node` told to run at `setPoint` (0.1 Hz, signed) with both limits.
  void Drive(std::uint8_t node, int setPoint, std::uint8_t limit) {
    const int magnitude = std::abs(setPoint);
    // The command word is 0x0F forward, 0x17 reverse and 0x07 at zero. For example, -300 gives
    // magnitude 0x012C, so the bytes are 0x2C, 0x01 and then 0x17.
    const std::uint8_t word = setPoint > 0 ? 0x0F : setPoint < 0 ? 0x17 : 0x07;
    In(PairFrame(0x200u + node, {static_cast<std::uint8_t>(magnitude & 0xFF), static_cast<std::uint8_t>(magnitude >> 8),
                             word, 0, 0, 0, 0, 0}));
    // The second RPDO carries the same limit in bytes 0 and 1.
    In(PairFrame(0x300u + node, {limit, limit, 0, 0, 0, 0, 0, 0}));
  }
  int Speed(std::uint8_t node) const {
    // Reads the node's newest TPDO1, bytes 0 and 1, as a little-endian signed value: 0x0C, 0xFE
    // gives -500. With no TPDO1 yet it gives 0.
    const CanFrame* f = Last(0x180u + node);
    return f ? static_cast<std::int16_t>(f->data[0] | f->data[1] << 8) : 0;
  }
};

TEST(BtbPair, NmtSwitchesTheTpdosPerNodeAndAResetAnnouncesBootUp) {
  BtbRig rig;
  rig.Run(500ms);
  EXPECT_TRUE(rig.sent.empty()) << "pre-operational nodes send no PDOs";
  // Start only node 8: in 1000 ms that is 1000 / 50 = 20 TPDO1 and 1000 / 200 = 5 TPDO2, with none
  // from node 1.
  rig.In(PairFrame(0x000, {1, 8}));
  rig.Run(1000ms);
  EXPECT_EQ(rig.Count(0x181), 0);
  EXPECT_EQ(rig.Count(0x188), 20) << "TPDO1 every 50 ms";
  EXPECT_EQ(rig.Count(0x288), 5) << "TPDO2 every 200 ms";
  // Node 0 starts both, so 200 ms gives four TPDO1 from each.
  rig.In(PairFrame(0x000, {1, 0}));
  rig.sent.clear();
  rig.Run(200ms);
  EXPECT_EQ(rig.Count(0x181), 4);
  EXPECT_EQ(rig.Count(0x188), 4);
  // A command of 128 to every node makes them pre-operational, which silences the TPDOs.
  rig.In(PairFrame(0x000, {128, 0}));
  rig.sent.clear();
  rig.Run(200ms);
  EXPECT_TRUE(rig.sent.empty());
  // A reset of node 1 answers inside Receive with a boot-up frame at 0x700 + node, byte 0 being 0.
  rig.In(PairFrame(0x000, {129, 1}));
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.sent[0].identifier, 0x701u);
  EXPECT_EQ(rig.sent[0].data[0], 0);
}

TEST(BtbPair, LifeTimeFactorIsWrittenAtNodeAndNextNode) {
  BtbRig rig;
  // Expedited downloads to 0x100D sub 0: at 0x600 + 8 the value goes to lifeTimeFactor, at 0x600 +
  // 9 (node + 1) to lifeTimeFactorUs.
  rig.In(PairFrame(0x608, {0x22, 0x0D, 0x10, 0x00, 31, 0, 0, 0}));
  rig.In(PairFrame(0x609, {0x22, 0x0D, 0x10, 0x00, 7, 0, 0, 0}));
  rig.In(PairFrame(0x601, {0x22, 0x0D, 0x10, 0x01, 9, 0, 0, 0}));  // sub-index 1: not the factor
  rig.In(PairFrame(0x601, {0x40, 0x0D, 0x10, 0x00, 0, 0, 0, 0}));  // an upload: not served
  EXPECT_EQ(rig.pair.Node(1).lifeTimeFactor, 31u);
  EXPECT_EQ(rig.pair.Node(1).lifeTimeFactorUs, 7u);
  EXPECT_EQ(rig.pair.Node(0).lifeTimeFactor, 0u);
  // Only the two proper writes are answered, each with 0x60 and the index echoed.
  ASSERT_EQ(rig.sent.size(), 2u);
  EXPECT_EQ(rig.sent[0].identifier, 0x588u);
  EXPECT_EQ(rig.sent[1].identifier, 0x589u);
  EXPECT_EQ(rig.sent[1].data[0], 0x60);
  EXPECT_EQ(rig.sent[1].data[1], 0x0D);
  EXPECT_EQ(rig.sent[1].data[2], 0x10);
}

TEST(BtbPair, RpdosCountOnlyWhenOperational) {
  BtbRig rig;
  // Sent while pre-operational, so neither the count nor the set-point moves.
  rig.Drive(1, 500, 255);
  EXPECT_EQ(rig.pair.Node(0).rpdo1Count, 0u);
  EXPECT_EQ(rig.pair.Node(0).setPoint, 0);
  rig.In(PairFrame(0x000, {1, 0}));
  rig.Drive(1, -300, 200);
  EXPECT_EQ(rig.pair.Node(0).setPoint, -300);
  EXPECT_EQ(rig.pair.Node(0).limitDrive, 200);
  EXPECT_EQ(rig.pair.Node(0).rpdo2Count, 1u);
  CanFrame extended = PairFrame(0x201, {0x10, 0, 0x0F, 0});
  // Same identifier and payload but kind 1; the set-point must stay at -300.
  extended.kind = 1;
  rig.In(extended);
  EXPECT_EQ(rig.pair.Node(0).setPoint, -300) << "extended frames are not the pair's";
}

// The shaft under both drives: the driven one reaches its speed, the braking
// limit shows as current in both.
TEST(BtbPair, DrivenSpeedIsReachedAndTheBrakeLoadsIt) {
  struct ShaftCase {
    const char* what;
    int setPoint;
    std::uint8_t brakeLimit;
    bool noTorque;
    int speedLow, speedHigh;  // 0.1 Hz
    int currentLow, currentHigh;  // % of the braking controller
  };
  const ShaftCase cases[] = {
      {"forward, Ton load", 500, 51, false, 490, 500, 18, 22},
      {"reverse, light load", -300, 2, false, -300, -295, 0, 2},
      {"no torque: speed not reached", 500, 51, true, -1, 1, 0, 0},
  };
  for (const ShaftCase& c : cases) {
    BtbRig rig;
    sim::BtbPairFaults faults;
    // Index 0 is the node-1 controller, the driven one.
    faults.noTorque[0] = c.noTorque;
    rig.pair.SetFaults(faults);
    rig.In(PairFrame(0x000, {1, 0}));
    rig.Drive(1, c.setPoint, 255);
    // The braking controller is asked for 0.1 Hz in the same direction, and both its limits carry
    // the case's brake limit.
    rig.Drive(8, c.setPoint > 0 ? 1 : -1, c.brakeLimit);
    rig.Run(3000ms);
    const int speed = rig.Speed(1);
    EXPECT_GE(speed, c.speedLow) << c.what;
    EXPECT_LE(speed, c.speedHigh) << c.what;
    EXPECT_EQ(rig.Speed(8), speed) << c.what << ": one shaft";
    const CanFrame* brake = rig.Last(0x188);
    ASSERT_NE(brake, nullptr);
    // Byte 7 halved is the current in percent. A limit of 51 out of 255 is 20 %, hence the window
    // of 18 to 22.
    EXPECT_GE(brake->data[7] >> 1, c.currentLow) << c.what;
    EXPECT_LE(brake->data[7] >> 1, c.currentHigh) << c.what;
  }
}

TEST(BtbPair, TemperaturesRiseWithCurrentAndRamps) {
  BtbRig rig;
  sim::BtbPairFaults faults;
  // The ramp and the warning apply to index 1, the node-8 motor; the warning shows in its TPDO2
  // bytes 0 and 1, low byte first.
  faults.motorRamp[1] = 1.0;
  faults.warning[1] = 0x1234;
  rig.pair.SetFaults(faults);
  rig.In(PairFrame(0x000, {1, 0}));
  rig.Drive(1, 500, 255);
  // A limit of 255 on the brake lets both controllers run at full current for the whole 10 s.
  rig.Drive(8, 1, 255);  // a full brake: both at full current
  rig.Run(10000ms);
  const CanFrame* first = rig.Last(0x281);
  const CanFrame* second = rig.Last(0x288);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Byte 2 holds the motor temperature offset by 40; byte 3 is read as a signed value.
  EXPECT_GT(first->data[2] - 40, 25) << "the motor warms with its current";
  EXPECT_GT(static_cast<std::int8_t>(first->data[3]), 25);
  EXPECT_GT(second->data[2], first->data[2]) << "the ramp adds to the second motor";
  EXPECT_EQ(second->data[0], 0x34);
  EXPECT_EQ(second->data[1], 0x12);
  EXPECT_EQ(first->data[0] | first->data[1], 0);
}

TEST(BtbPair, SilenceAndEmergencySwitches) {
  BtbRig rig;
  rig.In(PairFrame(0x000, {1, 0}));
  sim::BtbPairFaults faults;
  faults.silentTpdo1[0] = true;
  faults.silentTpdo2[1] = true;
  // The emergency of index 1 goes out at 0x080 + 8 with its code in byte 3; emergencyUs of index 0
  // uses 0x080 + 2, node + 1 of the first controller.
  faults.emergency[1] = 0x42;
  faults.emergencyUs[0] = 0x07;
  rig.pair.SetFaults(faults);
  rig.Run(1000ms);
  EXPECT_EQ(rig.Count(0x181), 0);
  EXPECT_EQ(rig.Count(0x188), 20);
  EXPECT_EQ(rig.Count(0x281), 5);
  EXPECT_EQ(rig.Count(0x288), 0);
  ASSERT_EQ(rig.Count(0x088), 1) << "an emergency goes out once";
  EXPECT_EQ(rig.Last(0x088)->data[3], 0x42);
  ASSERT_EQ(rig.Count(0x082), 1) << "the \"us\" emergency at node + 1's identifier";
  EXPECT_EQ(rig.Last(0x082)->data[3], 0x07);
  faults.emergency[1] = 0;
  rig.pair.SetFaults(faults);
  // The frame is sent on a change to a nonzero code only, so this further 100 ms adds none.
  rig.Run(100ms);
  EXPECT_EQ(rig.Count(0x088), 1) << "clearing it sends nothing";
}

class BtbPairSection : public test::ControllerFileFixture {};

TEST_F(BtbPairSection, ReadsItsKeysAndRefusesBadOnes) {
  const std::string head = "[controller]\nname = BTB\nnode = 50\naddressing = canopen\nprofile = TESTER\n";
  sim::ControllerConfig config;
  std::string error;
  ASSERT_TRUE(sim::LoadControllerFile(
      Write(head + "[btb_pair]\nnodes = 3, 9\ntpdo1_ms = 20\ntpdo2_ms = 100\nacceleration = 40\nambient = 30\n"),
      config, &error))
      << error;
  ASSERT_TRUE(config.btbPair.has_value());
  EXPECT_EQ(config.btbPair->nodes[0], 3);
  EXPECT_EQ(config.btbPair->nodes[1], 9);
  EXPECT_EQ(config.btbPair->tpdo1Ms, 20u);
  EXPECT_EQ(config.btbPair->tpdo2Ms, 100u);
  EXPECT_EQ(config.btbPair->acceleration, 40);
  EXPECT_EQ(config.btbPair->ambient, 30);

  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"nodes = 1\n", ":7: expected two different nodes from 1 to 126"},
      {"nodes = 4, 4\n", ":7: expected two different nodes"},
      {"nodes = 1, 127\n", ":7: expected two different nodes"},
      {"tpdo1_ms = 0\n", ":7: expected a number from 1 to 60000"},
      {"ambient = hot\n", ":7: expected a number from 0 to 100"},
      {"speed = 3\n", ":7: unknown key \"speed\""},
      {"tpdo2_ms = 10\ntpdo2_ms = 20\n", ":8: key \"tpdo2_ms\" appears twice"},
  };
  for (const auto& c : cases) {
    sim::ControllerConfig bad;
    EXPECT_FALSE(sim::LoadControllerFile(Write(head + "[btb_pair]\n" + c.text), bad, &error)) << c.text;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.text << " gave: " << error;
  }
}

// On a simulator node the pair runs on real time.
TEST(BtbPairService, AnswersOnTheBus) {
  sim::ControllerConfig controller = simtest::TestController();
  controller.node = 50;
  // A default pair config; going by the identifiers used here, its first controller is at node 1,
  // so 0x602 is that controller's node + 1.
  controller.btbPair = sim::BtbPairConfig{};
  simtest::SimBench bench({controller});
  EXPECT_EQ(bench.Ask({0x22, 0x0D, 0x10, 0x00, 31, 0, 0, 0}, 0x602, 0x582),
            (simtest::Bytes{0x60, 0x0D, 0x10, 0x00, 0, 0, 0, 0}));
  bench.Send(0x000, {1, 0});
  // Next waits in real time, up to 5 s, for the bus frame.
  EXPECT_TRUE(bench.Next(0x188, 5s).has_value());
  EXPECT_TRUE(bench.Next(0x281, 5s).has_value());
}

}  // namespace
