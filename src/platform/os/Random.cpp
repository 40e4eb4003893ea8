/*
 * Keeps one process-wide pseudo-random source behind a mutex, made on first use from a
 * kernel-seeded SplitMix64, and the kernel reader that seeds it. RandomUInt32 and RandomBelow draw
 * from it under the lock. SetRandomSource swaps the source in place and hands back the old one, so
 * a caller holding that pointer keeps it alive.
 */
#include "platform/os/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>

#include "platform/os/OsError.h"

namespace kavel::os {

namespace {

// Seeding goes through SecureRandomBytes, so this throws OsError when getrandom fails;
// SetRandomSource calls it before taking the lock, RandomUInt32 inside it.
std::shared_ptr<RandomSource> FreshDefaultSource() {
  std::uint64_t seed = 0;
  SecureRandomBytes(&seed, sizeof seed);
  return std::make_shared<SeededRandom>(seed);
}

struct ProcessRandom {
  std::mutex mutex;
  std::shared_ptr<RandomSource> source;  // made on first use
};

ProcessRandom& Process() {
  static auto* state = new ProcessRandom;  // never destroyed: usable from static destructors
  return *state;
}

}  // namespace

std::uint32_t SeededRandom::NextUInt32() {
  // SplitMix64 (Steele, Lea, Flood 2014); the high half is the better half.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<std::uint32_t>(z >> 32);
}

std::uint32_t RandomUInt32() {
  auto& process = Process();
  std::lock_guard guard(process.mutex);
  if (!process.source) process.source = FreshDefaultSource();
  return process.source->NextUInt32();
}

// Example: bound 10 and a draw of 0x80000000 give (2^31 * 10) >> 32 = 5; bound 0 makes the product
// 0, so the result is 0.
std::uint32_t RandomBelow(std::uint32_t bound) {
  // Multiply-shift maps 32 random bits onto [0, bound) as Delphi's Random does.
  return static_cast<std::uint32_t>((std::uint64_t{RandomUInt32()} * bound) >> 32);
}

std::shared_ptr<RandomSource> SetRandomSource(std::shared_ptr<RandomSource> source) {
  if (!source) source = FreshDefaultSource();
  auto& process = Process();
  std::lock_guard guard(process.mutex);
  process.source.swap(source);
  return source;
}

void SecureRandomBytes(void* buffer, std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  // getrandom may fill fewer bytes than asked, so the loop continues from where it stopped and
  // retries on EINTR; count 0 returns without a call.
  while (done < count) {
    const ssize_t n = ::getrandom(bytes + done, count - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      throw OsError(errno, "getrandom", "");
    }
  }
}

}  // namespace kavel::os
