// A load's index entries, kept while its batch is inserted and placed in
// the trees in key order at the batch's end.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "db/btree/KDXBTreeBuild.h"
#include "db/core/KDXExcept.h"
#include "db/tables/KDXBaseEngine.h"
#include "db/tables/KDXRecordIndex.h"

namespace kdx {

namespace {

// Entries: short key, record reference, the record's number in the batch.
constexpr std::uint32_t kOrdinalSize = 4;

// A tree with at most this many entries per entry of the batch is built
// again from both (one pass over every page); a larger one takes the
// batch's entries by insertion, in key order.
constexpr std::int64_t kRebuildRatio = 4;

}  // namespace

void TKDXBaseIndexManager::BeginDeferring(std::int32_t sessionID) {
  FDeferringSession = sessionID;
  FDeferred.assign(static_cast<std::size_t>(FIndexDefs.GetCount()), {});
  FDeferredCount = 0;
  FDeferredRefused = -1;
}

void TKDXBaseIndexManager::DropDeferred() {
  for (auto& entries : FDeferred) std::vector<std::uint8_t>().swap(entries);
  FDeferredCount = 0;
}

void TKDXBaseIndexManager::EndDeferring() {
  DropDeferred();
  FDeferringSession = -1;
}

void TKDXBaseIndexManager::KeepDeferred(const std::uint8_t* record, const TKDXPageItemID& id) {
  if (FDeferred.size() != static_cast<std::size_t>(FIndexDefs.GetCount()))
    FDeferred.resize(static_cast<std::size_t>(FIndexDefs.GetCount()));
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TKDXBTreeRecordIndex& index = OpenIndex(FIndexDefs.GetIndexDef(i)->FObjectID);
    const std::uint32_t keySize = index.FKeyRef.FShortKeySize;
    std::vector<std::uint8_t>& entries = FDeferred[static_cast<std::size_t>(i)];
    const std::size_t at = entries.size();
    entries.resize(at + keySize + KDXRecordReferenceSize + kOrdinalSize);
    index.FKeyRef.MakeShortKeyFromRecordBuffer(record, entries.data() + at);
    EncodeRecordID(id, entries.data() + at + keySize);
    StoreU32(entries.data() + at + keySize + KDXRecordReferenceSize, static_cast<std::uint32_t>(FDeferredCount));
  }
  ++FDeferredCount;
}

void TKDXBaseIndexManager::FlushDeferred(std::int32_t sessionID) {
  if (FDeferredCount == 0 || FDeferringSession != sessionID) return;
  FDeferredRefused = -1;
  // Every unique index is asked first: a refusal places nothing anywhere.
  for (int pass = 0; pass < 2; ++pass)
    for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
      TKDXIndexDef& def = *FIndexDefs.GetIndexDef(i);
      const bool unique = def.FUnique || def.FPrimary;
      if ((pass == 0) != unique) continue;
      if (static_cast<std::size_t>(i) >= FDeferred.size()) continue;
      if (!PlaceDeferred(sessionID, def, OpenIndex(def.FObjectID), FDeferred[static_cast<std::size_t>(i)]))
        KDXRaise(def.FPrimary ? kdxErrPrimaryKeyConstraintViolated : kdxErrConstraintUniqueViolated, {def.FName});
    }
  DropDeferred();
}

bool TKDXBaseIndexManager::PlaceDeferred(std::int32_t sessionID, TKDXIndexDef& def, TKDXBTreeRecordIndex& index,
                                         std::vector<std::uint8_t>& entries) {
  TKDXRecordKeyRef& keyRef = index.FKeyRef;
  const std::uint32_t keySize = keyRef.FShortKeySize;
  const std::uint32_t size = keySize + KDXRecordReferenceSize + kOrdinalSize;
  const std::size_t count = entries.size() / size;
  if (count == 0) return true;
  auto entry = [&](std::uint32_t n) { return entries.data() + static_cast<std::size_t>(n) * size; };
  auto compare = [&](const std::uint8_t* a, const std::uint8_t* b) {
    const int c = keyRef.CompareShortKeys(a, b, b + keySize, a + keySize, sessionID, true);
    return c != 0 ? c : keyRef.CompareReferences(a + keySize, b + keySize);
  };
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  const auto less = [&](std::uint32_t a, std::uint32_t b) { return compare(entry(a), entry(b)) < 0; };
  if (!std::is_sorted(order.begin(), order.end(), less)) std::sort(order.begin(), order.end(), less);

  if (def.FUnique || def.FPrimary) {
    // In each run of one key the record inserted first stays; the next
    // one is refused, as an insertion of it would have been.
    std::int64_t refused = -1;
    for (std::size_t k = 0; k < count;) {
      std::size_t end = k + 1;
      std::uint32_t first = LoadU32(entry(order[k]) + keySize + KDXRecordReferenceSize), second = UINT32_MAX;
      for (; end < count; ++end) {
        const std::uint8_t* a = entry(order[k]);
        const std::uint8_t* b = entry(order[end]);
        if (keyRef.CompareShortKeys(a, b, b + keySize, a + keySize, sessionID, true) != 0) break;
        const std::uint32_t n = LoadU32(b + keySize + KDXRecordReferenceSize);
        if (n < first) {
          second = first;
          first = n;
        } else if (n < second) {
          second = n;
        }
      }
      if (second != UINT32_MAX && (refused < 0 || second < refused)) refused = second;
      k = end;
    }
    if (refused >= 0) {
      FDeferredRefused = refused;
      return false;
    }
  }

  TKDXBTree& tree = index.FTree;
  std::vector<std::uint8_t> stored;
  TKDXKeyPath path;
  const bool empty = !tree.GetFirstPosition(sessionID, path);
  const std::int64_t have = empty ? 0 : FTableData.GetRecordCount() - static_cast<std::int64_t>(count);
  if (!empty && have > static_cast<std::int64_t>(count) * kRebuildRatio) {
    for (const std::uint32_t n : order) tree.InsertLeafEntry(sessionID, entry(n), entry(n) + keySize);
    def.FTableState += static_cast<std::int32_t>(count);
    return true;
  }
  const std::uint32_t leafSize = keySize + KDXRecordReferenceSize;
  if (!empty) {
    KDXWalkLeafEntries(tree, sessionID, [&](const std::uint8_t* key, const std::uint8_t* ref, std::int32_t) {
      stored.insert(stored.end(), key, key + keySize);
      stored.insert(stored.end(), ref, ref + KDXRecordReferenceSize);
    });
    tree.Empty(sessionID);
  }
  TKDXBTreeBuilder builder(tree, sessionID);
  std::size_t s = 0;
  const std::size_t storedCount = stored.size() / leafSize;
  for (const std::uint32_t n : order) {
    const std::uint8_t* e = entry(n);
    for (; s < storedCount && compare(stored.data() + s * leafSize, e) < 0; ++s)
      builder.Add(stored.data() + s * leafSize, stored.data() + s * leafSize + keySize);
    builder.Add(e, e + keySize);
  }
  for (; s < storedCount; ++s) builder.Add(stored.data() + s * leafSize, stored.data() + s * leafSize + keySize);
  builder.Finish();
  def.FTableState += static_cast<std::int32_t>(count);
  return true;
}

}  // namespace kdx
