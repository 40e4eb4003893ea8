#pragma once
// Table and record locks among the sessions of one process and among
// processes sharing one database file.
//
// A lock between processes is a byte-range lock on one byte of a table's
// locks file (TKDXTableLocksFile); the lock manager keeps, per session, the
// list of table locks the session holds, with counts, so that repeated and
// covered requests never touch the file.
//
// Invariants:
//  1. A lock registered with HasPhysicalLock holds its byte (for ltX: the
//     locks file's file lock) in the database file; a lock registered
//     without it is covered by a stronger lock of the same session on the
//     same table that is physical, or by the exclusive open.
//  2. A covered lock is made physical before the lock covering it is
//     released, so another session never finds the table unprotected.
//  3. A request that is not granted leaves nothing registered and nothing
//     held; a release that fails leaves the lock registered, so a later
//     release or the close can still give it back.
//  4. Between processes, the check and the grant of a table or record lock
//     happen under the locks file's file lock, so they are atomic.
//  5. A wait between tries leaves the manager's critical section, so other
//     threads of the process can release what is waited for.
//
// Order of locks: database data -> table data -> the manager's critical
// section -> the locks file's file lock -> single bytes.
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "db/core/KDXBase.h"
#include "db/core/KDXTypes.h"

namespace kdx {

class TKDXDiskPageManager;
class TKDXTableLocksFile;

// TKDXLockType (the lock types and their stored values) is in KDXBase.h.

// Whether two sessions may hold the two types on one table at once.
bool LocksCompatible(TKDXLockType held, TKDXLockType requested);
// True when every type compatible with lockType1 is compatible with
// lockType2: holding lockType1 covers a request for lockType2.
bool IsLockStronger(TKDXLockType lockType1, TKDXLockType lockType2);
// "ltIS" ... "ltX".
const char* KDXLockTypeName(TKDXLockType lockType);

// One lock registered for a session.
struct TKDXTableLock {
  TKDXLockType LockType = ltIS;
  std::int32_t LocksFilePageNo = -1;  // the table
  std::int32_t LockCount = 0;
  bool HasPhysicalLock = false;
  bool IsXIRWAfterSIRWAllowed = false;
  // ltU only: the record, so that a lock made physical later writes the
  // right identifier into the session's record slot.
  TKDXPageItemID RecordID;
};

// The locks of one session over all tables of a database, in order of
// registration. Not thread-safe: the lock manager serialises it.
class TKDXTableLockList {
 public:
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

  // The first lock of that type on that table, from `itemNo` on (pass 0 to
  // search the whole list); on success `itemNo` is its position.
  bool FindLock(TKDXLockType lockType, std::int32_t locksFilePageNo, std::size_t& itemNo) const;
  bool FindLock(TKDXLockType lockType, std::int32_t locksFilePageNo, bool isXIRWAfterSIRWAllowed,
                std::size_t& itemNo) const;
  bool LockExists(TKDXLockType lockType, std::int32_t locksFilePageNo) const;
  bool LockExists(TKDXLockType lockType, std::int32_t locksFilePageNo, bool isXIRWAfterSIRWAllowed) const;
  // Another lock of the session on the table covers a request for lockType.
  bool StrongerLockExists(TKDXLockType lockType, std::int32_t locksFilePageNo) const;
  // Registers a new lock with LockCount 1 at the end of the list.
  void AddLock(TKDXLockType lockType, std::int32_t locksFilePageNo, bool hasPhysicalLock, bool isXIRWAfterSIRWAllowed,
               TKDXPageItemID recordID = {});
  // Lowers the count of the first such lock; when it reaches 0, or with
  // ignoreCount, the lock is removed: then `hasPhysicalLock` is set from it
  // and the answer is true. False when the lock stays (or was not found).
  bool RemoveLock(TKDXLockType lockType, std::int32_t locksFilePageNo, bool ignoreCount, bool& hasPhysicalLock,
                  TKDXTableLock* removed = nullptr);
  void SetPhysicalLock(std::size_t itemNo);
  // The item is not physical and `lockType` is stronger than or equal to it.
  bool IsWeakerNonPhysicalLock(std::size_t itemNo, TKDXLockType lockType) const;

  bool Empty() const { return FLockList.empty(); }
  std::size_t Count() const { return FLockList.size(); }
  const TKDXTableLock& Item(std::size_t itemNo) const { return FLockList.at(itemNo); }
  TKDXTableLock& Item(std::size_t itemNo) { return FLockList.at(itemNo); }
  void Clear() { FLockList.clear(); }
  // Raises kdxErrSomeTableLocksStillExistInCheckEmpty unless the list is empty.
  void CheckEmpty() const;

 private:
  std::vector<TKDXTableLock> FLockList;
};

// The table locks of every session of one open database.
//
// Thread safety: every public operation runs under the manager's critical
// section (FCSect), except LockTable with noThreadLock, whose caller holds it
// already (Lock / Unlock). Sessions ids are 0 .. maxSessionCount - 1.
class TKDXDatabaseTableLockManager {
 public:
  // `exclusive`: the file is open unshared, so every table lock is granted
  // at once and nothing is registered.
  TKDXDatabaseTableLockManager(std::int32_t maxSessionCount, TKDXDiskPageManager& pageManager, bool exclusive = false);
  // Gives back every byte still held; never raises.
  ~TKDXDatabaseTableLockManager();
  TKDXDatabaseTableLockManager(const TKDXDatabaseTableLockManager&) = delete;
  TKDXDatabaseTableLockManager& operator=(const TKDXDatabaseTableLockManager&) = delete;

  void Lock() { FCSect.lock(); }
  void Unlock() { FCSect.unlock(); }

  // Grants `lockType` on the table to the session. False when it was not
  // granted within `tryCount` tries (nothing registered, nothing held).
  // A repeated ltSIRW is refused: a session edits one record of a table at
  // a time. The pause after a refused try is random in
  // [delayMS div 2, delayMS), the critical section left meanwhile.
  bool LockTable(std::int32_t sessionID, TKDXLockType lockType, TKDXTableLocksFile& tableLocksFile,
                 std::int32_t tryCount, std::uint32_t delayMS, bool noThreadLock, bool allowXIRWAfterSIRW);
  // Releases one count of the lock (the whole lock with ignoreCount). A lock
  // that is not registered raises kdxErrCannotRemoveTableLock unless ignoreIfNoLock. False when
  // the byte could not be released: the lock is then registered again.
  bool UnlockTable(std::int32_t sessionID, TKDXLockType lockType, TKDXTableLocksFile& tableLocksFile,
                   bool ignoreIfNoLock, bool ignoreCount);
  // One locked record per session and table: false when the session has
  // one already, or when another session keeps `recordID` locked through
  // `tryCount` tries `delayMS` apart (at most tryCount x delayMS ms).
  bool LockRecord(std::int32_t sessionID, TKDXTableLocksFile& tableLocksFile, const TKDXPageItemID& recordID,
                  std::int32_t tryCount, std::uint32_t delayMS);
  bool UnlockRecord(std::int32_t sessionID, TKDXTableLocksFile& tableLocksFile, const TKDXPageItemID& recordID);
  // True when another session has locked the record.
  bool IsRecordLocked(std::int32_t sessionID, TKDXTableLocksFile& tableLocksFile, const TKDXPageItemID& recordID);

  // Before a commit: ltRW on every table the session changed in its
  // transaction (held ltXIRW). False when one is refused; then every ltRW
  // this call registered is released again, so nothing of it stays.
  bool AddRWLocksBeforeCommit(std::int32_t sessionID);
  // At the end of a transaction: a session with a record lock keeps ltSIRW
  // on that table, then every ltXIRW and ltRW of the session is released.
  // Each write lock is tried once (with the release's own retries); false
  // when a write lock could not be released (it stays registered) or a
  // table could not get its ltSIRW.
  bool ClearTransactionLocks(std::int32_t sessionID);
  // For a disconnecting session or a closing database: gives back every
  // byte the session holds and forgets its locks. Never raises; false when
  // some byte could not be released.
  bool ReleaseSessionLocks(std::int32_t sessionID) noexcept;

  // The session has that lock on the table (physical or covered).
  bool LockRegistered(std::int32_t sessionID, TKDXLockType lockType, TKDXTableLocksFile& tableLocksFile);
  std::int32_t MaxSessionCount() const { return FMaxSessionCount; }
  bool Exclusive() const { return FExclusive; }
  // A copy of the session's locks, for diagnostics and tests.
  std::vector<TKDXTableLock> SessionLocks(std::int32_t sessionID);
  // Raises kdxErrSomeTableLocksStillExistInCheckEmpty when any session still has locks.
  void CheckNoLocks();

  // Tries of the waits whose counts are not the caller's: ltRW before a
  // commit and ltSIRW at its end (900 x 100 ms), the locks file's lock and
  // the byte release (4500 x 20 ms).
  void SetCommitLockRetry(std::int32_t tryCount, std::uint32_t delayMS);
  void SetReleaseRetry(std::int32_t tryCount, std::uint32_t delayMS);
  // Called for each pause between tries, with the critical section left
  // (default: sleep). A database data can release its own lock around the
  // pause, so a waiting commit never blocks another thread of the process.
  void SetPause(std::function<void(std::uint32_t delayMS)> pause);
  // The pause in force, so that a test can wrap it to learn that a wait began.
  const std::function<void(std::uint32_t)>& Pause() const { return FPause; }

 private:
  TKDXTableLockList& List(std::int32_t sessionID);
  bool InternalLockTable(std::int32_t sessionID, TKDXLockType lockType, TKDXTableLocksFile& file, std::int32_t tryCount,
                         std::uint32_t delayMS, bool allowXIRWAfterSIRW);
  bool InternalUnlockTable(std::int32_t sessionID, TKDXLockType lockType, TKDXTableLocksFile& file, bool ignoreIfNoLock,
                           bool ignoreCount);
  // Takes one try at the grant under the file lock; true when granted.
  bool TryGrant(std::int32_t sessionID, TKDXLockType lockType, TKDXTableLocksFile& file, bool allowXIRWAfterSIRW);
  bool SetPhysicalLockForWeakerLocks(std::int32_t sessionID, TKDXLockType lockType, TKDXTableLocksFile& file);
  bool ReleasePhysicalLock(std::int32_t sessionID, const TKDXTableLock& lock, TKDXTableLocksFile& file);
  // The locks file's file lock, with the release retries, pausing outside
  // the critical section.
  bool LockFileWithRetry(TKDXTableLocksFile& file);
  // Leaves the critical section (held by the caller) for one pause.
  void PauseOutside(std::uint32_t delayMS);
  bool AddSIRWLocksToULocks(std::int32_t sessionID);

  std::int32_t FMaxSessionCount;
  TKDXDiskPageManager& LPageManager;
  bool FExclusive;
  std::mutex FCSect;
  std::vector<TKDXTableLockList> FSessionLockList;  // index: session id
  std::int32_t FCommitTryCount = 900;
  std::uint32_t FCommitDelayMS = 100;
  std::int32_t FReleaseTryCount = 4500;
  std::uint32_t FReleaseDelayMS = 20;
  std::function<void(std::uint32_t)> FPause;
};

}  // namespace kdx
