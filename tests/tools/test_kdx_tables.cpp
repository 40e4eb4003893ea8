// kdx tables / schema / dump / load as a user runs them: real processes on
// real encrypted database files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KDXToolValues.h"
#include "platform/os/File.h"
#include "tools/KdxProcess.h"
#include "db/tables/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using kdx::test::Kdx;
using kdx::test::ReadFile;
using kdx::test::Result;
using kdx::test::WriteFile;

using kdx::test::kPassword;

// Fixture for the kdx command tests: Dir, Db, Run and WithPassword come from KdxFolder, and each
// test drives the tool as separate processes against the file at Db.
class KdxTables : public kdx::test::KdxFolder {
 protected:
  // Defined after the anonymous namespace and called only once, from the cut-commit test, for the
  // first stop point that lands inside a commit.
  void HeldByAnotherProgramTheFileWaitsForItsJournal(const fs::path& base, const std::string& csv, int n);
  // Writes the text into a file under Dir and returns its path as a string, ready to pass as a kdx
  // argument.
  std::string Csv(const std::string& name, const std::string& text) {
    const fs::path path = Dir / name;
    WriteFile(path, text);
    return path.string();
  }
  // The table's records as `kdx dump --csv` gives them, header first.
  std::vector<std::string> DumpLines(const std::string& table) {
    // A failing dump is recorded as a test failure, but whatever lines it printed are still
    // returned. Lines are split on '\n' only, so each one keeps the '\r' of the CSV's CRLF ending,
    // and callers compare against texts such as "1,a\r".
    const Result r = WithPassword({"dump", Db, table, "--csv"});
    EXPECT_EQ(r.Code, 0) << r.Err;
    std::vector<std::string> lines;
    std::istringstream in(r.Out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// Wrapping the text in std::string lets it accept a literal or a std::string, and the whole text
// is printed when the part is missing.
#define EXPECT_HAS(text, part) EXPECT_NE(std::string(text).find(part), std::string::npos) << (text)

// ---- A CSV with every type, written here the way dump writes it.

std::string Quoted(const std::string& text) {
  // A field stays bare only if it is non-empty and has no comma, quote, CR or LF. An empty text
  // must be quoted, because a bare empty field reads back as null. For example, say "hi" becomes
  // "say ""hi""".
  if (!text.empty() && text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Builds random records that match Header's 17 columns. Everything comes from one seeded
// mt19937_64, so a fixed seed gives the same CSV text on every run.
class Generator {
 public:
  explicit Generator(unsigned seed) : FRandom(seed) {}

  // Cells are pushed in Header's order. The id is never null, and each line ends in CRLF, the same
  // line end the dump is expected to write back.
  std::string Record(int id) {
    std::vector<std::string> cells;
    cells.push_back(std::to_string(id));
    cells.push_back(Maybe([&] { return std::to_string(Int<std::int32_t>(INT32_MIN, INT32_MAX)); }));
    cells.push_back(Maybe([&] { return std::to_string(Int<std::int64_t>(INT64_MIN, INT64_MAX)); }));
    cells.push_back(Maybe([&] { return std::to_string(Int<int>(INT16_MIN, INT16_MAX)); }));
    cells.push_back(MaybeEmpty([&] { return Text(kAnsiPieces, 40); }));
    cells.push_back(MaybeEmpty([&] { return Text(kWidePieces, 15); }));
    cells.push_back(Maybe([&] { return Shortest(Double()); }));
    cells.push_back(Maybe([&] { return Shortest(static_cast<float>(Double())); }));
    // The division is done in long double, so the value is in general not equal to any double, and
    // its shortest text tests that EXTENDED keeps more digits than F does.
    cells.push_back(Maybe([&] { return Shortest(static_cast<long double>(Double()) / 3); }));
    cells.push_back(Maybe([&] { return Currency(); }));
    cells.push_back(Maybe([&] { return Date(); }));
    cells.push_back(Maybe([&] { return Time(); }));
    // A DATETIME cell is a date and a time joined by one space.
    cells.push_back(Maybe([&] { return Date() + " " + Time(); }));
    cells.push_back(Maybe([&] { return Int<int>(0, 1) ? std::string("true") : std::string("false"); }));
    // An empty BLOB is stored as null, so the values here have a byte at
    // least. BLOB values cost most of the time under the sanitizers: a third
    // of the records carry them, a few of those large.
    cells.push_back(Maybe(3, [&] {
      // 49 times in 50 the blob has 1 to 300 bytes; otherwise it has 6000 bytes.
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Int<int>(0, 49) ? Int<int>(1, 300) : 6000));
      for (auto& b : bytes) b = static_cast<std::uint8_t>(Int<int>(0, 255));
      return kdx::tool::Base64Encode(bytes);
    }));
    // The appended '.' gives every memo value at least one character.
    cells.push_back(Maybe(5, [&] { return Text(kAnsiPieces, 400) + "."; }));
    cells.push_back(Maybe(5, [&] { return Text(kWidePieces, 100) + "."; }));
    std::string line;
    // Cells are joined with commas and no comma is added after the last one; a null cell leaves
    // two commas side by side.
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + cells[i];
    return line + "\r\n";
  }

  // The header is written the way dump --csv --types writes it, because the round-trip test
  // compares the whole loaded text with the whole dump.
  static std::string Header() {
    return "ID:AUTOINC,N:INTEGER,BIG:LARGEINT,SMALL:SMALLINT,NAME:STRING(40),WIDE:WIDESTRING(30),F:FLOAT,S:SINGLE,"
           "X:EXTENDED,MONEY:CURRENCY,D:DATE,T:TIME,DT:DATETIME,OK:LOGICAL,DOC:BLOB,NOTE:MEMO,WNOTE:WIDEMEMO\r\n";
  }

 private:
  template <class T>
  T Int(T lo, T hi) {
    // Both ends are inclusive: Int<int>(0, 9) gives one of ten values.
    return std::uniform_int_distribution<T>(lo, hi)(FRandom);
  }
  // A value `tenths` times in ten, else null (an empty unquoted field).
  template <class F>
  std::string Maybe(int tenths, F f) {
    // With a roll from 0 to 9, the value is produced when the roll is below tenths. So tenths 3
    // means 3 in 10 and tenths 9 means 9 in 10. Otherwise the cell is an empty, unquoted field.
    return Int<int>(0, 9) >= tenths ? std::string() : Quoted(f());
  }
  template <class F>
  std::string Maybe(F f) {
    // The default is a value 9 times in 10 and null 1 time in 10.
    return Maybe(9, f);
  }
  // Null or an empty string, one time in ten each.
  template <class F>
  std::string MaybeEmpty(F f) {
    // A roll of 0 gives null and a roll of 1 gives a quoted empty text. Rolls 2 to 9 give a quoted
    // value.
    const int roll = Int<int>(0, 9);
    return roll == 0 ? std::string() : roll == 1 ? std::string("\"\"") : Quoted(f());
  }
  // Pieces (each one character per UTF-16 unit but the emoji's two) joined
  // up to `limit` units.
  std::string Text(const std::vector<std::pair<std::string, int>>& pieces, int limit) {
    // Adds 1 to 8 random pieces. It stops at the first piece that would go past the limit instead
    // of skipping it. For example, with limit 15, a text already at 14 units ends as soon as a
    // 2-unit piece is drawn.
    std::string out;
    int units = 0;
    for (int n = Int<int>(1, 8); n > 0; --n) {
      const auto& p = pieces[static_cast<std::size_t>(Int<int>(0, static_cast<int>(pieces.size()) - 1))];
      if (units + p.second > limit) break;
      out += p.first;
      units += p.second;
    }
    return out;
  }
  double Double() {
    // Three shapes, each about one time in three: uniform in ±1e6, whole hundredths between -10
    // and 10, or any finite bit pattern.
    switch (Int<int>(0, 2)) {
      case 0: return std::uniform_real_distribution<double>(-1e6, 1e6)(FRandom);
      case 1: return static_cast<double>(Int<int>(-1000, 1000)) / 100;
      default: {
        double v;
        // A pattern is rejected if it is NaN or infinite, or if casting it to float overflows. The
        // S column casts a Double() result to float, so that cast must stay finite.
        do {
          const std::uint64_t bits = Int<std::uint64_t>(0, UINT64_MAX);
          std::memcpy(&v, &bits, sizeof v);
        } while (!std::isfinite(v) || !std::isfinite(static_cast<float>(v)));
        return v;
      }
    }
  }
  template <class T>
  static std::string Shortest(T v) {
    // Without a format argument, to_chars writes the shortest text that reads back to the same
    // value. ptr marks where that text ends in buf.
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  std::string Currency() {
    // Up to 2^51 / 10000, where a double still keeps four decimals apart.
    const std::int64_t n =
        Int<std::int64_t>(-(std::int64_t{1} << 51) + 1, (std::int64_t{1} << 51) - 1) >> Int<int>(0, 48);
    const std::uint64_t mag = static_cast<std::uint64_t>(n < 0 ? -n : n);
    std::string out = (n < 0 ? "-" : "") + std::to_string(mag / 10000);
    // Adding 10000 and dropping the first digit pads the fraction to four digits. For example, 5
    // becomes "10005", then "0005".
    std::string frac = std::to_string(mag % 10000 + 10000).substr(1);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return frac.empty() ? out : out + "." + frac;
  }
  std::string Date() {
    char buf[16];
    // Days 1 to 28 exist in every month, so every date produced is valid.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", Int<int>(1, 9999), Int<int>(1, 12), Int<int>(1, 28));
    return buf;
  }
  std::string Time() {
    // A millisecond of the day is split into fields. For example, 3723004 gives 01:02:03.004.
    const int ms = Int<int>(0, 86399999);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return buf;
  }

  // Pieces for the Windows-1252 text fields NAME and NOTE. The second number is the piece's length
  // in UTF-16 units. Some pieces hold commas, quotes, CRLF and lone LF, so quoting and line breaks
  // inside fields are exercised.
  inline static const std::vector<std::pair<std::string, int>> kAnsiPieces = {
      {"Se\xC3\xB1or ", 6},
      {"ni\xC3\xB1o", 4},
      {"Pagar\xC3\xA9", 6},
      {"caf\xC3\xA9 ", 5},
      {"a,b", 3},
      {"say \"hi\"", 8},
      {"l1\r\nl2", 6},
      {"lf\nonly", 7},
      {" ", 1},
      {"\xE2\x82\xAC"
       "5",
       2},
      {"\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C", 5},
      {"plain", 5},
  };
  // Pieces for the wide fields WIDE and WNOTE. Their characters need not fit a single-byte code
  // page.
  inline static const std::vector<std::pair<std::string, int>> kWidePieces = {
      {"\xE2\x9C\x93 done", 6},
      {"\xF0\x9F\x98\x80", 2},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 2},
      {"\xC3\xB1", 1},
      {"\xCE\xA9", 1},
      {"a,\"b\"", 5},
      {"x\r\ny", 4},
      {"plain", 5},
  };
  // The single engine shared by every draw. Reordering the draws in Record changes every record
  // after that point.
  std::mt19937_64 FRandom;
};

// The whole generated CSV is loaded and dumped, and the two texts must match byte for byte.
TEST_F(KdxTables, LoadThenDumpGivesBackTenThousandRecordsOfEveryTypeByteForByte) {
  Generator gen(20261213);
  std::string csv = Generator::Header();
  for (int id = 1; id <= 10000; ++id) csv += gen.Record(id);
  const std::string path = Csv("every.csv", csv);

  const auto start = std::chrono::steady_clock::now();
  // --create builds the table from the header, with ID as the primary key and a BYNAME index on
  // NAME. Committing every 500 records means 20 commits for 10000 records.
  const Result load = WithPassword({"load", Db, "Pr\xC3\xA9stamos", path, "--create", "--primary", "ID", "--index",
                                    "BYNAME=NAME", "--commit-every", "500"});
  ASSERT_EQ(load.Code, 0) << load.Err;
  EXPECT_HAS(load.Out, "10000 records loaded into Pr\xC3\xA9stamos");
  const auto loaded = std::chrono::steady_clock::now();
  const Result dump = WithPassword({"dump", Db, "Pr\xC3\xA9stamos", "--csv", "--types"});
  ASSERT_EQ(dump.Code, 0) << dump.Err;
  std::printf("10000 records: load %.1f s, dump %.1f s\n", std::chrono::duration<double>(loaded - start).count(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count());
  // The sizes are compared first, so a length difference is reported even when the first differing
  // byte is near the end.
  EXPECT_EQ(dump.Out.size(), csv.size());
  if (dump.Out != csv) {
    // Finds the first byte that differs, then backs up to the CRLF at or before it. The failure
    // message shows both texts from that record onward.
    const auto at = static_cast<std::size_t>(
        std::mismatch(csv.begin(), csv.end(), dump.Out.begin(), dump.Out.end()).first - csv.begin());
    const std::size_t from = csv.rfind("\r\n", at) == std::string::npos ? 0 : csv.rfind("\r\n", at);
    ADD_FAILURE() << "first difference at byte " << at << "\nloaded: " << csv.substr(from, at - from + 80)
                  << "\ndumped: " << dump.Out.substr(from, at - from + 80);
  }
  const Result tables = WithPassword({"tables", Db});
  ASSERT_EQ(tables.Code, 0) << tables.Err;
  // The listing and schema lines are matched with their exact spacing.
  EXPECT_HAS(tables.Out, "Pr\xC3\xA9stamos       10000 records    17 fields    2 indexes");
  const Result schema = WithPassword({"schema", Db, "Pr\xC3\xA9stamos"});
  ASSERT_EQ(schema.Code, 0) << schema.Err;
  EXPECT_HAS(schema.Out, "WIDE   WIDESTRING(30)  no");
  EXPECT_HAS(schema.Out, "PRIMARY (ID) primary");
  EXPECT_HAS(schema.Out, "BYNAME (NAME)");
  EXPECT_HAS(schema.Out, "PRIMARY primary key (ID)");
}

TEST_F(KdxTables, ListingAndDumpFollowThePrimaryOrder) {
  // Rows are loaded in key order 3, 1, 2, and record 2 has a null NAME.
  ASSERT_EQ(WithPassword({"load", Db, "T", Csv("a.csv", "K:Integer,NAME:String(10)\r\n3,c\r\n1,a\r\n2,\r\n"),
                          "--create", "--primary", "K"})
                .Code,
            0);
  // The CSV dump writes the null as an empty field after the comma.
  EXPECT_EQ(DumpLines("T"), (std::vector<std::string>{"K,NAME\r", "1,a\r", "2,\r", "3,c\r"}));
  const Result listing = WithPassword({"dump", Db, "T"});
  ASSERT_EQ(listing.Code, 0) << listing.Err;
  // The plain listing separates columns with two spaces, prints nothing for the null (so "2" has
  // no trailing space), and ends with the record count.
  EXPECT_EQ(listing.Out, "K  NAME\n1  a\n2\n3  c\n(3 records)\n");
}

TEST_F(KdxTables, TwoLoadsIntoOneFileAtOnceBothKeepEveryRecord) {
  // A writer that took the other's counters without dropping the index
  // pages it had cached lost records (kdxErrTableCorrupt, or a record count above what
  // could be read).
  ASSERT_EQ(
      WithPassword({"load", Db, "T", Csv("h.csv", "ID:AutoInc,NAME:String(20)\r\n"), "--create", "--primary", "ID"})
          .Code,
      0);
  // Each writer's names carry its own prefix, so every record can be traced back to the load that
  // wrote it.
  std::string a = "NAME\r\n", b = "NAME\r\n";
  for (int i = 0; i < 1000; ++i) a += "a-" + std::to_string(i) + "\r\n", b += "b-" + std::to_string(i) + "\r\n";
  // Both processes are started before either is waited for, so their loads overlap. The first
  // commits its whole file as one batch, and the second commits every 40 records.
  Kdx first(Dir, {"load", Db, "T", Csv("a.csv", a), "--password", kPassword});
  Kdx second(Dir, {"load", Db, "T", Csv("b.csv", b), "--commit-every", "40", "--password", kPassword});
  const Result ra = first.Wait(), rb = second.Wait();
  ASSERT_EQ(ra.Code, 0) << ra.Err;
  ASSERT_EQ(rb.Code, 0) << rb.Err;

  const std::vector<std::string> lines = DumpLines("T");
  // 2001 lines are the header plus all 2000 records.
  ASSERT_EQ(lines.size(), 2001u);
  std::set<std::string> names, ids;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The AUTOINC ID comes before the first comma, and NAME comes after it, still carrying its
    // '\r'.
    const std::size_t comma = lines[i].find(',');
    ids.insert(lines[i].substr(0, comma));
    names.insert(lines[i].substr(comma + 1));
  }
  // The two writers must never hand out the same AUTOINC value.
  EXPECT_EQ(ids.size(), 2000u) << "every record has its own key";
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(names.count("a-" + std::to_string(i) + "\r"), 1u) << i;
    EXPECT_EQ(names.count("b-" + std::to_string(i) + "\r"), 1u) << i;
  }
}

TEST_F(KdxTables, ASingleUserHolderLetsDumpReadAndMakesLoadSayWhy) {
  ASSERT_EQ(WithPassword({"load", Db, "T", Csv("a.csv", "K:Integer\r\n1\r\n2\r\n"), "--create"}).Code, 0);
  // Waiting for the "holding" line makes sure the commands below run while the holder already has
  // the file.
  kdx::test::ChildProcess holder(KDX_HOLDER, {Db, kPassword});
  ASSERT_EQ(holder.ReadLine(), "holding");

  // Reading still works while the file is held: both dump and tables succeed.
  EXPECT_EQ(DumpLines("T"), (std::vector<std::string>{"K\r", "1\r", "2\r"}));
  const Result tables = WithPassword({"tables", Db});
  EXPECT_EQ(tables.Code, 0) << tables.Err;
  const Result load = WithPassword({"load", Db, "T", Csv("b.csv", "K\r\n3\r\n")});
  EXPECT_EQ(load.Code, 1);
  EXPECT_HAS(load.Err, "Native error: 20094");
  EXPECT_HAS(load.Err, "every connection slot is taken, by other programs or by one that holds the file alone");

  // Once the holder is gone, the same load succeeds. The dump then has the header plus records 1,
  // 2 and 3.
  holder.Kill();
  EXPECT_EQ(WithPassword({"load", Db, "T", Csv("b.csv", "K\r\n3\r\n")}).Code, 0);
  EXPECT_EQ(DumpLines("T").size(), 4u);
}

TEST_F(KdxTables, BadInputFailsWithItsMessageAndKeepsOnlyWhatWasCommitted) {
  // kept follows from the commit size. With --commit-every 3 and a bad fifth line (the fourth
  // record), the first three records are committed and the open batch is dropped, leaving 3. With
  // the default batch or a batch of 10, a fault in the first batch leaves 0.
  struct Case {
    const char* name;
    std::string csv;
    std::vector<std::string> options;
    const char* message;
    std::size_t kept;  // records in T afterwards, from an empty table
  } cases[] = {
      {"bad CSV line, every record committed",
       "K,NAME\r\n1,a\r\n2,b\r\n3,\"c\r\n",
       {"--commit-every", "1"},
       "line 4, column 2: a quoted field is not closed",
       2},
      {"bad CSV line inside a batch",
       "K,NAME\r\n1,a\r\n2,b\r\n3,c\r\n4,d\"\r\n5,e\r\n",
       {"--commit-every", "3"},
       "line 5, column 2: a quote inside a field",
       3},
      {"bad line inside the default batch, which holds the whole file",
       "K,NAME\r\n1,a\r\n2,b\r\n3,c\r\n4,d\"\r\n",
       {},
       "0 records loaded into U before it (committed and kept)",
       0},
      {"character without a Windows-1252 code",
       "K,NAME\r\n1,a\r\n2,\xE2\x9C\x93\r\n",
       {"--commit-every", "10"},
       "line 3, column 2: NAME: the character U+2713 has no Windows-1252 code",
       0},
      {"value too long",
       "K,NAME\r\n1,a\r\n2,abcdefghi\r\n",
       {"--commit-every", "1"},
       "line 3, column 2: NAME: the text has 9 characters",
       1},
      {"not a number",
       "K,NAME\r\n1,a\r\nx,b\r\n",
       {"--commit-every", "1"},
       "line 3, column 1: K: 'x' is not a whole number",
       1},
      {"unknown field", "K,NAMES\r\n1,a\r\n", {}, "line 1, column 2: the table U has no field 'NAMES'", 0},
      {"wrong number of fields",
       "K,NAME\r\n1,a\r\n2\r\n",
       {"--commit-every", "1"},
       "line 3, column 2: the line has 1 fields",
       1},
      {"duplicate key",
       "K,NAME\r\n1,a\r\n1,b\r\n",
       {"--commit-every", "1"},
       "line 3: Tamsel Engine Error # -8 Primary Key constraint 'PRIMARY' violated. Duplicate found. - Native error: "
       "30319",
       1},
      {"duplicate key inside one batch, the later record refused",
       "K,NAME\r\n1,a\r\n2,b\r\n3,c\r\n2,d\r\n3,e\r\n",
       {},
       "line 5: Tamsel Engine Error # -8 Primary Key constraint 'PRIMARY' violated. Duplicate found. - Native error: "
       "30319",
       0},
      {"text that is not UTF-8",
       "K,NAME\r\n1,a\r\n2,\xF1\r\n",
       {"--commit-every", "1"},
       "line 3, column 2: the text is not UTF-8",
       1},
      {"wrong password",
       "K,NAME\r\n1,a\r\n",
       {"--password", "nope"},
       "Cannot open database - incorrect password - Native error: 30445",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new file with an empty table.
    fs::remove(Db);
    // The file is created again for each case, so a case never sees records left by an earlier
    // one.
    ASSERT_EQ(Run({"create", Db, "--password", kPassword}).Code, 0);
    ASSERT_EQ(
        WithPassword({"load", Db, "U", Csv("u.csv", "K:Integer,NAME:String(8)\r\n"), "--create", "--primary", "K"})
            .Code,
        0);
    // Case options come after the CSV path. The right password is added only when the case does
    // not bring its own, which is how the wrong-password case keeps its bad one.
    std::vector<std::string> args = {"load", Db, "U", Csv("bad.csv", c.csv)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (std::find(c.options.begin(), c.options.end(), "--password") == c.options.end())
      args.insert(args.end(), {"--password", kPassword});
    const Result r = Run(args);
    EXPECT_EQ(r.Code, 1);
    EXPECT_HAS(r.Err, c.message);
    // DumpLines opens the file with the right password. The +1 is the header line.
    EXPECT_EQ(DumpLines("U").size(), c.kept + 1);
  }
}

TEST_F(KdxTables, CreateRefusesABadHeaderAndCreatesNothing) {
  std::string wide;
  // 100000 INTEGER fields, which is more than a record on one page can hold.
  for (int i = 0; i < 100000; ++i) wide += (i ? ",c" : "c") + std::to_string(i) + ":Integer";
  const struct {
    const char* name;
    std::string header;
    const char* message;
  } cases[] = {
      {"unknown type", "K:Integer,N:Number", "line 1, column 2: unknown field type 'Number' in 'N:Number'"},
      {"a NUL inside a name", std::string("K:Integer,N\0X:Integer", 21), "line 1, column 2: a field name holds a NUL"},
      {"a name twice, in other case", "K:Integer,k:String(4)", "line 1, column 2: the field k comes twice"},
      {"more fields than a page holds", wide, "line 1, column 1: by this field a record takes at least 12504 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = WithPassword({"load", Db, "T", Csv("a.csv", c.header + "\r\n"), "--create"});
    EXPECT_EQ(r.Code, 1);
    EXPECT_HAS(r.Err, c.message);
    // An empty tables listing shows that a refused header leaves no table behind, not even a
    // partly built one.
    const Result tables = WithPassword({"tables", Db});
    EXPECT_EQ(tables.Code, 0);
    EXPECT_EQ(tables.Out, "");
  }
  // A GUID field holds a GUID's text.
  const Result guid = WithPassword(
      {"load", Db, "G", Csv("g.csv", "G:Guid\r\n{12345678-9ABC-DEF0-1234-56789ABCDEF0}\r\n"), "--create"});
  EXPECT_EQ(guid.Code, 0) << guid.Err;
}

// The load reads its records from a pipe, and Ctrl-C goes in once it has
// read them all and waits for more: with batches of 1000 and 1500 records
// given, a batch of 500 is then surely open, whatever the machine's speed,
// and must be dropped.
TEST_F(KdxTables, CtrlCStopsAfterTheLastCommitAndSaysHowMany) {
  ASSERT_EQ(WithPassword({"load", Db, "T", Csv("h.csv", "K:Integer,NAME:String(20)\r\n"), "--create"}).Code, 0);
  // Round one: 5 records committed one at a time, all of them kept. Round two: 1500 records in
  // batches of 1000, so 1000 are committed and the open batch of 500 is dropped.
  for (const std::int64_t every : {1, 1000}) {
    SCOPED_TRACE(every);
    const int given = every == 1 ? 5 : 1500;
    // The path "-" makes load read its CSV from the child's input, which WriteLine feeds.
    kdx::test::ChildProcess load(
        KDX_TOOL, {"load", Db, "T", "-", "--commit-every", std::to_string(every), "--password", kPassword}, true);
    load.WriteLine("K,NAME");
    for (int i = 0; i < given; ++i) load.WriteLine(std::to_string(i) + ",name " + std::to_string(i));
    // The signal is sent only after the load has read every line and is blocked waiting for more,
    // so it comes in at the same point on any machine.
    ASSERT_TRUE(load.WaitUntilItWaitsForInput()) << load.ReadAll();
    // SIGINT goes in before the input is closed, so the interrupt ends the load, not the end of
    // input.
    load.Signal(SIGINT);
    load.CloseInput();
    const std::string err = load.ReadAll();
    // 130 is 128 plus SIGINT's number, the usual exit status of a program stopped by Ctrl-C.
    EXPECT_EQ(load.Wait(), 130) << err;
    const std::size_t at = err.find("interrupted; ");
    ASSERT_NE(at, std::string::npos) << err;
    // 13 is the length of "interrupted; ". stoll reads the count that follows it.
    const long long said = std::stoll(err.substr(at + 13));
    EXPECT_EQ(said, every == 1 ? given : 1000) << err;
    std::vector<std::string> lines = DumpLines("T");
    ASSERT_EQ(static_cast<long long>(lines.size()) - 1, said);
    // Exactly the first records of the file, none twice and none skipped.
    std::vector<std::string> expected(lines.size() - 1);
    for (std::size_t i = 0; i < expected.size(); ++i)
      expected[i] = std::to_string(i) + ",name " + std::to_string(i) + "\r";
    std::sort(expected.begin(), expected.end());
    lines.erase(lines.begin());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected);
    // The next round starts from an empty table.
    fs::remove(Db);
    ASSERT_EQ(Run({"create", Db, "--password", kPassword}).Code, 0);
    ASSERT_EQ(WithPassword({"load", Db, "T", Csv("h.csv", "K:Integer,NAME:String(20)\r\n"), "--create"}).Code, 0);
  }
}

}  // namespace

// The same cut commit while another program has the file open (here a
// handle of this test, sharing reading and writing): kdx cannot have the
// file to itself, so it writes nothing, and says that the journal will take
// the commit back instead of calling the file damaged.
void KdxTables::HeldByAnotherProgramTheFileWaitsForItsJournal(const fs::path& base, const std::string& csv, int n) {
  // Each call starts again from the base file with no journal, so the only journal present is the
  // one this cut load leaves.
  fs::copy_file(base, Db, fs::copy_options::overwrite_existing);
  fs::remove(Db + "-journal");
  ::setenv("KAVEL_KILL_AT_WRITE", std::to_string(n).c_str(), 1);
  // The variable is set only while this child starts and is removed right after. Commands started
  // later in the test run without the stop point.
  Kdx load(Dir, {"load", Db, "T", csv, "--commit-every", "1", "--password", kPassword});
  ::unsetenv("KAVEL_KILL_AT_WRITE");
  // A load halted at the stop point reports -1.
  ASSERT_EQ(load.Wait().Code, -1);
  // These bytes are compared again at the end of the block, to show that none of the commands run
  // while the file is held wrote to it.
  const std::string cutBytes = ReadFile(Db);
  {
    // This handle shares both reading and writing and stays open until the block ends. Until then
    // kdx cannot have the file to itself.
    auto other = kavel::os::File::Open(Db, kavel::os::Access::ReadWrite, kavel::os::Share::DenyNone);
    const Result check = WithPassword({"check", Db});
    EXPECT_EQ(check.Code, 0) << check.Out << check.Err;
    EXPECT_HAS(check.Out, "file: the last commit was cut off; its rollback journal '" + Db +
                              "-journal' puts the file back as it was when a program next opens it alone (another "
                              "program holds it now)");
    EXPECT_EQ(check.Out.find("damage"), std::string::npos) << check.Out;
    const Result info = WithPassword({"info", Db});
    EXPECT_EQ(info.Code, 0) << info.Out;
    EXPECT_HAS(info.Out, "a commit cut off; its rollback journal takes it back");
    // All three reading commands refuse with exit 1 while the handle is open, instead of reading
    // the half-written file.
    for (const std::vector<std::string>& reading :
         {std::vector<std::string>{"export-sql", Db}, {"dump", Db, "T"}, {"tables", Db}}) {
      const Result r = WithPassword(reading);
      EXPECT_EQ(r.Code, 1) << reading[0];
      EXPECT_HAS(r.Err, "the last commit was cut off and another program holds the file; its rollback journal puts "
                        "the file back when a program next opens it alone: run this again then");
    }
    EXPECT_EQ(ReadFile(Db), cutBytes) << "nothing was written while another program held the file";
  }
  // The handle is now closed, so check has the file alone. It rolls the file back from the journal
  // and reports this on stderr.
  const Result check = WithPassword({"check", Db});
  EXPECT_EQ(check.Code, 0) << check.Out;
  EXPECT_HAS(check.Err, "its rollback journal put the file back as it was");
}

// kdx load stopped at each of its writes in turn (the test build's stop
// point KAVEL_KILL_AT_WRITE, never a kill at a random moment). Whatever
// command opens the file next takes a commit cut off back with its journal:
// check never calls the file damaged for it, every committed record is
// there and nothing else, and a repair leaves a file that checks clean.
TEST_F(KdxTables, ACommitCutOffIsTakenBackByTheNextCommandThatOpensTheFile) {
  // The base holds one committed record, 0,zero, and each round adds 1, 2 and 3, one commit each.
  ASSERT_EQ(WithPassword({"load", Db, "T", Csv("h.csv", "K:Integer,NAME:String(20)\r\n0,zero\r\n"), "--create",
                          "--primary", "K"})
                .Code,
            0);
  const fs::path base = Dir / "base.kdx", journal = Db + "-journal";
  fs::copy_file(Db, base);
  const std::string csv = Csv("more.csv", "K,NAME\r\n1,one\r\n2,two\r\n3,three\r\n");
  // The first command after the kill cycles through these five by n mod 5, so different cut points
  // are first opened by different commands.
  const std::vector<std::string> firsts[] = {
      {"check", Db}, {"dump", Db, "T"}, {"info", Db}, {"tables", Db}, {"export-sql", Db, "--data"}};
  int cut = 0, runs = 0;
  bool heldCase = false;
  // n grows until the stop point lies past the load's last write. That load finishes with code 0
  // and ends the loop.
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed before write " + std::to_string(n));
    fs::copy_file(base, Db, fs::copy_options::overwrite_existing);
    fs::remove(journal);
    ::setenv("KAVEL_KILL_AT_WRITE", std::to_string(n).c_str(), 1);
    Kdx load(Dir, {"load", Db, "T", csv, "--commit-every", "1", "--password", kPassword});
    ::unsetenv("KAVEL_KILL_AT_WRITE");
    const Result killed = load.Wait();
    if (killed.Code == 0) break;  // past the load's last write
    ASSERT_EQ(killed.Code, -1) << killed.Err;
    ++runs;
    const std::string header = ReadFile(Db).substr(0, 76);
    // wasCut means this round is counted as a commit left half done, and only those rounds must
    // print the rollback message and get a repair.
    const bool wasCut = fs::exists(journal) && static_cast<unsigned char>(header[42]) != 2;
    // cut must end above zero, which shows the stop points reached inside a commit at least once.
    cut += wasCut;

    const std::vector<std::string>& first = firsts[static_cast<std::size_t>(n) % std::size(firsts)];
    SCOPED_TRACE("then kdx " + first[0]);
    const Result r = WithPassword(first);
    EXPECT_EQ(r.Code, 0) << r.Out << r.Err;
    if (wasCut) {
      EXPECT_HAS(r.Err, "the last commit was cut off; its rollback journal put the file back as it was");
    }
    EXPECT_EQ(r.Out.find("interrupted"), std::string::npos) << r.Out;
    const Result check = WithPassword({"check", Db});
    EXPECT_EQ(check.Code, 0) << check.Out;
    // The records committed before the kill, in key order: a prefix.
    const std::vector<std::string> lines = DumpLines("T");
    // Record 0 was committed before any kill, so there is always at least the header and one
    // record.
    ASSERT_GE(lines.size(), 2u);
    const char* all[] = {"0,zero\r", "1,one\r", "2,two\r", "3,three\r"};
    // Line i must equal the i-th of all. So the table holds a prefix of the records in key order:
    // only committed ones, with nothing extra and nothing skipped.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], all[i - 1]);
    if (wasCut && !heldCase) {
      heldCase = true;
      // The helper reruns this same cut with another handle open. The repair below then works on
      // the file the helper rolled back, and its dump is still expected to equal lines.
      HeldByAnotherProgramTheFileWaitsForItsJournal(base, csv, n);
    }
    if (wasCut) {
      // The repair runs without a backup. Afterwards check must report no problems and the records
      // must be unchanged.
      const Result repair = WithPassword({"repair", Db, "--no-backup"});
      EXPECT_EQ(repair.Code, 0) << repair.Out << repair.Err;
      const Result again = WithPassword({"check", Db});
      EXPECT_EQ(again.Code, 0) << again.Out;
      EXPECT_HAS(again.Out, "no problems");  // a repair gives unused pages back too
      EXPECT_EQ(DumpLines("T"), lines);
    }
    // Stop at the first round that fails, so one fault is not reported again for every later n.
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%d kills, %d inside a commit\n", runs, cut);
  EXPECT_GT(cut, 0) << "no kill landed inside a commit";
  EXPECT_TRUE(heldCase);
}
