#include "platform/os/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Far enough that only a wake or the word's change can end the wait.
constexpr std::chrono::hours kFar{1};

TEST(WakeWord, ReturnsAtOnceWhenTheWordHasMovedOrTheDeadlineHasPassed) {
  std::atomic<std::uint32_t> word{7};
  os::WaitWhileEqual(word, 6, Clock::now() + kFar);  // another value than the one seen
  os::WaitWhileEqual(word, 7, Clock::now() - std::chrono::seconds(1));
  os::WaitWhileEqual(word, 7, Clock::time_point{});
  EXPECT_EQ(word.load(), 7u);
}

// Whether thread `tid` of this process sleeps in the kernel's futex wait on
// `word`: the system call it is blocked in and its first argument, as
// /proc shows them.
bool SleepsOn(pid_t tid, const std::atomic<std::uint32_t>& word) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number, address;
  if (!(file >> number >> address)) return false;
  return number == std::to_string(SYS_futex) &&
         std::stoull(address, nullptr, 16) == reinterpret_cast<std::uintptr_t>(&word);
}

// One thread in WaitWhileEqual on a word, looping while the word holds the
// value it saw. The end wakes it by hand (its own futex call, not the code
// under test) and joins it, so a test that failed never leaves it asleep.
class SleepingWaiter {
 public:
  explicit SleepingWaiter(std::atomic<std::uint32_t>& word)
      : word_(word), seen_(word.load()), thread_([this] {
          tid_.store(static_cast<pid_t>(syscall(SYS_gettid)));
          while (word_.load() == seen_) os::WaitWhileEqual(word_, seen_, Clock::now() + kFar);
          std::lock_guard lock(mutex_);
          returned_ = true;
          done_.notify_all();
        }) {}
  ~SleepingWaiter() {
    word_.fetch_add(1);
    syscall(SYS_futex, &word_, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0);
    thread_.join();
  }

  // Until the thread sleeps in the kernel on the word (bounded). The kernel
  // tells no one when a thread falls asleep, so this looks again every
  // millisecond; once it holds, only a wake or a signal ends the sleep.
  bool Asleep() const {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      const pid_t tid = tid_.load();
      if (tid != 0 && SleepsOn(tid, word_)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // Whether the wait ended within `bound` (a watchdog far beyond a wake's
  // reach: a missing wake leaves the thread asleep past it).
  bool Returned(std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, bound, [this] { return returned_; });
  }

 private:
  std::atomic<std::uint32_t>& word_;
  const std::uint32_t seen_;
  std::atomic<pid_t> tid_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  bool returned_ = false;
  std::thread thread_;
};

TEST(WakeWord, AWakeEndsAWaitThatIsAlreadyAsleep) {
  std::atomic<std::uint32_t> word{0};
  SleepingWaiter waiter(word);
  // Asleep before the wake: the word's change alone cannot end the wait,
  // only the wake can.
  ASSERT_TRUE(waiter.Asleep()) << "the waiter never slept on the word";
  os::BumpAndWakeAll(word);
  EXPECT_EQ(word.load(), 1u);
  EXPECT_TRUE(waiter.Returned()) << "the wake did not end a wait asleep on the word";
}

}  // namespace
