// The lock manager between two database objects on one file (two handles,
// each with its own manager: what two processes see), and between threads
// of one manager.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LockTestSupport.h"
#include "platform/os/Clock.h"

namespace kdx::locktest {
namespace {

constexpr TKDXLockType kAllTypes[] = {ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU, ltX};

// The matrix as stated for users of the engine, written out again here so
// that a slip in the engine's table shows as a difference.
constexpr bool kExpected[7][7] = {
    {1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 1, 0}, {1, 1, 1, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 0},
    {1, 0, 1, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 0},
};

// The types of a session's locks in list order.
std::string Types(const std::vector<TKDXTableLock>& locks) {
  std::string out;
  for (const auto& lock : locks) out += std::string(out.empty() ? "" : " ") + KDXLockTypeName(lock.LockType);
  return out;
}

using LockManagerTest = LockDatabaseTest;

// Session 3 of one database object holds a type; session 5 of the other
// asks for another type with one try.
TEST_F(LockManagerTest, CompatibilityMatrixBetweenTwoDatabaseObjects) {
  Peer a(path_, tables_), b(path_, tables_);
  for (const TKDXLockType held : kAllTypes) {
    for (const TKDXLockType requested : kAllTypes) {
      SCOPED_TRACE(std::string(KDXLockTypeName(held)) + " held, " + KDXLockTypeName(requested) + " requested");
      EXPECT_EQ(LocksCompatible(held, requested), kExpected[held][requested]);
      ASSERT_TRUE(a.manager->LockTable(3, held, a.Table(), 1, 0, false, false));
      const bool granted = b.manager->LockTable(5, requested, b.Table(), 1, 0, false, false);
      EXPECT_EQ(granted, kExpected[held][requested]);
      // A refusal leaves nothing behind.
      EXPECT_EQ(b.manager->SessionLocks(5).size(), granted ? 1u : 0u);
      if (granted) {
        EXPECT_TRUE(b.manager->UnlockTable(5, requested, b.Table(), false, false));
      }
      EXPECT_TRUE(a.manager->UnlockTable(3, held, a.Table(), false, false));
      EXPECT_FALSE(b.Table().Handle().IsRegionLocked(0, 240));
      EXPECT_FALSE(b.Table().ProbeFileLock());
    }
  }
}

TEST_F(LockManagerTest, StrengthOrder) {
  // Stronger or equal, read row by row: ltX covers all; ltIS and ltU only
  // each other.
  const char* expected[7] = {"ltIS ltU",
                             "ltIS ltS ltU",
                             "ltIS ltSIRW ltU",
                             "ltIS ltS ltSIRW ltXIRW ltU",
                             "ltIS ltS ltSIRW ltRW ltU",
                             "ltIS ltU",
                             "ltIS ltS ltSIRW ltXIRW ltRW ltU ltX"};
  for (const TKDXLockType stronger : kAllTypes) {
    std::string covered;
    for (const TKDXLockType weaker : kAllTypes)
      if (IsLockStronger(stronger, weaker))
        covered += std::string(covered.empty() ? "" : " ") + KDXLockTypeName(weaker);
    EXPECT_EQ(covered, expected[stronger]) << KDXLockTypeName(stronger);
  }
}

TEST_F(LockManagerTest, XIRWAfterSIRWOnlyWhenAllowed) {
  Peer a(path_, tables_), b(path_, tables_);
  ASSERT_TRUE(a.manager->LockTable(1, ltSIRW, a.Table(), 1, 0, false, true));
  EXPECT_FALSE(b.manager->LockTable(2, ltXIRW, b.Table(), 1, 0, false, false));
  ASSERT_TRUE(b.manager->LockTable(2, ltXIRW, b.Table(), 1, 0, false, true));
  // Not while another session holds ltXIRW or ltRW.
  EXPECT_FALSE(a.manager->LockTable(7, ltXIRW, a.Table(), 1, 0, false, true));
  ASSERT_TRUE(b.manager->UnlockTable(2, ltXIRW, b.Table(), false, false));
  ASSERT_TRUE(b.manager->LockTable(2, ltRW, b.Table(), 1, 0, false, true));
  EXPECT_FALSE(a.manager->LockTable(7, ltXIRW, a.Table(), 1, 0, false, true));
}

TEST_F(LockManagerTest, RepeatedRequestsAreCountedWithoutTouchingTheFile) {
  Peer a(path_, tables_), b(path_, tables_);
  ASSERT_TRUE(a.manager->LockTable(3, ltS, a.Table(), 1, 0, false, true));
  ASSERT_TRUE(a.manager->LockTable(3, ltS, a.Table(), 1, 0, false, true));
  EXPECT_EQ(a.manager->SessionLocks(3).at(0).LockCount, 2);
  // One session edits one record of a table at a time.
  ASSERT_TRUE(a.manager->LockTable(3, ltSIRW, a.Table(), 1, 0, false, true));
  EXPECT_FALSE(a.manager->LockTable(3, ltSIRW, a.Table(), 1, 0, false, true));

  ASSERT_TRUE(a.manager->UnlockTable(3, ltS, a.Table(), false, false));
  EXPECT_TRUE(b.Table().IsTableLockedByAnyOtherSession(5, ltS));
  ASSERT_TRUE(a.manager->UnlockTable(3, ltS, a.Table(), false, false));
  EXPECT_FALSE(b.Table().IsTableLockedByAnyOtherSession(5, ltS));

  EXPECT_EQ(NativeErrorOf([&] { a.manager->UnlockTable(3, ltS, a.Table(), false, false); }), 20202);
  EXPECT_TRUE(a.manager->UnlockTable(3, ltS, a.Table(), true, false));
  EXPECT_EQ(NativeErrorOf([&] { a.manager->LockTable(20, ltS, a.Table(), 1, 0, false, true); }), 20200);
}

TEST_F(LockManagerTest, ExclusiveHolderGetsEverythingWithoutTheFileAndOthersWait) {
  Peer a(path_, tables_), b(path_, tables_);
  ASSERT_TRUE(a.manager->LockTable(1, ltX, a.Table(), 1, 0, false, true));
  EXPECT_TRUE(b.Table().ProbeFileLock());
  for (const TKDXLockType t : {ltIS, ltS, ltSIRW, ltXIRW, ltRW})
    EXPECT_TRUE(a.manager->LockTable(1, t, a.Table(), 1, 0, false, true)) << KDXLockTypeName(t);
  EXPECT_TRUE(a.manager->LockRecord(1, a.Table(), {9, 1}, 1, 0));
  for (const auto& lock : a.manager->SessionLocks(1))
    EXPECT_EQ(lock.HasPhysicalLock, lock.LockType == ltX) << KDXLockTypeName(lock.LockType);
  EXPECT_FALSE(b.Table().Handle().IsRegionLocked(0, 240));
  // Every other session, even ltIS, waits for the file lock.
  EXPECT_FALSE(b.manager->LockTable(2, ltIS, b.Table(), 3, 2, false, true));
  EXPECT_FALSE(b.manager->LockRecord(2, b.Table(), {9, 2}, 2, 1));
  // The other table is not touched.
  EXPECT_TRUE(b.manager->LockTable(2, ltRW, b.Table(1), 1, 0, false, true));
}

TEST_F(LockManagerTest, CoveredLocksBecomePhysicalBeforeTheExclusiveLockGoes) {
  Peer a(path_, tables_), b(path_, tables_);
  const TKDXPageItemID earlier{40, 7}, edited{41, 3};
  // The session's record slot still names an earlier record.
  ASSERT_TRUE(a.manager->LockRecord(1, a.Table(), earlier, 1, 0));
  ASSERT_TRUE(a.manager->UnlockRecord(1, a.Table(), earlier));
  ASSERT_TRUE(a.manager->LockTable(1, ltX, a.Table(), 1, 0, false, true));
  ASSERT_TRUE(a.manager->LockTable(1, ltS, a.Table(), 1, 0, false, true));
  ASSERT_TRUE(a.manager->LockRecord(1, a.Table(), edited, 1, 0));
  ASSERT_TRUE(a.manager->UnlockTable(1, ltX, a.Table(), false, false));

  EXPECT_FALSE(b.Table().ProbeFileLock());
  EXPECT_TRUE(b.Table().IsTableLockedByAnyOtherSession(2, ltS));
  EXPECT_FALSE(b.manager->LockTable(2, ltRW, b.Table(), 1, 0, false, true));
  EXPECT_TRUE(b.manager->LockTable(2, ltS, b.Table(), 1, 0, false, true));
  // The record lock kept its record: the slot was written with the byte.
  EXPECT_TRUE(b.manager->IsRecordLocked(2, b.Table(), edited));
  EXPECT_FALSE(b.manager->IsRecordLocked(2, b.Table(), earlier));
  EXPECT_FALSE(b.manager->LockRecord(2, b.Table(), edited, 2, 1));
  for (const auto& lock : a.manager->SessionLocks(1)) EXPECT_TRUE(lock.HasPhysicalLock);
}

TEST_F(LockManagerTest, RecordLocksWaitAndFailButDifferentRecordsGoTogether) {
  Peer a(path_, tables_), b(path_, tables_);
  ASSERT_TRUE(a.manager->LockRecord(3, a.Table(), {12, 0}, 15, 1));
  EXPECT_FALSE(a.manager->LockRecord(3, a.Table(), {12, 1}, 15, 1));  // one per session and table
  EXPECT_TRUE(a.manager->LockRecord(3, a.Table(1), {12, 1}, 15, 1));  // another table
  EXPECT_FALSE(b.manager->LockRecord(5, b.Table(), {12, 0}, 3, 2));
  EXPECT_TRUE(b.manager->SessionLocks(5).empty());
  EXPECT_TRUE(b.manager->LockRecord(5, b.Table(), {12, 1}, 3, 2));
  EXPECT_TRUE(a.manager->IsRecordLocked(3, a.Table(), {12, 1}));
  EXPECT_FALSE(a.manager->UnlockRecord(4, a.Table(), {12, 0}));  // nothing registered
  ASSERT_TRUE(a.manager->UnlockRecord(3, a.Table(), {12, 0}));
  EXPECT_TRUE(b.manager->LockRecord(6, b.Table(), {12, 0}, 3, 2));
}

TEST_F(LockManagerTest, RefusedCommitLocksLeaveNothingRegistered) {
  Peer a(path_, tables_), b(path_, tables_);
  ASSERT_TRUE(a.manager->LockTable(1, ltXIRW, a.Table(0), 1, 0, false, true));
  ASSERT_TRUE(a.manager->LockTable(1, ltXIRW, a.Table(1), 1, 0, false, true));
  // A reader of the second table keeps ltRW off it.
  ASSERT_TRUE(b.manager->LockTable(2, ltS, b.Table(1), 1, 0, false, true));
  EXPECT_FALSE(a.manager->AddRWLocksBeforeCommit(1));
  const auto locks = a.manager->SessionLocks(1);
  ASSERT_EQ(locks.size(), 2u);
  for (const auto& lock : locks) EXPECT_EQ(lock.LockType, ltXIRW);
  EXPECT_FALSE(b.Table(0).IsTableLockedByAnyOtherSession(2, ltRW));

  ASSERT_TRUE(b.manager->UnlockTable(2, ltS, b.Table(1), false, false));
  EXPECT_TRUE(a.manager->AddRWLocksBeforeCommit(1));
  EXPECT_TRUE(b.Table(0).IsTableLockedByAnyOtherSession(2, ltRW));
  EXPECT_TRUE(b.Table(1).IsTableLockedByAnyOtherSession(2, ltRW));
}

TEST_F(LockManagerTest, EndOfTransactionKeepsTheEditedRecordAndDropsTheWriteLocks) {
  Peer a(path_, tables_), b(path_, tables_);
  ASSERT_TRUE(a.manager->LockTable(1, ltXIRW, a.Table(0), 1, 0, false, true));
  ASSERT_TRUE(a.manager->LockTable(1, ltXIRW, a.Table(1), 1, 0, false, true));
  ASSERT_TRUE(a.manager->LockRecord(1, a.Table(0), {30, 2}, 1, 0));
  ASSERT_TRUE(a.manager->AddRWLocksBeforeCommit(1));
  EXPECT_TRUE(a.manager->ClearTransactionLocks(1));

  for (const auto& lock : a.manager->SessionLocks(1)) {
    EXPECT_TRUE(lock.HasPhysicalLock);
    EXPECT_EQ(lock.LocksFilePageNo, tables_[0]);
  }
  EXPECT_EQ(Types(a.manager->SessionLocks(1)), "ltU ltSIRW");
  EXPECT_TRUE(b.Table(0).IsTableLockedByAnyOtherSession(2, ltSIRW));
  EXPECT_FALSE(b.Table(0).IsTableLockedByAnyOtherSession(2, ltXIRW));
  EXPECT_FALSE(b.Table(1).Handle().IsRegionLocked(0, 240));
  EXPECT_TRUE(b.manager->IsRecordLocked(2, b.Table(0), {30, 2}));
}

TEST_F(LockManagerTest, ARecordLockUnderTheExclusiveLockGetsItsEditLockAtTheEndOfATransaction) {
  Peer a(path_, tables_);
  ASSERT_TRUE(a.manager->LockTable(1, ltX, a.Table(), 1, 0, false, true));
  ASSERT_TRUE(a.manager->LockTable(1, ltSIRW, a.Table(), 1, 0, false, true));
  ASSERT_TRUE(a.manager->LockTable(1, ltXIRW, a.Table(), 1, 0, false, true));
  ASSERT_TRUE(a.manager->LockRecord(1, a.Table(), {30, 2}, 1, 0));
  // Holding ltSIRW and ltX, asking for ltSIRW again would be refused and
  // would keep the write locks for ever.
  EXPECT_TRUE(a.manager->ClearTransactionLocks(1));
  for (const auto& lock : a.manager->SessionLocks(1)) EXPECT_NE(lock.LockType, ltXIRW);
}

TEST_F(LockManagerTest, AReleaseThatFailsKeepsTheLockAndTheEndOfATransactionStops) {
  Peer a(path_, tables_), b(path_, tables_);
  ASSERT_TRUE(a.manager->LockTable(1, ltS, a.Table(), 1, 0, false, true));
  ASSERT_TRUE(a.manager->LockTable(1, ltXIRW, a.Table(), 1, 0, false, true));
  // Another process sits on the locks file's lock: nothing can be released.
  ASSERT_TRUE(b.Table().LockFile());
  EXPECT_FALSE(a.manager->UnlockTable(1, ltS, a.Table(), false, false));
  EXPECT_FALSE(a.manager->ClearTransactionLocks(1));
  for (const auto& lock : a.manager->SessionLocks(1)) EXPECT_TRUE(lock.HasPhysicalLock);
  EXPECT_EQ(Types(a.manager->SessionLocks(1)), "ltS ltXIRW");  // each registered again at the end
  ASSERT_TRUE(b.Table().UnlockFile());
  EXPECT_TRUE(a.manager->ClearTransactionLocks(1));
  EXPECT_TRUE(a.manager->UnlockTable(1, ltS, a.Table(), false, false));
  EXPECT_TRUE(a.manager->SessionLocks(1).empty());
  EXPECT_FALSE(b.Table().Handle().IsRegionLocked(0, 240));
}

TEST_F(LockManagerTest, ClosingGivesBackEveryByteAndTheExclusiveOpenGrantsAtOnce) {
  Peer a(path_, tables_), b(path_, tables_);
  ASSERT_TRUE(a.manager->LockTable(1, ltS, a.Table(0), 1, 0, false, true));
  ASSERT_TRUE(a.manager->LockTable(1, ltX, a.Table(1), 1, 0, false, true));
  ASSERT_TRUE(a.manager->LockRecord(2, a.Table(0), {5, 5}, 1, 0));
  EXPECT_EQ(NativeErrorOf([&] { a.manager->CheckNoLocks(); }), 20201);
  EXPECT_TRUE(a.manager->ReleaseSessionLocks(2));
  EXPECT_FALSE(b.manager->IsRecordLocked(3, b.Table(0), {5, 5}));
  // The manager goes with session 1's locks still listed; the file stays
  // open, so only the manager can have given them back.
  a.manager.reset();
  EXPECT_FALSE(b.Table(0).Handle().IsRegionLocked(0, 240));
  EXPECT_FALSE(b.Table(1).ProbeFileLock());

  TKDXDatabaseTableLockManager exclusive(20, b.pm, true);
  EXPECT_TRUE(exclusive.LockTable(1, ltX, b.Table(), 1, 0, false, true));
  EXPECT_TRUE(exclusive.SessionLocks(1).empty());
  EXPECT_FALSE(b.Table().ProbeFileLock());
}

// A wait leaves the manager's critical section: another thread of the same
// process can release what is waited for.
TEST_F(LockManagerTest, AWaitingThreadDoesNotKeepOthersOut) {
  Peer a(path_, tables_);
  ASSERT_TRUE(a.manager->LockTable(2, ltX, a.Table(), 1, 0, false, true));
  std::atomic<bool> granted{false};
  std::thread waiter([&] { granted = a.manager->LockTable(1, ltS, a.Table(), 2000, 2, false, true); });
  kavel::os::SleepMs(30);
  EXPECT_TRUE(a.manager->UnlockTable(2, ltX, a.Table(), false, false));
  waiter.join();
  EXPECT_TRUE(granted);

  // The same for a commit, whose steps hold the critical section throughout.
  ASSERT_TRUE(a.manager->UnlockTable(1, ltS, a.Table(), false, false));
  ASSERT_TRUE(a.manager->LockTable(1, ltXIRW, a.Table(), 1, 0, false, true));
  ASSERT_TRUE(a.manager->LockTable(2, ltS, a.Table(), 1, 0, false, true));
  a.manager->SetCommitLockRetry(2000, 2);
  std::atomic<bool> committed{false};
  std::thread committer([&] { committed = a.manager->AddRWLocksBeforeCommit(1); });
  kavel::os::SleepMs(30);
  EXPECT_TRUE(a.manager->UnlockTable(2, ltS, a.Table(), false, false));
  committer.join();
  EXPECT_TRUE(committed);
}

}  // namespace
}  // namespace kdx::locktest
