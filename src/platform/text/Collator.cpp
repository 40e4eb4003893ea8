#include "platform/text/Collator.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>  // strcmp
#include <stdexcept>
#include <vector>

#include "platform/text/Codepage.h"
#include "platform/text/TextErrors.h"

namespace kavel::text {
namespace {

constexpr const char* kLocale = "es";

void SetAttribute(UCollator* c, UColAttribute attr, UColAttributeValue value) {
  UErrorCode status = U_ZERO_ERROR;
  ucol_setAttribute(c, attr, value, &status);
  if (U_FAILURE(status)) {
    throw std::runtime_error(TextMessage(TextText::CollatorCannotSetAttribute, {u_errorName(status)}));
  }
}

UCollator* OpenFixed(UColAttributeValue strength) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* c = ucol_open(kLocale, &status);
  if (U_FAILURE(status) || c == nullptr) {
    throw std::runtime_error(TextMessage(TextText::CollatorCannotOpen, {u_errorName(status)}));
  }
  // A missing tailoring falls back to root (U_USING_DEFAULT_WARNING), which
  // would put ñ after n-with-accents instead of after all of n: refuse it.
  const char* valid = ucol_getLocaleByType(c, ULOC_VALID_LOCALE, &status);
  if (U_FAILURE(status) || valid == nullptr || std::strcmp(valid, kLocale) != 0) {
    ucol_close(c);
    throw std::runtime_error(TextMessage(TextText::CollatorNoSpanishData));
  }
  try {
    SetAttribute(c, UCOL_STRENGTH, strength);
    SetAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE);
    SetAttribute(c, UCOL_CASE_FIRST, UCOL_OFF);
    SetAttribute(c, UCOL_CASE_LEVEL, UCOL_OFF);
    SetAttribute(c, UCOL_FRENCH_COLLATION, UCOL_OFF);
    SetAttribute(c, UCOL_NUMERIC_COLLATION, UCOL_OFF);
    SetAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_OFF);
  } catch (...) {
    ucol_close(c);
    throw;
  }
  return c;
}

int32_t CheckedLength(std::size_t n) {
  if (n > static_cast<std::size_t>(INT32_MAX)) throw std::length_error(TextMessage(TextText::CollatorStringTooLong));
  return static_cast<int32_t>(n);
}

int ToInt(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

// The first-level rank of a 1252 byte that is a digit or a letter of one
// first-level weight: digits, then letters regardless of case and accent
// (á, Á, à, ä ... weigh as a at the first level), with ñ between n and o as
// Spanish has it. -1 for every other byte: blanks, punctuation, controls,
// and the letters that weigh as two (æ, ß, œ) or that the collation sorts
// apart in some languages (ð, ø, þ).
constexpr int LetterRank(char letter) { return 10 + 2 * (letter - 'a'); }

constexpr std::array<signed char, 256> MakePrimaryRanks() {
  std::array<signed char, 256> r{};
  for (auto& v : r) v = -1;
  for (int d = 0; d < 10; ++d) r[static_cast<std::size_t>('0' + d)] = static_cast<signed char>(d);
  for (char c = 'a'; c <= 'z'; ++c) {
    r[static_cast<unsigned char>(c)] = static_cast<signed char>(LetterRank(c));
    r[static_cast<unsigned char>(c - 'a' + 'A')] = static_cast<signed char>(LetterRank(c));
  }
  // Upper and lower case letters with accents, as base letters.
  const auto as = [&](unsigned from, unsigned to, char letter) {
    for (unsigned b = from; b <= to; ++b) {
      r[b] = static_cast<signed char>(LetterRank(letter));
      r[b + 0x20] = static_cast<signed char>(LetterRank(letter));
    }
  };
  as(0xC0, 0xC5, 'a');
  as(0xC7, 0xC7, 'c');
  as(0xC8, 0xCB, 'e');
  as(0xCC, 0xCF, 'i');
  as(0xD2, 0xD6, 'o');
  as(0xD9, 0xDC, 'u');
  as(0xDD, 0xDD, 'y');
  r[0xFF] = static_cast<signed char>(LetterRank('y'));                // ÿ
  r[0x9F] = static_cast<signed char>(LetterRank('y'));                // Ÿ
  r[0x8A] = r[0x9A] = static_cast<signed char>(LetterRank('s'));      // Š š
  r[0x8E] = r[0x9E] = static_cast<signed char>(LetterRank('z'));      // Ž ž
  r[0xD1] = r[0xF1] = static_cast<signed char>(LetterRank('n') + 1);  // Ñ ñ
  return r;
}

constexpr std::array<signed char, 256> kPrimaryRank = MakePrimaryRanks();

int PrimaryRank(char ch) noexcept { return kPrimaryRank[static_cast<unsigned char>(ch)]; }

// -1 or 1 when the first bytes that differ decide alone (both ranked, and
// ranked apart), else 0.
int DecidedByRank(char a, char b) noexcept {
  const int ra = PrimaryRank(a), rb = PrimaryRank(b);
  if (ra < 0 || rb < 0 || ra == rb) return 0;
  return ra < rb ? -1 : 1;
}

// Neighbouring index keys share long prefixes: compare them a word at a time.
std::size_t CommonPrefix(const char* a, const char* b, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      std::uint64_t d = x ^ y;
      if constexpr (std::endian::native == std::endian::big) d = __builtin_bswap64(d);
      return i + static_cast<std::size_t>(std::countr_zero(d)) / 8;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

bool IsAscii(std::string_view s) noexcept {
  unsigned char any = 0;
  for (const char ch : s) any |= static_cast<unsigned char>(ch);
  return any < 0x80;
}

// A 1252 string widened into a stack buffer, or the heap when long.
class Widened {
 public:
  explicit Widened(std::string_view s) : size_(s.size()) {
    char16_t* out = stack_;
    if (s.size() > kStack) {
      heap_.resize(s.size());
      out = heap_.data();
    }
    Cp1252ToUtf16(s, out);
    data_ = out;
  }
  Widened(const Widened&) = delete;
  Widened& operator=(const Widened&) = delete;
  std::u16string_view View() const { return {data_, size_}; }

 private:
  static constexpr std::size_t kStack = 256;
  char16_t stack_[kStack];
  std::vector<char16_t> heap_;
  const char16_t* data_ = nullptr;
  std::size_t size_;
};

}  // namespace

Collator::Collator() {
  tertiary_ = OpenFixed(UCOL_TERTIARY);
  try {
    secondary_ = OpenFixed(UCOL_SECONDARY);
  } catch (...) {
    ucol_close(tertiary_);
    throw;
  }
}

Collator::~Collator() {
  ucol_close(secondary_);
  ucol_close(tertiary_);
}

const Collator& Collator::Instance() {
  static const Collator* const instance = new Collator();
  return *instance;
}

int Collator::Compare(std::u16string_view a, std::u16string_view b, CaseSensitivity cs) const {
  const UCollator* c = cs == CaseSensitivity::Sensitive ? tertiary_ : secondary_;
  return ToInt(ucol_strcoll(c, a.data(), CheckedLength(a.size()), b.data(), CheckedLength(b.size())));
}

int Collator::Compare(std::string_view a, std::string_view b, CaseSensitivity cs) const {
  // Identical bytes weigh the same at every level, so the first byte that
  // differs decides at the first level when both are letters or digits of
  // different first-level rank: no contraction of this collation joins them
  // to their neighbours. Index searches and inserts mostly end there.
  const std::size_t common = std::min(a.size(), b.size());
  const std::size_t first = CommonPrefix(a.data(), b.data(), common);
  if (first == a.size() && first == b.size()) return 0;
  if (first < common)
    if (const int decided = DecidedByRank(a[first], b[first])) return decided;
  // Plain ASCII is the same text in 1252 and UTF-8: ICU reads it as it is,
  // without widening both strings on every key comparison.
  if (IsAscii(a) && IsAscii(b)) {
    const UCollator* c = cs == CaseSensitivity::Sensitive ? tertiary_ : secondary_;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r =
        ucol_strcollUTF8(c, a.data(), CheckedLength(a.size()), b.data(), CheckedLength(b.size()), &status);
    if (U_SUCCESS(status)) return ToInt(r);
  }
  const Widened wa(a);
  const Widened wb(b);
  return Compare(wa.View(), wb.View(), cs);
}

std::string Collator::Version() const {
  UVersionInfo info;
  ucol_getVersion(tertiary_, info);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(info, text);
  return text;
}

int CompareAnsi(const char* a, std::size_t lengthA, const char* b, std::size_t lengthB, CaseSensitivity cs) {
  return Collator::Instance().Compare(std::string_view(a, lengthA), std::string_view(b, lengthB), cs);
}

int CompareAnsiInBuffers(const char* a, std::size_t sizeA, const char* b, std::size_t sizeB, CaseSensitivity cs) {
  const std::size_t first = CommonPrefix(a, b, std::min(sizeA, sizeB));
  // A terminator inside the shared bytes ends both strings there: equal.
  if (std::memchr(a, 0, first) != nullptr) return 0;
  if (first < sizeA && first < sizeB && a[first] != 0 && b[first] != 0)
    if (const int decided = DecidedByRank(a[first], b[first])) return decided;
  return CompareAnsi(a, BoundedLength(a, static_cast<std::ptrdiff_t>(sizeA)), b,
                     BoundedLength(b, static_cast<std::ptrdiff_t>(sizeB)), cs);
}

namespace {
// A digest's symbols, six bits each: the end of the string, a blank, a sign
// (after which nothing counts), then the ranks.
constexpr unsigned kDigestEnd = 0, kDigestBlank = 1, kDigestSign = 2, kDigestFirstRank = 3;
constexpr unsigned kDigestBits = 6;
constexpr std::size_t kDigestPerWord = kAnsiDigestChars / 2;
static_assert(kDigestPerWord * kDigestBits <= 64 && kDigestFirstRank + 61 <= (1u << kDigestBits));

constexpr bool IsAsciiSign(unsigned char b) noexcept {
  return (b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) || (b >= 0x5B && b <= 0x60) || (b >= 0x7B && b <= 0x7E);
}

// Each byte's symbol, or -1 for a byte the digest cannot place: one look-up
// per character of every key a load digests.
constexpr std::array<signed char, 256> kDigestSymbol = [] {
  std::array<signed char, 256> symbols{};
  for (unsigned b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    if (kPrimaryRank[c] >= 0)
      symbols[c] = static_cast<signed char>(kDigestFirstRank + static_cast<unsigned>(kPrimaryRank[c]));
    else if (c == ' ')
      symbols[c] = kDigestBlank;
    else if (IsAsciiSign(c))
      symbols[c] = kDigestSign;
    else
      symbols[c] = -1;
  }
  return symbols;
}();
}  // namespace

bool DigestAnsi(const char* s, std::size_t size, AnsiDigest& out) noexcept {
  unsigned long long words[2] = {0, 0};
  const std::size_t n = std::min(size, kAnsiDigestChars);
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0) break;
    if (kDigestSymbol[b] < 0) return false;
    const auto symbol = static_cast<unsigned>(kDigestSymbol[b]);
    const std::size_t at = i % kDigestPerWord;
    words[i / kDigestPerWord] |= static_cast<unsigned long long>(symbol) << (kDigestBits * (kDigestPerWord - 1 - at));
    if (symbol == kDigestSign) break;
  }
  static_assert(kDigestEnd == 0, "what is not written ends the string");
  out.High = words[0];
  out.Low = words[1];
  return true;
}

int CompareWide(const char16_t* a, std::size_t lengthA, const char16_t* b, std::size_t lengthB, CaseSensitivity cs) {
  return Collator::Instance().Compare(std::u16string_view(a, lengthA), std::u16string_view(b, lengthB), cs);
}

namespace {
template <class Char>
std::size_t BoundedLengthOf(const Char* s, std::ptrdiff_t maxLength) noexcept {
  std::size_t n = 0;
  if (maxLength < 0) {
    while (s[n] != Char{}) ++n;
  } else {
    const auto limit = static_cast<std::size_t>(maxLength);
    while (n < limit && s[n] != Char{}) ++n;
  }
  return n;
}
}  // namespace

// Narrow strings are measured on every key compare: the C library's
// vectorised search, not a loop.
std::size_t BoundedLength(const char* s, std::ptrdiff_t maxLength) noexcept {
  if (maxLength < 0) return std::strlen(s);
  const void* end = std::memchr(s, 0, static_cast<std::size_t>(maxLength));
  return end ? static_cast<std::size_t>(static_cast<const char*>(end) - s) : static_cast<std::size_t>(maxLength);
}

std::size_t BoundedLength(const char16_t* s, std::ptrdiff_t maxLength) noexcept {
  return BoundedLengthOf(s, maxLength);
}

}  // namespace kavel::text
