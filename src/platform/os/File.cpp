#include "platform/os/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/os/Clock.h"
#include "platform/os/LockRegistry.h"
#include "platform/os/OsError.h"
#include "platform/os/OsErrorTexts.h"
#include "platform/os/Random.h"

namespace kavel::os {

namespace {

using detail::LockRegistry;

// Share modes live as OFD locks on a few bytes at kReservedLockOffset:
//   +0 gate: held while an open checks others' modes and publishes its own,
//      exclusively by writable descriptors (shared by read-only ones, which
//      cannot take F_WRLCK), so two such opens never run interleaved;
//   +1 reads, +2 writes, +3 denies reading, +4 denies writing: every File
//      holds a shared lock on each byte that describes it, for its lifetime.
// An open publishes first and checks second, so of two racing conflicting
// opens at least one sees the other: both can fail, never both succeed.
enum ShareByte : std::int64_t { kGate = 0, kReads = 1, kWrites = 2, kDeniesRead = 3, kDeniesWrite = 4 };

std::string RangeText(std::int64_t offset, std::int64_t length) {
  return "offset " + std::to_string(offset) + ", length " + std::to_string(length);
}

// Sets (or with F_UNLCK clears) an OFD lock; returns 0 or fcntl's errno.
int SetOfdLock(int fd, short type, std::int64_t offset, std::int64_t length) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = offset;
  request.l_len = length;
  request.l_pid = 0;  // required for OFD locks
  while (::fcntl(fd, F_OFD_SETLK, &request) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// True when another open file description holds a lock that conflicts with a
// `type` lock on the range (F_OFD_GETLK: nothing is locked).
bool OtherDescriptionConflicts(int fd, short type, std::int64_t offset, std::int64_t length, const std::string& path) {
  struct flock query {};
  query.l_type = type;
  query.l_whence = SEEK_SET;
  query.l_start = offset;
  query.l_len = length;
  query.l_pid = 0;
  if (::fcntl(fd, F_OFD_GETLK, &query) != 0) {
    throw OsError(errno, "probe lock", path, RangeText(offset, length));
  }
  return query.l_type != F_UNLCK;
}

// Publishes this File's share mode and checks it against every other open
// File of the file. Returns false on a conflict (with nothing left published).
bool PublishShareMode(int fd, bool descriptorWritable, Access access, Share share, const std::string& path) {
  const std::int64_t base = kReservedLockOffset;
  const short gateType = descriptorWritable ? F_WRLCK : F_RDLCK;
  // An open holds the gate for microseconds. Anyone who can read the file can
  // lock the gate, so it is tried for a bounded time, never waited on
  // blindly: a process that keeps it would otherwise stall every open.
  const std::uint64_t giveUp = TickCount64() + kShareGateWaitMs;
  for (;;) {
    const int error = SetOfdLock(fd, gateType, base + kGate, 1);
    if (error == 0) break;
    if (error != EAGAIN && error != EACCES) throw OsError(error, OsTextOf(OsText::LockShareModeOf), path);
    if (TickCount64() >= giveUp)
      throw OsError(kSharingViolation, "open", path,
                    "the database is in use by another process (its share-mode lock stayed taken for " +
                        std::to_string(kShareGateWaitMs / 1000) + " s)");
    SleepMs(2);
  }
  struct GateRelease {
    int fd;
    ~GateRelease() { SetOfdLock(fd, F_UNLCK, kReservedLockOffset + kGate, 1); }
  } gateRelease{fd};

  const bool writes = access == Access::ReadWrite;
  const bool deniesRead = share == Share::Exclusive;
  const bool deniesWrite = share != Share::DenyNone;
  auto publish = [&](ShareByte byte) {
    if (int error = SetOfdLock(fd, F_RDLCK, base + byte, 1)) {
      throw OsError(error, OsTextOf(OsText::LockShareModeOf), path);
    }
  };
  publish(kReads);
  if (writes) publish(kWrites);
  if (deniesRead) publish(kDeniesRead);
  if (deniesWrite) publish(kDeniesWrite);

  auto othersHold = [&](ShareByte byte) { return OtherDescriptionConflicts(fd, F_WRLCK, base + byte, 1, path); };
  const bool conflict = othersHold(kDeniesRead) || (writes && othersHold(kDeniesWrite)) ||
                        (deniesRead && othersHold(kReads)) || (deniesWrite && othersHold(kWrites));
  if (conflict) {
    // Withdraw before the gate opens, so the next opener does not trip on us.
    SetOfdLock(fd, F_UNLCK, base + kReads, kDeniesWrite - kReads + 1);
    return false;
  }
  return true;
}

std::size_t ReadFully(int fd, std::int64_t offset, void* buffer, std::size_t count, const std::string& path) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::int64_t at = offset + static_cast<std::int64_t>(done);
    const ssize_t n = ::pread(fd, bytes + done, count - done, at);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      throw OsError(errno, "read", path, RangeText(at, static_cast<std::int64_t>(count - done)));
    }
  }
  return done;
}

void WriteFully(int fd, std::int64_t offset, const void* buffer, std::size_t count, const std::string& path) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::int64_t at = offset + static_cast<std::int64_t>(done);
    const ssize_t n = ::pwrite(fd, bytes + done, count - done, at);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      // pwrite makes no progress without saying why; do not spin.
      throw OsError(EIO, "write", path, RangeText(at, static_cast<std::int64_t>(count - done)));
    } else if (errno != EINTR) {
      throw OsError(errno, "write", path, RangeText(at, static_cast<std::int64_t>(count - done)));
    }
  }
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

struct UniqueFile {
  std::string path;
  int fd;
};

// Creates "<directory>/<prefix><8 hex>.tmp" with O_EXCL and returns it open
// for writing. The random part comes from getrandom, not from the injectable
// generator: a seeded generator would make two processes collide every time.
UniqueFile CreateUniqueFile(const std::string& directory, const std::string& prefix, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint32_t random = 0;
    SecureRandomBytes(&random, sizeof random);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", random);
    std::string path = JoinPath(directory, prefix + hex + ".tmp");
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) return {std::move(path), fd};
    if (errno != EEXIST) throw OsError(errno, "create temporary file", path);
  }
  throw OsError(EEXIST, OsTextOf(OsText::CreateTemporaryFileIn), directory, OsTextOf(OsText::NoFreeName));
}

}  // namespace

// ---- File -------------------------------------------------------------------

File::File(int fd, std::string path, Access access, Share share, bool descriptorWritable)
    : fd_(fd), path_(std::move(path)), access_(access), share_(share), descriptorWritable_(descriptorWritable) {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) {
    const int error = errno;
    ::close(fd_);
    throw OsError(error, "stat", path_);
  }
  identity_ = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::unique_ptr<File> File::Open(const std::string& path, Access access, Share share, Disposition disposition) {
  int create = 0;
  switch (disposition) {
    case Disposition::OpenExisting: create = 0; break;
    case Disposition::CreateNew: create = O_CREAT | O_EXCL; break;
    case Disposition::CreateAlways:
      if (access != Access::ReadWrite) {
        throw OsError(EINVAL, "open", path, "CreateAlways needs read-write access");
      }
      create = O_CREAT;  // emptied only after the share check below
      break;
    case Disposition::OpenAlways: create = O_CREAT; break;
  }
  // A read-only File still opens O_RDWR when it may, so its byte locks can be
  // exclusive (F_WRLCK needs a writable descriptor); WriteAt and friends
  // check the Access, not the descriptor.
  bool descriptorWritable = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | create, 0666);
  if (fd < 0 && access == Access::ReadOnly &&
      (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    descriptorWritable = false;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | create, 0666);
  }
  if (fd < 0) throw OsError(errno, "open", path);

  std::unique_ptr<File> file(new File(fd, path, access, share, descriptorWritable));
  if (!PublishShareMode(fd, descriptorWritable, access, share, path)) {
    throw OsError(kSharingViolation, "open", path, "the file is in use in a conflicting share mode");
  }
  if (disposition == Disposition::CreateAlways) file->Truncate(0);
  return file;
}

File::~File() {
  if (fd_ < 0) return;
  LockRegistry::Instance().Release(identity_, this, [&] { return ::close(fd_); });
}

void File::Close() {
  if (fd_ < 0) return;
  // Under the registry mutex, so no other File sees our ranges recorded
  // after the kernel dropped them, or gone while the kernel still has them.
  int error = 0;
  const int result = LockRegistry::Instance().Release(identity_, this, [&] {
    const int closed = ::close(fd_);
    error = errno;
    return closed;
  });
  fd_ = -1;
  // After EINTR the descriptor is closed on Linux; nothing was lost.
  if (result != 0 && error != EINTR) throw OsError(error, "close", path_);
}

void File::CheckOpen(const char* operation) const {
  if (fd_ < 0) throw OsError(EBADF, operation, path_, "the file is closed");
}

void File::CheckWritable(const char* operation) const {
  CheckOpen(operation);
  if (access_ != Access::ReadWrite) throw OsError(EBADF, operation, path_, "the file is open read-only");
}

void File::ReadAt(std::int64_t offset, void* buffer, std::size_t count) const {
  CheckOpen("read");
  const std::size_t done = ReadFully(fd_, offset, buffer, count, path_);
  if (done < count) {
    throw OsError(kShortRead, "read", path_,
                  "short read: " + std::to_string(done) + " of " + std::to_string(count) + " bytes at offset " +
                      std::to_string(offset));
  }
}

std::size_t File::ReadAtMost(std::int64_t offset, void* buffer, std::size_t count) const {
  CheckOpen("read");
  return ReadFully(fd_, offset, buffer, count, path_);
}

void File::WriteAt(std::int64_t offset, const void* buffer, std::size_t count) {
  CheckWritable("write");
  WriteFully(fd_, offset, buffer, count, path_);
}

void File::Flush() {
  CheckOpen("flush");
  if (::fdatasync(fd_) != 0) throw OsError(errno, "flush", path_);
}

void File::FlushAll() {
  CheckOpen("flush");
  if (::fsync(fd_) != 0) throw OsError(errno, "flush", path_);
}

std::int64_t File::Size() const {
  CheckOpen("get size of");
  struct stat status {};
  if (::fstat(fd_, &status) != 0) throw OsError(errno, "get size of", path_);
  return status.st_size;
}

std::int64_t File::DataFrom(std::int64_t offset) const noexcept {
  if (fd_ < 0 || offset < 0) return offset;
  // Reads and writes name their positions, so the handle's own position,
  // which this moves, is never used.
  const off_t at = ::lseek(fd_, offset, SEEK_DATA);
  if (at >= 0) return at;
  if (errno != ENXIO) return offset;  // not told: everything may hold data
  struct stat status {};
  return ::fstat(fd_, &status) == 0 ? std::max<std::int64_t>(offset, status.st_size) : offset;
}

std::int64_t File::HoleFrom(std::int64_t offset) const noexcept {
  constexpr std::int64_t kUntold = std::numeric_limits<std::int64_t>::max();
  if (fd_ < 0 || offset < 0) return kUntold;
  const off_t at = ::lseek(fd_, offset, SEEK_HOLE);
  return at >= 0 ? at : kUntold;
}

void File::Truncate(std::int64_t size) {
  CheckWritable("set size of");
  while (::ftruncate(fd_, size) != 0) {
    if (errno != EINTR) throw OsError(errno, "set size of", path_, "to " + std::to_string(size));
  }
}

void File::Extend(std::int64_t size) {
  CheckWritable("extend");
  const std::int64_t current = Size();
  if (size <= current) return;
  while (::fallocate(fd_, 0, current, size - current) != 0) {
    if (errno == EOPNOTSUPP) {
      Truncate(size);
      return;
    }
    if (errno != EINTR) throw OsError(errno, "extend", path_, "to " + std::to_string(size));
  }
}

namespace {
void CheckLockRange(const char* operation, const std::string& path, std::int64_t offset, std::int64_t length) {
  if (length <= 0 || offset < 0 || offset > kReservedLockOffset - length) {
    throw OsError(EINVAL, operation, path, "invalid range: " + RangeText(offset, length));
  }
}
}  // namespace

bool File::Lock(std::int64_t offset, std::int64_t length) {
  CheckOpen("lock");
  CheckLockRange("lock", path_, offset, length);
  return LockRegistry::Instance().Lock(identity_, this, offset, length, [&] {
    const int error = SetOfdLock(fd_, descriptorWritable_ ? F_WRLCK : F_RDLCK, offset, length);
    if (error == EAGAIN || error == EACCES) return false;  // held by another process
    if (error != 0) throw OsError(error, "lock", path_, RangeText(offset, length));
    return true;
  });
}

bool File::Unlock(std::int64_t offset, std::int64_t length) {
  CheckOpen("unlock");
  CheckLockRange("unlock", path_, offset, length);
  return LockRegistry::Instance().Unlock(identity_, this, offset, length, [&] {
    if (int error = SetOfdLock(fd_, F_UNLCK, offset, length)) {
      throw OsError(error, "unlock", path_, RangeText(offset, length));
    }
  });
}

bool File::IsLocked(std::int64_t offset, std::int64_t length) const {
  CheckOpen("probe lock");
  CheckLockRange("probe lock", path_, offset, length);
  // Held in this process (this File included): answered without the kernel,
  // and never by locking and unlocking, which would drop our own lock.
  return LockRegistry::Instance().IsLocked(
      identity_, offset, length, [&] { return OtherDescriptionConflicts(fd_, F_WRLCK, offset, length, path_); });
}

// ---- Names ------------------------------------------------------------------

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw OsError(errno, "open folder", folder);
  int result = ::fsync(fd);
  while (result != 0 && errno == EINTR) result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // EINVAL: the file system keeps no folder metadata to sync.
  if (result != 0 && error != EINVAL) throw OsError(error, OsTextOf(OsText::FsyncFolder), folder);
}

bool FileExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

void DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) throw OsError(errno, "delete", path);
}

void RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw OsError(errno, "rename", from, "to '" + to + "'");
}

// ---- Temporary files --------------------------------------------------------

std::string TemporaryDirectory() {
  if (const char* variable = std::getenv("TMPDIR"); variable != nullptr && *variable != '\0') {
    struct stat status {};
    if (::stat(variable, &status) == 0 && S_ISDIR(status.st_mode)) {
      std::string directory = variable;
      while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
      return directory;
    }
  }
  return "/tmp";
}

std::string TemporaryFileName(const std::string& directory, const std::string& prefix) {
  UniqueFile created = CreateUniqueFile(directory, prefix, 0600);
  ::close(created.fd);
  return created.path;
}

std::unique_ptr<File> CreateTemporaryFile(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // EOPNOTSUPP: the file system lacks O_TMPFILE; EISDIR or EINVAL: the kernel does.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      return detail::CreateUnlinkedTemporaryFile(directory);
    }
    throw OsError(errno, OsTextOf(OsText::CreateTemporaryFileIn), directory);
  }
  // Nobody else can open a file without a name: no share mode to publish.
  return std::unique_ptr<File>(
      new File(fd, JoinPath(directory, "(temporary)"), Access::ReadWrite, Share::Exclusive, true));
}

std::unique_ptr<File> detail::CreateUnlinkedTemporaryFile(const std::string& directory) {
  UniqueFile created = CreateUniqueFile(directory, "kavel", 0600);
  if (::unlink(created.path.c_str()) != 0) {
    const int error = errno;
    ::close(created.fd);
    throw OsError(error, "delete", created.path);
  }
  return std::unique_ptr<File>(new File(created.fd, created.path, Access::ReadWrite, Share::Exclusive, true));
}

}  // namespace kavel::os
