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
  // A stored entry beside a kept one: the tree's comparison, which reads
  // records when short keys tie.
  auto compareStored = [&](const std::uint8_t* a, const std::uint8_t* b) {
    const int c = keyRef.CompareShortKeys(a, b, b + keySize, a + keySize, sessionID, true);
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
  std::vector<std::uint8_t> stored;
  std::vector<TSortedEntry> storedDigests;
  if (!empty) {
    // The table's count, bounded by the test above, sizes the room only.
    const auto expected = static_cast<std::size_t>(std::max<std::int64_t>(have, 0));
    stored.reserve(expected * leafSize);
    storedDigests.reserve(expected);
    KDXWalkLeafEntries(tree, sessionID, [&](const std::uint8_t* key, const std::uint8_t* ref, std::int32_t) {
      stored.insert(stored.end(), key, key + keySize);
      stored.insert(stored.end(), ref, ref + KDXRecordReferenceSize);
      TSortedEntry& d = storedDigests.emplace_back();
      d.Digested = keyRef.DigestKey(key, d.Digest);
    });
    tree.Empty(sessionID);
  }
  TKDXBTreeBuilder builder(tree, sessionID);
  std::size_t s = 0;
  const std::size_t storedCount = stored.size() / leafSize;
  auto storedFirst = [&](const TSortedEntry& e) {
    const TSortedEntry& d = storedDigests[s];
    const int c = ByDigest(d.Digested, d.Digest, e.Digested, e.Digest);
    return c != 2 ? c < 0 : compareStored(stored.data() + s * leafSize, entry(e.N)) < 0;
  };
  // The builder compares each entry with the one before it, unless their
  // digests, or two kept entries' full keys, already tell that it comes after.
  const TSortedEntry* previous = nullptr;
  const std::uint8_t* previousKept = nullptr;
  auto add = [&](const TSortedEntry& digest, const std::uint8_t* e, bool kept) {
    bool after = false;
    if (previous) {
      const int d = ByDigest(previous->Digested, previous->Digest, digest.Digested, digest.Digest);
      after = d == 2 ? kept && previousKept && fullSize != 0 && compareKeys(previousKept, e) < 0 : d < 0;
    }
    builder.Add(e, e + keySize, after);
    previous = &digest;
    previousKept = kept ? e : nullptr;
  };
  for (std::size_t k = 0; k < count; ++k) {
    // Kept entries are taken in key order, not in the order they sit in
    // memory: each would otherwise wait for its cache line.
    if (k + kAhead < count) Prefetch(entry(order[k + kAhead].N), leafSize);
    const TSortedEntry& e = order[k];
    for (; s < storedCount && storedFirst(e); ++s) add(storedDigests[s], stored.data() + s * leafSize, false);
    add(e, entry(e.N), true);
  }
  for (; s < storedCount; ++s) add(storedDigests[s], stored.data() + s * leafSize, false);
  builder.Finish();
  def.FTableState += static_cast<std::int32_t>(count);
  return true;
}

}  // namespace kdx
