/*
 * Holds one nullable value as a type tag plus a byte buffer, which is either owned and allocated
 * through MemoryManager or linked to caller memory that is never freed here. Typed setters pack a
 * native value into a scratch buffer and copy it in through SetData. Typed getters go through
 * DataAs, which copies the raw bytes when the type already matches and otherwise converts with
 * CastToNewBuffer. Arithmetic widens both operands to int64 or long double, computes, and casts
 * back to the operands' common type. Values round-trip through a stream as type, null flag, size
 * and bytes.
 */
#include "db/core/KDXVariant.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "db/core/KDXConverts.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"
#include "db/core/KDXDetailTexts.h"
#include "platform/text/Codepage.h"

namespace kdx {

namespace {

// Turns a byte size into the character count that CastToNewBuffer takes. Wide string and wide CLOB
// types count two bytes per character, so a 10-byte bftWideVarchar gives 5. The count is capped at
// INT32_MAX so that it fits the signed length parameter.
std::int32_t CharLength(TKDXBaseFieldType type, std::uint32_t size) {
  const std::uint32_t unit = IsWideStringFieldType(type) || type == bftWideClob ? 2 : 1;
  return static_cast<std::int32_t>(std::min<std::uint32_t>(size / unit, INT32_MAX));
}
}  // namespace

TKDXVariant::~TKDXVariant() { Clear(bftUnknown); }

// Linked data belongs to the caller, so only owned data is released. FIsNull is set to 255 and
// FPData to nullptr, and either one makes GetIsNull report null.
void TKDXVariant::Clear(TKDXBaseFieldType type) {
  if (FPData != nullptr && !FIsDataLinked) MemoryManager().FreeAndNillMem(FPData);
  FPData = nullptr;
  FDataSize = 0;
  FIsDataLinked = false;
  FIsNull = 255;
  FDataType = type;
}

// A null buffer yields a null value of `type` rather than an error. In the linked branch Clear
// runs first, so any owned buffer is freed before the pointer is replaced.
void TKDXVariant::SetData(const void* buffer, std::uint32_t size, bool copy, TKDXBaseFieldType type) {
  if (buffer == nullptr) {
    Clear(type);
    return;
  }
  if (!copy) {
    Clear(type);
    FPData = const_cast<void*>(buffer);
    FIsDataLinked = true;
  } else {
    // The owned buffer is reused only when it is owned, non-empty and exactly `size` bytes long. A
    // linked pointer must never be written through or freed, so a linked value always gets a fresh
    // allocation. Example: storing a 4-byte int over an owned 4-byte value reuses the same memory.
    if (FPData == nullptr || FIsDataLinked || FDataSize != size || size == 0) {
      Clear(type);
      // A zero size still allocates one byte so that FPData is non-null. The result is then an
      // empty, non-null value, since GetIsNull also tests the pointer.
      FPData = MemoryManager().GetMem(size == 0 ? 1 : size);
    }
    if (size != 0) std::memmove(FPData, buffer, size);
  }
  FDataType = type;
  FDataSize = size;
  FIsNull = 0;
}

void TKDXVariant::CopyDataToAddress(void* destination, std::uint32_t destinationSize) const {
  CheckDataForNull();
  if (destinationSize < FDataSize) KDXRaise(kdxErrBufferSizeExceeded);
  std::memcpy(destination, FPData, FDataSize);
}

// A null source copies only its type, leaving this value null of that type. Otherwise the bytes
// are always copied, even when the source is linked, so the result never depends on the source's
// lifetime.
void TKDXVariant::Assign(const TKDXVariant& other) {
  if (&other == this) return;
  if (other.GetIsNull()) {
    Clear(other.FDataType);
    return;
  }
  SetData(other.FPData, other.FDataSize, true, other.FDataType);
}

void TKDXVariant::CheckDataForNull() const {
  if (GetIsNull()) KDXRaise(kdxErrValueNullInCheckDataForNull);
}

// Returns a fresh byte vector in every case, so callers never touch FPData directly. When the
// types match, the stored bytes are copied unchanged. A null value raises before any conversion is
// tried.
std::vector<std::uint8_t> TKDXVariant::DataAs(TKDXBaseFieldType type) const {
  CheckDataForNull();
  const auto* p = static_cast<const std::uint8_t*>(FPData);
  if (type == FDataType) return {p, p + FDataSize};
  std::uint32_t size = 0;
  // Variable-length types pass their character count, computed by CharLength. Fixed-size types
  // pass -1. The converted buffer is copied into the vector and then freed at once.
  void* converted = CastToNewBuffer(
      FPData,
      IsStringFieldType(FDataType) || IsBLOBFieldType(FDataType) || FDataType == bftBytes || FDataType == bftVarBytes
          ? CharLength(FDataType, FDataSize)
          : -1,
      FDataType, type, size);
  const auto* c = static_cast<const std::uint8_t*>(converted);
  std::vector<std::uint8_t> out(c, c + size);
  MemoryManager().FreeAndNillMem(converted);
  return out;
}

// Converts into a temporary vector before calling SetData, because SetData may clear or reuse
// FPData while the source bytes are still being read. If DataAs raises, SetData is never reached
// and the value stays as it was. A null value only changes its type.
void TKDXVariant::Cast(TKDXBaseFieldType type) {
  if (GetIsNull()) {
    Clear(type);
    return;
  }
  if (type == FDataType) return;
  const std::vector<std::uint8_t> bytes = DataAs(type);
  SetData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), true, type);
}

void TKDXVariant::SetDataType(TKDXBaseFieldType type) {
  if (GetIsNull()) {
    FDataType = type;
    return;
  }
  try {
    Cast(type);
  } catch (const EKDXException&) {
    Clear(type);
  }
}

// The target is the variant's current type. When source and target share a non-string type,
// exactly GetDataSizeInMemory(type, 0) bytes are copied and `length` is ignored. String sources
// always go through CastToNewBuffer, so `length` limits the characters read.
void TKDXVariant::CastAndSetData(const void* buffer, std::int32_t length, TKDXBaseFieldType fromType) {
  const TKDXBaseFieldType type = FDataType;
  if (buffer == nullptr) {
    Clear(type);
    return;
  }
  if (fromType == type && !IsStringFieldType(type)) {
    SetData(buffer, GetDataSizeInMemory(type, 0), true, type);
    return;
  }
  std::uint32_t size = 0;
  void* converted = CastToNewBuffer(buffer, length, fromType, type, size);
  SetData(converted, size, true, type);
  MemoryManager().FreeAndNillMem(converted);
}

// The 16-byte zeroed scratch covers every fixed size used below; the largest is 10, for
// bftExtended. Only the first `size` bytes are stored.
template <class T, class Store>
void TKDXVariant::SetFixed(TKDXBaseFieldType type, std::uint32_t size, T v, Store store) {
  std::uint8_t b[16] = {};
  store(b, v);
  SetData(b, size, true, type);
}

void TKDXVariant::SetDataAsSignedInt8(std::int8_t v) {
  SetFixed(bftSignedInt8, 1, v, [](std::uint8_t* b, std::int8_t x) { b[0] = static_cast<std::uint8_t>(x); });
}
void TKDXVariant::SetDataAsSignedInt16(std::int16_t v) { SetFixed(bftSignedInt16, 2, v, StoreI16); }
void TKDXVariant::SetDataAsSignedInt32(std::int32_t v) { SetFixed(bftSignedInt32, 4, v, StoreI32); }
void TKDXVariant::SetDataAsSignedInt64(std::int64_t v) { SetFixed(bftSignedInt64, 8, v, StoreI64); }
void TKDXVariant::SetDataAsUnsignedInt8(std::uint8_t v) {
  SetFixed(bftUnsignedInt8, 1, v, [](std::uint8_t* b, std::uint8_t x) { b[0] = x; });
}
void TKDXVariant::SetDataAsUnsignedInt16(std::uint16_t v) { SetFixed(bftUnsignedInt16, 2, v, StoreU16); }
void TKDXVariant::SetDataAsUnsignedInt32(std::uint32_t v) { SetFixed(bftUnsignedInt32, 4, v, StoreU32); }
void TKDXVariant::SetDataAsSingle(float v) { SetFixed(bftSingle, 4, v, StoreSingle); }
void TKDXVariant::SetDataAsDouble(double v) { SetFixed(bftDouble, 8, v, StoreDouble); }
void TKDXVariant::SetDataAsExtended(long double v) { SetFixed(bftExtended, 10, v, StoreExtended); }
void TKDXVariant::SetDataAsCurrency(double v) { SetFixed(bftCurrency, 8, v, StoreDouble); }
void TKDXVariant::SetDataAsKDXDate(std::int32_t v) { SetFixed(bftDate, 4, v, StoreI32); }
void TKDXVariant::SetDataAsTDate(TDateTime v) { SetDataAsKDXDate(DateToKDXDate(v)); }
void TKDXVariant::SetDataAsKDXTime(std::uint32_t v) { SetFixed(bftTime, 4, v, StoreU32); }
void TKDXVariant::SetDataAsTTime(TDateTime v) { SetDataAsKDXTime(TimeToKDXTime(v)); }
void TKDXVariant::SetDataAsKDXDateTime(const TKDXDateTime& v) {
  SetFixed(bftDateTime, 8, v, [](std::uint8_t* b, const TKDXDateTime& x) { StoreKDXDateTime(b, x); });
}
void TKDXVariant::SetDataAsTDateTime(TDateTime v) { SetDataAsKDXDateTime(DateTimeToKDXDateTime(v)); }
// A boolean is stored as a 2-byte bftLogical, with 0xFFFF for true and 0 for false.
// GetDataAsBoolean treats any non-zero value as true.
void TKDXVariant::SetDataAsBoolean(bool v) {
  SetFixed(bftLogical, 2, v, [](std::uint8_t* b, bool x) { StoreU16(b, x ? 0xFFFF : 0); });
}

// The terminating zero is counted in the stored size, so "abc" is stored as 4 bytes.
void TKDXVariant::SetDataAsAnsiString(const std::string& v) {
  std::vector<std::uint8_t> b(v.begin(), v.end());
  b.push_back(0);
  SetData(b.data(), static_cast<std::uint32_t>(b.size()), true, bftVarchar);
}

// Stores each 16-bit unit through StoreU16, followed by a zero unit. Example: u"ab" is stored as 6
// bytes.
void TKDXVariant::SetDataAsWideString(const std::u16string& v) {
  std::vector<std::uint8_t> b((v.size() + 1) * 2, 0);
  for (std::size_t i = 0; i < v.size(); ++i) StoreU16(b.data() + 2 * i, v[i]);
  SetData(b.data(), static_cast<std::uint32_t>(b.size()), true, bftWideVarchar);
}

// Each getter converts a copy through DataAs and reads it from the start of the returned vector.
// The stored value and its type are left unchanged.
std::int8_t TKDXVariant::GetDataAsSignedInt8() const { return static_cast<std::int8_t>(DataAs(bftSignedInt8)[0]); }
std::int16_t TKDXVariant::GetDataAsSignedInt16() const { return LoadI16(DataAs(bftSignedInt16).data()); }
std::int32_t TKDXVariant::GetDataAsSignedInt32() const { return LoadI32(DataAs(bftSignedInt32).data()); }
std::int64_t TKDXVariant::GetDataAsSignedInt64() const { return LoadI64(DataAs(bftSignedInt64).data()); }
std::uint8_t TKDXVariant::GetDataAsUnsignedInt8() const { return DataAs(bftUnsignedInt8)[0]; }
std::uint16_t TKDXVariant::GetDataAsUnsignedInt16() const { return LoadU16(DataAs(bftUnsignedInt16).data()); }
std::uint32_t TKDXVariant::GetDataAsUnsignedInt32() const { return LoadU32(DataAs(bftUnsignedInt32).data()); }
float TKDXVariant::GetDataAsSingle() const { return LoadSingle(DataAs(bftSingle).data()); }
double TKDXVariant::GetDataAsDouble() const { return LoadDouble(DataAs(bftDouble).data()); }
long double TKDXVariant::GetDataAsExtended() const { return LoadExtended(DataAs(bftExtended).data()); }
double TKDXVariant::GetDataAsCurrency() const { return LoadDouble(DataAs(bftCurrency).data()); }
std::int32_t TKDXVariant::GetDataAsKDXDate() const { return LoadI32(DataAs(bftDate).data()); }
TDateTime TKDXVariant::GetDataAsTDate() const { return KDXDateToDate(GetDataAsKDXDate()); }
std::uint32_t TKDXVariant::GetDataAsKDXTime() const { return LoadU32(DataAs(bftTime).data()); }
TDateTime TKDXVariant::GetDataAsTTime() const { return KDXTimeToTime(GetDataAsKDXTime()); }
TKDXDateTime TKDXVariant::GetDataAsKDXDateTime() const { return LoadKDXDateTime(DataAs(bftDateTime).data()); }
TDateTime TKDXVariant::GetDataAsTDateTime() const { return KDXDateTimeToDateTime(GetDataAsKDXDateTime()); }
bool TKDXVariant::GetDataAsBoolean() const { return LoadU16(DataAs(bftLogical).data()) != 0; }

std::string TKDXVariant::GetDataAsAnsiString() const {
  const std::vector<std::uint8_t> b = DataAs(bftVarchar);
  const auto* s = reinterpret_cast<const char*>(b.data());
  // strnlen stops at the first zero byte or at the end of the buffer, so a converted value without
  // a terminator is still read within bounds.
  return std::string(s, strnlen(s, b.size()));
}

std::u16string TKDXVariant::GetDataAsWideString() const {
  const std::vector<std::uint8_t> b = DataAs(bftWideVarchar);
  std::u16string s;
  // Reads whole 16-bit units only; an odd trailing byte is ignored. Reading ends at the first zero
  // unit.
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    const auto c = static_cast<char16_t>(LoadU16(b.data() + i));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// Narrow types count bytes up to the first zero within FDataSize. Wide types count 16-bit units,
// and the condition 2n+1 < FDataSize keeps both bytes of each unit inside the buffer. Example: 6
// bytes holding "ab" and a zero unit give 2. A null value gives 0.
std::uint32_t TKDXVariant::StrLen() const {
  if (GetIsNull()) return 0;
  if (FDataType == bftChar || FDataType == bftVarchar || FDataType == bftClob)
    return static_cast<std::uint32_t>(strnlen(static_cast<const char*>(FPData), FDataSize));
  if (IsWideStringFieldType(FDataType) || FDataType == bftWideClob) {
    const auto* p = static_cast<const std::uint8_t*>(FPData);
    std::uint32_t n = 0;
    while (2 * n + 1 < FDataSize && LoadU16(p + 2 * n) != 0) ++n;
    return n;
  }
  return FDataSize;
}

// ---- Arithmetic ---------------------------------------------------------------

namespace {
// Relies on the enum placing the signed and unsigned 8- to 32-bit types between bftSignedInt8 and
// bftUnsignedInt32. bftSignedInt64 is tested separately by the caller.
bool IsIntegerType(TKDXBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }
// Both tables are indexed by the `op` code that Add, Sub, Mul and Division pass, 0 to 3 in that
// order.
const char* const kOperatorNames[4] = {"+", "-", "*", "/"};
constexpr KDXNativeErrorCode kNonNumericOperandCodes[4] = {
    kdxErrNonNumericArgumentNumericOperatorInArithmetic, kdxErrNonNumericArgumentNumericOperatorA,
    kdxErrNonNumericArgumentNumericOperatorB, kdxErrNonNumericArgumentNumericOperatorC};
}  // namespace

void TKDXVariant::InvertValue() {
  // The type is checked before nullness, so a null value of a non-numeric type still raises. The
  // result is computed as 0 - value in the common type of bftSignedInt8 and the value's type.
  if (!IsNumericFieldType(FDataType)) KDXRaise(kdxErrCannotInvertValueNonNumeric, {std::string(BftToStr(FDataType))});
  if (GetIsNull()) return;
  TKDXVariant zero;
  zero.SetDataAsSignedInt8(0);
  zero.Sub(*this);
  Assign(zero);
}

void TKDXVariant::Arithmetic(const TKDXVariant& other, int op) {
  // Both operand types are checked before nullness, so a non-numeric null operand still raises.
  // The error code is chosen by the operator.
  if (!IsNumericFieldType(FDataType) || !IsNumericFieldType(other.FDataType)) {
    KDXRaise(kNonNumericOperandCodes[op], {kOperatorNames[op]});
  }
  TKDXBaseFieldType type = GetCommonDataType(FDataType, other.FDataType, false);
  if (GetIsNull() || other.GetIsNull()) {
    Clear(type);
    return;
  }
  const auto overflow = [&] { throw KDXError(kdxErrArithmeticOverflow, {kOperatorNames[op]}); };
  // Every integer type, bftSignedInt64 included, is computed in int64. The GCC/Clang overflow
  // builtins report results that do not fit in int64.
  if (IsIntegerType(type) || type == bftSignedInt64) {
    const std::int64_t a = GetDataAsSignedInt64();
    const std::int64_t b = other.GetDataAsSignedInt64();
    std::int64_t r = 0;
    bool failed = false;
    switch (op) {
      case 0: failed = __builtin_add_overflow(a, b, &r); break;
      case 1: failed = __builtin_sub_overflow(a, b, &r); break;
      case 2: failed = __builtin_mul_overflow(a, b, &r); break;
      default:
        if (b == 0) KDXRaise(kdxErrDivision, {KDXDetailText(KDXDetail::DivisionByZero)});
        // INT64_MIN / -1 is the only integer quotient that does not fit in int64, so it is
        // reported as an overflow instead of being evaluated.
        if (a == INT64_MIN && b == -1)
          failed = true;
        else
          r = a / b;  // two integers divide to an integer, truncated
        break;
    }
    if (failed) overflow();
    TKDXVariant result;
    result.SetDataAsSignedInt64(r);
    // Keep the operands' type when the result fits it, else widen.
    try {
      result.Cast(type);
    } catch (const EKDXException&) {
      // Example: two bftSignedInt16 operands 30000 + 30000 give r = 60000. If the cast back to
      // bftSignedInt16 raises, r is within int32, so the result becomes bftSignedInt32. A
      // bftUnsignedInt32 common type, for example for 0 - 1, goes straight to bftSignedInt64.
      if (type == bftUnsignedInt32 || r < INT32_MIN || r > INT32_MAX)
        type = bftSignedInt64;
      else
        type = bftSignedInt32;
      result.Cast(type);
    }
    Assign(result);
    return;
  }
  // All other numeric types, including currency, are computed in long double.
  const long double a = GetDataAsExtended();
  const long double b = other.GetDataAsExtended();
  long double r = 0;
  switch (op) {
    case 0: r = a + b; break;
    case 1: r = a - b; break;
    case 2: r = a * b; break;
    default:
      if (b == 0) KDXRaise(kdxErrDivision, {KDXDetailText(KDXDetail::DivisionByZero)});
      r = a / b;
      break;
  }
  // An infinite or NaN result is called an overflow only when both inputs were finite, so infinite
  // operands carry through without an error.
  if (!std::isfinite(r) && std::isfinite(a) && std::isfinite(b)) overflow();
  TKDXVariant result;
  result.SetDataAsExtended(r);
  // Unlike the integer path, there is no widening here. A result that cannot be cast to the common
  // type is reported as an overflow.
  try {
    result.Cast(type);
  } catch (const EKDXException&) {
    overflow();
  }
  Assign(result);
}

void TKDXVariant::Add(const TKDXVariant& other) { Arithmetic(other, 0); }
void TKDXVariant::Sub(const TKDXVariant& other) { Arithmetic(other, 1); }
void TKDXVariant::Mul(const TKDXVariant& other) { Arithmetic(other, 2); }
void TKDXVariant::Division(const TKDXVariant& other) { Arithmetic(other, 3); }

TKDXCompareResult TKDXVariant::Compare(const TKDXVariant& other, bool keepNullsApart, bool partial,
                                       bool caseInsensitive) const {
  // For a partial compare, the other value's character count limits the compare. -1 means the
  // whole value is compared. The size of a null operand is passed as -1.
  const std::int32_t length = partial ? static_cast<std::int32_t>(other.StrLen()) : -1;
  const TKDXCompareResult r =
      CompareValueBuffers(FPData, other.FPData, FDataType, other.FDataType, GetIsNull(), other.GetIsNull(), length,
                          caseInsensitive, 1024, GetIsNull() ? std::int64_t{-1} : std::int64_t{FDataSize},
                          other.GetIsNull() ? std::int64_t{-1} : std::int64_t{other.FDataSize});
  // Without keepNullsApart, a null on the left sorts lower, a null on the right sorts greater, and
  // two nulls compare equal.
  if (keepNullsApart) return r;
  switch (r) {
    case cmprLeftNull: return cmprLower;
    case cmprRightNull: return cmprGreater;
    case cmprBothNull: return cmprEqual;
    default: return r;
  }
}

bool TKDXVariant::TryToReduceWideStringToAnsiString() {
  if (!IsWideStringFieldType(FDataType) || GetIsNull()) return false;
  const std::u16string wide = GetDataAsWideString();
  const std::string narrow = kavel::text::Utf16ToCp1252(wide);
  // If the Utf16ToCp1252 conversion followed by Cp1252ToUtf16 does not give back the exact string,
  // some character has no single-byte form. The method then returns false and leaves the value
  // unchanged. Otherwise bftWideChar becomes bftChar and every other wide type becomes bftVarchar.
  if (kavel::text::Cp1252ToUtf16(narrow) != wide) return false;
  std::vector<std::uint8_t> b(narrow.begin(), narrow.end());
  b.push_back(0);
  SetData(b.data(), static_cast<std::uint32_t>(b.size()), true, FDataType == bftWideChar ? bftChar : bftVarchar);
  return true;
}

// ---- Stream form ------------------------------------------------------------------
//   type (1), null (1: 255 or 0), [size (4), size bytes]

void TKDXVariant::SaveToStream(TKDXStream& stream) const {
  // The type is written as a single byte, so this form assumes every type value fits in a byte. A
  // null value writes only these two bytes.
  stream.WriteUInt8(FDataType);
  const bool isNull = GetIsNull();
  stream.WriteUInt8(isNull ? 255 : 0);
  if (isNull) return;
  stream.WriteUInt32(FDataSize);
  stream.WriteBuffer(FPData, FDataSize);
}

void TKDXVariant::LoadFromStream(TKDXStream& stream) {
  // Clearing first means any exception below leaves a null of bftUnknown.
  Clear(bftUnknown);
  const std::uint8_t type = stream.ReadUInt8();
  const std::uint8_t isNull = stream.ReadUInt8();
  // The type byte is validated before the null flag is used, so even a null with an invalid type
  // raises. Any non-zero flag byte reads as null.
  if (type >= kBaseFieldTypeCount) {
    throw KDXError(kdxErrVariantCorrupted, {type});
  }
  const auto bft = static_cast<TKDXBaseFieldType>(type);
  if (isNull != 0) {
    Clear(bft);
    return;
  }
  const std::uint32_t size = stream.ReadUInt32();
  // The size is checked against the stream before a buffer of that size is allocated.
  stream.RequireRemaining(size, "value data");
  // A fixed-size type must carry exactly its size, or later reads of the
  // value would run past the buffer.
  const bool fixed = !IsStringFieldType(bft) && !IsBLOBFieldType(bft) && bft != bftBytes && bft != bftVarBytes &&
                     bft != bftUnknown && bft != bftBFile;
  if (fixed && size != GetDataSizeInMemory(bft, 0)) {
    throw KDXError(kdxErrVariantCorrupted, KDXText::InvalidStoredValue2, {size, std::string(BftToStr(bft))});
  }
  std::vector<std::uint8_t> data(size);
  stream.ReadBuffer(data.data(), size);
  SetData(data.data(), size, true, bft);
}

}  // namespace kdx
