/*
 * Stores compressed BLOB values in a table's pages and moves them between record buffers and those
 * pages. A value that fits with its header is packed into a shared small page and addressed by
 * page number and item id. A larger value fills pages of its own: the first page holds the header,
 * a link to a list of the data pages, and data from offset 32. TKDXDiskBlobManager writes, reads
 * and deletes both kinds, reading existing pages back through GetBlobPage, while
 * KDXSmallBlobEntries and KDXLargeBlobPages parse and check the two layouts. On the record-buffer
 * side each field keeps an edit copy in FBlobCaches under a handle stored in the buffer, and
 * StoreRecordBLOBs turns those copies into stored values and deletes the replaced ones before
 * AfterRecordChange drops the copies.
 */
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "db/core/KDXBytes.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/tables/KDXDiskDatabase.h"
#include "db/tables/KDXDiskTable.h"

namespace kdx {

namespace {
// GetBlobPage rejects a page whose header State is at or above this value.
constexpr std::int32_t kFirstInvalidPageState = 2147483646;
constexpr std::size_t kLinkOffset = TKDXDiskBLOBHeader::kSize;  // [22,32) page-list link
// First data byte on a large value's first page: the header and the ten-byte list link (I32 page,
// U16 offset, I32 count) fill the bytes before it.
constexpr std::size_t kLargeDataOffset = 32;
// A small page starts with a U16 count of its entries, and the entries follow back to back from
// here.
constexpr std::size_t kSmallCountSize = 2;
// Room a small value needs beyond its bytes: its header and the page's count.
constexpr std::int64_t kSmallOverhead = 24;

using SmallEntry = TKDXSmallBlobEntry;

std::span<const std::uint8_t> DataOf(const TKDXPage& page) { return {page.GetPageData(), page.GetPageDataSize()}; }

// Number of data pages a large value of compressed bytes needs when the first page gives up its
// first 32 bytes. Example with dataSize 4096: first is 4064, so 4064 bytes take 1 page and 10000
// bytes take 1 + (5936 + 4095) / 4096 = 3 pages. WriteLarge lays data out the same way, and
// KDXLargeBlobPages requires the stored count to equal this.
std::int64_t LargeDataPageCount(std::int64_t compressed, std::int64_t dataSize) {
  const std::int64_t first = dataSize - static_cast<std::int64_t>(kLargeDataOffset);
  if (compressed <= first) return 1;
  return 1 + (compressed - first + dataSize - 1) / dataSize;
}
}  // namespace

// Walks a small page's entries in storage order, each a header followed by its CompressedSize
// bytes, and returns each entry's offset and header. A negative size is reported as table damage
// before it can move the offset. Because entries are contiguous, the last returned entry marks
// where free space begins.
std::vector<TKDXSmallBlobEntry> KDXSmallBlobEntries(const std::string& table, const TKDXPage& page) {
  const ByteReader r = KDXReader(DataOf(page), "small BLOB page");
  const std::uint16_t count = r.U16At(0);
  std::vector<SmallEntry> entries;
  std::size_t offset = kSmallCountSize;
  for (std::uint16_t i = 0; i < count; ++i) {
    const TKDXDiskBLOBHeader h = TKDXDiskBLOBHeader::DecodeFrom(r.BytesAt(offset, TKDXDiskBLOBHeader::kSize));
    if (h.CompressedSize < 0 || h.NumBlocks < 0 || h.UncompressedSize < 0)
      KDXTableCorrupt(table, "BLOB " + std::to_string(h.BlobID) + " of page " + std::to_string(page.PageNo()) +
                                 " has a negative size");
    // The value's bytes must lie inside the page.
    r.Slice(offset + TKDXDiskBLOBHeader::kSize, static_cast<std::uint64_t>(h.CompressedSize));
    entries.push_back({offset, h});
    offset += TKDXDiskBLOBHeader::kSize + static_cast<std::size_t>(h.CompressedSize);
  }
  return entries;
}

// Reads a large value's header and link from firstPage and checks them. It then follows the page
// list, filling dataPages in order and listPages with each page the list touches. blobPage
// supplies the pinned pages, so the caller decides how they are validated. Each entry is four
// bytes and never straddles pages: when fewer than four bytes remain, the list continues at offset
// 0 of the current list page's NextPageNo.
void KDXLargeBlobPages(const std::string& table, std::int64_t dataSize, std::int32_t knownPageCount,
                       std::int32_t firstPage, const std::function<TKDXPagePin(std::int32_t)>& blobPage,
                       TKDXDiskBLOBHeader& header, std::vector<std::int32_t>& dataPages,
                       std::vector<std::int32_t>& listPages) {
  std::int32_t listPage = -1, count = 0;
  std::int64_t at = 0;
  {
    // The first page stays pinned only while its header and link are read.
    TKDXPagePin first = blobPage(firstPage);
    const ByteReader r = KDXReader(DataOf(*first), "large BLOB page");
    header = TKDXDiskBLOBHeader::DecodeFrom(r.BytesAt(0, TKDXDiskBLOBHeader::kSize));
    // Link layout as WriteLarge writes it: the first list page, the U16 offset of the first entry
    // on it, then the I32 entry count.
    listPage = r.I32At(kLinkOffset);
    at = r.U16At(kLinkOffset + 4);
    count = r.I32At(kLinkOffset + 6);
  }
  const auto fail = [&](const std::string& why) {
    KDXTableCorrupt(table, "large BLOB at page " + std::to_string(firstPage) + ": " + why);
  };
  if (header.BlobID != TKDXDiskBlobManager::kLargeBlobItem || header.CompressedSize < 0 || header.NumBlocks < 0 ||
      header.UncompressedSize < 0)
    fail("bad header");
  // The size is bounded by the file before the count check, so a damaged size cannot ask for more
  // list entries than the file has pages.
  if (header.CompressedSize > static_cast<std::int64_t>(knownPageCount) * dataSize) fail("larger than the file");
  if (count != LargeDataPageCount(header.CompressedSize, dataSize)) fail("page list of the wrong length");
  // The first entry must fit on the first list page; later list pages are entered at offset 0.
  if (at < 0 || at + 4 > dataSize) fail("page list outside its page");
  std::unordered_set<std::int32_t> seen;
  for (std::int32_t i = 0; i < count; ++i) {
    if (at + 4 > dataSize) {
      TKDXPagePin page = blobPage(listPage);
      listPage = page->NextPageNo();
      at = 0;
    }
    // listPages records each list page once, in order. Meeting a page that is already there means
    // the NextPageNo chain loops back.
    if (listPages.empty() || listPages.back() != listPage) {
      if (std::find(listPages.begin(), listPages.end(), listPage) != listPages.end()) fail("page list in a cycle");
      listPages.push_back(listPage);
    }
    TKDXPagePin page = blobPage(listPage);
    const std::int32_t entry = KDXReader(DataOf(*page), "BLOB page list").I32At(static_cast<std::size_t>(at));
    at += 4;
    // A repeated data page would be copied into two parts of the value and removed twice on
    // delete.
    if (!seen.insert(entry).second) fail("a data page is listed twice");
    dataPages.push_back(entry);
  }
  // WriteLarge always lists the first data page first, so a list whose first entry is another page
  // does not belong to this value.
  if (dataPages.empty() || dataPages.front() != firstPage) fail("the list does not start at the first page");
}

// Writes each field at its fixed offset within kSize bytes; DecodeFrom reads the same offsets.
void TKDXDiskBLOBHeader::EncodeTo(std::uint8_t* dst) const {
  SpanWriter w({dst, kSize});
  w.U16At(kBlobID, BlobID);
  w.I32At(kNumBlocks, NumBlocks);
  w.I64At(kCompressedSize, CompressedSize);
  w.I64At(kUncompressedSize, UncompressedSize);
}

TKDXDiskBLOBHeader TKDXDiskBLOBHeader::DecodeFrom(std::span<const std::uint8_t> src) {
  const ByteReader r = KDXReader(src, "BLOB header", kSize);
  TKDXDiskBLOBHeader h;
  h.BlobID = r.U16At(kBlobID);
  h.NumBlocks = r.I32At(kNumBlocks);
  h.CompressedSize = r.I64At(kCompressedSize);
  h.UncompressedSize = r.I64At(kUncompressedSize);
  return h;
}

TKDXDiskBlobManager::TKDXDiskBlobManager(TKDXDiskTableData& table)
    : FTable(table), FBlobPageIndex(*table.FPageManager, table.FPageManager->PageDataSize()) {}

void TKDXDiskBlobManager::CreateBlobPageIndex(std::int32_t sessionID) { FBlobPageIndex.CreateIndex(sessionID); }

// An index rooted outside the known pages, or on a page IsPagePfsOrEam claims, is reported as
// damage before any page of it is read.
void TKDXDiskBlobManager::OpenBlobPageIndex(std::int32_t rootPageNo) {
  TKDXDiskPageManager& pm = FTable.DiskPM();
  if (rootPageNo < 0 || rootPageNo >= pm.KnownPageCount() || pm.FreeSpaceManager().IsPagePfsOrEam(rootPageNo))
    KDXTableCorrupt(FTable.FTableName, "BLOB page index root " + std::to_string(rootPageNo) + " is not a page");
  FBlobPageIndex.OpenIndex(rootPageNo);
}

void TKDXDiskBlobManager::DropBlobPageIndex(std::int32_t sessionID) { FBlobPageIndex.DropIndex(sessionID); }

// Every read of an existing BLOB page goes through here. The number must name a known page that
// IsPagePfsOrEam does not claim, and the page must be typed ptTableBlob, belong to this table by
// ObjectID, and have a State below kFirstInvalidPageState. Anything else raises table damage
// instead of being parsed.
TKDXPagePin TKDXDiskBlobManager::GetBlobPage(std::int32_t sessionID, std::int32_t pageNo) {
  TKDXDiskPageManager& pm = FTable.DiskPM();
  if (pageNo < 0 || pageNo >= pm.KnownPageCount() || pm.FreeSpaceManager().IsPagePfsOrEam(pageNo))
    KDXTableCorrupt(FTable.FTableName, "BLOB address names page " + std::to_string(pageNo));
  TKDXPagePin page = pm.GetPage(sessionID, pageNo, ptAnyPage, true);
  const TKDXDiskPageHeader h = page->GetPageHeader();
  if (h.PageType != ptTableBlob || h.ObjectID != FTable.FTableID || h.State >= kFirstInvalidPageState)
    KDXTableCorrupt(FTable.FTableName, "page " + std::to_string(pageNo) + " is not a BLOB page of the table");
  return page;
}

TKDXPagePin TKDXDiskBlobManager::NewBlobPage(std::int32_t sessionID) {
  // The ObjectID is stamped at once so that GetBlobPage accepts the page when the value is read
  // back.
  TKDXPagePin page = FTable.DiskPM().AddPage(sessionID, ptTableBlob);
  TKDXDiskPageHeader h = page->GetPageHeader();
  h.ObjectID = FTable.FTableID;
  page->SetPageHeader(h);
  return page;
}

// Chooses the layout by stored size: a value is small when its bytes, plus its header and a page's
// count, fit strictly within an empty page. Example with 4096 data bytes per page: 4071 bytes go
// small (2 + 22 + 4071 = 4095), while 4072 go large.
TKDXPageItemID TKDXDiskBlobManager::WriteBlob(std::int32_t sessionID, const TKDXDiskBLOBCache& value) {
  if (value.NumBlocks < 0 || value.NumBlocks > INT32_MAX || value.UncompressedSize < 0)
    KDXRaise(kdxErrBLOBValueDamaged, {value.NumBlocks, value.UncompressedSize});
  const auto compressed = static_cast<std::int64_t>(value.BlobData.size());
  if (compressed + kSmallOverhead < FTable.FPageManager->PageDataSize()) return WriteSmall(sessionID, value);
  return WriteLarge(sessionID, value);
}

// Appends the value after the last entry, either on a page the index reports as having room or on
// a fresh page, and gives it a BlobID unused on that page. The index is told of the need bytes
// only after the page is written.
TKDXPageItemID TKDXDiskBlobManager::WriteSmall(std::int32_t sessionID, const TKDXDiskBLOBCache& value) {
  const auto size = static_cast<std::int32_t>(value.BlobData.size());
  const std::int32_t need = size + static_cast<std::int32_t>(TKDXDiskBLOBHeader::kSize);
  std::int32_t pageNo = -1;
  TKDXPagePin page = FBlobPageIndex.FindPageForNewBlob(sessionID, need, pageNo) ? GetBlobPage(sessionID, pageNo)
                                                                                : NewBlobPage(sessionID);
  pageNo = page->PageNo();
  const std::vector<SmallEntry> entries = KDXSmallBlobEntries(FTable.FTableName, *page);
  // Entries are contiguous, so the end of the last one is where the new value goes; on a page with
  // no entries this is just past the count.
  std::size_t end = kSmallCountSize;
  std::unordered_set<std::uint16_t> used;
  for (const SmallEntry& e : entries) {
    end = e.Offset + TKDXDiskBLOBHeader::kSize + static_cast<std::size_t>(e.Header.CompressedSize);
    used.insert(e.Header.BlobID);
  }
  const std::size_t dataSize = page->GetPageDataSize();
  // The page the index chose may still lack room; the error then carries the page's figures and
  // the space the index holds for it.
  if (end + static_cast<std::size_t>(need) > dataSize)
    KDXRaise(kdxErrCannotAddBlob,
             {entries.size(), end, size, dataSize, FBlobPageIndex.GetBlobPageAllocatedSpace(sessionID, pageNo)});
  // IDs stay with their values when DeleteBlob compacts a page, so they may be sparse. The search
  // starts at the entry count and steps past any ID in use. Example: entries with ids 0 and 2 give
  // a count of 2, which is taken, so the new value gets 3.
  auto id = static_cast<std::uint32_t>(entries.size());
  while (used.count(static_cast<std::uint16_t>(id)) != 0) ++id;
  // kLargeBlobItem and above are never small ids, because ReadBlob and DeleteBlob take that item
  // number to mean a large value.
  if (id >= kLargeBlobItem) KDXRaise(kdxErrCannotAddBlob, {entries.size(), end, size, dataSize, 0});
  TKDXDiskBLOBHeader h;
  h.BlobID = static_cast<std::uint16_t>(id);
  h.NumBlocks = static_cast<std::int32_t>(value.NumBlocks);
  h.CompressedSize = size;
  h.UncompressedSize = value.UncompressedSize;
  std::uint8_t* data = page->GetPageData();
  h.EncodeTo(data + end);
  if (size > 0) std::memcpy(data + end + TKDXDiskBLOBHeader::kSize, value.BlobData.data(), value.BlobData.size());
  // The count is raised only after the header and bytes are in place.
  StoreU16(data, static_cast<std::uint16_t>(entries.size() + 1));
  page->SetDirty();
  FBlobPageIndex.AddBlob(sessionID, need, pageNo);
  return {pageNo, h.BlobID};
}

// Writes the data onto new pages, then the list of those pages, then the header and link on the
// first page, whose first 32 bytes the data loop leaves free. Example with 4096-byte pages and
// 10000 bytes: the data pages hold 4064, 4096 and 1840 bytes, and the three-entry list starts on
// the third page at offset 1840.
TKDXPageItemID TKDXDiskBlobManager::WriteLarge(std::int32_t sessionID, const TKDXDiskBLOBCache& value) {
  TKDXDiskPageManager& pm = FTable.DiskPM();
  const std::size_t dataSize = pm.PageDataSize();
  const std::uint8_t* bytes = value.BlobData.data();
  const std::size_t total = value.BlobData.size();
  std::vector<std::int32_t> dataPages;
  std::size_t done = 0;
  std::size_t lastUsed = 0;
  // Data: the first page from offset 32, the others whole.
  for (bool first = true; first || done < total; first = false) {
    TKDXPagePin page = NewBlobPage(sessionID);
    const std::size_t from = first ? kLargeDataOffset : 0;
    const std::size_t n = std::min(total - done, dataSize - from);
    if (n > 0) std::memcpy(page->GetPageData() + from, bytes + done, n);
    page->SetDirty();
    done += n;
    lastUsed = from + n;
    dataPages.push_back(page->PageNo());
  }
  // The list of data pages, after the last data byte, four bytes an entry
  // and never split across pages.
  std::int32_t listPage = dataPages.back();
  std::size_t at = lastUsed;
  // When the last data page has fewer than four bytes left, the list starts at offset 0 of a new
  // page, and -1 marks that no list page exists yet.
  const std::int32_t listStart = at + 4 > dataSize ? -1 : listPage;
  const auto listOffset = static_cast<std::uint16_t>(listStart == -1 ? 0 : at);
  std::int32_t firstListPage = listStart;
  for (const std::int32_t entry : dataPages) {
    if (at + 4 > dataSize) {
      TKDXPagePin next = NewBlobPage(sessionID);
      // A full page is linked to the next one only if it holds entries. When the list could not
      // start on the last data page, that page is not part of the list and gets no link.
      if (listPage != dataPages.back() || firstListPage != -1) {
        TKDXPagePin previous = pm.GetPage(sessionID, listPage, ptTableBlob, true);
        previous->SetNextPageNo(next->PageNo());
        previous->SetDirty();
      }
      if (firstListPage == -1) firstListPage = next->PageNo();
      listPage = next->PageNo();
      at = 0;
    }
    TKDXPagePin page = pm.GetPage(sessionID, listPage, ptTableBlob, true);
    StoreI32(page->GetPageData() + at, entry);
    page->SetDirty();
    at += 4;
  }
  // The header and link are written last, after every page they point to is in place.
  TKDXPagePin first = pm.GetPage(sessionID, dataPages.front(), ptTableBlob, true);
  TKDXDiskBLOBHeader h;
  h.BlobID = kLargeBlobItem;
  h.NumBlocks = static_cast<std::int32_t>(value.NumBlocks);
  h.CompressedSize = static_cast<std::int64_t>(total);
  h.UncompressedSize = value.UncompressedSize;
  std::uint8_t* data = first->GetPageData();
  h.EncodeTo(data);
  StoreI32(data + kLinkOffset, firstListPage);
  StoreU16(data + kLinkOffset + 4, listOffset);
  StoreI32(data + kLinkOffset + 6, static_cast<std::int32_t>(dataPages.size()));
  first->SetDirty();
  return {dataPages.front(), kLargeBlobItem};
}

// Parses a stored large value with every page read through GetBlobPage, so a list naming a page of
// another table or another type raises damage.
void TKDXDiskBlobManager::LargePages(std::int32_t sessionID, std::int32_t firstPage, TKDXDiskBLOBHeader& header,
                                     std::vector<std::int32_t>& dataPages, std::vector<std::int32_t>& listPages) {
  TKDXDiskPageManager& pm = FTable.DiskPM();
  KDXLargeBlobPages(
      FTable.FTableName, pm.PageDataSize(), pm.KnownPageCount(), firstPage,
      [&](std::int32_t pageNo) { return GetBlobPage(sessionID, pageNo); }, header, dataPages, listPages);
}

// Finds the item by BlobID rather than by position, since DeleteBlob shifts later entries. Returns
// false when the page has no such item.
bool TKDXDiskBlobManager::ReadSmall(std::int32_t sessionID, const TKDXPageItemID& address, TKDXDiskBLOBCache& value) {
  TKDXPagePin page = GetBlobPage(sessionID, address.PageNo);
  for (const SmallEntry& e : KDXSmallBlobEntries(FTable.FTableName, *page)) {
    if (e.Header.BlobID != address.PageItemNo) continue;
    const std::uint8_t* from = page->GetPageData() + e.Offset + TKDXDiskBLOBHeader::kSize;
    value.BlobData.assign(from, from + e.Header.CompressedSize);
    value.NumBlocks = e.Header.NumBlocks;
    value.UncompressedSize = e.Header.UncompressedSize;
    value.Modified = false;
    return true;
  }
  return false;
}

void TKDXDiskBlobManager::ReadBlob(std::int32_t sessionID, const TKDXPageItemID& address, TKDXDiskBLOBCache& value) {
  if (address.PageItemNo != kLargeBlobItem) {
    if (!ReadSmall(sessionID, address, value)) KDXRaise(kdxErrCannotFindBlobField);
    return;
  }
  TKDXDiskBLOBHeader header;
  std::vector<std::int32_t> dataPages, listPages;
  LargePages(sessionID, address.PageNo, header, dataPages, listPages);
  // The size comes from a header already checked against the file, and the page count against that
  // size, so the listed pages are enough to fill it. The last page is read only as far as the
  // value goes.
  value.BlobData.resize(static_cast<std::size_t>(header.CompressedSize));
  std::size_t done = 0;
  for (std::size_t i = 0; i < dataPages.size(); ++i) {
    TKDXPagePin page = GetBlobPage(sessionID, dataPages[i]);
    const std::size_t from = i == 0 ? kLargeDataOffset : 0;
    const std::size_t n = std::min(value.BlobData.size() - done, page->GetPageDataSize() - from);
    if (n > 0) std::memcpy(value.BlobData.data() + done, page->GetPageData() + from, n);
    done += n;
  }
  value.NumBlocks = header.NumBlocks;
  value.UncompressedSize = header.UncompressedSize;
  value.Modified = false;
}

void TKDXDiskBlobManager::DeleteBlob(std::int32_t sessionID, const TKDXPageItemID& address) {
  TKDXDiskPageManager& pm = FTable.DiskPM();
  if (address.PageItemNo == kLargeBlobItem) {
    TKDXDiskBLOBHeader header;
    std::vector<std::int32_t> dataPages, listPages;
    LargePages(sessionID, address.PageNo, header, dataPages, listPages);
    // The list may start on the last data page, so a list page that is also a data page is removed
    // only once.
    for (const std::int32_t p : listPages)
      if (std::find(dataPages.begin(), dataPages.end(), p) == dataPages.end()) dataPages.push_back(p);
    // WriteLarge never enters large values in FBlobPageIndex, so here only their pages are
    // removed.
    for (const std::int32_t p : dataPages) pm.RemovePage(sessionID, p);
    return;
  }
  // The braces end the page pin before the index is updated and the page is removed.
  std::int32_t freed = 0;
  std::uint16_t left = 0;
  {
    TKDXPagePin page = GetBlobPage(sessionID, address.PageNo);
    const std::vector<SmallEntry> entries = KDXSmallBlobEntries(FTable.FTableName, *page);
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const SmallEntry& e) { return e.Header.BlobID == address.PageItemNo; });
    if (it == entries.end()) KDXRaise(kdxErrCannotFindBlobField);
    const std::size_t size = TKDXDiskBLOBHeader::kSize + static_cast<std::size_t>(it->Header.CompressedSize);
    std::size_t end = kSmallCountSize;
    for (const SmallEntry& e : entries)
      end = e.Offset + TKDXDiskBLOBHeader::kSize + static_cast<std::size_t>(e.Header.CompressedSize);
    std::uint8_t* data = page->GetPageData();
    // Later entries slide down over the removed one, so the page stays one contiguous run after
    // the count. Their BlobIDs, and so their addresses, stay the same; only their offsets change.
    std::memmove(data + it->Offset, data + it->Offset + size, end - it->Offset - size);
    left = static_cast<std::uint16_t>(entries.size() - 1);
    StoreU16(data, left);
    page->SetDirty();
    freed = static_cast<std::int32_t>(size);
  }
  FBlobPageIndex.DeleteBlob(sessionID, freed, address.PageNo);
  // A page left with no entries goes back to the page manager after the index has been told of the
  // freed bytes.
  if (left == 0) pm.RemovePage(sessionID, address.PageNo);
}

// ======================= BLOB fields of record buffers =======================
// [0,4) stored page, [4,6) stored item, [6,10) handle of a value in edit.

TKDXPageItemID TKDXDiskTableData::AddressOf(const std::uint8_t* record, std::int32_t fieldNo) const {
  // A set null flag and a page number of 0 or below both read as no stored value and come back as
  // {-1, 0}; callers test PageNo > 0.
  if (CheckNullFlag(static_cast<std::uint32_t>(fieldNo), record)) return {-1, 0};
  const std::uint8_t* p = record + FFieldManager->FFieldDefs.GetFieldDef(fieldNo)->FMemoryOffset;
  const TKDXPageItemID id{LoadI32(p), LoadU16(p + 4)};
  return id.PageNo > 0 ? id : TKDXPageItemID{-1, 0};
}

void TKDXDiskTableData::SetAddress(std::uint8_t* record, std::int32_t fieldNo, const TKDXPageItemID& address) const {
  std::uint8_t* p = record + FFieldManager->FFieldDefs.GetFieldDef(fieldNo)->FMemoryOffset;
  StoreI32(p, address.PageNo);
  StoreU16(p + 4, address.PageItemNo);
}

std::uint32_t TKDXDiskTableData::HandleOf(const std::uint8_t* record, std::int32_t fieldNo) const {
  return LoadU32(record + FFieldManager->FFieldDefs.GetFieldDef(fieldNo)->FMemoryOffset + 6);
}

void TKDXDiskTableData::SetHandle(std::uint8_t* record, std::int32_t fieldNo, std::uint32_t handle) const {
  StoreU32(record + FFieldManager->FFieldDefs.GetFieldDef(fieldNo)->FMemoryOffset + 6, handle);
}

TKDXDiskBLOBCache* TKDXDiskTableData::CacheOf(const std::uint8_t* record, std::int32_t fieldNo) {
  const std::uint32_t handle = HandleOf(record, fieldNo);
  // Handle 0 means no edit copy. A handle whose copy was erased, as AfterRecordChange does, also
  // yields nullptr.
  if (handle == 0) return nullptr;
  const auto it = FBlobCaches.find(handle);
  return it == FBlobCaches.end() ? nullptr : &it->second;
}

std::uint32_t TKDXDiskTableData::NewCache(TKDXDiskBLOBCache cache) {
  // 0 is reserved for no copy, so the counter skips it, including after it wraps.
  if (FNextBlobHandle == 0) FNextBlobHandle = 1;
  const std::uint32_t handle = FNextBlobHandle++;
  FBlobCaches[handle] = std::move(cache);
  return handle;
}

void TKDXDiskTableData::ReleaseCache(std::uint8_t* record, std::int32_t fieldNo) {
  FBlobCaches.erase(HandleOf(record, fieldNo));
  SetHandle(record, fieldNo, 0);
}

std::unique_ptr<TKDXTableBLOBStream> TKDXDiskTableData::InternalCreateBlobStream(std::int32_t sessionID,
                                                                                 const std::uint8_t* record,
                                                                                 bool toInsert,
                                                                                 TKDXBLOBOpenMode openMode,
                                                                                 std::int32_t fieldNo) {
  std::lock_guard lock(FDatabaseData.FCSect);
  CheckUsable();
  TKDXBLOBDescriptor descriptor =
      FieldBLOBDescriptor(BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo), kdxErrDiskBLOBBlockSizeZero);
  // Inserts, writes and calls without a record get an empty stream, and nothing stored is read for
  // them.
  if (toInsert || openMode == bomWrite || !record)
    return std::make_unique<TKDXTableBLOBStream>(descriptor, FDisableTempFiles, FDatabaseData.FileEnv(), nullptr, 0);
  TKDXDiskBLOBCache stored;
  // An edit copy takes precedence over the stored value; when the field has neither, the stream
  // starts empty.
  const TKDXDiskBLOBCache* value = CacheOf(record, fieldNo);
  if (!value) {
    const TKDXPageItemID address = AddressOf(record, fieldNo);
    if (address.PageNo <= 0) return std::make_unique<TKDXTableBLOBStream>(descriptor, FDisableTempFiles, FDatabaseData.FileEnv(), nullptr, 0);
    // stored stays in scope until the return, so the stream is built while its bytes are still
    // there.
    FBlobManager->ReadBlob(sessionID, address, stored);
    value = &stored;
  }
  descriptor.NumBlocks = value->NumBlocks;
  descriptor.UncompressedSize = value->UncompressedSize;
  return std::make_unique<TKDXTableBLOBStream>(descriptor, FDisableTempFiles, FDatabaseData.FileEnv(), value->BlobData.data(),
                                               static_cast<std::int64_t>(value->BlobData.size()));
}

void TKDXDiskTableData::WriteBLOBFieldToRecordBuffer(std::uint8_t* record, std::int32_t fieldNo,
                                                     TKDXTableBLOBStream& stream) {
  std::lock_guard lock(FDatabaseData.FCSect);
  BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo);
  // An unchanged stream leaves the field's edit copy and stored address as they are.
  if (!stream.Modified()) return;
  TKDXDiskBLOBCache cache;
  cache.Modified = true;
  cache.NumBlocks = stream.BLOBDescriptor().NumBlocks;
  cache.UncompressedSize = stream.GetSize();
  if (cache.UncompressedSize > 0) {
    cache.BlobData.resize(static_cast<std::size_t>(stream.StoredSize()));
    stream.ReadStored(cache.BlobData.data());
  }
  ReleaseCache(record, fieldNo);
  // Clearing the address detaches the field from its stored value. StoreRecordBLOBs then sees it
  // differ from the old record's address and deletes that value.
  SetAddress(record, fieldNo, {-1, 0});
  // An empty value keeps no copy and leaves the field null.
  const bool empty = cache.UncompressedSize == 0;
  if (!empty) SetHandle(record, fieldNo, NewCache(std::move(cache)));
  SetNullFlag(empty, static_cast<std::uint32_t>(fieldNo), record);
}

void TKDXDiskTableData::ClearBLOBFieldInRecordBuffer(std::uint8_t* record, std::int32_t fieldNo) {
  std::lock_guard lock(FDatabaseData.FCSect);
  BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo);
  ReleaseCache(record, fieldNo);
  SetAddress(record, fieldNo, {-1, 0});
  SetNullFlag(true, static_cast<std::uint32_t>(fieldNo), record);
}

void TKDXDiskTableData::ClearBlobsCacheInRecordBuffer(std::uint8_t* record) {
  std::lock_guard lock(FDatabaseData.FCSect);
  // Drops every edit copy in the buffer. WriteBLOBFieldToRecordBuffer and SetDirectBlobData clear
  // the address when they make a copy, so edited fields end up null here, while untouched fields
  // keep their stored address.
  for (const std::int32_t fieldNo : BLOBFieldNumbers()) {
    const bool pending = CacheOf(record, fieldNo) != nullptr;
    ReleaseCache(record, fieldNo);
    // A value only in edit is gone with its cache.
    if (pending && AddressOf(record, fieldNo).PageNo <= 0)
      SetNullFlag(true, static_cast<std::uint32_t>(fieldNo), record);
  }
}

bool TKDXDiskTableData::GetDirectBlobData(std::int32_t sessionID, const std::uint8_t* record, std::int32_t fieldNo,
                                          TKDXBLOBDescriptor& descriptor, std::vector<std::uint8_t>& data) {
  std::lock_guard lock(FDatabaseData.FCSect);
  CheckUsable();
  descriptor = FieldBLOBDescriptor(BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo), kdxErrDiskBLOBBlockSizeZero);
  data.clear();
  TKDXDiskBLOBCache stored;
  const TKDXDiskBLOBCache* value = CacheOf(record, fieldNo);
  if (!value) {
    const TKDXPageItemID address = AddressOf(record, fieldNo);
    // A return of false, with data empty, means the field holds no value; descriptor then carries
    // only what the field definition gives.
    if (address.PageNo <= 0) return false;
    FBlobManager->ReadBlob(sessionID, address, stored);
    value = &stored;
  }
  descriptor.NumBlocks = value->NumBlocks;
  descriptor.UncompressedSize = value->UncompressedSize;
  // data receives the bytes as stored, with the sizes needed to decode them in descriptor.
  data = value->BlobData;
  return true;
}

void TKDXDiskTableData::SetDirectBlobData(std::uint8_t* record, std::int32_t fieldNo,
                                          const TKDXBLOBDescriptor& descriptor, const std::vector<std::uint8_t>& data) {
  std::lock_guard lock(FDatabaseData.FCSect);
  BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo);
  ReleaseCache(record, fieldNo);
  SetAddress(record, fieldNo, {-1, 0});
  // The field is reset to null first, so empty data leaves it null, and a failed check below also
  // leaves it null rather than holding the old value.
  SetNullFlag(true, static_cast<std::uint32_t>(fieldNo), record);
  if (data.empty()) return;
  // Unlike WriteBlob, a zero UncompressedSize is refused here for non-empty data.
  if (descriptor.NumBlocks < 0 || descriptor.NumBlocks > INT32_MAX || descriptor.UncompressedSize <= 0)
    KDXRaise(kdxErrBLOBValueDamaged, {descriptor.NumBlocks, descriptor.UncompressedSize});
  TKDXDiskBLOBCache cache;
  cache.Modified = true;
  cache.NumBlocks = descriptor.NumBlocks;
  cache.UncompressedSize = descriptor.UncompressedSize;
  cache.BlobData = data;
  SetHandle(record, fieldNo, NewCache(std::move(cache)));
  SetNullFlag(false, static_cast<std::uint32_t>(fieldNo), record);
}

// For each BLOB field, decides the new record's stored address. A modified edit copy is written as
// a new value, an address equal to the old record's is kept, and an address taken from elsewhere
// is copied into a new value. The old value is deleted whenever the address changes. Example: if
// the old record holds (7,0) and the new buffer holds (5,2) from another record, then (5,2) is
// read and rewritten, say to (9,0), and (7,0) is deleted.
void TKDXDiskTableData::StoreRecordBLOBs(std::int32_t sessionID, const std::uint8_t* oldRecord,
                                         std::uint8_t* newRecord) {
  for (const std::int32_t fieldNo : BLOBFieldNumbers()) {
    // With no old record, as on insert, there is nothing to delete.
    const TKDXPageItemID before = oldRecord ? AddressOf(oldRecord, fieldNo) : TKDXPageItemID{-1, 0};
    TKDXPageItemID after{-1, 0};
    if (const TKDXDiskBLOBCache* cache = CacheOf(newRecord, fieldNo); cache && cache->Modified) {
      after = FBlobManager->WriteBlob(sessionID, *cache);
    } else if (const TKDXPageItemID held = AddressOf(newRecord, fieldNo); held.PageNo > 0) {
      if (held == before) {
        after = held;
      } else {
        // A value stored for another record is copied: two records never
        // share one, or deleting either would take it from both.
        TKDXDiskBLOBCache copy;
        FBlobManager->ReadBlob(sessionID, held, copy);
        after = FBlobManager->WriteBlob(sessionID, copy);
      }
    }
    // Deleting only after the write means a write that raises leaves the old value in place.
    if (before.PageNo > 0 && !(before == after)) FBlobManager->DeleteBlob(sessionID, before);
    SetAddress(newRecord, fieldNo, after);
    // The null flag follows the outcome, so a field left with no stored value ends up null.
    SetNullFlag(after.PageNo <= 0, static_cast<std::uint32_t>(fieldNo), newRecord);
  }
}

// Removes only stored values; fields without an address are skipped.
void TKDXDiskTableData::DeleteRecordBLOBs(std::int32_t sessionID, const std::uint8_t* oldRecord) {
  for (const std::int32_t fieldNo : BLOBFieldNumbers())
    if (const TKDXPageItemID address = AddressOf(oldRecord, fieldNo); address.PageNo > 0)
      FBlobManager->DeleteBlob(sessionID, address);
}

void TKDXDiskTableData::AfterRecordChange(const std::uint8_t*, const std::uint8_t* newRecord, bool) {
  // The values are stored: their edit copies go. The handle left in the
  // caller's buffer finds nothing from now on.
  if (!newRecord) return;
  for (const std::int32_t fieldNo : BLOBFieldNumbers()) FBlobCaches.erase(HandleOf(newRecord, fieldNo));
}

}  // namespace kdx
