#pragma once
// The two direct-access files whose bytes carry the locks of shared use.
//
// Active-sessions file: one byte per connection slot; slot i is session i
// and is in use while some handle holds a byte-range lock on byte i. The
// bytes are never written. A process that holds every byte is the file's
// single user.
//
// Table locks file (one per table), N = session count, 12 x N bytes:
//   [type x N + session]       for ltIS .. ltU: the session's lock of that type
//   [5 x N + session]          also the session's record-lock byte (= its ltU byte)
//   [6 x N + 6 x session, 6]   the record the session locked: PageNo i32, PageItemNo u16
// ltX has no byte: it is the file lock (byte 0 of the first page).
//
// Both files take their size from their header, checked before use: a
// garbled size raises a corruption error and never widens or narrows what
// is locked (an empty sessions file would let every process be its single
// user).
//
// Byte locks die with the handle, so a process that ends without
// disconnecting leaves no slot and no table or record lock behind.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "db/core/KDXConst.h"
#include "db/core/KDXTypes.h"
#include "db/storage/KDXInternalFile.h"
#include "db/tables/KDXLocks.h"

namespace kdx {

class TKDXDiskPageManager;

// Largest slot count a sessions or locks file may have.
inline constexpr std::int32_t KDXMaxSessionCountLimit = 1'000'000;
inline constexpr std::int32_t KDXTableLocksBytesPerSession = 12;

// Calls `fn` up to `tryCount` times, sleeping `delayMS` after each refusal;
// true as soon as one call answers true. Exceptions of `fn` pass through.
bool KDXTryUsingTimeOut(std::int32_t tryCount, std::uint32_t delayMS, const std::function<bool()>& fn);

class TKDXActiveSessionsFile {
 public:
  explicit TKDXActiveSessionsFile(TKDXDiskPageManager& pageManager);
  TKDXActiveSessionsFile(const TKDXActiveSessionsFile&) = delete;
  TKDXActiveSessionsFile& operator=(const TKDXActiveSessionsFile&) = delete;

  // Adds the file in the system session (it reaches the disk with that
  // session's next commit) and closes it again; the start page.
  std::int32_t CreateFile(std::int32_t aMaxSessionCount);
  // Raises kdxErrInvalidActiveSessionsFilePage when the stored slot count is not 1 .. KDXMaxSessionCountLimit.
  void OpenFile(std::int32_t aStartPageNo);
  void CloseFile();
  bool IsOpened() const { return FHandle->IsOpened(); }
  std::int32_t GetStartPageNo() const { return FHandle->StartPageNo(); }
  std::int32_t GetMaxSessionCount() const { return FMaxSessionCount; }

  // The lowest free slot, locked until MultiUserDisconnect; 0 at once when
  // the page manager is not multi-user. No free slot: kdxErrCannotConnectSession.
  std::int32_t MultiUserConnect();
  void MultiUserDisconnect(std::int32_t sessionID);
  // True, with every slot locked, when no slot was in use; false (nothing
  // locked) otherwise.
  bool SingleUserConnect();
  void SingleUserDisconnect();
  // Slots locked by anyone, this process included.
  std::int32_t GetDBFileConnectionsCount();

  // Probes only, taking no lock (not even the file's): the slots held now
  // and whether a single user holds them all. For tools; the answer may be
  // stale the moment it is given.
  std::vector<std::int32_t> ProbeHeldSlots();
  bool ProbeSingleUserHolder();

  // The file lock's tries (default 4500 x 20 ms).
  void SetLockRetry(std::int32_t tryCount, std::uint32_t delayMS);

  TKDXInternalDBDirectAccessFile& Handle() { return *FHandle; }

 private:
  template <class Fn>
  auto Locked(KDXNativeErrorCode unlockCode, Fn&& fn) -> decltype(fn());
  // Turns a lock call that failed for another reason than "held" into the
  // error that tells the user the file cannot be shared for writing.
  template <class Fn>
  auto Guarded(Fn&& fn) -> decltype(fn());

  TKDXDiskPageManager& LPageManager;
  std::optional<TKDXInternalDBDirectAccessFile> FHandle;  // re-made on close
  std::int32_t FMaxSessionCount = 0;
  std::int32_t FTryCount = 4500;
  std::uint32_t FDelayMS = 20;
};

class TKDXTableLocksFile {
 public:
  explicit TKDXTableLocksFile(TKDXDiskPageManager& pageManager);
  TKDXTableLocksFile(const TKDXTableLocksFile&) = delete;
  TKDXTableLocksFile& operator=(const TKDXTableLocksFile&) = delete;

  // Adds the file (12 x aMaxSessionCount bytes) in the system session and
  // closes it again; the start page. Raises kdxErrInvalidNumberAllowed for a count outside
  // 1 .. KDXMaxSessionCountLimit.
  std::int32_t CreateFile(std::int32_t aMaxSessionCount);
  // Raises kdxErrInvalidTableLocksFilePage when the stored size is not 12 x N, 1 <= N <= the limit.
  void OpenFile(std::int32_t aStartPageNo);
  void CloseFile();
  // Schedules the file's pages for release in the system session.
  void DeleteFile();
  bool IsOpened() const { return FHandle->IsOpened(); }
  std::int32_t GetStartPageNo() const { return FHandle->StartPageNo(); }
  std::int32_t GetMaxSessionCount() const { return FMaxSessionCount; }

  // The session's byte of that type; false for ltX (no byte) and when the
  // byte is held. A session id outside the file's count: kdxErrCannotSetTableLock2.
  bool LockTable(std::int32_t sessionID, TKDXLockType lockType);
  bool UnlockTable(std::int32_t sessionID, TKDXLockType lockType);
  bool IsTableLockedByAnyOtherSession(std::int32_t sessionID, TKDXLockType lockType);
  // No other session holds a type that conflicts with `lockType` (another
  // session's ltSIRW does not stop ltXIRW when allowXIRWAfterSIRW).
  bool IsTableLockAllowed(std::int32_t sessionID, TKDXLockType lockType, bool allowXIRWAfterSIRW);
  // Writes the record's identifier into the session's slot, then locks the
  // record byte: a locked byte never points at a stale identifier.
  bool LockRecord(std::int32_t sessionID, const TKDXPageItemID& recordID);
  bool UnlockRecord(std::int32_t sessionID, const TKDXPageItemID& recordID);
  bool IsRecordLockedByAnyOtherSession(std::int32_t sessionID, const TKDXPageItemID& recordID);
  bool LockFile();
  bool UnlockFile();

  // Probes only, for tools: per session, the types whose byte is held now
  // (bit t = type t), and the record in the slot of a held record byte.
  std::vector<std::uint8_t> ProbeHeldBytes();
  TKDXPageItemID ReadRecordSlot(std::int32_t sessionID);
  bool ProbeFileLock();

  TKDXInternalDBDirectAccessFile& Handle() { return *FHandle; }

 private:
  void CheckOpen(KDXNativeErrorCode nativeError) const;
  void CheckSession(std::int32_t sessionID) const;
  std::int32_t GetTableLockByteNo(std::int32_t sessionID, TKDXLockType lockType) const;
  std::int32_t GetRecordLockByteNo(std::int32_t sessionID) const;
  std::int32_t GetRecordLockRecordIDByteNo(std::int32_t sessionID) const;

  TKDXDiskPageManager& LPageManager;
  std::optional<TKDXInternalDBDirectAccessFile> FHandle;  // re-made on close
  std::int32_t FMaxSessionCount = 0;
};

}  // namespace kdx
