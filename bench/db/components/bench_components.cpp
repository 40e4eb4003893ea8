// The table dataset beside the engine cursor alone, on the same loan table
// of an encrypted database file, so the dataset layer's cost is known.
//
// Each workload runs twice, as "dataset" (TKDXTable through the dataset
// framework: fields, record buffers, events) and as "cursor" (the same
// TKDXLocalCursor calls the dataset makes, on one record buffer):
//   append  N records in one transaction (Append, three fields, Post)
//   scroll  every record in index order (First / Next, reading two fields)
//   locate  N/10 random keys on the primary index (FindKey, one field read)
// Reported per record as items_per_second; KAVEL_COMPONENTS_BENCH_ROWS
// (default 20,000) sets N.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "db/components/KDXDatabase.h"
#include "db/components/KDXLocalEngine.h"
#include "db/components/KDXTable.h"
#include "db/core/KDXBytes.h"
#include "db/core/KDXMemory.h"

namespace {

using namespace kdx;
namespace ds = kavel::dataset;
namespace fs = std::filesystem;

// Measures the same three workloads through the dataset layer and through the cursor it wraps,
// chosen by the benchmark argument: 0 takes the dataset path and 1 the cursor path. Bench creates
// a new encrypted database file with an empty loan table ordered by its primary index. The append
// benchmark builds a fresh Bench for each iteration. Scroll and locate build and fill one up
// front, then repeat their reads on it. Rows reads KAVEL_COMPONENTS_BENCH_ROWS, with a floor of
// 100 rows.
int Rows() {
  const char* v = std::getenv("KAVEL_COMPONENTS_BENCH_ROWS");
  return v ? std::max(100, std::atoi(v)) : 20000;
}

// A fresh database with the empty loan table, open for one benchmark.
struct Bench {
  // Deletes any file left by an earlier run before CreateDatabase. The database is opened before
  // the table is defined, so the table can refer to it by name.
  Bench() {
    InitializeKDXEngine();
    folder = fs::temp_directory_path() / ("kavel-bench-components-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::remove(folder / "bench.kdx");
    db = std::make_unique<TKDXDatabase>();
    db->SetDatabaseName("Bench");
    db->SetDatabaseFileName((folder / "bench.kdx").string());
    db->SetPassword("51370319");
    db->SetSilentMode(true);
    db->CreateDatabase();
    db->Open();
    table = std::make_unique<TKDXTable>("tBench");
    table->SetDatabaseName("Bench");
    table->SetTableName("Prestamos");
    table->FieldDefs().Add("Key", ds::TFieldType::ftAutoInc);
    table->FieldDefs().Add("Id", ds::TFieldType::ftInteger);
    table->FieldDefs().Add("Nombre", ds::TFieldType::ftString, 40);
    table->FieldDefs().Add("Monto", ds::TFieldType::ftFloat);
    table->IndexDefs().Add("PK", "Key", {ds::TIndexOption::ixPrimary});
    table->CreateTable();
    // Makes PK the current index, so scrolling follows Key order and FindKey searches on Key.
    table->SetIndexName("PK");
    table->Open();
  }
  // The table is released before the database. remove_all takes an error code, so a failed cleanup
  // does not throw from the destructor.
  ~Bench() {
    table.reset();
    db.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  // All n rows go in one transaction. Key is left to the auto-increment field; the locate
  // benchmark expects the keys to cover 1 to n.
  void FillThroughDataSet(int n) {
    db->StartTransaction();
    for (int i = 0; i < n; ++i) {
      table->Append();
      table->FieldByName("Id").SetAsInteger(i % 97);
      table->FieldByName("Nombre").SetAsString("Cliente número " + std::to_string(i));
      table->FieldByName("Monto").SetAsFloat(i * 1.5);
      table->Post();
    }
    db->Commit(false);
  }
  // The cursor the dataset holds, used directly on a buffer of its own.
  TKDXCursor& Cursor() const { return *table->Handle(); }

  fs::path folder;
  std::unique_ptr<TKDXDatabase> db;
  std::unique_ptr<TKDXTable> table;
};

// Passes a NUL-terminated copy of s to SetFieldData, which receives only a pointer to the data.
void SetString(TKDXCursor& c, std::int32_t fieldNo, const std::string& s, std::uint8_t* record) {
  std::vector<char> v(s.begin(), s.end());
  v.push_back('\0');
  c.SetFieldData(fieldNo, v.data(), record);
}

void BM_Append(benchmark::State& state) {
  const bool dataset = state.range(0) == 0;
  const int n = Rows();
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration starts from an empty table, and building that table is paused out of the
    // timing.
    Bench b;
    state.ResumeTiming();
    if (dataset) {
      b.FillThroughDataSet(n);
    } else {
      TKDXCursor& c = b.Cursor();
      std::uint8_t* record = c.AllocateRecordBuffer();
      b.db->StartTransaction();
      for (int i = 0; i < n; ++i) {
        // Re-initialises the buffer for every row. Key is left as a new record's default, and
        // fields 1 to 3 (Id, Nombre, Monto) get the same values the dataset path sets.
        c.InternalInitRecord(record, true);
        const std::int32_t id = i % 97;
        const double monto = i * 1.5;
        c.SetFieldData(1, &id, record);
        SetString(c, 2, "Cliente número " + std::to_string(i), record);
        c.SetFieldData(3, &monto, record);
        // InternalPost is handed the record through FCurrentRecordBuffer, which is set here before
        // each call.
        c.FCurrentRecordBuffer = record;
        c.InternalPost(true);
        // A failed post marks the run as failed, but the loop carries on.
        if (c.FErrorCode != 0) state.SkipWithError("post failed");
      }
      b.db->Commit(false);
      c.FreeRecordBuffer(record);
    }
    state.PauseTiming();
    // The record count is checked with timing paused.
    if (b.table->RecordCount() != n) state.SkipWithError("wrong record count");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel(dataset ? "dataset" : "cursor");
}

void BM_Scroll(benchmark::State& state) {
  const bool dataset = state.range(0) == 0;
  const int n = Rows();
  // Filled once, so every iteration reads the same n rows.
  Bench b;
  b.FillThroughDataSet(n);
  // sum carries across iterations and goes to DoNotOptimize only at the end, so the Id reads
  // cannot be dropped.
  std::int64_t sum = 0;
  for (auto _ : state) {
    int seen = 0;
    if (dataset) {
      for (b.table->First(); !b.table->Eof(); b.table->Next()) {
        sum += b.table->FieldByName("Id").AsInteger();
        benchmark::DoNotOptimize(b.table->FieldByName("Monto").AsFloat());
        ++seen;
      }
    } else {
      TKDXCursor& c = b.Cursor();
      std::vector<std::uint8_t> record(c.FRecordBufferSize);
      c.FCurrentRecordBuffer = record.data();
      c.InternalFirst();
      // Reads with grmNext until the result is not grrOK. seen must equal n, so the check also
      // catches a skipped first record or an end reached early.
      while (c.GetRecordBuffer(grmNext) == grrOK) {
        std::int32_t id = 0;
        double monto = 0;
        c.GetFieldData(1, &id, record.data());
        c.GetFieldData(3, &monto, record.data());
        sum += id;
        benchmark::DoNotOptimize(monto);
        ++seen;
      }
    }
    if (seen != n) state.SkipWithError("wrong record count");
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel(dataset ? "dataset" : "cursor");
}

void BM_Locate(benchmark::State& state) {
  const bool dataset = state.range(0) == 0;
  const int n = Rows();
  Bench b;
  b.FillThroughDataSet(n);
  // Seeded once outside the loop, so each iteration probes a new set of keys, following the same
  // sequence on every run.
  std::mt19937 random(7);
  const int lookups = n / 10;
  for (auto _ : state) {
    int found = 0;
    if (dataset) {
      for (int i = 0; i < lookups; ++i) {
        // Keys fall in [1, n]. With n = 20000, a draw of 19999 gives key 20000, the last row.
        const std::int64_t key = 1 + static_cast<std::int64_t>(random() % static_cast<unsigned>(n));
        // Reading Key back confirms the cursor landed on the wanted row, and not merely that
        // FindKey returned true.
        if (b.table->FindKey({key}) && b.table->FieldByName("Key").AsLargeInt() == key) ++found;
      }
    } else {
      TKDXCursor& c = b.Cursor();
      std::vector<std::uint8_t> record(c.FRecordBufferSize);
      // The key buffer is allocated once and re-initialised for each lookup.
      std::uint8_t* key = c.AllocateKeyRecordBuffer();
      for (int i = 0; i < lookups; ++i) {
        const auto want = static_cast<std::int32_t>(1 + random() % static_cast<unsigned>(n));
        c.InternalInitKeyBuffer(key);
        c.SetFieldData(0, &want, key);
        c.FKeyBuffer = key;
        c.FKeyFieldCount = 0;
        // A miss skips the read, leaving found short so the check below fails the run.
        if (!c.FindKey(scEqual)) continue;
        c.FCurrentRecordBuffer = record.data();
        std::int32_t got = 0;
        if (c.GetRecordBuffer(grmCurrent) == grrOK && c.GetFieldData(0, &got, record.data()) && got == want) ++found;
      }
      // FreeAndNillMem takes a void pointer variable, hence the copy in p.
      void* p = key;
      kdx::MemoryManager().FreeAndNillMem(p);
    }
    if (found != lookups) state.SkipWithError("a key was not found");
  }
  state.SetItemsProcessed(state.iterations() * lookups);
  state.SetLabel(dataset ? "dataset" : "cursor");
}

BENCHMARK(BM_Append)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scroll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Locate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
