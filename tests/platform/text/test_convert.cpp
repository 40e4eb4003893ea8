/*
 * Tests the number conversions in Convert.h: FloatToStrGeneral's 15-digit general format, the
 * StrToInt/StrToInt64/StrToFloat parsers with their Try variants, and FormatFloat's picture
 * strings. Each test walks a table of inputs and expected text or values. Rejection tests check
 * that the throwing parser raises ConvertError with a message that embeds the input in quotes, and
 * that the Try form returns no value for the same input. Every call takes a FormatSettings, so the
 * same tables also pin down the separators a default-constructed FormatSettings supplies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/text/Convert.h"

namespace kavel::text {
namespace {

// Default-constructed settings. The expected strings below rely on its defaults: '.' as the
// decimal separator and ',' as the thousands separator (see "1,234,567.3%").
const FormatSettings kMx;

struct FloatCase {
  double value;
  const char* text;
};

TEST(FloatToStrGeneral, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const FloatCase cases[] = {
      // Whole values below 10^15: plain digits, no separators.
      {1128.0, "1128"},
      {13536.0, "13536"},
      {3536.0, "3536"},
      {-5.0, "-5"},
      {-3536.0, "-3536"},
      {0.0, "0"},
      {-0.0, "0"},
      {1234.0, "1234"},
      {1000000.0, "1000000"},
      {999999999999999.0, "999999999999999"},
      // Fractions: decimal separator, no trailing zeros, 15 digits.
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1234.5, "1234.5"},
      {-0.25, "-0.25"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      // Exponent form: more than 15 digits before the point, or below 0.0001.
      {1e15, "1E15"},
      {-1e15, "-1E15"},
      {1.5e-7, "1.5E-7"},
      {0.00001, "1E-5"},
      {123456789012345678.0, "1.23456789012346E17"},
      {1e100, "1E100"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {5e-324, "4.94065645841247E-324"},
      // Rounding to 15 digits: a 5 in the 16th digit rounds away from zero,
      // and a carry can move the value into exponent form.
      {100000000000000.5, "100000000000001"},
      {-100000000000000.5, "-100000000000001"},
      {999999999999999.5, "1E15"},
      {0.99999999999999989, "1"},
      // Special values.
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {inf, "INF"},
      {-inf, "-INF"},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(FloatToStrGeneral(c.value, kMx), c.text) << static_cast<double>(c.value);
  }
}

// Long double inputs follow the same rules. Their wider exponent range lets results such as
// "1E4000" appear that no double could produce.
TEST(FloatToStrGeneral, ExtendedValuesUseTheSameRule) {
  EXPECT_EQ(FloatToStrGeneral(0.1L, kMx), "0.1");
  EXPECT_EQ(FloatToStrGeneral(1128.254L, kMx), "1128.254");
  EXPECT_EQ(FloatToStrGeneral(1.0L / 3.0L, kMx), "0.333333333333333");
  // 1e4000L only exists as a long double, so this case checks that the long double overload keeps
  // the exponent beyond double's limit of about 1.8E308.
  EXPECT_EQ(FloatToStrGeneral(1e4000L, kMx), "1E4000");  // beyond double range
  EXPECT_EQ(FloatToStrGeneral(-1e-4000L, kMx), "-1E-4000");
}

// General format never groups digits: 1234567 stays "1234567" even with '.' set as the thousands
// separator. Only the decimal separator is applied.
TEST(FloatToStrGeneral, UsesTheGivenDecimalSeparator) {
  FormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  EXPECT_EQ(FloatToStrGeneral(12.5, fs), "12,5");
  EXPECT_EQ(FloatToStrGeneral(1.5e-7, fs), "1,5E-7");
  EXPECT_EQ(FloatToStrGeneral(1234567.0, fs), "1234567");
}

struct IntCase {
  const char* text;
  std::int64_t value;
};

TEST(StrToInt, AcceptsDelphiForms) {
  // Leading spaces, a sign, and the hex prefixes '$', '0x' or 'x' are accepted. A 32-bit hex
  // literal is read as two's complement, so "$FFFFFFFF" gives -1 and "$80000000" gives INT32_MIN.
  // Decimal text, by contrast, must fit the signed 32-bit range.
  const IntCase cases[] = {
      {"0", 0},
      {"123", 123},
      {"  123", 123},
      {"+5", 5},
      {"-5", -5},
      {"  -17", -17},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483648LL},
      {"$FF", 255},
      {"$ff", 255},
      {"0x1f", 31},
      {"0X1F", 31},
      {"x10", 16},
      {"X10", 16},
      {"-$10", -16},
      {"$7FFFFFFF", 2147483647},
      {"$FFFFFFFF", -1},
      {"$80000000", -2147483648LL},
  };
  // The throwing and optional-returning parsers must agree on every accepted input.
  for (const IntCase& c : cases) {
    EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
    EXPECT_EQ(TryStrToInt(c.text), c.value) << c.text;
  }
}

TEST(StrToInt, RejectsWithTheExactMessage) {
  // Leading tabs, trailing spaces, inner separators, doubled signs and decimal values one past the
  // 32-bit range must all fail, as must hex wider than 32 bits.
  const char* bad[] = {"",
                       " ",
                       "12 ",
                       "1a",
                       "-",
                       "+",
                       "$",
                       "0x",
                       "1.0",
                       "\t1",
                       "1,000",
                       "--1",
                       "+-1",
                       "2147483648",
                       "-2147483649",
                       "$100000000",
                       "$G",
                       "0x-1",
                       "abc",
                       " 1 2",
                       "1e3",
                       "99999999999999999999"};
  for (const char* text : bad) {
    EXPECT_FALSE(TryStrToInt(text).has_value()) << '"' << text << '"';
    try {
      StrToInt(text);
      ADD_FAILURE() << "no error for \"" << text << '"';
    } catch (const ConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
  // Catching by std::runtime_error works because ConvertError derives from it.
  EXPECT_THROW(StrToInt("x"), std::runtime_error);  // ConvertError is a runtime_error
}

// The 64-bit parser accepts the full int64 range. Here "$FFFFFFFF" fits without wrapping and gives
// 4294967295; only 64-bit hex wraps to -1.
TEST(StrToInt64, FullRange) {
  const IntCase cases[] = {
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"2147483648", 2147483648LL},
      {"$FFFFFFFFFFFFFFFF", -1},
      {"$FFFFFFFF", 4294967295LL},
      {" -12", -12},
  };
  for (const IntCase& c : cases) EXPECT_EQ(StrToInt64(c.text), c.value) << c.text;
  for (const char* text : {"9223372036854775808", "-9223372036854775809", "$10000000000000000", "1 "}) {
    try {
      StrToInt64(text);
      ADD_FAILURE() << "no error for \"" << text << '"';
    } catch (const ConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

TEST(StrToFloat, Table) {
  struct Case {
    const char* text;
    double value;
  };
  // Unlike StrToInt, surrounding spaces are accepted here (" -2.5e3 "), as is a bare leading or
  // trailing point. Underflow such as "1e-400" quietly becomes 0.0.
  const Case cases[] = {
      {"1.5", 1.5}, {" -2.5e3 ", -2500.0}, {"1.", 1.0},
      {".5", 0.5},  {"+7", 7.0},           {"1E-2", 0.01},
      {"0", 0.0},   {"1e-400", 0.0},       {"12345678901234567890", 12345678901234567890.0},
      {"0.1", 0.1},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToFloat(c.text, kMx), c.value) << c.text;
  // Overflow ("1e400"), the words INF and NAN, hex, and the comma from the default settings are
  // all rejected, each with the floating point message.
  for (const char* text :
       {"", " ", "1e", "e5", "1,5", "1.2.3", "abc", "1e400", "-", ".", "INF", "NAN", "1 000", "0x10"}) {
    try {
      StrToFloat(text, kMx);
      ADD_FAILURE() << "no error for \"" << text << '"';
    } catch (const ConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid floating point value");
    }
  }
  // The parser reads only the configured decimal separator, so under ',' the text "1.5" fails.
  FormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(StrToFloat("1,5", comma), 1.5);
  EXPECT_FALSE(TryStrToFloat("1.5", comma).has_value());
}

TEST(StrToFloat, RoundTripsFloatToStrGeneral) {
  // The values already carry at most 15 significant digits, so printing them loses nothing and
  // parsing gives back the exact double.
  for (const double v : {1128.0, -5.0, 0.1, 1e15, 1.5e-7, 0.333333333333333, 1.23456789012346e17}) {
    EXPECT_EQ(StrToFloat(FloatToStrGeneral(v, kMx), kMx), v);
  }
}

// Each picture is formatted under both the default settings and settings with ',' and '.' swapped.
// The two expected columns therefore differ only in separators.
TEST(FormatFloat, PicturesOfTheProgram) {
  FormatSettings german;
  german.DecimalSeparator = ',';
  german.ThousandSeparator = '.';
  struct Case {
    const char* format;
    double value;
    const char* mx;
    const char* de;
  };
  // The '%' in these pictures is printed literally and does not scale the value: 7.14 gives
  // "7.1%". With 99.95, rounding to one decimal carries into the integer part and yields "100.0%".
  // Sections separated by ';' select the positive, negative and zero format. The value 0.2 picks
  // the zero section because it rounds to zero under "0".
  const Case cases[] = {
      {"#,##0.0%", 0.0, "0.0%", "0,0%"},
      {"#,##0.0%", 7.14, "7.1%", "7,1%"},
      {"#,##0.0%", 99.95, "100.0%", "100,0%"},  // the carry runs into the integer
      {"#,##0.0%", 1234567.25, "1,234,567.3%", "1.234.567,3%"},
      {"#,##0.0%", -12.34, "-12.3%", "-12,3%"},
      {"0.00", 0.125, "0.13", "0,13"},  // halves away from zero
      {"0.##", 2.5, "2.5", "2,5"},      // '#' drops trailing zeros
      {"0.##", 2.0, "2", "2"},          // and the point with them
      {"#", 0.4, "", ""},               // nothing where only '#' stands
      {"000", 7, "007", "007"},
      {"'Total: '0;(0);'cero'", -3, "(3)", "(3)"},
      {"'Total: '0;(0);'cero'", 0.2, "cero", "cero"},
      {"'Total: '0;(0);'cero'", 42, "Total: 42", "Total: 42"},
      {"0;;'cero'", -5, "-5", "-5"},  // an empty section falls back to the first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.value));
    EXPECT_EQ(FormatFloat(c.format, c.value, kMx), c.mx);
    EXPECT_EQ(FormatFloat(c.format, c.value, german), c.de);
  }
  // Exponent pictures and NaN values are refused with ConvertError rather than producing text.
  EXPECT_THROW(FormatFloat("0.00E+00", 1.0, kMx), ConvertError);
  EXPECT_THROW(FormatFloat("0.0", std::numeric_limits<double>::quiet_NaN(), kMx), ConvertError);
}

}  // namespace
}  // namespace kavel::text
