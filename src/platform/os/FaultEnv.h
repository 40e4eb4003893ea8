#pragma once

// An Env that passes every call to another Env and, on request, fails one:
// the N-th write, flush, truncate or folder flush from now throws OsError
// with the errno asked for (ENOSPC, EIO, ...), or a write is torn at a
// 512-byte edge of the file (only its part before the edge lands, then EIO),
// or the disk fills up (writes that need new space fail with ENOSPC, writes
// over bytes the file already holds still land).
//
// It also remembers what a power cut would leave: per file, what its last
// flush made durable; per name, which file it named at the last flush of
// its folder. DropUnflushed() then leaves the files as a machine that lost
// power would. A failed flush drops what it was to make durable at once (as
// Linux does: the pages it could not write are marked clean and their data
// is lost), and the next flush succeeds over the loss.
//
// Observers see every completed operation, with the bytes written.
//
// Counting starts when a fault is armed and covers every file of this Env.
// Thread-safe; meant for tests.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/os/Env.h"

namespace kavel::os {

class FaultEnv : public Env {
 public:
  // Create: Open or CreateTemporaryFile made a new file, or LinkFile a new
  // name. Rename (also without replacing): the observer's bytes are the new
  // name. SyncFolder: the observer's path is the folder.
  enum class Op : std::uint8_t { Write, Flush, Truncate, SyncFolder, Create, Delete, Rename };
  static constexpr int kOpCount = 7;

  explicit FaultEnv(Env& target);
  ~FaultEnv() override;
  FaultEnv(const FaultEnv&) = delete;
  FaultEnv& operator=(const FaultEnv&) = delete;

  std::unique_ptr<EnvFile> Open(const std::string& path, Access access, Share share, Disposition disposition) override;
  bool FileExists(const std::string& path) override { return target_.FileExists(path); }
  bool MayWrite(const std::string& path) override { return target_.MayWrite(path); }
  void DeleteFile(const std::string& path) override;
  void RenameFile(const std::string& from, const std::string& to) override;
  void SyncFolder(const std::string& folder) override;
  void RenameFileNoReplace(const std::string& from, const std::string& to) override;
  void LinkFile(const std::string& existing, const std::string& link) override;
  FileStatus Stat(const std::string& path) override { return target_.Stat(path); }
  void SetPermissions(const std::string& path, std::uint32_t permissions) override {
    target_.SetPermissions(path, permissions);
  }
  // The target's answer, or what SetFreeSpace said.
  std::int64_t FreeSpace(const std::string& folder) override;
  // Its writes, flushes and truncates count and fail as any file's; a power
  // cut takes it with the process, so it has no name to model.
  std::unique_ptr<EnvFile> CreateTemporaryFile(const std::string& folder) override;
  // Makes FreeSpace answer `bytes` (nullopt: the target's answer again).
  void SetFreeSpace(std::optional<std::int64_t> bytes);

  // The `n`-th (1-based) operation of kind `op` from now throws
  // OsError(error) and changes nothing (a flush: see DropOneFile).
  // One fault is armed at a time.
  void FailNth(Op op, std::int64_t n, int error);
  // As FailNth, but every later operation of that kind fails too, until
  // Disarm (a full disk stays full; a retry does not get through).
  void FailFrom(Op op, std::int64_t n, int error);
  // The `n`-th write from now stores only its bytes before the first
  // 512-byte edge of the file after its start (sectors land whole or not at
  // all, so a write inside one sector lands whole), then throws OsError(EIO);
  // every later write fails with EIO until Disarm (the device is gone, so
  // no retry can complete the torn write).
  void TearNthWrite(std::int64_t n);
  // From the `n`-th write on, until Disarm, the disk is full: a write that
  // touches a byte the file has never held (past its end, or in a gap a
  // size change left) throws OsError(ENOSPC) and changes nothing; a write
  // over bytes already held lands. Fired() once a write failed.
  void FillDiskFrom(std::int64_t n);
  // Disarms the fault.
  void Disarm();
  // True once the armed fault has fired.
  bool Fired() const;
  // Operations of each kind seen since construction.
  std::int64_t Count(Op op) const;

  // Leaves every file and name this Env has seen as a power cut would: each
  // file holds what its last successful flush made durable (its contents
  // when first seen, when never flushed), and each name names what it named
  // at the last flush of its folder (a new file never covered is gone, a
  // deleted one back, a renamed one under its old name). Call it with no
  // handle open, as after the process is gone; afterwards everything on
  // disk counts as durable.
  void DropUnflushed();
  // How many names the last DropUnflushed took back or removed.
  std::int64_t NamesDropped() const;

  // Sees each completed operation: a write with its position and bytes, a
  // truncate with the new size (bytes empty), a flush (position 0), a name
  // operation (position 0; a rename with the new name as its bytes).
  using Observer =
      std::function<void(Op op, const std::string& path, std::int64_t position, std::span<const std::uint8_t> bytes)>;
  void SetObserver(Observer observer);

  // Used by the file handles of this Env.
  struct Decision {
    bool fail = false;
    bool tear = false;
    bool onlyNewSpace = false;  // fails only a write that needs new space
    int error = 0;
  };
  // The next operation of kind `op`; a write names its file and bytes, so
  // that a full disk can tell whether it needs new space.
  Decision Next(Op op, const EnvFile* file = nullptr, std::int64_t offset = 0, std::int64_t count = 0);
  void Completed(Op op, EnvFile& file, std::int64_t position, std::span<const std::uint8_t> bytes);
  // A flush of `file` failed: it loses everything its last good flush did
  // not make durable.
  void DropOneFile(EnvFile& file);

 private:
  // True when some byte of [offset, offset + count) was never held by the
  // file. Called under the mutex.
  bool NeedsSpace(const EnvFile& file, std::int64_t offset, std::int64_t count) const;
  // What this Env knows of one file (by identity: a rename keeps it).
  struct FileState {
    std::vector<std::uint8_t> durable;
    // Byte ranges the file holds allocated: start -> end.
    std::map<std::int64_t, std::int64_t> held;
  };
  void See(const std::string& path, EnvFile& file, bool created);
  // The rename bookkeeping shared by both renames, after the target's.
  void Renamed(const std::string& from, const std::string& to);
  void SeeExisting(const std::string& path);
  void Notify(Op op, const std::string& path, std::int64_t position, std::span<const std::uint8_t> bytes);

  Env& target_;
  mutable std::mutex mutex_;
  std::int64_t counts_[kOpCount] = {};
  bool armed_ = false;
  bool fired_ = false;
  bool tear_ = false;
  bool sticky_ = false;
  bool fullDisk_ = false;
  Op op_ = Op::Write;
  std::int64_t remaining_ = 0;
  int error_ = 0;
  std::map<FileIdentity, FileState> files_;
  // Every name seen, as it is now, and as a power cut would leave it.
  std::map<std::string, FileIdentity> names_;
  std::map<std::string, std::optional<FileIdentity>> durableNames_;
  std::int64_t namesDropped_ = 0;
  Observer observer_;
  std::optional<std::int64_t> freeSpace_;
};

}  // namespace kavel::os
