/*
 * Two page managers behind the base page manager's InternalAddPage, InternalRemovePage,
 * InternalReadPage and InternalWritePage: one keeps every page in process memory and can save its
 * pages to a stream and load them back, the other keeps temporary pages in memory where InMemory
 * allows and in a temporary file otherwise. Both hand out the lowest free number from an
 * allocation map, guided by a hint that removals lower, and a removed page keeps its stored bytes.
 * The temporary manager wraps the base's ApplyChanges: it records each page's bytes before its
 * first write and every removal, so a failed apply puts them back and frees the session's added
 * pages.
 */
#include "db/storage/KDXMemPageManager.h"

#include <algorithm>
#include <cstring>

#include "db/core/KDXBitsArray.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"
#include "db/storage/KDXPage.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXStream.h"
#include "platform/os/File.h"

namespace kdx {

namespace {
// Scans from the hint to the first clear entry and leaves the hint there; with none clear it
// returns map.size(), one past the map, and the caller grows the map. The hint only moves up here,
// so callers lower it whenever a number is freed.
std::int32_t LowestFree(const std::vector<bool>& map, std::int32_t& hint) {
  auto from = static_cast<std::size_t>(std::max(hint, 0));
  for (std::size_t i = from; i < map.size(); ++i)
    if (!map[i]) return hint = static_cast<std::int32_t>(i);
  return hint = static_cast<std::int32_t>(map.size());
}
}  // namespace

// ---- TKDXMemoryPageManager ----

TKDXMemoryPageManager::TKDXMemoryPageManager(std::uint16_t pageSize) : TKDXPageManager(pageSize) {
  // Reading a page back is a copy: a large cache only saves copies.
  FCacheCapacity = std::max(FCacheCapacity, 64);
}

bool TKDXMemoryPageManager::IsAllocated(std::int32_t pageNo) const {
  return pageNo >= 0 && static_cast<std::size_t>(pageNo) < FAllocatedPageMap.size() &&
         FAllocatedPageMap[static_cast<std::size_t>(pageNo)];
}

// A number past the map grows it by FAllocateBy entries at once, not one. The check that follows
// can only fail if the map and the hint disagree.
void TKDXMemoryPageManager::InternalAddPage(TKDXPage& page) {
  const std::int32_t pageNo = LowestFree(FAllocatedPageMap, FLowestFreeHint);
  if (static_cast<std::size_t>(pageNo) >= FAllocatedPageMap.size())
    FAllocatedPageMap.resize(FAllocatedPageMap.size() + static_cast<std::size_t>(FAllocateBy), false);
  if (IsAllocated(pageNo)) KDXRaise(kdxErrPageAllocationNotReleasedInInternalAddPage);
  FAllocatedPageMap[static_cast<std::size_t>(pageNo)] = true;
  ++FAllocatedPageCount;
  LastAllocatedPageNo = std::max(LastAllocatedPageNo, pageNo);
  FPageCount = std::max(FPageCount, pageNo + 1);
  if (static_cast<std::size_t>(pageNo) >= FDataPtrs.size())
    FDataPtrs.resize(
        std::max(FDataPtrs.size() + static_cast<std::size_t>(FAllocateBy), static_cast<std::size_t>(pageNo) + 1));
  // A reused number keeps the bytes its earlier page left, because removal does not clear storage;
  // only a slot never used before starts as zeros.
  auto& stored = FDataPtrs[static_cast<std::size_t>(pageNo)];
  if (stored.empty()) stored.assign(PageSize(), 0);
  page.SetPageNo(pageNo);
}

// Only the map, the count and the hint change: the page's bytes, LastAllocatedPageNo and
// FPageCount stay as they were.
void TKDXMemoryPageManager::InternalRemovePage(std::int32_t pageNo) {
  if (!IsAllocated(pageNo)) return;
  FAllocatedPageMap[static_cast<std::size_t>(pageNo)] = false;
  --FAllocatedPageCount;
  FLowestFreeHint = std::min(FLowestFreeHint, pageNo);
}

bool TKDXMemoryPageManager::InternalReadPage(TKDXPage& page, TKDXPageCheck) {
  if (!IsAllocated(page.PageNo())) KDXRaise(kdxErrPageAllocationNotReleasedInInternalReadPageA);
  if (!page.HasBuffer()) page.AllocPageBuffer();
  std::memcpy(page.PageBuffer(), FDataPtrs[static_cast<std::size_t>(page.PageNo())].data(), PageSize());
  return true;
}

void TKDXMemoryPageManager::InternalWritePage(TKDXPage& page) {
  if (!IsAllocated(page.PageNo())) KDXRaise(kdxErrPageAllocationNotReleasedInInternalWritePageA);
  std::memcpy(FDataPtrs[static_cast<std::size_t>(page.PageNo())].data(), page.PageBuffer(), PageSize());
}

namespace {
// One code per stored item, writing then reading.
enum StoredItem : std::int32_t {
  // The values index kItemNames, kReadCodes and kWriteCodes, so an item added here needs an entry
  // in all three, at the same place.
  siAllocatedCount,
  siLastAllocated,
  siAllocateBy,
  siPageSize,
  siHeaderSize,
  siPageCount,
  siPages
};
constexpr const char* kItemNames[] = {
    "allocated page count", "last allocated page number", "allocation step", "page size", "page header size",
    "page count",           "allocation map and pages"};

constexpr KDXNativeErrorCode kReadCodes[] = {kdxErrReadMemPagesAllocatedPageCount,
                                             kdxErrReadMemPagesLastAllocatedPageNo,
                                             kdxErrReadMemPagesAllocationStep,
                                             kdxErrReadMemPagesPageSize,
                                             kdxErrReadMemPagesPageHeaderSize,
                                             kdxErrReadMemPagesPageCount,
                                             kdxErrReadMemPagesPages};
constexpr KDXNativeErrorCode kWriteCodes[] = {kdxErrWriteMemPagesAllocatedPageCount,
                                              kdxErrWriteMemPagesLastAllocatedPageNo,
                                              kdxErrWriteMemPagesAllocationStep,
                                              kdxErrWriteMemPagesPageSize,
                                              kdxErrWriteMemPagesPageHeaderSize,
                                              kdxErrWriteMemPagesPageCount,
                                              kdxErrWriteMemPagesPages};

// Runs one item's stream step. An error that already carries this item's code passes unchanged, so
// a BadStoredItem raised inside the siPages step keeps its own message; any other EKDXException is
// raised again with the item's code and name and the first error's text.
template <typename F>
auto StoredItemIO(bool reading, StoredItem item, F&& f) {
  try {
    return f();
  } catch (const EKDXException& e) {
    if (e.NativeError() == (reading ? kReadCodes : kWriteCodes)[item]) throw;
    if (reading) throw KDXError(kReadCodes[item], KDXText::CannotReadMemory, {kItemNames[item], e.what()});
    throw KDXError(kWriteCodes[item], KDXText::CannotWriteMemory, {kItemNames[item], e.what()});
  }
}

[[noreturn]] void BadStoredItem(StoredItem item, std::int64_t value) {
  throw KDXError(kReadCodes[item], KDXText::CannotReadMemoryPagesValue, {kItemNames[item], value});
}
}  // namespace

// Writes the six counts in StoredItem order, then the allocation bitmap, then the bytes of
// allocated pages only, in ascending number; LoadFromStream reads them in the same order.
void TKDXMemoryPageManager::SaveToStream(TKDXStream& stream) const {
  CheckNoUncommittedPages();
  StoredItemIO(false, siAllocatedCount, [&] { stream.WriteInt32(FAllocatedPageCount); });
  StoredItemIO(false, siLastAllocated, [&] { stream.WriteInt32(LastAllocatedPageNo); });
  StoredItemIO(false, siAllocateBy, [&] { stream.WriteInt32(FAllocateBy); });
  StoredItemIO(false, siPageSize, [&] { stream.WriteUInt16(PageSize()); });
  StoredItemIO(false, siHeaderSize, [&] { stream.WriteUInt16(PageHeaderSize()); });
  StoredItemIO(false, siPageCount, [&] { stream.WriteInt32(FPageCount); });
  StoredItemIO(false, siPages, [&] {
    TKDXBitsArray map;
    map.SetSize(static_cast<std::int64_t>(FAllocatedPageMap.size()));
    for (std::size_t i = 0; i < FAllocatedPageMap.size(); ++i)
      if (FAllocatedPageMap[i]) map.SetBit(static_cast<std::int64_t>(i), true);
    map.SaveToStream(stream);
    for (std::size_t i = 0; i < FAllocatedPageMap.size(); ++i)
      if (FAllocatedPageMap[i]) stream.WriteBuffer(FDataPtrs[i].data(), PageSize());
  });
}

// Every value is read and checked into locals first; the manager's state is replaced only after
// all checks pass, so a failed load leaves it as it was.
void TKDXMemoryPageManager::LoadFromStream(TKDXStream& stream) {
  CheckNoUncommittedPages();
  const std::int32_t allocated = StoredItemIO(true, siAllocatedCount, [&] { return stream.ReadInt32(); });
  if (allocated < 0) BadStoredItem(siAllocatedCount, allocated);
  const std::int32_t last = StoredItemIO(true, siLastAllocated, [&] { return stream.ReadInt32(); });
  // Allocated pages have distinct numbers no higher than last, so n allocated pages need last of
  // at least n - 1; for example 3 allocated pages with last 1 are rejected.
  if (last < -1 || (allocated > 0 && last < allocated - 1)) BadStoredItem(siLastAllocated, last);
  const std::int32_t allocateBy = StoredItemIO(true, siAllocateBy, [&] { return stream.ReadInt32(); });
  // The allocation step must lie between 1 and 1 << 20.
  if (allocateBy <= 0 || allocateBy > 1 << 20) BadStoredItem(siAllocateBy, allocateBy);
  // Pages of another size would not fit this manager's buffers or trees.
  const std::uint16_t pageSize = StoredItemIO(true, siPageSize, [&] { return stream.ReadUInt16(); });
  if (pageSize != PageSize()) BadStoredItem(siPageSize, pageSize);
  const std::uint16_t headerSize = StoredItemIO(true, siHeaderSize, [&] { return stream.ReadUInt16(); });
  if (headerSize != PageHeaderSize()) BadStoredItem(siHeaderSize, headerSize);
  const std::int32_t pageCount = StoredItemIO(true, siPageCount, [&] { return stream.ReadInt32(); });
  // Page numbers run from 0, so the page count must exceed the last allocated number.
  if (pageCount < 0 || pageCount <= last) BadStoredItem(siPageCount, pageCount);
  std::vector<bool> map;
  std::vector<std::vector<std::uint8_t>> pages;
  StoredItemIO(true, siPages, [&] {
    TKDXBitsArray bits;
    bits.LoadFromStream(stream);
    // The bitmap must cover the page count and fit in int32 page numbers, and its set bits must
    // match the allocated count read first.
    if (bits.GetSize() < pageCount || bits.GetSize() > INT32_MAX) BadStoredItem(siPages, bits.GetSize());
    if (bits.GetNonZeroBitCount() != allocated) BadStoredItem(siPages, bits.GetNonZeroBitCount());
    // Pages freed at the end keep the last number handed out above the last live page.
    if (allocated > 0 && bits.Find(true, false, 0) > last) BadStoredItem(siPages, bits.Find(true, false, 0));
    // The stream must hold every allocated page's bytes before any page is read, so a short stream
    // fails here and does not fail partway through the pages.
    stream.RequireRemaining(static_cast<std::uint64_t>(allocated) * pageSize, "memory pages");
    map.assign(static_cast<std::size_t>(bits.GetSize()), false);
    pages.resize(map.size());
    for (std::size_t i = 0; i < map.size(); ++i) {
      if (!bits.GetBit(static_cast<std::int64_t>(i))) continue;
      map[i] = true;
      pages[i].assign(pageSize, 0);
      stream.ReadBuffer(pages[i].data(), pageSize);
    }
  });
  // Cached copies belong to the pages being replaced.
  for (std::int32_t pageNo = 0; pageNo < FPageCount; ++pageNo) DropPageFromCache(pageNo);
  // The cache was emptied just above using the old FPageCount, before the old page count is
  // replaced here.
  FAllocatedPageMap = std::move(map);
  FDataPtrs = std::move(pages);
  FAllocatedPageCount = allocated;
  LastAllocatedPageNo = last;
  FAllocateBy = allocateBy;
  FPageCount = pageCount;
  // The hint starts again at 0, since the loaded map may have free numbers anywhere.
  FLowestFreeHint = 0;
}

// ---- TKDXTemporaryPageManager ----

TKDXTemporaryPageManager::TKDXTemporaryPageManager(bool disableTempFiles, kavel::os::Env& env)
    : TKDXPageManager(KDXMemoryPageSize), FEnv(env), FDisableTempFiles(disableTempFiles) {
  // The memory part gets a tenth of the free memory, counted in pages and capped at INT32_MAX.
  const std::uint64_t pages = MemoryManager().GetFreeMemorySize() / 10 / KDXMemoryPageSize;
  FMaxMemoryPageCount = static_cast<std::int32_t>(std::min<std::uint64_t>(pages, INT32_MAX));
  // The cache holds at least 16 pages, and more than 16 only up to the in-memory page limit.
  FCacheCapacity = std::min(std::max(FCacheCapacity, 16), std::max(FMaxMemoryPageCount, 16));
}

TKDXTemporaryPageManager::~TKDXTemporaryPageManager() = default;

bool TKDXTemporaryPageManager::IsAllocated(std::int32_t pageNo) const {
  return pageNo >= 0 && static_cast<std::size_t>(pageNo) < FAllocatedPageMap.size() &&
         FAllocatedPageMap[static_cast<std::size_t>(pageNo)];
}

void TKDXTemporaryPageManager::InternalAddPage(TKDXPage& page) {
  const std::int32_t pageNo = LowestFree(FAllocatedPageMap, FLowestFreeHint);
  // The file's room first: a page it cannot hold is never marked as taken.
  if (!InMemory(pageNo)) {
    // The temporary file is created on the first page that does not go in memory.
    if (!FTempPageFile) FTempPageFile = TKDXFileStream::CreateTemporary(kavel::os::TemporaryDirectory(), FEnv);
    const std::int64_t needed = static_cast<std::int64_t>(pageNo + 1) * PageSize();
    // The file grows by half again beyond what is needed: with 4096-byte pages, page 9 needs 40960
    // bytes and the file is set to 61440.
    if (FTempPageFile->GetSize() < needed) FTempPageFile->SetSize(needed + needed / 2);
  }
  // This map grows only to the page just taken, unlike the memory manager's FAllocateBy steps.
  if (static_cast<std::size_t>(pageNo) >= FAllocatedPageMap.size())
    FAllocatedPageMap.resize(static_cast<std::size_t>(pageNo) + 1, false);
  FAllocatedPageMap[static_cast<std::size_t>(pageNo)] = true;
  ++FAllocatedPageCount;
  FPageCount = std::max(FPageCount, pageNo + 1);
  // Bytes kept for this number by an earlier undo belong to a page that is gone; left in place,
  // ReadStored would return them in place of the file's bytes.
  FUnwritten.erase(pageNo);
  if (InMemory(pageNo)) {
    if (static_cast<std::size_t>(pageNo) >= FMemoryPages.size())
      FMemoryPages.resize(static_cast<std::size_t>(pageNo) + 1);
    auto& stored = FMemoryPages[static_cast<std::size_t>(pageNo)];
    if (stored.empty()) stored.assign(PageSize(), 0);
  }
  page.SetPageNo(pageNo);
}

void TKDXTemporaryPageManager::InternalRemovePage(std::int32_t pageNo) {
  if (!IsAllocated(pageNo)) return;
  // While an apply runs, each removal is recorded so that a failure can mark the page allocated
  // again.
  if (FApplying) FApplying->Removed.push_back(pageNo);
  FAllocatedPageMap[static_cast<std::size_t>(pageNo)] = false;
  --FAllocatedPageCount;
  FLowestFreeHint = std::min(FLowestFreeHint, pageNo);
}

// Looks in three places in order: memory, then bytes an undo kept for the page, then the file.
// False only for a short read from the file.
bool TKDXTemporaryPageManager::ReadStored(std::int32_t pageNo, std::uint8_t* out) {
  if (InMemory(pageNo)) {
    std::memcpy(out, FMemoryPages[static_cast<std::size_t>(pageNo)].data(), PageSize());
    return true;
  }
  if (const auto kept = FUnwritten.find(pageNo); kept != FUnwritten.end()) {
    std::memcpy(out, kept->second.data(), PageSize());
    return true;
  }
  if (!FTempPageFile) KDXRaise(kdxErrInvalidPointerInInternalReadPage);
  FTempPageFile->Seek(static_cast<std::int64_t>(pageNo) * PageSize(), TKDXSeekOrigin::soBeginning);
  return FTempPageFile->Read(out, PageSize()) == PageSize();
}

bool TKDXTemporaryPageManager::InternalReadPage(TKDXPage& page, TKDXPageCheck) {
  const std::int32_t pageNo = page.PageNo();
  if (!IsAllocated(pageNo)) KDXRaise(kdxErrPageAllocationNotReleasedInInternalReadPageB);
  if (!page.HasBuffer()) page.AllocPageBuffer();
  return ReadStored(pageNo, page.PageBuffer());
}

void TKDXTemporaryPageManager::InternalWritePage(TKDXPage& page) {
  const std::int32_t pageNo = page.PageNo();
  if (!IsAllocated(pageNo)) KDXRaise(kdxErrPageAllocationNotReleasedInInternalWritePageB);
  // Only the first write to a page during an apply saves its bytes, so the undo returns the page
  // to what it held before the apply began.
  if (FApplying && FApplying->Before.count(pageNo) == 0) {
    // A page the file never held reads as zeros, as it would after the undo.
    std::vector<std::uint8_t> before(PageSize(), 0);
    // The result is ignored: after a short read the saved bytes stay zeros.
    ReadStored(pageNo, before.data());
    FApplying->Before.emplace(pageNo, std::move(before));
  }
  if (InMemory(pageNo)) {
    std::memcpy(FMemoryPages[static_cast<std::size_t>(pageNo)].data(), page.PageBuffer(), PageSize());
    return;
  }
  FTempPageFile->Seek(static_cast<std::int64_t>(pageNo) * PageSize(), TKDXSeekOrigin::soBeginning);
  if (FTempPageFile->Write(page.PageBuffer(), PageSize()) != PageSize())
    KDXRaise(kdxErrErrorWritingStreamInInternalWritePage);
  // The file now holds the newest bytes, so kept undo bytes would hide them.
  FUnwritten.erase(pageNo);
}

// Added pages are copied before the base runs, because the base forgets them; on any failure the
// writes and removals recorded in FApplying are undone and the error is raised again.
void TKDXTemporaryPageManager::ApplyChanges(std::int32_t sessionID) {
  // The base forgets what the session took before it writes: kept here for
  // a failure to give back.
  const std::vector<std::int32_t> added = AddedPages(sessionID);
  FApplying.emplace();
  try {
    TKDXPageManager::ApplyChanges(sessionID);
  } catch (...) {
    UndoApply(sessionID, added);
    throw;
  }
  FApplying.reset();
}

// FApplying is moved out and cleared first, so the InternalRemovePage calls below are not recorded
// into the record being undone.
void TKDXTemporaryPageManager::UndoApply(std::int32_t sessionID, const std::vector<std::int32_t>& added) {
  TApplyUndo undo = std::move(*FApplying);
  FApplying.reset();
  for (auto& [pageNo, bytes] : undo.Before) {
    if (InMemory(pageNo))
      std::memcpy(FMemoryPages[static_cast<std::size_t>(pageNo)].data(), bytes.data(), PageSize());
    else
      FUnwritten[pageNo] = std::move(bytes);
  }
  // Removals are undone before added pages are freed, so a page the session both added and removed
  // ends up free.
  for (const std::int32_t pageNo : undo.Removed) {
    FAllocatedPageMap[static_cast<std::size_t>(pageNo)] = true;
    ++FAllocatedPageCount;
  }
  // The cache may hold the failed commit's bytes; the session's other
  // changes go with it.
  ForgetAfterFailedWrite(sessionID);
  // Each added page's kept bytes go first, then the page is freed, which also lowers the hint to
  // it.
  for (const std::int32_t pageNo : added) {
    FUnwritten.erase(pageNo);
    InternalRemovePage(pageNo);
  }
}

}  // namespace kdx
