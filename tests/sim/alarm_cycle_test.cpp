// A controller whose alarm comes and goes: the description keys and the
// steps the alarm object takes, driven with made-up times (no waiting).

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/alarm_cycle.h"
#include "sim/controller_config.h"
#include "sim/service.h"
#include "tests/sim/controller_file_fixture.h"
#include "tests/sim/sim_bench.h"

namespace {

class AlarmCycleFile : public test::ControllerFileFixture {};

TEST_F(AlarmCycleFile, ListOfCodesAndStep) {
  struct Case {
    std::string rows;
    bool ok;
    std::vector<std::uint16_t> codes;
    std::uint16_t seconds;
  } cases[] = {
      {"alarm_cycle = 120, 0, 121\nalarm_step_s = 5\n", true, {120, 0, 121}, 5},
      {"alarm_cycle = 7\n", true, {7}, 20},
      {"alarm_cycle = 120,,121\n", false, {}, 20},
      {"alarm_cycle = 120, hot\n", false, {}, 20},
      {"alarm_cycle = 65536\n", false, {}, 20},
      {"alarm_cycle = 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\n", false, {}, 20},
      {"alarm_step_s = 0\n", false, {}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    sim::ControllerConfig config;
    std::string error;
    EXPECT_EQ(sim::LoadControllerFile(Write("[identification]\n" + c.rows), config, &error), c.ok) << error;
    if (!c.ok) continue;
    EXPECT_EQ(config.alarmCycle, c.codes);
    EXPECT_EQ(config.alarmStepSeconds, c.seconds);
  }
}

// Only the dictionary is used by the service.
class DictionaryOnly : public sim::NodeContext {
 public:
  void Send(const CanFrame&, std::uint32_t, std::chrono::milliseconds) override { Unused(); }
  const sim::ControllerConfig& Config() const override { return config_; }
  const sim::NodeSecrets& Secrets() const override { throw std::logic_error("unused"); }
  sim::Session& CurrentSession() override { throw std::logic_error("unused"); }
  sim::FaultSwitches& Faults() override { throw std::logic_error("unused"); }
  sim::ObjectDictionary& Dictionary() override { return dictionary_; }
  std::mt19937& Random() override { throw std::logic_error("unused"); }

  std::uint32_t Alarm() {
    const sim::ObjectEntry* entry = dictionary_.Find(0x1003, 1);
    return entry ? entry->value >> 16 : 0xFFFFFFFFu;
  }

 private:
  static void Unused() { ADD_FAILURE() << "the alarm cycle sends nothing"; }
  sim::ControllerConfig config_;
  sim::ObjectDictionary dictionary_;
};

TEST(AlarmCycle, StepsThroughTheCodesAtItsPeriodAndStartsOver) {
  using namespace std::chrono_literals;
  DictionaryOnly node;
  sim::AlarmCycle cycle({120, 0, 121}, 15s, 500000);
  EXPECT_FALSE(cycle.NextDue(250000));  // another bit rate's timer
  const sim::Clock::time_point start = *cycle.NextDue(500000);
  cycle.OnDue(node, 500000, start);
  EXPECT_EQ(node.Alarm(), 120u);
  cycle.OnDue(node, 500000, start + 14s);  // too early: nothing changes
  EXPECT_EQ(node.Alarm(), 120u);
  EXPECT_EQ(*cycle.NextDue(500000), start + 15s);
  const std::uint32_t expected[] = {0, 121, 120, 0};
  for (int step = 1; step <= 4; ++step) {
    cycle.OnDue(node, 500000, start + step * 15s);
    EXPECT_EQ(node.Alarm(), expected[step - 1]) << step;
  }
}

// A running node: its status frames (every 100 ms) follow the alarm round.
TEST(AlarmCycle, StatusFramesFollowTheAlarmOnTheBus) {
  sim::ControllerConfig c = simtest::TestController();
  c.addressing = sim::Addressing::Maker;  // node 1.0: status frames on 0x284
  c.alarmCycle = {7, 9};
  c.alarmStepSeconds = 1;
  simtest::SimBench bench({c});
  // Up to 30 frames (3 s) for each alarm to show.
  auto shows = [&bench](std::uint8_t code) {
    for (int frame = 0; frame < 30; ++frame) {
      const auto data = bench.Next(0x284, std::chrono::seconds(1));
      if (!data) return false;
      if ((*data)[0] == code) return true;
    }
    return false;
  };
  EXPECT_TRUE(shows(7));
  EXPECT_TRUE(shows(9));
  EXPECT_TRUE(shows(7));  // and round again
}

}  // namespace
