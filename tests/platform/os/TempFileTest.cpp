// Temporary folder, temporary names and delete-on-close temporary files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "OsTestSupport.h"
#include "platform/os/File.h"
#include "platform/os/OsError.h"

namespace kavel::os {
namespace {

using testing::Helper;
using testing::ScratchDir;

// Sets or clears an environment variable for one test and restores it.
class ScopedEnv {
 public:
  // The old value is saved before any change so the destructor can put it back. A null `value`
  // unsets the variable instead of setting it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // When the variable did not exist before, it is removed rather than left set to the test's
    // value.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // A borrowed pointer: the name passed in must outlive the ScopedEnv, as the literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

// ASSERT_EQ in this void helper returns only from the helper. The caller's test carries on with
// the failure recorded.
void ExpectNamelessAndUsable(File& file) {
  struct stat status {};
  ASSERT_EQ(::fstat(file.NativeHandle(), &status), 0);
  // A link count of 0 means no folder entry points at the open file.
  EXPECT_EQ(status.st_nlink, 0u) << "the file has no name in any folder";
  EXPECT_EQ(file.GetAccess(), Access::ReadWrite);
  file.WriteAt(0, "scratch", 7);
  char back[7];
  file.ReadAt(0, back, 7);
  EXPECT_EQ(std::string(back, 7), "scratch");
  // Nothing else holds the file, so a lock on its first byte must be granted.
  EXPECT_TRUE(file.Lock(0, 1));
}

TEST(TemporaryFileTest, VanishesOnClose) {
  ScratchDir dir;
  auto file = CreateTemporaryFile(dir.path());
  EXPECT_TRUE(dir.Entries().empty());
  ExpectNamelessAndUsable(*file);
  const FileIdentity identity = file->Identity();
  file->Close();
  EXPECT_TRUE(dir.Entries().empty());
  // The inode is free again: a new temporary file may even reuse it, and no
  // lock of the old one lingers in the registry.
  auto next = CreateTemporaryFile(dir.path());
  // Inode reuse is not guaranteed, so the lock is checked only when the new file got the old
  // identity.
  if (next->Identity() == identity) {
    EXPECT_TRUE(next->Lock(0, 1));
  }
}

TEST(TemporaryFileTest, FallbackWithoutOTmpfileAlsoLeavesNoName) {
  ScratchDir dir;
  // Calls the fallback directly, so it is exercised whichever path CreateTemporaryFile itself
  // takes.
  auto file = detail::CreateUnlinkedTemporaryFile(dir.path());
  EXPECT_TRUE(dir.Entries().empty());
  ExpectNamelessAndUsable(*file);
}

TEST(TemporaryFileTest, VanishesWhenTheProcessDies) {
  ScratchDir dir;
  Helper dying({"temp-and-die", dir.path()});
  // Waiting for "created" makes sure the file existed before the helper kills itself.
  EXPECT_EQ(dying.ReadLine(), "created");
  // A death by signal is reported as 128 plus the signal number, 137 for SIGKILL on Linux.
  EXPECT_EQ(dying.Finish(), 128 + SIGKILL);
  // The folder is empty once the killed process's last descriptor is gone.
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(TemporaryFileTest, AMissingFolderIsAnError) {
  ScratchDir dir;
  try {
    CreateTemporaryFile(dir.File("missing"));
    // Reached only when no exception was thrown.
    FAIL() << "created a temporary file in a missing folder";
  } catch (const OsError& error) {
    EXPECT_EQ(error.code(), ENOENT);
    // The error names the folder that was asked for.
    EXPECT_EQ(error.path(), dir.File("missing"));
  }
}

TEST(TemporaryFileNameTest, CreatesADistinctEmptyFileWithThePrefix) {
  ScratchDir dir;
  const std::string first = TemporaryFileName(dir.path(), "KDX");
  const std::string second = TemporaryFileName(dir.path(), "KDX");
  EXPECT_NE(first, second);
  for (const std::string& name : {first, second}) {
    // rfind with start 0 returning 0 is a starts-with test.
    EXPECT_EQ(name.rfind(dir.path() + "/KDX", 0), 0u) << name;
    // The expected length is the folder, a slash, the 3-character prefix, 8 more characters and
    // ".tmp". For a folder "/s" that is 2 + 1 + 3 + 8 + 4 = 18.
    EXPECT_EQ(name.size(), dir.path().size() + 1 + 3 + 8 + 4) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
    EXPECT_TRUE(FileExists(name));
    EXPECT_EQ(File::Open(name, Access::ReadOnly, Share::DenyNone)->Size(), 0);
  }
  // Both calls left their empty file behind, so there are exactly two entries.
  EXPECT_EQ(dir.Entries().size(), 2u);
}

TEST(TemporaryFileNameTest, AMissingFolderIsAnError) {
  ScratchDir dir;
  EXPECT_THROW(TemporaryFileName(dir.File("missing"), "QZ"), OsError);
}

TEST(TemporaryDirectoryTest, FollowsTmpdirWhenItIsAFolder) {
  ScratchDir dir;
  {
    // The trailing "//" must not appear in the returned folder.
    ScopedEnv env("TMPDIR", (dir.path() + "//").c_str());
    EXPECT_EQ(TemporaryDirectory(), dir.path());
  }
  {
    ScopedEnv env("TMPDIR", dir.File("missing").c_str());
    // TMPDIR naming no folder, set to an empty string, or unset all give "/tmp".
    EXPECT_EQ(TemporaryDirectory(), "/tmp");
  }
  {
    ScopedEnv env("TMPDIR", "");
    EXPECT_EQ(TemporaryDirectory(), "/tmp");
  }
  {
    ScopedEnv env("TMPDIR", nullptr);
    EXPECT_EQ(TemporaryDirectory(), "/tmp");
  }
}

}  // namespace
}  // namespace kavel::os
