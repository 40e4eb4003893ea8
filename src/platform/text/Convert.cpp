/*
 * Converts between numbers and text: general float formatting, integer and float parsing, and
 * float formatting by a picture of up to three sections. FloatToStrGeneral goes through ToDecimal,
 * which prints the magnitude to 18 significant digits and rounds half away from zero to 15, then
 * places the point or switches to E notation. Both integer widths share ParseInteger; the Try
 * forms return an empty optional where the others throw ConvertError, on the same inputs.
 * FormatFloat picks a section by the value's sign and by whether it rounds to zero in the first
 * picture. ApplyPicture then reads that section twice: once through ReadPicture for its
 * placeholder counts, then again to write literals and digits in order.
 */
#include "platform/text/Convert.h"
#include "platform/text/TextErrors.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <type_traits>
#include <vector>
#include <algorithm>
#include <string>

namespace kavel::text {
namespace {

// Significant digits kept by FloatToStrGeneral, and also the largest exponent it writes without E
// notation.
constexpr int kGeneralPrecision = 15;
constexpr int kBcdDigits = 18;  // what Delphi's FloatToDecimal starts from

// The decimal digits of |value| (no leading or trailing zeros) and E, such
// that |value| = 0.digits x 10^E, rounded as FloatToStrGeneral documents.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

Decimal ToDecimal(long double magnitude) {
  char buf[64];
  // Precision kBcdDigits - 1 gives 18 significant digits, so digits[kGeneralPrecision] below
  // always exists; 1234.5 prints as "1.23450000000000000e+03", giving digits "123450000000000000".
  const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, kBcdDigits - 1);
  // buf holds "d.ddddddddddddddddde[+-]xx"
  Decimal dec;
  const char* p = buf;
  dec.digits.push_back(*p++);
  if (*p == '.') ++p;
  while (p < res.ptr && *p != 'e') dec.digits.push_back(*p++);
  int exp10 = 0;
  ++p;  // 'e'
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  std::from_chars(p, res.ptr, exp10);
  // The +1 moves from d.ddd x 10^x to 0.dddd x 10^E: for 1234.5, x = 3 and E = 4.
  dec.exponent = (negative ? -exp10 : exp10) + 1;

  // Half away from zero at the 16th digit.
  const bool roundUp = dec.digits[kGeneralPrecision] >= '5';
  dec.digits.resize(kGeneralPrecision);
  if (roundUp) {
    int i = kGeneralPrecision - 1;
    while (i >= 0 && dec.digits[static_cast<std::size_t>(i)] == '9') {
      dec.digits[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    // All fifteen digits were 9 and carried out. The leading '1' is inserted and the last zero
    // dropped to keep fifteen digits, and E grows: 0.9999999999999999 becomes digits "1", E = 1,
    // printed "1".
    if (i < 0) {
      dec.digits.insert(dec.digits.begin(), '1');
      dec.digits.pop_back();
      ++dec.exponent;
    } else {
      ++dec.digits[static_cast<std::size_t>(i)];
    }
  }
  while (!dec.digits.empty() && dec.digits.back() == '0') dec.digits.pop_back();
  return dec;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts leading blanks but no trailing ones, an optional sign, and a hex prefix of '$', 'x', 'X'
// or "0x". Any other character, or no digit after the prefix, gives nullopt ("0x" alone fails; "0"
// is decimal).
template <class Int>
std::optional<Int> ParseInteger(std::string_view s) {
  using Unsigned = std::make_unsigned_t<Int>;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = false;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == s.size()) return std::nullopt;

  Unsigned value = 0;
  if (hex) {
    // A hex digit is refused once the top nibble is in use, so the bits may fill the type but
    // never overflow. For 32 bits, "$FFFFFFFF" reads as -1, and a ninth significant digit fails.
    constexpr Unsigned kTopNibble = static_cast<Unsigned>(0xF) << (sizeof(Unsigned) * 8 - 4);
    for (; i < s.size(); ++i) {
      const int digit = HexValue(s[i]);
      if (digit < 0 || (value & kTopNibble) != 0) return std::nullopt;
      value = static_cast<Unsigned>((value << 4) | static_cast<Unsigned>(digit));
    }
    if (negative) value = static_cast<Unsigned>(Unsigned{0} - value);
    return static_cast<Int>(value);  // two's complement reading of the bits
  }
  // Decimal: the magnitude may reach |min| for a negative value.
  const Unsigned limit = negative ? static_cast<Unsigned>(std::numeric_limits<Int>::max()) + 1u
                                  : static_cast<Unsigned>(std::numeric_limits<Int>::max());
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return std::nullopt;
    const auto digit = static_cast<Unsigned>(s[i] - '0');
    // Overflow test before multiplying. For 32 bits, "-2147483648" ends with 214748364 against
    // (2147483648 - 8) / 10 = 214748364 and is accepted. "2147483648" meets 214748363 and is
    // refused.
    if (value > (limit - digit) / 10u) return std::nullopt;
    value = static_cast<Unsigned>(value * 10u + digit);
  }
  if (negative) return static_cast<Int>(Unsigned{0} - value);
  return static_cast<Int>(value);
}

template <class Int>
Int StrToIntOrThrow(std::string_view text) {
  if (auto v = ParseInteger<Int>(text)) return *v;
  throw ConvertError(TextMessage(TextText::NotAnInteger, {text}));
}

}  // namespace

// NaN, infinities and zero are written without ToDecimal, which needs a nonzero magnitude.
std::string FloatToStrGeneral(long double value, const FormatSettings& fs) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";

  const Decimal dec = ToDecimal(std::fabs(value));
  const std::string& d = dec.digits;
  const int e = dec.exponent;
  std::string out;
  if (value < 0) out.push_back('-');

  // E notation prints the exponent of d.ddd, which is e - 1: 1e20 has e = 21 and gives "1E20";
  // 0.00001 has e = -4 and gives "1E-5".
  if (e > kGeneralPrecision || e < -3) {
    out.push_back(d[0]);
    if (d.size() > 1) {
      out.push_back(fs.DecimalSeparator);
      out.append(d, 1);
    }
    out.push_back('E');
    out += std::to_string(e - 1);  // '-' for negatives, no '+', no padding
    return out;
  }
  // 0.0001 has digits "1" and e = -3: "0", the separator, three zeros, then "1".
  if (e <= 0) {
    out.push_back('0');
    out.push_back(fs.DecimalSeparator);
    out.append(static_cast<std::size_t>(-e), '0');
    out += d;
    return out;
  }
  const auto whole = static_cast<std::size_t>(e);
  // All digits are whole and zeros pad up to e: 1200 has digits "12" and e = 4.
  if (d.size() <= whole) {
    out += d;
    out.append(whole - d.size(), '0');
  } else {
    out.append(d, 0, whole);
    out.push_back(fs.DecimalSeparator);
    out.append(d, whole);
  }
  return out;
}

// A double is exactly representable as long double, so both overloads round the same value.
std::string FloatToStrGeneral(double value, const FormatSettings& fs) {
  return FloatToStrGeneral(static_cast<long double>(value), fs);
}

std::optional<std::int32_t> TryStrToInt(std::string_view text) { return ParseInteger<std::int32_t>(text); }
std::optional<std::int64_t> TryStrToInt64(std::string_view text) { return ParseInteger<std::int64_t>(text); }
std::int32_t StrToInt(std::string_view text) { return StrToIntOrThrow<std::int32_t>(text); }
std::int64_t StrToInt64(std::string_view text) { return StrToIntOrThrow<std::int64_t>(text); }

// Accepts blanks around the number, an optional sign, digits with at most one fs.DecimalSeparator,
// and an optional exponent that needs at least one digit. Anything else, such as "- 1" or a '.'
// when the separator is ',', gives nullopt.
std::optional<double> TryStrToFloat(std::string_view s, const FormatSettings& fs) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  // Rebuilt in C form for from_chars: [-]digits[.digits][e[-]digits].
  std::string c;
  c.reserve(s.size() + 2);
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') c.push_back('-');
    ++i;
  }
  int mantissaDigits = 0;
  // Ends as E in 0.d x 10^E. "0.001" counts -1 for each zero after the point before the 1, giving
  // -2; "12.5" gives 2.
  int magnitude = 0;  // decimal position of the first significant digit
  bool seenSignificant = false;
  bool inFraction = false;
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i])) {
      ++mantissaDigits;
      if (s[i] != '0' && !seenSignificant) seenSignificant = true;
      if (!inFraction && seenSignificant) ++magnitude;
      if (inFraction && !seenSignificant) --magnitude;
      c.push_back(s[i]);
    } else if (s[i] == fs.DecimalSeparator && !inFraction) {
      inFraction = true;
      c.push_back('.');
    } else {
      break;
    }
  }
  if (mantissaDigits == 0) return std::nullopt;
  long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    c.push_back('e');
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negativeExponent = s[i] == '-';
      if (negativeExponent) c.push_back('-');
      ++i;
    }
    int exponentDigits = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      ++exponentDigits;
      c.push_back(s[i]);
      // Digits past the cap are still copied to c, but the count stays small enough for the
      // underflow test below without overflowing long.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (exponentDigits == 0) return std::nullopt;
    if (negativeExponent) exponent = -exponent;
  }
  while (i < s.size() && s[i] == ' ') ++i;
  if (i != s.size()) return std::nullopt;

  double value = 0;
  const auto res = std::from_chars(c.data(), c.data() + c.size(), value);
  // from_chars reports both underflow and overflow this way. If the first significant digit lies
  // at or below 10^0 after the exponent, the result is a signed zero: "1e-400" gives 0.0 and
  // "1e400" gives nullopt.
  if (res.ec == std::errc::result_out_of_range) {
    if (!seenSignificant || magnitude + exponent <= 0) return (c[0] == '-') ? -0.0 : 0.0;
    return std::nullopt;  // overflow
  }
  if (res.ec != std::errc{} || res.ptr != c.data() + c.size() || std::isinf(value)) return std::nullopt;
  return value;
}

double StrToFloat(std::string_view text, const FormatSettings& fs) {
  if (auto v = TryStrToFloat(text, fs)) return *v;
  throw ConvertError(TextMessage(TextText::NotAFloat, {text}));
}

namespace {

// The picture's sections, split at ';' outside quotes.
std::vector<std::string_view> FormatSections(std::string_view format) {
  // Always yields at least one section, so sections[0] exists. A quote left open keeps the rest of
  // the picture in one section.
  std::vector<std::string_view> sections;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.push_back(format.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(format.substr(start));
  return sections;
}

struct Picture {
  int integerZeros = 0;    // '0' placeholders from the first '0' before the point
  int fractionZeros = 0;   // '0' placeholders after the point, up to the last one
  int fractionPlaces = 0;  // all placeholders after the point
  bool thousands = false;
  bool hasPoint = false;
};

// A '#' before the first integer '0' is not counted, but one after it is. "#,##0.0#" gives
// integerZeros 1, fractionPlaces 2, fractionZeros 1 and thousands. Any E outside quotes throws.
Picture ReadPicture(std::string_view section) {
  Picture p;
  char quote = 0;
  bool seenZero = false;
  for (const char c : section) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == 'E' || c == 'e') {
      throw ConvertError(TextMessage(TextText::ScientificPictureUnsupported, {section}));
    } else if (c == '.' && !p.hasPoint) {
      p.hasPoint = true;
    } else if (c == ',' && !p.hasPoint) {
      p.thousands = true;
    } else if (c == '0' || c == '#') {
      if (p.hasPoint) {
        ++p.fractionPlaces;
        if (c == '0') p.fractionZeros = p.fractionPlaces;
      } else if (c == '0' || seenZero) {
        seenZero = true;
        ++p.integerZeros;
      }
    }
  }
  return p;
}

// |value| rounded to `places` decimals, half away from zero on the decimal
// digits as they print (17 significant digits first, as a BCD store would).
void RoundedDigits(double magnitude, int places, std::string& integer, std::string& fraction) {
  // Prints three spare decimals, then rounds half up on the digit after `places`. 99.5 with no
  // places: "99.500" leaves rest "5", so it rounds up; "99" carries to "100" with an empty
  // fraction. 0.125 with two places gives "0" and "13".
  char exact[400];
  const auto res =
      std::to_chars(exact, exact + sizeof exact, magnitude, std::chars_format::fixed, std::min(places + 3, 340));
  std::string digits(exact, res.ptr);
  const size_t point = digits.find('.');
  integer = digits.substr(0, point);
  std::string rest = point == std::string::npos ? std::string() : digits.substr(point + 1);
  rest.resize(static_cast<size_t>(places) + 1, '0');
  const bool up = rest.back() >= '5';
  rest.pop_back();
  std::string all = integer + rest;
  if (up) {
    size_t i = all.size();
    while (i > 0 && all[i - 1] == '9') all[--i] = '0';
    if (i == 0)
      all.insert(all.begin(), '1');
    else
      ++all[i - 1];
  }
  integer = all.substr(0, all.size() - rest.size());
  fraction = all.substr(all.size() - rest.size());
}

// A separator before each group of three counted from the right: "1234567" becomes "1,234,567"
// with ','.
std::string Grouped(const std::string& digits, char separator) {
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

std::string ApplyPicture(std::string_view section, double magnitude, bool minus, const FormatSettings& fs) {
  const Picture p = ReadPicture(section);
  std::string integer, fraction;
  RoundedDigits(magnitude, p.fractionPlaces, integer, fraction);
  // Leading zeros go, so a zero integer part prints only through '0' placeholders: 0.5 with "#.##"
  // gives ".5", and with "0.##" gives "0.5".
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
  if (integer.size() < static_cast<size_t>(p.integerZeros))
    integer.insert(0, static_cast<size_t>(p.integerZeros) - integer.size(), '0');
  while (fraction.size() > static_cast<size_t>(p.fractionZeros) && fraction.back() == '0') fraction.pop_back();
  if (p.thousands) integer = Grouped(integer, fs.ThousandSeparator);

  std::string out;
  char quote = 0;
  bool integerDone = false;
  bool pointDone = false;
  for (const char c : section) {
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        out += c;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if ((c == '0' || c == '#' || c == ',') && !pointDone) {
      // The sign and whole integer part are written at the first integer placeholder or ','; later
      // ones add nothing.
      if (!integerDone) {
        if (minus) out += '-';
        out += integer;
        integerDone = true;
      }
    } else if (c == '.' && !pointDone) {
      if (!integerDone) {
        if (minus) out += '-';
        out += integer;
        integerDone = true;
      }
      pointDone = true;
      if (!fraction.empty()) {
        out += fs.DecimalSeparator;
        out += fraction;
      }
    } else if (c == '0' || c == '#') {
      // fraction placeholders: written with the point
    } else {
      out += c;
    }
  }
  return out;  // a picture without placeholders is only its literal text
}

}  // namespace

// Throws ConvertError for NaN and infinities. A missing or empty second or third section falls
// back to the first.
std::string FormatFloat(std::string_view format, double value, const FormatSettings& fs) {
  if (!std::isfinite(value)) throw ConvertError(TextMessage(TextText::CannotFormatNonFinite, {format}));
  const auto sections = FormatSections(format);
  const std::string_view first = sections[0];
  const auto section = [&](size_t i) { return i < sections.size() && !sections[i].empty() ? sections[i] : first; };
  const double magnitude = std::fabs(value);
  // The zero section is for values that print as zero in the first picture.
  std::string integer, fraction;
  // Zero is judged after rounding in the first picture, so 0.004 under "0.00" or -0.001 under
  // "0.00" uses the third section with no sign.
  RoundedDigits(magnitude, ReadPicture(first).fractionPlaces, integer, fraction);
  const bool zero =
      integer.find_first_not_of('0') == std::string::npos && fraction.find_first_not_of('0') == std::string::npos;
  if (zero) return ApplyPicture(section(2), 0.0, false, fs);
  if (value < 0) {
    // The negative section gets the magnitude without a '-', so any sign must be written in its
    // literal text.
    if (sections.size() >= 2 && !sections[1].empty()) return ApplyPicture(sections[1], magnitude, false, fs);
    return ApplyPicture(first, magnitude, true, fs);
  }
  return ApplyPicture(first, magnitude, false, fs);
}

}  // namespace kavel::text
