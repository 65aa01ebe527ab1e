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

// Whether the reply time-outs are divided too. A test that waits none out
// keeps them whole: a reply that a busy machine delays past a quarter of its
// time-out is still a reply.
inline std::atomic<bool>& ScaleReplyTimeouts() {
  static std::atomic<bool> scale{true};
  return scale;
}

template <typename Rep, typename Period>
std::chrono::steady_clock::duration Scaled(std::chrono::duration<Rep, Period> d) {
  const unsigned divisor = TimeDivisor().load();
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d) / (divisor ? divisor : 1);
}

// A reply time-out as the waits apply it.
template <typename Rep, typename Period>
std::chrono::steady_clock::duration ScaledTimeout(std::chrono::duration<Rep, Period> d) {
  if (ScaleReplyTimeouts().load()) return Scaled(d);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

}  // namespace burnex
