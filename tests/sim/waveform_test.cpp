// Tester values and motor data that follow a ramp, a sine or a step, and the
// error frames a node puts on its bus: the curves, the rows that ask for
// them in both dialects' sections, and a node serving them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/canbus/bus.h"
#include "sim/controller_config.h"
#include "sim/waveform.h"
#include "tests/sim/controller_file_fixture.h"
#include "tests/sim/sim_bench.h"

namespace {

using std::chrono::milliseconds;

// Each row follows from the phase within PERIOD_MS. The ramp 0:100:1000 at 250 ms gives 0 + 100 ×
// 250 / 1000 = 25, and at 2500 ms it is 500 ms into its third period, so 50. A sine starts midway
// between LOW and HIGH and reaches HIGH a quarter period in. A step holds LOW for the first half
// of each period, so 1499 ms, 499 ms into the second period, is still 5.
TEST(Waveform, ValuesAlongEachShape) {
  struct Case {
    const char* wave;
    int ms;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"ramp:0:100:1000", 0, 0},
      {"ramp:0:100:1000", 250, 25},
      {"ramp:0:100:1000", 999, 100},  // 99.9 rounds up
      {"ramp:0:100:1000", 1000, 0},   // and starts again
      {"ramp:0:100:1000", 2500, 50},
      {"ramp:100:0:1000", 250, 75},   // falling
      {"sine:20:80:4000", 0, 50},     // starts in the middle
      {"sine:20:80:4000", 1000, 80},
      {"sine:20:80:4000", 2000, 50},
      {"sine:20:80:4000", 3000, 20},
      {"step:5:9:1000", 0, 5},
      {"step:5:9:1000", 499, 5},
      {"step:5:9:1000", 500, 9},
      {"step:5:9:1000", 1499, 5},
      {"step:-10:40:1000", 0, static_cast<std::uint32_t>(-10)},  // sent as two's complement
      {"ramp:0x100:0x200:1000", 500, 0x180},
  };
  // ASSERT stops at the first text that fails to parse, so WaveValue is never called on an empty
  // optional.
  for (const Case& c : cases) {
    std::string error;
    const auto wave = sim::ParseWaveform(c.wave, &error);
    ASSERT_TRUE(wave) << c.wave << ": " << error;
    EXPECT_EQ(sim::WaveValue(*wave, milliseconds(c.ms)), c.value) << c.wave << " at " << c.ms << " ms";
  }
}

// Covers an empty text, missing or extra fields, an unknown shape, a non-number, a lone minus, a
// zero or negative period and 86400001 ms, one past a day. Every refusal's error must spell out
// the expected form.
TEST(Waveform, MalformedTextsAreRefused) {
  for (const char* text : {"", "sine", "sine:0:100", "sine:0:100:0", "sine:0:100:86400001", "square:0:1:100",
                           "sine:a:100:1000", "sine:0:100:1000:5", "ramp:-:1:10", "ramp:0:1:-5"}) {
    std::string error;
    EXPECT_FALSE(sim::ParseWaveform(text, &error)) << text;
    EXPECT_NE(error.find("LOW:HIGH:PERIOD_MS"), std::string::npos) << text;
  }
}

class WaveRows : public test::ControllerFileFixture {};

// A tester item, a remote-diagnostics item and a motor row each take a wave= key, while a tester
// item given value= and step= instead is left without one.
TEST_F(WaveRows, BothDialectsTakeAWave) {
  sim::ControllerConfig c;
  std::string error;
  ASSERT_TRUE(sim::LoadControllerFile(Write("[controller]\nname = W\n"
                                            "[tester]\n"
                                            "item = 0x3250 code=20 unit=1 wave=sine:0:300:5000\n"
                                            "item = 0x3251 code=21 value=4 step=2\n"
                                            "[remote]\n"
                                            "[remote_diagnostics]\n"
                                            "item = 5 0x20 9 1 0 wave=ramp:0:3000:8000 name=MOTOR SPEED\n"
                                            "motor = 40 4 wave=step:30:50:2000\n"
                                            "[faults]\nerror_frames = 20\n"),
                                      c, &error))
      << error;
  const auto& sdo = c.windowObjects.testerItems;
  ASSERT_EQ(sdo.size(), 2u);
  ASSERT_TRUE(sdo[0].wave);
  EXPECT_EQ(sdo[0].wave->shape, sim::Waveform::Shape::Sine);
  EXPECT_EQ(sdo[0].wave->high, 300);
  EXPECT_EQ(sdo[0].unit, 1);
  EXPECT_FALSE(sdo[1].wave);
  ASSERT_TRUE(c.remoteDiagnostics);
  const auto& remote = *c.remoteDiagnostics;
  ASSERT_EQ(remote.items.size(), 1u);
  ASSERT_TRUE(remote.items[0].wave);
  EXPECT_EQ(remote.items[0].wave->periodMs, 8000u);
  EXPECT_EQ(remote.items[0].name, "MOTOR SPEED");
  // The motor row's two numbers come back as motorValue and motorSteps, with its wave kept apart.
  EXPECT_EQ(remote.motorValue, 40);
  EXPECT_EQ(remote.motorSteps, 4u);
  ASSERT_TRUE(remote.motorWave);
  EXPECT_EQ(remote.motorWave->shape, sim::Waveform::Shape::Step);
  EXPECT_EQ(c.faults.errorFramesPerSecond, 20);
}

TEST_F(WaveRows, BadRowsNameTheirLine) {
  const struct {
    const char* rows;
    const char* says;
  } cases[] = {
      {"[tester]\nitem = 0x3250 wave=sine:0:1\n", ":4: item: wave:"},
      {"[remote]\n[remote_diagnostics]\nitem = 5 0 0 1 0 wave=tri:0:1:10\n", ":5: wave:"},
      {"[remote]\n[remote_diagnostics]\nmotor = 40 wave=sine:0:1:0\n", ":5: motor: wave:"},
      {"[faults]\nerror_frames = 1001\n", ":4: fault \"error_frames\""},
  };
  for (const auto& c : cases) {
    sim::ControllerConfig config;
    std::string error;
    EXPECT_FALSE(sim::LoadControllerFile(Write(std::string("[controller]\nname = W\n") + c.rows), config, &error))
        << c.rows;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// A step wave with a day-long period holds its low value 17 for the first twelve hours, so every
// read gets 17, little-endian in the expedited reply, rather than 1000 moved by step 25.
TEST(WaveNode, AnSdoItemFollowsItsWaveNotItsCount) {
  sim::ControllerConfig c = simtest::TestController();
  sim::TesterItemConfig item;
  item.index = 0x3250;
  item.value = 1000;
  item.step = 25;
  // Half a day at its low value: the reads below all fall in that half.
  item.wave = sim::Waveform{sim::Waveform::Shape::Step, 17, 90, 24u * 3600u * 1000u};
  c.windowObjects.testerItems.push_back(item);
  simtest::SimBench bench({c});
  bench.Grant();
  for (int read = 0; read < 3; ++read)
    EXPECT_EQ(bench.Ask({0x40, 0x50, 0x32, 0x03}), (simtest::Bytes{0x43, 0x50, 0x32, 0x03, 17, 0, 0, 0})) << read;
}

// At 200 error frames a second the node should give a listener on the same bus five frames well
// within 20 seconds. Each Receive waits at most 100 ms, so the deadline is checked often, and the
// loop stops at five.
TEST(WaveNode, ErrorFramesReachAListenerAtTheNodesRate) {
  sim::ControllerConfig c = simtest::TestController();
  c.faults.errorFramesPerSecond = 200;
  simtest::SimBench bench({c});
  canbus::EndpointOptions options;
  options.bus = bench.BusName();
  options.bitRate = 500000;
  std::string error;
  auto listener = canbus::Endpoint::Open(options, &error);
  ASSERT_TRUE(listener) << error;
  int errorFrames = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (errorFrames < 5 && std::chrono::steady_clock::now() < end) {
    canbus::BusFrame event;
    if (listener->Receive(event, milliseconds(100)) == canbus::ReceiveResult::Frame &&
        event.kind == canbus::BusFrame::ErrorFrame)
      ++errorFrames;
  }
  EXPECT_EQ(errorFrames, 5);
  listener->Close();
}

}  // namespace
