/*
 * Builds the word wait on the Linux futex call. The kernel sleeps only while the 32-bit atomic
 * still holds the value the caller saw, and an increment followed by a wake releases every
 * sleeper.
 */
#include "platform/os/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace os {

namespace {

// The futex call gets the atomic's address as a plain 32-bit word, which works only if the atomic
// adds no storage and no lock.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel waits on the word itself");

auto* Address(const std::atomic<std::uint32_t>& word) {
  return reinterpret_cast<const std::uint32_t*>(&word);
}

}  // namespace

void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                    std::chrono::steady_clock::time_point deadline) {
  // Looking first saves a system call when the word has already moved.
  if (word.load(std::memory_order_acquire) != seen) return;
  // The absolute deadline on the monotonic clock, which steady_clock reads.
  const auto since = deadline.time_since_epoch();
  // A deadline at or before the clock's zero point counts as already passed.
  if (since.count() <= 0) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec until{};
  until.tv_sec = static_cast<time_t>(seconds.count());
  until.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  // EAGAIN (the word changed), ETIMEDOUT and EINTR all send the caller back to its condition.
  syscall(SYS_futex, Address(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, &until, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

void BumpAndWakeAll(std::atomic<std::uint32_t>& word) {
  word.fetch_add(1, std::memory_order_acq_rel);
  // INT_MAX wakes all waiters. The increment comes first, so a waiter that has not yet slept sees
  // a new value and does not sleep.
  syscall(SYS_futex, Address(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace os
