// Connect, disconnect, commit steps and the table lock requests as the
// database and table data make them, with two handles standing for two
// processes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LockTestSupport.h"
#include "db/tables/DiskTableSupport.h"
#include "db/tables/KDXDatabaseLock.h"
#include "db/tables/KDXSharedUse.h"

namespace kdx::locktest {
namespace {

// A database object's view: its own handle and shared-use state.
struct Database {
  Database(const std::string& path, bool multiUser) : MultiUser(multiUser) {
    bool mu = multiUser, repair = false, readOnly = false;
    pm.OpenDatabase(path, TKDXPassword{}, mu, false, repair, readOnly);
    use = std::make_unique<TKDXDatabaseSharedUse>(pm, SessionsFileStart(pm), false);
    use->ActiveSessionsFile().SetLockRetry(3, 1);
    use->TableLockManager().SetCommitLockRetry(3, 1);
    use->TableLockManager().SetReleaseRetry(3, 1);
  }
  ~Database() {
    use.reset();
    pm.CloseDatabase();
  }
  TKDXTableSharedUse Table(std::int32_t locksFilePageNo, std::int32_t tableID = 1) {
    return TKDXTableSharedUse(MultiUser ? &use->TableLockManager() : nullptr, pm, locksFilePageNo, tableID);
  }
  bool MultiUser;
  TKDXDiskPageManager pm;
  std::unique_ptr<TKDXDatabaseSharedUse> use;
};

using SharedUseTest = LockDatabaseTest;

TEST_F(SharedUseTest, EveryDisconnectGivesBackTheSessionsLocksAndSlot) {
  Database a(path_, true), b(path_, true);
  const auto s0 = a.use->Connect(true), s1 = a.use->Connect(true);
  EXPECT_EQ(s0.SessionID, 0);
  EXPECT_EQ(s1.SessionID, 1);
  EXPECT_FALSE(s1.ReadOnly);
  auto table = a.Table(tables_[0]);
  ASSERT_TRUE(table.LockTable(0, ltXIRW, 1, 0, true));
  ASSERT_TRUE(table.LockRecord(0, {3, 3}, 1, 0));
  ASSERT_TRUE(table.LockTable(1, ltIS, 1, 0, true));

  // Session 0 goes while session 1 stays: not the last, still everything of it ends.
  EXPECT_TRUE(a.use->Disconnect(0, true, false));
  auto other = b.Table(tables_[0]);
  EXPECT_FALSE(other.IsRecordLocked(5, {3, 3}));
  EXPECT_TRUE(other.LockTable(5, ltXIRW, 1, 0, true));
  EXPECT_EQ(b.use->GetDBFileConnectionsCount(), 1);
  EXPECT_EQ(b.use->Connect(true).SessionID, 0);
  EXPECT_FALSE(other.LockTable(5, ltX, 1, 0, true));  // session 1's ltIS is still there
}

TEST_F(SharedUseTest, SingleUserRegistrationMakesOthersReadOnlyAndEndsWithTheLastSession) {
  Database a(path_, false), b(path_, false), c(path_, true);
  const auto first = a.use->Connect(false);
  EXPECT_EQ(first.SessionID, 0);
  EXPECT_FALSE(first.ReadOnly);
  EXPECT_FALSE(a.use->Connect(false).ReadOnly);  // the process holds it already
  EXPECT_TRUE(b.use->Connect(false).ReadOnly);
  EXPECT_EQ(NativeErrorOf([&] { c.use->Connect(true); }), 20094);
  EXPECT_EQ(c.use->GetDBFileConnectionsCount(), 20);

  EXPECT_TRUE(a.use->Disconnect(0, false, false));
  EXPECT_TRUE(a.use->SingleUserConnected());
  EXPECT_TRUE(a.use->Disconnect(0, false, true));
  EXPECT_FALSE(a.use->SingleUserConnected());
  EXPECT_EQ(c.use->GetDBFileConnectionsCount(), 0);
  // The read-only process can now take the registration for its next session.
  EXPECT_FALSE(b.use->Connect(false).ReadOnly);
  // Closing without a disconnect gives it back too.
  b.use.reset();
  EXPECT_EQ(c.use->Connect(true).SessionID, 0);
}

TEST_F(SharedUseTest, ACommitRefusedForLocksRaisesAndKeepsTheTransactionsLocks) {
  Database a(path_, true), b(path_, true);
  const std::int32_t me = a.use->Connect(true).SessionID, reader = b.use->Connect(true).SessionID;
  auto t0 = a.Table(tables_[0]), t1 = a.Table(tables_[1], 2);
  ASSERT_TRUE(t0.LockTable(me, ltXIRW, 1, 0, true));
  ASSERT_TRUE(t1.LockTable(me, ltXIRW, 1, 0, true));
  auto readT1 = b.Table(tables_[1], 2);
  ASSERT_TRUE(readT1.LockTable(reader, ltS, 1, 0, true));

  EXPECT_EQ(NativeErrorOf([&] { a.use->BeforeCommit(me); }), 20233);
  EXPECT_EQ(a.use->TableLockManager().SessionLocks(me).size(), 2u);
  ASSERT_TRUE(readT1.UnlockTable(reader, ltS, false));
  a.use->BeforeCommit(me);
  EXPECT_TRUE(a.use->EndTransaction(me));
  EXPECT_TRUE(a.use->TableLockManager().SessionLocks(me).empty());
  EXPECT_TRUE(readT1.LockTable(reader, ltX, 1, 0, true));
}

TEST_F(SharedUseTest, OutsideMultiUserModeEveryRequestSucceedsAndNoRecordIsLocked) {
  Database a(path_, false), watcher(path_, true);
  auto table = a.Table(tables_[0]);
  EXPECT_FALSE(table.MultiUser());
  EXPECT_TRUE(table.LockTable(0, ltX, 1, 0, true));
  EXPECT_TRUE(table.LockRecord(0, {1, 1}, 1, 0));
  EXPECT_FALSE(table.IsRecordLocked(0, {1, 1}));
  EXPECT_TRUE(table.UnlockRecord(0, {1, 1}));
  EXPECT_TRUE(table.UnlockTable(0, ltX, false));
  TKDXTableLocksFile locks(watcher.pm);
  locks.OpenFile(tables_[0]);
  EXPECT_FALSE(locks.ProbeFileLock());
  EXPECT_FALSE(locks.Handle().IsRegionLocked(0, 240));
}

// ltS and ltRW tell the page cache when cached pages of the table may be
// trusted without a look at the disk.
TEST_F(SharedUseTest, SharedAndWriteLocksReachThePageCache) {
  Database a(path_, true);
  const std::int32_t me = a.use->Connect(true).SessionID;
  auto table = a.Table(tables_[0], 42);
  auto& cache = a.pm.TablePagesCacheManager();
  std::int32_t state = 0;
  ASSERT_TRUE(table.LockTable(me, ltS, 1, 0, true));
  cache.BeginWorkWithTable(me, 42);
  cache.SetIsMostUpdatedLoaded(me, 42, 7);
  EXPECT_TRUE(cache.GetWorkTableState(me, state));
  EXPECT_EQ(state, 7);
  ASSERT_TRUE(table.LockTable(me, ltRW, 1, 0, true));
  ASSERT_TRUE(table.UnlockTable(me, ltS, false));
  EXPECT_TRUE(cache.GetWorkTableState(me, state));  // ltRW still vouches for it
  ASSERT_TRUE(table.UnlockTable(me, ltRW, false));
  EXPECT_FALSE(cache.GetWorkTableState(me, state));
  // A release of nothing does not count off a lock the cache relies on.
  ASSERT_TRUE(table.LockTable(me, ltS, 1, 0, true));
  cache.SetIsMostUpdatedLoaded(me, 42, 8);
  EXPECT_TRUE(table.UnlockTable(me, ltRW, true));
  EXPECT_TRUE(cache.GetWorkTableState(me, state));
  cache.EndWorkWithTable(me, 42);
}

// The database lock gives back exactly the levels the calling thread holds,
// and nothing when it holds none.
TEST(DatabaseLock, ReleaseAllGivesBackEveryLevelOfItsOwnerOnly) {
  TKDXDatabaseLock lock;
  auto otherThreadGetsIt = [&] {
    bool got = false;
    std::thread([&] {
      got = lock.try_lock();
      if (got) lock.unlock();
    }).join();
    return got;
  };
  lock.lock();
  lock.lock();
  lock.lock();
  EXPECT_EQ(lock.Depth(), 3);
  std::int32_t fromOther = -1;
  std::thread([&] { fromOther = lock.ReleaseAll(); }).join();
  EXPECT_EQ(fromOther, 0);
  EXPECT_FALSE(otherThreadGetsIt());
  {
    TKDXDatabaseLockRelease released(lock);
    EXPECT_FALSE(lock.HeldByThisThread());
    EXPECT_TRUE(otherThreadGetsIt());
  }
  EXPECT_EQ(lock.Depth(), 3);
  lock.unlock();
  lock.unlock();
  EXPECT_FALSE(otherThreadGetsIt());
  lock.unlock();
  EXPECT_EQ(lock.Depth(), 0);
  EXPECT_TRUE(otherThreadGetsIt());
}

// A commit waits for ltRW while another session of the same process holds
// ltS; that session's thread must get into the database between the
// commit's tries to let its lock go, or the commit runs out of tries.
TEST(CommitWait, AnotherThreadUsesTheDatabaseWhileACommitWaitsForTableLocks) {
  test::DiskFixture f;
  f.Create();
  f.Open();
  f.CreateLoans(false);
  f.Close();
  f.Session.FMultiUser = true;
  test::TestSession reader;
  reader.FMultiUser = true;
  TKDXDiskDatabaseData& db = f.Open();
  db.ConnectSession(reader);
  // The commit's first pause between two tries is the sign that it waits;
  // the database's own pause lets its lock go meanwhile. The tries are only
  // a guard: this thread lets the table go long before they run out.
  auto& locks = db.SharedUse().TableLockManager();
  locks.SetCommitLockRetry(100000, 2);
  std::atomic<bool> waiting{false};
  locks.SetPause([&waiting, databasePause = locks.Pause()](std::uint32_t delayMS) {
    waiting = true;
    databasePause(delayMS);
  });
  TKDXDiskTableData& t = f.Table();
  f.Cursor();
  const std::int32_t writer = f.Session.FSessionID, other = reader.FSessionID;
  ASSERT_TRUE(t.LockTable(other, ltS, 1, 0));

  db.StartTransaction(writer);
  ASSERT_TRUE(t.LockTable(writer, ltXIRW, 1, 0));
  test::LoanRecord r(t);
  r.SetName("WAITED");
  TKDXPageItemID id;
  t.InsertRecord(&f.Session, r.Bytes.data(), id);

  std::int32_t commitError = -1;
  std::thread committer([&] { commitError = NativeErrorOf([&] { db.Commit(writer, true); }); });
  while (!waiting) std::this_thread::yield();
  // Needs the database lock the waiting commit holds.
  EXPECT_EQ(db.GetTablesList(), std::vector<std::string>{"LOANS"});
  EXPECT_TRUE(t.UnlockTable(other, ltS, false));
  committer.join();
  EXPECT_EQ(commitError, 0);
  EXPECT_EQ(f.Cursor().GetRecordCount(), 1);
  db.DisconnectSession(reader);
  f.Close();
}

}  // namespace
}  // namespace kdx::locktest
