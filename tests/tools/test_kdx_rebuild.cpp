// kdx compact / repair / rekey / settings / backup as a user runs them:
// real processes on real files, killed, interrupted and raced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/tables/ChildProcess.h"
#include "tools/KdxProcess.h"

namespace {

namespace fs = std::filesystem;
using kdx::test::Kdx;
using kdx::test::ReadFile;
using kdx::test::Result;
using kdx::test::WriteFile;

using kdx::test::kPassword;

#define EXPECT_HAS(text, part) EXPECT_NE(std::string(text).find(part), std::string::npos) << (text)

class KdxRebuild : public kdx::test::KdxFolder {
 protected:
  // `count` records into table T (ID autoincrement, NAME of up to 100 characters, NOTE memo).
  void Load(int count, const std::string& table = "T") {
    std::string csv = "ID:AUTOINC,NAME:STRING(100),NOTE:MEMO\n";
    for (int i = 1; i <= count; ++i)
      csv += std::to_string(i) + ",name " + std::to_string(i) + "," +
             std::string(static_cast<std::size_t>(i % 50), 'x') + "\n";
    WriteFile(Dir / "load.csv", csv);
    const Result r = WithPassword({"load", Db, table, (Dir / "load.csv").string(), "--create", "--primary", "ID"});
    ASSERT_EQ(r.Code, 0) << r.Err;
  }
  std::string Dump(const std::string& file, const std::string& password = kPassword) {
    const Result r = WithPassword({"dump", file, "T", "--csv"}, password);
    EXPECT_EQ(r.Code, 0) << r.Err;
    return r.Out;
  }
  // The file opens without a repair and its pages hold together.
  void ExpectSound(const std::string& file) {
    const Result check = WithPassword({"check", file});
    EXPECT_EQ(check.Code, 0) << check.Out << check.Err;
    const Result info = WithPassword({"info", file});
    EXPECT_HAS(info.Out, "(quiet)");
  }
  // How many writes `args` makes when it runs to the end on a copy of
  // `base` (the file is put back from it each time): the first stop point
  // at which it finishes, less one, found by doubling and halving.
  std::int64_t WritesOf(const std::vector<std::string>& args, const fs::path& base) {
    auto finishes = [&](std::int64_t n) {
      fs::copy_file(base, Db, fs::copy_options::overwrite_existing);
      return kdx::test::KdxHaltedAt("KAVEL_KILL_AT_WRITE", n, Dir, args)->Wait().Code == 0;
    };
    std::int64_t killed = 0, done = 1;
    while (!finishes(done)) {
      killed = done;
      done *= 2;
      if (done > (1 << 24)) throw std::runtime_error("kdx " + args[0] + " never finishes");
    }
    while (done - killed > 1) {
      const std::int64_t middle = (killed + done) / 2;
      (finishes(middle) ? done : killed) = middle;
    }
    fs::copy_file(base, Db, fs::copy_options::overwrite_existing);
    return killed;
  }
  std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir)) {
      const std::string name = e.path().filename().string();
      if (name.find("data.kdx.") == 0) names.push_back(name);
    }
    return names;
  }
};

TEST_F(KdxRebuild, EveryCommandKeepsTheRecordsAndReportsWhatItDid) {
  Load(500);
  const std::string before = Dump(Db);

  Result r = WithPassword({"compact", Db});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_HAS(r.Out, "1 tables, 500 records");
  EXPECT_HAS(r.Err, "kdx compact: 100%");
  EXPECT_EQ(Dump(Db), before);

  r = WithPassword({"repair", Db});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_HAS(r.Out, "tables          1\nrecords copied  500\npages skipped   0\nrecords skipped 0\n");
  EXPECT_HAS(r.Out, "original kept   " + Db + ".bak");
  EXPECT_EQ(Dump(Db + ".bak"), before);
  fs::remove(Db + ".bak");
  r = WithPassword({"repair", Db, "--no-backup"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_FALSE(fs::exists(Db + ".bak"));

  r = WithPassword({"rekey", Db, "--new-password", "nueva", "--cipher", "Twofish_256"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(Dump(Db, "nueva"), before);
  EXPECT_HAS(WithPassword({"info", Db}, "nueva").Out, "encrypted          yes, Twofish_256");
  r = WithPassword({"dump", Db, "T"});
  EXPECT_NE(r.Code, 0);
  EXPECT_HAS(r.Err, "Native error: 30445");

  r = WithPassword({"settings", Db, "--page-size", "8192", "--max-connections", "40"}, "nueva");
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_HAS(WithPassword({"info", Db}, "nueva").Out, "page size          8192");
  r = WithPassword({"settings", Db, "--max-connections", "0"}, "nueva");
  EXPECT_EQ(r.Code, 1);
  EXPECT_HAS(r.Err, "Native error: 20274");
  r = WithPassword({"settings", Db, "--page-size", "128"}, "nueva");
  EXPECT_EQ(r.Code, 1);
  EXPECT_HAS(r.Err, "Native error: 20313");
  EXPECT_EQ(Dump(Db, "nueva"), before);
  EXPECT_TRUE(Leftovers().empty());
}

// Stopped at chosen writes (the test build's stop point, never a kill at a
// random moment): before the first, spread over the copy, and at each of
// the last ones, where the copy takes the original's place. A compact or
// repair killed there leaves the original whole under its name (it never
// goes missing, not even for a moment), and the next compact goes through
// whatever it left behind.
TEST_F(KdxRebuild, KilledRebuildsLeaveTheOriginalWhole) {
  Load(500);
  const std::string before = Dump(Db);
  const fs::path base = Dir / "base.kdx";
  fs::copy_file(Db, base);
  for (const bool repair : {false, true}) {
    std::vector<std::string> args{repair ? "repair" : "compact", Db, "--password", kPassword};
    if (repair) args.push_back("--no-backup");
    SCOPED_TRACE(args[0]);
    const std::int64_t writes = WritesOf(args, base);
    ASSERT_GT(writes, 8) << "too few writes to stop it in the middle";
    const std::set<std::int64_t> points{1, writes / 4, writes / 2, writes * 3 / 4, writes - 2, writes - 1, writes};
    for (const std::int64_t n : points) {
      SCOPED_TRACE("killed before write " + std::to_string(n) + " of " + std::to_string(writes));
      fs::copy_file(base, Db, fs::copy_options::overwrite_existing);
      std::atomic<bool> watching{true}, missing{false};
      std::thread watcher([&] {
        while (watching)
          if (::access(Db.c_str(), F_OK) != 0) missing = true;
      });
      const Result r = kdx::test::KdxHaltedAt("KAVEL_KILL_AT_WRITE", n, Dir, args)->Wait();
      watching = false;
      watcher.join();
      EXPECT_EQ(r.Code, -1) << "not killed: " << r.Err;
      EXPECT_FALSE(missing) << "the database name went missing";
      EXPECT_EQ(Dump(Db), before);
      ExpectSound(Db);
      if (::testing::Test::HasFailure()) return;
    }
  }
  const Result r = WithPassword({"compact", Db});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(Dump(Db), before);
}

// Ctrl-C reaches the compact while it is held in the middle of its copy.
TEST_F(KdxRebuild, CtrlCStopsACompactAndLeavesTheFileAsItWas) {
  Load(500);
  const std::string bytes = ReadFile(Db);
  const fs::path base = Dir / "base.kdx";
  fs::copy_file(Db, base);
  const std::vector<std::string> args{"compact", Db, "--password", kPassword};
  const std::int64_t writes = WritesOf(args, base);
  fs::copy_file(base, Db, fs::copy_options::overwrite_existing);
  for (const auto& name : Leftovers()) fs::remove(Dir / name);
  const auto compact = kdx::test::KdxHaltedAt("KAVEL_STOP_AT_WRITE", writes / 2, Dir, args);
  ASSERT_TRUE(compact->WaitUntilStopped()) << compact->Wait().Err;
  compact->Signal(SIGINT);
  compact->Signal(SIGCONT);
  const Result r = compact->Wait();
  EXPECT_EQ(r.Code, 130) << r.Err;
  EXPECT_HAS(r.Err, "interrupted; " + Db + " left as it was");
  EXPECT_TRUE(ReadFile(Db) == bytes);
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
}

// Every rebuild needs the file to itself: beside a loader that commits
// record by record, and beside a program that holds the file single-user,
// each one refuses, says who holds the file, and leaves it to them. Every
// record the loader committed is there afterwards.
TEST_F(KdxRebuild, ARebuildOfAFileInUseIsRefusedAndLosesNothing) {
  Load(100);
  const std::vector<std::vector<std::string>> rebuilds = {
      {"compact", Db},
      {"repair", Db, "--no-backup"},
      {"rekey", Db, "--new-password", "nueva"},
      {"settings", Db, "--page-size", "8192"},
  };
  auto records = [&] {
    const std::string dump = Dump(Db);
    return std::count(dump.begin(), dump.end(), '\n') - 1;
  };
  {
    // The loader reads its records from a pipe: it holds the file for as
    // long as the pipe is open, whatever the machine's speed.
    kdx::test::ChildProcess loader(KDX_TOOL,
                                   {"load", Db, "T", "-", "--commit-every", "1", "--password", kPassword});
    loader.WriteLine("NAME,NOTE");
    for (int i = 1; i <= 200; ++i) loader.WriteLine("live " + std::to_string(i) + ",note");
    for (int tries = 0; tries < 6000 && records() < 101; ++tries) std::this_thread::yield();
    ASSERT_GE(records(), 101) << "the loader committed nothing";
    for (const auto& args : rebuilds) {
      const Result r = WithPassword(args);
      EXPECT_EQ(r.Code, 1) << args[0] << ": " << r.Out << r.Err;
      EXPECT_HAS(r.Err, "kdx " + args[0] + ": " + Db + " is in use by 1 connection of another program");
    }
    for (int i = 201; i <= 400; ++i) loader.WriteLine("live " + std::to_string(i) + ",note");
    loader.CloseInput();
    EXPECT_EQ(loader.Wait(), 0);
  }
  EXPECT_EQ(records(), 500) << "records the loader committed are gone";
  ExpectSound(Db);
  EXPECT_TRUE(Leftovers().empty());

  const std::string before = Dump(Db);
  {
    kdx::test::ChildProcess holder(KDX_HOLDER, {Db, kPassword});
    ASSERT_EQ(holder.ReadLine(), "holding");
    for (const auto& args : rebuilds) {
      const Result r = WithPassword(args);
      EXPECT_EQ(r.Code, 1) << args[0] << ": " << r.Out << r.Err;
      EXPECT_HAS(r.Err, Db + " is in use by a program that holds it single-user");
    }
  }
  EXPECT_EQ(Dump(Db), before);
  EXPECT_TRUE(Leftovers().empty());
}

// A backup taken while another process loads records in transactions of
// 100, read from a pipe so that the test knows where the load stands: once
// between two transactions, and once with a transaction open that ends
// while the backup runs. Each copy holds whole transactions only, and opens
// by itself.
TEST_F(KdxRebuild, ABackupOfALiveDatabaseIsConsistent) {
  Load(100);
  kdx::test::ChildProcess loader(KDX_TOOL,
                                 {"load", Db, "T", "-", "--commit-every", "100", "--password", kPassword});
  int given = 0;
  auto give = [&](int count) {
    for (int i = 0; i < count; ++i) loader.WriteLine("live " + std::to_string(++given) + ",note");
  };
  auto recordsIn = [&](const std::string& file) {
    ExpectSound(file);
    const std::string dump = Dump(file);
    return std::count(dump.begin(), dump.end(), '\n') - 1;
  };
  loader.WriteLine("NAME,NOTE");
  give(1000);
  ASSERT_TRUE(loader.WaitUntilItWaitsForInput());
  const std::string between = (Dir / "between.kdx").string();
  Result r = WithPassword({"backup", Db, between});
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(recordsIn(between), 1100);

  give(1050);
  ASSERT_TRUE(loader.WaitUntilItWaitsForInput());
  const std::string during = (Dir / "during.kdx").string();
  {
    Kdx backup(Dir, {"backup", Db, during, "--password", kPassword});
    give(950);
    loader.CloseInput();
    r = backup.Wait();
  }
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(loader.Wait(), 0);
  const auto records = recordsIn(during);
  EXPECT_EQ(records % 100, 0) << records << " records: a transaction was torn";
  EXPECT_GE(records, 2100) << "records committed before the backup began are missing";

  const Result again = WithPassword({"backup", Db, during});
  EXPECT_NE(again.Code, 0);
  EXPECT_HAS(again.Err, "exists");
}

// A backup of a file that a single-user program holds and keeps saving to:
// each of its transactions replaces the 100 oldest records by 100 new ones.
// The program takes no table locks, so the copy holds the file's header
// lock instead: it has the 2,000 records of one commit, a contiguous run of
// keys, never a mixture of two.
TEST_F(KdxRebuild, ABackupOfAFileASingleUserProgramHoldsIsConsistent) {
  Load(2000);
  kdx::test::ChildProcess holder(KDX_HOLDER, {Db, kPassword, "T"});
  ASSERT_EQ(holder.ReadLine(), "holding");
  ASSERT_EQ(holder.ReadLine(), "saved 1");  // the copy must not be the file as loaded

  const std::string dest = (Dir / "backup.kdx").string();
  const Result r = WithPassword({"backup", Db, dest});
  holder.Kill();
  ASSERT_EQ(r.Code, 0) << r.Err;
  EXPECT_HAS(r.Err, "held by a single-user program");

  ExpectSound(dest);
  std::istringstream rows(Dump(dest));
  std::string row;
  std::getline(rows, row);  // the field names
  std::vector<long> ids;
  while (std::getline(rows, row)) ids.push_back(std::stol(row.substr(0, row.find(','))));
  ASSERT_EQ(ids.size(), 2000u) << "records of two commits";
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.back() - ids.front(), 1999) << "keys of two commits";
  EXPECT_GT(ids.front(), 1) << "the holder saved before the backup";
}

}  // namespace
