/*
 * Connects sessions to a database through its active-sessions file and holds the table lock
 * manager that every table of the database shares. Each table object forwards its table and record
 * locks to that manager against the table's own locks file, and reports S and RW lock changes to
 * the page manager's table page cache. A table object built without a manager never opens its
 * locks file: every lock and unlock succeeds and no record counts as locked. The database object
 * must outlive the tables that use its manager.
 */
#include "db/tables/KDXSharedUse.h"

#include "db/core/KDXExcept.h"
#include "db/storage/KDXDiskEngine.h"

namespace kdx {

// ======================= database =======================

TKDXDatabaseSharedUse::TKDXDatabaseSharedUse(TKDXDiskPageManager& pageManager, std::int32_t sessionsFilePageNo,
                                             bool exclusive)
    : LPageManager(pageManager), FActiveSessionsFile(pageManager) {
  // The file is opened first because the lock manager is sized by the file's maximum session
  // count.
  FActiveSessionsFile.OpenFile(sessionsFilePageNo);
  FTableLockManager =
      std::make_unique<TKDXDatabaseTableLockManager>(FActiveSessionsFile.GetMaxSessionCount(), pageManager, exclusive);
}

TKDXDatabaseSharedUse::~TKDXDatabaseSharedUse() {
  // The lock manager gives back every table lock; slots and the
  // registration end with the file handle, but a database data may close
  // this object and keep the file open.
  FTableLockManager.reset();
  if (FSingleUserConnected) {
    try {
      // A destructor must not throw, so a failed disconnect is ignored here.
      FActiveSessionsFile.SingleUserDisconnect();
    } catch (...) {
    }
  }
}

// Multi-user connects get a session id from the file. Single-user connects share one registration,
// made at most once; the second value is true when that registration could not be made.
TKDXDatabaseSharedUse::TConnection TKDXDatabaseSharedUse::Connect(bool multiUser) {
  if (multiUser) return {FActiveSessionsFile.MultiUserConnect(), false};
  if (!FSingleUserConnected) FSingleUserConnected = FActiveSessionsFile.SingleUserConnect();
  return {0, !FSingleUserConnected};
}

// Never throws; returns false when any step failed. A multi-user session is deregistered even when
// releasing its locks reported a failure, and the single-user registration ends only with the last
// session.
bool TKDXDatabaseSharedUse::Disconnect(std::int32_t sessionID, bool multiUser, bool lastSession) noexcept {
  bool clean = true;
  if (multiUser) {
    clean = FTableLockManager->ReleaseSessionLocks(sessionID);
    try {
      FActiveSessionsFile.MultiUserDisconnect(sessionID);
    } catch (...) {
      clean = false;
    }
  } else if (lastSession && FSingleUserConnected) {
    try {
      FActiveSessionsFile.SingleUserDisconnect();
      FSingleUserConnected = false;
    } catch (...) {
      clean = false;
    }
  }
  return clean;
}

void TKDXDatabaseSharedUse::BeforeCommit(std::int32_t sessionID) {
  // The commit is refused, by raising, when the session's RW locks cannot be added.
  if (!FTableLockManager->AddRWLocksBeforeCommit(sessionID)) KDXRaise(kdxErrCannotCommitChanges);
}

bool TKDXDatabaseSharedUse::EndTransaction(std::int32_t sessionID) {
  return FTableLockManager->ClearTransactionLocks(sessionID);
}

// ======================= table =======================

TKDXTableSharedUse::TKDXTableSharedUse(TKDXDatabaseTableLockManager* manager, TKDXDiskPageManager& pageManager,
                                       std::int32_t locksFilePageNo, std::int32_t tableID)
    : LManager(manager), LPageManager(pageManager), FLocksFile(pageManager), FTableID(tableID) {
  if (LManager) FLocksFile.OpenFile(locksFilePageNo);
}

bool TKDXTableSharedUse::LockTable(std::int32_t sessionID, TKDXLockType lockType, std::int32_t tryCount,
                                   std::uint32_t delayMS, bool allowXIRWAfterSIRW) {
  if (!LManager) return true;
  // The page cache is told only after the lock is granted, and only S and RW locks are reported to
  // it.
  if (!LManager->LockTable(sessionID, lockType, FLocksFile, tryCount, delayMS, false, allowXIRWAfterSIRW)) return false;
  auto& cache = LPageManager.TablePagesCacheManager();
  if (lockType == ltS) cache.TableIsSLocked(sessionID, FTableID);
  if (lockType == ltRW) cache.TableIsRWLocked(sessionID, FTableID);
  return true;
}

bool TKDXTableSharedUse::UnlockTable(std::int32_t sessionID, TKDXLockType lockType, bool ignoreIfNoLock) {
  if (!LManager) return true;
  // Only a request that was registered is counted off below.
  if (ignoreIfNoLock && !LManager->LockRegistered(sessionID, lockType, FLocksFile)) return true;
  // ignoreIfNoLock is passed on to the manager, even though an unregistered lock already returned
  // above.
  const bool released = LManager->UnlockTable(sessionID, lockType, FLocksFile, ignoreIfNoLock, false);
  // The cache counts requests, not bytes: one request less, whatever
  // became of the byte, so its trust ends with the session's last lock.
  auto& cache = LPageManager.TablePagesCacheManager();
  if (lockType == ltS) cache.TableIsSUnlocked(sessionID, FTableID);
  if (lockType == ltRW) cache.TableIsRWUnlocked(sessionID, FTableID);
  return released;
}

bool TKDXTableSharedUse::LockRecord(std::int32_t sessionID, const TKDXPageItemID& recordID, std::int32_t tryCount,
                                    std::uint32_t delayMS) {
  return !LManager || LManager->LockRecord(sessionID, FLocksFile, recordID, tryCount, delayMS);
}

bool TKDXTableSharedUse::UnlockRecord(std::int32_t sessionID, const TKDXPageItemID& recordID) {
  return !LManager || LManager->UnlockRecord(sessionID, FLocksFile, recordID);
}

bool TKDXTableSharedUse::IsRecordLocked(std::int32_t sessionID, const TKDXPageItemID& recordID) {
  return LManager && LManager->IsRecordLocked(sessionID, FLocksFile, recordID);
}

}  // namespace kdx
