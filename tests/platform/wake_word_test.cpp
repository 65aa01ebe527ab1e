#include "platform/os/wake_word.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Far enough that only a wake or the word's change can end the wait: a wait
// that missed them would hang the test, not pass it.
constexpr std::chrono::hours kFar{1};

TEST(WakeWord, ReturnsAtOnceWhenTheWordHasMovedOrTheDeadlineHasPassed) {
  std::atomic<std::uint32_t> word{7};
  os::WaitWhileEqual(word, 6, Clock::now() + kFar);  // another value than the one seen
  os::WaitWhileEqual(word, 7, Clock::now() - std::chrono::seconds(1));
  os::WaitWhileEqual(word, 7, Clock::time_point{});
  EXPECT_EQ(word.load(), 7u);
}

TEST(WakeWord, AWakeEndsAWaitOnTheValueItSaw) {
  std::atomic<std::uint32_t> word{0};
  const std::uint32_t seen = word.load();
  std::atomic<bool> woken{false};
  std::thread waiter([&] {
    // Whether the wake comes before the wait or during it, the wait ends:
    // the wake changes the word first.
    while (word.load() == seen) os::WaitWhileEqual(word, seen, Clock::now() + kFar);
    woken.store(true);
  });
  os::BumpAndWakeAll(word);
  waiter.join();
  EXPECT_TRUE(woken.load());
  EXPECT_EQ(word.load(), seen + 1);
}

}  // namespace
