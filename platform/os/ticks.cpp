/*
 * Converts steady-clock time to and from fractional ticks and gives a wrapping millisecond
 * counter. It waits a number of whole ticks by sleeping on the monotonic clock to an absolute
 * deadline.
 */
#include "platform/os/ticks.h"

#include <cerrno>
#include <ctime>

namespace os {

double NowTicks() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return double(ns) / double(kTickNanoseconds);
}

std::chrono::steady_clock::time_point TicksToTimePoint(double ticks) {
  // Truncating the product can land just short of the tick; the extra nanosecond keeps the instant
  // at or after it, so a sleeper never wakes early.
  const auto ns = std::chrono::nanoseconds(std::int64_t(ticks * double(kTickNanoseconds)) + 1);
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(ns));
}

std::uint32_t SteadyMs() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void BusyWait(std::int32_t ticks) {
  const double start = NowTicks();
  for (;;) {
    const double elapsed = NowTicks() - start;
    // Only whole ticks count: with 2 ticks asked, 1.9 elapsed truncates to 1, and the loop sleeps
    // again.
    if (std::int64_t(elapsed) >= ticks) return;
    // steady_clock is CLOCK_MONOTONIC here: sleep to the absolute deadline.
    const auto deadline = TicksToTimePoint(start + ticks).time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(deadline);
    timespec ts{};
    ts.tv_sec = time_t(secs.count());
    ts.tv_nsec = long(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - secs).count());
    // A signal can interrupt the sleep; the sleep then resumes towards the same absolute deadline.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
}

}  // namespace os
