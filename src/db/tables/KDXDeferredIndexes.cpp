// A load's index entries, kept while its batch is inserted and placed in
// the trees in key order at the batch's end.
#include <algorithm>
#include <cstring>

#include "db/btree/KDXBTreeBuild.h"
#include "db/core/KDXExcept.h"
#include "db/tables/KDXBaseEngine.h"
#include "db/tables/KDXRecordIndex.h"

namespace kdx {

namespace {

// Entries: short key, record reference, the record's number in the batch,
// and where a part of the short key may be cut short, the full key (two
// entries whose short keys tie compare without reading their records).
constexpr std::uint32_t kOrdinalSize = 4;

std::uint32_t FullKeySizeKept(const TKDXRecordKeyRef& keyRef) {
  for (const TKDXKeyPart& part : keyRef.Parts)
    if (part.AddedSize != 0) return keyRef.FFullKeySize;
  return 0;
}

// How many entries ahead of the one being copied in key order the next
// one's bytes are asked for.
constexpr std::size_t kAhead = 8;

void Prefetch(const std::uint8_t* at, std::uint32_t size) {
  __builtin_prefetch(at);
  __builtin_prefetch(at + size - 1);
}

// A tree with at most this many entries per entry of the batch is built
// again from both (one pass over every page); a larger one takes the
// batch's entries by insertion, in key order.
constexpr std::int64_t kRebuildRatio = 4;

}  // namespace

void TKDXBaseIndexManager::BeginDeferring(std::int32_t sessionID, std::int64_t recordsPerBatch) {
  FDeferringSession = sessionID;
  FDeferredPerBatch = std::max<std::int64_t>(recordsPerBatch, 0);
  FDeferred.assign(static_cast<std::size_t>(FIndexDefs.GetCount()), {});
  FDeferredCount = 0;
  FDeferredRefused = -1;
}

void TKDXBaseIndexManager::DropDeferred() {
  // The room stays for the next batch: fresh memory is touched page by page.
  for (auto& entries : FDeferred) entries.clear();
  FDeferredCount = 0;
}

void TKDXBaseIndexManager::EndDeferring() {
  for (auto& entries : FDeferred) std::vector<std::uint8_t>().swap(entries);
  FDeferredCount = 0;
  FDeferringSession = -1;
}

void TKDXBaseIndexManager::KeepDeferred(const std::uint8_t* record, const TKDXPageItemID& id) {
  if (FDeferred.size() != static_cast<std::size_t>(FIndexDefs.GetCount()))
    FDeferred.resize(static_cast<std::size_t>(FIndexDefs.GetCount()));
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TKDXBTreeRecordIndex& index = OpenIndex(FIndexDefs.GetIndexDef(i)->FObjectID);
    const std::uint32_t keySize = index.FKeyRef.FShortKeySize;
    const std::uint32_t fullSize = FullKeySizeKept(index.FKeyRef);
    std::vector<std::uint8_t>& entries = FDeferred[static_cast<std::size_t>(i)];
    const std::size_t at = entries.size();
    const std::size_t size = keySize + KDXRecordReferenceSize + kOrdinalSize + fullSize;
    if (at == 0) entries.reserve(static_cast<std::size_t>(FDeferredPerBatch) * size);
    entries.resize(at + size);
    index.FKeyRef.MakeShortKeyFromRecordBuffer(record, entries.data() + at);
    EncodeRecordID(id, entries.data() + at + keySize);
    StoreU32(entries.data() + at + keySize + KDXRecordReferenceSize, static_cast<std::uint32_t>(FDeferredCount));
    if (fullSize != 0)
      index.FKeyRef.MakeFullKeyFromRecordBuffer(record,
                                                entries.data() + at + keySize + KDXRecordReferenceSize + kOrdinalSize);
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

namespace {
// A kept entry in the batch's order: its key's digest, when it has one,
// decides most comparisons without the collation.
struct TSortedEntry {
  TKDXKeyDigest Digest;
  std::uint32_t N = 0;
  bool Digested = false;
};

// -1, 0 or 1 when the digests decide, else 2.
int ByDigest(bool digestedA, const TKDXKeyDigest& a, bool digestedB, const TKDXKeyDigest& b) {
  if (!digestedA || !digestedB || a == b) return 2;
  return a < b ? -1 : 1;
}

// A batch's sorted entries and the tree's stored ones, merged into a tree
// built anew. Where a part of the short key may be cut short, two entries
// whose short keys tie are decided by their full keys: a kept entry's is
// in memory, a stored entry's is read from its record once (the tree's own
// comparison reads both records at every such tie).
class TBatchMerge {
 public:
  TBatchMerge(TKDXRecordKeyRef& keyRef, std::int32_t sessionID, std::uint32_t fullSize)
      : FKeyRef(keyRef),
        FSessionID(sessionID),
        FKeySize(keyRef.FShortKeySize),
        FLeafSize(keyRef.FShortKeySize + KDXRecordReferenceSize),
        FFullSize(fullSize) {}

  // The tree's entries, in its order; the tree is left empty.
  void TakeStored(TKDXBTree& tree, std::size_t expected) {
    FStored.reserve(expected * FLeafSize);
    FStoredDigests.reserve(expected);
    KDXWalkLeafEntries(tree, FSessionID, [&](const std::uint8_t* key, const std::uint8_t* ref, std::int32_t) {
      FStored.insert(FStored.end(), key, key + FKeySize);
      FStored.insert(FStored.end(), ref, ref + KDXRecordReferenceSize);
      TSortedEntry& d = FStoredDigests.emplace_back();
      d.Digested = FKeyRef.DigestKey(key, d.Digest);
    });
    tree.Empty(FSessionID);
  }

  // An entry to place: its digest, short key and reference, and for a kept
  // entry the full key beside it (null for a stored one, `stored` its number).
  struct TItem {
    const TSortedEntry* Digest = nullptr;
    const std::uint8_t* Leaf = nullptr;
    const std::uint8_t* Full = nullptr;
    std::size_t Stored = 0;
  };

  // Builds the tree from `kept` (in key order) and the stored entries.
  template <class KeptAt>
  void Build(TKDXBTree& tree, std::size_t keptCount, const KeptAt& keptAt) {
    TKDXBTreeBuilder builder(tree, FSessionID);
    FBuilder = &builder;
    std::size_t s = 0;
    const std::size_t storedCount = FStoredDigests.size();
    for (std::size_t k = 0; k < keptCount; ++k) {
      const TItem kept = keptAt(k);
      for (; s < storedCount && Compare(StoredItem(s), kept) < 0; ++s) Add(StoredItem(s));
      Add(kept);
    }
    for (; s < storedCount; ++s) Add(StoredItem(s));
    builder.Finish();
    FBuilder = nullptr;
  }

 private:
  TItem StoredItem(std::size_t s) const {
    return {&FStoredDigests[s], FStored.data() + s * FLeafSize, nullptr, s};
  }

  const std::uint8_t* FullKeyOf(const TItem& item) {
    if (item.Full) return item.Full;
    // Consecutive stored entries take different slots: the one compared
    // last and the next are both at hand.
    TFullKey& slot = FStoredFull[item.Stored & 1];
    if (slot.Stored != item.Stored || slot.Key.empty()) {
      // The record behind the entry, read as the tree's comparison reads it.
      TKDXRecordSource* source = FKeyRef.LTableData;
      if (!source) KDXRaise(kdxErrCannotRetrieveRecordIndex);
      FRecord.assign(source->RecordBufferSize(), 0);
      if (!source->ReadRecordByID(FSessionID, DecodeRecordID(item.Leaf + FKeySize), FRecord.data()))
        KDXRaise(kdxErrCannotRetrieveRecordIndex);
      slot.Key.resize(FKeyRef.FFullKeySize);
      FKeyRef.MakeFullKeyFromRecordBuffer(FRecord.data(), slot.Key.data());
      slot.Stored = item.Stored;
    }
    return slot.Key.data();
  }

  // The tree's order of two entries, references last. Without a part that
  // may be cut short, the short keys decide (no record is read then).
  int Compare(const TItem& a, const TItem& b) {
    const int d = ByDigest(a.Digest->Digested, a.Digest->Digest, b.Digest->Digested, b.Digest->Digest);
    if (d != 2) return d;
    return CompareTied(a, b);
  }

  int CompareTied(const TItem& a, const TItem& b) {
    int c = 0;
    if (FFullSize == 0) {
      c = FKeyRef.CompareShortKeys(a.Leaf, b.Leaf, b.Leaf + FKeySize, a.Leaf + FKeySize, FSessionID, true);
    } else {
      // Without full keys the short keys' comparison stops at a part cut
      // short where both tie, answering 0; the full keys then decide, as
      // the tree's comparison decides by the records' full keys.
      c = FKeyRef.CompareShortKeys(a.Leaf, b.Leaf, nullptr, nullptr, FSessionID, false);
      if (c == 0) c = FKeyRef.CompareFullKeys(FullKeyOf(a), FullKeyOf(b));
    }
    return c != 0 ? c : FKeyRef.CompareReferences(a.Leaf + FKeySize, b.Leaf + FKeySize);
  }

  // The builder compares each entry with the one before it, unless their
  // digests, or their full keys at hand, already tell that it comes after.
  void Add(const TItem& item) {
    bool after = false;
    if (FPrevious.Leaf) {
      const int d = ByDigest(FPrevious.Digest->Digested, FPrevious.Digest->Digest, item.Digest->Digested,
                             item.Digest->Digest);
      after = d == 2 ? FFullSize != 0 && CompareTied(FPrevious, item) < 0 : d < 0;
    }
    FBuilder->Add(item.Leaf, item.Leaf + FKeySize, after);
    FPrevious = item;
  }

  struct TFullKey {
    std::size_t Stored = 0;
    std::vector<std::uint8_t> Key;
  };

  TKDXRecordKeyRef& FKeyRef;
  const std::int32_t FSessionID;
  const std::uint32_t FKeySize, FLeafSize, FFullSize;
  std::vector<std::uint8_t> FStored;
  std::vector<TSortedEntry> FStoredDigests;
  TFullKey FStoredFull[2];
  std::vector<std::uint8_t> FRecord;
  TKDXBTreeBuilder* FBuilder = nullptr;
  TItem FPrevious;
};
}  // namespace

bool TKDXBaseIndexManager::PlaceDeferred(std::int32_t sessionID, TKDXIndexDef& def, TKDXBTreeRecordIndex& index,
                                         std::vector<std::uint8_t>& entries) {
  TKDXRecordKeyRef& keyRef = index.FKeyRef;
  const std::uint32_t keySize = keyRef.FShortKeySize;
  const std::uint32_t fullAt = keySize + KDXRecordReferenceSize + kOrdinalSize;
  const std::uint32_t fullSize = FullKeySizeKept(keyRef);
  const std::uint32_t size = fullAt + fullSize;
  const std::size_t count = entries.size() / size;
  if (count == 0) return true;
  auto entry = [&](std::uint32_t n) { return entries.data() + static_cast<std::size_t>(n) * size; };
  // Two kept entries' keys: a tie of short keys that may be cut short is
  // decided by the full keys kept beside them (as the tree decides it by
  // the full keys of the records).
  auto compareKeys = [&](const std::uint8_t* a, const std::uint8_t* b) {
    if (fullSize == 0) return keyRef.CompareShortKeys(a, b, b + keySize, a + keySize, sessionID, true);
    const int c = keyRef.CompareShortKeys(a, b, nullptr, nullptr, sessionID, false);
    return c != 0 ? c : keyRef.CompareFullKeys(a + fullAt, b + fullAt);
  };
  auto compare = [&](const std::uint8_t* a, const std::uint8_t* b) {
    const int c = compareKeys(a, b);
    return c != 0 ? c : keyRef.CompareReferences(a + keySize, b + keySize);
  };
  std::vector<TSortedEntry> order(count);
  bool allDigested = true;
  for (std::uint32_t n = 0; n < count; ++n) {
    order[n].N = n;
    order[n].Digested = keyRef.DigestKey(entry(n), order[n].Digest);
    allDigested = allDigested && order[n].Digested;
  }
  const auto less = [&](const TSortedEntry& a, const TSortedEntry& b) {
    const int d = ByDigest(a.Digested, a.Digest, b.Digested, b.Digest);
    return d != 2 ? d < 0 : compare(entry(a.N), entry(b.N)) < 0;
  };
  // The same order where every entry has a digest, with fewer tests.
  const auto lessDigested = [&](const TSortedEntry& a, const TSortedEntry& b) {
    if (a.Digest.High != b.Digest.High) return a.Digest.High < b.Digest.High;
    if (a.Digest.Low != b.Digest.Low) return a.Digest.Low < b.Digest.Low;
    return compare(entry(a.N), entry(b.N)) < 0;
  };
  if (allDigested && !std::is_sorted(order.begin(), order.end(), lessDigested))
    std::sort(order.begin(), order.end(), lessDigested);
  else if (!allDigested && !std::is_sorted(order.begin(), order.end(), less))
    std::sort(order.begin(), order.end(), less);

  if (def.FUnique || def.FPrimary) {
    // In each run of one key the record inserted first stays; the next
    // one is refused, as an insertion of it would have been.
    auto sameKey = [&](const TSortedEntry& a, const TSortedEntry& b) {
      return ByDigest(a.Digested, a.Digest, b.Digested, b.Digest) == 2 && compareKeys(entry(a.N), entry(b.N)) == 0;
    };
    std::int64_t refused = -1;
    for (std::size_t k = 0; k < count;) {
      std::size_t end = k + 1;
      std::uint32_t first = LoadU32(entry(order[k].N) + keySize + KDXRecordReferenceSize), second = UINT32_MAX;
      for (; end < count && sameKey(order[k], order[end]); ++end) {
        const std::uint32_t n = LoadU32(entry(order[end].N) + keySize + KDXRecordReferenceSize);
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
  TKDXKeyPath path;
  const bool empty = !tree.GetFirstPosition(sessionID, path);
  const std::int64_t have = empty ? 0 : FTableData.GetRecordCount() - static_cast<std::int64_t>(count);
  if (!empty && have > static_cast<std::int64_t>(count) * kRebuildRatio) {
    for (const TSortedEntry& e : order) tree.InsertLeafEntry(sessionID, entry(e.N), entry(e.N) + keySize);
    def.FTableState += static_cast<std::int32_t>(count);
    return true;
  }
  const std::uint32_t leafSize = keySize + KDXRecordReferenceSize;
  TBatchMerge merge(keyRef, sessionID, fullSize);
  // The table's count, bounded by the test above, sizes the room only.
  if (!empty) merge.TakeStored(tree, static_cast<std::size_t>(std::max<std::int64_t>(have, 0)));
  merge.Build(tree, count, [&](std::size_t k) {
    // Kept entries are taken in key order, not in the order they sit in
    // memory: each would otherwise wait for its cache line.
    if (k + kAhead < count) Prefetch(entry(order[k + kAhead].N), leafSize);
    const std::uint8_t* e = entry(order[k].N);
    return TBatchMerge::TItem{&order[k], e, fullSize != 0 ? e + fullAt : nullptr, 0};
  });
  def.FTableState += static_cast<std::int32_t>(count);
  return true;
}

}  // namespace kdx
