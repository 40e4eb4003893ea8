#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "collation_words.h"
#include "platform/text/Codepage.h"
#include "platform/text/Collator.h"

namespace kavel::text {
namespace {

constexpr auto CS = CaseSensitivity::Sensitive;
constexpr auto CI = CaseSensitivity::Insensitive;

int Wide(std::string_view utf8a, std::string_view utf8b, CaseSensitivity cs) {
  return CompareWide(Utf8ToUtf16(utf8a), Utf8ToUtf16(utf8b), cs);
}
int Ansi(std::string_view utf8a, std::string_view utf8b, CaseSensitivity cs) {
  return CompareAnsi(Utf8ToCp1252(utf8a), Utf8ToCp1252(utf8b), cs);
}

struct OrderCase {
  const char* a;
  const char* b;
  int caseSensitive;    // expected sign with tertiary strength
  int caseInsensitive;  // expected sign with secondary strength
};

// ICU 72's real answers for the fixed Spanish collation.
const OrderCase kOrderCases[] = {
    // Spanish: ñ is a letter of its own between n and o.
    {"nz", "ña", -1, -1},
    {"ña", "o", -1, -1},
    {"nz", "o", -1, -1},
    {"n", "ñ", -1, -1},
    {"ñ", "Ñ", -1, 0},
    {"Ñz", "ña", 1, 1},  // letters outrank case
    // Case: lower before upper; ignored by the insensitive comparison.
    {"a", "A", -1, 0},
    {"abc", "ABD", -1, -1},
    {"ÁRBOL", "árbol", 1, 0},
    {"Árbol", "árbol", 1, 0},
    // Accents matter at both strengths; a letter difference outranks them.
    {"ARBOL", "árbol", -1, -1},
    {"arbol", "árbol", -1, -1},
    {"árbol", "arbolito", -1, -1},
    {"resume", "résumé", -1, -1},
    {"côte", "coté", 1, 1},  // no French accent order: the first accent decides
    // Not byte order.
    {"a", "B", -1, -1},
    {"_", "A", -1, -1},
    {"Zeta", "árbol", 1, 1},
    // Non-ignorable blanks and punctuation count on the first level.
    {"a b", "ab", -1, -1},
    {"a-b", "ab", -1, -1},
    {"ab", "ab-", -1, -1},
    // Modern Spanish has no ch / ll letters.
    {"ch", "cz", -1, -1},
    {"ll", "lz", -1, -1},
    // Digits before letters; no numeric ordering.
    {"10", "9", -1, -1},
    {"9", "a", -1, -1},
    // Prefixes and empty strings.
    {"", "a", -1, -1},
    {"", "", 0, 0},
    {"abc", "abc", 0, 0},
    {"ab", "abc", -1, -1},
};

TEST(Collator, SpanishOrderAccentsAndCaseWide) {
  for (const OrderCase& c : kOrderCases) {
    EXPECT_EQ(Wide(c.a, c.b, CS), c.caseSensitive) << c.a << " vs " << c.b;
    EXPECT_EQ(Wide(c.b, c.a, CS), -c.caseSensitive) << c.b << " vs " << c.a;
    EXPECT_EQ(Wide(c.a, c.b, CI), c.caseInsensitive) << c.a << " vs " << c.b;
    EXPECT_EQ(Wide(c.b, c.a, CI), -c.caseInsensitive) << c.b << " vs " << c.a;
  }
}

TEST(Collator, SpanishOrderAccentsAndCaseAnsi) {
  for (const OrderCase& c : kOrderCases) {
    EXPECT_EQ(Ansi(c.a, c.b, CS), c.caseSensitive) << c.a << " vs " << c.b;
    EXPECT_EQ(Ansi(c.b, c.a, CS), -c.caseSensitive) << c.b << " vs " << c.a;
    EXPECT_EQ(Ansi(c.a, c.b, CI), c.caseInsensitive) << c.a << " vs " << c.b;
    EXPECT_EQ(Ansi(c.b, c.a, CI), -c.caseInsensitive) << c.b << " vs " << c.a;
  }
}

TEST(Collator, SortsSpanishWords) {
  std::vector<std::string> words = {"o", "ña", "nz", "Ñu", "nada", "oso", "ñandú", "Nube", "nz"};
  std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) { return Wide(a, b, CS) < 0; });
  const std::vector<std::string> expected = {"nada", "Nube", "nz", "nz", "ña", "ñandú", "Ñu", "o", "oso"};
  EXPECT_EQ(words, expected);
}

TEST(Collator, ResultsAreMinusOneZeroOrOne) {
  EXPECT_EQ(Wide("a", "zzzz", CS), -1);
  EXPECT_EQ(Wide("zzzz", "a", CS), 1);
  EXPECT_EQ(Ansi("a", "zzzz", CI), -1);
}

TEST(Collator, AnsiComparesLikeItsWideConversionForEveryByte) {
  // Every single byte and every byte after a common letter.
  std::vector<std::string> strings;
  for (int b = 1; b < 256; ++b) {
    strings.emplace_back(1, static_cast<char>(b));
    strings.push_back(std::string("a") + static_cast<char>(b) + "z");
  }
  const Collator& c = Collator::Instance();
  for (std::size_t i = 0; i < strings.size(); ++i) {
    for (std::size_t j = 0; j < strings.size(); ++j) {
      for (const auto cs : {CS, CI}) {
        ASSERT_EQ(c.Compare(strings[i], strings[j], cs),
                  c.Compare(Cp1252ToUtf16(strings[i]), Cp1252ToUtf16(strings[j]), cs))
            << i << " " << j;
      }
    }
  }
}

// Name-like strings that share prefixes of every kind (accents, ñ, digits,
// blanks, punctuation, controls) and differ anywhere after them: the 1252
// comparison, with its shortcuts, agrees with ICU on the widened strings.
TEST(Collator, AnsiAgreesWithTheWideComparisonOnSharedPrefixes) {
  std::mt19937 rng(20261213);
  const std::string alphabet = std::string("aAbBcChHlLnNoOzZ09 -'.,\x01\xF1\xD1\xE1\xC1\xE9\xFC\xE6\xDF\xB7");
  auto piece = [&](unsigned maxLength) {
    std::string s;
    for (auto len = rng() % (maxLength + 1); len > 0; --len) s.push_back(alphabet[rng() % alphabet.size()]);
    return s;
  };
  const Collator& c = Collator::Instance();
  for (int i = 0; i < 20000; ++i) {
    // Up to 19 shared bytes: past the word-at-a-time prefix skip and into its tail.
    const std::string prefix = piece(i % 2 ? 4 : 19);
    const std::string a = prefix + piece(3), b = prefix + piece(3);
    for (const auto cs : {CS, CI})
      ASSERT_EQ(c.Compare(a, b, cs), c.Compare(Cp1252ToUtf16(a), Cp1252ToUtf16(b), cs))
          << "'" << a << "' '" << b << "' " << (cs == CS ? "sensitive" : "insensitive");
  }
}

TEST(Collator, ExplicitLengthsNeedNoTerminator) {
  const char a[] = {'n', 'z', 'X'};     // no terminator; compare 2 bytes
  const char b[] = {'\xF1', 'a', 'A'};  // "ña" in 1252
  EXPECT_EQ(CompareAnsi(a, 2, b, 2, CS), -1);
  EXPECT_EQ(CompareAnsi(a, 2, a, 3, CS), -1);
  const char16_t wa[] = {u'n', u'z', u'X'};
  const char16_t wb[] = {u'\u00F1', u'a', u'A'};
  EXPECT_EQ(CompareWide(wa, 2, wb, 2, CI), -1);
  EXPECT_EQ(CompareWide(wb, 1, wa, 1, CI), 1);
  EXPECT_EQ(CompareWide(wa, 0, wb, 0, CI), 0);
}

TEST(Collator, NulAndControlsAreIgnorable) {
  using namespace std::string_literals;
  EXPECT_EQ(CompareAnsi("ab"s, "a\0b"s, CS), 0);
  EXPECT_EQ(CompareAnsi("ab"s, "ab\0\0\0"s, CS), 0);
  EXPECT_EQ(CompareWide(u"ab"s, u"a\0b"s, CI), 0);
  EXPECT_EQ(CompareAnsi("ab"s,
                        "a\x01"
                        "b"s,
                        CS),
            0);
}

TEST(Collator, BoundedLengthStopsAtTerminatorOrLimit) {
  const char buf[8] = {'a', 'b', 'c', 0, 'x', 0, 0, 0};
  EXPECT_EQ(BoundedLength(buf, -1), 3u);
  EXPECT_EQ(BoundedLength(buf, 8), 3u);
  EXPECT_EQ(BoundedLength(buf, 2), 2u);
  EXPECT_EQ(BoundedLength(buf, 0), 0u);
  const char16_t wbuf[4] = {u'a', u'b', 0, u'c'};
  EXPECT_EQ(BoundedLength(wbuf, -1), 2u);
  EXPECT_EQ(BoundedLength(wbuf, 1), 1u);
}

// Strings in zero-padded record buffers, compared where they lie: a
// terminator ends a string wherever it falls (bytes after it are left-overs,
// never compared), a full buffer ends it too, and the result is that of the
// measured views in every case.
TEST(Collator, BufferComparisonAgreesWithMeasuredStrings) {
  using namespace std::string_literals;
  struct Case {
    std::string a, b;
  };
  const Case fixed[] = {
      {"ab\0X"s, "ab\0Y"s},       // left-overs after a shared terminator
      {"ab\0"s, "abc"s},          // one ends where the other goes on
      {"abc"s, "ab"s},            // a full buffer ends the string
      {"n\xF1"s, "nz\0q"s},       // the first differing byte decides
      {"\xC1ngel\0"s, "angel"s},  // differs only in its accent
      {""s, "\0\0"s},
  };
  std::vector<Case> cases(std::begin(fixed), std::end(fixed));
  std::mt19937 rng(1213);
  const std::string alphabet = std::string("aAbBnNoOzZ09 -\x01\xF1\xD1\xE1\xC1\xE6\xDF") + '\0';
  for (int i = 0; i < 20000; ++i) {
    std::string prefix;
    for (auto n = rng() % 12; n > 0; --n) prefix.push_back(alphabet[rng() % alphabet.size()]);
    Case c{prefix, prefix};
    for (auto* s : {&c.a, &c.b})
      for (auto n = rng() % 5; n > 0; --n) s->push_back(alphabet[rng() % alphabet.size()]);
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    for (const auto cs : {CS, CI}) {
      const int expected = CompareAnsi(std::string_view(c.a.data(), BoundedLength(c.a.data(), std::ssize(c.a))),
                                       std::string_view(c.b.data(), BoundedLength(c.b.data(), std::ssize(c.b))), cs);
      ASSERT_EQ(CompareAnsiInBuffers(c.a.data(), c.a.size(), c.b.data(), c.b.size(), cs), expected)
          << std::quoted(c.a) << " " << std::quoted(c.b);
    }
  }
}

// A digest that differs must order as the collation does, whatever follows
// the bytes it holds: every pair of bytes it places, first alone, then
// after a shared start and before tails that pull the other way; then
// random strings of placed, unplaced and terminator bytes.
TEST(Collator, DigestsThatDifferOrderAsTheCollation) {
  using namespace std::string_literals;
  std::string placed;
  for (int b = 1; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    AnsiDigest d;
    if (DigestAnsi(one.data(), one.size(), d)) placed.push_back(static_cast<char>(b));
  }
  // Digits, ASCII letters, the 58 other letters of 1252 with a rank, the blank, ASCII signs.
  ASSERT_EQ(placed.size(), 10u + 52u + 58u + 1u + 32u) << std::quoted(placed);
  int decided = 0;
  auto check = [&](const std::string& a, const std::string& b) {
    AnsiDigest da, db;
    if (!DigestAnsi(a.data(), a.size(), da) || !DigestAnsi(b.data(), b.size(), db)) return;
    if (da.High == db.High && da.Low == db.Low) return;
    const int expected = (da.High != db.High ? da.High < db.High : da.Low < db.Low) ? -1 : 1;
    ++decided;
    for (const auto cs : {CS, CI})
      ASSERT_EQ(CompareAnsiInBuffers(a.data(), a.size(), b.data(), b.size(), cs), expected)
          << std::quoted(a) << " " << std::quoted(b);
  };
  const std::string tails[] = {""s, "\xFF"s, "z"s, "\x01"s, "\xDF\xE6"s, "\0z"s};
  std::size_t k = 0;
  for (const std::string& start : {""s, "Ana N\xFA\xF1"s, std::string(kAnsiDigestChars - 1, 'a')})
    for (const char x : placed) {
      for (const std::string& tail : tails) check(start, start + x + tail);
      for (const char y : placed) {
        check(start + x + tails[k % std::size(tails)], start + y + tails[(k + 3) % std::size(tails)]);
        ++k;
      }
    }
  std::mt19937 rng(20);
  const std::string alphabet = placed + "\x01\x7F\x80\xA0\xAD\xE6\xDF"s + '\0';
  for (int i = 0; i < 40000; ++i) {
    std::string prefix;
    for (auto n = rng() % 24; n > 0; --n) prefix.push_back(placed[rng() % placed.size()]);
    std::string a = prefix, b = prefix;
    for (auto* s : {&a, &b})
      for (auto n = rng() % 5; n > 0; --n) s->push_back(alphabet[rng() % alphabet.size()]);
    check(a, b);
  }
  EXPECT_GT(decided, 40000);
  // A byte the digest cannot place refuses it before its end, never after it.
  AnsiDigest d;
  for (const std::string& s : {"a\x01"s, "\xE6"s, "a b\x80"s, std::string(kAnsiDigestChars - 1, 'a') + "\xDF"})
    EXPECT_FALSE(DigestAnsi(s.data(), s.size(), d)) << std::quoted(s);
  for (const std::string& s : {"a-\x01"s, "a\0\x01"s, std::string(kAnsiDigestChars, 'a') + "\xDF", ""s})
    EXPECT_TRUE(DigestAnsi(s.data(), s.size(), d)) << std::quoted(s);
}

TEST(Collator, LongStringsUseTheHeap) {
  std::string a(1000, 'a');
  std::string b = a;
  b[999] = 'b';
  a[500] = '\xF1';  // ñ sorts after every a..n
  b[500] = '\xF1';
  EXPECT_EQ(CompareAnsi(a, b, CS), -1);
  b[500] = 'n';
  EXPECT_EQ(CompareAnsi(a, b, CS), 1);
}

TEST(Collator, OrderIsAntisymmetricAndTransitive) {
  std::mt19937 rng(1252);
  const std::string alphabet = std::string("aAbBnN\xF1\xD1oOeE\xE9\xC9 -_1");
  std::vector<std::string> strings;
  for (int i = 0; i < 300; ++i) {
    std::string s;
    const auto len = rng() % 5;
    for (unsigned k = 0; k < len; ++k) s.push_back(alphabet[rng() % alphabet.size()]);
    strings.push_back(s);
  }
  for (const auto cs : {CS, CI}) {
    std::vector<std::string> sorted = strings;
    std::sort(sorted.begin(), sorted.end(),
              [&](const std::string& a, const std::string& b) { return CompareAnsi(a, b, cs) < 0; });
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
      ASSERT_LE(CompareAnsi(sorted[i], sorted[i + 1], cs), 0);
    }
    for (std::size_t i = 0; i < strings.size(); i += 7) {
      for (std::size_t j = 0; j < strings.size(); ++j) {
        ASSERT_EQ(CompareAnsi(strings[i], strings[j], cs), -CompareAnsi(strings[j], strings[i], cs));
      }
    }
  }
}

// The signs of all pairs of the word list, both strengths, both widths.
std::vector<int> Matrix(const Collator& c) {
  std::vector<int> out;
  for (const auto cs : {CS, CI}) {
    for (const char* a : kCollationWords) {
      for (const char* b : kCollationWords) {
        out.push_back(c.Compare(Utf8ToUtf16(a), Utf8ToUtf16(b), cs));
        out.push_back(c.Compare(Utf8ToCp1252(a), Utf8ToCp1252(b), cs));
      }
    }
  }
  return out;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Collator, NewInstancesIgnoreTheProcessAndIcuDefaultLocale) {
  const std::vector<int> reference = Matrix(Collator::Instance());
  const std::string oldDefault = uloc_getDefault();
  for (const char* locale :
       {"sv_SE", "tr_TR", "da_DK", "de_DE@collation=phonebook", "es_ES@collation=traditional", "lt_LT", "C", "en_US"}) {
    ScopedEnv lang("LANG", locale);
    ScopedEnv all("LC_ALL", locale);
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault(locale, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    const Collator fresh;
    EXPECT_EQ(Matrix(fresh), reference) << locale;
    EXPECT_EQ(fresh.Version(), Collator::Instance().Version());
  }
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault(oldDefault.c_str(), &status);
}

std::string RunProbe(const std::string& environment) {
  const std::string command = environment + " '" + KAVEL_TEXT_PROBE + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pclose(pipe);
  if (status != 0) out += "\nexit status " + std::to_string(status);
  return out;
}

TEST(Collator, OrderDoesNotChangeWithLangInAFreshProcess) {
  const std::string reference = RunProbe("env -u LANG -u LC_ALL -u LC_COLLATE -u LANGUAGE");
  ASSERT_GT(reference.size(), 100u) << reference;
  for (const char* locale : {"C", "C.UTF-8", "en_US.UTF-8", "sv_SE.UTF-8", "tr_TR.UTF-8", "da_DK.UTF-8",
                             "de_DE@collation=phonebook", "es_ES@collation=traditional", "ja_JP.UTF-8"}) {
    const std::string env =
        std::string("env LANG=") + locale + " LC_ALL=" + locale + " LC_COLLATE=" + locale + " LANGUAGE=" + locale;
    EXPECT_EQ(RunProbe(env), reference) << locale;
  }
}

TEST(Collator, IsSafeToShareBetweenThreads) {
  const Collator& c = Collator::Instance();
  const std::vector<int> reference = Matrix(c);
  std::vector<std::vector<int>> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) results[t] = Matrix(c);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, reference);
}

TEST(Collator, ReportsItsCollationVersion) {
  const std::string v = Collator::Instance().Version();
  EXPECT_FALSE(v.empty());
  EXPECT_NE(v.find('.'), std::string::npos);
}

}  // namespace
}  // namespace kavel::text
