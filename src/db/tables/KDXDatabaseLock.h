#pragma once
// The lock of a database data: re-entrant like a critical section, and
// aware of which thread holds it how deeply, so that a wait can give back
// every level its thread holds and take them back afterwards. A plain
// recursive mutex cannot say whether the calling thread holds it, and
// unlocking one the thread does not hold is undefined: a wait that lets
// the lock go must know.
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace kdx {

class TKDXDatabaseLock {
 public:
  TKDXDatabaseLock() = default;
  TKDXDatabaseLock(const TKDXDatabaseLock&) = delete;
  TKDXDatabaseLock& operator=(const TKDXDatabaseLock&) = delete;

  // Lockable, so std::lock_guard and std::unique_lock work with it.
  void lock() {
    if (HeldByThisThread()) {
      ++FDepth;
      return;
    }
    FMutex.lock();
    Own(1);
  }
  bool try_lock() {
    if (HeldByThisThread()) {
      ++FDepth;
      return true;
    }
    if (!FMutex.try_lock()) return false;
    Own(1);
    return true;
  }
  // Unlocking a lock this thread does not hold is a fault of the caller
  // that would corrupt another thread's critical section: it ends the
  // program rather than go on.
  void unlock() {
    if (!HeldByThisThread()) std::terminate();
    if (--FDepth > 0) return;
    FOwner.store(std::thread::id(), std::memory_order_relaxed);
    FMutex.unlock();
  }

  // Only the owner can see its own id here, so a relaxed load is enough.
  bool HeldByThisThread() const { return FOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  // How many levels the calling thread holds (0 when it holds none).
  std::int32_t Depth() const { return HeldByThisThread() ? FDepth : 0; }

  // Gives back every level the calling thread holds; the count, for
  // Reacquire. 0, releasing nothing, when the thread holds none.
  std::int32_t ReleaseAll() {
    if (!HeldByThisThread()) return 0;
    const std::int32_t depth = FDepth;
    FDepth = 0;
    FOwner.store(std::thread::id(), std::memory_order_relaxed);
    FMutex.unlock();
    return depth;
  }
  // Takes the lock back at `depth` levels (nothing for 0).
  void Reacquire(std::int32_t depth) {
    if (depth <= 0) return;
    FMutex.lock();
    Own(depth);
  }

 private:
  void Own(std::int32_t depth) {
    FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    FDepth = depth;
  }

  std::mutex FMutex;
  std::atomic<std::thread::id> FOwner{};
  std::int32_t FDepth = 0;  // written only by the owner
};

// Lets the calling thread's levels of the lock go for a scope (a pause
// between lock tries) and takes them back at its end, also when the scope
// is left by an exception.
class TKDXDatabaseLockRelease {
 public:
  explicit TKDXDatabaseLockRelease(TKDXDatabaseLock& lock) : FLock(lock), FDepth(lock.ReleaseAll()) {}
  ~TKDXDatabaseLockRelease() { FLock.Reacquire(FDepth); }
  TKDXDatabaseLockRelease(const TKDXDatabaseLockRelease&) = delete;
  TKDXDatabaseLockRelease& operator=(const TKDXDatabaseLockRelease&) = delete;

 private:
  TKDXDatabaseLock& FLock;
  std::int32_t FDepth;
};

}  // namespace kdx
