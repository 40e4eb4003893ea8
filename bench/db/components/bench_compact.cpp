// Compacting a database beside SQLite's VACUUM of the same rows, in one
// run: both files hold the same loan rows (a key, a 100-character name, an
// amount and a 200-character note), every third row deleted, and each is
// rebuilt into a new file. Reported per megabyte of the file before the
// rebuild (bytes_per_second) and as wall time per iteration; the ratio of
// the two times is the figure to compare. KAVEL_COMPACT_BENCH_MB (default
// 100) sets the size of the data inserted.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "db/components/KDXDatabase.h"
#include "db/components/KDXTable.h"

namespace {

using namespace kdx;
namespace ds = kavel::dataset;
namespace fs = std::filesystem;

// Builds two template files once per process, one with the engine and one with SQLite, each
// holding the same generated loan rows with a third of them deleted. It then times rebuilding a
// fresh copy of each template. Each iteration copies its template over a working file with timing
// paused, so only the compaction or VACUUM is measured. Rows turns the KAVEL_COMPACT_BENCH_MB size
// into a row count at kRowBytes per row. Both templates insert the same Name and Note text, so
// their contents match.
constexpr int kRowBytes = 320;  // what a row carries, roughly

int Rows() {
  const char* v = std::getenv("KAVEL_COMPACT_BENCH_MB");
  const int mb = v ? std::max(1, std::atoi(v)) : 100;
  // The default of 100 MB gives 100 * 1048576 / 320 = 327680 rows. A value of 0 or a non-number
  // becomes 1 MB, which is 3276 rows.
  return mb * (1 << 20) / kRowBytes;
}

// The row number keeps each name and note distinct, and the fixed padding makes up most of each
// text.
std::string Name(int i) { return "Cliente " + std::to_string(i) + std::string(90, 'n'); }
std::string Note(int i) { return "Nota " + std::to_string(i) + std::string(190, 'x'); }

fs::path Folder() {
  // Named by the process ID, so concurrent runs don't share files. Both templates and both working
  // copies live here, and each call recreates the folder if it is missing.
  const fs::path folder = fs::temp_directory_path() / ("kavel-bench-compact-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  return folder;
}

// Our file, made once per run and copied fresh for every iteration.
const fs::path& OurTemplate() {
  // Built on the first call and cached, so the template is made once even though
  // BM_CompactDatabase asks for it on every iteration.
  static const fs::path file = [] {
    const fs::path path = Folder() / "template.kdx";
    // Removes a leftover file so CreateDatabase starts from nothing.
    fs::remove(path);
    InitializeKDXEngine();
    TKDXDatabase db;
    db.SetDatabaseName("BenchTemplate");
    db.SetDatabaseFileName(path.string());
    db.SetPassword("51370319");
    db.SetSilentMode(true);
    db.CreateDatabase();
    db.Open();
    TKDXTable t;
    t.SetDatabaseName("BenchTemplate");
    t.SetTableName("Prestamos");
    t.FieldDefs().Add("Key", ds::TFieldType::ftAutoInc);
    t.FieldDefs().Add("Nombre", ds::TFieldType::ftString, 100);
    t.FieldDefs().Add("Monto", ds::TFieldType::ftFloat);
    t.FieldDefs().Add("Nota", ds::TFieldType::ftString, 200);
    t.IndexDefs().Add("PK", "Key", {ds::TIndexOption::ixPrimary});
    t.CreateTable();
    t.Open();
    const int rows = Rows();
    // Batches of 1000 rows per transaction, starting at i = 1, 1001, 2001 and so on. The inner
    // bound k <= rows cuts the last batch short.
    for (int i = 1; i <= rows; i += 1000) {
      db.StartTransaction();
      for (int k = i; k < i + 1000 && k <= rows; ++k) {
        t.Append();
        t.FieldByName("Nombre").SetAsString(Name(k));
        t.FieldByName("Monto").SetAsFloat(k * 1.25);
        t.FieldByName("Nota").SetAsString(Note(k));
        t.Post();
      }
      db.Commit();
    }
    db.StartTransaction();
    int n = 0;
    // Every third record visited in index order is deleted. After a Delete the loop skips Next,
    // and takes the record the cursor is on after the deletion as the next one counted.
    for (t.First(); !t.Eof();)
      if (++n % 3 == 0)
        t.Delete();
      else
        t.Next();
    db.Commit();
    t.Close();
    db.Close();
    return path;
  }();
  return file;
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

const fs::path& PeerTemplate() {
  static const fs::path file = [] {
    const fs::path path = Folder() / "template.sqlite";
    fs::remove(path);
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    Check(sqlite3_exec(db,
                       "CREATE TABLE Prestamos (Key INTEGER PRIMARY KEY AUTOINCREMENT, Nombre TEXT, Monto REAL, "
                       "Nota TEXT)",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO Prestamos (Nombre, Monto, Nota) VALUES (?, ?, ?)", -1, &insert, nullptr),
          db);
    const int rows = Rows();
    for (int i = 1; i <= rows; i += 1000) {
      Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
      for (int k = i; k < i + 1000 && k <= rows; ++k) {
        const std::string name = Name(k), note = Note(k);
        // SQLITE_TRANSIENT makes SQLite copy the text, since name and note are destroyed at the
        // end of each pass.
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 2, k * 1.25);
        sqlite3_bind_text(insert, 3, note.c_str(), -1, SQLITE_TRANSIENT);
        Check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
      }
      Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    sqlite3_finalize(insert);
    // Keys of a fresh AUTOINCREMENT table start at 1, so Key % 3 = 0 removes the third, sixth, and
    // so on of the inserted rows, the same positions the engine template loses.
    Check(sqlite3_exec(db, "DELETE FROM Prestamos WHERE Key % 3 = 0", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    return path;
  }();
  return file;
}

void Fresh(const fs::path& from, const fs::path& to) {
  // copy_file without options fails when the target exists, so the old copy is removed first.
  fs::remove(to);
  fs::copy_file(from, to);
}

void BM_CompactDatabase(benchmark::State& state) {
  const fs::path file = Folder() / "compact.kdx";
  // Size of the template before the rebuild. bytes_per_second is this size times the iteration
  // count, divided by the measured time.
  const auto bytes = static_cast<std::int64_t>(fs::file_size(OurTemplate()));
  for (auto _ : state) {
    state.PauseTiming();
    Fresh(OurTemplate(), file);
    TKDXDatabase db;
    db.SetDatabaseName("Bench");
    db.SetDatabaseFileName(file.string());
    db.SetPassword("51370319");
    db.SetSilentMode(true);
    // Only CompactDatabase is timed; the copy and the setters run paused. The database object is
    // destroyed at the end of the body while timing is running.
    state.ResumeTiming();
    db.CompactDatabase();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["file_MB"] = static_cast<double>(bytes) / (1 << 20);
}

void BM_SqliteVacuum(benchmark::State& state) {
  const fs::path file = Folder() / "vacuum.sqlite";
  const auto bytes = static_cast<std::int64_t>(fs::file_size(PeerTemplate()));
  for (auto _ : state) {
    state.PauseTiming();
    Fresh(PeerTemplate(), file);
    sqlite3* db = nullptr;
    Check(sqlite3_open(file.c_str(), &db), db);
    // Open and close stay outside timing, leaving VACUUM alone in the measurement.
    state.ResumeTiming();
    Check(sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr), db);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["file_MB"] = static_cast<double>(bytes) / (1 << 20);
}

// Three fixed iterations, timed by wall clock rather than CPU time, so waiting on the file counts.
BENCHMARK(BM_CompactDatabase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SqliteVacuum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
