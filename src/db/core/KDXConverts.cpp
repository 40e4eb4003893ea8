/*
 * Converts a stored field value from one base field type to another in two steps. Decode reads the
 * raw bytes into a tagged Decoded value, and Encode writes that value in the target type's stored
 * form. Pairs with no conversion throw NoConversion, and values that do not convert throw standard
 * exceptions. CastToNewBuffer turns both into the engine's cast errors and copies the result into
 * memory from the engine's memory manager. Text goes through the engine's format settings and
 * CP-1252, and date parsing tries the ISO timestamp, date and time forms before the locale's
 * forms.
 */
#include "db/core/KDXConverts.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"
#include "db/core/KDXStream.h"
#include "platform/text/Codepage.h"
#include "platform/text/Collator.h"
#include "platform/text/Convert.h"
#include "platform/text/DateTime.h"

namespace kdx {

namespace {

// One source value decoded from its stored form.
struct Decoded {
  // The integer cases of Decode leave kind at its default kInt and set only i, which holds every
  // integer type, including unsigned 32-bit values.
  enum Kind { kInt, kFloat, kStr8, kStr16, kDate, kTime, kDateTime, kBool, kBytes } kind = kInt;
  std::int64_t i = 0;
  long double f = 0;
  std::string s8;
  std::u16string s16;
  std::int32_t date = 0;
  std::uint32_t time = 0;
  TKDXDateTime dt;
  bool b = false;
  std::vector<std::uint8_t> bytes;
};

// Signals "this pair has no conversion" from deep inside the helpers.
struct NoConversion {};

// A negative length reads until a zero code unit; otherwise at most length units are read,
// stopping early at a zero.
std::u16string ReadWide(const std::uint8_t* p, std::int32_t length) {
  std::u16string s;
  for (std::int64_t i = 0; length < 0 || i < length; ++i) {
    const auto c = static_cast<char16_t>(LoadU16(p + 2 * i));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

Decoded Decode(const std::uint8_t* p, std::int32_t length, TKDXBaseFieldType from) {
  Decoded v;
  switch (from) {
    case bftChar:
    case bftVarchar:
    case bftClob: {
      const auto* s = reinterpret_cast<const char*>(p);
      v.kind = Decoded::kStr8;
      v.s8.assign(s, kavel::text::BoundedLength(s, length));
      break;
    }
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob:
      v.kind = Decoded::kStr16;
      v.s16 = ReadWide(p, length);
      break;
    case bftSignedInt8: v.i = static_cast<std::int8_t>(p[0]); break;
    case bftUnsignedInt8: v.i = p[0]; break;
    case bftSignedInt16: v.i = LoadI16(p); break;
    case bftUnsignedInt16: v.i = LoadU16(p); break;
    case bftSignedInt32: v.i = LoadI32(p); break;
    case bftUnsignedInt32: v.i = LoadU32(p); break;
    case bftSignedInt64: v.i = LoadI64(p); break;
    case bftSingle:
      v.kind = Decoded::kFloat;
      v.f = static_cast<long double>(LoadSingle(p));
      break;
    case bftDouble:
    case bftCurrency:
      v.kind = Decoded::kFloat;
      v.f = static_cast<long double>(LoadDouble(p));
      break;
    case bftExtended:
      v.kind = Decoded::kFloat;
      v.f = LoadExtended(p);
      break;
    case bftDate:
      v.kind = Decoded::kDate;
      v.date = LoadI32(p);
      break;
    case bftTime:
      v.kind = Decoded::kTime;
      v.time = LoadU32(p);
      break;
    case bftDateTime:
      v.kind = Decoded::kDateTime;
      v.dt = LoadKDXDateTime(p);
      break;
    case bftLogical:
      v.kind = Decoded::kBool;
      // Any nonzero 16-bit word reads as true.
      v.b = LoadU16(p) != 0;
      break;
    case bftBytes:
    case bftVarBytes:
      // Bytes need a known length, because a negative length leaves nothing to bound the copy, so
      // the pair is refused.
      if (length < 0) throw NoConversion{};
      v.kind = Decoded::kBytes;
      v.bytes.assign(p, p + length);
      break;
    default: throw NoConversion{};
  }
  return v;
}

bool IsTextKind(const Decoded& v) { return v.kind == Decoded::kStr8 || v.kind == Decoded::kStr16; }

std::string AsAnsi(const Decoded& v) { return v.kind == Decoded::kStr8 ? v.s8 : kavel::text::Utf16ToCp1252(v.s16); }

// The platform's date-time value of a date, time or date-time.
TDateTime AsDateTimeValue(const Decoded& v) {
  switch (v.kind) {
    case Decoded::kDate: return KDXDateToDate(v.date);
    case Decoded::kTime: return KDXTimeToTime(v.time);
    case Decoded::kDateTime: return KDXDateTimeToDateTime(v.dt);
    default: throw NoConversion{};
  }
}

// Numbers, booleans and dates as one real; strings parse.
long double AsReal(const Decoded& v) {
  const auto& fs = *KDXFormatSettings();
  switch (v.kind) {
    case Decoded::kInt: return static_cast<long double>(v.i);
    case Decoded::kFloat: return v.f;
    case Decoded::kBool: return v.b ? 1.0L : 0.0L;
    case Decoded::kStr8:
    // Wide text is first narrowed to CP-1252 and then parsed with the engine's format settings.
    case Decoded::kStr16: return static_cast<long double>(kavel::text::StrToFloat(AsAnsi(v), fs));
    case Decoded::kDate:
    case Decoded::kTime:
    // Dates and times become the platform's date-time number, which lets a date be stored into a
    // numeric field.
    case Decoded::kDateTime: return static_cast<long double>(AsDateTimeValue(v));
    default: throw NoConversion{};
  }
}

std::int64_t AsInteger(const Decoded& v) {
  switch (v.kind) {
    case Decoded::kInt: return v.i;
    case Decoded::kBool: return v.b ? 1 : 0;
    case Decoded::kStr8:
    case Decoded::kStr16: return kavel::text::StrToInt64(AsAnsi(v));
    case Decoded::kBytes: throw NoConversion{};
    default: break;
  }
  // Floats and date kinds are rounded in the current rounding mode, which by default rounds ties
  // to even, so 2.5 gives 2. A NaN fails both comparisons below and is refused like an overflow.
  const long double r = std::nearbyint(AsReal(v));
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) throw std::range_error("integer");
  return static_cast<std::int64_t>(r);
}

void CheckIntRange(std::int64_t x, std::int64_t lo, std::int64_t hi) {
  // Bounds are inclusive: 255 passes for unsigned 8-bit, while 256 throws range_error, which
  // CastToNewBuffer reports as a cast error.
  if (x < lo || x > hi) throw std::range_error("integer");
}

std::string AsText(const Decoded& v) {
  const auto& fs = *KDXFormatSettings();
  switch (v.kind) {
    case Decoded::kInt: return std::to_string(v.i);
    case Decoded::kFloat: return kavel::text::FloatToStrGeneral(v.f, fs);
    case Decoded::kBool: return v.b ? "True" : "False";
    case Decoded::kDate:
      // The null date marker becomes an empty string rather than a formatted date.
      return v.date == DATE_IS_NULL ? std::string() : kavel::text::DateToStr(KDXDateToDate(v.date), fs);
    case Decoded::kTime: return kavel::text::TimeToStr(KDXTimeToTime(v.time), fs);
    case Decoded::kDateTime:
      // A date-time counts as null only when its date is the null marker and its time is zero.
      if (static_cast<std::int32_t>(v.dt.Date) == DATE_IS_NULL && v.dt.Time == 0) return {};
      return kavel::text::DateTimeToStr(KDXDateTimeToDateTime(v.dt), fs);
    case Decoded::kStr8:
    case Decoded::kStr16: return AsAnsi(v);
    default: throw NoConversion{};
  }
}

struct Output {
  std::vector<std::uint8_t> bytes;
};

std::uint8_t* Fixed(Output& out, std::size_t n) {
  // Zero-fills n bytes, replacing anything already in out.
  out.bytes.assign(n, 0);
  return out.bytes.data();
}

// The integer types, each refusing a value outside its range.
void EncodeInteger(const Decoded& v, TKDXBaseFieldType to, Output& out) {
  const std::int64_t x = AsInteger(v);
  switch (to) {
    case bftSignedInt8:
      CheckIntRange(x, INT8_MIN, INT8_MAX);
      *Fixed(out, 1) = static_cast<std::uint8_t>(x);
      break;
    case bftUnsignedInt8:
      CheckIntRange(x, 0, UINT8_MAX);
      *Fixed(out, 1) = static_cast<std::uint8_t>(x);
      break;
    case bftSignedInt16:
      CheckIntRange(x, INT16_MIN, INT16_MAX);
      StoreI16(Fixed(out, 2), static_cast<std::int16_t>(x));
      break;
    case bftUnsignedInt16:
      CheckIntRange(x, 0, UINT16_MAX);
      StoreU16(Fixed(out, 2), static_cast<std::uint16_t>(x));
      break;
    case bftSignedInt32:
      CheckIntRange(x, INT32_MIN, INT32_MAX);
      StoreI32(Fixed(out, 4), static_cast<std::int32_t>(x));
      break;
    case bftUnsignedInt32:
      CheckIntRange(x, 0, UINT32_MAX);
      StoreU32(Fixed(out, 4), static_cast<std::uint32_t>(x));
      break;
    // Only bftSignedInt64 reaches this case, and it needs no range check because AsInteger already
    // produced an int64.
    default: StoreI64(Fixed(out, 8), x); break;
  }
}

// Single, double, extended and currency; a finite value beyond the type's
// range is refused rather than stored as infinity.
void EncodeReal(const Decoded& v, TKDXBaseFieldType to, Output& out) {
  if (v.kind == Decoded::kBytes) throw NoConversion{};
  long double x = AsReal(v);
  // Currency parsed from text is rounded to four decimals, so 1.23456 becomes 1.2346; numeric
  // sources keep their value.
  if (to == bftCurrency && IsTextKind(v)) x = std::nearbyint(x * 10000.0L) / 10000.0L;
  if (to == bftSingle) {
    // Infinity and NaN pass through, while a finite 1e39 stored into a single is refused.
    if (std::isfinite(x) && std::fabs(x) > static_cast<long double>(FLT_MAX)) throw std::range_error("single");
    StoreSingle(Fixed(out, 4), static_cast<float>(x));
  } else if (to == bftExtended) {
    StoreExtended(Fixed(out, 10), x);
  } else {
    if (std::isfinite(x) && std::fabs(x) > static_cast<long double>(DBL_MAX)) throw std::range_error("double");
    StoreDouble(Fixed(out, 8), static_cast<double>(x));
  }
}

bool AsLogical(const Decoded& v) {
  switch (v.kind) {
    case Decoded::kInt: return v.i != 0;
    case Decoded::kFloat: return v.f != 0;
    case Decoded::kBool: return v.b;
    case Decoded::kDate: return v.date != DATE_IS_NULL;
    case Decoded::kStr8:
    case Decoded::kStr16: {
      std::string s = AsAnsi(v);
      // Upper-casing covers ASCII only, so only "1" and case variants of "true" are true; any
      // other text, including empty text, is false rather than refused.
      for (auto& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      return s == "1" || s == "TRUE";
    }
    default: throw NoConversion{};
  }
}

std::int32_t AsKDXDate(const Decoded& v) {
  switch (v.kind) {
    case Decoded::kInt:
    // Numbers are taken as platform date-time values and converted to the stored day form.
    case Decoded::kFloat: return DateToKDXDate(static_cast<double>(AsReal(v)));
    case Decoded::kDate: return v.date;
    case Decoded::kDateTime: return static_cast<std::int32_t>(v.dt.Date);
    case Decoded::kStr8:
    case Decoded::kStr16: {
      const auto parsed = StrToKDXDateValue(AsAnsi(v));
      // Unparsable text throws invalid_argument, which CastToNewBuffer reports as a cast error.
      if (!parsed) throw std::invalid_argument("date");
      return DateToKDXDate(*parsed);
    }
    default: throw NoConversion{};
  }
}

std::uint32_t AsKDXTime(const Decoded& v) {
  switch (v.kind) {
    case Decoded::kInt:
    case Decoded::kFloat: return TimeToKDXTime(static_cast<double>(AsReal(v)));
    case Decoded::kTime: return v.time;
    case Decoded::kDateTime: return v.dt.Time;
    case Decoded::kStr8:
    case Decoded::kStr16: {
      const auto parsed = StrToKDXTimeValue(AsAnsi(v));
      if (!parsed) throw std::invalid_argument("time");
      return TimeToKDXTime(*parsed);
    }
    default: throw NoConversion{};
  }
}

TKDXDateTime AsKDXDateTime(const Decoded& v) {
  switch (v.kind) {
    case Decoded::kInt:
    case Decoded::kFloat: return DateTimeToKDXDateTime(static_cast<double>(AsReal(v)));
    // A lone date gets time zero.
    case Decoded::kDate: return {static_cast<std::uint32_t>(v.date), 0};
    // A lone time keeps its time and gets kKDXDateDelta as its date part.
    case Decoded::kTime: return {static_cast<std::uint32_t>(kKDXDateDelta), v.time};
    case Decoded::kDateTime: return v.dt;
    case Decoded::kStr8:
    case Decoded::kStr16: {
      const auto parsed = StrToKDXDateTimeValue(AsAnsi(v));
      if (!parsed) throw std::invalid_argument("datetime");
      return DateTimeToKDXDateTime(*parsed);
    }
    default: throw NoConversion{};
  }
}

Output Encode(const Decoded& v, TKDXBaseFieldType to) {
  Output out;
  switch (to) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32: EncodeInteger(v, to, out); break;
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: EncodeReal(v, to, out); break;
    // True is stored as 0xFFFF and false as 0; Decode reads any nonzero word back as true.
    case bftLogical: StoreU16(Fixed(out, 2), AsLogical(v) ? 0xFFFF : 0); break;
    case bftDate: StoreI32(Fixed(out, 4), AsKDXDate(v)); break;
    case bftTime: StoreU32(Fixed(out, 4), AsKDXTime(v)); break;
    case bftDateTime: StoreKDXDateTime(Fixed(out, 8), AsKDXDateTime(v)); break;
    case bftChar:
    case bftVarchar:
    case bftClob: {
      const std::string s = AsText(v);
      out.bytes.assign(s.begin(), s.end());
      // The narrow forms carry a terminating zero, which is counted in the output size.
      out.bytes.push_back(0);
      break;
    }
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: {
      // Wide text is copied as it is; any other kind is formatted as CP-1252 text and then
      // widened.
      const std::u16string s = v.kind == Decoded::kStr16 ? v.s16 : kavel::text::Cp1252ToUtf16(AsText(v));
      // One extra zeroed code unit terminates the string.
      out.bytes.assign((s.size() + 1) * 2, 0);
      for (std::size_t i = 0; i < s.size(); ++i) StoreU16(out.bytes.data() + 2 * i, s[i]);
      break;
    }
    case bftBytes:
    case bftVarBytes:
      // Bytes convert only from bytes, so text or numbers into a byte field are refused.
      if (v.kind != Decoded::kBytes) throw NoConversion{};
      out.bytes = v.bytes;
      break;
    default: throw NoConversion{};
  }
  return out;
}

[[noreturn]] void RaiseCast(KDXNativeErrorCode code, TKDXBaseFieldType from, TKDXBaseFieldType to) {
  // Both type names go into the error's arguments.
  KDXRaise(code, {std::string(BftToStr(from)), std::string(BftToStr(to))});
}

void* ToNewBuffer(const std::vector<std::uint8_t>& bytes, std::uint32_t& outSize) {
  // An empty result still owns a byte so that "no buffer" keeps meaning null.
  const std::size_t n = bytes.empty() ? 1 : bytes.size();
  void* p = MemoryManager().GetMem(n);
  std::memset(p, 0, n);
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  // outSize is the real length, which is 0 for an empty result even though one byte is allocated.
  outSize = static_cast<std::uint32_t>(bytes.size());
  return p;
}

}  // namespace

void* CastToNewBuffer(const void* buffer, std::int32_t length, TKDXBaseFieldType from, TKDXBaseFieldType to,
                      std::uint32_t& outSize) {
  // A null source has its own error, raised before any decoding.
  if (buffer == nullptr) KDXRaise(kdxErrValueNullInCastToNewBuffer);
  Output out;
  try {
    out = Encode(Decode(static_cast<const std::uint8_t*>(buffer), length, from), to);
  } catch (const NoConversion&) {
    // Code B marks a type pair with no conversion; code A below marks a supported pair whose value
    // failed to convert.
    RaiseCast(kdxErrCannotCastInCastToNewBufferB, from, to);
  } catch (const EKDXException&) {
    // Engine errors raised while converting are reported as the same value failure.
    RaiseCast(kdxErrCannotCastInCastToNewBufferA, from, to);
  } catch (const std::exception&) {
    // Parse errors of the text layer and range errors of the checks above.
    RaiseCast(kdxErrCannotCastInCastToNewBufferA, from, to);
  }
  // The returned buffer comes from MemoryManager().GetMem and holds the encoded bytes.
  return ToNewBuffer(out.bytes, outSize);
}

void AllocMemAndSetData(TKDXBaseFieldType type, const void* value, void*& out, std::uint32_t& outSize) {
  std::uint32_t size = 0;
  // Narrow text sizes include the terminator, so "abc" takes 4 bytes.
  if (type == bftChar || type == bftVarchar) {
    size = static_cast<std::uint32_t>(std::strlen(static_cast<const char*>(value)) + 1);
  } else if (type == bftWideChar || type == bftWideVarchar) {
    // Wide text counts code units up to the terminator, adds one and doubles the result, so three
    // characters take 8 bytes.
    size = static_cast<std::uint32_t>((kavel::text::BoundedLength(static_cast<const char16_t*>(value), -1) + 1) * 2);
  } else {
    // Every other type takes its fixed in-memory size.
    size = GetDataSizeInMemory(type, 0);
  }
  void* p = MemoryManager().GetMem(size);
  try {
    if (value == nullptr) throw std::invalid_argument("nil");
    std::memcpy(p, value, size);
  } catch (...) {
    // The new allocation is freed, and out and outSize are left unchanged, before the error is
    // raised.
    MemoryManager().FreeAndNillMem(p);
    KDXRaise(kdxErrCannotCopyDataIntoNew);
  }
  out = p;
  outSize = size;
}

// ---- ISO forms ------------------------------------------------------------------

namespace {

class IsoReader {
 public:
  explicit IsoReader(std::string_view t) : text_(t) {}
  // Exactly `digits` digits, then one optional non-digit separator; a
  // digit right after the group starts the next group.
  bool Group(int digits, int& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
      if (pos_ >= text_.size() || !IsDigit(text_[pos_])) return false;
      value = value * 10 + (text_[pos_++] - '0');
    }
    // Only one separator is skipped, so "12::30" fails at the second colon.
    if (pos_ < text_.size() && !IsDigit(text_[pos_])) ++pos_;
    return true;
  }
  // Callers require Done, so any trailing text makes the whole parse fail.
  bool Done() const { return pos_ == text_.size(); }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool ReadIsoDate(IsoReader& r, TDateTime& out) {
  int y = 0, m = 0, d = 0;
  // TryEncodeDate rejects impossible fields such as month 13, even when the digits read correctly.
  return r.Group(4, y) && r.Group(2, m) && r.Group(2, d) && kavel::text::TryEncodeDate(y, m, d, out);
}

bool ReadIsoTime(IsoReader& r, TDateTime& out) {
  int h = 0, n = 0, s = 0;
  // Seconds are required and milliseconds are always zero; for example, "12:30:45" reads 12, 30
  // and 45.
  return r.Group(2, h) && r.Group(2, n) && r.Group(2, s) && kavel::text::TryEncodeTime(h, n, s, 0, out);
}

}  // namespace

std::optional<TDateTime> ISODateStrToDate(std::string_view text) {
  IsoReader r(text);
  TDateTime d = 0;
  if (ReadIsoDate(r, d) && r.Done()) return d;
  return std::nullopt;
}

std::optional<TDateTime> ISOTimeStrToTime(std::string_view text) {
  IsoReader r(text);
  TDateTime t = 0;
  if (ReadIsoTime(r, t) && r.Done()) return t;
  return std::nullopt;
}

std::optional<TDateTime> ISOTimeStampStrToDateTime(std::string_view text) {
  IsoReader r(text);
  TDateTime d = 0, t = 0;
  // The day group may be followed by one separator, such as T or a space, before the time digits;
  // with no separator the time digits follow directly.
  if (ReadIsoDate(r, d) && ReadIsoTime(r, t) && r.Done()) return kavel::text::ComposeDateTime(d, t);
  return std::nullopt;
}

std::optional<TDateTime> StrToKDXDateValue(std::string_view text) {
  // ISO forms are tried before locale parsing, so a full timestamp is accepted where a date is
  // wanted, and its time is kept in the returned value.
  if (auto v = ISOTimeStampStrToDateTime(text)) return v;
  if (auto v = ISODateStrToDate(text)) return v;
  TDateTime out = 0;
  if (kavel::text::TryStrToDate(text, *KDXFormatSettings(), kavel::text::CurrentYear(), out)) return out;
  return std::nullopt;
}

std::optional<TDateTime> StrToKDXDateTimeValue(std::string_view text) {
  if (auto v = ISOTimeStampStrToDateTime(text)) return v;
  if (auto v = ISODateStrToDate(text)) return v;
  TDateTime out = 0;
  if (kavel::text::TryStrToDateTime(text, *KDXFormatSettings(), kavel::text::CurrentYear(), out)) return out;
  return std::nullopt;
}

std::optional<TDateTime> StrToKDXTimeValue(std::string_view text) {
  // Only the ISO time form and the locale's time form are tried here; a timestamp string is not.
  if (auto v = ISOTimeStrToTime(text)) return v;
  TDateTime out = 0;
  if (kavel::text::TryStrToTime(text, *KDXFormatSettings(), out)) return out;
  return std::nullopt;
}

std::string ValueToAnsiString(const void* buffer, std::int32_t length, TKDXBaseFieldType type) {
  if (buffer == nullptr) KDXRaise(kdxErrValueNullInCastToNewBuffer);
  try {
    // Produces text for any decodable type, giving the same empty results for null dates as the
    // casts do.
    return AsText(Decode(static_cast<const std::uint8_t*>(buffer), length, type));
  } catch (const NoConversion&) {
    // Only a missing conversion is mapped here, and it is reported as a cast from the type to
    // bftVarchar.
    RaiseCast(kdxErrCannotCastInCastToNewBufferB, type, bftVarchar);
  }
}

}  // namespace kdx
