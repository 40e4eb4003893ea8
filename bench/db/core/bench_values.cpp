// CompareValueBuffers per key kind, beside the floors it cannot beat:
// memcmp of the same bytes and a direct call of the collator.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/core/KDXStream.h"
#include "db/core/KDXTypes.h"
#include "platform/text/Collator.h"

namespace {

using kdx::TKDXBaseFieldType;

// Times CompareValueBuffers on fixed pairs of integers, doubles, dates and 20-character strings,
// each beside memcmp over the same bytes. A direct collator call and an integer compared against a
// string are timed as well. Pair holds the two encoded values; the Make functions fill it through
// the engine's store routines, and each benchmark compares the same pair on every pass.
struct Pair {
  std::vector<std::uint8_t> a, b;
};

Pair MakeInts() {
  Pair p{std::vector<std::uint8_t>(4), std::vector<std::uint8_t>(4)};
  kdx::StoreI32(p.a.data(), 123456);
  kdx::StoreI32(p.b.data(), 123457);
  return p;
}
Pair MakeDoubles() {
  Pair p{std::vector<std::uint8_t>(8), std::vector<std::uint8_t>(8)};
  kdx::StoreDouble(p.a.data(), 1234.5);
  kdx::StoreDouble(p.b.data(), 1234.75);
  return p;
}
Pair MakeDates() {
  Pair p{std::vector<std::uint8_t>(4), std::vector<std::uint8_t>(4)};
  kdx::StoreI32(p.a.data(), 738000);
  kdx::StoreI32(p.b.data(), 738001);
  return p;
}
Pair MakeStrings() {
  // 20 characters that differ only at the end: the collator's worst case.
  const std::string a = "Martinez Lopez, Ana ";
  // The two strings first differ at byte 18, 'a' against 'b'.
  const std::string b = "Martinez Lopez, Anb ";
  Pair p{std::vector<std::uint8_t>(a.begin(), a.end()), std::vector<std::uint8_t>(b.begin(), b.end())};
  // A terminating NUL is appended, so each buffer is 21 bytes and memcmp over a.size() covers it.
  // RawCollator passes a length of 20 and leaves the NUL out.
  p.a.push_back(0);
  p.b.push_back(0);
  return p;
}

// The pair arrives by value from BENCHMARK_CAPTURE, built once at registration. The sizes passed
// are the full buffer lengths, 21 for the strings.
void Compare(benchmark::State& state, Pair pair, TKDXBaseFieldType type) {
  for (auto _ : state) {
    auto r =
        kdx::CompareValueBuffers(pair.a.data(), pair.b.data(), type, type, false, false, -1, false, 1024,
                                 static_cast<std::int64_t>(pair.a.size()), static_cast<std::int64_t>(pair.b.size()));
    benchmark::DoNotOptimize(r);
  }
}

void Memcmp(benchmark::State& state, Pair pair) {
  for (auto _ : state) {
    // Hides the buffer from the optimiser, so memcmp on constant data is not folded into a
    // constant result.
    benchmark::DoNotOptimize(pair.a.data());
    int r = std::memcmp(pair.a.data(), pair.b.data(), pair.a.size());
    benchmark::DoNotOptimize(r);
  }
}

void RawCollator(benchmark::State& state) {
  const Pair pair = MakeStrings();
  const auto* a = reinterpret_cast<const char*>(pair.a.data());
  const auto* b = reinterpret_cast<const char*>(pair.b.data());
  for (auto _ : state) {
    int r = kavel::text::CompareAnsi(a, 20, b, 20, kavel::text::CaseSensitivity::Sensitive);
    benchmark::DoNotOptimize(r);
  }
}

// An integer against a string converts the integer first: the slow path.
void MixedIntString(benchmark::State& state) {
  std::vector<std::uint8_t> i(4);
  kdx::StoreI32(i.data(), 5);
  const std::vector<std::uint8_t> s{'5', 0};
  for (auto _ : state) {
    // This short form leaves the remaining arguments at their defaults.
    auto r = kdx::CompareValueBuffers(i.data(), s.data(), kdx::bftSignedInt32, kdx::bftVarchar, false, false);
    benchmark::DoNotOptimize(r);
  }
}

// Each Compare line is followed by its memcmp floor under the same capture name. For strings,
// RawCollator sits between the two.
BENCHMARK_CAPTURE(Compare, Int32, MakeInts(), kdx::bftSignedInt32);
BENCHMARK_CAPTURE(Memcmp, Int32, MakeInts());
BENCHMARK_CAPTURE(Compare, Double, MakeDoubles(), kdx::bftDouble);
BENCHMARK_CAPTURE(Memcmp, Double, MakeDoubles());
BENCHMARK_CAPTURE(Compare, Date, MakeDates(), kdx::bftDate);
BENCHMARK_CAPTURE(Memcmp, Date, MakeDates());
BENCHMARK_CAPTURE(Compare, String20, MakeStrings(), kdx::bftVarchar);
BENCHMARK(RawCollator);
BENCHMARK_CAPTURE(Memcmp, String20, MakeStrings());
BENCHMARK(MixedIntString);

}  // namespace
