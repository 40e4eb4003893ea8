// The round trip of kdx export-sql through real servers, the parts a shell
// script cannot do:
//
//   kdx_sql_roundtrip demo-ledger DIR
//       the program's demo ledger, made by the program's own code
//   kdx_sql_roundtrip select DIALECT DUMP.csv TABLE
//       the SELECT that reads TABLE back from the server, every column in a
//       text that keeps its value exactly (a REAL of SQLite as its exact
//       mantissa and exponent, BLOBs as hexadecimal)
//   kdx_sql_roundtrip compare DIALECT DUMP.csv SERVER.csv
//       compares the server's rows with `kdx dump --csv --types`, value by
//       value, each read back into the field's own type; exit 1 naming the
//       first difference
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KDXToolCsv.h"
#include "KDXToolValues.h"
#include "db/components/KDXAdvDefs.h"
#include "db/core/KDXBytes.h"
#include "ledger/KDXLedgerTables.h"

namespace {

using namespace kdx;
using namespace kdx::tool;

// Selected by DialectOf from "sqlite" or "postgresql". It decides how SelectStatement spells BLOB
// and floating-point columns, and how Canonical reads the server's text back.
enum class Dialect { SQLite, PostgreSQL };

// One column of the dump's header. It holds the name and a field definition built from the
// declared type. The SELECT is written from it, and each server value is read back into that type.
struct TypedColumn {
  std::string Name;  // UTF-8, as the dump's header gives it
  std::unique_ptr<TKDXFieldDef> Def;
};

// Reads every row of the file and throws when the file cannot be opened. An empty file gives no
// rows, which both callers report as a missing header.
std::vector<std::vector<CsvCell>> ReadCsv(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  CsvReader reader(in);
  std::vector<std::vector<CsvCell>> rows;
  std::vector<CsvCell> row;
  while (reader.Next(row)) rows.push_back(row);
  return rows;
}

// Each header cell is "NAME:TYPE". The name is everything before the last colon, so "A:B:INTEGER"
// keeps the name "A:B".
std::vector<TypedColumn> Columns(const std::vector<CsvCell>& header) {
  std::vector<TypedColumn> columns;
  for (const CsvCell& cell : header) {
    const FieldDecl decl = ParseFieldDecl(cell.Text);
    TypedColumn c;
    c.Name = cell.Text.substr(0, cell.Text.rfind(':'));
    c.Def = std::make_unique<TKDXFieldDef>();
    // A GUID field always gets kGuidFieldSize, whatever size the declaration carried.
    c.Def->SetFieldDefDataType(decl.Type, decl.Type == aftGuid ? kGuidFieldSize : decl.Size);
    columns.push_back(std::move(c));
  }
  return columns;
}

// Base types stored as binary floating point. Currency is treated beside them only for SQLite, in
// SelectStatement and Canonical.
bool IsFloat(TKDXBaseFieldType t) { return t == bftSingle || t == bftDouble || t == bftExtended; }

// An SQL identifier in double quotes, with each inner quote doubled: my"col becomes "my""col".
std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (const char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Columns come out in the dump's header order, because Compare later pairs the server's values
// with the dump's columns by position alone.
std::string SelectStatement(Dialect dialect, const std::vector<TypedColumn>& columns, const std::string& table) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string c = Quoted(columns[i].Name);
    const TKDXBaseFieldType t = columns[i].Def->FBaseFieldType;
    std::string expression = c;
    // BLOB and BYTES come back as hexadecimal in both dialects, and Canonical decodes them with
    // Bytes.
    if (t == bftBlob || t == bftBytes) {
      expression = dialect == Dialect::SQLite ? "hex(" + c + ")" : "encode(" + c + ", 'hex')";
    } else if (dialect == Dialect::SQLite && (IsFloat(t) || t == bftCurrency)) {
      // The shell prints a REAL with 15 digits: its exact binary form instead.
      expression = "ieee754_mantissa(" + c + ") || ' ' || ieee754_exponent(" + c + ")";
    }
    // Only rewritten expressions get the CASE. It keeps a null a null cell in the server's CSV,
    // which Compare keeps apart from any text.
    if (expression != c) expression = "CASE WHEN " + c + " IS NULL THEN NULL ELSE " + expression + " END";
    sql += (i > 0 ? ", " : "") + expression;
  }
  return sql + " FROM " + Quoted(table);
}

// Two hexadecimal digits per byte, in either case: "0aFF" gives 0x0A 0xFF. An odd length, or a
// pair that from_chars does not read whole, throws.
std::string Bytes(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("odd hexadecimal '" + hex + "'");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    const auto r = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
    if (r.ptr != hex.data() + i + 2) throw std::runtime_error("not hexadecimal: '" + hex + "'");
    out += static_cast<char>(v);
  }
  return out;
}

// The SQLite pair is an integer mantissa and a power of two, combined exactly by ldexp: "5 -1"
// gives 5·2^-1 = 2.5. For PostgreSQL, the three special spellings are matched first. Any other
// text must be a number to its last character.
double ServerDouble(Dialect dialect, const std::string& text) {
  if (dialect == Dialect::SQLite) {
    // "mantissa exponent", exactly the stored double.
    long long mantissa = 0;
    int exponent = 0;
    if (std::sscanf(text.c_str(), "%lld %d", &mantissa, &exponent) != 2)
      throw std::runtime_error("not an ieee754 pair: '" + text + "'");
    return std::ldexp(static_cast<double>(mantissa), exponent);
  }
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ptr != text.data() + text.size()) throw std::runtime_error("not a number: '" + text + "'");
  return v;
}

// PostgreSQL leaves out trailing zeros of the fraction of a second.
std::string Milliseconds(std::string text) {
  // Only text with a colon, that is a time, is touched. Text without one, such as a date, is
  // returned as it is.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return text;
  const std::size_t dot = text.find('.', colon);
  // No fraction at all gets ".000", so "12:00:00" becomes "12:00:00.000". A short fraction is
  // padded: "23:59:59.9" becomes "23:59:59.900". A fraction of three or more digits is left alone.
  if (dot == std::string::npos) return text + ".000";
  while (text.size() - dot - 1 < 3) text += '0';
  return text;
}

// The server's text of a value as `kdx dump` writes the same value.
std::string Canonical(Dialect dialect, const TKDXFieldDef& def, const std::string& text) {
  const TKDXBaseFieldType t = def.FBaseFieldType;
  // A zeroed buffer of the field's memory size, never less than 16 bytes. The value is stored into
  // it and formatted from it, so the server's text and the dump's text meet in one spelling.
  std::vector<std::uint8_t> stored(std::max<std::size_t>(def.FMemoryDataSize, 16), 0);
  // PostgreSQL currency does not take this branch. It goes through ParseStoredValue below as text.
  if (IsFloat(t) || (t == bftCurrency && dialect == Dialect::SQLite)) {
    const double v = ServerDouble(dialect, text);
    if (t == bftSingle) StoreSingle(stored.data(), static_cast<float>(v));
    else if (t == bftExtended) StoreExtended(stored.data(), v);
    else StoreDouble(stored.data(), v);
    return FormatStoredValue(def, stored.data());
  }
  if (t == bftBlob || t == bftBytes) {
    // The dump holds BLOB values in Base64, so the hex is turned into bytes and encoded again.
    const std::string bytes = Bytes(text);
    return Base64Encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  if (t == bftClob || t == bftWideClob) return text;
  std::string value = text;
  // PostgreSQL prints booleans as t and f. Any other text passes through unchanged for the parser
  // to judge.
  if (t == bftLogical && dialect == Dialect::PostgreSQL) value = text == "t" ? "true" : text == "f" ? "false" : text;
  if (t == bftTime || t == bftDateTime) value = Milliseconds(value);
  ParseStoredValue(def, value, stored.data());
  return FormatStoredValue(def, stored.data());
}

// A null shows as NULL and a value in quotes, so an empty string '' stays distinct from a null in
// the message.
std::string Show(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : std::string("NULL"); }

// The dump's first row gives the column types. The server file has no header, so every row of it
// is data. Returns 0 when every value matches and 1 on the first difference; errors are thrown to
// main.
int Compare(Dialect dialect, const std::string& dumpFile, const std::string& serverFile) {
  std::vector<std::vector<CsvCell>> dump = ReadCsv(dumpFile);
  if (dump.empty()) throw std::runtime_error(dumpFile + " has no header");
  const std::vector<TypedColumn> columns = Columns(dump.front());
  dump.erase(dump.begin());
  const std::vector<std::vector<CsvCell>> server = ReadCsv(serverFile);
  using Row = std::vector<std::optional<std::string>>;
  auto rowsOf = [&](const std::vector<std::vector<CsvCell>>& rows, bool fromServer) {
    std::vector<Row> out;
    for (const auto& cells : rows) {
      if (cells.size() != columns.size())
        throw std::runtime_error((fromServer ? serverFile : dumpFile) + ": a row of " + std::to_string(cells.size()) +
                                 " values for " + std::to_string(columns.size()) + " columns");
      Row row;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        // A null becomes an empty optional. Because std::optional orders an empty one before any
        // string, null values sort first.
        if (cells[i].IsNull()) {
          row.emplace_back();
        } else {
          try {
            // Only server values are made canonical. Dump values are already in kdx's spelling.
            row.emplace_back(fromServer ? Canonical(dialect, *columns[i].Def, cells[i].Text) : cells[i].Text);
          } catch (const std::exception& e) {
            throw std::runtime_error("column " + columns[i].Name + ": the server's '" + cells[i].Text +
                                     "' is no value of the field: " + e.what());
          }
        }
      }
      out.push_back(std::move(row));
    }
    // The servers return rows in an order of their own.
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<Row> expected = rowsOf(dump, false), actual = rowsOf(server, true);
  // Only the shared rows are compared first, so a differing value is reported before a difference
  // in the number of records.
  for (std::size_t r = 0; r < std::min(expected.size(), actual.size()); ++r)
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (expected[r][i] != actual[r][i]) {
        std::printf("column %s: the table holds %s, the server %s (sorted row %zu)\n", columns[i].Name.c_str(),
                    Show(expected[r][i]).c_str(), Show(actual[r][i]).c_str(), r + 1);
        return 1;
      }
  if (expected.size() != actual.size()) {
    std::printf("the table holds %zu records, the server %zu\n", expected.size(), actual.size());
    return 1;
  }
  std::printf("%zu records, %zu columns: every value equal\n", expected.size(), columns.size());
  return 0;
}

Dialect DialectOf(const std::string& name) {
  if (name == "sqlite") return Dialect::SQLite;
  if (name == "postgresql") return Dialect::PostgreSQL;
  throw std::runtime_error("unknown dialect " + name);
}

}  // namespace

// Exit codes: 0 success, 1 a difference or any thrown error, 2 wrong usage.
int main(int argc, char** argv) {
  try {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 2 && a[0] == "demo-ledger") {
      // The program hands its ledger folder over with the separator.
      kavel::ledger::CreateLedger(a[1].back() == '/' ? a[1] : a[1] + "/", true);
      return 0;
    }
    if (a.size() == 4 && a[0] == "select") {
      const std::vector<std::vector<CsvCell>> dump = ReadCsv(a[2]);
      if (dump.empty()) throw std::runtime_error(a[2] + " has no header");
      // Prints only the statement, with a newline, on standard output. The dump is read only for
      // its header.
      std::cout << SelectStatement(DialectOf(a[1]), Columns(dump.front()), a[3]) << "\n";
      return 0;
    }
    if (a.size() == 4 && a[0] == "compare") return Compare(DialectOf(a[1]), a[2], a[3]);
    std::fprintf(stderr, "usage: kdx_sql_roundtrip demo-ledger DIR | select D DUMP TABLE | compare D DUMP SERVER\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kdx_sql_roundtrip: %s\n", e.what());
    return 1;
  }
}
