/*
 * Wraps CLOCK_MONOTONIC for millisecond ticks and pauses. A pause resumes after each signal with
 * the time still owed, so signals never shorten it.
 */
#include "platform/os/Clock.h"

#include <sched.h>

#include <cerrno>
#include <ctime>

namespace kavel::os {

std::uint64_t TickCount64() noexcept {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole milliseconds, truncated: 5 s and 999,999,999 ns give 5999.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
}

void SleepMs(std::uint32_t milliseconds) noexcept {
  if (milliseconds == 0) {
    ::sched_yield();
    return;
  }
  struct timespec remaining {};
  remaining.tv_sec = static_cast<time_t>(milliseconds / 1000u);
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1'000'000L;
  // clock_nanosleep reports EINTR with the time still owed in `remaining`.
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
  }
}

}  // namespace kavel::os
