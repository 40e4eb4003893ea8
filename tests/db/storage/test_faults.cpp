// I/O failures under the commit: a full disk or a failing device on a page
// write, a flush or a size change. Each fault is injected at every point of
// one transaction in turn (through an Env that fails the N-th operation),
// on a plain and on an enciphered file. Every time, the failure must be
// raised with the operating system's reason, the cache must not keep pages
// the disk may lack or any ciphertext, no later commit may cover the
// damage, and the file must reopen holding the last committed state, the
// new one, or a request for repair — never a mixture that looks clean.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db/storage/KDXDatabaseCheck.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXInternalFile.h"
#include "db/core/KDXExcept.h"
#include "platform/os/FaultEnv.h"
#include "test_dbfile_support.h"

namespace kdx {
namespace {

using kavel::os::FaultEnv;
using kavel::os::MemEnv;
using ::testing::AnyOf;
using testing::FillPage;
using testing::FirstDataByte;
using ::testing::HasSubstr;
using testing::PageInUse;

constexpr std::int32_t kSys = TKDXPageManager::SystemSessionID;
const std::string kPath = "/db/faults.kdx";

enum class State { Before, After, Mixed, Flagged };

struct Fault {
  const char* name;
  FaultEnv::Op op;
  int error;
  const char* message;  // the start of the engine's text for this operation
};

const Fault kFaults[] = {
    {"WriteNoSpace", FaultEnv::Op::Write, ENOSPC, "Cannot Write to file: '/db/faults.kdx'"},
    {"WriteIOError", FaultEnv::Op::Write, EIO, "Cannot Write to file: '/db/faults.kdx'"},
    {"FlushIOError", FaultEnv::Op::Flush, EIO, "Cannot flush file buffers for file: '/db/faults.kdx'"},
    {"TruncateNoSpace", FaultEnv::Op::Truncate, ENOSPC, "Cannot Truncate File '/db/faults.kdx'"},
    {"FolderFlushIOError", FaultEnv::Op::SyncFolder, EIO, "Cannot flush the folder of the rollback journal"},
};

class CommitFaults : public ::testing::TestWithParam<bool> {
 protected:
  TKDXPassword Password() const {
    return GetParam() ? TKDXPassword{"secret", TKDXCryptoAlgorithm::craTwofish_128} : TKDXPassword{};
  }

  // The committed state every run starts from: six pages of 0x10.
  void SetUp() override {
    MemEnv mem;
    KDXCreateDiskDatabase(kPath, Password(), 8, 4096, DefaultMaxSessionCount, mem);
    TKDXDiskPageManager pm;
    Open(pm, mem);
    for (int i = 0; i < 6; ++i) {
      TKDXPagePin p = pm.AddPage(kSys, ptTableRecord);
      kept_.push_back(p->PageNo());
      p.Release();
    }
    for (std::int32_t n : kept_) FillPage(pm, n, 0x10);
    pm.ApplyChanges(kSys);
    pm.CloseDatabase();
    base_ = mem.Contents(kPath);
  }

  bool Open(TKDXDiskPageManager& pm, kavel::os::Env& env) {
    pm.DatabaseFile().SetEnv(env);
    bool multiUser = false, readOnly = false, repair = false;
    pm.OpenDatabase(kPath, Password(), multiUser, false, repair, readOnly);
    return repair;
  }

  // The transaction under test: three pages rewritten, one freed, a dozen
  // added (the file grows past an extent), then the commit.
  void Transaction(TKDXDiskPageManager& pm) {
    for (int i = 0; i < 3; ++i) FillPage(pm, kept_[static_cast<std::size_t>(i)], 0x20);
    pm.RemovePage(kSys, kept_[4]);
    added_.clear();
    for (int i = 0; i < 12; ++i) {
      TKDXPagePin p = pm.AddPage(kSys, ptTableRecord);
      added_.push_back(p->PageNo());
      std::memset(p->GetPageData(), 0x30, p->GetPageDataSize());
      p.Release();
    }
    pm.ApplyChanges(kSys);
  }

  // What a reopened file holds. Pages the transaction added may stay taken
  // in the old state (a stop leaks them until a repair).
  State Judge(kavel::os::Env& env) {
    TKDXDiskPageManager pm;
    try {
      if (Open(pm, env)) return State::Flagged;
    } catch (const EKDXException& e) {
      ADD_FAILURE() << "cannot open: " << e.what();
      return State::Mixed;
    }
    bool before = true, after = true;
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      const std::int32_t n = kept_[i];
      if (i == 4) {
        before = before && PageInUse(pm, n) && FirstDataByte(pm, n) == 0x10;
        after = after && !PageInUse(pm, n);
        continue;
      }
      const std::uint8_t b = PageInUse(pm, n) ? FirstDataByte(pm, n) : 0;
      before = before && b == 0x10;
      after = after && b == (i < 3 ? 0x20 : 0x10);
    }
    for (std::int32_t n : added_) after = after && PageInUse(pm, n) && FirstDataByte(pm, n) == 0x30;
    const State state = before ? State::Before : after ? State::After : State::Mixed;
    for (const auto& problem : KDXCheckDatabase(pm))
      if (state != State::Before || !problem.OnlyWastesSpace)
        ADD_FAILURE() << "page " << problem.PageNo << ": " << problem.Text;
    pm.CloseDatabase();
    return state;
  }

  // Runs the transaction with `arm` applied to a fresh copy of the base
  // file; checks the failure and the cache; then judges the file as the
  // process left it and, when `powerLoss`, as a power cut would.
  State RunFailing(const std::function<void(FaultEnv&)>& arm, const char* message, int error, bool powerLoss) {
    MemEnv mem;
    mem.SetContents(kPath, base_);
    FaultEnv env(mem);
    {
      TKDXDiskPageManager pm;
      EXPECT_FALSE(Open(pm, env));
      pm.SetDurableCommits(true);
      arm(env);
      try {
        Transaction(pm);
        ADD_FAILURE() << "the transaction went through the fault";
      } catch (const EKDXException& e) {
        // A fault on the rollback journal stops the commit before it writes the file.
        EXPECT_THAT(e.what(), AnyOf(HasSubstr(message), HasSubstr("rollback journal '/db/faults.kdx-journal'")));
        EXPECT_THAT(e.what(), HasSubstr(std::strerror(error)));
      }
      EXPECT_TRUE(env.Fired());
      env.Disarm();
      if (pm.WriteFailed()) {
        // Nothing of the commit stays cached: what the disk holds is unknown.
        pm.SharedPages().ForEachPage([&](const TKDXPage& page) {
          const bool ofCommit = std::find(kept_.begin(), kept_.end(), page.PageNo()) != kept_.end() ||
                                std::find(added_.begin(), added_.end(), page.PageNo()) != added_.end();
          EXPECT_FALSE(ofCommit) << "page " << page.PageNo() << " still cached";
        });
        // A later commit must not write the end marker over the damage.
        FillPage(pm, kept_[5], 0x40);
        try {
          pm.ApplyChanges(kSys);
          ADD_FAILURE() << "a commit after a failed one went through";
        } catch (const EKDXException& e) {
          EXPECT_EQ(e.NativeError(), kdxErrEarlierWriteFailed);
          EXPECT_THAT(e.what(), HasSubstr("Cannot write changes: an earlier write to '/db/faults.kdx' failed"));
        }
      } else {
        // Failed before anything of the commit was written: the session's
        // pages are still there, and plain.
        EXPECT_EQ(FirstDataByte(pm, kept_[0]), 0x20);
      }
      pm.CancelChanges(kSys);
      pm.CloseDatabase();
    }
    if (powerLoss) env.DropUnflushed();
    return Judge(env);
  }

  // How many operations of kind `op` the durable transaction makes, which
  // goes through and leaves the new state.
  std::int64_t CountOf(FaultEnv::Op op) {
    MemEnv mem;
    mem.SetContents(kPath, base_);
    FaultEnv env(mem);
    TKDXDiskPageManager pm;
    Open(pm, env);
    pm.SetDurableCommits(true);
    const std::int64_t start = env.Count(op);
    Transaction(pm);
    const std::int64_t total = env.Count(op) - start;
    pm.CloseDatabase();
    EXPECT_EQ(Judge(mem), State::After);
    return total;
  }

  std::vector<std::int32_t> kept_;
  std::vector<std::int32_t> added_;
  std::string base_;
};

TEST_P(CommitFaults, EachFailingOperationRaisesAndLeavesARecoverableFile) {
  for (const Fault& fault : kFaults) {
    const std::int64_t total = CountOf(fault.op);
    ASSERT_GT(total, 0) << fault.name;
    int outcomes[4] = {0, 0, 0, 0};
    for (std::int64_t n = 1; n <= total; ++n) {
      for (bool powerLoss : {false, true}) {
        SCOPED_TRACE(::testing::Message() << fault.name << " at operation " << n << " of " << total
                                          << (powerLoss ? ", then power lost" : ""));
        const State state = RunFailing([&](FaultEnv& env) { env.FailFrom(fault.op, n, fault.error); }, fault.message,
                                       fault.error, powerLoss);
        EXPECT_NE(state, State::Mixed);
        ++outcomes[static_cast<int>(state)];
      }
    }
    if (fault.op == FaultEnv::Op::Write) {
      // Failing the first write leaves the old file; later ones need repair.
      EXPECT_GT(outcomes[static_cast<int>(State::Before)], 0) << fault.name;
      EXPECT_GT(outcomes[static_cast<int>(State::Flagged)], 0) << fault.name;
    }
  }
}

TEST_P(CommitFaults, TornWritesNeverLookClean) {
  MemEnv mem;
  mem.SetContents(kPath, base_);
  FaultEnv counter(mem);
  std::int64_t total = 0;
  {
    TKDXDiskPageManager pm;
    Open(pm, counter);
    pm.SetDurableCommits(true);
    const std::int64_t start = counter.Count(FaultEnv::Op::Write);
    Transaction(pm);
    total = counter.Count(FaultEnv::Op::Write) - start;
    pm.CloseDatabase();
  }
  for (std::int64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE(::testing::Message() << "write " << n << " of " << total << " torn");
    EXPECT_NE(RunFailing([&](FaultEnv& env) { env.TearNthWrite(n); }, "Cannot Write to file", EIO, true), State::Mixed);
  }
}

TEST_P(CommitFaults, AFailureTheRetryGetsPastCommitsEverything) {
  MemEnv mem;
  mem.SetContents(kPath, base_);
  FaultEnv env(mem);
  TKDXDiskPageManager pm;
  Open(pm, env);
  env.FailNth(FaultEnv::Op::Write, 3, EIO);
  Transaction(pm);
  EXPECT_TRUE(env.Fired());
  EXPECT_FALSE(pm.WriteFailed());
  pm.CloseDatabase();
  EXPECT_EQ(Judge(mem), State::After);
}

// One flush fails and the next would succeed (Linux drops the pages the
// failed one could not write and marks them clean). A retry would report
// success over lost pages: the commit must fail at the first failure, refuse
// every later commit and leave the file for its journal to take back.
TEST_P(CommitFaults, AFailedFlushFailsTheCommitAndIsNeverRetried) {
  const std::int64_t flushes = CountOf(FaultEnv::Op::Flush);
  ASSERT_GT(flushes, 2);
  int flagged = 0;
  for (std::int64_t n = 1; n <= flushes; ++n) {
    for (bool powerLoss : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "flush " << n << " of " << flushes << " fails once"
                                        << (powerLoss ? ", then power lost" : ""));
      const State state =
          RunFailing([&](FaultEnv& env) { env.FailNth(FaultEnv::Op::Flush, n, EIO); },
                     "Cannot flush file buffers for file: '/db/faults.kdx'", EIO, powerLoss);
      EXPECT_NE(state, State::Mixed);
      EXPECT_NE(state, State::After) << "a commit whose flush failed cannot hold";
      flagged += state == State::Flagged;
    }
  }
  // Flushes of the file itself failed after it was written, not only the journal's.
  EXPECT_GT(flagged, 0);
}

// A commit without its own flushes, then the flush the program asks for
// fails: what the commit wrote may be gone from the disk while the cache
// still shows it, so nothing more may be committed over it.
TEST_P(CommitFaults, AFailedFlushAfterACommitRefusesEveryLaterCommit) {
  MemEnv mem;
  mem.SetContents(kPath, base_);
  FaultEnv env(mem);
  TKDXDiskPageManager pm;
  Open(pm, env);
  FillPage(pm, kept_[0], 0x20);
  pm.ApplyChanges(kSys);
  env.FailNth(FaultEnv::Op::Flush, 1, EIO);
  EXPECT_EQ(testing::NativeErrorOf([&] { pm.FlushBuffers(); }), kdxErrCannotFlushFileBuffersFile);
  EXPECT_TRUE(pm.WriteFailed());
  FillPage(pm, kept_[1], 0x20);
  EXPECT_EQ(testing::NativeErrorOf([&] { pm.ApplyChanges(kSys); }), kdxErrEarlierWriteFailed);
  pm.CancelChanges(kSys);
  pm.CloseDatabase();
}

// The disk fills up inside a commit that writes pages the file counts but
// never held (the rest of a growth an earlier commit took: gaps, not bytes).
// The commit fails after its marker; taking it back must not need room the
// disk no longer has: the gaps its journal saved as zeros read as zeros, and
// are left alone. Writing zeros into them kept every later open failing
// with "No space left on device" until space was freed.
TEST_P(CommitFaults, ACommitCutByAFullDiskIsTakenBackWithTheDiskStillFull) {
  std::int64_t writes = 0;
  int takenBack = 0;
  for (std::int64_t n = 0; n == 0 || n <= writes; ++n) {
    SCOPED_TRACE(::testing::Message() << "disk full from write " << n << " of " << writes);
    MemEnv mem;
    mem.SetContents(kPath, base_);
    FaultEnv env(mem);
    std::vector<std::int32_t> grown, taken;
    TKDXDiskPageManager pm;
    Open(pm, env);
    pm.SetDurableCommits(true);
    // Pages until the file grows; the rest of the growth are gaps.
    const std::int32_t oldCount = pm.KnownPageCount();
    while (pm.KnownPageCount() == oldCount) {
      TKDXPagePin p = pm.AddPage(kSys, ptTableRecord);
      std::memset(p->GetPageData(), 0x50, p->GetPageDataSize());
      grown.push_back(p->PageNo());
    }
    pm.ApplyChanges(kSys);
    for (int i = 0; i < 3; ++i) {
      TKDXPagePin p = pm.AddPage(kSys, ptTableRecord);
      ASSERT_GE(p->PageNo(), oldCount);
      taken.push_back(p->PageNo());
      std::memset(p->GetPageData(), 0x60, p->GetPageDataSize());
    }
    ASSERT_LT(taken.back(), pm.KnownPageCount()) << "the pages come from the growth, not a new one";
    const std::int64_t start = env.Count(FaultEnv::Op::Write);
    if (n > 0) env.FillDiskFrom(n);
    try {
      pm.ApplyChanges(kSys);
      EXPECT_FALSE(env.Fired()) << "the commit went through a full disk";
    } catch (const EKDXException& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::strerror(ENOSPC)));
    }
    if (n == 0) {
      writes = env.Count(FaultEnv::Op::Write) - start;
      ASSERT_GT(writes, 2);
      pm.CloseDatabase();
      continue;
    }
    const bool cut = pm.WriteFailed();
    pm.CancelChanges(kSys);
    pm.CloseDatabase();
    if (!cut) continue;  // stopped before it wrote the file
    // Still full: the next open takes the commit back all the same.
    TKDXDiskPageManager next;
    EXPECT_TRUE(Open(next, env));
    EXPECT_TRUE(next.RollBackInterruptedCommit());
    next.CloseDatabase();
    ++takenBack;
    EXPECT_FALSE(Open(next, env)) << "taken back: the file needs nothing more";
    for (std::int32_t g : grown) EXPECT_EQ(FirstDataByte(next, g), 0x50);
    for (std::int32_t t : taken) EXPECT_FALSE(PageInUse(next, t) && FirstDataByte(next, t) == 0x60);
    for (const auto& problem : KDXCheckDatabase(next))
      if (!problem.OnlyWastesSpace) ADD_FAILURE() << "page " << problem.PageNo << ": " << problem.Text;
    next.CloseDatabase();
  }
  EXPECT_GT(takenBack, 0);
}

// Another process died between the page writes of its commit (here: its
// writes fail after the marker and one page landed). A second manager on
// the file finds the marker still set under the header lock: its commit
// must stop before writing anything, or its own end marker would make the
// half-written pages look committed.
TEST_P(CommitFaults, ACommitAfterAnotherWritersHalfWrittenOneWritesNothing) {
  MemEnv mem;
  mem.SetContents(kPath, base_);
  FaultEnv env(mem);
  TKDXDiskPageManager dying, next;
  Open(dying, env);
  dying.SetDurableCommits(true);
  EXPECT_FALSE(Open(next, mem));
  FillPage(next, kept_[5], 0x40);

  for (int i = 0; i < 3; ++i) FillPage(dying, kept_[static_cast<std::size_t>(i)], 0x20);
  env.FailFrom(FaultEnv::Op::Write, 3, EIO);  // the marker and one page land
  EXPECT_NE(testing::NativeErrorOf([&] { dying.ApplyChanges(kSys); }), 0);
  ASSERT_TRUE(dying.WriteFailed());
  const std::string halfWritten = mem.Contents(kPath);
  ASSERT_EQ(static_cast<std::uint8_t>(halfWritten[42]), WriteChangesStarted);

  try {
    next.ApplyChanges(kSys);
    ADD_FAILURE() << "the commit covered the half-written one";
  } catch (const EKDXException& e) {
    EXPECT_EQ(e.NativeError(), kdxErrCommitInterrupted);
    EXPECT_THAT(e.what(), HasSubstr("a commit to '/db/faults.kdx' was interrupted"));
  }
  EXPECT_EQ(mem.Contents(kPath), halfWritten);
  // Its changes are still its own, to cancel (or commit after a repair).
  EXPECT_EQ(FirstDataByte(next, kept_[5]), 0x40);
  next.CancelChanges(kSys);
  next.CloseDatabase();
  dying.CancelChanges(kSys);
  dying.CloseDatabase();
  env.Disarm();
  EXPECT_EQ(Judge(mem), State::Flagged);
}

INSTANTIATE_TEST_SUITE_P(Files, CommitFaults, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
  return std::string(param.param ? "Enciphered" : "Plain");
});

}  // namespace
}  // namespace kdx
