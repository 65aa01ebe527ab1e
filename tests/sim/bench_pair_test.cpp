// The simulated bench pair driven frame by frame on its own clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/bench_pair.h"
#include "sim/controller_config.h"
#include "tests/sim/controller_file_fixture.h"

namespace {

CanFrame BenchFrame(std::uint32_t id, std::vector<std::uint8_t> bytes) {
  CanFrame f;
  f.identifier = id;
  f.length = static_cast<std::uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), f.data);
  return f;
}

// Every frame the pair sends reaches the sink and is appended to out, so a test inspects output by
// clearing out, driving the pair and then counting or searching it. The default config serves most
// tests, and WaitingPairTest hands in its own through this constructor.
class BenchPairTest : public ::testing::Test {
 protected:
  explicit BenchPairTest(sim::BenchPairConfig config = {}) : pair(config) {
    pair.SetSink([this](const CanFrame& f) { out.push_back(f); });
  }
  // Counts frames with this identifier sent since out was last cleared, so a count covers every
  // Advance since then.
  int Count(std::uint32_t id) const {
    return static_cast<int>(std::count_if(out.begin(), out.end(), [id](const CanFrame& f) { return f.identifier == id; }));
  }
  void Start(int node) { pair.OnFrame(BenchFrame(0, {0x01, static_cast<std::uint8_t>(node)})); }

  sim::BenchPair pair;
  std::vector<CanFrame> out;
};

// Advance takes microseconds: 100000 is 100 ms, which gives 5 TPDO1 frames at 20 ms and 10 TPDO4
// frames at 10 ms.
TEST_F(BenchPairTest, NmtPerNodeAndPdosOnlyWhileOperational) {
  pair.Advance(100000);
  EXPECT_TRUE(out.empty()) << "pre-operational nodes are silent";
  // Only node 8 is started, so the frames counted below carry 8 or 10 (0x0A) in their low bits,
  // while node 40 (0x28), the BACK, sends nothing on 0x1A8.
  Start(8);
  pair.Advance(100000);
  EXPECT_EQ(Count(0x188), 5) << "TPDO1 every 20 ms";
  EXPECT_EQ(Count(0x18A), 5) << "the second TPDO1 from node + 2";
  EXPECT_EQ(Count(0x288), 1) << "TPDO2 every 100 ms";
  EXPECT_EQ(Count(0x48A), 10) << "TPDO4, one multiplexer value each 10 ms";
  EXPECT_EQ(Count(0x1A8), 0) << "the BACK was not started";
  out.clear();
  // Command 0x81 for node 8 answers with a single boot-up frame on 0x700 + 8 and drops Record(0),
  // the DUT, back to pre-operational.
  pair.OnFrame(BenchFrame(0, {0x81, 8}));
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].identifier, 0x708U) << "boot-up";
  EXPECT_EQ(pair.Record(0).bootUps, 1);
  EXPECT_EQ(pair.Record(0).nmt, sim::NmtState::PreOperational);
  out.clear();
  // With node 0 both machines start, so in 40 ms each sends 2 TPDO1 frames at 20 ms.
  pair.OnFrame(BenchFrame(0, {0x01, 0}));  // all nodes
  pair.Advance(40000);
  EXPECT_EQ(Count(0x188), 2);
  EXPECT_EQ(Count(0x1A8), 2);
}

// Each request goes to 0x600 + node and its reply comes on 0x580 + node, 0x80 lower. Reads (0x40)
// answer 0x4B with a value in byte 4. Sub 7 of 0x3010 is refused with an abort whose code,
// 0x06020000, sits little-endian in bytes 4 to 7. Writes (0x22) answer 0x60. The service word
// written as 04 03 02 01 is recorded as 0x01020304.
TEST_F(BenchPairTest, SdoObjectsLifeTimeAndServiceWords) {
  struct Case {
    std::vector<std::uint8_t> request;
    std::uint32_t id;
    std::vector<std::uint8_t> reply;
  };
  const std::vector<Case> cases = {
      {{0x40, 0xE0, 0x50, 2}, 0x608, {0x4B, 0xE0, 0x50, 2, 2, 0, 0, 0}},
      {{0x40, 0x34, 0x51, 2}, 0x628, {0x4B, 0x34, 0x51, 2, 1, 0, 0, 0}},
      {{0x40, 0x8E, 0x20, 2}, 0x608, {0x4B, 0x8E, 0x20, 2, 150, 0, 0, 0}},
      {{0x40, 0xBF, 0x50, 2}, 0x608, {0x4B, 0xBF, 0x50, 2, 48, 0, 0, 0}},
      {{0x40, 0x10, 0x30, 8}, 0x608, {0x4B, 0x10, 0x30, 8, 3, 0, 0, 0}},
      {{0x40, 0x10, 0x30, 7}, 0x608, {0x80, 0x10, 0x30, 7, 0, 0, 2, 6}},
      {{0x22, 0x0D, 0x10, 0, 31}, 0x609, {0x60, 0x0D, 0x10, 0, 0, 0, 0, 0}},
      {{0x22, 0x10, 0x30, 8, 4, 3, 2, 1}, 0x608, {0x60, 0x10, 0x30, 8, 0, 0, 0, 0}},
  };
  // out is cleared before each request, so exactly one reply must follow it.
  for (const Case& c : cases) {
    out.clear();
    pair.OnFrame(BenchFrame(c.id, c.request));
    ASSERT_EQ(out.size(), 1U) << std::hex << c.id;
    EXPECT_EQ(out[0].identifier, c.id - 0x80);
    EXPECT_EQ(std::vector<std::uint8_t>(out[0].data, out[0].data + 8), c.reply) << std::hex << c.id;
  }
  // The 31 written through 0x609 (node 9) lands in lifeTime[1], and lifeTime[0] stays unset.
  EXPECT_EQ(pair.Record(0).lifeTime[1], std::optional<std::uint8_t>(31));
  EXPECT_FALSE(pair.Record(0).lifeTime[0].has_value());
  EXPECT_EQ(pair.Record(0).serviceWords, std::vector<std::uint32_t>{0x01020304});
  // With this switch the BACK's read of 0x50E0 sub 2, which gave 1 above, gives 0.
  pair.Switches(1).polePairsZero = true;
  out.clear();
  pair.OnFrame(BenchFrame(0x628, {0x40, 0xE0, 0x50, 2}));
  EXPECT_EQ(out.at(0).data[4], 0);
}

// Two service words are configured and a start has to wait for them, so the tests here write them
// over SDO before starting node 8.
class WaitingPairTest : public BenchPairTest {
 protected:
  static sim::BenchPairConfig Waiting() {
    sim::BenchPairConfig c;
    c.serviceWords = {0xAABBCCDD, 0x11223344};
    c.waitForWords = true;
    return c;
  }
  WaitingPairTest() : BenchPairTest(Waiting()) {}
  // Writes w to 0x3010 sub 8 of node 8, low byte first: 0xAABBCCDD goes as DD CC BB AA.
  void Word(std::uint32_t w) {
    pair.OnFrame(BenchFrame(0x608, {0x22, 0x10, 0x30, 8, static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8),
                                    static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 24)}));
  }
};

// The pair in reverse order does not let the start through; the same two words written in the
// configured order do.
TEST_F(WaitingPairTest, StartIsIgnoredUntilTheRightWordsCame) {
  Start(8);
  EXPECT_NE(pair.Record(0).nmt, sim::NmtState::Operational) << "no words";
  Word(0x11223344);
  Word(0xAABBCCDD);
  Start(8);
  EXPECT_NE(pair.Record(0).nmt, sim::NmtState::Operational) << "wrong order";
  Word(0xAABBCCDD);
  Word(0x11223344);
  Start(8);
  EXPECT_EQ(pair.Record(0).nmt, sim::NmtState::Operational);
}

TEST_F(BenchPairTest, DrivingFollowsTheTargetAndBrakingLoadsTheShaft) {
  Start(8);
  Start(40);
  // DUT drives at 50 Hz forward; the BACK, not driving, brakes with 51 of 255.
  pair.OnFrame(BenchFrame(0x308, {255, 255, 0, 0, 0, 0, 20, 20}));
  pair.OnFrame(BenchFrame(0x208, {0xF4, 0x01, 0x0F, 0x00}));
  pair.OnFrame(BenchFrame(0x328, {0, 51, 0, 0, 0, 0, 20, 20}));
  pair.OnFrame(BenchFrame(0x228, {100, 0, 0x17, 0x80}));
  pair.Advance(2000000);
  EXPECT_EQ(pair.Record(0).target, 500);
  EXPECT_EQ(pair.Record(1).target, -100);
  EXPECT_NEAR(pair.Record(0).frequency, 500, 1);
  EXPECT_NEAR(pair.Record(1).frequency, 500, 1) << "turned by the shaft";
  // The BACK brakes with 20 % of its current; the DUT carries that torque and
  // the friction.
  const sim::BenchMachineRecord& dut = pair.Record(0);
  const sim::BenchMachineRecord& back = pair.Record(1);
  EXPECT_NEAR(std::hypot(back.dCurrent, back.qCurrent), 20, 0.1);
  EXPECT_LT(back.torque, -2);
  // The DUT carries the BACK's braking torque plus friction, which the bounds hold below 1 Nm.
  EXPECT_GT(dut.torque, -back.torque);
  EXPECT_LT(dut.torque, -back.torque + 1);
  EXPECT_GT(std::hypot(dut.dCurrent, dut.qCurrent), 20);
  // What the two send: the BACK's torque negative, its power flowing back.
  const auto last = [this](std::uint32_t id, int mux) {
    const auto f = std::find_if(out.rbegin(), out.rend(),
                                [&](const CanFrame& c) { return c.identifier == id && c.data[0] == mux; });
    return f == out.rend() ? CanFrame{} : *f;
  };
  const auto word = [](const CanFrame& f, int at) { return static_cast<std::int16_t>(f.data[at] | (f.data[at + 1] << 8)); };
  // Torque is sent in tenths, so 3.5 Nm would show as 35; 0x4AA is the BACK + 2 and 0x48A the DUT
  // + 2.
  EXPECT_NEAR(word(last(0x4AA, 1), 5), back.torque * 10, 1);
  EXPECT_NEAR(word(last(0x48A, 1), 5), dut.torque * 10, 1);
  const double dutPower = word(last(0x48A, 0), 5), dutDc = word(last(0x48A, 3), 1);
  // Mechanical speed is the 50 Hz electrical frequency over 2 pole pairs, 25 rev/s; a torque of 3
  // Nm would give 3 × 2π × 25 ≈ 471 W.
  const double shaftPower = dut.torque * 2 * 3.14159265 * 50 / 2;  // 50 Hz, 2 pole pairs
  EXPECT_GT(dutPower, shaftPower) << "the winding's loss";
  EXPECT_GT(dutDc, dutPower) << "the inverter's loss";
  EXPECT_LT(word(last(0x4AA, 0), 5), 0) << "the BACK's motor power flows back";
  // DC power over 48, rounded: 960 W would give 20.
  EXPECT_NEAR(word(last(0x48A, 2), 1), std::lround(dutDc / 48), 1) << "battery current";
  EXPECT_GT(word(last(0x48A, 2), 3), 20 * 150 / 100) << "motor current, Arms";
  EXPECT_GT(word(last(0x48A, 2), 5), 0) << "motor voltage";
  EXPECT_EQ(pair.Record(1).toggleFaults, 0);
  // The same toggle twice is counted.
  pair.OnFrame(BenchFrame(0x228, {100, 0, 0x17, 0x80}));
  EXPECT_EQ(pair.Record(1).toggleFaults, 1);
  // Speed not reached: half the target.
  pair.Switches(0).speedNotReached = true;
  pair.Advance(2000000);
  EXPECT_NEAR(pair.Record(0).frequency, 250, 1);
}

// Byte 2 = 1 selects this mode, and word 0 in bytes 4 and 5 sets the split. 16384 / 5 = 3276,
// 16384 / 2 = 8192 and 16384 × 9 / 10 = 14745. The current magnitude stays at 100 for every split,
// and q current times flux, the torque per ampere, peaks at the middle one.
TEST_F(BenchPairTest, FluxModeSplitsFullCurrentAndTorquePerAmperePeaks) {
  Start(8);
  auto coefficient = [this](int word0) {
    pair.OnFrame(BenchFrame(0x308, {255, 255, 1, 0, static_cast<std::uint8_t>(word0), static_cast<std::uint8_t>(word0 >> 8),
                                    20, 20}));
    pair.Advance(10000);
    const sim::BenchMachineRecord& r = pair.Record(0);
    EXPECT_NEAR(std::hypot(r.dCurrent, r.qCurrent), 100, 1e-6);
    return r.qCurrent * r.flux;
  };
  const double low = coefficient(16384 / 5), mid = coefficient(16384 / 2), high = coefficient(16384 * 9 / 10);
  EXPECT_GT(mid, low);
  EXPECT_GT(mid, high);
}

// The stall rotor's set-up: the BACK holds the shaft at 10 Hz, the DUT's
// currents and rotor time constant are set. The shaft torque (which the
// BACK carries) peaks where the time constant is the motor's own, 70 ms;
// the DUT's own figure does not see the time constant.
TEST_F(BenchPairTest, SetCurrentsGiveTheMostTorqueAtTheMotorsRotorTime) {
  Start(8);
  Start(40);
  pair.OnFrame(BenchFrame(0x328, {255, 255, 0, 0, 0, 0, 20, 20}));
  pair.OnFrame(BenchFrame(0x228, {100, 0, 0x0F, 0x00}));
  // Words 0 and 1: 50 % and 86.6 % (16384 = 100 %).
  const int d = 8192, q = 14189;
  auto rpdo2 = [&](int mux, int value, bool toggle) {
    pair.OnFrame(BenchFrame(0x308, {255, 255, 7, static_cast<std::uint8_t>(mux | (toggle ? 0x80 : 0)),
                                    static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), 20, 20}));
  };
  bool toggle = false;
  auto torques = [&](int rotorTime) {
    rpdo2(0, d, toggle = !toggle);
    rpdo2(1, q, toggle = !toggle);
    rpdo2(2, rotorTime, toggle = !toggle);
    pair.Advance(1000000);
    // The first figure is the shaft torque the BACK carries, negated; the second is what the DUT
    // reports of itself.
    return std::pair{-pair.Record(1).torque, pair.Record(0).reportedTorque};
  };
  // Each call sets all three words and then runs one second, so every figure is read after its own
  // settling time.
  const auto shortTime = torques(40), own = torques(70), longTime = torques(140);
  EXPECT_NEAR(pair.Record(1).frequency, 100, 0.5) << "the BACK holds the shaft";
  EXPECT_GT(pair.Record(0).frequency, 100) << "the DUT's stator runs ahead by its slip";
  EXPECT_GT(own.first, 30) << "Nm";
  EXPECT_LT(shortTime.first, own.first * 0.95);
  EXPECT_LT(longTime.first, own.first * 0.95);
  // The reported figure is exactly equal at all three rotor times.
  EXPECT_DOUBLE_EQ(shortTime.second, own.second);
  EXPECT_DOUBLE_EQ(longTime.second, own.second);
}

// Silencing TPDO1 and TPDO4 of node 8 leaves node 10's TPDO1 (0x18A) running. TPDO2 carries the
// warning in bytes 0 and 1 and the temperature in byte 3, which reads 35 after one second at 10
// per second.
TEST_F(BenchPairTest, SwitchesSilenceWarnAndHeat) {
  Start(8);
  pair.Switches(0).silentTpdo1 = true;
  pair.Switches(0).silentTpdo4 = true;
  pair.Switches(0).warning = -2;
  pair.Switches(0).temperatureRamp = 10;
  pair.Advance(1000000);
  EXPECT_EQ(Count(0x188), 0);
  EXPECT_EQ(Count(0x48A), 0);
  EXPECT_GT(Count(0x18A), 0);
  const auto tpdo2 = std::find_if(out.rbegin(), out.rend(), [](const CanFrame& f) { return f.identifier == 0x288; });
  ASSERT_NE(tpdo2, out.rend());
  EXPECT_EQ(static_cast<std::int16_t>(tpdo2->data[0] | (tpdo2->data[1] << 8)), -2);
  EXPECT_EQ(static_cast<std::int8_t>(tpdo2->data[3]), 35) << "25 + 10 per second";
  out.clear();
  // One emergency frame goes out on 0x080 + 9, node + 1, with the code in byte 3.
  pair.Emergency(0, true, 0x42);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].identifier, 0x089U);
  EXPECT_EQ(out[0].data[3], 0x42);
}

// The BACK is never started, yet its emergency goes out, on 0x080 + 40 and on 0x080 + 41. Only a
// change to a set code sends; clearing it sends nothing.
TEST_F(BenchPairTest, EmergencySwitchSendsOncePerChange) {
  pair.Switches(1).emergency = 0x31;
  pair.Switches(1).emergencyUs = 0x07;
  pair.Advance(50000);
  ASSERT_EQ(Count(0x0A8), 1) << "sent once, even while pre-operational";
  EXPECT_EQ(out[0].data[3], 0x31);
  ASSERT_EQ(Count(0x0A9), 1) << "node + 1";
  pair.Switches(1).emergency = 0;
  pair.Advance(50000);
  EXPECT_EQ(Count(0x0A8), 1) << "clearing it sends nothing";
  pair.Switches(1).emergency = 0x31;
  pair.Advance(10000);
  EXPECT_EQ(Count(0x0A8), 2) << "the same code again after a clear";
}

// ReadBenchSection returns "" when every row is accepted, and otherwise a message that contains
// the offending key or rule. Each case starts from a fresh config.
TEST(BenchPairConfig, SectionRowsAndRefusals) {
  struct Case {
    std::vector<sim::ConfigRow> rows;
    const char* fault;  // "" fine
  };
  const std::vector<Case> cases = {
      {{{"dut_node", "9", 1}, {"back_node", "41", 2}, {"service_words", "0x1;0x2", 3}, {"wait_for_words", "yes", 4}}, ""},
      {{{"dut_node", "0", 1}}, "dut_node"},
      {{{"dut_node", "126", 1}}, "dut_node"},
      {{{"back_node", "9", 1}}, "3 or more apart"},
      {{{"service_words", "0x1", 1}}, "service_words"},
      {{{"ramp", "0", 1}}, "ramp"},
      {{{"pole_pairs", "2", 1}, {"pole_pairs", "3", 2}}, "twice"},
      {{{"colour", "red", 1}}, "unknown key"},
  };
  for (const Case& c : cases) {
    sim::BenchPairConfig config;
    int line = 0;
    const std::string why = sim::ReadBenchSection(c.rows, config, &line);
    // An empty fault marks the one case that must load, with dut_node 9 and two service words
    // split at ';'.
    if (*c.fault == 0) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(config.dutNode, 9);
      ASSERT_TRUE(config.serviceWords);
      EXPECT_EQ((*config.serviceWords)[1], 2U);
      EXPECT_TRUE(config.waitForWords);
    } else {
      EXPECT_NE(why.find(c.fault), std::string::npos) << why;
    }
  }
}

}  // namespace

namespace {

class BenchSection : public test::ControllerFileFixture {};

TEST_F(BenchSection, LoadsFromTheControllerFileWithLinesOnFaults) {
  const std::string head = "[controller]\nname = BENCH\nnode = 100\naddressing = canopen\nprofile = TESTER\n";
  sim::ControllerConfig config;
  std::string error;
  ASSERT_TRUE(sim::LoadControllerFile(Write(head + "[bench]\ndut_node = 9\nback_node = 41\nwait_for_words = yes\n"),
                                      config, &error))
      << error;
  ASSERT_TRUE(config.bench.has_value());
  EXPECT_EQ(config.bench->dutNode, 9);
  EXPECT_EQ(config.bench->backNode, 41);
  EXPECT_TRUE(config.bench->waitForWords);
  // With no service_words row, serviceWords stays unset rather than empty.
  EXPECT_FALSE(config.bench->serviceWords) << "none given: the node takes its profile's";

  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"dut_node = 126\n", ":7: [bench] dut_node"},
      {"ramp = fast\n", ":7: [bench] ramp"},
      {"back_node = 40\nback_node = 41\n", ":8: key \"back_node\" appears twice"},
  };
  for (const auto& c : cases) {
    sim::ControllerConfig bad;
    EXPECT_FALSE(sim::LoadControllerFile(Write(head + "[bench]\n" + c.text), bad, &error)) << c.text;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.text << " gave: " << error;
  }
}

// The sample file is read from the source tree, which CORVAN_SOURCE_DIR names.
TEST(BenchSampleFile, OffersTheBenchWithWordsFromTheProfile) {
  sim::ControllerConfig config;
  std::string error;
  ASSERT_TRUE(sim::LoadControllerFile(std::filesystem::path(CORVAN_SOURCE_DIR) / "sim/controllers/bench.ini", config,
                                      &error))
      << error;
  ASSERT_TRUE(config.bench.has_value());
  EXPECT_EQ(config.bench->dutNode, 8);
  EXPECT_EQ(config.bench->backNode, 40);
  EXPECT_TRUE(config.bench->waitForWords);
  EXPECT_FALSE(config.bench->serviceWords) << "the words live in the profile data file only";
}

}  // namespace
