#include "platform/os/timer_thread.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/os/ticks.h"
#include "platform/ui/ui_handoff.h"
#include "tests/support/window_test.h"

namespace {

using os::TimerThread;

// Runs the UI event loop until `n` events have run (or a generous deadline).
bool RunUntilEvents(const std::atomic<int>& count, int n) {
  return test::WaitFor([&] { return count.load() >= n; }, std::chrono::seconds(20));
}

TEST(TimerThread, StaysSuspendedWithoutIntervalOrEvent) {
  TimerThread t(true);
  std::atomic<int> events{0};
  t.SetRunning(1);  // no interval, no event
  EXPECT_TRUE(t.Suspended());
  EXPECT_EQ(t.Running.load(), 0);

  t.Interval = 10;
  t.SetRunning(1);  // still no event
  EXPECT_TRUE(t.Suspended());
  EXPECT_EQ(t.Running.load(), 0);

  t.Interval = 0;
  t.SetOnTimer([&](TimerThread*) { ++events; });
  t.SetRunning(1);  // no interval
  EXPECT_TRUE(t.Suspended());
  EXPECT_EQ(t.Running.load(), 0);
  test::Pump();
  EXPECT_EQ(events.load(), 0);
}

TEST(TimerThread, RunsEventOnUiThreadWithItselfAsSender) {
  TimerThread t(true);
  std::atomic<int> events{0};
  bool onUi = true;
  TimerThread* sender = nullptr;
  t.Interval = 2;
  t.SetOnTimer([&](TimerThread* s) {
    onUi = onUi && ui::OnUiThread();
    sender = s;
    ++events;
  });
  t.SetRunning(1);
  EXPECT_EQ(t.Running.load(), 1);
  ASSERT_TRUE(RunUntilEvents(events, 5));
  EXPECT_TRUE(onUi);
  EXPECT_EQ(sender, &t);
}

TEST(TimerThread, SetRunningOnRunningThreadKeepsItRunning) {
  TimerThread t(true);
  std::atomic<int> events{0};
  t.Interval = 2;
  t.SetOnTimer([&](TimerThread*) { ++events; });
  t.SetRunning(1);
  t.SetRunning(1);
  EXPECT_EQ(t.Running.load(), 1);
  EXPECT_FALSE(t.Suspended());
  ASSERT_TRUE(RunUntilEvents(events, 3));
  t.SetRunning(0);
  EXPECT_EQ(t.Running.load(), 0);
  EXPECT_TRUE(t.Suspended());
}

TEST(TimerThread, PeriodsStartAtLeastTheIntervalApart) {
  // The period restarts at the check that fires the event, so consecutive
  // period starts lie a whole interval apart, however late the UI runs them.
  TimerThread t(true);
  std::vector<double> starts;
  std::atomic<int> events{0};
  t.Interval = 10;
  t.SetOnTimer([&](TimerThread* self) {
    starts.push_back(self->PeriodStart());
    ++events;
  });
  t.SetRunning(1);
  ASSERT_TRUE(RunUntilEvents(events, 6));
  t.SetRunning(0);
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 10.0) << i;
}

TEST(TimerThread, FirstEventAfterLongPauseComesAtOnceAndRestartsThePeriod) {
  TimerThread t(true);
  std::atomic<int> events{0};
  double firstEventAt = 0;
  t.Interval = 1500;  // 1.3 s: long enough that "at once" cannot be luck
  t.SetOnTimer([&](TimerThread* self) {
    if (events.load() == 0) firstEventAt = os::NowTicks();
    ++events;
    self->SetRunning(0);
  });
  // The period started at construction; wait well past it before starting.
  os::BusyWait(1600);
  const double resumedAt = os::NowTicks();
  t.SetRunning(1);
  ASSERT_TRUE(RunUntilEvents(events, 1));
  // Not a whole interval later: the elapsed time already exceeded it.
  EXPECT_LT(firstEventAt - resumedAt, 1500.0);
  EXPECT_GE(t.PeriodStart(), resumedAt);
  EXPECT_LE(t.PeriodStart(), firstEventAt);
}

TEST(TimerThread, SuspendFromInsideItsOwnEventHoldsUntilResumed) {
  TimerThread t(true);
  std::atomic<int> events{0};
  t.Interval = 1;
  t.SetOnTimer([&](TimerThread* self) {
    ++events;
    self->SetRunning(0);
  });
  t.SetRunning(1);
  ASSERT_TRUE(RunUntilEvents(events, 1));
  EXPECT_TRUE(t.Suspended());
  EXPECT_EQ(t.Running.load(), 0);
  // Nothing more runs while suspended: let other queued work through, then
  // check the count is unchanged after the loop has had many chances.
  for (int i = 0; i < 20; ++i) {
    os::BusyWait(2);
    test::Pump();
  }
  EXPECT_EQ(events.load(), 1);
  t.SetRunning(1);
  ASSERT_TRUE(RunUntilEvents(events, 2));
}

TEST(TimerThread, DeletedWhileEventIsQueuedDoesNotDeadlockAndDropsTheEvent) {
  std::atomic<int> events{0};
  for (int round = 0; round < 20; ++round) {
    auto t = std::make_unique<TimerThread>(true);
    t->Interval = 1;
    t->SetOnTimer([&](TimerThread*) { ++events; });
    t->SetRunning(1);
    // Without pumping events the thread is parked waiting for the UI thread.
    os::BusyWait(3);
    t.reset();
    test::Pump();
  }
  EXPECT_EQ(events.load(), 0);
}

TEST(TimerThread, DeletedFromInsideItsOwnEvent) {
  auto* t = new TimerThread(true);
  std::atomic<int> events{0};
  t->Interval = 1;
  t->SetOnTimer([&](TimerThread* self) {
    ++events;
    delete self;
  });
  t->SetRunning(1);
  ASSERT_TRUE(RunUntilEvents(events, 1));
  test::Pump();
  EXPECT_EQ(events.load(), 1);
}

TEST(TimerThread, ExceptionInEventIsReportedAndTimerGoesOn) {
  std::vector<std::string> reported;
  ui::SetMessageWindowSink([&](const std::string& text) { reported.push_back(text); });
  {
    TimerThread t(true);
    std::atomic<int> events{0};
    t.Interval = 1;
    t.SetOnTimer([&](TimerThread*) {
      if (++events == 1) throw std::runtime_error("event failed");
    });
    t.SetRunning(1);
    ASSERT_TRUE(RunUntilEvents(events, 3));
  }
  ui::SetMessageWindowSink(nullptr);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), "event failed");
}

TEST(BusyWait, WaitsAtLeastTheTicks) {
  for (int ticks : {0, 1, 16, 100}) {
    const double start = os::NowTicks();
    os::BusyWait(ticks);
    const double waited = os::NowTicks() - start;
    EXPECT_GE(waited, double(ticks)) << ticks;
  }
}

}  // namespace
