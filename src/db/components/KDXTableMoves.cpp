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

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>

#include "db/components/KDXDialogs.h"
#include "db/components/KDXFileReplace.h"
#include "db/components/KDXLocalEngine.h"
#include "db/components/KDXSessions.h"
#include "db/components/KDXSqlDialect.h"
#include "db/components/KDXTable.h"
#include "db/components/KDXComponentErrors.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXCompression.h"
#include "db/core/KDXDetailTexts.h"
#include "platform/os/AtomicReplace.h"
#include "platform/os/OsError.h"
#include "platform/text/Codepage.h"
#include "platform/text/DateTime.h"

namespace kdx {

namespace ds = kavel::dataset;
using ds::TDataSetState;

// ---- Names in scripts ----------------------------------------------------------------------

namespace {

// Sorted, upper case: the keywords of SQL-92 and SQL:2003 and of this
// engine's own dialect (every type name, the BLOB settings, NOCASE, the
// functions the scripts call).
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
                                               "AUTOINCBYTE",
                                               "AUTOINCCARDINAL",
                                               "AUTOINCINTEGER",
                                               "AUTOINCLARGEINT",
                                               "AUTOINCSHORTINT",
                                               "AUTOINCSMALLINT",
                                               "AUTOINCWORD",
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
                                               "CARDINAL",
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
                                               "FIXEDCHAR",
                                               "FIXEDWIDECHAR",
                                               "FLOAT",
                                               "FOR",
                                               "FOREIGN",
                                               "FORMATTEDMEMO",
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
                                               "INT64",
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
                                               "SIGNEDINT16",
                                               "SIGNEDINT32",
                                               "SIGNEDINT64",
                                               "SIGNEDINT8",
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
                                               "UNSIGNEDINT16",
                                               "UNSIGNEDINT32",
                                               "UNSIGNEDINT8",
                                               "UPDATE",
                                               "UPPER",
                                               "USAGE",
                                               "USER",
                                               "USING",
                                               "VALUE",
                                               "VALUES",
                                               "VARBYTES",
                                               "VARCHAR",
                                               "VARCHAR2",
                                               "VARYING",
                                               "VIEW",
                                               "WHEN",
                                               "WHENEVER",
                                               "WHERE",
                                               "WIDECHAR",
                                               "WIDECLOB",
                                               "WIDEMEMO",
                                               "WIDESTRING",
                                               "WIDEVARCHAR",
                                               "WITH",
                                               "WORD",
                                               "WORK",
                                               "WRITE",
                                               "YEAR",
                                               "ZONE"};

// Only the ASCII letters count, so a name holding any byte above 127 (an accented Windows-1252
// letter, say) is never plain and is always written quoted.
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A plain name is non-empty, does not start with a digit and holds only ASCII letters, digits and
// underscores: "Order_2" passes, "2nd" and "First Name" do not.
bool IsPlainName(std::string_view name) {
  if (name.empty() || IsAsciiDigit(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_'; });
}

}  // namespace

// Only ASCII letters are upper-cased before the lookup. std::binary_search relies on
// kReservedWords staying sorted by byte value in upper case; a word added out of order would
// silently stop being found, and its neighbours with it.
bool IsSQLReservedWord(std::string_view word) {
  std::string upper(word);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // Example: "order" becomes "ORDER" and is found; "Name" becomes "NAME", which is not in the list
  // (only "NAMES" is), so it is not reserved.
  return std::binary_search(std::begin(kReservedWords), std::end(kReservedWords), upper);
}

// Each single quote inside the text is doubled and the whole is wrapped in single quotes: O'Brien
// gives 'O''Brien', an empty text gives ''.
std::string SQLQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Plainness and reserved-ness are tested on the Windows-1252 name, but the UTF-8 form is what gets
// written. A plain name is pure ASCII, so converting it changes nothing; any other name, or a
// reserved word such as "Order", is written quoted as 'Order'.
std::string SQLScriptName(std::string_view name) {
  const std::string utf8 = kavel::text::Cp1252ToUtf8(name);
  if (IsPlainName(name) && !IsSQLReservedWord(name)) return utf8;
  return SQLQuoted(utf8);
}

namespace {

// ---- Values in scripts ---------------------------------------------------------------------

std::string Base64(std::string_view bytes) {
  // Standard Base64 alphabet with '=' padding; the reserve is four characters per started group of
  // three bytes, e.g. 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of three bytes forms a 24-bit number that is cut into four 6-bit indices,
  // taken at shifts 18, 12, 6 and 0.
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16 |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                              static_cast<unsigned char>(bytes[i + 2]));
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
  }
  // One or two bytes may be left over. One byte gives two characters and "==", two bytes give
  // three characters and "=". Example: the single byte 'M' (0x4D) gives the indices 19 and 16, so
  // the output is "TQ==".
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

// The Base64 alphabet holds no quote, so the encoded text can sit inside the quotes without any
// escaping.
std::string MimeToBin(std::string_view bytes) { return "MimeToBin('" + Base64(bytes) + "')"; }

// The buffer is sized from the stream's reported size, a negative size counting as zero. It is
// then trimmed to the count Read actually returned, so a short read yields fewer bytes rather than
// trailing zeros.
std::string ReadBlobBytes(TKDXTable& table, ds::TField& field) {
  auto stream = table.CreateBlobStream(field, ds::TBlobStreamMode::bmRead);
  std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(stream->Size(), 0)), '\0');
  bytes.resize(stream->Read(bytes.data(), bytes.size()));
  return bytes;
}

// The shortest text that reads back as the same value, '.' as the decimal
// separator whatever the user's settings; empty for NaN and infinities.
template <class T>
std::string RoundTripNumber(T value) {
  // std::to_chars without a precision writes the shortest text that parses back to the same value,
  // and it ignores the locale. For example, 0.1 gives "0.1" and 1e300 gives "1e+300".
  if (!std::isfinite(value)) return {};
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The magnitude is zero-padded to the width and the sign goes in front of the padding: Digits(7,
// 2) gives "07", Digits(-5, 4) gives "-0005"; a value longer than the width is left as it is.
std::string Digits(int value, int width) {
  std::string s = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return value < 0 ? "-" + s : s;
}

// Written as year, month and day joined by '-', with the year padded to four digits and the month
// and day to two, so the text sorts the same way as the date.
std::string DateText(TDateTime value) {
  const kavel::text::DateParts d = kavel::text::DecodeDate(value);
  return Digits(d.Year, 4) + "-" + Digits(d.Month, 2) + "-" + Digits(d.Day, 2);
}

// Hours, minutes and seconds, each padded to two digits; any fraction of a second is dropped.
std::string TimeText(TDateTime value) {
  const kavel::text::TimeParts t = kavel::text::DecodeTime(value);
  return Digits(t.Hour, 2) + ":" + Digits(t.Minute, 2) + ":" + Digits(t.Second, 2);
}

// A value of a non-BLOB, non-bytes field as the script writes it, unquoted;
// nothing for a null or for a number that has no text (NaN, infinities).
std::optional<std::string> ValueText(const TKDXVariant& v) {
  // A null yields no text at all, so the caller writes NULL rather than an empty literal.
  if (v.GetIsNull()) return std::nullopt;
  std::string text;
  switch (v.GetDataType()) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    // Every listed integer type, the unsigned 32-bit one included, fits in a signed 64-bit integer
    // and is written in plain decimal.
    case bftUnsignedInt32: return std::to_string(v.GetDataAsSignedInt64());
    // The four floating kinds break out of the switch rather than returning; only they can produce
    // empty text, and that empty text is tested below.
    case bftSingle: text = RoundTripNumber(v.GetDataAsSingle()); break;
    case bftDouble: text = RoundTripNumber(v.GetDataAsDouble()); break;
    case bftExtended: text = RoundTripNumber(v.GetDataAsExtended()); break;
    case bftCurrency: text = RoundTripNumber(v.GetDataAsCurrency()); break;
    // A date-and-time value gives the date text, a space and the time text.
    case bftDate: return DateText(v.GetDataAsTDate());
    case bftTime: return TimeText(v.GetDataAsTTime());
    case bftDateTime: {
      const TDateTime dt = v.GetDataAsTDateTime();
      return DateText(dt) + " " + TimeText(dt);
    }
    // Logical values are written as the words True and False, not as 1 and 0.
    case bftLogical: return v.GetDataAsBoolean() ? "True" : "False";
    case bftWideChar:
    // Wide strings are converted from UTF-16; every other kind is read as its ANSI text and
    // converted from Windows-1252, so the script is UTF-8 throughout.
    case bftWideVarchar: return kavel::text::Utf16ToUtf8(v.GetDataAsWideString());
    default: return kavel::text::Cp1252ToUtf8(v.GetDataAsAnsiString());
  }
  // Reached only by the floating kinds, where empty text means the value was NaN or an infinity.
  if (text.empty()) return std::nullopt;
  return text;
}

// A default, minimum or maximum: always a quoted literal, so no stored
// text can end the clause early.
std::string LimitLiteral(const TKDXVariant& v) {
  // A null limit, or a number with no text, becomes '' rather than nothing. Numbers are quoted as
  // well, so a minimum of 1.5 is written '1.5'.
  const std::optional<std::string> text = ValueText(v);
  return SQLQuoted(text ? *text : std::string());
}

}  // namespace

// ---- The SQL script ------------------------------------------------------------------------

void TKDXTable::WriteSQLScript(const TSQLSink& out, std::string* log) {
  // The options come from FExportToSqlOptions, set on the table; the function itself takes only
  // the sink and the optional log.
  const TKDXExportToSqlOptions& o = FExportToSqlOptions;
  TKDXCursor& c = Cursor(kdxErrErrorCreatingTableHandle);
  // Any dialect other than the engine's own is handed to WriteDialectSQLScript, which pulls each
  // record and each BLOB through the two callbacks built here.
  if (o.Dialect != sdKdx) {
    bool started = false;
    TKDXSqlRecordSource records;
    // The first call moves to First and every later call moves to Next; nullptr at Eof ends the
    // stream. Setting the cursor's current record buffer makes the writer's field reads see the
    // record the table stands on.
    records.NextRecord = [&]() -> const std::uint8_t* {
      if (started) {
        Next();
      } else {
        First();
        started = true;
      }
      if (Eof()) return nullptr;
      c.FCurrentRecordBuffer = ActiveBuffer();
      return ActiveBuffer();
    };
    // The writer asks by engine field number, and the field is looked up by name among the
    // framework fields. A BLOB is read through a blob stream; any other field, such as a bytes
    // field, is read as its string.
    records.ReadBlob = [&](std::int32_t fieldNo) {
      ds::TField* field = FindField(c.FFieldDefs.GetFieldDef(fieldNo)->FName);
      if (!field) KDXRaise(kdxErrCannotFindField, {c.FFieldDefs.GetFieldDef(fieldNo)->FName});
      return field->IsBlob() ? ReadBlobBytes(*this, *field) : field->AsString();
    };
    WriteDialectSQLScript(FTableName, c, FAdvFieldDefs, o, records, out, log);
    return;
  }
  const std::string tableName = SQLScriptName(FTableName);
  if (o.Structure) {
    // DROP TABLE comes before CREATE TABLE, so replaying the script replaces an existing table of
    // that name.
    if (o.AddDropTable) out("DROP TABLE " + tableName + ";\r\n");
    out("CREATE TABLE " + tableName + " (\r\n");
    for (std::int32_t i = 0; i < FAdvFieldDefs.Count(); ++i) {
      const TKDXAdvFieldDef& f = FAdvFieldDefs[i];
      // A column after the first starts with ",\r\n", so the list never ends in a stray comma; the
      // index lines below continue the same list the same way.
      std::string line = (i > 0 ? ",\r\n  " : "  ") + SQLScriptName(f.FName);
      // A string field is written as VARCHAR; every other type uses the name AftToStr gives it.
      line += f.FDataType == aftString ? std::string(" VARCHAR") : " " + std::string(AftToStr(f.FDataType));
      // A GUID is sizeable but is written without a size; other sizeable types get their size in
      // parentheses, e.g. VARCHAR(40).
      if (IsSizebleFieldType(f.FDataType) && f.FDataType != aftGuid) line += "(" + std::to_string(f.FSize) + ")";
      // BLOB block size, compression algorithm and compression mode are written only when
      // BlobSettings is on and the field is a BLOB type.
      if (o.BlobSettings && IsBLOBFieldType(f.FDataType)) {
        line += " BLOBBlockSize " + std::to_string(f.FBLOBBlockSize);
        line += " BLOBCompressionAlgorithm " + std::string(CompressionAlgorithmName(f.FBLOBCompressionAlgorithm));
        line += " BLOBCompressionMode " + std::to_string(f.FBLOBCompressionMode);
      }
      // The clauses follow a fixed order: DEFAULT, NOT NULL, MINVALUE, MAXVALUE. Each limit
      // appears only when it is not null.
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
      // Each index is written as PRIMARY KEY, UNIQUE INDEX or INDEX inside the CREATE TABLE list,
      // after the last column.
      std::string line = x.FPrimary ? ", \r\n  PRIMARY KEY" : (x.FUnique ? ", \r\n  UNIQUE INDEX" : ", \r\n  INDEX");
      // An unnamed index, which is how a primary key may be stored, is written without a name.
      if (!x.FName.empty()) line += " " + SQLScriptName(x.FName);
      line += " (";
      // The columns keep the index's own order, and each one carries its DESC and NOCASE flags.
      for (std::size_t k = 0; k < x.FIndexColumns.size(); ++k) {
        const TKDXIndexColumn& col = x.FIndexColumns[k];
        line += (k > 0 ? ", " : "") + SQLScriptName(col.FFieldName);
        if (col.FDescending) line += " DESC";
        if (col.FCaseInsensitive) line += " NOCASE";
      }
      out(line + ")");
    }
    // This parenthesis closes the list whether or not any index line was written.
    out("\r\n);\r\n");
  }
  if (o.Data) {
    // The head of the INSERT statement is built once and reused for every record.
    std::string head = "INSERT INTO " + tableName + " ";
    if (o.FieldNamesInInserts) {
      head += "(";
      // The column list follows the visible field definitions, the same order in which the values
      // are written below, so names and values line up.
      for (std::int32_t i = 0; i < c.FVisibleFieldDefs.GetCount(); ++i)
        head += (i > 0 ? ", " : "") + SQLScriptName(c.FVisibleFieldDefs.GetFieldDef(i)->FName);
      head += ") values (";
    } else {
      head += "values (";
    }
    // A 1-based record count, used only to point at a record in the log.
    std::int64_t recordNo = 0;
    TKDXVariant value;
    // Records are written in the table's current index order, starting from First; the table is
    // left at Eof when this is done.
    for (First(); !Eof(); Next()) {
      ++recordNo;
      std::string line = head;
      for (std::int32_t i = 0; i < c.FVisibleFieldDefs.GetCount(); ++i) {
        const TKDXFieldDef& visible = *c.FVisibleFieldDefs.GetFieldDef(i);
        // The visible definition points through FFieldNoReference at the stored definition, and
        // the base type is taken from the stored one.
        const TKDXFieldDef& f = *c.FFieldDefs.GetFieldDef(visible.FFieldNoReference);
        if (i > 0) line += ", ";
        ds::TField* field = FindField(visible.FName);
        const TKDXAdvFieldDef* adv = FAdvFieldDefs.Find(visible.FName);
        // When no advanced definition has the name, the type is derived from the base type. It is
        // used here only to tell memo fields apart from other BLOBs.
        const TKDXAdvancedFieldType aft = adv ? adv->FDataType : BaseFieldTypeToAdvancedFieldType(f.FBaseFieldType);
        // BLOB, bytes and varbytes fields never go through ValueText; a missing framework field or
        // a null value is written as NULL.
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
          // A BLOB is read through a blob stream and a fixed bytes field through its string; both
          // are written as MimeToBin with Base64, so binary bytes never appear raw in the script.
          if (field->IsBlob()) {
            bytes = ReadBlobBytes(*this, *field);
          } else {
            bytes = field->AsString();
          }
          line += MimeToBin(bytes);
          continue;
        }
        // GetFieldValue reads from the cursor's current record buffer, so that buffer must point
        // at the active record before index i is read.
        c.FCurrentRecordBuffer = ActiveBuffer();
        c.GetFieldValue(value, i, false);
        const std::optional<std::string> text = ValueText(value);
        // No text means either a null, which is written silently, or a NaN or infinity. The second
        // case is also reported in the log when a log was given.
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
          // Numbers and logical values are written bare.
          line += *text;
        }
      }
      out(line + ");\r\n");
    }
  }
  // A blank line follows the last statement, whichever parts of the script were written.
  out("\r\n");
}

namespace {

// Writes the script through `write` inside the table's opening and closing.
template <class Table, class Write>
void WithOpenTable(Table& table, Write&& write) {
  // The table must be closed on entry. It is opened for the writing and closed again on both the
  // normal and the error path, and any error is rethrown unchanged.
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

}  // namespace

// Every chunk is written straight to the stream. Once the stream is in a failed state the export
// stops with kdxErrCannotWriteSQLScript, and its details name the stream rather than a file.
void TKDXTable::ExportToSQL(std::ostream& stream, std::string* log) {
  WithOpenTable(*this, [&] {
    WriteSQLScript(
        [&](std::string_view text) {
          stream.write(text.data(), static_cast<std::streamsize>(text.size()));
          if (!stream)
            KDXRaise(kdxErrCannotWriteSQLScript,
                     {KDXDetailText(KDXDetail::StreamName), KDXDetailText(KDXDetail::StreamRefusedText)});
        },
        log);
    // The final flush is checked as well, so a failure that shows only when buffered data is
    // written out is still reported.
    stream.flush();
    if (!stream)
      KDXRaise(kdxErrCannotWriteSQLScript,
               {KDXDetailText(KDXDetail::StreamName), KDXDetailText(KDXDetail::StreamRefusedText)});
  });
}

// Builds the whole script in memory. No log is kept, so a NaN or infinity is written as NULL
// without any note.
std::string TKDXTable::ExportToSQL() {
  std::string script;
  WithOpenTable(*this, [&] { WriteSQLScript([&](std::string_view text) { script += text; }, nullptr); });
  return script;
}

namespace {

// An output stream's buffer over a file of an Env, written from its start.
// A failed write is kept for the caller: the stream itself only goes bad.
class TEnvFileBuf final : public std::streambuf {
 public:
  // The 64 KiB vector is the put area. Writes go to the file at offset FWritten, which grows only
  // by what was actually written.
  explicit TEnvFileBuf(kavel::os::EnvFile& file) : FFile(file), FBuffer(64 * 1024) {
    setp(FBuffer.data(), FBuffer.data() + FBuffer.size());
  }
  // Rethrows the first write error, if any.
  void Check() const {
    // Rethrows the saved exception with its original type and message, which is an OsError.
    if (FError) std::rethrow_exception(FError);
  }

 protected:
  // Called when the put area is full. The buffer is drained first, then the pending character goes
  // into the emptied area; returning eof on failure makes the ostream set its bad bit.
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  // Called by flush; it reports failure as -1, the value streambuf expects.
  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool Drain() {
    // Once an error has been kept, every later drain fails without writing. The file therefore
    // never holds bytes written after the first failure.
    if (FError) return false;
    const auto count = static_cast<std::size_t>(pptr() - pbase());
    try {
      // Only an OsError is caught and kept; any other exception passes through the stream buffer
      // unchanged.
      if (count > 0) FFile.WriteAt(FWritten, pbase(), count);
    } catch (const kavel::os::OsError&) {
      FError = std::current_exception();
      return false;
    }
    FWritten += static_cast<std::int64_t>(count);
    // The put pointer is reset, so the whole buffer is free again for the next bytes.
    setp(FBuffer.data(), FBuffer.data() + FBuffer.size());
    return true;
  }

  kavel::os::EnvFile& FFile;
  std::vector<char> FBuffer;
  std::int64_t FWritten = 0;
  std::exception_ptr FError;
};

}  // namespace

void WriteScriptFile(const std::string& fileName, const std::function<void(std::ostream&)>& write,
                     kavel::os::Env& env) {
  namespace os = kavel::os;
  // Written beside its name and renamed over it when whole, so a full disk
  // or an error half way never leaves half a script (nor spoils an old one).
  try {
    os::AtomicReplace(env, fileName, [&](os::EnvFile& file) {
      TEnvFileBuf buffer(file);
      std::ostream out(&buffer);
      try {
        // The writer may raise EKDXException, for instance kdxErrCannotWriteSQLScript once the
        // stream has gone bad. Check then rethrows the underlying OsError in its place, so that
        // error takes the OsError branch below and keeps the operating system's message.
        write(out);
        out.flush();
      } catch (const EKDXException&) {
        buffer.Check();  // the file's own error says more than the stream's
        throw;
      }
      // After a write that raised nothing, a kept OsError still surfaces here, and a stream that
      // is bad without any kept error becomes an EIO OsError.
      buffer.Check();
      if (!out) throw os::OsError(EIO, "write", fileName);
      return true;
    });
  } catch (const os::OsError& e) {
    // Every OsError, whether from the replace itself or from the writing, is reported as
    // kdxErrCannotWriteSQLScript with the file name and the operating system's message.
    KDXRaise(kdxErrCannotWriteSQLScript, {fileName, std::string(e.what())});
  } catch (const EKDXException& e) {
    // The stream says only that it failed; the file is what the user knows.
    if (e.NativeError() != kdxErrCannotWriteSQLScript) throw;
    KDXRaise(kdxErrCannotWriteSQLScript, {fileName, KDXComponentMessage(KDXComponentText::TextNotWritten)});
  }
}

void TKDXTable::ExportToSQL(const std::string& fileName, std::string* log) {
  // Checked before the file is touched, so an open table fails without creating or replacing
  // anything.
  CheckInactive();
  // The script goes to the file system of the table's database.
  TKDXDatabase* database = Database();
  // When the component has no database object of its own, the database is looked up by session and
  // database name. If none is found, EnvOr is given nullptr.
  if (database == nullptr)
    if (TKDXSession* session = Sessions().FindSession(FSessionName)) database = session->FindDatabase(FDatabaseName);
  WriteScriptFile(fileName, [&](std::ostream& out) { ExportToSQL(out, log); }, EnvOr(database ? database->Env() : nullptr));
}

}  // namespace kdx

namespace kdx {

// ---- Temporary names -----------------------------------------------------------------------

std::string GetTemporaryName(const std::string& prefix) { return prefix + KDXNewGuidText(); }

// ---- Progress ------------------------------------------------------------------------------

// The Before, progress and After events of one operation, with the
// progress dialog standing in for those not assigned. The dialog is closed
// and After called on every path.
class TKDXTable::TMoveProgress {
 public:
  // Only references to the three events are kept, so the event objects must outlive this object;
  // the callers pass the table's own event members.
  TMoveProgress(TKDXTable& table, const TDataSetNotifyEvent& before, const TKDXMoveProgressEvent& progress,
                const TDataSetNotifyEvent& after, const char* caption)
      : FTable(table), FBefore(before), FProgress(progress), FAfter(after), FCaption(caption) {}
  ~TMoveProgress() {
    try {
      End();
    } catch (...) {
      // Only reached while an error is on its way out; that error is the one to report.
    }
  }
  TMoveProgress(const TMoveProgress&) = delete;
  TMoveProgress& operator=(const TMoveProgress&) = delete;

  // A Before handler takes the place of the dialog entirely. A dialog is shown only when there is
  // no handler and the database is not silent, and CreateProgressDialog may return none.
  void Begin() {
    FBegun = true;
    if (FBefore) {
      FBefore(FTable);
    } else if (!Silent()) {
      FDialog = KDXEngineDialogs().CreateProgressDialog();
      if (FDialog) {
        FDialog->Show(FCaption);
        FDialog->SetProgress(0);
      }
    }
  }
  // False when the user or the handler asked to stop.
  bool Report(std::int32_t percentDone) {
    bool continueWork = true;
    if (FProgress) {
      FProgress(FTable, percentDone, continueWork);
    } else if (FDialog) {
      FDialog->SetProgress(percentDone);
      continueWork = !FDialog->Terminated();
    }
    return continueWork;
  }
  // Adapts Report to the copy routines' event type. It captures this, so the event must not be
  // called after this object is gone.
  TKDXCopyProgressEvent Event() {
    return [this](TKDXDataSet&, std::int32_t percentDone, bool& continueWork) { continueWork = Report(percentDone); };
  }
  void End() {
    // Does nothing before Begin, and nothing on a second call. FEnded is set first, so the
    // destructor never repeats an End that already ran or threw.
    if (!FBegun || FEnded) return;
    FEnded = true;
    // The dialog is moved out before it is closed, so FDialog is empty afterwards and Report no
    // longer reaches it.
    if (std::unique_ptr<TKDXProgressDialog> dialog = std::move(FDialog)) dialog->Close();
    if (FAfter) FAfter(FTable);
  }

 private:
  // The table may be closed meanwhile (an import fills another table); its
  // database component is then found by name.
  bool Silent() const {
    // A temporary table never shows a dialog; otherwise the database's silent mode decides, and a
    // database that cannot be found counts as not silent.
    if (FTable.FTemporary) return true;
    TKDXDatabase* database = FTable.Database();
    if (!database)
      if (TKDXSession* session = Sessions().FindSession(FTable.FSessionName))
        database = session->FindDatabase(FTable.FDatabaseName);
    return database && database->SilentMode();
  }

  TKDXTable& FTable;
  const TDataSetNotifyEvent& FBefore;
  const TKDXMoveProgressEvent& FProgress;
  const TDataSetNotifyEvent& FAfter;
  const char* FCaption;
  std::unique_ptr<TKDXProgressDialog> FDialog;
  bool FBegun = false;
  bool FEnded = false;
};

namespace {

// position * 100 / total, to the nearest integer, halves to even.
std::int32_t PercentOf(std::int64_t position, std::int64_t total) {
  // A zero or negative total gives 100. The position is clamped to 0..total and std::nearbyint
  // rounds halves to even under the default rounding mode: 1 of 3 gives 33, 1 of 8 (12.5) gives
  // 12, and 3 of 8 (37.5) gives 38.
  if (total <= 0) return 100;
  return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(std::clamp<std::int64_t>(position, 0, total)) *
                                                  100.0 / static_cast<double>(total)));
}

// Only dsEdit and dsInsert count as a pending edit that a move would overrun.
bool Editing(const ds::TDataSet& d) {
  return d.State() == TDataSetState::dsEdit || d.State() == TDataSetState::dsInsert;
}

}  // namespace

// ---- Batch moves ---------------------------------------------------------------------------

// One BatchMove: the state it changed on both data sets, put back by
// Restore on every path, and the merge itself.
class TKDXTable::TBatchMover {
 public:
  // FSrcTable is non-null only when the source is itself a TKDXTable; the key searches on the
  // source and its index handling depend on that.
  TBatchMover(TKDXTable& destination, ds::TDataSet& source, TKDXBatchMoveType moveType, std::string& log)
      : FDst(destination), FSrc(source), FSrcTable(dynamic_cast<TKDXTable*>(&source)), FMoveType(moveType), FLog(log) {}

  bool Run(const std::string& identifyingIndexName) {
    // These checks come before Save, so a refused move changes nothing on either data set.
    if (&FSrc == &FDst) FDst.Error(KDXComponentMessage(KDXComponentText::BatchMoveIntoItself));
    if (Editing(FSrc))
      KDXRaise(kdxErrPendingEditInMove, {KDXComponentMessage(KDXComponentText::BatchMove), FSrc.Name()});
    if (Editing(FDst))
      KDXRaise(kdxErrPendingEditInMove, {KDXComponentMessage(KDXComponentText::BatchMove), FDst.Name()});
    // Restore runs on both paths. On success a Restore error propagates; on failure it is
    // swallowed so that the move's own error is the one rethrown.
    try {
      Save();
      const bool result = Move(identifyingIndexName);
      Restore();
      return result;
    } catch (...) {
      try {
        Restore();
      } catch (...) {
        // The move's own error is the one to report.
      }
      throw;
    }
  }

 private:
  void Save() {
    // Each flag is set right after its DisableControls, so Restore re-enables exactly the data
    // sets that were disabled, even if a later step throws.
    FDst.DisableControls();
    FDstControls = true;
    FSrc.DisableControls();
    FSrcControls = true;
    FSrcWasActive = FSrc.Active();
    FDstWasActive = FDst.Active();
    // A bookmark is taken only for an active, non-empty data set; an empty bookmark later means
    // "do not reposition".
    if (FSrcWasActive && !FSrc.IsEmpty()) FSrcBookmark = FSrc.GetBookmark();
    if (FDstWasActive && !FDst.IsEmpty()) FDstBookmark = FDst.GetBookmark();
    FDstIndex = FDst.FIndexName;
    FDstFieldsIndex = FDst.FFieldsIndex;
    // The master source and the index are cleared, so the destination's searches and iteration see
    // every record rather than a detail range.
    FDstMaster = FDst.MasterSource();
    FDst.SetMasterSource(nullptr);
    FDst.SetIndex({}, false);
    // FSaved is set before the source is opened, so a failing Open still gets the destination's
    // state put back.
    FSaved = true;
    if (FSrcTable) {
      FSrcIndex = FSrcTable->FIndexName;
      FSrcFieldsIndex = FSrcTable->FFieldsIndex;
    }
    FSrc.Open();
  }

  void Restore() {
    if (FSaved) {
      FSaved = false;
      // A created index is dropped before the user's index is restored, since the created one may
      // be the current index. Positions are restored only after the index is.
      DropCreatedIndex(FSrcTable, FSrcCreatedIndex);
      if (FSrcTable && FSrcTable->Active()) FSrcTable->SetIndex(FSrcIndex, FSrcFieldsIndex);
      if (FSrcWasActive && !FSrcBookmark.empty() && FSrc.Active() && FSrc.BookmarkValid(FSrcBookmark))
        FSrc.GotoBookmark(FSrcBookmark);
      // A data set that was closed on entry is closed again; one that was open is left on its old
      // record when that bookmark is still valid.
      if (!FSrcWasActive) FSrc.Close();
      DropCreatedIndex(&FDst, FDstCreatedIndex);
      if (FDst.Active()) FDst.SetIndex(FDstIndex, FDstFieldsIndex);
      FDst.SetMasterSource(FDstMaster);
      if (FDstWasActive && !FDstBookmark.empty() && FDst.Active() && FDst.BookmarkValid(FDstBookmark))
        FDst.GotoBookmark(FDstBookmark);
      if (!FDstWasActive) FDst.Close();
    }
    // Controls are re-enabled last and independently of FSaved, matching the flags set in Save.
    if (FSrcControls) {
      FSrcControls = false;
      FSrc.EnableControls();
    }
    if (FDstControls) {
      FDstControls = false;
      FDst.EnableControls();
    }
  }

  // A search index made for this move goes again; inside a transaction it
  // cannot be dropped and lives on as the session's temporary index.
  static void DropCreatedIndex(TKDXTable* table, std::string& name) {
    // The name is moved out and cleared first, so a second call, for instance from Restore after a
    // failure, never tries the same index again.
    if (!table || name.empty()) return;
    const std::string index = std::move(name);
    name.clear();
    if (table->Database() && table->Database()->InTransaction()) return;
    // When the index to drop is the current one, the table is first switched to its default order.
    if (table->Active() && table->FIndexName == index && !table->FFieldsIndex) table->SetIndex({}, false);
    table->DeleteIndex(index);
  }

  bool Move(const std::string& identifyingIndexName) {
    std::unique_ptr<TKDXTable> copy;
    TKDXTable* target = &FDst;
    // Whether the destination exists is decided before it is closed, because Exists is asked of
    // the closed table.
    const bool exists = FDst.Active() || FDst.Exists();
    // bmtCopy always builds a fresh table from the source's structure under a COPY_ name. The
    // other move types create the destination only when it does not exist and otherwise merge into
    // it as it is.
    if (FMoveType == bmtCopy) {
      // The copy is made under a temporary name and replaces the table
      // only when every record arrived.
      FDst.Close();
      copy = FDst.NewSibling(GetTemporaryName("COPY_" + FDst.FTableName + "_"));
      TakeStructure(*copy);
      copy->CreateTable();
      target = copy.get();
    } else if (!exists) {
      FDst.Close();
      TakeStructure(FDst);
      FDst.CreateTable();
    }
    bool complete = false;
    try {
      target->Open();
      // If opening or merging fails, the copy is dropped and the original table is left as it was.
      complete = Merge(*target, identifyingIndexName);
    } catch (...) {
      if (copy) DropCopy(*copy);
      throw;
    }
    if (copy) {
      if (complete) {
        copy->Close();
        // The complete copy takes the table's name; the old bookmark points into records that are
        // gone, so it is discarded.
        FDst.ReplaceTableBy(*copy);
        FDstBookmark.clear();
      } else {
        DropCopy(*copy);
      }
      // The destination is reopened whether or not the copy replaced it, since it was closed
      // before the copy was made.
      FDst.Open();
    }
    return complete;
  }

  // A copy that cannot be dropped stays under its temporary name; dropping it never raises.
  static void DropCopy(TKDXTable& copy) {
    try {
      copy.DeleteTable();
    } catch (...) {
      // Left under its temporary name; the move's outcome is reported all the same.
    }
  }

  // The source's framework definitions, for a table created by the move.
  void TakeStructure(TKDXTable& table) {
    // All four definition lists are cleared first, so nothing from the table's earlier definitions
    // survives into the created table.
    table.FAdvFieldDefs.Clear();
    table.FAdvIndexDefs.Clear();
    table.FieldDefs().Clear();
    table.IndexDefs().Clear();
    // A source of this engine brings its own field types: the framework's
    // would turn an EXTENDED into a DOUBLE (and lose digits), a CHAR into a
    // STRING, a BYTE into a WORD.
    if (auto* engineSource = dynamic_cast<TKDXDataSet*>(&FSrc)) {
      table.FAdvFieldDefs.Assign(engineSource->AdvFieldDefs());
      // A TKDXTable source gives its restructure index definitions, any other engine data set its
      // advanced index definitions.
      table.FAdvIndexDefs.Assign(FSrcTable ? FSrcTable->RestructureIndexDefs() : engineSource->AdvIndexDefs());
      return;
    }
    // For any other kind of data set, only names, types, sizes and required flags are carried
    // over.
    for (int i = 0; i < FSrc.FieldDefs().Count(); ++i) {
      const ds::TFieldDef& d = FSrc.FieldDefs()[i];
      table.FieldDefs().Add(d.Name, d.DataType, d.Size, d.Required);
    }
    if (FSrcTable)
      table.FAdvIndexDefs.Assign(FSrcTable->RestructureIndexDefs());
    else
      AdvIndexDefsFromIndexDefs(FSrc.IndexDefs(), table.FAdvIndexDefs);
  }

  // The fields of `table` that identify a record, selecting the index that
  // orders by them.
  std::vector<std::string> SelectIdentifyingIndex(TKDXTable& table, const std::string& indexName) {
    const TKDXIndexDefs& indexes = table.FHandle->GetIndexDefs();
    const TKDXIndexDef* chosen = nullptr;
    // A named index must exist, or kdxErrIndexNotFound2 is raised. Without a name, the first
    // primary index is used.
    if (!indexName.empty()) {
      chosen = indexes.GetIndexDefByName(indexName);
      if (!chosen) KDXRaise(kdxErrIndexNotFound2, {indexName});
    } else {
      for (std::int32_t i = 0; i < indexes.GetCount() && !chosen; ++i)
        if (indexes.GetIndexDef(i)->FPrimary) chosen = indexes.GetIndexDef(i);
    }
    std::vector<std::string> names;
    if (chosen) {
      for (const TKDXIndexColumn& c : chosen->FIndexColumns) names.push_back(c.FFieldName);
      // The chosen index becomes the target's current index, so FindEqualRecord searches over its
      // columns.
      table.SetIndex(chosen->FName, false);
      return names;
    }
    // Every field both have, BLOB and memo fields aside: their values are
    // not kept in keys and do not identify a record.
    std::string list;
    // With no usable index, the identifying fields are every data field present in both data sets,
    // BLOBs excepted. For example, a source with ID, Name and a BLOB Photo over a target holding
    // ID and Name gives the field list "ID;Name".
    for (int i = 0; i < FSrc.Fields().Count(); ++i) {
      const ds::TField& f = FSrc.Fields()[i];
      const ds::TField* mine = table.FindField(f.FieldName());
      if (f.FieldKind() != ds::TFieldKind::fkData || f.IsBlob() || !mine || mine->IsBlob()) continue;
      names.push_back(mine->FieldName());
      list += (list.empty() ? "" : ";") + mine->FieldName();
    }
    // A target with no field in common raises kdxErrCannotIdentifyEqualRecords rather than
    // treating every record as new.
    if (names.empty()) KDXRaise(kdxErrCannotIdentifyEqualRecords, {table.FTableName});
    SelectIndexOver(table, list, {}, {}, FDstCreatedIndex);
    return names;
  }

  // Finds or makes an index with exactly these columns and makes it current.
  static void SelectIndexOver(TKDXTable& table, const std::string& fields, const std::string& descFields,
                              const std::string& caseInsFields, std::string& createdName) {
    bool created = false;
    // FindOrCreateIndex returns an object id, and the index is then located by FObjectID to learn
    // its name.
    const std::int32_t id = table.FindOrCreateIndex(fields, descFields, caseInsFields, &created);
    const TKDXIndexDefs& indexes = table.FHandle->GetIndexDefs();
    for (std::int32_t i = 0; i < indexes.GetCount(); ++i) {
      const TKDXIndexDef& x = *indexes.GetIndexDef(i);
      if (x.FObjectID != id) continue;
      // Only an index made here is remembered, so Restore drops that index and never one that
      // already existed.
      if (created) createdName = x.FName;
      table.SetIndex(x.FName, false);
      return;
    }
    // An id that matches no index definition raises kdxErrCannotFindIndex.
    KDXRaise(kdxErrCannotFindIndex, {id});
  }

  bool Merge(TKDXTable& target, const std::string& identifyingIndexName) {
    // The destination's BeforeBatchMove, OnBatchMoveProgress and AfterBatchMove events drive the
    // progress.
    TMoveProgress progress(FDst, FDst.BeforeBatchMove, FDst.OnBatchMoveProgress, FDst.AfterBatchMove,
                           "Batch Moving...");
    progress.Begin();
    std::vector<std::string> identifying;
    std::vector<ds::TField*> keyValues;
    // A copy appends every record, so it needs no identifying index; every other move type maps
    // each identifying field to the source field of the same name.
    if (FMoveType != bmtCopy) {
      identifying = SelectIdentifyingIndex(target, identifyingIndexName);
      for (const std::string& name : identifying) {
        ds::TField* f = FSrc.FindField(name);
        if (!f) KDXRaise(kdxErrCannotIdentifyEqualRecords, {target.FTableName});
        keyValues.push_back(f);
      }
    }
    const std::int64_t srcCount = std::max(FSrc.RecordCount(), 0);
    // A synchronisation also walks the target in a second pass, so its record count, taken before
    // any append, is added to the total: 100 source records and 80 target records give a total of
    // 180, and the 90th source record reports 50%.
    const std::int64_t total = srcCount + (FMoveType == bmtSynchronize ? std::max(target.RecordCount(), 0) : 0);
    std::int64_t position = 0;
    std::int64_t refused = 0;
    bool aborted = false;
    for (FSrc.First(); !FSrc.Eof(); FSrc.Next()) {
      if (!progress.Report(PercentOf(++position, total))) {
        aborted = true;
        break;
      }
      // A found record is deleted by bmtDelete, left alone by bmtAppend and overwritten by every
      // other type. A record not found is appended unless the type is bmtDelete or bmtUpdate.
      const bool found = FMoveType != bmtCopy && target.FindEqualRecord(keyValues);
      if (found) {
        if (FMoveType == bmtDelete) {
          target.Delete();
        } else if (FMoveType != bmtAppend) {
          target.Edit();
          AssignFields(target);
          target.Post();
        }
      } else if (FMoveType != bmtDelete && FMoveType != bmtUpdate) {
        target.Append();
        // A failing append is cancelled, counted and logged under its source position, and the
        // loop goes on. An error while editing or deleting is not caught and ends the move.
        try {
          AssignFields(target);
          target.Post();
        } catch (const std::exception& e) {
          target.Cancel();
          ++refused;
          FLog += "Record #" + std::to_string(position) + " of \"" + FSrc.Name() +
                  "\" was not inserted due to error: " + e.what() + "\r\n";
        }
      }
    }
    // The second pass runs only when the first was not stopped.
    if (!aborted && FMoveType == bmtSynchronize)
      aborted = !RemoveMissing(target, identifying, progress, position, total);
    if (refused > 0) FLog += std::to_string(refused) + " record(s) were not inserted\r\n";
    if (aborted) FLog += "Terminated by User.\r\n";
    progress.End();
    // A single refused record or a stop makes the result false, even though the merged records
    // stay in the target.
    return refused == 0 && !aborted;
  }

  // Every source field into the target's field of the same name, converted
  // to its type; BLOB values go as their bytes (memo text as text).
  void AssignFields(TKDXTable& target) {
    for (int i = 0; i < FSrc.Fields().Count(); ++i) {
      const ds::TField& f = FSrc.Fields()[i];
      // Only data fields are copied, and only into a target field of the same name; calculated and
      // lookup fields are skipped.
      ds::TField* t = f.FieldKind() == ds::TFieldKind::fkData ? target.FindField(f.FieldName()) : nullptr;
      if (!t)
        continue;
      else if (f.IsNull())
        t->Clear();
      else if (f.IsBlob() || t->IsBlob())
        t->SetAsString(f.AsString());
      else
        TKDXTable::CopyRecordFieldValue(f, *t);
    }
  }

  // The second pass of a synchronisation: every record of the table that
  // the source lacks is deleted. A deletion leaves the table on the next
  // record, which is examined in turn.
  bool RemoveMissing(TKDXTable& target, const std::vector<std::string>& identifying, TMoveProgress& progress,
                     std::int64_t position, std::int64_t total) {
    std::vector<ds::TField*> targetValues;
    // FieldByName is used here, so an identifying field missing from the target raises at this
    // point.
    for (const std::string& name : identifying) targetValues.push_back(&target.FieldByName(name));
    // For a TKDXTable source, an index is chosen on the identifying fields with the same DESC and
    // NOCASE flags, column by column, as the target's current index. The source's key search then
    // orders and compares the values the same way the target's did.
    if (FSrcTable) {
      std::string fields, desc, caseIns;
      const TKDXIndexDef* x = target.FHandle->GetIndexDefs().GetIndexDefByName(target.FHandle->FIndexName);
      for (std::size_t i = 0; i < identifying.size(); ++i) {
        fields += (i > 0 ? ";" : "") + identifying[i];
        if (x && i < x->FIndexColumns.size() && x->FIndexColumns[i].FDescending)
          desc += (desc.empty() ? "" : ";") + identifying[i];
        if (x && i < x->FIndexColumns.size() && x->FIndexColumns[i].FCaseInsensitive)
          caseIns += (caseIns.empty() ? "" : ";") + identifying[i];
      }
      SelectIndexOver(*FSrcTable, fields, desc, caseIns, FSrcCreatedIndex);
    }
    // The position carries on from the first pass, so the percentage keeps rising toward 100.
    target.First();
    while (!target.Eof()) {
      if (!progress.Report(PercentOf(++position, total))) return false;
      // A deletion leaves the table on the following record, so Next is called only when the
      // record was kept.
      if (SourceHas(targetValues))
        target.Next();
      else
        target.Delete();
    }
    return true;
  }

  bool SourceHas(const std::vector<ds::TField*>& values) {
    // A TKDXTable source is searched by key, which also moves the source to the record it finds.
    if (FSrcTable) return FSrcTable->FindEqualRecord(values);
    // Any other data set: its records one by one, compared by their text.
    for (FSrc.First(); !FSrc.Eof(); FSrc.Next()) {
      bool same = true;
      for (std::size_t i = 0; i < values.size() && same; ++i) {
        const ds::TField& f = FSrc.FieldByName(values[i]->FieldName());
        same = f.IsNull() == values[i]->IsNull() && f.AsString() == values[i]->AsString();
      }
      if (same) return true;
    }
    return false;
  }

  TKDXTable& FDst;
  ds::TDataSet& FSrc;
  TKDXTable* FSrcTable;
  TKDXBatchMoveType FMoveType;
  std::string& FLog;
  bool FSaved = false, FSrcControls = false, FDstControls = false;
  bool FSrcWasActive = false, FDstWasActive = false;
  ds::TBookmark FSrcBookmark, FDstBookmark;
  std::string FDstIndex, FSrcIndex;
  bool FDstFieldsIndex = false, FSrcFieldsIndex = false;
  ds::TDataSource* FDstMaster = nullptr;
  std::string FDstCreatedIndex, FSrcCreatedIndex;
};

// The values must follow the current index's column order; the first n index fields are set from
// them in turn.
bool TKDXTable::FindEqualRecord(const std::vector<ds::TField*>& values) {
  // The index keeps only a prefix of long values, so a key search finds
  // every record whose prefixes match; the record is the one among them
  // whose whole values match.
  const auto n = static_cast<std::int32_t>(values.size());
  auto setKey = [&] {
    for (std::int32_t i = 0; i < n; ++i) {
      // A null value clears its key field, so nulls search for nulls.
      if (values[static_cast<std::size_t>(i)]->IsNull())
        IndexFields(i).Clear();
      else
        CopyFieldValue(*values[static_cast<std::size_t>(i)], IndexFields(i));
    }
    SetKeyFieldCount(n);
  };
  // The range start and the range end are set to the same key, so the range holds exactly the
  // records whose stored key prefixes match.
  SetRangeStart();
  setKey();
  SetRangeEnd();
  setKey();
  ApplyRange();
  ds::TBookmark found;
  // The bookmark is taken inside the range and reached again after CancelRange, so the table ends
  // on that record within the full table.
  for (First(); !Eof() && found.empty(); Next())
    if (HoldsRangeKey(n)) found = GetBookmark();
  CancelRange();
  if (found.empty()) return false;
  GotoBookmark(found);
  return true;
}

// Compares the active record's first `columns` index fields with the range-start key buffer,
// respecting each column's case flag; two nulls count as equal.
bool TKDXTable::HoldsRangeKey(std::int32_t columns) {
  TKDXCursor& c = Cursor(kdxErrNilPointerInGotoKey);
  const TKDXIndexDef* index = c.GetIndexDefs().GetIndexDefByName(c.FIndexName);
  const std::uint8_t* key = KeyBuffer(kiCurRangeStart);
  for (std::int32_t i = 0; i < columns; ++i) {
    // IndexFieldMap holds 1-based field numbers, hence the subtraction to get a visible field
    // index.
    const std::int32_t no = IndexFieldMap()[static_cast<std::size_t>(i)] - 1;
    const TKDXFieldDef& f = *c.FFieldDefs.GetFieldDef(c.FVisibleFieldDefs.GetFieldDef(no)->FFieldNoReference);
    // Both buffers start zeroed, with eight bytes more than the field's memory size.
    std::vector<std::uint8_t> mine(f.FMemoryDataSize + 8, 0), wanted(f.FMemoryDataSize + 8, 0);
    // GetFieldData returns false for a null, so its result is negated to give the null flag.
    const bool mineNull = !c.GetFieldData(no, mine.data(), ActiveBuffer());
    const bool wantedNull = !c.GetFieldData(no, wanted.data(), key);
    const bool caseInsensitive = index && static_cast<std::size_t>(i) < index->FIndexColumns.size() &&
                                 index->FIndexColumns[static_cast<std::size_t>(i)].FCaseInsensitive;
    const TKDXCompareResult r = CompareValueBuffers(
        mine.data(), wanted.data(), f.FBaseFieldType, f.FBaseFieldType, mineNull, wantedNull, -1, caseInsensitive, 1024,
        static_cast<std::int64_t>(mine.size()), static_cast<std::int64_t>(wanted.size()));
    if (r != cmprEqual && r != cmprBothNull) return false;
  }
  return true;
}

bool TKDXTable::BatchMove(ds::TDataSet& sourceTableOrQuery, TKDXBatchMoveType moveType,
                          const std::string& dstTableIndexNameToIdentifyEqualRecords, std::string& log) {
  // The log's length on entry is kept, so only lines added by this move count against the result.
  const std::size_t before = log.size();
  TBatchMover mover(*this, sourceTableOrQuery, moveType, log);
  // True only when the move completed and wrote nothing at all to the log.
  return mover.Run(dstTableIndexNameToIdentifyEqualRecords) && log.size() == before;
}

bool TKDXTable::BatchMove(ds::TDataSet& sourceTableOrQuery, TKDXBatchMoveType moveType,
                          const std::string& dstTableIndexNameToIdentifyEqualRecords) {
  std::string log;
  return BatchMove(sourceTableOrQuery, moveType, dstTableIndexNameToIdentifyEqualRecords, log);
}

// ---- Replacing a table by a complete copy ----------------------------------------------------

std::unique_ptr<TKDXTable> TKDXTable::NewSibling(const std::string& tableName) const {
  // The new component shares the session, the database and the temporary flag. It is neither
  // opened nor created, and the caller owns it.
  auto table = std::make_unique<TKDXTable>();
  table->SetSessionName(FSessionName);
  table->SetDatabaseName(FDatabaseName);
  if (FTemporary) table->SetTemporary(true);
  table->SetTableName(tableName);
  return table;
}

void TKDXTable::ReplaceTableBy(TKDXTable& fresh) {
  // Both tables must be closed, because both are renamed.
  CheckInactive();
  fresh.CheckInactive();
  const std::string name = FTableName;
  const bool had = Exists();
  // The original is first moved aside under an OLD_ name, then the fresh table takes the name, and
  // only then is the original deleted.
  if (had) RenameTable(GetTemporaryName("OLD_" + name + "_"));
  try {
    fresh.RenameTable(name);
    if (had) DeleteTable();
  } catch (...) {
    // On failure the original is renamed back when the fresh table does not exist, and the error
    // is rethrown.
    if (had && !fresh.Exists()) RenameTable(name);
    // Set on both paths, so this component ends under the original name whatever RenameTable did
    // to it.
    FTableName = name;
    throw;
  }
  FTableName = name;
}

}  // namespace kdx

namespace kdx {

namespace {

// Clean-up that runs when the scope is left, by error or not.
template <class F>
class TOnExit {
 public:
  // The step runs when the scope is left, by return or by error, unless Dismiss was called first.
  explicit TOnExit(F f) : FStep(std::move(f)) {}
  ~TOnExit() {
    if (!FDismissed) FStep();
  }
  TOnExit(const TOnExit&) = delete;
  TOnExit& operator=(const TOnExit&) = delete;
  void Dismiss() { FDismissed = true; }

 private:
  F FStep;
  bool FDismissed = false;
};

}  // namespace

// ---- Import --------------------------------------------------------------------------------

bool TKDXTable::ImportTable(ds::TDataSet& sourceTable, std::string& log, const ds::TIndexDefs& indexDefs) {
  // The log's length is taken on entry, so the result is false whenever anything is added to the
  // log, skipped indexes included.
  const std::size_t logSize = log.size();
  CheckInactive();
  // The filter is turned off and all four definition lists are cleared, so the imported structure
  // replaces the table's own definitions.
  SetFiltered(false);
  FieldDefs().Clear();
  IndexDefs().Clear();
  FAdvFieldDefs.Clear();
  FAdvIndexDefs.Clear();
  const bool sourceWasActive = sourceTable.Active();
  // The source is opened for reading, and closed again on exit only if it was closed on entry.
  sourceTable.Open();
  TOnExit closeSource([&] {
    if (!sourceWasActive) sourceTable.Close();
  });
  if (auto* kdxSource = dynamic_cast<TKDXDataSet*>(&sourceTable)) {
    // An engine data set gives its advanced field definitions directly; a TKDXTable source gives
    // its restructure index definitions.
    FAdvFieldDefs.Assign(kdxSource->AdvFieldDefs());
    auto* sourceTableDs = dynamic_cast<TKDXTable*>(kdxSource);
    FAdvIndexDefs.Assign(sourceTableDs ? sourceTableDs->RestructureIndexDefs() : kdxSource->AdvIndexDefs());
  } else {
    // Any other data set gives its framework field definitions. Its indexes come from the
    // indexDefs argument, not from the source itself.
    AdvFieldDefsFromFieldDefs(sourceTable.FieldDefs(), FAdvFieldDefs);
    for (int i = 0; i < indexDefs.Count(); ++i) {
      const ds::TIndexDef& d = indexDefs[i];
      // An index with no field names is skipped and logged. The import goes on, but the result
      // will be false.
      if (ds::SplitFieldNames(d.Fields).empty()) {
        log += "Cannot import index '" + d.Name + "'. Index type is not supported, index skipped\r\n";
        continue;
      }
      TKDXAdvIndexDef& a = FAdvIndexDefs.Add(d.Name, d.Fields, d.Options);
      a.FDescFields = d.DescFields;
      a.FCaseInsFields = d.CaseInsFields;
    }
  }
  // Only the first unnamed index is named idxPrimaryKey; any later unnamed ones keep empty names.
  for (std::int32_t i = 0; i < FAdvIndexDefs.Count(); ++i)
    if (FAdvIndexDefs[i].FName.empty()) {
      FAdvIndexDefs[i].FName = "idxPrimaryKey";
      break;
    }

  // The records arrive in a table of its own, which takes this table's
  // name only when all of them did.
  std::unique_ptr<TKDXTable> fresh = NewSibling(GetTemporaryName("IMPORT_" + FTableName + "_"));
  // The fresh table gets the same definitions that were just built for this one.
  fresh->FAdvFieldDefs.Assign(FAdvFieldDefs);
  fresh->FAdvIndexDefs.Assign(FAdvIndexDefs);
  try {
    // A creation failure is logged and returns false; the existing table, though not its cleared
    // definitions, is untouched.
    fresh->CreateTable();
  } catch (const std::exception& e) {
    log += std::string("Error importing table. Cannot create table due to error: ") + e.what() + "\r\n";
    return false;
  }
  // The fresh table is dropped on every exit until Dismiss below, when it has become the table
  // itself.
  TOnExit dropFresh([&] {
    try {
      fresh->DeleteTable();
    } catch (...) {
      // Left under its temporary name; the import's outcome stands.
    }
  });
  std::string copyLog;
  bool continueWork = true;
  {
    fresh->Open();
    TKDXCursor& c = *fresh->FHandle;
    // The fresh table's data is locked for the copy and unlocked on every path.
    c.LockTableData();
    TOnExit unlock([&] { c.UnlockTableData(); });
    // This table's BeforeImport, OnImportProgress and AfterImport events drive the progress, even
    // though the records go into the fresh table.
    TMoveProgress progress(*this, BeforeImport, OnImportProgress, AfterImport, "Import Table...");
    progress.Begin();
    InternalCopyRecords(sourceTable, *fresh, copyLog, continueWork, true, false, progress.Event(), 0, 100);
    progress.End();
  }
  // The fresh table is closed because ReplaceTableBy needs both tables closed.
  fresh->Close();
  // Any copy error abandons the import; the dropFresh step then removes the fresh table.
  if (!copyLog.empty()) {
    log += "Error importing table. Cannot copy data due to error: " + copyLog + "\r\n";
    return false;
  }
  // Only a clean copy replaces the table; the fresh table then holds this table's name.
  ReplaceTableBy(*fresh);
  dropFresh.Dismiss();
  return log.size() == logSize;
}

bool TKDXTable::ImportTable(ds::TDataSet& sourceTable) {
  std::string log;
  return ImportTable(sourceTable, log, ds::TIndexDefs());
}

// ---- Export --------------------------------------------------------------------------------

bool TKDXTable::ExportTable(ds::TDataSet& destinationTable, const std::function<void()>& createTable,
                            std::string& log) {
  const std::size_t logSize = log.size();
  // The destination is closed before its definitions are replaced, and this table is reopened, so
  // the copy starts from a fresh cursor.
  destinationTable.Close();
  const bool wasActive = Active();
  ds::TBookmark bookmark;
  // The position is kept only when the table was open and had records.
  if (wasActive && !IsEmpty()) bookmark = GetBookmark();
  Close();
  Open();
  // On every exit, a table that was closed on entry is closed again; one that was open returns to
  // its old record when the bookmark is still valid.
  TOnExit restore([&] {
    try {
      if (!wasActive)
        Close();
      else if (!bookmark.empty() && BookmarkValid(bookmark))
        GotoBookmark(bookmark);
    } catch (...) {
      // The table stays open where it is; the export's outcome stands.
    }
  });
  if (auto* kdxDestination = dynamic_cast<TKDXDataSet*>(&destinationTable)) {
    // An engine destination gets the advanced field definitions; any other destination gets the
    // framework field definitions.
    kdxDestination->AdvFieldDefs().Assign(FAdvFieldDefs);
  } else {
    destinationTable.FieldDefs().Clear();
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      const ds::TFieldDef& d = FieldDefs()[i];
      destinationTable.FieldDefs().Add(d.Name, d.DataType, d.Size, d.Required);
    }
  }
  try {
    // The caller's callback creates the destination table from those definitions; its failure is
    // logged and returns false.
    createTable();
  } catch (const std::exception& e) {
    log += std::string("Error exporting table. Cannot create table due to error: ") + e.what() + "\r\n";
    return false;
  }
  try {
    destinationTable.Open();
    // The required flags are cleared on the destination's definitions once it is open.
    for (int i = 0; i < destinationTable.FieldDefs().Count(); ++i) destinationTable.FieldDefs()[i].Required = false;
  } catch (const std::exception& e) {
    log += std::string("Error exporting table. Cannot open destination table due to error: ") + e.what() + "\r\n";
    return false;
  }
  std::string copyLog;
  bool continueWork = true;
  {
    // This table's data is locked while its records are copied, and unlocked on every path.
    TKDXCursor& c = *FHandle;
    c.LockTableData();
    TOnExit unlock([&] { c.UnlockTableData(); });
    // This table's BeforeExport, OnExportProgress and AfterExport events drive the progress.
    TMoveProgress progress(*this, BeforeExport, OnExportProgress, AfterExport, "Export Table...");
    progress.Begin();
    // No temporary table is used here: records go straight into the destination, so a failed copy
    // leaves whatever records it had already written.
    InternalCopyRecords(*this, destinationTable, copyLog, continueWork, true, false, progress.Event(), 0, 100);
    progress.End();
  }
  // A copy error is logged but does not stop the restoring steps; the result is simply false.
  if (!copyLog.empty()) log += "Error exporting table. Cannot copy data due to error: " + copyLog + "\r\n";
  return log.size() == logSize;
}

bool TKDXTable::ExportTable(ds::TDataSet& destinationTable, const std::function<void()>& createTable) {
  std::string log;
  return ExportTable(destinationTable, createTable, log);
}

// ---- Restructure ---------------------------------------------------------------------------

bool TKDXTable::RestructureTable(std::string& log) {
  const std::size_t logSize = log.size();
  CheckInactive();
  const std::string name = FTableName;
  TKDXAdvFieldDefs newFields;
  // Copies of the caller's restructure definitions are taken before anything else, because opening
  // the table refreshes those definitions.
  newFields.Assign(FRestructureFieldDefs);
  TKDXAdvIndexDefs newIndexes(this);
  newIndexes.Assign(FRestructureIndexDefs);
  // Opening refreshes the restructure definitions; the caller's edits are
  // put back whatever happens.
  TOnExit keepEdits([&] {
    FRestructureFieldDefs.Assign(newFields);
    FRestructureIndexDefs.Assign(newIndexes);
  });
  // Refused inside a transaction (kdxErrTransactionInRenameTable) before anything changed.
  RenameTable(GetTemporaryName("OLD_" + name + "_"));
  // The new table takes the original name while the original waits under its OLD_ name.
  std::unique_ptr<TKDXTable> fresh = NewSibling(name);
  fresh->FAdvFieldDefs.Assign(newFields);
  fresh->FAdvIndexDefs.Assign(newIndexes);
  // Any failure from here on gives the original back its name.
  TOnExit restoreOriginal([&] {
    try {
      fresh->Close();
      if (fresh->Exists()) fresh->DeleteTable();
    } catch (...) {
      // A new table that cannot be dropped keeps the name; renaming back reports it below.
    }
    Close();
    RenameTable(name);
  });
  try {
    // A creation failure is logged and returns false, and the restoreOriginal step renames the
    // original back.
    fresh->CreateTable();
  } catch (const std::exception& e) {
    log += std::string("Error restructuring table. Cannot create table due to error: ") + e.what() + "\r\n";
    return false;
  }
  bool copied = false;
  bool continueWork = true;
  fresh->Open();
  // The engine gives the new table's fields new object ids; its cursor is
  // told which old field each one continues, so that the copy matches a
  // renamed field with its old self.
  for (std::int32_t i = 0; i < newFields.Count(); ++i) {
    // A negative object id marks a new field that continues no old one, and is left as the engine
    // gave it.
    const std::int32_t continued = newFields[i].FObjectID;
    TKDXFieldDefs& visible = fresh->FHandle->FVisibleFieldDefs;
    const std::int32_t no = visible.GetDefNumberByName(newFields[i].FName);
    if (continued >= 0 && no >= 0) visible.GetFieldDef(no)->FObjectID = continued;
  }
  // The original is opened under its OLD_ name as the copy's source; opening refreshes its
  // restructure definitions, so the caller's definitions are put back right after.
  Open();
  FRestructureFieldDefs.Assign(newFields);
  FRestructureIndexDefs.Assign(newIndexes);
  {
    TMoveProgress progress(*this, BeforeRestructure, OnRestructureProgress, AfterRestructure, "Restructure Table...");
    progress.Begin();
    const bool wasFiltered = Filtered();
    // The filter is turned off so that every record is copied; afterwards only the flag is
    // restored, through SetFilteredFlag.
    SetFiltered(false);
    TOnExit refilter([&] { SetFilteredFlag(wasFiltered); });
    copied = InternalCopyRecords(*this, *fresh, log, continueWork, false, true, progress.Event(), 0, 99);
    progress.End();
  }
  fresh->Close();
  Close();
  // The original is kept when the copy failed, was stopped, or logged anything.
  if (!copied || !continueWork || log.size() != logSize) return false;
  // From here on the new table stays, even if the original cannot be deleted.
  restoreOriginal.Dismiss();
  try {
    // A failure to delete the old table is logged and makes the result false, and the old table
    // stays under its OLD_ name.
    DeleteTable();
  } catch (const std::exception& e) {
    log += std::string("Error restructuring table. Cannot delete table due to error: ") + e.what() + "\r\n";
  }
  // This component may be left under the temporary name by the rename, so it is pointed at the
  // original name again.
  FTableName = name;
  return log.size() == logSize;
}

bool TKDXTable::RestructureTable() {
  std::string log;
  return RestructureTable(log);
}

}  // namespace kdx
