#pragma once
// The user's number, date and time formats as one value.
//
// Nothing in the program reads a global locale: every conversion that
// depends on these formats takes a FormatSettings argument. A default-
// constructed value holds the Spanish (Mexico) settings the program was
// written for. Texts are 8-bit Windows-1252 strings, like every 8-bit string
// of the program (the Spanish day names "mié" and "sáb" hold byte 0xE9/0xE1).
//
// Date-time formats use Delphi's format letters, case-insensitive:
//   d dd          day without / with leading zero
//   ddd dddd      short / long day name
//   ddddd dddddd  the whole ShortDateFormat / LongDateFormat
//   m mm          month without / with leading zero; but minutes when the
//                 last letter token before it was h or hh ("HH:mm:ss")
//   mmm mmmm      short / long month name
//   yy yyyy       two-digit / four-digit year (1..3 y are yy, 4+ are yyyy)
//   h hh          hour without / with leading zero (12-hour when an am/pm
//                 token follows later in the format)
//   n nn          minutes;   s ss  seconds;   z zzz  milliseconds
//   am/pm a/p     "am"/"pm" or "a"/"p" in the letter case written;
//   ampm          TimeAMString / TimePMString
//   t tt          the whole ShortTimeFormat / LongTimeFormat
//   c             ShortDateFormat, then " " and LongTimeFormat unless the
//                 time of day is exactly midnight
//   /  :          DateSeparator / TimeSeparator
//   "..." '...'   literal text; any other character is copied as it is.
#include <array>
#include <string>

namespace kavel::text {

struct FormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "dd/MM/yyyy";
  std::string LongDateFormat = "dddd, d' de 'MMMM' de 'yyyy";
  std::string ShortTimeFormat = "HH:mm";
  std::string LongTimeFormat = "HH:mm:ss";
  std::string TimeAMString = "a.m.";
  std::string TimePMString = "p.m.";
  std::array<std::string, 12> ShortMonthNames = {"ene", "feb", "mar", "abr", "may", "jun",
                                                 "jul", "ago", "sep", "oct", "nov", "dic"};
  std::array<std::string, 12> LongMonthNames = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                                "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
  // Sunday first, as Delphi's DayOfWeek numbers them (1 = Sunday).
  std::array<std::string, 7> ShortDayNames = {"dom",
                                              "lun",
                                              "mar",
                                              "mi\xE9",
                                              "jue",
                                              "vie",
                                              "s\xE1"
                                              "b"};
  std::array<std::string, 7> LongDayNames = {"domingo",
                                             "lunes",
                                             "martes",
                                             "mi\xE9rcoles",
                                             "jueves",
                                             "viernes",
                                             "s\xE1"
                                             "bado"};
  // Two-digit years typed by the user fall in the 100 years that start
  // this many years before the current year (Delphi's rule); 0 puts them
  // in the current century.
  int TwoDigitYearCenturyWindow = 50;
};

// The Spanish (Mexico) defaults, spelled out for readers of call sites.
inline FormatSettings SpanishMexicoFormatSettings() { return FormatSettings{}; }

}  // namespace kavel::text
