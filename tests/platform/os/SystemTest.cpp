// Clock, sleep, randomness and the injectable memory and disk probes.

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "OsTestSupport.h"
#include "platform/os/Clock.h"
#include "platform/os/OsError.h"
#include "platform/os/Random.h"
#include "platform/os/SystemProbe.h"

namespace kavel::os {
namespace {

using testing::ScratchDir;

// Reads the tick count 1000 times and checks it never decreases.
TEST(ClockTest, TickCountNeverGoesBackAndSleepTakesItsTime) {
  const std::uint64_t start = TickCount64();
  std::uint64_t previous = start;
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t now = TickCount64();
    ASSERT_GE(now, previous);
    previous = now;
  }
  const std::uint64_t before = TickCount64();
  SleepMs(30);
  // SleepMs(30) must advance the tick count by at least 30; SleepMs(0) must simply return.
  EXPECT_GE(TickCount64() - before, 30u);
  SleepMs(0);
}

// A source that answers a fixed list of values, for tests.
class ListedRandom final : public RandomSource {
 public:
  // Each NextUInt32 consumes the front value, so a test must list at least as many values as it
  // draws.
  explicit ListedRandom(std::deque<std::uint32_t> values) : values_(std::move(values)) {}
  std::uint32_t NextUInt32() override {
    const std::uint32_t value = values_.front();
    values_.pop_front();
    return value;
  }

 private:
  std::deque<std::uint32_t> values_;
};

// Puts the process-wide source back when a test ends.
class RandomTest : public ::testing::Test {
 protected:
  void TearDown() override { SetRandomSource(saved_); }
  // Swapping in nullptr at construction saves the previous source, which TearDown puts back so no
  // test leaks its source into the next.
  std::shared_ptr<RandomSource> saved_ = SetRandomSource(nullptr);
};

TEST_F(RandomTest, ASeedGivesTheSameSequenceEveryTime) {
  SeededRandom a(42);
  SeededRandom b(42);
  SeededRandom c(43);
  std::vector<std::uint32_t> fromA;
  std::vector<std::uint32_t> fromC;
  for (int i = 0; i < 16; ++i) {
    fromA.push_back(a.NextUInt32());
    EXPECT_EQ(fromA.back(), b.NextUInt32());
    fromC.push_back(c.NextUInt32());
  }
  EXPECT_NE(fromA, fromC);
  // At least 15 of the 16 values must be distinct.
  EXPECT_GT(std::set<std::uint32_t>(fromA.begin(), fromA.end()).size(), 14u);
}

TEST_F(RandomTest, AnInjectedSourceDrivesTheProcessWideFunctions) {
  SetRandomSource(std::make_shared<ListedRandom>(std::deque<std::uint32_t>{0x80000000u, 0xFFFFFFFFu, 0u, 12345u}));
  // These results fit scaling by the bound and keeping the high 32 bits: 0x80000000 × 10 = 5 ×
  // 2^32 gives 5, 0xFFFFFFFF × 10 gives 9, and 0 gives 0.
  EXPECT_EQ(RandomBelow(10), 5u);
  EXPECT_EQ(RandomBelow(10), 9u);
  EXPECT_EQ(RandomBelow(10), 0u);
  // The fourth listed value comes back unchanged, so each call above consumed exactly one value.
  EXPECT_EQ(RandomUInt32(), 12345u);

  SetRandomSource(std::make_shared<SeededRandom>(7));
  std::vector<std::uint32_t> first;
  for (int i = 0; i < 8; ++i) first.push_back(RandomBelow(1073741823u));
  // Installing a fresh source with seed 7 must replay the same eight results.
  SetRandomSource(std::make_shared<SeededRandom>(7));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(RandomBelow(1073741823u), first[static_cast<std::size_t>(i)]);
}

TEST_F(RandomTest, SetRandomSourceReturnsThePreviousOne) {
  auto mine = std::make_shared<SeededRandom>(1);
  SetRandomSource(mine);
  EXPECT_EQ(SetRandomSource(nullptr), mine);
}

TEST_F(RandomTest, RandomBelowStaysInRange) {
  // Bounds 0 and 1 both yield 0.
  EXPECT_EQ(RandomBelow(0), 0u);
  EXPECT_EQ(RandomBelow(1), 0u);
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t value = RandomBelow(255);
    ASSERT_LT(value, 255u);
    seen.insert(value);
  }
  // Across 2000 draws below 255, more than 200 distinct values must appear.
  EXPECT_GT(seen.size(), 200u);
}

// Four threads drawing at once from one seeded source get, between them,
// exactly the values one thread gets from the same seed: no draw is lost to
// a race or handed out twice (ThreadSanitizer also watches this test).
TEST_F(RandomTest, TheProcessWideSourceIsThreadSafe) {
  constexpr int kThreads = 4, kDraws = 100000;
  SetRandomSource(std::make_shared<SeededRandom>(99));
  std::vector<std::uint32_t> alone;
  // The reference: the same number of draws from seed 99, all made in one thread.
  for (int i = 0; i < kThreads * kDraws; ++i) alone.push_back(RandomBelow(1000000));
  SetRandomSource(std::make_shared<SeededRandom>(99));
  std::vector<std::vector<std::uint32_t>> drawn(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (auto& mine : drawn) {
    threads.emplace_back([&mine, &ready] {
      // All start together, so that their draws overlap.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      for (int i = 0; i < kDraws; ++i) mine.push_back(RandomBelow(1000000));
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::uint32_t> together;
  for (const auto& mine : drawn) together.insert(together.end(), mine.begin(), mine.end());
  // The threads interleave unpredictably, so only the sorted multisets are compared.
  std::sort(alone.begin(), alone.end());
  std::sort(together.begin(), together.end());
  EXPECT_EQ(together, alone);
}

TEST(SecureRandomTest, FillsTheWholeBufferUnpredictably) {
  std::vector<unsigned char> a(64, 0);
  std::vector<unsigned char> b(64, 0);
  SecureRandomBytes(a.data(), a.size());
  SecureRandomBytes(b.data(), b.size());
  // Two fills must differ and neither may stay all zero; a null buffer with length 0 must be
  // accepted.
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<unsigned char>(64, 0));
  SecureRandomBytes(nullptr, 0);
}

// Puts the real probe back when a test ends.
class SystemProbeTest : public ::testing::Test {
 protected:
  void TearDown() override { SetSystemProbe(saved_); }
  std::shared_ptr<SystemProbe> saved_ = SetSystemProbe(nullptr);
};

TEST_F(SystemProbeTest, TheRealProbeReportsPlausibleFigures) {
  struct sysinfo info {};
  ASSERT_EQ(::sysinfo(&info), 0);
  // totalram is counted in units of mem_unit bytes, so the product gives bytes.
  const std::uint64_t total = std::uint64_t{info.totalram} * info.mem_unit;
  const std::uint64_t available = AvailablePhysicalMemory();
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, total);

  ScratchDir dir;
  EXPECT_GT(FreeDiskSpace(dir.path()), 0u);
  try {
    // The real probe reports a path that does not exist as an OsError carrying ENOENT.
    FreeDiskSpace(dir.File("missing"));
    FAIL() << "free space of a missing path";
  } catch (const OsError& error) {
    EXPECT_EQ(error.code(), ENOENT);
  }
}

TEST_F(SystemProbeTest, AnInjectedProbeAnswersInsteadOfTheSystem) {
  // 64u << 20 is 67108864 bytes of memory and 1000 bytes of free disk, answered whatever path is
  // asked.
  auto fixed = std::make_shared<FixedSystemProbe>(64u << 20, 1000u);
  SetSystemProbe(fixed);
  EXPECT_EQ(AvailablePhysicalMemory(), 64u << 20);
  EXPECT_EQ(FreeDiskSpace("/no/such/drive"), 1000u);
  // The setters change the answers of the probe already installed, without injecting it again.
  fixed->SetAvailablePhysicalMemory(1);
  fixed->SetFreeDiskSpace(0);
  EXPECT_EQ(AvailablePhysicalMemory(), 1u);
  EXPECT_EQ(FreeDiskSpace("/"), 0u);

  EXPECT_EQ(SetSystemProbe(nullptr), fixed);
  // After nullptr is set, the real probe answers again and throws for the missing path.
  EXPECT_THROW(FreeDiskSpace("/no/such/drive"), OsError) << "the real probe is back";
}

}  // namespace
}  // namespace kavel::os
