#pragma once
// The operating-system file under a database, with the engine's error texts.
//
// Invariants:
//  1. Reads are complete: a short read raises with the caller's code.
//  2. A lock call answers "not granted" only when someone else holds the
//     byte; every other failure raises. Nothing is ever assumed granted.
//  3. A failed read, write or size change is retried once on the same
//     handle. The handle is reopened only when it no longer answers at all
//     and holds no locks, because reopening drops every lock the old handle
//     held. A failed flush is never retried: Linux marks the pages it could
//     not write back as clean, so a second flush reports success over
//     writes that never reached the disk.
//  4. Every file operation goes through the Env (the real file system unless
//     a test sets another), so faults can be injected under this layer.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "db/core/KDXConst.h"
#include "platform/os/Env.h"
#include "platform/os/OsError.h"

namespace kdx {

enum class TKDXAccessMode : std::uint8_t { amReadOnly = 0, amReadWrite = 1 };
enum class TKDXShareMode : std::uint8_t { smExclusive = 0, smShareDenyNone = 1, smShareDenyWrite = 2 };

class TKDXDatabaseFile {
 public:
  TKDXDatabaseFile() = default;
  ~TKDXDatabaseFile();
  TKDXDatabaseFile(const TKDXDatabaseFile&) = delete;
  TKDXDatabaseFile& operator=(const TKDXDatabaseFile&) = delete;

  // Replaces any file of that name; read-write, not shared.
  void CreateAndOpenFile(const std::string& fileName);
  void OpenFile(const std::string& fileName, TKDXAccessMode accessMode, TKDXShareMode shareMode);
  void CloseFile();

  bool IsOpened() const { return FFile != nullptr; }
  const std::string& FileName() const { return FFileName; }
  TKDXAccessMode AccessMode() const { return FAccessMode; }
  // (device, inode) of the open file; zero when closed.
  kavel::os::FileIdentity Identity() const { return FFile ? FFile->Identity() : kavel::os::FileIdentity{}; }

  std::int64_t GetSize();
  // Where the first bytes at or after `position` the file may hold lie:
  // before that it reads as zeros (EnvFile::DataFrom). `position` when not
  // open.
  std::int64_t DataFrom(std::int64_t position) const noexcept { return FFile ? FFile->DataFrom(position) : position; }
  // Where the bytes it may hold from `position` on end (EnvFile::HoleFrom).
  std::int64_t HoleFrom(std::int64_t position) const noexcept {
    return FFile ? FFile->HoleFrom(position) : std::numeric_limits<std::int64_t>::max();
  }
  void SetSize(std::int64_t newSize);
  // Exactly `count` bytes at `position`; raises `errorCode` otherwise.
  void ReadBuffer(void* buffer, std::int64_t count, std::int64_t position, KDXNativeErrorCode errorCode);
  // Up to `count` bytes; the number read (short only at the end of the file).
  std::int64_t ReadBufferAtMost(void* buffer, std::int64_t count, std::int64_t position);
  void WriteBuffer(const void* buffer, std::int64_t count, std::int64_t position, KDXNativeErrorCode errorCode);
  // Called before every write while set: a commit's rollback journal saves
  // the bytes about to be overwritten.
  std::function<void(std::int64_t position, std::int64_t count)> BeforeWrite;
  // Raises kdxErrCannotFlushFileBuffersFile, at the first failure (invariant 3): what was written
  // since the last flush may then be lost.
  void FlushFileBuffers();

  bool LockByte(std::int64_t offset, std::int64_t count);
  bool UnlockByte(std::int64_t offset, std::int64_t count);
  bool IsByteLocked(std::int64_t offset) { return IsRegionLocked(offset, 1); }
  bool IsRegionLocked(std::int64_t offset, std::int64_t count);

  // The environment files are opened through from the next open on; it
  // must outlive this object's open file. Raises kdxErrCannotPerformOperationOpenedFile while a file is open.
  void SetEnv(kavel::os::Env& env);
  kavel::os::Env& GetEnv() const { return *FEnv; }

  // Header base of the database inside the file: 0 when the file starts
  // with a database header, else the first position where a signature is
  // followed by a correct header size; 0 when none is found.
  std::int64_t FindSignature();

 private:
  std::int64_t FileSizeForMessage() const;
  [[noreturn]] void RaiseIOError(const char* verb, KDXNativeErrorCode errorCode, std::int64_t position,
                                 std::int64_t count, std::int64_t fileSize, const kavel::os::OsError& e) const;
  void CheckOpen(const char* operation) const;
  // Runs `op`; on failure retries once (after a reopen when the handle is
  // dead and holds no locks) and then rethrows the second failure.
  template <class Op>
  auto WithRetry(Op&& op) -> decltype(op());
  bool ReopenDatabaseFile();

  std::string FFileName;
  TKDXAccessMode FAccessMode = TKDXAccessMode::amReadWrite;
  TKDXShareMode FShareMode = TKDXShareMode::smExclusive;
  kavel::os::Env* FEnv = &kavel::os::Env::Posix();
  std::unique_ptr<kavel::os::EnvFile> FFile;
  std::int32_t FLockCount = 0;
};

}  // namespace kdx
