// The Env seam: the in-memory files must behave as the real ones do (the
// same cases run against both), and the fault-injecting Env must fail,
// tear and forget exactly what it is told to.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "OsTestSupport.h"
#include "platform/os/Env.h"
#include "platform/os/FaultEnv.h"
#include "platform/os/OsError.h"

namespace kavel::os {
namespace {

using testing::ErrorOf;

// The same double run as the replacement contract: false uses the real file system in a scratch
// folder, true uses a MemEnv addressed by the same paths, and every expectation below must hold
// for both.
class EnvContract : public ::testing::TestWithParam<bool> {
 protected:
  Env& env() { return GetParam() ? static_cast<Env&>(mem_) : Env::Posix(); }
  std::string Path(const std::string& name) { return dir_.File(name); }
  // CreateAlways with read-write access makes the file or empties an existing one, and it shares
  // the file with every later opener.
  std::unique_ptr<EnvFile> Create(const std::string& name) {
    return env().Open(Path(name), Access::ReadWrite, Share::DenyNone, Disposition::CreateAlways);
  }

  testing::ScratchDir dir_;
  MemEnv mem_;
};

TEST_P(EnvContract, OpenDispositionsAndAccess) {
  // OpenExisting on a missing name fails with ENOENT and creates nothing, as the next line checks.
  EXPECT_EQ(ErrorOf([&] { env().Open(Path("none"), Access::ReadOnly, Share::DenyNone, Disposition::OpenExisting); }),
            ENOENT);
  EXPECT_FALSE(env().FileExists(Path("none")));
  auto f = Create("a");
  EXPECT_TRUE(env().FileExists(Path("a")));
  EXPECT_TRUE(env().MayWrite(Path("a")));
  EXPECT_EQ(ErrorOf([&] { env().Open(Path("a"), Access::ReadWrite, Share::DenyNone, Disposition::CreateNew); }),
            EEXIST);
  f->WriteAt(0, "abc", 3);
  auto reader = env().Open(Path("a"), Access::ReadOnly, Share::DenyNone, Disposition::OpenExisting);
  // Two handles on one file report the same Identity.
  EXPECT_EQ(reader->Identity(), f->Identity());
  // A read-only handle refuses both writes and truncation with EBADF.
  EXPECT_EQ(ErrorOf([&] { reader->WriteAt(0, "x", 1); }), EBADF);
  EXPECT_EQ(ErrorOf([&] { reader->Truncate(0); }), EBADF);
  f->Close();
  // After Close the handle refuses even Size.
  EXPECT_EQ(ErrorOf([&] { f->Size(); }), EBADF);
  env().DeleteFile(Path("a"));
  EXPECT_FALSE(env().FileExists(Path("a")));
  // Deleting removes only the name: the reader that is still open keeps the 3 bytes written
  // through f.
  EXPECT_EQ(reader->Size(), 3) << "an open handle outlives the name";
  EXPECT_EQ(ErrorOf([&] { env().DeleteFile(Path("a")); }), ENOENT);
}

TEST_P(EnvContract, ReadsAreCompleteOrFail) {
  auto f = Create("r");
  // On an empty file this makes the size 8, with bytes 0 to 3 left as zeros.
  f->WriteAt(4, "wxyz", 4);  // grows over a zero-filled gap
  EXPECT_EQ(f->Size(), 8);
  char buf[8] = {};
  f->ReadAt(0, buf, 8);
  EXPECT_EQ(std::string(buf, 8), std::string("\0\0\0\0wxyz", 8));
  // ReadAt needs all 4 bytes from offset 6 but only 2 remain, so it fails with kShortRead.
  // ReadAtMost returns those 2 instead, and returns 0 when it starts past the end.
  EXPECT_EQ(ErrorOf([&] { f->ReadAt(6, buf, 4); }), kShortRead);
  EXPECT_EQ(f->ReadAtMost(6, buf, 4), 2u);
  EXPECT_EQ(f->ReadAtMost(9, buf, 4), 0u);
  f->Truncate(2);
  EXPECT_EQ(f->Size(), 2);
  // Growing the file again zero-fills it: byte 4 held 'w' before the truncation to 2 and reads 0
  // now.
  f->Truncate(5);
  EXPECT_EQ(f->ReadAtMost(0, buf, 8), 5u);
  EXPECT_EQ(buf[4], 0);
}

// Each row opens the file twice while the first handle is still open. The second open is granted
// only when each handle's share mode allows the other handle's access.
TEST_P(EnvContract, ShareModesAsWindowsDoes) {
  struct Row {
    Access firstAccess;
    Share firstShare;
    Access secondAccess;
    Share secondShare;
    bool granted;
  };
  // For example, in row five the second handle would deny writing, but the first already writes,
  // so the open is refused. Row six is granted because the first handle only reads.
  const Row rows[] = {
      {Access::ReadWrite, Share::Exclusive, Access::ReadOnly, Share::DenyNone, false},
      {Access::ReadOnly, Share::DenyNone, Access::ReadWrite, Share::Exclusive, false},
      {Access::ReadWrite, Share::DenyWrite, Access::ReadOnly, Share::DenyNone, true},
      {Access::ReadWrite, Share::DenyWrite, Access::ReadWrite, Share::DenyNone, false},
      {Access::ReadWrite, Share::DenyNone, Access::ReadOnly, Share::DenyWrite, false},
      {Access::ReadOnly, Share::DenyNone, Access::ReadOnly, Share::DenyWrite, true},
      {Access::ReadWrite, Share::DenyNone, Access::ReadWrite, Share::DenyNone, true},
  };
  // The file is created and closed first, so each row starts with no other handle open.
  Create("s")->Close();
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(i++);
    // first lives until the end of the iteration, so it is still open while the second open runs.
    // The second handle is not kept.
    auto first = env().Open(Path("s"), row.firstAccess, row.firstShare, Disposition::OpenExisting);
    const int error =
        ErrorOf([&] { env().Open(Path("s"), row.secondAccess, row.secondShare, Disposition::OpenExisting); });
    EXPECT_EQ(error, row.granted ? 0 : kSharingViolation);
  }
}

// Ranges are given as an offset and a length, so a holds bytes 10 to 14.
TEST_P(EnvContract, ByteLocksAreExclusivePerHandleAndNotReentrant) {
  auto a = Create("l");
  auto b = env().Open(Path("l"), Access::ReadWrite, Share::DenyNone, Disposition::OpenExisting);
  EXPECT_TRUE(a->Lock(10, 5));
  // Even the handle that holds the lock cannot lock an overlapping range again.
  EXPECT_FALSE(a->Lock(12, 1)) << "not re-entrant";
  // b's range 14 to 16 overlaps a's byte 14, while 15 to 17 on the next line starts past a's
  // range.
  EXPECT_FALSE(b->Lock(14, 3)) << "overlap held by another handle";
  EXPECT_TRUE(b->Lock(15, 3));
  // IsLocked reports a lock over the range whoever holds it, including the handle that asks. Range
  // 20 to 23 touches neither 10 to 14 nor 15 to 17.
  EXPECT_TRUE(b->IsLocked(10, 1));
  EXPECT_TRUE(a->IsLocked(10, 1)) << "a probe sees the handle's own lock";
  EXPECT_FALSE(a->IsLocked(20, 4));
  // Unlock needs the same handle and the exact range it locked, and a second unlock of that range
  // finds nothing.
  EXPECT_FALSE(b->Unlock(10, 5)) << "another handle's lock";
  EXPECT_FALSE(a->Unlock(10, 2)) << "part of a range";
  EXPECT_TRUE(a->Unlock(10, 5));
  EXPECT_FALSE(a->Unlock(10, 5));
  // A negative offset, a zero length and a range that reaches kReservedLockOffset are all rejected
  // with EINVAL.
  EXPECT_EQ(ErrorOf([&] { a->Lock(-1, 1); }), EINVAL);
  EXPECT_EQ(ErrorOf([&] { a->Lock(0, 0); }), EINVAL);
  EXPECT_EQ(ErrorOf([&] { a->Lock(kReservedLockOffset - 1, 2); }), EINVAL);
  b->Close();
  // Closing b released its range 15 to 17, so a can now take it.
  EXPECT_TRUE(a->Lock(15, 3)) << "closing releases the handle's locks";
}

TEST_P(EnvContract, RenamesReplaceAtomicallyAndFolderFlushesSucceed) {
  auto f = Create("from");
  f->WriteAt(0, "moved", 5);
  // This temporary handle writes "old target" so that the rename has something to replace.
  Create("to")->WriteAt(0, "old target", 10);
  env().RenameFile(Path("from"), Path("to"));
  EXPECT_FALSE(env().FileExists(Path("from")));
  auto reader = env().Open(Path("to"), Access::ReadOnly, Share::DenyNone, Disposition::OpenExisting);
  // After the rename, "to" names f's file, and the old target is gone whole, leaving 5 bytes.
  EXPECT_EQ(reader->Identity(), f->Identity()) << "the name follows the file";
  EXPECT_EQ(reader->Size(), 5) << "the old target is replaced whole";
  // Writing through f after the rename grows what reader sees to 6 bytes, so both handles are on
  // the same file.
  f->WriteAt(5, "!", 1);
  EXPECT_EQ(reader->Size(), 6) << "an open handle keeps working on the renamed file";
  // "from" no longer exists after the move.
  EXPECT_EQ(ErrorOf([&] { env().RenameFile(Path("from"), Path("again")); }), ENOENT);
  // ErrorOf yields 0 when nothing throws, so this expects the folder flush to succeed.
  EXPECT_EQ(ErrorOf([&] { env().SyncFolder(FolderOf(Path("to"))); }), 0);
  // This check runs only on the real file system.
  if (!GetParam()) {
    EXPECT_EQ(ErrorOf([&] { env().SyncFolder(Path("no-such-folder")); }), ENOENT) << "folders exist on disk";
  }
}

TEST_P(EnvContract, NamesWithoutReplacingLinksAndStatus) {
  auto f = Create("a");
  f->WriteAt(0, "abcd", 4);
  Create("b")->WriteAt(0, "b", 1);
  // RenameFileNoReplace refuses an existing destination with EEXIST and leaves the source where it
  // was.
  EXPECT_EQ(ErrorOf([&] { env().RenameFileNoReplace(Path("a"), Path("b")); }), EEXIST);
  EXPECT_TRUE(env().FileExists(Path("a"))) << "a refused rename changes nothing";
  // LinkFile also refuses an existing name. Given a free name, it adds a second name for the same
  // file.
  EXPECT_EQ(ErrorOf([&] { env().LinkFile(Path("a"), Path("b")); }), EEXIST);
  env().LinkFile(Path("a"), Path("second name"));
  // The rename moves the first name to "c", while "second name" still points at the file.
  env().RenameFileNoReplace(Path("a"), Path("c"));
  EXPECT_FALSE(env().FileExists(Path("a")));
  EXPECT_EQ(ErrorOf([&] { env().RenameFileNoReplace(Path("a"), Path("d")); }), ENOENT);

  const FileStatus status = env().Stat(Path("c"));
  EXPECT_EQ(status.identity, f->Identity());
  EXPECT_EQ(status.size, 4);
  EXPECT_EQ(env().Stat(Path("second name")).identity, f->Identity()) << "a link names the same file";
  // Permissions belong to the file, so setting them through "c" shows through the other link.
  env().SetPermissions(Path("c"), 0604);
  EXPECT_EQ(env().Stat(Path("second name")).permissions, 0604u);
  EXPECT_EQ(ErrorOf([&] { env().Stat(Path("none")); }), ENOENT);
  EXPECT_EQ(ErrorOf([&] { env().SetPermissions(Path("none"), 0600); }), ENOENT);
  // This only requires FreeSpace to report a positive figure.
  EXPECT_GT(env().FreeSpace(dir_.path()), 0);
}

TEST_P(EnvContract, TemporaryFilesHaveNoName) {
  // Path reports the folder followed by "/(temporary)", a name that does not exist in the folder.
  auto t = env().CreateTemporaryFile(dir_.path());
  EXPECT_EQ(t->Path(), dir_.path() + "/(temporary)");
  t->WriteAt(0, "spill", 5);
  char buf[5];
  t->ReadAt(0, buf, 5);
  EXPECT_EQ(std::string(buf, 5), "spill");
  EXPECT_FALSE(env().FileExists(t->Path()));
  auto other = env().CreateTemporaryFile(dir_.path());
  // Two temporary files are distinct files even though they report the same path.
  EXPECT_NE(other->Identity(), t->Identity());
  if (!GetParam()) {
    // Checked only on disk, where the folder can be listed.
    EXPECT_TRUE(dir_.Entries().empty()) << "nothing in the folder names them";
  }
}

// For example, a name with no slash yields ".", and a file in the root keeps "/".
TEST(FolderOf, TakesThePartBeforeTheLastSlash) {
  EXPECT_EQ(FolderOf("/db/file.kdx"), "/db");
  EXPECT_EQ(FolderOf("/file.kdx"), "/");
  EXPECT_EQ(FolderOf("file.kdx"), ".");
  EXPECT_EQ(FolderOf("a/b/c"), "a/b");
}

INSTANTIATE_TEST_SUITE_P(Envs, EnvContract, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Memory" : "Posix"; });

// SetReadOnly makes MayWrite false and makes a read-write open fail with EACCES, while a read-only
// open still works.
TEST(MemEnv, ReadOnlyFilesRefuseWriters) {
  MemEnv env;
  env.SetContents("/x", "data");
  env.SetReadOnly("/x", true);
  EXPECT_FALSE(env.MayWrite("/x"));
  EXPECT_EQ(ErrorOf([&] { env.Open("/x", Access::ReadWrite, Share::DenyNone, Disposition::OpenExisting); }), EACCES);
  EXPECT_EQ(env.Open("/x", Access::ReadOnly, Share::DenyNone, Disposition::OpenExisting)->Size(), 4);
}

// FaultEnv wraps mem_, so mem_ shows directly what an injected fault or a simulated power cut left
// behind.
class FaultEnvTest : public ::testing::Test {
 protected:
  std::unique_ptr<EnvFile> Open() {
    // OpenAlways on "/f": the first call creates the file and later calls reopen it.
    return env_.Open("/f", Access::ReadWrite, Share::DenyNone, Disposition::OpenAlways);
  }
  MemEnv mem_;
  FaultEnv env_{mem_};
};

TEST_F(FaultEnvTest, FailsTheNthOperationOfItsKindOnlyOnceOrFromThereOn) {
  auto f = Open();
  // Counting is per kind. The flush below does not advance the write count, so the second write is
  // the one that fails.
  env_.FailNth(FaultEnv::Op::Write, 2, ENOSPC);
  f->Flush();  // other kinds do not count
  f->WriteAt(0, "a", 1);
  EXPECT_FALSE(env_.Fired());
  EXPECT_EQ(ErrorOf([&] { f->WriteAt(1, "b", 1); }), ENOSPC);
  EXPECT_TRUE(env_.Fired());
  // The failed write left only "a". The retry on the next line succeeds because FailNth fails only
  // once.
  EXPECT_EQ(mem_.Contents("/f"), "a") << "a failed write changes nothing";
  f->WriteAt(1, "b", 1);

  // FailFrom fails every operation of the kind from the n-th on, until Disarm.
  env_.FailFrom(FaultEnv::Op::Truncate, 1, EIO);
  EXPECT_EQ(ErrorOf([&] { f->Truncate(0); }), EIO);
  EXPECT_EQ(ErrorOf([&] { f->Truncate(0); }), EIO) << "a full disk stays full";
  env_.Disarm();
  f->Truncate(1);
  EXPECT_EQ(mem_.Contents("/f"), "a");
  // The counts include failed attempts. The writes "a", the failed "b" and "b" again make 3. Two
  // failed truncations and one that landed also make 3.
  EXPECT_EQ(env_.Count(FaultEnv::Op::Write), 3);
  EXPECT_EQ(env_.Count(FaultEnv::Op::Truncate), 3);
}

TEST_F(FaultEnvTest, ATornWriteKeepsOnlyWhatPrecedesTheNextSectorEdge) {
  auto f = Open();
  const std::string block(2000, 'x');
  env_.TearNthWrite(1);
  // With 512-byte sectors, the next edge after offset 100 is 512, so 412 of the 2000 bytes land
  // before the write reports EIO.
  EXPECT_EQ(ErrorOf([&] { f->WriteAt(100, block.data(), block.size()); }), EIO);
  EXPECT_EQ(mem_.Contents("/f"), std::string(100, '\0') + std::string(412, 'x'));
  EXPECT_EQ(ErrorOf([&] { f->WriteAt(100, block.data(), block.size()); }), EIO) << "nor can a retry";
  env_.TearNthWrite(1);
  // 1024 is a sector edge and the 2 bytes end before the next edge, so they land whole even though
  // the write reports EIO.
  EXPECT_EQ(ErrorOf([&] { f->WriteAt(1024, "yz", 2); }), EIO);
  EXPECT_EQ(f->Size(), 1026) << "a write inside one sector lands whole";
}

TEST_F(FaultEnvTest, DropUnflushedReturnsEachFileToItsLastFlush) {
  mem_.SetContents("/f", "old");
  auto f = Open();
  f->WriteAt(0, "new", 3);
  f->Close();
  env_.DropUnflushed();
  // The file was never flushed after it was first opened here, so "new" is dropped and "old" comes
  // back.
  EXPECT_EQ(mem_.Contents("/f"), "old") << "never flushed: as first opened";
  f = Open();
  f->WriteAt(0, "one", 3);
  f->Flush();
  f->WriteAt(3, "two", 3);
  f->Close();
  env_.DropUnflushed();
  // Only the flushed "one" survives, since "two" was written after the last flush.
  EXPECT_EQ(mem_.Contents("/f"), "one");
}

// After a failed fsync Linux marks the pages it could not write clean: the
// data is lost and the next fsync succeeds, so a retry proves nothing.
TEST_F(FaultEnvTest, AFailedFlushLosesWhatItWasToMakeDurableAndTheNextOneSucceeds) {
  mem_.SetContents("/f", "durable");
  auto f = Open();
  f->WriteAt(0, "written", 7);
  f->WriteAt(7, "+grown", 6);
  env_.FailNth(FaultEnv::Op::Flush, 1, EIO);
  // The failed flush discards the unflushed writes at once. mem_ is back to "durable" with its 7
  // bytes, and "+grown" is lost too.
  EXPECT_EQ(ErrorOf([&] { f->Flush(); }), EIO);
  EXPECT_EQ(mem_.Contents("/f"), "durable");
  EXPECT_EQ(ErrorOf([&] { f->Flush(); }), 0) << "the next flush reports success over the loss";
  f->WriteAt(0, "kept", 4);
  f->Flush();
  f->Close();
  env_.DropUnflushed();
  // Putting "kept" over "durable" gives "keptble": the 4 flushed bytes replace the front and the
  // rest stays from the last durable state.
  EXPECT_EQ(mem_.Contents("/f"), "keptble");
}

// A file's flush makes its bytes durable, not its name: only a flush of the
// folder does. A power cut takes back every name change no folder flush
// covered, and keeps those one did.
TEST_F(FaultEnvTest, APowerCutDropsNameChangesNoFolderFlushCovered) {
  mem_.SetContents("/d/old", "old");
  mem_.SetContents("/d/gone", "gone");
  mem_.SetContents("/e/other", "other");
  // Flushing the created file's bytes does not make its new name durable.
  auto made = env_.Open("/d/made", Access::ReadWrite, Share::DenyNone, Disposition::CreateNew);
  made->WriteAt(0, "made", 4);
  made->Flush();
  made->Close();
  env_.DeleteFile("/d/gone");
  env_.RenameFile("/d/old", "/d/new");
  env_.DropUnflushed();
  // Four name changes are dropped: the creation, the deletion, and the rename counted twice, once
  // for the old name gone and once for the new name added.
  EXPECT_EQ(env_.NamesDropped(), 4);
  EXPECT_FALSE(mem_.FileExists("/d/made")) << "created, flushed, but its name never was";
  EXPECT_EQ(mem_.Contents("/d/gone"), "gone") << "deleted without a folder flush: back";
  EXPECT_EQ(mem_.Contents("/d/old"), "old") << "renamed without a folder flush: under its old name";
  EXPECT_FALSE(mem_.FileExists("/d/new"));

  made = env_.Open("/d/made", Access::ReadWrite, Share::DenyNone, Disposition::CreateNew);
  made->WriteAt(0, "made", 4);
  made->Flush();
  made->Close();
  env_.DeleteFile("/d/gone");
  env_.RenameFile("/d/old", "/d/new");
  // Flushing /e covers nothing in /d. Only the later flush of /d covers the three changes made
  // there.
  env_.SyncFolder("/e");
  EXPECT_EQ(env_.Count(FaultEnv::Op::SyncFolder), 1);
  env_.SyncFolder("/d");
  env_.RenameFile("/e/other", "/e/moved");  // after the folder flush of /e
  env_.DropUnflushed();
  // Only the /e rename, made after that folder's flush, is undone, and it counts again as two name
  // changes.
  EXPECT_EQ(env_.NamesDropped(), 2);
  EXPECT_EQ(mem_.Contents("/d/made"), "made");
  EXPECT_FALSE(mem_.FileExists("/d/gone"));
  EXPECT_EQ(mem_.Contents("/d/new"), "old");
  EXPECT_FALSE(mem_.FileExists("/d/old"));
  EXPECT_EQ(mem_.Contents("/e/other"), "other");
  EXPECT_FALSE(mem_.FileExists("/e/moved"));

  // A folder flush can itself be made to fail.
  env_.FailNth(FaultEnv::Op::SyncFolder, 1, EIO);
  EXPECT_EQ(ErrorOf([&] { env_.SyncFolder("/d"); }), EIO);
}

// A full disk refuses what needs room (growth, and gaps a size change left
// unwritten), not a write over bytes the file holds.
TEST_F(FaultEnvTest, AFullDiskFailsOnlyWritesThatNeedNewSpace) {
  // The file holds 1000 bytes. Truncating to 3000 leaves bytes 1000 to 2999 as a gap with nothing
  // behind them until a write lands.
  mem_.SetContents("/f", std::string(1000, 'a'));
  auto f = Open();
  f->Truncate(3000);  // a gap: holds no bytes yet
  f->WriteAt(2000, "held", 4);
  env_.FillDiskFrom(2);
  f->WriteAt(0, "first", 5);
  EXPECT_FALSE(env_.Fired());
  f->WriteAt(10, "over", 4);
  // Bytes 2000 to 2003 became held when they were written before the disk filled.
  f->WriteAt(2000, "HELD", 4);
  EXPECT_FALSE(env_.Fired()) << "writes over held bytes land";
  // The range 998 to 1001 spans two held bytes and two gap bytes. The whole write fails and
  // changes nothing, as the check at 998 shows.
  EXPECT_EQ(ErrorOf([&] { f->WriteAt(998, "span", 4); }), ENOSPC);
  EXPECT_TRUE(env_.Fired());
  // A write into the gap and a write that grows the file past 3000 both need new room.
  EXPECT_EQ(ErrorOf([&] { f->WriteAt(1500, "gap", 3); }), ENOSPC);
  EXPECT_EQ(ErrorOf([&] { f->WriteAt(3000, "end", 3); }), ENOSPC);
  EXPECT_EQ(mem_.Contents("/f").substr(0, 14), "firstaaaaaover");
  EXPECT_EQ(mem_.Contents("/f").substr(998, 4), std::string("aa\0\0", 4));
  env_.Disarm();
  f->WriteAt(1500, "gap", 3);
  // After Disarm the gap accepts writes again.
  EXPECT_EQ(mem_.Contents("/f").substr(1500, 3), "gap");
}

TEST_F(FaultEnvTest, ObserverSeesCompletedOperationsWithTheirBytes) {
  std::string seen;
  env_.SetObserver(
      [&](FaultEnv::Op op, const std::string& path, std::int64_t position, std::span<const std::uint8_t> bytes) {
        // The letters follow the Op values in order, as the expected string shows: Write W, Flush
        // F, Truncate T, SyncFolder Y, Create C, DeleteFile X, Rename R.
        static constexpr char kKinds[] = "WFTYCXR";
        seen += path + ":" + kKinds[static_cast<int>(op)] + std::to_string(position) + "=" +
                std::string(bytes.begin(), bytes.end()) + ";";
      });
  auto f = Open();
  f->WriteAt(2, "ab", 2);
  env_.FailNth(FaultEnv::Op::Write, 1, EIO);
  (void)ErrorOf([&] { f->WriteAt(0, "zz", 2); });
  f->Truncate(3);
  f->Flush();
  env_.SyncFolder("/");
  env_.RenameFile("/f", "/g");
  env_.DeleteFile("/g");
  // Opening "/f" shows up as a Create. The failed write is missing because only completed
  // operations reach the observer. The rename passes the new name as its bytes.
  EXPECT_EQ(seen, "/f:C0=;/f:W2=ab;/f:T3=;/f:F0=;/:Y0=;/f:R0=/g;/g:X0=;");
}

}  // namespace
}  // namespace kavel::os
