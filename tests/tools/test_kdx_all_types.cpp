// A table of every field type (extremes, nulls, empty strings, accented and
// wide text, BLOBs of several sizes) through every path that copies
// records: the rebuilds and the backup of kdx, and the components' table
// copy, import, export, restructure and batch moves. Each path's result is
// compared with the original value by value, as `kdx dump --csv --types`
// writes the stored bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/components/KDXDatabase.h"
#include "db/components/KDXSessions.h"
#include "db/components/KDXTable.h"
#include "tools/KdxProcess.h"

namespace {

namespace fs = std::filesystem;
using kdx::test::kPassword;
using kdx::test::Result;
using kdx::test::WriteFile;
using Rows = std::vector<std::vector<std::string>>;  // the header row first

// RFC 4180 records (quoted fields may hold commas, quotes and line breaks).
Rows ParseCsv(const std::string& text) {
  // `any` marks that the current line has begun a cell. That way a last line without a line break
  // is still kept, while text ending in a line break adds no empty row. Quotes are dropped, so ""
  // and an empty unquoted cell both give an empty string.
  Rows rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, a doubled quote is one literal quote character.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      // A quote opens a quoted section anywhere in a cell. Text after the closing quote is
      // appended to the same cell.
      quoted = any = true;
    } else if (c == ',') {
      row.push_back(std::move(cell));
      cell.clear();
    } else if (c == '\n' || c == '\r') {
      // CRLF counts as one line break, and a lone CR or LF also ends the row. An empty line gives
      // a row of one empty cell.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(std::move(cell));
      rows.push_back(std::move(row));
      row.clear();
      cell.clear();
      any = false;
    } else {
      cell += c;
      any = true;
    }
  }
  if (any || !cell.empty() || !row.empty()) {
    row.push_back(std::move(cell));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Standard Base64 with '=' padding. Each three bytes become four characters. One byte 0xFF gives n
// = 0xFF0000, then '/' (63) and 'w' (48) and "==", which is the "/w==" of the CSV's U8 record. An
// empty input gives "".
std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) |
                            (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0u) |
                            (i + 2 < bytes.size() ? std::uint32_t{bytes[i + 2]} : 0u);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// `size` bytes, random (nothing to compress) or a repeating text.
std::vector<std::uint8_t> BlobBytes(std::size_t size, bool random) {
  std::vector<std::uint8_t> b(size);
  // Seeded with the size, so each size gets the same bytes on every run.
  std::mt19937 generator(static_cast<unsigned>(size));
  for (std::size_t i = 0; i < size; ++i)
    b[i] = random ? static_cast<std::uint8_t>(generator()) : static_cast<std::uint8_t>("pagaré "[i % 8]);
  return b;
}

// One "NAME:TYPE" cell per column, the form that `load --create` reads and `dump --types` writes.
const char* const kHeader =
    "ID:INTEGER,C:CHAR(5),S:STRING(40),WC:WIDECHAR(4),WS:WIDESTRING(20),I8:SHORTINT,I16:SMALLINT,I32:INTEGER,"
    "I64:LARGEINT,U8:BYTE,U16:WORD,U32:CARDINAL,F4:SINGLE,F8:DOUBLE,F10:EXTENDED,B:BOOLEAN,M:CURRENCY,D:DATE,"
    "T:TIME,DT:DATETIME,TS:TIMESTAMP,BY:BYTES(4),BL:BLOB,GR:GRAPHIC,ME:MEMO,FM:FORMATTEDMEMO,WM:WIDEMEMO,G:GUID,"
    "AI:AUTOINC";

std::string AllTypesCsv() {
  std::string csv = std::string(kHeader) + "\n";
  // The smallest value of each type, the largest, nulls only, and ordinary ones.
  csv +=
      "1,abc,\"Añejo, \"\"citado\"\"\",Ωé,中文ñ,-128,-32768,-2147483648,-9223372036854775808,0,0,0,"
      "-3.4028235e+38,-1.7976931348623157e+308,-1e+300,false,-900719925474.0991,0001-01-01,00:00:00,"
      "0001-01-01 00:00:00,1899-12-30 12:00:00,AAAAAA==,,AA==,\"\",x,\"\",{00000000-0000-0000-0000-000000000000},-5\n";
  csv +=
      "2,\"\",\"\",\"\",\"\",127,32767,2147483647,9223372036854775807,255,65535,4294967295,3.4028235e+38,"
      "1.7976931348623157e+308,1e+300,true,900719925474.0991,9999-12-31,23:59:59.999,9999-12-31 23:59:59.999,"
      "2026-12-14 01:02:03.004,/////w==,AQID,/w==,\"línea 1\nlínea 2\",{\\rtf1 x},\"ωμέγα 𝄞\","
      "{12345678-9ABC-DEF0-1234-56789ABCDEF0},2000000000\n";
  csv += "3,,,,,,,,,,,,,,,,,,,,,,,,,,,,\n";
  csv +=
      "4,z,é,a,b,-1,-1,-1,-1,1,1,1,1e-45,5e-324,-3.5,true,0.0001,2000-02-29,12:00:00,2000-02-29 12:00:00,"
      "1970-01-01 00:00:00,AQIDBA==,AAECAwQFBgcICQ==,,ñandú,,Ñ,,0\n";
  // BLOBs across page and block sizes, random and compressible.
  const std::size_t sizes[] = {0, 1, 4095, 4096, 4097, 65536, 102400, 102401, 250000};
  // IDs 5 to 22: 9 sizes, each random and compressible. Each record fills F4, F8 and F10 with 2.5,
  // and puts the same Base64 in BL and GR.
  int id = 5;
  for (const std::size_t size : sizes)
    for (const bool random : {true, false}) {
      const std::string text = Base64(BlobBytes(size, random));
      // An empty BLOB is written as "" where the other empty cells are bare.
      csv += std::to_string(id) + ",,,,,,,,,,,,2.5,2.5,2.5,,,,,,,," + (text.empty() ? "\"\"" : text) + "," +
             (text.empty() ? "\"\"" : text) + ",,,,,\n";
      ++id;
    }
  return csv;
}

// The column of each name in `after` holds what it held in `before`, row by
// row. Columns `after` gained (a restructure adds one) are not compared.
void ExpectSameValues(const Rows& before, const Rows& after, const std::string& path) {
  // Each column of `before` is looked up by name in `after`, so the order of columns may differ.
  // Rows are paired by position, so both dumps must list the records in the same order. The
  // ASSERTs end only this helper.
  SCOPED_TRACE(path);
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(after.empty());
  ASSERT_EQ(after.size(), before.size()) << "records";
  std::vector<std::size_t> columnOf;
  for (const std::string& name : before[0]) {
    std::size_t at = 0;
    while (at < after[0].size() && after[0][at] != name) ++at;
    ASSERT_LT(at, after[0].size()) << "no column " << name;
    columnOf.push_back(at);
  }
  for (std::size_t r = 1; r < before.size(); ++r) {
    ASSERT_EQ(before[r].size(), before[0].size());
    ASSERT_EQ(after[r].size(), after[0].size());
    for (std::size_t c = 0; c < before[0].size(); ++c) {
      const std::string& was = before[r][c];
      const std::string& is = after[r][columnOf[c]];
      if (was != is)
        ADD_FAILURE() << "record " << before[r][0] << ", field " << before[0][c] << ": "
                      << (was.size() > 60 ? was.substr(0, 60) + "... (" + std::to_string(was.size()) + ")" : was)
                      << " became "
                      << (is.size() > 60 ? is.substr(0, 60) + "... (" + std::to_string(is.size()) + ")" : is);
    }
  }
}

class KdxAllTypes : public kdx::test::KdxFolder {
 protected:
  void SetUp() override {
    KdxFolder::SetUp();
    WriteFile(Dir / "all.csv", AllTypesCsv());
    // T gets a primary index on ID and two secondary indexes, each over two fields of different
    // types.
    const Result r = WithPassword({"load", Db, "T", (Dir / "all.csv").string(), "--create", "--primary", "ID",
                                   "--index", "ByText=S,WS", "--index", "ByNumber=F4,M"});
    ASSERT_EQ(r.Code, 0) << r.Err;
    Before = Dump(Db, "T");
    // The header, the 4 handwritten records and the 18 BLOB records.
    ASSERT_EQ(Before.size(), 4u + 18u + 1u);
  }

  Rows Dump(const std::string& file, const std::string& table, const std::string& password = kPassword) {
    // EXPECT rather than ASSERT, so a failed dump still returns its parsed rows, and
    // ExpectSameValues then stops on them.
    const Result r = WithPassword({"dump", file, table, "--csv", "--types"}, password);
    EXPECT_EQ(r.Code, 0) << r.Err;
    return ParseCsv(r.Out);
  }
  std::string FreshCopy(const std::string& name) {
    const std::string file = (Dir / name).string();
    // copy_file fails when the target exists, so each name can be used only once per test.
    fs::copy_file(Db, file);
    return file;
  }

  // A database component on `file` (the caller closes it before kdx reads the file).
  static std::unique_ptr<kdx::TKDXDatabase> Component(const std::string& file, const std::string& name) {
    kdx::InitializeKDXEngine();
    auto db = std::make_unique<kdx::TKDXDatabase>();
    db->SetDatabaseName(name);
    db->SetDatabaseFileName(file);
    db->SetPassword(kPassword);
    db->SetSilentMode(true);
    db->Open();
    return db;
  }
  static void Bind(kdx::TKDXTable& t, const std::string& database, const std::string& table) {
    t.SetDatabaseName(database);
    t.SetTableName(table);
  }

  Rows Before;
};

TEST_F(KdxAllTypes, EveryValueSurvivesEveryRebuildAndTheBackup) {
  struct Case {
    std::vector<std::string> Args;  // FILE is appended after the command
    std::string Password;           // the file's password afterwards
  };
  const std::vector<Case> cases = {
      {{"compact"}, kPassword},
      {{"repair", "--no-backup"}, kPassword},
      {{"rekey", "--new-password", "nueva", "--cipher", "Twofish_256"}, "nueva"},
      {{"settings", "--page-size", "8192", "--extent", "4"}, kPassword},
  };
  for (const Case& c : cases) {
    // Each command works on its own copy, named after the command, so no case sees another's
    // result.
    const std::string file = FreshCopy(c.Args[0] + ".kdx");
    std::vector<std::string> args = c.Args;
    // The file goes right after the command word: {"rekey", FILE, "--new-password", ...}.
    args.insert(args.begin() + 1, file);
    const Result r = WithPassword(args);
    ASSERT_EQ(r.Code, 0) << c.Args[0] << ": " << r.Err;
    // rekey leaves the copy readable only with "nueva", which is why each case carries its
    // password.
    ExpectSameValues(Before, Dump(file, "T", c.Password), "kdx " + c.Args[0]);
  }
  const std::string dest = (Dir / "backup.kdx").string();
  const Result r = WithPassword({"backup", Db, dest});
  ASSERT_EQ(r.Code, 0) << r.Err;
  ExpectSameValues(Before, Dump(dest, "T"), "kdx backup");
}

TEST_F(KdxAllTypes, EveryValueSurvivesTheTableCopiesAndMoves) {
  const std::string other = (Dir / "other.kdx").string();
  ASSERT_EQ(WithPassword({"create", other}).Code, 0);
  {
    auto db = Component(Db, "AllTypes");
    kdx::TKDXTable source;
    Bind(source, "AllTypes", "T");

    // CopyTable runs while `source` is still closed. The second copy goes into the other file,
    // under its password.
    ASSERT_TRUE(source.CopyTable("Copia"));
    ASSERT_TRUE(source.CopyTable("T", other, kPassword));

    kdx::TKDXTable imported;
    Bind(imported, "AllTypes", "Importada");
    std::string log;
    // The import, the export and both batch moves read from the open source.
    source.Open();
    ASSERT_TRUE(imported.ImportTable(source, log, {})) << log;

    kdx::TKDXTable exported;
    Bind(exported, "AllTypes", "Exportada");
    ASSERT_TRUE(source.ExportTable(exported, [&] { exported.CreateTable(); }, log)) << log;

    kdx::TKDXTable copied;
    Bind(copied, "AllTypes", "Movida");
    ASSERT_TRUE(copied.BatchMove(source, kdx::bmtCopy, {}, log)) << log;

    // An update moves every value over records that hold other ones.
    kdx::TKDXTable updated;
    Bind(updated, "AllTypes", "Actualizada");
    ASSERT_TRUE(source.CopyTable("Actualizada"));
    updated.Open();
    for (updated.First(); !updated.Eof(); updated.Next()) {
      updated.Edit();
      // Field 0, ID, and AI are left alone. Every other field is cleared, so the update must write
      // each value over a cleared one.
      for (int i = 1; i < updated.Fields().Count(); ++i)
        if (updated.Fields()[i].FieldName() != "AI") updated.Fields()[i].Clear();
      updated.Post();
    }
    updated.Close();
    ASSERT_TRUE(updated.BatchMove(source, kdx::bmtUpdate, {}, log)) << log;
    // The source is closed before it is restructured.
    source.Close();

    // The added column Extra is ignored by ExpectSameValues, which looks up only the columns of
    // Before.
    source.RestructureFieldDefs().Add("Extra", kdx::aftInteger);
    ASSERT_TRUE(source.RestructureTable(log)) << log;
    db->Close();
  }
  // Each dump runs after the block, once the components have closed the file.
  ExpectSameValues(Before, Dump(Db, "Copia"), "CopyTable");
  ExpectSameValues(Before, Dump(other, "T"), "CopyTable into another file");
  ExpectSameValues(Before, Dump(Db, "Importada"), "ImportTable");
  ExpectSameValues(Before, Dump(Db, "Exportada"), "ExportTable");
  ExpectSameValues(Before, Dump(Db, "Movida"), "BatchMove copy");
  ExpectSameValues(Before, Dump(Db, "Actualizada"), "BatchMove update");
  ExpectSameValues(Before, Dump(Db, "T"), "RestructureTable");
}

}  // namespace
