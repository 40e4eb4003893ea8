#include "db/storage/KDXMemPageManager.h"

#include <algorithm>
#include <cstring>

#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"
#include "db/storage/KDXPage.h"
#include "db/storage/KDXStorageError.h"
#include "db/core/KDXStream.h"
#include "platform/os/File.h"

namespace kdx {

namespace {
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

void TKDXMemoryPageManager::InternalAddPage(TKDXPage& page) {
  const std::int32_t pageNo = LowestFree(FAllocatedPageMap, FLowestFreeHint);
  if (static_cast<std::size_t>(pageNo) >= FAllocatedPageMap.size())
    FAllocatedPageMap.resize(FAllocatedPageMap.size() + static_cast<std::size_t>(FAllocateBy), false);
  if (IsAllocated(pageNo)) KDXStorageRaise(20037, "Page allocation not released");
  FAllocatedPageMap[static_cast<std::size_t>(pageNo)] = true;
  ++FAllocatedPageCount;
  LastAllocatedPageNo = std::max(LastAllocatedPageNo, pageNo);
  FPageCount = std::max(FPageCount, pageNo + 1);
  if (static_cast<std::size_t>(pageNo) >= FDataPtrs.size())
    FDataPtrs.resize(std::max(FDataPtrs.size() + static_cast<std::size_t>(FAllocateBy), static_cast<std::size_t>(pageNo) + 1));
  auto& stored = FDataPtrs[static_cast<std::size_t>(pageNo)];
  if (stored.empty()) stored.assign(PageSize(), 0);
  page.SetPageNo(pageNo);
}

void TKDXMemoryPageManager::InternalRemovePage(std::int32_t pageNo) {
  if (!IsAllocated(pageNo)) return;
  FAllocatedPageMap[static_cast<std::size_t>(pageNo)] = false;
  --FAllocatedPageCount;
  FLowestFreeHint = std::min(FLowestFreeHint, pageNo);
}

bool TKDXMemoryPageManager::InternalReadPage(TKDXPage& page) {
  if (!IsAllocated(page.PageNo())) KDXStorageRaise(10392, "Page allocation not released");
  if (!page.HasBuffer()) page.AllocPageBuffer();
  std::memcpy(page.PageBuffer(), FDataPtrs[static_cast<std::size_t>(page.PageNo())].data(), PageSize());
  return true;
}

void TKDXMemoryPageManager::InternalWritePage(TKDXPage& page) {
  if (!IsAllocated(page.PageNo())) KDXStorageRaise(10393, "Page allocation not released");
  std::memcpy(FDataPtrs[static_cast<std::size_t>(page.PageNo())].data(), page.PageBuffer(), PageSize());
}

// ---- TKDXTemporaryPageManager ----

TKDXTemporaryPageManager::TKDXTemporaryPageManager(bool disableTempFiles)
    : TKDXPageManager(KDXMemoryPageSize), FDisableTempFiles(disableTempFiles) {
  const std::uint64_t pages = MemoryManager().GetFreeMemorySize() / 10 / KDXMemoryPageSize;
  FMaxMemoryPageCount = static_cast<std::int32_t>(std::min<std::uint64_t>(pages, INT32_MAX));
  FCacheCapacity = std::min(std::max(FCacheCapacity, 16), std::max(FMaxMemoryPageCount, 16));
}

TKDXTemporaryPageManager::~TKDXTemporaryPageManager() = default;

bool TKDXTemporaryPageManager::IsAllocated(std::int32_t pageNo) const {
  return pageNo >= 0 && static_cast<std::size_t>(pageNo) < FAllocatedPageMap.size() &&
         FAllocatedPageMap[static_cast<std::size_t>(pageNo)];
}

void TKDXTemporaryPageManager::InternalAddPage(TKDXPage& page) {
  const std::int32_t pageNo = LowestFree(FAllocatedPageMap, FLowestFreeHint);
  if (static_cast<std::size_t>(pageNo) >= FAllocatedPageMap.size()) FAllocatedPageMap.resize(static_cast<std::size_t>(pageNo) + 1, false);
  FAllocatedPageMap[static_cast<std::size_t>(pageNo)] = true;
  ++FAllocatedPageCount;
  FPageCount = std::max(FPageCount, pageNo + 1);
  if (InMemory(pageNo)) {
    if (static_cast<std::size_t>(pageNo) >= FMemoryPages.size()) FMemoryPages.resize(static_cast<std::size_t>(pageNo) + 1);
    auto& stored = FMemoryPages[static_cast<std::size_t>(pageNo)];
    if (stored.empty()) stored.assign(PageSize(), 0);
  } else {
    if (!FTempPageFile) FTempPageFile = TKDXFileStream::CreateTemporary(kavel::os::TemporaryDirectory());
    const std::int64_t needed = static_cast<std::int64_t>(pageNo + 1) * PageSize();
    if (FTempPageFile->GetSize() < needed) FTempPageFile->SetSize(needed + needed / 2);
  }
  page.SetPageNo(pageNo);
}

void TKDXTemporaryPageManager::InternalRemovePage(std::int32_t pageNo) {
  if (!IsAllocated(pageNo)) return;
  FAllocatedPageMap[static_cast<std::size_t>(pageNo)] = false;
  --FAllocatedPageCount;
  FLowestFreeHint = std::min(FLowestFreeHint, pageNo);
}

bool TKDXTemporaryPageManager::InternalReadPage(TKDXPage& page) {
  const std::int32_t pageNo = page.PageNo();
  if (!IsAllocated(pageNo)) KDXStorageRaise(10396, "Page allocation not released");
  if (!page.HasBuffer()) page.AllocPageBuffer();
  if (InMemory(pageNo)) {
    std::memcpy(page.PageBuffer(), FMemoryPages[static_cast<std::size_t>(pageNo)].data(), PageSize());
    return true;
  }
  if (!FTempPageFile) KDXStorageRaise(30482, "Invalid pointer");
  FTempPageFile->Seek(static_cast<std::int64_t>(pageNo) * PageSize(), TKDXSeekOrigin::soBeginning);
  return FTempPageFile->Read(page.PageBuffer(), PageSize()) == PageSize();
}

void TKDXTemporaryPageManager::InternalWritePage(TKDXPage& page) {
  const std::int32_t pageNo = page.PageNo();
  if (!IsAllocated(pageNo)) KDXStorageRaise(10397, "Page allocation not released");
  if (InMemory(pageNo)) {
    std::memcpy(FMemoryPages[static_cast<std::size_t>(pageNo)].data(), page.PageBuffer(), PageSize());
    return;
  }
  FTempPageFile->Seek(static_cast<std::int64_t>(pageNo) * PageSize(), TKDXSeekOrigin::soBeginning);
  if (FTempPageFile->Write(page.PageBuffer(), PageSize()) != PageSize()) KDXStorageRaise(10125, "Error writing to stream");
}

}  // namespace kdx
