#pragma once
// Tests run the library's waits and time-outs faster: every wait is divided
// by this factor. Never exported; 1 in a loaded library.

#include <atomic>
#include <chrono>

namespace burnex {

inline std::atomic<unsigned>& TimeDivisor() {
  static std::atomic<unsigned> divisor{1};
  return divisor;
}

template <typename Rep, typename Period>
std::chrono::steady_clock::duration Scaled(std::chrono::duration<Rep, Period> d) {
  const unsigned divisor = TimeDivisor().load();
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d) / (divisor ? divisor : 1);
}

}  // namespace burnex
