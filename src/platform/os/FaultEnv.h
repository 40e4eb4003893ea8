#pragma once

// An Env that passes every call to another Env and, on request, fails one:
// the N-th write, flush or truncate from now throws OsError with the errno
// asked for (ENOSPC, EIO, ...), or a write is torn at a 512-byte edge of the
// file (only its part before the edge lands, then EIO). It also remembers,
// per file, what the last flush made durable, so DropUnflushed() can leave
// the files as a machine that lost power would. Observers see every write,
// size change and flush that completed, with the bytes written.
//
// Counting starts when a fault is armed and covers every file of this Env.
// Thread-safe; meant for tests.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/os/Env.h"

namespace kavel::os {

class FaultEnv : public Env {
 public:
  enum class Op : std::uint8_t { Write, Flush, Truncate };

  explicit FaultEnv(Env& target);
  ~FaultEnv() override;
  FaultEnv(const FaultEnv&) = delete;
  FaultEnv& operator=(const FaultEnv&) = delete;

  std::unique_ptr<EnvFile> Open(const std::string& path, Access access, Share share, Disposition disposition) override;
  bool FileExists(const std::string& path) override { return target_.FileExists(path); }
  bool MayWrite(const std::string& path) override { return target_.MayWrite(path); }
  void DeleteFile(const std::string& path) override;

  // The `n`-th (1-based) operation of kind `op` from now throws
  // OsError(error) and changes nothing. One fault is armed at a time.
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
  // Disarms the fault.
  void Disarm();
  // True once the armed fault has fired.
  bool Fired() const;
  // Operations of each kind seen since construction.
  std::int64_t Count(Op op) const;

  // Rewrites every file opened through this Env to what its last successful
  // flush made durable (its contents when first opened, when never flushed).
  // Call it with no handle open, as after the process is gone.
  void DropUnflushed();

  // Sees each completed operation: a write with its position and bytes, a
  // truncate with the new size (bytes empty), a flush (position 0).
  using Observer =
      std::function<void(Op op, const std::string& path, std::int64_t position, std::span<const std::uint8_t> bytes)>;
  void SetObserver(Observer observer);

  // Used by the file handles of this Env.
  struct Decision {
    bool fail = false;
    bool tear = false;
    int error = 0;
  };
  Decision Next(Op op);
  void Completed(Op op, EnvFile& file, std::int64_t position, std::span<const std::uint8_t> bytes);

 private:
  void Remember(const std::string& path, EnvFile& file);

  Env& target_;
  mutable std::mutex mutex_;
  std::int64_t counts_[3] = {0, 0, 0};
  bool armed_ = false;
  bool fired_ = false;
  bool tear_ = false;
  bool sticky_ = false;
  Op op_ = Op::Write;
  std::int64_t remaining_ = 0;
  int error_ = 0;
  std::map<std::string, std::vector<std::uint8_t>> durable_;
  Observer observer_;
};

}  // namespace kavel::os
