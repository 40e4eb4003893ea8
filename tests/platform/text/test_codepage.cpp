/*
 * Tests the Windows-1252 conversions to and from UTF-16, UTF-8 and single code points. Every byte
 * round-trips. The five bytes 1252 leaves undefined map to the C1 controls of the same value.
 * Exactly 256 BMP code points have a byte, and every other one becomes '?', one per character,
 * including lone surrogates. Invalid UTF-8 decodes to U+FFFD.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/Codepage.h"

namespace kavel::text {
namespace {

TEST(Codepage, EveryByteRoundTripsThroughUtf16) {
  std::string all;
  // The NUL byte is included, so the string's size checks that embedded zeros are not dropped.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::u16string wide = Cp1252ToUtf16(all);
  // Each byte becomes exactly one UTF-16 unit.
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(Utf16ToCp1252(wide), all);
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_EQ(UnicodeToCp1252(Cp1252ToUnicode(byte)), static_cast<char>(b)) << "byte " << b;
  }
}

TEST(Codepage, EveryByteRoundTripsThroughUtf8) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(Codepage, HighControlsAreWindowsCharacters) {
  struct Case {
    unsigned char byte;
    char16_t ch;
  };
  const Case cases[] = {
      {0x00, 0x0000}, {0x41, u'A'},   {0x7F, 0x007F},    {0x80, 0x20AC},    {0x81, 0x0081},    {0x82, 0x201A},
      {0x83, 0x0192}, {0x8A, 0x0160}, {0x8C, 0x0152},    {0x8D, 0x008D},    {0x8E, 0x017D},    {0x8F, 0x008F},
      {0x90, 0x0090}, {0x91, 0x2018}, {0x96, 0x2013},    {0x97, 0x2014},    {0x99, 0x2122},    {0x9D, 0x009D},
      {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xD1, u'\u00D1'}, {0xE1, u'\u00E1'}, {0xF1, u'\u00F1'}, {0xFF, 0x00FF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp1252ToUnicode(c.byte), c.ch) << "byte " << int{c.byte};
  }
}

TEST(Codepage, ExactlyTheCodePageCharactersAreRepresentable) {
  int representable = 0;
  // Surrogate code points are scanned too. A code point counts only if its byte maps back to it;
  // '?' itself is one such code point.
  for (char32_t c = 0; c < 0x10000; ++c) {
    const char byte = UnicodeToCp1252(c);
    if (Cp1252ToUnicode(static_cast<unsigned char>(byte)) == c) {
      ++representable;
    } else {
      EXPECT_EQ(byte, '?') << "U+" << std::hex << static_cast<unsigned>(c);
    }
  }
  // Exactly 256 matches make the byte-to-code-point mapping one-to-one.
  EXPECT_EQ(representable, 256);
}

TEST(Codepage, UnrepresentableAndSurrogatesBecomeOneQuestionMarkEach) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"a\U0001F600b", "a?b"},                                 // valid pair: one character, one '?'
      {std::u16string(u"a") + char16_t(0xD800) + u"b", "a?b"},  // lone high surrogate
      {std::u16string(u"a") + char16_t(0xDC00) + u"b", "a?b"},  // lone low surrogate
      {std::u16string(1, char16_t(0xD83D)), "?"},               // high surrogate at the end
      {u"\u0100\u4E2D\u0080\u00FF", "???\xFF"},                 // Ā, 中, U+0080 (no byte), ÿ
      {u"\u20AC\u0160\u00F1", "\x80\x8A\xF1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToCp1252(c.in), c.out);
}

TEST(Codepage, Utf8RoundTripsEveryScalarValue) {
  std::u16string all;
  // Every BMP code point is tried, then only every 97th supplementary one, which keeps the string
  // short. The surrogate range is skipped because it holds no scalar values.
  for (char32_t c = 0; c < 0x110000; c += (c < 0x10000 ? 1 : 97)) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all.push_back(static_cast<char16_t>(c));
    } else {
      // U+1F600 minus 0x10000 is 0xF600, which gives the high unit 0xD83D and the low unit 0xDE00.
      all.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(all)), all);
}

TEST(Codepage, Utf8Encoding) {
  EXPECT_EQ(Utf16ToUtf8(u"a\u00F1\u20AC\U0001F600"), "a\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Undefined byte 0x81 becomes U+0081, encoded as C2 81.
  EXPECT_EQ(Cp1252ToUtf8("\x80\xF1\x81"), "\xE2\x82\xAC\xC3\xB1\xC2\x81");
  // The four-byte emoji becomes a single '?'.
  EXPECT_EQ(Utf8ToCp1252("\xE2\x82\xAC\xC3\xB1\xF0\x9F\x98\x80!"), "\x80\xF1?!");
  // Unpaired surrogates become U+FFFD in UTF-8.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(Codepage, InvalidUtf8BecomesReplacementCharacters) {
  const std::u16string R(1, char16_t(0xFFFD));
  struct Case {
    std::string in;
    std::u16string out;
  };
  const Case cases[] = {
      {"\x80", R},          // stray continuation byte
      {"\xC0\xAF", R + R},  // overlong lead, then stray
      {"\xC1\xBF", R + R},
      {"\xE0\x80\xAF", R + R + R},  // overlong three-byte form
      {"\xE2\x82", R},              // truncated: one replacement
      {"\xE2\x82"
       "A",
       R + u"A"},                           // broken by an ASCII byte
      {"\xED\xA0\x80", R + R + R},          // encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF5\x80", R + R},
      {"\xFF", R},
      {"a\xF0\x9F\x98", u"a" + R},  // truncated four-byte form
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
}

TEST(Codepage, EmptyStrings) {
  EXPECT_EQ(Cp1252ToUtf16(""), u"");
  EXPECT_EQ(Utf16ToCp1252(u""), "");
  EXPECT_EQ(Utf8ToUtf16(""), u"");
  EXPECT_EQ(Utf16ToUtf8(u""), "");
}

}  // namespace
}  // namespace kavel::text
