#pragma once
// Character sets of the program's strings.
//
// 8-bit strings (stored strings, names, passwords, SQL export) are
// Windows-1252; wide strings are UTF-16LE in char16_t (wchar_t is 32-bit
// here and is never used for text). Qt and the terminal speak UTF-8.
//
// Invariants:
//  1. Windows-1252 -> UTF-16 is total: every one of the 256 bytes has a
//     character. The five codes Windows leaves undefined (0x81, 0x8D, 0x8F,
//     0x90, 0x9D) map to the C1 controls U+0081, U+008D, U+008F, U+0090,
//     U+009D, as Windows' own tables do. So 1252 -> UTF-16 -> 1252 gives the
//     same bytes back, for every byte string.
//  2. UTF-16 -> Windows-1252 writes one byte per code point: a character that
//     has no 1252 code becomes '?' (no best-fit letters), a valid surrogate
//     pair becomes ONE '?', and an unpaired surrogate becomes one '?'.
//  3. UTF-8 -> UTF-16 replaces each maximal invalid subsequence (overlong
//     forms, encoded surrogates, values above U+10FFFF, stray continuation
//     bytes, truncated sequences) with one U+FFFD, Unicode's recommended
//     practice; UTF-16 -> UTF-8 replaces each unpaired surrogate with U+FFFD.
//     Valid input always round-trips.
//  4. The output length is known in advance for the 1252 <-> UTF-16
//     directions: one unit per input byte and one byte per code point.
//
// All functions are pure and thread-safe; none reads the process locale.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavel::text {

// The character of one Windows-1252 byte.
char16_t Cp1252ToUnicode(unsigned char byte) noexcept;
// The Windows-1252 byte of a BMP character, or '?' when it has none.
char UnicodeToCp1252(char32_t codePoint) noexcept;

std::u16string Cp1252ToUtf16(std::string_view cp1252);
std::string Utf16ToCp1252(std::u16string_view utf16);

// Writes cp1252.size() units to `out`; for callers that keep their own
// buffer (the collator converts into the stack).
void Cp1252ToUtf16(std::string_view cp1252, char16_t* out) noexcept;

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

std::string Cp1252ToUtf8(std::string_view cp1252);
std::string Utf8ToCp1252(std::string_view utf8);

}  // namespace kavel::text
