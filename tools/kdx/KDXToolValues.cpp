/*
 * Turns stored field values into text and back, for a dump and a load that go through CSV.
 * FormatStoredValue and ParseStoredValue switch on a field's base type and read or write the
 * record bytes at `p` with the Load/Store helpers; FormatBlobValue and ParseBlobValue do the same
 * for BLOB contents. Text is UTF-8 on the CSV side and Windows-1252 or UTF-16 in the file, so each
 * conversion refuses characters the other side cannot hold instead of replacing them. Each refusal
 * is a ValueError that names the offending text, number or character.
 */
#include "KDXToolValues.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "KDXToolCsv.h"
#include "KDXToolTexts.h"

#include "db/core/KDXCurrencyText.h"
#include "db/core/KDXBytes.h"
#include "platform/text/Codepage.h"
#include "platform/text/DateTime.h"

namespace kdx::tool {
namespace {

// Only ASCII letters change, whatever the locale, so type names and logical words compare the same
// everywhere.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// At least four hex digits, as U+00E9, and more where needed, as U+1F600.
std::string CodePoint(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// Integer range of a stored integer type.
struct IntRange {
  std::int64_t Min, Max;
  std::uint32_t Width;
  bool Signed;
};
// The default covers bftUnsignedInt32 and any other type that IsIntegerType lets through without a
// case here.
IntRange RangeOf(TKDXBaseFieldType t) {
  switch (t) {
    case bftSignedInt8: return {INT8_MIN, INT8_MAX, 1, true};
    case bftSignedInt16: return {INT16_MIN, INT16_MAX, 2, true};
    case bftSignedInt32: return {INT32_MIN, INT32_MAX, 4, true};
    case bftSignedInt64: return {INT64_MIN, INT64_MAX, 8, true};
    case bftUnsignedInt8: return {0, UINT8_MAX, 1, false};
    case bftUnsignedInt16: return {0, UINT16_MAX, 2, false};
    default: return {0, UINT32_MAX, 4, false};
  }
}

// Relies on the enum's order: every enumerator from bftSignedInt8 to bftUnsignedInt32 counts as an
// integer.
bool IsIntegerType(TKDXBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }

// Widths 1, 2 and 4 are widened by sign, so an unsigned 32-bit 4294967295 stays positive in the
// int64.
std::int64_t LoadInteger(const std::uint8_t* p, const IntRange& r) {
  switch (r.Width) {
    case 1: return r.Signed ? static_cast<std::int8_t>(p[0]) : p[0];
    case 2: return r.Signed ? LoadI16(p) : LoadU16(p);
    case 4: return r.Signed ? LoadI32(p) : static_cast<std::int64_t>(LoadU32(p));
    default: return LoadI64(p);
  }
}

// `v` was range-checked by the caller; the casts keep its low bytes, so -1 in a 16-bit field is
// stored as 0xFFFF, the same bits as signed.
void StoreInteger(std::uint8_t* p, const IntRange& r, std::int64_t v) {
  switch (r.Width) {
    case 1: p[0] = static_cast<std::uint8_t>(v); break;
    case 2: StoreU16(p, static_cast<std::uint16_t>(v)); break;
    case 4: StoreU32(p, static_cast<std::uint32_t>(v)); break;
    default: StoreI64(p, v); break;
  }
}

// std::to_chars without a format writes the shortest text that reads back to the same value.
template <class T>
std::string ShortestText(T v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Leading spaces or a '+' leave `r.ptr` short of the end and are refused like any other trailing
// text.
template <class T>
T ParseFloat(std::string_view text, const char* what) {
  T v{};
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ptr != text.data() + text.size())
    throw ValueError("'" + std::string(text) + "' is not a " + what + " number");
  if (r.ec == std::errc::result_out_of_range)
    throw ValueError("'" + std::string(text) + "' is out of the range of a " + what + " number");
  return v;
}

// Currency values are doubles that the engine keeps to four decimals.
constexpr std::int64_t kExactLimit = std::int64_t{1} << 53;

std::string FormatCurrency(double v) {
  if (std::optional<std::string> text = CurrencyDecimalText(v)) return *text;
  // A value stored with more places than a currency has (written by other
  // code): the float form keeps it exactly.
  return ShortestText(v);
}

// Parses the decimal text in integers, so no binary rounding comes in before the final division.
// "12.5" gives whole 12, frac 5, one place, frac scaled to 5000, n 125000 and v 12.5.
double ParseCurrency(std::string_view text) {
  const auto bad = [&] { return ValueError("'" + std::string(text) + "' is not a currency value (up to 4 decimals)"); };
  const auto tooLarge = [&] {
    return ValueError("'" + std::string(text) + "' is too large for a currency value to keep all its decimals");
  };
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  std::int64_t whole = 0, frac = 0;
  std::size_t digits = 0, places = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    // Checked before the multiply: a `whole` of at most 2^53 times 10 plus 9 still fits in int64.
    if (whole > kExactLimit) throw tooLarge();
    whole = whole * 10 + (text[i] - '0');
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++places) {
      // A fifth decimal is refused, not rounded.
      if (places == 4) throw bad();
      frac = frac * 10 + (text[i] - '0');
    }
    // "12." has a point without digits and is refused; "-" and ".5" fail on `digits` below.
    if (places == 0) throw bad();
  }
  if (digits == 0 || i != text.size()) throw bad();
  for (std::size_t k = places; k < 4; ++k) frac *= 10;
  // Keeps whole*10000+frac near the range where a double holds every integer.
  if (whole > kExactLimit / 10000) throw tooLarge();
  const std::int64_t n = (negative ? -1 : 1) * (whole * 10000 + frac);
  const double v = static_cast<double>(n) / 10000.0;
  // The engine keeps currency in a double: from about 2^38 up two values
  // four decimals apart share one double, and a load must not change one
  // into the other.
  if (static_cast<std::int64_t>(std::nearbyint(static_cast<long double>(v) * 10000.0L)) != n) throw tooLarge();
  return v;
}

// Stored dates count days from 0001-01-01 as day 1.
constexpr std::int32_t kFirstDay = 1, kLastDay = 3652059;

// A dump writes a date per record and field: the day number goes to the
// proleptic Gregorian date by integer arithmetic (eras of 400 years from
// 0000-03-01), not through a floating-point date and a formatted print.
std::string FormatDate(std::int32_t day) {
  if (day < kFirstDay || day > kLastDay)
    throw ValueError(ToolMessage(ToolText::DayNumberNotDate, {std::to_string(day)}));
  // Day 1 gives z 306, era 0 and yoe 0; doy 306 makes mp 10, d 1, m 1 and y 1: 0001-01-01.
  const std::int32_t z = day + 305;  // days from 0000-03-01; day 1 is 0001-01-01
  const std::int32_t era = z / 146097, doe = z % 146097;
  // Takes out the leap days of the era so the division by 365 gives the year within the era; the
  // year starts in March, so February's leap day falls at its end.
  const std::int32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int32_t mp = (5 * doy + 2) / 153;
  const std::int32_t d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March: 0 to 9 are March to December, 10 and 11 January and February of
  // the next year, hence the year's +1.
  const std::int32_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int32_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  // Four year digits with no terminator; the range check above keeps the year within the four
  // digits written.
  char buf[10] = {static_cast<char>('0' + y / 1000),     static_cast<char>('0' + y / 100 % 10),
                  static_cast<char>('0' + y / 10 % 10),  static_cast<char>('0' + y % 10),
                  '-',
                  static_cast<char>('0' + m / 10),       static_cast<char>('0' + m % 10),
                  '-',
                  static_cast<char>('0' + d / 10),       static_cast<char>('0' + d % 10)};
  return std::string(buf, sizeof buf);
}

std::string FormatTime(std::uint32_t ms) {
  if (ms >= kMSecsPerDay) throw ValueError(std::to_string(ms) + " milliseconds is not a time of day");
  char buf[16];
  // 47109250 ms shows as 13:05:09.250.
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

// Exactly `n` digits at text[at].
bool Digits(std::string_view text, std::size_t at, std::size_t n, int& out) {
  // A text too short for `n` digits fails before any index is read.
  if (at + n > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

std::int32_t ParseDate(std::string_view text) {
  int y = 0, m = 0, d = 0;
  kavel::text::DateTime v = 0;
  // Only the layout is checked here; whether y, m and d make a date is left to TryEncodeDate.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !Digits(text, 0, 4, y) || !Digits(text, 5, 2, m) ||
      !Digits(text, 8, 2, d) || !kavel::text::TryEncodeDate(y, m, d, v))
    throw ValueError("'" + std::string(text) + "' is not a date (yyyy-mm-dd)");
  return DateToKDXDate(v);
}

std::uint32_t ParseTime(std::string_view text) {
  int h = 0, n = 0, s = 0, z = 0;
  // Both lengths must match exactly, and the milliseconds are optional; without them z stays 0.
  // "13:05:09.250" gives 47109250.
  const bool ok = (text.size() == 8 || (text.size() == 12 && text[8] == '.' && Digits(text, 9, 3, z))) &&
                  text[2] == ':' && text[5] == ':' && Digits(text, 0, 2, h) && Digits(text, 3, 2, n) &&
                  Digits(text, 6, 2, s) && h < 24 && n < 60 && s < 60;
  if (!ok) throw ValueError("'" + std::string(text) + "' is not a time (hh:nn:ss.zzz)");
  return static_cast<std::uint32_t>(((h * 60 + n) * 60 + s) * 1000 + z);
}

// A zero-terminated string of `capacity` units at most, without the
// terminator.
template <class Unit>
std::basic_string<Unit> Terminated(const Unit* p, std::size_t capacity) {
  // Stops at the first zero unit or at `capacity`, whichever comes first, so a full field needs no
  // terminator.
  std::size_t n = 0;
  while (n < capacity && p[n] != 0) ++n;
  return std::basic_string<Unit>(p, n);
}

void CheckLength(std::size_t units, const TKDXFieldDef& def) {
  // Counts units, not characters: bytes for a 1252 text, UTF-16 code units for a wide one, where a
  // character beyond U+FFFF takes two.
  if (units > static_cast<std::size_t>(def.FFieldSize))
    throw ValueError("the text has " + std::to_string(units) + " characters; the field holds " +
                     std::to_string(def.FFieldSize));
}

std::u16string WideText(std::string_view utf8) {
  // The CSV reader let only valid UTF-8 through, so this never replaces.
  std::u16string w = kavel::text::Utf8ToUtf16(utf8);
  if (w.find(u'\0') != std::u16string::npos) throw ValueError(ToolMessage(ToolText::TextHoldsNul));
  return w;
}

// Into `s`, whose room a load keeps from one value to the next.
void AnsiText(std::string_view utf8, std::string& s) {
  // Clearing keeps the capacity, so the thread_local string the caller passes grows once and not
  // for every value.
  s.clear();
  AppendUtf8AsCp1252Strict(s, utf8);
  // A stored text ends at its first NUL, so one inside the value would cut it short.
  if (s.find('\0') != std::string::npos) throw ValueError(ToolMessage(ToolText::TextHoldsNul));
}

}  // namespace

namespace {

// The general path: each UTF-16 unit is looked up in 1252, and the first one without a code
// raises.
void AppendCp1252Strict(std::string& out, std::string_view utf8) {
  const std::u16string w = kavel::text::Utf8ToUtf16(utf8);
  for (std::size_t i = 0; i < w.size(); ++i) {
    const char16_t c = w[i];
    // A surrogate is part of a character beyond U+FFFF, which 1252 never holds; the pair is joined
    // only to name the character, as D83D DE00 giving U+1F600.
    if (c >= 0xD800 && c <= 0xDFFF) {
      char32_t cp = c;
      if (c < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF)
        cp = 0x10000 + ((c - 0xD800u) << 10) + (w[i + 1] - 0xDC00u);
      throw ValueError(ToolMessage(ToolText::NoCp1252Code, {CodePoint(cp)}));
    }
    const char b = kavel::text::UnicodeToCp1252(c);
    // UnicodeToCp1252 answers '?' for a character it cannot map, so '?' counts as a code only when
    // the input was '?' itself.
    if (b == '?' && c != u'?') throw ValueError(ToolMessage(ToolText::NoCp1252Code, {CodePoint(c)}));
    out += b;
  }
}

}  // namespace

namespace {
// A run of non-ASCII bytes whose characters are all of two or three bytes
// and all have a 1252 code (accented letters, ñ, €), converted in place of
// the general path; false, appending nothing, for anything else.
bool AppendCommonCp1252(std::string& out, std::string_view run) {
  const std::size_t size = out.size();
  for (std::size_t i = 0; i < run.size();) {
    // U+00A0 to U+00FF (the accented Latin letters) are their own 1252 code:
    // two bytes, C2 A0..BF or C3 80..BF, taken without decoding.
    const auto lead = static_cast<unsigned char>(run[i]);
    // C2 80..9F, U+0080 to U+009F, is left out because 1252 uses those bytes for other characters.
    if ((lead == 0xC2 || lead == 0xC3) && i + 1 < run.size()) {
      const auto next = static_cast<unsigned char>(run[i + 1]);
      if ((next & 0xC0) == 0x80 && (lead == 0xC3 || next >= 0xA0)) {
        // The lead's low two bits and the trail's six make the code: C3 A9 gives (3 << 6) | 0x29 =
        // 0xE9.
        out += static_cast<char>(((lead & 0x03u) << 6) | (next & 0x3Fu));
        i += 2;
        continue;
      }
    }
    // Other two- and three-byte characters, such as the euro sign, are decoded by hand and looked
    // up.
    const std::size_t n = Utf8Length(run, i);
    char32_t cp = 0;
    if (n == 2)
      cp = ((run[i] & 0x1Fu) << 6) | (run[i + 1] & 0x3Fu);
    else if (n == 3)
      cp = ((run[i] & 0x0Fu) << 12) | ((run[i + 1] & 0x3Fu) << 6) | (run[i + 2] & 0x3Fu);
    const char b = n == 2 || n == 3 ? kavel::text::UnicodeToCp1252(cp) : '?';
    // Four-byte characters, or any character without a code, undo this run's output so that the
    // general path can convert the run from its start and report the character.
    if (b == '?') {
      out.resize(size);
      return false;
    }
    out += b;
    i += n;
  }
  return true;
}
}  // namespace

void AppendUtf8AsCp1252Strict(std::string& out, std::string_view utf8) {
  // ASCII is the same in both, and a byte below 0x80 never belongs to a
  // longer UTF-8 sequence: only the runs of other bytes are converted (a
  // load's texts are mostly ASCII, and every one of them passes here).
  for (std::size_t i = 0; i < utf8.size();) {
    // An ASCII run is copied as it stands.
    std::size_t end = i;
    while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) < 0x80) ++end;
    out.append(utf8.substr(i, end - i));
    i = end;
    while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) >= 0x80) ++end;
    // A non-ASCII run goes through the fast path first, and through the strict path only when that
    // gives up, which raises for the character that has no code.
    if (end > i && !AppendCommonCp1252(out, utf8.substr(i, end - i))) AppendCp1252Strict(out, utf8.substr(i, end - i));
    i = end;
  }
}

std::string Utf8ToCp1252Strict(std::string_view utf8) {
  std::string out;
  // At most one byte per input byte, as each character becomes one byte and takes at least one in
  // UTF-8.
  out.reserve(utf8.size());
  AppendUtf8AsCp1252Strict(out, utf8);
  return out;
}

std::string Utf16ToUtf8Strict(std::u16string_view utf16) {
  // Only checks for surrogates: a high surrogate followed by a low one is skipped as a pair; any
  // other surrogate raises before the conversion could replace it.
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      throw ValueError("the wide text holds an unpaired surrogate " + CodePoint(c) + ", which UTF-8 cannot carry");
    }
  }
  return kavel::text::Utf16ToUtf8(utf16);
}

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// Three bytes become four characters, and a short last group is padded with '=': one byte gives
// two characters and "==", two bytes three characters and "=".
std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= bytes[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += n > 1 ? kBase64[(v >> 6) & 63] : '=';
    out += n > 2 ? kBase64[v & 63] : '=';
  }
  return out;
}

std::vector<std::uint8_t> Base64Decode(std::string_view text) {
  const auto bad = [] { return ValueError("the text is not base64"); };
  // Only padded text is read: a length that is not a multiple of four is refused.
  if (text.size() % 4 != 0) throw bad();
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t v = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // The NUL check keeps strchr from matching the terminator of kBase64.
      const char* at = c ? std::strchr(kBase64, c) : nullptr;
      // '=' counts only in the last group and only in its third or fourth place; a character after
      // a '=' is refused through `pad`.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      if (!at || pad) throw bad();
      v = (v << 6) | static_cast<std::uint32_t>(at - kBase64);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    // Only the canonical form is read, so a value has one text.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) throw bad();
  }
  return out;
}

bool IsSupportedType(TKDXAdvancedFieldType type) {
  // Variable byte strings keep their length where kdx cannot see it.
  return type != aftUnknown && type != aftVarBytes && AdvancedFieldTypeToBaseFieldType(type) != bftUnknown;
}

FieldDecl ParseFieldDecl(std::string_view text) {
  // The last colon splits, so a field name may itself hold colons; an empty name is refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0)
    throw ValueError("'" + std::string(text) + "' does not name a field as name:type or name:type(size)");
  FieldDecl decl;
  // Field names are stored in 1252, so the limit and the NUL check apply to the converted bytes.
  decl.Name = Utf8ToCp1252Strict(text.substr(0, colon));
  if (decl.Name.size() > 255) throw ValueError("a field name is longer than 255 characters");
  // Stored names end at a NUL: the field would quietly get a shorter name.
  if (decl.Name.find('\0') != std::string::npos) throw ValueError("a field name holds a NUL character");
  std::string_view type = text.substr(colon + 1);
  std::string_view size;
  // The size is whatever stands between the first '(' and a ')' that must end the text.
  if (const std::size_t open = type.find('('); open != std::string_view::npos) {
    if (type.back() != ')') throw ValueError("'" + std::string(text) + "': the size must be closed with ')'");
    size = type.substr(open + 1, type.size() - open - 2);
    type = type.substr(0, open);
  }
  const std::string name = Upper(type);
  // Matched without regard to case; where several rows share a name, the last one wins.
  for (const auto& row : SQLFieldTypes)
    if (row.SQLName == name) decl.Type = row.AdvancedType;
  if (decl.Type == aftUnknown || !IsSupportedType(decl.Type)) {
    std::string known;
    // Builds the list of supported names, each once, for the message; the trailing comma is
    // dropped.
    for (const auto& row : SQLFieldTypes)
      if (IsSupportedType(row.AdvancedType) && known.find(" " + std::string(row.SQLName) + ",") == std::string::npos)
        known += " " + std::string(row.SQLName) + ",";
    known.pop_back();
    throw ValueError("unknown field type '" + std::string(type) + "' in '" + std::string(text) + "' (one of" + known +
                     ")");
  }
  if (IsSizebleFieldType(decl.Type)) {
    int n = 0;
    const auto r = std::from_chars(size.data(), size.data() + size.size(), n);
    // Sized types need a size from 1 to 65535; others must have none, and a GUID gets its fixed
    // size.
    if (size.empty() || r.ptr != size.data() + size.size() || r.ec != std::errc() || n < 1 || n > 65535)
      throw ValueError("'" + std::string(text) + "': " + std::string(AftToStr(decl.Type)) +
                       " needs a size from 1 to 65535, as " + std::string(AftToStr(decl.Type)) + "(40)");
    decl.Size = n;
  } else if (!size.empty()) {
    throw ValueError("'" + std::string(text) + "': " + std::string(AftToStr(decl.Type)) + " takes no size");
  } else if (decl.Type == aftGuid) {
    decl.Size = kGuidFieldSize;
  }
  return decl;
}

std::string FieldTypeText(const TKDXFieldDef& def) {
  std::string out(AftToStr(def.FAdvancedFieldType));
  if (IsSizebleFieldType(def.FAdvancedFieldType)) out += "(" + std::to_string(def.FFieldSize) + ")";
  return out;
}

std::string FormatStoredValue(const TKDXFieldDef& def, const std::uint8_t* p) {
  const TKDXBaseFieldType t = def.FBaseFieldType;
  // The range chooses the width and the sign for reading.
  if (IsIntegerType(t)) return std::to_string(LoadInteger(p, RangeOf(t)));
  switch (t) {
    case bftChar:
    case bftVarchar:
      // Reads up to FFieldSize bytes, stopping at a NUL.
      return kavel::text::Cp1252ToUtf8(
          Terminated(reinterpret_cast<const char*>(p), static_cast<std::size_t>(def.FFieldSize)));
    case bftWideChar:
    case bftWideVarchar: {
      // FFieldSize counts UTF-16 units of two bytes each.
      std::u16string w(static_cast<std::size_t>(def.FFieldSize), u'\0');
      for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<char16_t>(LoadU16(p + 2 * i));
      return Utf16ToUtf8Strict(Terminated(w.data(), w.size()));
    }
    case bftSingle: return ShortestText(LoadSingle(p));
    case bftDouble: return ShortestText(LoadDouble(p));
    case bftExtended: return ShortestText(LoadExtended(p));
    case bftCurrency: return FormatCurrency(LoadDouble(p));
    case bftDate: return FormatDate(LoadI32(p));
    case bftTime: return FormatTime(LoadU32(p));
    case bftDateTime: {
      const TKDXDateTime v = LoadKDXDateTime(p);
      return FormatDate(static_cast<std::int32_t>(v.Date)) + " " + FormatTime(v.Time);
    }
    // Any nonzero value shows as true.
    case bftLogical: return LoadU16(p) != 0 ? "true" : "false";
    // Always the field's full FFieldSize bytes, whatever they hold.
    case bftBytes: return Base64Encode({p, static_cast<std::size_t>(def.FFieldSize)});
    default: break;
  }
  throw ValueError("kdx cannot show values of type " + FieldTypeText(def));
}

void ParseStoredValue(const TKDXFieldDef& def, std::string_view text, std::uint8_t* p) {
  const TKDXBaseFieldType t = def.FBaseFieldType;
  if (IsIntegerType(t)) {
    const IntRange r = RangeOf(t);
    std::int64_t v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    // Parsed as int64 first, so a value beyond the type's range is reported with that range and
    // not stored.
    if (text.empty() || res.ptr != text.data() + text.size() || res.ec != std::errc() || v < r.Min || v > r.Max)
      throw ValueError("'" + std::string(text) + "' is not a whole number from " + std::to_string(r.Min) + " to " +
                       std::to_string(r.Max));
    StoreInteger(p, r, v);
    return;
  }
  switch (t) {
    case bftChar:
    case bftVarchar: {
      // Kept per thread so a load reuses one buffer for all its values.
      thread_local std::string s;
      AnsiText(text, s);
      CheckLength(s.size(), def);
      // Zeroing the field's whole memory size leaves a terminator after a shorter text and no old
      // bytes behind it.
      std::memset(p, 0, def.FMemoryDataSize);
      std::memcpy(p, s.data(), s.size());
      return;
    }
    case bftWideChar:
    case bftWideVarchar: {
      const std::u16string w = WideText(text);
      CheckLength(w.size(), def);
      std::memset(p, 0, def.FMemoryDataSize);
      // Stored as two bytes per UTF-16 unit, as FormatStoredValue reads them back.
      for (std::size_t i = 0; i < w.size(); ++i) StoreU16(p + 2 * i, w[i]);
      return;
    }
    case bftSingle: StoreSingle(p, ParseFloat<float>(text, "single")); return;
    case bftDouble: StoreDouble(p, ParseFloat<double>(text, "floating-point")); return;
    case bftExtended: StoreExtended(p, ParseFloat<long double>(text, "extended")); return;
    case bftCurrency: StoreDouble(p, ParseCurrency(text)); return;
    case bftDate: StoreI32(p, ParseDate(text)); return;
    case bftTime: StoreU32(p, ParseTime(text)); return;
    case bftDateTime: {
      const std::size_t space = text.find(' ');
      const std::int32_t date = ParseDate(text.substr(0, space));
      // Without a space the whole text is the date and the time is midnight; text.substr(0, npos)
      // is the whole text.
      const std::uint32_t time = space == std::string_view::npos ? 0 : ParseTime(text.substr(space + 1));
      StoreKDXDateTime(p, {static_cast<std::uint32_t>(date), time});
      return;
    }
    case bftLogical: {
      const std::string u = Upper(text);
      // Accepts true, false, 1 or 0 in any case; a dump writes only true or false.
      if (u != "TRUE" && u != "FALSE" && u != "1" && u != "0")
        throw ValueError("'" + std::string(text) + "' is not a logical value (true or false)");
      StoreU16(p, u == "TRUE" || u == "1" ? 1 : 0);
      return;
    }
    case bftBytes: {
      const std::vector<std::uint8_t> b = Base64Decode(text);
      // The decoded bytes must fill the field exactly, as a dump writes it in full.
      if (b.size() != static_cast<std::size_t>(def.FFieldSize))
        throw ValueError("the field holds exactly " + std::to_string(def.FFieldSize) + " bytes, the text " +
                         std::to_string(b.size()));
      std::memset(p, 0, def.FMemoryDataSize);
      std::memcpy(p, b.data(), b.size());
      return;
    }
    default: break;
  }
  throw ValueError("kdx cannot read values of type " + FieldTypeText(def));
}

std::string FormatBlobValue(const TKDXFieldDef& def, std::span<const std::uint8_t> bytes) {
  // Other BLOB types than the two memo kinds appear as base64 of their raw bytes.
  if (def.FBaseFieldType == bftClob)
    return kavel::text::Cp1252ToUtf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  if (def.FBaseFieldType == bftWideClob) {
    // A wide memo holds two bytes per unit, so an odd count cannot be shown.
    if (bytes.size() % 2) throw ValueError("a wide memo holds an odd number of bytes");
    std::u16string w(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<char16_t>(LoadU16(bytes.data() + 2 * i));
    return Utf16ToUtf8Strict(w);
  }
  return Base64Encode(bytes);
}

std::vector<std::uint8_t> ParseBlobValue(const TKDXFieldDef& def, std::string_view text) {
  if (def.FBaseFieldType == bftClob) {
    // Goes through the strict conversion, so a character without a 1252 code raises here as in a
    // text field.
    const std::string s = Utf8ToCp1252Strict(text);
    return {s.begin(), s.end()};
  }
  if (def.FBaseFieldType == bftWideClob) {
    // Unlike WideText, this neither checks for NUL nor limits the length; the units are stored two
    // bytes each.
    const std::u16string w = kavel::text::Utf8ToUtf16(text);
    std::vector<std::uint8_t> out(w.size() * 2);
    for (std::size_t i = 0; i < w.size(); ++i) StoreU16(out.data() + 2 * i, w[i]);
    return out;
  }
  return Base64Decode(text);
}

}  // namespace kdx::tool
