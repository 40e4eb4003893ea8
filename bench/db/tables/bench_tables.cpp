// A loan table in a database file: ours (a disk table) beside SQLite on the
// same rows in the same run. The rows: an autoincrement integer key, a date,
// a currency amount and a 40-character Spanish name with accents and ñ,
// with a secondary index on the name compared by the same collator on both
// sides (registered in SQLite as a collation).
//
// Each benchmark runs five workloads in order on a fresh file and reports
// each one's seconds as a counter:
//   bulk_s        every row inserted in one transaction
//   autocommit_s  further rows, each insert its own transaction
//   lookup_s      random rows by key (the file closed and opened before)
//   range_s       ranges of about 100 names along the name index
//   scan_s        every row in physical order
// and file_kib, the file's size after the inserts; lookup_reads, range_reads
// and scan_reads count the read calls each of those made (pages not cached).
// Durability is equal on both sides: "Sync" flushes on commit (our durable
// commits; SQLite synchronous=FULL with its rollback journal), "NoSync" does
// not (durable commits off; synchronous=OFF). Both use 4 KiB pages and
// caches of about 1,000 pages.
//
// Built twice: plain against libsqlite3, and with KAVEL_BENCH_SQLCIPHER our
// AES-128 file against SQLCipher set to AES-128-CBC. SQLCipher exports the
// same sqlite3_* names as libsqlite3, so the two cannot share one binary.
//
// KAVEL_TABLES_BENCH_ROWS (default 100,000), KAVEL_TABLES_BENCH_AUTOCOMMIT
// (default 2,000) and KAVEL_TABLES_BENCH_DIR (default: the temp folder) set
// the sizes and where the files go; the folder must be on a real disk for
// the flushes to mean anything.
#include <benchmark/benchmark.h>
#ifdef KAVEL_BENCH_SQLCIPHER
#include <sqlcipher/sqlite3.h>
#else
#include <sqlite3.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/tables/KDXDiskDatabase.h"
#include "db/tables/KDXDiskTable.h"
#include "db/tables/DiskTableSupport.h"
#include "platform/text/Collator.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

#ifdef KAVEL_BENCH_SQLCIPHER
constexpr bool kEnciphered = true;
#else
constexpr bool kEnciphered = false;
#endif
constexpr const char* kPassword = "bench-password";
constexpr std::size_t kNameSize = 40;
constexpr std::size_t kRangeRows = 100;
constexpr std::size_t kRangeCount = 1000;
constexpr int kCachePages = 1000;

std::size_t EnvSize(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}

int Compare(std::string_view a, std::string_view b) {
  return kavel::text::Collator::Instance().Compare(a, b, kavel::text::CaseSensitivity::Sensitive);
}

struct Row {
  std::int32_t date;  // days since 30/12/1899
  double amount;      // pesos with cents
  std::string name;   // Windows-1252, kNameSize bytes
};

struct Range {
  std::string low, high;
  std::size_t rows;  // names between low and high, both included
};

struct Data {
  std::vector<Row> bulk, autocommit;
  std::vector<std::int32_t> probes;  // keys of bulk rows, random order
  std::vector<Range> ranges;
};

std::string SpanishName(std::mt19937_64& rng) {
  // Windows-1252 in octal escapes: \341 á, \351 é, \355 í, \363 ó, \372 ú, \361 ñ, \374 ü, \301 Á.
  static const char* const given[] = {"Mar\355a",  "Jos\351",       "Juan",      "Luc\355a", "\301ngel", "Sof\355a",
                                      "Ra\372l",   "In\351s",       "Andr\351s", "Ram\363n", "Roc\355o", "Jes\372s",
                                      "Guadalupe", "Concepci\363n", "Mart\355n", "Bego\361a"};
  static const char* const family[] = {"Hern\341ndez", "Garc\355a",    "Mart\355nez",  "L\363pez", "Gonz\341lez",
                                       "P\351rez",     "S\341nchez",   "Ram\355rez",   "Cruz",     "G\363mez",
                                       "Fern\341ndez", "Vel\341zquez", "Mu\361oz",     "Nu\361ez", "Ordu\361a",
                                       "Arg\374elles", "Jim\351nez",   "Ib\341\361ez", "Castillo", "Dom\355nguez"};
  auto pick = [&](const auto& list) { return std::string(list[rng() % (sizeof(list) / sizeof(list[0]))]); };
  std::string s = pick(given);
  s.append(" ").append(pick(given));
  while (s.size() < kNameSize) s.append(" ").append(pick(family));
  s.resize(kNameSize);
  if (s.back() == ' ') s.back() = 'a';
  return s;
}

const Data& TheData() {
  static const Data data = [] {
    Data d;
    std::mt19937_64 rng(42);
    auto row = [&] {
      return Row{static_cast<std::int32_t>(43000 + rng() % 3000), static_cast<double>(rng() % 50000000) / 100.0,
                 SpanishName(rng)};
    };
    d.bulk.resize(EnvSize("KAVEL_TABLES_BENCH_ROWS", 100000));
    for (auto& r : d.bulk) r = row();
    d.autocommit.resize(EnvSize("KAVEL_TABLES_BENCH_AUTOCOMMIT", 2000));
    for (auto& r : d.autocommit) r = row();
    d.probes.resize(d.bulk.size());
    for (auto& p : d.probes) p = static_cast<std::int32_t>(1 + rng() % d.bulk.size());
    // Ranges are read after every insert, so they count the autocommit rows too.
    std::vector<std::string> sorted;
    for (const auto* rows : {&d.bulk, &d.autocommit})
      for (const auto& r : *rows) sorted.push_back(r.name);
    auto less = [](const std::string& a, const std::string& b) { return Compare(a, b) < 0; };
    std::sort(sorted.begin(), sorted.end(), less);
    if (sorted.size() > kRangeRows) {
      for (std::size_t i = 0; i < kRangeCount; ++i) {
        const std::size_t start = static_cast<std::size_t>(rng() % (sorted.size() - kRangeRows));
        Range r{sorted[start], sorted[start + kRangeRows - 1], 0};
        r.rows = static_cast<std::size_t>(std::upper_bound(sorted.begin(), sorted.end(), r.high, less) -
                                          std::lower_bound(sorted.begin(), sorted.end(), r.low, less));
        d.ranges.push_back(std::move(r));
      }
    }
    return d;
  }();
  return data;
}

// Seconds since the previous lap (or since it was made).
// Read calls this process has made (its syscr in /proc/self/io): how many
// pages a workload had to fetch from the file, beside how long it took.
std::uint64_t ReadCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return 0;
}

// Seconds and read calls since the last lap.
class Lap {
 public:
  double operator()() {
    const auto now = Clock::now();
    const double s = std::chrono::duration<double>(now - FLast).count();
    const std::uint64_t calls = ReadCalls();
    reads = calls - FCalls;
    FLast = now;
    FCalls = calls;
    return s;
  }
  std::uint64_t reads = 0;

 private:
  Clock::time_point FLast = Clock::now();
  std::uint64_t FCalls = ReadCalls();
};

struct Times {
  double bulk = 0, autocommit = 0, lookup = 0, range = 0, scan = 0;
  std::uint64_t lookup_reads = 0, range_reads = 0, scan_reads = 0;
  std::size_t found = 0, ranged = 0, scanned = 0;
};

void Report(benchmark::State& state, const Times& t) {
  const Data& d = TheData();
  state.SetIterationTime(t.bulk + t.autocommit + t.lookup + t.range + t.scan);
  state.counters["bulk_s"] = t.bulk;
  state.counters["autocommit_s"] = t.autocommit;
  state.counters["lookup_s"] = t.lookup;
  state.counters["range_s"] = t.range;
  state.counters["scan_s"] = t.scan;
  state.counters["lookup_reads"] = static_cast<double>(t.lookup_reads);
  state.counters["range_reads"] = static_cast<double>(t.range_reads);
  state.counters["scan_reads"] = static_cast<double>(t.scan_reads);
  state.counters["rows"] = static_cast<double>(d.bulk.size());
  state.counters["autocommit_rows"] = static_cast<double>(d.autocommit.size());
  std::size_t inRanges = 0;
  for (const auto& r : d.ranges) inRanges += r.rows;
  if (t.found != d.probes.size()) {
    state.SkipWithError("a lookup missed a row");
  } else if (t.ranged != inRanges) {
    state.SkipWithError("the ranges read a different number of rows than the names hold");
  } else if (t.scanned != d.bulk.size() + d.autocommit.size()) {
    state.SkipWithError("the scan read a different number of rows than were inserted");
  }
}

// A fresh folder per benchmark, removed afterwards.
class Folder {
 public:
  explicit Folder(const char* engine) {
    const char* base = std::getenv("KAVEL_TABLES_BENCH_DIR");
    Path = (base ? fs::path(base) : fs::temp_directory_path()) /
           ("kavel-bench-tables-" + std::string(engine) + "-" + std::to_string(::getpid()));
    fs::remove_all(Path);
    fs::create_directories(Path);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
  fs::path Path;
};

// ---- Ours ----

kdx::TKDXPassword Password() {
  return kEnciphered ? kdx::TKDXPassword{kPassword, kdx::TKDXCryptoAlgorithm::craRijndael_128} : kdx::TKDXPassword{};
}

void CreateLoans(kdx::TKDXTableData& table) {
  kdx::TKDXFieldDefs fields;
  auto add = [&](const char* name, kdx::TKDXAdvancedFieldType type, std::int32_t size) {
    auto f = std::make_unique<kdx::TKDXFieldDef>();
    f->FName = name;
    f->SetFieldDefDataType(type, size);
    fields.Add(std::move(f));
  };
  add("ID", kdx::aftAutoIncInteger, 0);
  add("DATE", kdx::aftDate, 0);
  add("AMOUNT", kdx::aftCurrency, 0);
  add("NAME", kdx::aftString, static_cast<std::int32_t>(kNameSize));
  kdx::TKDXIndexDefs indexes;
  auto index = [&](const char* name, const char* field, bool primary) {
    auto def = std::make_unique<kdx::TKDXIndexDef>();
    def->FName = name;
    def->FIndexColumns.push_back({field, false, false, 255});
    def->FPrimary = def->FUnique = primary;
    indexes.Add(std::move(def));
  };
  index("PK", "ID", true);
  index("BYNAME", "NAME", false);
  table.CreateTable(0, fields, {}, indexes);
}

// A record buffer in the table's memory layout.
class Record {
 public:
  explicit Record(const kdx::TKDXTableData& table) : FTable(table), FBytes(table.FRecordBufferSize, 0) {}
  std::uint8_t* Bytes() { return FBytes.data(); }
  std::uint8_t* At(std::int32_t field) {
    return FBytes.data() + FTable.FFieldManager->FFieldDefs.GetFieldDef(field)->FMemoryOffset;
  }
  void Clear() {
    std::memset(FBytes.data(), 0, FBytes.size());
    for (std::uint32_t f = 0; f < 4; ++f) kdx::SetNullFlag(true, f, FBytes.data());
  }
  void SetRow(const Row& row) {
    Clear();
    kdx::StoreI32(At(1), row.date);
    std::memcpy(At(2), &row.amount, sizeof row.amount);
    SetName(row.name);
    kdx::SetNullFlag(false, 1, FBytes.data());
    kdx::SetNullFlag(false, 2, FBytes.data());
  }
  void SetName(const std::string& name) {
    std::memcpy(At(3), name.data(), name.size());
    kdx::SetNullFlag(false, 3, FBytes.data());
  }
  void SetID(std::int32_t id) {
    kdx::StoreI32(At(0), id);
    kdx::SetNullFlag(false, 0, FBytes.data());
  }

 private:
  const kdx::TKDXTableData& FTable;
  std::vector<std::uint8_t> FBytes;
};

class KavelFile {
 public:
  KavelFile(const fs::path& path, bool durable) : FPath(path.string()), FDurable(durable) {
    kdx::TKDXDiskDatabaseData::CreateDatabase(FPath, Password());
    Open();
    CreateLoans(Table());
  }
  ~KavelFile() { Close(); }
  void Open() {
    FDatabase = std::make_unique<kdx::TKDXDiskDatabaseData>(FPath, Password());
    FDatabase->SetDurableCommits(FDurable);
    FDatabase->ConnectSession(FSession);
  }
  void Close() {
    FCursors.clear();
    if (FDatabase) FDatabase->DisconnectSession(FSession);
    FDatabase.reset();
  }
  kdx::TKDXDiskDatabaseData& Database() { return *FDatabase; }
  kdx::TKDXDiskTableData& Table() {
    return static_cast<kdx::TKDXDiskTableData&>(FDatabase->FindOrCreateTableData("LOANS"));
  }
  kdx::test::TestCursor& Cursor(const char* index) {
    kdx::TKDXDiskTableData& t = Table();
    FCursors.push_back(std::make_unique<kdx::test::TestCursor>(t, &FSession));
    kdx::test::TestCursor& c = *FCursors.back();
    c.FIndexID = index ? t.FIndexManager->FIndexDefs.GetIndexDefByName(index)->FObjectID : -1;
    return c;
  }
  kdx::test::TestSession& TheSession() { return FSession; }
  bool Durable() const { return FDurable; }

 private:
  std::string FPath;
  bool FDurable;
  kdx::test::TestSession FSession;
  std::unique_ptr<kdx::TKDXDiskDatabaseData> FDatabase;
  std::vector<std::unique_ptr<kdx::test::TestCursor>> FCursors;
};

void Kavel(benchmark::State& state, bool durable) {
  const Data& d = TheData();
  for (auto _ : state) {
    Folder folder("kavel");
    Times t;
    {
      KavelFile file(folder.Path / "loans.kdx", durable);
      // The first cursor opens the table; it stays open as a form's would.
      file.Cursor(nullptr);
      kdx::TKDXDiskTableData& table = file.Table();
      state.counters["cache_pages"] = file.Database().PageManager().CacheCapacity();
      Record record(table);
      kdx::TKDXPageItemID id;
      Lap lap;
      file.Database().StartTransaction(0);
      for (const Row& row : d.bulk) {
        record.SetRow(row);
        table.InsertRecord(&file.TheSession(), record.Bytes(), id);
      }
      file.Database().Commit(0, durable);
      t.bulk = lap();
      // Outside a transaction each insert is committed on its own.
      for (const Row& row : d.autocommit) {
        record.SetRow(row);
        table.InsertRecord(&file.TheSession(), record.Bytes(), id);
      }
      t.autocommit = lap();

      file.Close();
      state.counters["file_kib"] = static_cast<double>(fs::file_size(folder.Path / "loans.kdx")) / 1024;
      file.Open();
      file.Cursor(nullptr);
      kdx::test::TestCursor& byKey = file.Cursor("PK");
      const kdx::TKDXFieldDefs& defs = file.Table().FFieldManager->FFieldDefs;
      const std::uint32_t keyOffset = defs.GetFieldDef(0)->FMemoryOffset;
      const std::uint32_t amountOffset = defs.GetFieldDef(2)->FMemoryOffset;
      double sum = 0;
      lap = Lap();
      for (std::int32_t key : d.probes) {
        std::memset(byKey.FKeyBuffer, 0, byKey.Key.size());
        kdx::StoreI32(byKey.FKeyBuffer + keyOffset, key);
        kdx::SetNullFlag(false, 0, byKey.FKeyBuffer);
        byKey.FKeyFieldCount = 1;
        if (byKey.FindKey(kdx::scEqual)) {
          double amount;
          std::memcpy(&amount, byKey.FCurrentRecordBuffer + amountOffset, sizeof amount);
          sum += amount;
          ++t.found;
        }
      }
      t.lookup = lap();
      t.lookup_reads = lap.reads;
      kdx::test::TestCursor& byName = file.Cursor("BYNAME");
      Record low(file.Table()), high(file.Table());
      for (const Range& range : d.ranges) {
        low.Clear();
        low.SetName(range.low);
        high.Clear();
        high.SetName(range.high);
        byName.ApplyRange(low.Bytes(), high.Bytes(), false, false, 1, 1);
        byName.First();
        while (byName.GetRecordBuffer(kdx::grmNext) == kdx::grrOK) ++t.ranged;
        byName.ResetRange();
      }
      t.range = lap();
      t.range_reads = lap.reads;
      kdx::test::TestCursor& physical = file.Cursor(nullptr);
      physical.First();
      while (physical.GetRecordBuffer(kdx::grmNext) == kdx::grrOK) {
        double amount;
        std::memcpy(&amount, physical.FCurrentRecordBuffer + amountOffset, sizeof amount);
        sum += amount;
        ++t.scanned;
      }
      t.scan = lap();
      t.scan_reads = lap.reads;
      benchmark::DoNotOptimize(sum);
    }
    Report(state, t);
  }
}

// ---- SQLite (or SQLCipher) ----

int KavelCollation(void*, int na, const void* a, int nb, const void* b) {
  return Compare(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na)),
                 std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)));
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

void Exec(sqlite3* db, const std::string& sql) { Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db); }

sqlite3* OpenPeer(const fs::path& path, bool durable) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  if (kEnciphered) {
    Exec(db, std::string("PRAGMA key = '") + kPassword + "'");
    Exec(db, "PRAGMA cipher = 'aes-128-cbc'");
    Exec(db, "PRAGMA cipher_page_size = 4096");
  }
  Exec(db, "PRAGMA page_size = 4096");
  Exec(db, "PRAGMA cache_size = " + std::to_string(kCachePages));
  Exec(db, "PRAGMA journal_mode = DELETE");
  Exec(db, durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF");
  Check(sqlite3_create_collation(db, "KAVEL", SQLITE_UTF8, nullptr, KavelCollation), db);
  return db;
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : FDb(db) { Check(sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr), db); }
  ~Statement() { sqlite3_finalize(FStmt); }
  sqlite3_stmt* operator*() const { return FStmt; }
  bool Step() {
    const int rc = sqlite3_step(FStmt);
    Check(rc, FDb);
    return rc == SQLITE_ROW;
  }
  void Reset() { sqlite3_reset(FStmt); }

 private:
  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
};

void Peer(benchmark::State& state, bool durable) {
  const Data& d = TheData();
  for (auto _ : state) {
    Folder folder("peer");
    const fs::path path = folder.Path / "loans.db";
    Times t;
    Lap lap;
    sqlite3* db = OpenPeer(path, durable);
    Exec(db,
         "CREATE TABLE loans(id INTEGER PRIMARY KEY AUTOINCREMENT, date INTEGER NOT NULL, amount REAL NOT NULL, "
         "name TEXT NOT NULL COLLATE KAVEL); CREATE INDEX byname ON loans(name)");
    {
      Statement insert(db, "INSERT INTO loans(date, amount, name) VALUES (?, ?, ?)");
      auto put = [&](const Row& row) {
        sqlite3_bind_int(*insert, 1, row.date);
        sqlite3_bind_double(*insert, 2, row.amount);
        sqlite3_bind_text(*insert, 3, row.name.data(), static_cast<int>(row.name.size()), SQLITE_STATIC);
        insert.Step();
        insert.Reset();
      };
      lap = Lap();
      Exec(db, "BEGIN");
      for (const Row& row : d.bulk) put(row);
      Exec(db, "COMMIT");
      t.bulk = lap();
      for (const Row& row : d.autocommit) put(row);
      t.autocommit = lap();
    }
    sqlite3_close(db);
    state.counters["file_kib"] = static_cast<double>(fs::file_size(path)) / 1024;
    db = OpenPeer(path, durable);
    {
      Statement byKey(db, "SELECT date, amount, name FROM loans WHERE id = ?");
      Statement byName(db, "SELECT id, date, amount, name FROM loans WHERE name BETWEEN ? AND ? ORDER BY name");
      Statement all(db, "SELECT id, date, amount, name FROM loans");
      double sum = 0;
      lap = Lap();
      for (std::int32_t key : d.probes) {
        sqlite3_bind_int(*byKey, 1, key);
        if (byKey.Step()) {
          benchmark::DoNotOptimize(sqlite3_column_int(*byKey, 0));
          sum += sqlite3_column_double(*byKey, 1);
          benchmark::DoNotOptimize(sqlite3_column_text(*byKey, 2));
          ++t.found;
        }
        byKey.Reset();
      }
      t.lookup = lap();
      t.lookup_reads = lap.reads;
      for (const Range& range : d.ranges) {
        sqlite3_bind_text(*byName, 1, range.low.data(), static_cast<int>(range.low.size()), SQLITE_STATIC);
        sqlite3_bind_text(*byName, 2, range.high.data(), static_cast<int>(range.high.size()), SQLITE_STATIC);
        while (byName.Step()) {
          benchmark::DoNotOptimize(sqlite3_column_text(*byName, 3));
          ++t.ranged;
        }
        byName.Reset();
      }
      t.range = lap();
      t.range_reads = lap.reads;
      while (all.Step()) {
        benchmark::DoNotOptimize(sqlite3_column_int(*all, 0));
        benchmark::DoNotOptimize(sqlite3_column_int(*all, 1));
        sum += sqlite3_column_double(*all, 2);
        benchmark::DoNotOptimize(sqlite3_column_text(*all, 3));
        ++t.scanned;
      }
      t.scan = lap();
      t.scan_reads = lap.reads;
      benchmark::DoNotOptimize(sum);
    }
    sqlite3_close(db);
    Report(state, t);
  }
}

void BM_Kavel_Sync(benchmark::State& s) { Kavel(s, true); }
void BM_Peer_Sync(benchmark::State& s) { Peer(s, true); }
void BM_Kavel_NoSync(benchmark::State& s) { Kavel(s, false); }
void BM_Peer_NoSync(benchmark::State& s) { Peer(s, false); }

}  // namespace

BENCHMARK(BM_Kavel_Sync)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_Sync)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kavel_NoSync)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_NoSync)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
