// The simulated controller's tuning procedures (0x3110, 0x3111) from
// hand-written [tuning] sections, driven by request frames written by hand
// as the tuning windows send them.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/controller_config.h"
#include "tests/sim/sim_bench.h"
#include "tests/support/work_dir.h"

namespace {

using simtest::Abort;
using simtest::Bytes;
using simtest::SimBench;

constexpr std::uint16_t kMotor = 0x3110;
constexpr std::uint16_t kSensor = 0x3111;

class TuningSim : public ::testing::Test {
 protected:
  // A controller file with `tuning` as its [tuning] section (and `extra`
  // sections after it), loaded into the bench's controller.
  sim::ControllerConfig Load(const std::string& tuning, const std::string& extra = {}, bool access = false) {
    const auto path = dir_ / "controller.ini";
    std::ofstream(path, std::ios::binary) << "[controller]\nname = TUNER\nnode = 1\naddressing = canopen\n"
                                             "profile = TESTER\n[identification]\ncurrent = 300\nvoltage = 48\n"
                                             "[handshake]\naccess_required = "
                                          << (access ? "yes" : "no") << "\nchallenge = 0xAB01, 0xCD80\n[tuning]\n"
                                          << tuning << extra;
    sim::ControllerConfig c;
    std::string error;
    EXPECT_TRUE(sim::LoadControllerFile(path, c, &error)) << error;
    return c;
  }
  std::string LoadError(const std::string& tuning) {
    const auto path = dir_ / "bad.ini";
    std::ofstream(path, std::ios::binary) << "[controller]\nname = X\n[tuning]\n" << tuning;
    sim::ControllerConfig c;
    std::string error;
    EXPECT_FALSE(sim::LoadControllerFile(path, c, &error));
    return error;
  }

  void Start(const sim::ControllerConfig& c) {
    bench_.reset();
    bench_ = std::make_unique<SimBench>(std::vector{c});
  }

  static Bytes Request(std::uint8_t command, std::uint16_t index, std::uint8_t sub, Bytes data = {0, 0, 0, 0}) {
    Bytes r(4 + data.size());
    r[0] = command;
    r[1] = static_cast<std::uint8_t>(index);
    r[2] = static_cast<std::uint8_t>(index >> 8);
    r[3] = sub;
    for (std::size_t i = 0; i < data.size(); ++i) r[4 + i] = data[i];
    return r;
  }
  // Values A and B of an upload reply (0x43), or nothing.
  std::optional<std::pair<int, int>> Read(std::uint16_t index, std::uint8_t sub, std::uint8_t b4 = 0, std::uint8_t b5 = 0) {
    const auto reply = bench_->Ask(Request(0x40, index, sub, {b4, b5, 0, 0}));
    if (!reply || reply->size() != 8 || (*reply)[0] != 0x43 || (*reply)[3] != sub) {
      ADD_FAILURE() << "no value reply to " << std::hex << index << "." << int(sub);
      return std::nullopt;
    }
    return std::pair{(*reply)[4] | (*reply)[5] << 8, (*reply)[6] | (*reply)[7] << 8};
  }
  int A(std::uint16_t index, std::uint8_t sub, std::uint8_t b4 = 0, std::uint8_t b5 = 0) {
    return Read(index, sub, b4, b5).value_or(std::pair{-1, -1}).first;
  }
  int B(std::uint16_t index, std::uint8_t sub, std::uint8_t b4 = 0, std::uint8_t b5 = 0) {
    return Read(index, sub, b4, b5).value_or(std::pair{-1, -1}).second;
  }
  void Write(std::uint16_t index, std::uint8_t sub, Bytes data) {
    EXPECT_EQ(bench_->Ask(Request(0x22, index, sub, data)), Request(0x60, index, sub)) << std::hex << int(sub);
  }
  // Asks until `done` holds (ten seconds at most).
  bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
      if (done()) return true;
    return false;
  }

  test::WorkDir dir_{false};
  std::unique_ptr<SimBench> bench_;
};

TEST_F(TuningSim, SectionIsReadAndBadRowsAreRefusedWithTheirLine) {
  const sim::ControllerConfig c = Load(
      "release = 45\nmotor = no\nstates = 2, 70 ,36\nstep_ms = 20\npid_samples = 1500\nchannels = 12\n"
      "two_byte_replies = yes\nresult = 4 0x10 0xFFFF\nresult = 9 1 2\n");
  ASSERT_TRUE(c.tuning);
  EXPECT_EQ(c.tuning->release, 45);
  EXPECT_FALSE(c.tuning->motor);
  EXPECT_TRUE(c.tuning->sensor);
  EXPECT_EQ(c.tuning->states, (std::vector<std::uint8_t>{2, 70, 36}));
  EXPECT_EQ(c.tuning->stepMs, 20u);
  EXPECT_EQ(c.tuning->pidSamples, 1500);
  EXPECT_EQ(c.tuning->channels, 12);
  EXPECT_TRUE(c.tuning->twoByteReplies);
  EXPECT_EQ(c.tuning->results.at(4), (std::pair<std::uint16_t, std::uint16_t>{0x10, 0xFFFF}));
  // An object that does not answer refuses its probe as well.
  EXPECT_EQ(c.motorTuning, sim::ProbeAnswer::Abort);
  EXPECT_EQ(c.sensorTeaching, sim::ProbeAnswer::Value);

  const struct {
    const char* rows;
    const char* error;
  } cases[] = {
      {"release = 256\n", ":4: release: expected a number from 0 to 255"},
      {"motor = maybe\n", ":4: motor: expected yes or no"},
      {"states = 2, x\n", ":4: states: expected states 0-255"},
      {"states =\n", ":4: states: expected 1 to 64 states"},
      {"step_ms = 0\n", ":4: step_ms: expected a number from 1 to 600000"},
      {"release = 1\nrelease = 2\n", ":5: key \"release\" appears twice in [tuning]"},
      {"result = 4 1\n", ":4: result: expected SUB A B (16-bit values)"},
      {"speed = 3\n", ":4: unknown key \"speed\" in [tuning]"},
  };
  for (const auto& bad : cases) {
    const std::string error = LoadError(bad.rows);
    EXPECT_NE(error.find(bad.error), std::string::npos) << bad.rows << " -> " << error;
  }
}

TEST_F(TuningSim, MotorProcedureWalksItsStepsWithNextAndRetry) {
  // State 70 lies beyond the PC's table of states.
  Start(Load("release = 70\nstates = 2, 70\nstep_ms = 20\npid_samples = 5\n"));
  EXPECT_EQ(Read(kMotor, 30), (std::pair{0, 35}));
  EXPECT_EQ(Read(kMotor, 33), (std::pair{70 | 48 << 8, 30 | 20 << 8}));  // release, voltage; 300 A, 200 Hz
  EXPECT_EQ(Read(kMotor, 31), (std::pair{0, 48}));

  Write(kMotor, 0x20, {1, 0, 0, 0});
  EXPECT_EQ(A(kMotor, 30), 2);
  ASSERT_TRUE(Until([&] { return A(kMotor, 35) == 0x100; }));
  EXPECT_EQ(Read(kMotor, 35), (std::pair{0x100, 30}));
  EXPECT_EQ(Read(kMotor, 4), (std::pair{125, 850}));
  EXPECT_EQ(Read(kMotor, 5), (std::pair{131, 652}));
  EXPECT_EQ(Read(kMotor, 1), (std::pair{0, 0})) << "measured by a later step";
  // Writing the switch again while it runs changes nothing.
  Write(kMotor, 0x20, {1, 0, 0, 0});
  EXPECT_EQ(A(kMotor, 35), 0x100);

  Write(kMotor, 0x24, {1, 0, 0, 0});  // Retry: the same step again
  EXPECT_EQ(Read(kMotor, 30), (std::pair{2, 35}));
  ASSERT_TRUE(Until([&] { return A(kMotor, 35) == 0x100; }));
  Write(kMotor, 0x23, {1, 0, 0, 0});  // Next
  EXPECT_EQ(A(kMotor, 30), 70);
  ASSERT_TRUE(Until([&] { return A(kMotor, 35) == 0x100; }));
  Write(kMotor, 0x23, {1, 0, 0, 0});
  EXPECT_EQ(A(kMotor, 30), 36);
  EXPECT_EQ(A(kMotor, 35), 0x200);
  // The switch-off ends it; a new switch-on starts from the first step.
  Write(kMotor, 0x20, {0, 0, 0, 0});
  EXPECT_EQ(Read(kMotor, 30), (std::pair{0, 35}));
  Write(kMotor, 0x20, {1, 0, 0, 0});
  EXPECT_EQ(A(kMotor, 30), 2);
}

TEST_F(TuningSim, MotorEchoesWhatThePcWritesAndTracesAStepResponse) {
  Start(Load("states = 37, 59\nstep_ms = 10\npid_samples = 4\n"));
  Write(kMotor, 0x32, {0x2C, 0x01, 0x07, 0x00});  // PID test gains 300, 7
  EXPECT_EQ(Read(kMotor, 50), (std::pair{300, 7}));
  Write(kMotor, 0x25, {1, 0, 1, 0});  // Max Efficiency, kept as written
  const auto kept = bench_->Ask(Request(0x40, kMotor, 0x25));
  EXPECT_EQ(kept, Request(0x43, kMotor, 0x25, {1, 0, 1, 0}));

  // Sub 17: the measured gains once the speed-loop step is done, then what 0x11 wrote.
  EXPECT_EQ(Read(kMotor, 17), (std::pair{0, 0}));
  Write(kMotor, 0x20, {1, 0, 0, 0});
  ASSERT_TRUE(Until([&] { return A(kMotor, 35) == 0x100; }));
  EXPECT_EQ(Read(kMotor, 8), (std::pair{0x10000 - 12, 0x10000 - 340})) << "signed";
  EXPECT_EQ(Read(kMotor, 17), (std::pair{0, 0}));
  Write(kMotor, 0x23, {1, 0, 0, 0});
  ASSERT_TRUE(Until([&] { return A(kMotor, 35) == 0x100; }));
  EXPECT_EQ(Read(kMotor, 17), (std::pair{40, 8}));
  Write(kMotor, 0x11, {55, 0, 9, 0});
  EXPECT_EQ(Read(kMotor, 17), (std::pair{55, 9}));

  // Sub 48 gives N and restarts the trace: a damped step toward 1000, B the error.
  EXPECT_EQ(B(kMotor, 48), 4);
  EXPECT_EQ(Read(kMotor, 49), (std::pair{0, 1000}));
  const int second = A(kMotor, 49);
  EXPECT_GT(second, 0);
  EXPECT_LT(second, 1000);
  A(kMotor, 49);
  A(kMotor, 49);
  EXPECT_EQ(Read(kMotor, 49), (std::pair{0, 1000})) << "N samples, then from the start";
  EXPECT_EQ(bench_->Ask(Request(0x22, kMotor, 30, {1, 0, 0, 0})), Abort(kMotor, 30, 0x06010002));
  EXPECT_EQ(bench_->Ask(Request(0x40, kMotor, 60)), Abort(kMotor, 60, 0x06090011));
}

TEST_F(TuningSim, SensorTeachingRunsItsPhasesAndVerify) {
  Start(Load("release = 45\nstep_ms = 40\n"));
  Write(kSensor, 8, {1, 120, 30, 50});  // enable, Id 120, speed 30, gain 50
  EXPECT_EQ(Read(kSensor, 8), (std::pair{1 | 120 << 8, 30}));
  EXPECT_EQ(Read(kSensor, 5), (std::pair{100, 100}));
  EXPECT_EQ(Read(kSensor, 6), (std::pair{100, 100}));
  EXPECT_EQ(Read(kSensor, 9), (std::pair{50, 100}));
  // The phases seen until teaching is done, each with its progress within its maximum.
  auto phasesUntilDone = [&] {
    std::vector<int> phases;
    EXPECT_TRUE(Until([&] {
      const auto v = Read(kSensor, 4);
      if (!v) return true;
      const int phase = v->first & 0xFF;
      const int progress = phase == 3 ? v->first >> 8 : v->second;
      EXPECT_LE(progress, phase == 3 ? 50 : 100);
      if (phases.empty() || phases.back() != phase) phases.push_back(phase);
      return phase == 6;
    }));
    return phases;
  };
  // Every phase is shown, however slowly the status is read.
  EXPECT_EQ(phasesUntilDone(), (std::vector<int>{1, 2, 3, 4, 5, 6}));

  Write(kSensor, 8, {0, 120, 30, 50});
  EXPECT_EQ(A(kSensor, 4), 0);
  Write(kSensor, 8, {2, 120, 30, 50});  // verify alone
  // Read only after three phases' time: the verify phase is still shown.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * 40));
  EXPECT_EQ(phasesUntilDone(), (std::vector<int>{7, 6}));
  EXPECT_EQ(B(kSensor, 7), 45);
}

TEST_F(TuningSim, SensorMeasurementsAndTracesByRelease) {
  const struct {
    int release;
    int sub1B, sub2B, sub11B;
  } releases[] = {{32, 0x8000, 0x8000, 0x8000}, {35, 0x8000, 0, 0x8000}, {45, 45, 0, 0}};
  for (const auto& r : releases) {
    Start(Load("release = " + std::to_string(r.release) + "\nchannels = 12\n"));
    EXPECT_EQ(B(kSensor, 1), r.sub1B) << r.release;
    EXPECT_EQ(Read(kSensor, 2), (std::pair{0x10000 - 125, r.sub2B})) << r.release;
    EXPECT_EQ(B(kSensor, 11), r.sub11B) << r.release;
  }
  EXPECT_EQ(A(kSensor, 13), 12) << "more channels than the PC draws";
  // Channel 2, sample pair 5: 10 and 11 degrees plus a third of a turn.
  EXPECT_EQ(Read(kSensor, 14, 2, 5), (std::pair{130 * 65536 / 360, 131 * 65536 / 360}));
  EXPECT_EQ(Read(kSensor, 14, 1, 0), (std::pair{1, 65536 / 360})) << "0 would be no point";
  // BEMF: four periods of a sine over samples 0-1023, signed; pair n holds samples 2n and 2n + 1.
  EXPECT_EQ(Read(kSensor, 15, 0, 0), (std::pair{0, 25}));
  EXPECT_EQ(Read(kSensor, 15, 96, 0), (std::pair{0x10000 - 1000, 0x10000 - 1000}));
  EXPECT_EQ(Read(kSensor, 15, 0x00, 0x01), (std::pair{0, 25})) << "pair 256: two periods later";
  EXPECT_EQ(bench_->Ask(Request(0x22, kSensor, 4, {1, 0, 0, 0})), Abort(kSensor, 4, 0x06010002));
}

TEST_F(TuningSim, TorqueMapCellsMtpaAndStatus) {
  Start(Load("step_ms = 30\n"));
  Write(kMotor, 0x20, {9, 0, 0, 0});
  EXPECT_EQ(Read(kMotor, 30), (std::pair{1, 41}));
  EXPECT_EQ(A(kMotor, 35), 0x508) << "ready, current set, no test running";
  EXPECT_EQ(Read(kMotor, 102, 3, 2), (std::pair{350, 0})) << "column 3, row 2";
  Write(kMotor, 0x67, {23, 0, 0xCE, 0xFF});  // cell 23 = -5.0 Nm
  EXPECT_EQ(A(kMotor, 102, 3, 2), 0xFFCE);
  EXPECT_EQ(bench_->Ask(Request(0x22, kMotor, 0x67, {100, 0, 1, 0})), Abort(kMotor, 0x67, 0x06090030));
  EXPECT_EQ(bench_->Ask(Request(0x40, kMotor, 102, {10, 0, 0, 0})), Abort(kMotor, 102, 0x06090030));

  Write(kMotor, 0x69, {1, 0, 0, 0});
  Write(kMotor, 0x69, {1, 0, 0, 0});
  EXPECT_EQ(A(kMotor, 105), 2) << "saves";

  // Applied torque 12.0 Nm with a jump to cell 57: the test timer runs to 100.
  Write(kMotor, 0x6A, {120, 0, 1, 57});
  EXPECT_EQ(B(kMotor, 102, 0, 0), 57);
  ASSERT_TRUE(Until([&] { return A(kMotor, 101) == 100; }));
  EXPECT_EQ(A(kMotor, 35), 0x508);
  EXPECT_EQ(Read(kMotor, 100), (std::pair{40 | 40 << 8, 8 | 8 << 8}));
  EXPECT_EQ(Read(kMotor, 32), (std::pair{0, 24})) << "the motor current: 8 % of 300 A";

  // MTPA: the point the controller is at, gamma and slip trims.
  Write(kMotor, 0x20, {17, 0, 0, 0});
  EXPECT_EQ(A(kMotor, 35), 0x2508);
  EXPECT_EQ(Read(kMotor, 102, 2, 0), (std::pair{0, 120}));
  Write(kMotor, 0x69, {2, 0, 0, 0});
  Write(kMotor, 0x69, {4, 0, 0, 0});
  Write(kMotor, 0x69, {4, 0, 0, 0});
  EXPECT_EQ(B(kMotor, 102, 0, 0), 0xFFFB) << "-0.5 degrees at point 0";
  Write(kMotor, 0x6A, {0, 0, 0, 0});  // APPLY moves on to the next point
  EXPECT_EQ(A(kMotor, 102, 9, 0), 1) << "point past 4 read as 4";
  Write(kMotor, 0x69, {16, 0, 0, 0});
  EXPECT_EQ(B(kMotor, 101), 99);
  EXPECT_EQ(bench_->Ask(Request(0x22, kMotor, 0x69, {3, 0, 0, 0})), Abort(kMotor, 0x69, 0x06090030));
  Write(kMotor, 0x24, {1, 0, 0, 0});  // FINISH
  EXPECT_EQ(A(kMotor, 30), 36);
  EXPECT_EQ(A(kMotor, 35) & 0x300, 0x200);
}

TEST_F(TuningSim, ObjectsTheControllerDoesNotHaveAreRefused) {
  const Bytes motorProbe = Request(0x40, kMotor, 0), sensorProbe = Request(0x40, kSensor, 0),
              torqueProbe = Request(0x40, kMotor, 0x66, {1, 2, 0, 0});
  const struct {
    const char* rows;
    bool motor, sensor, torque;
  } cases[] = {{"motor = no\n", false, true, true},
               {"sensor = no\n", true, false, true},
               {"torque = no\n", true, true, false},
               {"motor = no\nsensor = no\ntorque = no\n", false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    Start(Load(c.rows));
    auto answers = [&](const Bytes& request) { return bench_->Ask(request).value_or(Bytes{0x80})[0] != 0x80; };
    EXPECT_EQ(answers(motorProbe), c.motor);
    EXPECT_EQ(answers(sensorProbe), c.sensor);
    EXPECT_EQ(answers(torqueProbe), c.torque);
    EXPECT_EQ(answers(Request(0x40, kSensor, 4)), c.sensor);
    EXPECT_EQ(answers(Request(0x22, kMotor, 0x20, {9, 0, 0, 0})), c.torque);
    EXPECT_EQ(answers(Request(0x40, kMotor, 102, {1, 2, 0, 0})), c.torque);
    // The shared sub-indices answer for whichever procedure the controller has.
    EXPECT_EQ(answers(Request(0x40, kMotor, 30)), c.motor || c.torque);
    EXPECT_EQ(answers(Request(0x40, kMotor, 32)), c.motor || c.torque);
    EXPECT_EQ(answers(Request(0x22, kMotor, 0x20, {0, 0, 0, 0})), c.motor || c.torque);
    EXPECT_EQ(answers(Request(0x22, kMotor, 0x20, {1, 0, 0, 0})), c.motor);
    // Next belongs to the motor procedure: without it, a sub-index the torque map does not take.
    if (!c.motor) {
      EXPECT_EQ(bench_->Ask(Request(0x22, kMotor, 0x23, {1, 0, 0, 0})),
                Abort(kMotor, 0x23, c.torque ? 0x06010002 : 0x06020000));
    }
  }
}

TEST_F(TuningSim, OnlyTheProbesAnswerBeforeTheHandshake) {
  Start(Load("", "", true));
  EXPECT_EQ(bench_->Ask(Request(0x40, kMotor, 0)), Request(0x43, kMotor, 0));
  EXPECT_EQ(bench_->Ask(Request(0x40, kSensor, 0)), Request(0x43, kSensor, 0));
  EXPECT_EQ(Read(kMotor, 0x66, 1, 0), (std::pair{130, 0})) << "the torque probe reads its cell";
  EXPECT_EQ(bench_->Ask(Request(0x40, kMotor, 30)), Abort(kMotor, 30, 0x08000021));
  EXPECT_EQ(bench_->Ask(Request(0x22, kMotor, 0x67, {0, 0, 1, 0})), Abort(kMotor, 0x67, 0x08000021));
  bench_->Grant();
  EXPECT_EQ(A(kMotor, 30), 0);
}

TEST_F(TuningSim, SwitchesForTheWindowsFaultPaths) {
  // Two-byte replies, which the windows do not take, and a long PID trace.
  Start(Load("two_byte_replies = yes\npid_samples = 1500\n"));
  EXPECT_EQ(bench_->Ask(Request(0x40, kMotor, 48)), Request(0x4B, kMotor, 48, {0, 0, 0, 0}));
  EXPECT_EQ(bench_->Ask(Request(0x40, kSensor, 13)), Request(0x4B, kSensor, 13, {3, 0, 0, 0}));

  Start(Load("pid_samples = 1500\n"));
  EXPECT_EQ(B(kMotor, 48), 1500);

  // One object silent, one sub-index aborted, late replies: the [faults] switches.
  Start(Load("", "[faults]\nsilent = 0x3111\nabort = 0x3110.48:0x08000020\n"));
  bench_->Send(0x601, Request(0x40, kSensor, 4));
  EXPECT_EQ(bench_->Next(0x581, std::chrono::milliseconds(200)), std::nullopt);
  EXPECT_EQ(bench_->Ask(Request(0x40, kMotor, 48)), Abort(kMotor, 48, 0x08000020));
  EXPECT_EQ(A(kMotor, 30), 0);

  Start(Load("", "[faults]\nlate = 0x3110:150\n"));
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(A(kMotor, 30), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(150));
}

}  // namespace
