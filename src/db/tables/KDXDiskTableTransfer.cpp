// The copy of a whole table's records into an empty table of the same
// fields: what a file's rebuild does for every table.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "db/btree/KDXBTreeBuild.h"
#include "db/core/KDXDetailTexts.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/tables/KDXDiskTable.h"
#include "db/tables/KDXRecordOrdinals.h"
#include "db/tables/KDXRecordIndex.h"
#include "db/tables/KDXTableCheck.h"

namespace kdx {

namespace {

// Records between two progress calls, and between two commits of the
// records copied so far (the pages of a commit wait in memory).
constexpr std::int64_t kProgressStep = 30;
constexpr std::int64_t kCommitStep = 32768;

// The entries of one index, key and reference, in the order of the records.
struct TIndexEntries {
  TKDXIndexDef* Def;
  TKDXBTreeRecordIndex* Index;
  std::uint32_t EntrySize;
  std::vector<std::uint8_t> Bytes;
};

// The copied records in the order of the source's index of that name: the
// copy's index orders them alike (same keys, references that rise with the
// source's), so its entries need no sort. Empty when the source has no such
// index or its entries do not name each record once.
std::vector<std::uint32_t> SourceOrder(TKDXBaseIndexManager& sourceIndexes, std::int32_t sessionID,
                                       const std::string& name, const TKDXRecordOrdinals& records) {
  TKDXBTreeRecordIndex* index = sourceIndexes.FindIndexByName(name);
  if (!index) return {};
  std::vector<std::uint32_t> order;
  order.reserve(records.Ids.size());
  std::vector<std::uint8_t> taken(records.Ids.size(), 0);
  bool whole = true;
  try {
    KDXWalkLeafEntries(index->FTree, sessionID, [&](const std::uint8_t*, const std::uint8_t* ref, std::int32_t) {
      if (!whole) return;
      const std::optional<std::size_t> n = records.OrdinalOf(DecodeRecordID(ref));
      whole = n && std::exchange(taken[*n], 1) == 0;
      if (whole) order.push_back(static_cast<std::uint32_t>(*n));
    });
  } catch (const EKDXException&) {
    return {};  // the copy sorts its keys itself
  }
  if (!whole || order.size() != records.Ids.size()) return {};
  return order;
}

// Both tables store a record in the same bytes.
bool SameStoredLayout(const TKDXFieldDefs& a, const TKDXFieldDefs& b) {
  if (a.GetCount() != b.GetCount() || a.GetDiskRecordBufferSize() != b.GetDiskRecordBufferSize()) return false;
  for (std::int32_t i = 0; i < a.GetCount(); ++i) {
    const TKDXFieldDef& x = *a.GetFieldDef(i);
    const TKDXFieldDef& y = *b.GetFieldDef(i);
    if (x.FBaseFieldType != y.FBaseFieldType || x.FAdvancedFieldType != y.FAdvancedFieldType ||
        x.FDiskDataSize != y.FDiskDataSize || x.FDiskOffset != y.FDiskOffset)
      return false;
  }
  return true;
}

bool Before(const TKDXPageItemID& a, const TKDXPageItemID& b) {
  return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.PageItemNo < b.PageItemNo;
}

// The checked index whose keys are the copy's own, byte for byte: its order
// is then the order of the copy's entries.
const TKDXCheckedIndex* CheckedIndex(const TKDXCheckedTable& checked, const TIndexEntries& e) {
  const std::uint32_t keySize = e.Index->FKeyRef.FShortKeySize;
  for (const TKDXCheckedIndex& index : checked.Indexes) {
    if (index.Name != e.Def->FName) continue;
    const std::size_t count = e.Bytes.size() / e.EntrySize;
    if (index.KeySize != keySize || index.Keys.size() != count * keySize || index.Order.size() != count) return nullptr;
    for (std::size_t n = 0; n < count; ++n)
      if (std::memcmp(e.Bytes.data() + n * e.EntrySize, index.Keys.data() + n * keySize, keySize) != 0) return nullptr;
    return &index;
  }
  return nullptr;
}

}  // namespace

std::int64_t TKDXDiskTableData::TransferRecordsFrom(TKDXDiskTableData& source, std::int32_t sourceSessionID,
                                                    std::int32_t sessionID,
                                                    const std::function<bool(std::int64_t done)>& progress,
                                                    const TKDXCheckedTable* checked) {
  CheckUsable();
  TKDXDiskRecordManager& records = DiskRecordManager();
  TKDXDiskRecordManager& from = source.DiskRecordManager();
  if (records.FRecordCount != 0 || InTransaction(sessionID))
    KDXTableCorrupt(FTableName, "a table takes a copy of records only when empty and outside a transaction");
  const TKDXFieldDefs& sourceFields = source.FFieldManager->FFieldDefs;
  if (FFieldManager->FFieldDefs.GetDiskRecordBufferSize() != sourceFields.GetDiskRecordBufferSize() ||
      FFieldManager->FFieldDefs.GetCount() != sourceFields.GetCount())
    KDXTableCorrupt(FTableName, "the copied table '" + source.FTableName + "' has other fields");

  // Room for the records the source counts, as far as its file can hold
  // them: the buffers then grow without copying what they hold.
  const auto expected = static_cast<std::size_t>(std::clamp<std::int64_t>(
      from.FRecordCount, 0, std::int64_t{source.DiskPM().KnownPageCount()} * from.Geometry().MaxRecordsOnPage));
  std::vector<TIndexEntries> indexes;
  for (std::int32_t i = 0; i < FIndexManager->FIndexDefs.GetCount(); ++i) {
    TKDXIndexDef& def = *FIndexManager->FIndexDefs.GetIndexDef(i);
    TKDXBTreeRecordIndex& index = FIndexManager->OpenIndex(def.FObjectID);
    indexes.push_back({&def, &index, index.FKeyRef.FShortKeySize + KDXRecordReferenceSize, {}});
    indexes.back().Bytes.reserve(expected * indexes.back().EntrySize);
  }
  const std::vector<std::int32_t> blobFields = BLOBFieldNumbers();
  bool autoincs = false;
  for (std::int32_t i = 0; i < FFieldManager->FFieldDefs.GetCount(); ++i)
    autoincs = autoincs || IsAutoincFieldType(FFieldManager->FFieldDefs.GetFieldDef(i)->FAdvancedFieldType);
  // A record the copy changes nothing in (no BLOB address, no counter to
  // fill in) goes over as its stored bytes.
  const bool asStored = blobFields.empty() && !autoincs && SameStoredLayout(sourceFields, FFieldManager->FFieldDefs);
  std::vector<std::uint8_t> record(FRecordBufferSize, 0);
  std::int64_t done = 0, committed = 0;
  TKDXRecordOrdinals copied;
  copied.Ids.reserve(expected);
  // A checked order holds for the copy when both sides' references rise
  // with it: entries of equal keys then keep their order.
  bool referencesRise = true;
  TKDXPageItemID lastCopied{-1, 0};
  std::int32_t guard = source.DiskPM().KnownPageCount() + 1;
  for (std::int32_t pageNo = from.RecordPageIndex().GetFirstRecordPage(sourceSessionID); pageNo != -1;
       pageNo = from.RecordPageIndex().GetNextRecordPage(sourceSessionID, pageNo)) {
    if (--guard < 0) KDXTableCorrupt(source.FTableName, KDXDetailText(KDXDetail::IndexDoesNotEnd));
    {
      TKDXPagePin sourcePage = from.GetRecordPage(sourceSessionID, pageNo);
      if (!sourcePage)
        KDXTableCorrupt(source.FTableName, KDXDetailText(KDXDetail::IndexListsForeignPage, {std::to_string(pageNo)}));
      TKDXSmallRecordPage sourceSlots(*sourcePage, from.Geometry());
      const std::size_t first = copied.BeginPage();
      for (std::int32_t slot = sourceSlots.NextUsed(-1); slot >= 0; slot = sourceSlots.NextUsed(slot)) {
        const TKDXPageItemID sourceId{pageNo, static_cast<std::uint16_t>(slot)};
        const std::size_t n = copied.Ids.size();
        if (checked && (n >= checked->Records.Ids.size() || !(checked->Records.Ids[n] == sourceId))) checked = nullptr;
        referencesRise = referencesRise && (n == 0 || Before(copied.Ids.back(), sourceId));
        copied.Ids.push_back(sourceId);
        DiskRecordToMemoryRecord(sourceFields, sourceSlots.Slot(slot), record.data());
        for (const std::int32_t fieldNo : blobFields) {
          const TKDXPageItemID address = source.AddressOf(record.data(), fieldNo);
          if (address.PageNo <= 0) continue;
          TKDXDiskBLOBCache value;
          source.BlobManager()->ReadBlob(sourceSessionID, address, value);
          SetAddress(record.data(), fieldNo, FBlobManager->WriteBlob(sessionID, value));
          SetHandle(record.data(), fieldNo, 0);
        }
        // Explicit values raise the counters as an insert's would.
        if (autoincs) FFieldManager->ApplyAutoincsToRecordBuffer(nullptr, record.data());
        const TKDXPageItemID id = asStored ? records.AppendRecord(sessionID, sourceSlots.Slot(slot), true)
                                           : records.AppendRecord(sessionID, record.data());
        referencesRise = referencesRise && Before(lastCopied, id);
        lastCopied = id;
        for (TIndexEntries& e : indexes) {
          const std::size_t at = e.Bytes.size();
          e.Bytes.resize(at + e.EntrySize);
          e.Index->FKeyRef.MakeShortKeyFromRecordBuffer(record.data(), e.Bytes.data() + at);
          EncodeRecordID(id, e.Bytes.data() + at + e.Index->FKeyRef.FShortKeySize);
        }
        if (++done % kProgressStep == 0 && progress && !progress(done)) {
          records.CloseAppendPage(sessionID);
          return -1;
        }
      }
      copied.EndPage(pageNo, first);
    }
    // Between source pages no page is pinned: the copied records so far
    // can be committed.
    if (done - committed >= kCommitStep) {
      records.CloseAppendPage(sessionID);
      ApplyChanges(sessionID);
      committed = done;
    }
  }
  records.CloseAppendPage(sessionID);
  ApplyChanges(sessionID);
  if (checked && (copied.Ids.size() != checked->Records.Ids.size() || !referencesRise)) checked = nullptr;
  for (TIndexEntries& e : indexes) {
    const TKDXCheckedIndex* proven = checked ? CheckedIndex(*checked, e) : nullptr;
    BuildIndexFrom(sessionID, *e.Def, *e.Index, e.Bytes,
                   proven ? proven->Order : SourceOrder(*source.FIndexManager, sourceSessionID, e.Def->FName, copied),
                   proven != nullptr);
    std::vector<std::uint8_t>().swap(e.Bytes);
    ApplyChanges(sessionID);
  }
  return done;
}

void TKDXDiskTableData::BuildIndexFrom(std::int32_t sessionID, TKDXIndexDef& def, TKDXBTreeRecordIndex& index,
                                       const std::vector<std::uint8_t>& entries, std::vector<std::uint32_t> order,
                                       bool proven) {
  TKDXRecordKeyRef& keyRef = index.FKeyRef;
  const std::uint32_t keySize = keyRef.FShortKeySize;
  const std::uint32_t entrySize = keySize + KDXRecordReferenceSize;
  const std::size_t count = entries.size() / entrySize;
  const bool unique = def.FUnique || def.FPrimary;
  auto build = [&] {
    TKDXBTreeBuilder builder(index.FTree, sessionID);
    for (const std::uint32_t n : order) {
      const std::uint8_t* e = entries.data() + static_cast<std::size_t>(n) * entrySize;
      if (proven && !unique)
        builder.AddInOrder(e, e + keySize);
      else if (builder.Add(e, e + keySize) && unique)
        KDXRaise(def.FPrimary ? kdxErrPrimaryKeyConstraintViolated : kdxErrConstraintUniqueViolated, {def.FName});
    }
    builder.Finish();
    def.FTableState += static_cast<std::int32_t>(count);
  };
  if (order.size() == count) {
    try {
      build();
      return;
    } catch (const EKDXException& e) {
      // The order given was not the keys' own: sorted below, from scratch.
      if (e.NativeError() != kdxErrIndexBuildOutOfOrder) throw;
      index.FTree.Empty(sessionID);
      proven = false;
    }
  }
  order.resize(count);
  std::iota(order.begin(), order.end(), 0u);
  const auto less = [&](std::uint32_t a, std::uint32_t b) {
    const std::uint8_t* ea = entries.data() + static_cast<std::size_t>(a) * entrySize;
    const std::uint8_t* eb = entries.data() + static_cast<std::size_t>(b) * entrySize;
    const int c = keyRef.CompareShortKeys(ea, eb, eb + keySize, ea + keySize, sessionID, true);
    return c != 0 ? c < 0 : keyRef.CompareReferences(ea + keySize, eb + keySize) < 0;
  };
  // Records copied in the order of a key (a counter's) come sorted already.
  if (!std::is_sorted(order.begin(), order.end(), less)) std::sort(order.begin(), order.end(), less);
  build();
}

}  // namespace kdx
