// Files: open dispositions, positioned I/O, sizes, identity, names, errors.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "OsTestSupport.h"
#include "platform/os/File.h"
#include "platform/os/OsError.h"

namespace kavel::os {
namespace {

using testing::ScratchDir;

// Runs `action`, expects an OsError and returns it for inspection.
template <typename Action>
OsError ExpectOsError(Action action) {
  // Any other exception passes through to the test. When nothing is thrown, the test is marked
  // failed and an error with code 0 and empty strings comes back, so the caller's checks on it
  // fail as well.
  try {
    action();
  } catch (const OsError& error) {
    return error;
  }
  ADD_FAILURE() << "no OsError thrown";
  return OsError(0, "", "");
}

// CreateAlways with read-write access creates the file or empties one that is already there.
std::unique_ptr<File> CreateFile(const std::string& path) {
  return File::Open(path, Access::ReadWrite, Share::DenyNone, Disposition::CreateAlways);
}

// The buffer is sized from Size, so ReadAt must fill all of it or fail with kShortRead.
std::string ReadAll(File& file) {
  std::string bytes(static_cast<std::size_t>(file.Size()), '\0');
  file.ReadAt(0, bytes.data(), bytes.size());
  return bytes;
}

TEST(FileTest, WritesAndReadsBackAtOffsets) {
  ScratchDir dir;
  auto file = CreateFile(dir.File("a"));
  file->WriteAt(0, "hello", 5);
  // Writing at 10, past the 5-byte end, leaves 5 zero bytes between the two words.
  file->WriteAt(10, "world", 5);
  EXPECT_EQ(file->Size(), 15);
  char buffer[15];
  file->ReadAt(0, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, 15), std::string("hello\0\0\0\0\0world", 15));
  char middle[3];
  file->ReadAt(11, middle, 3);
  EXPECT_EQ(std::string(middle, 3), "orl");
}

TEST(FileTest, ReadPastTheEndIsAShortReadError) {
  ScratchDir dir;
  auto file = CreateFile(dir.File("a"));
  file->WriteAt(0, "12345", 5);
  char buffer[8];
  // From offset 2 only 3 of the 5 bytes remain, so a read of 8 fails. The error carries the code,
  // the operation and the path, and its text includes the "3 of 8 bytes" count.
  OsError error = ExpectOsError([&] { file->ReadAt(2, buffer, sizeof buffer); });
  EXPECT_EQ(error.code(), kShortRead);
  EXPECT_EQ(error.operation(), "read");
  EXPECT_EQ(error.path(), dir.File("a"));
  EXPECT_NE(std::string(error.what()).find("3 of 8 bytes"), std::string::npos) << error.what();
  // A read that starts exactly at the end is short as well.
  EXPECT_EQ(ExpectOsError([&] { file->ReadAt(5, buffer, 1); }).code(), kShortRead);
}

TEST(FileTest, ReadAtMostStopsAtTheEnd) {
  ScratchDir dir;
  auto file = CreateFile(dir.File("a"));
  file->WriteAt(0, "12345", 5);
  char buffer[8] = {};
  EXPECT_EQ(file->ReadAtMost(2, buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::string(buffer, 3), "345");
  // Past the end, ReadAtMost returns 0 instead of failing.
  EXPECT_EQ(file->ReadAtMost(100, buffer, sizeof buffer), 0u);
}

TEST(FileTest, ReadingZeroBytesSucceedsAnywhere) {
  ScratchDir dir;
  auto file = CreateFile(dir.File("a"));
  file->WriteAt(0, "abc", 3);
  char buffer[1] = {'q'};
  // Even at offset 1000 of a 3-byte file, a read of 0 bytes succeeds and leaves the buffer alone.
  for (const std::int64_t offset : {std::int64_t{0}, std::int64_t{3}, std::int64_t{1000}}) {
    SCOPED_TRACE(offset);
    EXPECT_NO_THROW(file->ReadAt(offset, buffer, 0));
    EXPECT_EQ(buffer[0], 'q') << "a read of nothing wrote into the buffer";
  }
}

TEST(FileTest, ReadOnlyFileRefusesWrites) {
  ScratchDir dir;
  CreateFile(dir.File("a"))->WriteAt(0, "abc", 3);
  // The three-argument Open opens an existing file, as the missing-file test below shows.
  auto file = File::Open(dir.File("a"), Access::ReadOnly, Share::DenyNone);
  EXPECT_EQ(ExpectOsError([&] { file->WriteAt(0, "x", 1); }).code(), EBADF);
  EXPECT_EQ(ExpectOsError([&] { file->Truncate(0); }).code(), EBADF);
  EXPECT_EQ(ExpectOsError([&] { file->Extend(100); }).code(), EBADF);
  EXPECT_EQ(ReadAll(*file), "abc");
  // Flush is allowed on a read-only handle.
  EXPECT_NO_THROW(file->Flush());
}

TEST(FileTest, TruncateSetsTheExactSize) {
  ScratchDir dir;
  auto file = CreateFile(dir.File("a"));
  file->WriteAt(0, "abcdef", 6);
  file->Truncate(2);
  EXPECT_EQ(ReadAll(*file), "ab");
  // Growing the file with Truncate zero-fills the 2 new bytes.
  file->Truncate(4);
  EXPECT_EQ(ReadAll(*file), std::string("ab\0\0", 4));
}

TEST(FileTest, ExtendGrowsWithReservedSpaceAndNeverShrinks) {
  ScratchDir dir;
  auto file = CreateFile(dir.File("a"));
  file->WriteAt(0, "abc", 3);
  file->Extend(1 << 20);
  EXPECT_EQ(file->Size(), 1 << 20);
  struct stat status {};
  ASSERT_EQ(::fstat(file->NativeHandle(), &status), 0);
  // st_blocks counts 512-byte units, so at least 2048 of them show that the whole megabyte is
  // allocated.
  EXPECT_GE(status.st_blocks * 512, 1 << 20) << "space is reserved, not sparse";
  // A target smaller than the current size leaves the file unchanged.
  file->Extend(10);
  EXPECT_EQ(file->Size(), 1 << 20);
  char head[3];
  file->ReadAt(0, head, 3);
  EXPECT_EQ(std::string(head, 3), "abc");
}

TEST(FileTest, WritesFarBeyondFourGigabytes) {
  ScratchDir dir;
  auto file = CreateFile(dir.File("a"));
  // 5 << 30 is 5 GiB, an offset beyond what 32 bits can hold, so the expected size is 5368709121.
  const std::int64_t far = std::int64_t{5} << 30;
  file->WriteAt(far, "z", 1);
  EXPECT_EQ(file->Size(), far + 1);
  char c = 0;
  file->ReadAt(far, &c, 1);
  EXPECT_EQ(c, 'z');
}

TEST(FileTest, FlushSucceedsOnAWrittenFile) {
  ScratchDir dir;
  auto file = CreateFile(dir.File("a"));
  file->WriteAt(0, "data", 4);
  EXPECT_NO_THROW(file->Flush());
  // A second flush with nothing newly written still succeeds.
  EXPECT_NO_THROW(file->Flush()) << "a flush with nothing new to write";
  EXPECT_EQ(ReadAll(*File::Open(dir.File("a"), Access::ReadOnly, Share::DenyNone)), "data");
}

TEST(FileTest, OpenOfAMissingFileNamesPathAndCode) {
  ScratchDir dir;
  const std::string path = dir.File("missing");
  OsError error = ExpectOsError([&] { File::Open(path, Access::ReadWrite, Share::DenyNone); });
  EXPECT_EQ(error.code(), ENOENT);
  EXPECT_EQ(error.operation(), "open");
  EXPECT_EQ(error.path(), path);
  // SystemMessage is strerror's text for the code, and what() contains both that text and the
  // path.
  EXPECT_EQ(error.SystemMessage(), std::strerror(ENOENT));
  const std::string what = error.what();
  EXPECT_NE(what.find(path), std::string::npos) << what;
  EXPECT_NE(what.find(std::strerror(ENOENT)), std::string::npos) << what;
  // Without a disposition, Open creates nothing when the name is missing.
  EXPECT_FALSE(FileExists(path)) << "OpenExisting creates nothing";
}

TEST(FileTest, CreateNewRefusesAnExistingFile) {
  ScratchDir dir;
  CreateFile(dir.File("a"));
  OsError error =
      ExpectOsError([&] { File::Open(dir.File("a"), Access::ReadWrite, Share::DenyNone, Disposition::CreateNew); });
  EXPECT_EQ(error.code(), EEXIST);
  // CreateNew succeeds on a free name and starts with an empty file.
  auto fresh = File::Open(dir.File("b"), Access::ReadWrite, Share::DenyNone, Disposition::CreateNew);
  EXPECT_EQ(fresh->Size(), 0);
}

TEST(FileTest, CreateAlwaysEmptiesAnExistingFile) {
  ScratchDir dir;
  CreateFile(dir.File("a"))->WriteAt(0, "old", 3);
  EXPECT_EQ(CreateFile(dir.File("a"))->Size(), 0);
}

TEST(FileTest, CreateAlwaysNeedsReadWriteAccess) {
  ScratchDir dir;
  OsError error =
      ExpectOsError([&] { File::Open(dir.File("a"), Access::ReadOnly, Share::DenyNone, Disposition::CreateAlways); });
  // CreateAlways with read-only access is rejected with EINVAL, and no file is made.
  EXPECT_EQ(error.code(), EINVAL);
  EXPECT_FALSE(FileExists(dir.File("a")));
}

TEST(FileTest, OpenAlwaysCreatesOrKeeps) {
  ScratchDir dir;
  auto created = File::Open(dir.File("a"), Access::ReadWrite, Share::DenyNone, Disposition::OpenAlways);
  created->WriteAt(0, "kept", 4);
  created.reset();
  // OpenAlways keeps the existing contents instead of emptying them.
  auto reopened = File::Open(dir.File("a"), Access::ReadWrite, Share::DenyNone, Disposition::OpenAlways);
  EXPECT_EQ(ReadAll(*reopened), "kept");
}

TEST(FileTest, AFolderIsNotAFile) {
  ScratchDir dir;
  // Opening a folder fails with EISDIR, and FileExists does not count a folder as a file.
  EXPECT_EQ(ExpectOsError([&] { File::Open(dir.path(), Access::ReadWrite, Share::DenyNone); }).code(), EISDIR);
  EXPECT_FALSE(FileExists(dir.path()));
}

TEST(FileTest, ClosedFileRefusesEverything) {
  ScratchDir dir;
  auto file = CreateFile(dir.File("a"));
  file->Close();
  file->Close();  // a second Close does nothing
  // After Close, NativeHandle reports -1 and each operation below fails with EBADF.
  EXPECT_EQ(file->NativeHandle(), -1);
  char c;
  EXPECT_EQ(ExpectOsError([&] { file->ReadAt(0, &c, 1); }).code(), EBADF);
  EXPECT_EQ(ExpectOsError([&] { file->WriteAt(0, "x", 1); }).code(), EBADF);
  EXPECT_EQ(ExpectOsError([&] { file->Size(); }).code(), EBADF);
  EXPECT_EQ(ExpectOsError([&] { file->Flush(); }).code(), EBADF);
  EXPECT_EQ(ExpectOsError([&] { file->Lock(0, 1); }).code(), EBADF);
  EXPECT_EQ(ExpectOsError([&] { file->IsLocked(0, 1); }).code(), EBADF);
}

TEST(FileTest, IdentityFollowsTheFileNotTheName) {
  ScratchDir dir;
  auto a = CreateFile(dir.File("a"));
  ASSERT_EQ(::link(dir.File("a").c_str(), dir.File("hard").c_str()), 0);
  auto viaLink = File::Open(dir.File("hard"), Access::ReadOnly, Share::DenyNone);
  // The "/./" path reaches the same file through a different spelling.
  auto viaOddPath = File::Open(dir.path() + "/./a", Access::ReadOnly, Share::DenyNone);
  EXPECT_EQ(a->Identity(), viaLink->Identity());
  EXPECT_EQ(a->Identity(), viaOddPath->Identity());
  // Identity survives a rename, while a separate file gets a different identity.
  RenameFile(dir.File("a"), dir.File("renamed"));
  EXPECT_EQ(File::Open(dir.File("renamed"), Access::ReadOnly, Share::DenyNone)->Identity(), a->Identity());
  auto b = CreateFile(dir.File("b"));
  EXPECT_NE(a->Identity(), b->Identity());
}

TEST(FileNamesTest, FileExistsDeleteAndRename) {
  ScratchDir dir;
  EXPECT_FALSE(FileExists(dir.File("a")));
  CreateFile(dir.File("a"))->WriteAt(0, "A", 1);
  CreateFile(dir.File("b"))->WriteAt(0, "B", 1);
  EXPECT_TRUE(FileExists(dir.File("a")));

  // RenameFile replaces an existing destination, so b now holds a's byte.
  RenameFile(dir.File("a"), dir.File("b"));  // replaces b
  EXPECT_FALSE(FileExists(dir.File("a")));
  EXPECT_EQ(ReadAll(*File::Open(dir.File("b"), Access::ReadOnly, Share::DenyNone)), "A");

  DeleteFile(dir.File("b"));
  EXPECT_FALSE(FileExists(dir.File("b")));
  // A second delete and a rename of the missing name both fail with ENOENT, and the rename's error
  // names its operation "rename".
  EXPECT_EQ(ExpectOsError([&] { DeleteFile(dir.File("b")); }).code(), ENOENT);
  OsError error = ExpectOsError([&] { RenameFile(dir.File("b"), dir.File("c")); });
  EXPECT_EQ(error.code(), ENOENT);
  EXPECT_EQ(error.operation(), "rename");
}

}  // namespace
}  // namespace kavel::os
