/*
 * Exercises TKDXMemoryManager. It puts a header before each returned pointer and checks the bytes
 * after the block when the block is freed. It keeps a running total of requested bytes and an
 * optional limit, and it reports misuse as EKDXException codes, which NativeErrorOf turns into
 * numbers. Free memory comes from an injectable probe or, by default, from the process-wide system
 * probe, and is capped by the limit. KDXMove is checked as an overlapping move inside one buffer.
 */
#include <gtest/gtest.h>

#include "support/KDXTestSupport.h"

#include <cstring>
#include <thread>
#include <vector>

#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"
#include "platform/os/SystemProbe.h"

namespace kdx {
namespace {

using kdx::testing::NativeErrorOf;

TEST(MemoryManager, BlockLayoutAndTotals) {
  TKDXMemoryManager mm;
  void* p = mm.GetMem(100);
  // The header sits KDXMemoryHeaderSize bytes before the user pointer. Its first bytes, and the
  // four bytes after the 100-byte area, must match fixed patterns.
  auto* block = static_cast<unsigned char*>(p) - KDXMemoryHeaderSize;
  EXPECT_EQ(std::memcmp(block, "\x64\x00\x00\x00\x00\xAC\xCC\xCA\xAC", 9), 0);
  EXPECT_EQ(std::memcmp(static_cast<unsigned char*>(p) + 100, "\xCE\xAC\xCE\xAC", 4), 0);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 100u);
  EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0u);
  // The total counts requested bytes only, not header or trailing bytes: 100, then 100 + 7 = 107
  // after AllocMem, which also zeroes its block.
  EXPECT_EQ(mm.TotalMemAllocated(), 100u);
  void* q = mm.AllocMem(7);
  EXPECT_EQ(std::memcmp(q, "\0\0\0\0\0\0\0", 7), 0);
  EXPECT_EQ(mm.TotalMemAllocated(), 107u);
  mm.FreeAndNillMem(p);
  EXPECT_EQ(p, nullptr);
  mm.FreeMem(q);
  EXPECT_EQ(mm.TotalMemAllocated(), 0u);
  // GetMem and AllocMem both count as allocation calls.
  EXPECT_EQ(mm.AllocMemCallCount(), 2u);
}

TEST(MemoryManager, MisuseIsReportedAsEngineErrors) {
  TKDXMemoryManager mm;
  EXPECT_EQ(NativeErrorOf([&] { mm.GetMem(0); }), 30286);

  // An overrun of one byte: the block is still released, then reported.
  void* p = mm.GetMem(16);
  // Writing index 16 of a 16-byte block overwrites the first byte after it.
  static_cast<unsigned char*>(p)[16] = 0;
  EXPECT_EQ(NativeErrorOf([&] { mm.FreeAndNillMem(p); }), 30137);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0u);

  // A pointer that never came from the manager frees nothing.
  std::vector<unsigned char> foreign(64, 0x11);
  void* f = foreign.data() + 16;
  // The foreign pointer is left as it was, and each entry point raises its own code: 30001 for
  // free, 30005 for size and 30002 for realloc.
  EXPECT_EQ(NativeErrorOf([&] { mm.FreeAndNillMem(f); }), 30001);
  EXPECT_EQ(f, foreign.data() + 16);
  EXPECT_EQ(NativeErrorOf([&] { mm.GetMemoryBufferSize(f); }), 30005);
  EXPECT_EQ(NativeErrorOf([&] { mm.ReallocMem(f, false, 10); }), 30002);

  // A size that the 32-bit header cannot hold is refused, not truncated.
  EXPECT_EQ(NativeErrorOf([&] { mm.GetMem(0x100000000ull); }), 30015);
  EXPECT_EQ(mm.TotalMemAllocated(), 0u);
}

// With a limit of 1000, asking for 900 + 200 = 1100 is refused and the total stays 900. Asking for
// 900 + 100 = 1000 is accepted.
TEST(MemoryManager, LimitIsEnforcedWithItsText) {
  TKDXMemoryManager mm(1000);
  void* p = mm.GetMem(900);
  try {
    mm.GetMem(200);
    FAIL();
  } catch (const EKDXException& e) {
    EXPECT_STREQ(e.what(), "Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");
  }
  EXPECT_EQ(mm.TotalMemAllocated(), 900u);
  void* q = mm.GetMem(100);  // exactly at the limit is allowed
  // A realloc beyond the limit fails as a realloc error and keeps the block.
  EXPECT_EQ(NativeErrorOf([&] { mm.ReallocMem(q, false, 101); }), 30014);
  EXPECT_EQ(mm.GetMemoryBufferSize(q), 100u);
  mm.FreeAndNillMem(p);
  mm.FreeAndNillMem(q);
  EXPECT_EQ(mm.TotalMemAllocated(), 0u);
}

// Growing from 10 to 20 bytes keeps the ten 0x5A bytes and zeroes bytes 10-19. Shrinking to 4
// keeps the first four bytes and lowers the total to 4.
TEST(MemoryManager, ReallocKeepsContentAndClearsTail) {
  TKDXMemoryManager mm;
  void* p = mm.GetMem(10);
  std::memset(p, 0x5A, 10);
  mm.ReallocMemAndClearTail(p, 20);
  ASSERT_EQ(mm.GetMemoryBufferSize(p), 20u);
  auto* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b[i], 0x5A);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(b[i], 0);
  mm.ReallocMem(p, false, 4);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 4u);
  EXPECT_EQ(static_cast<unsigned char*>(p)[3], 0x5A);
  EXPECT_EQ(mm.TotalMemAllocated(), 4u);
  mm.FreeAndNillMem(p);
}

// The free size is the smaller of the probe value and the limit: min(5000000, 4096) = 4096.
// FreeSystemMemorySize gives the same capped value.
TEST(MemoryManager, FreeMemoryIsCappedByTheLimitAndInjectable) {
  TKDXMemoryManager mm;
  mm.SetFreeMemoryProbe([] { return std::uint64_t{5'000'000}; });
  EXPECT_EQ(mm.GetFreeMemorySize(), 5'000'000u);
  mm.SetMaxMemorySize(4096);
  EXPECT_EQ(mm.GetFreeMemorySize(), 4096u);
  EXPECT_EQ(mm.FreeSystemMemorySize(), 4096u);
}

TEST(MemoryManager, FreeMemoryComesFromTheSystemProbeByDefault) {
  // SetSystemProbe returns the probe it replaces, which is put back at the end so later tests see
  // the old one.
  auto previous = kavel::os::SetSystemProbe(std::make_shared<kavel::os::FixedSystemProbe>(123'456'789u, 1u));
  TKDXMemoryManager mm;
  EXPECT_EQ(mm.GetFreeMemorySize(), 123'456'789u);
  kavel::os::SetSystemProbe(previous);
}

// Four threads each make 2000 alloc/free pairs of 1 to 64 bytes; any lost update to the total
// would leave it non-zero.
TEST(MemoryManager, TotalsStayExactUnderConcurrentUse) {
  TKDXMemoryManager mm;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        void* p = mm.GetMem(static_cast<std::uint64_t>(1 + i % 64));
        mm.FreeAndNillMem(p);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mm.TotalMemAllocated(), 0u);
}

// For each shift from -5 to 5, ten bytes starting at index 8 are moved, so source and target
// overlap in both directions. The target must then hold 8..17.
TEST(KDXMove, ShiftsInsideOneBuffer) {
  for (int shift = -5; shift <= 5; ++shift) {
    unsigned char buf[32];
    for (int i = 0; i < 32; ++i) buf[i] = static_cast<unsigned char>(i);
    KDXMove(buf + 8, buf + 8 + shift, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[8 + shift + i], 8 + i) << shift;
  }
}

}  // namespace
}  // namespace kdx
