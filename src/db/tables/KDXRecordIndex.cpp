/*
 * Keeps a table's records ordered in a B-tree whose leaf entries pair a short key, built from the
 * record's index columns, with the record's encoded id. Insert, delete and exact lookup all
 * rebuild that key and reference pair from a record buffer, so the buffer must hold the values
 * that were indexed. Searches by condition build their key through the ConditionKey guard, which
 * changes FKeyRef's compare field count and partial compare lengths only while it lives; the other
 * methods that change that state restore it before returning. Navigation finds or reuses a tree
 * path, steps it, and LandOn reads the record and refreshes the caller's position cache. Range
 * scans run over several FindRecord calls, with their state held in a TKDXIndexSearchInfo.
 */
#include "db/tables/KDXRecordIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "db/core/KDXExcept.h"
#include "db/storage/KDXPageManager.h"

namespace kdx {

// The constructor writes the condition's short key into the shared buffer and narrows the compare
// field count. The destructor puts back the full part count and compare lengths, so an exception
// thrown by the tree search still leaves FKeyRef in its default state.
struct TKDXBTreeRecordIndex::ConditionKey {
  ConditionKey(TKDXRecordKeyRef& keyRef, TKDXKeyBuffer& buffer, const TKDXScanSearchCondition& condition)
      : Ref(keyRef), Key(buffer) {
    Key.resize(Ref.FShortKeySize);
    Ref.MakeShortKeyFromRecordBuffer(condition.KeyRecordBuffer, Key.data());
    // A KeyFieldCount of zero or less means all parts; a larger count is clamped, so 5 on a 3-part
    // index compares 3 fields.
    const std::int32_t count = condition.KeyFieldCount > 0 ? condition.KeyFieldCount : Ref.GetPartCount();
    Ref.FCompareFieldCount = std::min(count, Ref.GetPartCount());
    // Applied after the field count is set, from the same record buffer the key was made from.
    if (condition.PartialCompare) Ref.ApplyPartialCompare(condition.KeyRecordBuffer);
  }
  ~ConditionKey() {
    Ref.FCompareFieldCount = Ref.GetPartCount();
    Ref.ResetCompareLengths();
  }
  // Copying is deleted because Ref and Key point at shared state, and a second guard's destructor
  // would reset the compare state under the first.
  ConditionKey(const ConditionKey&) = delete;
  ConditionKey& operator=(const ConditionKey&) = delete;
  TKDXRecordKeyRef& Ref;
  TKDXKeyBuffer& Key;
};

TKDXBTreeRecordIndex::TKDXBTreeRecordIndex(const TKDXIndexDef& def, TKDXTableData& tableData,
                                           TKDXPageManager& pageManager)
    : TKDXIndex(def, tableData), FTree(pageManager, FKeyRef, def.FRootPageNo) {
  // FKeyRef gets its field layout only here, after FTree has been built holding a reference to it.
  OpenIndex();
}

void TKDXBTreeRecordIndex::OpenIndex() { FKeyRef.Assign(FIndexDef, FTableData.FFieldManager->FFieldDefs, &FTableData); }

void TKDXBTreeRecordIndex::CreateIndex(std::int32_t sessionID) {
  // Raises before any page is allocated when the key is too large for a page; the new root's page
  // number is written into the definition.
  FKeyRef.CheckFitsPage(FTree.PageManager().PageDataSize(), FIndexDef.FName);
  FIndexDef.FRootPageNo = FTree.CreateTree(sessionID);
}

void TKDXBTreeRecordIndex::DropIndex(std::int32_t sessionID) {
  if (FIndexDef.FRootPageNo < 0) KDXRaise(kdxErrInvalidPageNumberInDropIndex);
  FTree.FreeAllPages(sessionID);
  // A root page number of -1 marks a dropped index, so a second drop raises at the check above.
  FIndexDef.FRootPageNo = -1;
}

void TKDXBTreeRecordIndex::EmptyIndex(std::int32_t sessionID) {
  if (FIndexDef.FRootPageNo < 0) KDXRaise(kdxErrInvalidPageNumberInEmptyIndex);
  // Keeps the root page and its number; only the entries go.
  FTree.Empty(sessionID);
}

// The id reference next to the key lets delete and lookup pick this record out of entries whose
// keys are equal.
void TKDXBTreeRecordIndex::InsertRecord(std::int32_t sessionID, const std::uint8_t* record, const TKDXPageItemID& id) {
  TKDXKeyBuffer key = FKeyRef.AllocShortKeyBuffer();
  std::uint8_t ref[KDXRecordReferenceSize];
  FKeyRef.MakeShortKeyFromRecordBuffer(record, key.data());
  EncodeRecordID(id, ref);
  FTree.InsertLeafEntry(sessionID, key.data(), ref);
}

// The buffer must carry the values stored at insert time; with changed columns the key differs, no
// entry matches, and the call raises.
void TKDXBTreeRecordIndex::DeleteRecord(std::int32_t sessionID, const std::uint8_t* record, const TKDXPageItemID& id) {
  TKDXKeyBuffer key = FKeyRef.AllocShortKeyBuffer();
  std::uint8_t ref[KDXRecordReferenceSize];
  FKeyRef.MakeShortKeyFromRecordBuffer(record, key.data());
  EncodeRecordID(id, ref);
  if (!FTree.DeleteLeafEntry(sessionID, key.data(), ref)) KDXRaise(kdxErrIndexErrorInDeleteRecord);
}

// Returns the sign of buffer1's key against buffer2's key over the first fieldCount parts, using
// the member key buffers; the caller's compare field count is restored before returning.
int TKDXBTreeRecordIndex::CompareRecordBuffersByIndex(const std::uint8_t* buffer1, const std::uint8_t* buffer2,
                                                      std::int32_t fieldCount) {
  FCompareKey1.resize(FKeyRef.FFullKeySize);
  FCompareKey2.resize(FKeyRef.FFullKeySize);
  FKeyRef.MakeFullKeyFromRecordBuffer(buffer1, FCompareKey1.data());
  FKeyRef.MakeFullKeyFromRecordBuffer(buffer2, FCompareKey2.data());
  const std::int32_t saved = FKeyRef.FCompareFieldCount;
  FKeyRef.FCompareFieldCount = std::min(fieldCount, FKeyRef.GetPartCount());
  const int r = FKeyRef.CompareFullKeys(FCompareKey1.data(), FCompareKey2.data());
  FKeyRef.FCompareFieldCount = saved;
  return r;
}

// Called twice per update: with before true it removes the old entry, with before false it adds
// the new one. Both calls run the same check first, so a key that is unchanged byte for byte
// causes neither a delete nor an insert.
void TKDXBTreeRecordIndex::UpdateRecord(std::int32_t sessionID, const std::uint8_t* oldRecord,
                                        const std::uint8_t* newRecord, const TKDXPageItemID& id, bool before) {
  // This comparison may treat two keys as equal while their bytes differ; only the byte check
  // below lets the update skip both phases.
  if (CompareRecordBuffersByIndex(oldRecord, newRecord, FKeyRef.GetPartCount()) == 0) {
    // Equal keys may still differ in bytes the comparison ignores (case):
    // the stored key must follow the record.
    TKDXKeyBuffer a = FKeyRef.AllocFullKeyBuffer(), b = FKeyRef.AllocFullKeyBuffer();
    FKeyRef.MakeFullKeyFromRecordBuffer(oldRecord, a.data());
    FKeyRef.MakeFullKeyFromRecordBuffer(newRecord, b.data());
    if (a == b) return;
  }
  if (before) {
    TKDXKeyBuffer key = FKeyRef.AllocShortKeyBuffer();
    std::uint8_t ref[KDXRecordReferenceSize];
    FKeyRef.MakeShortKeyFromRecordBuffer(oldRecord, key.data());
    EncodeRecordID(id, ref);
    if (!FTree.DeleteLeafEntry(sessionID, key.data(), ref)) KDXRaise(kdxErrIndexErrorInUpdateRecord);
  } else {
    InsertRecord(sessionID, newRecord, id);
  }
}

bool TKDXBTreeRecordIndex::CanInsertRecord(std::int32_t sessionID, const std::uint8_t* record) {
  // Indexes that are neither unique nor primary accept any key.
  if (!FIndexDef.FUnique && !FIndexDef.FPrimary) return true;
  TKDXScanSearchCondition condition;
  condition.Condition = scEqual;
  condition.KeyRecordBuffer = const_cast<std::uint8_t*>(record);
  condition.KeyFieldCount = FKeyRef.GetPartCount();
  condition.FExternalKeyRecordBuffer = true;
  TKDXKeyPath path;
  // The record buffer itself serves as the search key over all parts; the insert is refused when
  // any entry has an equal key.
  return !FindByCondition(sessionID, true, condition, path);
}

bool TKDXBTreeRecordIndex::CanUpdateRecord(std::int32_t sessionID, const std::uint8_t* oldRecord,
                                           const std::uint8_t* newRecord) {
  // An unchanged key needs no search, because the only entry it could equal is the record's own
  // entry.
  if (CompareRecordBuffersByIndex(oldRecord, newRecord, FKeyRef.GetPartCount()) == 0) return true;
  return CanInsertRecord(sessionID, newRecord);
}

bool TKDXBTreeRecordIndex::FindByCondition(std::int32_t sessionID, bool first, const TKDXScanSearchCondition& condition,
                                           TKDXKeyPath& path, std::uint8_t* ref) {
  // With no condition there is no key: the first or last entry of the whole tree is returned,
  // depending on `first`.
  if (condition.Condition == scNone)
    return FTree.FindByCondition(sessionID, first, path, scNone, nullptr, ref);
  ConditionKey key(FKeyRef, FConditionKey, condition);
  return FTree.FindByCondition(sessionID, first, path, condition.Condition, key.Key.data(), ref);
}

bool TKDXBTreeRecordIndex::GetIndexPosition(std::int32_t sessionID, const TKDXPageItemID& id, TKDXKeyPath& path,
                                            const std::uint8_t* record) {
  // Finds the exact entry of this record (key and id), not merely the first entry with an equal
  // key.
  TKDXKeyBuffer key = FKeyRef.AllocShortKeyBuffer();
  std::uint8_t ref[KDXRecordReferenceSize];
  FKeyRef.MakeShortKeyFromRecordBuffer(record, key.data());
  EncodeRecordID(id, ref);
  return FTree.FindEntry(sessionID, key.data(), ref, path);
}

TKDXPageItemID TKDXBTreeRecordIndex::GetRecordIDByIndexPosition(std::int32_t sessionID, const TKDXKeyPath& path) {
  std::uint8_t ref[KDXRecordReferenceSize];
  // Only the reference is read; a null key pointer skips the key bytes.
  FTree.ReadEntry(sessionID, path, nullptr, ref);
  return DecodeRecordID(ref);
}

void TKDXBTreeRecordIndex::GetRecordBuffer(std::int32_t sessionID, TKDXNavigationInfo& info, std::int32_t tableState,
                                           TKDXIndexPositionCache* cache) {
  // Unlike a failed search, grmCurrent is a caller error and raises.
  if (info.GetRecordMode == grmCurrent) KDXRaise(kdxErrInvalidGetRecordModeIndex);
  TKDXKeyPath path;
  bool moved = false;
  if (info.FirstPosition || info.LastPosition) {
    const bool fromStart = info.FirstPosition;
    // Prior from the first position or next from the last one returns BOF or EOF at once, without
    // reaching the tree; the other direction starts from the first or last entry.
    if ((fromStart && info.GetRecordMode == grmPrior) || (!fromStart && info.GetRecordMode == grmNext)) {
      info.GetRecordResult = fromStart ? grrBOF : grrEOF;
      return;
    }
    moved = fromStart ? FTree.GetFirstPosition(sessionID, path) : FTree.GetLastPosition(sessionID, path);
  } else {
    // A cache entry counts only when it was filled by this index, for this record, at this table
    // state; any table change forces a new descent by key and id.
    if (cache && cache->Holds(FIndexDef.FObjectID, info.RecordID, tableState)) {
      path = cache->Position;
    } else if (!GetIndexPosition(sessionID, info.RecordID, path, info.RecordBuffer)) {
      info.GetRecordResult = grrError;
      return;
    }
    moved = info.GetRecordMode == grmNext ? FTree.GetNextPosition(sessionID, path)
                                          : FTree.GetPriorPosition(sessionID, path);
  }
  if (!moved) {
    // The move ran off an end, so the record id and buffer are left as they were.
    MoveFailed(info);
    return;
  }
  LandOn(sessionID, info, path, tableState, cache);
}

// Marks the position at the end the move ran off, so a later move the other way starts from that
// end through GetRecordBuffer's first or last branch.
void TKDXBTreeRecordIndex::MoveFailed(TKDXNavigationInfo& info) {
  if (info.GetRecordMode == grmNext) {
    info.GetRecordResult = grrEOF;
    info.LastPosition = true;
    info.FirstPosition = false;
  } else {
    info.GetRecordResult = grrBOF;
    info.FirstPosition = true;
    info.LastPosition = false;
  }
}

void TKDXBTreeRecordIndex::LandOn(std::int32_t sessionID, TKDXNavigationInfo& info, const TKDXKeyPath& path,
                                  std::int32_t tableState, TKDXIndexPositionCache* cache) {
  // RecordID and the position flags change before the read, so on a failed read the info already
  // names the new entry.
  info.RecordID = GetRecordIDByIndexPosition(sessionID, path);
  info.FirstPosition = info.LastPosition = false;
  if (!FTableData.ReadRecordByID(sessionID, info.RecordID, info.RecordBuffer)) {
    info.GetRecordResult = grrError;
    return;
  }
  info.GetRecordResult = grrOK;
  // The cache is written only after a successful read, so it never holds a record that could not
  // be read.
  if (cache) {
    cache->IndexID = FIndexDef.FObjectID;
    cache->TableState = tableState;
    cache->RecordID = info.RecordID;
    cache->Position = path;
  }
}

void TKDXBTreeRecordIndex::GetClosestRecordBuffer(std::int32_t sessionID, TKDXNavigationInfo& info,
                                                  std::int32_t tableState, TKDXIndexPositionCache* cache) {
  if (info.GetRecordMode == grmCurrent) KDXRaise(kdxErrInvalidGetRecordModeIndex);
  TKDXScanSearchCondition condition;
  // The strict conditions skip entries whose key equals the buffer's key: next takes the first
  // entry above it and prior the last entry below it.
  condition.Condition = info.GetRecordMode == grmNext ? scGreater : scLower;
  condition.SetExternalKeyRecordBuffer(info.RecordBuffer, FTableData.FRecordBufferSize);
  condition.KeyFieldCount = FKeyRef.GetPartCount();
  TKDXKeyPath path;
  if (!FindByCondition(sessionID, info.GetRecordMode == grmNext, condition, path)) {
    MoveFailed(info);
    return;
  }
  LandOn(sessionID, info, path, tableState, cache);
}

// A scan starts when info->Started is false and continues on later calls with the same info;
// `restart` is only used to reject a restart of a scan that has already begun.
bool TKDXBTreeRecordIndex::FindRecord(std::int32_t sessionID, bool restart, TKDXIndexSearchInfo* info,
                                      TKDXPageItemID& id, const TKDXScanSearchCondition* end,
                                      const TKDXScanSearchCondition* start, bool forward, const TKDXKeyPath* after) {
  if (!info) KDXRaise(kdxErrPointerNilInFindRecord);
  if (restart && info->Started) KDXRaise(kdxErrIndexError3);
  // The reference of the entry the walk starts on, read by its search.
  std::uint8_t startRef[KDXRecordReferenceSize];
  bool haveStartRef = false;
  if (!info->Started) {
    info->Forward = forward;
    // The found entry's reference is captured here, so the first id needs no second read of the
    // entry.
    const bool found = start ? FindByCondition(sessionID, forward, *start, info->CurrentPosition, startRef)
                             : (forward ? FTree.GetFirstPosition(sessionID, info->CurrentPosition)
                                        : FTree.GetLastPosition(sessionID, info->CurrentPosition));
    if (!found) return false;
    haveStartRef = start != nullptr;
    bool movedPast = false;
    // An empty path (Count 0) is ignored.
    if (after && after->Count > 0) {
      const int c = after->Compare(info->CurrentPosition);
      // Forward, a cursor at or after the found start makes the walk begin at the entry after the
      // cursor; the captured reference no longer belongs to the current entry.
      if (forward ? c >= 0 : c <= 0) {
        movedPast = true;
        haveStartRef = false;
        info->CurrentPosition = *after;
        const bool stepped = forward ? FTree.GetNextPosition(sessionID, info->CurrentPosition)
                                     : FTree.GetPriorPosition(sessionID, info->CurrentPosition);
        if (!stepped) return false;
      }
    }
    // Without an end the start condition bounds both sides; for example an scEqual start walks
    // exactly the entries with that key.
    const TKDXScanSearchCondition* bound = end ? end : start;
    info->HasEnd = bound != nullptr;
    // The first entry matching the start lies among the entries matching
    // it: a bound that is the start itself is looked up only when the walk
    // goes on (a key lookup stops at its first entry, one descent).
    if (bound && bound == start && !movedPast) {
      info->PendingEnd = bound;
    } else if (bound && !FindByCondition(sessionID, !forward, *bound, info->EndPosition)) {
      return false;
    }
    info->Started = true;
  } else {
    // The deferred bound is looked up once, on the second call, before the first step; exchange
    // clears it so it is never searched again.
    if (const TKDXScanSearchCondition* bound = std::exchange(info->PendingEnd, nullptr);
        bound && !FindByCondition(sessionID, !info->Forward, *bound, info->EndPosition))
      return false;
    const bool stepped = info->Forward ? FTree.GetNextPosition(sessionID, info->CurrentPosition)
                                       : FTree.GetPriorPosition(sessionID, info->CurrentPosition);
    if (!stepped) return false;
  }
  // While the bound is pending, EndPosition is unset; this happens only on the first call, whose
  // entry matches the start.
  if (info->HasEnd && !info->PendingEnd) {
    const int c = info->CurrentPosition.Compare(info->EndPosition);
    // Forward, an entry past the last matching one ends the scan; backward, one before the first.
    if (info->Forward ? c > 0 : c < 0) return false;
  }
  id = haveStartRef ? DecodeRecordID(startRef) : GetRecordIDByIndexPosition(sessionID, info->CurrentPosition);
  return true;
}

// c is the record's key against the condition's key, so scLower means the record sorts below it.
// The compare state is restored before the switch, and an unknown condition matches.
bool TKDXBTreeRecordIndex::RecordMatchesCondition(const std::uint8_t* record,
                                                  const TKDXScanSearchCondition& condition) {
  if (condition.Condition == scNone) return true;
  TKDXKeyBuffer& k1 = FCompareKey1;
  TKDXKeyBuffer& k2 = FCompareKey2;
  k1.resize(FKeyRef.FFullKeySize);
  k2.resize(FKeyRef.FFullKeySize);
  FKeyRef.MakeFullKeyFromRecordBuffer(record, k1.data());
  FKeyRef.MakeFullKeyFromRecordBuffer(condition.KeyRecordBuffer, k2.data());
  const std::int32_t count = condition.KeyFieldCount > 0 ? condition.KeyFieldCount : FKeyRef.GetPartCount();
  FKeyRef.FCompareFieldCount = std::min(count, FKeyRef.GetPartCount());
  if (condition.PartialCompare) FKeyRef.ApplyPartialCompare(condition.KeyRecordBuffer);
  const int c = FKeyRef.CompareFullKeys(k1.data(), k2.data());
  FKeyRef.FCompareFieldCount = FKeyRef.GetPartCount();
  FKeyRef.ResetCompareLengths();
  switch (condition.Condition) {
    case scEqual: return c == 0;
    case scLower: return c < 0;
    case scGreater: return c > 0;
    case scLowerEqual: return c <= 0;
    case scGreaterEqual: return c >= 0;
    default: return true;
  }
}

// Walks every entry in index order and compares each visible record's full key with the first
// record of the current run; an equal key hides the bit. For example, keys A, A, B with fieldCount
// 1 hide the second A. Records that are already hidden are skipped and never start a run.
// fieldCount is clamped to at least 1 and at most the part count.
void TKDXBTreeRecordIndex::ApplyDistinctToRecordBitmap(std::int32_t sessionID, TKDXRecordBitmap* bitmap,
                                                       std::int32_t fieldCount) {
  if (!bitmap) KDXRaise(kdxErrPointerNilInApplyDistinctToRecordBitmap);
  const std::int32_t saved = FKeyRef.FCompareFieldCount;
  FKeyRef.FCompareFieldCount = std::clamp(fieldCount, 1, FKeyRef.GetPartCount());
  std::vector<std::uint8_t> record(FTableData.FRecordBufferSize, 0);
  TKDXKeyBuffer head = FKeyRef.AllocFullKeyBuffer(), key = FKeyRef.AllocFullKeyBuffer();
  bool haveHead = false;
  std::int64_t ordinal = 0;
  TKDXKeyPath path;
  std::uint8_t ref[KDXRecordReferenceSize];
  try {
    for (bool ok = FTree.GetFirstPosition(sessionID, path); ok;
         ok = FTree.GetNextPosition(sessionID, path), ++ordinal) {
      FTree.ReadEntry(sessionID, path, nullptr, ref);
      const TKDXPageItemID id = DecodeRecordID(ref);
      // An index-based bitmap numbers bits by index position; any other bitmap uses the table's
      // bitmap record number for the id.
      const std::int64_t bit = bitmap->FIndexBased ? ordinal : FTableData.GetBitmapRecNoByRecordID(id);
      if (!bitmap->IsBitVisible(bit)) continue;
      // Stored keys may be truncated: the records' full keys decide.
      if (!FTableData.ReadRecordByID(sessionID, id, record.data())) KDXRaise(kdxErrCannotRetrieveRecordIndex);
      FKeyRef.MakeFullKeyFromRecordBuffer(record.data(), key.data());
      if (haveHead && FKeyRef.CompareFullKeys(head.data(), key.data()) == 0) {
        bitmap->HideBit(bit);
      } else {
        // The head changes only on a new key, so each later record of a run is compared with the
        // run's first record.
        head.swap(key);
        haveHead = true;
      }
    }
  } catch (...) {
    // Restores the caller's compare field count before the exception leaves.
    FKeyRef.FCompareFieldCount = saved;
    throw;
  }
  FKeyRef.FCompareFieldCount = saved;
}

// Only c1's kind is read: a greater condition makes c1 the lower bound (-1), a lower condition the
// upper bound (1), and any other kind gives 0, which the caller also treats as lower.
int TKDXBTreeRecordIndex::CompareConditions(const TKDXScanSearchCondition& c1, const TKDXScanSearchCondition&) {
  if (c1.Condition == scGreater || c1.Condition == scGreaterEqual) return -1;
  if (c1.Condition == scLower || c1.Condition == scLowerEqual) return 1;
  return 0;
}

std::int64_t TKDXBTreeRecordIndex::GetApproxRangeRecordCount(std::int32_t sessionID, const TKDXScanSearchCondition& c1,
                                                             const TKDXScanSearchCondition& c2, std::int64_t total) {
  const bool firstIsLower = CompareConditions(c1, c2) <= 0;
  const TKDXScanSearchCondition& lower = firstIsLower ? c1 : c2;
  const TKDXScanSearchCondition& upper = firstIsLower ? c2 : c1;
  TKDXKeyPath p1, p2;
  // Uses the first entry matching the lower bound and the last entry matching the upper bound; if
  // either search finds nothing the estimate is 0.
  if (!FindByCondition(sessionID, true, lower, p1) || !FindByCondition(sessionID, false, upper, p2)) return 0;
  const double estimate =
      std::nearbyint((p2.GetApproxRecNoInPercents() - p1.GetApproxRecNoInPercents()) * static_cast<double>(total));
  // The rounded difference of the two approximate positions is scaled by total and clamped to
  // 0..total, so a pair of bounds found in reverse order gives 0.
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(estimate), 0, total);
}

std::int64_t TKDXBTreeRecordIndex::GetRecNoByRecordID(std::int32_t sessionID, const TKDXPageItemID& id,
                                                      const std::uint8_t* record) {
  TKDXKeyPath path;
  if (!GetIndexPosition(sessionID, id, path, record)) return -1;
  // Entries in the leaves before this one, plus the 0-based entry number, plus one: 120 earlier
  // entries and EntryNo 4 give 125.
  return FTree.CountEntriesBeforeLeaf(sessionID, path) + path.Leaf().EntryNo + 1;
}

TKDXPageItemID TKDXBTreeRecordIndex::GetRecordIDByRecNo(std::int32_t sessionID, std::int64_t recNo) {
  TKDXKeyPath path;
  // An empty tree is reported apart from an out-of-range number.
  if (!FTree.GetFirstPosition(sessionID, path)) KDXRaise(kdxErrCannotRetrieveRecordEmptyIndex);
  // recNo is 1-based, while PositionByOrdinal takes a 0-based ordinal; 0, negative values and
  // numbers past the last entry all raise.
  if (recNo < 1 || !FTree.PositionByOrdinal(sessionID, recNo - 1, path))
    KDXRaise(kdxErrCannotSetRecNoGreaterRecordCountInGetRecordIDByRecNo);
  return GetRecordIDByIndexPosition(sessionID, path);
}

std::int32_t TKDXBTreeRecordIndex::GetMaxEntriesPerPage() const {
  // Page data size divided by the short key size plus four bytes: a 4096-byte page with 60-byte
  // keys gives 4096 / 64 = 64.
  return static_cast<std::int32_t>(FTree.PageManager().PageDataSize() / (FKeyRef.FShortKeySize + 4));
}

}  // namespace kdx
