#include "db/storage/KDXPageManager.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "db/core/KDXMemory.h"
#include "db/storage/KDXPage.h"
#include "db/core/KDXExcept.h"
#include "platform/os/Random.h"

namespace kdx {

// ---- TKDXPage ----

namespace {

// Blocks of page-object slots, aligned to their size so that a slot finds
// its block from its address. A block whose objects are all gone is freed
// (one is kept, so that a cache filling and emptying does not allocate
// each time). Shared by every manager, so it locks: only a page object
// made or dropped takes the lock, and the cache reuses the objects it
// drops (PageToRead).
class TPageObjectPool {
 public:
  void* Take() {
    const std::lock_guard lock(FLock);
    TBlock* block = FPartial ? FPartial : std::exchange(FEmpty, nullptr);
    if (!block) block = NewBlock();
    if (block != FPartial) LinkPartial(*block);
    TFree* slot = block->FreeHead;
    ShowSlot(slot, true);
    block->FreeHead = slot->Next;
    ++block->Live;
    if (!block->FreeHead) UnlinkPartial(*block);
    return slot;
  }
  void Give(void* p) noexcept {
    const std::lock_guard lock(FLock);
    auto* block = reinterpret_cast<TBlock*>(reinterpret_cast<std::uintptr_t>(p) & ~(kBlockSize - 1));
    auto* slot = static_cast<TFree*>(p);
    if (!block->FreeHead) LinkPartial(*block);
    slot->Next = block->FreeHead;
    block->FreeHead = slot;
    ShowSlot(slot, false);
    if (--block->Live > 0) return;
    UnlinkPartial(*block);
    if (FEmpty) {
      ASAN_UNPOISON_MEMORY_REGION(block, kBlockSize);
      std::free(block);
    } else {
      FEmpty = block;
    }
  }
  static constexpr std::size_t kSlotSize = (sizeof(TKDXPage) + 63) / 64 * 64;

 private:
  struct TFree {
    TFree* Next;
  };
  struct TBlock {
    TFree* FreeHead = nullptr;
    std::size_t Live = 0;
    TBlock* Prev = nullptr;
    TBlock* Next = nullptr;
  };
  static constexpr std::size_t kBlockSize = 16384;
  static constexpr std::size_t kFirstSlot = (sizeof(TBlock) + 63) / 64 * 64;
  static constexpr std::size_t kSlots = (kBlockSize - kFirstSlot) / kSlotSize;
  static_assert(kSlots >= 32);

  static TBlock* NewBlock() {
    void* memory = std::aligned_alloc(kBlockSize, kBlockSize);
    if (!memory) throw std::bad_alloc();
    auto* block = new (memory) TBlock;
    auto* bytes = static_cast<std::byte*>(memory);
    for (std::size_t i = kSlots; i-- > 0;) {
      auto* slot = reinterpret_cast<TFree*>(bytes + kFirstSlot + i * kSlotSize);
      slot->Next = block->FreeHead;
      block->FreeHead = slot;
      ShowSlot(slot, false);
    }
    return block;
  }
  // A free slot is poisoned for the address sanitizer past its link, so a
  // pointer kept past a page object's end still fails under it.
  static void ShowSlot(TFree* slot, bool usable) noexcept {
    auto* past = reinterpret_cast<std::byte*>(slot) + sizeof(TFree);
    if (usable)
      ASAN_UNPOISON_MEMORY_REGION(past, kSlotSize - sizeof(TFree));
    else
      ASAN_POISON_MEMORY_REGION(past, kSlotSize - sizeof(TFree));
  }
  void LinkPartial(TBlock& block) {
    block.Prev = nullptr;
    block.Next = FPartial;
    if (FPartial) FPartial->Prev = &block;
    FPartial = &block;
  }
  void UnlinkPartial(TBlock& block) noexcept {
    (block.Prev ? block.Prev->Next : FPartial) = block.Next;
    if (block.Next) block.Next->Prev = block.Prev;
    block.Prev = block.Next = nullptr;
  }

  std::mutex FLock;
  TBlock* FPartial = nullptr;  // blocks with a free slot and a live object
  TBlock* FEmpty = nullptr;    // the block kept with every slot free
};

// Never destroyed: a page object may go after the statics.
TPageObjectPool& PageObjects() {
  static auto* pool = new TPageObjectPool;
  return *pool;
}

}  // namespace

void* TKDXPage::operator new(std::size_t size) {
  if (size > TPageObjectPool::kSlotSize) return ::operator new(size);
  return PageObjects().Take();
}

void TKDXPage::operator delete(void* p, std::size_t size) noexcept {
  if (!p) return;
  if (size > TPageObjectPool::kSlotSize) return ::operator delete(p);
  PageObjects().Give(p);
}

TKDXPage::TKDXPage(TKDXPageManager& manager, std::int32_t pageNo) : LPageManager(manager), FPageNo(pageNo) {}

TKDXPage::~TKDXPage() {
  if (FUseCount > 0) LPageManager.UnlinkPinned(*this);
  FreeAndNilPageBuffer();
}

void TKDXPage::Reuse(std::int32_t pageNo) {
  ShowToSanitizer(true);
  // A buffer enlarged for scratch space would hand its stale tail to the
  // next page's layout: only one of exactly a page is kept.
  if (FBufferSize != GetPageSize()) FreeAndNilPageBuffer();
  FPageNo = pageNo;
  FIsDirty = false;
  FUseCount = 0;
  FParentList = nullptr;
  FSessionID = -1;
  FOlder = FNewer = nullptr;
  FPinnedPrev = FPinnedNext = nullptr;
  FLastUse = 0;
  FReloaded = false;
  FEncryptionEnabled = true;
  FChecksumFailed = false;
  FTableStates.clear();
}

void TKDXPage::ShowToSanitizer(bool usable) noexcept {
  // A page object kept for reuse is nobody's: a pointer kept past its drop
  // must fail under the address sanitizer as it did when drops freed it.
  if (usable) {
    ASAN_UNPOISON_MEMORY_REGION(this, sizeof *this);
    if (FPageBuffer) ASAN_UNPOISON_MEMORY_REGION(FPageBuffer, FBufferSize);
  } else {
    if (FPageBuffer) ASAN_POISON_MEMORY_REGION(FPageBuffer, FBufferSize);
    ASAN_POISON_MEMORY_REGION(this, sizeof *this);
  }
}

std::uint16_t TKDXPage::GetPageSize() const { return LPageManager.PageSize(); }
std::uint16_t TKDXPage::GetPageHeaderSize() const { return LPageManager.PageHeaderSize(); }
std::uint16_t TKDXPage::GetPageDataSize() const { return LPageManager.PageDataSize(); }
std::uint8_t* TKDXPage::GetPageData() { return FPageBuffer + GetPageHeaderSize(); }
const std::uint8_t* TKDXPage::GetPageData() const { return FPageBuffer + GetPageHeaderSize(); }

TKDXDiskPageHeader TKDXPage::GetPageHeader() const {
  return TKDXDiskPageHeader::DecodeFrom({FPageBuffer, GetPageSize()});
}
void TKDXPage::SetPageHeader(const TKDXDiskPageHeader& header) { header.EncodeTo({FPageBuffer, GetPageSize()}); }
std::int32_t TKDXPage::State() const { return KDXGetI32(FPageBuffer + 4); }
void TKDXPage::SetState(std::int32_t state) { KDXPutI32(FPageBuffer + 4, state); }
void TKDXPage::SetPageType(std::uint16_t pageType) { KDXPutU16(FPageBuffer + 8, pageType); }
std::int32_t TKDXPage::NextPageNo() const { return KDXGetI32(FPageBuffer + 10); }
void TKDXPage::SetNextPageNo(std::int32_t pageNo) { KDXPutI32(FPageBuffer + 10, pageNo); }
std::int32_t TKDXPage::ObjectID() const { return KDXGetI32(FPageBuffer + TKDXDiskPageHeader::kObjectID); }

void TKDXPage::AllocPageBuffer() {
  AllocPageBufferToRead();
  ClearPageBuffer();
  InitHeader();
}

void TKDXPage::AllocPageBufferToRead() {
  if (FPageBuffer) return;
  FPageBuffer = LPageManager.FSpareBuffers.Take(GetPageSize());
  if (!FPageBuffer) FPageBuffer = static_cast<std::uint8_t*>(MemoryManager().GetMem(GetPageSize()));
  FBufferSize = GetPageSize();
}

void TKDXPage::EnlargePageBuffer(std::uint32_t bufferSize) {
  if (!FPageBuffer) KDXRaise(kdxErrInvalidPageBuffer);
  if (bufferSize < GetPageSize()) KDXRaise(kdxErrInvalidPageModification);
  if (bufferSize <= FBufferSize) return;
  void* p = FPageBuffer;
  MemoryManager().ReallocMemAndClearTail(p, bufferSize);
  FPageBuffer = static_cast<std::uint8_t*>(p);
  FBufferSize = bufferSize;
}

void TKDXPage::InitHeader() { TKDXDiskPageHeader{}.EncodeTo({FPageBuffer, GetPageSize()}); }

void TKDXPage::ClearPageBuffer() {
  if (FPageBuffer) std::memset(FPageBuffer, 0, GetPageSize());
}

void TKDXPage::FreeAndNilPageBuffer() {
  if (!FPageBuffer) return;
  if (!LPageManager.FSpareBuffers.Keep(FPageBuffer, FBufferSize)) {
    void* p = FPageBuffer;
    MemoryManager().FreeAndNillMem(p);
  }
  FPageBuffer = nullptr;
  FBufferSize = 0;
}

// ---- TKDXSpareBuffers ----

TKDXSpareBuffers::~TKDXSpareBuffers() {
  // As a page's own destructor: an overrun found here ends the process.
  for (auto& [buffer, size] : FBuffers) {
    void* p = buffer;
    MemoryManager().FreeAndNillMem(p);
  }
}

bool TKDXSpareBuffers::Keep(std::uint8_t* buffer, std::uint32_t size) {
  if (FBuffers.size() >= kMaxKept) return false;
  FBuffers.emplace_back(buffer, size);
  return true;
}

std::uint8_t* TKDXSpareBuffers::Take(std::uint32_t size) {
  while (!FBuffers.empty()) {
    auto [buffer, kept] = FBuffers.back();
    FBuffers.pop_back();
    if (kept == size) return buffer;
    // Kept for another page size: this manager has opened another file since.
    void* p = buffer;
    MemoryManager().FreeAndNillMem(p);
  }
  return nullptr;
}

bool TKDXPage::GetTableState(std::int32_t sessionID, std::int32_t& tableState) const {
  const auto index = static_cast<std::size_t>(sessionID + 2);
  if (sessionID < -2 || index >= FTableStates.size() || !FTableStates[index].IsTableStateValueAssigned) return false;
  tableState = FTableStates[index].TableState;
  return true;
}

void TKDXPage::SetTableState(std::int32_t sessionID, std::int32_t tableState) {
  if (sessionID < -2) return;
  const auto index = static_cast<std::size_t>(sessionID + 2);
  if (index >= FTableStates.size()) FTableStates.resize(index + 1);
  FTableStates[index] = {tableState, true};
}

// ---- TKDXPageSet ----

bool TKDXPageSet::Insert(std::int32_t pageNo) {
  if (pageNo < 0) KDXRaise(kdxErrInvalid, {pageNo});
  const auto n = static_cast<std::uint32_t>(pageNo);
  if (n / 64 >= FWords.size()) FWords.resize(std::max<std::size_t>(n / 64 + 1, FWords.size() * 2), 0);
  std::uint64_t& word = FWords[n / 64];
  const std::uint64_t bit = std::uint64_t{1} << (n % 64);
  if (word & bit) return false;
  word |= bit;
  ++FCount;
  return true;
}

bool TKDXPageSet::Erase(std::int32_t pageNo) {
  if (!Contains(pageNo)) return false;
  const auto n = static_cast<std::uint32_t>(pageNo);
  FWords[n / 64] &= ~(std::uint64_t{1} << (n % 64));
  --FCount;
  return true;
}

std::vector<std::int32_t> TKDXPageSet::Pages() const {
  std::vector<std::int32_t> pages;
  pages.reserve(FCount);
  for (std::size_t w = 0; w < FWords.size(); ++w)
    for (std::uint64_t word = FWords[w]; word != 0; word &= word - 1)
      pages.push_back(static_cast<std::int32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word))));
  return pages;
}

// ---- TKDXSortedPageList ----

TKDXSortedPageList::~TKDXSortedPageList() { Clear(); }

void TKDXSortedPageList::Grow() {
  // At most half full, so probes stay short and an empty slot always exists.
  const std::size_t capacity = FSlots.empty() ? kSmallestSlots : FSlots.size() * 2;
  std::vector<TSlot> old(capacity);
  old.swap(FSlots);
  FMask = capacity - 1;
  FShift = 32 - std::countr_zero(capacity);
  for (const TSlot& slot : old) {
    if (!slot.Page) continue;
    std::size_t i = Home(slot.PageNo);
    while (FSlots[i].Page) i = (i + 1) & FMask;
    FSlots[i] = slot;
  }
}

void TKDXSortedPageList::LinkNewest(TKDXPage& page) {
  page.FLastUse = ++page.LPageManager.FUseClock;
  page.FOlder = FNewest;
  page.FNewer = nullptr;
  (FNewest ? FNewest->FNewer : FOldest) = &page;
  FNewest = &page;
}

void TKDXSortedPageList::LinkOldest(TKDXPage& page) {
  page.FNewer = FOldest;
  page.FOlder = nullptr;
  (FOldest ? FOldest->FOlder : FNewest) = &page;
  FOldest = &page;
}

void TKDXSortedPageList::Unlink(TKDXPage& page) {
  (page.FOlder ? page.FOlder->FNewer : FOldest) = page.FNewer;
  (page.FNewer ? page.FNewer->FOlder : FNewest) = page.FOlder;
  page.FOlder = page.FNewer = nullptr;
}

void TKDXSortedPageList::Place(std::unique_ptr<TKDXPage> page) {
  const std::int32_t pageNo = page->PageNo();
  if ((FCount + 1) * 2 > FSlots.size()) Grow();
  // One walk of the probe run: the page would be listed before its end,
  // where the free slot is.
  std::size_t i = Home(pageNo);
  for (; FSlots[i].Page; i = (i + 1) & FMask)
    if (FSlots[i].PageNo == pageNo) KDXRaise(kdxErrDuplicatePage, {pageNo});
  page->FParentList = this;
  FSlots[i] = {pageNo, page.release()};
  ++FCount;
  if (FTally) ++*FTally;
}

void TKDXSortedPageList::Insert(std::unique_ptr<TKDXPage> page) {
  TKDXPage& placed = *page;
  Place(std::move(page));
  LinkNewest(placed);
}

void TKDXSortedPageList::InsertOldest(std::unique_ptr<TKDXPage> page) {
  TKDXPage& placed = *page;
  Place(std::move(page));
  LinkOldest(placed);
}

std::unique_ptr<TKDXPage> TKDXSortedPageList::Extract(std::int32_t pageNo) {
  if (FCount == 0) KDXRaise(kdxErrTSortedPageListDelete2);
  std::size_t i = SlotOf(pageNo);
  if (i == FSlots.size()) KDXRaise(kdxErrTSortedPageListDelete, {pageNo, FCount});
  std::unique_ptr<TKDXPage> page(FSlots[i].Page);
  // Backward shift: every later slot of the probe run that may live at the
  // hole moves into it, so no lookup ever stops short at the gap.
  for (std::size_t j = (i + 1) & FMask; FSlots[j].Page; j = (j + 1) & FMask) {
    const std::size_t home = Home(FSlots[j].PageNo);
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    FSlots[i] = FSlots[j];
    i = j;
  }
  FSlots[i] = TSlot{};
  --FCount;
  if (FTally) --*FTally;
  Unlink(*page);
  page->FParentList = nullptr;
  if (FCount == 0 && FSlots.size() > kSmallestSlots) ReleaseSlots();
  return page;
}

void TKDXSortedPageList::Clear() {
  for (TKDXPage* page = FOldest; page;) {
    TKDXPage* newer = page->FNewer;
    delete page;
    page = newer;
  }
  if (FTally) *FTally -= FCount;
  FCount = 0;
  FOldest = FNewest = nullptr;
  ReleaseSlots();
}

void TKDXSortedPageList::ReleaseSlots() {
  // An empty list gives back what its largest transaction grew it to; the
  // next page placed grows it again from the smallest size.
  if (FSlots.size() > kSmallestSlots) {
    std::vector<TSlot>().swap(FSlots);
    FMask = 0;
    FShift = 32;
  } else {
    std::fill(FSlots.begin(), FSlots.end(), TSlot{});
  }
}

void TKDXSortedPageList::UpdateLRU(const TKDXPage& page) {
  // A page knows the list that owns it; no lookup is needed to prove it.
  if (page.FParentList != this) KDXRaise(kdxErrPageNotFound);
  TKDXPage& own = const_cast<TKDXPage&>(page);
  if (&own == FNewest) {
    // The newest of its list, but other lists' pages may have been used since.
    own.FLastUse = ++own.LPageManager.FUseClock;
    return;
  }
  Unlink(own);
  LinkNewest(own);
}

std::vector<std::int32_t> TKDXSortedPageList::PageNumbers() const {
  std::vector<std::int32_t> numbers;
  numbers.reserve(FCount);
  ForEachPage([&](const TKDXPage& page) { numbers.push_back(page.PageNo()); });
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

TKDXPage* TKDXSortedPageList::UnpinnedFrom(TKDXPage* page) {
  while (page && page->UseCount() > 0) page = page->FNewer;
  return page;
}

std::vector<TKDXPage*> TKDXSortedPageList::OldestUnpinned(std::size_t count) const {
  std::vector<TKDXPage*> pages;
  for (TKDXPage* page = FOldest; page && pages.size() < count; page = page->FNewer)
    if (page->UseCount() == 0) pages.push_back(page);
  return pages;
}

void TKDXSortedPageList::EvictUnpinned(std::size_t capacity) {
  for (TKDXPage* page = FOldest; page && FCount > capacity;) {
    TKDXPage* newer = page->FNewer;
    if (page->UseCount() == 0) Delete(page->PageNo());
    page = newer;
  }
}

// ---- TKDXPageManager ----

TKDXPageManager::TKDXPageManager(std::uint16_t pageSize) {
  FSparePages.reserve(kMaxSparePages);
  SetPageGeometry(pageSize);
  // One page per 64 KB of free memory, at most 1000 pages.
  const std::uint64_t byMemory = MemoryManager().GetFreeMemorySize() / 65536;
  FCacheCapacity = static_cast<std::int32_t>(std::min<std::uint64_t>(byMemory, 1000));
}

TKDXPageManager::~TKDXPageManager() {
  for (auto& page : FSparePages) page->ShowToSanitizer(true);
}

void TKDXPageManager::SetPageGeometry(std::uint16_t pageSize) {
  FPageSize = pageSize;
  FPageHeaderSize = KDXPageHeaderSize;
  FPageDataSize = static_cast<std::uint16_t>(pageSize > KDXPageHeaderSize ? pageSize - KDXPageHeaderSize : 0);
}

void TKDXPageManager::CheckNoUncommittedPages() const {
  for (const auto& s : FSessions)
    if (s->DirtyPages.ItemCount() > 0 || s->HasSpilled()) KDXRaise(kdxErrCannotFreeNonCommittedPages);
}

std::vector<std::int32_t> TKDXPageManager::ChangedPages(std::int32_t sessionID) const {
  const TKDXSessionPageInfo* session = FindSession(sessionID);
  if (!session) return {};
  std::vector<std::int32_t> pages = session->DirtyPages.PageNumbers();
  if (session->SpilledToFile.empty()) return pages;
  for (const auto& [pageNo, spilled] : session->SpilledToFile) pages.push_back(pageNo);
  std::sort(pages.begin(), pages.end());
  return pages;
}

std::vector<std::int32_t> TKDXPageManager::AddedPages(std::int32_t sessionID) const {
  const TKDXSessionPageInfo* session = FindSession(sessionID);
  return session ? session->AddedPageNumbers : std::vector<std::int32_t>{};
}

std::size_t TKDXPageManager::HeldPageCount() const { return FSharedPages.ItemCount() + DirtyPageCount(); }

std::size_t TKDXPageManager::SpilledPageCount(std::int32_t sessionID) const {
  const TKDXSessionPageInfo* session = FindSession(sessionID);
  return session ? session->SpilledInPlace.Size() + session->SpilledToFile.size() : 0;
}

std::vector<std::int32_t> TKDXPageManager::RemovedPages(std::int32_t sessionID) const {
  const TKDXSessionPageInfo* session = FindSession(sessionID);
  return session ? session->RemovedPageNumbers : std::vector<std::int32_t>{};
}

bool TKDXPageManager::HasChanges(std::int32_t sessionID) const {
  const auto* s = FindSession(sessionID);
  return s && (s->DirtyPages.ItemCount() > 0 || !s->AddedPageNumbers.empty() || !s->RemovedPageNumbers.empty() ||
               s->HasSpilled());
}

TKDXSessionPageInfo* TKDXPageManager::FindSession(std::int32_t sessionID) {
  if (FLastSession && FLastSession->SessionID == sessionID) return FLastSession;
  for (auto& s : FSessions)
    if (s->SessionID == sessionID) return FLastSession = s.get();
  return nullptr;
}

const TKDXSessionPageInfo* TKDXPageManager::FindSession(std::int32_t sessionID) const {
  for (const auto& s : FSessions)
    if (s->SessionID == sessionID) return s.get();
  return nullptr;
}

TKDXSessionPageInfo& TKDXPageManager::Session(std::int32_t sessionID) {
  if (sessionID == -1) KDXRaise(kdxErrInvalidSessionID);
  if (auto* s = FindSession(sessionID)) return *s;
  FSessions.push_back(std::make_unique<TKDXSessionPageInfo>());
  FSessions.back()->SessionID = sessionID;
  FSessions.back()->DirtyPages.CountInto(&FDirtyPageCount);
  return *FSessions.back();
}

void TKDXPageManager::DropPageFromCache(std::int32_t pageNo) {
  if (TKDXPage* p = FSharedPages.Find(pageNo)) {
    if (p->UseCount() > 0) KDXRaise(kdxErrCannotRemoveUsedPage);
    FSharedPages.Delete(pageNo);
  }
}

TKDXPage* TKDXPageManager::NewPage(std::int32_t sessionID, std::uint16_t pageType) {
  TKDXSessionPageInfo& session = Session(sessionID);
  if (CanSpill()) SpillIfOver(session, 1);
  auto page = std::make_unique<TKDXPage>(*this, INVALID_PAGE_NO);
  InternalAddPage(*page);
  if (page->PageNo() == INVALID_PAGE_NO) KDXRaise(kdxErrInvalidPageNumberInCreateFile);
  // From here the page number is taken on disk: record it first so that a
  // rollback gives it back whatever fails next.
  session.AddedPageNumbers.push_back(page->PageNo());
  session.Added.Insert(page->PageNo());
  if (!page->HasBuffer()) page->AllocPageBuffer();
  page->FSessionID = sessionID;
  Pin(*page);
  page->FIsDirty = true;
  page->FReloaded = false;
  page->SetPageType(pageType);
  page->SetState(static_cast<std::int32_t>(kavel::os::RandomBelow(KDXPageStateStartLimit)));
  DropPageFromCache(page->PageNo());
  TKDXPage* raw = page.get();
  session.DirtyPages.Insert(std::move(page));
  return raw;
}

std::unique_ptr<TKDXPage> TKDXPageManager::PageToRead(std::int32_t pageNo) {
  if (FSparePages.empty()) return std::make_unique<TKDXPage>(*this, pageNo);
  std::unique_ptr<TKDXPage> page = std::move(FSparePages.back());
  FSparePages.pop_back();
  page->Reuse(pageNo);
  return page;
}

void TKDXPageManager::Recycle(std::unique_ptr<TKDXPage> page) noexcept {
  if (FSparePages.size() >= kMaxSparePages) return;
  page->ShowToSanitizer(false);
  FSparePages.push_back(std::move(page));
}

TKDXPage* TKDXPageManager::PinPage(std::int32_t sessionID, std::int32_t pageNo, std::uint16_t pageType,
                                   bool synchronizeAllowed, TKDXPageCheck check) {
  TKDXSessionPageInfo& session = Session(sessionID);
  TKDXPage* page = session.DirtyPages.Find(pageNo);
  if (!page) page = Fetch(session, pageNo, pageType, synchronizeAllowed, check);
  if (page->FUseCount > 0 && page->FSessionID != sessionID) KDXRaise(kdxErrPageUsedOtherSession);
  page->FSessionID = sessionID;
  Pin(*page);
  return page;
}

TKDXPage* TKDXPageManager::Fetch(TKDXSessionPageInfo& session, std::int32_t pageNo, std::uint16_t pageType,
                                    bool synchronizeAllowed, TKDXPageCheck check) {
  // The session's own spilled change comes before any copy of the
  // committed page another session may have read.
  const bool spilled = !session.SpilledToFile.empty() && session.SpilledToFile.count(pageNo);
  TKDXPage* page = spilled ? nullptr : FSharedPages.Find(pageNo);
  if (page) {
    if (synchronizeAllowed && page->UseCount() == 0 && !IsSafeNotToSyncPage(session.SessionID, *page)) {
      SynchronizePage(*page, check);
      UpdatePageTableState(session.SessionID, *page);
    }
    return page;
  }
  if (!spilled) CheckPageToRead(pageNo);
  // Room is made before a page comes into memory, never for one already there.
  if (CanSpill()) SpillIfOver(session, 1);
  if (spilled) return Unspill(session, pageNo);
  std::unique_ptr<TKDXPage> fresh = PageToRead(pageNo);
  fresh->FSessionID = session.SessionID;
  if (!InternalReadPage(*fresh, check)) KDXRaise(kdxErrErrorReadingDatabaseFilePage, {pageNo, pageType});
  const bool ignoreCRC = FIgnoreCRCErrors || check == TKDXPageCheck::IgnoreCRC;
  if (!ignoreCRC && pageType != ptAnyPage && fresh->PageType() != pageType)
    KDXRaise(kdxErrInvalidPageType, {pageType, fresh->PageType()});
  page = fresh.get();
  FSharedPages.Insert(std::move(fresh));
  UpdatePageTableState(session.SessionID, *page);
  return page;
}

void TKDXPageManager::Pin(TKDXPage& page) {
  if (page.FUseCount++ > 0) return;
  page.FPinnedPrev = nullptr;
  page.FPinnedNext = FPinnedPages;
  if (FPinnedPages) FPinnedPages->FPinnedPrev = &page;
  FPinnedPages = &page;
}

void TKDXPageManager::Unpin(TKDXPage& page) {
  if (--page.FUseCount == 0) UnlinkPinned(page);
}

void TKDXPageManager::UnlinkPinned(TKDXPage& page) {
  (page.FPinnedPrev ? page.FPinnedPrev->FPinnedNext : FPinnedPages) = page.FPinnedNext;
  if (page.FPinnedNext) page.FPinnedNext->FPinnedPrev = page.FPinnedPrev;
  page.FPinnedPrev = page.FPinnedNext = nullptr;
}

void TKDXPageManager::UnpinPage(TKDXPage* page) {
  if (!page || page->FUseCount <= 0) KDXRaise(kdxErrPageNotPinned);
  Unpin(*page);
  if (page->FUseCount > 0) return;
  page->FReloaded = false;
  // Spilling writes and may fail, so it waits for the session's next pin
  // (SpillIfOver): an unpin cannot fail.
  if (page->FParentList != &FSharedPages) {
    // A changed page: its last use decides when it spills.
    if (CanSpill() && page->FParentList) page->FParentList->UpdateLRU(*page);
    return;
  }
  if (page->FIsDirty) {
    TKDXSessionPageInfo& session = Session(page->FSessionID);
    session.DirtyPages.Insert(FSharedPages.Extract(page->PageNo()));
    return;
  }
  FSharedPages.UpdateLRU(*page);
  EvictUnpinned();
}

void TKDXPageManager::EvictUnpinned() {
  std::size_t capacity = static_cast<std::size_t>(std::max(FCacheCapacity, 0));
  // Within the bound whether changed pages count against it or not: the
  // usual unpin of a read.
  if (FSharedPages.ItemCount() + DirtyPageCount() <= capacity) return;
  // Changed pages take their room from the clean ones where they can spill.
  if (CanSpill()) capacity -= std::min(capacity, DirtyPageCount());
  if (FSharedPages.ItemCount() > capacity) DropOldCleanPages(FSharedPages.ItemCount() - capacity, nullptr);
}

std::size_t TKDXPageManager::DropOldCleanPages(std::size_t over, const TKDXPage* olderThan) {
  // Nothing to drop must not touch the oldest page: it is cold.
  if (over == 0) return 0;
  for (TKDXPage* page = FSharedPages.OldestUnpinned(); page && over > 0;) {
    if (olderThan && page->FLastUse > olderThan->FLastUse) break;
    // A miss drops one page: the next one, as cold in memory as this, is
    // looked at only when it goes too.
    TKDXPage* newer = over > 1 ? TKDXSortedPageList::UnpinnedFrom(page->FNewer) : nullptr;
    Recycle(FSharedPages.Extract(page->PageNo()));
    page = newer;
    --over;
  }
  return over;
}

void TKDXPageManager::SpillIfOver(TKDXSessionPageInfo& session, std::size_t room) {
  const auto capacity = static_cast<std::size_t>(std::max(FCacheCapacity, 0));
  const std::size_t held = FSharedPages.ItemCount() + DirtyPageCount();
  if (held + room <= capacity) return;
  std::size_t over = held + room - capacity;
  // Nothing changed in memory (a read's miss): the oldest clean pages go.
  if (DirtyPageCount() == 0) {
    DropOldCleanPages(over, nullptr);
    return;
  }
  // Least recently used first, clean or changed: the pages every change
  // passes through (a tree's upper levels) stay cached however many
  // changed pages pile up behind them. Changed pages go out a quarter of
  // the cache at a time, so a long transaction spills in runs of
  // neighbouring pages rather than one page per change; those it added
  // stay cached, clean, until they are the oldest. Where nothing can spill
  // in place every page goes to the spill file alone and leaves memory at
  // once: a quarter of the cache gone in one step was a quarter read back
  // before its time (a shared load read its index pages twice as often).
  // The session asking first, then the others (changes of other sessions
  // spill as well, or they would hold memory the asking one must give up).
  const std::size_t batch = CanSpillInPlace() ? std::max<std::size_t>(capacity / 4, 1) : 1;
  auto spill = [&](TKDXSessionPageInfo& from) {
    for (;;) {
      TKDXPage* oldest = from.DirtyPages.OldestUnpinned();
      over = DropOldCleanPages(over, oldest);
      if (over == 0 || !oldest) return;
      std::vector<TKDXPage*> pages = from.DirtyPages.OldestUnpinned(std::max(over, batch));
      over -= std::min(over, SpillPages(from, pages));
    }
  };
  spill(session);
  for (const auto& other : FSessions)
    if (over > 0 && other.get() != &session) spill(*other);
  DropOldCleanPages(over, nullptr);
}

std::int64_t TKDXPageManager::WriteToFreeSpillSlot(const TKDXPage& page) {
  std::int64_t slot = FSpillSlotCount;
  if (!FFreeSpillSlots.empty()) {
    slot = FFreeSpillSlots.back();
    FFreeSpillSlots.pop_back();
  } else {
    ++FSpillSlotCount;
  }
  try {
    WriteSpillSlot(slot, page);
  } catch (...) {
    FFreeSpillSlots.push_back(slot);
    throw;
  }
  return slot;
}

std::size_t TKDXPageManager::SpillPages(TKDXSessionPageInfo& session, std::vector<TKDXPage*>& pages) {
  std::sort(pages.begin(), pages.end(), [](const TKDXPage* a, const TKDXPage* b) { return a->PageNo() < b->PageNo(); });
  const bool inPlace = CanSpillInPlace();
  std::vector<TKDXPage*> written;
  // A page leaves memory only once its bytes are out: a failed write keeps
  // it changed in memory, and the transaction may go on or roll back.
  std::vector<TKDXPage*> run;
  for (std::size_t i = 0; i < pages.size();) {
    TKDXPage* page = pages[i];
    if (inPlace && session.Added.Contains(page->PageNo())) {
      run.clear();
      for (std::size_t j = i; j < pages.size() && session.Added.Contains(pages[j]->PageNo()); ++j) {
        if (j > i && pages[j]->PageNo() != pages[j - 1]->PageNo() + 1) break;
        run.push_back(pages[j]);
      }
      InternalWritePages(run);
      for (TKDXPage* done : run) session.SpilledInPlace.Insert(done->PageNo());
      written.insert(written.end(), run.begin(), run.end());
      i += run.size();
      continue;
    }
    const std::int64_t slot = WriteToFreeSpillSlot(*page);
    session.SpilledToFile[page->PageNo()] = {slot, page->PageType(), page->EncryptionEnabled()};
    Recycle(session.DirtyPages.Extract(page->PageNo()));
    ++i;
  }
  // What lies in the file now is what the cache holds: the pages become
  // clean, the oldest first to go, in the order they were last used.
  std::sort(written.begin(), written.end(),
            [](const TKDXPage* a, const TKDXPage* b) { return a->FLastUse > b->FLastUse; });
  for (TKDXPage* done : written) {
    std::unique_ptr<TKDXPage> page = session.DirtyPages.Extract(done->PageNo());
    page->FIsDirty = false;
    FSharedPages.InsertOldest(std::move(page));
  }
  return pages.size() - written.size();
}

TKDXPage* TKDXPageManager::Unspill(TKDXSessionPageInfo& session, std::int32_t pageNo) {
  const auto it = session.SpilledToFile.find(pageNo);
  std::unique_ptr<TKDXPage> page = PageToRead(pageNo);
  page->AllocPageBufferToRead();
  ReadSpillSlot(it->second.Slot, *page);
  page->SetEncryptionEnabled(it->second.EncryptionEnabled);
  page->FSessionID = session.SessionID;
  page->FIsDirty = true;
  FFreeSpillSlots.push_back(it->second.Slot);
  session.SpilledToFile.erase(it);
  TKDXPage* raw = page.get();
  session.DirtyPages.Insert(std::move(page));
  return raw;
}

void TKDXPageManager::ForgetSpilled(TKDXSessionPageInfo& session) {
  for (const auto& [pageNo, spilled] : session.SpilledToFile) FFreeSpillSlots.push_back(spilled.Slot);
  session.SpilledToFile.clear();
  session.SpilledInPlace.Clear();
  for (const auto& s : FSessions)
    if (s->HasSpilled()) return;
  FSpillSlotCount = 0;
  FFreeSpillSlots.clear();
  DiscardSpillFile();
}

void TKDXPageManager::RemovePage(std::int32_t sessionID, std::int32_t pageNo) {
  Session(sessionID).RemovedPageNumbers.push_back(pageNo);
}

void TKDXPageManager::ApplyChanges(std::int32_t sessionID) { WriteSessionChanges(sessionID); }

void TKDXPageManager::CheckSessionChanges(std::int32_t sessionID) const {
  for (const TKDXPage* page = FPinnedPages; page; page = page->FPinnedNext)
    if (page->FParentList == &FSharedPages && page->FSessionID == sessionID)
      KDXRaise(kdxErrSomeSessionPagesNotReleased);
  const TKDXSessionPageInfo* session = FindSession(sessionID);
  if (!session) return;
  session->DirtyPages.ForEachPage([](const TKDXPage& page) {
    if (!page.FIsDirty) KDXRaise(kdxErrInvalidPage);
    if (page.FUseCount > 0) KDXRaise(kdxErrCannotWriteUsedPage);
  });
  for (std::int32_t pageNo : session->RemovedPageNumbers)
    if (const TKDXPage* shared = FSharedPages.Find(pageNo); shared && shared->UseCount() > 0)
      KDXRaise(kdxErrCannotRemoveUsedPage);
}

void TKDXPageManager::MoveInPlaceSpillsAside(std::int32_t committingSessionID) {
  for (auto& other : FSessions) {
    if (other->SessionID == committingSessionID || other->SpilledInPlace.Empty()) continue;
    const std::vector<std::int32_t> pageNos = other->SpilledInPlace.Pages();
    for (std::int32_t pageNo : pageNos) {
      auto page = std::make_unique<TKDXPage>(*this, pageNo);
      if (!InternalReadPage(*page, TKDXPageCheck::Full) || page->ChecksumFailed())
        KDXRaise(kdxErrErrorReadingDatabaseFilePage, {pageNo, static_cast<std::int32_t>(ptAnyPage)});
      const std::int64_t slot = WriteToFreeSpillSlot(*page);
      other->SpilledToFile[pageNo] = {slot, page->PageType(), page->EncryptionEnabled()};
      other->SpilledInPlace.Erase(pageNo);
      DropPageFromCache(pageNo);
      // Blank where it lay, as a page taken and never written reads.
      auto blank = std::make_unique<TKDXPage>(*this, pageNo);
      blank->AllocPageBuffer();
      blank->SetEncryptionEnabled(page->EncryptionEnabled());
      InternalWritePage(*blank);
    }
  }
}

bool TKDXPageManager::ViewUnchangedFor(std::int32_t sessionID, std::uint64_t& stamp) const {
  if (stamp == FViewClock) return true;
  if (FCommitRunSession != sessionID || FCommitRunTo != FViewClock || stamp < FCommitRunFrom) return false;
  stamp = FViewClock;
  return true;
}

void TKDXPageManager::WriteSessionChanges(std::int32_t sessionID) {
  CheckSessionChanges(sessionID);
  MoveInPlaceSpillsAside(sessionID);
  TKDXSessionPageInfo* session = FindSession(sessionID);
  if (!session) return;
  if (FCommitRunSession != sessionID || FCommitRunTo != FViewClock) {
    FCommitRunSession = sessionID;
    FCommitRunFrom = FViewClock;
  }
  FCommitRunTo = ++FViewClock;

  // Removed pages first: a page removed after being changed must not be
  // written back over its freed state.
  auto removed = std::move(session->RemovedPageNumbers);
  session->RemovedPageNumbers.clear();
  for (std::int32_t pageNo : removed) {
    InternalRemovePage(pageNo);
    if (session->DirtyPages.Find(pageNo)) session->DirtyPages.Delete(pageNo);
    if (const auto it = session->SpilledToFile.find(pageNo); it != session->SpilledToFile.end()) {
      FFreeSpillSlots.push_back(it->second.Slot);
      session->SpilledToFile.erase(it);
    }
    session->SpilledInPlace.Erase(pageNo);
    DropPageFromCache(pageNo);
  }
  session->AddedPageNumbers.clear();
  session->Added.Clear();

  // BLOB pages first, then the rest in page-number order (front to back
  // through the file). A commit cut off between its writes is read back
  // through a repair that adopts every record page it finds written: a
  // record page must never reach the disk before the values it points to.
  // Pages spilled to the spill file come back a run at a time as they are
  // written; added pages spilled in place are on disk already (before any
  // of this order: a repair that finds such a record page without its
  // BLOB drops the record, and a durable commit's journal takes the file
  // back before any of them counts as used).
  std::vector<std::int32_t> order = ChangedPages(sessionID);
  std::stable_partition(order.begin(), order.end(), [&](std::int32_t pageNo) {
    const TKDXPage* page = session->DirtyPages.Find(pageNo);
    return (page ? page->PageType() : session->SpilledToFile.at(pageNo).PageType) == ptTableBlob;
  });
  // Runs of consecutive pages go out in one write each, up to 256 KiB.
  const std::size_t maxRun = std::max<std::size_t>(1, (256u << 10) / PageSize());
  std::vector<TKDXPage*> run;
  for (std::size_t i = 0; i < order.size();) {
    run.clear();
    for (std::size_t j = i; j < order.size() && run.size() < maxRun; ++j) {
      if (j > i && order[j] != order[j - 1] + 1) break;
      TKDXPage* page = session->DirtyPages.Find(order[j]);
      run.push_back(page ? page : Unspill(*session, order[j]));
    }
    InternalWritePages(run);
    for (const TKDXPage* written : run) {
      const std::int32_t pageNo = written->PageNo();
      ++i;
      auto owned = session->DirtyPages.Extract(pageNo);
      owned->FIsDirty = false;
      // A stale shared copy of the page (read by another session while this
      // one held changes) gives way to the committed bytes.
      if (TKDXPage* stale = FSharedPages.Find(owned->PageNo())) {
        if (stale->UseCount() > 0) {
          std::memcpy(stale->PageBuffer(), owned->PageBuffer(), PageSize());
          continue;
        }
        FSharedPages.Delete(owned->PageNo());
      }
      if (FSharedPages.ItemCount() < static_cast<std::size_t>(std::max(FCacheCapacity, 0)))
        FSharedPages.Insert(std::move(owned));
      else
        Recycle(std::move(owned));
    }
  }
  // Added pages spilled in place are committed where they lie.
  ForgetSpilled(*session);
#ifndef NDEBUG
  CheckInvariants();
#endif
}

std::string TKDXSortedPageList::CheckLinks() const {
  std::size_t walked = 0;
  const TKDXPage* prev = nullptr;
  for (const TKDXPage* p = FOldest; p != nullptr; prev = p, p = p->FNewer) {
    if (++walked > FCount) return "last-use chain longer than the list (a cycle)";
    if (p->FOlder != prev) return "page " + std::to_string(p->FPageNo) + " has a wrong older link";
    if (Find(p->FPageNo) != p) return "page " + std::to_string(p->FPageNo) + " is chained but not in the list";
    if (p->FParentList != this) return "page " + std::to_string(p->FPageNo) + " names another list as its owner";
  }
  if (prev != FNewest) return "last-use chain does not end at the newest page";
  if (walked != FCount) return "last-use chain misses pages of the list";
  return {};
}

void TKDXPageManager::CheckInvariants() const {
  auto broken = [](const std::string& what) { throw std::logic_error("page cache invariant broken: " + what); };
  std::unordered_set<const TKDXPage*> pinned;
  std::unordered_map<std::int32_t, std::int32_t> changedBy;
  auto visit = [&](const TKDXSortedPageList& list, const TKDXSessionPageInfo* session) {
    if (auto why = list.CheckLinks(); !why.empty()) broken(why);
    list.ForEachPage([&](const TKDXPage& page) {
      const std::string no = std::to_string(page.FPageNo);
      if (page.FUseCount < 0) broken("page " + no + " has a negative use count");
      if (page.FUseCount > 0) pinned.insert(&page);
      if (session == nullptr) {
        if (page.FIsDirty) broken("shared page " + no + " is dirty");
        return;
      }
      if (!page.FIsDirty)
        broken("page " + no + " in the changes of session " + std::to_string(session->SessionID) + " is not dirty");
      if (page.FSessionID != session->SessionID) broken("page " + no + " is listed under another session");
      if (!changedBy.emplace(page.FPageNo, session->SessionID).second)
        broken("page " + no + " is changed by two sessions");
    });
  };
  visit(FSharedPages, nullptr);
  for (const auto& session : FSessions) visit(session->DirtyPages, session.get());
  std::unordered_set<const TKDXPage*> chained;
  for (const TKDXPage* page = FPinnedPages; page; page = page->FPinnedNext) {
    if (page->FPinnedNext && page->FPinnedNext->FPinnedPrev != page) broken("the pinned chain has a wrong back link");
    if (!chained.insert(page).second) broken("the pinned chain has a cycle");
  }
  if (pinned != chained) broken("the pinned chain differs from the pages in use");
  if (changedBy.size() != FDirtyPageCount)
    broken("the count of changed pages is " + std::to_string(FDirtyPageCount) + ", the sessions hold " +
           std::to_string(changedBy.size()));
}

void TKDXPageManager::ForgetAfterFailedWrite(std::int32_t sessionID) {
  ViewChanged();
  if (TKDXSessionPageInfo* session = FindSession(sessionID)) {
    session->DirtyPages.Clear();
    session->AddedPageNumbers.clear();
    session->Added.Clear();
    session->RemovedPageNumbers.clear();
    ForgetSpilled(*session);
  }
  FSharedPages.EvictUnpinned(0);
}

void TKDXPageManager::CancelChanges(std::int32_t sessionID) {
  TKDXSessionPageInfo* session = FindSession(sessionID);
  if (!session) return;
  ViewChanged();
  session->DirtyPages.ForEachPage([](const TKDXPage& page) {
    if (!page.FIsDirty) KDXRaise(kdxErrInvalidIndexPage);
    if (page.FUseCount > 0) KDXRaise(kdxErrCannotRemoveUsedPage);
  });
  session->DirtyPages.Clear();
  // An added page spilled in place and read back since sits in the cache
  // as if committed.
  for (std::int32_t pageNo : session->SpilledInPlace.Pages()) DropPageFromCache(pageNo);
  ForgetSpilled(*session);
  auto added = std::move(session->AddedPageNumbers);
  session->AddedPageNumbers.clear();
  session->Added.Clear();
  session->RemovedPageNumbers.clear();
  for (std::int32_t pageNo : added) InternalReleaseAddedPage(pageNo);
#ifndef NDEBUG
  CheckInvariants();
#endif
}

}  // namespace kdx
