#include "db/tables/KDXDiskTable.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <set>

#include "db/core/KDXBytes.h"
#include "db/core/KDXDetailTexts.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXStream.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/tables/KDXDiskDatabase.h"

namespace kdx {

namespace {
constexpr std::int32_t kSys = TKDXPageManager::SystemSessionID;
// A page State at or above this was freed or could not be read.
constexpr std::int32_t kFirstInvalidPageState = 2147483646;
constexpr std::uint8_t kMetadataCompression = 1;  // zlib
constexpr std::int32_t kMetadataCompressionMode = 1;

std::int32_t NextTableState(std::int32_t state) {
  return state == std::numeric_limits<std::int32_t>::max() ? 0 : state + 1;
}
}  // namespace

void KDXTableCorrupt(const std::string& tableName, const std::string& why) {
  KDXRaise(kdxErrTableCorrupt, {tableName, why});
}

// ======================= record pages =======================

TKDXRecordPageGeometry TKDXRecordPageGeometry::For(std::uint16_t pageDataSize, std::uint32_t diskRecordSize) {
  if (diskRecordSize == 0) KDXRaise(kdxErrErrorCreatingTableInFor);
  // N = floor((D - 1) / (size + 1/8)) = floor(8 (D - 1) / (8 size + 1)).
  const std::int64_t data = pageDataSize;
  const std::int64_t n = std::min<std::int64_t>((8 * (data - 1)) / (8 * std::int64_t{diskRecordSize} + 1), 65535);
  if (n <= 0) KDXRaise(kdxErrCannotCreateTable3);
  TKDXRecordPageGeometry g;
  g.MaxRecordsOnPage = static_cast<std::int32_t>(n);
  g.RecordDataOffset = static_cast<std::int32_t>((n + 7) / 8);
  g.RecordSize = diskRecordSize;
  if (n * diskRecordSize + g.RecordDataOffset > data) KDXRaise(kdxErrInvalidNumberRecordsPage);
  return g;
}

bool TKDXSmallRecordPage::SlotUsed(std::int32_t slot) const {
  if (slot < 0 || slot >= FGeometry.MaxRecordsOnPage) return false;
  return (FPage.GetPageData()[slot / 8] >> (slot % 8) & 1) != 0;
}

void TKDXSmallRecordPage::SetSlotUsed(std::int32_t slot, bool used) {
  std::uint8_t& byte = FPage.GetPageData()[slot / 8];
  const auto bit = static_cast<std::uint8_t>(1u << (slot % 8));
  byte = static_cast<std::uint8_t>(used ? byte | bit : byte & ~bit);
}

std::uint8_t* TKDXSmallRecordPage::Slot(std::int32_t slot) const {
  return FPage.GetPageData() + FGeometry.RecordDataOffset + static_cast<std::size_t>(slot) * FGeometry.RecordSize;
}

std::int32_t TKDXSmallRecordPage::FindUnusedRecordSlot() const {
  const std::uint8_t* bits = FPage.GetPageData();
  for (std::int32_t b = 0; b < FGeometry.RecordDataOffset; ++b) {
    if (bits[b] == 0xFF) continue;
    for (std::int32_t i = b * 8; i < b * 8 + 8 && i < FGeometry.MaxRecordsOnPage; ++i)
      if (!SlotUsed(i)) return i;
  }
  return -1;
}

std::int32_t TKDXSmallRecordPage::GetRecordCount() const {
  const std::uint8_t* bits = FPage.GetPageData();
  std::int32_t count = 0;
  const std::int32_t full = FGeometry.MaxRecordsOnPage / 8;
  for (std::int32_t b = 0; b < full; ++b) count += __builtin_popcount(bits[b]);
  // Bits past the last slot mean nothing, whatever a damaged page holds there.
  for (std::int32_t i = full * 8; i < FGeometry.MaxRecordsOnPage; ++i) count += SlotUsed(i) ? 1 : 0;
  return count;
}

std::int32_t TKDXSmallRecordPage::NextUsed(std::int32_t slot) const {
  for (std::int32_t i = std::max(slot + 1, 0); i < FGeometry.MaxRecordsOnPage; ++i)
    if (SlotUsed(i)) return i;
  return -1;
}

std::int32_t TKDXSmallRecordPage::PriorUsed(std::int32_t slot) const {
  for (std::int32_t i = std::min(slot - 1, FGeometry.MaxRecordsOnPage - 1); i >= 0; --i)
    if (SlotUsed(i)) return i;
  return -1;
}

std::int32_t TKDXSmallRecordPage::GetRecNoOnPage(std::int32_t slot) const {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < slot && i < FGeometry.MaxRecordsOnPage; ++i) n += SlotUsed(i) ? 1 : 0;
  return n;
}

std::int32_t TKDXSmallRecordPage::SlotOfRecNo(std::int32_t n) const {
  for (std::int32_t i = 0; i < FGeometry.MaxRecordsOnPage; ++i)
    if (SlotUsed(i) && n-- == 0) return i;
  return -1;
}

// ======================= record manager =======================

TKDXDiskRecordManager::TKDXDiskRecordManager(TKDXDiskTableData& table, const TKDXRecordPageGeometry& geometry)
    : FTable(table),
      FGeometry(geometry),
      FRecordPageIndex(std::make_unique<TKDXBTreeRecordPageIndex>(*table.FPageManager, geometry.MaxRecordsOnPage)),
      FDiskRecord(geometry.RecordSize, 0) {
  FRecordBufferSize = table.FRecordBufferSize;
}

void TKDXDiskRecordManager::CreateRecordPageIndex(std::int32_t sessionID) { FRecordPageIndex->CreateIndex(sessionID); }

void TKDXDiskRecordManager::OpenRecordPageIndex(std::int32_t rootPageNo) {
  if (rootPageNo < 0 || rootPageNo >= FTable.DiskPM().KnownPageCount() ||
      FTable.DiskPM().FreeSpaceManager().IsPagePfsOrEam(rootPageNo))
    KDXTableCorrupt(FTable.FTableName, "record page index root " + std::to_string(rootPageNo) + " is not a page");
  FRecordPageIndex->OpenIndex(rootPageNo);
}

bool TKDXDiskRecordManager::IsRecordPageValid(const TKDXPage& page) const {
  // Asked on every record read: the three fields, not the whole header.
  return page.State() < kFirstInvalidPageState && page.PageType() == ptTableRecord &&
         page.ObjectID() == FTable.FTableID;
}

TKDXPagePin TKDXDiskRecordManager::GetRecordPage(std::int32_t sessionID, std::int32_t pageNo) {
  TKDXDiskPageManager& pm = FTable.DiskPM();
  if (pageNo < 0 || pageNo >= pm.KnownPageCount() || pm.FreeSpaceManager().IsPagePfsOrEam(pageNo)) return {};
  TKDXPagePin page = pm.GetPage(sessionID, pageNo, ptAnyPage, true);
  if (IsRecordPageValid(*page)) return page;
  return {};
}

void TKDXDiskRecordManager::Empty(std::int32_t sessionID) {
  TKDXDiskPageManager& pm = FTable.DiskPM();
  std::vector<std::int32_t> pages;
  for (std::int32_t p = FRecordPageIndex->GetFirstRecordPage(sessionID); p != -1;
       p = FRecordPageIndex->GetNextRecordPage(sessionID, p))
    pages.push_back(p);
  Log();
  FRecordPageIndex->EmptyIndex(sessionID);
  for (const std::int32_t p : pages) pm.RemovePage(sessionID, p);
  FRecordCount = 0;
  FTableState = NextTableState(FTableState);
  FMaxRecordPageNo = -1;
}

bool TKDXDiskRecordManager::AddRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer,
                                      TKDXPageItemID& recordID) {
  TKDXDiskPageManager& pm = FTable.DiskPM();
  std::int32_t pageNo = -1;
  TKDXPagePin page;
  TKDXKeyPath at;
  if (FRecordPageIndex->FindPageForNewRecord(sessionID, pageNo, &at)) {
    page = GetRecordPage(sessionID, pageNo);
    if (!page)
      KDXTableCorrupt(FTable.FTableName, KDXDetailText(KDXDetail::IndexListsNonRecordPage, {std::to_string(pageNo)}));
  } else {
    page = pm.AddPage(sessionID, ptTableRecord);
    TKDXDiskPageHeader h = page->GetPageHeader();
    h.ObjectID = FTable.FTableID;
    page->SetPageHeader(h);
    pageNo = page->PageNo();
  }
  TKDXSmallRecordPage records(*page, FGeometry);
  const std::int32_t slot = records.FindUnusedRecordSlot();
  if (slot < 0) KDXTableCorrupt(FTable.FTableName, KDXDetailText(KDXDetail::RecordPageFull, {std::to_string(pageNo)}));
  Log();
  MemoryRecordToDiskRecord(FTable.FFieldManager->FFieldDefs, recordBuffer, FDiskRecord.data());
  std::memcpy(records.Slot(slot), FDiskRecord.data(), FGeometry.RecordSize);
  records.SetSlotUsed(slot, true);
  page->SetDirty();
  FRecordPageIndex->AddRecord(sessionID, pageNo, 1, &at);
  ++FRecordCount;
  FTableState = NextTableState(FTableState);
  FMaxRecordPageNo = std::max(FMaxRecordPageNo, pageNo);
  recordID = {pageNo, static_cast<std::uint16_t>(slot)};
  return true;
}

TKDXPageItemID TKDXDiskRecordManager::AppendRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer,
                                                   bool asStored) {
  if (FAppendPage && FAppendUsed == FGeometry.MaxRecordsOnPage) CloseAppendPage(sessionID);
  if (!FAppendPage) {
    FAppendPage = FTable.DiskPM().AddPage(sessionID, ptTableRecord);
    TKDXDiskPageHeader h = FAppendPage->GetPageHeader();
    h.ObjectID = FTable.FTableID;
    FAppendPage->SetPageHeader(h);
    FAppendUsed = 0;
    FMaxRecordPageNo = std::max(FMaxRecordPageNo, FAppendPage->PageNo());
  }
  TKDXSmallRecordPage records(*FAppendPage, FGeometry);
  if (asStored)
    std::memcpy(records.Slot(FAppendUsed), recordBuffer, FGeometry.RecordSize);
  else
    MemoryRecordToDiskRecord(FTable.FFieldManager->FFieldDefs, recordBuffer, records.Slot(FAppendUsed));
  records.SetSlotUsed(FAppendUsed, true);
  ++FRecordCount;
  return {FAppendPage->PageNo(), static_cast<std::uint16_t>(FAppendUsed++)};
}

bool TKDXDiskRecordManager::CloseAppendPage(std::int32_t sessionID) {
  if (!FAppendPage) return false;
  FAppendPage->SetDirty();
  const std::int32_t pageNo = FAppendPage->PageNo();
  FAppendPage = TKDXPagePin();
  FRecordPageIndex->AddRecord(sessionID, pageNo, FAppendUsed);
  FTableState = NextTableState(FTableState);
  return true;
}

bool TKDXDiskRecordManager::UpdateRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer,
                                         const TKDXPageItemID& recordID) {
  TKDXPagePin page = GetRecordPage(sessionID, recordID.PageNo);
  if (!page) return false;
  TKDXSmallRecordPage records(*page, FGeometry);
  if (!records.SlotUsed(recordID.PageItemNo)) return false;
  Log();
  MemoryRecordToDiskRecord(FTable.FFieldManager->FFieldDefs, recordBuffer, FDiskRecord.data());
  std::memcpy(records.Slot(recordID.PageItemNo), FDiskRecord.data(), FGeometry.RecordSize);
  page->SetDirty();
  FTableState = NextTableState(FTableState);
  return true;
}

bool TKDXDiskRecordManager::DeleteRecord(std::int32_t sessionID, TKDXPageItemID& recordID) {
  TKDXDiskPageManager& pm = FTable.DiskPM();
  std::int32_t left = 0;
  {
    TKDXPagePin page = GetRecordPage(sessionID, recordID.PageNo);
    if (!page) return false;
    TKDXSmallRecordPage records(*page, FGeometry);
    if (!records.SlotUsed(recordID.PageItemNo)) return false;
    Log();
    records.SetSlotUsed(recordID.PageItemNo, false);
    page->SetDirty();
    left = records.GetRecordCount();
  }
  FRecordPageIndex->DeleteRecord(sessionID, recordID.PageNo, left);
  if (left == 0) pm.RemovePage(sessionID, recordID.PageNo);
  --FRecordCount;
  FTableState = NextTableState(FTableState);
  return true;
}

bool TKDXDiskRecordManager::ReadSlot(std::int32_t sessionID, const TKDXPageItemID& id, std::uint8_t* recordBuffer) {
  TKDXPagePin page = GetRecordPage(sessionID, id.PageNo);
  if (!page) return false;
  TKDXSmallRecordPage records(*page, FGeometry);
  if (!records.SlotUsed(id.PageItemNo)) return false;
  if (recordBuffer)
    DiskRecordToMemoryRecord(FTable.FFieldManager->FFieldDefs, records.Slot(id.PageItemNo), recordBuffer);
  return true;
}

std::int32_t TKDXDiskRecordManager::NeighbourPage(std::int32_t sessionID, std::int32_t pageNo, bool forward) {
  TKDXKeyPath path;
  if (FRecordPageIndex->GetPosition(sessionID, pageNo, path))
    return forward ? FRecordPageIndex->GetNextRecordPage(sessionID, pageNo)
                   : FRecordPageIndex->GetPriorRecordPage(sessionID, pageNo);
  // The page left the index with its last record: the neighbour is the
  // nearest listed page on that side.
  std::int32_t found = -1;
  for (std::int32_t p = FRecordPageIndex->GetFirstRecordPage(sessionID); p != -1;
       p = FRecordPageIndex->GetNextRecordPage(sessionID, p)) {
    if (forward && p > pageNo) return p;
    if (!forward && p < pageNo) found = p;
  }
  return found;
}

TKDXDiskRecordManager::Walk TKDXDiskRecordManager::FirstFrom(std::int32_t sessionID, std::int32_t pageNo,
                                                             std::int32_t slot, bool forward, TKDXPageItemID& id,
                                                             std::uint8_t* recordBuffer, bool startListed) {
  std::int32_t guard = FTable.DiskPM().KnownPageCount() + 1;
  bool listed = startListed;
  while (pageNo != -1) {
    if (--guard < 0) KDXTableCorrupt(FTable.FTableName, KDXDetailText(KDXDetail::IndexDoesNotEnd));
    TKDXPagePin page = GetRecordPage(sessionID, pageNo);
    // Only the page of the record the walk starts from may be gone (with
    // its last record). A page the index lists that is no record page of
    // the table is damage: ending the walk there would quietly drop every
    // record after it, from a scan as from a rebuild's copy.
    if (!page && listed)
      KDXTableCorrupt(FTable.FTableName, KDXDetailText(KDXDetail::IndexListsForeignPage, {std::to_string(pageNo)}));
    if (!page) return Walk::Invalid;
    listed = true;
    std::int32_t found = -1;
    {
      TKDXSmallRecordPage records(*page, FGeometry);
      found = forward ? records.NextUsed(slot) : records.PriorUsed(slot);
      // Read while the page is pinned; a second pin for the read costs a scan as much again.
      if (found >= 0 && recordBuffer)
        DiskRecordToMemoryRecord(FTable.FFieldManager->FFieldDefs, records.Slot(found), recordBuffer);
    }
    if (found >= 0) {
      id = {pageNo, static_cast<std::uint16_t>(found)};
      return Walk::Found;
    }
    pageNo = NeighbourPage(sessionID, pageNo, forward);
    slot = forward ? -1 : FGeometry.MaxRecordsOnPage;
  }
  return Walk::End;
}

void TKDXDiskRecordManager::GetRecordBuffer(std::int32_t sessionID, TKDXNavigationInfo& info) {
  if (FRecordCount == 0) {
    info.GetRecordResult = grrEOF;
    return;
  }
  TKDXPageItemID id;
  Walk walk = Walk::End;
  bool forward = info.GetRecordMode != grmPrior;
  if (info.GetRecordMode == grmCurrent && !info.FirstPosition && !info.LastPosition) {
    if (!ReadSlot(sessionID, info.RecordID, info.RecordBuffer)) {
      info.GetRecordResult = grrError;
      return;
    }
    info.GetRecordResult = grrOK;
    return;
  }
  if (info.FirstPosition || info.LastPosition) {
    if (info.GetRecordMode == grmCurrent || (info.FirstPosition && !forward) || (info.LastPosition && forward)) {
      info.GetRecordResult = info.GetRecordMode == grmCurrent ? grrError : (forward ? grrEOF : grrBOF);
      return;
    }
    const std::int32_t start =
        forward ? FRecordPageIndex->GetFirstRecordPage(sessionID) : FRecordPageIndex->GetLastRecordPage(sessionID);
    walk =
        FirstFrom(sessionID, start, forward ? -1 : FGeometry.MaxRecordsOnPage, forward, id, info.RecordBuffer, true);
  } else {
    walk =
        FirstFrom(sessionID, info.RecordID.PageNo, info.RecordID.PageItemNo, forward, id, info.RecordBuffer, false);
    // The record's own page may be gone with its last record: go on from
    // its neighbour.
    if (walk == Walk::Invalid)
      walk = FirstFrom(sessionID, NeighbourPage(sessionID, info.RecordID.PageNo, forward),
                       forward ? -1 : FGeometry.MaxRecordsOnPage, forward, id, info.RecordBuffer, true);
  }
  if (walk == Walk::Found) {
    info.RecordID = id;
    info.FirstPosition = info.LastPosition = false;
    info.GetRecordResult = grrOK;
    return;
  }
  if (walk == Walk::Invalid && !forward) {
    info.GetRecordResult = grrError;
    return;
  }
  info.GetRecordResult = forward ? grrEOF : grrBOF;
  info.LastPosition = forward;
  info.FirstPosition = !forward;
}

int TKDXDiskRecordManager::CompareRecordID(const TKDXPageItemID& id1, const TKDXPageItemID& id2) {
  if (id1.PageNo != id2.PageNo) return id1.PageNo < id2.PageNo ? -1 : 1;
  if (id1.PageItemNo != id2.PageItemNo) return id1.PageItemNo < id2.PageItemNo ? -1 : 1;
  return 0;
}

std::int64_t TKDXDiskRecordManager::GetApproximateRecNo(std::int32_t, const TKDXPageItemID&) {
  return FRecordCount / 2;
}

void TKDXDiskRecordManager::UndoTo(std::size_t mark, bool observed) {
  if (mark >= FUndoLog.size()) return;
  const Counters c = FUndoLog[mark];
  FUndoLog.resize(mark);
  FRecordCount = c.RecordCount;
  // A state a bitmap was built at must never come back with other records.
  FTableState = observed ? NextTableState(FTableState) : c.TableState;
}

std::int64_t TKDXDiskRecordManager::GetRecNo(std::int32_t sessionID, const TKDXPageItemID& id) {
  std::int32_t onPage = 0;
  {
    TKDXPagePin page = GetRecordPage(sessionID, id.PageNo);
    if (!page) return -1;
    TKDXSmallRecordPage records(*page, FGeometry);
    if (!records.SlotUsed(id.PageItemNo)) return -1;
    onPage = records.GetRecNoOnPage(id.PageItemNo);
  }
  return FRecordPageIndex->GetRecNoByRecord(sessionID, id.PageNo, onPage) + 1;
}

bool TKDXDiskRecordManager::SetRecNo(std::int32_t sessionID, std::int64_t recNo, TKDXPageItemID& id) {
  if (recNo < 1 || recNo > FRecordCount) return false;
  std::int32_t pageNo = -1, onPage = 0;
  FRecordPageIndex->GetRecordByRecNo(sessionID, recNo - 1, pageNo, onPage);
  TKDXPagePin page = GetRecordPage(sessionID, pageNo);
  if (!page) KDXTableCorrupt(FTable.FTableName, KDXDetailText(KDXDetail::NotARecordPage, {std::to_string(pageNo)}));
  const std::int32_t slot = TKDXSmallRecordPage(*page, FGeometry).SlotOfRecNo(onPage);
  if (slot < 0) KDXTableCorrupt(FTable.FTableName, KDXDetailText(KDXDetail::RecordPageFewer, {std::to_string(pageNo)}));
  id = {pageNo, static_cast<std::uint16_t>(slot)};
  return true;
}

void TKDXDiskRecordManager::ValidateRecordPages(std::int32_t sessionID) {
  std::int32_t guard = FTable.DiskPM().KnownPageCount() + 1;
  for (std::int32_t p = FRecordPageIndex->GetFirstRecordPage(sessionID); p != -1;
       p = FRecordPageIndex->GetNextRecordPage(sessionID, p)) {
    if (--guard < 0) KDXTableCorrupt(FTable.FTableName, KDXDetailText(KDXDetail::IndexDoesNotEnd));
    TKDXKeyPath path;
    if (!FRecordPageIndex->GetPosition(sessionID, p, path))
      KDXTableCorrupt(FTable.FTableName, KDXDetailText(KDXDetail::RecordPageMisplaced, {std::to_string(p)}));
    const std::int32_t indexed = FRecordPageIndex->GetPageRecordCount(sessionID, path);
    TKDXPagePin page = GetRecordPage(sessionID, p);
    if (!page) KDXTableCorrupt(FTable.FTableName, KDXDetailText(KDXDetail::IndexListsPage, {std::to_string(p)}));
    const std::int32_t held = TKDXSmallRecordPage(*page, FGeometry).GetRecordCount();
    if (held != indexed)
      KDXTableCorrupt(FTable.FTableName,
                      KDXDetailText(KDXDetail::RecordPageCount,
                                    {std::to_string(p), std::to_string(held), std::to_string(indexed)}));
  }
}

std::int64_t TKDXDiskRecordManager::RebuildRecordPageIndex(std::int32_t sessionID, TKDXPageManager& indexPages,
                                                           std::vector<std::string>& log,
                                                           std::int64_t& lostPages) {
  TKDXDiskPageManager& pm = FTable.DiskPM();
  auto rebuilt = std::make_unique<TKDXBTreeRecordPageIndex>(indexPages, FGeometry.MaxRecordsOnPage);
  rebuilt->CreateIndex(sessionID);
  std::int64_t total = 0;
  std::int32_t maxPage = -1;
  const std::int32_t pages = pm.KnownPageCount();
  // The pages the old index listed, as far as it can be read: one of them
  // that no longer reads as a record page of this table lost its records,
  // and the log must count it even though the walk below passes it by.
  std::set<std::int32_t> listed;
  if (FRecordPageIndex) {
    try {
      TKDXKeyPath path;
      bool ok = FRecordPageIndex->GetFirstPosition(sessionID, path);
      for (std::int32_t steps = 0; ok && steps < pages; ++steps) {
        listed.insert(FRecordPageIndex->GetPageNo(sessionID, path));
        ok = FRecordPageIndex->GetNextPosition(sessionID, path);
      }
    } catch (const EKDXException& e) {
      log.push_back(std::string("old record page index unreadable: ") + e.what());
    }
  }
  lostPages = 0;
  // `lost`: the page held records of the table (a freed or empty page is no loss).
  auto skip = [&](std::int32_t p, const std::string& why, bool lost) {
    log.push_back("page " + std::to_string(p) + " skipped: " + why);
    listed.erase(p);
    if (lost) ++lostPages;
  };
  std::vector<std::uint8_t> raw(pm.PageSize());
  for (std::int32_t p = 1; p < pages; ++p) {
    if (pm.FreeSpaceManager().IsPagePfsOrEam(p)) continue;
    try {
      if (!pm.FreeSpaceManager().GetPageUsageFromPFS(p)) continue;
      // Whose page it is comes from the header as stored (not enciphered):
      // a page of another table that fails its checks is that table's loss.
      pm.ReadRawPage(p, raw.data(), kdxErrErrorReadingDatabaseFilePage);
      const TKDXDiskPageHeader h = TKDXDiskPageHeader::DecodeFrom({raw.data(), TKDXDiskPageHeader::kSize});
      if (h.PageType != ptTableRecord || h.ObjectID != FTable.FTableID) continue;
      if (h.State >= kFirstInvalidPageState) {
        skip(p, "freed", false);
        continue;
      }
      // Pinned with every check: records of a page that fails them are not
      // what was written and are not kept.
      TKDXPagePin pin = pm.GetPage(sessionID, p, ptAnyPage, true);
      const std::int32_t count = TKDXSmallRecordPage(*pin, FGeometry).GetRecordCount();
      if (count == 0) {
        skip(p, "no records", false);
        continue;
      }
      rebuilt->AddRecord(sessionID, p, count);
      listed.erase(p);
      total += count;
      maxPage = std::max(maxPage, p);
    } catch (const EKDXException& e) {
      skip(p, e.what(), true);
    }
  }
  for (const std::int32_t p : listed) {
    log.push_back("page " + std::to_string(p) + " skipped: listed as a record page of the table, but it is not one");
    ++lostPages;
  }
  FRecordPageIndex = std::move(rebuilt);
  FMaxRecordPageNo = maxPage;
  return total;
}

// ======================= table data =======================

TKDXDiskTableData::TKDXDiskTableData(TKDXDiskDatabaseData& database, std::string tableName)
    : TKDXTableData(database, std::move(tableName), &database.PageManager()), FDiskDatabase(database) {}

TKDXDiskTableData::~TKDXDiskTableData() = default;

TKDXDiskPageManager& TKDXDiskTableData::DiskPM() { return static_cast<TKDXDiskPageManager&>(*FPageManager); }

void TKDXDiskTableData::CheckUsable() const {
  if (!FBrokenReason.empty()) KDXRaise(kdxErrTableBroken, {FTableName, FBrokenReason});
}

std::unique_ptr<TKDXBaseRecordManager> TKDXDiskTableData::CreateRecordManager() {
  const auto geometry =
      TKDXRecordPageGeometry::For(FPageManager->PageDataSize(), FFieldManager->FFieldDefs.GetDiskRecordBufferSize());
  return std::make_unique<TKDXDiskRecordManager>(*this, geometry);
}

void TKDXDiskTableData::FreeManagers() {
  FIndexManager.reset();
  FConstraintManager.reset();
  FRecordManager.reset();
  FFieldManager.reset();
  FBlobManager.reset();
  FTableMetadataFile.reset();
  FTableMostUpdatedFile.reset();
  FTemporaryPageManager.reset();
  FStoredMetadata.clear();
  FStoredMostUpdated.clear();
  FMostUpdatedOwed.clear();
  FBrokenReason.clear();
  FBlobCaches.clear();
  FMetadataDirty = false;
  FSharedUse.reset();
}

void TKDXDiskTableData::CreateTable(std::int32_t, const TKDXFieldDefs& fields, const TKDXConstraintDefs& constraints,
                                    const TKDXIndexDefs& indexes) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (FDiskDatabase.ReadOnly()) KDXRaise(kdxErrDatabaseReadOnly, {FTableName});
  if (fields.GetCount() == 0) KDXRaise(NoFieldsError());
  if (IsOpened()) KDXRaise(kdxErrCannotCreateTable, {FTableName});
  TKDXDiskPageManager& pm = DiskPM();
  TKDXTablesLock tablesLock(FDiskDatabase);
  if (FDiskDatabase.TableExists(FTableName)) KDXRaise(kdxErrCannotCreateTable, {FTableName});
  try {
    FTableID = GetNewObjectId();
    TKDXInternalDBDirectAccessFile locks(pm, ptTableLocksFile);
    FLocksFilePageNo = locks.CreateFile(12 * FDiskDatabase.MaxSessionCount());
    FTableMetadataFile = std::make_unique<TKDXInternalDBTransactedAccessFile>(pm, ptTableMetaDataFile);
    FTableMetadataFile->CreateFile(kSys);
    FTableMostUpdatedFile = std::make_unique<TKDXInternalDBTransactedAccessFile>(pm, ptTableMostUpdatedFile);
    FTableMostUpdatedFile->CreateFile(kSys);
    FTemporaryPageManager = std::make_unique<TKDXTemporaryPageManager>(FDisableTempFiles, FDatabaseData.FileEnv());
    BuildManagers(kSys, fields, constraints, indexes);
    DiskRecordManager().CreateRecordPageIndex(kSys);
    if (FFieldManager->BlobFieldsPresent()) {
      FBlobManager = std::make_unique<TKDXDiskBlobManager>(*this);
      FBlobManager->CreateBlobPageIndex(kSys);
    }
    SaveMostUpdated(kSys);
    SaveMetadataFile(kSys);
    FDiskDatabase.AddTable(FTableID, FTableName, FLocksFilePageNo, FTableMostUpdatedFile->StartPageNo(),
                           FTableMetadataFile->StartPageNo());
    pm.ApplyChanges(kSys);
  } catch (...) {
    try {
      pm.CancelChanges(kSys);
    } catch (...) {  // the creation's own error is the one to report
    }
    FreeManagers();
    FTableID = -1;
    FLocksFilePageNo = INVALID_PAGE_NO;
    throw;
  }
  FreeManagers();
  tablesLock.Release();
}

void TKDXDiskTableData::OpenFiles() {
  const TKDXTableListItem item = FDiskDatabase.OpenTable(FTableName);
  TKDXDiskPageManager& pm = DiskPM();
  const std::int32_t pages = pm.KnownPageCount();
  for (const std::int32_t p : {item.MetaDataFilePageNo, item.MostUpdatedFilePageNo, item.LocksFilePageNo})
    if (p < 0 || p >= pages || pm.FreeSpaceManager().IsPagePfsOrEam(p))
      KDXTableCorrupt(FTableName, "the table list names page " + std::to_string(p));
  FTableID = item.TableID;
  FLocksFilePageNo = item.LocksFilePageNo;
  FTableMetadataFile = std::make_unique<TKDXInternalDBTransactedAccessFile>(pm, ptTableMetaDataFile);
  FTableMetadataFile->OpenFile(item.MetaDataFilePageNo);
  FTableMostUpdatedFile = std::make_unique<TKDXInternalDBTransactedAccessFile>(pm, ptTableMostUpdatedFile);
  FTableMostUpdatedFile->OpenFile(item.MostUpdatedFilePageNo);
  FTemporaryPageManager = std::make_unique<TKDXTemporaryPageManager>(FDisableTempFiles, FDatabaseData.FileEnv());
  try {
    LoadMetadataFile(kSys);
    if (FIsRepairing)
      FRepairLog = ValidateAndRepairMostUpdatedAndRecordPageIndex();
    else
      LoadMostUpdated(kSys);
    FPagesPredateCounters = true;
  } catch (...) {
    FreeManagers();
    throw;
  }
}

void TKDXDiskTableData::OpenTable(TKDXCursor& cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (cursor.FExclusive &&
      std::any_of(FCursorList.begin(), FCursorList.end(), [&](const TKDXCursor* c) { return c != &cursor; }))
    KDXRaise(kdxErrCannotAccessTableExclusiveMode2, {FTableName});
  const bool first = !IsOpened();
  if (first) OpenFiles();
  const TKDXLockType lockType = cursor.FExclusive ? ltX : ltIS;
  const std::int32_t sessionID = cursor.FSession ? cursor.FSession->FSessionID : 0;
  if (!LockTable(sessionID, lockType, FOpenLockTryCount, FOpenLockDelayMS)) {
    if (first) FreeManagers();
    KDXRaise(cursor.FExclusive ? kdxErrCannotAccessTableExclusiveMode : kdxErrCannotOpenTable, {FTableName});
  }
  FCursorLocks[&cursor] = lockType;
  if (FCursorList.empty()) FExclusive = cursor.FExclusive;
  TKDXTableData::OpenTable(cursor);
}

TKDXTableSharedUse& TKDXDiskTableData::SharedUse() {
  if (!FSharedUse) {
    // A table no cursor has opened yet: its locks file from the table list.
    if (FLocksFilePageNo == INVALID_PAGE_NO) {
      const TKDXTableListItem item = FDiskDatabase.OpenTable(FTableName);
      FLocksFilePageNo = item.LocksFilePageNo;
      FTableID = item.TableID;
    }
    TKDXDatabaseTableLockManager* manager =
        FDiskDatabase.MultiUser() ? &FDiskDatabase.SharedUse().TableLockManager() : nullptr;
    FSharedUse = std::make_unique<TKDXTableSharedUse>(manager, DiskPM(), FLocksFilePageNo, FTableID);
  }
  return *FSharedUse;
}

bool TKDXDiskTableData::LockTable(std::int32_t sessionID, TKDXLockType lockType, std::int32_t tryCount,
                                  std::uint32_t delayMS, bool allowXIRWAfterSIRW) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (!FDiskDatabase.MultiUser()) return true;
  return SharedUse().LockTable(sessionID, lockType, tryCount, delayMS, allowXIRWAfterSIRW);
}

bool TKDXDiskTableData::UnlockTable(std::int32_t sessionID, TKDXLockType lockType, bool ignoreIfNoLock) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (!FDiskDatabase.MultiUser()) return true;
  return SharedUse().UnlockTable(sessionID, lockType, ignoreIfNoLock);
}

bool TKDXDiskTableData::LockRecord(std::int32_t sessionID, const TKDXPageItemID& recordID, std::int32_t tryCount,
                                   std::uint32_t delayMS) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (!FDiskDatabase.MultiUser()) return true;
  return SharedUse().LockRecord(sessionID, recordID, tryCount, delayMS);
}

bool TKDXDiskTableData::UnlockRecord(std::int32_t sessionID, const TKDXPageItemID& recordID) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (!FDiskDatabase.MultiUser()) return true;
  return SharedUse().UnlockRecord(sessionID, recordID);
}

bool TKDXDiskTableData::IsRecordLocked(std::int32_t sessionID, const TKDXPageItemID& recordID) {
  std::lock_guard lock(FDatabaseData.FCSect);
  // In single-user mode no other session exists to hold a record.
  if (!FDiskDatabase.MultiUser()) return false;
  return SharedUse().IsRecordLocked(sessionID, recordID);
}

void TKDXDiskTableData::CloseTable(TKDXCursor& cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (const auto held = FCursorLocks.find(&cursor); held != FCursorLocks.end()) {
    try {
      UnlockTable(cursor.FSession ? cursor.FSession->FSessionID : 0, held->second, true);
    } catch (...) {  // a close never raises; the lock ends with the session at the latest
    }
    FCursorLocks.erase(held);
  }
  try {
    TKDXTableData::CloseTable(cursor);
  } catch (...) {
    // A close never raises: what it could not store (the session's
    // temporary-index pages) is dropped with the table's state in memory.
    FCursorList.erase(std::remove(FCursorList.begin(), FCursorList.end(), &cursor), FCursorList.end());
    try {
      TKDXTableData::CancelChanges(cursor.FSession ? cursor.FSession->FSessionID : 0);
    } catch (...) {
    }
  }
  if (!FCursorList.empty()) return;
  // Counters a transaction owes the file go to its pages before the table
  // forgets them; where that fails the transaction loses its changes, and
  // its commit says so.
  for (const std::int32_t sessionID : std::set<std::int32_t>(FMostUpdatedOwed)) {
    try {
      SaveMostUpdated(sessionID);
    } catch (...) {
      CancelChanges(sessionID);
    }
  }
  FreeManagers();
}

// ---- most-updated block and metadata ----

namespace {

// A table's most-updated block, one exact length for n fields:
// [0,4) n, [4, 4+8n) the autoincrement values, then [4+8n, 8+8n) the table
// state and [8+8n, 12+8n) the record count.
struct TMostUpdatedLayout {
  static constexpr std::size_t kCount = 0, kValues = 4;
  static constexpr std::size_t ValueAt(std::size_t i) { return kValues + i * 8; }
  static constexpr std::size_t TableStateAt(std::size_t n) { return ValueAt(n); }
  static constexpr std::size_t RecordCountAt(std::size_t n) { return ValueAt(n) + 4; }
  static constexpr std::size_t SizeFor(std::size_t n) { return ValueAt(n) + 8; }
};

}  // namespace

std::vector<std::uint8_t> TKDXDiskTableData::MostUpdatedBlock() const {
  using L = TMostUpdatedLayout;
  const auto& values = FFieldManager->FLastAutoIncValues;
  if (FRecordManager->FRecordCount > std::numeric_limits<std::int32_t>::max())
    KDXRaise(kdxErrTableCorrupt, {FTableName, std::string("more records than the block can count")});
  std::vector<std::uint8_t> block(L::SizeFor(values.size()));
  SpanWriter w(block);
  w.I32At(L::kCount, static_cast<std::int32_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) w.I64At(L::ValueAt(i), values[i]);
  w.I32At(L::TableStateAt(values.size()), FRecordManager->FTableState);
  w.I32At(L::RecordCountAt(values.size()), static_cast<std::int32_t>(FRecordManager->FRecordCount));
  return block;
}

void TKDXDiskTableData::LoadMostUpdated(std::int32_t sessionID) {
  SaveOwedMostUpdated(sessionID);
  using L = TMostUpdatedLayout;
  const std::int32_t fieldCount = FFieldManager->FFieldDefs.GetCount();
  const auto expected = static_cast<std::int64_t>(L::SizeFor(static_cast<std::size_t>(fieldCount)));
  // The file's first page (the header and, but for very wide tables, the
  // whole block) is brought up to date with the disk once, not per read.
  std::vector<std::uint8_t> block = FTableMostUpdatedFile->ReadAll(sessionID, true);
  // The block has one exact length for the table's fields; anything else is
  // damage, found before a byte of it is trusted.
  if (static_cast<std::int64_t>(block.size()) != expected) KDXRaise(kdxErrInvalidTableHeaderData);
  const ByteReader r = KDXReader(block, "most-updated block");
  if (r.I32At(L::kCount) != fieldCount) KDXRaise(kdxErrInvalidTableHeaderData);
  std::vector<std::int64_t> values(static_cast<std::size_t>(fieldCount));
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = r.I64At(L::ValueAt(i));
  const std::int32_t state = r.I32At(L::TableStateAt(values.size()));
  const std::int32_t count = r.I32At(L::RecordCountAt(values.size()));
  if (count < 0) KDXRaise(kdxErrInvalidTableHeaderData);
  FFieldManager->FLastAutoIncValues = std::move(values);
  FRecordManager->FTableState = state;
  FRecordManager->FRecordCount = count;
  FLastUsedTableState = state;
  FStoredMostUpdated = std::move(block);
}

void TKDXDiskTableData::SaveOwedMostUpdated(std::int32_t sessionID) {
  if (FMostUpdatedOwed.count(sessionID) != 0) SaveMostUpdated(sessionID);
}

void TKDXDiskTableData::SaveMostUpdated(std::int32_t sessionID) {
  FMostUpdatedOwed.erase(sessionID);
  std::vector<std::uint8_t> block = MostUpdatedBlock();
  if (block == FStoredMostUpdated) return;
  FTableMostUpdatedFile->WriteFile(sessionID, block.data(), static_cast<std::int32_t>(block.size()));
  FStoredMostUpdated = std::move(block);
}

std::vector<std::uint8_t> TKDXDiskTableData::MetadataStream() const {
  TKDXMemoryStream stream;
  FFieldManager->FFieldDefs.SaveToStream(stream);
  FIndexManager->FIndexDefs.SaveToStream(stream);
  FConstraintManager->FConstraintDefs.SaveToStream(stream);
  stream.WriteInt32(static_cast<const TKDXDiskRecordManager&>(*FRecordManager).RecordPageIndexRoot());
  stream.WriteInt32(FBlobManager ? FBlobManager->BlobPageIndexRoot() : -1);
  return stream.Bytes();
}

void TKDXDiskTableData::SaveMetadataFile(std::int32_t sessionID) {
  std::vector<std::uint8_t> bytes = MetadataStream();
  FTableMetadataFile->WriteFile(sessionID, bytes.data(), static_cast<std::int32_t>(bytes.size()), kMetadataCompression,
                                kMetadataCompressionMode);
  FStoredMetadata = std::move(bytes);
  FMetadataDirty = false;
}

void TKDXTableMetadata::Decode(const std::string& tableName, const std::vector<std::uint8_t>& bytes) {
  TKDXMemoryStream stream(bytes);
  Fields.LoadFromStream(stream);
  Indexes.LoadFromStream(stream);
  Constraints.LoadFromStream(stream);
  stream.RequireRemaining(8, "page index roots");
  RecordPageIndexRoot = stream.ReadInt32();
  BlobPageIndexRoot = stream.ReadInt32();
  if (Fields.GetCount() == 0) KDXTableCorrupt(tableName, "no fields");
}

void TKDXDiskTableData::LoadMetadataFile(std::int32_t sessionID) {
  const std::int32_t size = FTableMetadataFile->GetSize(sessionID);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  FTableMetadataFile->ReadFile(sessionID, bytes.data(), size, true);
  TKDXTableMetadata metadata;
  metadata.Decode(FTableName, bytes);
  const TKDXFieldDefs& fields = metadata.Fields;
  const TKDXIndexDefs& indexes = metadata.Indexes;
  const TKDXConstraintDefs& constraints = metadata.Constraints;
  const std::int32_t recordRoot = metadata.RecordPageIndexRoot;
  const std::int32_t blobRoot = metadata.BlobPageIndexRoot;
  TKDXDiskPageManager& pm = DiskPM();
  for (std::int32_t i = 0; i < indexes.GetCount(); ++i) {
    const std::int32_t root = indexes.GetIndexDef(i)->FRootPageNo;
    if (root < 0 || root >= pm.KnownPageCount() || pm.FreeSpaceManager().IsPagePfsOrEam(root))
      KDXTableCorrupt(FTableName, "index root " + std::to_string(root) + " is not a page");
  }
  FFieldManager = std::make_unique<TKDXBaseFieldManager>(*this);
  FFieldManager->Assign(fields);
  FRecordBufferSize = FFieldManager->FFieldDefs.GetMemoryRecordBufferSize();
  FRecordManager = CreateRecordManager();
  FIndexManager = std::make_unique<TKDXBaseIndexManager>(*this, *FPageManager, TemporaryPageManager());
  FIndexManager->CreateIndexDefs(indexes);
  FConstraintManager = std::make_unique<TKDXBaseConstraintManager>(*this);
  FConstraintManager->Assign(constraints);
  // A repair reads the records without these indexes: it rebuilds the
  // record page index when it does not hold together, and reads BLOB
  // values by their addresses. Damage in them must not stop it here.
  const auto tolerate = [&](const std::function<void()>& open) {
    try {
      open();
    } catch (const EKDXException&) {
      if (!FIsRepairing) throw;
    }
  };
  tolerate([&] {
    DiskRecordManager().OpenRecordPageIndex(recordRoot);
    DiskRecordManager().FMaxRecordPageNo = DiskRecordManager().RecordPageIndex().GetLastRecordPage(sessionID);
  });
  if (FFieldManager->BlobFieldsPresent()) {
    FBlobManager = std::make_unique<TKDXDiskBlobManager>(*this);
    tolerate([&] { FBlobManager->OpenBlobPageIndex(blobRoot); });
  }
  FStoredMetadata = MetadataStream();
}

std::vector<std::string> TKDXDiskTableData::ValidateAndRepairMostUpdatedAndRecordPageIndex() {
  std::vector<std::string> log;
  FRepairLostPages = 0;
  try {
    LoadMostUpdated(kSys);
    DiskRecordManager().RecordPageIndex().Validate(kSys, FRecordManager->FRecordCount);
    DiskRecordManager().ValidateRecordPages(kSys);
    return log;
  } catch (const EKDXException& e) {
    log.push_back(std::string("most-updated block or record page index damaged: ") + e.what());
  }
  // The rebuilt index lives in the table's temporary pages: a repair reads
  // the damaged file, it does not write into it.
  const std::int64_t count =
      DiskRecordManager().RebuildRecordPageIndex(kSys, *FTemporaryPageManager, log, FRepairLostPages);
  FTemporaryPageManager->ApplyChanges(kSys);
  FRecordManager->FRecordCount = count;
  if (FFieldManager->FLastAutoIncValues.size() != static_cast<std::size_t>(FFieldManager->FFieldDefs.GetCount()))
    FFieldManager->InitLastAutoIncValues();
  log.push_back("record page index rebuilt: " + std::to_string(count) + " records");
  return log;
}

// ---- changes ----

void TKDXDiskTableData::ApplyChanges(std::int32_t sessionID) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (IsOpened() && !FIsRepairing) {
    CheckUsable();
    if (FMetadataDirty) SaveMetadataFile(sessionID);
    if (InTransaction(sessionID)) {
      FMostUpdatedOwed.insert(sessionID);
    } else {
      SaveMostUpdated(sessionID);
    }
  }
  TKDXTableData::ApplyChanges(sessionID);
}

void TKDXDiskTableData::BeforeChange(std::int32_t sessionID) {
  CheckUsable();
  if (FIsRepairing) KDXRaise(kdxErrTableBroken, {FTableName, std::string("opened for repair")});
  if (FDiskDatabase.ReadOnly()) KDXRaise(kdxErrDatabaseReadOnly, {FTableName});
  // Counts and autoincrement values other processes stored. A session
  // that changed the table in its open transaction holds ltXIRW on it
  // since that change, until the transaction ends: no other session has
  // committed to the table since then (a commit first takes ltRW), so it
  // caught up then and need not again for every record of a batch.
  CatchUpBeforeChange(sessionID);
}

void TKDXDiskTableData::CatchUpBeforeChange(std::int32_t sessionID) {
  if (FDiskDatabase.MultiUser() && !ChangedInOpenTransaction(sessionID)) CatchUp(sessionID);
}

void TKDXDiskTableData::CatchUp(std::int32_t sessionID) {
  const std::int32_t known = FRecordManager->FTableState;
  LoadMostUpdated(sessionID);
  // Another process changed the table: index pages are cached without a
  // look at the disk, so copies of them may be stale, and the file may
  // have grown past the page count this process knows. The pages an open
  // read came before its counters, so a commit in between is not seen in
  // the counters.
  if (FRecordManager->FTableState == known && !FPagesPredateCounters) return;
  // The counters are the new ones already: until the cached pages are
  // dropped they predate them, and a catch-up stopped in between (by
  // another process's cut commit) must be done again by the next one.
  FPagesPredateCounters = true;
  FDiskDatabase.ForgetCachedPages();
  FPagesPredateCounters = false;
  FHoldMark = -1;
  // Only another process's commit can have added record pages this
  // process did not count (its own additions count themselves), and every
  // commit to the table moves its state: with the state as it was, the
  // last record page is too.
  auto& rm = DiskRecordManager();
  rm.FMaxRecordPageNo = std::max(rm.FMaxRecordPageNo, rm.RecordPageIndex().GetLastRecordPage(sessionID));
}

bool TKDXDiskTableData::BeforeRead(std::int32_t sessionID) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (!IsOpened() || FIsRepairing) return true;
  if (FDiskDatabase.MultiUser()) {
    if (!LockTable(sessionID, ltS, 2250, 40)) return false;
    try {
      // No other session commits to the table while this one holds a read
      // lock (a commit first takes ltRW): a reader that holds the lock over
      // many records looks at the counters once, not per record, and a page
      // of the table read or checked against the disk during that hold is
      // not checked again while it lasts. Every commit to the table moves
      // its stored state, so when the counters show none since the last
      // hold, the pages checked then are still the committed ones and the
      // hold keeps their mark; after a commit the cached pages are dropped
      // and a new mark drawn.
      auto& cache = DiskPM().TablePagesCacheManager();
      if (!cache.GetIsMostUpdatedLoaded(sessionID, FTableID)) {
        CatchUp(sessionID);
        static std::atomic<std::uint32_t> holds{0};
        if (FHoldMark < 0) FHoldMark = static_cast<std::int32_t>(holds.fetch_add(1) % INT32_MAX);
        cache.SetIsMostUpdatedLoaded(sessionID, FTableID, FHoldMark);
      }
      cache.BeginWorkWithTable(sessionID, FTableID);
    } catch (...) {
      UnlockTable(sessionID, ltS, true);
      throw;
    }
    return true;
  }
  if (FDiskDatabase.FollowsWriter()) {
    const bool moved = FDiskDatabase.BeginFollowingRead();
    try {
      if (moved) CatchUp(sessionID);
    } catch (...) {
      FDiskDatabase.EndFollowingRead();
      throw;
    }
  }
  return true;
}

void TKDXDiskTableData::AfterRead(std::int32_t sessionID) noexcept {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (!IsOpened() || FIsRepairing) return;
  if (FDiskDatabase.MultiUser()) {
    try {
      DiskPM().TablePagesCacheManager().EndWorkWithTable(sessionID, FTableID);
      UnlockTable(sessionID, ltS, true);
    } catch (...) {  // the lock ends with the session at the latest
    }
  } else if (FDiskDatabase.FollowsWriter()) {
    FDiskDatabase.EndFollowingRead();
  }
}

void TKDXDiskTableData::UndoFailedChange(std::int32_t sessionID, std::size_t mark,
                                         const std::vector<std::int64_t>& counters, bool touched) {
  FRecordManager->UndoTo(mark, false);
  FFieldManager->FLastAutoIncValues = counters;
  // Inside a transaction a change that failed before touching anything has
  // nothing to take back.
  if (InTransaction(sessionID) && !touched) return;
  CancelChanges(sessionID);
  // The records the kept index entries name went with the pages.
  if (FIndexManager && FIndexManager->Deferring(sessionID)) FIndexManager->DropDeferred();
}

void TKDXDiskTableData::ReloadCounters(std::int32_t sessionID) {
  const std::int32_t before = FRecordManager->FTableState;
  LoadMostUpdated(sessionID);
  const std::int32_t stored = FRecordManager->FTableState;
  if (stored != before) FRecordManager->FTableState = NextTableState(std::max(stored, before));
}

void TKDXDiskTableData::CancelChanges(std::int32_t sessionID) {
  std::lock_guard lock(FDatabaseData.FCSect);
  // Inside a transaction the session's page changes of every table go at
  // once: what the transaction did is lost, and its commit must say so.
  if (InTransaction(sessionID)) FLostTransactions.insert(sessionID);
  // The counters come back from the file as the cancel left it.
  FMostUpdatedOwed.erase(sessionID);
  std::exception_ptr failure;
  try {
    TKDXTableData::CancelChanges(sessionID);
  } catch (...) {
    failure = std::current_exception();
  }
  if (IsOpened() && !FIsRepairing) {
    FMetadataDirty = true;
    try {
      ReloadCounters(sessionID);
    } catch (const std::exception& e) {
      FBrokenReason = e.what();
    }
  }
  if (failure) {
    if (std::uncaught_exceptions() == 0) std::rethrow_exception(failure);
    FBrokenReason = "cancelling the changes of a failed change failed";
  }
}

void TKDXDiskTableData::Rollback(std::int32_t sessionID) {
  std::lock_guard lock(FDatabaseData.FCSect);
  FLostTransactions.erase(sessionID);
  if (!IsOpened()) return;
  TKDXTableData::Rollback(sessionID);
}

void TKDXDiskTableData::AfterRollback() {
  if (FIsRepairing) return;
  try {
    ReloadCounters(kSys);
  } catch (const std::exception& e) {
    FBrokenReason = e.what();
  }
}

void TKDXDiskTableData::EmptyTable(std::int32_t sessionID) {
  std::lock_guard lock(FDatabaseData.FCSect);
  CheckUsable();
  if (InTransaction(sessionID)) TKDXTableData::EmptyTable(sessionID);  // refuses
  try {
    if (FBlobManager) {
      std::vector<std::uint8_t> record(FRecordBufferSize, 0);
      FRecordManager->ForEachRecord(sessionID, record.data(),
                                    [&](const TKDXPageItemID&) { DeleteRecordBLOBs(sessionID, record.data()); });
    }
    TKDXTableData::EmptyTable(sessionID);
  } catch (...) {
    CancelChanges(sessionID);
    throw;
  }
}

void TKDXDiskTableData::DeleteTable(TKDXCursor* cursor, bool designMode) {
  std::lock_guard lock(FDatabaseData.FCSect);
  TKDXTablesLock tablesLock(FDiskDatabase);
  TKDXDiskPageManager& pm = DiskPM();
  TKDXTableListItem item = FDiskDatabase.OpenTable(FTableName);
  bool opened = IsOpened();
  if (!opened) OpenFiles();
  try {
    TKDXTableData::DeleteTable(cursor, designMode);
    DiskRecordManager().RecordPageIndex().DropIndex(kSys);
    if (FBlobManager) FBlobManager->DropBlobPageIndex(kSys);
    FTableMetadataFile->DeleteFile(kSys, item.MetaDataFilePageNo);
    FTableMostUpdatedFile->DeleteFile(kSys, item.MostUpdatedFilePageNo);
    TKDXInternalDBDirectAccessFile locks(pm, ptTableLocksFile);
    locks.OpenFile(item.LocksFilePageNo);
    locks.DeleteFile(item.LocksFilePageNo);
    FDiskDatabase.RemoveTable(FTableName);
    pm.ApplyChanges(kSys);
  } catch (...) {
    try {
      pm.CancelChanges(kSys);
    } catch (...) {  // the deletion's own error is the one to report
    }
    if (!opened) FreeManagers();
    throw;
  }
  FreeManagers();
  tablesLock.Release();
}

void TKDXDiskTableData::RenameTable(const std::string& newName, TKDXCursor* cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  TKDXTablesLock tablesLock(FDiskDatabase);
  TKDXDiskPageManager& pm = DiskPM();
  const std::string oldName = FTableName;
  try {
    TKDXTableData::RenameTable(newName, cursor);
    FDiskDatabase.RenameTable(oldName, newName);
    if (IsOpened()) SaveMetadataFile(kSys);
    pm.ApplyChanges(kSys);
  } catch (...) {
    try {
      pm.CancelChanges(kSys);
    } catch (...) {  // the rename's own error is the one to report
    }
    FTableName = oldName;
    if (cursor) cursor->FTableName = oldName;
    FMetadataDirty = true;
    throw;
  }
  tablesLock.Release();
}

void TKDXDiskTableData::RenameField(const std::string& oldName, const std::string& newName) {
  std::lock_guard lock(FDatabaseData.FCSect);
  CheckUsable();
  TKDXTableData::RenameField(oldName, newName);
  try {
    SaveMetadataFile(kSys);
    DiskPM().ApplyChanges(kSys);
  } catch (...) {
    try {
      DiskPM().CancelChanges(kSys);
      TKDXTableData::RenameField(newName, oldName);
    } catch (...) {  // the rename's own error is the one to report
    }
    FMetadataDirty = true;
    throw;
  }
}

std::int32_t TKDXDiskTableData::AddIndex(const TKDXIndexDef& def, TKDXCursor* cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  CheckUsable();
  FMetadataDirty = true;
  return TKDXTableData::AddIndex(def, cursor);
}

void TKDXDiskTableData::DeleteIndex(std::int32_t indexID, TKDXCursor* cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  CheckUsable();
  FMetadataDirty = true;
  TKDXTableData::DeleteIndex(indexID, cursor);
}

// ---- bitmap numbering and record numbers ----

std::int64_t TKDXDiskTableData::GetBitmapRecordCount() {
  const auto& rm = DiskRecordManager();
  if (rm.FRecordCount == 0 || rm.FMaxRecordPageNo < 0) return 1;
  return (std::int64_t{rm.FMaxRecordPageNo} + 1) * rm.Geometry().MaxRecordsOnPage;
}

std::int64_t TKDXDiskTableData::GetBitmapRecNoByRecordID(const TKDXPageItemID& id) {
  return std::int64_t{id.PageNo} * DiskRecordManager().Geometry().MaxRecordsOnPage + id.PageItemNo;
}

TKDXPageItemID TKDXDiskTableData::GetRecordIDByBitmapRecNo(std::int64_t recNo) {
  const std::int64_t n = DiskRecordManager().Geometry().MaxRecordsOnPage;
  return {static_cast<std::int32_t>(recNo / n), static_cast<std::uint16_t>(recNo % n)};
}

std::int64_t TKDXDiskTableData::InternalGetRecNo(std::int32_t sessionID, const TKDXPageItemID& id) {
  return DiskRecordManager().GetRecNo(sessionID, id);
}

bool TKDXDiskTableData::InternalSetRecNo(std::int32_t sessionID, std::int64_t recNo, TKDXPageItemID& id) {
  return DiskRecordManager().SetRecNo(sessionID, recNo, id);
}

double TKDXDiskTableData::PhysicalScanCostFactor() const {
  const auto& rm = static_cast<const TKDXDiskRecordManager&>(*FRecordManager);
  return static_cast<double>(rm.Geometry().RecordSize) / FPageManager->PageDataSize();
}

}  // namespace kdx
