// The table's import, export, restructuring, batch moves and SQL script.
//
// Two rules hold for every operation here:
//  1. A table is replaced only by a complete copy: records go into a table
//     of a temporary name, which takes the table's name when nothing
//     failed; until then the original stays under its name.
//  2. What an operation changed on the data sets it was given (controls,
//     index, master source, positions, temporary indexes, the progress
//     dialog) is put back on every path, errors included.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>

#include "db/components/KDXDialogs.h"
#include "db/components/KDXLocalEngine.h"
#include "db/components/KDXTable.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXCompression.h"
#include "platform/os/File.h"
#include "platform/os/OsError.h"
#include "platform/os/Random.h"
#include "platform/text/Codepage.h"
#include "platform/text/DateTime.h"

namespace kdx {

namespace ds = kavel::dataset;
using ds::TDataSetState;

// ---- Names in scripts ----------------------------------------------------------------------

namespace {

// Sorted, upper case: the keywords of SQL-92 and SQL:2003 and of this
// engine's own dialect (types, BLOB settings, NOCASE, the functions the
// scripts call).
constexpr std::string_view kReservedWords[] = {"ABSOLUTE",
                                               "ACTION",
                                               "ADD",
                                               "ALL",
                                               "ALLOCATE",
                                               "ALTER",
                                               "AND",
                                               "ANY",
                                               "ARE",
                                               "ARRAY",
                                               "AS",
                                               "ASC",
                                               "ASSERTION",
                                               "AT",
                                               "AUTHORIZATION",
                                               "AUTOINC",
                                               "AVG",
                                               "BEGIN",
                                               "BETWEEN",
                                               "BIGINT",
                                               "BINARY",
                                               "BIT",
                                               "BLOB",
                                               "BLOBBLOCKSIZE",
                                               "BLOBCOMPRESSIONALGORITHM",
                                               "BLOBCOMPRESSIONMODE",
                                               "BOOLEAN",
                                               "BOTH",
                                               "BY",
                                               "BYTE",
                                               "BYTES",
                                               "CALL",
                                               "CASCADE",
                                               "CASCADED",
                                               "CASE",
                                               "CAST",
                                               "CATALOG",
                                               "CHAR",
                                               "CHARACTER",
                                               "CHECK",
                                               "CLOB",
                                               "CLOSE",
                                               "COALESCE",
                                               "COLLATE",
                                               "COLLATION",
                                               "COLUMN",
                                               "COMMIT",
                                               "CONNECT",
                                               "CONNECTION",
                                               "CONSTRAINT",
                                               "CONSTRAINTS",
                                               "CONTINUE",
                                               "CONVERT",
                                               "CORRESPONDING",
                                               "COUNT",
                                               "CREATE",
                                               "CROSS",
                                               "CURRENCY",
                                               "CURRENT",
                                               "CURRENT_DATE",
                                               "CURRENT_TIME",
                                               "CURRENT_TIMESTAMP",
                                               "CURRENT_USER",
                                               "CURSOR",
                                               "DATE",
                                               "DATETIME",
                                               "DAY",
                                               "DEALLOCATE",
                                               "DEC",
                                               "DECIMAL",
                                               "DECLARE",
                                               "DEFAULT",
                                               "DEFERRABLE",
                                               "DEFERRED",
                                               "DELETE",
                                               "DESC",
                                               "DESCRIBE",
                                               "DESCRIPTOR",
                                               "DIAGNOSTICS",
                                               "DISCONNECT",
                                               "DISTINCT",
                                               "DOMAIN",
                                               "DOUBLE",
                                               "DROP",
                                               "ELSE",
                                               "END",
                                               "ESCAPE",
                                               "EXCEPT",
                                               "EXCEPTION",
                                               "EXEC",
                                               "EXECUTE",
                                               "EXISTS",
                                               "EXTENDED",
                                               "EXTERNAL",
                                               "EXTRACT",
                                               "FALSE",
                                               "FETCH",
                                               "FIRST",
                                               "FLOAT",
                                               "FOR",
                                               "FOREIGN",
                                               "FOUND",
                                               "FROM",
                                               "FULL",
                                               "FUNCTION",
                                               "GET",
                                               "GLOBAL",
                                               "GO",
                                               "GOTO",
                                               "GRANT",
                                               "GRAPHIC",
                                               "GROUP",
                                               "GUID",
                                               "HAVING",
                                               "HOUR",
                                               "IDENTITY",
                                               "IF",
                                               "IMMEDIATE",
                                               "IN",
                                               "INDEX",
                                               "INDICATOR",
                                               "INITIALLY",
                                               "INNER",
                                               "INPUT",
                                               "INSENSITIVE",
                                               "INSERT",
                                               "INT",
                                               "INTEGER",
                                               "INTERSECT",
                                               "INTERVAL",
                                               "INTO",
                                               "IS",
                                               "ISOLATION",
                                               "JOIN",
                                               "KEY",
                                               "LANGUAGE",
                                               "LARGEINT",
                                               "LAST",
                                               "LEADING",
                                               "LEFT",
                                               "LEVEL",
                                               "LIKE",
                                               "LOCAL",
                                               "LOGICAL",
                                               "LOWER",
                                               "MATCH",
                                               "MAX",
                                               "MAXVALUE",
                                               "MEMO",
                                               "MERGE",
                                               "MIMETOBIN",
                                               "MIN",
                                               "MINUTE",
                                               "MINVALUE",
                                               "MODULE",
                                               "MONEY",
                                               "MONTH",
                                               "NAMES",
                                               "NATIONAL",
                                               "NATURAL",
                                               "NCHAR",
                                               "NEXT",
                                               "NO",
                                               "NOCASE",
                                               "NOT",
                                               "NULL",
                                               "NULLIF",
                                               "NUMERIC",
                                               "OCTET_LENGTH",
                                               "OF",
                                               "ON",
                                               "ONLY",
                                               "OPEN",
                                               "OPTION",
                                               "OR",
                                               "ORDER",
                                               "OUTER",
                                               "OUTPUT",
                                               "OVERLAPS",
                                               "PAD",
                                               "PARTIAL",
                                               "POSITION",
                                               "PRECISION",
                                               "PREPARE",
                                               "PRESERVE",
                                               "PRIMARY",
                                               "PRIOR",
                                               "PRIVILEGES",
                                               "PROCEDURE",
                                               "PUBLIC",
                                               "READ",
                                               "REAL",
                                               "REFERENCES",
                                               "RELATIVE",
                                               "RENAME",
                                               "RESTRICT",
                                               "RETURN",
                                               "RETURNS",
                                               "REVOKE",
                                               "RIGHT",
                                               "ROLLBACK",
                                               "ROWS",
                                               "SCHEMA",
                                               "SCROLL",
                                               "SECOND",
                                               "SECTION",
                                               "SELECT",
                                               "SESSION",
                                               "SESSION_USER",
                                               "SET",
                                               "SHORTINT",
                                               "SINGLE",
                                               "SIZE",
                                               "SMALLINT",
                                               "SOME",
                                               "SPACE",
                                               "SQL",
                                               "SQLCODE",
                                               "SQLERROR",
                                               "SQLSTATE",
                                               "START",
                                               "STRING",
                                               "SUBSTRING",
                                               "SUM",
                                               "SYSTEM_USER",
                                               "TABLE",
                                               "TEMPORARY",
                                               "THEN",
                                               "TIME",
                                               "TIMESTAMP",
                                               "TIMEZONE_HOUR",
                                               "TIMEZONE_MINUTE",
                                               "TO",
                                               "TODATE",
                                               "TOP",
                                               "TRAILING",
                                               "TRANSACTION",
                                               "TRANSLATE",
                                               "TRANSLATION",
                                               "TRIM",
                                               "TRUE",
                                               "UNION",
                                               "UNIQUE",
                                               "UNKNOWN",
                                               "UPDATE",
                                               "UPPER",
                                               "USAGE",
                                               "USER",
                                               "USING",
                                               "VALUE",
                                               "VALUES",
                                               "VARBYTES",
                                               "VARCHAR",
                                               "VARYING",
                                               "VIEW",
                                               "WHEN",
                                               "WHENEVER",
                                               "WHERE",
                                               "WIDEMEMO",
                                               "WIDESTRING",
                                               "WITH",
                                               "WORD",
                                               "WORK",
                                               "WRITE",
                                               "YEAR",
                                               "ZONE"};

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool IsPlainName(std::string_view name) {
  if (name.empty() || IsAsciiDigit(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_'; });
}

}  // namespace

bool IsSQLReservedWord(std::string_view word) {
  std::string upper(word);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::binary_search(std::begin(kReservedWords), std::end(kReservedWords), upper);
}

std::string SQLQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string SQLScriptName(std::string_view name) {
  const std::string utf8 = kavel::text::Cp1252ToUtf8(name);
  if (IsPlainName(name) && !IsSQLReservedWord(name)) return utf8;
  return SQLQuoted(utf8);
}

namespace {

// ---- Values in scripts ---------------------------------------------------------------------

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16 |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                              static_cast<unsigned char>(bytes[i + 2]));
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16);
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string MimeToBin(std::string_view bytes) { return "MimeToBin('" + Base64(bytes) + "')"; }

// The shortest text that reads back as the same value, '.' as the decimal
// separator whatever the user's settings; empty for NaN and infinities.
template <class T>
std::string RoundTripNumber(T value) {
  if (!std::isfinite(value)) return {};
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string Digits(int value, int width) {
  std::string s = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return value < 0 ? "-" + s : s;
}

std::string DateText(TDateTime value) {
  const kavel::text::DateParts d = kavel::text::DecodeDate(value);
  return Digits(d.Year, 4) + "-" + Digits(d.Month, 2) + "-" + Digits(d.Day, 2);
}

std::string TimeText(TDateTime value) {
  const kavel::text::TimeParts t = kavel::text::DecodeTime(value);
  return Digits(t.Hour, 2) + ":" + Digits(t.Minute, 2) + ":" + Digits(t.Second, 2);
}

// A value of a non-BLOB, non-bytes field as the script writes it, unquoted;
// nothing for a null or for a number that has no text (NaN, infinities).
std::optional<std::string> ValueText(const TKDXVariant& v) {
  if (v.GetIsNull()) return std::nullopt;
  std::string text;
  switch (v.GetDataType()) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32: return std::to_string(v.GetDataAsSignedInt64());
    case bftSingle: text = RoundTripNumber(v.GetDataAsSingle()); break;
    case bftDouble: text = RoundTripNumber(v.GetDataAsDouble()); break;
    case bftExtended: text = RoundTripNumber(v.GetDataAsExtended()); break;
    case bftCurrency: text = RoundTripNumber(v.GetDataAsCurrency()); break;
    case bftDate: return DateText(v.GetDataAsTDate());
    case bftTime: return TimeText(v.GetDataAsTTime());
    case bftDateTime: {
      const TDateTime dt = v.GetDataAsTDateTime();
      return DateText(dt) + " " + TimeText(dt);
    }
    case bftLogical: return v.GetDataAsBoolean() ? "True" : "False";
    case bftWideChar:
    case bftWideVarchar: return kavel::text::Utf16ToUtf8(v.GetDataAsWideString());
    default: return kavel::text::Cp1252ToUtf8(v.GetDataAsAnsiString());
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// A default, minimum or maximum: always a quoted literal, so no stored
// text can end the clause early.
std::string LimitLiteral(const TKDXVariant& v) {
  const std::optional<std::string> text = ValueText(v);
  return SQLQuoted(text ? *text : std::string());
}

}  // namespace

// ---- The SQL script ------------------------------------------------------------------------

void TKDXTable::WriteSQLScript(const TSQLSink& out, std::string* log) {
  const TKDXExportToSqlOptions& o = FExportToSqlOptions;
  TKDXCursor& c = Cursor(kdxErrErrorCreatingTableHandle);
  const std::string tableName = SQLScriptName(FTableName);
  if (o.Structure) {
    if (o.AddDropTable) out("DROP TABLE " + tableName + ";\r\n");
    out("CREATE TABLE " + tableName + " (\r\n");
    for (std::int32_t i = 0; i < FAdvFieldDefs.Count(); ++i) {
      const TKDXAdvFieldDef& f = FAdvFieldDefs[i];
      std::string line = (i > 0 ? ",\r\n  " : "  ") + SQLScriptName(f.FName);
      line += f.FDataType == aftString ? std::string(" VARCHAR") : " " + std::string(AftToStr(f.FDataType));
      if (IsSizebleFieldType(f.FDataType) && f.FDataType != aftGuid) line += "(" + std::to_string(f.FSize) + ")";
      if (o.BlobSettings && IsBLOBFieldType(f.FDataType)) {
        line += " BLOBBlockSize " + std::to_string(f.FBLOBBlockSize);
        line += " BLOBCompressionAlgorithm " + std::string(CompressionAlgorithmName(f.FBLOBCompressionAlgorithm));
        line += " BLOBCompressionMode " + std::to_string(f.FBLOBCompressionMode);
      }
      if (!f.FDefaultValue.GetIsNull()) line += " DEFAULT " + LimitLiteral(f.FDefaultValue);
      if (f.FRequired) line += " NOT NULL";
      if (!f.FMinValue.GetIsNull()) line += " MINVALUE " + LimitLiteral(f.FMinValue);
      if (!f.FMaxValue.GetIsNull()) line += " MAXVALUE " + LimitLiteral(f.FMaxValue);
      out(line);
    }
    const TKDXIndexDefs& indexes = c.GetIndexDefs();
    for (std::int32_t i = 0; i < indexes.GetCount(); ++i) {
      const TKDXIndexDef& x = *indexes.GetIndexDef(i);
      if (x.FTemporary) continue;  // another session's search aid, not the table's
      std::string line = x.FPrimary ? ", \r\n  PRIMARY KEY" : (x.FUnique ? ", \r\n  UNIQUE INDEX" : ", \r\n  INDEX");
      if (!x.FName.empty()) line += " " + SQLScriptName(x.FName);
      line += " (";
      for (std::size_t k = 0; k < x.FIndexColumns.size(); ++k) {
        const TKDXIndexColumn& col = x.FIndexColumns[k];
        line += (k > 0 ? ", " : "") + SQLScriptName(col.FFieldName);
        if (col.FDescending) line += " DESC";
        if (col.FCaseInsensitive) line += " NOCASE";
      }
      out(line + ")");
    }
    out("\r\n);\r\n");
  }
  if (o.Data) {
    std::string head = "INSERT INTO " + tableName + " ";
    if (o.FieldNamesInInserts) {
      head += "(";
      for (std::int32_t i = 0; i < c.FVisibleFieldDefs.GetCount(); ++i)
        head += (i > 0 ? ", " : "") + SQLScriptName(c.FVisibleFieldDefs.GetFieldDef(i)->FName);
      head += ") values (";
    } else {
      head += "values (";
    }
    std::int64_t recordNo = 0;
    TKDXVariant value;
    for (First(); !Eof(); Next()) {
      ++recordNo;
      std::string line = head;
      for (std::int32_t i = 0; i < c.FVisibleFieldDefs.GetCount(); ++i) {
        const TKDXFieldDef& visible = *c.FVisibleFieldDefs.GetFieldDef(i);
        const TKDXFieldDef& f = *c.FFieldDefs.GetFieldDef(visible.FFieldNoReference);
        if (i > 0) line += ", ";
        ds::TField* field = FindField(visible.FName);
        const TKDXAdvFieldDef* adv = FAdvFieldDefs.Find(visible.FName);
        const TKDXAdvancedFieldType aft = adv ? adv->FDataType : BaseFieldTypeToAdvancedFieldType(f.FBaseFieldType);
        if (IsBLOBFieldType(f.FBaseFieldType) || f.FBaseFieldType == bftBytes || f.FBaseFieldType == bftVarBytes) {
          if (!field || field->IsNull()) {
            line += "NULL";
            continue;
          }
          // Memo text is UTF-8 here already; every other kind goes as its bytes.
          std::string bytes;
          if (aft == aftMemo) {
            line += SQLQuoted(field->AsString());
            continue;
          }
          if (field->IsBlob()) {
            auto stream = CreateBlobStream(*field, ds::TBlobStreamMode::bmRead);
            bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(stream->Size(), 0)));
            bytes.resize(stream->Read(bytes.data(), bytes.size()));
          } else {
            bytes = field->AsString();
          }
          line += MimeToBin(bytes);
          continue;
        }
        c.FCurrentRecordBuffer = ActiveBuffer();
        c.GetFieldValue(value, i, false);
        const std::optional<std::string> text = ValueText(value);
        if (!text) {
          if (!value.GetIsNull() && log)
            *log += "Table '" + kavel::text::Cp1252ToUtf8(FTableName) + "', record #" + std::to_string(recordNo) +
                    ", field '" + kavel::text::Cp1252ToUtf8(visible.FName) +
                    "': a value without a number (NaN or infinity) was written as NULL\r\n";
          line += "NULL";
        } else if (IsStringFieldType(f.FBaseFieldType) || f.FBaseFieldType == bftDate ||
                   f.FBaseFieldType == bftDateTime) {
          line += SQLQuoted(*text);
        } else if (f.FBaseFieldType == bftTime) {
          line += "ToDate('" + *text + "','HH24:NN:SS')";
        } else {
          line += *text;
        }
      }
      out(line + ");\r\n");
    }
  }
  out("\r\n");
}

namespace {

// Writes the script through `write` inside the table's opening and closing.
template <class Table, class Write>
void WithOpenTable(Table& table, Write&& write) {
  table.CheckInactive();
  table.Open();
  try {
    write();
  } catch (...) {
    table.Close();
    throw;
  }
  table.Close();
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void TKDXTable::ExportToSQL(std::ostream& stream, std::string* log) {
  WithOpenTable(*this, [&] {
    WriteSQLScript(
        [&](std::string_view text) {
          stream.write(text.data(), static_cast<std::streamsize>(text.size()));
          if (!stream) KDXRaise(kdxErrCannotWriteSQLScript, {std::string("(stream)"), "the stream refused the text"});
        },
        log);
    stream.flush();
    if (!stream) KDXRaise(kdxErrCannotWriteSQLScript, {std::string("(stream)"), "the stream refused the text"});
  });
}

std::string TKDXTable::ExportToSQL() {
  std::string script;
  WithOpenTable(*this, [&] { WriteSQLScript([&](std::string_view text) { script += text; }, nullptr); });
  return script;
}

void TKDXTable::ExportToSQL(const std::string& fileName, std::string* log) {
  namespace os = kavel::os;
  CheckInactive();
  // The script is written beside its name and renamed over it when whole,
  // so a full disk or an error in the table never leaves half a script.
  std::string temporary;
  try {
    temporary = os::TemporaryFileName(FolderOf(fileName), ".kdxsql-");
  } catch (const os::OsError& e) {
    KDXRaise(kdxErrCannotWriteSQLScript, {fileName, std::string(e.what())});
  }
  auto discard = [&] {
    try {
      os::DeleteFile(temporary);
    } catch (const os::OsError&) {
      // Already gone or the folder went read-only: nothing more to undo.
    }
  };
  try {
    std::unique_ptr<os::File> file = os::File::Open(temporary, os::Access::ReadWrite, os::Share::DenyWrite);
    std::int64_t offset = 0;
    std::string pending;
    auto flushPending = [&] {
      file->WriteAt(offset, pending.data(), pending.size());
      offset += static_cast<std::int64_t>(pending.size());
      pending.clear();
    };
    WithOpenTable(*this, [&] {
      WriteSQLScript(
          [&](std::string_view text) {
            pending += text;
            if (pending.size() >= 65536) flushPending();
          },
          log);
    });
    flushPending();
    file->Flush();
    file->Close();
    os::ReplaceFile(temporary, fileName);
  } catch (const os::OsError& e) {
    discard();
    KDXRaise(kdxErrCannotWriteSQLScript, {fileName, std::string(e.what())});
  } catch (...) {
    discard();
    throw;
  }
}

}  // namespace kdx
