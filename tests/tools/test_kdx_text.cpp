// kdx's text side: CSV records, field declarations and values as text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "KDXToolCsv.h"
#include "KDXToolValues.h"
#include "db/core/KDXTypes.h"
#include "platform/text/DateTime.h"

namespace kdx::tool {
namespace {

// Reads records until Next returns false. record is reused and copied into out each time. A
// CsvError thrown by the reader reaches the caller.
std::vector<std::vector<CsvCell>> ReadAll(const std::string& text) {
  std::istringstream in(text);
  CsvReader reader(in);
  std::vector<std::vector<CsvCell>> out;
  std::vector<CsvCell> record;
  while (reader.Next(record)) out.push_back(record);
  return out;
}

TEST(KdxCsv, ReadsQuotedFieldsNullsAndLineEnds) {
  // The three bytes before 'a' are not part of the first field. The first record ends in CRLF, the
  // second holds CRLF inside a quoted field and ends in LF only, and the last has no line end at
  // all.
  const auto rows = ReadAll(
      "\xEF\xBB\xBF"
      "a,\"b,\"\"c\"\"\",,\"\"\r\n\"x\r\ny\",\xC3\xB1,2,3\nlast,,,");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0].Text, "a");
  EXPECT_EQ(rows[0][1].Text, "b,\"c\"");
  // A bare empty field is null, while "" is an empty text that is not null.
  EXPECT_TRUE(rows[0][2].IsNull());
  EXPECT_FALSE(rows[0][3].IsNull());
  EXPECT_EQ(rows[0][3].Text, "");
  EXPECT_EQ(rows[1][0].Text, "x\r\ny");
  EXPECT_EQ(rows[1][1].Text, "\xC3\xB1");
  // Trailing commas with no line end still make fields: "last,,," gives four cells, the last of
  // them null.
  ASSERT_EQ(rows[2].size(), 4u);
  EXPECT_TRUE(rows[2][3].IsNull());
}

TEST(KdxCsv, RecordLinesCountEmbeddedNewlines) {
  std::istringstream in("h\r\n\"1\n2\n3\"\r\nnext\r\n");
  CsvReader reader(in);
  std::vector<CsvCell> r;
  ASSERT_TRUE(reader.Next(r));
  EXPECT_EQ(reader.RecordLine(), 1);
  ASSERT_TRUE(reader.Next(r));
  EXPECT_EQ(reader.RecordLine(), 2);
  ASSERT_TRUE(reader.Next(r));
  EXPECT_EQ(reader.RecordLine(), 5);
  EXPECT_FALSE(reader.Next(r));
}

TEST(KdxCsv, BadTextNamesLineAndColumn) {
  struct Case {
    const char* text;
    std::int64_t line;
    std::size_t column;
    const char* what;
  } cases[] = {
      {"a,b\r\nc,\"open\r\n", 2, 2, "not closed"},
      {"a,b\r\nc,\"x\"y\r\n", 2, 2, "after the closing quote"},
      {"a,b\r\nc,x\"y\r\n", 2, 2, "quote inside"},
      {"a,b\r\nc,d\re\r\n", 2, 2, "carriage return"},
      {"a,b\r\nc,\xC3(\r\n", 2, 2, "not UTF-8"},
      {"a,b\r\nc,\"x\n\xED\xA0\x80\"\r\n", 3, 2, "not UTF-8"},  // an encoded surrogate, one line down
      {"a,\xC0\xAF\r\n", 1, 2, "not UTF-8"},                    // overlong '/'
      {"a,b\r\nc,xy\xC3(\r\n", 2, 2, "not UTF-8"},              // after plain ASCII in the field
  };
  // Each bad text must throw CsvError with the line and column of the faulty field. If a text
  // reads without error, that case fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ReadAll(c.text);
      ADD_FAILURE() << "read";
    } catch (const CsvError& e) {
      EXPECT_EQ(e.Line, c.line);
      EXPECT_EQ(e.Column, c.column);
      EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
    }
  }
}

// Null is written as nothing and the empty text as "". Only comma, quote, CR and LF cause quoting,
// and non-ASCII UTF-8 stays bare. Reading the output back must give the same cells, nulls
// included.
TEST(KdxCsv, WriterQuotesOnlyWhatNeedsItAndReadsBack) {
  const std::vector<std::optional<std::string>> cells = {"plain",      std::nullopt, "",        "a,b",
                                                         "say \"hi\"", "l1\r\nl2",   "\xC3\xB1"};
  std::string out;
  AppendCsvRecord(out, cells);
  EXPECT_EQ(out, "plain,,\"\",\"a,b\",\"say \"\"hi\"\"\",\"l1\r\nl2\",\xC3\xB1\r\n");
  const auto rows = ReadAll(out);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_EQ(rows[0][i].IsNull(), !cells[i].has_value());
    if (cells[i]) {
      EXPECT_EQ(rows[0][i].Text, *cells[i]);
    }
  }
}

// Type names are matched without regard to case. Float maps to aftDouble and Logical to
// aftBoolean, and types without a size report 0.
TEST(KdxFieldDecl, ParsesEngineTypeNames) {
  struct Case {
    const char* text;
    TKDXAdvancedFieldType type;
    std::int32_t size;
  } cases[] = {
      {"ID:AutoInc", aftAutoInc, 0},
      {"n:Integer", aftInteger, 0},
      {"big:LargeInt", aftLargeint, 0},
      {"s:String(40)", aftString, 40},
      {"w:WideString(7)", aftWideString, 7},
      {"f:Float", aftDouble, 0},
      {"c:currency", aftCurrency, 0},
      {"d:Date", aftDate, 0},
      {"t:TIME", aftTime, 0},
      {"dt:DateTime", aftDateTime, 0},
      {"l:Logical", aftBoolean, 0},
      {"b:Blob", aftBlob, 0},
      {"m:Memo", aftMemo, 0},
      {"a:b:Integer", aftInteger, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const FieldDecl decl = ParseFieldDecl(c.text);
    EXPECT_EQ(decl.Type, c.type);
    EXPECT_EQ(decl.Size, c.size);
  }
  EXPECT_EQ(ParseFieldDecl("a:b:Integer").Name, "a:b");
  // The name is split at the last colon, so "a:b" keeps its own colon. The name is also converted
  // out of UTF-8: the two-byte sequence in the input becomes one byte in Name.
  EXPECT_EQ(ParseFieldDecl("Se\xC3\xB1or:Integer").Name, "Se\xF1or");
}

// Refusals are checked by a phrase in the ValueError message: a missing name or type, a String
// without a positive size, an unclosed size, a size on a type that takes none, and a name
// character with no code, which is named by its code point.
TEST(KdxFieldDecl, RefusesWhatIsNotAField) {
  struct Case {
    const char* text;
    const char* what;
  } cases[] = {
      {"NAME", "name:type"},
      {":Integer", "name:type"},
      {"x:Number", "unknown field type 'Number'"},
      {"x:String", "needs a size"},
      {"x:String(0)", "needs a size"},
      {"x:String(4", "closed"},
      {"x:Integer(4)", "takes no size"},
      {"x:VarBytes(4)", "unknown field type"},
      {"\xE2\x82\xAC\xE2\x9C\x93:Integer", "U+2713"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseFieldDecl(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
    }
  }
}

// Builds a lone field "F" of the given type and size. The tests size their stored buffers from the
// FMemoryDataSize it ends up with.
std::unique_ptr<TKDXFieldDef> Field(TKDXAdvancedFieldType type, std::int32_t size = 0) {
  auto def = std::make_unique<TKDXFieldDef>();
  def->FName = "F";
  def->SetFieldDefDataType(type, size);
  return def;
}

// text -> stored -> text gives the same text for the forms kdx writes.
TEST(KdxValues, CanonicalTextsRoundTrip) {
  struct Case {
    TKDXAdvancedFieldType type;
    std::int32_t size;
    const char* text;
  } cases[] = {
      {aftInteger, 0, "-2147483648"},
      {aftInteger, 0, "2147483647"},
      {aftLargeint, 0, "-9223372036854775808"},
      {aftSmallint, 0, "-32768"},
      {aftByte, 0, "255"},
      {aftCardinal, 0, "4294967295"},
      {aftAutoInc, 0, "17"},
      {aftDouble, 0, "0.1"},
      {aftDouble, 0, "-1.7976931348623157e+308"},
      {aftDouble, 0, "5e-324"},
      {aftDouble, 0, "123456.789"},
      {aftDouble, 0, "-0"},
      {aftSingle, 0, "0.3"},
      {aftExtended, 0, "0.1"},
      {aftCurrency, 0, "12.5"},
      {aftCurrency, 0, "-0.0001"},
      {aftCurrency, 0, "274877906943.9999"},
      {aftCurrency, 0, "0"},
      {aftDate, 0, "0001-01-01"},
      {aftDate, 0, "2024-02-29"},
      {aftDate, 0, "9999-12-31"},
      {aftTime, 0, "00:00:00.000"},
      {aftTime, 0, "23:59:59.999"},
      {aftDateTime, 0, "1899-12-29 06:00:00.000"},
      {aftDateTime, 0, "2026-12-13 09:41:07.250"},
      {aftBoolean, 0, "true"},
      {aftBoolean, 0, "false"},
      {aftString, 12, "Pagar\xC3\xA9 \xE2\x82\xAC \xC3\xB1"},
      {aftString, 3, ""},
      {aftString, 4, "\xC2\xA0\xC2\xBF\xC3\x80\xC3\xBF"},  // U+00A0, U+00BF, U+00C0, U+00FF
      {aftChar, 4, "abcd"},
      {aftWideString, 4, "\xE2\x9C\x93\xF0\x9F\x98\x80\xC3\xB1"},  // a pair of units for the emoji
      {aftBytes, 3, "AQID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(AftToStr(c.type)) + " " + c.text);
    const auto owned = Field(c.type, c.size);
    const TKDXFieldDef& def = *owned;
    // The buffer starts out as 0xCC, so a parse that left bytes unwritten would show up as a text
    // that does not match.
    std::vector<std::uint8_t> stored(def.FMemoryDataSize, 0xCC);
    ParseStoredValue(def, c.text, stored.data());
    EXPECT_EQ(FormatStoredValue(def, stored.data()), c.text);
  }
}

// Dates are written by integer arithmetic of their own, checked against
// the calendar the rest of the program uses: every day of the first 401
// years (a whole cycle of leap rules, centuries included) and of the last
// year, and every 37th day between.
TEST(KdxValues, EveryDateIsWrittenAsTheCalendarHasIt) {
  const auto def = Field(aftDate);
  // 146097 days make one 400-year Gregorian cycle. The extra 366 days carry the dense stepping one
  // year past it.
  constexpr std::int32_t kLast = 3652059, kCycle = 146097 + 366;
  std::uint8_t stored[4];
  char expected[16];
  int wrong = 0;
  // The step is one day up to kCycle and within the last 366 days, and 37 days elsewhere. The loop
  // also stops after five wrong dates, so one fault does not flood the log.
  for (std::int32_t day = 1; day <= kLast && wrong < 5; day += day < kCycle || day > kLast - 366 ? 1 : 37) {
    // The day number is copied raw into the 4-byte stored form, in the machine's byte order.
    std::memcpy(stored, &day, sizeof stored);
    // The expected text comes from the program's own calendar, through KDXDateToDate and
    // DecodeDate, and not from the formatter under test.
    const auto p = kavel::text::DecodeDate(KDXDateToDate(day));
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
    const std::string text = FormatStoredValue(*def, stored);
    if (text != expected) {
      ++wrong;
      ADD_FAILURE() << "day " << day << ": " << text << ", the calendar says " << expected;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(KdxValues, ReadsOtherSpellingsToTheSameValue) {
  struct Case {
    TKDXAdvancedFieldType type;
    const char* text;
    const char* canonical;
  } cases[] = {
      {aftCurrency, "12.5000", "12.5"},
      {aftCurrency, "3.", nullptr},
      {aftDouble, "1e2", "100"},
      {aftTime, "07:08:09", "07:08:09.000"},
      {aftDateTime, "2000-01-02", "2000-01-02 00:00:00.000"},
      {aftBoolean, "1", "true"},
      {aftBoolean, "FALSE", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto owned = Field(c.type);
    const TKDXFieldDef& def = *owned;
    std::vector<std::uint8_t> stored(def.FMemoryDataSize, 0);
    if (!c.canonical) {
      EXPECT_THROW(ParseStoredValue(def, c.text, stored.data()), ValueError);
      continue;
    }
    ParseStoredValue(def, c.text, stored.data());
    EXPECT_EQ(FormatStoredValue(def, stored.data()), c.canonical);
  }
}

TEST(KdxValues, RefusesTextsThatAreNotValuesOfTheField) {
  struct Case {
    TKDXAdvancedFieldType type;
    std::int32_t size;
    const char* text;
    const char* what;
  } cases[] = {
      {aftInteger, 0, "2147483648", "from -2147483648 to 2147483647"},
      {aftByte, 0, "-1", "from 0 to 255"},
      {aftInteger, 0, "12a", "whole number"},
      {aftInteger, 0, " 1", "whole number"},
      {aftDouble, 0, "1e999", "out of the range"},
      {aftDouble, 0, "1,5", "not a floating-point"},
      {aftCurrency, 0, "1.23456", "up to 4 decimals"},
      {aftCurrency, 0, "99999999999999999", "too large"},
      {aftCurrency, 0, "865930244869.7436", "too large"},  // shares its double with ...7437
      {aftDate, 0, "2023-02-29", "not a date"},
      {aftDate, 0, "13/12/2026", "not a date"},
      {aftTime, 0, "24:00:00", "not a time"},
      {aftTime, 0, "12:00:00.5", "not a time"},
      {aftBoolean, 0, "yes", "logical"},
      {aftString, 3, "abcd", "holds 3"},
      {aftString, 10, "\xE2\x9C\x93", "U+2713 has no Windows-1252 code"},
      {aftString, 10, "a\xC2\x80", "U+0080 has no Windows-1252 code"},  // a control; 1252's 0x80 is the euro sign
      {aftString, 10, "\xF0\x9F\x98\x80", "U+1F600"},
      {aftWideString, 1, "\xF0\x9F\x98\x80", "holds 1"},
      {aftBytes, 2, "AQID", "exactly 2 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto owned = Field(c.type, c.size);
    const TKDXFieldDef& def = *owned;
    std::vector<std::uint8_t> stored(def.FMemoryDataSize, 0);
    try {
      ParseStoredValue(def, c.text, stored.data());
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
    }
  }
  // A NUL cannot be stored: the stored string ends at it.
  const auto s = Field(aftString, 10);
  std::vector<std::uint8_t> stored(s->FMemoryDataSize, 0);
  EXPECT_THROW(ParseStoredValue(*s, std::string_view("a\0b", 3), stored.data()), ValueError);
}

TEST(KdxValues, StoredValuesKdxCannotWriteAreErrorsNotText) {
  // A stored date outside years 1 to 9999 and a lone surrogate in a wide
  // string have no text; dump must say so rather than print something else.
  const auto date = Field(aftDate);
  // Day 0 lies outside years 1 to 9999.
  std::uint8_t day[4] = {0, 0, 0, 0};
  EXPECT_THROW(FormatStoredValue(*date, day), ValueError);
  const auto wide = Field(aftWideString, 2);
  // Two UTF-16 units in little-endian order: a high surrogate followed by 'A', so the surrogate
  // has no partner.
  std::uint8_t units[6] = {0x00, 0xD8, 0x41, 0x00, 0, 0};
  EXPECT_THROW(FormatStoredValue(*wide, units), ValueError);
  // Currency stored with more places than four keeps them in float form.
  const auto money = Field(aftCurrency);
  std::uint8_t v[8];
  const double third = 1.0 / 3.0;
  std::memcpy(v, &third, 8);
  EXPECT_EQ(FormatStoredValue(*money, v), "0.3333333333333333");
}

TEST(KdxValues, BlobsAndMemos) {
  const auto blobDef = Field(aftBlob), memoDef = Field(aftMemo), wideDef = Field(aftWideMemo);
  const TKDXFieldDef &blob = *blobDef, &memo = *memoDef, &wide = *wideDef;
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 0xFE, 0xFF};
  // Blobs are written as padded Base64, and the empty text reads back as no bytes.
  EXPECT_EQ(FormatBlobValue(blob, bytes), "AAEC/v8=");
  EXPECT_EQ(ParseBlobValue(blob, "AAEC/v8="), bytes);
  EXPECT_EQ(ParseBlobValue(blob, ""), std::vector<std::uint8_t>{});
  // Each bad text breaks the Base64 rules in its own way, through its length, where its padding
  // sits, or an invalid character.
  for (const char* bad : {"AAE", "AA=C", "A===", "AB==", "AA*A"}) EXPECT_THROW(ParseBlobValue(blob, bad), ValueError);
  const std::string text = "l\xC3\xADnea 1\r\nl\xC3\xADnea \"2\"";
  // Memo text goes through the single-byte code page: line breaks and quotes come back unchanged,
  // a two-byte UTF-8 character is stored as one byte, and a character outside the page is refused.
  EXPECT_EQ(FormatBlobValue(memo, ParseBlobValue(memo, text)), text);
  EXPECT_EQ(ParseBlobValue(memo, "\xC3\xB1").size(), 1u);
  EXPECT_THROW(ParseBlobValue(memo, "\xE2\x9C\x93"), ValueError);
  // The same character a memo refuses is kept by a wide memo.
  EXPECT_EQ(FormatBlobValue(wide, ParseBlobValue(wide, "\xE2\x9C\x93")), "\xE2\x9C\x93");
}

TEST(KdxValues, Base64OfEveryLength) {
  std::vector<std::uint8_t> bytes;
  // Lengths 0 to 39 cover every remainder mod 3, including the empty input, so each padding case
  // round-trips.
  for (int n = 0; n < 40; ++n) {
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes);
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
  // "Man" encoding to "TWFu" is the standard Base64 example.
  EXPECT_EQ(Base64Encode(std::vector<std::uint8_t>{'M', 'a', 'n'}), "TWFu");
}

}  // namespace
}  // namespace kdx::tool
