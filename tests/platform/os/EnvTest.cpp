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

int ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const OsError& e) {
    return e.code();
  }
  return 0;
}

class EnvContract : public ::testing::TestWithParam<bool> {
 protected:
  Env& env() { return GetParam() ? static_cast<Env&>(mem_) : Env::Posix(); }
  std::string Path(const std::string& name) { return dir_.File(name); }
  std::unique_ptr<EnvFile> Create(const std::string& name) {
    return env().Open(Path(name), Access::ReadWrite, Share::DenyNone, Disposition::CreateAlways);
  }

  testing::ScratchDir dir_;
  MemEnv mem_;
};

TEST_P(EnvContract, OpenDispositionsAndAccess) {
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
  EXPECT_EQ(reader->Identity(), f->Identity());
  EXPECT_EQ(ErrorOf([&] { reader->WriteAt(0, "x", 1); }), EBADF);
  EXPECT_EQ(ErrorOf([&] { reader->Truncate(0); }), EBADF);
  f->Close();
  EXPECT_EQ(ErrorOf([&] { f->Size(); }), EBADF);
  env().DeleteFile(Path("a"));
  EXPECT_FALSE(env().FileExists(Path("a")));
  EXPECT_EQ(reader->Size(), 3) << "an open handle outlives the name";
  EXPECT_EQ(ErrorOf([&] { env().DeleteFile(Path("a")); }), ENOENT);
}

TEST_P(EnvContract, ReadsAreCompleteOrFail) {
  auto f = Create("r");
  f->WriteAt(4, "wxyz", 4);  // grows over a zero-filled gap
  EXPECT_EQ(f->Size(), 8);
  char buf[8] = {};
  f->ReadAt(0, buf, 8);
  EXPECT_EQ(std::string(buf, 8), std::string("\0\0\0\0wxyz", 8));
  EXPECT_EQ(ErrorOf([&] { f->ReadAt(6, buf, 4); }), kShortRead);
  EXPECT_EQ(f->ReadAtMost(6, buf, 4), 2u);
  EXPECT_EQ(f->ReadAtMost(9, buf, 4), 0u);
  f->Truncate(2);
  EXPECT_EQ(f->Size(), 2);
  f->Truncate(5);
  EXPECT_EQ(f->ReadAtMost(0, buf, 8), 5u);
  EXPECT_EQ(buf[4], 0);
}

TEST_P(EnvContract, ShareModesAsWindowsDoes) {
  struct Row {
    Access firstAccess;
    Share firstShare;
    Access secondAccess;
    Share secondShare;
    bool granted;
  };
  const Row rows[] = {
      {Access::ReadWrite, Share::Exclusive, Access::ReadOnly, Share::DenyNone, false},
      {Access::ReadOnly, Share::DenyNone, Access::ReadWrite, Share::Exclusive, false},
      {Access::ReadWrite, Share::DenyWrite, Access::ReadOnly, Share::DenyNone, true},
      {Access::ReadWrite, Share::DenyWrite, Access::ReadWrite, Share::DenyNone, false},
      {Access::ReadWrite, Share::DenyNone, Access::ReadOnly, Share::DenyWrite, false},
      {Access::ReadOnly, Share::DenyNone, Access::ReadOnly, Share::DenyWrite, true},
      {Access::ReadWrite, Share::DenyNone, Access::ReadWrite, Share::DenyNone, true},
  };
  Create("s")->Close();
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(i++);
    auto first = env().Open(Path("s"), row.firstAccess, row.firstShare, Disposition::OpenExisting);
    const int error =
        ErrorOf([&] { env().Open(Path("s"), row.secondAccess, row.secondShare, Disposition::OpenExisting); });
    EXPECT_EQ(error, row.granted ? 0 : kSharingViolation);
  }
}

TEST_P(EnvContract, ByteLocksAreExclusivePerHandleAndNotReentrant) {
  auto a = Create("l");
  auto b = env().Open(Path("l"), Access::ReadWrite, Share::DenyNone, Disposition::OpenExisting);
  EXPECT_TRUE(a->Lock(10, 5));
  EXPECT_FALSE(a->Lock(12, 1)) << "not re-entrant";
  EXPECT_FALSE(b->Lock(14, 3)) << "overlap held by another handle";
  EXPECT_TRUE(b->Lock(15, 3));
  EXPECT_TRUE(b->IsLocked(10, 1));
  EXPECT_TRUE(a->IsLocked(10, 1)) << "a probe sees the handle's own lock";
  EXPECT_FALSE(a->IsLocked(20, 4));
  EXPECT_FALSE(b->Unlock(10, 5)) << "another handle's lock";
  EXPECT_FALSE(a->Unlock(10, 2)) << "part of a range";
  EXPECT_TRUE(a->Unlock(10, 5));
  EXPECT_FALSE(a->Unlock(10, 5));
  EXPECT_EQ(ErrorOf([&] { a->Lock(-1, 1); }), EINVAL);
  EXPECT_EQ(ErrorOf([&] { a->Lock(0, 0); }), EINVAL);
  EXPECT_EQ(ErrorOf([&] { a->Lock(kReservedLockOffset - 1, 2); }), EINVAL);
  b->Close();
  EXPECT_TRUE(a->Lock(15, 3)) << "closing releases the handle's locks";
}

INSTANTIATE_TEST_SUITE_P(Envs, EnvContract, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Memory" : "Posix"; });

TEST(MemEnv, ReadOnlyFilesRefuseWriters) {
  MemEnv env;
  env.SetContents("/x", "data");
  env.SetReadOnly("/x", true);
  EXPECT_FALSE(env.MayWrite("/x"));
  EXPECT_EQ(ErrorOf([&] { env.Open("/x", Access::ReadWrite, Share::DenyNone, Disposition::OpenExisting); }), EACCES);
  EXPECT_EQ(env.Open("/x", Access::ReadOnly, Share::DenyNone, Disposition::OpenExisting)->Size(), 4);
}

class FaultEnvTest : public ::testing::Test {
 protected:
  std::unique_ptr<EnvFile> Open() {
    return env_.Open("/f", Access::ReadWrite, Share::DenyNone, Disposition::OpenAlways);
  }
  MemEnv mem_;
  FaultEnv env_{mem_};
};

TEST_F(FaultEnvTest, FailsTheNthOperationOfItsKindOnlyOnceOrFromThereOn) {
  auto f = Open();
  env_.FailNth(FaultEnv::Op::Write, 2, ENOSPC);
  f->Flush();  // other kinds do not count
  f->WriteAt(0, "a", 1);
  EXPECT_FALSE(env_.Fired());
  EXPECT_EQ(ErrorOf([&] { f->WriteAt(1, "b", 1); }), ENOSPC);
  EXPECT_TRUE(env_.Fired());
  EXPECT_EQ(mem_.Contents("/f"), "a") << "a failed write changes nothing";
  f->WriteAt(1, "b", 1);

  env_.FailFrom(FaultEnv::Op::Truncate, 1, EIO);
  EXPECT_EQ(ErrorOf([&] { f->Truncate(0); }), EIO);
  EXPECT_EQ(ErrorOf([&] { f->Truncate(0); }), EIO) << "a full disk stays full";
  env_.Disarm();
  f->Truncate(1);
  EXPECT_EQ(mem_.Contents("/f"), "a");
  EXPECT_EQ(env_.Count(FaultEnv::Op::Write), 3);
  EXPECT_EQ(env_.Count(FaultEnv::Op::Truncate), 3);
}

TEST_F(FaultEnvTest, ATornWriteKeepsOnlyWhatPrecedesTheNextSectorEdge) {
  auto f = Open();
  const std::string block(2000, 'x');
  env_.TearNthWrite(1);
  EXPECT_EQ(ErrorOf([&] { f->WriteAt(100, block.data(), block.size()); }), EIO);
  EXPECT_EQ(mem_.Contents("/f"), std::string(100, '\0') + std::string(412, 'x'));
  EXPECT_EQ(ErrorOf([&] { f->WriteAt(100, block.data(), block.size()); }), EIO) << "nor can a retry";
  env_.TearNthWrite(1);
  EXPECT_EQ(ErrorOf([&] { f->WriteAt(1024, "yz", 2); }), EIO);
  EXPECT_EQ(f->Size(), 1026) << "a write inside one sector lands whole";
}

TEST_F(FaultEnvTest, DropUnflushedReturnsEachFileToItsLastFlush) {
  mem_.SetContents("/f", "old");
  auto f = Open();
  f->WriteAt(0, "new", 3);
  f->Close();
  env_.DropUnflushed();
  EXPECT_EQ(mem_.Contents("/f"), "old") << "never flushed: as first opened";
  f = Open();
  f->WriteAt(0, "one", 3);
  f->Flush();
  f->WriteAt(3, "two", 3);
  f->Close();
  env_.DropUnflushed();
  EXPECT_EQ(mem_.Contents("/f"), "one");
}

TEST_F(FaultEnvTest, ObserverSeesCompletedOperationsWithTheirBytes) {
  std::string seen;
  env_.SetObserver(
      [&](FaultEnv::Op op, const std::string& path, std::int64_t position, std::span<const std::uint8_t> bytes) {
        seen += path + ":" + "WFT"[static_cast<int>(op)] + std::to_string(position) + "=" +
                std::string(bytes.begin(), bytes.end()) + ";";
      });
  auto f = Open();
  f->WriteAt(2, "ab", 2);
  env_.FailNth(FaultEnv::Op::Write, 1, EIO);
  (void)ErrorOf([&] { f->WriteAt(0, "zz", 2); });
  f->Truncate(3);
  f->Flush();
  EXPECT_EQ(seen, "/f:W2=ab;/f:T3=;/f:F0=;");
}

}  // namespace
}  // namespace kavel::os
