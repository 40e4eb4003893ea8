// The fixed collator against its floor, memcmp, on the same 20-character
// strings: 8-bit (Windows-1252) and wide (UTF-16), case-sensitive and
// case-insensitive. Two data sets: Spanish names with accents and mixed
// case, and plain ASCII. Each pair shares a random prefix (0..19 characters)
// like neighbouring keys in an index, and one pair in eight is equal.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/text/Codepage.h"
#include "platform/text/Collator.h"

namespace {

using kavel::text::CaseSensitivity;
using kavel::text::Collator;

constexpr std::size_t kLength = 20;
constexpr std::size_t kPairs = 1024;

struct Data {
  std::vector<std::string> a, b;
  std::vector<std::u16string> wa, wb;
};

Data Make(bool accents) {
  // Letters of Spanish names in Windows-1252, accented ones included.
  const std::string latin =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ \xE1\xE9\xED\xF3\xFA\xF1\xD1\xC1\xC9\xFC";
  const std::string ascii = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ";
  const std::string& alphabet = accents ? latin : ascii;
  std::mt19937 rng(20);
  const auto letter = [&] { return alphabet[rng() % alphabet.size()]; };
  Data d;
  for (std::size_t i = 0; i < kPairs; ++i) {
    std::string x(kLength, ' ');
    for (char& c : x) c = letter();
    std::string y = x;
    if (rng() % 8 != 0) {
      const std::size_t prefix = rng() % kLength;
      for (std::size_t k = prefix; k < kLength; ++k) y[k] = letter();
    }
    d.a.push_back(x);
    d.b.push_back(y);
    d.wa.push_back(kavel::text::Cp1252ToUtf16(x));
    d.wb.push_back(kavel::text::Cp1252ToUtf16(y));
  }
  return d;
}

const Data& Latin() {
  static const Data d = Make(true);
  return d;
}
const Data& Ascii() {
  static const Data d = Make(false);
  return d;
}

const Data& Pick(const benchmark::State& state) { return state.range(0) != 0 ? Latin() : Ascii(); }

void Label(benchmark::State& state) { state.SetLabel(state.range(0) != 0 ? "latin1252" : "ascii"); }

void BM_Memcmp8(benchmark::State& state) {
  const Data& d = Pick(state);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memcmp(d.a[i].data(), d.b[i].data(), kLength));
    i = (i + 1) % kPairs;
  }
  Label(state);
}

void BM_MemcmpWide(benchmark::State& state) {
  const Data& d = Pick(state);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memcmp(d.wa[i].data(), d.wb[i].data(), kLength * sizeof(char16_t)));
    i = (i + 1) % kPairs;
  }
  Label(state);
}

template <CaseSensitivity cs>
void BM_Collate8(benchmark::State& state) {
  const Data& d = Pick(state);
  const Collator& c = Collator::Instance();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Compare(std::string_view(d.a[i]), std::string_view(d.b[i]), cs));
    i = (i + 1) % kPairs;
  }
  Label(state);
}

template <CaseSensitivity cs>
void BM_CollateWide(benchmark::State& state) {
  const Data& d = Pick(state);
  const Collator& c = Collator::Instance();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Compare(std::u16string_view(d.wa[i]), std::u16string_view(d.wb[i]), cs));
    i = (i + 1) % kPairs;
  }
  Label(state);
}

// Arg 1: Spanish Latin-1252 letters; Arg 0: ASCII letters only.
BENCHMARK(BM_Memcmp8)->Arg(1)->Arg(0);
BENCHMARK(BM_Collate8<CaseSensitivity::Sensitive>)->Arg(1)->Arg(0);
BENCHMARK(BM_Collate8<CaseSensitivity::Insensitive>)->Arg(1)->Arg(0);
BENCHMARK(BM_MemcmpWide)->Arg(1)->Arg(0);
BENCHMARK(BM_CollateWide<CaseSensitivity::Sensitive>)->Arg(1)->Arg(0);
BENCHMARK(BM_CollateWide<CaseSensitivity::Insensitive>)->Arg(1)->Arg(0);
BENCHMARK(BM_CollateWide<CaseSensitivity::Sensitive>)->Arg(1)->Threads(2);

}  // namespace
