// A single-user writer with durable commits killed at each of its first
// writes in turn (the test build's stop point KAVEL_KILL_AT_WRITE, never a
// kill at a random moment): each run starts from the same committed file,
// and after the kill a fresh open finds every insert the writer saw
// committed exactly once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "WriterSupport.h"

namespace kdx {
namespace {

using test::TableContents;
using test::Writer;

// The opening writes and those of the first dozen commits, each a stop.
constexpr int kRuns = 60;
// Every second group of four inserts is one transaction; every fifth
// record carries a small document.
constexpr int kTxEvery = 2, kTxSize = 4, kBlobEvery = 5;

TEST(DiskCrash, AWriterKilledAtEachOfItsWritesLosesNothingItSawCommitted) {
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
  for (int run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("killed before write " + std::to_string(run));
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    ::setenv("KAVEL_KILL_AT_WRITE", std::to_string(run).c_str(), 1);
    Writer w(path, false, 1000000, kTxEvery, kTxSize, kBlobEvery, "R" + std::to_string(run));
    ::unsetenv("KAVEL_KILL_AT_WRITE");
    EXPECT_EQ(w.Finish(), -1) << "the writer was not stopped at its write";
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
