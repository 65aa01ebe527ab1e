// The tuning windows' cycles and the remote menu's pause, driven by the
// engine against the simulated controller.

#include "tests/core/engine/window_ops_fixture.h"

namespace {

using test::WindowOpsOnBus;

std::size_t PollsIn(const std::vector<WindowOpsOnBus::Sent>& sent) {
  std::size_t polls = 0;
  for (const auto& s : sent) polls += s.index == 0x1003 ? 1 : 0;
  return polls;
}

TEST_F(WindowOpsOnBus, MotorTuningCyclesAndEvery200thIsTheAlarmPollAcrossOperations) {
  ASSERT_TRUE(Connect(Controller()));
  PendingRequests.fetch_or(Req::MotorAutotuning);
  const std::uint32_t start = MotorCycleCount;
  const std::uint32_t toPoll = 200 - start % 200;  // cycles up to and with the next poll
  const std::uint32_t firstRun = toPoll > 100 ? toPoll - 50 : toPoll + 50;
  // Each tick in the idle state is one cycle: one Trasmission, or the poll.
  auto cycle = [&](std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      // The poll's reply brings the engine back to idle.
      if (!Idle()) {
        ASSERT_TRUE(TickUntil([] { return Idle(); }));
      }
      const std::size_t from = SentCount();
      const int before = motor.cycles;
      const std::uint32_t count = MotorCycleCount;
      engine::Tick();
      ASSERT_EQ(MotorCycleCount, count + 1);
      if (MotorCycleCount % 200 == 0) {
        EXPECT_EQ(motor.cycles, before) << MotorCycleCount;
        EXPECT_EQ(PollsIn(SentRequests(from)), 1u);
      } else {
        EXPECT_EQ(motor.cycles, before + 1) << MotorCycleCount;
        EXPECT_EQ(PollsIn(SentRequests(from)), 0u);
      }
    }
  };
  cycle(firstRun);
  // The window closes and opens again: the rhythm runs on.
  EndOperation(Op::MotorAutotuning);
  engine::Tick();
  EXPECT_EQ(MotorCycleCount, start + firstRun);
  ASSERT_TRUE(AskOperation(Op::MotorAutotuning));
  cycle(250 - firstRun);
  EXPECT_EQ(motor.cycles, 249);  // 250 cycles, one of them the poll
  EXPECT_EQ(AbortEnabled.load(), 0);
  EXPECT_EQ(sensor.cycles, 0);
}

TEST_F(WindowOpsOnBus, TorqueMapIsReinitialisedWhenTakenAndSeesItsKeepAlive) {
  ASSERT_TRUE(Connect(Controller()));
  PendingRequests.fetch_or(Req::TorqueMap);
  engine::Tick();
  EXPECT_EQ(CurrentOperation.load(), Op::TorqueMap);
  EXPECT_EQ(torque.reinit, 1);
  ASSERT_TRUE(TickUntil([&] { return torque.keepAlive == 1; }));
  EXPECT_EQ(TorqueCycleCount % 200, 0u);
  EXPECT_GE(torque.cycles, 1);
}

TEST_F(WindowOpsOnBus, RemoteMenuOwnsTheControllerWithoutAlarmPolls) {
  ASSERT_TRUE(Connect(Controller()));
  IdlePollTicks = 20;
  PendingRequests.fetch_or(Req::RemoteCalibrationMenu);
  const std::uint32_t start = RemoteMenuCycleCount;
  const std::size_t from = SentCount();
  for (int i = 0; i < 100; ++i) engine::Tick();
  EXPECT_EQ(RemoteMenuCycleCount, start + 100);
  EXPECT_EQ(SentCount(), from);
  EXPECT_EQ(ConnectionState.load(), kStateIdle);
}

TEST_F(WindowOpsOnBus, SilentControllerDuringTuningTellsTheTuningWindows) {
  ASSERT_TRUE(Connect(Controller()));
  sim::FaultSwitches silent;
  silent.silent = true;
  simulator.SetFaults(node, silent);
  ReplyTimeoutTicks = 20;
  PendingRequests.fetch_or(Req::SensorTeaching);
  ASSERT_TRUE(TickUntil([&] { return !running(); }));
  // Two retries tell the motor and sensor windows, giving up tells all three.
  EXPECT_EQ(motor.lost, 3);
  EXPECT_EQ(sensor.lost, 3);
  EXPECT_EQ(torque.lost, 1);
  EXPECT_EQ(warnings, (std::vector<std::string>{"Chopper not responding"}));
  EXPECT_GT(sensor.cycles, 0);
}

}  // namespace
