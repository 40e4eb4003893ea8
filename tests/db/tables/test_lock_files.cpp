// The sessions file and the table locks file between handles of one file,
// each standing for a process.
#include <gtest/gtest.h>

#include <cerrno>

#include "LockTestSupport.h"
#include "platform/os/ForwardingEnv.h"
#include "platform/os/ForwardingFile.h"
#include "platform/os/OsError.h"
#include "db/core/KDXBytes.h"
#include "db/core/KDXExcept.h"

namespace kdx::locktest {
namespace {

class LockFilesTest : public LockDatabaseTest {
 protected:
  void SetUp() override {
    LockDatabaseTest::SetUp();
    locksPage_ = tables_.front();
  }
  std::int32_t locksPage_ = -1;
};

TEST_F(LockFilesTest, TwentyFirstConnectionIsRefusedAndTheLowestFreeSlotIsReused) {
  Peer a(path_, {}), b(path_, {});
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(a.sessions.MultiUserConnect());
  for (int i = 0; i < 10; ++i) ids.push_back(b.sessions.MultiUserConnect());
  for (std::int32_t i = 0; i < 20; ++i) EXPECT_EQ(ids[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(NativeErrorOf([&] { a.sessions.MultiUserConnect(); }), 20094);
  EXPECT_EQ(b.sessions.GetDBFileConnectionsCount(), 20);

  b.sessions.MultiUserDisconnect(13);
  a.sessions.MultiUserDisconnect(4);
  EXPECT_EQ(b.sessions.MultiUserConnect(), 4);
  EXPECT_EQ(a.sessions.MultiUserConnect(), 13);
  // Another handle's slot cannot be given back by this one.
  EXPECT_EQ(NativeErrorOf([&] { a.sessions.MultiUserDisconnect(4); }), 20095);
}

TEST_F(LockFilesTest, SingleUserHolderAgainstOtherConnections) {
  Peer single(path_, {}, false), multi(path_, {}), second(path_, {}, false);
  ASSERT_TRUE(single.sessions.SingleUserConnect());
  EXPECT_EQ(single.sessions.GetDBFileConnectionsCount(), 20);
  EXPECT_EQ(multi.sessions.GetDBFileConnectionsCount(), 20);
  EXPECT_TRUE(multi.sessions.ProbeSingleUserHolder());
  EXPECT_EQ(NativeErrorOf([&] { multi.sessions.MultiUserConnect(); }), 20094);
  // A second single user becomes read-only: false, and nothing of it held.
  EXPECT_FALSE(second.sessions.SingleUserConnect());
  single.sessions.SingleUserDisconnect();
  EXPECT_EQ(multi.sessions.GetDBFileConnectionsCount(), 0);

  // Any slot in use keeps a single user out.
  EXPECT_EQ(multi.sessions.MultiUserConnect(), 0);
  EXPECT_FALSE(single.sessions.SingleUserConnect());
  EXPECT_EQ(multi.sessions.GetDBFileConnectionsCount(), 1);
  EXPECT_FALSE(single.sessions.ProbeSingleUserHolder());
}

TEST_F(LockFilesTest, MultiUserConnectOutsideMultiUserModeTakesNoSlot) {
  Peer single(path_, {}, false), multi(path_, {});
  EXPECT_EQ(single.sessions.MultiUserConnect(), 0);
  EXPECT_EQ(multi.sessions.GetDBFileConnectionsCount(), 0);
}

TEST_F(LockFilesTest, TheSessionsFileLockNotObtainedIsAnErrorAndLeavesNothingHeld) {
  Peer a(path_, {}), b(path_, {});
  ASSERT_TRUE(a.sessions.Handle().LockFile());
  EXPECT_EQ(NativeErrorOf([&] { b.sessions.MultiUserConnect(); }), 20952);
  EXPECT_EQ(NativeErrorOf([&] { b.sessions.SingleUserConnect(); }), 20952);
  ASSERT_TRUE(a.sessions.Handle().UnlockFile());
  EXPECT_EQ(a.sessions.GetDBFileConnectionsCount(), 0);
  EXPECT_FALSE(a.sessions.Handle().IsRegionLocked(0, 20));
}

// Garbled sizes and header bytes of either file, written straight into the
// file header: [0] its own size, [1,5) the file's size, [9] compression.
struct GarbledSize {
  const char* name;
  bool sessionsFile;
  std::int32_t size;
  std::int32_t expectedError;
  std::uint16_t at = 1;     // where in the file header
  std::int32_t width = 4;   // bytes of `size` written there
};
void PrintTo(const GarbledSize& c, std::ostream* os) { *os << c.name; }

class GarbledLockFileTest : public LockFilesTest, public ::testing::WithParamInterface<GarbledSize> {};

TEST_P(GarbledLockFileTest, IsRefusedBeforeAnyLockIsTaken) {
  const GarbledSize& c = GetParam();
  {
    TKDXDiskPageManager pm;
    bool multiUser = false, repair = false, readOnly = false;
    pm.OpenDatabase(path_, TKDXPassword{}, multiUser, false, repair, readOnly);
    const std::int32_t start = c.sessionsFile ? SessionsFileStart(pm) : locksPage_;
    std::uint8_t size[4];
    StoreI32(size, c.size);
    pm.WritePageRegion(size, start, static_cast<std::uint16_t>(KDXPageHeaderSize + c.at),
                       static_cast<std::uint16_t>(c.width));
    pm.CloseDatabase();
  }
  TKDXDiskPageManager pm;
  bool multiUser = true, repair = false, readOnly = false;
  pm.OpenDatabase(path_, TKDXPassword{}, multiUser, false, repair, readOnly);
  if (c.sessionsFile) {
    TKDXActiveSessionsFile sessions(pm);
    EXPECT_EQ(NativeErrorOf([&] { sessions.OpenFile(SessionsFileStart(pm)); }), c.expectedError);
    EXPECT_FALSE(sessions.IsOpened());
    // Nothing can be connected through the refused file.
    EXPECT_NE(NativeErrorOf([&] { sessions.SingleUserConnect(); }), 0);
  } else {
    TKDXTableLocksFile locks(pm);
    EXPECT_EQ(NativeErrorOf([&] { locks.OpenFile(locksPage_); }), c.expectedError);
    EXPECT_FALSE(locks.IsOpened());
    EXPECT_EQ(NativeErrorOf([&] { locks.LockTable(0, ltS); }), 10489);
  }
  pm.CloseDatabase();
}

INSTANTIATE_TEST_SUITE_P(Sizes, GarbledLockFileTest,
                         ::testing::Values(GarbledSize{"EmptySessions", true, 0, 20950},
                                           GarbledSize{"NegativeSessions", true, -5, kdxErrCorruptPage},
                                           GarbledSize{"HugeSessions", true, 2'000'000'000, kdxErrCorruptPage},
                                           GarbledSize{"EmptyLocks", false, 0, 20951},
                                           GarbledSize{"NotTwelveTimes", false, 239, 20951},
                                           GarbledSize{"HugeLocks", false, 12 * 1'000'001, kdxErrCorruptPage},
                                           GarbledSize{"SessionsHeaderOf9Bytes", true, 9, kdxErrCorruptPage, 0, 1},
                                           GarbledSize{"LocksHeaderOf0Bytes", false, 0, kdxErrCorruptPage, 0, 1},
                                           GarbledSize{"CompressedSessions", true, 1, kdxErrCorruptPage, 9, 1},
                                           GarbledSize{"CompressedLocks", false, 3, kdxErrCorruptPage, 9, 1}),
                         [](const ::testing::TestParamInfo<GarbledSize>& p) { return std::string(p.param.name); });

TEST_F(LockFilesTest, TableLockBytesFollowTheLayout) {
  Peer a(path_, {locksPage_}), b(path_, {locksPage_});
  ASSERT_EQ(a.Table().GetMaxSessionCount(), 20);
  ASSERT_TRUE(a.Table().LockTable(3, ltS));
  // Byte ltS x N + 3, and nothing else.
  EXPECT_TRUE(b.Table().Handle().IsByteLocked(1 * 20 + 3));
  EXPECT_FALSE(b.Table().Handle().IsRegionLocked(0, 20));
  EXPECT_FALSE(b.Table().Handle().IsRegionLocked(24, 240 - 24));
  EXPECT_TRUE(b.Table().IsTableLockedByAnyOtherSession(5, ltS));
  EXPECT_FALSE(b.Table().IsTableLockedByAnyOtherSession(3, ltS));
  EXPECT_FALSE(b.Table().LockTable(3, ltS));  // held by the other handle
  EXPECT_FALSE(a.Table().LockTable(3, ltS));  // not re-entrant
  EXPECT_FALSE(a.Table().LockTable(3, ltX));  // ltX has no byte
  EXPECT_EQ(NativeErrorOf([&] { a.Table().LockTable(20, ltS); }), 20200);
  EXPECT_EQ(NativeErrorOf([&] { a.Table().LockTable(-1, ltS); }), 20200);
  EXPECT_FALSE(b.Table().UnlockTable(3, ltS));
  EXPECT_TRUE(a.Table().UnlockTable(3, ltS));
  EXPECT_FALSE(b.Table().IsTableLockedByAnyOtherSession(5, ltS));
}

TEST_F(LockFilesTest, RecordSlotIsWrittenWithTheLockAndSeenByOthers) {
  Peer a(path_, {locksPage_}), b(path_, {locksPage_});
  const TKDXPageItemID r1{17, 4}, r2{17, 5};
  ASSERT_TRUE(a.Table().LockRecord(2, r1));
  EXPECT_TRUE(b.Table().Handle().IsByteLocked(5 * 20 + 2));
  EXPECT_EQ(b.Table().ReadRecordSlot(2), r1);
  EXPECT_TRUE(b.Table().IsRecordLockedByAnyOtherSession(7, r1));
  EXPECT_FALSE(b.Table().IsRecordLockedByAnyOtherSession(7, r2));
  EXPECT_FALSE(b.Table().IsRecordLockedByAnyOtherSession(2, r1));
  ASSERT_TRUE(b.Table().LockRecord(7, r2));
  EXPECT_TRUE(a.Table().IsRecordLockedByAnyOtherSession(2, r2));
  ASSERT_TRUE(a.Table().UnlockRecord(2, r1));
  // The slot keeps its last record, but a free byte means no lock.
  EXPECT_EQ(b.Table().ReadRecordSlot(2), r1);
  EXPECT_FALSE(b.Table().IsRecordLockedByAnyOtherSession(7, r1));
}

// Lock calls that fail for a reason other than "held" (a file system
// without byte locks answers ENOLCK).
class NoLocksEnv : public kavel::os::ForwardingEnv {
 public:
  NoLocksEnv() : ForwardingEnv(kavel::os::Env::Posix()) {}
  std::unique_ptr<kavel::os::EnvFile> Open(const std::string& path, kavel::os::Access access, kavel::os::Share share,
                                           kavel::os::Disposition disposition) override {
    return std::make_unique<File>(target().Open(path, access, share, disposition), this);
  }
  // Lock calls from now on: the first `grant` succeed, then they fail.
  void FailLocksAfter(int grant) {
    armed = true;
    left = grant;
  }

 private:
  class File : public kavel::os::ForwardingFile<kavel::os::EnvFile> {
   public:
    File(std::unique_ptr<kavel::os::EnvFile> target, NoLocksEnv* env) : ForwardingFile(std::move(target)), env_(env) {}
    bool Lock(std::int64_t offset, std::int64_t length) override {
      if (env_->armed && env_->left-- <= 0) throw kavel::os::OsError(ENOLCK, "lock", Path());
      return ForwardingFile::Lock(offset, length);
    }

   private:
    NoLocksEnv* env_;
  };
  bool armed = false;
  int left = 0;
};

TEST_F(LockFilesTest, ByteLocksThatFailAreErrorsAndAConnectGivesBackWhatItTook) {
  NoLocksEnv env;
  Peer broken(path_, {locksPage_}, true, &env), watcher(path_, {locksPage_});
  // The sessions file's own lock, then 5 slots, then failure: the single
  // user connect stops part way and gives back every slot it had.
  env.FailLocksAfter(6);
  EXPECT_EQ(NativeErrorOf([&] { broken.sessions.SingleUserConnect(); }), 20953);
  EXPECT_EQ(watcher.sessions.GetDBFileConnectionsCount(), 0);
  EXPECT_FALSE(watcher.sessions.Handle().IsRegionLocked(0, 20));

  env.FailLocksAfter(0);
  EXPECT_EQ(NativeErrorOf([&] { broken.sessions.MultiUserConnect(); }), 20953);
  // A table lock that fails is an error, never a grant.
  EXPECT_EQ(NativeErrorOf([&] { broken.Table().LockTable(1, ltS); }), kdxErrLockFailure);
  EXPECT_EQ(NativeErrorOf([&] { broken.manager->LockTable(1, ltS, broken.Table(), 2, 1, false, true); }),
            kdxErrLockFailure);
  EXPECT_TRUE(broken.manager->SessionLocks(1).empty());
  EXPECT_FALSE(watcher.Table().Handle().IsRegionLocked(0, 240));
}

}  // namespace
}  // namespace kdx::locktest
