#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXJournal.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

#include "db/core/KDXCrc32.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXDetailTexts.h"
#include "platform/os/Clock.h"
#include "platform/os/Env.h"
#include "platform/os/OsError.h"
#include "platform/os/Random.h"

namespace kdx {

namespace {

std::string PrintableSignature(const std::array<char, 16>& sig) {
  std::string s;
  for (char c : sig) {
    if (c == '\0') break;
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

// Runs `fn` and then `finally`, also when `fn` raises; an exception of
// `finally` never hides the first one.
template <class Fn, class Finally>
auto Guarded(Fn&& fn, Finally&& finally) -> decltype(fn()) {
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      finally();
      return;
    } else {
      auto result = fn();
      finally();
      return result;
    }
  } catch (...) {
    try {
      finally();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

// ======================= TKDXDiskPageManager =======================

TKDXDiskPageManager::TKDXDiskPageManager() : TKDXPageManager(DefaultPageSize) {}

TKDXDiskPageManager::~TKDXDiskPageManager() { CloseDatabase(); }

void TKDXDiskPageManager::CheckOpened(KDXNativeErrorCode nativeError) const {
  if (!FDatabaseFile.IsOpened()) KDXRaise(nativeError, KDXText::DatabaseFileNotOpened);
}

TKDXDatabaseFreeSpaceManager& TKDXDiskPageManager::FreeSpaceManager() {
  if (!FDatabaseFreeSpaceManager) KDXRaise(kdxErrDatabaseFileNotOpened);
  return *FDatabaseFreeSpaceManager;
}

void TKDXDiskPageManager::SetOffsets(std::int64_t base) {
  FOffsetToDBHeader = base;
  FOffsetToCryptoHeader = base + KDXDBHeaderSize;
  FOffsetToLockedBytes = FOffsetToCryptoHeader + KDXCryptoHeaderSize;
  FOffsetToLastObjectID = FOffsetToLockedBytes + KDXLockedByteSize;
  FOffsetToFirstPage = FOffsetToLastObjectID + KDXLastObjectIDSize;
}

void TKDXDiskPageManager::SetLockRetry(std::int32_t tryCount, std::uint32_t delayMS) {
  FLockTryCount = std::max(tryCount, 1);
  FLockDelayMS = delayMS;
}

bool TKDXDiskPageManager::TryUsingTimeOut(std::int32_t tryCount, std::uint32_t delayMS,
                                          bool (TKDXDiskPageManager::*fn)(), const char* what) {
  constexpr std::uint64_t kTellAfterMs = 1000;
  std::uint64_t waited = 0;
  bool told = false;
  for (std::int32_t i = 0; i < tryCount; ++i) {
    if ((this->*fn)()) return true;
    kavel::os::SleepMs(delayMS);
    waited += delayMS;
    if (!told && waited >= kTellAfterMs && OnLockWait) {
      told = true;
      OnLockWait(what, static_cast<std::uint32_t>(static_cast<std::uint64_t>(tryCount) * delayMS / 1000));
    }
  }
  return false;
}

const TKDXCipher& TKDXDiskPageManager::Cipher(TKDXCryptoAlgorithm algorithm) {
  auto& slot = FCiphers.at(static_cast<std::size_t>(algorithm));
  if (!slot) slot = std::make_unique<TKDXCipher>(algorithm, FPassword.Password);
  return *slot;
}

bool TKDXDiskPageManager::IsMapPage(std::int32_t pageNo) const {
  TKDXMapGeometry g{FHeader.PageCountInExtent, PageDataSize()};
  return g.IsPagePfsOrEam(pageNo);
}

// ---- create, open, close ----

void TKDXDiskPageManager::CreateAndOpenDatabase(const std::string& databaseFileName, const TKDXPassword& password,
                                                std::uint16_t extentPageCount, std::uint16_t pageSize) {
  if (FDatabaseFile.IsOpened()) KDXRaise(kdxErrDatabaseFileUseInCreateAndOpenDatabase, {FDatabaseFile.FileName()});
  if (pageSize < KDXMinPageSize)
    KDXRaise(kdxErrBadArgument,
             {"page size " + std::to_string(pageSize) + " is below " + std::to_string(KDXMinPageSize)});
  if (extentPageCount < 1) KDXRaise(kdxErrBadArgument, {"extent of 0 pages"});
  SetPageGeometry(pageSize);
  FPassword = password;
  FCiphers = {};
  FHeader = TKDXDBHeader::Fresh();
  FCryptoHeader = TKDXCryptoHeader{};
  FDatabaseFile.CreateAndOpenFile(databaseFileName);
  try {
    SetOffsets(0);
    FHeader.Encrypted = password.Password.empty() ? 0 : 0xFF;
    FHeader.PageSize = pageSize;
    FHeader.PageCountInExtent = extentPageCount;
    if (FHeader.IsEncrypted()) {
      FCryptoHeader.CryptoAlgorithm = static_cast<std::uint8_t>(password.CryptoAlgorithm);
      // Bytes 0..254 only; the control block never holds 255.
      std::array<std::uint8_t, KDXControlBlockSize> random{};
      kavel::os::SecureRandomBytes(random.data(), random.size());
      for (std::size_t i = 0; i < random.size(); ++i)
        FCryptoHeader.ControlBlock[i] = static_cast<std::uint8_t>(random[i] % 255);
      FCryptoHeader.ControlBlockCRC = KDXCRC32(FCryptoHeader.ControlBlock.data(), KDXControlBlockSize);
      Cipher(password.CryptoAlgorithm).Encrypt(FCryptoHeader.ControlBlock);
    }
    SaveDBHeader(true);
    SaveCryptoHeader();
    SaveLockedBytes();
    InitObjectID();
    FDatabaseFreeSpaceManager = std::make_unique<TKDXDatabaseFreeSpaceManager>(*this);
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

// Whether the file can be opened for reading and writing beside the
// handles other processes hold, sharing as a connection of this mode would.
static bool CanOpenForWriting(kavel::os::Env& env, const std::string& fileName, bool multiUser) {
  try {
    env.Open(fileName, kavel::os::Access::ReadWrite,
             multiUser ? kavel::os::Share::DenyNone : kavel::os::Share::DenyWrite,
             kavel::os::Disposition::OpenExisting);
    return true;
  } catch (const kavel::os::OsError& e) {
    if (e.code() == kavel::os::kSharingViolation || e.code() == EACCES) return false;
    throw;
  }
}

void TKDXDiskPageManager::OpenDatabase(const std::string& databaseFileName, const TKDXPassword& password,
                                       bool& multiUser, bool exclusive, bool& repairNeeded, bool& readOnly) {
  if (FDatabaseFile.IsOpened()) KDXRaise(kdxErrDatabaseFileUseInOpenDatabase, {FDatabaseFile.FileName()});
  FPassword = password;
  FCiphers = {};
  kavel::os::Env& env = FDatabaseFile.GetEnv();
  if (!readOnly && env.FileExists(databaseFileName)) {
    if (!env.MayWrite(databaseFileName)) {
      readOnly = true;
      multiUser = false;
    } else if (!exclusive && !CanOpenForWriting(env, databaseFileName, multiUser)) {
      // Another process keeps the file from being written (it shares it for
      // reading only): it can still be read.
      readOnly = true;
    }
  }
  FExclusive = exclusive;
  TKDXAccessMode access = readOnly ? TKDXAccessMode::amReadOnly : TKDXAccessMode::amReadWrite;
  TKDXShareMode share = TKDXShareMode::smShareDenyNone;
  // An exclusive open is exclusive or fails: it never falls back to a shared
  // read-only open while another process writes, since its caller (a
  // rebuild that replaces the file) relies on nobody else having it open.
  if (exclusive) {
    share = TKDXShareMode::smExclusive;
    multiUser = false;
  }
  FMultiUser = multiUser;
  FDatabaseFile.OpenFile(databaseFileName, access, share);
  try {
    SetOffsets(FDatabaseFile.FindSignature());
    std::uint8_t raw[TKDXDBHeader::kSize] = {};
    const bool headerLocked = !FOpenWithoutHeaderLock;
    if (headerLocked) LockDBHeaderOrRaise(kdxErrDatabaseLockedInOpenDatabase);
    // A journal of the header's state belongs to a commit cut off, even
    // when the marker it wrote unflushed never landed. Looked at under the
    // header lock: a live writer holds it for its whole commit.
    bool journalCut = false;
    const std::int64_t got = Guarded(
        [&] {
          const std::int64_t n = FDatabaseFile.ReadBufferAtMost(raw, sizeof raw, FOffsetToDBHeader);
          if (n >= static_cast<std::int64_t>(sizeof raw)) {
            const TKDXDBHeader h = TKDXDBHeader::DecodeFrom(raw);
            journalCut = TKDXRollbackJournal::Applies(FDatabaseFile, h.State, JournalLayout(h.PageSize),
                                                      &FJournalProblem);
          }
          return n;
        },
        [&] {
          if (headerLocked) UnlockDBHeader();
        });
    FHeader = TKDXDBHeader::DecodeFrom(raw);
    if (!FHeader.HasSignature())
      KDXRaise(kdxErrInvalidFileFormat, {PrintableSignature(FHeader.Signature), std::string(KDXDBSignature)});
    if (got < static_cast<std::int64_t>(sizeof raw))
      KDXRaise(kdxErrCorruptHeader, {std::string("the file ends inside it")});
    FCutCommitJournaled = journalCut;
    repairNeeded =
        FHeader.WriteChangesState != WriteChangesFinished || !(FHeader.Version >= KDXMinSafeVersion) || journalCut;
    if (FHeader.HeaderSize != KDXDBHeaderSize) KDXRaise(kdxErrInvalidDatabaseFormat);
    ValidateHeader(FHeader, true);
    SetPageGeometry(FHeader.PageSize);

    LoadCryptoHeader();
    if (FCryptoHeader.CryptoHeaderSize != KDXCryptoHeaderSize) KDXRaise(kdxErrInvalidDatabaseFormat);
    if (FHeader.IsEncrypted()) CheckPassword();
    LoadLockedBytes();
    FDatabaseFreeSpaceManager = std::make_unique<TKDXDatabaseFreeSpaceManager>(*this);
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

void TKDXDiskPageManager::CheckPassword() {
  auto algorithm = KDXCryptoAlgorithmFromByte(FCryptoHeader.CryptoAlgorithm);
  if (!algorithm) KDXRaise(kdxErrCorruptHeader, {"cipher algorithm " + std::to_string(FCryptoHeader.CryptoAlgorithm)});
  FPassword.CryptoAlgorithm = *algorithm;
  auto block = FCryptoHeader.ControlBlock;
  Cipher(*algorithm).Decrypt(block);
  if (KDXCRC32(block.data(), block.size()) != FCryptoHeader.ControlBlockCRC) KDXRaise(kdxErrCannotOpenDatabase);
}

void TKDXDiskPageManager::ValidateHeader(const TKDXDBHeader& h, bool atOpen) {
  auto corrupt = [](const std::string& what) { KDXRaise(kdxErrCorruptHeader, {what}); };
  if (h.PageSize < KDXMinPageSize) corrupt("page size " + std::to_string(h.PageSize));
  if (h.PageCountInExtent < 1) corrupt("extent of 0 pages");
  if (!atOpen && (h.PageSize != PageSize() || h.PageCountInExtent != FHeader.PageCountInExtent))
    corrupt("page geometry changed");
  if (h.TotalPageCount < 0) corrupt("page count " + std::to_string(h.TotalPageCount));
  if (h.LastUsedPageNo < -1 || h.LastUsedPageNo >= std::max(h.TotalPageCount, 0))
    if (!(h.LastUsedPageNo == -1))
      corrupt("last used page " + std::to_string(h.LastUsedPageNo) + " of " + std::to_string(h.TotalPageCount));
  const std::int64_t needed = FOffsetToFirstPage + static_cast<std::int64_t>(h.TotalPageCount) * h.PageSize;
  if (FDatabaseFile.GetSize() < needed)
    corrupt("file is shorter than its " + std::to_string(h.TotalPageCount) + " pages");
}

void TKDXDiskPageManager::CloseDatabase() {
  try {
    WriteDeferredAllocation();
  } catch (const EKDXException&) {
    // Only pages taken since the last commit can be concerned: the maps on
    // disk then hold them as used, which wastes them until a rebuild, and
    // the header counts fewer pages than the file has, which it may.
  }
  FHeaderAhead = false;
  FGrownSinceFlush = false;
  // A journal kept between commits is stale here and goes (one left by a
  // failed commit stays for the next open).
  if (FJournal && !IsSoleWriter()) CloseSharedJournal();
  FJournal.reset();
  DiscardSpillFile();
  FDatabaseFreeSpaceManager.reset();
  FCiphers = {};
  FLockDBHeaderCount = 0;
  if (FDatabaseFile.IsOpened()) {
    try {
      FDatabaseFile.CloseFile();
    } catch (const EKDXException&) {
      // The handle is gone either way; nothing more can be done with it.
    }
  }
}

void TKDXDiskPageManager::CloseSharedJournal() noexcept {
  // Where other processes commit too, the name is theirs as well: another
  // one's commit may be writing it, or one cut off may have left it to
  // take that commit back. So it goes only under the header lock, taken
  // without waiting, and only when the header says no commit was cut and
  // the journal does not apply to the file's state; else it stays, stale
  // or for the next open.
  bool locked = false;
  try {
    locked = FDatabaseFile.IsOpened() && LockDBHeader();
  } catch (const EKDXException&) {  // not locked: the name stays
  }
  bool stale = false;
  if (locked) {
    try {
      std::uint8_t raw[TKDXDBHeader::kSize];
      FDatabaseFile.ReadBuffer(raw, sizeof raw, FOffsetToDBHeader, kdxErrCannotFileInLoadDBHeader);
      const TKDXDBHeader h = TKDXDBHeader::DecodeFrom(raw);
      stale = h.WriteChangesState == WriteChangesFinished &&
              !TKDXRollbackJournal::Applies(FDatabaseFile, h.State, JournalLayout(h.PageSize));
    } catch (const EKDXException&) {  // the header cannot be read: the name stays
    }
  }
  FJournal->Close(stale);
  try {
    if (locked) UnlockDBHeader();
  } catch (const EKDXException&) {  // the file's handle closes next, and its locks with it
  }
}

// ---- header region ----

void TKDXDiskPageManager::LoadDBHeader() {
  CheckOpened(kdxErrCannotFileInLoadDBHeader);
  std::uint8_t raw[TKDXDBHeader::kSize];
  FDatabaseFile.ReadBuffer(raw, sizeof raw, FOffsetToDBHeader, kdxErrCannotFileInLoadDBHeader);
  TKDXDBHeader h = TKDXDBHeader::DecodeFrom(raw);
  if (!h.HasSignature() || h.HeaderSize != KDXDBHeaderSize) KDXRaise(kdxErrInvalidDatabaseFormat);
  ValidateHeader(h, false);
  FPagesOnDisk = h.TotalPageCount;
  if (FHeaderAhead) {
    h.TotalPageCount = FHeader.TotalPageCount;
    h.LastUsedPageNo = FHeader.LastUsedPageNo;
  }
  FHeader = h;
}

void TKDXDiskPageManager::SaveDBHeader(bool performExternalAppUpdateCheck) {
  CheckOpened(kdxErrCannotFileInSaveDBHeader);
  (void)performExternalAppUpdateCheck;  // only meaningful for files reopened per operation
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->WriteUnwrittenMaps();
  if (FDurableCommits && FGrownSinceFlush) FlushFile();
  std::uint8_t raw[TKDXDBHeader::kSize];
  FHeader.EncodeTo(raw);
  FDatabaseFile.WriteBuffer(raw, sizeof raw, FOffsetToDBHeader, kdxErrCannotFileInSaveDBHeader);
  FHeaderAhead = false;
}

void TKDXDiskPageManager::WriteDeferredAllocation() {
  // After a failed commit the file waits for its journal to take it back at
  // the next open; maps written past it now would not be taken back.
  if (!FDatabaseFreeSpaceManager || FWriteFailed) return;
  if (!FHeaderAhead && FDatabaseFreeSpaceManager->UnwrittenMaps().empty()) return;
  LockDBHeaderOrRaise(kdxErrDatabaseLockedInGetPage);
  Guarded([&] { SaveDBHeader(true); }, [&] { UnlockDBHeader(); });
}

void TKDXDiskPageManager::LoadCryptoHeader() {
  CheckOpened(kdxErrCannotFileInLoadCryptoHeader);
  std::uint8_t raw[TKDXCryptoHeader::kSize];
  FDatabaseFile.ReadBuffer(raw, sizeof raw, FOffsetToCryptoHeader, kdxErrCannotFileInLoadCryptoHeader);
  FCryptoHeader = TKDXCryptoHeader::DecodeFrom(raw);
}

void TKDXDiskPageManager::SaveCryptoHeader() {
  CheckOpened(kdxErrCannotFileInSaveCryptoHeader);
  std::uint8_t raw[TKDXCryptoHeader::kSize];
  FCryptoHeader.EncodeTo(raw);
  FDatabaseFile.WriteBuffer(raw, sizeof raw, FOffsetToCryptoHeader, kdxErrCannotFileInSaveCryptoHeader);
}

void TKDXDiskPageManager::LoadLockedBytes() {
  CheckOpened(kdxErrCannotFileInLoadLockedBytes);
  std::uint8_t raw[2];
  FDatabaseFile.ReadBuffer(raw, sizeof raw, FOffsetToLockedBytes, kdxErrCannotFileInLoadLockedBytes);
  if (KDXGetI16(raw) != KDXLockedByteSize) KDXRaise(kdxErrInvalidDatabaseFormat);
}

void TKDXDiskPageManager::SaveLockedBytes() {
  CheckOpened(kdxErrCannotFileInSaveLockedBytes);
  std::uint8_t raw[TKDXLockedBytes::kSize];
  TKDXLockedBytes{}.EncodeTo(raw);
  FDatabaseFile.WriteBuffer(raw, sizeof raw, FOffsetToLockedBytes, kdxErrCannotFileInSaveLockedBytes);
}

std::int64_t TKDXDiskPageManager::GetPageOffset(std::int32_t pageNo) const {
  if (pageNo < 0) KDXRaise(kdxErrInvalid, {pageNo});
  return FOffsetToFirstPage + static_cast<std::int64_t>(pageNo) * PageSize();
}

std::int32_t TKDXDiskPageManager::GetPageCount() {
  if (!LockDBHeader()) KDXRaise(kdxErrDatabaseLockedInGetPageCount);
  Guarded([&] { LoadDBHeader(); }, [&] { UnlockDBHeader(); });
  return FHeader.TotalPageCount;
}

void TKDXDiskPageManager::ExtendFile(std::int32_t pageCount) {
  if (pageCount < 1) return;
  const std::int64_t total = static_cast<std::int64_t>(FHeader.TotalPageCount) + pageCount;
  if (total > std::numeric_limits<std::int32_t>::max())
    KDXRaise(kdxErrBadArgument, {KDXDetailText(KDXDetail::PageLimit)});
  FDatabaseFile.SetSize(FOffsetToFirstPage + total * PageSize());
  // The flush that makes the growth durable waits for the header that
  // counts it: a load that grows the file many times flushes once.
  if (FDurableCommits) FGrownSinceFlush = true;
  FHeader.TotalPageCount = static_cast<std::int32_t>(total);
}

void TKDXDiskPageManager::TruncateFile(std::int32_t pageCount) {
  if (pageCount < 1 || pageCount > FHeader.TotalPageCount) return;
  // The header gives the pages up before the file loses them, for the same
  // reason as in ExtendFile: a header may count fewer pages than the file
  // holds, never more.
  FHeader.TotalPageCount -= pageCount;
  SaveDBHeader(true);
  if (FDurableCommits) FlushFile();
  FDatabaseFile.SetSize(FOffsetToFirstPage + static_cast<std::int64_t>(FHeader.TotalPageCount) * PageSize());
}

void TKDXDiskPageManager::TruncateDatabase() {
  const std::int32_t spare = FHeader.TotalPageCount - 1 - FHeader.LastUsedPageNo;
  if (spare > 0) TruncateFile(spare);
}

// ---- locks ----

bool TKDXDiskPageManager::LockDBHeader() {
  if (FLockDBHeaderCount > 0) {
    ++FLockDBHeaderCount;
    return true;
  }
  if (!FDatabaseFile.LockByte(FOffsetToLockedBytes + TKDXLockedBytes::kDBHeaderByte, 1)) return false;
  FLockDBHeaderCount = 1;
  return true;
}

bool TKDXDiskPageManager::UnlockDBHeader() {
  if (FLockDBHeaderCount <= 0) return false;
  if (--FLockDBHeaderCount > 0) return true;
  return FDatabaseFile.UnlockByte(FOffsetToLockedBytes + TKDXLockedBytes::kDBHeaderByte, 1);
}

bool TKDXDiskPageManager::LockFreeSpaceManager() {
  return FDatabaseFile.LockByte(FOffsetToLockedBytes + TKDXLockedBytes::kFSMByte, 1);
}
bool TKDXDiskPageManager::UnlockFreeSpaceManager() {
  return FDatabaseFile.UnlockByte(FOffsetToLockedBytes + TKDXLockedBytes::kFSMByte, 1);
}
bool TKDXDiskPageManager::LockTables() {
  return FDatabaseFile.LockByte(FOffsetToLockedBytes + TKDXLockedBytes::kTablesByte, 1);
}
bool TKDXDiskPageManager::UnlockTables() {
  return FDatabaseFile.UnlockByte(FOffsetToLockedBytes + TKDXLockedBytes::kTablesByte, 1);
}
bool TKDXDiskPageManager::LockLastObjectID() { return FDatabaseFile.LockByte(FOffsetToLastObjectID, 1); }
bool TKDXDiskPageManager::UnlockLastObjectID() { return FDatabaseFile.UnlockByte(FOffsetToLastObjectID, 1); }

void TKDXDiskPageManager::LockDBHeaderOrRaise(KDXNativeErrorCode nativeError) {
  if (!TryUsingTimeOut(FLockTryCount, FLockDelayMS, &TKDXDiskPageManager::LockDBHeader, "the database header lock"))
    KDXRaise(nativeError, KDXText::DatabaseLocked);
}

// ---- object identifiers ----

std::int32_t TKDXDiskPageManager::GetNextObjectID(std::int32_t, std::int32_t) {
  if (!FDatabaseFile.IsOpened()) KDXRaise(kdxErrDatabaseFileNotOpened);
  if (!TryUsingTimeOut(FLockTryCount, FLockDelayMS, &TKDXDiskPageManager::LockLastObjectID,
                       "the object identifier lock"))
    KDXRaise(kdxErrCannotGetNextObjectID);
  return Guarded(
      [&] {
        std::uint8_t raw[4];
        FDatabaseFile.ReadBuffer(raw, 4, FOffsetToLastObjectID, kdxErrIdentifierIO);
        const std::int32_t stored = KDXGetI32(raw);
        if (stored == std::numeric_limits<std::int32_t>::max())
          KDXRaise(kdxErrCorruptHeader, {"object identifiers exhausted"});
        std::int32_t next = stored + 1;
        if (IsReadOnly()) {
          // Cannot be stored: a random offset keeps two readers apart.
          constexpr std::uint32_t kReaderSpread = 10'000;
          const auto r = static_cast<std::int32_t>(kavel::os::RandomBelow(kReaderSpread));
          return next > std::numeric_limits<std::int32_t>::max() - r ? next : next + r;
        }
        KDXPutI32(raw, next);
        FDatabaseFile.WriteBuffer(raw, 4, FOffsetToLastObjectID, kdxErrIdentifierIO);
        return next;
      },
      [&] { UnlockLastObjectID(); });
}

void TKDXDiskPageManager::InitObjectID(std::int32_t, std::int32_t) {
  if (!TryUsingTimeOut(FLockTryCount, FLockDelayMS, &TKDXDiskPageManager::LockLastObjectID,
                       "the object identifier lock"))
    return;
  Guarded(
      [&] {
        if (IsReadOnly()) return;
        std::uint8_t raw[4] = {0, 0, 0, 0};
        FDatabaseFile.WriteBuffer(raw, 4, FOffsetToLastObjectID, kdxErrIdentifierIO);
      },
      [&] { UnlockLastObjectID(); });
}

// ---- pages ----

TKDXPage* TKDXDiskPageManager::PinPage(std::int32_t sessionID, std::int32_t pageNo, std::uint16_t pageType,
                                       bool synchronizeAllowed, TKDXPageCheck check) {
  // A closed file serves no page, not even one left in the cache.
  if (!FDatabaseFreeSpaceManager) KDXRaise(kdxErrDatabaseFileNotOpened);
  return TKDXPageManager::PinPage(sessionID, pageNo, pageType, synchronizeAllowed, check);
}

void TKDXDiskPageManager::CheckPageToRead(std::int32_t pageNo) {
  // Map pages never enter the cache, and every page in it, clean, changed
  // or spilled, passed this when it came in.
  FreeSpaceManager().CheckPageNoForSystemPages(pageNo);
}

void TKDXDiskPageManager::RemovePage(std::int32_t sessionID, std::int32_t pageNo) {
  FreeSpaceManager().CheckPageNoForSystemPages(pageNo);
  if (pageNo >= FHeader.TotalPageCount) KDXRaise(kdxErrCannotAddressedInRemovePage, {pageNo, FHeader.TotalPageCount});
  TKDXPageManager::RemovePage(sessionID, pageNo);
}

void TKDXDiskPageManager::ApplyChanges(std::int32_t sessionID) {
  CheckSessionChanges(sessionID);
  if (!HasChanges(sessionID)) return;
  if (FWriteFailed) KDXRaise(kdxErrEarlierWriteFailed, {FDatabaseFile.FileName()});
  LockDBHeaderOrRaise(kdxErrDatabaseLockedInApplyChanges);
  bool tellShrink = false;
  Guarded(
      [&] {
        LoadDBHeader();
        // A live writer holds the header lock for its whole commit, so a
        // marker found set under that lock was left by a writer that died
        // between its page writes. Writing over it would clear the only trace
        // of the half-written pages.
        // A journal this process kept from its last commit, which ended, and
        // which is still the file at that name, is not read again on every
        // commit. Another process's commit may have written it since; one
        // cut off there (its process died) wrote the marker before any page,
        // and the marker, in the system's cache, is what stops this commit.
        // Only a power cut loses that write, and then no process lives on:
        // the next open reads the journal.
        const bool ownStaleJournal = FJournal && FJournal->HoldsEnded();
        if (FHeader.WriteChangesState != WriteChangesFinished ||
            (!ownStaleJournal && TKDXRollbackJournal::Applies(FDatabaseFile, FHeader.State,
                                                              JournalLayout(PageSize()), &FJournalProblem)))
          KDXRaise(kdxErrCommitInterrupted, {FDatabaseFile.FileName()});
        // A durable commit saves what it overwrites first: a machine that
        // stops between its flushes may keep its page writes torn or only
        // some of them, and the journal takes the file back to this state.
        // A journal that cannot be written stops the commit before it
        // touched the file.
        if (FDurableCommits) BeginJournal(sessionID);
        FHeader.WriteChangesState = WriteChangesStarted;
        // From the first write on (the sole writer's map pages, which the
        // marker's header write puts first, then the marker), a failure
        // leaves the disk in doubt: even the marker may have landed before
        // the error was reported.
        try {
          // The journal, flushed, already tells a cut commit whether or not
          // the marker lands: the marker needs no flush of its own.
          SaveDBHeader(true);
          FreeSpaceManager().HoldShrink(true);
          Guarded([&] { WriteSessionChanges(sessionID); }, [&] { FreeSpaceManager().HoldShrink(false); });
          // The maps of the pages the commit gave back land before the flush:
          // the final header alone may follow it.
          FreeSpaceManager().WriteUnwrittenMaps();
          if (FDurableCommits) FlushFile();
          FHeader.State = FHeader.State == std::numeric_limits<std::int32_t>::max() ? 0 : FHeader.State + 1;
          FHeader.WriteChangesState = WriteChangesFinished;
          SaveDBHeader(false);
          if (FDurableCommits) FlushFile();
        } catch (...) {
          FWriteFailed = true;
          // The journal stays: the next open takes the file back with it.
          EndJournal(false);
          ForgetAfterFailedWrite(sessionID);
          throw;
        }
        EndJournal(true);
        FreeSpaceManager().EndGrowthRun();
        // The commit is whole on disk; cutting the pages it freed (and what
        // its growth left unused) is housekeeping that must not turn it
        // into a failure.
        try {
          FreeSpaceManager().ShrinkFile();
          FShrinkError.clear();
        } catch (const EKDXException& e) {
          tellShrink = FShrinkError.empty();
          FShrinkError = e.what();
        }
      },
      [&] { UnlockDBHeader(); });
  // Told outside the header lock: the program may ask its user, and other
  // processes must not wait for the answer.
  if (tellShrink && OnShrinkFailed) OnShrinkFailed(FShrinkError);
}

void TKDXDiskPageManager::BeginJournal(std::int32_t sessionID) {
  std::vector<TKDXRollbackJournal::TRegion> regions{{FOffsetToDBHeader, TKDXDBHeader::kSize}};
  const std::int64_t page = PageSize();
  TKDXDatabaseFreeSpaceManager& maps = FreeSpaceManager();
  for (const std::int32_t pageNo : ChangedPages(sessionID)) regions.push_back({GetPageOffset(pageNo), page});
  // The sole writer's map pages, changed in memory as pages were taken, go
  // to disk with this commit's header.
  for (const std::int32_t pageNo : maps.UnwrittenMaps()) regions.push_back({GetPageOffset(pageNo), page});
  for (const std::int32_t pageNo : RemovedPages(sessionID)) {
    regions.push_back({GetPageOffset(pageNo), page});
    // A removed page is given back in its maps during the commit; the maps
    // of changed pages changed when the pages were taken, before it.
    regions.push_back({GetPageOffset(maps.PfsPageNoForPageNo(pageNo)), page});
    regions.push_back({GetPageOffset(maps.EamPageNoForPageNo(pageNo)), page});
  }
  if (!FJournal) FJournal = std::make_unique<TKDXRollbackJournal>(FDatabaseFile);
  // The journal file is kept between commits (creating and deleting it,
  // with the folder's flush, cost several times its own flush). Where other
  // processes commit too, they share it: each checks that the name still
  // leads to the file it holds.
  FJournal->KeepBetweenCommits(true, !IsSoleWriter());
  // Pages past the end that the header on disk counts (read by the commit
  // just before) belong to no committed state: they are not saved, and a
  // rollback cuts them off.
  FJournal->Begin(FHeader.State, regions, GetPageOffset(FPagesOnDisk));
  // Anything else the commit writes is saved before it is overwritten.
  FDatabaseFile.BeforeWrite = [this](std::int64_t position, std::int64_t count) { FJournal->Cover(position, count); };
}

void TKDXDiskPageManager::EndJournal(bool committed) noexcept {
  FDatabaseFile.BeforeWrite = nullptr;
  if (!FJournal) return;
  if (committed) {
    FJournal->End();
  } else {
    FJournal->Abandon();
  }
}

bool TKDXDiskPageManager::RollBackInterruptedCommit() {
  if (IsReadOnly()) return false;
  LockDBHeaderOrRaise(kdxErrDatabaseLockedInOpenDatabase);
  return Guarded(
      [&] {
        LoadDBHeader();
        const TKDXRollbackJournal::TLayout layout = JournalLayout(PageSize());
        const bool cut = FHeader.WriteChangesState != WriteChangesFinished ||
                         TKDXRollbackJournal::Applies(FDatabaseFile, FHeader.State, layout, &FJournalProblem);
        if (!cut) return true;
        if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->ForgetMaps();
        if (!TKDXRollbackJournal::RollBack(FDatabaseFile, FHeader.State, layout, &FJournalProblem)) return false;
        FCutCommitJournaled = false;
        LoadDBHeader();
        return FHeader.WriteChangesState == WriteChangesFinished;
      },
      [&] { UnlockDBHeader(); });
}

TKDXRollbackJournal::TLayout TKDXDiskPageManager::JournalLayout(std::uint16_t pageSize) const {
  return {{FOffsetToDBHeader, TKDXDBHeader::kSize}, FOffsetToFirstPage, pageSize};
}

void TKDXDiskPageManager::WriteSpillSlot(std::int64_t slot, const TKDXPage& page) {
  const std::string& name = FDatabaseFile.FileName();
  try {
    if (!FSpillFile) {
      kavel::os::Env& env = FDatabaseFile.GetEnv();
      std::uint32_t tag = 0;
      kavel::os::SecureRandomBytes(&tag, sizeof tag);
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "-spill-%08x", tag);
      const std::string path = name + suffix;
      FSpillFile = env.Open(path, kavel::os::Access::ReadWrite, kavel::os::Share::Exclusive,
                            kavel::os::Disposition::CreateAlways);
      env.DeleteFile(path);
    }
    FSpillBuffer.assign(page.PageBuffer(), page.PageBuffer() + PageSize());
    if (GetEncrypted())
      Cipher(FPassword.CryptoAlgorithm).Encrypt({FSpillBuffer.data() + PageHeaderSize(), PageDataSize()});
    FSpillFile->WriteAt(slot * PageSize(), FSpillBuffer.data(), FSpillBuffer.size());
  } catch (const kavel::os::OsError& e) {
    KDXRaise(kdxErrSpillIO, {std::string("write"), name, std::string(e.what())});
  }
}

void TKDXDiskPageManager::ReadSpillSlot(std::int64_t slot, TKDXPage& page) {
  try {
    if (!FSpillFile) throw kavel::os::OsError(EBADF, "read", FDatabaseFile.FileName());
    FSpillFile->ReadAt(slot * PageSize(), page.PageBuffer(), PageSize());
  } catch (const kavel::os::OsError& e) {
    KDXRaise(kdxErrSpillIO, {std::string("read"), FDatabaseFile.FileName(), std::string(e.what())});
  }
  if (GetEncrypted()) Cipher(FPassword.CryptoAlgorithm).Decrypt({page.PageBuffer() + PageHeaderSize(), PageDataSize()});
}

void TKDXDiskPageManager::DiscardSpillFile() noexcept {
  if (!FSpillFile) return;
  try {
    FSpillFile->Close();
  } catch (...) {  // unlinked already: the space goes with the handle
  }
  FSpillFile.reset();
}

void TKDXDiskPageManager::FlushBuffers() { FlushFile(); }

void TKDXDiskPageManager::FlushFile() {
  try {
    FDatabaseFile.FlushFileBuffers();
  } catch (...) {
    // Whatever was written since the last flush may be gone from the disk
    // while the cache still shows it; nothing may be committed over that.
    FWriteFailed = true;
    throw;
  }
  FGrownSinceFlush = false;
}

void TKDXDiskPageManager::InternalAddPage(TKDXPage& page) {
  page.SetPageNo(FreeSpaceManager().GetPage(INVALID_PAGE_NO));
  page.AllocPageBuffer();
}

void TKDXDiskPageManager::InternalRemovePage(std::int32_t pageNo) { FreePageOfFile(pageNo, true); }

void TKDXDiskPageManager::InternalReleaseAddedPage(std::int32_t pageNo) {
  FreeSpaceManager().EndGrowthRun();
  // Where other processes read along, the freed State tells them. For the
  // sole writer the page on disk is as it was while free (a freed State or
  // never written): giving it back writes nothing, so a rollback cannot
  // fail on a full disk.
  FreePageOfFile(pageNo, !IsSoleWriter());
}

void TKDXDiskPageManager::FreePageOfFile(std::int32_t pageNo, bool stampFreed) {
  // Checked before the State is stamped: a write past the end would grow the file.
  if (pageNo < 0 || pageNo >= FHeader.TotalPageCount)
    KDXRaise(kdxErrCannotAddressedInRemovePage, {pageNo, FHeader.TotalPageCount});
  if (stampFreed) InternalWritePageState(pageNo, KDXFreedPageState);
  FreeSpaceManager().FreePage(pageNo);
}

void TKDXDiskPageManager::ReadRawPage(std::int32_t pageNo, std::uint8_t* buffer, KDXNativeErrorCode nativeError) {
  FDatabaseFile.ReadBuffer(buffer, PageSize(), GetPageOffset(pageNo), nativeError);
}

void TKDXDiskPageManager::WriteRawPage(std::int32_t pageNo, const std::uint8_t* buffer,
                                       KDXNativeErrorCode nativeError) {
  FDatabaseFile.WriteBuffer(buffer, PageSize(), GetPageOffset(pageNo), nativeError);
}

bool TKDXDiskPageManager::DecipherRawPage(std::int32_t pageNo, std::uint8_t* buffer, TKDXPageCheck check) {
  const auto header = TKDXDiskPageHeader::DecodeFrom({buffer, TKDXDiskPageHeader::kSize});
  auto algorithm = KDXCryptoAlgorithmFromByte(header.Cipherype);
  if (!algorithm) KDXRaise(kdxErrDecryptPageError, {pageNo});
  std::span<std::uint8_t> data(buffer + PageHeaderSize(), PageDataSize());
  Cipher(*algorithm).Decrypt(data);
  const bool ignoreCRC = FIgnoreCRCErrors || check == TKDXPageCheck::IgnoreCRC;
  const bool matches = KDXCRC32(data.data(), data.size()) == header.CRC32;
  if (!ignoreCRC && !matches) KDXRaise(kdxErrDecryptPageError, {pageNo});
  return matches;
}

bool TKDXDiskPageManager::InternalReadPage(TKDXPage& page, TKDXPageCheck check) {
  page.AllocPageBufferToRead();
  try {
    ReadRawPage(page.PageNo(), page.PageBuffer(), kdxErrErrorReadingDatabaseFilePage);
  } catch (const EKDXException&) {
    page.SetState(KDXFreedPageState);
    return false;
  }
  // A page read despite a failed checksum (a repair reads on) says so:
  // structures that cannot afford garbage refuse it.
  page.SetChecksumFailed(GetEncrypted() && !IsMapPage(page.PageNo()) &&
                         !DecipherRawPage(page.PageNo(), page.PageBuffer(), check));
  page.SetReloaded(true);
  return true;
}

void TKDXDiskPageManager::InternalWritePage(TKDXPage& page) {
  TKDXPage* const one[] = {&page};
  InternalWritePages(one);
}

void TKDXDiskPageManager::InternalWritePages(std::span<TKDXPage* const> pages) {
  const auto nextState = [](std::int32_t state) { return (state < 0 || state >= KDXMaxPageState) ? 0 : state + 1; };
  const auto enciphered = [&](const TKDXPage& page) {
    return GetEncrypted() && !IsMapPage(page.PageNo()) && page.EncryptionEnabled();
  };
  // A plain page alone (every page a load spills) goes out from its own
  // buffer, its State advanced in place and put back if the write fails:
  // copying it aside first cost as much as the rest of the call's own work.
  if (pages.size() == 1 && !enciphered(*pages[0])) {
    TKDXPage& page = *pages[0];
    const std::int32_t state = page.State();
    if (state == KDXFreedPageState) KDXRaise(kdxErrFreedPageWrite, {page.PageNo()});
    page.SetState(nextState(state));
    try {
      FDatabaseFile.WriteBuffer(page.PageBuffer(), PageSize(), GetPageOffset(page.PageNo()),
                                kdxErrCannotFileInInternalWritePage);
    } catch (...) {
      page.SetState(state);
      throw;
    }
    return;
  }
  // Otherwise the pages are laid out in one buffer, each with its next State
  // and, when enciphered, its checksum, and written with one call. The
  // cached pages stay plain and take the new headers only once the write
  // succeeded.
  const std::size_t size = PageSize();
  FWriteBuffer.resize(pages.size() * size);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    TKDXPage& page = *pages[i];
    if (i > 0 && page.PageNo() != pages[i - 1]->PageNo() + 1)
      KDXRaise(kdxErrBadArgument, {"pages written together must follow each other"});
    const std::int32_t state = page.State();
    if (state == KDXFreedPageState) KDXRaise(kdxErrFreedPageWrite, {page.PageNo()});
    std::uint8_t* copy = FWriteBuffer.data() + i * size;
    std::memcpy(copy, page.PageBuffer(), size);
    KDXPutI32(copy + 4, nextState(state));
    if (enciphered(page)) {
      std::span<std::uint8_t> data(copy + PageHeaderSize(), PageDataSize());
      KDXPutU32(copy + 14, KDXCRC32(data.data(), data.size()));
      copy[20] = static_cast<std::uint8_t>(FPassword.CryptoAlgorithm);
      Cipher(FPassword.CryptoAlgorithm).Encrypt(data);
    }
  }
  if (pages.empty()) return;
  FDatabaseFile.WriteBuffer(FWriteBuffer.data(), static_cast<std::int64_t>(FWriteBuffer.size()),
                            GetPageOffset(pages[0]->PageNo()), kdxErrCannotFileInInternalWritePage);
  for (std::size_t i = 0; i < pages.size(); ++i)
    std::memcpy(pages[i]->PageBuffer(), FWriteBuffer.data() + i * size, PageHeaderSize());
}

std::int32_t TKDXDiskPageManager::InternalReadPageState(std::int32_t pageNo) {
  if (!FMultiUser) return KDXFreedPageState;
  try {
    std::uint8_t raw[4];
    FDatabaseFile.ReadBuffer(raw, 4, GetPageOffset(pageNo) + TKDXDiskPageHeader::kStateOffset,
                             kdxErrCannotFileInInternalReadPageState);
    return KDXGetI32(raw);
  } catch (const EKDXException&) {
    return KDXFreedPageState;
  }
}

void TKDXDiskPageManager::InternalWritePageState(std::int32_t pageNo, std::int32_t pageState) {
  std::uint8_t raw[4];
  KDXPutI32(raw, pageState);
  FDatabaseFile.WriteBuffer(raw, 4, GetPageOffset(pageNo) + TKDXDiskPageHeader::kStateOffset,
                            kdxErrCannotFileInInternalWritePageState);
}

void TKDXDiskPageManager::SynchronizePage(TKDXPage& page, TKDXPageCheck check) {
  if (!FMultiUser) return;
  const std::int32_t onDisk = InternalReadPageState(page.PageNo());
  if (onDisk == KDXFreedPageState || onDisk == page.State()) {
    page.SetState(onDisk);
    return;
  }
  ViewChanged();
  if (!InternalReadPage(page, check)) KDXRaise(kdxErrErrorReadingDatabaseFilePage, {page.PageNo(), page.PageType()});
}

bool TKDXDiskPageManager::IsSafeNotToSyncPage(std::int32_t sessionID, TKDXPage& page) {
  if (!FMultiUser) return true;
  std::int32_t workState = 0;
  if (!FTablePagesCacheManager.GetWorkTableState(sessionID, workState)) return false;
  std::int32_t pageState = 0;
  return page.GetTableState(sessionID, pageState) && pageState == workState;
}

void TKDXDiskPageManager::UpdatePageTableState(std::int32_t sessionID, TKDXPage& page) {
  if (!FMultiUser) return;
  std::int32_t workState = 0;
  if (FTablePagesCacheManager.GetWorkTableState(sessionID, workState)) page.SetTableState(sessionID, workState);
}

void TKDXDiskPageManager::ReadPageRegion(void* buffer, std::int32_t pageNo, std::uint16_t offset, std::uint16_t count) {
  if (offset + count > PageSize()) KDXRaise(kdxErrInvalidPagePageInReadPageRegion, {offset + count, PageSize()});
  FDatabaseFile.ReadBuffer(buffer, count, GetPageOffset(pageNo) + offset, kdxErrPageRegionIO);
}

void TKDXDiskPageManager::WritePageRegion(const void* buffer, std::int32_t pageNo, std::uint16_t offset,
                                          std::uint16_t count) {
  if (offset + count > PageSize()) KDXRaise(kdxErrInvalidPagePageInWritePageRegion, {offset + count, PageSize()});
  FDatabaseFile.WriteBuffer(buffer, count, GetPageOffset(pageNo) + offset, kdxErrPageRegionIO);
}

bool TKDXDiskPageManager::LockPageByte(std::int32_t pageNo, std::uint16_t offset) {
  return FDatabaseFile.LockByte(GetPageOffset(pageNo) + offset, 1);
}
bool TKDXDiskPageManager::UnlockPageByte(std::int32_t pageNo, std::uint16_t offset) {
  return FDatabaseFile.UnlockByte(GetPageOffset(pageNo) + offset, 1);
}
bool TKDXDiskPageManager::IsPageByteLocked(std::int32_t pageNo, std::uint16_t offset) {
  return FDatabaseFile.IsByteLocked(GetPageOffset(pageNo) + offset);
}
bool TKDXDiskPageManager::IsPageRegionLocked(std::int32_t pageNo, std::uint16_t offset, std::uint16_t count) {
  if (count == 0) return false;
  return FDatabaseFile.IsRegionLocked(GetPageOffset(pageNo) + offset, count);
}

void TKDXDiskPageManager::WriteEmptyPage(std::int32_t pageNo) {
  std::vector<std::uint8_t> page(PageSize(), 0);
  TKDXDiskPageHeader h;
  h.Signature = {'K', 'D', 'X', '1'};
  h.PageType = ptEmpty;
  h.EncodeTo(page);
  WriteRawPage(pageNo, page.data(), kdxErrCannotFileInInternalWritePage);
}

// ======================= TKDXDatabaseFreeSpaceManager =======================

TKDXDatabaseFreeSpaceManager::TKDXDatabaseFreeSpaceManager(TKDXDiskPageManager& pageManager)
    : FPageManager(pageManager),
      FGeometry{pageManager.GetDbHeader().PageCountInExtent, pageManager.PageDataSize()},
      FLastUsedPageNo(pageManager.GetDbHeader().LastUsedPageNo),
      FTotalPageCount(pageManager.GetDbHeader().TotalPageCount),
      FMapPage(pageManager.PageSize()) {}

void TKDXDatabaseFreeSpaceManager::CheckPageNoForSystemPages(std::int32_t pageNo) const {
  if (pageNo < 0) KDXRaise(kdxErrInvalid, {pageNo});
  if (FGeometry.IsPagePfsOrEam(pageNo)) KDXRaise(kdxErrCannotDeletePFSEAMPage, {pageNo});
}

std::int32_t TKDXDatabaseFreeSpaceManager::PfsPageNoForPageNo(std::int32_t pageNo) const {
  return pageNo / FGeometry.PFSPagesAddressed() * FGeometry.PFSPagesAddressed();
}

std::int32_t TKDXDatabaseFreeSpaceManager::EamPageNoForPageNo(std::int32_t pageNo) const {
  return FGeometry.EamPageNoForEamPagePosition(static_cast<std::int32_t>(pageNo / FGeometry.EAMPagesAddressed()));
}

std::int32_t TKDXDatabaseFreeSpaceManager::GetLastPfsPagePosition() const {
  return std::max(FTotalPageCount - 1, 0) / FGeometry.PFSPagesAddressed();
}

std::int32_t TKDXDatabaseFreeSpaceManager::GetLastEamPagePosition() const {
  return static_cast<std::int32_t>(std::max(FTotalPageCount - 1, 0) / FGeometry.EAMPagesAddressed());
}

std::int32_t TKDXDatabaseFreeSpaceManager::GetDelPagesStep() const {
  if (FTotalPageCount == 0) return 6;
  return std::max(FTotalPageCount / 10, FGeometry.PageCountInExtent);
}

std::int32_t TKDXDatabaseFreeSpaceManager::GetAddPagesStep() const {
  const std::int32_t step = GetDelPagesStep();
  if (FPageManager.IsSoleWriter() || FGrownInRun == 0) return step;
  // Never past the largest page number: the run's step gives way first.
  const std::int64_t room = std::numeric_limits<std::int32_t>::max() - static_cast<std::int64_t>(FTotalPageCount);
  return static_cast<std::int32_t>(std::max<std::int64_t>(step, std::min(2 * FGrownInRun, room - 8)));
}

void TKDXDatabaseFreeSpaceManager::ReadMapPage(std::int32_t pageNo, std::uint16_t pageType,
                                               KDXNativeErrorCode nativeError) {
  if (pageNo < 0 || pageNo >= FTotalPageCount)
    KDXRaise(kdxErrCorruptPage, {pageNo, std::string("map page beyond the file")});
  const bool keep = FPageManager.IsSoleWriter() || FHeldCounts > 0;
  if (auto it = keep ? FMapCache.find(pageNo) : FMapCache.end(); it != FMapCache.end()) {
    FMapPage = it->second;
  } else {
    FPageManager.ReadRawPage(pageNo, FMapPage.data(), nativeError);
    if (keep) FMapCache[pageNo] = FMapPage;
  }
  CheckPageType(KDXGetU16(FMapPage.data() + 8), pageType, nativeError);
}

void TKDXDatabaseFreeSpaceManager::WriteMapPage(std::int32_t pageNo) {
  if (FPageManager.IsSoleWriter()) {
    FMapCache[pageNo] = FMapPage;
    FUnwrittenMaps.insert(pageNo);
    return;
  }
  // Dropped first: should the write fail, the next look reads the disk.
  FMapCache.erase(pageNo);
  FPageManager.WriteRawPage(pageNo, FMapPage.data(), kdxErrCannotFileInInternalWritePage);
  if (FHeldCounts > 0) FMapCache[pageNo] = FMapPage;
}

void TKDXDatabaseFreeSpaceManager::WriteUnwrittenMaps() {
  const std::int32_t total = FPageManager.GetDbHeader().TotalPageCount;
  while (!FUnwrittenMaps.empty()) {
    const std::int32_t pageNo = *FUnwrittenMaps.begin();
    // A map page the file was cut below is written afresh when it grows back.
    if (pageNo < total)
      FPageManager.WriteRawPage(pageNo, FMapCache.at(pageNo).data(), kdxErrCannotFileInInternalWritePage);
    FUnwrittenMaps.erase(FUnwrittenMaps.begin());
  }
}

void TKDXDatabaseFreeSpaceManager::WriteNewMapPage(std::int32_t pageNo, std::uint16_t pageType) {
  std::fill(FMapPage.begin(), FMapPage.end(), 0);
  TKDXDiskPageHeader h;
  h.PageType = pageType;
  h.EncodeTo(FMapPage);
  FMapPage[KDXPageHeaderSize] = 1;
  WriteMapPage(pageNo);
}

void TKDXDatabaseFreeSpaceManager::ReReadPageCountVariables() {
  // Nobody else changes the header of a file with a sole writer.
  if (!FPageManager.IsSoleWriter()) FPageManager.LoadDBHeader();
  FLastUsedPageNo = FPageManager.GetDbHeader().LastUsedPageNo;
  FTotalPageCount = FPageManager.GetDbHeader().TotalPageCount;
}

void TKDXDatabaseFreeSpaceManager::ReWritePageCountVariables() {
  TKDXDBHeader& h = FPageManager.DbHeader();
  if (h.LastUsedPageNo == FLastUsedPageNo && h.TotalPageCount == FTotalPageCount) return;
  h.LastUsedPageNo = FLastUsedPageNo;
  h.TotalPageCount = FTotalPageCount;
  if (FPageManager.IsSoleWriter()) {
    FPageManager.MarkHeaderAhead();
  } else {
    FPageManager.SaveDBHeader(true);
  }
}

template <class Fn>
auto TKDXDatabaseFreeSpaceManager::WithPageCounts(KDXNativeErrorCode lockError, Fn&& fn) -> decltype(fn()) {
  // Only a file shared for writing needs the header lock and a fresh look
  // at its counts; a sole writer's are in memory.
  // While this process holds the header lock, nobody else changes the map
  // pages either: a map page read once in the hold is kept until it ends
  // (finding a free page, taking it and marking its extent read the same
  // two pages several times).
  const bool shared = !FPageManager.IsSoleWriter();
  if (shared) FPageManager.LockDBHeaderOrRaise(lockError);
  if (shared && FHeldCounts++ == 0) FMapCache.clear();
  return Guarded(
      [&] {
        ReReadPageCountVariables();
        return Guarded(fn, [&] { ReWritePageCountVariables(); });
      },
      [&] {
        if (!shared) return;
        if (--FHeldCounts == 0) FMapCache.clear();
        FPageManager.UnlockDBHeader();
      });
}

std::int32_t TKDXDatabaseFreeSpaceManager::GetPage(std::int32_t) {
  return WithPageCounts(kdxErrDatabaseLockedInGetPage, [&] {
    std::int32_t page = FindAndReusePage();
    if (page == INVALID_PAGE_NO) page = AddNewPageAndExtentFile();
    FLastUsedPageNo = std::max(FLastUsedPageNo, page);
    return page;
  });
}

void TKDXDatabaseFreeSpaceManager::FreePage(std::int32_t pageNo) {
  CheckPageNoForSystemPages(pageNo);
  WithPageCounts(kdxErrDatabaseLockedInFreePage, [&] {
    SetPageUsage(pageNo, false);
    FLastUsedPageNo = FindLastUsedPageNo();
    // The sole writer cuts the file only after a commit (ShrinkFile): giving
    // pages back then writes nothing, and a rollback cannot fail on a full
    // disk.
    if (!FHoldShrink && !FPageManager.IsSoleWriter()) TruncateFile();
  });
}

void TKDXDatabaseFreeSpaceManager::ShrinkFile() {
  WithPageCounts(kdxErrDatabaseLockedInFreePage, [&] { TruncateFile(); });
}

std::int32_t TKDXDatabaseFreeSpaceManager::FindAndReusePage() {
  if (FLastUsedPageNo == INVALID_PAGE_NO) return INVALID_PAGE_NO;
  const std::int32_t last = GetLastEamPagePosition();
  std::int32_t page = FindFreePageThroughEam(last);
  for (std::int32_t q = 0; page == INVALID_PAGE_NO && q < last; ++q) page = FindFreePageThroughEam(q);
  if (page == INVALID_PAGE_NO) return page;
  // Raised first: the extent count below treats every PFS page above
  // LastUsedPageNo as empty, which must not include the page being taken.
  FLastUsedPageNo = std::max(FLastUsedPageNo, page);
  SetPageUsage(page, true);
  return page;
}

std::int32_t TKDXDatabaseFreeSpaceManager::FindFreePageThroughEam(std::int32_t eamPosition) {
  const std::int32_t eamPageNo = FGeometry.EamPageNoForEamPagePosition(eamPosition);
  if (eamPageNo >= FTotalPageCount) return INVALID_PAGE_NO;
  ReadMapPage(eamPageNo, ptEAM, kdxErrWrongPageTypeInFindFreePageThroughEam);
  const std::uint8_t* data = FMapPage.data() + KDXPageHeaderSize;
  std::int64_t extent = -1;
  for (std::int32_t i = 0; i < FGeometry.PageDataSize && extent < 0; ++i) {
    if (data[i] == 0xFF) continue;
    for (int k = 0; k < 4; ++k)
      if ((data[i] >> (2 * k + 1) & 1) == 0) {
        extent = static_cast<std::int64_t>(eamPosition) * FGeometry.EAMExtentsAddressed() + i * 4 + k;
        break;
      }
    break;  // only the first byte that is not full is looked at
  }
  if (extent < 0) return INVALID_PAGE_NO;

  const std::int64_t firstPage = extent * FGeometry.PageCountInExtent;
  const std::int64_t lastPage = (extent + 1) * FGeometry.PageCountInExtent - 1;
  const std::int64_t pfsAddr = FGeometry.PFSPagesAddressed();
  const std::int64_t first = firstPage / pfsAddr;
  std::int64_t lastPos = lastPage / pfsAddr;
  while (lastPos > first && lastPos * pfsAddr >= FTotalPageCount) --lastPos;
  if (first * pfsAddr >= FTotalPageCount) return INVALID_PAGE_NO;
  for (std::int64_t p = first; p <= lastPos; ++p) {
    const auto pfsPageNo = static_cast<std::int32_t>(p * pfsAddr);
    ReadMapPage(pfsPageNo, ptPFS, kdxErrWrongPageTypeInFindFreePageThroughEam);
    const std::uint8_t* bits = FMapPage.data() + KDXPageHeaderSize;
    for (std::int32_t i = 0; i < FGeometry.PageDataSize; ++i) {
      if (bits[i] == 0xFF) continue;
      const int bit = std::countr_one(static_cast<unsigned>(bits[i]));
      const std::int64_t page = pfsPageNo + static_cast<std::int64_t>(i) * 8 + bit;
      if (page < FTotalPageCount) return static_cast<std::int32_t>(page);
      break;
    }
  }
  return INVALID_PAGE_NO;
}

std::int32_t TKDXDatabaseFreeSpaceManager::AddNewPageAndExtentFile() {
  const std::int32_t oldLastPfs = FLastUsedPageNo == INVALID_PAGE_NO ? -1 : GetLastPfsPagePosition();
  const std::int32_t oldLastEam = FLastUsedPageNo == INVALID_PAGE_NO ? -1 : GetLastEamPagePosition();
  std::int64_t page = FLastUsedPageNo + 1;
  while (FGeometry.IsPagePfsOrEam(page)) ++page;
  std::int64_t step = GetAddPagesStep();
  if (page >= FTotalPageCount + step) step = page - FTotalPageCount + 1;
  while (FGeometry.IsPagePfsOrEam(FTotalPageCount + step - 1)) ++step;
  if (FTotalPageCount + step > std::numeric_limits<std::int32_t>::max())
    KDXRaise(kdxErrBadArgument, {KDXDetailText(KDXDetail::PageLimit)});
  FPageManager.ExtendFile(static_cast<std::int32_t>(step));
  FTotalPageCount = FPageManager.GetDbHeader().TotalPageCount;
  FGrownInRun += step;

  const std::int32_t newLastPfs = GetLastPfsPagePosition();
  const std::int32_t newLastEam = GetLastEamPagePosition();
  std::vector<std::int32_t> newMapPages;
  for (std::int32_t p = oldLastPfs + 1; p <= newLastPfs; ++p) {
    WriteNewMapPage(FGeometry.PfsPageNoForPfsPagePosition(p), ptPFS);
    newMapPages.push_back(FGeometry.PfsPageNoForPfsPagePosition(p));
  }
  std::vector<std::int32_t> newEamPages;
  for (std::int32_t q = oldLastEam + 1; q <= newLastEam; ++q) {
    WriteNewMapPage(FGeometry.EamPageNoForEamPagePosition(q), ptEAM);
    newEamPages.push_back(FGeometry.EamPageNoForEamPagePosition(q));
  }
  FLastUsedPageNo = static_cast<std::int32_t>(page);
  for (std::int32_t eam : newEamPages) SetPageUsageToPFS(eam, true);
  newMapPages.insert(newMapPages.end(), newEamPages.begin(), newEamPages.end());
  for (std::int32_t m : newMapPages) SetPageUsageToEAM(m);
  SetPageUsage(static_cast<std::int32_t>(page), true);
  return static_cast<std::int32_t>(page);
}

void TKDXDatabaseFreeSpaceManager::TruncateFile() {
  const std::int32_t step = GetDelPagesStep();
  const std::int32_t spare = FTotalPageCount - FLastUsedPageNo - 1;
  if (spare < step) return;
  std::int32_t cut = spare / step * step;
  // The file must not end on a map page: a map position that the page
  // count covers but whose page was cut off would never be written again.
  while (cut > 0 && FGeometry.IsPagePfsOrEam(FTotalPageCount - cut - 1)) --cut;
  // The header written before the cut must already carry the new last used
  // page: with the old one it could name a page past the new end, and a file
  // left so by a failed or interrupted cut would no longer open.
  FPageManager.DbHeader().LastUsedPageNo = FLastUsedPageNo;
  // The cut writes the header, which a sole writer does not hold locked
  // while it takes and frees pages.
  FPageManager.LockDBHeaderOrRaise(kdxErrDatabaseLockedInFreePage);
  Guarded([&] { FPageManager.TruncateFile(cut); }, [&] { FPageManager.UnlockDBHeader(); });
  FTotalPageCount = FPageManager.GetDbHeader().TotalPageCount;
}

bool TKDXDatabaseFreeSpaceManager::GetPageUsageFromPFS(std::int32_t pageNo) {
  if (pageNo < 0 || pageNo >= FTotalPageCount) return false;
  // Map pages inside the file are always in use; the shortcut below would
  // call a fresh map page above LastUsedPageNo free and leave its extent
  // marked as having room for good.
  if (FGeometry.IsPagePfsOrEam(pageNo)) return true;
  const std::int32_t pfs = PfsPageNoForPageNo(pageNo);
  if (pfs > FLastUsedPageNo) return false;
  ReadMapPage(pfs, ptPFS, kdxErrWrongPageTypeInGetPageUsageFromPFS);
  const std::int32_t bit = pageNo - pfs;
  return (FMapPage[static_cast<std::size_t>(KDXPageHeaderSize + bit / 8)] >> (bit % 8) & 1) != 0;
}

std::uint8_t TKDXDatabaseFreeSpaceManager::GetExtentUsageFromEAM(std::int32_t extent) {
  const auto position = static_cast<std::int32_t>(extent / FGeometry.EAMExtentsAddressed());
  const std::int32_t eamPageNo = FGeometry.EamPageNoForEamPagePosition(position);
  ReadMapPage(eamPageNo, ptEAM, kdxErrWrongPageTypeInGetExtentUsageFromEAM);
  const std::int32_t k = extent % FGeometry.EAMExtentsAddressed();
  return static_cast<std::uint8_t>(FMapPage[static_cast<std::size_t>(KDXPageHeaderSize + k / 4)] >> (2 * (k % 4)) & 3);
}

void TKDXDatabaseFreeSpaceManager::SetPageUsage(std::int32_t pageNo, bool used) {
  SetPageUsageToPFS(pageNo, used);
  SetPageUsageToEAM(pageNo);
}

void TKDXDatabaseFreeSpaceManager::SetPageUsageToPFS(std::int32_t pageNo, bool used) {
  if (pageNo < 0 || pageNo >= FTotalPageCount) KDXRaise(kdxErrCannotAddressedInRemovePage, {pageNo, FTotalPageCount});
  const std::int32_t pfs = PfsPageNoForPageNo(pageNo);
  ReadMapPage(pfs, ptPFS, kdxErrWrongPageTypeInSetPageUsageToPFS);
  const std::int32_t bit = pageNo - pfs;
  std::uint8_t& byte = FMapPage[static_cast<std::size_t>(KDXPageHeaderSize + bit / 8)];
  const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
  if (used && (byte & mask)) KDXRaise(kdxErrAlreadyUsed, {pageNo});
  if (!used && !(byte & mask)) KDXRaise(kdxErrAlreadyFree, {pageNo});
  byte = static_cast<std::uint8_t>(used ? byte | mask : byte & ~mask);
  WriteMapPage(pfs);
}

void TKDXDatabaseFreeSpaceManager::SetPageUsageToEAM(std::int32_t pageNo) {
  if (pageNo < 0 || pageNo >= FTotalPageCount)
    KDXRaise(kdxErrCannotAddressedInSetPageUsageToEAM, {pageNo, FTotalPageCount});
  const std::int32_t extent = pageNo / FGeometry.PageCountInExtent;
  const std::int32_t first = extent * FGeometry.PageCountInExtent;
  // The extent is full, empty or mixed. The look starts at the page that
  // changed and wraps round the extent: pages are taken from the front, so
  // the page after it is usually free and one or two steps decide, where a
  // look from the extent's start made filling an extent quadratic. Each map
  // page is read once, and whole bytes of used pages are passed at once.
  bool anyUsed = false, anyFree = false;
  std::int32_t loaded = INVALID_PAGE_NO;
  const std::int32_t count = FGeometry.PageCountInExtent;
  const std::int32_t end = first + count;
  for (std::int32_t k = 0; k < count && !(anyUsed && anyFree);) {
    const std::int32_t p = first + (pageNo - first + k) % count;
    bool used = false;
    if (p >= FTotalPageCount) {
      used = false;
    } else if (FGeometry.IsPagePfsOrEam(p)) {
      used = true;  // as GetPageUsageFromPFS answers
    } else if (const std::int32_t pfs = PfsPageNoForPageNo(p); pfs <= FLastUsedPageNo) {
      if (pfs != loaded) {
        ReadMapPage(pfs, ptPFS, kdxErrWrongPageTypeInGetPageUsageFromPFS);
        loaded = pfs;
      }
      const std::int32_t bit = p - pfs;
      const std::uint8_t byte = FMapPage[static_cast<std::size_t>(KDXPageHeaderSize + bit / 8)];
      if (anyUsed && bit % 8 == 0 && byte == 0xFF && p + 8 <= std::min(end, FTotalPageCount)) {
        k += 8;  // eight used pages (map pages among them are marked used too)
        continue;
      }
      used = (byte >> (bit % 8) & 1) != 0;
    }
    (used ? anyUsed : anyFree) = true;
    ++k;
  }
  const std::uint8_t value = (anyUsed && !anyFree) ? 3 : (!anyUsed && !anyFree ? 0 : 1);
  const auto position = static_cast<std::int32_t>(extent / FGeometry.EAMExtentsAddressed());
  const std::int32_t eamPageNo = FGeometry.EamPageNoForEamPagePosition(position);
  ReadMapPage(eamPageNo, ptEAM, kdxErrWrongPageTypeInGetExtentUsageFromEAM);
  const std::int32_t k = extent % FGeometry.EAMExtentsAddressed();
  std::uint8_t& byte = FMapPage[static_cast<std::size_t>(KDXPageHeaderSize + k / 4)];
  const int shift = 2 * (k % 4);
  const auto updated = static_cast<std::uint8_t>((byte & ~(3u << shift)) | (static_cast<unsigned>(value) << shift));
  if (updated == byte) return;
  byte = updated;
  WriteMapPage(eamPageNo);
}

std::int32_t TKDXDatabaseFreeSpaceManager::FindLastUsedPageNo() {
  for (std::int32_t p = GetLastPfsPagePosition(); p >= 0; --p) {
    const std::int32_t pfs = FGeometry.PfsPageNoForPfsPagePosition(p);
    if (pfs >= FTotalPageCount) continue;
    ReadMapPage(pfs, ptPFS, kdxErrWrongPageTypeInGetPageUsageFromPFS);
    for (std::int32_t i = FGeometry.PageDataSize - 1; i >= 0; --i) {
      const std::uint8_t byte = FMapPage[static_cast<std::size_t>(KDXPageHeaderSize + i)];
      if (byte == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        if (!(byte >> bit & 1)) continue;
        const std::int64_t page = pfs + static_cast<std::int64_t>(i) * 8 + bit;
        if (page < FTotalPageCount && !FGeometry.IsPagePfsOrEam(page)) return static_cast<std::int32_t>(page);
      }
    }
  }
  return INVALID_PAGE_NO;
}

// ======================= TKDXDiskTablePagesCacheManager =======================

TKDXDiskTablePagesCacheManager::TableInfo& TKDXDiskTablePagesCacheManager::Table(std::int32_t sessionID,
                                                                                 std::int32_t tableID) {
  if (sessionID < -2) KDXRaise(kdxErrInvalidSessionID);
  const auto index = static_cast<std::size_t>(sessionID + 2);
  if (index >= FSessionInfo.size()) FSessionInfo.resize(index + 1);
  auto& tables = FSessionInfo[index].FTableInfo;
  for (auto& t : tables)
    if (t.TableID == tableID) return t;
  tables.push_back(TableInfo{tableID});
  return tables.back();
}

void TKDXDiskTablePagesCacheManager::TableIsSLocked(std::int32_t sessionID, std::int32_t tableID) {
  TableInfo& t = Table(sessionID, tableID);
  if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) t.Reset();
  ++t.TableSLockCount;
}

void TKDXDiskTablePagesCacheManager::TableIsRWLocked(std::int32_t sessionID, std::int32_t tableID) {
  TableInfo& t = Table(sessionID, tableID);
  if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) t.Reset();
  ++t.TableRWLockCount;
}

void TKDXDiskTablePagesCacheManager::TableIsSUnlocked(std::int32_t sessionID, std::int32_t tableID) {
  TableInfo& t = Table(sessionID, tableID);
  t.TableSLockCount = std::max(t.TableSLockCount - 1, 0);
  if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) t.Reset();
}

void TKDXDiskTablePagesCacheManager::TableIsRWUnlocked(std::int32_t sessionID, std::int32_t tableID) {
  TableInfo& t = Table(sessionID, tableID);
  t.TableRWLockCount = std::max(t.TableRWLockCount - 1, 0);
  if (t.TableSLockCount == 0 && t.TableRWLockCount == 0) t.Reset();
}

bool TKDXDiskTablePagesCacheManager::GetIsMostUpdatedLoaded(std::int32_t sessionID, std::int32_t tableID) {
  return Table(sessionID, tableID).IsMostUpdatedLoaded;
}

void TKDXDiskTablePagesCacheManager::SetIsMostUpdatedLoaded(std::int32_t sessionID, std::int32_t tableID,
                                                            std::int32_t tableState) {
  TableInfo& t = Table(sessionID, tableID);
  if (t.IsMostUpdatedLoaded) return;
  t.IsMostUpdatedLoaded = true;
  t.TableState = tableState;
}

void TKDXDiskTablePagesCacheManager::BeginWorkWithTable(std::int32_t sessionID, std::int32_t tableID) {
  (void)Table(sessionID, tableID);
  FSessionInfo[static_cast<std::size_t>(sessionID + 2)].FWorkTableIDs.push_back(tableID);
}

void TKDXDiskTablePagesCacheManager::EndWorkWithTable(std::int32_t sessionID, std::int32_t tableID) {
  (void)Table(sessionID, tableID);
  auto& stack = FSessionInfo[static_cast<std::size_t>(sessionID + 2)].FWorkTableIDs;
  // The most recent matching Begin is ended, even when calls interleave.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if (*it == tableID) {
      stack.erase(std::next(it).base());
      return;
    }
}

bool TKDXDiskTablePagesCacheManager::GetWorkTableState(std::int32_t sessionID, std::int32_t& workTableState) {
  if (sessionID < -2) return false;
  const auto index = static_cast<std::size_t>(sessionID + 2);
  if (index >= FSessionInfo.size() || FSessionInfo[index].FWorkTableIDs.empty()) return false;
  const TableInfo& t = Table(sessionID, FSessionInfo[index].FWorkTableIDs.back());
  if ((t.TableSLockCount == 0 && t.TableRWLockCount == 0) || !t.IsMostUpdatedLoaded) return false;
  workTableState = t.TableState;
  return true;
}

}  // namespace kdx
