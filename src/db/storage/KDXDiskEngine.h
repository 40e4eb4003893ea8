#pragma once
// The disk side of the page cache: one database file, its header region,
// free-space maps, enciphered page I/O and the commit marker.
//
// Invariants:
//  1. A page of the file is overwritten only by ApplyChanges (between the
//     two marker writes), by the free-space manager (map pages, and the
//     freed-state stamp of a released page), by direct-access files
//     (bytes that carry no cached state), or by the sole writer spilling a
//     page its open transaction added: free space on disk, which nothing
//     committed refers to and a rollback or a stop leaves free (so a
//     journal need not save it).
//  2. The header's WriteChangesState is 1 on disk while committed pages are
//     being written and 2 otherwise. With durable commits the order is the
//     rollback journal of every region the commit overwrites (flushed, and
//     its folder flushed when the journal file was created), the sole
//     writer's map pages, a flush if the file grew, marker 1, pages, flush,
//     marker 2 and new State, flush: a file that reads 2 holds every page
//     of the last commit, and one cut before it goes back with the journal.
//  3. The cached copy of a page is always plain. Enciphering works on a
//     copy, so a failed write cannot leave ciphertext in the cache.
//  4. Every count and page number read from the file is checked before use;
//     a violation raises a corruption error and nothing is written.
//  5. The password is proved against the control block before any page is
//     read; a wrong one is kdxErrCannotOpenDatabase and the file is closed again.
//
// Manager states:
//   CLOSED --CreateAndOpenDatabase / OpenDatabase--> OPEN
//   OPEN --ApplyChanges--> OPEN (marker 1 ... 2)
//   OPEN --error in ApplyChanges before the marker 1 write--> OPEN, the
//         session's changes kept (commit again or cancel)
//   OPEN --error in ApplyChanges from its first write to the file (the
//         sole writer's map pages, then marker 1) on--> FAILED: the
//         file may hold marker 1 and part of the commit; the
//         session's changes and the unpinned cache are dropped (the disk is
//         the only truth left). ApplyChanges refuses with kdxErrEarlierWriteFailed, so no
//         later commit can write marker 2 over the half-written one; the
//         next open reports RepairNeeded.
//   OPEN --any failed flush of the file (in or after a commit, growing or
//         cutting it)--> FAILED as well. A failed flush is never retried:
//         Linux marks the pages it could not write back as clean, so a
//         second flush would succeed over writes that never reached the
//         disk. A durable commit's journal, flushed before the file was
//         touched, takes the file back at the next open; the handle must be
//         closed and the file reopened before anything more is committed.
//   OPEN --ApplyChanges finds marker 1 on disk under the header lock-->
//         OPEN, kdxErrCommitInterrupted raised and nothing written: another process died
//         inside its commit (a live one would still hold the lock), and
//         only a repair can tell which of its pages landed.
//   The file is shrunk (free trailing pages cut) only after marker 2: a cut
//   inside the commit would come after pages of the old state were freed
//   and before the new state was written, so its failure would leave
//   neither. A failed cut after the commit loses nothing (ShrinkError).
//   OPEN, FAILED --CloseDatabase--> CLOSED
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/core/KDXConst.h"
#include "db/storage/KDXCipher.h"
#include "db/storage/KDXDatabaseFile.h"
#include "db/storage/KDXJournal.h"
#include "db/storage/KDXPage.h"
#include "db/storage/KDXPageManager.h"

namespace kdx {

class TKDXDiskPageManager;

// Page allocation over the PFS (one bit per page) and EAM (two bits per
// extent) maps. Callers hold the manager's lock; the header byte lock
// serialises processes.
//
// Where other processes may write the file, map pages and page counts are
// read afresh under the header lock at every step (each map page once a
// hold) and written straight to disk.
// The file's sole writer keeps them in memory instead and writes them when
// the header next goes to disk (a commit, a cut of the file, closing): a
// page taken then costs no system call, and pages that a transaction took
// and gave back never reach the disk.
class TKDXDatabaseFreeSpaceManager {
 public:
  explicit TKDXDatabaseFreeSpaceManager(TKDXDiskPageManager& pageManager);

  std::int32_t GetPage(std::int32_t desiredStartPageNo = INVALID_PAGE_NO);
  // Frees the page and shrinks the file when enough trailing pages are
  // free, unless shrinking is held (a commit in progress) or this process
  // is the sole writer (its commits shrink the file).
  void FreePage(std::int32_t pageNo);
  // While held, FreePage leaves the file's size alone: a commit shrinks the
  // file only once all of it is on disk (ShrinkFile).
  void HoldShrink(bool hold) { FHoldShrink = hold; }
  // Cuts the free trailing pages, as FreePage would. A failed cut leaves
  // the header counting the pages the file still has.
  void ShrinkFile();
  void CheckPageNoForSystemPages(std::int32_t pageNo) const;

  const TKDXMapGeometry& Geometry() const { return FGeometry; }
  bool IsPagePfsOrEam(std::int32_t pageNo) const { return FGeometry.IsPagePfsOrEam(pageNo); }
  std::int32_t PfsPageNoForPageNo(std::int32_t pageNo) const;
  std::int32_t EamPageNoForPageNo(std::int32_t pageNo) const;
  std::int32_t GetLastPfsPagePosition() const;
  std::int32_t GetLastEamPagePosition() const;
  bool GetPageUsageFromPFS(std::int32_t pageNo);
  // 0 untouched, 1 has a free page, 3 full.
  std::uint8_t GetExtentUsageFromEAM(std::int32_t extent);
  void SetPageUsage(std::int32_t pageNo, bool used);
  std::int32_t FindLastUsedPageNo();
  // A tenth of the file, at least an extent. Where other processes may
  // write, each growth costs a flush (the header that counts the new pages
  // goes to disk at once, and must never count pages a power cut took back):
  // there a transaction that keeps growing the file grows it by twice what
  // it grew it by so far, so a load flushes a few times, not once per tenth.
  std::int32_t GetAddPagesStep() const;
  // Always the tenth: a commit cuts what its growth left unused.
  std::int32_t GetDelPagesStep() const;
  // The changes that grew the file were committed or given back.
  void EndGrowthRun() { FGrownInRun = 0; }
  // Drops the map pages kept in memory: the file was written behind the
  // manager's back (a journal rolled back).
  void ForgetMaps() {
    FMapCache.clear();
    FUnwrittenMaps.clear();
  }
  // The map pages changed in memory and not yet on disk, in page order.
  const std::set<std::int32_t>& UnwrittenMaps() const { return FUnwrittenMaps; }
  // Writes them (those still inside the file). Called before the header
  // goes to disk: the header's page counts never run ahead of the maps.
  void WriteUnwrittenMaps();

 private:
  void ReReadPageCountVariables();
  void ReWritePageCountVariables();
  // Runs `fn` between reading the page counts and writing them back.
  template <class Fn>
  auto WithPageCounts(KDXNativeErrorCode lockError, Fn&& fn) -> decltype(fn());
  std::int32_t FindAndReusePage();
  std::int32_t FindFreePageThroughEam(std::int32_t eamPosition);
  std::int32_t AddNewPageAndExtentFile();
  void TruncateFile();
  void SetPageUsageToPFS(std::int32_t pageNo, bool used);
  void SetPageUsageToEAM(std::int32_t pageNo);
  void ReadMapPage(std::int32_t pageNo, std::uint16_t pageType, KDXNativeErrorCode nativeError);
  void WriteMapPage(std::int32_t pageNo);
  void WriteNewMapPage(std::int32_t pageNo, std::uint16_t pageType);

  TKDXDiskPageManager& FPageManager;
  TKDXMapGeometry FGeometry;
  std::int32_t FLastUsedPageNo = INVALID_PAGE_NO;
  std::int32_t FTotalPageCount = 0;
  std::vector<std::uint8_t> FMapPage;  // one page, header + data
  // Map pages as last read or changed, kept only while nobody else can
  // change them: for good while this process is the file's sole writer, else
  // for one hold of the header lock. Map pages are 1 in 16,000 or so of the
  // file.
  std::unordered_map<std::int32_t, std::vector<std::uint8_t>> FMapCache;
  // Nesting depth of the header lock holds of a file shared for writing;
  // map pages are kept in FMapCache for as long as it is above zero.
  std::int32_t FHeldCounts = 0;
  std::set<std::int32_t> FUnwrittenMaps;
  bool FHoldShrink = false;
  // Pages the file grew by since the last EndGrowthRun.
  std::int64_t FGrownInRun = 0;
};

// Per session and table: may cached pages be trusted without asking the
// disk? Yes while the session holds a table lock and has read the table's
// change counter since taking it.
class TKDXDiskTablePagesCacheManager {
 public:
  void TableIsSLocked(std::int32_t sessionID, std::int32_t tableID);
  void TableIsSUnlocked(std::int32_t sessionID, std::int32_t tableID);
  void TableIsRWLocked(std::int32_t sessionID, std::int32_t tableID);
  void TableIsRWUnlocked(std::int32_t sessionID, std::int32_t tableID);
  bool GetIsMostUpdatedLoaded(std::int32_t sessionID, std::int32_t tableID);
  void SetIsMostUpdatedLoaded(std::int32_t sessionID, std::int32_t tableID, std::int32_t tableState);
  void BeginWorkWithTable(std::int32_t sessionID, std::int32_t tableID);
  void EndWorkWithTable(std::int32_t sessionID, std::int32_t tableID);
  bool GetWorkTableState(std::int32_t sessionID, std::int32_t& workTableState);

 private:
  struct TableInfo {
    std::int32_t TableID = 0;
    std::int32_t TableSLockCount = 0;
    std::int32_t TableRWLockCount = 0;
    bool IsMostUpdatedLoaded = false;
    std::int32_t TableState = -1;
    void Reset() {
      IsMostUpdatedLoaded = false;
      TableState = -1;
    }
  };
  struct SessionInfo {
    std::vector<TableInfo> FTableInfo;
    std::vector<std::int32_t> FWorkTableIDs;
  };
  TableInfo& Table(std::int32_t sessionID, std::int32_t tableID);
  std::vector<SessionInfo> FSessionInfo;  // index: session id + 2
};

class TKDXDiskPageManager : public TKDXPageManager {
 public:
  TKDXDiskPageManager();
  ~TKDXDiskPageManager() override;

  void CreateAndOpenDatabase(const std::string& databaseFileName, const TKDXPassword& password,
                             std::uint16_t extentPageCount, std::uint16_t pageSize);
  void OpenDatabase(const std::string& databaseFileName, const TKDXPassword& password, bool& multiUser, bool exclusive,
                    bool& repairNeeded, bool& readOnly);
  // Closes quietly; afterwards the manager can open another file.
  void CloseDatabase();

  // Reads the header back. A sole writer's page counts stay as they are in
  // memory: they run ahead of the disk between commits.
  void LoadDBHeader();
  // Writes the header, after the map pages changed in memory. With durable
  // commits, a file grown since its last flush is flushed first: a power cut
  // must not leave a header that counts pages the file lost (it would no
  // longer open).
  void SaveDBHeader(bool performExternalAppUpdateCheck);
  // The sole writer's page counts are ahead of the header on disk.
  void MarkHeaderAhead() { FHeaderAhead = true; }
  // Brings the file's maps and header up to what memory holds, under the
  // header lock; nothing to do unless this process is the sole writer.
  void WriteDeferredAllocation();
  void LoadCryptoHeader();
  void SaveCryptoHeader();
  void LoadLockedBytes();
  void SaveLockedBytes();

  const TKDXDBHeader& GetDbHeader() const { return FHeader; }
  TKDXDBHeader& DbHeader() { return FHeader; }
  const TKDXCryptoHeader& GetCryptoHeader() const { return FCryptoHeader; }
  bool GetEncrypted() const { return FHeader.IsEncrypted(); }
  const TKDXPassword& GetPassword() const { return FPassword; }
  bool GetIsOpened() const { return FDatabaseFile.IsOpened(); }
  bool IsReadOnly() const { return FDatabaseFile.AccessMode() == TKDXAccessMode::amReadOnly; }
  // Writable and not shared for writing: no other process changes the file.
  bool IsSoleWriter() const { return !FMultiUser && !IsReadOnly(); }
  std::int64_t HeaderBase() const { return FOffsetToDBHeader; }
  std::int64_t OffsetToLockedBytes() const { return FOffsetToLockedBytes; }
  std::int64_t OffsetToLastObjectID() const { return FOffsetToLastObjectID; }
  std::int64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
  std::int64_t GetPageOffset(std::int32_t pageNo) const;
  std::int32_t GetPageCount() override;
  std::int32_t KnownPageCount() const override { return FHeader.TotalPageCount; }
  TKDXDatabaseFile& DatabaseFile() { return FDatabaseFile; }
  TKDXDatabaseFreeSpaceManager& FreeSpaceManager();
  TKDXDiskTablePagesCacheManager& TablePagesCacheManager() { return FTablePagesCacheManager; }

  // Grows the file. The header that counts the new pages is written only
  // once the growth is on disk (with durable commits; see SaveDBHeader).
  void ExtendFile(std::int32_t pageCount);
  void TruncateFile(std::int32_t pageCount);
  void TruncateDatabase();

  std::int32_t GetNextObjectID(std::int32_t tryCount = 5, std::int32_t delayMS = 100);
  void InitObjectID(std::int32_t tryCount = 5, std::int32_t delayMS = 100);

  bool LockDBHeader();
  bool UnlockDBHeader();
  bool LockFreeSpaceManager();
  bool UnlockFreeSpaceManager();
  bool LockTables();
  bool UnlockTables();
  bool LockLastObjectID();
  bool UnlockLastObjectID();
  // Header lock with the retries of allocation and commit; raises `nativeError`
  // under the database-locked text when it is not obtained.
  void LockDBHeaderOrRaise(KDXNativeErrorCode nativeError);
  // Lock attempts made by the waiting operations (default 4500 x 20 ms).
  void SetLockRetry(std::int32_t tryCount, std::uint32_t delayMS);
  // For a probe that must take no lock another process could notice (kdx
  // locks): the next OpenDatabase reads the header without the header lock.
  // What it reads may then be a commit's header half way; a probe's answer
  // can be stale the moment it is given anyway.
  void SetOpenWithoutHeaderLock(bool probe) { FOpenWithoutHeaderLock = probe; }
  // Tries `fn` up to `tryCount` times, `delayMS` apart. `what` names the lock
  // for OnLockWait.
  bool TryUsingTimeOut(std::int32_t tryCount, std::uint32_t delayMS, bool (TKDXDiskPageManager::*fn)(),
                       const char* what = "a lock of the database");
  // Called once in a wait that has lasted a second, with what is waited for
  // and the longest the wait may last, so a program can tell its user why it
  // stands still instead of waiting in silence.
  std::function<void(const std::string& what, std::uint32_t maxSeconds)> OnLockWait;

  void RemovePage(std::int32_t sessionID, std::int32_t pageNo) override;
  // Commits the session inside the crash marker.
  void ApplyChanges(std::int32_t sessionID) override;
  // Flush the file between the marker and page writes of every commit.
  void SetDurableCommits(bool durable) { FDurableCommits = durable; }
  // True after a commit failed once it had begun writing the file, or any
  // flush of the file failed (FAILED in the diagram above).
  bool WriteFailed() const { return FWriteFailed; }
  // Why the file could not be shrunk after the last commit that freed
  // trailing pages (empty when it was, or nothing was to cut). The commit
  // itself stands; the next one tries the cut again.
  const std::string& ShrinkError() const { return FShrinkError; }
  // Told the shrink error when a cut fails after the last one went through
  // (not again while the failure lasts), so a program can tell its user.
  std::function<void(const std::string& error)> OnShrinkFailed;
  void FlushBuffers();
  // A commit cut off in this file (its marker still set) taken back with
  // its rollback journal, under the header lock. True when the file holds
  // a finished commit afterwards (nothing was cut off, or the journal put
  // it back); false when only a repair can help. Writes nothing when the
  // file is open read-only or no journal belongs to the cut commit. The
  // caller must be the file's only user: a process reading along would
  // keep pages of the commit in its cache.
  bool RollBackInterruptedCommit();
  // Why the rollback journal beside the file was not applied, when it holds
  // together but does not fit the file (kdxErrJournalDamaged's text); empty otherwise.
  // Set by OpenDatabase, ApplyChanges and RollBackInterruptedCommit: such
  // a journal is ignored, and a file it leaves with marker 1 needs repair.
  const std::string& JournalProblem() const { return FJournalProblem; }
  // Whether, when the file was opened, a rollback journal stood beside it
  // that takes back a commit cut off in it (the next open by a program that
  // has the file to itself does; see RollBackInterruptedCommit).
  bool CutCommitJournaled() const { return FCutCommitJournaled; }

  std::int32_t InternalReadPageState(std::int32_t pageNo);
  void InternalWritePageState(std::int32_t pageNo, std::int32_t pageState);
  void ReadPageRegion(void* buffer, std::int32_t pageNo, std::uint16_t offset, std::uint16_t count);
  void WritePageRegion(const void* buffer, std::int32_t pageNo, std::uint16_t offset, std::uint16_t count);
  bool LockPageByte(std::int32_t pageNo, std::uint16_t offset);
  bool UnlockPageByte(std::int32_t pageNo, std::uint16_t offset);
  bool IsPageByteLocked(std::int32_t pageNo, std::uint16_t offset);
  bool IsPageRegionLocked(std::int32_t pageNo, std::uint16_t offset, std::uint16_t count);
  void WriteEmptyPage(std::int32_t pageNo);
  // A whole page as stored (no deciphering), for the maps and for checkers.
  void ReadRawPage(std::int32_t pageNo, std::uint8_t* buffer, KDXNativeErrorCode nativeError);
  void WriteRawPage(std::int32_t pageNo, const std::uint8_t* buffer, KDXNativeErrorCode nativeError);
  // Deciphers a raw page's data area in place and checks its CRC: false
  // when it does not match and `check` (or the manager) ignores that, kdxErrDecryptPageError
  // when it does not ignore it.
  bool DecipherRawPage(std::int32_t pageNo, std::uint8_t* buffer, TKDXPageCheck check = TKDXPageCheck::Full);

 protected:
  TKDXPage* PinPage(std::int32_t sessionID, std::int32_t pageNo, std::uint16_t pageType, bool synchronizeAllowed,
                    TKDXPageCheck check) override;
  bool IsSafeNotToSyncPage(std::int32_t sessionID, TKDXPage& page) override;
  void UpdatePageTableState(std::int32_t sessionID, TKDXPage& page) override;
  void InternalAddPage(TKDXPage& page) override;
  void InternalRemovePage(std::int32_t pageNo) override;
  void InternalReleaseAddedPage(std::int32_t pageNo) override;
  bool InternalReadPage(TKDXPage& page, TKDXPageCheck check) override;
  void CheckPageToRead(std::int32_t pageNo) override;
  void InternalWritePage(TKDXPage& page) override;
  void InternalWritePages(std::span<TKDXPage* const> pages) override;
  void SynchronizePage(TKDXPage& page, TKDXPageCheck check) override;
  bool CanSpill() const override { return FDatabaseFile.IsOpened() && !IsReadOnly(); }
  // Never, the sole writer's added pages included: the spill file's pages
  // lie on the system's page bounds and the database's do not, so a page
  // written where it lies, and read back from there, costs the system two
  // of its pages each time (a million-row load spent a fifth more CPU so
  // than through the spill file, commit's copy included).
  bool CanSpillInPlace() const override { return false; }
  // The spill file lies beside the database under a name of its own, is
  // unlinked as soon as it is open (a process that stops leaves nothing),
  // and holds pages enciphered when the database is.
  void WriteSpillSlot(std::int64_t slot, const TKDXPage& page) override;
  void ReadSpillSlot(std::int64_t slot, TKDXPage& page) override;
  void DiscardSpillFile() noexcept override;

 private:
  void CheckOpened(KDXNativeErrorCode nativeError) const;
  void SetOffsets(std::int64_t base);
  void ValidateHeader(const TKDXDBHeader& h, bool atOpen);
  void CheckPassword();
  const TKDXCipher& Cipher(TKDXCryptoAlgorithm algorithm);
  bool IsMapPage(std::int32_t pageNo) const;
  void BeginJournal(std::int32_t sessionID);
  void FlushFile();
  void FreePageOfFile(std::int32_t pageNo, bool stampFreed);
  void EndJournal(bool committed) noexcept;
  // Closes the kept journal of a file other processes commit to as well.
  void CloseSharedJournal() noexcept;
  TKDXRollbackJournal::TLayout JournalLayout(std::uint16_t pageSize) const;

  TKDXDatabaseFile FDatabaseFile;
  std::unique_ptr<TKDXDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
  TKDXDiskTablePagesCacheManager FTablePagesCacheManager;
  TKDXDBHeader FHeader;
  TKDXCryptoHeader FCryptoHeader;
  TKDXPassword FPassword;
  std::array<std::unique_ptr<TKDXCipher>, KDXCryptoAlgorithmCount> FCiphers;
  std::vector<std::uint8_t> FWriteBuffer;
  std::int64_t FOffsetToDBHeader = 0;
  std::int64_t FOffsetToCryptoHeader = 0;
  std::int64_t FOffsetToLockedBytes = 0;
  std::int64_t FOffsetToLastObjectID = 0;
  std::int64_t FOffsetToFirstPage = 0;
  std::int32_t FLockDBHeaderCount = 0;
  std::int32_t FLockTryCount = 4500;
  std::uint32_t FLockDelayMS = 20;
  bool FExclusive = false;
  bool FOpenWithoutHeaderLock = false;
  bool FDurableCommits = false;
  bool FWriteFailed = false;
  bool FHeaderAhead = false;
  bool FGrownSinceFlush = false;
  std::int32_t FPagesOnDisk = 0;  // the page count of the header as last read
  std::string FShrinkError;
  std::string FJournalProblem;
  bool FCutCommitJournaled = false;
  std::unique_ptr<TKDXRollbackJournal> FJournal;
  std::unique_ptr<kavel::os::EnvFile> FSpillFile;
  std::vector<std::uint8_t> FSpillBuffer;
};

}  // namespace kdx
