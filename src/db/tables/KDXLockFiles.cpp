/*
 * Keeps the byte-range locks of shared use in two direct-access files. In the sessions file, a
 * held byte marks a connection slot; in each table's locks file, held bytes mark per-session table
 * locks and record locks. Connecting, disconnecting and counting run inside the sessions file's
 * whole-file lock through WithFileLock, which releases it on every way out. ForEachLockedByte
 * finds held bytes by halving a range with region probes. OpenFile checks the stored size before
 * it sets the slot count, and CloseFile rebuilds an unopened handle and sets the count to zero, so
 * every slot loop and bound check sees no slots after a close.
 */
#include "db/tables/KDXLockFiles.h"

#include <span>
#include <string>
#include <type_traits>

#include "db/core/KDXBytes.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/core/KDXExcept.h"
#include "platform/os/Clock.h"

namespace kdx {

// There is no sleep after the last refusal, so 3 tries of 20 ms wait at most 40 ms. A tryCount of
// zero or less never calls fn and returns false.
bool KDXTryUsingTimeOut(std::int32_t tryCount, std::uint32_t delayMS, const std::function<bool()>& fn) {
  for (std::int32_t i = 0; i < tryCount; ++i) {
    if (fn()) return true;
    if (i + 1 < tryCount) kavel::os::SleepMs(delayMS);
  }
  return false;
}

namespace {

// One session's record slot in a table's lock file: the record it locked.
// [0,4) PageNo, [4,6) PageItemNo.
struct TRecordSlot {
  // The slot is 6 bytes: a 4-byte PageNo followed by a 2-byte PageItemNo.
  static constexpr std::size_t kPageNo = 0, kPageItemNo = 4, kSize = 6;
  static void EncodeTo(const TKDXPageItemID& id, std::span<std::uint8_t, kSize> out) {
    SpanWriter w(out);
    w.I32At(kPageNo, id.PageNo);
    w.U16At(kPageItemNo, id.PageItemNo);
  }
  static TKDXPageItemID DecodeFrom(std::span<const std::uint8_t> in) {
    const ByteReader r = KDXReader(in, "record lock slot", kSize);
    return {r.I32At(kPageNo), r.U16At(kPageItemNo)};
  }
};

// Runs `fn` under the direct-access file's file lock, obtained with
// `tryCount` x `delayMS` tries (else raises `notObtainedCode`), and releases
// it on every path: a failed release after success raises `unlockCode`; on
// an exception the release is quiet and the first error passes on.
template <class Fn>
auto WithFileLock(TKDXInternalDBDirectAccessFile& file, std::int32_t tryCount, std::uint32_t delayMS,
                  KDXNativeErrorCode notObtainedCode, KDXNativeErrorCode unlockCode, Fn&& fn) -> decltype(fn()) {
  // The error carries the total wait, multiplied in 64 bits: the default of 4500 tries x 20 ms
  // gives 90000.
  if (!KDXTryUsingTimeOut(tryCount, delayMS, [&] { return file.LockFile(); }))
    KDXRaise(notObtainedCode, {static_cast<std::int64_t>(tryCount) * delayMS});
  // The guard stays armed while fn runs, so an exception from fn still gives the file lock back.
  // Its own unlock error is swallowed so that fn's error is the one that propagates.
  struct Release {
    TKDXInternalDBDirectAccessFile& file;
    bool armed = true;
    ~Release() {
      if (!armed) return;
      try {
        file.UnlockFile();
      } catch (...) {
        // The error that brought us here is the one to report.
      }
    }
  } release{file};
  // The void and value cases are split because `auto result = fn()` cannot hold a void.
  if constexpr (std::is_void_v<decltype(fn())>) {
    fn();
    // The guard is disarmed before the explicit unlock, so a refused unlock is raised as
    // unlockCode and is not attempted a second time by the destructor.
    release.armed = false;
    if (!file.UnlockFile()) KDXRaise(unlockCode);
  } else {
    auto result = fn();
    release.armed = false;
    if (!file.UnlockFile()) KDXRaise(unlockCode);
    return result;
  }
}

// Calls `found` for each locked byte of [from, from + count) in ascending
// order, halving only the ranges a probe finds locked: a few probes when few
// bytes are held, however many slots the file has.
void ForEachLockedByte(TKDXInternalDBDirectAccessFile& file, std::int32_t from, std::int32_t count,
                       const std::function<void(std::int32_t)>& found) {
  // One probe over the whole range ends the descent where nothing is held. The count check also
  // covers the empty ranges callers pass, such as the bytes before session 0.
  if (count <= 0 || !file.IsRegionLocked(from, count)) return;
  if (count == 1) {
    found(from);
    return;
  }
  // For example, from 0 with count 5 splits into [0,2) and [2,5). Because the lower half is
  // visited first, `found` sees bytes in ascending order.
  const std::int32_t half = count / 2;
  ForEachLockedByte(file, from, half, found);
  ForEachLockedByte(file, from + half, count - half, found);
}

// The slot count a lock file is created with, refused before a file of a
// useless or absurd size is written.
void CheckSessionCount(std::int32_t count) {
  if (count < 1 || count > KDXMaxSessionCountLimit)
    KDXRaise(kdxErrInvalidNumberAllowed, {count, KDXMaxSessionCountLimit});
}

}  // namespace

// ======================= active sessions =======================

TKDXActiveSessionsFile::TKDXActiveSessionsFile(TKDXDiskPageManager& pageManager) : LPageManager(pageManager) {
  // The handle starts unopened, bound to the sessions file's page type.
  FHandle.emplace(pageManager, ptActiveSessionList);
}

void TKDXActiveSessionsFile::SetLockRetry(std::int32_t tryCount, std::uint32_t delayMS) {
  // A tryCount below 1 is raised to 1, so Locked always attempts the file lock at least once.
  FTryCount = std::max(tryCount, 1);
  FDelayMS = delayMS;
}

std::int32_t TKDXActiveSessionsFile::CreateFile(std::int32_t aMaxSessionCount) {
  CheckSessionCount(aMaxSessionCount);
  // The file gets one byte per slot. The object is closed again afterwards, so callers must
  // OpenFile with the returned start page before use.
  const std::int32_t start = FHandle->CreateFile(aMaxSessionCount);
  CloseFile();
  return start;
}

void TKDXActiveSessionsFile::OpenFile(std::int32_t aStartPageNo) {
  FHandle->OpenFile(aStartPageNo);
  const std::int32_t size = FHandle->GetSize();
  // The count is checked before FMaxSessionCount is set. Closing first leaves a failed open
  // unopened, with a count of zero.
  if (size < 1 || size > KDXMaxSessionCountLimit) {
    CloseFile();
    KDXRaise(kdxErrInvalidActiveSessionsFilePage, {aStartPageNo, size, KDXMaxSessionCountLimit});
  }
  FMaxSessionCount = size;
}

void TKDXActiveSessionsFile::CloseFile() {
  // Replacing the handle with a fresh unopened one is how the file is closed.
  FHandle.emplace(LPageManager, ptActiveSessionList);
  FMaxSessionCount = 0;
}

template <class Fn>
auto TKDXActiveSessionsFile::Locked(KDXNativeErrorCode unlockCode, Fn&& fn) -> decltype(fn()) {
  // When the file lock cannot be taken within FTryCount x FDelayMS, this raises
  // kdxErrSessionsFileBusy.
  return WithFileLock(*FHandle, FTryCount, FDelayMS, kdxErrSessionsFileBusy, unlockCode, std::forward<Fn>(fn));
}

template <class Fn>
auto TKDXActiveSessionsFile::Guarded(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const EKDXException& e) {
    // Only kdxErrLockFailure is converted; the new error carries the database file name and the
    // original message. Every other error is rethrown unchanged.
    if (e.NativeError() != kdxErrLockFailure) throw;
    KDXRaise(kdxErrCannotShareDatabaseFileWriting, {LPageManager.DatabaseFile().FileName(), std::string(e.what())});
  }
}

std::int32_t TKDXActiveSessionsFile::MultiUserConnect() {
  // Without multi-user mode the session is always slot 0, and the file is not touched.
  if (!LPageManager.MultiUser()) return 0;
  // The slot stays -1 until a byte is taken, so the handler below knows whether there is a slot to
  // give back.
  std::int32_t slot = -1;
  try {
    Guarded([&] {
      Locked(kdxErrUnlockAfterConnect, [&] {
        for (std::int32_t i = 0; i < FMaxSessionCount; ++i) {
          // LockByte returns false for a held byte, so the scan moves on. For example, with slots
          // 0 and 1 in use, the result is 2.
          if (FHandle->LockByte(i)) {
            slot = i;
            return;
          }
        }
        // When every slot is taken, this is raised inside Locked, which gives back the file lock;
        // the slot is still -1 here.
        KDXRaise(kdxErrCannotConnectSession);
      });
    });
  } catch (...) {
    // The sessions file's lock could not be given back: the slot must not
    // stay taken by a connect that failed.
    if (slot >= 0) {
      try {
        FHandle->UnlockByte(slot);
      } catch (...) {
      }
    }
    throw;
  }
  return slot;
}

void TKDXActiveSessionsFile::MultiUserDisconnect(std::int32_t sessionID) {
  if (!LPageManager.MultiUser()) return;
  Locked(kdxErrUnlockAfterDisconnect, [&] {
    // The session id is range-checked before UnlockByte. A refused unlock raises the same error as
    // a bad id.
    if (sessionID < 0 || sessionID >= FMaxSessionCount || !FHandle->UnlockByte(sessionID))
      KDXRaise(kdxErrCannotDisconnectSession);
  });
}

bool TKDXActiveSessionsFile::SingleUserConnect() {
  // `locked` counts the slots taken, which are always [0, locked). giveBack frees them in reverse
  // order and resets the count, so running it twice does nothing the second time.
  std::int32_t locked = 0;
  auto giveBack = [&] {
    for (std::int32_t i = locked - 1; i >= 0; --i) {
      try {
        FHandle->UnlockByte(i);
      } catch (...) {
      }
    }
    locked = 0;
  };
  bool granted = false;
  try {
    granted = Guarded([&] {
      return Locked(kdxErrUnlockAfterSingleConnect, [&] {
        // A single region probe refuses the request while any slot is in use, before any byte is
        // taken.
        if (FHandle->IsRegionLocked(0, FMaxSessionCount)) return false;
        for (; locked < FMaxSessionCount; ++locked) {
          if (!FHandle->LockByte(locked)) {
            // Someone took a slot without the sessions file's lock: the file
            // is in use after all.
            giveBack();
            return false;
          }
        }
        return true;
      });
    });
  } catch (...) {
    // Any exception, including a refused release of the file lock after every slot was taken,
    // gives all slots back before rethrowing.
    giveBack();
    throw;
  }
  return granted;
}

void TKDXActiveSessionsFile::SingleUserDisconnect() {
  Locked(kdxErrUnlockAfterSingleDisconnect, [&] {
    bool all = true;
    // UnlockByte is placed before `&&`, so every slot is unlocked even after one refusal.
    for (std::int32_t i = 0; i < FMaxSessionCount; ++i) all = FHandle->UnlockByte(i) && all;
    if (!all) KDXRaise(kdxErrCannotDisconnectSession);
  });
}

std::int32_t TKDXActiveSessionsFile::GetDBFileConnectionsCount() {
  return Locked(kdxErrUnlockAfterCount, [&] {
    std::int32_t count = 0;
    // Slots held by this process are counted along with everyone else's.
    ForEachLockedByte(*FHandle, 0, FMaxSessionCount, [&](std::int32_t) { ++count; });
    return count;
  });
}

std::vector<std::int32_t> TKDXActiveSessionsFile::ProbeHeldSlots() {
  std::vector<std::int32_t> held;
  // This runs without Locked, so another process can change the slots while the scan is in
  // progress.
  ForEachLockedByte(*FHandle, 0, FMaxSessionCount, [&](std::int32_t i) { held.push_back(i); });
  return held;
}

bool TKDXActiveSessionsFile::ProbeSingleUserHolder() {
  // A single user holds every slot. A multi-user file with every slot
  // taken looks the same from outside; both keep everyone else out alike.
  return static_cast<std::int32_t>(ProbeHeldSlots().size()) == FMaxSessionCount;
}

// ======================= table locks =======================

TKDXTableLocksFile::TKDXTableLocksFile(TKDXDiskPageManager& pageManager) : LPageManager(pageManager) {
  // The handle starts unopened, bound to the table-locks page type.
  FHandle.emplace(pageManager, ptTableLocksFile);
}

std::int32_t TKDXTableLocksFile::CreateFile(std::int32_t aMaxSessionCount) {
  CheckSessionCount(aMaxSessionCount);
  // Each session needs 12 bytes: one byte in each of the six type rows, plus a 6-byte record slot.
  // For example, 10 sessions give 120 bytes.
  const std::int32_t start = FHandle->CreateFile(aMaxSessionCount * KDXTableLocksBytesPerSession);
  CloseFile();
  return start;
}

void TKDXTableLocksFile::OpenFile(std::int32_t aStartPageNo) {
  FHandle->OpenFile(aStartPageNo);
  const std::int32_t size = FHandle->GetSize();
  // For example, a size of 120 gives 10 sessions, while 121 leaves a remainder of 1 and is
  // refused.
  const std::int32_t count = size / KDXTableLocksBytesPerSession;
  if (size % KDXTableLocksBytesPerSession != 0 || count < 1 || count > KDXMaxSessionCountLimit) {
    CloseFile();
    KDXRaise(kdxErrInvalidTableLocksFilePage, {aStartPageNo, size, KDXMaxSessionCountLimit});
  }
  FMaxSessionCount = count;
}

void TKDXTableLocksFile::CloseFile() {
  FHandle.emplace(LPageManager, ptTableLocksFile);
  FMaxSessionCount = 0;
}

void TKDXTableLocksFile::DeleteFile() {
  CheckOpen(kdxErrNilPointerOccuredInDeleteFile);
  // The pages are freed from the file's own start page, and the object is then reset to unopened.
  FHandle->DeleteFile(FHandle->StartPageNo());
  CloseFile();
}

void TKDXTableLocksFile::CheckOpen(KDXNativeErrorCode nativeError) const {
  if (!FHandle->IsOpened()) KDXRaise(nativeError);
}

void TKDXTableLocksFile::CheckSession(std::int32_t sessionID) const {
  // On a closed file the count is 0, so every session id raises.
  if (sessionID < 0 || sessionID >= FMaxSessionCount) KDXRaise(kdxErrCannotSetTableLock2);
}

std::int32_t TKDXTableLocksFile::GetTableLockByteNo(std::int32_t sessionID, TKDXLockType lockType) const {
  // Rows are laid out by type. For example, with N = 10, ltS (index 1 in kNames) for session 3 is
  // byte 13.
  return static_cast<std::int32_t>(lockType) * FMaxSessionCount + sessionID;
}

std::int32_t TKDXTableLocksFile::GetRecordLockByteNo(std::int32_t sessionID) const {
  // The record byte is the session's ltU byte. With N = 10, session 3's record byte is 53.
  return GetTableLockByteNo(sessionID, ltU);
}

std::int32_t TKDXTableLocksFile::GetRecordLockRecordIDByteNo(std::int32_t sessionID) const {
  // After the six table-lock rows (ltIS .. ltU; ltX has none), a slot per session.
  return 6 * FMaxSessionCount + static_cast<std::int32_t>(TRecordSlot::kSize) * sessionID;
}

bool TKDXTableLocksFile::LockTable(std::int32_t sessionID, TKDXLockType lockType) {
  CheckOpen(kdxErrNilPointerOccuredInLockTable);
  CheckSession(sessionID);
  // ltX has no byte: it is the file lock itself, so this returns false without touching the file.
  if (lockType == ltX) return false;
  return FHandle->LockByte(GetTableLockByteNo(sessionID, lockType));
}

bool TKDXTableLocksFile::UnlockTable(std::int32_t sessionID, TKDXLockType lockType) {
  CheckOpen(kdxErrNilPointerOccuredInUnlockTable);
  CheckSession(sessionID);
  if (lockType == ltX) return false;
  return FHandle->UnlockByte(GetTableLockByteNo(sessionID, lockType));
}

bool TKDXTableLocksFile::IsTableLockedByAnyOtherSession(std::int32_t sessionID, TKDXLockType lockType) {
  CheckOpen(kdxErrNilPointerOccuredInIsTableLockedByAnyOtherSession);
  CheckSession(sessionID);
  if (lockType == ltX) return false;
  // The two probes cover the row on either side of the session's own byte. With N = 10, ltS and
  // session 3, they test [10,13) and [14,20).
  const std::int32_t row = GetTableLockByteNo(0, lockType);
  return FHandle->IsRegionLocked(row, sessionID) ||
         FHandle->IsRegionLocked(row + sessionID + 1, FMaxSessionCount - sessionID - 1);
}

bool TKDXTableLocksFile::IsTableLockAllowed(std::int32_t sessionID, TKDXLockType lockType, bool allowXIRWAfterSIRW) {
  // ltX is also checked, but IsTableLockedByAnyOtherSession answers false for it. The file lock
  // the caller holds already rules out another session's ltX.
  for (int t = ltIS; t <= ltX; ++t) {
    const auto held = static_cast<TKDXLockType>(t);
    if (LocksCompatible(held, lockType)) continue;
    // The caller can let ltXIRW through alongside another session's ltSIRW, while every other
    // incompatible pair still refuses.
    if (allowXIRWAfterSIRW && lockType == ltXIRW && held == ltSIRW) continue;
    if (IsTableLockedByAnyOtherSession(sessionID, held)) return false;
  }
  return true;
}

bool TKDXTableLocksFile::LockRecord(std::int32_t sessionID, const TKDXPageItemID& recordID) {
  CheckOpen(kdxErrNilPointerOccuredInLockRecord);
  CheckSession(sessionID);
  std::uint8_t slot[TRecordSlot::kSize];
  TRecordSlot::EncodeTo(recordID, slot);
  // Only the session itself ever holds its record byte, so its slot is
  // read by others only while that byte is held: writing first means a
  // held byte never names the record of an earlier lock.
  FHandle->WriteBuffer(slot, sizeof slot, GetRecordLockRecordIDByteNo(sessionID));
  return FHandle->LockByte(GetRecordLockByteNo(sessionID));
}

bool TKDXTableLocksFile::UnlockRecord(std::int32_t sessionID, const TKDXPageItemID&) {
  CheckOpen(kdxErrNilPointerOccuredInUnlockRecord);
  CheckSession(sessionID);
  // The record id is not used. The slot keeps its old contents, which are read only while the byte
  // is held again.
  return FHandle->UnlockByte(GetRecordLockByteNo(sessionID));
}

TKDXPageItemID TKDXTableLocksFile::ReadRecordSlot(std::int32_t sessionID) {
  // This does not check that the file is open, only the session bound.
  CheckSession(sessionID);
  std::uint8_t slot[TRecordSlot::kSize];
  FHandle->ReadBuffer(slot, sizeof slot, GetRecordLockRecordIDByteNo(sessionID));
  return TRecordSlot::DecodeFrom(slot);
}

bool TKDXTableLocksFile::IsRecordLockedByAnyOtherSession(std::int32_t sessionID, const TKDXPageItemID& recordID) {
  CheckOpen(kdxErrNilPointerOccuredInIsRecordLockedByAnyOtherSession);
  CheckSession(sessionID);
  const std::int32_t row = GetRecordLockByteNo(0);
  bool locked = false;
  // Subtracting the row start turns a held byte back into its session id. Once a match is found,
  // `||` skips any further slot reads.
  auto check = [&](std::int32_t byteNo) { locked = locked || ReadRecordSlot(byteNo - row) == recordID; };
  // As in IsTableLockedByAnyOtherSession, the session's own record byte is left out.
  ForEachLockedByte(*FHandle, row, sessionID, check);
  ForEachLockedByte(*FHandle, row + sessionID + 1, FMaxSessionCount - sessionID - 1, check);
  return locked;
}

bool TKDXTableLocksFile::LockFile() {
  CheckOpen(kdxErrNilPointerOccuredInDeleteFile);
  return FHandle->LockFile();
}

bool TKDXTableLocksFile::UnlockFile() {
  CheckOpen(kdxErrNilPointerOccuredInDeleteFile);
  return FHandle->UnlockFile();
}

bool TKDXTableLocksFile::ProbeFileLock() {
  CheckOpen(kdxErrNilPointerOccuredInDeleteFile);
  // This probes byte 0 of the first page, which is where the file lock lives.
  return LPageManager.IsPageByteLocked(FHandle->StartPageNo(), 0);
}

std::vector<std::uint8_t> TKDXTableLocksFile::ProbeHeldBytes() {
  CheckOpen(kdxErrNilPointerOccuredInDeleteFile);
  // There is one mask byte per session, with bit t for type t. For example, a session holding ltS
  // and ltU has mask 0b100010 = 34.
  std::vector<std::uint8_t> held(static_cast<std::size_t>(FMaxSessionCount), 0);
  for (int t = ltIS; t <= ltU; ++t) {
    const std::int32_t row = GetTableLockByteNo(0, static_cast<TKDXLockType>(t));
    ForEachLockedByte(*FHandle, row, FMaxSessionCount, [&](std::int32_t byteNo) {
      // Subtracting the row start turns the held byte back into the session index for the mask.
      held[static_cast<std::size_t>(byteNo - row)] |= static_cast<std::uint8_t>(1u << t);
    });
  }
  return held;
}

}  // namespace kdx
