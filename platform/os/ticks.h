#pragma once
// Program time is counted in ticks of 1e-8 day (0.864 ms) from a monotonic
// clock.

#include <chrono>
#include <cstdint>

namespace os {

inline constexpr double kTickSeconds = 864e-6;
inline constexpr std::int64_t kTickNanoseconds = 864000;

// Ticks since an arbitrary fixed point, with sub-tick resolution.
double NowTicks();

// The steady-clock instant that lies `ticks` after the point NowTicks counts from.
std::chrono::steady_clock::time_point TicksToTimePoint(double ticks);

// Milliseconds of the steady clock, wrapping: for spacing events, by
// differences only.
std::uint32_t SteadyMs();

// Blocks the calling thread until at least `ticks` whole ticks have passed.
// Sleeps instead of spinning; 0 returns after one look at the clock.
void BusyWait(std::int32_t ticks);

}  // namespace os
