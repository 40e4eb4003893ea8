#pragma once
// The page cache and per-session changes.
//
// Invariants:
//  1. Every page object lives in exactly one list: the shared list (clean
//     pages, and pages pinned without change) or the dirty list of the one
//     session that changed it. Lists own their pages.
//  2. A session's changed pages are invisible to other sessions: they leave
//     the shared list when changed, so another session reads the committed
//     bytes from disk.
//  3. Nothing a session changed reaches the disk before ApplyChanges, except
//     page allocation itself (the free-space maps change at AddPage, and
//     CancelChanges gives added pages back).
//  4. Commit writes dirty pages in ascending page number; removed pages are
//     released first, in the order of removal.
//  5. Every pin is a TKDXPagePin: AddPage and GetPage hand one out and it
//     unpins on every path, so a page cannot stay pinned by mistake.
//  6. Where the manager can spill (SpillPages), the pages it holds, clean and
//     changed, stay within the cache capacity plus the pages pinned at the
//     moment: the least recently used page gives way, clean or changed
//     alike (a clean one is dropped, a changed one spills with the
//     session's other least recently used changes). A spilled page is
//     still the session's change (invariant 2 holds): one the session added
//     lies in the file's free space, where nothing committed refers to it,
//     and stays cached as a clean page whose bytes are those on disk; any
//     other leaves memory for a private spill file until the commit writes
//     it.
//
// States of one page object:
//   (new) --GetPage: read--> SHARED,pinned --unpin--> SHARED
//   SHARED,pinned --SetDirty,unpin--> DIRTY(session)
//   (new) --AddPage--> DIRTY(session),pinned --unpin--> DIRTY(session)
//   DIRTY --ApplyChanges: write--> SHARED (or freed when the cache is full)
//   DIRTY --CancelChanges--> freed;  SHARED --eviction (LRU, unpinned)--> freed
//   DIRTY --spill--> freed, SPILLED(session) --GetPage by the session--> DIRTY
//         (from the spill file); an added page: SHARED, its bytes in the file
//   SPILLED --ApplyChanges: write (from the spill file)--> as DIRTY's
#include <cstdint>
#include <span>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/core/KDXBytes.h"

namespace kdx {

class TKDXPageManager;
class TKDXSortedPageList;
struct TKDXDiskPageHeader;

// How a page read from disk is checked, per call: a repair reads a damaged
// page on purpose without changing how every other session reads.
enum class TKDXPageCheck : std::uint8_t { Full, IgnoreCRC };

struct TKDXPageTableStateInfo {
  std::int32_t TableState = 0;
  bool IsTableStateValueAssigned = false;
};

class TKDXPage {
 public:
  TKDXPage(TKDXPageManager& manager, std::int32_t pageNo);
  ~TKDXPage();
  TKDXPage(const TKDXPage&) = delete;
  TKDXPage& operator=(const TKDXPage&) = delete;
  // Page objects live side by side, a block of them at a time: the cache
  // evicts and relinks them in no order of address, and objects allocated
  // in turn with their page buffers would lie one to a memory page, each
  // touch of a cold one a miss of the address translation as well.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

  std::int32_t PageNo() const { return FPageNo; }
  void SetPageNo(std::int32_t pageNo) { FPageNo = pageNo; }
  TKDXPageManager& PageManager() const { return LPageManager; }

  std::uint8_t* PageBuffer() { return FPageBuffer; }
  const std::uint8_t* PageBuffer() const { return FPageBuffer; }
  std::uint8_t* GetPageData();
  const std::uint8_t* GetPageData() const;
  // The data area as a bounded span, for the structures stored in it.
  std::span<std::uint8_t> PageDataSpan() { return {GetPageData(), GetPageDataSize()}; }
  std::span<const std::uint8_t> PageDataSpan() const { return {GetPageData(), GetPageDataSize()}; }
  std::uint16_t GetPageSize() const;
  std::uint16_t GetPageHeaderSize() const;
  std::uint16_t GetPageDataSize() const;

  TKDXDiskPageHeader GetPageHeader() const;
  void SetPageHeader(const TKDXDiskPageHeader& header);
  // Single fields of the header, read and written in the buffer.
  std::int32_t State() const;
  void SetState(std::int32_t state);
  // Inline: every pin of a page checks its type.
  std::uint16_t PageType() const { return LoadU16(FPageBuffer + 8); }
  void SetPageType(std::uint16_t pageType);
  std::int32_t NextPageNo() const;
  void SetNextPageNo(std::int32_t pageNo);
  std::int32_t ObjectID() const;

  void AllocPageBuffer();  // allocates and initialises the header
  // Allocates without clearing, for a buffer that a read of the whole page
  // fills at once (the page is dropped when the read fails).
  void AllocPageBufferToRead();
  // Grows the buffer to `bufferSize` bytes (>= PageSize), keeping its
  // bytes; the bytes past PageSize are the layout classes' scratch space
  // and never reach the disk.
  void EnlargePageBuffer(std::uint32_t bufferSize);
  std::uint32_t BufferSize() const { return FBufferSize; }
  void InitHeader();
  void ClearPageBuffer();
  void FreeAndNilPageBuffer();
  bool HasBuffer() const { return FPageBuffer != nullptr; }

  bool IsDirty() const { return FIsDirty; }
  void SetDirty(bool dirty = true) { FIsDirty = dirty; }
  std::int32_t UseCount() const { return FUseCount; }
  std::int32_t SessionID() const { return FSessionID; }
  bool Reloaded() const { return FReloaded; }
  void SetReloaded(bool reloaded) { FReloaded = reloaded; }
  // Read from disk although its checksum did not match (the read ignored
  // checksums): its bytes are not what was written.
  bool ChecksumFailed() const { return FChecksumFailed; }
  void SetChecksumFailed(bool failed) { FChecksumFailed = failed; }
  bool EncryptionEnabled() const { return FEncryptionEnabled; }
  void SetEncryptionEnabled(bool enabled) { FEncryptionEnabled = enabled; }
  TKDXSortedPageList* ParentList() const { return FParentList; }

  bool GetTableState(std::int32_t sessionID, std::int32_t& tableState) const;
  void SetTableState(std::int32_t sessionID, std::int32_t tableState);

 private:
  friend class TKDXPageManager;
  friend class TKDXSortedPageList;
  // Makes the object what a new one for `pageNo` would be, keeping only a
  // buffer of one page (for a read that fills it whole) and the room of its
  // table states: a cache miss takes an object another page left.
  void Reuse(std::int32_t pageNo);
  // Kept for reuse (false) or in use (true), as the address sanitizer sees it.
  void ShowToSanitizer(bool usable) noexcept;
  TKDXPageManager& LPageManager;
  std::int32_t FPageNo;
  std::uint8_t* FPageBuffer = nullptr;
  std::uint32_t FBufferSize = 0;
  bool FIsDirty = false;
  std::int32_t FUseCount = 0;
  TKDXSortedPageList* FParentList = nullptr;
  std::int32_t FSessionID = -1;
  // Neighbours in the last-use order of the list that owns the page.
  TKDXPage* FOlder = nullptr;
  TKDXPage* FNewer = nullptr;
  // Neighbours among the manager's pinned pages, while the use count is above 0.
  TKDXPage* FPinnedPrev = nullptr;
  TKDXPage* FPinnedNext = nullptr;
  // When the page was last used, on the manager's clock: clean and changed
  // pages live in different lists, and this orders them against each other.
  std::uint64_t FLastUse = 0;
  bool FReloaded = false;
  bool FEncryptionEnabled = true;
  bool FChecksumFailed = false;
  std::vector<TKDXPageTableStateInfo> FTableStates;
  // Every field above is reset by Reuse: a field it misses would carry one
  // page's state into another.
};

// Base of the page-layout classes: a view of one pinned page.
class TKDXPageController {
 public:
  explicit TKDXPageController(TKDXPage* page = nullptr) : LPage(page) {}
  TKDXPage* Page() const { return LPage; }
  void SetPage(TKDXPage* page) { LPage = page; }
  std::int32_t PageNo() const { return LPage->PageNo(); }
  std::uint16_t PageSize() const { return LPage->GetPageSize(); }
  std::uint8_t* PageBuffer() const { return LPage->PageBuffer(); }
  std::uint8_t* PageData() const { return LPage->GetPageData(); }
  std::uint16_t PageDataSize() const { return LPage->GetPageDataSize(); }
  bool IsDirty() const { return LPage->IsDirty(); }
  void SetDirty(bool dirty = true) const { LPage->SetDirty(dirty); }
  std::int32_t UseCount() const { return LPage->UseCount(); }
  TKDXPageManager& PageManager() const { return LPage->PageManager(); }
  void EnlargePageBuffer(std::uint32_t bufferSize) const { LPage->EnlargePageBuffer(bufferSize); }

 protected:
  TKDXPage* LPage;
};

// A set of pages owned by the list: found by page number in constant time,
// listed in page-number order when a commit writes them, and kept in the
// order of their last use (a list threaded through the pages), so neither
// a lookup nor a use nor an eviction moves other pages.
class TKDXSortedPageList {
 public:
  TKDXSortedPageList() = default;
  ~TKDXSortedPageList();
  TKDXSortedPageList(const TKDXSortedPageList&) = delete;
  TKDXSortedPageList& operator=(const TKDXSortedPageList&) = delete;

  TKDXPage* Find(std::int32_t pageNo) const {
    const std::size_t i = SlotOf(pageNo);
    return i == FSlots.size() ? nullptr : FSlots[i].Page;
  }
  void Insert(std::unique_ptr<TKDXPage> page);
  // Inserts the page as the least recently used, keeping its time of last use.
  void InsertOldest(std::unique_ptr<TKDXPage> page);
  // Takes the page out of the list and hands it to the caller.
  std::unique_ptr<TKDXPage> Extract(std::int32_t pageNo);
  void Delete(std::int32_t pageNo) { Extract(pageNo); }
  void Clear();
  // Marks the page as the most recently used.
  void UpdateLRU(const TKDXPage& page);
  std::size_t ItemCount() const { return FCount; }
  // Ascending page numbers.
  std::vector<std::int32_t> PageNumbers() const;
  // In the order of last use. The walk follows the use chain, not the slot
  // array: a session's slots keep the size of its largest transaction, and
  // a commit of a few pages must not pay for them.
  template <class Fn>
  void ForEachPage(Fn&& fn) const {
    for (const TKDXPage* page = FOldest; page; page = page->FNewer) fn(*page);
  }
  // Up to `count` unpinned pages, least recently used first.
  std::vector<TKDXPage*> OldestUnpinned(std::size_t count) const;
  // The least recently used unpinned page, or null.
  TKDXPage* OldestUnpinned() const { return UnpinnedFrom(FOldest); }
  // The first unpinned page from `page` on towards the newest, or null.
  static TKDXPage* UnpinnedFrom(TKDXPage* page);
  // Deletes unpinned pages, least recently used first, until at most
  // `capacity` pages remain or only pinned ones are left.
  void EvictUnpinned(std::size_t capacity);
  // Empty when the last-use chain links exactly the list's pages, each
  // once, and every page names this list as its owner; else what is wrong.
  std::string CheckLinks() const;
  // Keeps `*tally` moving with the list's count (pages placed add one,
  // pages taken out or cleared away subtract): the manager sums every
  // session's changed pages on each unpin, and must not walk the sessions
  // for it.
  void CountInto(std::size_t* tally) { FTally = tally; }

 private:
  // Open addressing with linear probing over page numbers: a lookup on
  // every page access reads one slot array instead of chasing hash nodes.
  // The slots own their pages; an empty slot has no page.
  struct TSlot {
    std::int32_t PageNo = 0;
    TKDXPage* Page = nullptr;
  };
  std::size_t Home(std::int32_t pageNo) const {
    return static_cast<std::size_t>((static_cast<std::uint32_t>(pageNo) * 0x9E3779B9u) >> FShift);
  }
  // The page's slot; FSlots.size() when it is not listed.
  std::size_t SlotOf(std::int32_t pageNo) const {
    if (FCount == 0) return FSlots.size();
    for (std::size_t i = Home(pageNo);; i = (i + 1) & FMask) {
      if (!FSlots[i].Page) return FSlots.size();
      if (FSlots[i].PageNo == pageNo) return i;
    }
  }
  static constexpr std::size_t kSmallestSlots = 64;
  void Grow();
  void ReleaseSlots();
  void Place(std::unique_ptr<TKDXPage> page);
  void LinkNewest(TKDXPage& page);
  void LinkOldest(TKDXPage& page);
  void Unlink(TKDXPage& page);

  std::vector<TSlot> FSlots;
  std::size_t FCount = 0;
  std::size_t* FTally = nullptr;
  std::size_t FMask = 0;
  int FShift = 32;
  TKDXPage* FOldest = nullptr;
  TKDXPage* FNewest = nullptr;
};

// Page numbers as a bitmap: a transaction's added and spilled pages are
// looked up for every page it spills, and page numbers are dense.
class TKDXPageSet {
 public:
  bool Contains(std::int32_t pageNo) const {
    const auto n = static_cast<std::uint32_t>(pageNo);
    return pageNo >= 0 && n / 64 < FWords.size() && (FWords[n / 64] >> (n % 64) & 1) != 0;
  }
  // False when it was there already. Page numbers are never negative.
  bool Insert(std::int32_t pageNo);
  // False when it was not there.
  bool Erase(std::int32_t pageNo);
  void Clear() {
    FWords.clear();
    FCount = 0;
  }
  std::size_t Size() const { return FCount; }
  bool Empty() const { return FCount == 0; }
  // Ascending.
  std::vector<std::int32_t> Pages() const;

 private:
  std::vector<std::uint64_t> FWords;
  std::size_t FCount = 0;
};

struct TKDXSessionPageInfo {
  std::int32_t SessionID = 0;
  TKDXSortedPageList DirtyPages;
  std::vector<std::int32_t> AddedPageNumbers;
  std::vector<std::int32_t> RemovedPageNumbers;
  // The pages of AddedPageNumbers, to tell at once whether a page is the
  // session's own new page.
  TKDXPageSet Added;
  // Changed pages out of memory: added pages written where they lie in the
  // file, and the rest in the spill file (slot and page type).
  TKDXPageSet SpilledInPlace;
  struct TSpilled {
    std::int64_t Slot = 0;
    std::uint16_t PageType = 0;
    bool EncryptionEnabled = true;
  };
  std::unordered_map<std::int32_t, TSpilled> SpilledToFile;
  bool HasSpilled() const { return !SpilledInPlace.Empty() || !SpilledToFile.empty(); }
};

// One pin of a page, handed out by AddPage and GetPage and released when it
// goes out of scope (or at Release). Movable, so a page can be pinned in
// one place and held in another; an empty pin holds nothing.
class TKDXPagePin {
 public:
  TKDXPagePin() = default;
  ~TKDXPagePin() { Release(); }
  TKDXPagePin(TKDXPagePin&& other) noexcept : FPM(other.FPM), FPage(other.FPage) { other.FPage = nullptr; }
  TKDXPagePin& operator=(TKDXPagePin&& other) noexcept;
  TKDXPagePin(const TKDXPagePin&) = delete;
  TKDXPagePin& operator=(const TKDXPagePin&) = delete;

  TKDXPage* operator->() const { return FPage; }
  TKDXPage& operator*() const { return *FPage; }
  TKDXPage* Get() const { return FPage; }
  explicit operator bool() const { return FPage != nullptr; }
  // Unpins now; the pin is empty afterwards.
  void Release() noexcept;

 private:
  friend class TKDXPageManager;
  TKDXPagePin(TKDXPageManager& pm, TKDXPage* page) : FPM(&pm), FPage(page) {}

  TKDXPageManager* FPM = nullptr;
  TKDXPage* FPage = nullptr;
};

// Buffers of pages dropped from the cache, handed to the next pages read:
// every cache miss would otherwise allocate a buffer and free another.
class TKDXSpareBuffers {
 public:
  // Room for every buffer it keeps: keeping one must not allocate, as pages
  // give theirs back from destructors.
  TKDXSpareBuffers() { FBuffers.reserve(kMaxKept); }
  ~TKDXSpareBuffers();
  TKDXSpareBuffers(const TKDXSpareBuffers&) = delete;
  TKDXSpareBuffers& operator=(const TKDXSpareBuffers&) = delete;
  // False when enough are kept: the caller frees the buffer.
  bool Keep(std::uint8_t* buffer, std::uint32_t size);
  // A kept buffer of exactly `size` bytes, or null.
  std::uint8_t* Take(std::uint32_t size);

 private:
  static constexpr std::size_t kMaxKept = 16;
  std::vector<std::pair<std::uint8_t*, std::uint32_t>> FBuffers;
};

class TKDXPageManager {
 public:
  explicit TKDXPageManager(std::uint16_t pageSize);
  virtual ~TKDXPageManager();
  TKDXPageManager(const TKDXPageManager&) = delete;
  TKDXPageManager& operator=(const TKDXPageManager&) = delete;

  static constexpr std::int32_t SystemSessionID = -2;

  // A new dirty page of `pageType` in the session's changes, pinned.
  [[nodiscard]] TKDXPagePin AddPage(std::int32_t sessionID, std::uint16_t pageType) {
    return {*this, NewPage(sessionID, pageType)};
  }
  // The page, pinned; `pageType` ptAnyPage accepts any type. With
  // TKDXPageCheck::IgnoreCRC a page read from disk for this call is taken
  // despite a CRC or page-type mismatch (the repair of a start page).
  [[nodiscard]] TKDXPagePin GetPage(std::int32_t sessionID, std::int32_t pageNo, std::uint16_t pageType,
                                    bool synchronizeAllowed, TKDXPageCheck check = TKDXPageCheck::Full) {
    return {*this, PinPage(sessionID, pageNo, pageType, synchronizeAllowed, check)};
  }
  // Schedules the page's release at the session's commit.
  virtual void RemovePage(std::int32_t sessionID, std::int32_t pageNo);
  virtual void ApplyChanges(std::int32_t sessionID);
  void CancelChanges(std::int32_t sessionID);
  virtual std::int32_t GetPageCount() { return FPageCount; }
  // The page count as last seen, without asking the disk: a bound for
  // sizes and chains read from pages.
  virtual std::int32_t KnownPageCount() const { return FPageCount; }
  // Forgets every cached page no one holds and no session changed: the
  // next read takes it from disk (another process has written the file).
  void DropCleanPages() {
    ViewChanged();
    FSharedPages.EvictUnpinned(0);
  }
  // What a session reads through the manager changes by its own page
  // writes, and otherwise only at a commit (other sessions read the
  // committed pages from then on), a cancel, or when pages another process
  // may have written are dropped or read again. The clock moves at each of
  // these: what a caller keeps of its reads between calls (the page a
  // session is filling, in a page index) holds while the clock stands
  // still, or moved only for the session's own commits, which change
  // nothing the session reads.
  std::uint64_t ViewClock() const { return FViewClock; }
  // True when nothing but the session's own commits moved the clock since
  // `stamp`, which then catches up.
  bool ViewUnchangedFor(std::int32_t sessionID, std::uint64_t& stamp) const;
  // Raises kdxErrCannotFreeNonCommittedPages when a session still holds uncommitted pages.
  void CheckNoUncommittedPages() const;
  bool HasChanges(std::int32_t sessionID) const;
  // The pages the session's commit will write back, and those it will free.
  std::vector<std::int32_t> ChangedPages(std::int32_t sessionID) const;
  std::vector<std::int32_t> RemovedPages(std::int32_t sessionID) const;
  // The pages the session took since its last commit.
  std::vector<std::int32_t> AddedPages(std::int32_t sessionID) const;
  // Verifies the invariants above over the whole cache (one list per page
  // object and owner links, dirty state and session per list, at most one
  // session changing a page, the pinned set, the last-use chains) and throws
  // std::logic_error naming the first one broken. Debug builds run it after
  // every commit and cancel.
  void CheckInvariants() const;

  std::uint16_t PageSize() const { return FPageSize; }
  std::uint16_t PageHeaderSize() const { return FPageHeaderSize; }
  std::uint16_t PageDataSize() const { return FPageDataSize; }
  std::int32_t CacheCapacity() const { return FCacheCapacity; }
  // Page objects in memory, clean and changed, of every session: what the
  // cache bound applies to.
  std::size_t HeldPageCount() const;
  // The session's changed pages that are out of memory.
  std::size_t SpilledPageCount(std::int32_t sessionID) const;
  void SetCacheCapacity(std::int32_t capacity) { FCacheCapacity = capacity; }
  bool MultiUser() const { return FMultiUser; }
  bool IgnoreCRCErrors() const { return FIgnoreCRCErrors; }
  void SetIgnoreCRCErrors(bool ignore) { FIgnoreCRCErrors = ignore; }
  const TKDXSortedPageList& SharedPages() const { return FSharedPages; }

 protected:
  // Finds or reads the page and pins it; every pin goes back through
  // UnpinPage, which only TKDXPagePin calls.
  virtual TKDXPage* PinPage(std::int32_t sessionID, std::int32_t pageNo, std::uint16_t pageType,
                            bool synchronizeAllowed, TKDXPageCheck check);
  virtual bool IsSafeNotToSyncPage(std::int32_t, TKDXPage&) { return false; }
  virtual void UpdatePageTableState(std::int32_t, TKDXPage&) {}
  virtual void InternalAddPage(TKDXPage&) {}
  virtual void InternalRemovePage(std::int32_t) {}
  // Gives back a page a session took and never wrote (its changes were
  // cancelled).
  virtual void InternalReleaseAddedPage(std::int32_t pageNo) { InternalRemovePage(pageNo); }
  virtual bool InternalReadPage(TKDXPage&, TKDXPageCheck) { return false; }
  // Refuses a page number that must never be read as a page. Only a page
  // about to be read is checked: one in memory passed when it came in.
  virtual void CheckPageToRead(std::int32_t) {}
  virtual void InternalWritePage(TKDXPage&) {}
  // Pages of consecutive numbers, written as one: the same as writing each
  // in turn unless the manager can do better.
  virtual void InternalWritePages(std::span<TKDXPage* const> pages) {
    for (TKDXPage* page : pages) InternalWritePage(*page);
  }
  // Brings a shared page up to date with other processes' writes.
  virtual void SynchronizePage(TKDXPage&, TKDXPageCheck) {}
  // Spilling changed pages out of memory. A manager that cannot spill keeps
  // every change in memory until commit (its clean pages alone are bounded).
  virtual bool CanSpill() const { return false; }
  // Whether an added page may be written where it lies before its commit:
  // only where no other process reads the file.
  virtual bool CanSpillInPlace() const { return false; }
  // Writes the bytes of a changed page into slot `slot` of the spill file,
  // and reads them back (the page's buffer allocated).
  virtual void WriteSpillSlot(std::int64_t, const TKDXPage&) {}
  virtual void ReadSpillSlot(std::int64_t, TKDXPage&) {}
  // No spilled page is left: the spill file may go.
  virtual void DiscardSpillFile() noexcept {}
  // Refuses a commit that cannot succeed (pins left), before anything is written.
  void CheckSessionChanges(std::int32_t sessionID) const;
  // A cached page's bytes were replaced from the disk, or the session's
  // changes came back after a failed commit: see ViewClock.
  void ViewChanged() { ++FViewClock; }
  // Commit of the session's changes without any crash marker.
  void WriteSessionChanges(std::int32_t sessionID);
  void SetPageGeometry(std::uint16_t pageSize);
  void DropPageFromCache(std::int32_t pageNo);
  // After a commit failed part-way: forgets the session's changes without
  // touching the disk, and every unpinned shared page, so nothing in the
  // cache claims to be what the disk holds.
  void ForgetAfterFailedWrite(std::int32_t sessionID);

  std::int32_t FCacheCapacity = 0;
  std::int32_t FPageCount = 0;
  bool FMultiUser = false;
  bool FIgnoreCRCErrors = false;

 private:
  TKDXSessionPageInfo& Session(std::int32_t sessionID);
  TKDXSessionPageInfo* FindSession(std::int32_t sessionID);
  const TKDXSessionPageInfo* FindSession(std::int32_t sessionID) const;
  void EvictUnpinned();
  std::size_t DirtyPageCount() const { return FDirtyPageCount; }
  // Keeps the pages held within the capacity (invariant 6) with room for
  // `room` more: the least recently used pages give way, clean or changed.
  void SpillIfOver(TKDXSessionPageInfo& session, std::size_t room);
  // Drops clean pages older than `olderThan` (all of them when null) while
  // more than `over` pages are to go; answers how many are still to go.
  std::size_t DropOldCleanPages(std::size_t over, const TKDXPage* olderThan);
  // Spills the pages; those the session added stay cached as clean pages,
  // the least recently used ones. Answers how many left memory.
  std::size_t SpillPages(TKDXSessionPageInfo& session, std::vector<TKDXPage*>& pages);
  // Writes the page's bytes into a free slot of the spill file (a new one
  // when none is free) and answers which.
  std::int64_t WriteToFreeSpillSlot(const TKDXPage& page);
  // A commit writes the allocation maps this process holds, which count
  // every page a transaction took as used: another open transaction's
  // pages spilled to their place would then lie on disk, in use, holding
  // bytes nothing committed, for a repair to adopt were the process to
  // stop before that transaction ends. They go to the spill file first.
  void MoveInPlaceSpillsAside(std::int32_t committingSessionID);
  // A page the session has not changed in memory: its spilled change, the
  // shared copy, or the page read from disk (into the shared list).
  TKDXPage* Fetch(TKDXSessionPageInfo& session, std::int32_t pageNo, std::uint16_t pageType,
                     bool synchronizeAllowed, TKDXPageCheck check);
  // Brings a page of the spill file back into the session's changes.
  TKDXPage* Unspill(TKDXSessionPageInfo& session, std::int32_t pageNo);
  // Forgets the session's spilled pages (their slots become free).
  void ForgetSpilled(TKDXSessionPageInfo& session);
  TKDXPage* NewPage(std::int32_t sessionID, std::uint16_t pageType);
  // A page object for `pageNo`, whose buffer a read fills whole: one the
  // cache dropped when there is one.
  std::unique_ptr<TKDXPage> PageToRead(std::int32_t pageNo);
  // Keeps a page object the cache dropped for PageToRead, or frees it.
  void Recycle(std::unique_ptr<TKDXPage> page) noexcept;
  void UnpinPage(TKDXPage* page);
  friend class TKDXPagePin;
  // Every page's use count moves through here, so the pinned ones are
  // known without walking the cache. They are chained through the pages
  // themselves: a pin is on the path of every page access, and must not
  // allocate.
  void Pin(TKDXPage& page);
  void Unpin(TKDXPage& page);
  void UnlinkPinned(TKDXPage& page);
  friend class TKDXPage;  // a page destroyed while pinned leaves the chain
  friend class TKDXSortedPageList;  // stamps a page's last use on the clock

  TKDXPage* FPinnedPages = nullptr;
  // Changed pages in memory, of every session (their lists count into it;
  // CheckInvariants recounts). Before the sessions, whose lists update it
  // as they go.
  std::size_t FDirtyPageCount = 0;
  // The session found last: a lookup pins several pages for one session.
  TKDXSessionPageInfo* FLastSession = nullptr;
  // See ViewClock. The commits of one session that moved it last, one
  // after the other: from the clock before the first to the clock after
  // the last.
  std::uint64_t FViewClock = 0;
  std::int32_t FCommitRunSession = 0;
  std::uint64_t FCommitRunFrom = 0;
  std::uint64_t FCommitRunTo = 0;
  // Ticks at every use of a page (TKDXPage::FLastUse).
  std::uint64_t FUseClock = 0;
  // Slots of the spill file: how many were ever used, and those free again.
  std::int64_t FSpillSlotCount = 0;
  std::vector<std::int64_t> FFreeSpillSlots;
  std::uint16_t FPageSize = 0;
  std::uint16_t FPageHeaderSize = 0;
  std::uint16_t FPageDataSize = 0;
  // Before the page lists: their pages hand their buffers back as they go.
  TKDXSpareBuffers FSpareBuffers;
  // Page objects dropped from the cache (see PageToRead), room reserved so
  // that keeping one never allocates. After the buffers, as their pages
  // hand the buffers back when they go.
  static constexpr std::size_t kMaxSparePages = 16;
  std::vector<std::unique_ptr<TKDXPage>> FSparePages;
  TKDXSortedPageList FSharedPages;
  std::vector<std::unique_ptr<TKDXSessionPageInfo>> FSessions;
};

inline TKDXPagePin& TKDXPagePin::operator=(TKDXPagePin&& other) noexcept {
  if (this != &other) {
    Release();
    FPM = other.FPM;
    FPage = other.FPage;
    other.FPage = nullptr;
  }
  return *this;
}

inline void TKDXPagePin::Release() noexcept {
  // A pin exists only for a page the manager pinned, so unpinning it cannot
  // fail; a failure here would be a broken cache, not a user error.
  if (FPage) FPM->UnpinPage(std::exchange(FPage, nullptr));
}

}  // namespace kdx
