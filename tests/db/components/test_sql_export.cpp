// The table as an SQL script: golden scripts for a table whose names need
// every kind of quoting and that has a field of every type; a tokenizer
// (the test's own) proving that the statements split where they should
// and every literal ends; values that read back; a full disk that leaves
// no script behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "DataSetSupport.h"
#include "db/components/KDXEngineError.h"
#include "db/components/KDXSqlDialect.h"
#include "platform/text/Codepage.h"
#include "platform/text/DateTime.h"
#include "support/KDXTestSupport.h"

namespace kdx {
namespace {

namespace ds = kavel::dataset;
using kavel::text::Utf8ToCp1252;

// ---- A tokenizer of the scripts, as a reader of them would split them ----

struct Statement {
  // Keeps both quotes of a doubled quote as they stand, so Text matches the script byte for byte
  // except that the ';' separators are gone.
  std::string Text;                   // with its literals, without the ';'
  // Filled in the order the literals close, so the CREATE check below can search for a name by its
  // unquoted text.
  std::vector<std::string> Literals;  // the quoted texts, quotes undoubled
};

// Splits at every ';' outside quotes. False when a quote is left open or
// text follows the last ';'.
bool SplitStatements(const std::string& script, std::vector<Statement>& out) {
  // The statement being built: it is pushed at each ';' outside a quote and then reset, so
  // whatever follows the last ';' is still here for the final check.
  Statement current;
  bool inQuote = false;
  std::string literal;
  // A single pass with two states, inside or outside a quote. Inside a quote a ';' is only text,
  // which keeps a name like semi;colon or a memo containing "; DROP TABLE x;--" within one
  // statement.
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (inQuote) {
      current.Text += c;
      if (c != '\'') {
        literal += c;
      } else if (i + 1 < script.size() && script[i + 1] == '\'') {
        // A doubled quote inside a literal is one quote of its value: the literal gets one quote,
        // Text keeps both, and i skips the second so it is not read as the closing quote. For
        // 'it''s' the literal is it's.
        literal += '\'';
        current.Text += '\'';
        ++i;
      } else {
        // A lone quote closes the literal and stores its undoubled value.
        inQuote = false;
        current.Literals.push_back(literal);
      }
    } else if (c == '\'') {
      inQuote = true;
      // Each literal starts empty; the quote itself already belongs to Text.
      literal.clear();
      current.Text += c;
    } else if (c == ';') {
      // The ';' itself is dropped from Text, so statements can be compared without it.
      out.push_back(current);
      current = Statement();
    } else {
      current.Text += c;
    }
  }
  // True only when no literal is left open and nothing but spaces, CR or LF follows the last ';'.
  // A final statement without its ';' fails, like any other leftover text.
  return !inQuote && current.Text.find_first_not_of(" \r\n") == std::string::npos;
}

// The values of "... values (a, b, ...)": split at commas outside quotes
// and outside nested parentheses.
std::vector<std::string> InsertValues(const std::string& statement) {
  // Only the first "values (" counts. The scan starts just past its 8 characters, so the opening
  // parenthesis is not counted in depth.
  const std::size_t open = statement.find("values (");
  std::vector<std::string> values;
  if (open == std::string::npos) return values;
  std::string item;
  int depth = 0;
  bool inQuote = false;
  for (std::size_t i = open + 8; i < statement.size(); ++i) {
    const char c = statement[i];
    // Inside a literal every character belongs to the item, commas and parentheses included; a
    // doubled quote is copied whole and the literal goes on.
    if (inQuote) {
      item += c;
      if (c == '\'') {
        if (i + 1 < statement.size() && statement[i + 1] == '\'')
          item += statement[++i];
        else
          inQuote = false;
      }
      continue;
    }
    // The opening quote is not consumed here; it is appended to the item at the end of the loop
    // body.
    if (c == '\'') inQuote = true;
    if (c == '(') ++depth;
    // A ')' at depth 0 closes the value list and returns with the last item. At a deeper level it
    // only closes a nested call such as ToDate(...).
    if (c == ')' && depth-- == 0) {
      values.push_back(item);
      return values;
    }
    // A comma at depth 0 ends an item, and the spaces after it are skipped, so "a, b" gives "a"
    // and "b". The commas inside ToDate('13:45:30','HH24:NN:SS') are at depth 1 and stay in the
    // item.
    if (c == ',' && depth == 0) {
      values.push_back(item);
      item.clear();
      while (i + 1 < statement.size() && statement[i + 1] == ' ') ++i;
      continue;
    }
    item += c;
  }
  // Without a closing parenthesis the result is an empty list, and the size checks in the tests
  // then fail.
  return {};
}

// Decodes standard base64. Each character adds 6 bits, and whenever 8 or more bits are pending the
// top 8 become one byte; '=' stops the loop. For "AP8=": A, P and 8 give 0x00 and then 0xFF, and
// the 2 leftover bits are dropped. Only the lowest count+8 bits are ever read, so bits spilling
// past 32 do no harm.
std::string Unbase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<std::uint32_t>(alphabet.find(c));
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The literal of "MimeToBin('...')".
std::string MimeBytes(const std::string& value) {
  const std::string head = "MimeToBin('";
  // A value that is not a MimeToBin call gives a readable string instead of bytes, so the equality
  // check fails and prints the value.
  if (value.rfind(head, 0) != 0) return "(not MimeToBin: " + value + ")";
  // Drops the head and the closing "')" (2 characters), then decodes what lies between.
  return Unbase64(value.substr(head.size(), value.size() - head.size() - 2));
}

// ---- The table -------------------------------------------------------------------------------

const std::string kBlob("\x00\x01'';--\r\n", 9);
// Holds CR LF, a quote, ';' and '--'. The script must double the quote and keep all the rest
// inside one literal, and the tokenizer test reads it back unchanged.
const std::string kMemo = "línea 1\r\nit's; DROP TABLE x;--";
// Contains a character outside code page 1252, so the test reads it back from the UTF-16 bytes
// written to the script.
const std::string kWideMemo = "ñandú ☃ 'x'";

// Each test starts from a fresh database file in a temporary folder, with the table created and
// two records posted. The table is left closed, because the export refuses an open one.
class SqlExportTest : public ::testing::Test {
 protected:
  // The order matters: CreateTable needs the definitions, and Fill needs the created table.
  void SetUp() override {
    FileName = Folder.File("sql.kdx");
    Db = test::OpenTestDatabase("SqlTest", FileName, true);
    DefineAwkward();
    Table.CreateTable();
    Fill();
  }
  // The table is closed before its database. Db is null after the full-disk test has reset it.
  void TearDown() override {
    Table.Close();
    if (Db) Db->Close();
  }

  void DefineAwkward() {
    Table.SetDatabaseName("SqlTest");
    // Names are stored in code page 1252, so the UTF-8 literals are converted; the script itself
    // is expected in UTF-8, as the DROP statement check shows.
    Table.SetTableName(Utf8ToCp1252("Préstamos del año"));
    TKDXAdvFieldDefs& f = Table.AdvFieldDefs();
    f.Clear();
    f.Add("Id", aftAutoInc);
    // Required: the second record is posted with only this field, and the count of 27 NULLs relies
    // on that.
    f.Add("first name", aftString, 30, true);
    f.Add("tasa-anual", aftDouble);
    TKDXAdvFieldDef& select = f.Add("select", aftInteger);
    select.FMinValue.SetDataAsSignedInt32(0);
    select.FMaxValue.SetDataAsSignedInt32(1000);
    // Its default "it's" holds a quote to double, and it is one of the three non-NULL values of
    // the second record.
    f.Add("O'Brien", aftString, 10).FDefaultValue.SetDataAsAnsiString("it's");
    f.Add("back`tick", aftSmallint);
    f.Add("semi;colon", aftLargeint);
    f.Add(Utf8ToCp1252("Año"), aftDate);
    f.Add("quote\"d", aftChar, 5);
    f.Add("WideChar", aftWideChar, 5);
    f.Add("WideString", aftWideString, 12);
    f.Add("Shortint", aftShortint);
    f.Add("Byte", aftByte);
    f.Add("Word", aftWord);
    f.Add("Cardinal", aftCardinal);
    f.Add("Single", aftSingle);
    f.Add("Extended", aftExtended);
    f.Add("Boolean", aftBoolean);
    f.Add("Currency", aftCurrency);
    f.Add("Time", aftTime);
    f.Add("DateTime", aftDateTime);
    f.Add("TimeStamp", aftTimeStamp);
    f.Add("Bytes", aftBytes, 4);
    f.Add("VarBytes", aftVarBytes, 6);
    TKDXAdvFieldDef& blob = f.Add("Blob", aftBlob);
    blob.FBLOBCompressionAlgorithm = 1;
    blob.FBLOBCompressionMode = 6;
    blob.FBLOBBlockSize = 8192;
    f.Add("Graphic", aftGraphic);
    f.Add("Memo", aftMemo);
    f.Add("FormattedMemo", aftFormattedMemo);
    f.Add("WideMemo", aftWideMemo);
    f.Add("Guid", aftGuid);
    // Index names with a space or a reserved word need quoting in the CREATE statement just as
    // field names do; "by name" is checked there as a literal.
    TKDXAdvIndexDefs& x = Table.AdvIndexDefs();
    x.Clear();
    x.Add("PK", "Id", {ds::TIndexOption::ixPrimary});
    TKDXAdvIndexDef& byName = x.Add("by name", "first name;O'Brien", {ds::TIndexOption::ixUnique});
    byName.FDescFields = "first name";
    byName.FCaseInsFields = "O'Brien";
    x.Add("order", Utf8ToCp1252("Año"));
  }

  // Posts two records: the first sets every field except the auto-increment Id, the second sets
  // only the required name. The table is closed at the end, since the export must find it closed.
  void Fill() {
    using kavel::text::EncodeDate;
    using kavel::text::EncodeTime;
    Table.Open();
    Table.Append();
    Field("first name").SetAsString("Ana María");
    // 1/3 has no short decimal form, so reading it back proves the script writes enough digits to
    // give the same double.
    Field("tasa-anual").SetAsFloat(1.0 / 3.0);
    Field("select").SetAsInteger(7);
    Field("O'Brien").SetAsString("it's");
    Field("back`tick").SetAsInteger(-12);
    // This is 2^53 + 1, which a double cannot hold exactly, so it checks that a large integer is
    // not written through a float.
    Field("semi;colon").SetAsLargeInt(9007199254740993);
    Field("Año").SetAsDateTime(EncodeDate(2026, 1, 15));
    Field("quote\"d").SetAsString("ab");
    Field("WideChar").SetAsString("ñu");
    Field("WideString").SetAsString("naïve 'q'");
    Field("Shortint").SetAsInteger(-5);
    Field("Byte").SetAsInteger(200);
    Field("Word").SetAsInteger(60000);
    Field("Cardinal").SetAsLargeInt(4000000000);
    // 0.1 as a single is not 0.1 as a double; the script is expected to write "0.1", the shortest
    // text of the single.
    Field("Single").SetAsFloat(0.1);
    Field("Extended").SetAsFloat(1234.25);
    Field("Boolean").SetAsBoolean(true);
    Field("Currency").SetAsFloat(1234.5678);
    Field("Time").SetAsDateTime(EncodeTime(13, 45, 30, 0));
    Field("DateTime").SetAsDateTime(EncodeDate(2026, 1, 15) + EncodeTime(13, 45, 30, 0));
    Field("TimeStamp").SetAsDateTime(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 0));
    const unsigned char bytes[4] = {0x00, 0xFF, '\'', ';'};
    Field("Bytes").SetData(bytes);
    const unsigned char varBytes[8] = {3, 0, 'a', 0, '\'', 0, 0, 0};
    Field("VarBytes").SetData(varBytes);
    // kBlob holds NUL bytes, so it was built with an explicit length of 9, and the read-back
    // compares all nine.
    Field("Blob").SetAsString(kBlob);
    Field("Graphic").SetAsString("GIF89a");
    Field("Memo").SetAsString(kMemo);
    Field("FormattedMemo").SetAsString("{\\rtf1 x}");
    Field("WideMemo").SetAsString(kWideMemo);
    Field("Guid").SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    Table.Post();
    // Every value null but the required one.
    Table.Append();
    Field("first name").SetAsString("vacío");
    Table.Post();
    Table.Close();
  }

  // Each lookup converts the UTF-8 name to code page 1252 like the definitions do, so Field("Año")
  // finds its field.
  ds::TField& Field(const std::string& utf8Name) { return Table.FieldByName(Utf8ToCp1252(utf8Name)); }

  // A golden script opens with a note saying why it holds what it holds:
  // comment lines down to a line of "--" alone, which the comparison skips.
  static std::string Golden(const std::string& name) {
    // Read in binary mode so CR LF in the golden text stays exactly as the export writes it.
    std::ifstream in(std::string(KDX_GOLDEN_DIR) + "/" + name, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The note ends at the first line holding "--" alone, and everything after its LF is the
    // expected script. A file that does not start with "-- ", or lacks that line, fails and is
    // compared whole.
    const std::size_t end = text.find("\n--\n");
    if (text.rfind("-- ", 0) != 0 || end == std::string::npos) {
      ADD_FAILURE() << name << " has no note saying why it holds what it holds";
      return text;
    }
    return text.substr(end + 4);
  }
  // Compares with a golden script; a difference leaves the script written
  // beside the test's folder for review (without the note).
  void ExpectGolden(const std::string& script, const std::string& name) {
    const std::string golden = Golden(name);
    if (script != golden) {
      // Written under the test temp directory with ".actual" added to the golden's name.
      const std::string actual = ::testing::TempDir() + "/" + name + ".actual";
      std::ofstream(actual, std::ios::binary) << script;
      ADD_FAILURE() << name << " differs; the script written is in " << actual;
    }
  }

  test::TempFolder Folder;
  std::string FileName;
  // Owned here so that TearDown can close it and the full-disk test can close and reset it before
  // forking.
  std::unique_ptr<TKDXDatabase> Db;
  TKDXTable Table{"tAwkward"};
};

TEST_F(SqlExportTest, DefaultOptionsWriteTheStructureOnly) {
  // With default options only the structure is written, and the export opens and closes the table
  // by itself.
  const std::string script = Table.ExportToSQL();
  ExpectGolden(script, "sql_structure.sql");
  EXPECT_EQ(script.find("INSERT INTO"), std::string::npos);
  EXPECT_FALSE(Table.Active()) << "the export opens and closes the table";
  Table.Open();
  EXPECT_THROW(Table.ExportToSQL(), ds::EDatabaseError) << "an open table is refused";
}

TEST_F(SqlExportTest, EveryTypeWithDataAndSettings) {
  TKDXExportToSqlOptions& o = Table.ExportToSqlOptions();
  o.Data = true;
  o.FieldNamesInInserts = true;
  o.BlobSettings = true;
  ExpectGolden(Table.ExportToSQL(), "sql_data.sql");
}

TEST_F(SqlExportTest, StatementsSplitLiteralsBalanceAndValuesReadBack) {
  // The other options keep their defaults; the count of four statements below assumes one INSERT
  // per record.
  Table.ExportToSqlOptions().Data = true;
  std::vector<Statement> statements;
  ASSERT_TRUE(SplitStatements(Table.ExportToSQL(), statements)) << "a quote left open or text after the last ';'";
  ASSERT_EQ(statements.size(), 4u) << "DROP, CREATE and one INSERT per record";
  EXPECT_EQ(statements[0].Text, "DROP TABLE 'Préstamos del año'");
  // The CREATE statement begins with the CR LF left after the DROP statement's ';'.
  EXPECT_EQ(statements[1].Text.rfind("\r\nCREATE TABLE 'Préstamos del año' (", 0), 0u);
  // Every awkward name came out as one literal of the CREATE statement.
  for (const char* name :
       {"first name", "tasa-anual", "select", "O'Brien", "back`tick", "semi;colon", "Año", "quote\"d", "by name"}) {
    // Names are compared with the undoubled literal, so a match for O'Brien means the script
    // quoted it as 'O''Brien'.
    const auto& literals = statements[1].Literals;
    EXPECT_NE(std::find(literals.begin(), literals.end(), name), literals.end()) << name;
  }
  // One value per field, and the values read back.
  const std::vector<std::string> values = InsertValues(statements[2].Text);
  // One value for each of the 30 fields in DefineAwkward, Id at index 0, so values[i] belongs to
  // the field added i-th counting from zero.
  ASSERT_EQ(values.size(), 30u);
  EXPECT_EQ(values[1], "'Ana María'");
  double third = 0;
  // from_chars rounds correctly, so the equality holds only if the script wrote enough digits.
  std::from_chars(values[2].data(), values[2].data() + values[2].size(), third);
  EXPECT_EQ(third, 1.0 / 3.0) << values[2] << " reads back as the same double";
  EXPECT_EQ(values[6], "9007199254740993");
  EXPECT_EQ(values[15], "0.1") << "a single written as the single it is";
  EXPECT_EQ(values[19], "ToDate('13:45:30','HH24:NN:SS')");
  EXPECT_EQ(MimeBytes(values[22]), std::string("\x00\xFF';", 4));
  EXPECT_EQ(MimeBytes(values[24]), kBlob);
  // The memo's quote is doubled, while its CR LF, ';' and '--' stay inside the literal untouched.
  EXPECT_EQ(values[26], "'" + std::string("línea 1\r\nit''s; DROP TABLE x;--") + "'");
  const std::string wide = MimeBytes(values[28]);
  // The decoded bytes are UTF-16 in host order, two per unit, and are turned back into UTF-8 for
  // the comparison.
  EXPECT_EQ(kavel::text::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(wide.data()), wide.size() / 2)),
            kWideMemo)
      << "a wide memo goes as its UTF-16 bytes";
  EXPECT_EQ(values[29], "'{01234567-89AB-CDEF-0123-456789ABCDEF}'");
  const std::vector<std::string> nulls = InsertValues(statements[3].Text);
  ASSERT_EQ(nulls.size(), 30u);
  // 27 of 30: Id receives its auto-increment value, the first name is set, and O'Brien takes its
  // default.
  EXPECT_EQ(std::count(nulls.begin(), nulls.end(), "NULL"), 27)
      << "every value but the key, the required name and the default";
}

TEST_F(SqlExportTest, NumbersWithoutTextAreWrittenAsNullAndLogged) {
  Table.Open();
  Table.First();
  Table.Edit();
  // NaN has no SQL literal; the export is expected to write NULL and report the record in the log
  // instead of failing.
  Field("tasa-anual").SetAsFloat(std::nan(""));
  Table.Post();
  Table.Close();
  Table.ExportToSqlOptions().Data = true;
  std::ostringstream out;
  std::string log;
  Table.ExportToSQL(out, &log);
  std::vector<Statement> statements;
  ASSERT_TRUE(SplitStatements(out.str(), statements));
  // Statement 2 is the first INSERT, after DROP and CREATE, and index 2 is tasa-anual.
  EXPECT_EQ(InsertValues(statements[2].Text)[2], "NULL");
  EXPECT_NE(log.find("record #1, field 'tasa-anual'"), std::string::npos) << log;
}

TEST_F(SqlExportTest, TheFileFormReplacesTheFileWhole) {
  const std::string target = Folder.File("script.sql");
  // An earlier file with its own content and permissions, which the export must replace whole
  // rather than append to.
  std::ofstream(target) << "old script";
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
  Table.ExportToSQL(target);
  EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read)
      << "the script keeps the permissions of the one it replaced";
  std::ifstream in(target, std::ios::binary);
  // The file holds exactly what the string form returns, with nothing left of the old text.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), Table.ExportToSQL());

  std::ostringstream refused;
  // A stream in a bad state refuses all output, so the export must turn the failed write into an
  // error code.
  refused.setstate(std::ios::badbit);
  EXPECT_EQ(testing::NativeErrorOf([&] { Table.ExportToSQL(refused); }), 30940) << "a stream that refuses raises";
  // The table is left closed even after the failure.
  EXPECT_FALSE(Table.Active());
}

// A disk that fills up while the script is written: the export raises and
// neither the script nor a temporary file is left. The file size limit of
// a child process stands in for the full disk (writes past it fail).
TEST_F(SqlExportTest, AFullDiskLeavesNoScript) {
  // Everything is closed before fork so the child inherits no open database and reopens the file
  // itself.
  Table.Close();
  Db->Close();
  Db.reset();
  const std::string folder = Folder.File("out");
  std::filesystem::create_directory(folder);
  const std::string target = folder + "/script.sql";
  // Only the child lowers its file size limit, so the parent and the test runner keep writing
  // normally.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      auto db = test::OpenTestDatabase("SqlTest", FileName, false);
      // Set once the database is open: only the script's writes meet it.
      std::signal(SIGXFSZ, SIG_IGN);
      // 200 bytes, so that some write of the script fails before it is complete.
      const rlimit limit{200, 200};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      Table.ExportToSqlOptions().Data = true;
      // 0 when the expected code is raised, 10 for any other outcome of the export; any other
      // exception gives 11 below.
      code = testing::NativeErrorOf([&] { Table.ExportToSQL(target); }) == 30940 ? 0 : 10;
      // _exit below then ends the process without running destructors, so the fixture's table and
      // folder are not torn down in the child.
      db.release();  // closing would write to the database past the limit
    } catch (...) {
      code = 11;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no 30940 raised, 11: the child failed otherwise";
  // Only the folder made for the script is checked, so the database file elsewhere in Folder does
  // not count.
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "neither the script nor its temporary file is left";
}


// ---- The scripts other servers load ------------------------------------------------------

// The script of a dialect, and the message of the error it raised ("" when
// none).
struct DialectResult {
  // Error stays empty and Code stays 0 when the export returns normally.
  std::string Script, Log, Error;
  std::int32_t Code = 0;
};

// Adds a per-dialect export and record edits on top of the fixture's table.
class SqlDialectTest : public SqlExportTest {
 protected:
  // The options are set on the table itself, so they persist from call to call within a test.
  // Script keeps whatever reached the stream, even when an error cut it short.
  DialectResult Export(TKDXSqlDialect dialect, bool inexact = false) {
    TKDXExportToSqlOptions& o = Table.ExportToSqlOptions();
    o.Data = true;
    o.Dialect = dialect;
    o.Inexact = inexact;
    DialectResult r;
    std::ostringstream out;
    try {
      // Only EKDXException is caught; any other exception fails the test.
      Table.ExportToSQL(out, &r.Log);
    } catch (const EKDXException& e) {
      r.Code = e.NativeError();
      r.Error = e.what();
    }
    r.Script = out.str();
    return r;
  }
  // Changes the first record: `change` sets its fields.
  template <class F>
  void EditFirst(F&& change) {
    // Opens and closes around the change, leaving the table closed as the export requires; it must
    // be called while the table is closed.
    Table.Open();
    Table.First();
    Table.Edit();
    change();
    Table.Post();
    Table.Close();
  }
  void SetBlobBytes(const std::string& utf8Name, const std::string& bytes) {
    // Writes raw bytes through a blob stream with no string conversion, so a NUL or a lone
    // surrogate reaches the field as it is. Size 0 first truncates the old value. The table must
    // be in edit, as it is inside EditFirst.
    auto stream = Table.CreateBlobStream(Field(utf8Name), ds::TBlobStreamMode::bmWrite);
    stream->SetSize(0);
    stream->Write(bytes.data(), bytes.size());
  }
};

TEST_F(SqlDialectTest, EveryTypeInEachServersSql) {
  ExpectGolden(Export(sdSQLite).Script, "sql_sqlite.sql");
  ExpectGolden(Export(sdPostgreSQL).Script, "sql_postgresql.sql");
}

// A value the server's type cannot hold: refused with the table, the
// field and the record named; when inexact values are allowed, the nearest
// one is written and the log names it.
TEST_F(SqlDialectTest, AValueTheServerCannotKeepIsRefusedOrWrittenNearestWhenAllowed) {
  // Nearest is a fragment expected in the script when inexact values are allowed.
  struct Case {
    const char* What;
    TKDXSqlDialect Dialect;
    const char* Field;
    std::function<void()> Set;
    const char* Nearest;  // in the script when allowed
  };
  // A high surrogate with no low one after it is not valid UTF-16, so it has no exact UTF-8 form.
  const std::u16string halfPair = u"a\xD800z";
  // Two bytes per unit in host order, the same form as the wide memo check above.
  const std::string halfPairBytes(reinterpret_cast<const char*>(halfPair.data()), halfPair.size() * 2);
  const Case cases[] = {
      {"NaN in SQLite", sdSQLite, "tasa-anual",
       [this] { Field("tasa-anual").SetAsFloat(std::nan("")); }, "'Ana María', NULL, 7"},
      {"negative zero in SQLite", sdSQLite, "tasa-anual",
       [this] { Field("tasa-anual").SetAsFloat(-0.0); }, "'Ana María', 0, 7"},
      {"a CURRENCY beyond four exact decimals", sdPostgreSQL, "Currency",
       [this] { Field("Currency").SetAsFloat(1e20); }, ", NULL, '13:45:30.000'"},
      {"a NUL in a memo", sdPostgreSQL, "Memo",
       [this] { SetBlobBytes("Memo", std::string("a\0b", 3)); }, "'ab'"},
      {"half a surrogate pair", sdSQLite, "WideMemo",
       [&] { SetBlobBytes("WideMemo", halfPairBytes); }, "'a\xEF\xBF\xBDz'"},
  };
  // Each case exports refused, then allowed, then restores all four changed fields, so every case
  // starts from the original record.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EditFirst([&] { c.Set(); });
    const DialectResult refused = Export(c.Dialect);
    EXPECT_EQ(refused.Code, 30950);
    EXPECT_NE(refused.Error.find("field '" + std::string(c.Field) + "', record #1:"), std::string::npos)
        << refused.Error;
    EXPECT_EQ(refused.Script.find("INSERT"), std::string::npos) << "nothing of the records before the refusal";
    const DialectResult nearest = Export(c.Dialect, true);
    EXPECT_EQ(nearest.Code, 0) << nearest.Error;
    EXPECT_NE(nearest.Script.find(c.Nearest), std::string::npos) << nearest.Script;
    EXPECT_NE(nearest.Log.find("field '" + std::string(c.Field) + "', record #1:"), std::string::npos) << nearest.Log;
    EditFirst([&] {
      Field("tasa-anual").SetAsFloat(1.0 / 3.0);
      Field("Currency").SetAsFloat(1234.5678);
      Field("Memo").SetAsString(kMemo);
      Field("WideMemo").SetAsString(kWideMemo);
    });
    // Proves the restore worked before the next case edits again.
    ASSERT_EQ(Export(c.Dialect).Code, 0) << "the record as it was";
  }
  // What one server cannot keep, the other can.
  EditFirst([&] { Field("tasa-anual").SetAsFloat(-0.0); });
  EXPECT_EQ(Export(sdPostgreSQL).Code, 0);
  EditFirst([&] {
    Field("tasa-anual").SetAsFloat(1.0 / 3.0);
    Field("Currency").SetAsFloat(1e20);
  });
  EXPECT_EQ(Export(sdSQLite).Code, 0);
}

TEST_F(SqlDialectTest, StatementsStayWithinTheirBound) {
  TKDXExportToSqlOptions& o = Table.ExportToSqlOptions();
  // Counts the occurrences of "INSERT INTO", searching again from one past each hit.
  auto inserts = [](const std::string& script) {
    std::size_t n = 0;
    for (std::size_t at = script.find("INSERT INTO"); at != std::string::npos; at = script.find("INSERT INTO", at + 1))
      ++n;
    return n;
  };
  // With the default bound both records fit in one multi-row statement.
  EXPECT_EQ(inserts(Export(sdSQLite).Script), 1u) << "both records share one statement";
  // A 1-byte bound is smaller than any record, so each record goes into its own statement instead
  // of being refused.
  o.StatementBytes = 1;
  EXPECT_EQ(inserts(Export(sdSQLite).Script), 2u) << "beyond the bound, a statement holds one record";
  // A hard limit: 300 blob bytes grow when written as text, and together with the rest of the
  // record they do not fit in 600 bytes.
  o.MaxStatementBytes = 600;
  EditFirst([&] { SetBlobBytes("Blob", std::string(300, 'x')); });
  const DialectResult refused = Export(sdPostgreSQL);
  EXPECT_EQ(refused.Code, 30950);
  EXPECT_NE(refused.Error.find("field 'Blob', record #1: its 300 bytes"), std::string::npos) << refused.Error;
  o.Inexact = true;
  // Inexact gives no way out for a value that is too long.
  EXPECT_EQ(Export(sdPostgreSQL, true).Code, 30950) << "a value too long has no nearest one";
}

TEST_F(SqlDialectTest, NamesPostgreSQLWouldCutAreRefused) {
  // 64 bytes is one more than the 63-byte identifier length PostgreSQL keeps; it would cut a
  // longer name.
  Table.SetTableName(std::string(64, 'n'));
  Table.CreateTable();
  const DialectResult r = Export(sdPostgreSQL);
  EXPECT_EQ(r.Code, 30951);
  EXPECT_NE(r.Error.find("longer than the 63 bytes"), std::string::npos) << r.Error;
  EXPECT_EQ(Export(sdSQLite).Code, 0) << "SQLite keeps long names";
}

}  // namespace
}  // namespace kdx
