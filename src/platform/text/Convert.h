#pragma once
// Numbers to and from text, as the engine and the windows show and read
// them (Delphi's SysUtils conversions, with the formats passed explicitly).
//
// Texts are 8-bit strings; the only characters these functions produce or
// accept are ASCII digits, signs, 'E', blanks and the separators of the
// FormatSettings. Nothing here reads the process locale (std::to_chars and
// std::from_chars do the digit work).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/text/FormatSettings.h"

namespace kavel::text {

// A text that is not a value of the wanted type, or arguments that do not
// make one (Delphi's EConvertError). what() is the whole user-facing message.
class ConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Delphi's FloatToStr: the general format with 15 significant digits.
//  1. The value is rounded to 15 significant digits the way Delphi does:
//     first to 18 significant digits (round to nearest, ties to even, as the
//     x87 BCD store does), then to 15 with a 5 in the 16th digit rounding
//     away from zero. Trailing zeros are dropped.
//  2. Let E be the number of digits before the decimal point when the
//     rounded value is written as 0.d1d2... x 10^E. Fixed notation when
//     -3 <= E <= 15, that is 0.0001 <= |value| < 10^15 after rounding:
//     '-' for negatives, the digits with no thousands separator, and the
//     decimal separator only when a fraction remains (1234.0 -> "1234",
//     0.1 -> "0.1", 0.0001 -> "0.0001").
//  3. Otherwise scientific: one digit, the decimal separator and the other
//     digits if any, 'E', '-' for a negative exponent (never '+'), and the
//     exponent without leading zeros (1e15 -> "1E15", 1.5e-7 -> "1.5E-7",
//     0.00001 -> "1E-5", 123456789012345678 -> "1.23456789012346E17").
//  4. Zero (either sign) is "0"; NaN is "NAN"; infinities "INF" and "-INF".
// The long double overload formats extended (x87 80-bit) values with their
// full 64-bit mantissa by the same rule.
std::string FloatToStrGeneral(double value, const FormatSettings& fs);
std::string FloatToStrGeneral(long double value, const FormatSettings& fs);

// Delphi's StrToInt / StrToInt64 (System.Val rules):
//  - leading blanks (' ' only) are skipped; nothing may follow the number,
//    not even a blank;
//  - an optional '+' or '-';
//  - decimal digits, or hexadecimal after '$', 'x', 'X', '0x' or '0X';
//    at least one digit;
//  - decimal values must fit the signed type; hexadecimal values may use
//    the full unsigned width and are read as two's complement ("$FFFFFFFF"
//    is -1 for StrToInt), then negated (wrapping) after a '-'.
// Anything else throws ConvertError "'<text>' is not a valid integer value"
// with the text exactly as given.
std::int32_t StrToInt(std::string_view text);
std::int64_t StrToInt64(std::string_view text);
std::optional<std::int32_t> TryStrToInt(std::string_view text);
std::optional<std::int64_t> TryStrToInt64(std::string_view text);

// Delphi's StrToFloat (TextToFloat rules): leading and trailing blanks
// (' '), an optional sign, digits with at most one DecimalSeparator (at
// least one digit in all: "1." and ".5" are accepted), then optionally 'E'
// or 'e', an optional sign and at least one digit. No thousands separators,
// no "INF"/"NAN". Results too large for a double are errors; results too
// small become zero. Throws ConvertError "'<text>' is not a valid floating
// point value".
double StrToFloat(std::string_view text, const FormatSettings& fs);
std::optional<double> TryStrToFloat(std::string_view text, const FormatSettings& fs);

// Delphi's FormatFloat with a picture of
//   0   a digit, shown even when it is a leading or trailing zero;
//   #   a digit, left out when it is a leading or trailing zero;
//   .   the DecimalSeparator (the first one; the fraction has as many
//       places as placeholders follow it, rounded half away from zero);
//   ,   anywhere among the integer placeholders: ThousandSeparator every
//       three digits;
//   "..." '...'  literal text; any other character is copied as it is.
// Up to three sections split by ';': positive, negative (written without
// the sign; the first section adds '-'), zero. An empty section falls back
// to the first. Scientific pictures ("E+00") are not supported and throw
// ConvertError; so do NaN and infinities, which have no digits to place.
std::string FormatFloat(std::string_view format, double value, const FormatSettings& fs);

}  // namespace kavel::text
