#pragma once

// The operating system as the database engine sees it: one abstract class
// the engine's file layer reaches files through, so that tests can put the
// engine over memory or over an environment that fails on purpose.
//
// Three implementations:
//  - Env::Posix(): real files (kavel::os::File, with its OFD locks and share
//    modes);
//  - MemEnv: files in memory with the same lock and share semantics, for
//    fast tests and for fuzz targets that must not touch any disk;
//  - FaultEnv (FaultEnv.h): wraps another Env and fails, tears or forgets
//    writes and names on request.
//
// Every failure throws OsError, exactly as File does, so the layer above
// cannot tell the implementations apart.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/os/File.h"

namespace kavel::os {

// An open file reached through an Env. The contracts are File's (File.h):
// reads are complete or throw (kShortRead at the end of the file), writes are
// whole or throw, locks are exclusive per handle and never re-entrant.
// Thread safety: as File.
class EnvFile {
 public:
  virtual ~EnvFile() = default;

  // The path given to Open.
  virtual const std::string& Path() const noexcept = 0;
  // Equal for two handles of one file, whatever path reached it.
  virtual FileIdentity Identity() const noexcept = 0;

  // Exactly `count` bytes at `offset`. Throws OsError (kShortRead at the end).
  virtual void ReadAt(std::int64_t offset, void* buffer, std::size_t count) const = 0;
  // Up to `count` bytes at `offset`; the number read, short only at the end.
  virtual std::size_t ReadAtMost(std::int64_t offset, void* buffer, std::size_t count) const = 0;
  // All `count` bytes at `offset`, growing the file. Throws OsError (ENOSPC,
  // EIO, EBADF on a read-only handle); the bytes may then be partly written.
  virtual void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) = 0;
  // Makes everything written so far durable, with the size needed to read
  // it back (fdatasync). Throws OsError.
  virtual void Flush() = 0;
  // As Flush, and the rest of the file's metadata too, its permissions
  // among them (fsync). Throws OsError.
  virtual void FlushAll() = 0;
  // The size in bytes. Throws OsError.
  virtual std::int64_t Size() const = 0;
  // Where the first bytes at or after `offset` the file may hold lie;
  // before that it reads as zeros (File::DataFrom). A file that cannot
  // tell answers `offset`: everything may hold data. Never throws.
  virtual std::int64_t DataFrom(std::int64_t offset) const noexcept { return offset; }
  // Where the bytes it may hold from `offset` on end (File::HoleFrom); the
  // largest offset when it cannot tell.
  virtual std::int64_t HoleFrom(std::int64_t) const noexcept { return std::numeric_limits<std::int64_t>::max(); }
  // Sets the size exactly, cutting or zero-filling. Throws OsError.
  virtual void Truncate(std::int64_t size) = 0;

  // Byte locks with File's semantics: true when granted; false when any byte
  // of the range is held by any handle (this one included). Never waits.
  virtual bool Lock(std::int64_t offset, std::int64_t length) = 0;
  // False, changing nothing, unless this handle holds exactly that range.
  virtual bool Unlock(std::int64_t offset, std::int64_t length) = 0;
  // True when Lock(offset, length) would be refused now. Takes no lock.
  virtual bool IsLocked(std::int64_t offset, std::int64_t length) const = 0;

  // Releases the locks and the share mode; later calls throw OsError(EBADF).
  // A second Close is a no-op.
  virtual void Close() = 0;
};

// What Stat tells of a name.
struct FileStatus {
  FileIdentity identity;
  std::int64_t size = 0;
  // The permission bits (07777), as chmod takes them.
  std::uint32_t permissions = 0;
};

// Permission bits a new file is created with before the process's umask
// applies (Open, and the files AtomicReplace creates).
inline constexpr std::uint32_t kNewFilePermissions = 0666;

class Env {
 public:
  virtual ~Env() = default;

  // The real file system. Never destroyed; thread-safe.
  static Env& Posix();

  // Opens or creates `path` as File::Open does, with its share-mode checks
  // (OsError(kSharingViolation) on a conflict) and its errno on failure.
  virtual std::unique_ptr<EnvFile> Open(const std::string& path, Access access, Share share,
                                        Disposition disposition) = 0;
  // True when `path` names a file. Never throws.
  virtual bool FileExists(const std::string& path) = 0;
  // True when the caller's permissions allow writing `path` (not whether a
  // share mode allows it now). Never throws; false for a missing file.
  virtual bool MayWrite(const std::string& path) = 0;
  // Removes the name; open handles keep working. Throws OsError (ENOENT).
  virtual void DeleteFile(const std::string& path) = 0;
  // Renames `from` to `to`, atomically replacing a file named `to`; open
  // handles keep working on the file under its new name. Throws OsError
  // (ENOENT when `from` is missing).
  virtual void RenameFile(const std::string& from, const std::string& to) = 0;
  // Makes the names created, renamed and deleted in `folder` so far
  // durable (fsync of the folder). A file's Flush makes its bytes durable,
  // not its name: after a power cut a new file that no folder flush covered
  // may be gone, a deleted one back, a renamed one under its old name.
  // Throws OsError (ENOENT for a missing folder where folders exist).
  virtual void SyncFolder(const std::string& folder) = 0;
  // Renames `from` to `to` only when nothing is named `to`, atomically:
  // OsError(EEXIST), changing nothing, when something is. Throws OsError
  // (ENOENT when `from` is missing).
  virtual void RenameFileNoReplace(const std::string& from, const std::string& to) = 0;
  // Gives the file named `existing` the further name `link` (a hard link:
  // one file, two names). Throws OsError (EEXIST when `link` exists, ENOENT
  // when `existing` does not).
  virtual void LinkFile(const std::string& existing, const std::string& link) = 0;
  // Identity, size and permissions of the file named `path` (following
  // links). Throws OsError (ENOENT when nothing has that name).
  virtual FileStatus Stat(const std::string& path) = 0;
  // Sets the permission bits of `path` (07777). Throws OsError (ENOENT).
  virtual void SetPermissions(const std::string& path, std::uint32_t permissions) = 0;
  // Bytes this process may still write in `folder`'s file system. Throws
  // OsError (ENOENT for a missing folder where folders exist).
  virtual std::int64_t FreeSpace(const std::string& folder) = 0;
  // A new empty file in `folder`, read-write and exclusive, that has no
  // name, so it vanishes when closed and also when the process dies. Its
  // Path() is `folder` + "/(temporary)". Throws OsError.
  virtual std::unique_ptr<EnvFile> CreateTemporaryFile(const std::string& folder) = 0;
};

// Files that live in this object's memory, named by path; they outlive their
// handles and vanish with the MemEnv. Locks and share modes behave as on
// disk between handles of one MemEnv. Thread-safe.
class MemEnv : public Env {
 public:
  MemEnv();
  ~MemEnv() override;
  MemEnv(const MemEnv&) = delete;
  MemEnv& operator=(const MemEnv&) = delete;

  std::unique_ptr<EnvFile> Open(const std::string& path, Access access, Share share, Disposition disposition) override;
  bool FileExists(const std::string& path) override;
  bool MayWrite(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  void RenameFile(const std::string& from, const std::string& to) override;
  // Names in memory are durable at once: nothing to do.
  void SyncFolder(const std::string& folder) override;
  void RenameFileNoReplace(const std::string& from, const std::string& to) override;
  void LinkFile(const std::string& existing, const std::string& link) override;
  // A new file's permissions are kNewFilePermissions less a umask of 022.
  FileStatus Stat(const std::string& path) override;
  void SetPermissions(const std::string& path, std::uint32_t permissions) override;
  // What SetFreeSpace last said; 1 TiB until then. Writes do not consume
  // it: a full disk is FaultEnv's to model.
  std::int64_t FreeSpace(const std::string& folder) override;
  std::unique_ptr<EnvFile> CreateTemporaryFile(const std::string& folder) override;

  // A file's whole contents, or of its absence: for tests that set a file
  // up or inspect it byte by byte. Throw OsError(ENOENT) when missing.
  std::string Contents(const std::string& path) const;
  void SetContents(const std::string& path, const std::string& bytes);
  // Makes `path` refuse write access (as a read-only file on disk would).
  void SetReadOnly(const std::string& path, bool readOnly);
  void SetFreeSpace(std::int64_t bytes);

  struct Node;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::uint64_t nextInode_ = 1;
  std::int64_t freeSpace_ = std::int64_t{1} << 40;
};

}  // namespace kavel::os
