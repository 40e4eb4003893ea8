/*
 * Puts the engine's file operations over two backends. Env::Posix forwards each call to the
 * kavel::os file functions; in test builds it can also kill or stop the process before a chosen
 * write. MemEnv keeps a map from path to a shared Node that holds the bytes, the identity, the
 * permission bits, and the share holders and lock ranges of every open handle. Each MemFile owns a
 * shared_ptr to its Node, so deleting, renaming or relinking a name leaves open handles working on
 * the same bytes. MemEnv calls take the env mutex before a node mutex, while MemFile calls take
 * only their node's mutex.
 */
#include "platform/os/Env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/os/ForwardingFile.h"
#include "platform/os/OsError.h"
#include "platform/os/OsErrorTexts.h"

namespace kavel::os {

namespace {

#ifdef KAVEL_FAULT_POINTS
// Test builds only: KAVEL_KILL_AT_WRITE=N ends the process with SIGKILL just
// before its N-th write through the real file system (counting every file),
// so a test of a whole program can stop it at a chosen point, never at a
// random moment. KAVEL_STOP_AT_WRITE=N stops it there with SIGSTOP instead:
// the test acts on a program held mid-work (a Ctrl-C, a look at its files)
// and lets it go on with SIGCONT. Builds without the tests have no such hook.
std::int64_t WritesBefore(const char* variable) {
  const char* value = std::getenv(variable);
  // An unset variable gives 0, which never triggers; atoll also gives 0 for text that is not a
  // number.
  return value ? std::atoll(value) : std::int64_t{0};
}

void StopPointBeforeWrite() {
  // Read once, on the first write through any PosixFile; later changes to the variable have no
  // effect.
  static std::atomic<std::int64_t> killIn = WritesBefore("KAVEL_KILL_AT_WRITE");
  static std::atomic<std::int64_t> stopIn = WritesBefore("KAVEL_STOP_AT_WRITE");
  // With N=3, the first two calls bring the count to 1 and the third sees fetch_sub return 1 and
  // raises. Counts of 0 or below are never decremented.
  if (killIn.load() > 0 && killIn.fetch_sub(1) == 1) ::raise(SIGKILL);
  if (stopIn.load() > 0 && stopIn.fetch_sub(1) == 1) ::raise(SIGSTOP);
}
#else
void StopPointBeforeWrite() {}
#endif

// Only WriteAt is overridden, so the stop point counts writes through every file this Env opens,
// temporary files included; all other calls go straight to File.
class PosixFile final : public ForwardingFile<File> {
 public:
  using ForwardingFile::ForwardingFile;
  void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
    StopPointBeforeWrite();
    ForwardingFile::WriteAt(offset, buffer, count);
  }
};

class PosixEnv final : public Env {
 public:
  std::unique_ptr<EnvFile> Open(const std::string& path, Access access, Share share, Disposition disposition) override {
    return std::make_unique<PosixFile>(File::Open(path, access, share, disposition));
  }
  bool FileExists(const std::string& path) override { return kavel::os::FileExists(path); }
  // Checks the real user's permission bits and fails for a missing path, giving false as the
  // header promises.
  bool MayWrite(const std::string& path) override { return ::access(path.c_str(), W_OK) == 0; }
  void DeleteFile(const std::string& path) override { kavel::os::DeleteFile(path); }
  void RenameFile(const std::string& from, const std::string& to) override { kavel::os::RenameFile(from, to); }
  void SyncFolder(const std::string& folder) override { kavel::os::SyncFolder(folder); }

  void RenameFileNoReplace(const std::string& from, const std::string& to) override {
    // RENAME_NOREPLACE makes the kernel refuse with EEXIST when `to` exists, with no window
    // between the check and the rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    // File systems without RENAME_NOREPLACE get the same through a second
    // name that cannot replace anything, then the first name's removal.
    if (errno != EINVAL && errno != ENOSYS) throw OsError(errno, "rename", from, "to '" + to + "'");
    // link fails with EEXIST when `to` already exists, so this path never replaces a file either.
    LinkFile(from, to);
    if (::unlink(from.c_str()) != 0) {
      // Saved first because the cleanup unlink below may overwrite errno.
      const int error = errno;
      ::unlink(to.c_str());
      throw OsError(error, "rename", from, "to '" + to + "'");
    }
  }
  void LinkFile(const std::string& existing, const std::string& link) override {
    if (::link(existing.c_str(), link.c_str()) != 0) throw OsError(errno, "link", existing, "as '" + link + "'");
  }
  FileStatus Stat(const std::string& path) override {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) throw OsError(errno, "stat", path);
    // Device and inode together make the identity, so two paths to one file compare equal. The
    // mode is masked to drop the file-type bits: a regular file's 0100644 becomes 0644.
    return {{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)},
            static_cast<std::int64_t>(status.st_size),
            static_cast<std::uint32_t>(status.st_mode & 07777)};
  }
  void SetPermissions(const std::string& path, std::uint32_t permissions) override {
    if (::chmod(path.c_str(), static_cast<mode_t>(permissions & 07777)) != 0)
      throw OsError(errno, OsTextOf(OsText::SetPermissionsOf), path);
  }
  std::int64_t FreeSpace(const std::string& folder) override {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) throw OsError(errno, "measure the free space of", folder);
    // Blocks available to unprivileged processes times the fragment size, e.g. 1000 blocks of 4096
    // bytes give 4,096,000.
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
  }
  std::unique_ptr<EnvFile> CreateTemporaryFile(const std::string& folder) override {
    return std::make_unique<PosixFile>(kavel::os::CreateTemporaryFile(folder));
  }
};

// Half-open ranges: (0, 10) and (10, 5) give 0 < 15 but not 10 < 10, so adjacent ranges do not
// overlap.
bool Overlap(std::int64_t a, std::int64_t aLength, std::int64_t b, std::int64_t bLength) {
  return a < b + bLength && b < a + aLength;
}

}  // namespace

Env& Env::Posix() {
  static PosixEnv* env = new PosixEnv;  // never destroyed: used from static destructors
  return *env;
}

// ---- MemEnv ----

class MemFile;

// One file's state, shared by every name LinkFile gives it and by every open handle; its mutex
// guards all the fields below.
struct MemEnv::Node {
  std::mutex mutex;
  std::vector<std::uint8_t> bytes;
  FileIdentity identity;
  bool readOnly = false;
  // 0666 less 022 gives 0644.
  std::uint32_t permissions = kNewFilePermissions & ~std::uint32_t{022};
  struct Holder {
    const MemFile* handle;
    Access access;
    Share share;
  };
  // One entry per open handle; Open checks a new request against each.
  std::vector<Holder> holders;
  struct Range {
    const MemFile* handle;
    std::int64_t offset;
    std::int64_t length;
  };
  // Each range is tagged with the handle that took it, so Unlock and Close can find their own.
  std::vector<Range> locks;
};

namespace {

// Windows share rules: each side's share mode must allow the other's access.
bool SharesWith(Access access, Share share, const MemEnv::Node::Holder& held) {
  // True only for DenyNone, or for DenyWrite against a read-only access; every other share mode
  // allows nothing. E.g. a holder with ReadWrite and DenyWrite admits a ReadOnly, DenyNone opener,
  // but refuses a ReadWrite one.
  auto allows = [](Share s, Access a) {
    return s == Share::DenyNone || (s == Share::DenyWrite && a == Access::ReadOnly);
  };
  return allows(held.share, access) && allows(share, held.access);
}

void CheckRange(std::int64_t offset, std::int64_t length, const std::string& path) {
  // The range must end at or before kReservedLockOffset; writing the test as a subtraction keeps
  // offset + length from overflowing. Zero or negative lengths are refused.
  if (length <= 0 || offset < 0 || offset > kReservedLockOffset - length)
    throw OsError(EINVAL, "lock", path, "range outside the lockable bytes");
}

}  // namespace

class MemFile final : public EnvFile {
 public:
  MemFile(std::shared_ptr<MemEnv::Node> node, std::string path, Access access)
      : node_(std::move(node)), path_(std::move(path)), access_(access) {}
  // Closing on destruction drops this handle's locks and share entry, so a destroyed handle blocks
  // no one.
  ~MemFile() override { Close(); }

  const std::string& Path() const noexcept override { return path_; }
  // Copied at Open, so it stays readable after Close.
  FileIdentity Identity() const noexcept override { return identity_; }

  void ReadAt(std::int64_t offset, void* buffer, std::size_t count) const override {
    // Only a read that crosses the end comes back short, so kShortRead means the file ended.
    if (ReadAtMost(offset, buffer, count) != count) throw OsError(kShortRead, "read", path_);
  }
  std::size_t ReadAtMost(std::int64_t offset, void* buffer, std::size_t count) const override {
    auto node = Check("read");
    if (offset < 0) throw OsError(EINVAL, "read", path_);
    std::lock_guard lock(node->mutex);
    const auto at = static_cast<std::size_t>(offset);
    // E.g. with 10 bytes, offset 8 and count 5 give n = 2; offset 10 or more reads nothing.
    if (at >= node->bytes.size()) return 0;
    const std::size_t n = std::min(count, node->bytes.size() - at);
    std::memcpy(buffer, node->bytes.data() + at, n);
    return n;
  }
  void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
    auto node = CheckWritable("write");
    if (offset < 0) throw OsError(EINVAL, "write", path_);
    std::lock_guard lock(node->mutex);
    const auto at = static_cast<std::size_t>(offset);
    // Writing past the end zero-fills the gap. E.g. 2 bytes at offset 10 of a 4-byte file give 12
    // bytes, with bytes 4 to 9 zero. Even a zero-length write grows the file to `offset`.
    if (node->bytes.size() < at + count) node->bytes.resize(at + count, 0);
    if (count > 0) std::memcpy(node->bytes.data() + at, buffer, count);
  }
  // Memory needs no flushing; these calls only throw EBADF after Close, as a closed file would.
  void Flush() override { (void)Check("flush"); }
  void FlushAll() override { (void)Check("flush"); }
  std::int64_t Size() const override {
    auto node = Check("size");
    std::lock_guard lock(node->mutex);
    return static_cast<std::int64_t>(node->bytes.size());
  }
  void Truncate(std::int64_t size) override {
    // Needs a read-write handle, like WriteAt.
    auto node = CheckWritable(OsTextOf(OsText::Truncate).c_str());
    if (size < 0) throw OsError(EINVAL, OsTextOf(OsText::Truncate), path_);
    std::lock_guard lock(node->mutex);
    node->bytes.resize(static_cast<std::size_t>(size), 0);
  }
  bool Lock(std::int64_t offset, std::int64_t length) override {
    auto node = Check("lock");
    CheckRange(offset, length, path_);
    std::lock_guard lock(node->mutex);
    // Any overlapping range refuses, including one this handle holds, so locks are not re-entrant.
    for (const auto& r : node->locks)
      if (Overlap(r.offset, r.length, offset, length)) return false;
    node->locks.push_back({this, offset, length});
    return true;
  }
  bool Unlock(std::int64_t offset, std::int64_t length) override {
    auto node = Check("unlock");
    CheckRange(offset, length, path_);
    std::lock_guard lock(node->mutex);
    // Only the same handle with the same offset and length matches, so a partial unlock returns
    // false. Lock refuses overlaps, so at most one range can match.
    auto it = std::find_if(node->locks.begin(), node->locks.end(), [&](const MemEnv::Node::Range& r) {
      return r.handle == this && r.offset == offset && r.length == length;
    });
    if (it == node->locks.end()) return false;
    node->locks.erase(it);
    return true;
  }
  bool IsLocked(std::int64_t offset, std::int64_t length) const override {
    auto node = Check("lock probe");
    CheckRange(offset, length, path_);
    std::lock_guard lock(node->mutex);
    // Looks at every handle's ranges, this handle's included, matching what Lock would refuse.
    return std::any_of(node->locks.begin(), node->locks.end(),
                       [&](const MemEnv::Node::Range& r) { return Overlap(r.offset, r.length, offset, length); });
  }
  void Close() override {
    // A null node marks a handle already closed, so a second Close does nothing.
    if (!node_) return;
    {
      std::lock_guard lock(node_->mutex);
      std::erase_if(node_->locks, [&](const MemEnv::Node::Range& r) { return r.handle == this; });
      std::erase_if(node_->holders, [&](const MemEnv::Node::Holder& h) { return h.handle == this; });
    }
    // Reset after the guard's scope ends. When this handle is the last owner, the node and its
    // mutex are destroyed here.
    node_.reset();
  }

  void SetIdentity(FileIdentity identity) { identity_ = identity; }

 private:
  // The raw pointer stays valid because node_ keeps the node alive while the handle is open.
  MemEnv::Node* Check(const char* operation) const {
    if (!node_) throw OsError(EBADF, operation, path_);
    return node_.get();
  }
  MemEnv::Node* CheckWritable(const char* operation) const {
    MemEnv::Node* node = Check(operation);
    // A read-only handle refuses writes with EBADF, as the header's contract says.
    if (access_ != Access::ReadWrite) throw OsError(EBADF, operation, path_);
    return node;
  }

  std::shared_ptr<MemEnv::Node> node_;
  std::string path_;
  Access access_;
  FileIdentity identity_;
};

MemEnv::MemEnv() = default;
MemEnv::~MemEnv() = default;

std::unique_ptr<EnvFile> MemEnv::Open(const std::string& path, Access access, Share share, Disposition disposition) {
  std::lock_guard envLock(mutex_);
  auto it = files_.find(path);
  const bool exists = it != files_.end();
  if (!exists && disposition == Disposition::OpenExisting) throw OsError(ENOENT, "open", path);
  if (exists && disposition == Disposition::CreateNew) throw OsError(EEXIST, "open", path);
  if (disposition == Disposition::CreateAlways && access != Access::ReadWrite)
    throw OsError(EINVAL, "open", path, "creating needs read-write access");
  std::shared_ptr<Node> node;
  if (exists) {
    node = it->second;
  } else {
    node = std::make_shared<Node>();
    // Device 0 and an inode that only grows make each new file's identity unique within this
    // MemEnv.
    node->identity = {0, nextInode_++};
  }
  std::lock_guard nodeLock(node->mutex);
  // Only the read-only flag refuses write access; the permission bits are never consulted.
  if (access == Access::ReadWrite && node->readOnly) throw OsError(EACCES, "open", path);
  for (const auto& held : node->holders)
    if (!SharesWith(access, share, held)) throw OsError(kSharingViolation, "open", path, "sharing violation");
  if (!exists) files_.emplace(path, node);
  // Runs after the share checks, so a refused CreateAlways leaves the existing bytes alone.
  if (disposition == Disposition::CreateAlways) node->bytes.clear();
  auto file = std::make_unique<MemFile>(node, path, access);
  file->SetIdentity(node->identity);
  // Keyed by the handle's address, which Close uses to remove this entry.
  node->holders.push_back({file.get(), access, share});
  return file;
}

bool MemEnv::FileExists(const std::string& path) {
  std::lock_guard lock(mutex_);
  return files_.count(path) != 0;
}

bool MemEnv::MayWrite(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return false;
  std::lock_guard nodeLock(it->second->mutex);
  return !it->second->readOnly;
}

void MemEnv::DeleteFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Removes only this name. Handles and other names of the file keep the node alive through their
  // shared_ptr.
  if (files_.erase(path) == 0) throw OsError(ENOENT, "unlink", path);
}

void MemEnv::RenameFile(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(from);
  if (it == files_.end()) throw OsError(ENOENT, "rename", from, "to '" + to + "'");
  if (from == to) return;
  auto node = std::move(it->second);
  files_.erase(it);
  // Replaces any file already named `to`; its open handles keep its node. Moved handles keep the
  // Path() they were opened with.
  files_[to] = std::move(node);
}

void MemEnv::SyncFolder(const std::string&) {}

void MemEnv::RenameFileNoReplace(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(from);
  if (it == files_.end()) throw OsError(ENOENT, "rename", from, "to '" + to + "'");
  // The check and the move happen under one hold of the env mutex, so no other call on this MemEnv
  // can slip between them. Renaming a file to its own name fails here with EEXIST.
  if (files_.count(to) != 0) throw OsError(EEXIST, "rename", from, "to '" + to + "'");
  auto node = std::move(it->second);
  files_.erase(it);
  files_[to] = std::move(node);
}

void MemEnv::LinkFile(const std::string& existing, const std::string& link) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(existing);
  if (it == files_.end()) throw OsError(ENOENT, "link", existing, "as '" + link + "'");
  if (files_.count(link) != 0) throw OsError(EEXIST, "link", existing, "as '" + link + "'");
  // Both names share one node, so writes through either name are seen through the other, and both
  // report the same identity.
  files_[link] = it->second;
}

FileStatus MemEnv::Stat(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) throw OsError(ENOENT, "stat", path);
  std::lock_guard nodeLock(it->second->mutex);
  // Reports the permission bits, which are independent of the SetReadOnly flag.
  return {it->second->identity, static_cast<std::int64_t>(it->second->bytes.size()), it->second->permissions};
}

void MemEnv::SetPermissions(const std::string& path, std::uint32_t permissions) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) throw OsError(ENOENT, OsTextOf(OsText::SetPermissionsOf), path);
  std::lock_guard nodeLock(it->second->mutex);
  // Does not touch the read-only flag, so 0444 still lets Open grant write access.
  it->second->permissions = permissions & 07777;
}

std::int64_t MemEnv::FreeSpace(const std::string&) {
  std::lock_guard lock(mutex_);
  // The same figure for any folder, and writes never lower it.
  return freeSpace_;
}

void MemEnv::SetFreeSpace(std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  freeSpace_ = bytes;
}

std::unique_ptr<EnvFile> MemEnv::CreateTemporaryFile(const std::string& folder) {
  std::lock_guard lock(mutex_);
  // The node never enters files_, so no name reaches it, and it is freed when its only handle
  // closes. E.g. folder "db" or "db/" gives "db/(temporary)", and an empty folder gives
  // "/(temporary)".
  auto node = std::make_shared<Node>();
  node->identity = {0, nextInode_++};
  auto file = std::make_unique<MemFile>(node, (folder.empty() || folder.back() != '/' ? folder + "/" : folder) + "(temporary)",
                                        Access::ReadWrite);
  file->SetIdentity(node->identity);
  node->holders.push_back({file.get(), Access::ReadWrite, Share::Exclusive});
  return file;
}

std::string MemEnv::Contents(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) throw OsError(ENOENT, "read", path);
  std::lock_guard nodeLock(it->second->mutex);
  // Every byte is copied, zero bytes included.
  return {it->second->bytes.begin(), it->second->bytes.end()};
}

void MemEnv::SetContents(const std::string& path, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  // operator[] adds a null entry for a missing path, which becomes a new file. Existing files get
  // new bytes with no share check, visible at once to open handles.
  auto& node = files_[path];
  if (!node) {
    node = std::make_shared<Node>();
    node->identity = {0, nextInode_++};
  }
  std::lock_guard nodeLock(node->mutex);
  node->bytes.assign(bytes.begin(), bytes.end());
}

void MemEnv::SetReadOnly(const std::string& path, bool readOnly) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) throw OsError(ENOENT, "chmod", path);
  std::lock_guard nodeLock(it->second->mutex);
  // Affects only later Opens; handles already open read-write keep writing.
  it->second->readOnly = readOnly;
}

}  // namespace kavel::os
