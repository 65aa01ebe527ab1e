#pragma once
// The library's time scale: its reply time-outs, the connect's waits of whole
// seconds and the pauses after block segments are divided by this value.
// Only a test that links the library changes it, to wait out time-outs
// sooner; it is not exported, so a loaded library keeps 1.

#include <atomic>
#include <chrono>

namespace burnex {

inline std::atomic<unsigned>& TimeDivisor() {
  static std::atomic<unsigned> divisor{1};
  return divisor;
}

// `d` as the library applies it now.
template <typename Rep, typename Period>
std::chrono::steady_clock::duration Scaled(std::chrono::duration<Rep, Period> d) {
  const unsigned divisor = TimeDivisor().load();
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d) / (divisor ? divisor : 1);
}

}  // namespace burnex
