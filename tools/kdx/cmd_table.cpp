// kdx tables / schema / dump / load: the tables of a database for the people
// who look after its data. Every command works in shared use, so it can run
// beside the program and beside other kdx processes.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "KDXTool.h"
#include "KDXToolCsv.h"
#include "KDXToolTables.h"
#include "KDXToolTexts.h"
#include "KDXToolValues.h"
#include "db/components/KDXAdvDefs.h"
#include "platform/os/CommandTexts.h"
#include "platform/text/Codepage.h"

namespace kdx::tool {
namespace {

using kavel::text::Cp1252ToUtf8;

// The parsed arguments, the database file (first positional), the table name in Windows-1252
// (second positional, left empty for a command that takes only the file) and the --password value.
struct TableOptions {
  ParsedArgs Args;
  std::string File, Table, Password;
};

// Refuses any count of positionals other than `positional`: RunTables takes 1, RunSchema and
// RunDump take 2 (file, table), RunLoad takes 3 (file, table, CSV).
TableOptions ParseTableOptions(const Args& args, std::size_t positional, std::initializer_list<std::string_view> valued,
                               std::initializer_list<std::string_view> flags = {}) {
  TableOptions o;
  o.Args = ParseArgs(args, valued, flags);
  if (o.Args.positional.size() != positional) throw UsageError{ToolMessage(ToolText::WrongArguments)};
  o.File = o.Args.positional[0];
  // Names in the file are Windows-1252; the command line is UTF-8.
  try {
    if (positional > 1) o.Table = Utf8ToCp1252Strict(o.Args.positional[1]);
  } catch (const ValueError& e) {
    throw UsageError{ToolMessage(ToolText::BadTableName, {e.what()})};
  }
  o.Password = o.Args.Value("--password");
  return o;
}

// A short fwrite, such as on a full disk or a closed pipe, becomes an error rather than a silently
// cut output; empty text writes nothing.
void WriteOut(const std::string& text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    throw std::runtime_error(ToolMessage(ToolText::CannotWriteOutput));
}

// The printf calls elsewhere do not check their results, so a failed buffered write surfaces only
// here, through the flush result or the stream's error indicator.
void FinishOut() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw std::runtime_error(ToolMessage(ToolText::CannotWriteOutput));
}

bool IsBlob(const TKDXFieldDef& def) { return IsBLOBFieldType(def.FBaseFieldType); }

// Temporary indexes are left out, so RunTables counts and RunSchema lists the same indexes.
std::int32_t PermanentIndexCount(const TKDXIndexDefs& indexes) {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < indexes.GetCount(); ++i) n += indexes.GetIndexDef(i)->FTemporary ? 0 : 1;
  return n;
}

// Characters on a terminal, counting a UTF-8 sequence as one.
std::size_t DisplayWidth(const std::string& s) {
  // Counts every byte that is not a continuation byte (10xxxxxx), so "é" (two bytes) counts 1;
  // each code point counts one column whatever its width on screen.
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Never cuts: a string already at least `width` wide comes back unchanged.
std::string Pad(const std::string& s, std::size_t width) {
  const std::size_t w = DisplayWidth(s);
  return w >= width ? s : s + std::string(width - w, ' ');
}

// One value of the listing on one line of at most 40 characters.
std::string ListingText(std::string s) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > 40) return out + "...";
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// Gives, for example, "NAME desc nocase, ID" for a descending case-insensitive column followed by
// a plain one.
std::string ColumnList(const std::vector<TKDXIndexColumn>& columns) {
  std::string out;
  for (const auto& c : columns) {
    out += (out.empty() ? "" : ", ") + Cp1252ToUtf8(c.FFieldName);
    if (c.FDescending) out += " desc";
    if (c.FCaseInsensitive) out += " nocase";
  }
  return out;
}

std::string ColumnList(const std::vector<TKDXConstraintColumn>& columns) {
  std::string out;
  for (const auto& c : columns) out += (out.empty() ? "" : ", ") + Cp1252ToUtf8(c.Name);
  return out;
}

// A null value, such as a field without a default, prints as nothing.
std::string VariantText(const TKDXVariant& v) { return v.GetIsNull() ? "" : Cp1252ToUtf8(v.GetDataAsAnsiString()); }

// A load that failed part way: the message says where, and how much of the
// file was kept.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each name between commas must be non-empty: an empty list, "a,,b" or a trailing comma are all
// refused. Each name is converted to Windows-1252 as it is taken.
std::vector<std::string> SplitNames(const std::string& list, const char* option) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = list.find(',', at);
    const std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (name.empty()) throw UsageError{std::string(option) + " needs field names separated by commas"};
    try {
      out.push_back(Utf8ToCp1252Strict(name));
    } catch (const ValueError& e) {
      throw UsageError{std::string(option) + ": " + e.what()};
    }
    if (comma == std::string::npos) return out;
    at = comma + 1;
  }
}

// The index column takes the field's own stored name from the definitions, not the spelling given
// on the command line.
std::unique_ptr<TKDXIndexDef> IndexOn(const std::string& name, const std::vector<std::string>& fields,
                                      const TKDXFieldDefs& defs, const char* option) {
  auto index = std::make_unique<TKDXIndexDef>();
  index->FName = name;
  for (const std::string& f : fields) {
    if (!defs.GetFieldDefByName(f)) throw UsageError{std::string(option) + ": the CSV has no field " + Cp1252ToUtf8(f)};
    TKDXIndexColumn column;
    column.FFieldName = defs.GetFieldDefByName(f)->FName;
    index->FIndexColumns.push_back(column);
  }
  return index;
}

// The table that --create makes from the header.
void CreateFromHeader(ToolDatabase& db, const std::string& table, const std::vector<CsvCell>& header,
                      const ParsedArgs& args) {
  TKDXFieldDefs fields;
  // Names compare without case; a set keeps a header of many thousand
  // fields from costing a search of all the others per field.
  std::unordered_set<std::string> seenNames;
  // A record takes at least its null flags and its fields' bytes on its
  // page: a header that cannot fit is refused as it is read, not after
  // building a table definition of every one of its fields.
  std::uint64_t recordBytes = (header.size() + 7) / 8;
  // Field by field, recordBytes grows from the null-flag bytes (10 fields give 2) by each field's
  // disk size, and is compared with this page size.
  const std::uint64_t pageBytes = db.PageDataSize();
  for (std::size_t i = 0; i < header.size(); ++i) {
    try {
      const FieldDecl decl = ParseFieldDecl(header[i].Text);
      std::string upper = decl.Name;
      // The name is upper-cased only for the duplicate check, so "id" and "ID" in one header are
      // refused; the field keeps the name as written.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!seenNames.insert(std::move(upper)).second)
        throw ValueError(ToolMessage(ToolText::FieldTwice, {Cp1252ToUtf8(decl.Name)}));
      auto def = std::make_unique<TKDXFieldDef>();
      def->FName = decl.Name;
      def->SetFieldDefDataType(decl.Type, decl.Size);
      recordBytes += def->FDiskDataSize;
      if (recordBytes > pageBytes)
        throw ValueError("by this field a record takes at least " + std::to_string(recordBytes) +
                         " bytes (the null flags of all " + std::to_string(header.size()) +
                         " fields and the fields so far), more than the " + std::to_string(pageBytes) +
                         " bytes of a page of this file: Record is too large");
      fields.Add(std::move(def));
    } catch (const ValueError& e) {
      throw CsvError(1, i + 1, e.what());
    }
  }
  TKDXIndexDefs indexes;
  TKDXConstraintDefs constraints;
  // The primary index gets the fixed name PRIMARY, so a later --index with that name is refused as
  // a repeat.
  if (const std::string primary = args.Value("--primary"); !primary.empty()) {
    const std::vector<std::string> names = SplitNames(primary, "--primary");
    auto index = IndexOn("PRIMARY", names, fields, "--primary");
    index->FPrimary = index->FUnique = true;
    // The index orders; the constraint is what refuses a repeated key.
    constraints.AddPK("PRIMARY", names)->FIndexName = "PRIMARY";
    indexes.Add(std::move(index));
  }
  for (const std::string& decl : args.Values("--index")) {
    const std::size_t eq = decl.find('=');
    // eq == 0 means an empty index name, such as "=A".
    if (eq == 0 || eq == std::string::npos) throw UsageError{"--index needs NAME=FIELD[,FIELD]"};
    std::string name;
    try {
      name = Utf8ToCp1252Strict(decl.substr(0, eq));
    } catch (const ValueError& e) {
      throw UsageError{"--index: " + std::string(e.what())};
    }
    if (indexes.IsIndexExists(name)) throw UsageError{"--index: the index " + decl.substr(0, eq) + " comes twice"};
    indexes.Add(IndexOn(name, SplitNames(decl.substr(eq + 1), "--index"), fields, "--index"));
  }
  // The table's existence is checked only after the whole header and all options have been
  // accepted, and nothing is created if any of them fails.
  if (db.TableExists(table)) throw std::runtime_error(ToolMessage(ToolText::TableExists, {Cp1252ToUtf8(table)}));
  db.CreateTable(table, fields, indexes, constraints);
}

// Field number of each CSV column of an existing table.
std::vector<std::int32_t> MapHeader(const ToolTable& t, const std::string& table, const std::vector<CsvCell>& header) {
  std::vector<std::int32_t> map;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string& text = header[i].Text;
    std::int32_t fieldNo = -1;
    try {
      const std::string name = Utf8ToCp1252Strict(text);
      const TKDXFieldDefs& defs = t.Fields();
      for (std::int32_t f = 0; f < defs.GetCount(); ++f)
        if (defs.GetFieldDef(f) == defs.GetFieldDefByName(name)) fieldNo = f;
    } catch (const ValueError&) {  // a name 1252 cannot hold is no field's name
    }
    // A header that has a ':' looks like a field declaration, so the message for it points to
    // --create.
    if (text.find(':') != std::string::npos && fieldNo < 0)
      throw CsvError(1, i + 1, ToolMessage(ToolText::NoFieldCreate, {Cp1252ToUtf8(table), text}));
    if (fieldNo < 0) throw CsvError(1, i + 1, ToolMessage(ToolText::NoField, {Cp1252ToUtf8(table), text}));
    // Compares with every earlier column, so two header names for the same field are refused at
    // the second.
    for (const std::int32_t seen : map)
      if (seen == fieldNo) throw CsvError(1, i + 1, ToolMessage(ToolText::FieldTwice, {text}));
    map.push_back(fieldNo);
  }
  return map;
}

// Writes one CSV record into the table's new record; `defs` holds the
// definition of each column's field (looked up once per load, not per value).
void FillRecord(ToolTable& t, const std::vector<std::int32_t>& map, const std::vector<const TKDXFieldDef*>& defs,
                const std::vector<CsvCell>& record, std::int64_t line) {
  // The null flag of a field is the bit with its field number in the new record.
  std::uint8_t* r = t.NewRecord();
  for (std::size_t c = 0; c < map.size(); ++c) {
    const TKDXFieldDef& def = *defs[c];
    const auto bit = static_cast<std::uint32_t>(map[c]);
    try {
      if (record[c].IsNull()) {
        SetNullFlag(true, bit, r);
      } else if (IsBlob(def)) {
        // Blob values go through SetBlob rather than into the record buffer.
        t.SetBlob(map[c], ParseBlobValue(def, record[c].Text));
      } else {
        // The null flag is cleared only after the value has parsed; on a parse error the CsvError
        // names the line, the column (c + 1) and the field.
        ParseStoredValue(def, record[c].Text, r + def.FMemoryOffset);
        SetNullFlag(false, bit, r);
      }
    } catch (const ValueError& e) {
      throw CsvError(line, c + 1, Cp1252ToUtf8(def.FName) + ": " + e.what());
    }
  }
}

// A load commits in batches: every record committed alone would cost a
// flushed commit each (minutes for a table a batch loads in a second), and
// one transaction for the whole file would keep nothing of a load stopped
// at its last line. The batch also ends when its records take this many
// bytes, so that a table of wide records keeps no more than that pending.
constexpr std::int64_t kDefaultCommitEvery = 100'000;
// 64 MiB (67,108,864 bytes).
constexpr std::int64_t kBatchRecordBytes = 64 << 20;

// Progress on standard error, at most every two seconds: the records read
// so far and, of them, those committed (a load killed after this line
// keeps at least the committed ones).
class Progress {
 public:
  // Only the clock is read until the next report is due; FNext starts two seconds after
  // construction, so a load that ends sooner reports nothing.
  void Tell(std::int64_t loaded, std::int64_t committed) {
    const std::int64_t now = Milliseconds();
    if (now < FNext) return;
    FNext = now + 2000;
    std::fprintf(stderr, "kdx load: %lld records so far, %lld committed\n", static_cast<long long>(loaded),
                 static_cast<long long>(committed));
  }

 private:
  // Asked once per record: the coarse clock (a few milliseconds) is read
  // without entering the kernel, where the precise one may not be.
  static std::int64_t Milliseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    // Seconds and nanoseconds become whole milliseconds; the remainder below a millisecond is
    // dropped.
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
  }
  std::int64_t FNext = Milliseconds() + 2000;
};

}  // namespace

// Collects every row before printing, so that the name column can be padded to the widest name (in
// UTF-8 characters) over all tables.
int RunTables(const Args& args) {
  const TableOptions o = ParseTableOptions(args, 1, {"--password"});
  ToolDatabase db(o.File, o.Password, false);
  struct Row {
    std::string Name;
    std::int64_t Records;
    std::int32_t Fields, Indexes;
  };
  std::vector<Row> rows;
  std::size_t width = 0;
  for (const std::string& name : db.TableNames()) {
    ToolTable t(db, name);
    rows.push_back({Cp1252ToUtf8(name), t.RecordCount(), t.Fields().GetCount(), PermanentIndexCount(t.Indexes())});
    width = std::max(width, DisplayWidth(rows.back().Name));
  }
  for (const Row& r : rows)
    std::printf("%s  %10lld records  %4d fields  %3d indexes\n", Pad(r.Name, width).c_str(),
                static_cast<long long>(r.Records), r.Fields, r.Indexes);
  FinishOut();
  return 0;
}

int RunSchema(const Args& args) {
  const TableOptions o = ParseTableOptions(args, 2, {"--password"});
  ToolDatabase db(o.File, o.Password, false);
  ToolTable t(db, o.Table);
  const TKDXConstraintDefs& constraints = t.Constraints();
  // Counts a field as required when a NOT NULL constraint names it.
  auto required = [&](const std::string& field) {
    for (std::int32_t i = 0; i < constraints.GetCount(); ++i) {
      const TKDXConstraintDef* c = constraints.GetDef(i);
      if (c->FConstraintType == ctNotNull && static_cast<const TKDXConstraintDefNotNull*>(c)->FColumnName == field)
        return true;
    }
    return false;
  };
  const TKDXFieldDefs& fields = t.Fields();
  // Starts at 4, the width of the "NAME" and "TYPE" headings.
  std::size_t nameWidth = 4, typeWidth = 4;
  for (std::int32_t i = 0; i < fields.GetCount(); ++i) {
    nameWidth = std::max(nameWidth, DisplayWidth(Cp1252ToUtf8(fields.GetFieldDef(i)->FName)));
    typeWidth = std::max(typeWidth, FieldTypeText(*fields.GetFieldDef(i)).size());
  }
  std::printf("table %s\nfields\n", Cp1252ToUtf8(o.Table).c_str());
  std::printf("  %s  %s  %-8s  %s\n", Pad("NAME", nameWidth).c_str(), Pad("TYPE", typeWidth).c_str(), "REQUIRED",
              "DEFAULT");
  for (std::int32_t i = 0; i < fields.GetCount(); ++i) {
    const TKDXFieldDef& f = *fields.GetFieldDef(i);
    std::printf("  %s  %s  %-8s  %s\n", Pad(Cp1252ToUtf8(f.FName), nameWidth).c_str(),
                Pad(FieldTypeText(f), typeWidth).c_str(), required(f.FName) ? "yes" : "no",
                VariantText(f.FDefaultValue).c_str());
  }
  std::printf("indexes\n");
  const TKDXIndexDefs& indexes = t.Indexes();
  // Prints "none" also when every index is temporary, since temporary ones are skipped below.
  if (PermanentIndexCount(indexes) == 0) std::printf("  none\n");
  for (std::int32_t i = 0; i < indexes.GetCount(); ++i) {
    const TKDXIndexDef& x = *indexes.GetIndexDef(i);
    if (x.FTemporary) continue;
    std::printf("  %s (%s)%s%s\n", Cp1252ToUtf8(x.FName).c_str(), ColumnList(x.FIndexColumns).c_str(),
                x.FPrimary ? " primary" : "", x.FUnique && !x.FPrimary ? " unique" : "");
  }
  std::printf("constraints\n");
  if (constraints.GetCount() == 0) std::printf("  none\n");
  for (std::int32_t i = 0; i < constraints.GetCount(); ++i) {
    const TKDXConstraintDef* c = constraints.GetDef(i);
    const std::string name = Cp1252ToUtf8(c->FName);
    switch (c->FConstraintType) {
      case ctPK:
      case ctUnique: {
        const auto* u = static_cast<const TKDXConstraintDefUnique*>(c);
        std::printf("  %s %s (%s)\n", name.c_str(), c->FConstraintType == ctPK ? "primary key" : "unique",
                    ColumnList(u->Columns).c_str());
        break;
      }
      case ctNotNull:
        std::printf("  %s not null (%s)\n", name.c_str(),
                    Cp1252ToUtf8(static_cast<const TKDXConstraintDefNotNull*>(c)->FColumnName).c_str());
        break;
      case ctCheck: {
        const auto* k = static_cast<const TKDXConstraintDefCheck*>(c);
        std::printf("  %s check (%s) from %s to %s\n", name.c_str(), Cp1252ToUtf8(k->FColumnName).c_str(),
                    k->FMinValue.GetIsNull() ? "any" : VariantText(k->FMinValue).c_str(),
                    k->FMaxValue.GetIsNull() ? "any" : VariantText(k->FMaxValue).c_str());
        break;
      }
      // Any other constraint type is printed as a foreign key.
      default: std::printf("  %s foreign key\n", name.c_str()); break;
    }
  }
  FinishOut();
  return 0;
}

// Each cell is a std::optional that is reused for every record, and an empty optional stands for
// null. Output is CSV with --csv, otherwise an aligned listing.
int RunDump(const Args& args) {
  const TableOptions o = ParseTableOptions(args, 2, {"--password"}, {"--csv", "--types"});
  const bool csv = o.Args.Flag("--csv");
  if (o.Args.Flag("--types") && !csv) throw UsageError{"--types goes with --csv"};
  ToolDatabase db(o.File, o.Password, false);
  ToolTable t(db, o.Table);
  const TKDXFieldDefs& fields = t.Fields();
  std::vector<std::optional<std::string>> cells(static_cast<std::size_t>(fields.GetCount()));
  for (std::int32_t i = 0; i < fields.GetCount(); ++i) {
    const TKDXFieldDef& f = *fields.GetFieldDef(i);
    cells[static_cast<std::size_t>(i)] =
        Cp1252ToUtf8(f.FName) + (o.Args.Flag("--types") ? ":" + FieldTypeText(f) : std::string());
  }
  std::string out;
  std::vector<std::vector<std::string>> listing;
  if (csv) {
    AppendCsvRecord(out, cells);
  } else {
    listing.emplace_back();
    for (const auto& c : cells) listing.back().push_back(*c);
  }
  std::int64_t recordNo = 0;
  t.First();
  while (t.Next()) {
    ++recordNo;
    for (std::int32_t i = 0; i < fields.GetCount(); ++i) {
      const TKDXFieldDef& f = *fields.GetFieldDef(i);
      auto& cell = cells[static_cast<std::size_t>(i)];
      try {
        // The null flag is tested first, so a null field's stored bytes are never formatted.
        if (CheckNullFlag(static_cast<std::uint32_t>(i), t.Record()))
          cell.reset();
        else if (IsBlob(f) && (csv || f.FBaseFieldType != bftBlob))
          cell = FormatBlobValue(f, t.ReadBlob(i));
        else if (IsBlob(f))
          cell = "(" + std::to_string(t.ReadBlob(i).size()) + " bytes)";
        else
          cell = FormatStoredValue(f, t.Record() + f.FMemoryOffset);
      } catch (const ValueError& e) {
        throw std::runtime_error("record " + std::to_string(recordNo) + ", field " + Cp1252ToUtf8(f.FName) + ": " +
                                 e.what());
      }
    }
    if (!csv) {
      listing.emplace_back();
      for (const auto& c : cells) listing.back().push_back(c ? ListingText(*c) : "");
      continue;
    }
    AppendCsvRecord(out, cells);
    // CSV output goes out in pieces of about 64 KiB (1 << 16), so memory does not grow with the
    // table; the listing must hold every row until the column widths are known.
    if (out.size() >= 1 << 16) {
      WriteOut(out);
      out.clear();
    }
  }
  if (!csv) {
    std::vector<std::size_t> width(cells.size(), 0);
    for (const auto& row : listing)
      for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], DisplayWidth(row[i]));
    for (const auto& row : listing) {
      std::string line;
      // The last column is not padded, and the trailing spaces of a row whose last cells are empty
      // are trimmed.
      for (std::size_t i = 0; i < row.size(); ++i) line += i + 1 < row.size() ? Pad(row[i], width[i]) + "  " : row[i];
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
    }
    out += "(" + std::to_string(recordNo) + " records)\n";
  }
  WriteOut(out);
  FinishOut();
  return 0;
}

int RunLoad(const Args& args) {
  const TableOptions o =
      ParseTableOptions(args, 3, {"--password", "--commit-every", "--primary", "--index"}, {"--create"});
  const bool create = o.Args.Flag("--create");
  // --primary and --index only shape a table that --create makes.
  if (!create && (!o.Args.Value("--primary").empty() || !o.Args.Values("--index").empty()))
    throw UsageError{"--primary and --index go with --create"};
  const bool batchGiven = !o.Args.Value("--commit-every").empty();
  const std::int64_t commitEvery =
      batchGiven ? ParseNumber(o.Args.Value("--commit-every"), "--commit-every", 1, INT32_MAX) : kDefaultCommitEvery;
  const std::string& csvPath = o.Args.positional[2];
  std::ifstream file;
  // "-" reads the CSV from standard input. The file is opened in binary mode so the reader sees
  // the line ends exactly as they are stored.
  if (csvPath != "-") {
    file.open(csvPath, std::ios::binary);
    if (!file)
      throw std::runtime_error(
          kavel::os::CommandMessage(kavel::os::CommandText::CannotOpenBecause, {csvPath, std::strerror(errno)}));
  }
  std::istream& in = csvPath == "-" ? std::cin : file;
  CsvReader reader(in);
  std::vector<CsvCell> header, record;
  // A file without even a header line is refused before the database is opened.
  if (!reader.Next(header)) throw std::runtime_error(csvPath + " is empty: the first line must name the fields");

  ToolDatabase db(o.File, o.Password, true);
  // The table must exist before the ToolTable is opened on it, so creation comes first.
  if (create) CreateFromHeader(db, o.Table, header, o.Args);
  ToolTable t(db, o.Table);
  // A table made from the header has its fields in header order, so column i is field i.
  const std::vector<std::int32_t> map = create ? [&] {
    std::vector<std::int32_t> m(header.size());
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::int32_t>(i);
    return m;
  }()
                                               : MapHeader(t, o.Table, header);

  std::vector<const TKDXFieldDef*> defs;
  for (const std::int32_t fieldNo : map) defs.push_back(t.Fields().GetFieldDef(fieldNo));

  // A batch the user sized is kept to that size, whatever its records take.
  const std::int64_t batchBytes = batchGiven ? INT64_MAX : kBatchRecordBytes;
  // At least 1, so the division below can never be by zero.
  const std::int64_t recordBytes = std::max<std::int64_t>(1, t.RecordSize());

  InterruptScope interrupt;
  Progress progress;
  std::int64_t committed = 0, pending = 0;
  // The indexes take each batch's keys at its end, in key order; the lines
  // of the batch name a record that a unique index refuses then.
  t.DeferIndexEntries(std::min(commitEvery, kBatchRecordBytes / recordBytes + 1));
  std::vector<std::int64_t> lines;
  auto commit = [&] {
    std::int64_t refused = -1;
    try {
      // On failure, `refused` is the position of the refused record within the batch, and `lines`
      // turns it into its CSV line.
      t.PlaceIndexEntries(refused);
    } catch (const std::exception& e) {
      // An error that names no record of this batch is passed on unchanged.
      if (refused < 0 || static_cast<std::size_t>(refused) >= lines.size()) throw;
      throw std::runtime_error("line " + std::to_string(lines[static_cast<std::size_t>(refused)]) + ": " + e.what());
    }
    // The counters move only after the commit has succeeded, so `committed` counts only kept
    // records.
    db.Commit();
    committed += pending;
    pending = 0;
    lines.clear();
  };
  try {
    // The interrupt flag is tested before each record is read, so at most the record in hand
    // finishes.
    while (!gInterrupted && reader.Next(record)) {
      const std::int64_t line = reader.RecordLine();
      // The column named is the first one missing or the first one extra: a 3-field line under a
      // 5-field header is reported at column 4.
      if (record.size() != map.size())
        throw CsvError(
            line, std::min(record.size(), map.size()) + 1,
            "the line has " + std::to_string(record.size()) + " fields, the header " + std::to_string(map.size()));
      // A transaction is opened at the first record of each batch, so a CSV with only a header
      // opens none.
      if (!db.InTransaction()) db.StartTransaction();
      FillRecord(t, map, defs, record, line);
      try {
        t.Post();
      } catch (const std::exception& e) {
        throw std::runtime_error("line " + std::to_string(line) + ": " + e.what());
      }
      ++pending;
      lines.push_back(line);
      // Ends a batch at commitEvery records or 64 MiB. With 1,000-byte records the bytes end it
      // first: 67,109 × 1,000 = 67,109,000 ≥ 67,108,864, which matches the capacity set above.
      if (pending == commitEvery || pending * recordBytes >= batchBytes) commit();
      progress.Tell(committed + pending, committed);
    }
    // Commits the last, partial batch; after an interrupt it is left for the rollback below.
    if (db.InTransaction() && !gInterrupted) commit();
  } catch (const std::exception& e) {
    // Rolls back only the pending batch; earlier batches are already committed and stay in the
    // table.
    if (db.InTransaction()) db.Rollback();
    throw LoadError(std::string(e.what()) + "\n" + std::to_string(committed) + " records loaded into " +
                    Cp1252ToUtf8(o.Table) + " before it (committed and kept); nothing after them");
  }
  if (gInterrupted) {
    if (db.InTransaction()) db.Rollback();
    std::fprintf(stderr, "kdx load: interrupted; %lld records loaded into %s (committed and kept)\n",
                 static_cast<long long>(committed), Cp1252ToUtf8(o.Table).c_str());
    // 130 is the shell convention for a process ended by SIGINT (128 + 2).
    return 130;
  }
  std::printf("%lld records loaded into %s\n", static_cast<long long>(committed), Cp1252ToUtf8(o.Table).c_str());
  FinishOut();
  return 0;
}

}  // namespace kdx::tool
