#include "db/storage/KDXPageManager.h"

#include <algorithm>
#include <cstring>

#include "db/core/KDXMemory.h"
#include "db/storage/KDXPage.h"
#include "db/storage/KDXStorageError.h"
#include "platform/os/Random.h"

namespace kdx {

// ---- TKDXPage ----

TKDXPage::TKDXPage(TKDXPageManager& manager, std::int32_t pageNo) : LPageManager(manager), FPageNo(pageNo) {}

TKDXPage::~TKDXPage() { FreeAndNilPageBuffer(); }

std::uint16_t TKDXPage::GetPageSize() const { return LPageManager.PageSize(); }
std::uint16_t TKDXPage::GetPageHeaderSize() const { return LPageManager.PageHeaderSize(); }
std::uint16_t TKDXPage::GetPageDataSize() const { return LPageManager.PageDataSize(); }
std::uint8_t* TKDXPage::GetPageData() { return FPageBuffer + GetPageHeaderSize(); }
const std::uint8_t* TKDXPage::GetPageData() const { return FPageBuffer + GetPageHeaderSize(); }

TKDXDiskPageHeader TKDXPage::GetPageHeader() const { return TKDXDiskPageHeader::DecodeFrom(FPageBuffer); }
void TKDXPage::SetPageHeader(const TKDXDiskPageHeader& header) { header.EncodeTo(FPageBuffer); }
std::int32_t TKDXPage::State() const { return KDXGetI32(FPageBuffer + 4); }
void TKDXPage::SetState(std::int32_t state) { KDXPutI32(FPageBuffer + 4, state); }
std::uint16_t TKDXPage::PageType() const { return KDXGetU16(FPageBuffer + 8); }
void TKDXPage::SetPageType(std::uint16_t pageType) { KDXPutU16(FPageBuffer + 8, pageType); }
std::int32_t TKDXPage::NextPageNo() const { return KDXGetI32(FPageBuffer + 10); }
void TKDXPage::SetNextPageNo(std::int32_t pageNo) { KDXPutI32(FPageBuffer + 10, pageNo); }

void TKDXPage::AllocPageBuffer() {
  if (!FPageBuffer) {
    FPageBuffer = static_cast<std::uint8_t*>(MemoryManager().GetMem(GetPageSize()));
    FBufferSize = GetPageSize();
  }
  ClearPageBuffer();
  InitHeader();
}

void TKDXPage::EnlargePageBuffer(std::uint32_t bufferSize) {
  if (!FPageBuffer) KDXStorageRaise(20038, "Invalid page buffer. Buffer is Nil");
  if (bufferSize < GetPageSize()) KDXStorageRaise(20039, "Invalid page modification");
  if (bufferSize <= FBufferSize) return;
  void* p = FPageBuffer;
  MemoryManager().ReallocMemAndClearTail(p, bufferSize);
  FPageBuffer = static_cast<std::uint8_t*>(p);
  FBufferSize = bufferSize;
}

void TKDXPage::InitHeader() { TKDXDiskPageHeader{}.EncodeTo(FPageBuffer); }

void TKDXPage::ClearPageBuffer() {
  if (FPageBuffer) std::memset(FPageBuffer, 0, GetPageSize());
}

void TKDXPage::FreeAndNilPageBuffer() {
  if (!FPageBuffer) return;
  void* p = FPageBuffer;
  MemoryManager().FreeAndNillMem(p);
  FPageBuffer = nullptr;
  FBufferSize = 0;
}

bool TKDXPage::GetTableState(std::int32_t sessionID, std::int32_t& tableState) const {
  const auto index = static_cast<std::size_t>(sessionID + 2);
  if (sessionID < -2 || index >= FTableStates.size() || !FTableStates[index].IsTableStateValueAssigned)
    return false;
  tableState = FTableStates[index].TableState;
  return true;
}

void TKDXPage::SetTableState(std::int32_t sessionID, std::int32_t tableState) {
  if (sessionID < -2) return;
  const auto index = static_cast<std::size_t>(sessionID + 2);
  if (index >= FTableStates.size()) FTableStates.resize(index + 1);
  FTableStates[index] = {tableState, true};
}

// ---- TKDXSortedPageList ----

std::vector<TKDXSortedPageList::Element>::iterator TKDXSortedPageList::Position(std::int32_t pageNo) {
  return std::lower_bound(FItems.begin(), FItems.end(), pageNo,
                          [](const Element& e, std::int32_t n) { return e.PageNo < n; });
}

std::vector<TKDXSortedPageList::Element>::const_iterator TKDXSortedPageList::Position(std::int32_t pageNo) const {
  return std::lower_bound(FItems.begin(), FItems.end(), pageNo,
                          [](const Element& e, std::int32_t n) { return e.PageNo < n; });
}

TKDXPage* TKDXSortedPageList::Find(std::int32_t pageNo) const {
  auto it = Position(pageNo);
  return it != FItems.end() && it->PageNo == pageNo ? it->Page.get() : nullptr;
}

void TKDXSortedPageList::Insert(std::unique_ptr<TKDXPage> page) {
  const std::int32_t pageNo = page->PageNo();
  auto it = Position(pageNo);
  if (it != FItems.end() && it->PageNo == pageNo)
    KDXStorageRaise(KDXErrDuplicatePage, "Page %d is already in the list", {pageNo});
  page->FParentList = this;
  FItems.insert(it, Element{pageNo, std::move(page), ++FLRUCount});
  FByLRU.emplace(FLRUCount, pageNo);
}

std::unique_ptr<TKDXPage> TKDXSortedPageList::Extract(std::int32_t pageNo) {
  if (FItems.empty()) KDXStorageRaise(20165, "TSortedPageList.Delete - no elements in array!");
  auto it = Position(pageNo);
  if (it == FItems.end() || it->PageNo != pageNo)
    KDXStorageRaise(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                    {pageNo, FItems.size()});
  auto page = std::move(it->Page);
  FByLRU.erase(it->LRUCount);
  FItems.erase(it);
  page->FParentList = nullptr;
  return page;
}

void TKDXSortedPageList::Clear() {
  FItems.clear();
  FByLRU.clear();
}

void TKDXSortedPageList::UpdateLRU(const TKDXPage& page) {
  auto it = Position(page.PageNo());
  if (it == FItems.end() || it->Page.get() != &page) KDXStorageRaise(20167, "Page not found");
  FByLRU.erase(it->LRUCount);
  it->LRUCount = ++FLRUCount;
  FByLRU.emplace(FLRUCount, it->PageNo);
}

// ---- TKDXPageManager ----

TKDXPageManager::TKDXPageManager(std::uint16_t pageSize) {
  SetPageGeometry(pageSize);
  // One page per 64 KB of free memory, at most 1000 pages.
  const std::uint64_t byMemory = MemoryManager().GetFreeMemorySize() / 65536;
  FCacheCapacity = static_cast<std::int32_t>(std::min<std::uint64_t>(byMemory, 1000));
}

TKDXPageManager::~TKDXPageManager() = default;

void TKDXPageManager::SetPageGeometry(std::uint16_t pageSize) {
  FPageSize = pageSize;
  FPageHeaderSize = KDXPageHeaderSize;
  FPageDataSize = static_cast<std::uint16_t>(pageSize > KDXPageHeaderSize ? pageSize - KDXPageHeaderSize : 0);
}

void TKDXPageManager::CheckNoUncommittedPages() const {
  for (const auto& s : FSessions)
    if (s->DirtyPages.ItemCount() > 0) KDXStorageRaise(20097, "Cannot free non-committed pages");
}

bool TKDXPageManager::HasChanges(std::int32_t sessionID) const {
  const auto* s = FindSession(sessionID);
  return s && (s->DirtyPages.ItemCount() > 0 || !s->AddedPageNumbers.empty() || !s->RemovedPageNumbers.empty());
}

TKDXSessionPageInfo* TKDXPageManager::FindSession(std::int32_t sessionID) {
  for (auto& s : FSessions)
    if (s->SessionID == sessionID) return s.get();
  return nullptr;
}

const TKDXSessionPageInfo* TKDXPageManager::FindSession(std::int32_t sessionID) const {
  for (const auto& s : FSessions)
    if (s->SessionID == sessionID) return s.get();
  return nullptr;
}

TKDXSessionPageInfo& TKDXPageManager::Session(std::int32_t sessionID) {
  if (sessionID == -1) KDXStorageRaise(20186, "Invalid Session ID");
  if (auto* s = FindSession(sessionID)) return *s;
  FSessions.push_back(std::make_unique<TKDXSessionPageInfo>());
  FSessions.back()->SessionID = sessionID;
  return *FSessions.back();
}

void TKDXPageManager::DropPageFromCache(std::int32_t pageNo) {
  if (TKDXPage* p = FSharedPages.Find(pageNo)) {
    if (p->UseCount() > 0) KDXStorageRaise(20088, "Cannot remove used page");
    FSharedPages.Delete(pageNo);
  }
}

TKDXPage* TKDXPageManager::AddPage(std::int32_t sessionID, std::uint16_t pageType) {
  TKDXSessionPageInfo& session = Session(sessionID);
  auto page = std::make_unique<TKDXPage>(*this, INVALID_PAGE_NO);
  InternalAddPage(*page);
  if (page->PageNo() == INVALID_PAGE_NO) KDXStorageRaise(20064, "Invalid page number");
  // From here the page number is taken on disk: record it first so that a
  // rollback gives it back whatever fails next.
  session.AddedPageNumbers.push_back(page->PageNo());
  if (!page->HasBuffer()) page->AllocPageBuffer();
  page->FSessionID = sessionID;
  page->FUseCount = 1;
  page->FIsDirty = true;
  page->FReloaded = false;
  page->SetPageType(pageType);
  page->SetState(static_cast<std::int32_t>(kavel::os::RandomBelow(KDXPageStateStartLimit)));
  DropPageFromCache(page->PageNo());
  TKDXPage* raw = page.get();
  session.DirtyPages.Insert(std::move(page));
  return raw;
}

TKDXPage* TKDXPageManager::GetPage(std::int32_t sessionID, std::int32_t pageNo, std::uint16_t pageType,
                                   bool synchronizeAllowed) {
  TKDXSessionPageInfo& session = Session(sessionID);
  TKDXPage* page = session.DirtyPages.Find(pageNo);
  if (!page) {
    page = FSharedPages.Find(pageNo);
    if (page) {
      if (synchronizeAllowed && page->UseCount() == 0 && !IsSafeNotToSyncPage(sessionID, *page)) {
        SynchronizePage(*page);
        UpdatePageTableState(sessionID, *page);
      }
    } else {
      auto fresh = std::make_unique<TKDXPage>(*this, pageNo);
      fresh->FSessionID = sessionID;
      if (!InternalReadPage(*fresh))
        KDXStorageRaise(20299, "Error reading database file page. Page No: %d, type %d", {pageNo, pageType});
      if (!FIgnoreCRCErrors && pageType != ptAnyPage && fresh->PageType() != pageType)
        KDXStorageRaise(20153, "Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                        {pageType, fresh->PageType()});
      page = fresh.get();
      FSharedPages.Insert(std::move(fresh));
      UpdatePageTableState(sessionID, *page);
    }
  }
  if (page->FUseCount > 0 && page->FSessionID != sessionID) KDXStorageRaise(20090, "Page is used by other session");
  page->FSessionID = sessionID;
  ++page->FUseCount;
  return page;
}

void TKDXPageManager::PutPage(TKDXPage* page) {
  if (!page || page->FUseCount <= 0) KDXStorageRaise(KDXErrPageNotPinned, "Page is not pinned");
  if (--page->FUseCount > 0) return;
  page->FReloaded = false;
  if (page->FParentList != &FSharedPages) return;
  if (page->FIsDirty) {
    TKDXSessionPageInfo& session = Session(page->FSessionID);
    session.DirtyPages.Insert(FSharedPages.Extract(page->PageNo()));
    return;
  }
  FSharedPages.UpdateLRU(*page);
  EvictUnpinned();
}

void TKDXPageManager::EvictUnpinned() {
  const auto capacity = static_cast<std::size_t>(std::max(FCacheCapacity, 0));
  const auto& byLRU = FSharedPages.ByLRU();
  for (auto it = byLRU.begin(); it != byLRU.end() && FSharedPages.ItemCount() > capacity;) {
    const std::int32_t pageNo = it->second;
    ++it;  // deleting the page drops its stamp from the map
    if (FSharedPages.Find(pageNo)->UseCount() == 0) FSharedPages.Delete(pageNo);
  }
}

void TKDXPageManager::RemovePage(std::int32_t sessionID, std::int32_t pageNo) {
  Session(sessionID).RemovedPageNumbers.push_back(pageNo);
}

void TKDXPageManager::ApplyChanges(std::int32_t sessionID) { WriteSessionChanges(sessionID); }

void TKDXPageManager::CheckSessionChanges(std::int32_t sessionID) const {
  for (const auto& e : FSharedPages.Items())
    if (e.Page->FSessionID == sessionID && e.Page->FUseCount > 0)
      KDXStorageRaise(20152, "Some session pages not released");
  const TKDXSessionPageInfo* session = FindSession(sessionID);
  if (!session) return;
  for (const auto& e : session->DirtyPages.Items()) {
    if (!e.Page->FIsDirty) KDXStorageRaise(20085, "Invalid page");
    if (e.Page->FUseCount > 0) KDXStorageRaise(20086, "Cannot write used page");
  }
  for (std::int32_t pageNo : session->RemovedPageNumbers)
    if (const TKDXPage* shared = FSharedPages.Find(pageNo); shared && shared->UseCount() > 0)
      KDXStorageRaise(20088, "Cannot remove used page");
}

void TKDXPageManager::WriteSessionChanges(std::int32_t sessionID) {
  CheckSessionChanges(sessionID);
  TKDXSessionPageInfo* session = FindSession(sessionID);
  if (!session) return;

  // Removed pages first: a page removed after being changed must not be
  // written back over its freed state.
  auto removed = std::move(session->RemovedPageNumbers);
  session->RemovedPageNumbers.clear();
  for (std::int32_t pageNo : removed) {
    InternalRemovePage(pageNo);
    if (session->DirtyPages.Find(pageNo)) session->DirtyPages.Delete(pageNo);
    DropPageFromCache(pageNo);
  }
  session->AddedPageNumbers.clear();

  while (session->DirtyPages.ItemCount() > 0) {
    TKDXPage* page = session->DirtyPages.Items().front().Page.get();
    InternalWritePage(*page);
    auto owned = session->DirtyPages.Extract(page->PageNo());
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
  }
}

void TKDXPageManager::CancelChanges(std::int32_t sessionID) {
  TKDXSessionPageInfo* session = FindSession(sessionID);
  if (!session) return;
  for (const auto& e : session->DirtyPages.Items()) {
    if (!e.Page->FIsDirty) KDXStorageRaise(20087, "Invalid index page");
    if (e.Page->FUseCount > 0) KDXStorageRaise(20088, "Cannot remove used page");
  }
  session->DirtyPages.Clear();
  auto added = std::move(session->AddedPageNumbers);
  session->AddedPageNumbers.clear();
  session->RemovedPageNumbers.clear();
  for (std::int32_t pageNo : added) InternalRemovePage(pageNo);
}

}  // namespace kdx
