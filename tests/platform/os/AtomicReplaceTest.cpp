// Whole-file replacement: the same cases over the real file system and over
// memory, then every step of a replacement failed in turn, and a power cut
// after each, must leave the target wholly old or wholly new.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "OsTestSupport.h"
#include "platform/os/AtomicReplace.h"
#include "platform/os/FaultEnv.h"
#include "platform/os/OsError.h"

namespace kavel::os {
namespace {

using testing::ErrorOf;

// Reads a whole file through any Env. The buffer is sized from the handle's Size and ReadAt must
// fill all of it, because ReadAt fails on a short read instead of returning fewer bytes.
std::string Read(Env& env, const std::string& path) {
  auto file = env.Open(path, Access::ReadOnly, Share::DenyNone, Disposition::OpenExisting);
  std::string bytes(static_cast<std::size_t>(file->Size()), '\0');
  file->ReadAt(0, bytes.data(), bytes.size());
  return bytes;
}

// Builds the writer callback that AtomicReplace hands the fresh file to, and returning true asks
// for a commit. For "first", half is 2, so "fi" lands at 0 and "rst" at 2.
std::function<bool(EnvFile&)> Writes(const std::string& text) {
  return [text](EnvFile& file) {
    // Two writes, so that a fault can land between them.
    const std::size_t half = text.size() / 2;
    file.WriteAt(0, text.data(), half);
    file.WriteAt(static_cast<std::int64_t>(half), text.data() + half, text.size() - half);
    return true;
  };
}

// Each case runs twice: with the parameter false on the real file system in a scratch folder, and
// with it true on a MemEnv that uses the same path strings.
class AtomicReplaceContract : public ::testing::TestWithParam<bool> {
 protected:
  // In the memory run this returns mem_ itself, which bypasses fault_'s observer, so the tests
  // below use fault_ for memory to get created_ filled.
  Env& env() { return GetParam() ? static_cast<Env&>(mem_) : Env::Posix(); }
  std::string Path(const std::string& name) { return dir_.File(name); }
  // Every name in the folder: on disk from the folder, in memory from the
  // names the test knows of plus any fresh name the replacement made.
  std::set<std::string> Names() {
    std::set<std::string> names;
    if (!GetParam()) {
      for (const auto& n : dir_.Entries()) names.insert(n);
    } else {
      // created_ holds full paths. Cutting at the last slash turns them into bare names that
      // compare with the folder listing, so ".../settings" becomes "settings".
      for (const auto& n : created_)
        if (mem_.FileExists(n)) names.insert(n.substr(n.rfind('/') + 1));
    }
    return names;
  }
  // Only the memory run installs the observer. Each Create that completes records its path, so
  // Names can later spot a fresh file that was left behind.
  void SetUp() override {
    if (GetParam())
      fault_.SetObserver([this](FaultEnv::Op op, const std::string& path, std::int64_t, auto) {
        if (op == FaultEnv::Op::Create) created_.insert(path);
      });
  }

  testing::ScratchDir dir_;
  MemEnv mem_;
  FaultEnv fault_{mem_};
  // Filled by the observer and also by hand with each test's target, since Names reports only
  // paths listed here.
  std::set<std::string> created_;
};

TEST_P(AtomicReplaceContract, CreatesReplacesAndKeepsThePermissionsOfWhatItReplaces) {
  Env& e = GetParam() ? static_cast<Env&>(fault_) : env();
  const std::string path = Path("settings");
  // Listed by hand so that Names also reports the target in the memory run.
  created_.insert(path);
  EXPECT_TRUE(AtomicReplace(e, path, Writes("first")));
  EXPECT_EQ(Read(e, path), "first");
  e.SetPermissions(path, 0640);

  EXPECT_TRUE(AtomicReplace(e, path, Writes("second!")));
  EXPECT_EQ(Read(e, path), "second!");
  EXPECT_EQ(e.Stat(path).permissions, 0640u) << "the replaced file's permissions are kept";
  // The first option field allows replacing an existing target, and false refuses it further down.
  // The second field overrides the permissions.
  EXPECT_TRUE(AtomicReplace(e, path, Writes("third"), {true, 0751}));
  EXPECT_EQ(e.Stat(path).permissions, 0751u) << "permissions asked for win";
  EXPECT_EQ(Names(), std::set<std::string>{"settings"}) << "no fresh file is left";
}

TEST_P(AtomicReplaceContract, AnAbandonedOrFailedWriterLeavesTheTargetAndNoFreshFile) {
  Env& e = GetParam() ? static_cast<Env&>(fault_) : env();
  const std::string path = Path("report.pdf");
  created_.insert(path);
  ASSERT_TRUE(AtomicReplace(e, path, Writes("old")));

  // A writer that returns false makes AtomicReplace return false without committing the
  // half-written file.
  EXPECT_FALSE(AtomicReplace(e, path, [](EnvFile& f) {
    f.WriteAt(0, "half", 4);
    return false;
  }));
  // An exception thrown by the writer passes out of AtomicReplace unchanged.
  struct Failure {};
  EXPECT_THROW(AtomicReplace(e, path,
                             [](EnvFile& f) -> bool {
                               f.WriteAt(0, "half", 4);
                               throw Failure{};
                             }),
               Failure);
  EXPECT_EQ(ErrorOf([&] { AtomicReplace(e, path, Writes("new"), {false, std::nullopt}); }), EEXIST)
      << "a replacement that must not replace refuses an existing target";
  // None of the three attempts above changed the target or left a fresh name behind.
  EXPECT_EQ(Read(e, path), "old");
  EXPECT_EQ(Names(), std::set<std::string>{"report.pdf"});

  const std::string other = Path("new.db");
  created_.insert(other);
  // The non-replacing form still creates a target that does not exist yet.
  EXPECT_TRUE(AtomicReplace(e, other, Writes("created"), {false, std::nullopt}));
  EXPECT_EQ(Read(e, other), "created");
}

TEST_P(AtomicReplaceContract, AWriterByNameCommitsWhatItCreated) {
  Env& e = GetParam() ? static_cast<Env&>(fault_) : env();
  const std::string path = Path("db");
  created_.insert(path);
  {
    // Replacement hands out a fresh name for the caller to create and write itself, and Commit
    // puts that file in the target's place.
    Replacement replacement(e, path);
    // rfind with a start of 0 can only match at the front, so this checks that the fresh name
    // begins with the target path and a dot.
    EXPECT_EQ(replacement.Path().rfind(path + ".", 0), 0u) << "the fresh name lies beside the target";
    auto file = e.Open(replacement.Path(), Access::ReadWrite, Share::Exclusive, Disposition::CreateNew);
    file->WriteAt(0, "made by name", 12);
    file->Close();
    replacement.Commit();
  }
  EXPECT_EQ(Read(e, path), "made by name");
  { Replacement unused(e, path); }
  EXPECT_EQ(Names(), std::set<std::string>{"db"});
}

std::string EnvName(const ::testing::TestParamInfo<bool>& param) { return param.param ? "Memory" : "Posix"; }
INSTANTIATE_TEST_SUITE_P(Envs, AtomicReplaceContract, ::testing::Bool(), EnvName);

TEST(AtomicReplace, FailsCleanlyInAMissingFolder) {
  testing::ScratchDir dir;
  EXPECT_EQ(ErrorOf([&] { AtomicReplace(Env::Posix(), dir.File("no/such"), Writes("x")); }), ENOENT);
}

// umask returns the previous mask, so the second call restores the caller's mask and also reports
// the one in force during the replacement. The expected 0640 is 0666 with the 027 bits cleared.
TEST(AtomicReplace, ANewFileGetsTheUmasksPermissionsWithoutTouchingTheUmask) {
  testing::ScratchDir dir;
  const mode_t mask = ::umask(027);
  ASSERT_TRUE(AtomicReplace(Env::Posix(), dir.File("new"), Writes("x")));
  const mode_t during = ::umask(mask);
  EXPECT_EQ(during, 027u) << "the umask is left as it was";
  EXPECT_EQ(Env::Posix().Stat(dir.File("new")).permissions, 0640u);
}

// Every operation of a replacement, failed in turn (once with EIO, once
// with the disk full), and a power cut after each: the target is wholly
// old or wholly new, new only once the rename happened, and no fresh file
// outlives the failure; a replacement that returned survives the cut.
TEST(AtomicReplace, EveryFailedStepAndAPowerCutAfterItLeaveTheTargetWhole) {
  const std::string path = "/data/ledger.kdx";
  // The two contents differ in both size and bytes, so no mixture of old and new matches either
  // string.
  const std::string oldBytes(1500, 'o');
  const std::string newBytes(2100, 'n');
  // Returns whether the armed fault fired. A run where it did not fire means n lay past the last
  // operation of that kind, and that ends the caller's loop.
  auto run = [&](const std::function<void(FaultEnv&)>& arm, int& outcomeOld, int& outcomeNew) {
    MemEnv mem;
    mem.SetContents(path, oldBytes);
    FaultEnv env(mem);
    std::set<std::string> created;
    bool renamed = false;
    // The observer sees only completed operations, so a failed rename leaves renamed false.
    env.SetObserver([&](FaultEnv::Op op, const std::string& p, std::int64_t, auto) {
      if (op == FaultEnv::Op::Create) created.insert(p);
      if (op == FaultEnv::Op::Rename) renamed = true;
    });
    arm(env);
    int error = 0;
    try {
      AtomicReplace(env, path, Writes(newBytes));
    } catch (const OsError& e) {
      error = e.code();
    }
    const bool fired = env.Fired();
    // Fired is read before Disarm. Disarming lets the checks and the simulated power cut run
    // without injected failures.
    env.Disarm();
    for (const auto& name : created) EXPECT_FALSE(mem.FileExists(name)) << name << " outlived the replacement";
    if (!fired) {
      // Nothing failed: what returned must survive a power cut.
      EXPECT_EQ(error, 0);
      // DropUnflushed plays a power cut. Requiring the new bytes to survive it demands that a
      // replacement which returned had made both its bytes and its name durable.
      env.DropUnflushed();
      EXPECT_EQ(mem.Contents(path), newBytes) << "a returned replacement was lost";
      ++outcomeNew;
      return false;
    }
    EXPECT_NE(error, 0) << "a failed step is reported";
    // Before the cut, the target may hold the new bytes only if the rename completed.
    EXPECT_EQ(mem.Contents(path), renamed ? newBytes : oldBytes);
    env.DropUnflushed();
    const std::string after = mem.Contents(path);
    EXPECT_TRUE(after == oldBytes || after == newBytes) << "after a power cut the target is torn";
    ++(after == oldBytes ? outcomeOld : outcomeNew);
    return true;
  };
  int outcomeOld = 0, outcomeNew = 0, failures = 0;
  // FailNth fails only the n-th operation of one kind, and only once. n counts up until a
  // replacement runs through without reaching it.
  for (const auto op : {FaultEnv::Op::Create, FaultEnv::Op::Write, FaultEnv::Op::Flush, FaultEnv::Op::Rename,
                        FaultEnv::Op::SyncFolder}) {
    for (std::int64_t n = 1;; ++n) {
      if (!run([&](FaultEnv& env) { env.FailNth(op, n, EIO); }, outcomeOld, outcomeNew)) break;
      ++failures;
    }
  }
  for (std::int64_t n = 1;; ++n) {
    // The same sweep with the disk filling at each later point, so writes that need room fail with
    // ENOSPC.
    if (!run([&](FaultEnv& env) { env.FillDiskFrom(n); }, outcomeOld, outcomeNew)) break;
    ++failures;
  }
  // Six failed runs means one for each of the five EIO kinds plus one with the disk full.
  EXPECT_GE(failures, 6) << "each kind of step failed at least once";
  // The clean runs always count as new, so these checks also require at least one failure to end
  // with the old bytes.
  EXPECT_GT(outcomeOld, 0);
  EXPECT_GT(outcomeNew, 0);
}

}  // namespace
}  // namespace kavel::os
