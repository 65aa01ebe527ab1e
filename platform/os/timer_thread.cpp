#include "platform/os/timer_thread.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/os/ticks.h"
#include "platform/ui/ui_handoff.h"

namespace os {

namespace {

// The kernel's scheduling attributes (its own layout; the C library has no
// wrapper for them).
struct SchedulingAttributes {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for the normal policy: the slice asked for, ns
  std::uint64_t deadline;
  std::uint64_t period;
  std::uint32_t utilMin;
  std::uint32_t utilMax;
};

// The process runs pinned to one processor beside the user-interface thread.
// Waking at its deadline while that thread draws, this thread would wait out
// the drawing thread's whole slice (some milliseconds, more than a tick) and
// the period would start late. A short slice, which the normal policy grants
// any thread without privilege, lets its wake-up take the processor at once;
// priority and policy stay as they are. A kernel that does not know the
// request ignores it or refuses it, and the timer runs as before.
void AskShortSlice() {
  constexpr std::uint32_t kNormalPolicy = 0;
  constexpr std::uint64_t kSliceNs = 100'000;  // the shortest the kernel grants
  SchedulingAttributes attributes{};
  if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return;
  if (attributes.policy != kNormalPolicy) return;
  attributes.size = sizeof attributes;
  attributes.flags = 0;
  attributes.runtime = kSliceNs;
  syscall(SYS_sched_setattr, 0, &attributes, 0);
}

}  // namespace

// Everything the timer thread and the queued events share. Events hold it by
// shared_ptr, so a queued event outlives a deleted TimerThread safely.
struct TimerThread::Shared {
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool suspended = true;
  bool terminate = false;
  // Generation of the event call the thread is waiting for; an event that
  // finds another generation (or `terminate`) was abandoned and does nothing.
  std::uint64_t eventGeneration = 0;
  bool eventDone = true;
  // The thread waits for the event's end (it ran past the next deadline):
  // only then does the end wake it.
  bool awaitingEvent = false;
  Event onTimer;
  double periodStart = 0;
  double elapsed = 0;
  double lastNow = 0;
  // Doze: the periods the last event asked to skip to (1 = none), the wakes it
  // had seen and the interval then. `dozing` lets Wake skip the lock and the
  // notification while no doze is asked (it is called for every reply).
  std::atomic<std::uint64_t> wakes{0};
  std::atomic<bool> dozing{false};
  std::int32_t dozePeriods = 1;
  std::uint64_t dozeWakesSeen = 0;
  std::int32_t dozeInterval = 0;
  std::int32_t periodsPassed = 1;
};

TimerThread::TimerThread(bool /*createSuspended*/) : shared_(std::make_shared<Shared>()) {
  shared_->periodStart = NowTicks();
  thread_ = std::thread([this] { Execute(); });
}

TimerThread::~TimerThread() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->terminate = true;
    Running = 0;
  }
  shared_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TimerThread::IntervalTicks::store(std::int32_t ticks) {
  value_.store(ticks);
  Shared& s = *owner_.shared_;
  // Taking the lock orders the store before the waiter's next look at it, so
  // the wake-up below cannot be lost.
  { std::lock_guard lock(s.mutex); }
  s.wake.notify_all();
}

void TimerThread::SetOnTimer(Event event) {
  std::lock_guard lock(shared_->mutex);
  shared_->onTimer = std::move(event);
}

void TimerThread::SetRunning(std::uint8_t run) {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->suspended) {
      Running = 0;
      shared_->suspended = true;
    }
    // A resumed timer starts afresh: a doze asked before the pause is over
    // (the count tells a thread sleeping in it, even if it never saw the pause).
    shared_->dozePeriods = 1;
    shared_->dozing.store(false);
    shared_->wakes.fetch_add(1);
    if (run && Interval.load() != 0 && shared_->onTimer && shared_->suspended) {
      Running = 1;
      shared_->suspended = false;
    }
  }
  shared_->wake.notify_all();
}

void TimerThread::Doze(std::int32_t periods, std::uint64_t wakesSeen) {
  std::lock_guard lock(shared_->mutex);
  shared_->dozePeriods = std::max<std::int32_t>(1, periods);
  shared_->dozeWakesSeen = wakesSeen;
  shared_->dozeInterval = Interval.load();
  shared_->dozing.store(shared_->dozePeriods > 1);
}

void TimerThread::Wake() { MakeWaker().Wake(); }

void TimerThread::Waker::Wake() const {
  if (!shared_) return;
  Shared& s = *shared_;
  s.wakes.fetch_add(1);
  if (!s.dozing.load()) return;
  // Taking the lock orders the count before the sleeper's next look at it.
  { std::lock_guard lock(s.mutex); }
  s.wake.notify_all();
}

std::uint64_t TimerThread::WakeCount() const { return shared_->wakes.load(); }

std::int32_t TimerThread::PeriodsPassed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->periodsPassed;
}

bool TimerThread::Suspended() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->suspended;
}

double TimerThread::PeriodStart() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->periodStart;
}

double TimerThread::Elapsed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->elapsed;
}

double TimerThread::LastNow() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->lastNow;
}

void TimerThread::Execute() {
  // A late wake-up is the period's error: ask the kernel for no slack at all.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  prctl(PR_SET_NAME, "timer-thread", 0, 0, 0);  // told apart in the process's thread list
  AskShortSlice();
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&] { return !s.suspended || s.terminate; });
    if (s.terminate) return;

    // The last event must have ended before the next check, as with a call
    // that waits for it; but an event ends long before the next deadline, so
    // the thread sleeps towards the deadline meanwhile and looks at the event
    // only then, instead of waking once more at every event's end.
    if (!s.eventDone) {
      const std::int32_t interval = Interval.load();
      if (NowTicks() < s.periodStart + interval) {
        s.wake.wait_until(lock, TicksToTimePoint(s.periodStart + interval),
                          [&] { return s.suspended || s.terminate || Interval.load() != interval; });
        continue;
      }
      s.awaitingEvent = true;
      s.wake.wait(lock, [&] { return s.eventDone || s.terminate; });
      s.awaitingEvent = false;
      if (s.terminate) return;
      continue;
    }

    s.lastNow = NowTicks();
    s.elapsed = s.lastNow - s.periodStart;
    const std::int32_t interval = Interval.load();
    // After a Doze the periods are counted. A wake or a new interval moves
    // the doze's end to the next deadline of the same grid.
    const bool counting = s.dozePeriods > 1 && interval > 0;
    if (counting && (s.wakes.load() != s.dozeWakesSeen || interval != s.dozeInterval)) {
      const double next = std::max(1.0, std::ceil(s.elapsed / interval));
      s.dozePeriods = static_cast<std::int32_t>(std::min<double>(next, s.dozePeriods));
      s.dozeWakesSeen = s.wakes.load();
      s.dozeInterval = interval;
    }
    const std::int64_t due = counting ? s.dozePeriods : 1;
    if (std::int64_t(s.elapsed) < due * interval) {
      // Until the deadline, or until the owner changes the interval or wakes a doze.
      s.wake.wait_until(lock, TicksToTimePoint(s.periodStart + static_cast<double>(due * interval)), [&] {
        return s.suspended || s.terminate || Interval.load() != interval ||
               (counting && s.wakes.load() != s.dozeWakesSeen);
      });
      continue;
    }
    // A sleeping thread wakes a little after its deadline; a spinning one
    // would have seen the deadline itself. Within a tick of it, the period
    // starts at the deadline, so wake-up latency does not stretch every
    // period. Any later check (after a pause or a slow event) starts the
    // period at the check, as a late check always has.
    std::int64_t passed = 1;
    if (counting) passed = std::max<std::int64_t>(1, static_cast<std::int64_t>(s.elapsed / interval));
    const double deadline = s.periodStart + static_cast<double>(passed * interval);
    s.periodStart = (s.lastNow - deadline < 1.0) ? deadline : s.lastNow;
    s.periodsPassed = static_cast<std::int32_t>(std::min<std::int64_t>(passed, std::numeric_limits<std::int32_t>::max()));
    s.dozePeriods = 1;
    s.dozing.store(false);

    if (s.onTimer) {
      ++s.eventGeneration;
      s.eventDone = false;
      lock.unlock();
      RunEventOnUi();
      lock.lock();
    }
    if (s.terminate) return;
  }
}

void TimerThread::RunEventOnUi() {
  QCoreApplication* app = QCoreApplication::instance();
  std::weak_ptr<Shared> weak = shared_;
  std::uint64_t generation;
  {
    std::lock_guard lock(shared_->mutex);
    generation = shared_->eventGeneration;
  }
  auto finish = [weak, generation] {
    if (auto s = weak.lock()) {
      bool awaited = false;
      {
        std::lock_guard lock(s->mutex);
        if (s->eventGeneration == generation) s->eventDone = true;
        awaited = s->awaitingEvent;
      }
      if (awaited) s->wake.notify_all();
    }
  };
  if (!app) {
    finish();
    return;
  }
  ui::PostToUi([this, weak, generation, finish] {
    auto s = weak.lock();
    if (!s) return;  // the TimerThread is gone
    Event event;
    {
      std::lock_guard lock(s->mutex);
      if (s->terminate || s->eventGeneration != generation) return;
      event = s->onTimer;
    }
    try {
      if (event) event(this);
    } catch (...) {
      ui::ReportException(std::current_exception(), ui::ReportTo::MessageWindow);
    }
    // `this` may have been deleted by the event; only the shared part is used now.
    finish();
  });
}

}  // namespace os
