/*
 * Checks one table of a database file and reports what it finds through the check context.
 * TTableChecker::Run reads the table's metadata and change counter, then walks the BLOB page
 * index, the record page index and each stored index, claiming every page it reaches with the
 * context under a name that says what holds it. In the one pass over the records it gathers the
 * BLOB addresses and index keys each record should have. Later passes compare these with what the
 * BLOB pages and the index trees hold. Damage that hides pages or records calls PagesUnknown on
 * the context or sets FRecordsUnknown, which hold back findings that would then be false; with a
 * TKDXCheckedTables, the verified record order and index keys are handed on within a byte bound.
 */
#include "db/tables/KDXTableCheck.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "db/btree/KDXBTreeBuild.h"
#include "db/btree/KDXPageIndex.h"
#include "db/core/KDXBytes.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/tables/KDXDiskTable.h"
#include "db/tables/KDXRecordOrdinals.h"

namespace kdx {

namespace {

constexpr std::int32_t kSys = TKDXPageManager::SystemSessionID;
// Page states at or above this count as freed in TablePage.
constexpr std::int32_t kFirstInvalidPageState = 2147483646;
// Findings of one kind beyond this many are counted, not listed: one broken
// page can orphan thousands of records.
constexpr std::size_t kMaxListed = 10;

// Packs a record or BLOB address into one number, the page number times 65536 plus the item: page
// 3 item 5 gives 196613. The unused-BLOB report splits it back with / and % 65536.
std::int64_t Key(const TKDXPageItemID& id) { return std::int64_t{id.PageNo} * 65536 + id.PageItemNo; }

std::string IdText(const TKDXPageItemID& id) {
  return "(" + std::to_string(id.PageNo) + ", " + std::to_string(id.PageItemNo) + ")";
}

// A type past KDXLastPageType is shown by its number, so a page with a garbage type still gives
// readable text and is not looked up past the end of the names.
std::string TypeName(std::uint16_t type) {
  return type <= KDXLastPageType ? std::string(KDXPageTypeNames[type]) : "page type " + std::to_string(type);
}

// Counts findings of one kind and lists the first few.
class TLimited {
 public:
  // `waste`: the findings only waste space.
  TLimited(TKDXCheckContext& context, std::string summary, bool waste = false)
      : FContext(context), FSummary(std::move(summary)), FWaste(waste) {}
  TLimited(const TLimited&) = delete;
  TLimited& operator=(const TLimited&) = delete;
  // Example: 13 findings list the first ten, and when this object goes out of scope one more line
  // ends in "3 more like these", set at the page of the first finding.
  ~TLimited() {
    if (FCount > kMaxListed) Tell(FFirstPage, FSummary + ": " + std::to_string(FCount - kMaxListed) + " more like these");
  }
  // The first finding's page is kept whether or not later ones are listed, so the summary points
  // somewhere useful.
  void Report(std::int32_t pageNo, std::string text) {
    if (FCount == 0) FFirstPage = pageNo;
    if (++FCount <= kMaxListed) Tell(pageNo, std::move(text));
  }

 private:
  void Tell(std::int32_t pageNo, std::string text) {
    // Waste findings go to the context's Waste, all others to its Report.
    FWaste ? FContext.Waste(pageNo, std::move(text)) : FContext.Report(pageNo, std::move(text));
  }
  TKDXCheckContext& FContext;
  std::string FSummary;
  bool FWaste;
  std::size_t FCount = 0;
  std::int32_t FFirstPage = -1;
};

// Checks one table; PrepareIndexes also passes it to each key reference as the record source, so
// records are read straight from the record pages.
class TTableChecker : public TKDXRecordSource {
 public:
  // `checked` is null when nothing is to be handed on; KeepChecked and the keeping of index keys
  // then do nothing.
  TTableChecker(const TKDXTableListItem& item, TKDXCheckContext& context, TKDXCheckedTables* checked)
      : FItem(item),
        FContext(context),
        FPM(context.PageManager()),
        FName("table '" + item.TableName + "'"),
        FChecked(checked) {}

  // The order matters: the geometry must exist before any record page is decoded; PrepareIndexes
  // must run before CheckRecordPages, whose record pass fills the keys; CheckBlobPages fills
  // FSmallBlobs before CheckBlobReferences uses it; indexes are judged against the records last.
  void Run() {
    // Metadata that another table's chain reaches first is that table's:
    // read again here, it would set every page of that table against this one.
    const std::string metadataOwner = FContext.OwnerOf(FItem.MetaDataFilePageNo);
    if (metadataOwner != FName + " metadata") {
      Report(FItem.MetaDataFilePageNo, metadataOwner.empty() ? "its metadata page is no page of the file"
                                                             : "its metadata page belongs to " + metadataOwner);
      FContext.PagesUnknown();
      return;
    }
    if (!ReadMetadata()) return;
    ReadCounters();
    try {
      // The layout of records on a page follows from the page's data size and the disk record
      // size; a record too large throws here, and then no record page can be decoded.
      FGeometry = TKDXRecordPageGeometry::For(FPM.PageDataSize(), FMeta.Fields.GetDiskRecordBufferSize());
    } catch (const EKDXException& e) {
      Report(FItem.MetaDataFilePageNo, std::string("record layout does not fit the page: ") + e.what());
      FContext.PagesUnknown();
      return;
    }
    // Every record of the record pass is decoded into this one buffer, in turn.
    FRecord.assign(FMeta.Fields.GetMemoryRecordBufferSize(), 0);
    PrepareIndexes();
    CheckBlobPages();
    CheckRecordPages();
    CheckBlobReferences();
    for (IndexKeys& index : FIndexes) CheckIndex(index);
    KeepChecked();
  }

  // False when the page is not a live record page of this table or the slot is empty. Unlike
  // ReadableTablePage, an exception from reading the page is not caught here.
  bool ReadRecordByID(std::int32_t, const TKDXPageItemID& id, std::uint8_t* buffer) override {
    std::string why;
    TKDXPagePin page = TablePage(id.PageNo, ptTableRecord, why);
    if (!page) return false;
    TKDXSmallRecordPage records(*page, FGeometry);
    if (!records.SlotUsed(id.PageItemNo)) return false;
    DiskRecordToMemoryRecord(FMeta.Fields, records.Slot(id.PageItemNo), buffer);
    return true;
  }
  // The memory record size, the size of the buffer ReadRecordByID fills.
  std::uint32_t RecordBufferSize() const override { return static_cast<std::uint32_t>(FRecord.size()); }

 private:
  void Report(std::int32_t pageNo, const std::string& text) { FContext.Report(pageNo, FName + ": " + text); }

  // The page, pinned, when it is a live page of `type` of this table; else
  // empty, with the reason in `why`.
  TKDXPagePin TablePage(std::int32_t pageNo, std::uint16_t type, std::string& why) {
    const std::string page = "page " + std::to_string(pageNo);
    // The number is checked before any fetch, so an out-of-range or free-space page number is
    // never read.
    if (pageNo <= 0 || pageNo >= FPM.KnownPageCount() || FPM.FreeSpaceManager().IsPagePfsOrEam(pageNo)) {
      why = page + ", which is no page of the file";
      return {};
    }
    // Fetched as any type, so the header can be compared with the expected type below instead of
    // the fetch refusing it.
    TKDXPagePin pin = FPM.GetPage(kSys, pageNo, ptAnyPage, false);
    const TKDXDiskPageHeader h = pin->GetPageHeader();
    if (h.PageType != type)
      why = page + ", a " + TypeName(h.PageType) + ", not a " + TypeName(type);
    else if (h.ObjectID != FItem.TableID)
      why = page + ", which belongs to object " + std::to_string(h.ObjectID) + ", not to this table (" +
            std::to_string(FItem.TableID) + ")";
    else if (h.State >= kFirstInvalidPageState)
      why = page + ", which was freed";
    else
      return pin;
    return {};
  }

  // TablePage, with a page that cannot be read (a failed checksum) as one
  // more reason why not.
  TKDXPagePin ReadableTablePage(std::int32_t pageNo, std::uint16_t type, std::string& why) {
    try {
      return TablePage(pageNo, type, why);
    } catch (const EKDXException& e) {
      why = "page " + std::to_string(pageNo) + ", which cannot be read: " + e.what();
    }
    return {};
  }

  // Reads the whole internal file starting at `start` into memory; each caller turns an
  // EKDXException from it into a finding.
  std::vector<std::uint8_t> ReadWhole(std::int32_t start, std::uint16_t type) {
    TKDXInternalDBTransactedAccessFile file(FPM, type);
    file.OpenFile(start);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.GetSize(kSys)));
    file.ReadFile(kSys, bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    return bytes;
  }

  bool ReadMetadata() {
    try {
      FMeta.Decode(FItem.TableName, ReadWhole(FItem.MetaDataFilePageNo, ptTableMetaDataFile));
      return true;
    } catch (const EKDXException& e) {
      Report(FItem.MetaDataFilePageNo, std::string("metadata cannot be read: ") + e.what());
    }
    // Without its definitions none of the table's pages can be found.
    FContext.PagesUnknown();
    return false;
  }

  void ReadCounters() {
    try {
      const std::vector<std::uint8_t> block = ReadWhole(FItem.MostUpdatedFilePageNo, ptTableMostUpdatedFile);
      const std::int32_t fields = FMeta.Fields.GetCount();
      // [0,4) n  [4, 4+8n) autoincrement values  then TableState, record count
      if (block.size() != 4 + static_cast<std::size_t>(fields) * 8 + 8) {
        Report(FItem.MostUpdatedFilePageNo, "change counter block of " + std::to_string(block.size()) +
                                                " bytes does not fit the table's " + std::to_string(fields) +
                                                " fields");
        return;
      }
      const ByteReader r = KDXReader(block, "most-updated block");
      // The record count is the last four bytes, after the four of TableState: with 3 fields,
      // offset 32 of 36.
      const std::int32_t count = r.I32At(8 + static_cast<std::size_t>(fields) * 8);
      if (r.I32At(0) != fields || count < 0) {
        Report(FItem.MostUpdatedFilePageNo, "change counter block does not hold together");
        return;
      }
      // On any failure FStoredCount stays -1, which turns off the count comparison in
      // CheckRecordPages and the reservation in PrepareIndexes.
      FStoredCount = count;
    } catch (const EKDXException& e) {
      Report(FItem.MostUpdatedFilePageNo, std::string("change counter cannot be read: ") + e.what());
    }
  }

  bool RootIsPage(std::int32_t root, const std::string& what) {
    // A root must be a page of the file and not a free-space page; otherwise the tree is not
    // opened at all.
    if (root > 0 && root < FPM.KnownPageCount() && !FPM.FreeSpaceManager().IsPagePfsOrEam(root)) return true;
    Report(FItem.MetaDataFilePageNo, what + " root " + std::to_string(root) + " is no page of the file");
    FContext.PagesUnknown();
    return false;
  }

  // Structure first (a tree that does not hold together cannot be walked
  // safely), then its pages claimed. False when the tree is damaged.
  bool CheckTree(std::int32_t root, const std::string& what, const std::function<std::int64_t()>& integrity,
                 const std::function<std::vector<std::int32_t>()>& pages) {
    // Only whether integrity() throws counts; its return value is not used. Pages are claimed even
    // for a damaged tree when they can still be listed, so they are not later taken for lost
    // pages.
    bool sound = true;
    try {
      integrity();
    } catch (const EKDXException& e) {
      Report(root, what + ": " + e.what());
      sound = false;
    }
    try {
      for (const std::int32_t p : pages()) FContext.Claim(p, FName + " " + what);
    } catch (const EKDXException&) {
      // Reported above: a tree whose pages cannot be listed failed its check.
      FContext.PagesUnknown();
    }
    return sound;
  }

  void CheckBlobPages() {
    bool blobs = false;
    for (std::int32_t f = 0; f < FMeta.Fields.GetCount(); ++f)
      blobs = blobs || IsBLOBFieldType(FMeta.Fields.GetFieldDef(f)->FBaseFieldType);
    // Only a table with a BLOB field has a BLOB page index to check.
    if (!blobs) return;
    if (!RootIsPage(FMeta.BlobPageIndexRoot, "BLOB page index")) return;
    TKDXBTreeBlobPageIndex index(FPM, FPM.PageDataSize());
    index.OpenIndex(FMeta.BlobPageIndexRoot);
    if (!CheckTree(
            FMeta.BlobPageIndexRoot, "BLOB page index", [&] { return index.CheckIntegrity(kSys); },
            [&] { return index.Pages(kSys); })) {
      // A damaged index is not walked; FBlobIndexRead stays false, so pages found later through
      // records are not reported as missing from the index.
      FContext.PagesUnknown();
      return;
    }
    FBlobIndexRead = true;
    TKDXKeyPath path;
    for (bool ok = index.GetFirstPosition(kSys, path); ok; ok = index.GetNextPosition(kSys, path)) {
      const std::int32_t pageNo = index.GetPageNo(kSys, path);
      const std::int32_t listed = index.GetPageValue(kSys, path);
      // Recorded before the claim: a page listed here but already claimed elsewhere is still not
      // read again by CheckBlobReferences.
      FBlobPages.insert(pageNo);
      // A page someone else already holds is not read as this table's BLOB page.
      if (!FContext.Claim(pageNo, FName + " BLOB page")) continue;
      std::string why;
      TKDXPagePin page = ReadableTablePage(pageNo, ptTableBlob, why);
      if (!page) {
        Report(pageNo, "the BLOB page index lists " + why);
        continue;
      }
      try {
        std::int64_t used = 0;
        for (const TKDXSmallBlobEntry& e : KDXSmallBlobEntries(FItem.TableName, *page)) {
          // Each value costs its header plus its compressed bytes: values of 100 and 40 compressed
          // bytes make 2 × kSize + 140, set against the figure the index lists.
          used += static_cast<std::int64_t>(TKDXDiskBLOBHeader::kSize) + e.Header.CompressedSize;
          // The value keeps use count 0; a second entry with the same number is only reported.
          if (!FSmallBlobs.emplace(Key({pageNo, e.Header.BlobID}), 0).second)
            Report(pageNo, "BLOB page holds two values numbered " + std::to_string(e.Header.BlobID));
        }
        if (used != listed)
          Report(pageNo, "BLOB page holds " + std::to_string(used) + " bytes of values, its index lists " +
                             std::to_string(listed));
      } catch (const EKDXException& e) {
        Report(pageNo, e.what());
      }
    }
  }

  void CheckRecordPages() {
    if (!RootIsPage(FMeta.RecordPageIndexRoot, "record page index")) return;
    TKDXBTreeRecordPageIndex index(FPM, FGeometry.MaxRecordsOnPage);
    index.OpenIndex(FMeta.RecordPageIndexRoot);
    if (!CheckTree(
            FMeta.RecordPageIndexRoot, "record page index", [&] { return index.CheckIntegrity(kSys); },
            [&] { return index.Pages(kSys); })) {
      FContext.PagesUnknown();
      // With the index damaged no record is known, so no entry may be called dangling and no
      // record missing.
      FRecordsUnknown = true;
      return;
    }
    std::int64_t total = 0;
    TKDXKeyPath path;
    for (bool ok = index.GetFirstPosition(kSys, path); ok; ok = index.GetNextPosition(kSys, path)) {
      const std::int32_t pageNo = index.GetPageNo(kSys, path);
      const std::int32_t listed = index.GetPageValue(kSys, path);
      // The total counts every listed page, read or not, since it sets the index's own count
      // against the change counter.
      total += listed;
      if (!FContext.Claim(pageNo, FName + " record page")) {
        // A record page claimed by something else may still hold records indexes name.
        FRecordsUnknown = true;
        continue;
      }
      std::string why;
      TKDXPagePin page = ReadableTablePage(pageNo, ptTableRecord, why);
      if (!page) {
        Report(pageNo, "the record page index lists " + why);
        FRecordsUnknown = true;
        continue;
      }
      TKDXSmallRecordPage records(*page, FGeometry);
      // BeginPage and EndPage bracket the ids pushed for this page, so FRecords knows where each
      // page's records lie.
      const std::size_t first = FRecords.BeginPage();
      if (records.GetRecordCount() != listed)
        Report(pageNo, "record page holds " + std::to_string(records.GetRecordCount()) +
                           " records, the record page index lists " + std::to_string(listed));
      // NextUsed(-1) gives the first used slot; -1 ends the walk.
      for (std::int32_t slot = records.NextUsed(-1); slot >= 0; slot = records.NextUsed(slot)) {
        const TKDXPageItemID id{pageNo, static_cast<std::uint16_t>(slot)};
        FRecords.Ids.push_back(id);
        DiskRecordToMemoryRecord(FMeta.Fields, records.Slot(slot), FRecord.data());
        CollectBlobs(id);
        CollectKeys();
      }
      FRecords.EndPage(pageNo, first);
    }
    // Compared only when the change counter was read and held together.
    if (FStoredCount >= 0 && total != FStoredCount)
      Report(FMeta.RecordPageIndexRoot, "the record page index counts " + std::to_string(total) +
                                            " records, the change counter " + std::to_string(FStoredCount));
  }

  // The BLOB values the record in FRecord names.
  void CollectBlobs(const TKDXPageItemID& id) {
    for (std::int32_t f = 0; f < FMeta.Fields.GetCount(); ++f) {
      const TKDXFieldDef& def = *FMeta.Fields.GetFieldDef(f);
      if (!IsBLOBFieldType(def.FBaseFieldType) || CheckNullFlag(static_cast<std::uint32_t>(f), FRecord.data()))
        continue;
      const std::uint8_t* p = FRecord.data() + def.FMemoryOffset;
      // The field holds the address as a 4-byte page number followed by a 2-byte item number.
      const TKDXPageItemID address{LoadI32(p), LoadU16(p + 4)};
      // A page number of zero or less names no stored value, so there is nothing to find.
      if (address.PageNo <= 0) continue;
      FBlobRefs.push_back({id, f, address});
    }
  }

  void CheckBlobReferences() {
    TLimited missing(FContext, FName + ": BLOB values that are not there");
    for (const BlobRef& ref : FBlobRefs) {
      const std::string what =
          "record " + IdText(ref.Record) + " field '" + FMeta.Fields.GetFieldDef(ref.Field)->FName + "'";
      // An item number other than kLargeBlobItem names a small value on a shared BLOB page; the
      // rest are large values spread over their own pages.
      if (ref.Address.PageItemNo != TKDXDiskBlobManager::kLargeBlobItem) {
        auto it = FSmallBlobs.find(Key(ref.Address));
        if (it == FSmallBlobs.end() && !FBlobPages.count(ref.Address.PageNo)) {
          // A page the BLOB page index does not list (or could not be
          // read): the value is looked for on the page itself.
          FBlobPages.insert(ref.Address.PageNo);
          std::string why;
          TKDXPagePin page = ReadableTablePage(ref.Address.PageNo, ptTableBlob, why);
          if (!page) {
            missing.Report(ref.Address.PageNo, FName + ": " + what + " names BLOB " + IdText(ref.Address) + " on " + why);
            continue;
          }
          try {
            for (const TKDXSmallBlobEntry& e : KDXSmallBlobEntries(FItem.TableName, *page))
              FSmallBlobs.emplace(Key({ref.Address.PageNo, e.Header.BlobID}), 0);
          } catch (const EKDXException& e) {
            Report(ref.Address.PageNo, e.what());
          }
          FContext.Claim(ref.Address.PageNo, FName + " BLOB page");
          // Absence from the index is a finding only when the index was read as sound.
          if (FBlobIndexRead)
            Report(ref.Address.PageNo, "BLOB page " + std::to_string(ref.Address.PageNo) +
                                           " holds values of records but is not in the BLOB page index");
          it = FSmallBlobs.find(Key(ref.Address));
        }
        if (it == FSmallBlobs.end()) {
          missing.Report(ref.Address.PageNo, FName + ": " + what + " names BLOB " + IdText(ref.Address) +
                                                 ", which its page does not hold");
        } else if (++it->second == 2) {
          Report(ref.Address.PageNo, what + " names BLOB " + IdText(ref.Address) + ", which another record names too");
        }
        continue;
      }
      TKDXDiskBLOBHeader header;
      std::vector<std::int32_t> dataPages, listPages;
      try {
        // Follows a large value from its first page; the callback turns any page that is not a
        // live BLOB page of this table into a table-corrupt exception, caught below.
        KDXLargeBlobPages(
            FItem.TableName, FPM.PageDataSize(), FPM.KnownPageCount(), ref.Address.PageNo,
            [&](std::int32_t pageNo) {
              std::string why;
              TKDXPagePin page = TablePage(pageNo, ptTableBlob, why);
              if (!page) KDXTableCorrupt(FItem.TableName, "the value reaches " + why);
              return page;
            },
            header, dataPages, listPages);
      } catch (const EKDXException& e) {
        missing.Report(ref.Address.PageNo, FName + ": " + what + ": " + e.what());
        // Its pages are not reached: they would be called lost.
        FContext.PagesUnknown();
        continue;
      }
      // List pages not already among the data pages are added, so each page of the value is
      // claimed once.
      for (const std::int32_t p : listPages)
        if (std::find(dataPages.begin(), dataPages.end(), p) == dataPages.end()) dataPages.push_back(p);
      for (const std::int32_t p : dataPages) FContext.Claim(p, FName + " BLOB of record " + IdText(ref.Record));
    }
    // A record that could not be read may name any of them.
    if (FRecordsUnknown) return;
    TLimited unused(FContext, FName + ": BLOB values no record names", true);
    // Reported as waste: a value no record names costs space but loses no data.
    for (const auto& [key, uses] : FSmallBlobs)
      if (uses == 0)
        unused.Report(static_cast<std::int32_t>(key / 65536),
                      FName + ": BLOB " + std::to_string(key % 65536) + " of page " + std::to_string(key / 65536) +
                          " belongs to no record");
  }

  // Each stored index with its key reference, and the key of every record
  // in the order of FRecords.Ids: made in the one pass over the records, the
  // keys spare the walk of the index a record read per entry.
  struct IndexKeys {
    // Points into FMeta.Indexes, which lives as long as the checker.
    const TKDXIndexDef* Def;
    TKDXRecordKeyRef KeyRef;
    // Non-empty when Assign failed: no keys are collected, and CheckIndex reports it.
    std::string AssignError;
    // FShortKeySize bytes per record, the key of record ordinal n at n × FShortKeySize.
    std::vector<std::uint8_t> Keys;
  };

  void PrepareIndexes() {
    FIndexes.reserve(static_cast<std::size_t>(FMeta.Indexes.GetCount()));
    for (std::int32_t i = 0; i < FMeta.Indexes.GetCount(); ++i) {
      const TKDXIndexDef& def = *FMeta.Indexes.GetIndexDef(i);
      // Temporary indexes are not checked.
      if (def.FTemporary) continue;
      IndexKeys& index = FIndexes.emplace_back();
      index.Def = &def;
      try {
        // `this` is the record source the key reference reads records through.
        index.KeyRef.Assign(def, FMeta.Fields, this);
      } catch (const EKDXException& e) {
        index.AssignError = e.what();
      }
    }
    // Room for as many records as the counter says, as far as the file can
    // hold them: the buffers then grow without copying what they hold.
    if (FStoredCount <= 0) return;
    // Example: a counter of 1,000,000 records in a file of 100 pages holding 50 records each
    // reserves room for 5,000.
    const auto records = static_cast<std::size_t>(
        std::min<std::int64_t>(FStoredCount, std::int64_t{FPM.KnownPageCount()} * FGeometry.MaxRecordsOnPage));
    FRecords.Ids.reserve(records);
    for (IndexKeys& index : FIndexes)
      if (index.AssignError.empty()) index.Keys.reserve(records * index.KeyRef.FShortKeySize);
  }

  // The keys of the record in FRecord.
  void CollectKeys() {
    for (IndexKeys& index : FIndexes) {
      // An index whose key reference failed gathers nothing, so its Keys stay empty.
      if (!index.AssignError.empty()) continue;
      const std::size_t at = index.Keys.size();
      index.Keys.resize(at + index.KeyRef.FShortKeySize);
      // Appended in record order, so the position of a key matches the ordinal of its record in
      // FRecords.Ids.
      index.KeyRef.MakeShortKeyFromRecordBuffer(FRecord.data(), index.Keys.data() + at);
    }
  }

  void CheckIndex(IndexKeys& index) {
    const TKDXIndexDef& def = *index.Def;
    const std::string what = "index '" + def.FName + "'";
    if (!RootIsPage(def.FRootPageNo, what)) return;
    if (!index.AssignError.empty()) {
      Report(def.FRootPageNo, what + ": " + index.AssignError);
      FContext.PagesUnknown();
      return;
    }
    // Opened only after the root and the key reference are known good.
    TKDXBTree tree(FPM, index.KeyRef, def.FRootPageNo);
    // The entries are met as the tree's check reads its leaves, and judged
    // only once the whole tree proved sound.
    std::vector<TEntryMet> met;
    met.reserve(FRecords.Ids.size());
    std::vector<std::uint8_t> entryKeys;
    entryKeys.reserve(index.Keys.size());
    std::vector<std::int32_t> pages;
    bool walked = false;
    const TKDXIntegrityWalk walk{
        [&](const std::uint8_t* key, const std::uint8_t* ref, std::int32_t leaf) {
          const TKDXPageItemID id = DecodeRecordID(ref);
          const std::optional<std::size_t> record = FRecords.OrdinalOf(id);
          // Every entry starts as OtherKey; Judge sets the real match once the tree has proved
          // sound.
          met.push_back({id, leaf, record ? static_cast<std::uint32_t>(*record) : kNoRecord, TMatch::OtherKey});
          entryKeys.insert(entryKeys.end(), key, key + index.KeyRef.FShortKeySize);
        },
        &pages};
    if (!CheckTree(
            def.FRootPageNo, what,
            [&] {
              const std::int64_t count = tree.CheckIntegrity(kSys, walk);
              walked = true;
              return count;
            },
            [&] { return walked ? pages : tree.CollectPages(kSys); }))
      return;
    // Entries are judged only when the whole tree is sound, since a damaged tree's entries prove
    // nothing.
    Judge(index, met, entryKeys);
    // Frees the entries' key bytes, which can be as large as the record keys, before the next
    // tables are checked.
    std::vector<std::uint8_t>().swap(entryKeys);
    std::vector<std::uint8_t> seen(FRecords.Ids.size(), 0);
    // Entries naming no record, kept by key so that two of them for the same address are caught.
    std::unordered_set<std::int64_t> others;
    bool exact = true;
    {
      TLimited wrong(FContext, FName + ": " + what + ": entries that do not match a record");
      for (const TEntryMet& m : met) {
        const bool record = m.Ordinal != kNoRecord;
        // std::exchange marks the record seen and returns whether it already was.
        const bool again = record ? std::exchange(seen[m.Ordinal], 1) != 0 : !others.insert(Key(m.Id)).second;
        // Exact means every entry names a distinct record with a byte-identical key; a SameKey
        // entry is no finding but still spoils it.
        exact = exact && record && !again && m.Match == TMatch::SameBytes;
        if (again) {
          wrong.Report(m.Leaf, FName + ": " + what + " holds two entries for record " + IdText(m.Id));
        } else if (!record) {
          // With some records unread, an entry may name one of them, so it is not called dangling.
          if (!FRecordsUnknown)
            wrong.Report(m.Leaf, FName + ": " + what + " has an entry for record " + IdText(m.Id) +
                                     ", which is no record of the table");
        } else if (m.Match == TMatch::OtherKey) {
          wrong.Report(m.Leaf, FName + ": " + what + " holds another key for record " + IdText(m.Id) +
                                   " than the record has");
        }
      }
    }
    if (FRecordsUnknown) return;
    TLimited missing(FContext, FName + ": records without an entry in " + what);
    for (std::size_t n = 0; n < FRecords.Ids.size(); ++n)
      if (!seen[n])
        missing.Report(FRecords.Ids[n].PageNo,
                       FName + ": record " + IdText(FRecords.Ids[n]) + " has no entry in " + what);
    // Kept only when exact and one entry per record. Order lists record ordinals in index order:
    // records 0, 1, 2 met in the index as 2, 0, 1 give Order 2, 0, 1.
    if (exact && met.size() == FRecords.Ids.size() && FChecked) {
      TKDXCheckedIndex& kept = FCheckedIndexes.emplace_back();
      kept.Name = def.FName;
      kept.KeySize = index.KeyRef.FShortKeySize;
      kept.Keys = std::move(index.Keys);
      kept.Order.reserve(met.size());
      for (const TEntryMet& m : met) kept.Order.push_back(m.Ordinal);
    }
  }

  enum class TMatch : std::uint8_t { SameBytes, SameKey, OtherKey };
  static constexpr std::uint32_t kNoRecord = UINT32_MAX;
  // An index entry as the walk met it: the record it names (its ordinal,
  // kNoRecord for none) and how its key compares with the record's.
  struct TEntryMet {
    TKDXPageItemID Id;
    std::int32_t Leaf;
    std::uint32_t Ordinal;
    TMatch Match;
  };

  // How each entry's key (in `entryKeys`, in the order met) compares with
  // its record's. The records' keys lie scattered in the index's order:
  // each is fetched a few entries before it is needed.
  void Judge(IndexKeys& index, std::vector<TEntryMet>& met, const std::vector<std::uint8_t>& entryKeys) {
    // Keys are fetched this many entries before they are compared.
    constexpr std::size_t kAhead = 8;
    TKDXRecordKeyRef& keyRef = index.KeyRef;
    const auto keySize = static_cast<std::size_t>(keyRef.FShortKeySize);
    for (std::size_t n = 0; n < met.size(); ++n) {
      // Both the first and the last byte of the record's key are prefetched, so a key that
      // straddles a cache line is loaded whole.
      if (n + kAhead < met.size() && met[n + kAhead].Ordinal != kNoRecord) {
        const std::uint8_t* ahead = index.Keys.data() + met[n + kAhead].Ordinal * keySize;
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + keySize - 1);
      }
      TEntryMet& m = met[n];
      if (m.Ordinal == kNoRecord) continue;
      const std::uint8_t* recordKey = index.Keys.data() + m.Ordinal * keySize;
      const std::uint8_t* entryKey = entryKeys.data() + n * keySize;
      // Both keys come from the same key maker: in a sound file they are
      // the same bytes, and only a difference needs the index's own order.
      if (std::memcmp(recordKey, entryKey, keySize) == 0)
        m.Match = TMatch::SameBytes;
      else
        m.Match = keyRef.CompareShortKeys(recordKey, entryKey, nullptr, nullptr, kSys, false) == 0 ? TMatch::SameKey
                                                                                                 : TMatch::OtherKey;
    }
  }

  // Hands on what the check verified of the table, within the bound on
  // what all tables' findings may hold.
  void KeepChecked() {
    // Nothing is kept when some records are unknown, since the order would miss them.
    if (!FChecked || FRecordsUnknown) return;
    // An estimate of what is handed on: the record ids, the page ranges, and each kept index's
    // keys and order.
    std::size_t bytes = FRecords.Ids.size() * sizeof(TKDXPageItemID) +
                        FRecords.Pages.size() * sizeof(std::pair<std::size_t, std::size_t>);
    for (const TKDXCheckedIndex& index : FCheckedIndexes)
      bytes += index.Keys.size() + index.Order.size() * sizeof(std::uint32_t);
    // All or nothing: a table that would pass the bound is not handed on at all, not even its
    // records.
    if (FChecked->Bytes + bytes > FChecked->Bound) return;
    FChecked->Bytes += bytes;
    // Keyed by table name; an entry already there under that name is overwritten.
    TKDXCheckedTable& table = FChecked->Tables[FItem.TableName];
    table.Records = std::move(FRecords);
    table.Indexes = std::move(FCheckedIndexes);
  }

  struct BlobRef {
    TKDXPageItemID Record;
    std::int32_t Field;
    TKDXPageItemID Address;
  };

  const TKDXTableListItem& FItem;
  TKDXCheckContext& FContext;
  TKDXDiskPageManager& FPM;
  std::string FName;
  TKDXTableMetadata FMeta;
  TKDXRecordPageGeometry FGeometry;
  // -1 until the change counter is read and holds together.
  std::int64_t FStoredCount = -1;
  std::vector<std::uint8_t> FRecord;
  // The records met, in order, and where each page's lie.
  TKDXRecordOrdinals FRecords;
  std::vector<IndexKeys> FIndexes;
  TKDXCheckedTables* FChecked;
  std::vector<TKDXCheckedIndex> FCheckedIndexes;
  // Some record pages could not be read: an entry may name a record that
  // exists there, so it is not called dangling.
  bool FRecordsUnknown = false;
  std::vector<BlobRef> FBlobRefs;
  // Small BLOB values, with how many records name each, and the pages
  // they were read from.
  std::map<std::int64_t, std::int32_t> FSmallBlobs;
  // Pages whose BLOB values were gathered or tried, so each is read at most once.
  std::set<std::int32_t> FBlobPages;
  // True only when the BLOB page index proved sound and its entries were walked.
  bool FBlobIndexRead = false;
};

}  // namespace

// Checks the table and keeps nothing of what it verified.
void KDXCheckTable(const TKDXTableListItem& table, TKDXCheckContext& context) {
  TTableChecker(table, context, nullptr).Run();
}

// Checks the table and hands on what it verified in `checked`, within its byte bound.
void KDXCheckTableForCopy(const TKDXTableListItem& table, TKDXCheckContext& context, TKDXCheckedTables& checked) {
  TTableChecker(table, context, &checked).Run();
}

}  // namespace kdx
