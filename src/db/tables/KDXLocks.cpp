/*
 * Defines lock compatibility and strength, keeps each session's in-memory list of the locks it
 * holds, and maps those entries to bytes in table locks files. Entries are counted per type and
 * table. An entry covered by a stronger lock of the same session is registered without a byte, and
 * SetPhysicalLockForWeakerLocks gives it one before the stronger byte goes. Grants test and take
 * bytes under the locks file's file lock, and a granted ltX keeps that file lock. One mutex guards
 * the lists; retry pauses release it through PauseOutside, and an exclusive manager answers at
 * once without touching any file. When a release is refused or throws, the entry is registered
 * again, so the list keeps naming the byte still held.
 */
#include "db/tables/KDXLocks.h"

#include <array>
#include <string>

#include "db/core/KDXExcept.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/tables/KDXLockFiles.h"
#include "platform/os/Clock.h"
#include "platform/os/Random.h"

namespace kdx {

namespace {

// Rows: held; columns: requested; ltIS .. ltX.
constexpr std::array<std::array<bool, KDXLockTypeCount>, KDXLockTypeCount> kCompatible = {{
    {true, true, true, true, true, true, false},
    {true, true, true, true, false, true, false},
    {true, true, true, false, true, true, false},
    {true, true, false, false, false, true, false},
    {true, false, true, false, false, true, false},
    {true, true, true, true, true, true, false},
    {false, false, false, false, false, false, false},
}};

// The names are indexed by lock type, in the same ltIS .. ltX order as the table.
constexpr std::array<const char*, KDXLockTypeCount> kNames = {"ltIS", "ltS", "ltSIRW", "ltXIRW", "ltRW", "ltU", "ltX"};

// Unlocks on every way out of a scope that took the critical section.
class TKDXSectionGuard {
 public:
  // With take false, nothing is locked. Callers pass this when their thread already holds the
  // section, for example through noThreadLock.
  TKDXSectionGuard(std::mutex& section, bool take) : FSection(take ? &section : nullptr) {
    if (FSection) FSection->lock();
  }
  ~TKDXSectionGuard() {
    if (FSection) FSection->unlock();
  }
  TKDXSectionGuard(const TKDXSectionGuard&) = delete;
  TKDXSectionGuard& operator=(const TKDXSectionGuard&) = delete;

 private:
  std::mutex* FSection;
};

// Releases a locks file's file lock on every way out, unless kept (a
// granted ltX is the file lock itself). Quiet: a release that fails here
// is the lesser error, and it ends with the handle anyway.
class TKDXFileLockGuard {
 public:
  // The guard starts unarmed; Taken arms it only after LockFile has succeeded.
  explicit TKDXFileLockGuard(TKDXTableLocksFile& file) : FFile(file) {}
  ~TKDXFileLockGuard() {
    if (!FHeld) return;
    try {
      FFile.UnlockFile();
    } catch (...) {
    }
  }
  TKDXFileLockGuard(const TKDXFileLockGuard&) = delete;
  TKDXFileLockGuard& operator=(const TKDXFileLockGuard&) = delete;
  void Taken() { FHeld = true; }
  // Keep disarms the guard, so the file lock outlives it, as a granted ltX requires.
  void Keep() { FHeld = false; }
  // Releases now; false when the release was refused.
  bool Release() {
    // The flag is cleared first, so the destructor does not try the unlock again after a refusal.
    FHeld = false;
    return FFile.UnlockFile();
  }

 private:
  TKDXTableLocksFile& FFile;
  bool FHeld = false;
};

}  // namespace

// `at` raises for a type outside the table instead of reading past it.
bool LocksCompatible(TKDXLockType held, TKDXLockType requested) { return kCompatible.at(held).at(requested); }

// lockType1 counts as stronger when every type it admits is also admitted by lockType2. Every type
// is therefore stronger than itself, ltX (admitting nothing) is stronger than all, and ltS is
// stronger than ltIS, because ltIS refuses only ltX, which ltS refuses too.
bool IsLockStronger(TKDXLockType lockType1, TKDXLockType lockType2) {
  for (int t = 0; t < KDXLockTypeCount; ++t) {
    const auto other = static_cast<TKDXLockType>(t);
    if (LocksCompatible(lockType1, other) && !LocksCompatible(lockType2, other)) return false;
  }
  return true;
}

// Any value past the last type yields a fixed placeholder name.
const char* KDXLockTypeName(TKDXLockType lockType) { return lockType < KDXLockTypeCount ? kNames[lockType] : "lt?"; }

// ======================= TKDXTableLockList =======================

bool TKDXTableLockList::FindLock(TKDXLockType lockType, std::int32_t locksFilePageNo, std::size_t& itemNo) const {
  // The search starts at itemNo, so a caller can resume after an earlier match.
  for (std::size_t i = itemNo; i < FLockList.size(); ++i) {
    if (FLockList[i].LockType == lockType && FLockList[i].LocksFilePageNo == locksFilePageNo) {
      itemNo = i;
      return true;
    }
  }
  return false;
}

bool TKDXTableLockList::FindLock(TKDXLockType lockType, std::int32_t locksFilePageNo, bool isXIRWAfterSIRWAllowed,
                                 std::size_t& itemNo) const {
  // Each match on type and table resumes the search one past it until one also matches the flag.
  for (std::size_t i = itemNo; FindLock(lockType, locksFilePageNo, i); ++i) {
    if (FLockList[i].IsXIRWAfterSIRWAllowed == isXIRWAfterSIRWAllowed) {
      itemNo = i;
      return true;
    }
  }
  return false;
}

bool TKDXTableLockList::LockExists(TKDXLockType lockType, std::int32_t locksFilePageNo) const {
  std::size_t i = 0;
  return FindLock(lockType, locksFilePageNo, i);
}

bool TKDXTableLockList::LockExists(TKDXLockType lockType, std::int32_t locksFilePageNo,
                                   bool isXIRWAfterSIRWAllowed) const {
  std::size_t i = 0;
  return FindLock(lockType, locksFilePageNo, isXIRWAfterSIRWAllowed, i);
}

bool TKDXTableLockList::StrongerLockExists(TKDXLockType lockType, std::int32_t locksFilePageNo) const {
  for (const auto& lock : FLockList) {
    // The entry's own type is skipped because IsLockStronger is true for a type against itself.
    if (lock.LocksFilePageNo != locksFilePageNo || lock.LockType == lockType) continue;
    if (IsLockStronger(lock.LockType, lockType)) return true;
  }
  return false;
}

void TKDXTableLockList::AddLock(TKDXLockType lockType, std::int32_t locksFilePageNo, bool hasPhysicalLock,
                                bool isXIRWAfterSIRWAllowed, TKDXPageItemID recordID) {
  // A new entry starts with a count of 1.
  FLockList.push_back({lockType, locksFilePageNo, 1, hasPhysicalLock, isXIRWAfterSIRWAllowed, recordID});
}

bool TKDXTableLockList::RemoveLock(TKDXLockType lockType, std::int32_t locksFilePageNo, bool ignoreCount,
                                   bool& hasPhysicalLock, TKDXTableLock* removed) {
  std::size_t i = 0;
  if (!FindLock(lockType, locksFilePageNo, i)) return false;
  auto& lock = FLockList[i];
  // For example, with a count of 2, a call without ignoreCount leaves 1, returns false and does
  // not set hasPhysicalLock. With ignoreCount, the entry goes at once.
  --lock.LockCount;
  if (lock.LockCount > 0 && !ignoreCount) return false;
  hasPhysicalLock = lock.HasPhysicalLock;
  if (removed) *removed = lock;
  FLockList.erase(FLockList.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

void TKDXTableLockList::SetPhysicalLock(std::size_t itemNo) { FLockList.at(itemNo).HasPhysicalLock = true; }

bool TKDXTableLockList::IsWeakerNonPhysicalLock(std::size_t itemNo, TKDXLockType lockType) const {
  const auto& lock = FLockList.at(itemNo);
  // This is true for an entry without a byte whose type lockType is at least as strong as.
  return !lock.HasPhysicalLock && IsLockStronger(lockType, lock.LockType);
}

void TKDXTableLockList::CheckEmpty() const {
  if (!FLockList.empty()) KDXRaise(kdxErrSomeTableLocksStillExistInCheckEmpty);
}

// ======================= TKDXDatabaseTableLockManager =======================

TKDXDatabaseTableLockManager::TKDXDatabaseTableLockManager(std::int32_t maxSessionCount,
                                                           TKDXDiskPageManager& pageManager, bool exclusive)
    : FMaxSessionCount(maxSessionCount),
      LPageManager(pageManager),
      FExclusive(exclusive),
      FSessionLockList(static_cast<std::size_t>(std::max(maxSessionCount, 0))),
      FPause([](std::uint32_t ms) { kavel::os::SleepMs(ms); }) {}

TKDXDatabaseTableLockManager::~TKDXDatabaseTableLockManager() {
  // Each session's held bytes are given back. ReleaseSessionLocks does not throw, so the
  // destructor cannot propagate an exception from it.
  for (std::int32_t s = 0; s < FMaxSessionCount; ++s) ReleaseSessionLocks(s);
}

void TKDXDatabaseTableLockManager::SetCommitLockRetry(std::int32_t tryCount, std::uint32_t delayMS) {
  // A tryCount below 1 is raised to 1 try.
  FCommitTryCount = std::max(tryCount, 1);
  FCommitDelayMS = delayMS;
}

void TKDXDatabaseTableLockManager::SetReleaseRetry(std::int32_t tryCount, std::uint32_t delayMS) {
  // A tryCount below 1 is raised to 1 try.
  FReleaseTryCount = std::max(tryCount, 1);
  FReleaseDelayMS = delayMS;
}

void TKDXDatabaseTableLockManager::SetPause(std::function<void(std::uint32_t)> pause) {
  // An empty function restores the default sleep.
  FPause = pause ? std::move(pause) : [](std::uint32_t ms) { kavel::os::SleepMs(ms); };
}

TKDXTableLockList& TKDXDatabaseTableLockManager::List(std::int32_t sessionID) {
  // The session id is checked against the count the manager was built with.
  if (sessionID < 0 || sessionID >= FMaxSessionCount) KDXRaise(kdxErrCannotSetTableLock2);
  return FSessionLockList[static_cast<std::size_t>(sessionID)];
}

void TKDXDatabaseTableLockManager::PauseOutside(std::uint32_t delayMS) {
  // The caller's thread must hold FCSect. The section is released for the pause and taken back by
  // Relock's destructor, even if the pause throws.
  FCSect.unlock();
  struct Relock {
    std::mutex& m;
    ~Relock() { m.lock(); }
  } relock{FCSect};
  FPause(delayMS);
}

bool TKDXDatabaseTableLockManager::LockFileWithRetry(TKDXTableLocksFile& file) {
  // This uses the release retry settings and leaves the section during each pause.
  for (std::int32_t i = 0; i < FReleaseTryCount; ++i) {
    if (file.LockFile()) return true;
    if (i + 1 < FReleaseTryCount) PauseOutside(FReleaseDelayMS);
  }
  return false;
}

// ---- granting ----

bool TKDXDatabaseTableLockManager::LockTable(std::int32_t sessionID, TKDXLockType lockType,
                                             TKDXTableLocksFile& tableLocksFile, std::int32_t tryCount,
                                             std::uint32_t delayMS, bool noThreadLock, bool allowXIRWAfterSIRW) {
  // An exclusive manager takes no bytes and grants every table lock.
  if (FExclusive) return true;
  // With noThreadLock, the caller already holds the section.
  TKDXSectionGuard section(FCSect, !noThreadLock);
  return InternalLockTable(sessionID, lockType, tableLocksFile, tryCount, delayMS, allowXIRWAfterSIRW);
}

bool TKDXDatabaseTableLockManager::TryGrant(std::int32_t sessionID, TKDXLockType lockType, TKDXTableLocksFile& file,
                                            bool allowXIRWAfterSIRW) {
  // Taking the file lock first makes the check and the byte one step against other processes that
  // also take it.
  if (!file.LockFile()) return false;
  TKDXFileLockGuard fileLock(file);
  fileLock.Taken();
  // A refused grant gives the file lock back before returning false.
  if (!file.IsTableLockAllowed(sessionID, lockType, allowXIRWAfterSIRW)) {
    fileLock.Release();
    return false;
  }
  if (lockType == ltX) {
    // For ltX, the file lock just taken is the grant. It stays held until ReleasePhysicalLock or
    // ReleaseSessionLocks unlocks it.
    fileLock.Keep();
    return true;
  }
  // The check above ran under the file lock, so only a fault can refuse
  // the session's own byte now.
  if (!file.LockTable(sessionID, lockType)) KDXRaise(kdxErrCannotSetTableLock);
  if (!fileLock.Release()) {
    // The grant must not stand on a file lock we cannot give back: other
    // sessions would wait for this table for ever.
    file.UnlockTable(sessionID, lockType);
    KDXRaise(kdxErrCannotSetTableLock);
  }
  return true;
}

bool TKDXDatabaseTableLockManager::InternalLockTable(std::int32_t sessionID, TKDXLockType lockType,
                                                     TKDXTableLocksFile& file, std::int32_t tryCount,
                                                     std::uint32_t delayMS, bool allowXIRWAfterSIRW) {
  TKDXTableLockList& list = List(sessionID);
  const std::int32_t table = file.GetStartPageNo();
  std::size_t item = 0;
  // A repeat of a held type only adds to its count. A second ltSIRW on the same table is refused
  // instead.
  if (list.FindLock(lockType, table, item)) {
    if (lockType == ltSIRW) return false;
    ++list.Item(item).LockCount;
    return true;
  }
  // A stronger lock of the same session already keeps others out, so the new entry is registered
  // without a byte.
  if (list.StrongerLockExists(lockType, table)) {
    list.AddLock(lockType, table, false, true);
    return true;
  }
  // When tryCount is 0 or less, no grant is attempted and the result is false.
  for (std::int32_t i = 0; i < tryCount; ++i) {
    if (TryGrant(sessionID, lockType, file, allowXIRWAfterSIRW)) {
      list.AddLock(lockType, table, true, allowXIRWAfterSIRW);
      return true;
    }
    if (i + 1 < tryCount) {
      // The pause is half of delayMS plus a random part. For example, 100 ms gives 50 +
      // RandomBelow(50), which keeps retrying sessions out of step.
      const std::uint32_t half = delayMS / 2;
      PauseOutside(half + kavel::os::RandomBelow(delayMS - half));
    }
  }
  return false;
}

// ---- releasing ----

bool TKDXDatabaseTableLockManager::UnlockTable(std::int32_t sessionID, TKDXLockType lockType,
                                               TKDXTableLocksFile& tableLocksFile, bool ignoreIfNoLock,
                                               bool ignoreCount) {
  if (FExclusive) return true;
  // Releasing always takes the section; there is no option to skip it.
  TKDXSectionGuard section(FCSect, true);
  return InternalUnlockTable(sessionID, lockType, tableLocksFile, ignoreIfNoLock, ignoreCount);
}

bool TKDXDatabaseTableLockManager::SetPhysicalLockForWeakerLocks(std::int32_t sessionID, TKDXLockType lockType,
                                                                 TKDXTableLocksFile& file) {
  // This runs before lockType's byte is released: every weaker entry on the same table that relied
  // on it gets its own byte first.
  TKDXTableLockList& list = List(sessionID);
  const std::int32_t table = file.GetStartPageNo();
  bool any = false;
  for (std::size_t i = 0; i < list.Count(); ++i)
    any = any || (list.Item(i).LocksFilePageNo == table && list.IsWeakerNonPhysicalLock(i, lockType));
  // When there is no such entry, this returns true without taking the file lock.
  if (!any) return true;

  // ltX keeps its file lock until after this step: the weaker locks are in
  // place before anyone else can look at the table.
  TKDXFileLockGuard fileLock(file);
  // For ltX, the file lock is already held, because it is the lock about to be released.
  if (lockType != ltX) {
    if (!LockFileWithRetry(file)) return false;
    fileLock.Taken();
  }
  // The pauses above left the critical section, but only this session's
  // own calls change its list, so the positions still hold.
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const TKDXTableLock lock = list.Item(i);
    if (lock.LocksFilePageNo != table || !list.IsWeakerNonPhysicalLock(i, lockType)) continue;
    // ltU entries get their record byte, with their stored record id written to the slot. Other
    // entries get their table byte.
    const bool locked =
        lock.LockType == ltU ? file.LockRecord(sessionID, lock.RecordID) : file.LockTable(sessionID, lock.LockType);
    // The guard gives back a file lock it took before this error propagates.
    if (!locked) KDXRaise(kdxErrCannotSetTableLock);
    list.SetPhysicalLock(i);
  }
  // For ltX the file lock stays held; ReleasePhysicalLock unlocks it right after.
  if (lockType != ltX && !fileLock.Release()) return false;
  return true;
}

bool TKDXDatabaseTableLockManager::ReleasePhysicalLock(std::int32_t sessionID, const TKDXTableLock& lock,
                                                       TKDXTableLocksFile& file) {
  // The file lock of ltX is this handle's: its release cannot be refused
  // now and granted later, so there is nothing to wait for.
  if (lock.LockType == ltX) return file.UnlockFile();
  // Other types need the file lock to clear their byte. It is retried with the release settings,
  // leaving the section between tries.
  for (std::int32_t i = 0; i < FReleaseTryCount; ++i) {
    if (file.LockFile()) {
      TKDXFileLockGuard fileLock(file);
      fileLock.Taken();
      const bool unlocked = lock.LockType == ltU ? file.UnlockRecord(sessionID, lock.RecordID)
                                                 : file.UnlockTable(sessionID, lock.LockType);
      // The guard gives the file lock back before this error propagates.
      if (!unlocked) KDXRaise(lock.LockType == ltU ? kdxErrCannotUnlockRecord : kdxErrCannotUnlockTable);
      fileLock.Release();
      return true;
    }
    if (i + 1 < FReleaseTryCount) PauseOutside(FReleaseDelayMS);
  }
  return false;
}

bool TKDXDatabaseTableLockManager::InternalUnlockTable(std::int32_t sessionID, TKDXLockType lockType,
                                                       TKDXTableLocksFile& file, bool ignoreIfNoLock,
                                                       bool ignoreCount) {
  TKDXTableLockList& list = List(sessionID);
  const std::int32_t table = file.GetStartPageNo();
  // A missing lock is ignored when ignoreIfNoLock is set; otherwise it raises.
  if (!list.LockExists(lockType, table)) {
    if (ignoreIfNoLock) return true;
    KDXRaise(kdxErrCannotRemoveTableLock);
  }
  bool physical = false;
  TKDXTableLock removed;
  // The count is still positive, so the byte stays.
  if (!list.RemoveLock(lockType, table, ignoreCount, physical, &removed)) return true;
  // There is nothing to release when the removed entry had no byte, or when another entry of the
  // same type and table is still registered.
  if (!physical || list.LockExists(lockType, table)) return true;

  bool released = false;
  try {
    released =
        SetPhysicalLockForWeakerLocks(sessionID, lockType, file) && ReleasePhysicalLock(sessionID, removed, file);
  } catch (...) {
    // The entry is registered again as holding its byte, matching the byte that is still held.
    list.AddLock(removed.LockType, table, true, removed.IsXIRWAfterSIRWAllowed, removed.RecordID);
    throw;
  }
  if (!released) list.AddLock(removed.LockType, table, true, removed.IsXIRWAfterSIRWAllowed, removed.RecordID);
  return released;
}

// ---- records ----

bool TKDXDatabaseTableLockManager::LockRecord(std::int32_t sessionID, TKDXTableLocksFile& tableLocksFile,
                                              const TKDXPageItemID& recordID, std::int32_t tryCount,
                                              std::uint32_t delayMS) {
  if (FExclusive) return true;
  TKDXSectionGuard section(FCSect, true);
  // The start time measures the budget below, which includes the time spent waiting for the file
  // lock.
  const std::uint64_t start = kavel::os::TickCount64();
  TKDXTableLockList& list = List(sessionID);
  const std::int32_t table = tableLocksFile.GetStartPageNo();
  // A session can hold only one record lock per table, because its record slot holds a single id.
  if (list.LockExists(ltU, table)) return false;
  // An ltX, or an ltXIRW registered with the flag false, already keeps others off the table. The
  // record is registered without a byte and gets one if that lock goes first.
  if (list.LockExists(ltX, table) || list.LockExists(ltXIRW, table, false)) {
    list.AddLock(ltU, table, false, true, recordID);
    return true;
  }
  // The budget is tryCount x delayMS in 64 bits. For example, 10 tries of 50 ms give 500 ms.
  const std::uint64_t budget = static_cast<std::uint64_t>(std::max(tryCount, 0)) * delayMS;
  for (std::int32_t i = 0; i < tryCount; ++i) {
    bool locked = false;
    if (tableLocksFile.LockFile()) {
      TKDXFileLockGuard fileLock(tableLocksFile);
      fileLock.Taken();
      if (!tableLocksFile.IsRecordLockedByAnyOtherSession(sessionID, recordID)) {
        if (!tableLocksFile.LockRecord(sessionID, recordID)) KDXRaise(kdxErrCannotLockRecord);
        locked = true;
      }
      // A file lock that cannot be given back also undoes the record byte, so no grant is left
      // standing on it.
      if (!fileLock.Release()) {
        if (locked) tableLocksFile.UnlockRecord(sessionID, recordID);
        KDXRaise(kdxErrCannotLockRecord);
      }
    }
    if (locked) {
      list.AddLock(ltU, table, true, true, recordID);
      return true;
    }
    // The loop stops after the last try, or once the elapsed time reaches the budget, even if
    // tries remain.
    if (i + 1 >= tryCount || kavel::os::TickCount64() - start >= budget) break;
    PauseOutside(delayMS);
  }
  return false;
}

bool TKDXDatabaseTableLockManager::UnlockRecord(std::int32_t sessionID, TKDXTableLocksFile& tableLocksFile,
                                                const TKDXPageItemID&) {
  if (FExclusive) return true;
  TKDXSectionGuard section(FCSect, true);
  TKDXTableLockList& list = List(sessionID);
  const std::int32_t table = tableLocksFile.GetStartPageNo();
  // A session with no record lock on this table gets false, not an error.
  if (!list.LockExists(ltU, table)) return false;
  bool physical = false;
  TKDXTableLock removed;
  // Nothing is released when the count is still positive or the entry had no byte.
  if (!list.RemoveLock(ltU, table, false, physical, &removed) || !physical) return true;
  bool released = false;
  try {
    released = ReleasePhysicalLock(sessionID, removed, tableLocksFile);
  } catch (...) {
    list.AddLock(ltU, table, true, removed.IsXIRWAfterSIRWAllowed, removed.RecordID);
    throw;
  }
  if (!released) list.AddLock(ltU, table, true, removed.IsXIRWAfterSIRWAllowed, removed.RecordID);
  return released;
}

bool TKDXDatabaseTableLockManager::IsRecordLocked(std::int32_t sessionID, TKDXTableLocksFile& tableLocksFile,
                                                  const TKDXPageItemID& recordID) {
  // An exclusive database has no other sessions to hold the record.
  if (FExclusive) return false;
  TKDXSectionGuard section(FCSect, true);
  return tableLocksFile.IsRecordLockedByAnyOtherSession(sessionID, recordID);
}

// ---- transactions ----

bool TKDXDatabaseTableLockManager::AddRWLocksBeforeCommit(std::int32_t sessionID) {
  if (FExclusive) return true;
  TKDXSectionGuard section(FCSect, true);
  TKDXTableLockList& list = List(sessionID);
  if (list.Empty()) return true;

  std::vector<std::int32_t> tables;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const auto& lock = list.Item(i);
    // Tables where the session holds ltXIRW without ltX get ltRW; ltX already keeps everyone out.
    if (lock.LockType == ltXIRW && !list.LockExists(ltX, lock.LocksFilePageNo)) tables.push_back(lock.LocksFilePageNo);
  }
  // The ltRW requests this call made, to be undone when one is refused.
  struct Grant {
    std::int32_t table;
    // heldBefore records that an ltRW entry existed before this call. Undoing then only lowers its
    // count, and the entry is expected to remain.
    bool heldBefore;
  };
  std::vector<Grant> granted;
  // True when nothing this call registered is left.
  auto undo = [&]() noexcept {
    bool clean = true;
    for (auto it = granted.rbegin(); it != granted.rend(); ++it) {
      try {
        // A fresh locks file object is opened from the table's start page.
        TKDXTableLocksFile file(LPageManager);
        file.OpenFile(it->table);
        // ignoreCount is false, so exactly the one count this call added is undone.
        InternalUnlockTable(sessionID, ltRW, file, true, false);
      } catch (...) {
        clean = false;
      }
      // A new entry that survived the undo marks the result as not clean.
      if (!it->heldBefore && list.LockExists(ltRW, it->table)) clean = false;
    }
    return clean;
  };
  bool refused = false;
  try {
    for (const std::int32_t table : tables) {
      const bool heldBefore = list.LockExists(ltRW, table);
      TKDXTableLocksFile file(LPageManager);
      file.OpenFile(table);
      // The section is already held, so the internal call is used. ltRW is allowed alongside
      // another session's ltSIRW here.
      if (!InternalLockTable(sessionID, ltRW, file, FCommitTryCount, FCommitDelayMS, true)) {
        refused = true;
        break;
      }
      granted.push_back({table, heldBefore});
    }
  } catch (...) {
    undo();
    throw;
  }
  if (!refused) return true;
  // A refusal whose undo left a lock behind raises instead of returning false.
  if (!undo()) KDXRaise(kdxErrSomeTableLocksStillExistInAddRWLocksBeforeCommit);
  return false;
}

bool TKDXDatabaseTableLockManager::AddSIRWLocksToULocks(std::int32_t sessionID) {
  // The caller holds the section.
  TKDXTableLockList& list = List(sessionID);
  std::vector<std::int32_t> tables;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const auto& lock = list.Item(i);
    // A session that already holds ltSIRW there keeps it; asking again
    // would be refused (one edited record per table), even under ltX.
    if (lock.LockType == ltU && !list.LockExists(ltSIRW, lock.LocksFilePageNo)) tables.push_back(lock.LocksFilePageNo);
  }
  for (const std::int32_t table : tables) {
    TKDXTableLocksFile file(LPageManager);
    file.OpenFile(table);
    // The first refusal stops the loop; ltSIRW locks granted to earlier tables stay.
    if (!InternalLockTable(sessionID, ltSIRW, file, FCommitTryCount, FCommitDelayMS, true)) return false;
  }
  return true;
}

bool TKDXDatabaseTableLockManager::ClearTransactionLocks(std::int32_t sessionID) {
  if (FExclusive) return true;
  TKDXSectionGuard section(FCSect, true);
  const bool sirw = AddSIRWLocksToULocks(sessionID);
  // The write locks end with the transaction whatever became of the ltSIRW
  // step: a table kept locked for writing would stop every other session.
  // Each is tried once, so a lock that cannot be released never keeps this
  // loop going; it stays registered for the close to give back.
  TKDXTableLockList& list = List(sessionID);
  std::vector<std::pair<TKDXLockType, std::int32_t>> writeLocks;
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const auto& lock = list.Item(i);
    // The write locks are collected first because each unlock changes the list.
    if (lock.LockType == ltXIRW || lock.LockType == ltRW) writeLocks.emplace_back(lock.LockType, lock.LocksFilePageNo);
  }
  bool all = true;
  for (const auto& [type, table] : writeLocks) {
    try {
      TKDXTableLocksFile file(LPageManager);
      file.OpenFile(table);
      // ignoreCount drops the entry whatever its count, and every lock is tried even after a
      // failure.
      all = InternalUnlockTable(sessionID, type, file, true, true) && all;
    } catch (const EKDXException&) {
      all = false;
    }
  }
  return sirw && all;
}

bool TKDXDatabaseTableLockManager::ReleaseSessionLocks(std::int32_t sessionID) noexcept {
  // An out-of-range id returns false instead of raising, keeping the noexcept promise.
  if (sessionID < 0 || sessionID >= FMaxSessionCount) return false;
  try {
    TKDXSectionGuard section(FCSect, true);
    TKDXTableLockList& list = List(sessionID);
    bool all = true;
    for (std::size_t i = 0; i < list.Count(); ++i) {
      const TKDXTableLock& lock = list.Item(i);
      // Entries without a byte have nothing to release in the file.
      if (!lock.HasPhysicalLock) continue;
      // Giving locks back never needs the file lock: a session checking
      // meanwhile sees some of them still held, which only makes it wait.
      try {
        TKDXTableLocksFile file(LPageManager);
        file.OpenFile(lock.LocksFilePageNo);
        const bool unlocked = lock.LockType == ltX   ? file.UnlockFile()
                              : lock.LockType == ltU ? file.UnlockRecord(sessionID, lock.RecordID)
                                                     : file.UnlockTable(sessionID, lock.LockType);
        all = unlocked && all;
      } catch (...) {
        all = false;
      }
    }
    // The list is emptied even when some bytes could not be given back; the return value reports
    // it.
    list.Clear();
    return all;
  } catch (...) {
    return false;
  }
}

bool TKDXDatabaseTableLockManager::LockRegistered(std::int32_t sessionID, TKDXLockType lockType,
                                                  TKDXTableLocksFile& tableLocksFile) {
  TKDXSectionGuard section(FCSect, true);
  // The answer comes from the session's list; the locks file is not probed.
  return List(sessionID).LockExists(lockType, tableLocksFile.GetStartPageNo());
}

std::vector<TKDXTableLock> TKDXDatabaseTableLockManager::SessionLocks(std::int32_t sessionID) {
  TKDXSectionGuard section(FCSect, true);
  const TKDXTableLockList& list = List(sessionID);
  std::vector<TKDXTableLock> out;
  // Copies are taken under the section, so the caller gets a consistent snapshot.
  for (std::size_t i = 0; i < list.Count(); ++i) out.push_back(list.Item(i));
  return out;
}

void TKDXDatabaseTableLockManager::CheckNoLocks() {
  TKDXSectionGuard section(FCSect, true);
  // CheckEmpty raises for the first session whose list still holds an entry.
  for (const auto& list : FSessionLockList) list.CheckEmpty();
}

}  // namespace kdx
