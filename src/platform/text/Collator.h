#pragma once
// The fixed collator: locale-aware comparison of 8-bit and wide strings.
//
// Index order is stored in database files, so the order must be a property
// of the program, not of the machine it runs on. Hence:
//  1. One fixed ICU collation: Spanish ("es"; n < ñ < o, so "nz" < "ña" <
//     "o"), alternate handling non-ignorable (blanks and punctuation are
//     ordinary characters that take part in every comparison), case-first
//     off, French secondary order off, case level off, numeric ordering off,
//     normalization check off. Every attribute is set explicitly, so neither
//     ICU's defaults nor $LANG / $LC_ALL / the ICU default locale can move it;
//     construction fails unless ICU really has the Spanish collation.
//  2. Case-sensitive comparison uses tertiary strength: letters first, then
//     accents, then case; lower case sorts before upper case ("a" < "A"), and
//     only strings equal at all three levels compare equal.
//  3. Case-insensitive comparison uses secondary strength: case is ignored
//     but accents are not ("ÁRBOL" == "árbol", "ARBOL" < "árbol").
//  4. Characters the collation ignores completely (U+0000 and most other
//     controls) take no part: "ab" == "a\0b" at both strengths. So zero
//     padding after a string never changes its order.
//  5. 8-bit strings are Windows-1252 and compare exactly as their UTF-16
//     conversion does (Codepage.h); there is no separate 8-bit order.
//  6. Compare returns -1, 0 or 1. The order is a total preorder: antisymmetric
//     and transitive, as B-tree keys need.
//  7. A Collator is immutable after construction; Compare is const and safe
//     to call from any number of threads at once on one instance (ICU
//     guarantees its const collation functions are thread-safe).
//
// The order is ICU's and CLDR's: a different ICU version may order some
// strings differently. Version() names the collation data so a file can
// record what its indexes were built with.
//
// Performance: no sort keys are built. 8-bit inputs are widened through a
// 256-entry table into stack buffers (heap beyond 256 characters), then
// ICU compares: it skips the identical prefix itself and its Latin fast
// path does the rest. There is no hand-written ASCII shortcut: ASCII order
// under the Spanish collation is not byte order ("a" < "B", "_" < "A", and
// case only counts after the whole string's letters and accents), so a
// shortcut would have to reimplement ICU's multi-level fast path, which
// already covers ASCII. (A memcmp equality pre-check was measured and
// dropped: no gain, since ICU skips identical prefixes anyway.)
#include <cstddef>
#include <string>
#include <string_view>

struct UCollator;

namespace kavel::text {

enum class CaseSensitivity { Sensitive, Insensitive };

class Collator {
 public:
  // Opens the fixed collation. Throws std::runtime_error when ICU cannot
  // provide it (missing data) rather than falling back to another order.
  Collator();
  ~Collator();
  Collator(const Collator&) = delete;
  Collator& operator=(const Collator&) = delete;

  // The shared instance, built on first use (thread-safe) and never
  // destroyed, so it stays usable from other static destructors.
  static const Collator& Instance();

  // Wide strings, UTF-16; each string is exactly its view (no terminator is
  // looked for; embedded U+0000 is ignorable, see 4).
  int Compare(std::u16string_view a, std::u16string_view b, CaseSensitivity cs) const;
  // 8-bit Windows-1252 strings, exactly their views.
  int Compare(std::string_view a, std::string_view b, CaseSensitivity cs) const;

  // ICU's version of the fixed collation, dotted ("153.120.42" with ICU 72);
  // it changes whenever the order may have changed.
  std::string Version() const;

 private:
  UCollator* tertiary_ = nullptr;
  UCollator* secondary_ = nullptr;
};

// Shorthands on the shared instance, with explicit lengths: the strings
// need no terminator.
int CompareAnsi(const char* a, std::size_t lengthA, const char* b, std::size_t lengthB, CaseSensitivity cs);
int CompareWide(const char16_t* a, std::size_t lengthA, const char16_t* b, std::size_t lengthB, CaseSensitivity cs);
inline int CompareAnsi(std::string_view a, std::string_view b, CaseSensitivity cs) {
  return Collator::Instance().Compare(a, b, cs);
}
inline int CompareWide(std::u16string_view a, std::u16string_view b, CaseSensitivity cs) {
  return Collator::Instance().Compare(a, b, cs);
}

// Length of a string in a fixed buffer: up to its first terminator, but
// never past `maxLength`; a negative `maxLength` means up to the terminator
// without limit (the engine's "length -1"). Use it to turn the engine's
// zero-padded buffers into views before comparing.
std::size_t BoundedLength(const char* s, std::ptrdiff_t maxLength) noexcept;
std::size_t BoundedLength(const char16_t* s, std::ptrdiff_t maxLength) noexcept;

// Compares two 1252 strings in fixed buffers of `sizeA` and `sizeB` bytes,
// each ending at its first terminator or at the end of its buffer: the same
// as CompareAnsi over their BoundedLength views, without measuring both
// strings first when the first byte that differs decides.
int CompareAnsiInBuffers(const char* a, std::size_t sizeA, const char* b, std::size_t sizeB, CaseSensitivity cs);

// The first-level weights of a 1252 string's first kAnsiDigestChars
// characters, in two words, for sorting many strings without the collation:
// where the digests of two strings differ, CompareAnsi (either case
// sensitivity) orders the strings as the words do; equal digests decide
// nothing. Letters and digits count as their rank, a blank counts below
// them, other ASCII punctuation counts below them and above a blank and
// ends what the digest holds (two signs differ on their own level). False
// when a byte before that end has no place here (controls, æ, ß, symbols
// above 0x7F): such a string must be compared as it is. The string ends at
// its first terminator or after `size` bytes.
inline constexpr std::size_t kAnsiDigestChars = 20;
struct AnsiDigest {
  unsigned long long High = 0, Low = 0;
};
bool DigestAnsi(const char* s, std::size_t size, AnsiDigest& out) noexcept;

}  // namespace kavel::text
