#pragma once

// Time for timeouts and pauses (Windows GetTickCount64 and Sleep).

#include <cstdint>

namespace kavel::os {

// Milliseconds on CLOCK_MONOTONIC: never goes back, unaffected by changes of
// the wall clock, starts at an arbitrary point. Thread-safe; never throws.
std::uint64_t TickCount64() noexcept;

// Suspends the calling thread for at least `milliseconds` (resumed after
// signals until the time has passed). SleepMs(0) only yields. Never throws.
void SleepMs(std::uint32_t milliseconds) noexcept;

}  // namespace kavel::os
