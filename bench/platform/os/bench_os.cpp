// Byte-lock round trips (lock, probe, unlock) through kavel::os::File beside
// their floor: the same three fcntl calls made bare on the same descriptor.
// The difference is the registry (a mutex and an ordered map per file) and
// the argument checks. Variants with many bytes already held show how the
// registry scales when a process keeps a whole sessions file locked.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/os/File.h"

namespace {

using kavel::os::Access;
using kavel::os::Disposition;
using kavel::os::File;
using kavel::os::Share;

constexpr std::int64_t kByte = 1 << 20;  // the byte locked and unlocked
constexpr std::int64_t kProbed = kByte + 1;

struct BenchFile {
  BenchFile() {
    std::string pattern = kavel::os::TemporaryDirectory() + "/kavel-bench-os-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir = pattern;
    file = File::Open(dir + "/bench.kdx", Access::ReadWrite, Share::DenyNone, Disposition::CreateNew);
  }
  ~BenchFile() {
    file.reset();
    std::filesystem::remove_all(dir);
  }
  // Holds `count` other single bytes (below kByte) through the File.
  void HoldOthers(int count) {
    for (int i = 0; i < count; ++i) file->Lock(i, 1);
  }
  std::string dir;
  std::unique_ptr<File> file;
};

int SetLock(int fd, short type, std::int64_t offset) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = offset;
  request.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &request);
}

bool ProbeLock(int fd, std::int64_t offset) {
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = offset;
  query.l_len = 1;
  ::fcntl(fd, F_OFD_GETLK, &query);
  return query.l_type != F_UNLCK;
}

void BM_File_LockProbeUnlock(benchmark::State& state) {
  BenchFile bench;
  bench.HoldOthers(static_cast<int>(state.range(0)));
  File& file = *bench.file;
  for (auto _ : state) {
    if (!file.Lock(kByte, 1)) state.SkipWithError("lock refused");
    benchmark::DoNotOptimize(file.IsLocked(kProbed, 1));
    if (!file.Unlock(kByte, 1)) state.SkipWithError("unlock refused");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_File_LockProbeUnlock)->Arg(0)->Arg(1000);

void BM_Floor_LockProbeUnlock(benchmark::State& state) {
  BenchFile bench;
  bench.HoldOthers(static_cast<int>(state.range(0)));
  const int fd = bench.file->NativeHandle();
  for (auto _ : state) {
    if (SetLock(fd, F_WRLCK, kByte) != 0) state.SkipWithError("lock refused");
    benchmark::DoNotOptimize(ProbeLock(fd, kProbed));
    if (SetLock(fd, F_UNLCK, kByte) != 0) state.SkipWithError("unlock failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Floor_LockProbeUnlock)->Arg(0)->Arg(1000);

// A probe of a byte this process holds: answered from the registry alone,
// where the floor still has to ask the kernel (and, on the holder's own
// description, would not even see the lock).
void BM_File_ProbeOwnByte(benchmark::State& state) {
  BenchFile bench;
  File& file = *bench.file;
  file.Lock(kByte, 1);
  for (auto _ : state) benchmark::DoNotOptimize(file.IsLocked(kByte, 1));
}
BENCHMARK(BM_File_ProbeOwnByte);

void BM_Floor_ProbeOwnByte(benchmark::State& state) {
  BenchFile bench;
  const int fd = bench.file->NativeHandle();
  SetLock(fd, F_WRLCK, kByte);
  for (auto _ : state) benchmark::DoNotOptimize(ProbeLock(fd, kByte));
}
BENCHMARK(BM_Floor_ProbeOwnByte);

}  // namespace
