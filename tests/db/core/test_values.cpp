/*
 * Exercises the value layer of the kdx database core: field-type tables and storage sizes, date
 * and time conversion, the common type two field types meet in, cross-type comparison of raw value
 * buffers, casts between stored forms, the TKDXVariant container and the CRC-32 page checksum.
 * Small helpers build each type's stored bytes by hand with the Store* routines, so expected
 * results are plain byte vectors and are not produced by the code under test. Cmp and Cast wrap
 * CompareValueBuffers and CastToNewBuffer with fixed options, which keeps the table-driven cases
 * short. Failures are checked through the native error code that NativeErrorOf reports, where 0
 * means nothing was raised.
 */
#include <gtest/gtest.h>

#include "support/KDXTestSupport.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/core/KDXConverts.h"
#include "db/core/KDXCrc32.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"
#include "db/core/KDXStream.h"
#include "db/core/KDXTypes.h"
#include "db/core/KDXVariant.h"

namespace kdx {
namespace {

using kdx::testing::NativeErrorOf;

using Bytes = std::vector<std::uint8_t>;

// Stored form of a few value kinds, built by hand.
Bytes I32(std::int32_t v) {
  // Fixed-width helpers size the vector to the type's byte count before storing, because each
  // Store* writes through a raw pointer into room that must already exist.
  Bytes b(4);
  StoreI32(b.data(), v);
  return b;
}
Bytes U32(std::uint32_t v) {
  Bytes b(4);
  StoreU32(b.data(), v);
  return b;
}
Bytes I16(std::int16_t v) {
  Bytes b(2);
  StoreI16(b.data(), v);
  return b;
}
Bytes U16(std::uint16_t v) {
  Bytes b(2);
  StoreU16(b.data(), v);
  return b;
}
Bytes I64(std::int64_t v) {
  Bytes b(8);
  StoreI64(b.data(), v);
  return b;
}
Bytes Dbl(double v) {
  Bytes b(8);
  StoreDouble(b.data(), v);
  return b;
}
Bytes Ext(long double v) {
  Bytes b(10);
  StoreExtended(b.data(), v);
  return b;
}
// Narrow strings are stored with a terminating zero byte, so Str("ab") is three bytes: 'a', 'b',
// 0.
Bytes Str(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
// Wide strings take two bytes per UTF-16 code unit plus a two-byte zero terminator. The vector
// starts zero-filled, so the terminator needs no separate write; u"42" becomes six bytes.
Bytes WStr(const std::u16string& s) {
  Bytes b((s.size() + 1) * 2, 0);
  for (std::size_t i = 0; i < s.size(); ++i) StoreU16(b.data() + 2 * i, s[i]);
  return b;
}
// A date-time packs a day number and a millisecond time of day into eight bytes.
Bytes DT(std::uint32_t d, std::uint32_t t) {
  Bytes b(8);
  StoreKDXDateTime(b.data(), {d, t});
  return b;
}

// Pairs a base field type with the stored bytes of one value, so each comparison case carries both
// sides together with their types.
struct Value {
  TKDXBaseFieldType type;
  Bytes data;
};

// Compares two non-null values and passes both buffer sizes, which length-bound types such as
// bytes need. The default length of -1 is the one that full-string cases use, and ci turns on
// case-insensitive comparison.
TKDXCompareResult Cmp(const Value& a, const Value& b, bool ci = false, std::int32_t length = -1) {
  return CompareValueBuffers(a.data.data(), b.data.data(), a.type, b.type, false, false, length, ci, 1024,
                             static_cast<std::int64_t>(a.data.size()), static_cast<std::int64_t>(b.data.size()));
}

// Casts through a freshly allocated buffer, copies the result out and frees the buffer through the
// memory manager, so callers compare plain byte vectors. The -1 length gives no byte length, and
// only byte types depend on one.
Bytes Cast(const Bytes& in, TKDXBaseFieldType from, TKDXBaseFieldType to) {
  std::uint32_t size = 0;
  void* p = CastToNewBuffer(in.data(), -1, from, to, size);
  Bytes out(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + size);
  MemoryManager().FreeAndNillMem(p);
  return out;
}

// ---- Type table and sizes -----------------------------------------------------------

TEST(FieldTypes, TableScansFromTheFirstRow) {
  // Mappings are checked in both directions where one exists. Types without a counterpart map to
  // Unknown or aftUnknown, and ftCursor has no mapping at all, so converting it raises.
  EXPECT_EQ(AftToStr(aftDouble), "FLOAT");
  EXPECT_EQ(BftToStr(bftSignedInt32), "INTEGER");
  EXPECT_EQ(BftToStr(bftBFile), "Unknown");
  EXPECT_EQ(FieldTypeToKDXAdvFieldType(ftWideString), aftWideChar);
  EXPECT_EQ(FieldTypeToKDXAdvFieldType(ftBCD), aftDouble);
  EXPECT_EQ(KDXAdvFieldTypeToFieldType(aftCardinal), ftLargeint);
  EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftGuid), bftChar);
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftChar), aftChar);
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftBFile), aftUnknown);
  EXPECT_EQ(NativeErrorOf([] { FieldTypeToKDXAdvFieldType(ftCursor); }), 30289);
}

TEST(FieldTypes, SizesInMemoryAndOnDisk) {
  struct Case {
    TKDXBaseFieldType t;
    std::int64_t size;
    std::uint32_t mem;
    std::uint32_t disk;
  };
  // Variable-length types add one byte to the declared size: a 20-character varchar needs 21 bytes
  // and a 20-character wide varchar needs (20 + 1) * 2 = 42. Blob-like types take 10 bytes in
  // memory but 6 on disk.
  const Case cases[] = {
      {bftVarchar, 20, 21, 21}, {bftWideVarchar, 20, 42, 42}, {bftBytes, 5, 6, 6},     {bftSignedInt8, 0, 1, 1},
      {bftLogical, 0, 2, 2},    {bftExtended, 0, 10, 10},     {bftDateTime, 0, 8, 8},  {bftCurrency, 0, 8, 8},
      {bftBlob, 0, 10, 6},      {bftClob, 0, 10, 6},          {bftWideClob, 0, 10, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetDataSizeInMemory(c.t, c.size), c.mem) << int(c.t);
    EXPECT_EQ(GetDataSizeOnDisk(c.t, c.size), c.disk) << int(c.t);
  }
  EXPECT_EQ(NativeErrorOf([] { GetDataSizeInMemory(bftBFile, 0); }), 30050);
  // INT32_MAX wide characters cannot be doubled within 32 bits, so the size calculation must raise
  // instead of wrapping.
  EXPECT_EQ(NativeErrorOf([] { GetDataSizeInMemory(bftWideChar, INT32_MAX); }), kdxErrSizeOverflow);
}

TEST(FieldTypes, NullFlagBitsAreLeastSignificantFirst) {
  std::uint8_t flags[2] = {0, 0};
  // Nine fields need ceil(9 / 8) = 2 flag bytes. Field 8 is bit 0 of the second byte, and field 3
  // is bit 3 of the first, giving 0x08.
  EXPECT_EQ(NullFlagBytes(9), 2u);
  SetNullFlag(true, 8, flags);
  EXPECT_EQ(flags[1], 0x01);
  SetNullFlag(true, 3, flags);
  EXPECT_EQ(flags[0], 0x08);
  EXPECT_TRUE(CheckNullFlag(8, flags));
  EXPECT_FALSE(CheckNullFlag(0, flags));
  SetNullFlag(false, 8, flags);
  EXPECT_EQ(flags[1], 0x00);
}

TEST(StoredForms, ExtendedIsTheTenByteX87Form) {
  // The expected bytes follow the 80-bit extended layout named by the test. The loop then checks
  // that values needing the extra range and precision, such as 1e-4940, which is below double's
  // range, survive a store and load unchanged.
  EXPECT_EQ(Ext(1.0L), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}));
  EXPECT_EQ(Ext(-2.5L), (Bytes{0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}));
  EXPECT_EQ(Ext(0.0L), Bytes(10, 0));
  for (long double v : {1.0L / 3, -1e300L, 1e-4940L, 123456789012345678.0L}) {
    EXPECT_EQ(LoadExtended(Ext(v).data()), v);
  }
}

// ---- Dates and times ---------------------------------------------------------------

TEST(DatesAndTimes, DayNumbersAndMilliseconds) {
  // 2000-01-01 is 36526 days after 1899-12-30.
  EXPECT_EQ(DateToKDXDate(36526.0), 730120);
  // KDX day numbers count 0001-01-01 as day 1, so the 1899-12-30 epoch is day 693594 and 36526 +
  // 693594 = 730120. Times are milliseconds, so half a day is 43200000.
  EXPECT_EQ(TimeToKDXTime(0.5), 43200000u);
  EXPECT_EQ(KDXDateToDate(730120), 36526.0);
  EXPECT_EQ(DateToKDXDate(-693593.0), 1);  // 0001-01-01
  // A day count far outside the representable range must raise instead of producing a wrapped day
  // number.
  EXPECT_EQ(NativeErrorOf([] { DateToKDXDate(1e300); }), kdxErrDateOverflow);
}

TEST(DatesAndTimes, RoundingToAWholeDayCarriesIntoTheNextDay) {
  // 23:59:59.9996 rounds to 24:00:00.000.
  const double almost = 36526.0 + 86399999.6 / 86400000.0;
  // 86399999.6 ms rounds to 86400000, a whole day, so the day moves on to 730121 and the time
  // resets to 0.
  EXPECT_EQ(DateTimeToKDXDateTime(almost), (TKDXDateTime{730121, 0}));
  // Before 1899 day -1 is 29 Dec, and its next day is day 0.
  const double beforeEpoch = -1.0 - 86399999.6 / 86400000.0;
  // A negative date-time keeps its day in the integer part and its time in the magnitude of the
  // fraction, so -1.99999... is 29 December just before midnight. Rounding carries it into day 0,
  // which is 693594.
  EXPECT_EQ(DateTimeToKDXDateTime(beforeEpoch), (TKDXDateTime{693594, 0}));
}

TEST(DatesAndTimes, NegativeDateTimesKeepTheirTimeOfDay) {
  // -1.25 is 29 December 1899, 06:00.
  const TKDXDateTime v = DateTimeToKDXDateTime(-1.25);
  // Day -1 is 693593 and a quarter day is 21600000 ms. The round trip back to -1.25 shows the
  // value is not read as -2 + 0.75.
  EXPECT_EQ(v, (TKDXDateTime{693593, 21600000}));
  EXPECT_DOUBLE_EQ(KDXDateTimeToDateTime(v), -1.25);
  EXPECT_DOUBLE_EQ(KDXDateTimeToDateTime(DateTimeToKDXDateTime(36526.75)), 36526.75);
}

TEST(DatesAndTimes, IsoForms) {
  // Compact, space-separated and dash-separated dates are accepted. A one-digit month, 29 February
  // in a non-leap year and trailing characters are rejected, and on failure the optional result is
  // empty.
  EXPECT_TRUE(ISODateStrToDate("20200229"));
  EXPECT_EQ(*ISODateStrToDate("2020 02 29"), *ISODateStrToDate("2020-02-29"));
  EXPECT_FALSE(ISODateStrToDate("2020-2-29"));
  EXPECT_FALSE(ISODateStrToDate("2021-02-29"));
  EXPECT_FALSE(ISODateStrToDate("2020-02-29x1"));
  EXPECT_DOUBLE_EQ(*ISOTimeStrToTime("12:00:00"), 0.5);
  EXPECT_FALSE(ISOTimeStrToTime("12:0:00"));
  // 18:00 is 0.75 of a day, added to 36526, the day count of 2000-01-01.
  EXPECT_DOUBLE_EQ(*ISOTimeStampStrToDateTime("2000-01-01 18:00:00"), 36526.75);
  // Not ISO, so the user's short date format reads it (day first).
  EXPECT_EQ(Cast(Str("29/2/2020"), bftVarchar, bftDate), Cast(Str("2020-02-29"), bftVarchar, bftDate));
}

// ---- Common type --------------------------------------------------------------------

TEST(CommonType, SameAnswerInBothOrders) {
  // Every pair of base types, under both preference settings, must give the same common type
  // whichever side comes first. The random comparison test below depends on this so that both
  // argument orders compare in one type.
  for (int a = 0; a < kBaseFieldTypeCount; ++a) {
    for (int b = 0; b < kBaseFieldTypeCount; ++b) {
      for (bool prefer : {false, true}) {
        const auto ta = static_cast<TKDXBaseFieldType>(a);
        const auto tb = static_cast<TKDXBaseFieldType>(b);
        EXPECT_EQ(GetCommonDataType(ta, tb, prefer), GetCommonDataType(tb, ta, prefer))
            << a << " " << b << " " << prefer;
      }
    }
  }
}

TEST(CommonType, Rules) {
  struct Case {
    TKDXBaseFieldType a, b;
    bool prefer;
    TKDXBaseFieldType want;
  };
  // With the flag set, a date against a varchar stays a date; without it, the varchar wins. An
  // integer against a varchar gives the varchar even with the flag. Mixed signed and unsigned
  // integers widen to a signed type one size up, so int8 with uint8 gives int16 and int16 with
  // uint32 gives int64. Two clobs meet as char, and Unknown marks pairs with no common type,
  // including two byte values.
  const Case cases[] = {
      {bftSignedInt32, bftVarchar, true, bftVarchar},
      {bftDate, bftVarchar, true, bftDate},
      {bftDate, bftVarchar, false, bftVarchar},
      {bftChar, bftWideClob, false, bftWideChar},
      {bftVarchar, bftWideChar, false, bftWideChar},
      {bftVarchar, bftWideClob, false, bftWideVarchar},
      {bftClob, bftClob, false, bftChar},
      {bftSignedInt8, bftUnsignedInt8, false, bftSignedInt16},
      {bftSignedInt8, bftUnsignedInt16, false, bftSignedInt32},  // both orders agree
      {bftSignedInt16, bftUnsignedInt32, false, bftSignedInt64},
      {bftSignedInt8, bftSignedInt16, false, bftSignedInt16},
      {bftUnsignedInt8, bftUnsignedInt32, false, bftUnsignedInt32},
      {bftSingle, bftExtended, false, bftExtended},
      {bftDouble, bftCurrency, false, bftCurrency},
      {bftDate, bftTime, false, bftDateTime},
      {bftTime, bftSignedInt32, false, bftTime},
      {bftLogical, bftSignedInt16, false, bftSignedInt16},
      {bftLogical, bftDate, false, bftUnknown},
      {bftClob, bftSignedInt32, false, bftUnknown},
      {bftBytes, bftBytes, false, bftUnknown},
      {bftBlob, bftChar, false, bftUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetCommonDataType(c.a, c.b, c.prefer), c.want) << int(c.a) << " " << int(c.b);
  }
}

// ---- Comparison ---------------------------------------------------------------------

TEST(Compare, AcrossTypes) {
  struct Case {
    Value a, b;
    bool ci;
    TKDXCompareResult want;
  };
  // Integer 10 against "9" compares as strings, so "10" sorts below "9". Day 737484 equals
  // 2020-02-29 read from the string. Logical values compare by truth, so 1 and 0xFFFF are equal.
  // Day 10 sorts below day 10 at 1 ms, so a date acts as midnight. Wide "ña" sorts below "o" even
  // though its first code unit is numerically larger. Case-insensitivity does not reach bytes, so
  // 'a' stays above 'A', and a shorter equal prefix sorts lower.
  const Case cases[] = {
      // INTEGER 5 against STRING "5" compares as strings.
      {{bftSignedInt32, I32(5)}, {bftVarchar, Str("5")}, false, cmprEqual},
      {{bftSignedInt32, I32(10)}, {bftVarchar, Str("9")}, false, cmprLower},
      // The string is read as a date first.
      {{bftDate, I32(737483)}, {bftVarchar, Str("2020-02-29")}, false, cmprLower},
      {{bftDate, I32(737484)}, {bftVarchar, Str("2020-02-29")}, false, cmprEqual},
      {{bftVarchar, Str("abc")}, {bftVarchar, Str("ABD")}, true, cmprLower},
      {{bftVarchar, Str("abc")}, {bftVarchar, Str("ABC")}, true, cmprEqual},
      {{bftVarchar, Str("abc")}, {bftVarchar, Str("ABC")}, false, cmprLower},
      {{bftWideVarchar, WStr(u"\u00F1a")}, {bftVarchar, Str("o")}, false, cmprLower},
      {{bftUnsignedInt32, U32(4000000000u)}, {bftSignedInt32, I32(-1)}, false, cmprGreater},
      {{bftSignedInt16, I16(-1)}, {bftUnsignedInt16, U16(1)}, false, cmprLower},
      {{bftDouble, Dbl(0.5)}, {bftExtended, Ext(0.5L)}, false, cmprEqual},
      {{bftLogical, U16(1)}, {bftLogical, U16(0xFFFF)}, false, cmprEqual},
      {{bftLogical, U16(0)}, {bftLogical, U16(1)}, false, cmprLower},
      {{bftDateTime, DT(10, 5)}, {bftDateTime, DT(10, 6)}, false, cmprLower},
      {{bftDate, I32(10)}, {bftDateTime, DT(10, 1)}, false, cmprLower},
      // Byte values compare as raw bytes, past zero bytes and by length.
      {{bftBytes, Bytes{0, 1, 2}}, {bftBytes, Bytes{0, 1, 3}}, false, cmprLower},
      {{bftBytes, Bytes{0x00, 0xFF}}, {bftBytes, Bytes{0x00, 0xFF}}, false, cmprEqual},
      {{bftVarBytes, Bytes{'a', 0}}, {bftVarBytes, Bytes{'A', 0}}, true, cmprGreater},
      {{bftBytes, Bytes{1, 2}}, {bftBytes, Bytes{1, 2, 0}}, false, cmprLower},
  };
  // The index printed after '#' is the case's position in the table, found by pointer difference.
  for (const auto& c : cases) {
    EXPECT_EQ(Cmp(c.a, c.b, c.ci), c.want) << int(c.a.type) << " vs " << int(c.b.type) << " #" << (&c - cases);
  }
}

TEST(Compare, NullsAndErrors) {
  const Bytes five = I32(5);
  // The two flags mark each side as null. A null side gives a null result even against a blob, so
  // nulls are settled before type compatibility is checked. CompareValueBuffersForOrder turns a
  // left null into -1, sorting it first.
  EXPECT_EQ(CompareValueBuffers(nullptr, five.data(), bftSignedInt32, bftSignedInt32, true, false), cmprLeftNull);
  EXPECT_EQ(CompareValueBuffers(five.data(), nullptr, bftSignedInt32, bftBlob, false, true), cmprRightNull);
  EXPECT_EQ(CompareValueBuffers(nullptr, nullptr, bftBlob, bftBlob, true, true), cmprBothNull);
  EXPECT_EQ(CompareValueBuffersForOrder(nullptr, five.data(), bftSignedInt32, bftSignedInt32, true, false), -1);
  // Incompatible types, a null pointer that is not flagged as null, blobs compared by value and
  // bytes compared without their sizes each raise their own native code.
  EXPECT_EQ(
      NativeErrorOf([&] { CompareValueBuffers(five.data(), five.data(), bftSignedInt32, bftBytes, false, false); }),
      30044);
  EXPECT_EQ(
      NativeErrorOf([&] { CompareValueBuffers(five.data(), nullptr, bftSignedInt32, bftSignedInt32, false, false); }),
      30140);
  EXPECT_EQ(NativeErrorOf([&] { CompareValueBuffers(five.data(), five.data(), bftBlob, bftBlob, false, false); }),
            30047);
  EXPECT_EQ(NativeErrorOf([&] { CompareValueBuffers(five.data(), five.data(), bftBytes, bftBytes, false, false); }),
            kdxErrBytesLengthUnknown);
  // A string that is not a date cannot be compared with one.
  const Bytes text = Str("tomorrow");
  // 730120 is 2000-01-01. "tomorrow" cannot be read as a date, so the comparison raises instead of
  // falling back to string order.
  const Bytes day = I32(730120);
  EXPECT_EQ(NativeErrorOf([&] { CompareValueBuffers(day.data(), text.data(), bftDate, bftVarchar, false, false); }),
            30051);
}

TEST(Compare, LengthLimitsStrings) {
  const Value a{bftVarchar, Str("abcdef")}, b{bftVarchar, Str("abcxyz")};
  // With length 3 only "abc" of each side is compared. At length 4, 'd' meets 'x' and the left
  // side is lower.
  EXPECT_EQ(Cmp(a, b, false, 3), cmprEqual);
  EXPECT_EQ(Cmp(a, b, false, 4), cmprLower);
}

// Random values of every comparable type: the order is antisymmetric and
// both argument orders agree on the type they compare in.
TEST(Compare, RandomPairsAreAntisymmetric) {
  // A fixed seed keeps the 4000 random pairs the same on every run.
  std::mt19937 rng(20240611);
  const TKDXBaseFieldType types[] = {
      bftChar,        bftWideChar,    bftVarchar,      bftWideVarchar,   bftSignedInt8,    bftSignedInt16,
      bftSignedInt32, bftSignedInt64, bftUnsignedInt8, bftUnsignedInt16, bftUnsignedInt32, bftSingle,
      bftDouble,      bftExtended,    bftDate,         bftTime,          bftDateTime,      bftLogical,
      bftCurrency,    bftBytes,       bftVarBytes};
  // Values come from -3..3, so equal pairs, and with them the Equal result, come up often.
  // Unsigned types are shifted up by 3 to stay non-negative, and dates lie within three days of
  // day 693594.
  auto randomValue = [&](TKDXBaseFieldType t) {
    std::uniform_int_distribution<int> small(-3, 3);
    Value v{t, {}};
    switch (t) {
      case bftChar:
      case bftVarchar: v.data = Str(std::to_string(small(rng))); break;
      case bftWideChar:
      case bftWideVarchar: {
        const std::string s = std::to_string(small(rng));
        v.data = WStr(std::u16string(s.begin(), s.end()));
        break;
      }
      // A negative int8 is stored as its two's-complement byte, so -1 becomes 0xFF.
      case bftSignedInt8: v.data = {static_cast<std::uint8_t>(small(rng))}; break;
      case bftUnsignedInt8: v.data = {static_cast<std::uint8_t>(small(rng) + 3)}; break;
      case bftSignedInt16: v.data = I16(static_cast<std::int16_t>(small(rng))); break;
      case bftUnsignedInt16: v.data = U16(static_cast<std::uint16_t>(small(rng) + 3)); break;
      case bftSignedInt32: v.data = I32(small(rng)); break;
      case bftUnsignedInt32: v.data = U32(static_cast<std::uint32_t>(small(rng) + 3)); break;
      case bftSignedInt64: v.data = I64(small(rng)); break;
      case bftSingle: {
        Bytes b(4);
        StoreSingle(b.data(), static_cast<float>(small(rng)) / 2);
        v.data = b;
        break;
      }
      case bftDouble:
      case bftCurrency: v.data = Dbl(small(rng) / 4.0); break;
      case bftExtended: v.data = Ext(small(rng) / 8.0L); break;
      case bftDate: v.data = I32(693594 + small(rng)); break;
      case bftTime: v.data = U32(static_cast<std::uint32_t>((small(rng) + 3) * 1000)); break;
      case bftDateTime: v.data = DT(static_cast<std::uint32_t>(693594 + small(rng)), 500); break;
      // Logical true is stored as 0xFFFF and false as 0, the same forms the cast table expects.
      case bftLogical: v.data = U16(static_cast<std::uint16_t>(small(rng) > 0 ? 0xFFFF : 0)); break;
      // Bytes and var-bytes get two bytes, each from 0 to 6.
      default: v.data = {static_cast<std::uint8_t>(small(rng) + 3), static_cast<std::uint8_t>(small(rng) + 3)}; break;
    }
    return v;
  };
  int compared = 0;
  for (int i = 0; i < 4000; ++i) {
    const Value a = randomValue(types[rng() % std::size(types)]);
    const Value b = randomValue(types[rng() % std::size(types)]);
    // The common type must be symmetric, since every check below assumes both orders convert to
    // the same type.
    const TKDXBaseFieldType common = GetCommonDataType(a.type, b.type, true);
    ASSERT_EQ(common, GetCommonDataType(b.type, a.type, true));
    // Pairs with no common type must be refused in both orders with the same code. Same-type pairs
    // continue even when the common type is Unknown, as two byte values do, and are compared using
    // their sizes.
    if (common == bftUnknown && a.type != b.type) {
      EXPECT_EQ(NativeErrorOf([&] { Cmp(a, b); }), 30044);
      EXPECT_EQ(NativeErrorOf([&] { Cmp(b, a); }), 30044);
      continue;
    }
    // A string that is no date or time fails to convert: then it must
    // fail alike in both orders.
    const std::int32_t failAB = NativeErrorOf([&] { Cmp(a, b); });
    const std::int32_t failBA = NativeErrorOf([&] { Cmp(b, a); });
    ASSERT_EQ(failAB, failBA) << int(a.type) << " vs " << int(b.type);
    // The only conversion failure tolerated is a string that is no date or time meeting a
    // date-time common type.
    if (failAB != 0) {
      EXPECT_EQ(failAB, 30051);
      EXPECT_TRUE(IsDateTimeFieldType(common));
      continue;
    }
    const TKDXCompareResult ab = Cmp(a, b);
    const TKDXCompareResult ba = Cmp(b, a);
    // Swapping the sides must swap Lower and Greater and leave every other result, such as Equal,
    // unchanged.
    const TKDXCompareResult mirrored = ab == cmprLower ? cmprGreater : ab == cmprGreater ? cmprLower : ab;
    ASSERT_EQ(ba, mirrored) << int(a.type) << " vs " << int(b.type);
    EXPECT_EQ(Cmp(a, a), cmprEqual);
    ++compared;
  }
  // Guards against a generator that skips or fails most pairs, which would let the test pass while
  // comparing almost nothing.
  EXPECT_GT(compared, 1000);
}

// ---- Casts --------------------------------------------------------------------------

TEST(Casts, Table) {
  struct Case {
    TKDXBaseFieldType from;
    Bytes in;
    TKDXBaseFieldType to;
    Bytes want;
  };
  // Double to integer rounds halves to even, so 2.5 gives 2 and 3.5 gives 4. A non-zero number is
  // true, "yes" gives false, and "$FF" reads as hexadecimal 255. A date-time string cast to a date
  // drops the time, and a time cast to a date-time lands on day 693594. Currency keeps four
  // decimals, so 1.23456 becomes 1.2346. A null date casts to an empty string and to false.
  const Case cases[] = {
      {bftSignedInt32, I32(-7), bftVarchar, Str("-7")},
      {bftVarchar, Str("-7"), bftSignedInt16, I16(-7)},
      {bftVarchar, Str("$FF"), bftSignedInt32, I32(255)},
      {bftDouble, Dbl(1.5), bftVarchar, Str("1.5")},
      {bftVarchar, Str("2.25"), bftDouble, Dbl(2.25)},
      {bftDouble, Dbl(2.5), bftSignedInt32, I32(2)},  // halves to even
      {bftDouble, Dbl(3.5), bftSignedInt32, I32(4)},
      {bftSignedInt32, I32(2), bftLogical, U16(0xFFFF)},
      {bftDouble, Dbl(0.0), bftLogical, U16(0)},
      {bftVarchar, Str("true"), bftLogical, U16(0xFFFF)},
      {bftVarchar, Str("1"), bftLogical, U16(0xFFFF)},
      {bftVarchar, Str("yes"), bftLogical, U16(0)},
      {bftLogical, U16(0xFFFF), bftVarchar, Str("True")},
      {bftLogical, U16(0xFFFF), bftSignedInt32, I32(1)},
      {bftVarchar, Str("20000101"), bftDate, I32(730120)},
      {bftVarchar, Str("01/01/2000"), bftDate, I32(730120)},
      {bftVarchar, Str("2000-01-01 12:00:00"), bftDate, I32(730120)},
      {bftVarchar, Str("2000-01-01 12:00:00"), bftDateTime, DT(730120, 43200000)},
      {bftVarchar, Str("12:00:00"), bftTime, U32(43200000)},
      {bftDate, I32(730120), bftVarchar, Str("01/01/2000")},
      {bftDate, I32(DATE_IS_NULL), bftVarchar, Str("")},
      {bftDateTime, DT(static_cast<std::uint32_t>(DATE_IS_NULL), 0), bftVarchar, Str("")},
      {bftDate, I32(DATE_IS_NULL), bftLogical, U16(0)},
      {bftDate, I32(730120), bftLogical, U16(0xFFFF)},
      {bftDate, I32(730120), bftDateTime, DT(730120, 0)},
      {bftDateTime, DT(730120, 5), bftTime, U32(5)},
      {bftTime, U32(43200000), bftDateTime, DT(693594, 43200000)},
      {bftVarchar, Str("caf\xE9"), bftWideVarchar, WStr(u"caf\u00E9")},
      {bftWideChar, WStr(u"\u20AC1"), bftChar,
       Str("\x80"
           "1")},
      {bftWideVarchar, WStr(u"42"), bftSignedInt64, I64(42)},
      {bftVarchar, Str("1.23456"), bftCurrency, Dbl(1.2346)},
      {bftSignedInt64, I64(-3), bftExtended, Ext(-3.0L)},
      {bftUnsignedInt32, U32(4000000000u), bftSignedInt64, I64(4000000000)},
      {bftBytes, Bytes{1, 0, 2}, bftVarBytes, Bytes{1}},  // no length given: only what is certain
  };
  for (const auto& c : cases) {
    // Byte rows are skipped because Cast passes no length, so the row's expected {1} goes
    // unchecked here. The sized cast is tested after the loop.
    if (c.from == bftBytes) continue;  // byte casts need a length; see below
    // Catching the exception stops one failing row from ending the loop, and the message names
    // that row by its index.
    try {
      EXPECT_EQ(Cast(c.in, c.from, c.to), c.want) << int(c.from) << " -> " << int(c.to);
    } catch (const EKDXException& e) {
      ADD_FAILURE() << e.what() << " #" << (&c - cases);
    }
  }
  std::uint32_t size = 0;
  const Bytes raw{1, 0, 2};
  // With a length of 3 given, all three bytes come through, including the zero in the middle.
  void* p = CastToNewBuffer(raw.data(), 3, bftBytes, bftVarBytes, size);
  EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + size), raw);
  MemoryManager().FreeAndNillMem(p);
}

TEST(Casts, FailuresCarryTheirNativeCodes) {
  struct Case {
    TKDXBaseFieldType from;
    Bytes in;
    TKDXBaseFieldType to;
    std::int32_t code;
  };
  // Unreadable text, values outside the target's range, and out-of-range dates or times share one
  // native code. Type pairs with no cast at all, such as anything to bytes or blob, time to
  // logical or logical to date, share the other.
  const Case cases[] = {
      {bftVarchar, Str("12a"), bftSignedInt32, 30051},
      {bftVarchar, Str("300"), bftSignedInt8, 30051},
      {bftSignedInt32, I32(-1), bftUnsignedInt32, 30051},
      {bftSignedInt64, I64(INT64_MAX), bftSignedInt32, 30051},
      {bftDouble, Dbl(1e300), bftSingle, 30051},
      {bftDouble, Dbl(1e300), bftSignedInt64, 30051},
      {bftVarchar, Str("no date"), bftDate, 30051},
      {bftVarchar, Str("25:00:00"), bftTime, 30051},
      {bftDouble, Dbl(1e20), bftDate, 30051},
      {bftVarchar, Str("x"), bftBytes, 30052},
      {bftSignedInt32, I32(1), bftBlob, 30052},
      {bftTime, U32(1), bftLogical, 30052},
      {bftLogical, U16(1), bftDate, 30052},
      {bftBlob, Bytes(10, 0), bftVarchar, 30052},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NativeErrorOf([&] { Cast(c.in, c.from, c.to); }), c.code) << int(c.from) << " -> " << int(c.to);
  }
  try {
    Cast(Str("12a"), bftVarchar, bftSignedInt32);
  } catch (const EKDXException& e) {
    // The message names both types by their display names and ends with the native code.
    EXPECT_STREQ(e.what(), "Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");
  }
}

// ---- Variant ---------------------------------------------------------------------------

TEST(Variant, StreamFormIsByteForByte) {
  TKDXVariant v;
  v.SetDataAsSignedInt32(0x01020304);
  TKDXMemoryStream s;
  v.SaveToStream(s);
  // The bytes are one type byte, then a second byte that is 0 for these non-null values, then a
  // little-endian 32-bit size, then the data. The data is little-endian too, so 0x01020304 ends 4,
  // 3, 2, 1.
  EXPECT_EQ(s.Bytes(), (Bytes{7, 0, 4, 0, 0, 0, 4, 3, 2, 1}));

  TKDXVariant str;
  str.SetDataAsAnsiString("ab");
  TKDXMemoryStream s2;
  str.SaveToStream(s2);
  // A string's stored size counts its terminating zero, so "ab" has size 3.
  EXPECT_EQ(s2.Bytes(), (Bytes{3, 0, 3, 0, 0, 0, 'a', 'b', 0}));

  TKDXVariant null;
  null.Clear(bftDate);
  TKDXMemoryStream s3;
  null.SaveToStream(s3);
  // A null value keeps its type byte, has 255 in the second byte, and carries no size or data.
  EXPECT_EQ(s3.Bytes(), (Bytes{15, 255}));

  TKDXVariant back;
  s2.SetPosition(0);
  // Loading restores the type as well as the value, and for the null stream the null state
  // together with its type.
  back.LoadFromStream(s2);
  EXPECT_EQ(back.GetDataType(), bftVarchar);
  EXPECT_EQ(back.GetDataAsAnsiString(), "ab");
  s3.SetPosition(0);
  back.LoadFromStream(s3);
  EXPECT_TRUE(back.GetIsNull());
  EXPECT_EQ(back.GetDataType(), bftDate);
}

TEST(Variant, CorruptStreamsRaise) {
  // Each stream is malformed in a different way. Either the stream's or the variant's corruption
  // code is accepted, depending on which layer notices first.
  const Bytes cases[] = {
      {7, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2},  // size beyond the stream
      {7, 0, 3, 0, 0, 0, 1, 2, 3},           // integer of 3 bytes
      {99, 0},                               // no such type
      {7},                                   // cut short
  };
  for (const auto& bytes : cases) {
    TKDXMemoryStream s(bytes);
    TKDXVariant v;
    const std::int32_t code = NativeErrorOf([&] { v.LoadFromStream(s); });
    EXPECT_TRUE(code == kdxErrStreamCorrupted || code == kdxErrVariantCorrupted) << code;
  }
}

TEST(Variant, TypedAccessConvertsAndChecksNull) {
  TKDXVariant v;
  v.SetDataAsAnsiString("123");
  EXPECT_EQ(v.GetDataAsSignedInt32(), 123);
  EXPECT_EQ(v.StrLen(), 3u);
  // Changing the type converts the stored value in place, and "123" fits a 16-bit integer.
  v.SetDataType(bftSignedInt16);
  EXPECT_EQ(v.GetDataType(), bftSignedInt16);
  EXPECT_EQ(v.GetDataAsSignedInt16(), 123);
  v.SetDataAsAnsiString("abc");
  v.SetDataType(bftSignedInt32);  // fails: becomes a null integer
  EXPECT_TRUE(v.GetIsNull());
  EXPECT_EQ(v.GetDataType(), bftSignedInt32);
  // Reading a null value as a typed value raises instead of returning a default.
  EXPECT_EQ(NativeErrorOf([&] { v.GetDataAsSignedInt32(); }), 30016);

  v.SetDataAsTDateTime(36526.75);
  // 0.75 of a day is 64800000 ms.
  EXPECT_EQ(v.GetDataAsKDXDateTime(), (TKDXDateTime{730120, 64800000}));
  std::uint8_t small[4];
  // A date-time needs eight bytes, so a four-byte target is refused.
  EXPECT_EQ(NativeErrorOf([&] { v.CopyDataToAddress(small, sizeof small); }), 20056);

  TKDXVariant w;
  w.SetDataAsWideString(u"caf\u00E9");
  // é has a single-byte form, so the reduction succeeds and the type becomes varchar. U+4E2D has
  // none, so the second reduction reports failure.
  EXPECT_TRUE(w.TryToReduceWideStringToAnsiString());
  EXPECT_EQ(w.GetDataType(), bftVarchar);
  EXPECT_EQ(w.GetDataAsAnsiString(), "caf\xE9");
  w.SetDataAsWideString(u"\u4E2D");
  EXPECT_FALSE(w.TryToReduceWideStringToAnsiString());
}

TEST(Variant, LinkedDataIsNotOwned) {
  std::uint8_t buffer[4];
  StoreI32(buffer, 9);
  TKDXVariant v;
  // Passing false links the variant to the caller's buffer instead of copying it, so later writes
  // to the buffer show through. The buffer has to outlive the variant.
  v.SetData(buffer, 4, false, bftSignedInt32);
  EXPECT_TRUE(v.IsDataLinked());
  StoreI32(buffer, 10);
  EXPECT_EQ(v.GetDataAsSignedInt32(), 10);
  TKDXVariant copy;
  // Assign takes its own copy, so the copy still reads 10 after the buffer changes to 11.
  copy.Assign(v);
  EXPECT_FALSE(copy.IsDataLinked());
  StoreI32(buffer, 11);
  EXPECT_EQ(copy.GetDataAsSignedInt32(), 10);
}

TEST(Variant, Arithmetic) {
  TKDXVariant a, b;
  a.SetDataAsSignedInt8(100);
  b.SetDataAsSignedInt8(100);
  a.Add(b);  // leaves the 8-bit range: widened
  EXPECT_EQ(a.GetDataAsSignedInt32(), 200);
  a.SetDataAsSignedInt32(7);
  b.SetDataAsSignedInt32(2);
  // Integer division truncates, so 7 / 2 = 3, while a double left operand gives 3.5.
  a.Division(b);
  EXPECT_EQ(a.GetDataAsSignedInt32(), 3);
  a.SetDataAsDouble(7);
  a.Division(b);
  EXPECT_DOUBLE_EQ(a.GetDataAsDouble(), 3.5);
  a.InvertValue();
  EXPECT_DOUBLE_EQ(a.GetDataAsDouble(), -3.5);
  b.SetDataAsSignedInt32(0);
  EXPECT_EQ(NativeErrorOf([&] { a.Division(b); }), 30128);
  a.SetDataAsSignedInt64(INT64_MAX);
  b.SetDataAsSignedInt64(1);
  // Overflowing a 64-bit sum must raise; only a non-zero code is required.
  EXPECT_NE(NativeErrorOf([&] { a.Add(b); }), 0);
  a.SetDataAsAnsiString("x");
  // Each operation on a string operand raises its own native code, so the test can tell them
  // apart.
  EXPECT_EQ(NativeErrorOf([&] { a.Add(b); }), 30124);
  EXPECT_EQ(NativeErrorOf([&] { a.Sub(b); }), 30125);
  EXPECT_EQ(NativeErrorOf([&] { a.Mul(b); }), 30126);
  EXPECT_EQ(NativeErrorOf([&] { a.Division(b); }), 30127);
  EXPECT_EQ(NativeErrorOf([&] { a.InvertValue(); }), 30123);
}

TEST(Variant, CompareSortsNullsFirstAndMatchesPrefixes) {
  TKDXVariant value, prefix, null;
  value.SetDataAsAnsiString("Martinez");
  prefix.SetDataAsAnsiString("mart");
  null.Clear(bftVarchar);
  // The cases show that the third argument allows a prefix match, so "mart" matches the start of
  // "Martinez" case-insensitively. Without it the whole strings count and the longer one is
  // greater.
  EXPECT_EQ(value.Compare(prefix, false, true, true), cmprEqual);
  EXPECT_EQ(value.Compare(prefix, false, false, true), cmprGreater);
  // By default a null sorts below any value and two nulls are equal. With the second argument set,
  // the null is reported as cmprLeftNull instead.
  EXPECT_EQ(null.Compare(value), cmprLower);
  EXPECT_EQ(null.Compare(value, true), cmprLeftNull);
  EXPECT_EQ(null.Compare(null), cmprEqual);
}

}  // namespace

// Page checksums: the folding path (long buffers, any alignment) gives the
// table path's value, and both give zlib's CRC-32 with its inversions.
TEST(CRC32, FoldingAndTablesAgreeWithTheStandardCheckValues) {
  // 4096 plus 32 spare bytes lets every size be read at offsets up to 16 without running past the
  // end.
  std::vector<std::uint8_t> data(4096 + 32);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  // KDXCRC32 takes and returns the raw register, so the standard CRC-32 starts at 0xFFFFFFFF and
  // inverts the result. "123456789" must then give the well-known check value 0xCBF43926.
  const auto standard = [](const void* p, std::size_t n) { return ~KDXCRC32(p, n, 0xFFFFFFFFu); };
  EXPECT_EQ(standard("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(standard(data.data(), 100), 0x9F5E59EFu);
  EXPECT_EQ(standard(data.data(), 4096), 0xA3F5519Cu);
  EXPECT_EQ(~KDXTableCRC32(data.data(), 4096, 0xFFFFFFFFu), 0xA3F5519Cu);
  std::mt19937 rng(7);
  // Sizes fall on both sides of 16, 64, 80 and 128 bytes, and offsets run from 0 to 16, so the
  // folding path meets every alignment and tail length. Each call gets a fresh random seed.
  for (std::size_t size : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 200u, 1000u, 4080u, 4096u})
    for (std::size_t offset = 0; offset < 17; ++offset) {
      const std::uint32_t seed = static_cast<std::uint32_t>(rng());
      EXPECT_EQ(KDXCRC32(data.data() + offset, size, seed), KDXTableCRC32(data.data() + offset, size, seed))
          << size << " bytes at " << offset;
    }
}

}  // namespace kdx
