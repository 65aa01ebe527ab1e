#pragma once
// A wait on a 32-bit word in shared memory: the waiter sleeps until another
// thread changes the word and wakes it, or until a deadline. Unlike a
// condition variable it holds nothing to destroy, so it may live in storage
// that a receive callback still touches while a library unloads. Qt-free.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace os {

// Sleeps while `word` holds `seen`, until a WakeAll on it or `deadline`. It
// may return early; the caller looks at its condition again.
void WaitWhileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                    std::chrono::steady_clock::time_point deadline);

// Changes `word` (adds one) and wakes every thread in WaitWhileEqual on it.
void BumpAndWakeAll(std::atomic<std::uint32_t>& word);

}  // namespace os
