/*
 * Maps the engine's field type codes to SQL names, data set types and each other through one
 * table. It also sizes, null-flags, converts and compares the values those types describe. Range
 * checks on enumeration numbers classify types, so both those numbers and the table order carry
 * meaning. Dates travel as a day number plus milliseconds of the day. CompareValueBuffers settles
 * nulls first, then converts mixed types into temporary buffers of the type GetCommonDataType
 * picks, and only then compares with CompareSameType; the ForOrder variants fold the result into
 * -1, 0 or 1 with nulls first.
 */
#include "db/core/KDXTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "db/core/KDXConverts.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"
#include "db/core/KDXStream.h"
#include "platform/text/Collator.h"
#include "platform/text/FormatSettings.h"

namespace kdx {

// Several names share one type and some types share one name, and each lookup below returns the
// first matching row, so row order decides the result. For instance, the first row for aftDouble
// is "FLOAT" with ftFloat, so the second "FLOAT" row, mapped to ftBCD, is found only by a lookup
// on ftBCD.
const TKDXSQLFieldType SQLFieldTypes[62] = {
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"BLOB", aftBlob, bftBlob, ftOraBlob},
    {"BLOB", aftBlob, bftBlob, ftOraClob},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftWideMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
};

// Linear scan; aftUnknown has no row and maps to bftUnknown.
TKDXBaseFieldType AdvancedFieldTypeToBaseFieldType(TKDXAdvancedFieldType aft) noexcept {
  for (const auto& row : SQLFieldTypes)
    if (row.AdvancedType == aft) return row.BaseType;
  return bftUnknown;
}

// Several advanced types share a base type and the first row wins, so bftSignedInt32 gives
// aftInteger rather than an AutoInc variant, and bftChar gives aftChar, never aftGuid.
TKDXAdvancedFieldType BaseFieldTypeToAdvancedFieldType(TKDXBaseFieldType bft) noexcept {
  for (const auto& row : SQLFieldTypes)
    if (row.BaseType == bft) return row.AdvancedType;
  return aftUnknown;
}

// Unlike its siblings, this raises instead of returning an unknown value when no row holds ft.
// ftWord resolves to aftWord because the WORD row precedes the BYTE row.
TKDXAdvancedFieldType FieldTypeToKDXAdvFieldType(TFieldType ft) {
  for (const auto& row : SQLFieldTypes)
    if (row.DatasetType == ft) return row.AdvancedType;
  KDXRaise(kdxErrUnknownDataTypeInFieldTypeToKDXAdvFieldType, {std::to_string(static_cast<int>(ft))});
}

TFieldType KDXAdvFieldTypeToFieldType(TKDXAdvancedFieldType aft) noexcept {
  for (const auto& row : SQLFieldTypes)
    if (row.AdvancedType == aft) return row.DatasetType;
  return ftUnknown;
}

// Returns the first row's name: aftDouble gives "FLOAT". The view points into the table's string
// literals, so it stays valid.
std::string_view AftToStr(TKDXAdvancedFieldType aft) noexcept {
  for (const auto& row : SQLFieldTypes)
    if (row.AdvancedType == aft) return row.SQLName;
  return "Unknown";
}

// bftSignedInt32 gives "INTEGER" and bftBlob gives "BLOB"; types without a row, such as bftBFile,
// give "Unknown".
std::string_view BftToStr(TKDXBaseFieldType bft) noexcept {
  for (const auto& row : SQLFieldTypes)
    if (row.BaseType == bft) return row.SQLName;
  return "Unknown";
}

namespace {
// Inclusive at both ends; the predicates below pass enumeration values, which convert to int.
constexpr bool InRange(int v, int lo, int hi) noexcept { return v >= lo && v <= hi; }
}  // namespace

// Ranges follow TKDXAdvancedFieldType numbers: 31..35 is Blob, Graphic, Memo, FormattedMemo and
// WideMemo.
bool IsBLOBFieldType(TKDXAdvancedFieldType aft) noexcept { return InRange(aft, 31, 35); }
// Guid counts as a string because its base type is bftChar, but IsSizebleFieldType leaves it out.
bool IsStringFieldType(TKDXAdvancedFieldType aft) noexcept { return InRange(aft, 1, 4) || aft == aftGuid; }
bool IsWideStringFieldType(TKDXAdvancedFieldType aft) noexcept { return InRange(aft, 3, 4); }
bool IsBytesFieldType(TKDXAdvancedFieldType aft) noexcept { return InRange(aft, 29, 30); }
// 12..19 covers aftAutoInc and all seven of its width variants.
bool IsAutoincFieldType(TKDXAdvancedFieldType aft) noexcept { return InRange(aft, 12, 19); }
bool IsSizebleFieldType(TKDXAdvancedFieldType aft) noexcept { return InRange(aft, 1, 4) || InRange(aft, 29, 30); }
// Everything from Char through TimeStamp plus the three memo types; bytes, Blob, Graphic and Guid
// are left out.
bool IsConvertableFieldType(TKDXAdvancedFieldType aft) noexcept { return InRange(aft, 1, 28) || InRange(aft, 33, 35); }
// Goes through the base type, so autoinc types count as numeric, while aftBoolean, whose base is
// bftLogical, does not.
bool IsNumericFieldType(TKDXAdvancedFieldType aft) noexcept {
  return IsNumericFieldType(AdvancedFieldTypeToBaseFieldType(aft));
}
bool IsDateTimeFieldType(TKDXAdvancedFieldType aft) noexcept {
  return IsDateTimeFieldType(AdvancedFieldTypeToBaseFieldType(aft));
}
// Base codes 18..20: bftBlob, bftClob and bftWideClob.
bool IsBLOBFieldType(TKDXBaseFieldType bft) noexcept { return InRange(bft, 18, 20); }
bool IsStringFieldType(TKDXBaseFieldType bft) noexcept { return InRange(bft, 1, 4); }
bool IsWideStringFieldType(TKDXBaseFieldType bft) noexcept { return bft == 2 || bft == 4; }
// 5..14 are the integer and floating types, and 22 adds bftCurrency; bftLogical (21) is not
// numeric.
bool IsNumericFieldType(TKDXBaseFieldType bft) noexcept { return InRange(bft, 5, 14) || bft == 22; }
bool IsDateTimeFieldType(TKDXBaseFieldType bft) noexcept { return InRange(bft, 15, 17); }

// ---- Sizes ------------------------------------------------------------------

std::uint32_t GetDataSizeInMemory(TKDXBaseFieldType bft, std::int64_t fieldSize) {
  // Bytes for fieldSize units plus one more unit. Negative input and overflow of the add, the
  // multiply or the int32 range all raise. Example: bftWideVarchar with fieldSize 10 gives (10 +
  // 1) * 2 = 22.
  auto sized = [&](std::int64_t unit) -> std::uint32_t {
    std::int64_t r = 0;
    if (fieldSize < 0 || __builtin_add_overflow(fieldSize, 1, &r) || __builtin_mul_overflow(r, unit, &r) ||
        r > INT32_MAX) {
      throw KDXError(kdxErrSizeOverflow, {fieldSize, std::string(BftToStr(bft))});
    }
    return static_cast<std::uint32_t>(r);
  };
  switch (bft) {
    case bftChar:
    case bftVarchar:
    case bftBytes:
    case bftVarBytes: return sized(1);
    case bftWideChar:
    case bftWideVarchar: return sized(2);
    case bftSignedInt8:
    case bftUnsignedInt8: return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical: return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime: return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftDateTime:
    case bftCurrency: return 8;
    case bftExtended: return 10;
    case bftBlob:
    case bftClob:
    // A BLOB value in memory is a fixed-size reference of kBlobMemoryDataSize bytes, whatever
    // fieldSize says.
    case bftWideClob: return kBlobMemoryDataSize;
    default: break;
  }
  // Reached for bftUnknown, bftBFile and any code outside the enumeration.
  KDXRaise(kdxErrUnknownDataTypeInGetDataSizeInMemory, {std::to_string(static_cast<int>(bft))});
}

std::uint32_t GetDataSizeOnDisk(TKDXBaseFieldType bft, std::int64_t fieldSize) {
  // Only the three BLOB base types differ on disk; every other type has the same size in memory
  // and on disk.
  if (IsBLOBFieldType(bft)) return kBlobDiskDataSize;
  return GetDataSizeInMemory(bft, fieldSize);
}

bool CheckNullFlag(std::uint32_t fieldNo, const std::uint8_t* buffer) noexcept {
  // One bit per field, low bit first: field 10 is bit 2 of byte 1 (mask 0x04). The buffer must
  // hold NullFlagBytes(fieldCount) bytes, and fieldNo is not range-checked.
  return (buffer[fieldNo / 8] & (1u << (fieldNo % 8))) != 0;
}

void SetNullFlag(bool isNull, std::uint32_t fieldNo, std::uint8_t* buffer) noexcept {
  // Changes only the one bit, so the flags of the other fields sharing the byte are kept.
  const auto bit = static_cast<std::uint8_t>(1u << (fieldNo % 8));
  if (isNull)
    buffer[fieldNo / 8] = static_cast<std::uint8_t>(buffer[fieldNo / 8] | bit);
  else
    buffer[fieldNo / 8] = static_cast<std::uint8_t>(buffer[fieldNo / 8] & ~bit);
}

// ---- Dates ------------------------------------------------------------------

TKDXDateTime LoadKDXDateTime(const void* p) noexcept {
  // Eight bytes: the day number at offset 0 and the milliseconds at offset 4.
  const auto* b = static_cast<const std::uint8_t*>(p);
  return {LoadU32(b), LoadU32(b + 4)};
}

void StoreKDXDateTime(void* p, const TKDXDateTime& v) noexcept {
  auto* b = static_cast<std::uint8_t*>(p);
  StoreU32(b, v.Date);
  StoreU32(b + 4, v.Time);
}

std::int32_t DateToKDXDate(TDateTime value) {
  // The day part is truncated toward zero and shifted by kKDXDateDelta: 0.0 gives 693594 and -1.25
  // gives 693593.
  const double days = std::trunc(value) + kKDXDateDelta;
  // Written as a negated range test so that a NaN, which fails both comparisons, also raises.
  if (!(days >= INT32_MIN && days <= INT32_MAX)) {
    throw KDXError(kdxErrDateOverflow, {value});
  }
  return static_cast<std::int32_t>(days);
}

// Inverse of DateToKDXDate for whole days: 693594 gives 0.0.
TDateTime KDXDateToDate(std::int32_t date) noexcept { return static_cast<double>(date) - kKDXDateDelta; }

namespace {
// Milliseconds of the time of day, 0 .. 86400000 inclusive: the caller
// decides what a full day means.
std::int64_t RawTimeMs(TDateTime value) noexcept {
  // Infinity and NaN have no time of day; they give midnight.
  if (!std::isfinite(value)) return 0;
  // fabs keeps the time counting forward from midnight before 1899: -1.25 leaves a fraction of
  // 0.25, which is 21600000 ms.
  const double frac = std::fabs(value - std::trunc(value));
  // Rounds to the nearest millisecond, so a fraction within half a millisecond of 1 yields
  // 86400000, the full day that callers must handle.
  return static_cast<std::int64_t>(std::nearbyint(frac * kMSecsPerDay));
}
}  // namespace

std::uint32_t TimeToKDXTime(TDateTime value) noexcept {
  const std::int64_t ms = RawTimeMs(value);
  // A rounded full day wraps to midnight here, without the date carry that DateTimeToKDXDateTime
  // adds.
  return ms >= kMSecsPerDay ? 0u : static_cast<std::uint32_t>(ms);
}

TDateTime KDXTimeToTime(std::uint32_t time) noexcept {
  const double t = static_cast<double>(time) / kMSecsPerDay;
  // Dropping the whole part keeps only the fraction of a day: 43200000 gives 0.5, and a value of a
  // day or more wraps.
  return t - std::trunc(t);
}

TKDXDateTime DateTimeToKDXDateTime(TDateTime value) {
  std::int32_t date = DateToKDXDate(value);
  const std::int64_t ms = RawTimeMs(value);
  // Example: 1.99999999999 has day 693595; its time rounds to 86400000, so the result is day
  // 693596 at 0 ms.
  if (ms >= kMSecsPerDay) {
    // 23:59:59.9996 is midnight of the following calendar day, which is
    // date + 1 also before 1899 (day -1 is 29 Dec, day 0 is 30 Dec).
    if (__builtin_add_overflow(date, 1, &date)) {
      throw KDXError(kdxErrDateOverflow, {value});
    }
    // The signed day is kept bit for bit in the unsigned field; KDXDateTimeToDateTime casts it
    // back to signed.
    return {static_cast<std::uint32_t>(date), 0};
  }
  return {static_cast<std::uint32_t>(date), static_cast<std::uint32_t>(ms)};
}

TDateTime KDXDateTimeToDateTime(const TKDXDateTime& value) noexcept {
  const double d = KDXDateToDate(static_cast<std::int32_t>(value.Date));
  const double t = KDXTimeToTime(value.Time);
  // For days before 1899 the fraction is subtracted, undoing the fabs in RawTimeMs: day 693593 at
  // 21600000 ms gives -1 - 0.25 = -1.25.
  return d >= 0 ? d + t : d - t;
}

// ---- Settings -----------------------------------------------------------------


namespace {
// Guards the slot below; the reader and the setter both take it.
std::mutex gFormatLock;
std::shared_ptr<const kavel::text::FormatSettings>& FormatSlot() {
  // A function-local static created on first use, so a default settings object exists before any
  // call to SetKDXFormatSettings.
  static std::shared_ptr<const kavel::text::FormatSettings> slot =
      std::make_shared<const kavel::text::FormatSettings>();
  return slot;
}
}  // namespace

std::shared_ptr<const kavel::text::FormatSettings> KDXFormatSettings() {
  std::lock_guard<std::mutex> g(gFormatLock);
  // Returns a copy of the pointer taken under the lock, so a caller keeps its settings object
  // alive even if the setter replaces the slot afterwards.
  return FormatSlot();
}

void SetKDXFormatSettings(const kavel::text::FormatSettings& settings) {
  // The copy is built before locking, so the lock covers only the pointer swap. The settings are
  // const and replaced whole, never edited in place.
  auto next = std::make_shared<const kavel::text::FormatSettings>(settings);
  std::lock_guard<std::mutex> g(gFormatLock);
  FormatSlot() = std::move(next);
}

// ---- Common type ----------------------------------------------------------------
//
// Written over unordered pairs so that both argument orders agree by
// construction.

namespace {

bool IsStr(int t) { return InRange(t, 1, 4); }
bool IsClob(int t) { return t == bftClob || t == bftWideClob; }
bool IsInt(int t) { return InRange(t, 5, 11); }
bool IsFloat(int t) { return InRange(t, 12, 14); }
bool IsDate(int t) { return InRange(t, 15, 17); }
bool IsWide(int t) { return t == bftWideChar || t == bftWideVarchar || t == bftWideClob; }
bool IsVar(int t) { return t == bftVarchar || t == bftWideVarchar; }

// Bytes of an integer type; any code not listed, including bftSignedInt64, counts as 8.
int IntWidth(int t) {
  switch (t) {
    case bftSignedInt8:
    case bftUnsignedInt8: return 1;
    case bftSignedInt16:
    case bftUnsignedInt16: return 2;
    case bftSignedInt32:
    case bftUnsignedInt32: return 4;
    default: return 8;
  }
}
// 5..8 are the signed integers and 9..11 the unsigned ones.
bool IsSigned(int t) { return InRange(t, 5, 8); }

TKDXBaseFieldType SignedOfWidth(int w) {
  return w <= 1 ? bftSignedInt8 : w <= 2 ? bftSignedInt16 : w <= 4 ? bftSignedInt32 : bftSignedInt64;
}
// Widths above 4 give bftUnsignedInt32; two unsigned inputs never ask for more.
TKDXBaseFieldType UnsignedOfWidth(int w) {
  return w <= 1 ? bftUnsignedInt8 : w <= 2 ? bftUnsignedInt16 : bftUnsignedInt32;
}

TKDXBaseFieldType CommonText(int a, int b) {
  // A fixed wide string meeting a variable 8-bit one stays fixed wide.
  if ((a == bftWideChar && b == bftVarchar) || (b == bftWideChar && a == bftVarchar)) return bftWideChar;
  const bool wide = IsWide(a) || IsWide(b);
  const bool var = IsVar(a) || IsVar(b);
  // Wide wins over 8-bit and variable over fixed: bftChar with bftWideVarchar gives
  // bftWideVarchar, a CLOB with bftChar gives bftChar, and bftWideClob with itself gives
  // bftWideChar.
  if (wide) return var ? bftWideVarchar : bftWideChar;
  return var ? bftVarchar : bftChar;
}

}  // namespace

// The groups are tested in order, so earlier ones take precedence: text, CLOB, string against
// other types, logical, date, currency, float, then integers.
TKDXBaseFieldType GetCommonDataType(TKDXBaseFieldType t1, TKDXBaseFieldType t2, bool preferDate) {
  const int a = t1;
  const int b = t2;
  // Unknown, BLOB, the byte types, bftBFile and codes beyond the enumeration never have a common
  // type.
  auto excluded = [](int t) { return t == bftUnknown || t == bftBlob || t >= bftBytes || t >= kBaseFieldTypeCount; };
  if (excluded(a) || excluded(b)) return bftUnknown;

  if ((IsStr(a) || IsClob(a)) && (IsStr(b) || IsClob(b))) return CommonText(a, b);
  // A CLOB meeting anything other than text has no common type.
  if (IsClob(a) || IsClob(b)) return bftUnknown;

  if (IsStr(a) || IsStr(b)) {
    const int s = IsStr(a) ? a : b;
    const int o = IsStr(a) ? b : a;
    // A string against a date goes to the date side when preferDate is set, as CompareValueBuffers
    // does; otherwise it goes to the string side.
    if (IsDate(o)) return static_cast<TKDXBaseFieldType>(preferDate ? o : s);
    // Numbers, logicals and currency paired with a string are compared as that string type.
    if (IsInt(o) || IsFloat(o) || o == bftLogical || o == bftCurrency) return static_cast<TKDXBaseFieldType>(s);
    return bftUnknown;
  }

  if (a == bftLogical || b == bftLogical) {
    const int o = a == bftLogical ? b : a;
    // The other side's type wins: bftLogical with bftDouble gives bftDouble. Logical with a date
    // or with currency has no common type.
    if (o == bftLogical || IsInt(o) || IsFloat(o)) return static_cast<TKDXBaseFieldType>(o);
    return bftUnknown;
  }

  if (IsDate(a) || IsDate(b)) {
    // Two different date types meet as bftDateTime, e.g. bftDate with bftTime.
    if (IsDate(a) && IsDate(b)) return a == b ? t1 : bftDateTime;
    const int d = IsDate(a) ? a : b;
    const int o = IsDate(a) ? b : a;
    // A date with an integer or float keeps the date type; currency paired with a date has no
    // common type.
    if (IsInt(o) || IsFloat(o)) return static_cast<TKDXBaseFieldType>(d);
    return bftUnknown;
  }

  if (a == bftCurrency || b == bftCurrency) {
    const int o = a == bftCurrency ? b : a;
    // Only bftExtended outranks currency.
    if (o == bftExtended) return bftExtended;
    return bftCurrency;  // with itself, any integer, single or double
  }

  // Float codes rise with precision (12, 13, 14), so the larger code is the wider type, and an
  // integer side counts as 0 and loses: bftSignedInt32 with bftSingle gives bftSingle.
  if (IsFloat(a) || IsFloat(b)) return static_cast<TKDXBaseFieldType>(std::max(IsFloat(a) ? a : 0, IsFloat(b) ? b : 0));

  // Two integers: the narrowest type that holds every value of both.
  if (IsSigned(a) == IsSigned(b)) {
    const int w = std::max(IntWidth(a), IntWidth(b));
    // With the same signedness the wider type wins: bftSignedInt8 with bftSignedInt32 gives
    // bftSignedInt32.
    return IsSigned(a) ? SignedOfWidth(w) : UnsignedOfWidth(w);
  }
  const int s = IsSigned(a) ? a : b;
  const int u = IsSigned(a) ? b : a;
  // Mixed signedness needs a signed type twice the unsigned width. bftSignedInt8 with
  // bftUnsignedInt16 gives max(1, 4) = 4, so bftSignedInt32; bftSignedInt32 with bftUnsignedInt32
  // gives bftSignedInt64.
  return SignedOfWidth(std::max(IntWidth(s), 2 * IntWidth(u)));
}

// ---- Comparison --------------------------------------------------------------------

namespace {

template <class T>
TKDXCompareResult Order(T x, T y) {
  // Uses only operator<, so every type passed here needs nothing more.
  return x < y ? cmprLower : (y < x ? cmprGreater : cmprEqual);
}

// NaN sorts before every number so that the order stays total.
template <class T>
TKDXCompareResult FloatOrder(T x, T y) {
  const bool nx = std::isnan(x), ny = std::isnan(y);
  // Two NaNs are equal, so sorting and equality stay consistent.
  if (nx || ny) return nx && ny ? cmprEqual : (nx ? cmprLower : cmprGreater);
  return Order(x, y);
}

// Maps a comparison sign from the text library to the three ordered results.
TKDXCompareResult FromSign(int r) {
  if (r < 0) return cmprLower;
  if (r > 0) return cmprGreater;
  if (r == 0) return cmprEqual;
  KDXRaise(kdxErrUnknownReturn, {r});
}

// A character limit from a length in characters and a byte size: the smaller wins, and a negative
// length takes size / unit. Length -1 with size 21 and unit 2 gives 10; with both negative the
// result is -1, meaning no limit.
std::ptrdiff_t StringLimit(std::int32_t length, std::int64_t size, std::int64_t unit) {
  std::int64_t limit = length;
  if (size >= 0) {
    const std::int64_t chars = size / unit;
    if (limit < 0 || limit > chars) limit = chars;
  }
  return static_cast<std::ptrdiff_t>(limit);
}

TKDXCompareResult CompareBytes(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length, std::int64_t size1,
                               std::int64_t size2) {
  // Per side: the smaller of length and size when both are known, otherwise whichever is not
  // negative, else -1.
  auto extent = [&](std::int64_t size) -> std::int64_t {
    if (length >= 0) return size >= 0 ? std::min<std::int64_t>(length, size) : length;
    return size;
  };
  const std::int64_t la = extent(size1);
  const std::int64_t lb = extent(size2);
  // Byte values have no terminator, so without any length their extent cannot be found.
  if (la < 0 || lb < 0) {
    throw KDXError(kdxErrBytesLengthUnknown);
  }
  const auto common = static_cast<std::size_t>(std::min(la, lb));
  const int r = common == 0 ? 0 : std::memcmp(a, b, common);
  if (r != 0) return r < 0 ? cmprLower : cmprGreater;
  // With equal prefixes the shorter value is lower, so bytes "AB" sort before "ABC".
  return Order(la, lb);
}

TKDXCompareResult CompareSameType(const std::uint8_t* a, const std::uint8_t* b, TKDXBaseFieldType type,
                                  std::int32_t length, bool caseInsensitive, std::int64_t size1, std::int64_t size2) {
  using kavel::text::CaseSensitivity;
  const auto cs = caseInsensitive ? CaseSensitivity::Insensitive : CaseSensitivity::Sensitive;
  switch (type) {
    case bftChar:
    case bftVarchar: {
      const auto* sa = reinterpret_cast<const char*>(a);
      const auto* sb = reinterpret_cast<const char*>(b);
      const std::ptrdiff_t limitA = StringLimit(length, size1, 1), limitB = StringLimit(length, size2, 1);
      // The in-buffer compare is used only when both limits are known; otherwise each side's
      // length comes from BoundedLength with its limit, which may be negative.
      if (limitA >= 0 && limitB >= 0)
        return FromSign(kavel::text::CompareAnsiInBuffers(sa, static_cast<std::size_t>(limitA), sb,
                                                          static_cast<std::size_t>(limitB), cs));
      const std::size_t la = kavel::text::BoundedLength(sa, limitA);
      const std::size_t lb = kavel::text::BoundedLength(sb, limitB);
      return FromSign(kavel::text::CompareAnsi(sa, la, sb, lb, cs));
    }
    case bftWideChar:
    case bftWideVarchar: {
      // Wide values are not necessarily 2-aligned inside record buffers:
      // copy them out before reading 16-bit units.
      auto widen = [&](const std::uint8_t* p, std::int64_t size) {
        const std::ptrdiff_t limit = StringLimit(length, size, 2);
        std::u16string s;
        // A negative limit reads until a zero unit; otherwise at most limit units are read,
        // stopping earlier at a zero.
        for (std::ptrdiff_t i = 0; limit < 0 || i < limit; ++i) {
          const char16_t c = static_cast<char16_t>(LoadU16(p + 2 * i));
          if (c == 0) break;
          s.push_back(c);
        }
        return s;
      };
      const std::u16string wa = widen(a, size1);
      const std::u16string wb = widen(b, size2);
      return FromSign(kavel::text::CompareWide(wa, wb, cs));
    }
    case bftBytes:
    case bftVarBytes: return CompareBytes(a, b, length, size1, size2);
    case bftSignedInt8: return Order(static_cast<std::int8_t>(a[0]), static_cast<std::int8_t>(b[0]));
    case bftUnsignedInt8: return Order(a[0], b[0]);
    case bftSignedInt16: return Order(LoadI16(a), LoadI16(b));
    case bftUnsignedInt16: return Order(LoadU16(a), LoadU16(b));
    case bftSignedInt32:
    case bftDate:
    // Days and milliseconds compare as signed 32-bit values, so DATE_IS_NULL sorts below every
    // other day.
    case bftTime: return Order(LoadI32(a), LoadI32(b));
    case bftUnsignedInt32: return Order(LoadU32(a), LoadU32(b));
    case bftSignedInt64: return Order(LoadI64(a), LoadI64(b));
    case bftSingle: return FloatOrder(LoadSingle(a), LoadSingle(b));
    case bftDouble:
    case bftCurrency: return FloatOrder(LoadDouble(a), LoadDouble(b));
    case bftExtended: return FloatOrder(LoadExtended(a), LoadExtended(b));
    case bftDateTime: {
      const TKDXDateTime x = LoadKDXDateTime(a), y = LoadKDXDateTime(b);
      // The day decides first, then the time of day, both as signed 32-bit values.
      const TKDXCompareResult d = Order(static_cast<std::int32_t>(x.Date), static_cast<std::int32_t>(y.Date));
      return d != cmprEqual ? d : Order(static_cast<std::int32_t>(x.Time), static_cast<std::int32_t>(y.Time));
    }
    // Any nonzero value is true, and false sorts before true.
    case bftLogical: return Order(LoadU16(a) != 0, LoadU16(b) != 0);
    default: break;
  }
  // Also reached by bftClob and bftWideClob, which both callers in this file convert to a string
  // type before calling.
  KDXRaise(kdxErrUnknownDataTypeInCompareSameType, {std::string(BftToStr(type))});
}

// Frees a converted side on every path out of the comparison.
struct TempBuffer {
  // Allocated by CastToNewBuffer and released through MemoryManager; it stays nullptr when its
  // side needs no conversion.
  void* p = nullptr;
  ~TempBuffer() {
    if (p) MemoryManager().FreeAndNillMem(p);
  }
};

}  // namespace

TKDXCompareResult CompareValueBuffers(const void* buffer1, const void* buffer2, TKDXBaseFieldType type1,
                                      TKDXBaseFieldType type2, bool isNull1, bool isNull2, std::int32_t length,
                                      bool caseInsensitive, std::uint32_t /*locale*/, std::int64_t size1,
                                      std::int64_t size2) {
  // Nulls are settled before any buffer is read, so a null side's buffer is never touched.
  if (isNull1 || isNull2) {
    if (isNull1 && isNull2) return cmprBothNull;
    return isNull1 ? cmprLeftNull : cmprRightNull;
  }
  TKDXBaseFieldType type = type1;
  TempBuffer t1, t2;
  // CLOBs have no case in CompareSameType, so even two equal CLOB types go through the common text
  // type: bftClob becomes bftChar and bftWideClob becomes bftWideChar.
  if (type1 != type2 || type1 == bftClob || type1 == bftWideClob) {
    type = GetCommonDataType(type1, type2, true);
    if (type == bftUnknown) {
      KDXRaise(kdxErrCannotCompareIncompatibleDataTypes, {std::string(BftToStr(type1)), std::string(BftToStr(type2))});
    }
    auto convert = [&](const void*& buffer, TKDXBaseFieldType from, std::int64_t& size, TempBuffer& tmp) {
      if (from == type || buffer == nullptr) return;
      // A string source of known byte size converts with its length in characters (size / 2 for
      // wide types); otherwise the length is -1.
      const std::int32_t castLength = size >= 0 && IsStringFieldType(from)
                                          ? static_cast<std::int32_t>(size / (IsWideStringFieldType(from) ? 2 : 1))
                                          : -1;
      std::uint32_t outSize = 0;
      // The converted buffer replaces the caller's pointer locally and its size replaces size1 or
      // size2, so the compare reads the new buffer within its new size. tmp frees it on return or
      // throw.
      tmp.p = CastToNewBuffer(buffer, castLength, from, type, outSize);
      buffer = tmp.p;
      size = outSize;
    };
    convert(buffer1, type1, size1, t1);
    convert(buffer2, type2, size2, t2);
  }
  // A null buffer skips conversion and is rejected here, whether or not the types differed.
  if (buffer1 == nullptr || buffer2 == nullptr) KDXRaise(kdxErrValueNullInCastToNewBuffer);
  return CompareSameType(static_cast<const std::uint8_t*>(buffer1), static_cast<const std::uint8_t*>(buffer2), type,
                         length, caseInsensitive, size1, size2);
}

namespace {
// Nulls first, as in every index.
int ToOrder(TKDXCompareResult r) {
  // cmprBothNull and cmprEqual both give 0, and a null left side gives -1, so nulls sort first.
  switch (r) {
    case cmprLower:
    case cmprLeftNull: return -1;
    case cmprGreater:
    case cmprRightNull: return 1;
    default: return 0;
  }
}
}  // namespace

int CompareSameTypeForOrder(const std::uint8_t* a, const std::uint8_t* b, TKDXBaseFieldType type, std::int32_t length,
                            bool caseInsensitive, std::int64_t size1, std::int64_t size2) {
  // CLOB key parts take the converting path, with both sides not null and locale 1024.
  if (type == bftClob || type == bftWideClob)
    return CompareValueBuffersForOrder(a, b, type, type, false, false, length, caseInsensitive, 1024, size1, size2);
  return ToOrder(CompareSameType(a, b, type, length, caseInsensitive, size1, size2));
}

int CompareValueBuffersForOrder(const void* buffer1, const void* buffer2, TKDXBaseFieldType type1,
                                TKDXBaseFieldType type2, bool isNull1, bool isNull2, std::int32_t length,
                                bool caseInsensitive, std::uint32_t locale, std::int64_t size1, std::int64_t size2) {
  // Same null handling and conversions as CompareValueBuffers.
  return ToOrder(CompareValueBuffers(buffer1, buffer2, type1, type2, isNull1, isNull2, length, caseInsensitive, locale,
                                     size1, size2));
}

}  // namespace kdx
