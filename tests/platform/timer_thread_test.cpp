#include "platform/os/timer_thread.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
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

// Waits for a condition without running the UI event loop (so no queued
// event runs meanwhile), up to a generous deadline.
template <typename Condition>
bool WaitWithoutEvents(Condition done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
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
  ASSERT_TRUE(test::WaitFor([&] { return os::NowTicks() - t.PeriodStart() > 1600.0; }, std::chrono::seconds(30)));
  const double resumedAt = os::NowTicks();
  t.SetRunning(1);
  ASSERT_TRUE(RunUntilEvents(events, 1));
  // Not a whole interval later: the elapsed time already exceeded it.
  EXPECT_LT(firstEventAt - resumedAt, 1500.0);
  EXPECT_GE(t.PeriodStart(), resumedAt);
  EXPECT_LE(t.PeriodStart(), firstEventAt);
}

TEST(TimerThread, ANewIntervalCountsAtOnce) {
  // Started with an interval of about 14 minutes, then shortened to 2 ticks:
  // the event must come within the test's deadline, not at the old deadline.
  TimerThread t(true);
  std::atomic<int> events{0};
  t.Interval = 1'000'000;
  t.SetOnTimer([&](TimerThread*) { ++events; });
  t.SetRunning(1);
  // The thread has looked at the clock and is waiting for the long deadline.
  ASSERT_TRUE(WaitWithoutEvents([&] { return t.LastNow() != 0.0; }));
  test::Pump();
  EXPECT_EQ(events.load(), 0);
  t.Interval = 2;
  ASSERT_TRUE(RunUntilEvents(events, 3));
  t.SetRunning(0);
}

TEST(TimerThread, DozeSleepsThroughDeadlinesAndTheNextEventCountsThem) {
  TimerThread t(true);
  std::atomic<int> events{0};
  std::vector<std::int32_t> passed;
  std::vector<double> starts;
  t.Interval = 2;
  t.SetOnTimer([&](TimerThread* self) {
    passed.push_back(self->PeriodsPassed());
    starts.push_back(self->PeriodStart());
    if (events.load() == 0) self->Doze(20, self->WakeCount());
    ++events;
  });
  t.SetRunning(1);
  ASSERT_TRUE(RunUntilEvents(events, 3));
  t.SetRunning(0);
  EXPECT_EQ(passed[0], 1);
  // However late it woke, the event stands for every whole period since the last.
  EXPECT_GE(passed[1], 20);
  EXPECT_GE(starts[1] - starts[0], 2.0 * passed[1]);
  EXPECT_EQ(passed[2], 1);  // a doze lasts one sleep
}

// A doze of about half an hour ends at the next deadline when woken (from
// another thread, or during the event after it read the wake count), when
// resumed, or with a new interval: each event must come within the deadline.
TEST(TimerThread, AWakeEndsADozeAtTheNextDeadline) {
  enum class End { OtherThread, DuringEvent, Resumed, NewInterval };
  for (const End end : {End::OtherThread, End::DuringEvent, End::Resumed, End::NewInterval}) {
    TimerThread t(true);
    std::atomic<int> events{0};
    std::int32_t secondPassed = 0;
    std::atomic<double> dozeAskedAt{0};
    t.Interval = 2;
    t.SetOnTimer([&](TimerThread* self) {
      if (events.load() == 0) {
        const std::uint64_t seen = self->WakeCount();
        if (end == End::DuringEvent) self->Wake();
        self->Doze(1'000'000, seen);
        dozeAskedAt = os::NowTicks();
      } else if (events.load() == 1) {
        secondPassed = self->PeriodsPassed();
      }
      ++events;
    });
    t.SetRunning(1);
    ASSERT_TRUE(RunUntilEvents(events, 1));
    // The thread has taken up the doze: it looked at the clock after the event.
    ASSERT_TRUE(WaitWithoutEvents([&] { return t.LastNow() > dozeAskedAt.load(); }));
    switch (end) {
      case End::OtherThread: std::thread([&] { t.Wake(); }).join(); break;
      case End::DuringEvent: break;
      case End::Resumed:
        t.SetRunning(0);
        t.SetRunning(1);
        break;
      case End::NewInterval: t.Interval = 3; break;
    }
    ASSERT_TRUE(RunUntilEvents(events, 2)) << static_cast<int>(end);
    t.SetRunning(0);
    EXPECT_GE(secondPassed, 1);
    EXPECT_LT(secondPassed, 1'000'000);
  }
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
  // Held, the thread makes no further check and runs no event, however long
  // the UI loop runs: twenty intervals pass with the loop running.
  const double heldAt = t.LastNow();
  ASSERT_TRUE(test::WaitFor([&] { return os::NowTicks() > heldAt + 20.0; }));
  test::Pump();
  EXPECT_EQ(events.load(), 1);
  EXPECT_EQ(t.LastNow(), heldAt);
  t.SetRunning(1);
  ASSERT_TRUE(RunUntilEvents(events, 2));
}

TEST(TimerThread, DeletedWhileEventIsQueuedDoesNotDeadlockAndDropsTheEvent) {
  std::atomic<int> events{0};
  for (int round = 0; round < 20; ++round) {
    auto t = std::make_unique<TimerThread>(true);
    t->Interval = 1;
    t->SetOnTimer([&](TimerThread*) { ++events; });
    const double firstPeriod = t->PeriodStart();
    t->SetRunning(1);
    // The next period starts when the event is handed over; without the UI
    // loop running the thread then waits for it.
    ASSERT_TRUE(WaitWithoutEvents([&] { return t->PeriodStart() != firstPeriod; }));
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

// A thread that may outlive the timer (the receive thread) keeps a waker:
// it counts while the timer lives and does nothing once it is gone.
TEST(TimerThread, AWakerOutlivesItsTimer) {
  os::TimerThread::Waker{}.Wake();  // none: nothing to wake
  auto timer = std::make_unique<os::TimerThread>(true);
  const os::TimerThread::Waker waker = timer->MakeWaker();
  const std::uint64_t before = timer->WakeCount();
  waker.Wake();
  EXPECT_EQ(timer->WakeCount(), before + 1);
  timer.reset();
  waker.Wake();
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
