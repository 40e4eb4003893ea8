#pragma once
// Dates and times as Delphi's TDateTime, and their text forms.
//
// A DateTime is a double: the whole part counts days since 30 December 1899
// (day 0), the fraction is the time of day. Before the epoch the whole part
// is negative and the fraction still counts forward from midnight in
// magnitude: -1.25 is 29 December 1899 06:00 (Delphi's convention; so -0.5
// and 0.5 name the same moment). The calendar is the proleptic Gregorian
// one; valid dates run from 0001-01-01 (-693593) to 9999-12-31 (2958465).
//
// Splitting a DateTime into parts first rounds it to whole milliseconds
// (ties to even), as Delphi's DateTimeToTimeStamp does, so 0.99999999999
// decodes as 31 December 1899 00:00:00.000, never as 23:59:59.1000.
//
// Texts are 8-bit (Windows-1252) strings; formats and their letters are in
// FormatSettings.h. Parsing follows Delphi's ScanDate/ScanTime: blanks
// (' ') may surround every number and separator.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/Convert.h"
#include "platform/text/FormatSettings.h"

namespace kavel::text {

using DateTime = double;

// Day number of the epoch counted from 0001-01-01 as day 1 (the engine's
// stored date form is the whole days plus this).
inline constexpr std::int32_t kDateDelta = 693594;
inline constexpr std::int64_t kMSecsPerDay = 86400000;

struct DateParts {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  bool operator==(const DateParts&) const = default;
};

struct TimeParts {
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int MilliSecond = 0;
  bool operator==(const TimeParts&) const = default;
};

bool IsLeapYear(int year) noexcept;
// 0 for a month outside 1..12.
int DaysInMonth(int year, int month) noexcept;
bool IsValidDate(int year, int month, int day) noexcept;

// Years 1..9999, months 1..12, days 1..DaysInMonth. EncodeDate throws
// ConvertError "Invalid argument to date encode" otherwise.
bool TryEncodeDate(int year, int month, int day, DateTime& out) noexcept;
DateTime EncodeDate(int year, int month, int day);
// Hours 0..23, minutes and seconds 0..59, milliseconds 0..999. EncodeTime
// throws ConvertError "Invalid argument to time encode" otherwise.
bool TryEncodeTime(int hour, int minute, int second, int milliSecond, DateTime& out) noexcept;
DateTime EncodeTime(int hour, int minute, int second, int milliSecond);
// A date plus a time of day, keeping the convention above for dates before
// the epoch (Delphi: date + time when date >= 0, else date - time).
DateTime ComposeDateTime(DateTime date, DateTime time) noexcept;

// The same moment `months` calendar months later (earlier when negative):
// the same day of the month, or the last day of the target month when that
// month is shorter (31 January + 1 month = 28 or 29 February); the time of
// day is kept. Throws ConvertError "Invalid argument to date encode" when
// the value is not a valid date or the result leaves years 1..9999.
DateTime IncMonth(DateTime value, int months);

// The calendar date of a value; {0, 0, 0} for NaN, infinities and values
// outside the valid dates (as Delphi returns zeros).
DateParts DecodeDate(DateTime value) noexcept;
// The time of day of a value; zeros for NaN and infinities.
TimeParts DecodeTime(DateTime value) noexcept;
// 1 = Sunday .. 7 = Saturday; 0 when DecodeDate gives zeros.
int DayOfWeek(DateTime value) noexcept;

// The year of today's local date, for two-digit years in the parsers.
int CurrentYear();

std::string FormatDateTime(std::string_view format, DateTime value, const FormatSettings& fs);
// ShortDateFormat ("25/12/2024"), LongTimeFormat ("09:05:00") and the "c"
// format (date, then " " and the time unless it is midnight).
std::string DateToStr(DateTime value, const FormatSettings& fs);
std::string TimeToStr(DateTime value, const FormatSettings& fs);
std::string DateTimeToStr(DateTime value, const FormatSettings& fs);

// Dates: two or three numbers split by DateSeparator, read in the order of
// the first of 'D', 'M', 'Y' in ShortDateFormat (day-month-year for the
// defaults). Two numbers take the current year. A year of one or two digits
// is put in a century by TwoDigitYearCenturyWindow against `currentYear`.
// Throws ConvertError "'<text>' is not a valid date".
DateTime StrToDate(std::string_view text, const FormatSettings& fs);
DateTime StrToDate(std::string_view text, const FormatSettings& fs, int currentYear);
bool TryStrToDate(std::string_view text, const FormatSettings& fs, int currentYear, DateTime& out);

// Times: hour[:minute[:second[<DecimalSeparator>milliseconds]]], split by
// TimeSeparator, with an optional "AM"/"PM" (or TimeAMString/TimePMString,
// any letter case) before or after, which makes the hour 1..12. Throws
// ConvertError "'<text>' is not a valid time".
DateTime StrToTime(std::string_view text, const FormatSettings& fs);
bool TryStrToTime(std::string_view text, const FormatSettings& fs, DateTime& out);

// A date optionally followed by a time, or a time alone. Throws
// ConvertError "'<text>' is not a valid date and time".
DateTime StrToDateTime(std::string_view text, const FormatSettings& fs);
DateTime StrToDateTime(std::string_view text, const FormatSettings& fs, int currentYear);
bool TryStrToDateTime(std::string_view text, const FormatSettings& fs, int currentYear, DateTime& out);

}  // namespace kavel::text
