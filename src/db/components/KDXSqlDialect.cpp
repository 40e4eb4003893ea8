#include "db/components/KDXSqlDialect.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "db/components/KDXComponentErrors.h"
#include "db/core/KDXCrc32.h"
#include "db/core/KDXCurrencyText.h"
#include "db/core/KDXBytes.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXVariant.h"
#include "platform/text/Codepage.h"
#include "platform/text/DateTime.h"

namespace kdx {

bool SqlDialectFromName(std::string_view name, TKDXSqlDialect& dialect) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "kdx") dialect = sdKdx;
  else if (lower == "sqlite") dialect = sdSQLite;
  else if (lower == "postgresql") dialect = sdPostgreSQL;
  else return false;
  return true;
}

std::string_view SqlDialectTitle(TKDXSqlDialect dialect) {
  switch (dialect) {
    case sdSQLite: return "SQLite";
    case sdPostgreSQL: return "PostgreSQL";
    default: return "Kavel";
  }
}

std::string SqlScriptBegin(TKDXSqlDialect dialect) {
  // A server configured otherwise would read the script's text differently:
  // as another encoding, or with backslashes as escapes. The notices of
  // DROP TABLE IF EXISTS on a new database are no news.
  if (dialect == sdPostgreSQL)
    return "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n"
           "SET client_min_messages = warning;\nBEGIN;\n";
  if (dialect == sdSQLite) return "BEGIN;\n";
  return {};
}

std::string SqlScriptEnd(TKDXSqlDialect dialect) { return dialect == sdKdx ? std::string() : "COMMIT;\n"; }

namespace {

// PostgreSQL keeps 63 bytes of a name and drops the rest with a mere notice,
// so two long names could become one.
constexpr std::size_t kPostgresNameBytes = 63;

struct Column {
  std::int32_t FieldNo = 0;  // in the cursor's FFieldDefs
  const TKDXFieldDef* Def = nullptr;
  const TKDXAdvFieldDef* Adv = nullptr;
  std::string Name;          // UTF-8
  bool Identity = false;     // the server numbers new records after the script's
  bool IdentityKey = false;  // SQLite: the table's INTEGER PRIMARY KEY
  std::optional<std::int64_t> Highest;
};

template <class T>
std::string Shortest(T value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

std::string Digits(unsigned value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*u", width, value);
  return buffer;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

std::string Quoted(std::string_view text, char quote) {
  std::string out(1, quote);
  for (const char c : text) {
    out += c;
    if (c == quote) out += quote;
  }
  return out + quote;
}

bool HasUnpairedSurrogate(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// Integer fields by stored width: the range a narrower engine type allows
// inside the server's wider one.
struct IntegerRange {
  std::int64_t Min, Max;
};
std::optional<IntegerRange> RangeOf(TKDXBaseFieldType t) {
  switch (t) {
    case bftSignedInt8: return IntegerRange{INT8_MIN, INT8_MAX};
    case bftSignedInt16: return IntegerRange{INT16_MIN, INT16_MAX};
    case bftSignedInt32: return IntegerRange{INT32_MIN, INT32_MAX};
    case bftUnsignedInt8: return IntegerRange{0, UINT8_MAX};
    case bftUnsignedInt16: return IntegerRange{0, UINT16_MAX};
    case bftUnsignedInt32: return IntegerRange{0, UINT32_MAX};
    default: return std::nullopt;
  }
}

bool IsIntegerType(TKDXBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }

class TDialectScript {
 public:
  TDialectScript(const std::string& tableName, TKDXCursor& cursor, const TKDXAdvFieldDefs& fields,
                 const TKDXExportToSqlOptions& options, const std::function<void(std::string_view)>& out,
                 std::string* log)
      : FTableName(kavel::text::Cp1252ToUtf8(tableName)),
        FCursor(cursor),
        FOptions(options),
        FPostgres(options.Dialect == sdPostgreSQL),
        FOut(out),
        FLog(log) {
    for (std::int32_t i = 0; i < cursor.FVisibleFieldDefs.GetCount(); ++i) {
      Column col;
      col.FieldNo = cursor.FVisibleFieldDefs.GetFieldDef(i)->FFieldNoReference;
      col.Def = cursor.FFieldDefs.GetFieldDef(col.FieldNo);
      col.Adv = fields.Find(col.Def->FName);
      col.Name = kavel::text::Cp1252ToUtf8(col.Def->FName);
      col.Identity = IsAutoincFieldType(col.Def->FAdvancedFieldType);
      FColumns.push_back(std::move(col));
    }
    const TKDXIndexDefs& indexes = cursor.GetIndexDefs();
    for (std::int32_t i = 0; i < indexes.GetCount(); ++i) {
      const TKDXIndexDef* x = indexes.GetIndexDef(i);
      if (x->FTemporary) continue;  // another session's search aid, not the table's
      if (x->FPrimary && !FPrimary) FPrimary = x;
      else FIndexes.push_back(x);
    }
    // SQLite numbers only a column that is the table's INTEGER PRIMARY KEY
    // (and only an ascending one is that key); it then continues after the
    // highest value by itself.
    if (!FPostgres) {
      for (Column& col : FColumns) {
        col.IdentityKey = col.Identity && FPrimary && FPrimary->FIndexColumns.size() == 1 &&
                          !FPrimary->FIndexColumns[0].FDescending &&
                          SameName(FPrimary->FIndexColumns[0].FFieldName, col.Def->FName);
        col.Identity = col.IdentityKey;
      }
    }
  }

  void Write(const TKDXSqlRecordSource& records) {
    const std::string table = Name(FTableName);
    if (FOptions.Transaction) FOut(SqlScriptBegin(FOptions.Dialect));
    if (FOptions.Structure) WriteCreateTable(table);
    if (FOptions.Data) {
      WriteRecords(table, records);
      if (FOptions.Structure && FPostgres) {
        // A column whose type has no value after the highest key has no
        // next one to start from: the engine would refuse a new record too.
        for (const Column& col : FColumns)
          if (col.Identity && col.Highest && *col.Highest < IdentityLimit(*col.Def))
            FOut("ALTER TABLE " + table + " ALTER COLUMN " + Name(col.Name) + " RESTART WITH " +
                 std::to_string(*col.Highest + 1) + ";\n");
      }
    }
    if (FOptions.Structure) WriteIndexes(table);
    if (FOptions.Transaction) FOut(SqlScriptEnd(FOptions.Dialect));
  }

 private:
  // The largest value of the server's integer type for an identity column.
  static std::int64_t IdentityLimit(const TKDXFieldDef& f) {
    switch (f.FBaseFieldType) {
      case bftSignedInt8:
      case bftSignedInt16:
      case bftUnsignedInt8: return INT16_MAX;
      case bftSignedInt32:
      case bftUnsignedInt16: return INT32_MAX;
      default: return INT64_MAX;
    }
  }

  // A name as the dialect quotes it: always, so that the server keeps its
  // case and no name can be a keyword.
  std::string Name(const std::string& utf8) const {
    if (FPostgres && utf8.size() > kPostgresNameBytes)
      KDXRaise(kdxErrCannotWriteSQLName, {FTableName, SqlDialectTitle(FOptions.Dialect), utf8,
                                          KDXComponentMessage(KDXComponentText::NameTooLongForPostgres)});
    return Quoted(utf8, '"');
  }

  // Index names are the database's, not the table's, in both servers: the
  // table's name in front keeps two tables' "PK" apart.
  std::string IndexName(const TKDXIndexDef& x, std::size_t number) const {
    std::string name = FTableName + "_" + (x.FName.empty() ? "index" + std::to_string(number)
                                                            : kavel::text::Cp1252ToUtf8(x.FName));
    if (FPostgres && name.size() > kPostgresNameBytes) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "_%08x", KDXCRC32(name.data(), name.size()));
      std::size_t cut = kPostgresNameBytes - 9;
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
      name = name.substr(0, cut) + suffix;
    }
    return Name(name);
  }

  std::string ColumnType(const Column& col) const {
    const TKDXFieldDef& f = *col.Def;
    const std::string size = "(" + std::to_string(f.FFieldSize) + ")";
    switch (f.FBaseFieldType) {
      case bftChar:
      case bftVarchar:
      case bftWideChar:
      case bftWideVarchar: return FPostgres ? "varchar" + size : "TEXT";
      case bftSignedInt8:
      case bftSignedInt16:
      case bftUnsignedInt8: return FPostgres ? "smallint" : "INTEGER";
      case bftSignedInt32:
      case bftUnsignedInt16: return FPostgres ? "integer" : "INTEGER";
      case bftSignedInt64:
      case bftUnsignedInt32: return FPostgres ? "bigint" : "INTEGER";
      case bftSingle: return FPostgres ? "real" : "REAL";
      case bftDouble:
      case bftExtended: return FPostgres ? "double precision" : "REAL";
      case bftCurrency: return FPostgres ? "numeric(19,4)" : "NUMERIC";
      case bftLogical: return FPostgres ? "boolean" : "BOOLEAN";
      case bftDate: return FPostgres ? "date" : "DATE";
      case bftTime: return FPostgres ? "time(3)" : "TIME";
      case bftDateTime: return FPostgres ? "timestamp(3)" : "TIMESTAMP";
      case bftClob:
      case bftWideClob: return FPostgres ? "text" : "TEXT";
      case bftBytes:
      case bftVarBytes:
      case bftBlob: return FPostgres ? "bytea" : "BLOB";
      default: break;
    }
    KDXRaise(kdxErrCannotKeepSQLValue,
             {FTableName, SqlDialectTitle(FOptions.Dialect), col.Name, KDXComponentMessage(KDXComponentText::ItsType),
              KDXComponentMessage(KDXComponentText::NoCounterpart, {AftToStr(f.FAdvancedFieldType)})});
  }

  void WriteCreateTable(const std::string& table) {
    if (FOptions.AddDropTable) FOut("DROP TABLE IF EXISTS " + table + ";\n");
    std::string text = "CREATE TABLE " + table + " (";
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
      Column& col = FColumns[i];
      const TKDXFieldDef& f = *col.Def;
      text += (i > 0 ? ",\n  " : "\n  ") + Name(col.Name) + " " + ColumnType(col);
      if (col.IdentityKey) {
        text += " PRIMARY KEY AUTOINCREMENT";
      } else if (col.Identity) {
        text += " GENERATED BY DEFAULT AS IDENTITY";
      }
      if (col.Adv && col.Adv->FRequired && !col.IdentityKey) text += " NOT NULL";
      if (col.Adv && !col.Adv->FDefaultValue.GetIsNull() && !col.Identity) {
        if (const std::optional<std::string> value = DefaultLiteral(col)) text += " DEFAULT " + *value;
      }
      // The engine's narrower integers keep their range in the server's
      // wider ones.
      const std::optional<IntegerRange> range = RangeOf(f.FBaseFieldType);
      const bool serverNarrowEnough = FPostgres && (f.FBaseFieldType == bftSignedInt16 ||
                                                    f.FBaseFieldType == bftSignedInt32);
      if (range && !serverNarrowEnough && !col.IdentityKey)
        text += " CHECK (" + Name(col.Name) + " BETWEEN " + std::to_string(range->Min) + " AND " +
                std::to_string(range->Max) + ")";
    }
    const bool keyInline =
        std::any_of(FColumns.begin(), FColumns.end(), [](const Column& col) { return col.IdentityKey; });
    if (FPrimary && !keyInline) {
      // Order and case do not make a key: the server's key is the plain
      // one, never stricter than the engine's.
      text += ",\n  PRIMARY KEY (";
      for (std::size_t k = 0; k < FPrimary->FIndexColumns.size(); ++k)
        text += (k > 0 ? ", " : "") + Name(kavel::text::Cp1252ToUtf8(FPrimary->FIndexColumns[k].FFieldName));
      text += ")";
    }
    FOut(text + "\n);\n");
    for (const Column& col : FColumns) {
      if (!IsAutoincFieldType(col.Def->FAdvancedFieldType) || col.Identity) continue;
      // A line end in the name would end the comment and let the rest be read as SQL.
      std::string name = Name(col.Name);
      std::replace_if(name.begin(), name.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
      FOut("-- SQLite numbers only a table's single INTEGER PRIMARY KEY: " + name +
           " keeps its values but new records must bring their own.\n");
    }
  }

  void WriteIndexes(const std::string& table) {
    for (std::size_t i = 0; i < FIndexes.size(); ++i) {
      const TKDXIndexDef& x = *FIndexes[i];
      std::string text = std::string(x.FUnique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + IndexName(x, i + 1) +
                         " ON " + table + " (";
      for (std::size_t k = 0; k < x.FIndexColumns.size(); ++k) {
        const TKDXIndexColumn& ic = x.FIndexColumns[k];
        const std::string name = Name(kavel::text::Cp1252ToUtf8(ic.FFieldName));
        const TKDXFieldDef* f = FCursor.FFieldDefs.GetFieldDefByName(ic.FFieldName);
        const bool text8 = f && IsStringFieldType(f->FBaseFieldType);
        std::string column = name;
        // Case folding makes a unique index weaker, never stricter, than
        // the engine's comparison that ignores case.
        if (ic.FCaseInsensitive && text8) column = FPostgres ? "lower(" + name + ")" : name + " COLLATE NOCASE";
        if (ic.FDescending) column += " DESC";
        text += (k > 0 ? ", " : "") + column;
      }
      FOut(text + ");\n");
    }
  }

  void WriteRecords(const std::string& table, const TKDXSqlRecordSource& records) {
    std::string head = "INSERT INTO " + table + " (";
    for (std::size_t i = 0; i < FColumns.size(); ++i) head += (i > 0 ? ", " : "") + Name(FColumns[i].Name);
    head += ") VALUES\n";
    std::string statement;
    std::int64_t recordNo = 0;
    while (const std::uint8_t* record = records.NextRecord()) {
      ++recordNo;
      std::string row = "(";
      std::size_t largest = 0, largestAt = 0;
      for (std::size_t i = 0; i < FColumns.size(); ++i) {
        Column& col = FColumns[i];
        const std::string value = Literal(col, record, recordNo, records);
        if (value.size() > largest) largest = value.size(), largestAt = i;
        row += (i > 0 ? ", " : "") + value;
      }
      row += ")";
      if (head.size() + row.size() + 2 > FOptions.MaxStatementBytes)
        Refuse(FColumns[largestAt], recordNo,
               KDXComponentMessage(KDXComponentText::InsertTooLong, {std::to_string(head.size() + row.size() + 2),
                                                                     std::to_string(FOptions.MaxStatementBytes)}));
      if (!statement.empty() && statement.size() + row.size() + 3 > FOptions.StatementBytes) {
        FOut(statement + ";\n");
        statement.clear();
      }
      statement += statement.empty() ? head + row : ",\n" + row;
    }
    if (!statement.empty()) FOut(statement + ";\n");
  }

  std::string Where(std::int64_t recordNo) const {
    return recordNo > 0 ? "record #" + std::to_string(recordNo) : std::string("its default value");
  }

  [[noreturn]] void Refuse(const Column& col, std::int64_t recordNo, const std::string& why) const {
    KDXRaise(kdxErrCannotKeepSQLValue,
             {FTableName, SqlDialectTitle(FOptions.Dialect), col.Name, Where(recordNo), why});
  }

  // A value the server cannot hold: refused, or, when the options allow
  // it, the nearest one is written and the log says so.
  void Inexact(const Column& col, std::int64_t recordNo, const std::string& why) const {
    if (!FOptions.Inexact) Refuse(col, recordNo, KDXComponentMessage(KDXComponentText::NearestOnlyWhenAsked, {why}));
    if (FLog)
      *FLog += "Table '" + FTableName + "', field '" + col.Name + "', " + Where(recordNo) + ": " + why +
               "; the nearest value was written\r\n";
  }

  std::string TextLiteral(const std::string& utf8) const {
    if (FPostgres || utf8.find('\r') == std::string::npos) return Quoted(utf8, '\'');
    // The sqlite3 shell drops a CR that ends a line of its input, inside a
    // literal too: a CR goes outside the quotes.
    std::string out;
    std::size_t from = 0;
    for (std::size_t cr = utf8.find('\r'); cr != std::string::npos; cr = utf8.find('\r', from)) {
      out += Quoted(utf8.substr(from, cr - from), '\'') + " || char(13) || ";
      from = cr + 1;
    }
    return out + Quoted(utf8.substr(from), '\'');
  }

  std::string BytesLiteral(std::string_view bytes) const {
    return FPostgres ? "'\\x" + Hex(bytes) + "'" : "X'" + Hex(bytes) + "'";
  }

  // Text that the server's text type cannot hold: a NUL character, or in
  // wide text half a surrogate pair.
  std::string CheckedText(const Column& col, std::int64_t recordNo, std::u16string text) const {
    if (text.find(u'\0') != std::u16string::npos) {
      Inexact(col, recordNo, "the text holds a NUL character, which " + std::string(SqlDialectTitle(FOptions.Dialect)) +
                                 " text cannot");
      std::erase(text, u'\0');
    }
    if (HasUnpairedSurrogate(text))
      Inexact(col, recordNo, "the wide text holds half a surrogate pair, which UTF-8 cannot carry");
    return TextLiteral(kavel::text::Utf16ToUtf8(text));
  }

  std::string FloatLiteral(const Column& col, std::int64_t recordNo, double v, const std::string& finite) const {
    if (v == 0 && std::signbit(v)) {
      // PostgreSQL reads a bare -0 as a numeric, which has no sign for
      // zero; quoted, the float type reads it itself.
      if (FPostgres) return "'-0'";
      Inexact(col, recordNo, "SQLite keeps no negative zero");
      return "0";
    }
    if (std::isfinite(v)) return finite;
    if (FPostgres) return std::isnan(v) ? "'NaN'" : (v > 0 ? "'Infinity'" : "'-Infinity'");
    if (!std::isnan(v)) return v > 0 ? "9e999" : "-9e999";  // SQLite reads a literal beyond range as infinity
    Inexact(col, recordNo, "SQLite has no NaN");
    return "NULL";
  }

  std::string DateText(const Column& col, std::int64_t recordNo, std::int32_t day) const {
    constexpr std::int32_t kFirstDay = 1, kLastDay = 3652059;  // 0001-01-01 .. 9999-12-31
    if (day < kFirstDay || day > kLastDay)
      Refuse(col, recordNo, KDXComponentMessage(KDXComponentText::DayNumberNoDate, {std::to_string(day)}));
    const kavel::text::DateParts d = kavel::text::DecodeDate(KDXDateToDate(day));
    return Digits(static_cast<unsigned>(d.Year), 4) + "-" + Digits(static_cast<unsigned>(d.Month), 2) + "-" +
           Digits(static_cast<unsigned>(d.Day), 2);
  }

  std::string TimeText(const Column& col, std::int64_t recordNo, std::uint32_t ms) const {
    if (ms >= kMSecsPerDay)
      Refuse(col, recordNo, KDXComponentMessage(KDXComponentText::NoTimeOfDay, {std::to_string(ms)}));
    return Digits(ms / 3600000, 2) + ":" + Digits(ms / 60000 % 60, 2) + ":" + Digits(ms / 1000 % 60, 2) + "." +
           Digits(ms % 1000, 3);
  }

  // The literal of one value of a record (or of a default when recordNo is
  // 0), from its stored form.
  std::string Literal(Column& col, const std::uint8_t* record, std::int64_t recordNo,
                      const TKDXSqlRecordSource& records) {
    const TKDXFieldDef& f = *col.Def;
    if (CheckNullFlag(static_cast<std::uint32_t>(col.FieldNo), record)) return "NULL";
    if (IsBLOBFieldType(f.FBaseFieldType) || f.FBaseFieldType == bftVarBytes)
      return BlobLiteral(col, recordNo, records.ReadBlob(col.FieldNo));
    return StoredLiteral(col, record + f.FMemoryOffset, recordNo);
  }

  std::string StoredLiteral(Column& col, const std::uint8_t* p, std::int64_t recordNo) {
    const TKDXFieldDef& f = *col.Def;
    const TKDXBaseFieldType t = f.FBaseFieldType;
    if (IsIntegerType(t)) {
      TKDXVariant v;
      v.SetData(p, f.FMemoryDataSize, true, t);
      const std::int64_t n = v.GetDataAsSignedInt64();
      if (col.Identity && recordNo > 0) col.Highest = std::max(col.Highest.value_or(n), n);
      return std::to_string(n);
    }
    switch (t) {
      case bftChar:
      case bftVarchar: {
        const auto* s = reinterpret_cast<const char*>(p);
        const auto n = static_cast<std::size_t>(std::find(s, s + f.FFieldSize, '\0') - s);
        return TextLiteral(kavel::text::Cp1252ToUtf8({s, n}));
      }
      case bftWideChar:
      case bftWideVarchar: {
        std::u16string w;
        for (std::int32_t i = 0; i < f.FFieldSize; ++i) {
          const char16_t c = static_cast<char16_t>(LoadU16(p + 2 * i));
          if (c == 0) break;
          w += c;
        }
        return CheckedText(col, recordNo, std::move(w));
      }
      case bftSingle: {
        const float v = LoadSingle(p);
        return FloatLiteral(col, recordNo, v, Shortest(v));
      }
      case bftDouble: {
        const double v = LoadDouble(p);
        return FloatLiteral(col, recordNo, v, Shortest(v));
      }
      case bftExtended: {
        const long double v = LoadExtended(p);
        const auto d = static_cast<double>(v);
        if (std::isfinite(v) && static_cast<long double>(d) != v)
          Inexact(col, recordNo, "the EXTENDED value " + Shortest(v) + " is no double, the widest float the server has");
        return FloatLiteral(col, recordNo, d, Shortest(d));
      }
      case bftCurrency: {
        const double v = LoadDouble(p);
        if (const std::optional<std::string> decimal = CurrencyDecimalText(v)) return *decimal;
        // SQLite keeps the engine's double itself; numeric(19,4) keeps
        // exactly the decimals with four places.
        if (!FPostgres) return FloatLiteral(col, recordNo, v, Shortest(v));
        Inexact(col, recordNo, "the CURRENCY value " + Shortest(v) + " has no exact form with four decimal places");
        return std::isfinite(v) && std::fabs(v) < 1e15 ? Shortest(v) : "NULL";
      }
      case bftLogical: {
        const bool v = LoadU16(p) != 0;
        return FPostgres ? (v ? "TRUE" : "FALSE") : (v ? "1" : "0");
      }
      case bftDate: return "'" + DateText(col, recordNo, LoadI32(p)) + "'";
      case bftTime: return "'" + TimeText(col, recordNo, LoadU32(p)) + "'";
      case bftDateTime: {
        const TKDXDateTime v = LoadKDXDateTime(p);
        return "'" + DateText(col, recordNo, static_cast<std::int32_t>(v.Date)) + " " +
               TimeText(col, recordNo, v.Time) + "'";
      }
      case bftBytes: return BytesLiteral({reinterpret_cast<const char*>(p), static_cast<std::size_t>(f.FFieldSize)});
      default: break;
    }
    ColumnType(col);  // raises for a type no script can keep
    Refuse(col, recordNo, KDXComponentMessage(KDXComponentText::TypeHasNoLiteral));
  }

  std::string BlobLiteral(const Column& col, std::int64_t recordNo, const std::string& bytes) const {
    const TKDXBaseFieldType t = col.Def->FBaseFieldType;
    if (t == bftClob) return CheckedText(col, recordNo, kavel::text::Cp1252ToUtf16(bytes));
    if (t == bftWideClob) {
      if (bytes.size() % 2 != 0) Refuse(col, recordNo, KDXComponentMessage(KDXComponentText::OddWideMemo));
      std::u16string w(bytes.size() / 2, u'\0');
      for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<char16_t>(LoadU16(bytes.data() + 2 * i));
      return CheckedText(col, recordNo, std::move(w));
    }
    // Checked before the text is made: the hexadecimal of a huge BLOB
    // would take twice its size in memory only to be refused.
    if (bytes.size() * 2 + 5 > FOptions.MaxStatementBytes)
      Refuse(col, recordNo,
             KDXComponentMessage(KDXComponentText::BytesTooLong,
                                 {std::to_string(bytes.size()), std::to_string(FOptions.MaxStatementBytes)}));
    return BytesLiteral(bytes);
  }

  // A field's default as a literal, through the field's stored form like
  // every value; nothing for a BLOB field, which the engine gives none.
  std::optional<std::string> DefaultLiteral(Column& col) {
    const TKDXFieldDef& f = *col.Def;
    if (IsBLOBFieldType(f.FBaseFieldType) || f.FBaseFieldType == bftVarBytes) return std::nullopt;
    TKDXVariant v;
    v.Assign(col.Adv->FDefaultValue);
    v.Cast(f.FBaseFieldType);
    std::vector<std::uint8_t> stored(f.FMemoryDataSize, 0);
    std::copy_n(static_cast<const std::uint8_t*>(v.GetData()), std::min<std::size_t>(v.GetDataSize(), stored.size()),
                stored.begin());
    return StoredLiteral(col, stored.data(), 0);
  }

  std::string FTableName;  // UTF-8
  const TKDXCursor& FCursor;
  const TKDXExportToSqlOptions& FOptions;
  const bool FPostgres;
  const std::function<void(std::string_view)>& FOut;
  std::string* FLog;
  std::vector<Column> FColumns;
  const TKDXIndexDef* FPrimary = nullptr;
  std::vector<const TKDXIndexDef*> FIndexes;
};

}  // namespace

void WriteDialectSQLScript(const std::string& tableName, TKDXCursor& cursor, const TKDXAdvFieldDefs& fields,
                           const TKDXExportToSqlOptions& options, const TKDXSqlRecordSource& records,
                           const std::function<void(std::string_view)>& out, std::string* log) {
  TDialectScript(tableName, cursor, fields, options, out, log).Write(records);
}

}  // namespace kdx
