#pragma once

// Files as the engine sees them: Windows file handles (access and share
// modes, positioned I/O, byte-range locks) on top of Linux.
//
// Invariants this layer guarantees:
//  1. One File is one open file description. Byte-range locks and share modes
//     are Linux open-file-description (OFD) locks, so they belong to the File,
//     not to the process, and closing some other descriptor of the same file
//     never drops them.
//  2. Byte locks have Windows semantics: exclusive, per File, not re-entrant;
//     two Files of one process conflict; only the File that took a range can
//     unlock it, and only with the same offset and length. A process-wide
//     registry keyed by (device, inode, offset) adds what OFD locks lack
//     (OFD locks of one description merge and are re-entrant).
//  3. A probe never takes a lock: it asks the registry, then F_OFD_GETLK.
//  4. Only EAGAIN/EACCES from a lock call mean "held by someone else"; every
//     other failure throws OsError, it is never taken as a grant.
//  5. Reads and writes are complete or throw: a read that meets the end of
//     the file is an error (kShortRead) unless ReadAtMost was asked for.
//
// Not emulated: Windows refuses to delete or rename a file that is open
// without FILE_SHARE_DELETE; here DeleteFile and RenameFile succeed and the
// open Files keep working on the (now unnamed or renamed) file.
//
// Every failure throws kavel::os::OsError (see OsError.h) naming the
// operation and the path. Paths are byte strings (UTF-8 by convention).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kavel::os {

class File;
namespace detail {
// CreateTemporaryFile's fallback for file systems without O_TMPFILE: a unique
// name, opened and unlinked at once. Declared here so tests can reach it.
std::unique_ptr<File> CreateUnlinkedTemporaryFile(const std::string& directory);
}  // namespace detail

// What the handle may do. A ReadOnly File refuses WriteAt, Truncate and
// Extend with EBADF.
enum class Access { ReadOnly, ReadWrite };

// What other handles, in this or any process, may do while this one is open,
// as Windows CreateFile share modes: Exclusive shares nothing (deny
// read-write), DenyWrite shares reading, DenyNone shares reading and writing.
enum class Share { Exclusive, DenyWrite, DenyNone };

// What Open does when the file exists or not (Windows creation dispositions).
enum class Disposition {
  OpenExisting,  // fail with ENOENT when missing
  CreateNew,     // fail with EEXIST when present
  CreateAlways,  // create, or empty an existing file (needs Access::ReadWrite)
  OpenAlways,    // open, creating an empty file when missing
};

// Identifies a file independently of the path used to reach it: two names of
// one file (hard links, renames, different spellings) give equal identities.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// First offset reserved for the share-mode emulation. Byte locks must lie
// wholly below it; the engine's data never comes near (2^62 bytes).
inline constexpr std::int64_t kReservedLockOffset = std::int64_t{1} << 62;
// How long an open tries for the share-mode gate another open holds.
inline constexpr std::uint32_t kShareGateWaitMs = 3000;

// An open file. Not copyable or movable: the lock registry knows it by address.
// Thread safety: every method but Close may be called from several threads at
// once (positioned I/O shares no file position; locks go through the
// process-wide registry under its mutex). Close and destruction must not race
// with other calls on the same File.
class File {
 public:
  // Opens or creates `path` with the given access and share mode.
  // Throws OsError: the open(2) errno (ENOENT, EEXIST, EACCES, EISDIR, ...),
  // or kSharingViolation when a File of this or another process holds the
  // file in a conflicting share mode, or when another process keeps the
  // share-mode gate for kShareGateWaitMs ("the database is in use by another
  // process"); then an existing file is left untouched, CreateAlways does not
  // empty it. New files get mode 0666 & ~umask.
  static std::unique_ptr<File> Open(const std::string& path, Access access, Share share,
                                    Disposition disposition = Disposition::OpenExisting);

  // Closes quietly (errors ignored), releasing every lock of this File.
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Releases every byte lock and the share mode, then closes the descriptor.
  // Throws OsError with close(2)'s errno (the descriptor is closed anyway).
  // Afterwards every other call throws OsError(EBADF); a second Close is a no-op.
  void Close();

  // The path given to Open (for a temporary file: its folder plus "/(temporary)").
  const std::string& Path() const noexcept { return path_; }
  Access GetAccess() const noexcept { return access_; }
  Share GetShare() const noexcept { return share_; }
  // The descriptor, for diagnostics and benchmarks; -1 after Close. Locking or
  // closing through it bypasses the registry and breaks invariant 2.
  int NativeHandle() const noexcept { return fd_; }
  // (device, inode) of the open file, taken at open; unchanged by renames.
  FileIdentity Identity() const noexcept { return identity_; }

  // Reads exactly `count` bytes at `offset` into `buffer`.
  // Throws OsError: kShortRead when the file ends first, else pread's errno.
  void ReadAt(std::int64_t offset, void* buffer, std::size_t count) const;
  // Reads up to `count` bytes at `offset`, stopping only at the end of the
  // file; returns the number read (0 at or past the end). Throws on errors.
  std::size_t ReadAtMost(std::int64_t offset, void* buffer, std::size_t count) const;
  // Writes all `count` bytes at `offset`, growing the file when needed.
  // Throws OsError with pwrite's errno (ENOSPC, EFBIG, EIO, ...); the bytes
  // may then be partly written.
  void WriteAt(std::int64_t offset, const void* buffer, std::size_t count);
  // Makes the written data durable (fdatasync: data and the size needed to
  // read it back, not the time stamps). Throws OsError with fdatasync's errno.
  void Flush();
  // Makes the data and all of the file's metadata durable (fsync: also its
  // permissions and times). Throws OsError with fsync's errno.
  void FlushAll();

  // The current size in bytes. Throws OsError with fstat's errno.
  std::int64_t Size() const;
  // Where the first bytes at or after `offset` that the file may hold lie
  // (lseek SEEK_DATA, which counts written bytes not yet on disk): before
  // that, the file reads as zeros (a hole: grown, never written). The size
  // when only a hole follows; `offset` itself when the file system cannot
  // tell. Never throws.
  std::int64_t DataFrom(std::int64_t offset) const noexcept;
  // Where the bytes the file may hold from `offset` on end (lseek
  // SEEK_HOLE): the next hole, or the size. The largest offset when the
  // file system cannot tell. Never throws.
  std::int64_t HoleFrom(std::int64_t offset) const noexcept;
  // Sets the size to exactly `size`: cuts the end off, or grows with zero
  // bytes without allocating them (Windows SetEndOfFile). Throws OsError.
  void Truncate(std::int64_t size);
  // Grows the file to at least `size` bytes with disk space reserved
  // (fallocate; where the file system cannot, the size is set as Truncate
  // would). A file already that large is left as it is. Throws OsError
  // (ENOSPC when the space is not there).
  void Extend(std::int64_t size);

  // Tries to lock bytes [offset, offset + length) for this File alone.
  // Returns true when granted; false when any byte of the range is held by
  // another File of this process, by this File itself (locks are not
  // re-entrant), or by another process. Never waits.
  // Throws OsError(EINVAL) for length <= 0, offset < 0 or a range reaching
  // kReservedLockOffset; OsError with fcntl's errno for any other failure.
  // One weaker case: a File on a file this process may not write (read-only
  // permissions or file system) can only take a shared OFD lock, so two such
  // Files in different processes may both hold a byte; everything else,
  // including either of them against a writer, keeps the semantics above.
  bool Lock(std::int64_t offset, std::int64_t length);
  // Releases a range this File locked with exactly these offset and length.
  // Returns false, changing nothing, when this File holds no such range
  // (another File's lock, a part or a union of ranges, or nothing).
  // Throws OsError as Lock.
  bool Unlock(std::int64_t offset, std::int64_t length);
  // Probe: true when Lock(offset, length) would be refused right now, i.e.
  // some byte of the range is held by anyone, this File included. Takes no
  // lock. Throws OsError as Lock.
  bool IsLocked(std::int64_t offset, std::int64_t length) const;

 private:
  friend std::unique_ptr<File> CreateTemporaryFile(const std::string& directory);
  friend std::unique_ptr<File> detail::CreateUnlinkedTemporaryFile(const std::string& directory);
  File(int fd, std::string path, Access access, Share share, bool descriptorWritable);
  void CheckOpen(const char* operation) const;
  void CheckWritable(const char* operation) const;

  int fd_;
  std::string path_;
  Access access_;
  Share share_;
  // The descriptor is O_RDWR (even for Access::ReadOnly whenever the process
  // may write the file) so that its byte locks can be exclusive F_WRLCK.
  bool descriptorWritable_;
  FileIdentity identity_;
};

// True when `path` names something that is not a folder (following links).
// Never throws: an unreadable path is reported as absent.
bool FileExists(const std::string& path);

// Removes the name `path` (unlink). Open Files of it stay usable.
// Throws OsError with unlink's errno (ENOENT when there is no such file).
void DeleteFile(const std::string& path);

// Renames `from` to `to`, atomically replacing a file already named `to`.
// Throws OsError with rename's errno (EXDEV across file systems, ...).
void RenameFile(const std::string& from, const std::string& to);

// The folder part of `path`: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path);

// Makes the names created, renamed and deleted in `folder` durable (fsync of
// the folder; a file system that keeps no folder metadata to sync counts as
// done). Throws OsError naming the step that failed.
void SyncFolder(const std::string& folder);

// Whole-file replacement is AtomicReplace (AtomicReplace.h), over an Env.

// The folder for temporary files: $TMPDIR when set to an existing folder,
// else "/tmp". No trailing slash. Never throws.
std::string TemporaryDirectory();

// Windows GetTempFileName: creates a new empty file "<prefix><8 hex>.tmp" in
// `directory` (O_EXCL, so the name is this caller's) and returns its path.
// The file stays until deleted. Throws OsError (EEXIST after 100 collisions).
std::string TemporaryFileName(const std::string& directory, const std::string& prefix);

// A new empty File in `directory`, ReadWrite and Exclusive, that has no name
// the moment it exists (O_TMPFILE; where the file system lacks it, a unique
// name is created and unlinked at once), so it vanishes on close and also
// when the process dies. Throws OsError.
std::unique_ptr<File> CreateTemporaryFile(const std::string& directory);

}  // namespace kavel::os

template <>
struct std::hash<kavel::os::FileIdentity> {
  std::size_t operator()(const kavel::os::FileIdentity& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.device * 0x9E3779B97F4A7C15ULL ^ id.inode);
  }
};
