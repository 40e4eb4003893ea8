// Page reads and writes through the cache, plain and with each cipher,
// beside raw positioned I/O of the same pages (the floor).
//   ReadHit     a cached page pinned and released
//   ReadMiss    a page read from the file and deciphered (cache of 1 page)
//   Commit      64 changed pages enciphered and written by one commit
//   RawRead / RawWrite   pread / pwrite of the same 4096-byte pages
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "platform/os/File.h"

namespace {

using namespace kdx;
constexpr int kPages = 256;
constexpr std::int32_t kSys = TKDXPageManager::SystemSessionID;

// Algorithm -1 is a database without a password.
struct Database {
  std::string path;
  std::unique_ptr<TKDXDiskPageManager> pm;
  std::vector<std::int32_t> pages;

  // The file name carries the process id and algorithm + 1, so each argument gets its own file: -1
  // gives ".0.kdx", algorithm 0 gives ".1.kdx", and two processes running at once do not collide.
  explicit Database(int algorithm) {
    path = kavel::os::TemporaryDirectory() + "/bench_pages." + std::to_string(::getpid()) + "." +
           std::to_string(algorithm + 1) + ".kdx";
    TKDXPassword password;
    // Only a non-negative algorithm sets a password; -1 keeps the default-constructed one.
    if (algorithm >= 0) password = {"bench", static_cast<TKDXCryptoAlgorithm>(algorithm)};
    KDXCreateDiskDatabase(path, password);
    pm = std::make_unique<TKDXDiskPageManager>();
    bool multiUser = false, repair = false, readOnly = false;
    pm->OpenDatabase(path, password, multiUser, false, repair, readOnly);
    for (int i = 0; i < kPages; ++i) {
      TKDXPagePin p = pm->AddPage(kSys, ptTableRecord);
      // Each page is filled with its own index as a byte; with 256 pages, the values 0 to 255 each
      // occur once.
      std::memset(p->GetPageData(), i, p->GetPageDataSize());
      pages.push_back(p->PageNo());
      p.Release();
    }
    // Writes the new pages out, so the later reads find them in the file.
    pm->ApplyChanges(kSys);
  }
  ~Database() {
    // The manager is destroyed before the unlink, so it has closed the file first.
    pm.reset();
    ::unlink(path.c_str());
  }
};

// The label is "plain" for -1, and otherwise the cipher's own name.
std::string Label(int algorithm) {
  return algorithm < 0 ? "plain" : std::string(KDXCryptoAlgorithmName(static_cast<TKDXCryptoAlgorithm>(algorithm)));
}

void ReadHit(benchmark::State& state) {
  Database db(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    // Only the first 64 pages are cycled, so after the first pass every get is a cache hit.
    TKDXPagePin p = db.pm->GetPage(1, db.pages[i++ % 64], ptTableRecord, true);
    benchmark::DoNotOptimize(p->GetPageData()[0]);
    p.Release();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
  state.SetLabel(Label(static_cast<int>(state.range(0))));
}

void ReadMiss(benchmark::State& state) {
  Database db(static_cast<int>(state.range(0)));
  // With room for a single page and the reads walking all 256 pages in turn, two reads in a row
  // never ask for the same page, so each one goes to the file.
  db.pm->SetCacheCapacity(1);
  std::size_t i = 0;
  for (auto _ : state) {
    TKDXPagePin p = db.pm->GetPage(1, db.pages[i++ % db.pages.size()], ptTableRecord, true);
    benchmark::DoNotOptimize(p->GetPageData()[0]);
    p.Release();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
  state.SetLabel(Label(static_cast<int>(state.range(0))));
}

void Commit(benchmark::State& state) {
  Database db(static_cast<int>(state.range(0)));
  std::uint8_t v = 0;
  for (auto _ : state) {
    // The byte wraps from 255 to 0, but it always differs from the previous pass, so every page is
    // really changed.
    ++v;
    for (int k = 0; k < 64; ++k) {
      TKDXPagePin p = db.pm->GetPage(1, db.pages[static_cast<std::size_t>(k)], ptTableRecord, true);
      p->GetPageData()[0] = v;
      p->SetDirty();
      p.Release();
    }
    db.pm->ApplyChanges(1);
  }
  // 64 pages × 4096 bytes gives 262144 bytes per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * 4096);
  state.SetLabel(Label(static_cast<int>(state.range(0))));
}

void RawRead(benchmark::State& state) {
  // The database is plain, so the bytes read are the stored page with no deciphering.
  Database db(-1);
  auto file = kavel::os::File::Open(db.path, kavel::os::Access::ReadOnly, kavel::os::Share::DenyNone);
  std::vector<std::uint8_t> buf(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    // GetPageOffset gives the file position of a page, so these are the same pages ReadMiss
    // visits.
    file->ReadAt(db.pm->GetPageOffset(db.pages[i++ % db.pages.size()]), buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}

void RawWrite(benchmark::State& state) {
  Database db(-1);
  auto file = kavel::os::File::Open(db.path, kavel::os::Access::ReadWrite, kavel::os::Share::DenyNone);
  std::vector<std::uint8_t> buf(4096, 7);
  for (auto _ : state) {
    for (int k = 0; k < 64; ++k)
      file->WriteAt(db.pm->GetPageOffset(db.pages[static_cast<std::size_t>(k)]), buf.data(), buf.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * 4096);
}

// DenseRange(-1, 7) runs nine cases: the plain database and algorithms 0 through 7.
BENCHMARK(ReadHit)->DenseRange(-1, 7);
BENCHMARK(ReadMiss)->DenseRange(-1, 7);
BENCHMARK(Commit)->DenseRange(-1, 7);
BENCHMARK(RawRead);
BENCHMARK(RawWrite);

}  // namespace
