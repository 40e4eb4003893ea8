#pragma once
// Shared use as the database data and the table data see it: what a
// connect, a disconnect, a commit and each table lock request do in each of
// the three ways a database is opened.
//
//   single-user: one process registers itself as the file's only user
//     (every slot of the sessions file); a process that finds the file in
//     use gets it read-only. No table or record locks are taken.
//   multi-user:  every session takes a slot; tables and records are locked
//     through the lock manager.
//   exclusive:   the file is open unshared; treated as single-user.
//
// Invariants:
//  1. A connect that fails leaves no slot and no registration behind.
//  2. A disconnect (any, not only the last) gives back every lock of the
//     session and its slot, and never raises.
//  3. A commit refused for locks has written nothing and leaves the
//     transaction open; the write locks of a transaction end with it.
#include <cstdint>
#include <memory>

#include "db/tables/KDXLockFiles.h"
#include "db/tables/KDXLocks.h"

namespace kdx {

class TKDXDiskPageManager;

class TKDXDatabaseSharedUse {
 public:
  // Opens the sessions file (its slot count checked, kdxErrInvalidActiveSessionsFilePage) of a database
  // the page manager has open, and creates the lock manager.
  TKDXDatabaseSharedUse(TKDXDiskPageManager& pageManager, std::int32_t sessionsFilePageNo, bool exclusive);
  // Gives back every lock, slot and registration still held; never raises.
  ~TKDXDatabaseSharedUse();
  TKDXDatabaseSharedUse(const TKDXDatabaseSharedUse&) = delete;
  TKDXDatabaseSharedUse& operator=(const TKDXDatabaseSharedUse&) = delete;

  struct TConnection {
    std::int32_t SessionID = 0;
    // Single-user only: another process holds the file, so this one may
    // only read it.
    bool ReadOnly = false;
  };
  // Multi-user: the lowest free slot (kdxErrCannotConnectSession when there is none). Single-user:
  // session 0; the process's first session takes the registration, and
  // when another process is using the file the answer is read-only.
  TConnection Connect(bool multiUser);
  // The session's table locks and slot are given back; the last session of
  // a single-user process gives back the registration. Never raises; false
  // when something could not be given back (it ends with the file handle).
  bool Disconnect(std::int32_t sessionID, bool multiUser, bool lastSession) noexcept;

  // Before a multi-user commit writes anything: ltRW on every table the
  // session changed. Raises kdxErrCannotCommitChanges when they cannot be had; nothing is then
  // held that was not held before.
  void BeforeCommit(std::int32_t sessionID);
  // After a multi-user commit, and first thing in a rollback: the session's
  // write locks end, a locked record keeps its edit lock. Never loops for
  // ever; false when a lock could not be given back.
  bool EndTransaction(std::int32_t sessionID);

  std::int32_t GetDBFileConnectionsCount() { return FActiveSessionsFile.GetDBFileConnectionsCount(); }
  std::int32_t MaxSessionCount() const { return FActiveSessionsFile.GetMaxSessionCount(); }
  bool SingleUserConnected() const { return FSingleUserConnected; }
  TKDXActiveSessionsFile& ActiveSessionsFile() { return FActiveSessionsFile; }
  TKDXDatabaseTableLockManager& TableLockManager() { return *FTableLockManager; }

 private:
  TKDXDiskPageManager& LPageManager;
  TKDXActiveSessionsFile FActiveSessionsFile;
  std::unique_ptr<TKDXDatabaseTableLockManager> FTableLockManager;
  bool FSingleUserConnected = false;
};

// The lock requests of one table. Outside multi-user mode (no manager)
// every request succeeds at once and no record is ever locked by another
// session, so IsRecordLocked answers false. In multi-user mode the page
// cache is told when the session takes or drops ltS and ltRW, since those
// locks prove that cached pages of the table are still current.
class TKDXTableSharedUse {
 public:
  // `manager` is null outside multi-user mode; then the locks file is
  // not opened.
  TKDXTableSharedUse(TKDXDatabaseTableLockManager* manager, TKDXDiskPageManager& pageManager,
                     std::int32_t locksFilePageNo, std::int32_t tableID);

  bool LockTable(std::int32_t sessionID, TKDXLockType lockType, std::int32_t tryCount, std::uint32_t delayMS,
                 bool allowXIRWAfterSIRW);
  bool UnlockTable(std::int32_t sessionID, TKDXLockType lockType, bool ignoreIfNoLock);
  bool LockRecord(std::int32_t sessionID, const TKDXPageItemID& recordID, std::int32_t tryCount, std::uint32_t delayMS);
  bool UnlockRecord(std::int32_t sessionID, const TKDXPageItemID& recordID);
  bool IsRecordLocked(std::int32_t sessionID, const TKDXPageItemID& recordID);

  bool MultiUser() const { return LManager != nullptr; }
  TKDXTableLocksFile& LocksFile() { return FLocksFile; }

 private:
  TKDXDatabaseTableLockManager* LManager;
  TKDXDiskPageManager& LPageManager;
  TKDXTableLocksFile FLocksFile;
  std::int32_t FTableID;
};

}  // namespace kdx
