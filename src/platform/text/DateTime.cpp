/*
 * Converts between DateTime doubles, calendar parts and text. Encoding turns year, month and day
 * into a day count relative to 1970-01-01 and shifts it by kUnixEpochDay and kDateDelta; decoding
 * reverses that after SplitDateTime has rounded the value to whole milliseconds, a step that
 * DecodeDate, DecodeTime, DayOfWeek and FormatDateTime each repeat. Parsing runs a Scanner over
 * the text through ScanDate and ScanTime, which skip blanks before every number and separator and
 * end in TryEncodeDate or TryEncodeTime; the public parsers then insist that the whole text was
 * consumed. Formatting decodes the value once into Parts, and AppendFormat walks the format,
 * recursing into the named formats for c, t, ddddd and dddddd.
 */
#include "platform/text/DateTime.h"
#include "platform/text/TextErrors.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace kavel::text {
namespace {

// Days from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochDay = 719162;
// Day numbers (0001-01-01 = 1) of the first and last valid dates.
constexpr std::int64_t kFirstDay = 1;
constexpr std::int64_t kLastDay = 3652059;  // 9999-12-31

// Howard Hinnant's days_from_civil / civil_from_days (proleptic Gregorian,
// days relative to 1970-01-01).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // March-based years: January and February count as months 13 and 14 of the previous year, so a
  // leap day always falls at the end of a year and needs no special case.
  y -= m <= 2;
  // Floor division for negative years, so each era covers exactly 400 years (146097 days).
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March gives (0 + 2) / 5 = 0, and 1 January gives (153 * 10 + 2)
  // / 5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constant moves the origin from the start of the era count to 1970-01-01, so that
  // 1970-01-01 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

DateParts CivilFromDays(std::int64_t z) {
  z += 719468;
  // Same floor division as in DaysFromCivil, applied to days; doe is the day within its 400-year
  // era (0..146096) and yoe the year within the era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // The year goes back from March-based to civil: January and February belong to the next year.
  return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// A value rounded to whole milliseconds and split into the day (relative to
// the epoch, truncated toward zero) and the milliseconds of the day.
struct Split {
  std::int64_t day = 0;
  std::int64_t msOfDay = 0;
};

bool SplitDateTime(DateTime value, Split& out) {
  if (!std::isfinite(value)) return false;
  // nearbyint rounds to nearest in the default rounding mode (ties to even), so 0.99999999999
  // becomes exactly 86400000 ms and decodes as the next day at 00:00:00.000.
  const long double ms = std::nearbyint(static_cast<long double>(value) * kMSecsPerDay);
  // Beyond any valid date by far; keeps the integer conversion defined.
  if (std::fabs(ms) > 1e17L) return false;
  const auto total = static_cast<std::int64_t>(ms);
  // Integer division truncates toward zero and the remainder is taken from the magnitude, matching
  // the negative-date convention: -1.25 gives total -108000000, day -1 and msOfDay 21600000
  // (06:00); -0.5 and 0.5 both give day 0, 12:00.
  out.day = total / kMSecsPerDay;
  out.msOfDay = (total < 0 ? -total : total) % kMSecsPerDay;
  return true;
}

// ---------------------------------------------------------------- parsing

struct Scanner {
  std::string_view s;
  std::size_t pos = 0;

  void Blanks() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  bool AtEnd() const { return pos >= s.size(); }

  // Delphi's ScanNumber: blanks, then digits while the value is below 1000.
  bool Number(int& value, int& digitCount) {
    Blanks();
    std::size_t i = pos;
    int n = 0;
    // Reading stops once the value reaches 1000, so "12345" reads 1234 and leaves "5" for the next
    // check (a separator or the end), which then fails. Leading zeros still count as digits: "05"
    // has two.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 1000) {
      n = n * 10 + (s[i] - '0');
      ++i;
    }
    // On failure pos has still moved past the blanks; every caller gives up on the whole parse
    // then.
    if (i == pos) return false;
    digitCount = static_cast<int>(i - pos);
    value = n;
    pos = i;
    return true;
  }

  bool Char(char c) {
    Blanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }

  // Case-insensitive (ASCII letters) match of a word; blanks first.
  bool Word(std::string_view word) {
    Blanks();
    // After Blanks, pos never exceeds size, so the subtraction cannot wrap. An empty word never
    // matches, so an empty TimeAMString or TimePMString is simply skipped.
    if (word.empty() || s.size() - pos < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (AsciiUpper(s[pos + k]) != AsciiUpper(word[k])) return false;
    }
    pos += word.size();
    return true;
  }

  static char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
};

enum class DateOrder { DMY, MDY, YMD };

// Only the first D, M or Y letter (any case) decides the order; a format with none of them reads
// day-month-year.
DateOrder GetDateOrder(std::string_view format) {
  for (const char ch : format) {
    switch (Scanner::AsciiUpper(ch)) {
      case 'D': return DateOrder::DMY;
      case 'M': return DateOrder::MDY;
      case 'Y': return DateOrder::YMD;
      default: break;
    }
  }
  return DateOrder::DMY;
}

bool ScanDate(Scanner& sc, const FormatSettings& fs, int currentYear, DateTime& out) {
  const DateOrder order = GetDateOrder(fs.ShortDateFormat);
  int n1 = 0, n2 = 0, n3 = 0, l1 = 0, l2 = 0, l3 = 0;
  // At least two numbers joined by DateSeparator are required; a third is optional.
  if (!(sc.Number(n1, l1) && sc.Char(fs.DateSeparator) && sc.Number(n2, l2))) return false;
  int y = 0, m = 0, d = 0;
  if (sc.Char(fs.DateSeparator)) {
    if (!sc.Number(n3, l3)) return false;
    int yearLength = l3;
    switch (order) {
      case DateOrder::MDY:
        y = n3;
        m = n1;
        d = n2;
        break;
      case DateOrder::DMY:
        y = n3;
        m = n2;
        d = n1;
        break;
      case DateOrder::YMD:
        y = n1;
        m = n2;
        d = n3;
        yearLength = l1;
        break;
    }
    // Century window: with currentYear 2024 and window 50 the base is 1974, so 30 becomes 1930,
    // which is below 1974 and is raised to 2030, while 80 stays 1980. With window 0 the base is
    // 2024 and every two-digit year lands in 2000..2099.
    if (yearLength <= 2) {
      const int centuryBase = currentYear - fs.TwoDigitYearCenturyWindow;
      y += centuryBase / 100 * 100;
      if (fs.TwoDigitYearCenturyWindow > 0 && y < centuryBase) y += 100;
    }
  } else {
    y = currentYear;
    if (order == DateOrder::DMY) {
      d = n1;
      m = n2;
    } else {
      m = n1;
      d = n2;
    }
  }
  return TryEncodeDate(y, m, d, out);
}

bool ScanTime(Scanner& sc, const FormatSettings& fs, DateTime& out) {
  // The format's own strings are tried before the literal "AM"/"PM", in any letter case; baseHour
  // stays unchanged when neither matches.
  const auto scanAmPm = [&](int& baseHour) {
    if (sc.Word(fs.TimeAMString) || sc.Word("AM"))
      baseHour = 0;
    else if (sc.Word(fs.TimePMString) || sc.Word("PM"))
      baseHour = 12;
  };
  int baseHour = -1;
  scanAmPm(baseHour);
  int hour = 0, minute = 0, second = 0, ms = 0, digits = 0;
  if (!sc.Number(hour, digits)) return false;
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(minute, digits)) return false;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(second, digits)) return false;
      // A DecimalSeparator after the seconds must be followed by digits, and they are taken as
      // milliseconds as written: ".5" is 5 ms, and "1234" is read whole and then rejected by
      // TryEncodeTime.
      if (sc.Char(fs.DecimalSeparator) && !sc.Number(ms, digits)) return false;
    }
  }
  // The marker is looked for after the time only when none came before it.
  if (baseHour < 0) scanAmPm(baseHour);
  if (baseHour >= 0) {
    // With a marker the hour must be 1..12: 12 AM gives 0, 12 PM gives 12, and "1:30 PM" gives 13.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += baseHour;
  }
  // Trailing blanks are eaten here so that TryStrToTime's AtEnd check accepts them.
  sc.Blanks();
  return TryEncodeTime(hour, minute, second, ms, out);
}

// ------------------------------------------------------------- formatting

struct Parts {
  DateParts date;
  TimeParts time;
  int dayOfWeek = 0;
  // Stays true when the value cannot be split, so the "c" format then shows no time.
  bool midnight = true;
};

void AppendNumber(std::string& out, int value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out.push_back('-');
  // Zeros go after the sign, up to width digits: 5 with width 2 gives "05" and 2024 with width 2
  // stays "2024".
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

const std::string& Name(const auto& names, int oneBased) {
  static const std::string empty;
  // Out-of-range indexes give an empty name; this covers the zero month and weekday that the
  // decoders return for invalid values.
  if (oneBased < 1 || oneBased > static_cast<int>(names.size())) return empty;
  return names[static_cast<std::size_t>(oneBased - 1)];
}

bool StartsWithNoCase(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (Scanner::AsciiUpper(s[at + k]) != Scanner::AsciiUpper(word[k])) return false;
  }
  return true;
}

// Delphi's rule: an h token shows a 12-hour clock when, scanning on from it,
// an unquoted am/pm token comes before the next h.
bool Uses12HourClock(std::string_view f, std::size_t from) {
  bool quoted = false;
  for (std::size_t p = from; p < f.size(); ++p) {
    const char ch = f[p];
    if (ch == '\'' || ch == '"') {
      quoted = !quoted;
    } else if (!quoted && (ch == 'a' || ch == 'A')) {
      // The first unquoted 'a' decides the matter: if it does not start one of the three am/pm
      // tokens, the clock stays at 24 hours.
      return StartsWithNoCase(f, p, "am/pm") || StartsWithNoCase(f, p, "a/p") || StartsWithNoCase(f, p, "ampm");
    } else if (!quoted && (ch == 'h' || ch == 'H')) {
      return false;
    }
  }
  return false;
}

void AppendFormat(std::string& out, std::string_view f, const Parts& p, const FormatSettings& fs, int level) {
  if (level > 2) return;  // a format naming itself (through c, t, ddddd) stops here
  // The last letter token seen; non-letters such as ':' leave it alone, so "h:mm" still reads mm
  // as minutes.
  char lastToken = ' ';
  std::size_t i = 0;
  while (i < f.size()) {
    const char starter = f[i];
    char token = Scanner::AsciiUpper(starter);
    const bool letter = token >= 'A' && token <= 'Z';
    if (letter) {
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    const std::size_t start = i++;
    std::size_t runEnd = i;
    while (runEnd < f.size() && f[runEnd] == starter) ++runEnd;
    // The run holds only the same character in the same case, so "Mm" is two runs of one. Cases
    // that do not set i to runEnd move on one character at a time.
    const int count = static_cast<int>(runEnd - start);
    switch (token) {
      case 'Y':
        i = runEnd;
        // One or two y's give the last two digits, three or more give four: 2024 with "yy" is
        // "24", and year 5 with "yyyy" is "0005".
        if (count <= 2)
          AppendNumber(out, p.date.Year % 100, 2);
        else
          AppendNumber(out, p.date.Year, 4);
        break;
      case 'M':
        i = runEnd;
        if (count <= 2)
          AppendNumber(out, p.date.Month, count);
        else if (count == 3)
          out += Name(fs.ShortMonthNames, p.date.Month);
        else
          out += Name(fs.LongMonthNames, p.date.Month);
        break;
      case 'D':
        i = runEnd;
        switch (count) {
          case 1:
          case 2: AppendNumber(out, p.date.Day, count); break;
          // dayOfWeek is 1..7 from Sunday; the names are looked up one-based.
          case 3: out += Name(fs.ShortDayNames, p.dayOfWeek); break;
          case 4: out += Name(fs.LongDayNames, p.dayOfWeek); break;
          case 5: AppendFormat(out, fs.ShortDateFormat, p, fs, level + 1); break;
          default: AppendFormat(out, fs.LongDateFormat, p, fs, level + 1); break;
        }
        break;
      case 'H': {
        i = runEnd;
        int hour = p.time.Hour;
        if (Uses12HourClock(f, i)) {
          hour %= 12;
          if (hour == 0) hour = 12;
        }
        // With a 12-hour clock, 0 and 12 both show as 12 and 13 shows as 1; runs longer than two
        // still pad to two digits.
        AppendNumber(out, hour, count > 2 ? 2 : count);
        break;
      }
      case 'N':
        i = runEnd;
        AppendNumber(out, p.time.Minute, count > 2 ? 2 : count);
        break;
      case 'S':
        i = runEnd;
        AppendNumber(out, p.time.Second, count > 2 ? 2 : count);
        break;
      case 'Z':
        i = runEnd;
        // A single z shows the milliseconds unpadded (7 gives "7"); two or more always give three
        // digits ("007").
        AppendNumber(out, p.time.MilliSecond, count == 1 ? 1 : 3);
        break;
      case 'T':
        i = runEnd;
        // "t" names ShortTimeFormat; "tt" and longer runs name LongTimeFormat.
        AppendFormat(out, count == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs, level + 1);
        break;
      case 'C':
        i = runEnd;
        AppendFormat(out, fs.ShortDateFormat, p, fs, level + 1);
        // A value exactly at midnight shows only its date.
        if (!p.midnight) {
          out.push_back(' ');
          AppendFormat(out, fs.LongTimeFormat, p, fs, level + 1);
        }
        break;
      case 'A': {
        const bool pm = p.time.Hour >= 12;
        if (StartsWithNoCase(f, start, "am/pm")) {
          // The letters are copied from the format itself at offset 0 or 3, so "am/pm" gives "am"
          // or "pm" and "AM/PM" gives "AM" or "PM". Jumping past the token keeps its 'm' from
          // being read as a month.
          out.append(f.substr(start + (pm ? 3 : 0), 2));  // as written: "am", "PM", ...
          i = start + 5;
        } else if (StartsWithNoCase(f, start, "a/p")) {
          out.push_back(f[start + (pm ? 2 : 0)]);
          i = start + 3;
        } else if (StartsWithNoCase(f, start, "ampm")) {
          out += pm ? fs.TimePMString : fs.TimeAMString;
          i = start + 4;
        } else {
          // An 'a' that starts no token is copied and i moves on one character.
          out.push_back(starter);
        }
        break;
      }
      case '/': out.push_back(fs.DateSeparator); break;
      case ':': out.push_back(fs.TimeSeparator); break;
      case '\'':
      case '"': {
        // Text up to the matching quote is copied without the quotes; an unclosed quote copies the
        // rest of the format.
        const std::size_t close = f.find(starter, i);
        const std::size_t end = close == std::string_view::npos ? f.size() : close;
        out.append(f.substr(i, end - i));
        i = close == std::string_view::npos ? f.size() : close + 1;
        break;
      }
      // Any other character is copied, including letters that name nothing.
      default: out.push_back(starter); break;
    }
  }
}

}  // namespace

bool IsLeapYear(int year) noexcept { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) noexcept {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) noexcept {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool TryEncodeDate(int year, int month, int day, DateTime& out) noexcept {
  if (!IsValidDate(year, month, day)) return false;
  const std::int64_t dayNumber =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kUnixEpochDay + 1;
  // Example: 1900-01-01 gives DaysFromCivil -25567, plus 719163 makes day number 693596, minus
  // kDateDelta gives DateTime 2.
  out = static_cast<DateTime>(dayNumber - kDateDelta);
  return true;
}

DateTime EncodeDate(int year, int month, int day) {
  DateTime out = 0;
  if (!TryEncodeDate(year, month, day, out)) throw ConvertError(TextMessage(TextText::InvalidDateEncode));
  return out;
}

bool TryEncodeTime(int hour, int minute, int second, int milliSecond, DateTime& out) noexcept {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || milliSecond < 0 ||
      milliSecond > 999) {
    return false;
  }
  const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + milliSecond;
  // The fraction of a day: 06:00:00.000 is 21600000 / 86400000 = 0.25.
  out = static_cast<DateTime>(ms) / static_cast<DateTime>(kMSecsPerDay);
  return true;
}

DateTime EncodeTime(int hour, int minute, int second, int milliSecond) {
  DateTime out = 0;
  if (!TryEncodeTime(hour, minute, second, milliSecond, out)) {
    throw ConvertError(TextMessage(TextText::InvalidTimeEncode));
  }
  return out;
}

// For dates before the epoch the time is subtracted so that its magnitude counts forward: date -1
// with time 0.25 gives -1.25, 29 December 1899 06:00.
DateTime ComposeDateTime(DateTime date, DateTime time) noexcept { return date >= 0 ? date + time : date - time; }

DateParts DecodeDate(DateTime value) noexcept {
  Split split;
  if (!SplitDateTime(value, split)) return {};
  const std::int64_t dayNumber = split.day + kDateDelta;
  // Range check on the day after rounding, so a value rounding past 9999-12-31 decodes as zeros.
  if (dayNumber < kFirstDay || dayNumber > kLastDay) return {};
  return CivilFromDays(dayNumber - 1 - kUnixEpochDay);
}

TimeParts DecodeTime(DateTime value) noexcept {
  Split split;
  if (!SplitDateTime(value, split)) return {};
  std::int64_t ms = split.msOfDay;
  TimeParts t;
  t.MilliSecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  t.Second = static_cast<int>(ms % 60);
  ms /= 60;
  t.Minute = static_cast<int>(ms % 60);
  t.Hour = static_cast<int>(ms / 60);
  return t;
}

int DayOfWeek(DateTime value) noexcept {
  Split split;
  if (!SplitDateTime(value, split)) return 0;
  // Example: value 0 has day number 693594, and 693594 % 7 = 6 gives 7, Saturday, which 30
  // December 1899 was.
  const std::int64_t dayNumber = split.day + kDateDelta;
  if (dayNumber < kFirstDay || dayNumber > kLastDay) return 0;
  // Day number 1 (0001-01-01) was a Monday.
  return static_cast<int>(dayNumber % 7) + 1;
}

int CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r is the POSIX call and uses the process's time zone.
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

std::string FormatDateTime(std::string_view format, DateTime value, const FormatSettings& fs) {
  Parts p;
  p.date = DecodeDate(value);
  p.time = DecodeTime(value);
  p.dayOfWeek = DayOfWeek(value);
  Split split;
  // SplitDateTime is run again only to learn whether the milliseconds of the day are zero.
  p.midnight = !SplitDateTime(value, split) || split.msOfDay == 0;
  std::string out;
  AppendFormat(out, format, p, fs, 0);
  return out;
}

DateTime IncMonth(DateTime value, int months) {
  const DateParts d = DecodeDate(value);
  if (d.Year == 0) throw ConvertError(TextMessage(TextText::InvalidDateEncode));
  // Months counted from year 0 so that negative steps cross years the same way.
  const std::int64_t index = std::int64_t{d.Year} * 12 + (d.Month - 1) + months;
  // Valid indexes are 12 (January of year 1) to 119999 (December 9999). Example: 2024-01-31 plus 1
  // month gives index 24289, that is 2024 month 2; minus 1 from any January gives 24287, December
  // 2023.
  if (index < 12 || index >= std::int64_t{10000} * 12) throw ConvertError(TextMessage(TextText::InvalidDateEncode));
  const int year = static_cast<int>(index / 12);
  const int month = static_cast<int>(index % 12) + 1;
  // Clamping to the month's length means EncodeDate below always gets a valid date: 31 January
  // becomes 29 February 2024.
  const int day = std::min(d.Day, DaysInMonth(year, month));
  const DateTime date = EncodeDate(year, month, day);
  // The time of day is the unrounded distance from the whole part, truncated toward zero: -1.25
  // keeps 0.25, which is then composed with the new date's sign.
  const DateTime whole = value < 0 ? std::ceil(value) : std::floor(value);
  return ComposeDateTime(date, std::fabs(value - whole));
}

std::string DateToStr(DateTime value, const FormatSettings& fs) {
  return FormatDateTime(fs.ShortDateFormat, value, fs);
}

std::string TimeToStr(DateTime value, const FormatSettings& fs) { return FormatDateTime(fs.LongTimeFormat, value, fs); }

std::string DateTimeToStr(DateTime value, const FormatSettings& fs) { return FormatDateTime("c", value, fs); }

bool TryStrToDate(std::string_view text, const FormatSettings& fs, int currentYear, DateTime& out) {
  Scanner sc{text};
  DateTime value = 0;
  if (!ScanDate(sc, fs, currentYear, value)) return false;
  sc.Blanks();
  // Trailing blanks are allowed, nothing else; out is written only on success.
  if (!sc.AtEnd()) return false;
  out = value;
  return true;
}

DateTime StrToDate(std::string_view text, const FormatSettings& fs, int currentYear) {
  DateTime value = 0;
  if (!TryStrToDate(text, fs, currentYear, value)) throw ConvertError(TextMessage(TextText::NotADate, {text}));
  return value;
}

DateTime StrToDate(std::string_view text, const FormatSettings& fs) { return StrToDate(text, fs, CurrentYear()); }

bool TryStrToTime(std::string_view text, const FormatSettings& fs, DateTime& out) {
  Scanner sc{text};
  DateTime value = 0;
  if (!ScanTime(sc, fs, value) || !sc.AtEnd()) return false;
  out = value;
  return true;
}

DateTime StrToTime(std::string_view text, const FormatSettings& fs) {
  DateTime value = 0;
  if (!TryStrToTime(text, fs, value)) throw ConvertError(TextMessage(TextText::NotATime, {text}));
  return value;
}

bool TryStrToDateTime(std::string_view text, const FormatSettings& fs, int currentYear, DateTime& out) {
  Scanner sc{text};
  DateTime date = 0;
  DateTime time = 0;
  if (ScanDate(sc, fs, currentYear, date)) {
    sc.Blanks();
    // A date alone, or a date then a time with nothing after it; "25/12 10:30" takes the current
    // year.
    if (sc.AtEnd() || (ScanTime(sc, fs, time) && sc.AtEnd())) {
      out = ComposeDateTime(date, time);
      return true;
    }
  }
  // When the date route fails, the whole text is read again from its start as a time alone, so
  // "10:30" works whenever the date parse rejects it.
  return TryStrToTime(text, fs, out);
}

DateTime StrToDateTime(std::string_view text, const FormatSettings& fs, int currentYear) {
  DateTime value = 0;
  if (!TryStrToDateTime(text, fs, currentYear, value)) {
    throw ConvertError(TextMessage(TextText::NotADateTime, {text}));
  }
  return value;
}

DateTime StrToDateTime(std::string_view text, const FormatSettings& fs) {
  return StrToDateTime(text, fs, CurrentYear());
}

}  // namespace kavel::text
