// A single-user writer with durable commits killed at random moments: each
// run starts from the same committed file, and after the kill a fresh open
// finds every insert the writer saw committed exactly once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "WriterSupport.h"

namespace kdx {
namespace {

using test::TableContents;
using test::Writer;

constexpr int kRuns = 50;
// Every second group of four inserts is one transaction; every fifth
// record carries a small document.
constexpr int kTxEvery = 2, kTxSize = 4, kBlobEvery = 5;

std::uint32_t Seed() {
  if (const char* fixed = std::getenv("KAVEL_SEED")) return static_cast<std::uint32_t>(std::stoul(fixed));
  return std::random_device{}();
}

TEST(DiskCrash, AWriterKilledAtRandomMomentsLosesNothingItSawCommitted) {
  const std::uint32_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (KAVEL_SEED repeats it)");
  std::mt19937 rng(seed);
  testing::ScratchDir dir;
  const std::string base = dir.File("base.kdx"), path = dir.File("crash.kdx");
  test::CreateLoanFile(base, true);
  std::vector<std::int32_t> baseKeys;
  {
    Writer w(base, false, 20, kTxEvery, kTxSize, kBlobEvery, "BASE");
    ASSERT_EQ(w.Finish(), 0) << w.Error;
    baseKeys = w.Keys;
  }
  int cut = 0, clean = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    Writer w(path, false, 1000000, kTxEvery, kTxSize, kBlobEvery, "R" + std::to_string(run));
    // Some commits in, then a pause that ends anywhere in the next ones.
    w.ReadUntil(rng() % 9);
    ::usleep(static_cast<useconds_t>(rng() % 30000));
    w.Kill();
    ASSERT_FALSE(w.Done) << w.Error;
    ASSERT_TRUE(w.Error.empty()) << w.Error;

    const TableContents t = test::ReadLoanFile(path);
    std::vector<std::int32_t> acknowledged = baseKeys;
    acknowledged.insert(acknowledged.end(), w.Keys.begin(), w.Keys.end());
    for (const std::int32_t key : acknowledged) {
      const auto it = t.Physical.find(key);
      EXPECT_TRUE(it != t.Physical.end() && it->second == 1) << "key " << key << " was reported committed";
    }
    // Only the change in flight when the kill came may be there besides.
    EXPECT_LE(t.Physical.size(), acknowledged.size() + kTxSize);
    // Killed inside a commit: the open takes it back with its rollback
    // journal. Either way the file needs no repair and holds together.
    EXPECT_FALSE(t.Flagged) << "a durable commit cut off is taken back, not left to a repair";
    test::ExpectConsistent(t);
    ++(t.Cut ? cut : clean);
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%d runs: %d between commits, %d inside one (taken back)\n", clean + cut, clean, cut);
  // Both ends were judged: kills between commits and inside them.
  EXPECT_GT(clean, 0);
  EXPECT_GT(cut, 0);
}

}  // namespace
}  // namespace kdx
