/*
 * Tests the date and time layer in DateTime.h. A DateTime is a double counting days from 30
 * December 1899, and its fraction is the time of day. The tests cover encoding and decoding of
 * calendar parts, validity checks, day of week, and text output through DateToStr, TimeToStr,
 * DateTimeToStr and FormatDateTime. They also cover parsing through StrToDate, StrToTime and
 * StrToDateTime, and month arithmetic through IncMonth. Each parser takes FormatSettings, and the
 * date parsers can also take an explicit current year, so two-digit-year cases give the same
 * answer whatever the clock says.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/text/DateTime.h"

namespace kavel::text {
namespace {

// Default settings. The expected text relies on a short date order of day/month/year with '/', ':'
// between time parts, and the day and month names that FormatDateTime prints.
const FormatSettings kMx;
// Passed to the date parsers so that "25/12" and the two-digit-year window resolve against a fixed
// year instead of the clock.
constexpr int kThisYear = 2025;  // injected "current year" for two-digit years

TEST(EncodeDate, KnownDays) {
  struct Case {
    int y, m, d;
    double value;
  };
  // Day 0 is 1899-12-30. The valid range runs from -693593 (0001-01-01) to 2958465 (9999-12-31).
  // 1900 is treated as a common year, so 1900-02-28 and 1900-03-01 are consecutive days, 60 and
  // 61.
  const Case cases[] = {
      {1899, 12, 30, 0},     {1899, 12, 31, 1},  {1899, 12, 29, -1},      {1900, 1, 1, 2},
      {1900, 2, 28, 60},     {1900, 3, 1, 61},   {2000, 1, 1, 36526},     {2000, 2, 29, 36585},
      {2024, 12, 25, 45651}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465}, {1600, 3, 1, -109511},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(DecodeDate(c.value), (DateParts{c.y, c.m, c.d}));
  }
  // The engine's stored day number of 1 January 2000.
  EXPECT_EQ(static_cast<int>(EncodeDate(2000, 1, 1)) + kDateDelta, 730120);
}

TEST(EncodeDate, RejectsInvalidDates) {
  struct Case {
    int y, m, d;
  };
  const Case bad[] = {{2023, 2, 29}, {1900, 2, 29}, {2100, 2, 29}, {0, 1, 1},    {10000, 1, 1}, {-1, 1, 1},
                      {2024, 13, 1}, {2024, 0, 1},  {2024, 4, 31}, {2024, 1, 0}, {2024, 1, 32}};
  for (const Case& c : bad) {
    // The sentinel checks that a failed TryEncodeDate leaves its output argument untouched.
    DateTime out = 123;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, out));
    EXPECT_EQ(out, 123);
    try {
      EncodeDate(c.y, c.m, c.d);
      ADD_FAILURE() << c.y << "-" << c.m << "-" << c.d;
    } catch (const ConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to date encode");
    }
  }
  EXPECT_TRUE(IsValidDate(2000, 2, 29));
  EXPECT_TRUE(IsValidDate(2024, 2, 29));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  // An out-of-range month yields 0 days instead of an error.
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

// Walks all of the roughly 3.65 million valid day numbers. It checks that decoding advances
// exactly one calendar day each step and that encoding inverts decoding. ASSERT stops at the first
// broken day, so one bug does not produce millions of failures.
TEST(EncodeDate, EveryValidDayRoundTrips) {
  DateParts previous = DecodeDate(-693593);
  ASSERT_EQ(previous, (DateParts{1, 1, 1}));
  // The loop starts one day past the first valid day because `previous` already holds 0001-01-01.
  for (int day = -693592; day <= 2958465; ++day) {
    const DateParts p = DecodeDate(day);
    // Each day follows the one before it in the calendar.
    const bool nextDay = p.Year == previous.Year && p.Month == previous.Month && p.Day == previous.Day + 1;
    const bool nextMonth = p.Year == previous.Year && p.Month == previous.Month + 1 && p.Day == 1 &&
                           previous.Day == DaysInMonth(previous.Year, previous.Month);
    const bool nextYear =
        p.Year == previous.Year + 1 && p.Month == 1 && p.Day == 1 && previous.Month == 12 && previous.Day == 31;
    ASSERT_TRUE(nextDay || nextMonth || nextYear) << day;
    DateTime back = 0;
    ASSERT_TRUE(TryEncodeDate(p.Year, p.Month, p.Day, back)) << day;
    ASSERT_EQ(back, day);
    previous = p;
  }
  EXPECT_EQ(previous, (DateParts{9999, 12, 31}));
}

TEST(DecodeDate, FractionsNegativesAndOutOfRange) {
  // Negative values split by truncation. -1.25 has date part -1 (1899-12-29) and time 0.25
  // (06:00), so the time is measured from midnight even though the value lies below -1.
  EXPECT_EQ(DecodeDate(-1.25), (DateParts{1899, 12, 29}));
  EXPECT_EQ(DecodeTime(-1.25), (TimeParts{6, 0, 0, 0}));
  EXPECT_EQ(DecodeDate(36526.75), (DateParts{2000, 1, 1}));
  EXPECT_EQ(DecodeTime(36526.75), (TimeParts{18, 0, 0, 0}));
  // Rounded to the millisecond before splitting.
  EXPECT_EQ(DecodeDate(0.99999999999), (DateParts{1899, 12, 31}));
  EXPECT_EQ(DecodeTime(0.99999999999), (TimeParts{0, 0, 0, 0}));
  // Values outside the valid range, NaN, infinity and huge magnitudes all decode to all-zero parts
  // instead of throwing.
  EXPECT_EQ(DecodeDate(-693594.0), DateParts{});
  EXPECT_EQ(DecodeDate(2958466.0), DateParts{});
  EXPECT_EQ(DecodeDate(std::nan("")), DateParts{});
  EXPECT_EQ(DecodeDate(std::numeric_limits<double>::infinity()), DateParts{});
  EXPECT_EQ(DecodeDate(1e300), DateParts{});
  // DayOfWeek numbers Sunday as 1 through Saturday as 7, and returns 0 for NaN.
  EXPECT_EQ(DayOfWeek(0), 7);                         // Saturday 30/12/1899
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 12, 25)), 4);  // Wednesday
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);       // Monday
  EXPECT_EQ(DayOfWeek(std::nan("")), 0);
}

TEST(EncodeTime, PartsAndLimits) {
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_EQ(DecodeTime(EncodeTime(23, 59, 59, 999)), (TimeParts{23, 59, 59, 999}));
  EXPECT_EQ(DecodeTime(EncodeTime(9, 5, 7, 250)), (TimeParts{9, 5, 7, 250}));
  // The step of 997 ms is prime, so the loop samples many different hour, minute, second and
  // millisecond combinations across the day.
  for (int ms = 0; ms < 86400000; ms += 997) {
    const TimeParts t{ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000};
    ASSERT_EQ(DecodeTime(EncodeTime(t.Hour, t.Minute, t.Second, t.MilliSecond)), t) << ms;
  }
  DateTime out = 0;
  // Each time part is checked against its own upper bound, and negative parts are refused too.
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, out));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, out));
  EXPECT_FALSE(TryEncodeTime(0, 0, 60, 0, out));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, out));
  EXPECT_FALSE(TryEncodeTime(-1, 0, 0, 0, out));
  try {
    EncodeTime(25, 0, 0, 0);
    ADD_FAILURE();
  } catch (const ConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument to time encode");
  }
  // For a negative date the time is subtracted, so the result still decodes as that date plus 6
  // hours. This mirrors the split shown by DecodeDate(-1.25).
  EXPECT_EQ(ComposeDateTime(-1, 0.25), -1.25);
  EXPECT_EQ(ComposeDateTime(1, 0.25), 1.25);
}

TEST(DateToStr, ShortDateLongTimeAndBoth) {
  const DateTime christmas = EncodeDate(2024, 12, 25);
  const DateTime nineOhFive = EncodeTime(9, 5, 0, 0);
  EXPECT_EQ(DateToStr(christmas, kMx), "25/12/2024");
  EXPECT_EQ(DateToStr(EncodeDate(2024, 3, 5), kMx), "05/03/2024");
  EXPECT_EQ(DateToStr(EncodeDate(1, 1, 1), kMx), "01/01/0001");
  EXPECT_EQ(DateToStr(-1.25, kMx), "29/12/1899");
  EXPECT_EQ(TimeToStr(nineOhFive, kMx), "09:05:00");
  EXPECT_EQ(TimeToStr(EncodeTime(23, 59, 59, 999), kMx), "23:59:59");
  EXPECT_EQ(TimeToStr(christmas + EncodeTime(13, 7, 9, 0), kMx), "13:07:09");
  EXPECT_EQ(DateTimeToStr(christmas + nineOhFive, kMx), "25/12/2024 09:05:00");
  // DateTimeToStr drops the time part when it is exactly midnight.
  EXPECT_EQ(DateTimeToStr(christmas, kMx), "25/12/2024");  // midnight: no time
  EXPECT_EQ(DateTimeToStr(-1.25, kMx), "29/12/1899 06:00:00");
  EXPECT_EQ(DateTimeToStr(0, kMx), "30/12/1899");
  // A NaN decodes to all-zero parts, which print as zero-padded fields.
  EXPECT_EQ(DateToStr(std::nan(""), kMx), "00/00/0000");  // Delphi's zeros

  FormatSettings dashes;
  dashes.DateSeparator = '-';
  dashes.TimeSeparator = '.';
  EXPECT_EQ(DateTimeToStr(christmas + nineOhFive, dashes), "25-12-2024 09.05.00");
}

TEST(FormatDateTime, DelphiLetters) {
  const DateTime v = EncodeDate(2024, 3, 5) + EncodeTime(13, 7, 9, 45);
  struct Case {
    const char* format;
    const char* text;
  };
  // 'm' or 'mm' means minutes only straight after an hour letter; after "dd" it is the month.
  // Quoted text and bracket characters are copied through unchanged. "ddddd", "dddddd", "t", "tt"
  // and "c" expand to whole date and time formats taken from the settings.
  const Case cases[] = {
      {"d/m/yy", "5/3/24"},
      {"dd/mm/yyyy", "05/03/2024"},
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 13:07:09.045"},
      {"HH:mm:ss", "13:07:09"},  // m after h is minutes
      {"hh dd mm", "13 05 03"},  // ... but not after another letter
      {"h:mm AM/PM", "1:07 PM"},
      {"hh:nn am/pm", "01:07 pm"},
      {"h a/p", "1 p"},
      {"h ampm", "1 p.m."},
      {"ddd d 'de' mmm", "mar 5 de mar"},
      {"dddd, d \"de\" mmmm", "martes, 5 de marzo"},
      {"ddddd", "05/03/2024"},
      {"dddddd", "martes, 5 de marzo de 2024"},
      {"t", "13:07"},
      {"tt", "13:07:09"},
      {"c", "05/03/2024 13:07:09"},
      {"z", "45"},
      {"'hh' hh", "hh 13"},
      {"[yyyy]", "[2024]"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, v, kMx), c.text) << c.format;
  const DateTime morning = EncodeDate(2024, 12, 25) + EncodeTime(0, 30, 0, 0);
  // In 12-hour output, hour 0 prints as 12 am.
  EXPECT_EQ(FormatDateTime("h:nn am/pm", morning, kMx), "12:30 am");
  EXPECT_EQ(FormatDateTime("dddd", morning, kMx), "mi\xE9rcoles");  // Windows-1252
  EXPECT_EQ(FormatDateTime("ddd", EncodeDate(2024, 12, 28), kMx),
            "s\xE1"
            "b");
}

TEST(StrToDate, ParsesTheShortDateOrder) {
  struct Case {
    const char* text;
    int y, m, d;
  };
  // Spaces around fields and separators are ignored. With no year given, the passed current year
  // is used. With kThisYear 2025 and a window of 50, a two-digit year maps into 1975..2074: 75
  // gives 1975 and 74 gives 2074. A three-digit year is taken literally, so "001" is year 1.
  const Case cases[] = {
      {"25/12/2024", 2024, 12, 25}, {"1/2/2020", 2020, 2, 1}, {" 1 / 2 / 2020 ", 2020, 2, 1},
      {"29/02/2024", 2024, 2, 29},  {"01/01/0001", 1, 1, 1},  {"31/12/9999", 9999, 12, 31},
      {"25/12", kThisYear, 12, 25},  // current year
      {"1/2/24", 2024, 2, 1},        // two-digit years: window of 50
      {"1/2/80", 1980, 2, 1},       {"1/2/75", 1975, 2, 1},   {"1/2/74", 2074, 2, 1},
      {"1/1/1", 2001, 1, 1},        {"1/1/001", 1, 1, 1},  // three digits are a full year
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrToDate(c.text, kMx, kThisYear), EncodeDate(c.y, c.m, c.d)) << c.text;
  }
  // The field order comes from ShortDateFormat, and the separator comes from DateSeparator.
  FormatSettings us;
  us.ShortDateFormat = "M/d/yyyy";
  EXPECT_EQ(StrToDate("12/25/2024", us, kThisYear), EncodeDate(2024, 12, 25));
  FormatSettings iso;
  iso.ShortDateFormat = "yyyy-mm-dd";
  iso.DateSeparator = '-';
  EXPECT_EQ(StrToDate("2024-12-25", iso, kThisYear), EncodeDate(2024, 12, 25));
  FormatSettings noWindow;
  // With the window set to 0, a two-digit year is placed in the current century: 99 becomes 2099.
  noWindow.TwoDigitYearCenturyWindow = 0;
  EXPECT_EQ(StrToDate("1/2/99", noWindow, kThisYear), EncodeDate(2099, 2, 1));
  // Without an injected year the clock's year is used.
  EXPECT_EQ(DecodeDate(StrToDate("25/12", kMx)).Year, CurrentYear());
}

TEST(StrToDate, RejectsWithTheExactMessage) {
  // Wrong separators, missing or extra fields, trailing characters, impossible days and years
  // outside 1..9999 are all rejected.
  const char* bad[] = {"",         " ",        "29/02/2023", "31/04/2024", "25-12-2024",   "abc",       "25/12/2024x",
                       "0/1/2020", "1/0/2020", "32/1/2020",  "1/13/2020",  "1/1/0000",     "1/1/10000", "25",
                       "25/",      "25/12/",   "/12/2024",   "25//2024",   "25/12/2024/1", "25.12.2024"};
  for (const char* text : bad) {
    DateTime out = 0;
    EXPECT_FALSE(TryStrToDate(text, kMx, kThisYear, out)) << text;
    try {
      StrToDate(text, kMx, kThisYear);
      ADD_FAILURE() << "no error for \"" << text << '"';
    } catch (const ConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid date");
    }
  }
}

TEST(StrToDate, RoundTripsDateToStr) {
  // Steps by 997 days across the full range, including pre-epoch dates, checking that the parser
  // reads back every string DateToStr writes.
  for (int day = -693593; day <= 2958465; day += 997) {
    const std::string text = DateToStr(day, kMx);
    ASSERT_EQ(StrToDate(text, kMx, kThisYear), day) << text;
  }
}

TEST(StrToTime, Forms) {
  struct Case {
    const char* text;
    int h, n, s, ms;
  };
  // Seconds and milliseconds are optional, and an AM/PM marker may come before or after the time.
  // With a marker, 12 AM is hour 0 and 12 PM is hour 12.
  const Case cases[] = {
      {"09:05:00", 9, 5, 0, 0},    {"9:05", 9, 5, 0, 0},
      {"14", 14, 0, 0, 0},         {" 1:30 PM ", 13, 30, 0, 0},
      {"1:30 pm", 13, 30, 0, 0},   {"12:00 AM", 0, 0, 0, 0},
      {"12:15 PM", 12, 15, 0, 0},  {"10:00:00.250", 10, 0, 0, 250},
      {"p.m. 3:00", 15, 0, 0, 0},  {"3:00 a.m.", 3, 0, 0, 0},
      {"23:59:59", 23, 59, 59, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrToTime(c.text, kMx), EncodeTime(c.h, c.n, c.s, c.ms)) << c.text;
  }
  // With a marker the hour must lie in 1..12, so "13:00 PM" and "0:30 AM" fail. Without one, 24
  // hours and 60 minutes or seconds are out of range.
  for (const char* text : {"", "13:00 PM", "0:30 AM", "24:00", "10:60", "10:00:60", "10:", "x", "10:00 x"}) {
    try {
      StrToTime(text, kMx);
      ADD_FAILURE() << "no error for \"" << text << '"';
    } catch (const ConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid time");
    }
  }
  // TimeToStr writes no milliseconds, so the sampled times are built with 0 ms to allow exact
  // round trips.
  for (int ms = 0; ms < 86400000; ms += 60013) {
    const DateTime t = EncodeTime(ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, 0);
    ASSERT_EQ(StrToTime(TimeToStr(t, kMx), kMx), t);
  }
}

TEST(StrToDateTime, DateTimeOrEither) {
  const DateTime christmas = EncodeDate(2024, 12, 25);
  // StrToDateTime accepts a date with a time, a date alone or a time alone. If either part is
  // invalid, the whole text is rejected with the date-and-time message.
  EXPECT_EQ(StrToDateTime("25/12/2024 09:05:00", kMx, kThisYear), christmas + EncodeTime(9, 5, 0, 0));
  EXPECT_EQ(StrToDateTime("25/12/2024", kMx, kThisYear), christmas);
  EXPECT_EQ(StrToDateTime("09:05", kMx, kThisYear), EncodeTime(9, 5, 0, 0));
  EXPECT_EQ(StrToDateTime("29/12/1899 06:00:00", kMx, kThisYear), -1.25);
  const DateTime v = christmas + EncodeTime(13, 7, 9, 0);
  EXPECT_EQ(StrToDateTime(DateTimeToStr(v, kMx), kMx, kThisYear), v);
  for (const char* text : {"25/12/2024 xx", "31/02/2024 10:00", "", "25/12/2024 25:00"}) {
    try {
      StrToDateTime(text, kMx, kThisYear);
      ADD_FAILURE() << "no error for \"" << text << '"';
    } catch (const ConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(text) + "' is not a valid date and time");
    }
  }
}

TEST(IncMonth, KeepsTheDayOrTakesTheLastDayOfAShorterMonth) {
  struct Case {
    DateParts from;
    int months;
    DateParts to;
  };
  // The target day is always clamped from the starting day, not from an intermediate month. So 31
  // January plus 2 months is 31 March, even though February in between has only 28 days.
  const Case cases[] = {
      {{2022, 1, 31}, 1, {2022, 2, 28}},  {{2024, 1, 31}, 1, {2024, 2, 29}},  // leap year
      {{2022, 1, 31}, 2, {2022, 3, 31}},  // counted from the start, not from February
      {{2022, 1, 31}, 3, {2022, 4, 30}},  {{2022, 1, 31}, 12, {2023, 1, 31}},   {{2022, 11, 15}, 3, {2023, 2, 15}},
      {{2022, 3, 31}, -1, {2022, 2, 28}}, {{2022, 1, 10}, -13, {2020, 12, 10}}, {{2022, 5, 17}, 0, {2022, 5, 17}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from.Year) + "-" + std::to_string(c.from.Month) + "-" + std::to_string(c.from.Day) +
                 " + " + std::to_string(c.months));
    EXPECT_EQ(DecodeDate(IncMonth(EncodeDate(c.from.Year, c.from.Month, c.from.Day), c.months)), c.to);
  }
  // The time of day stays, before the epoch too.
  const DateTime noon = EncodeDate(2022, 1, 31) + 0.5;
  // The time of day is carried over unchanged. EXPECT_DOUBLE_EQ allows for rounding when the
  // fraction is added back.
  EXPECT_DOUBLE_EQ(IncMonth(noon, 1), EncodeDate(2022, 2, 28) + 0.5);
  // Before the epoch, the time must be recombined with ComposeDateTime. That keeps 06:00 instead
  // of producing 18:00 on the wrong day.
  const DateTime early = ComposeDateTime(EncodeDate(1899, 10, 31), 0.25);
  EXPECT_DOUBLE_EQ(IncMonth(early, 1), ComposeDateTime(EncodeDate(1899, 11, 30), 0.25));
  // Moving past 9999-12 or before 0001-01, or starting from NaN, throws ConvertError.
  EXPECT_THROW(IncMonth(EncodeDate(9999, 12, 1), 1), ConvertError);
  EXPECT_THROW(IncMonth(EncodeDate(1, 1, 1), -1), ConvertError);
  EXPECT_THROW(IncMonth(std::numeric_limits<double>::quiet_NaN(), 1), ConvertError);
}

}  // namespace
}  // namespace kavel::text
