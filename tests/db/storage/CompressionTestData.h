/*
 * Builds byte buffers of exactly the requested size for compression tests; the two random
 * generators seed a local std::mt19937 from a fixed default, so equal size and seed give equal
 * bytes.
 */
#pragma once
// Deterministic inputs for the compression tests: prose-like text, runs of
// zeros, noise and a short period repeated.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace kdx::testdata {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Text(std::size_t size, std::uint32_t seed = 7) {
  static constexpr std::string_view kWords[] = {
      "the",       "loan",      "of",      "payment", "and",   "to",   "a",       "interest", "client",  "agent",
      "is",        "in",        "balance", "due",     "for",   "on",   "amount",  "schedule", "with",    "by",
      "rate",      "ledger",    "record",  "that",    "month", "paid", "receipt", "total",    "account", "number",
      "principal", "remaining", "date",    "will",    "be",    "from", "each",    "report",   "late",    "fee"};
  std::mt19937 rng(seed);
  // Skewed choice so that a few words dominate, as in real prose.
  std::geometric_distribution<std::size_t> pick(0.12);
  Bytes out;
  // The loop can pass size by one word plus at most two punctuation bytes, at most 11 here, so the
  // extra 16 avoids a reallocation before the final resize.
  out.reserve(size + 16);
  std::size_t sentence = 0;
  while (out.size() < size) {
    // Geometric draws are unbounded; the modulo folds large ones back into the list, so the
    // earliest words stay the most frequent.
    std::string_view w = kWords[pick(rng) % std::size(kWords)];
    for (char c : w) out.push_back(static_cast<std::uint8_t>(c));
    // Every 11th word ends a sentence, and every third sentence (word 33, 66, ...) ends with a
    // newline.
    if (++sentence % 11 == 0) {
      out.push_back('.');
      out.push_back(sentence % 3 == 0 ? '\n' : ' ');
    } else {
      out.push_back(' ');
    }
  }
  // Truncating may cut the last word mid-way, which keeps the length exact.
  out.resize(size);
  return out;
}

inline Bytes Zeros(std::size_t size) { return Bytes(size, 0); }

inline Bytes Random(std::size_t size, std::uint32_t seed = 11) {
  std::mt19937 rng(seed);
  Bytes out(size);
  // Keeps the top 8 bits of each 32-bit draw.
  for (auto& b : out) b = static_cast<std::uint8_t>(rng() >> 24);
  return out;
}

inline Bytes Repetitive(std::size_t size) {
  static constexpr std::string_view kPeriod = "ABCD-0123456789-abcdefghijklmnop\x01\xFF";
  Bytes out(size);
  for (std::size_t i = 0; i < size; i++) out[i] = static_cast<std::uint8_t>(kPeriod[i % kPeriod.size()]);
  return out;
}

}  // namespace kdx::testdata
