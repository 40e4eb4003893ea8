// kdx load committing in batches, stopped at each of its writes in turn
// (the test build's stop point KAVEL_KILL_AT_WRITE, never a kill at a
// random moment): the table keeps whole batches, in the file's order, and
// never a record of the batch that was being written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/KdxProcess.h"

namespace {

namespace fs = std::filesystem;
using kdx::test::Kdx;
using kdx::test::kPassword;
using kdx::test::Result;
using kdx::test::WriteFile;

class KdxLoadBatches : public kdx::test::KdxFolder {
 protected:
  std::vector<std::string> Records() {
    const Result r = WithPassword({"dump", Db, "T", "--csv"});
    EXPECT_EQ(r.Code, 0) << r.Err;
    std::vector<std::string> lines;
    std::istringstream in(r.Out);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
};

TEST_F(KdxLoadBatches, AKilledLoadKeepsWholeBatchesInTheFilesOrder) {
  constexpr int kBatch = 40, kRecords = 130;
  WriteFile(Dir / "h.csv", "K:Integer,NAME:String(20)\r\n");
  ASSERT_EQ(WithPassword({"load", Db, "T", (Dir / "h.csv").string(), "--create", "--primary", "K"}).Code, 0);
  const fs::path base = Dir / "base.kdx";
  fs::copy_file(Db, base);
  std::string csv = "K,NAME\r\n";
  // Keys in descending order: the primary order of a dump is not the order
  // of the file, so a prefix of the file shows as the highest keys.
  for (int i = kRecords; i >= 1; --i) csv += std::to_string(i) + ",n" + std::to_string(i) + "\r\n";
  WriteFile(Dir / "rows.csv", csv);

  std::vector<int> seen(kRecords / kBatch + 1, 0);
  int kills = 0;
  // Every third write: the commits of a batch take several writes each, so
  // every batch boundary is passed both before and after its commit.
  for (int n = 1;; n += 3) {
    SCOPED_TRACE("killed before write " + std::to_string(n));
    fs::copy_file(base, Db, fs::copy_options::overwrite_existing);
    fs::remove(Db + "-journal");
    ::setenv("KAVEL_KILL_AT_WRITE", std::to_string(n).c_str(), 1);
    Kdx load(Dir, {"load", Db, "T", (Dir / "rows.csv").string(), "--commit-every", std::to_string(kBatch),
                   "--password", kPassword});
    ::unsetenv("KAVEL_KILL_AT_WRITE");
    const Result killed = load.Wait();
    if (killed.Code == 0) break;  // past the load's last write
    ASSERT_EQ(killed.Code, -1) << killed.Err;
    ++kills;
    const std::vector<std::string> records = Records();
    // The last batch is shorter; writes after its commit may still stop the load.
    ASSERT_TRUE(records.size() % kBatch == 0 || records.size() == kRecords)
        << records.size() << " records: part of a batch was kept";
    // The dump is in key order; what was kept are the first lines of the file.
    for (std::size_t i = 0; i < records.size(); ++i) {
      const int key = kRecords - static_cast<int>(records.size()) + 1 + static_cast<int>(i);
      EXPECT_EQ(records[i], std::to_string(key) + ",n" + std::to_string(key) + "\r");
    }
    ++seen[records.size() / kBatch];
    if (::testing::Test::HasFailure()) break;
  }
  // The kills landed before the first commit and after each full batch.
  for (std::size_t batches = 0; batches < seen.size(); ++batches)
    EXPECT_GT(seen[batches], 0) << "no kill left " << batches << " batches";
  EXPECT_GT(kills, 0);
  fs::copy_file(base, Db, fs::copy_options::overwrite_existing);
  const Result all = WithPassword({"load", Db, "T", (Dir / "rows.csv").string(), "--commit-every", "40"});
  ASSERT_EQ(all.Code, 0) << all.Err;
  EXPECT_EQ(Records().size(), static_cast<std::size_t>(kRecords));
  // Each batch's keys went into the index at its end, merged with the
  // index's own: the file checks clean.
  const Result check = WithPassword({"check", Db});
  EXPECT_EQ(check.Code, 0) << check.Out << check.Err;
}

}  // namespace
