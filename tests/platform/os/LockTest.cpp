// Byte-range locks with Windows semantics. Several of these fail on plain
// POSIX (F_SETLK) locks: those are per process, so two handles of one process
// never conflict, and closing any descriptor of the file drops them all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "OsTestSupport.h"
#include "platform/os/File.h"
#include "platform/os/OsError.h"

namespace kavel::os {
namespace {

using testing::Helper;
using testing::kHelperNo;
using testing::kHelperYes;
using testing::RunHelper;
using testing::ScratchDir;

// Fixture giving each test its own scratch folder and a 4096-byte file; every handle is opened
// with Share::DenyNone, so share modes never refuse an open and only byte locks can conflict.
class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The File made here is released when SetUp returns, so no handle of the fixture holds the
    // file or any lock when a test starts.
    auto file = File::Open(path, Access::ReadWrite, Share::DenyNone, Disposition::CreateAlways);
    file->Extend(4096);
  }
  // Each call opens a new File, so two calls give two separate lock owners; the tests rely on this
  // to make two handles of one process conflict.
  std::unique_ptr<File> OpenShared(Access access = Access::ReadWrite) {
    return File::Open(path, access, Share::DenyNone);
  }
  // What another process finds when it tries to lock the range.
  int OtherProcessLocks(std::int64_t offset, std::int64_t length) {
    // Returns the helper's exit code: kHelperYes when it was granted the lock, kHelperNo when it
    // was refused.
    return RunHelper({"lock", path, std::to_string(offset), std::to_string(length)});
  }
  // Like OtherProcessLocks but only tests the range: kHelperYes when free, kHelperNo when locked.
  int OtherProcessProbes(std::int64_t offset, std::int64_t length) {
    return RunHelper({"probe", path, std::to_string(offset), std::to_string(length)});
  }

  // Declared before path because path's initializer calls dir.File, and members are built in
  // declaration order.
  ScratchDir dir;
  std::string path = dir.File("locks.kdx");
};

// True when a plain descriptor of the file (its own open file description)
// sees a conflicting OFD lock on the byte: the kernel's view, registry aside.
bool KernelSeesLock(const std::string& path, std::int64_t offset) {
  // A descriptor of its own, unrelated to any File, so F_OFD_GETLK reports locks held through
  // every other open file description.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  struct flock query {};
  // Asking about a write lock makes any lock on the byte, shared or exclusive, count as a
  // conflict.
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = offset;
  query.l_len = 1;
  EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &query), 0);
  ::close(fd);
  // F_OFD_GETLK sets l_type to F_UNLCK only when nothing conflicts; otherwise it describes the
  // conflicting lock.
  return query.l_type != F_UNLCK;
}

// After the unlock the roles swap: b takes the byte and a is refused, so locks belong to handles,
// not to the process.
TEST_F(LockTest, TwoHandlesOfOneProcessConflict) {
  auto a = OpenShared();
  auto b = OpenShared();
  ASSERT_TRUE(a->Lock(100, 1));
  EXPECT_FALSE(b->Lock(100, 1));
  EXPECT_TRUE(b->IsLocked(100, 1));
  EXPECT_FALSE(b->IsLocked(101, 1));
  ASSERT_TRUE(a->Unlock(100, 1));
  EXPECT_FALSE(b->IsLocked(100, 1));
  EXPECT_TRUE(b->Lock(100, 1));
  EXPECT_FALSE(a->Lock(100, 1));
}

TEST_F(LockTest, LocksAreNotReentrant) {
  auto a = OpenShared();
  ASSERT_TRUE(a->Lock(7, 1));
  EXPECT_FALSE(a->Lock(7, 1)) << "Windows refuses a second lock by the same handle";
  EXPECT_TRUE(a->IsLocked(7, 1)) << "a probe by the holder finds the byte locked";
  ASSERT_TRUE(a->Unlock(7, 1));
  EXPECT_FALSE(a->Unlock(7, 1)) << "one lock, one unlock";
}

// Unlock succeeds only for exactly the range one Lock call took through the same handle.
TEST_F(LockTest, UnlockingAByteNotHeldFails) {
  auto a = OpenShared();
  auto b = OpenShared();
  EXPECT_FALSE(a->Unlock(5, 1)) << "nothing held";
  ASSERT_TRUE(a->Lock(10, 4));
  EXPECT_FALSE(b->Unlock(10, 4)) << "held by another handle";
  EXPECT_FALSE(a->Unlock(10, 1)) << "part of a held range";
  EXPECT_FALSE(a->Unlock(10, 8)) << "more than the held range";
  EXPECT_FALSE(a->Unlock(11, 3)) << "a different start";
  EXPECT_TRUE(b->IsLocked(10, 4)) << "failed unlocks changed nothing";
  // Byte 13 is the last of the range 10..13 (10 + 4 - 1), so the kernel still holds the whole
  // range.
  EXPECT_TRUE(KernelSeesLock(path, 13));
  EXPECT_TRUE(a->Unlock(10, 4));
  EXPECT_FALSE(KernelSeesLock(path, 13));
}

TEST_F(LockTest, OverlappingRangesConflictAdjacentOnesDoNot) {
  auto a = OpenShared();
  auto b = OpenShared();
  ASSERT_TRUE(a->Lock(10, 10));  // bytes 10..19
  // Byte 19 is the last held byte, and the range (0, 11) covers 0..10, so both overlap.
  EXPECT_FALSE(b->Lock(19, 1));
  EXPECT_FALSE(b->Lock(0, 11));
  EXPECT_FALSE(b->Lock(12, 2));
  EXPECT_FALSE(a->Lock(15, 10)) << "a handle's own ranges conflict too";
  // Bytes 20 and 9 only touch the ends of 10..19, so they are granted.
  EXPECT_TRUE(b->Lock(20, 1));
  EXPECT_TRUE(b->Lock(9, 1));
  // The holder's own probe reports the range as locked; (21, 100) covers 21..120 and misses both
  // a's 10..19 and b's bytes 9 and 20.
  EXPECT_TRUE(a->IsLocked(0, 100));
  EXPECT_FALSE(a->IsLocked(21, 100));
}

TEST_F(LockTest, SingleBytesOfOneHandleLockAndUnlockSeparately) {
  // The active-sessions file in single-user mode: every byte locked one by one.
  auto a = OpenShared();
  // Thirty-two separate locks; each one must later be freed by its own one-byte Unlock.
  for (int byte = 0; byte < 32; ++byte) ASSERT_TRUE(a->Lock(byte, 1));
  auto b = OpenShared();
  EXPECT_TRUE(b->IsLocked(0, 32));
  for (int byte = 0; byte < 32; ++byte) ASSERT_TRUE(a->Unlock(byte, 1));
  EXPECT_FALSE(b->IsLocked(0, 32));
}

TEST_F(LockTest, ClosingAHandleReleasesItsLocksOnly) {
  auto a = OpenShared();
  auto b = OpenShared();
  ASSERT_TRUE(a->Lock(1, 1));
  ASSERT_TRUE(b->Lock(2, 1));
  // Only a's byte 1 is freed; b's byte 2 stays held until b itself goes.
  a->Close();
  auto c = OpenShared();
  EXPECT_TRUE(c->Lock(1, 1));
  EXPECT_FALSE(c->Lock(2, 1));
  b.reset();  // the destructor releases too
  EXPECT_TRUE(c->Lock(2, 1));
}

TEST_F(LockTest, LockSurvivesClosingAnotherDescriptorOfTheFile) {
  auto a = OpenShared();
  ASSERT_TRUE(a->Lock(42, 1));
  // Plain POSIX locks would all vanish here.
  OpenShared()->Close();
  const int plain = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  ::close(plain);

  EXPECT_TRUE(KernelSeesLock(path, 42));
  EXPECT_EQ(OtherProcessProbes(42, 1), kHelperNo);
  EXPECT_EQ(OtherProcessLocks(42, 1), kHelperNo);
}

TEST_F(LockTest, ASecondProcessIsRefusedUntilTheByteIsReleased) {
  auto a = OpenShared();
  ASSERT_TRUE(a->Lock(300, 1));
  EXPECT_EQ(OtherProcessLocks(300, 1), kHelperNo);
  EXPECT_EQ(OtherProcessProbes(300, 1), kHelperNo);
  EXPECT_EQ(OtherProcessLocks(301, 1), kHelperYes);
  ASSERT_TRUE(a->Unlock(300, 1));
  EXPECT_EQ(OtherProcessProbes(300, 1), kHelperYes);
  EXPECT_EQ(OtherProcessLocks(300, 1), kHelperYes);
}

TEST_F(LockTest, ALockHeldByAnotherProcessRefusesUsUntilItLetsGo) {
  // The holder prints "held" once it has the byte and keeps it until Finish closes its input.
  Helper holder({"hold", path, "8", "1"});
  ASSERT_EQ(holder.ReadLine(), "held");
  auto a = OpenShared();
  EXPECT_TRUE(a->IsLocked(8, 1));
  EXPECT_FALSE(a->Lock(8, 1));
  EXPECT_FALSE(a->Unlock(8, 1)) << "another process's lock cannot be released here";
  // Closing its input makes the holder let go and exit with 0.
  ASSERT_EQ(holder.Finish(), 0);
  EXPECT_FALSE(a->IsLocked(8, 1));
  EXPECT_TRUE(a->Lock(8, 1));
}

TEST_F(LockTest, AProbeNeverLetsGoOfOurOwnLock) {
  // A probe made of lock-then-unlock on the holder's own description would
  // merge with the lock and then release it.
  auto a = OpenShared();
  ASSERT_TRUE(a->Lock(50, 1));
  // Repeated probes by the holder itself must each leave the lock in place.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(a->IsLocked(50, 1));
  EXPECT_TRUE(OpenShared()->IsLocked(50, 1));
  EXPECT_EQ(OtherProcessLocks(50, 1), kHelperNo);
}

TEST_F(LockTest, ReadOnlyHandlesLockExclusivelyAcrossProcesses) {
  auto reader = OpenShared(Access::ReadOnly);
  ASSERT_TRUE(reader->Lock(60, 1));
  // The extra "ro" argument gives the helper a read-only handle too; the byte is refused even to a
  // reader.
  EXPECT_EQ(RunHelper({"lock", path, "60", "1", "ro"}), kHelperNo);
  EXPECT_EQ(OtherProcessLocks(60, 1), kHelperNo);
  ASSERT_TRUE(reader->Unlock(60, 1));
  EXPECT_EQ(RunHelper({"lock", path, "60", "1", "ro"}), kHelperYes);
}

// Makes a file unwritable even for root (the immutable attribute) or, for
// other users, by its permissions; undone on destruction.
class Unwritable {
 public:
  // A non-root user is stopped by mode 0444; root ignores permission bits, so the file is made
  // immutable instead, and ok_ records whether either step worked.
  explicit Unwritable(const std::string& path) : path_(path) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(path.c_str(), 0444) == 0;
      return;
    }
    immutable_ = SetImmutable(true);
    ok_ = immutable_;
  }
  // Only the immutable flag is undone here; the chmod is left in place.
  ~Unwritable() {
    if (immutable_) SetImmutable(false);
  }
  bool ok() const { return ok_; }

 private:
  // Reads the current attribute flags and writes them back with only the immutable bit changed, so
  // no other flag is lost; returns false if the open or either ioctl fails.
  bool SetImmutable(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }
  std::string path_;
  bool ok_ = false;
  bool immutable_ = false;
};

TEST_F(LockTest, AFileWeMayNotWriteStillLocksWithinTheProcessAndShowsToProbes) {
  Unwritable unwritable(path);
  // Skipped where neither method works, for example on a filesystem without attribute flags.
  if (!unwritable.ok()) GTEST_SKIP() << "cannot make the file unwritable here";
  // The read-write open is refused, so the locks below come from read-only handles only.
  EXPECT_THROW(OpenShared(Access::ReadWrite), OsError);
  auto a = OpenShared(Access::ReadOnly);
  auto b = OpenShared(Access::ReadOnly);
  ASSERT_TRUE(a->Lock(70, 1));
  EXPECT_FALSE(b->Lock(70, 1));
  EXPECT_TRUE(b->IsLocked(70, 1));
  EXPECT_EQ(RunHelper({"probe", path, "70", "1", "ro"}), kHelperNo) << "other processes' probes see the shared lock";
  EXPECT_TRUE(a->Unlock(70, 1));
  EXPECT_EQ(RunHelper({"probe", path, "70", "1", "ro"}), kHelperYes);
}

TEST_F(LockTest, LocksMayLieBeyondTheEndOfTheFile) {
  auto a = OpenShared();
  // Offset 2^40 (1099511627776) lies far beyond the 4096-byte file, and taking the lock must not
  // change its size.
  EXPECT_TRUE(a->Lock(std::int64_t{1} << 40, 1));
  EXPECT_EQ(a->Size(), 4096);
}

TEST_F(LockTest, InvalidRangesAreErrors) {
  auto a = OpenShared();
  // Zero length, negative length, negative offset, a range starting at kReservedLockOffset, and
  // one ending on it (kReservedLockOffset - 1 plus 2 bytes reaches it).
  for (auto [offset, length] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, 0}, {0, -1}, {-1, 1}, {kReservedLockOffset, 1}, {kReservedLockOffset - 1, 2}}) {
    try {
      a->Lock(offset, length);
      // ADD_FAILURE rather than FAIL, so the loop goes on to check the remaining ranges.
      ADD_FAILURE() << "Lock(" << offset << ", " << length << ") did not throw";
    } catch (const OsError& error) {
      EXPECT_EQ(error.code(), EINVAL);
    }
    EXPECT_THROW(a->Unlock(offset, length), OsError);
    EXPECT_THROW(a->IsLocked(offset, length), OsError);
  }
  // The last byte before kReservedLockOffset is still lockable.
  EXPECT_TRUE(a->Lock(kReservedLockOffset - 1, 1));
}

TEST_F(LockTest, LocksOfDifferentFilesAreIndependent) {
  const std::string other = dir.File("other.kdx");
  // The returned handle is dropped at once; the call only creates the second file.
  File::Open(other, Access::ReadWrite, Share::DenyNone, Disposition::CreateAlways);
  auto a = OpenShared();
  auto b = File::Open(other, Access::ReadWrite, Share::DenyNone);
  ASSERT_TRUE(a->Lock(0, 1));
  EXPECT_TRUE(b->Lock(0, 1));
}

TEST_F(LockTest, LocksFollowTheFileAcrossNames) {
  // A hard link gives a second name for the same inode, and locks taken under one name conflict
  // under the other.
  ASSERT_EQ(::link(path.c_str(), dir.File("alias.kdx").c_str()), 0);
  auto a = OpenShared();
  auto b = File::Open(dir.File("alias.kdx"), Access::ReadWrite, Share::DenyNone);
  ASSERT_TRUE(a->Lock(3, 1));
  EXPECT_FALSE(b->Lock(3, 1));
}

TEST_F(LockTest, ThreadsWithTheirOwnHandlesNeverShareAByte) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  // holders counts threads between a granted Lock and its Unlock; any value other than 1 right
  // after the increment means two threads held byte 0 at once.
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> grants{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      auto file = OpenShared();
      for (int round = 0; round < kRounds; ++round) {
        // A refused lock just costs the thread that round.
        if (!file->Lock(0, 1)) continue;
        ++grants;
        if (++holders != 1) ++overlaps;
        --holders;
        // A failed unlock of a lock this handle was just granted also counts as an error.
        if (!file->Unlock(0, 1)) ++overlaps;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  // At least one grant must happen, or the test would prove nothing.
  EXPECT_GT(grants.load(), 0);
  // All threads released their locks, and their handles are gone, so byte 0 is free.
  EXPECT_FALSE(OpenShared()->IsLocked(0, 1));
}

}  // namespace
}  // namespace kavel::os
