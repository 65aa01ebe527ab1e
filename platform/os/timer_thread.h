#pragma once
// A periodic timer on its own thread whose event runs on the user-interface
// thread while the timer thread waits for it. The interval is in ticks of
// 0.864 ms. The thread sleeps to absolute deadlines rather than spinning, and
// asks the kernel for a short slice so that its wake-up is not held behind a
// busy user-interface thread on the same processor.
//
// Rules callers rely on:
//  - created suspended; SetRunning(1) starts it only with a non-zero Interval
//    and an event set; SetRunning always pauses first, so SetRunning(1) on a
//    running thread pauses and resumes it once;
//  - the interval is read again at every check, and a change wakes a waiting
//    thread, so a new interval takes effect at once;
//  - the period start is not reset by pausing: after a long pause the first
//    event comes at once and the next period starts at that check; a wake-up
//    less than a tick late starts the next period at the deadline itself;
//  - the event may call SetRunning(0) on its own thread; the timer then holds
//    after the event until it is resumed;
//  - deleting the object (on the user-interface thread, even while an event is
//    queued or from inside the event) never deadlocks, and an event queued but
//    not yet run is dropped;
//  - an exception thrown by the event is reported in the message window and
//    the timer goes on;
//  - an event with nothing to do for a while may ask to skip deadlines
//    (Doze): the thread then sleeps through them, and the next event says how
//    many periods it stands for (PeriodsPassed). Wake, from any thread, ends
//    the doze: the next event comes at the next deadline. Resuming with
//    SetRunning(1) ends it too.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace os {

class TimerThread {
  struct Shared;

 public:
  using Event = std::function<void(TimerThread* sender)>;

  // Every caller creates it suspended; the argument is kept for their sake.
  explicit TimerThread(bool createSuspended = true);
  ~TimerThread();
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  // Period in ticks, written directly by the owner (`timer.Interval = 20;`);
  // 0 = not configured. A new value counts at once: a thread waiting for the
  // old deadline is woken and measures the running period against the new
  // interval, so 200 -> 2 ticks never waits out the 200.
  class IntervalTicks {
   public:
    explicit IntervalTicks(TimerThread& owner) : owner_(owner) {}
    IntervalTicks& operator=(std::int32_t ticks) {
      store(ticks);
      return *this;
    }
    void store(std::int32_t ticks);
    std::int32_t load() const { return value_.load(); }
    operator std::int32_t() const { return load(); }

   private:
    TimerThread& owner_;
    std::atomic<std::int32_t> value_{0};
  };
  IntervalTicks Interval{*this};
  // 1 while the owner has the thread running.
  std::atomic<std::uint8_t> Running{0};

  void SetOnTimer(Event event);
  void SetRunning(std::uint8_t run);

  // From inside the event: no event is wanted before `periods` periods after
  // this one's start (1 = the next deadline, as usual), unless Wake is called
  // after `wakesSeen` (WakeCount read before the event looked at its work),
  // so that a wake during the event is never lost.
  void Doze(std::int32_t periods, std::uint64_t wakesSeen);
  // Ends a doze at the next deadline; callable from any thread.
  void Wake();
  std::uint64_t WakeCount() const;

  // Wakes the timer from a thread that may outlive it: once the timer is
  // gone, Wake does nothing.
  class Waker {
   public:
    Waker() = default;
    void Wake() const;

   private:
    friend class TimerThread;
    explicit Waker(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };
  Waker MakeWaker() const { return Waker(shared_); }
  // The periods since the last event that the running event stands for:
  // 1, or the periods slept through after a Doze.
  std::int32_t PeriodsPassed() const;

  bool Suspended() const;
  double PeriodStart() const;  // ticks
  double Elapsed() const;      // ticks, last measurement
  double LastNow() const;      // ticks

 private:
  void Execute();
  void RunEventOnUi();

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace os
