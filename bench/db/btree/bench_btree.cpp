// Inserts then random lookups on an indexed in-memory table: ours (a
// "MEMORY" table with a B-tree index) beside SQLite (an in-memory table
// with an index), on integer keys and on 20-character strings with accents
// and ñ compared by the same collator, registered in SQLite as a collation.
// Each run reports insert_s and lookup_s; compare the lines of one run.
// KAVEL_BTREE_BENCH_COUNT sets the number of keys (default 1,000,000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/tables/KDXRecordIndex.h"
#include "db/tables/KDXMemEngine.h"
#include "platform/text/Collator.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times a batch of inserts followed by random equality lookups on a one-column indexed table, once
// through the engine's in-memory table and once through an SQLite in-memory database. TheKeys
// builds the key set a single time per process and all six benchmarks share it, so each side
// inserts the same keys in the same order and probes the same positions. Each benchmark body
// builds a fresh table, times the insert loop and the probe loop as separate spans, and hands both
// to Report. Report sets the manual iteration time from them and fails the run when any probe
// misses.
std::size_t Count() {
  const char* v = std::getenv("KAVEL_BTREE_BENCH_COUNT");
  return v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : 1000000;
}

// Inputs shared by all six benchmarks. ints and strings are both n long, and index i of either is
// the i-th key inserted, so a probe value p names the same row on both sides.
struct Keys {
  std::vector<std::int32_t> ints;
  std::vector<std::string> strings;  // Windows-1252 bytes
  std::vector<std::size_t> probes;   // indexes into the keys, random order
};

const Keys& TheKeys() {
  // Built on the first call and reused after that, so key generation is never inside a timed span.
  // The fixed seed 42 gives every run the same strings and the same probe order.
  static const Keys keys = [] {
    Keys k;
    const std::size_t n = Count();
    std::mt19937_64 rng(42);
    k.ints.resize(n);
    // Key i is (i * 2654435761) mod 2^31. The multiplier is odd, so the map is one-to-one modulo
    // 2^31 and the integer keys are distinct for any n up to 2^31. For i = 1 the key is 2654435761
    // - 2147483648 = 506952113.
    for (std::size_t i = 0; i < n; ++i) k.ints[i] = static_cast<std::int32_t>((i * 2654435761u) & 0x7FFFFFFF);
    // Letters with the accented vowels and ñ of the ledgers' names.
    const std::string alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ \xE1\xE9\xED\xF3\xFA\xF1\xD1\xFC\xC1";
    // Each string is exactly 20 bytes drawn independently from the alphabet, so two keys can
    // coincide. A lookup still succeeds then, since it only needs some row with that value.
    k.strings.resize(n);
    for (auto& s : k.strings) {
      s.resize(20);
      for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    }
    k.probes.resize(n);
    // Probes are drawn with replacement from [0, n), so some keys are probed several times and
    // others never. There are exactly n probes, which is the total Report compares found against.
    for (auto& p : k.probes) p = static_cast<std::size_t>(rng() % n);
    return k;
  }();
  return keys;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void Report(benchmark::State& state, double insert, double lookup, std::size_t found) {
  // With UseManualTime the reported time is insert plus lookup only. Creating and destroying the
  // table fall outside both spans.
  state.SetIterationTime(insert + lookup);
  state.counters["insert_s"] = insert;
  state.counters["lookup_s"] = lookup;
  state.counters["keys"] = static_cast<double>(Count());
  // found counts successful probes out of the n made. A single miss marks the run as failed, while
  // its counters are still set.
  if (found != Count()) state.SkipWithError("a lookup missed an inserted key");
}

// ---- Ours ----

// `wholeCache`: the page manager's cache holds every index page, so no
// page is ever evicted; the default cache evicts past its capacity.
void Kavel(benchmark::State& state, bool strings, bool wholeCache) {
  const Keys& keys = TheKeys();
  for (auto _ : state) {
    // A new database per iteration, so every run starts from an empty table and an empty index.
    kdx::TKDXMemoryDatabaseData database;
    kdx::TKDXTableData& table = database.FindOrCreateTableData("B");
    kdx::TKDXFieldDefs fields;
    auto f = std::make_unique<kdx::TKDXFieldDef>();
    f->FName = std::string(1, 'K');
    // One field K, either a 4-byte integer or a 20-character string, matching the byte counts put
    // copies.
    f->SetFieldDefDataType(strings ? kdx::aftString : kdx::aftInteger, strings ? 20 : 0);
    fields.Add(std::move(f));
    kdx::TKDXIndexDefs indexes;
    auto def = std::make_unique<kdx::TKDXIndexDef>();
    def->FName = std::string("BYK", 3);
    def->FIndexColumns.push_back({"K", false, false, 255});
    indexes.Add(std::move(def));
    table.CreateTable(0, fields, {}, indexes);
    // The downcast takes the table to be the memory table created by the memory database above.
    // The page manager it returns is the one whose cache capacity is set next.
    auto& pages = static_cast<kdx::TKDXMemoryTableData&>(table).PageManager();
    // 1 << 30 pages is the whole-cache variant's capacity; the default variant keeps whatever
    // capacity the table was created with.
    if (wholeCache) pages.SetCacheCapacity(1 << 30);
    // Records the capacity actually in force, so the default and whole-cache lines can be told
    // apart in the output.
    state.counters["cache_pages"] = pages.CacheCapacity();
    const std::uint32_t offset = table.FFieldManager->FFieldDefs.GetFieldDef(0)->FMemoryOffset;
    std::vector<std::uint8_t> record(table.FRecordBufferSize, 0);
    auto put = [&](std::size_t i) {
      // Clears from the key field to the end of the buffer first, so no bytes of the previous key
      // survive. put is reused both for inserts and for probes.
      std::memset(record.data() + offset, 0, table.FRecordBufferSize - offset);
      if (strings) {
        std::memcpy(record.data() + offset, keys.strings[i].data(), 20);
      } else {
        std::memcpy(record.data() + offset, &keys.ints[i], 4);
      }
      // Marks field 0 as non-null in the record's null flags before the record is inserted or used
      // as a search key.
      kdx::SetNullFlag(false, 0, record.data());
    };
    const auto t0 = Clock::now();
    // Loops to ints.size(), which equals strings.size(), so the string run inserts the same count
    // of rows.
    for (std::size_t i = 0; i < keys.ints.size(); ++i) {
      put(i);
      kdx::TKDXPageItemID id;
      table.InsertRecord(nullptr, record.data(), id);
    }
    const auto t1 = Clock::now();
    kdx::TKDXBTreeRecordIndex& index = *table.FIndexManager->FindIndexByName("BYK");
    kdx::TKDXScanSearchCondition condition;
    // The search key is read from the same buffer that put writes, so each put(p) below sets the
    // probe value without touching the condition again.
    condition.SetExternalKeyRecordBuffer(record.data(), table.FRecordBufferSize);
    condition.KeyFieldCount = 1;
    condition.Condition = kdx::scEqual;
    std::size_t found = 0;
    // One key path reused across all probes: FindByCondition fills it, and
    // GetRecordIDByIndexPosition reads the record ID from it.
    kdx::TKDXKeyPath path;
    for (std::size_t p : keys.probes) {
      put(p);
      if (index.FindByCondition(0, true, condition, path)) {
        // DoNotOptimize keeps the record-ID fetch from being discarded, so each hit pays for
        // reaching the record and not only the index position.
        benchmark::DoNotOptimize(index.GetRecordIDByIndexPosition(0, path));
        ++found;
      }
    }
    const auto t2 = Clock::now();
    Report(state, Seconds(t0, t1), Seconds(t1, t2), found);
  }
}

// ---- SQLite ----

int KavelCollation(void*, int na, const void* a, int nb, const void* b) {
  // SQLite passes each text's byte length, so the views are built from na and nb rather than by
  // searching for a terminating NUL. The comparison is case-sensitive.
  return kavel::text::Collator::Instance().Compare(
      std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(na)),
      std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(nb)),
      kavel::text::CaseSensitivity::Sensitive);
}

void Check(int rc, sqlite3* db) {
  // Any result other than OK, DONE or ROW throws with SQLite's message, which ends the benchmark
  // run.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

void SQLite(benchmark::State& state, bool strings) {
  const Keys& keys = TheKeys();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(":memory:", &db), db);
    // The collation must be registered before the CREATE TABLE that names it.
    Check(sqlite3_create_collation(db, "KAVEL", SQLITE_UTF8, nullptr, KavelCollation), db);
    Check(sqlite3_exec(db,
                       strings ? "CREATE TABLE b(k TEXT COLLATE KAVEL); CREATE INDEX byk ON b(k);"
                               : "CREATE TABLE b(k INTEGER); CREATE INDEX byk ON b(k);",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO b(k) VALUES (?)", -1, &insert, nullptr), db);
    Check(sqlite3_prepare_v2(db, "SELECT rowid FROM b WHERE k = ?", -1, &select, nullptr), db);
    auto bind = [&](sqlite3_stmt* s, std::size_t i) {
      if (strings) {
        // SQLITE_STATIC holds because the strings live in the static key set for the whole
        // process. The length of 20 binds exactly the key bytes.
        sqlite3_bind_text(s, 1, keys.strings[i].data(), 20, SQLITE_STATIC);
      } else {
        sqlite3_bind_int(s, 1, keys.ints[i]);
      }
    };
    const auto t0 = Clock::now();
    // One transaction: SQLite's fastest way in; ours has no batch mode and
    // applies each insert on its own.
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (std::size_t i = 0; i < keys.ints.size(); ++i) {
      bind(insert, i);
      Check(sqlite3_step(insert), db);
      // Reset lets the same prepared statement run again with the next binding.
      sqlite3_reset(insert);
    }
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    const auto t1 = Clock::now();
    std::size_t found = 0;
    for (std::size_t p : keys.probes) {
      bind(select, p);
      // Only the first matching row is read. With duplicate string keys, further rows are left
      // unread and the reset below discards them.
      if (sqlite3_step(select) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
        ++found;
      }
      sqlite3_reset(select);
    }
    const auto t2 = Clock::now();
    // Both statements are finalized before the connection is closed.
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_close(db);
    Report(state, Seconds(t0, t1), Seconds(t1, t2), found);
  }
}

void BM_Kavel_IntKeys(benchmark::State& s) { Kavel(s, false, false); }
void BM_Kavel_IntKeys_WholeCache(benchmark::State& s) { Kavel(s, false, true); }
void BM_SQLite_IntKeys(benchmark::State& s) { SQLite(s, false); }
void BM_Kavel_StringKeys(benchmark::State& s) { Kavel(s, true, false); }
void BM_Kavel_StringKeys_WholeCache(benchmark::State& s) { Kavel(s, true, true); }
void BM_SQLite_StringKeys(benchmark::State& s) { SQLite(s, true); }

}  // namespace

BENCHMARK(BM_Kavel_IntKeys)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kavel_IntKeys_WholeCache)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_IntKeys)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kavel_StringKeys)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kavel_StringKeys_WholeCache)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_StringKeys)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
