#pragma once

// Randomness. Two kinds, never mixed:
//  - the process-wide pseudo-random source (page states, pauses between lock
//    tries, control-block bytes, random shapes): seeded, replaceable, so tests
//    can make it repeatable;
//  - SecureRandomBytes: the kernel's generator (getrandom), for anything an
//    attacker must not predict (unique names, identifiers). Not injectable.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kavel::os {

// A stream of uniformly distributed 32-bit values. Implementations need not
// be thread-safe: the process-wide functions below serialise every call.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual std::uint32_t NextUInt32() = 0;
};

// The default generator: SplitMix64, deterministic for a given seed, so a
// test that installs SeededRandom(42) sees the same values on every run.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
  std::uint32_t NextUInt32() override;

 private:
  std::uint64_t state_;
};

// A value uniform in [0, bound) from the process-wide source (Delphi's
// Random(bound)); 0 when bound is 0. Thread-safe.
std::uint32_t RandomBelow(std::uint32_t bound);

// The next raw 32-bit value of the process-wide source. Thread-safe.
std::uint32_t RandomUInt32();

// Installs `source` as the process-wide source and returns the previous one,
// so a test can put it back. nullptr installs a fresh default generator
// seeded from SecureRandomBytes (the state the process starts in).
// Thread-safe; calls already running finish on the old source.
std::shared_ptr<RandomSource> SetRandomSource(std::shared_ptr<RandomSource> source);

// Fills `buffer` with `count` bytes from the kernel's cryptographic generator
// (getrandom, waiting for it to be seeded at boot). Thread-safe.
// Throws OsError with getrandom's errno.
void SecureRandomBytes(void* buffer, std::size_t count);

}  // namespace kavel::os
