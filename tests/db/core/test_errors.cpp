/*
 * Checks how engine errors become messages: an EKDXException joins its text, the filled-in
 * arguments and the native code into what(). KDXTryFormat fills the placeholders. KDXNativeErrors
 * is the table from which KDXRaise and KDXError take a code's text and its name. A malformed
 * argument list does not fail the formatting; the raw format is kept and " Arguments are invalid!"
 * is appended. A raised exception keeps the code it was given even when its words come from a
 * shared text or from a result value.
 */
#include <gtest/gtest.h>

#include <set>

#include "db/core/KDXConst.h"
#include "db/core/KDXExcept.h"

namespace kdx {
namespace {

TEST(EKDXException, PlainAndFormattedMessages) {
  // The message ends in " - Native error: " and the code; a five-digit code such as 20018 fills
  // the field with no padding.
  EXPECT_STREQ(EKDXException(20018, "Index not found").what(), "Index not found - Native error: 20018");
  EXPECT_STREQ(EKDXException(30396, "Table '%s' does not exist.", {"CLIENTS"}).what(),
               "Table 'CLIENTS' does not exist. - Native error: 30396");
  // Plain form pads with zeros, formatted form with blanks.
  EXPECT_STREQ(EKDXException(42, "X").what(), "X - Native error: 00042");
  EXPECT_STREQ(EKDXException(42, "X %d", {7}).what(), "X 7 - Native error:    42");
  EXPECT_EQ(EKDXException(30396, "x").NativeError(), 30396);
}

// Each case must give the format unchanged plus " Arguments are invalid! - Native error: 10394".
// The cases cover too few arguments, an argument whose type does not match its placeholder, a
// placeholder cut off at the end, and a width too large to honour.
TEST(EKDXException, MalformedArgumentListsFallBackToTheRawFormat) {
  struct Case {
    const char* format;
    KDXFormatArgs args;
  };
  const Case cases[] = {
      {"Invalid bit no = %d, number of bits = %d", {}},   // missing
      {"Invalid bit no = %d, number of bits = %d", {1}},  // one short
      {"Table '%s' does not exist.", {12}},               // integer for %s
      {"Field #%d not found", {"name"}},                  // string for %d
      {"Division error: %s", {1.5}},                      // float for %s
      {"Dangling %", {1}},                                // truncated placeholder
      {"Huge width %99999999d", {1}},                     // absurd width
  };
  for (const auto& c : cases) {
    // A std::span is a view of the case's argument list, so one constructor serves every case
    // without copying the list.
    EKDXException e(10394, c.format, std::span<const KDXFormatArg>(c.args));
    EXPECT_EQ(std::string(e.what()), std::string(c.format) + " Arguments are invalid! - Native error: 10394")
        << c.format;
  }
}

// Each format must succeed and give exactly the expected text. %x prints 255 as upper-case FF,
// %.3d pads 7 to 007 and %-5d aligns left. %% is a literal percent, and %1:s takes the second
// argument by its index. %.2f rounds 2.345 to 2.35, and arguments past the last placeholder are
// ignored.
TEST(KDXTryFormat, Placeholders) {
  struct Case {
    const char* format;
    KDXFormatArgs args;
    const char* expected;
  };
  // The smallest 64-bit value is written as a literal minus one, because 9223372036854775808 does
  // not fit a positive long long literal.
  const Case cases[] = {
      {"%d|%5d|%-5d|%.3d", {-4, 12, 12, 7}, "-4|   12|12   |007"},
      {"%x %u", {255, 3u}, "FF 3"},
      {"%s=%s", {"a", std::string("b")}, "a=b"},
      {"100%%", {}, "100%"},
      {"%1:s %0:s", {"x", "y"}, "y x"},
      {"%.2f", {2.345}, "2.35"},
      {"%d", {-9223372036854775807LL - 1}, "-9223372036854775808"},
      {"extra ignored %d", {1, 2, 3}, "extra ignored 1"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(KDXTryFormat(c.format, c.args, out)) << c.format;
    EXPECT_EQ(out, c.expected);
  }
}

// Codes must lie in three blocks of a thousand: 10000-10999, 20000-20999 and 30000-30999. The
// table must be strictly ascending, hold no empty text and have more than 150 entries.
TEST(KDXNativeErrors, TableIsSortedDistinctAndWithinTheBlocks) {
  auto table = KDXNativeErrors();
  ASSERT_GT(table.size(), 150u);
  std::set<std::int32_t> seen;
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto code = table[i].code;
    EXPECT_TRUE((code >= 10000 && code <= 10999) || (code >= 20000 && code <= 20999) ||
                (code >= 30000 && code <= 30999))
        << code;
    EXPECT_TRUE(seen.insert(code).second) << code;
    if (i > 0) {
      EXPECT_LT(table[i - 1].code, code);
    }
    EXPECT_FALSE(table[i].text.empty()) << code;
  }
}

// Both forms build the message from the code's table text. The last case has a text with two %d
// placeholders and no arguments, so it falls back to the raw text with " Arguments are invalid!".
TEST(KDXRaise, TakesTheTextOfTheCodeFromTheTable) {
  struct Case {
    KDXNativeErrorCode code;
    KDXFormatArgs args;
    const char* expected;
  };
  const Case cases[] = {
      {kdxErrIndexNotFound2, {}, "Index not found - Native error: 20018"},
      {kdxErrPrimaryKeyConstraintViolated,
       {"PK_AGENTES"},
       "Primary Key constraint 'PK_AGENTES' violated. Duplicate found. - Native error: 30319"},
      {kdxErrMemoryLimitExceeded, {1000}, "Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004"},
      {kdxErrIndexIntegrityError3InCheckSubtreeA,
       {},
       "Index integrity error. PageNo=%d EntryNo=%d Arguments are invalid! - Native error: 20028"},
  };
  for (const auto& c : cases) {
    try {
      if (c.args.empty()) {
        KDXRaise(c.code);
      } else {
        // Every case that has arguments has exactly one, so passing only the first loses nothing.
        throw KDXError(c.code, {c.args[0]});
      }
      // Reached only when nothing was thrown, which fails the case.
      FAIL() << "no exception for " << c.code;
    } catch (const EKDXException& e) {
      EXPECT_STREQ(e.what(), c.expected);
      EXPECT_EQ(e.NativeError(), c.code);
    }
  }
}

// Names come from the same list as the texts: each code has one, distinct,
// and raising by name gives the code's own text.
TEST(KDXNativeErrors, EveryCodeHasItsOwnName) {
  std::set<std::string_view> names;
  for (const auto& e : KDXNativeErrors()) {
    EXPECT_TRUE(e.name.starts_with("kdxErr")) << e.code << " " << e.name;
    EXPECT_TRUE(names.insert(e.name).second) << "name used twice: " << e.name;
    EXPECT_EQ(KDXNativeErrorName(e.code), e.name);
  }
  EXPECT_EQ(KDXNativeErrorName(20022), "kdxErrIndexExists");
  // 12345 lies outside the three code blocks, so it is not in the table and its name is the empty
  // string.
  EXPECT_EQ(KDXNativeErrorName(12345), "");
  try {
    KDXRaise(kdxErrIndexExists, {"BYNAME"});
    FAIL();
  } catch (const EKDXException& e) {
    EXPECT_STREQ(e.what(), "Cannot create index 'BYNAME'. Index already exists - Native error: 20022");
  }
}

// A helper raises its caller's code under the helper's own text.
TEST(KDXRaise, ASharedTextKeepsTheCallersCode) {
  try {
    // The code comes from the first argument, 30423, while the words come from
    // KDXText::WrongPageType.
    KDXRaise(kdxErrWrongPageTypeInFindFreePageThroughEam, KDXText::WrongPageType, {"EAM Page", "PFS Page"});
    FAIL();
  } catch (const EKDXException& e) {
    EXPECT_EQ(e.NativeError(), 30423);
    EXPECT_STREQ(e.what(), "Wrong page type. Found 'EAM Page', but expecting: 'PFS Page' - Native error: 30423");
  }
  try {
    // A result value becomes a negative code. -13 is printed as "-00013": the sign, then five
    // digits.
    KDXRaiseResult(kdxTableLocked);
    FAIL();
  } catch (const EKDXException& e) {
    EXPECT_EQ(e.NativeError(), -13);
    EXPECT_STREQ(e.what(), "Table is locked - Native error: -00013");
  }
}

}  // namespace
}  // namespace kdx
