// A loan table in a database file: ours (a disk table) beside SQLite on the
// same rows, in the same process, runs interleaved (ours, peer, ours, peer
// ...). The rows: an autoincrement integer key, a date, a currency amount and
// a 40-character Spanish name with accents and ñ, with a secondary index on
// the name compared by the same collator on both sides (registered in
// SQLite as a collation).
//
// Each run makes a fresh file and times five workloads in order:
//   bulk-insert        every row inserted in one transaction
//   autocommit-insert  further rows, each insert its own transaction
//   lookup-key         random rows by key (the file closed and opened before)
//   range-name         ranges of about 100 names along the name index
//   full-scan          every row in physical order
// A run's peak memory is the process's resident high-water mark during the
// run (reset before it through /proc/self/clear_refs); it includes the row
// data, which both sides share (printed as the baseline).
//
// The peer has its best settings for the guarantees ours gives in each mode:
//   sync    ours holds the file alone and commits durably (rollback journal,
//           flushed, its folder flushed when the journal is made): SQLite
//           locking_mode=EXCLUSIVE, journal_mode=DELETE, synchronous=FULL.
//   nosync  ours does not flush: SQLite synchronous=OFF, EXCLUSIVE. Ours
//           journals whenever it commits durably only; see the note printed.
//   shared  both lock the file per statement so other processes may use it:
//           ours multi-user and durable, SQLite locking_mode=NORMAL, FULL.
//           A lookup is one statement on both sides; a range or the scan is
//           one run of reads on ours (TKDXReadRun: the table's read lock
//           held over up to 4,096 records at a time), one statement on the
//           peer's (its shared lock from the first step to the reset).
//   wal     a further anchor: SQLite in WAL mode, EXCLUSIVE, synchronous=FULL
//           (a durable commit with one flush), beside ours in sync mode (the
//           same runs as the sync line).
// Both sides use 4 KiB pages and a bound of 1,000 pages for clean and
// changed pages alike (SQLite's cache_size spills changed pages; ours does
// as well).
//
// Built twice: plain against libsqlite3, and with KAVEL_BENCH_SQLCIPHER our
// AES-128 file against SQLCipher set to AES-128-CBC. SQLCipher exports the
// same sqlite3_* names as libsqlite3, so the two cannot share one binary.
//
// Prints, per mode and workload:
//   <workload> <mode> kavel=<s> peer=<s> ratio=<r> ratios=<min>..<max> runs=<n>
// with median seconds and the median of the per-pair ratios (ours / peer),
// then "# peer: ..." with the peer's pragmas, and "# <mode> ..." with bytes
// per row and peak memory of both.
//
// KAVEL_TABLES_BENCH_ROWS (default 100,000), KAVEL_TABLES_BENCH_AUTOCOMMIT
// (default 2,000), KAVEL_TABLES_BENCH_RUNS (runs per side, default 5),
// KAVEL_TABLES_BENCH_MODES (default "sync,nosync,shared,wal") and
// KAVEL_TABLES_BENCH_DIR (default: the temp folder) set the sizes, the count
// and where the files go; the folder must be on a real disk for the flushes
// to mean anything. KAVEL_TABLES_BENCH_CLOCK=cpu times CPU instead of wall
// time (see Lap; the first "#" line says which).
// KAVEL_TABLES_BENCH_INSERTS_ONLY=1 ends every run, on both sides, after the
// inserts (the two insert lines only).
// KAVEL_TABLES_BENCH_LOOKUP_FILE=<path> runs ours only, the lookups only, on
// a file kept between runs (see LookupsOnly): for profiles.
#ifdef KAVEL_BENCH_SQLCIPHER
#include <sqlcipher/sqlite3.h>
#else
#include <sqlite3.h>
#endif
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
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

// The reads take most of a run at a million rows; work on the inserts can
// leave them out.
bool InsertsOnly() {
  const char* v = std::getenv("KAVEL_TABLES_BENCH_INSERTS_ONLY");
  return v && std::string(v) == "1";
}

// See LookupsOnly; null when not asked for.
const char* LookupFile() { return std::getenv("KAVEL_TABLES_BENCH_LOOKUP_FILE"); }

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
    if (InsertsOnly() || LookupFile()) return d;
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

// ---- What a run measures ----

enum class Mode { Sync, NoSync, Shared, Wal };

const char* ModeName(Mode m) {
  switch (m) {
    case Mode::Sync: return "sync";
    case Mode::NoSync: return "nosync";
    case Mode::Shared: return "shared";
    case Mode::Wal: return "wal";
  }
  return "?";
}

constexpr const char* kWorkloads[] = {"bulk-insert", "autocommit-insert", "lookup-key", "range-name", "full-scan"};
constexpr std::size_t kWorkloadCount = std::size(kWorkloads);

std::size_t WorkloadsRun() { return InsertsOnly() ? 2 : kWorkloadCount; }

struct Run {
  double seconds[kWorkloadCount] = {};
  std::size_t found = 0, ranged = 0, scanned = 0;
  std::uintmax_t fileBytes = 0;
  double peakMiB = 0;
};

// The process's resident set: current and high-water mark, in MiB.
double StatusMiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string want = std::string(key) + ":";
  while (std::getline(status, line))
    if (line.rfind(want, 0) == 0) return std::strtod(line.c_str() + want.size(), nullptr) / 1024.0;
  return 0;
}

// Starts the high-water mark again from the current resident set.
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// With KAVEL_TABLES_BENCH_CLOCK=cpu the laps count the process's CPU time
// (user and system) instead of the wall clock: on a machine loaded by
// other work the wall time of a run mostly measures its waits for a core.
// CPU time leaves out the waits for the disk as well, so only the read
// workloads (lookups, ranges, the scan: the file cached) compare alike in
// that mode; the insert lines do not count their flushes.
bool CpuClock() {
  static const bool cpu = [] {
    const char* v = std::getenv("KAVEL_TABLES_BENCH_CLOCK");
    return v && std::string_view(v) == "cpu";
  }();
  return cpu;
}

double Now() {
  if (CpuClock()) {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Seconds since the previous lap (or since it was made).
class Lap {
 public:
  double operator()() {
    const double now = Now();
    const double s = now - FLast;
    FLast = now;
    return s;
  }

 private:
  double FLast = Now();
};

// A fresh folder per run, removed afterwards.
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

std::string Check(const Run& r) {
  const Data& d = TheData();
  if (InsertsOnly()) return {};
  std::size_t inRanges = 0;
  for (const auto& range : d.ranges) inRanges += range.rows;
  if (r.found != d.probes.size()) return "a lookup missed a row";
  if (r.ranged != inRanges) return "the ranges read a different number of rows than the names hold";
  if (r.scanned != d.bulk.size() + d.autocommit.size()) return "the scan read a different number of rows";
  return {};
}

template <class T>
void Keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

class KavelFile {
 public:
  KavelFile(const fs::path& path, bool durable, bool multiUser)
      : FPath(path.string()), FDurable(durable), FMultiUser(multiUser) {
    kdx::TKDXDiskDatabaseData::CreateDatabase(FPath, Password());
    Open();
    CreateLoans(Table());
  }
  // A file made before (KAVEL_TABLES_BENCH_LOOKUP_FILE), opened as it is.
  struct Existing {};
  KavelFile(const fs::path& path, bool multiUser, Existing)
      : FPath(path.string()), FDurable(true), FMultiUser(multiUser) {
    Open();
  }
  ~KavelFile() { Close(); }
  void Open() {
    FSession.FMultiUser = FMultiUser;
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

 private:
  std::string FPath;
  bool FDurable;
  bool FMultiUser;
  kdx::test::TestSession FSession;
  std::unique_ptr<kdx::TKDXDiskDatabaseData> FDatabase;
  std::vector<std::unique_ptr<kdx::test::TestCursor>> FCursors;
};

void KavelInsert(KavelFile& file, Record& record, const std::vector<Row>& rows) {
  kdx::TKDXPageItemID id;
  for (const Row& row : rows) {
    record.SetRow(row);
    file.Table().InsertRecord(&file.TheSession(), record.Bytes(), id);
  }
}

// Every probe looked up by key through the primary index; answers how many
// were found and adds their amounts to `sum`.
std::size_t KavelLookups(KavelFile& file, double& sum) {
  kdx::test::TestCursor& byKey = file.Cursor("PK");
  const kdx::TKDXFieldDefs& defs = file.Table().FFieldManager->FFieldDefs;
  const std::uint32_t keyOffset = defs.GetFieldDef(0)->FMemoryOffset;
  const std::uint32_t amountOffset = defs.GetFieldDef(2)->FMemoryOffset;
  std::size_t found = 0;
  for (std::int32_t key : TheData().probes) {
    std::memset(byKey.FKeyBuffer, 0, byKey.Key.size());
    kdx::StoreI32(byKey.FKeyBuffer + keyOffset, key);
    kdx::SetNullFlag(false, 0, byKey.FKeyBuffer);
    byKey.FKeyFieldCount = 1;
    if (byKey.FindKey(kdx::scEqual)) {
      double amount;
      std::memcpy(&amount, byKey.FCurrentRecordBuffer + amountOffset, sizeof amount);
      sum += amount;
      ++found;
    }
  }
  return found;
}

Run Kavel(Mode mode) {
  const Data& d = TheData();
  const bool durable = mode != Mode::NoSync;
  Folder folder("kavel");
  Run r;
  KavelFile file(folder.Path / "loans.kdx", durable, mode == Mode::Shared);
  // The first cursor opens the table; it stays open as a form's would.
  file.Cursor(nullptr);
  kdx::TKDXDiskTableData& table = file.Table();
  Record record(table);
  Lap lap;
  file.Database().StartTransaction(0);
  KavelInsert(file, record, d.bulk);
  file.Database().Commit(0, durable);
  r.seconds[0] = lap();
  // Outside a transaction each insert is committed on its own.
  KavelInsert(file, record, d.autocommit);
  r.seconds[1] = lap();

  file.Close();
  r.fileBytes = fs::file_size(folder.Path / "loans.kdx");
  if (InsertsOnly()) return r;
  file.Open();
  file.Cursor(nullptr);
  const std::uint32_t amountOffset = file.Table().FFieldManager->FFieldDefs.GetFieldDef(2)->FMemoryOffset;
  double sum = 0;
  lap = Lap();
  r.found = KavelLookups(file, sum);
  r.seconds[2] = lap();
  kdx::test::TestCursor& byName = file.Cursor("BYNAME");
  Record low(file.Table()), high(file.Table());
  // A walk is one run of reads, as the peer's statement is: the peer holds
  // its shared lock from the first step to the reset, ours holds the
  // table's read lock over the run (at most 4096 records a hold).
  for (const Range& range : d.ranges) {
    low.Clear();
    low.SetName(range.low);
    high.Clear();
    high.SetName(range.high);
    byName.ApplyRange(low.Bytes(), high.Bytes(), false, false, 1, 1);
    byName.First();
    const kdx::TKDXReadRun run(byName.Table, byName);
    while (byName.GetRecordBuffer(kdx::grmNext) == kdx::grrOK) ++r.ranged;
    byName.ResetRange();
  }
  r.seconds[3] = lap();
  kdx::test::TestCursor& physical = file.Cursor(nullptr);
  physical.First();
  {
    const kdx::TKDXReadRun run(physical.Table, physical);
    while (physical.GetRecordBuffer(kdx::grmNext) == kdx::grrOK) {
      double amount;
      std::memcpy(&amount, physical.FCurrentRecordBuffer + amountOffset, sizeof amount);
      sum += amount;
      ++r.scanned;
    }
  }
  r.seconds[4] = lap();
  Keep(sum);
  return r;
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

// The peer's settings for a mode, in the order they are applied.
std::vector<std::string> PeerPragmas(Mode mode) {
  std::vector<std::string> p;
  if (kEnciphered) {
    p.push_back(std::string("key='") + kPassword + "'");
    p.push_back("cipher='aes-128-cbc'");
    p.push_back("cipher_page_size=4096");
  }
  p.push_back("page_size=4096");
  p.push_back("cache_size=" + std::to_string(kCachePages));
  p.push_back("cache_spill=ON");
  p.push_back(mode == Mode::Shared ? "locking_mode=NORMAL" : "locking_mode=EXCLUSIVE");
  p.push_back(mode == Mode::Wal ? "journal_mode=WAL" : "journal_mode=DELETE");
  p.push_back(mode == Mode::NoSync ? "synchronous=OFF" : "synchronous=FULL");
  return p;
}

sqlite3* OpenPeer(const fs::path& path, Mode mode) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  for (const std::string& pragma : PeerPragmas(mode)) {
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db, ("PRAGMA " + pragma).c_str(), -1, &stmt, nullptr), db);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
    Check(sqlite3_finalize(stmt), db);
  }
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

Run Peer(Mode mode) {
  const Data& d = TheData();
  Folder folder("peer");
  const fs::path path = folder.Path / "loans.db";
  Run r;
  sqlite3* db = OpenPeer(path, mode);
  Exec(db,
       "CREATE TABLE loans(id INTEGER PRIMARY KEY AUTOINCREMENT, date INTEGER NOT NULL, amount REAL NOT NULL, "
       "name TEXT NOT NULL COLLATE KAVEL); CREATE INDEX byname ON loans(name)");
  Lap lap;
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
    r.seconds[0] = lap();
    for (const Row& row : d.autocommit) put(row);
    r.seconds[1] = lap();
  }
  sqlite3_close(db);
  // A WAL file is folded back into the database when the last connection closes.
  r.fileBytes = fs::file_size(path);
  if (InsertsOnly()) return r;
  db = OpenPeer(path, mode);
  {
    Statement byKey(db, "SELECT date, amount, name FROM loans WHERE id = ?");
    Statement byName(db, "SELECT id, date, amount, name FROM loans WHERE name BETWEEN ? AND ? ORDER BY name");
    Statement all(db, "SELECT id, date, amount, name FROM loans");
    double sum = 0;
    lap = Lap();
    for (std::int32_t key : d.probes) {
      sqlite3_bind_int(*byKey, 1, key);
      if (byKey.Step()) {
        Keep(sqlite3_column_int(*byKey, 0));
        sum += sqlite3_column_double(*byKey, 1);
        Keep(sqlite3_column_text(*byKey, 2));
        ++r.found;
      }
      byKey.Reset();
    }
    r.seconds[2] = lap();
    for (const Range& range : d.ranges) {
      sqlite3_bind_text(*byName, 1, range.low.data(), static_cast<int>(range.low.size()), SQLITE_STATIC);
      sqlite3_bind_text(*byName, 2, range.high.data(), static_cast<int>(range.high.size()), SQLITE_STATIC);
      while (byName.Step()) {
        Keep(sqlite3_column_text(*byName, 3));
        ++r.ranged;
      }
      byName.Reset();
    }
    r.seconds[3] = lap();
    while (all.Step()) {
      Keep(sqlite3_column_int(*all, 0));
      Keep(sqlite3_column_int(*all, 1));
      sum += sqlite3_column_double(*all, 2);
      Keep(sqlite3_column_text(*all, 3));
      ++r.scanned;
    }
    r.seconds[4] = lap();
    Keep(sum);
  }
  sqlite3_close(db);
  return r;
}

// ---- Interleaving and the report ----

Run Measure(const std::function<Run()>& run) {
  ResetPeak();
  Run r = run();
  r.peakMiB = StatusMiB("VmHWM");
  if (const std::string why = Check(r); !why.empty()) throw std::runtime_error(why);
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

std::vector<Mode> ModesWanted() {
  const char* env = std::getenv("KAVEL_TABLES_BENCH_MODES");
  std::stringstream list(env ? env : "sync,nosync,shared,wal");
  std::vector<Mode> modes;
  for (std::string name; std::getline(list, name, ',');)
    for (Mode m : {Mode::Sync, Mode::NoSync, Mode::Shared, Mode::Wal})
      if (name == ModeName(m)) modes.push_back(m);
  return modes;
}

void Print(const std::string& mode, const std::vector<Run>& ours, const std::vector<Run>& peer) {
  for (std::size_t w = 0; w < WorkloadsRun(); ++w) {
    std::vector<double> k, p, ratios;
    for (std::size_t i = 0; i < ours.size() && i < peer.size(); ++i) {
      k.push_back(ours[i].seconds[w]);
      p.push_back(peer[i].seconds[w]);
      ratios.push_back(peer[i].seconds[w] > 0 ? ours[i].seconds[w] / peer[i].seconds[w] : 0);
    }
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%s %s kavel=%.4f peer=%.4f ratio=%.2f ratios=%.2f..%.2f runs=%zu\n", kWorkloads[w], mode.c_str(),
                Median(k), Median(p), Median(ratios), *lo, *hi, ratios.size());
  }
}

// KAVEL_TABLES_BENCH_LOOKUP_FILE=<path>: ours only, the lookups only, on a
// file made once (the bulk rows, when the file does not exist yet) and kept,
// for profiles of a lookup without the inserts before it. Multi-user when
// the first mode asked for is shared.
int LookupsOnly(const fs::path& path) {
  const Data& d = TheData();
  const std::vector<Mode> modes = ModesWanted();
  const bool shared = !modes.empty() && modes.front() == Mode::Shared;
  if (!fs::exists(path)) {
    KavelFile file(path, true, false);
    file.Cursor(nullptr);
    Record record(file.Table());
    file.Database().StartTransaction(0);
    KavelInsert(file, record, d.bulk);
    file.Database().Commit(0, true);
  }
  KavelFile file(path, shared, KavelFile::Existing{});
  file.Cursor(nullptr);
  double sum = 0;
  Lap lap;
  const std::size_t found = KavelLookups(file, sum);
  const double seconds = lap();
  Keep(sum);
  std::printf("lookup-key %s kavel=%.4f lookups=%zu found=%zu (%s)\n", shared ? "shared" : "sync", seconds,
              d.probes.size(), found, CpuClock() ? "process CPU seconds" : "wall seconds");
  return found == d.probes.size() ? 0 : 1;
}

}  // namespace

int main() {
  try {
    if (const char* lookupFile = LookupFile()) return LookupsOnly(lookupFile);
    const Data& d = TheData();
    const std::size_t runs = std::max<std::size_t>(1, EnvSize("KAVEL_TABLES_BENCH_RUNS", 5));
    const std::vector<Mode> modes = ModesWanted();
    const std::string cipher = kEnciphered ? "aes128" : "plain";
    const double rows = static_cast<double>(d.bulk.size() + d.autocommit.size());
    const double baseline = StatusMiB("VmRSS");
    // The wal line compares the peer with ours in sync mode: the same runs.
    const bool hasSync = std::find(modes.begin(), modes.end(), Mode::Sync) != modes.end();
    std::map<Mode, std::vector<Run>> ours, peer;
    for (std::size_t i = 0; i < runs; ++i) {
      for (Mode m : modes) {
        if (m != Mode::Wal) {
          ours[m].push_back(Measure([m] { return Kavel(m); }));
        } else if (!hasSync) {
          ours[Mode::Sync].push_back(Measure([] { return Kavel(Mode::Sync); }));
        }
        peer[m].push_back(Measure([m] { return Peer(m); }));
      }
    }
    std::printf("# rows=%zu autocommit=%zu runs=%zu cache=%d pages; row data held by the process: %.0f MiB; %s\n",
                d.bulk.size(), d.autocommit.size(), runs, kCachePages, baseline,
                CpuClock() ? "process CPU seconds (reads only compare alike)" : "wall seconds");
    for (Mode m : modes) {
      const std::string mode = cipher + "-" + ModeName(m);
      const std::vector<Run>& k = ours[m == Mode::Wal ? Mode::Sync : m];
      Print(mode, k, peer[m]);
      std::string pragmas;
      for (const std::string& p : PeerPragmas(m)) pragmas += (pragmas.empty() ? "" : " ") + p;
      std::printf("# peer: %s %s\n", mode.c_str(), pragmas.c_str());
      std::vector<double> kb, pb, km, pm;
      for (const Run& r : k) kb.push_back(static_cast<double>(r.fileBytes) / rows), km.push_back(r.peakMiB);
      for (const Run& r : peer[m]) pb.push_back(static_cast<double>(r.fileBytes) / rows), pm.push_back(r.peakMiB);
      std::printf("# %s bytes_per_row kavel=%.1f peer=%.1f peak_rss_mib kavel=%.0f peer=%.0f\n", mode.c_str(),
                  Median(kb), Median(pb), Median(km), Median(pm));
      if (m == Mode::NoSync)
        std::printf("# %s: the peer journals every commit (a killed process leaves a file it rolls back); ours "
                    "writes no journal without flushes (a killed process inside a commit leaves a file to repair)\n",
                    mode.c_str());
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_tables: %s\n", e.what());
    return 1;
  }
}
