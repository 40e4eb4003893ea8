// Shared use at scale: several writer processes insert into one table of
// one file opened multi-user, some inserts inside transactions; one of them
// may be killed on the way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "WriterSupport.h"

namespace kdx {
namespace {

using test::TableContents;
using test::Writer;

constexpr int kWriters = 4;
constexpr int kInserts = 500;
// Every third group of five inserts is one transaction.
constexpr int kTxEvery = 3, kTxSize = 5;
// The write before which the victim of the kill test stops itself.
constexpr int kVictimWrites = 1000;

class SharedWriters : public ::testing::Test {
 protected:
  void SetUp() override { test::CreateLoanFile(path_, false); }
  // Writers number `from` to `to` - 1.
  void Start(int from = 0, int to = kWriters) {
    for (int w = from; w < to; ++w)
      writers_.push_back(
          std::make_unique<Writer>(path_, true, kInserts, kTxEvery, kTxSize, 0, "W" + std::to_string(w)));
  }
  // The writers other than the victim run to their end; how often each
  // key was reported, by all of them.
  std::map<std::int32_t, int> FinishOthers(const Writer& victim) {
    std::map<std::int32_t, int> reported;
    for (auto& w : writers_) {
      if (w.get() != &victim) {
        EXPECT_EQ(w->Finish(), 0) << w->Error;
        EXPECT_TRUE(w->Done) << w->Error;
      }
      for (const std::int32_t key : w->Keys) ++reported[key];
    }
    return reported;
  }
  static void ExpectEveryReportedKeyOnce(const std::map<std::int32_t, int>& reported, const TableContents& t) {
    for (const auto& [key, times] : reported) {
      EXPECT_EQ(times, 1) << "key " << key << " reported twice";
      const auto it = t.Physical.find(key);
      EXPECT_TRUE(it != t.Physical.end() && it->second == 1) << "key " << key << " reported committed";
    }
  }
  testing::ScratchDir dir_;
  std::string path_ = dir_.File("shared.kdx");
  std::vector<std::unique_ptr<Writer>> writers_;
};

TEST_F(SharedWriters, FourProcessesInsertEveryRecordOnceWithUniqueKeys) {
  Start();
  std::set<std::int32_t> reported;
  for (auto& w : writers_) {
    EXPECT_EQ(w->Finish(), 0) << w->Error;
    EXPECT_TRUE(w->Done) << w->Error;
    EXPECT_EQ(w->Keys.size(), static_cast<std::size_t>(kInserts));
    for (const std::int32_t key : w->Keys) EXPECT_TRUE(reported.insert(key).second) << "key " << key << " twice";
  }
  const TableContents t = test::ReadLoanFile(path_);
  test::ExpectConsistent(t);
  EXPECT_EQ(t.RecordCount, kWriters * kInserts);
  std::set<std::int32_t> stored;
  for (const auto& [key, times] : t.Physical) stored.insert(key);
  EXPECT_EQ(stored, reported);
}

TEST_F(SharedWriters, AWriterKilledHoldingItsTransactionLeavesNoTraceAndTheOthersFinish) {
  writers_.push_back(std::make_unique<Writer>(path_, true, kInserts, kTxEvery, kTxSize, 0, "W0", kInserts / 5));
  Writer& victim = *writers_.front();
  victim.ReadUntilHolding();
  ASSERT_TRUE(victim.Holding) << victim.Error;
  Start(1);
  for (auto& w : writers_) {
    if (w.get() == &victim) continue;
    w->ReadUntilWaiting();
    ASSERT_TRUE(w->Waiting) << "a writer did not wait for the victim's write lock: " << w->Error;
  }
  victim.Kill();
  EXPECT_EQ(victim.Keys.size(), static_cast<std::size_t>(kInserts / 5));
  const std::map<std::int32_t, int> reported = FinishOthers(victim);
  const TableContents t = test::ReadLoanFile(path_);
  test::ExpectConsistent(t);
  ExpectEveryReportedKeyOnce(reported, t);
  // The open transaction's inserts died with it.
  EXPECT_EQ(t.Physical.size(), reported.size());
}

// Killed just before one of its writes, a commit's or a lock's, wherever
// that falls among the others' work. The others open the table while it
// commits. Killed inside a commit,
// it leaves the file marked: the next commit of another writer then stops
// with the repair error instead of writing its end marker over the
// half-written pages, so the mark survives for the fresh open below.
TEST_F(SharedWriters, AWriterKilledAtAChosenWriteLosesNothingItSawCommitted) {
  // The victim starts ahead, so the others have most of their work still
  // to do when it stops: it stops itself at a chosen write (the test
  // build's stop point), far inside its own work whatever the speed of the
  // machine or of this process reading its reports.
  ::setenv("KAVEL_KILL_AT_WRITE", std::to_string(kVictimWrites).c_str(), 1);
  Start(0, 1);
  ::unsetenv("KAVEL_KILL_AT_WRITE");
  Writer& victim = *writers_.front();
  victim.ReadUntil(kInserts / 10);
  Start(1);
  EXPECT_EQ(victim.Finish(), -1) << "the victim was not stopped at its write " << kVictimWrites;
  std::printf("the victim reported %zu of %d inserts\n", victim.Keys.size(), kInserts);
  ASSERT_FALSE(victim.Done);
  std::map<std::int32_t, int> reported;
  std::vector<std::string> stopped;  // the errors of writers that did not finish
  for (auto& w : writers_) {
    if (w.get() != &victim && (w->Finish() != 0 || !w->Done)) stopped.push_back(w->Error);
    for (const std::int32_t key : w->Keys) ++reported[key];
  }
  const TableContents t = test::ReadLoanFile(path_);
  // A writer stops only at the victim's cut commit, for no other reason.
  // Whoever next has the file alone (a writer that came later, or the open
  // below) takes that commit back through its journal and the file reads
  // clean; without a journal to take it back with it reads through a repair.
  for (const std::string& error : stopped) EXPECT_NE(error.find("needs repair"), std::string::npos) << error;
  if (t.Flagged) {
    // Read through a repair (the record page index rebuilt from the pages).
    EXPECT_EQ(t.RecordCount, static_cast<std::int64_t>(t.Physical.size()));
  } else {
    test::ExpectConsistent(t);
  }
  std::printf("%s%s; %zu of %d writers stopped at the marked file\n", t.Cut ? "cut, " : "",
              t.Flagged ? "marked for repair" : "clean", stopped.size(), kWriters - 1);
  ExpectEveryReportedKeyOnce(reported, t);
  // Beyond the reported inserts only the victim's last, unreported change
  // may be there (its commit had returned when it was killed).
  EXPECT_LE(t.Physical.size(), reported.size() + kTxSize);
}

// A process that had the table open all along goes on after a writer died
// just before one of its writes, at each write of its work in turn. Whatever
// the dead writer left half written, the survivor's next insert either goes
// through (the writer died outside a commit) or stops with the repair error,
// and a read sees the table before or after the commit or stops likewise:
// it never reads the cut commit's pages as a damaged table.
TEST(SharedWriterDeath, TheSurvivorOfAWriterDeadAtAnyWriteStopsWithTheRepairErrorOnly) {
  constexpr int kVictimTx = 100;
  testing::ScratchDir dir;
  const std::string path = dir.File("death.kdx");
  int interrupted = 0;
  for (int write = 1;; ++write) {
    SCOPED_TRACE("the writer died before its write " + std::to_string(write));
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
    test::CreateLoanFile(path, false);
    test::DiskFixture survivor({}, &kavel::os::Env::Posix());
    survivor.Path = path;
    survivor.Session.FMultiUser = true;
    survivor.Open();
    survivor.Cursor();
    auto& t = survivor.Table();
    const std::int32_t sid = survivor.Session.FSessionID;
    const auto insert = [&](const std::string& name) {
      return test::CodeOf([&] {
        if (!t.LockTable(sid, ltRW, 1, 0)) throw std::runtime_error("the table's write lock is taken");
        test::LoanRecord r(t);
        r.SetName(name);
        TKDXPageItemID id;
        try {
          t.InsertRecord(&survivor.Session, r.Bytes.data(), id);
        } catch (...) {
          t.UnlockTable(sid, ltRW, true);
          throw;
        }
        t.UnlockTable(sid, ltRW, false);
      });
    };
    // The survivor's pages and counters are cached before the writer comes.
    // Records over a few pages, so that what the writer's commit changes
    // lies in runs apart: the counters and the record page index at the
    // front, new record pages at the end.
    survivor.Database->StartTransaction(sid);
    ASSERT_TRUE(t.LockTable(sid, ltXIRW, 1, 0));
    for (int i = 0; i < 200; ++i) {
      test::LoanRecord r(t);
      r.SetName("BEFORE-" + std::to_string(i));
      TKDXPageItemID id;
      t.InsertRecord(&survivor.Session, r.Bytes.data(), id);
    }
    survivor.Database->Commit(sid, true);
    ASSERT_EQ(insert("BEFORE"), 0);
    ::setenv("KAVEL_KILL_AT_WRITE", std::to_string(write).c_str(), 1);
    // One transaction of more records than a page holds: its commit lists
    // a new record page in the record page index.
    Writer victim(path, true, kVictimTx, 1, kVictimTx, 0, "V");
    ::unsetenv("KAVEL_KILL_AT_WRITE");
    const int exit = victim.Finish();
    // A read sees the table before or after the writer's commit, or stops.
    std::int64_t rows = -1;
    const std::int32_t readCode = test::CodeOf([&] {
      test::TestCursor& c = survivor.Cursor();
      c.FIndexID = t.FIndexManager->FIndexDefs.GetIndexDefByName("PK")->FObjectID;
      c.First();
      rows = 0;
      while (c.GetRecordBuffer(grmNext) == grrOK) ++rows;
    });
    if (readCode == 0) EXPECT_TRUE(rows == 201 || rows == 201 + kVictimTx) << rows << " records read";
    else EXPECT_EQ(readCode, kdxErrCommitInterrupted);
    const std::int32_t code = insert("AFTER");
    survivor.Close();
    if (exit == 0) {
      // Past the writer's last write: every earlier one has been a stop.
      EXPECT_EQ(code, 0);
      EXPECT_GT(interrupted, 0) << "no stop fell inside a commit";
      break;
    }
    ASSERT_EQ(exit, -1) << victim.Error;
    if (code == kdxErrCommitInterrupted) ++interrupted;
    else EXPECT_EQ(code, 0) << "the survivor's insert after the writer's death";
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kdx
