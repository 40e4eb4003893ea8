// What a cursor sees of a table: its range, filters and distinct, moves in
// its order, counts and record numbers of the visible records, and the
// searches behind Locate and FindKey.
//
// A search returns the first match in the cursor's order (its current
// index, or physical order). It walks that order from the cursor's
// position unless another index narrows the records to visit enough to
// pay for looking at the whole of its range; then the best match of that
// range in the cursor's order is taken, so the plan never changes the
// answer.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory_resource>
#include <mutex>

#include "db/tables/KDXBaseEngine.h"
#include "db/tables/KDXRecordIndex.h"
#include "db/core/KDXExcept.h"

namespace kdx {

namespace {
std::int32_t SessionOf(const TKDXCursor& cursor) { return cursor.FSession ? cursor.FSession->FSessionID : 0; }

// One read of a cursor between the table's BeforeRead and AfterRead.
class ReadScope {
 public:
  ReadScope(TKDXTableData& table, const TKDXCursor& cursor)
      : FTable(table), FSessionID(SessionOf(cursor)), FOK(table.BeforeRead(FSessionID)) {}
  ~ReadScope() {
    if (FOK) FTable.AfterRead(FSessionID);
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;
  bool OK() const { return FOK; }
  // `code` (a table-is-locked error) when the read could not be made.
  void Require(KDXNativeErrorCode code) const {
    if (!FOK) KDXRaise(code);
  }

 private:
  TKDXTableData& FTable;
  std::int32_t FSessionID;
  bool FOK;
};

bool IsLowerBound(TKDXSearchCondition c) { return c == scGreater || c == scGreaterEqual || c == scEqual; }
bool IsUpperBound(TKDXSearchCondition c) { return c == scLower || c == scLowerEqual || c == scEqual; }
}  // namespace

struct TKDXTableData::ScanPlan {
  explicit ScanPlan(std::pmr::memory_resource* memory) : Conditions(memory) {}
  std::vector<std::unique_ptr<TKDXScanSearchCondition>> Owned;
  std::pmr::vector<const TKDXScanSearchCondition*> Conditions;

  void Add(std::uint8_t* buffer, std::uint32_t size, std::int32_t keyFieldCount, std::int32_t indexID,
           TKDXSearchCondition condition) {
    auto c = std::make_unique<TKDXScanSearchCondition>();
    c->SetExternalKeyRecordBuffer(buffer, size);
    c->KeyFieldCount = keyFieldCount;
    c->IndexID = indexID;
    c->Condition = condition;
    Conditions.push_back(c.get());
    Owned.push_back(std::move(c));
  }
};

// ---- Cursors and visibility ----

void TKDXTableData::OpenTable(TKDXCursor& cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (std::find(FCursorList.begin(), FCursorList.end(), &cursor) == FCursorList.end()) FCursorList.push_back(&cursor);
}

void TKDXTableData::CloseTable(TKDXCursor& cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  FCursorList.erase(std::remove(FCursorList.begin(), FCursorList.end(), &cursor), FCursorList.end());
  FPositionCaches.erase(&cursor);
  if (const auto run = FReadRuns.find(&cursor); run != FReadRuns.end()) {
    EndReadRunHold(cursor, run->second);
    FReadRuns.erase(run);
  }
  // A session's temporary indexes serve its cursors only; they go with the last one.
  if (!FIndexManager) return;
  const std::int32_t sessionID = SessionOf(cursor);
  if (std::any_of(FCursorList.begin(), FCursorList.end(),
                  [&](const TKDXCursor* c) { return SessionOf(*c) == sessionID; }))
    return;
  FIndexManager->DropTemporaryIndexes(sessionID);
  ApplyChanges(sessionID);
}

bool TKDXTableData::IsRecordInRange(TKDXCursor& cursor, const std::uint8_t* record) {
  if (!cursor.IsRangeApplied() || cursor.FIndexID < 0) return true;
  TKDXBTreeRecordIndex& index = FIndexManager->OpenIndex(cursor.FIndexID);
  // A key field count of 0 names the whole key, as in every search condition.
  auto fields = [&](std::int32_t count) { return count > 0 ? count : index.FKeyRef.GetPartCount(); };
  if (cursor.FRangeStartBuffer) {
    const int c =
        index.CompareRecordBuffersByIndex(record, cursor.FRangeStartBuffer, fields(cursor.FRangeStartKeyFieldCount));
    if (cursor.FRangeStartExclusive ? c <= 0 : c < 0) return false;
  }
  if (cursor.FRangeEndBuffer) {
    const int c =
        index.CompareRecordBuffersByIndex(record, cursor.FRangeEndBuffer, fields(cursor.FRangeEndKeyFieldCount));
    if (cursor.FRangeEndExclusive ? c >= 0 : c > 0) return false;
  }
  return true;
}

bool TKDXTableData::IsRecordVisible(TKDXCursor& cursor, const std::uint8_t* record) {
  if (!IsRecordInRange(cursor, record)) return false;
  if (cursor.FFilterExpression && !cursor.FFilterExpression->EvaluateAsBoolean(record)) return false;
  if (cursor.FSQLFilterExpression && !cursor.FSQLFilterExpression->EvaluateAsBoolean(record)) return false;
  if (cursor.FilterRecord && !cursor.FilterRecord(record)) return false;
  return true;
}

TKDXRecordBitmap& TKDXTableData::CursorRecordBitmap(TKDXCursor& cursor) {
  auto* bitmap = dynamic_cast<TKDXRecordBitmap*>(cursor.FRecordBitmap.get());
  if (!bitmap) {
    cursor.FRecordBitmap = std::make_unique<TKDXRecordBitmap>(this);
    bitmap = static_cast<TKDXRecordBitmap*>(cursor.FRecordBitmap.get());
  }
  return *bitmap;
}

bool TKDXTableData::BitmapUsable(TKDXCursor& cursor) {
  auto* bitmap = dynamic_cast<TKDXRecordBitmap*>(cursor.FRecordBitmap.get());
  return bitmap && bitmap->FActive && !bitmap->GetOutdated() && bitmap->FIndexBased == (cursor.FIndexID >= 0) &&
         bitmap->FIndexID == cursor.FIndexID;
}

void TKDXTableData::BuildCursorRecordBitmap(TKDXCursor& cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  TKDXPageItemID id;
  FindRecordImpl(cursor, nullptr, true, &CursorRecordBitmap(cursor), id, true, true, nullptr, nullptr);
}

std::int64_t TKDXTableData::CursorBit(TKDXCursor& cursor, TKDXRecordBitmap& bitmap) {
  if (!bitmap.FIndexBased) return GetBitmapRecNoByRecordID(cursor.CurrentRecordID);
  std::vector<std::uint8_t> stored(FRecordBufferSize, 0);
  if (!ReadRecordByID(SessionOf(cursor), cursor.CurrentRecordID, stored.data())) return -1;
  const std::int64_t recNo = FIndexManager->OpenIndex(bitmap.FIndexID)
                                 .GetRecNoByRecordID(SessionOf(cursor), cursor.CurrentRecordID, stored.data());
  return recNo < 1 ? -1 : recNo - 1;
}

bool TKDXTableData::RecordIDOfBit(TKDXCursor& cursor, const TKDXRecordBitmap& bitmap, std::int64_t bit,
                                  TKDXPageItemID& id) {
  if (bit < 0) return false;
  id = bitmap.FIndexBased ? FIndexManager->OpenIndex(bitmap.FIndexID).GetRecordIDByRecNo(SessionOf(cursor), bit + 1)
                          : GetRecordIDByBitmapRecNo(bit);
  return true;
}

// ---- Search ----

bool TKDXTableData::FindRecord(TKDXCursor& cursor, TKDXExpression* expression, bool buildBitmap,
                               TKDXRecordBitmap* bitmap, TKDXPageItemID& id, bool forward, bool fromEnd,
                               const TKDXScanSearchCondition* condition) {
  return FindRecordImpl(cursor, expression, buildBitmap, bitmap, id, forward, fromEnd, condition, nullptr);
}

// One run of FindRecordImpl: the conditions that bound it, where the cursor
// stands, the walk chosen and the best record found so far. Each strategy
// (the cursor's bitmap, a physical walk, an index walk) is one function;
// they share `Consider`, which decides what a candidate record means for the
// search.
struct TKDXTableData::Search {
  Search(TKDXTableData& table, TKDXCursor& cursor, TKDXExpression* expression, TKDXRecordBitmap* built,
         TKDXPageItemID& id, bool forward, bool fromEnd)
      : T(table),
        Cursor(cursor),
        Expression(expression),
        Built(built),
        Id(id),
        Forward(forward),
        FromEnd(fromEnd),
        Build(built != nullptr),
        SessionID(SessionOf(cursor)),
        OrderIndex(cursor.FIndexID),
        FromCursor(!fromEnd && built == nullptr),
        Record(table.FRecordBufferSize, 0, &Memory),
        Here(&Memory),
        Best(&Memory),
        ScanIndex(cursor.FIndexID),
        Plan(&Memory) {}

  // The record of the match: the last one read when the walk stopped on
  // it, else the best one kept.
  const std::uint8_t* FoundRecord() const { return Ordered ? Record.data() : Best.data(); }

  // The cursor's bitmap already knows the visible records: walk its bits.
  bool WalkCursorBitmap(const TKDXScanSearchCondition* condition) {
    TKDXRecordBitmap& bits = T.CursorRecordBitmap(Cursor);
    const std::int64_t from = FromEnd ? -1 : T.CursorBit(Cursor, bits);
    const bool restart = FromEnd || from < 0;
    for (std::int64_t b = bits.FindBit(restart, Forward, from); b >= 0; b = bits.FindBit(false, Forward, b)) {
      TKDXPageItemID candidate;
      if (!T.RecordIDOfBit(Cursor, bits, b, candidate) || !T.ReadRecordByID(SessionID, candidate, Record.data()))
        continue;
      if (condition &&
          !T.FIndexManager->OpenIndex(condition->IndexID).RecordMatchesCondition(Record.data(), *condition))
        continue;
      if (Expression && !Expression->EvaluateAsBoolean(Record.data())) continue;
      Id = candidate;
      return true;
    }
    return false;
  }

  // Conditions: the given one, the range and a distinct move; every
  // candidate is tested against all of them, so they only bound the walk.
  void PlanConditions(const TKDXScanSearchCondition* condition, const std::uint8_t* distinctKey) {
    if (condition) Plan.Conditions.push_back(condition);
    if (OrderIndex < 0) return;
    const std::uint32_t size = T.FRecordBufferSize;
    if (Cursor.FRangeStartBuffer)
      Plan.Add(Cursor.FRangeStartBuffer, size, Cursor.FRangeStartKeyFieldCount, OrderIndex,
               Cursor.FRangeStartExclusive ? scGreater : scGreaterEqual);
    if (Cursor.FRangeEndBuffer)
      Plan.Add(Cursor.FRangeEndBuffer, size, Cursor.FRangeEndKeyFieldCount, OrderIndex,
               Cursor.FRangeEndExclusive ? scLower : scLowerEqual);
    if (distinctKey && !Build)
      Plan.Add(const_cast<std::uint8_t*>(distinctKey), size, Cursor.FDistinctFieldCount, OrderIndex,
               Forward ? scGreater : scLower);
  }

  // Where the cursor stands, in its own order: the stored record, or, when
  // another cursor removed it, the values it had.
  void PlaceCursor() {
    if (!FromCursor) return;
    Here.resize(T.FRecordBufferSize);
    HereStored = T.ReadRecordByID(SessionID, Cursor.CurrentRecordID, Here.data());
    if (HereStored || !Cursor.FCurrentRecordBuffer) return;
    std::memcpy(Here.data(), Cursor.FCurrentRecordBuffer, T.FRecordBufferSize);
    if (OrderIndex >= 0)
      Plan.Add(Here.data(), T.FRecordBufferSize, T.FIndexManager->OpenIndex(OrderIndex).FKeyRef.GetPartCount(),
               OrderIndex, Forward ? scGreater : scLower);
  }

  // The walk: the cursor's order unless another index is clearly cheaper.
  void ChooseScanIndex() {
    if (!Build) {
      for (const auto* c : Plan.Conditions) {
        const auto* def = static_cast<TKDXIndexDef*>(T.FIndexManager->FIndexDefs.GetDefByObjectId(c->IndexID));
        if (c->Condition == scEqual && def && (def->FUnique || def->FPrimary) && def->FIndexColumns.size() == 1) {
          ScanIndex = c->IndexID;
          break;
        }
      }
      if (ScanIndex == OrderIndex) ChooseByEstimate();
    }
    Ordered = ScanIndex == OrderIndex;
  }

  // The index whose conditions leave the fewest records to read, against
  // the records ahead of the cursor in its own order.
  void ChooseByEstimate() {
    const auto total = T.FRecordManager->FRecordCount;
    std::int64_t ahead = total;
    if (FromCursor && HereStored) {
      const std::int64_t pos = T.FRecordManager->GetApproximateRecNo(SessionID, Cursor.CurrentRecordID);
      if (pos > 0) ahead = Forward ? total - pos : pos - 1;
    }
    double best = static_cast<double>(ahead) * (OrderIndex < 0 ? T.PhysicalScanCostFactor() : 1.0);
    for (const auto* c : Plan.Conditions) {
      if (c->IndexID == OrderIndex || c->Condition == scNone) continue;
      const TKDXScanSearchCondition* lower = nullptr;
      const TKDXScanSearchCondition* upper = nullptr;
      for (const auto* d : Plan.Conditions) {
        if (d->IndexID != c->IndexID) continue;
        if (!lower && IsLowerBound(d->Condition)) lower = d;
        if (!upper && IsUpperBound(d->Condition)) upper = d;
      }
      const auto& lo = lower ? *lower : *upper;
      const auto& up = upper ? *upper : *lower;
      const auto estimate = static_cast<double>(
          T.FIndexManager->OpenIndex(c->IndexID).GetApproxRangeRecordCount(SessionID, lo, up, total));
      if (estimate < best) {
        best = estimate;
        ScanIndex = c->IndexID;
      }
    }
  }

  bool Matches(const std::uint8_t* rec) {
    for (const auto* c : Plan.Conditions)
      if (!T.FIndexManager->OpenIndex(c->IndexID).RecordMatchesCondition(rec, *c)) return false;
    if (Expression && !Expression->EvaluateAsBoolean(rec)) return false;
    return T.IsRecordVisible(Cursor, rec);
  }

  // Order of two records as the cursor sees them.
  int CompareInOrder(const std::uint8_t* a, const TKDXPageItemID& ida, const std::uint8_t* b,
                     const TKDXPageItemID& idb) {
    if (OrderIndex < 0) return T.FRecordManager->CompareRecordID(ida, idb);
    TKDXBTreeRecordIndex& index = T.FIndexManager->OpenIndex(OrderIndex);
    const int c = index.CompareRecordBuffersByIndex(a, b, index.FKeyRef.GetPartCount());
    if (c != 0) return c;
    std::uint8_t ra[KDXRecordReferenceSize], rb[KDXRecordReferenceSize];
    EncodeRecordID(ida, ra);
    EncodeRecordID(idb, rb);
    return TKDXBTreeKeyRef::CompareReferences(ra, rb, KDXRecordReferenceSize);
  }

  // Takes the candidate in `Record`; true when the walk can stop.
  bool Consider(const TKDXPageItemID& candidate, std::int64_t ordinal) {
    if (!Matches(Record.data())) return false;
    if (Build) {
      Built->ShowBit(OrderIndex >= 0 ? ordinal : T.GetBitmapRecNoByRecordID(candidate));
      return false;
    }
    if (Ordered) {
      Id = candidate;
      Found = true;
      return true;
    }
    if (FromCursor) {
      const int c = CompareInOrder(Record.data(), candidate, Here.data(), Cursor.CurrentRecordID);
      if (Forward ? c <= 0 : c >= 0) return false;
    }
    if (Found) {
      const int c = CompareInOrder(Record.data(), candidate, Best.data(), Id);
      if (Forward ? c >= 0 : c <= 0) return false;
    }
    Id = candidate;
    Best = Record;
    Found = true;
    return false;
  }

  // Along the records as they are stored.
  void WalkPhysical() {
    TKDXNavigationInfo info;
    info.RecordBuffer = Record.data();
    if (FromCursor && Ordered) {
      info.RecordID = Cursor.CurrentRecordID;
    } else {
      info.FirstPosition = Forward;
      info.LastPosition = !Forward;
    }
    for (;;) {
      info.GetRecordMode = Forward ? grmNext : grmPrior;
      T.FRecordManager->GetRecordBuffer(SessionID, info);
      if (info.GetRecordResult != grrOK) break;
      if (Consider(info.RecordID, -1)) break;
    }
  }

  // Among `bounds` (one side's conditions on `index`), the tightest: the
  // start lies furthest along the walk, the end nearest. A single bound is
  // taken as it is: the walk finds its position anyway, so only competing
  // bounds cost a descent each. False when a bound has no position.
  bool Tightest(TKDXBTreeRecordIndex& index, const std::pmr::vector<const TKDXScanSearchCondition*>& bounds,
                bool fromStart, const TKDXScanSearchCondition*& chosen) {
    if (bounds.size() == 1) chosen = bounds.front();
    if (bounds.size() < 2) return true;
    const bool further = fromStart == Forward;
    TKDXKeyPath chosenPath, p;
    for (const auto* c : bounds) {
      if (!index.FindByCondition(SessionID, fromStart ? Forward : !Forward, *c, p)) return false;
      if (!chosen || (further ? p.Compare(chosenPath) > 0 : p.Compare(chosenPath) < 0)) {
        chosen = c;
        chosenPath = p;
      }
    }
    return true;
  }

  // Along `ScanIndex` between its tightest start and end; false when a
  // bound has no position in the index (nothing can match).
  bool WalkIndex() {
    TKDXBTreeRecordIndex& index = T.FIndexManager->OpenIndex(ScanIndex);
    std::pmr::vector<const TKDXScanSearchCondition*> starts(&Memory), ends(&Memory);
    for (const auto* c : Plan.Conditions) {
      if (c->IndexID != ScanIndex) continue;
      if (Forward ? IsLowerBound(c->Condition) : IsUpperBound(c->Condition)) starts.push_back(c);
      if (Forward ? IsUpperBound(c->Condition) : IsLowerBound(c->Condition)) ends.push_back(c);
    }
    const TKDXScanSearchCondition* start = nullptr;
    const TKDXScanSearchCondition* end = nullptr;
    if (!Tightest(index, starts, true, start) || !Tightest(index, ends, false, end)) return false;
    TKDXKeyPath after;
    const TKDXKeyPath* afterPtr = nullptr;
    if (FromCursor && Ordered && HereStored &&
        index.GetIndexPosition(SessionID, Cursor.CurrentRecordID, after, Here.data()))
      afterPtr = &after;
    TKDXIndexSearchInfo search;
    TKDXPageItemID candidate;
    std::int64_t ordinal = -1;
    for (bool restart = true; index.FindRecord(SessionID, restart, &search, candidate, end, start, Forward, afterPtr);
         restart = false) {
      ordinal = ordinal < 0 && Build ? index.OrdinalOf(SessionID, search.CurrentPosition) : ordinal + 1;
      if (!T.ReadRecordByID(SessionID, candidate, Record.data())) continue;
      if (Consider(candidate, ordinal)) break;
    }
    return true;
  }

  TKDXTableData& T;
  TKDXCursor& Cursor;
  TKDXExpression* const Expression;
  TKDXRecordBitmap* const Built;  // the bitmap being built; null for a search
  TKDXPageItemID& Id;
  const bool Forward;
  const bool FromEnd;
  const bool Build;
  const std::int32_t SessionID;
  const std::int32_t OrderIndex;
  const bool FromCursor;
  // The search's buffers come from here: a key lookup is over in about a
  // microsecond, and a heap allocation for each of them costs a good part
  // of that. Larger records take the rest from the heap.
  std::array<std::byte, 1024> Arena;
  std::pmr::monotonic_buffer_resource Memory{Arena.data(), Arena.size()};
  std::pmr::vector<std::uint8_t> Record;  // the candidate being read
  std::pmr::vector<std::uint8_t> Here;    // the cursor's record (sized when the search starts from it)
  std::pmr::vector<std::uint8_t> Best;    // the nearest match so far, off the cursor's order (sized when found)
  bool HereStored = false;
  bool Found = false;
  bool Ordered = true;
  std::int32_t ScanIndex;
  ScanPlan Plan;
};

bool TKDXTableData::FindRecordImpl(TKDXCursor& cursor, TKDXExpression* expression, bool buildBitmap,
                                   TKDXRecordBitmap* bitmap, TKDXPageItemID& id, bool forward, bool fromEnd,
                                   const TKDXScanSearchCondition* condition, const std::uint8_t* distinctKey,
                                   std::uint8_t* found) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (condition && condition->IndexID < 0) KDXRaise(kdxErrNoActiveIndexSetKey);
  const bool build = buildBitmap && bitmap;
  if (bitmap && (build || bitmap->GetOutdated())) bitmap->Clear();
  if (FRecordManager->FRecordCount == 0) {
    if (build) {
      bitmap->FActive = true;
      bitmap->FIndexBased = cursor.FIndexID >= 0;
      bitmap->FIndexID = cursor.FIndexID;
      bitmap->FTableState = FRecordManager->FTableState;
    }
    return false;
  }
  Search s(*this, cursor, expression, build ? bitmap : nullptr, id, forward, fromEnd);
  if (!build && BitmapUsable(cursor)) {
    if (!s.WalkCursorBitmap(condition)) return false;
    if (found) std::memcpy(found, s.Record.data(), FRecordBufferSize);
    return true;
  }

  s.PlanConditions(condition, distinctKey);
  s.PlaceCursor();
  s.ChooseScanIndex();
  const std::int32_t orderIndex = cursor.FIndexID;
  if (build) {
    bitmap->FIndexBased = orderIndex >= 0;
    bitmap->FIndexID = orderIndex;
    bitmap->SetSize(orderIndex >= 0 ? FRecordManager->FRecordCount : GetBitmapRecordCount());
  }
  if (s.ScanIndex < 0)
    s.WalkPhysical();
  else if (!s.WalkIndex())
    return false;

  if (build) {
    bitmap->FActive = true;
    bitmap->FTableState = FRecordManager->FTableState;
    if (cursor.IsDistinctApplied() && orderIndex >= 0)
      FIndexManager->OpenIndex(orderIndex)
          .ApplyDistinctToRecordBitmap(SessionOf(cursor), bitmap, cursor.FDistinctFieldCount);
    return bitmap->GetRecordCount() > 0;
  }
  if (s.Found && found) std::memcpy(found, s.FoundRecord(), FRecordBufferSize);
  return s.Found;
}

bool TKDXTableData::Locate(TKDXCursor& cursor, TKDXExpression* expression) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const ReadScope read(*this, cursor);
  read.Require(kdxErrTableLockedInLocate);
  TKDXPageItemID id;
  if (!FindRecordImpl(cursor, expression, false, nullptr, id, true, true, nullptr, nullptr,
                      cursor.FCurrentRecordBuffer))
    return false;
  cursor.CurrentRecordID = id;
  cursor.FirstPosition = cursor.LastPosition = false;
  return true;
}

bool TKDXTableData::FindKey(TKDXCursor& cursor, TKDXSearchCondition condition) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const ReadScope read(*this, cursor);
  read.Require(kdxErrTableLockedInLocate);
  if (cursor.FIndexID < 0) KDXRaise(kdxErrNoActiveIndexSetKey);
  TKDXScanSearchCondition key;
  key.SetExternalKeyRecordBuffer(cursor.FKeyBuffer, FRecordBufferSize);
  key.KeyFieldCount = cursor.FKeyFieldCount;
  key.IndexID = cursor.FIndexID;
  key.Condition = condition;
  TKDXPageItemID id;
  if (!FindRecordImpl(cursor, nullptr, false, nullptr, id, true, true, &key, nullptr, cursor.FCurrentRecordBuffer))
    return false;
  cursor.CurrentRecordID = id;
  cursor.FirstPosition = cursor.LastPosition = false;
  return true;
}

// ---- Navigation, counts and record numbers ----

TKDXTableData::TCursorPlace TKDXTableData::PlaceCursor(TKDXCursor& cursor, TKDXBTreeRecordIndex& index,
                                                       const TKDXIndexPositionCache& cache) {
  FStepRecord.resize(FRecordBufferSize);
  if (cache.Holds(index.FIndexDef.FObjectID, cursor.CurrentRecordID, FRecordManager->FTableState))
    return TCursorPlace::Cached;
  return ReadRecordByID(SessionOf(cursor), cursor.CurrentRecordID, FStepRecord.data()) ? TCursorPlace::Stored
                                                                                       : TCursorPlace::Gone;
}

bool TKDXTableData::StepWithinRange(TKDXCursor& cursor, TKDXGetRecordMode mode) {
  // Only a range on the cursor's own index keeps the view one stretch of that
  // index: one step along it is then the next visible record, or leaves the
  // range, which the full search below settles.
  if (!cursor.IsRangeApplied() || cursor.IsFilterApplied() || cursor.IsDistinctApplied() || cursor.FIndexID < 0 ||
      cursor.FirstPosition || cursor.LastPosition || BitmapUsable(cursor))
    return false;
  TKDXBTreeRecordIndex& index = FIndexManager->OpenIndex(cursor.FIndexID);
  TKDXIndexPositionCache& cache = FPositionCaches[&cursor];
  if (PlaceCursor(cursor, index, cache) == TCursorPlace::Gone) return false;
  TKDXNavigationInfo info;
  info.GetRecordMode = mode;
  info.IndexID = cursor.FIndexID;
  info.RecordID = cursor.CurrentRecordID;
  info.RecordBuffer = FStepRecord.data();
  index.GetRecordBuffer(SessionOf(cursor), info, FRecordManager->FTableState, &cache);
  if (info.GetRecordResult != grrOK || !IsRecordInRange(cursor, FStepRecord.data())) return false;
  std::memcpy(cursor.FCurrentRecordBuffer, FStepRecord.data(), FRecordBufferSize);
  cursor.CurrentRecordID = info.RecordID;
  cursor.FirstPosition = cursor.LastPosition = false;
  return true;
}

void TKDXTableData::BeginReadRun(TKDXCursor& cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  ++FReadRuns[&cursor].Depth;
}

void TKDXTableData::EndReadRun(TKDXCursor& cursor) noexcept {
  std::lock_guard lock(FDatabaseData.FCSect);
  const auto it = FReadRuns.find(&cursor);
  if (it == FReadRuns.end() || --it->second.Depth > 0) return;
  EndReadRunHold(cursor, it->second);
  FReadRuns.erase(it);
}

bool TKDXTableData::ReadRunHeld(const TKDXCursor& cursor) const {
  std::lock_guard lock(FDatabaseData.FCSect);
  const auto it = FReadRuns.find(&cursor);
  return it != FReadRuns.end() && it->second.Held;
}

void TKDXTableData::EndReadRunHold(const TKDXCursor& cursor, ReadRun& run) noexcept {
  if (!run.Held) return;
  run.Held = false;
  AfterRead(SessionOf(cursor));
}

TKDXGetRecordResult TKDXTableData::GetRecordBuffer(TKDXCursor& cursor, TKDXGetRecordMode mode) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const auto it = FReadRuns.empty() ? FReadRuns.end() : FReadRuns.find(&cursor);
  if (it == FReadRuns.end()) {
    const ReadScope read(*this, cursor);
    return read.OK() ? MoveCursor(cursor, mode) : grrError;
  }
  // The run's hold is this move's read.
  ReadRun& run = it->second;
  if (!run.Held) {
    if (!BeforeRead(SessionOf(cursor))) return grrError;
    run.Held = true;
    run.Moves = 0;
  }
  TKDXGetRecordResult result = grrError;
  try {
    result = MoveCursor(cursor, mode);
  } catch (...) {
    EndReadRunHold(cursor, run);
    throw;
  }
  if (result != grrOK || ++run.Moves >= FReadRunRecords) EndReadRunHold(cursor, run);
  return result;
}

TKDXGetRecordResult TKDXTableData::MoveCursor(TKDXCursor& cursor, TKDXGetRecordMode mode) {
  const std::int32_t sessionID = SessionOf(cursor);
  if (FRecordManager->FRecordCount == 0) return grrEOF;
  if (!cursor.IsViewRestricted()) {
    TKDXNavigationInfo info;
    info.GetRecordMode = mode;
    info.IndexID = cursor.FIndexID;
    info.RecordID = cursor.CurrentRecordID;
    info.RecordBuffer = cursor.FCurrentRecordBuffer;
    info.FirstPosition = cursor.FirstPosition;
    info.LastPosition = cursor.LastPosition;
    if (info.IndexID >= 0 && mode != grmCurrent) {
      TKDXBTreeRecordIndex& index = FIndexManager->OpenIndex(info.IndexID);
      TKDXIndexPositionCache& cache = FPositionCaches[&cursor];
      // Only a record already gone is placed by the values the buffer still has.
      if (!info.FirstPosition && !info.LastPosition && PlaceCursor(cursor, index, cache) == TCursorPlace::Stored)
        info.RecordBuffer = FStepRecord.data();
      index.GetRecordBuffer(sessionID, info, FRecordManager->FTableState, &cache);
      // A record another cursor removed: move from where its key was.
      if (info.GetRecordResult == grrError && !info.FirstPosition && !info.LastPosition) {
        info.RecordID = cursor.CurrentRecordID;
        index.GetClosestRecordBuffer(sessionID, info, FRecordManager->FTableState, &cache);
      }
      if (info.GetRecordResult == grrOK && info.RecordBuffer != cursor.FCurrentRecordBuffer)
        std::memcpy(cursor.FCurrentRecordBuffer, info.RecordBuffer, FRecordBufferSize);
    } else {
      FRecordManager->GetRecordBuffer(sessionID, info);
    }
    cursor.CurrentRecordID = info.RecordID;
    cursor.FirstPosition = info.FirstPosition;
    cursor.LastPosition = info.LastPosition;
    return info.GetRecordResult;
  }
  if (mode != grmCurrent && StepWithinRange(cursor, mode)) return grrOK;
  if (mode == grmCurrent) {
    if (cursor.FirstPosition || cursor.LastPosition) return grrError;
    if (!ReadRecordByID(sessionID, cursor.CurrentRecordID, cursor.FCurrentRecordBuffer)) return grrError;
    return IsRecordVisible(cursor, cursor.FCurrentRecordBuffer) ? grrOK : grrError;
  }
  const bool forward = mode == grmNext;
  if (forward && cursor.LastPosition) return grrEOF;
  if (!forward && cursor.FirstPosition) return grrBOF;
  const bool fromEnd = cursor.FirstPosition || cursor.LastPosition;
  const bool distinct = cursor.IsDistinctApplied() && cursor.FIndexID >= 0 && !BitmapUsable(cursor);
  std::vector<std::uint8_t> distinctKey;
  if (distinct && !fromEnd) {
    distinctKey.resize(FRecordBufferSize);
    if (!ReadRecordByID(sessionID, cursor.CurrentRecordID, distinctKey.data())) return grrError;
  }
  TKDXPageItemID id;
  // A distinct move back searches again below; otherwise the search's own
  // read of the record is the cursor's.
  const bool again = distinct && !forward;
  bool found = FindRecordImpl(cursor, nullptr, false, nullptr, id, forward, fromEnd, nullptr,
                              distinctKey.empty() ? nullptr : distinctKey.data(),
                              again ? nullptr : cursor.FCurrentRecordBuffer);
  // Moving back lands on the last record of the previous group; the group
  // is represented by its first visible record, as the bitmap keeps it.
  if (found && again) {
    std::vector<std::uint8_t> group(FRecordBufferSize, 0);
    if (!ReadRecordByID(sessionID, id, group.data())) return grrError;
    TKDXScanSearchCondition same;
    same.SetExternalKeyRecordBuffer(group.data(), FRecordBufferSize);
    same.KeyFieldCount = cursor.FDistinctFieldCount;
    same.IndexID = cursor.FIndexID;
    same.Condition = scEqual;
    found = FindRecordImpl(cursor, nullptr, false, nullptr, id, true, true, &same, nullptr,
                           cursor.FCurrentRecordBuffer);
  }
  if (!found) {
    cursor.FirstPosition = !forward;
    cursor.LastPosition = forward;
    return forward ? grrEOF : grrBOF;
  }
  cursor.CurrentRecordID = id;
  cursor.FirstPosition = cursor.LastPosition = false;
  return grrOK;
}

std::int64_t TKDXTableData::GetRecordCount(TKDXCursor& cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const ReadScope read(*this, cursor);
  read.Require(kdxErrTableLockedInGetRecordCount);
  if (!cursor.IsViewRestricted()) return FRecordManager->FRecordCount;
  if (!BitmapUsable(cursor)) BuildCursorRecordBitmap(cursor);
  return CursorRecordBitmap(cursor).GetRecordCount();
}

std::int64_t TKDXTableData::GetRecNo(TKDXCursor& cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const ReadScope read(*this, cursor);
  read.Require(kdxErrTableLockedInGetRecordCount);
  const std::int32_t sessionID = SessionOf(cursor);
  if (cursor.FirstPosition || cursor.LastPosition || FRecordManager->FRecordCount == 0) return -1;
  std::vector<std::uint8_t> stored(FRecordBufferSize, 0);
  if (!ReadRecordByID(sessionID, cursor.CurrentRecordID, stored.data())) return -1;
  if (cursor.IsViewRestricted()) {
    if (!BitmapUsable(cursor)) BuildCursorRecordBitmap(cursor);
    TKDXRecordBitmap& bitmap = CursorRecordBitmap(cursor);
    return bitmap.GetRecNoByBitNo(CursorBit(cursor, bitmap));
  }
  if (cursor.FIndexID >= 0)
    return FIndexManager->OpenIndex(cursor.FIndexID)
        .GetRecNoByRecordID(sessionID, cursor.CurrentRecordID, stored.data());
  return InternalGetRecNo(sessionID, cursor.CurrentRecordID);
}

bool TKDXTableData::SetRecNo(TKDXCursor& cursor, std::int64_t recNo) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const ReadScope read(*this, cursor);
  read.Require(kdxErrTableLockedInGetRecordCount);
  const std::int32_t sessionID = SessionOf(cursor);
  TKDXPageItemID id;
  if (cursor.IsViewRestricted()) {
    if (!BitmapUsable(cursor)) BuildCursorRecordBitmap(cursor);
    TKDXRecordBitmap& bitmap = CursorRecordBitmap(cursor);
    if (!RecordIDOfBit(cursor, bitmap, bitmap.GetBitNoByRecNo(recNo), id)) return false;
  } else if (cursor.FIndexID >= 0) {
    if (recNo < 1 || recNo > FRecordManager->FRecordCount) return false;
    id = FIndexManager->OpenIndex(cursor.FIndexID).GetRecordIDByRecNo(sessionID, recNo);
  } else if (!InternalSetRecNo(sessionID, recNo, id)) {
    return false;
  }
  if (!ReadRecordByID(sessionID, id, cursor.FCurrentRecordBuffer)) return false;
  cursor.CurrentRecordID = id;
  cursor.FirstPosition = cursor.LastPosition = false;
  return true;
}

// ---- Changes through a cursor ----

void TKDXTableData::FollowChange(TKDXCursor& cursor, const TKDXPageItemID& id, const std::uint8_t* record,
                                 bool removed) {
  auto* bitmap = dynamic_cast<TKDXRecordBitmap*>(cursor.FRecordBitmap.get());
  if (!bitmap || !bitmap->FActive) return;
  // Index positions shift with every change, and a change can make another
  // record the first of its distinct group: rebuild on next use.
  if (bitmap->FIndexBased || cursor.IsDistinctApplied()) {
    bitmap->Clear();
    return;
  }
  if (!removed && IsRecordVisible(cursor, record)) {
    bitmap->ShowRecord(id);
  } else {
    bitmap->HideRecord(id);
  }
}

namespace {
// Whether the cursor's bitmap was up to date before a change, so that it
// can follow the change instead of being rebuilt.
bool BitmapCurrent(const TKDXCursor& cursor, std::int32_t tableState) {
  auto* bitmap = dynamic_cast<TKDXRecordBitmap*>(cursor.FRecordBitmap.get());
  return bitmap && bitmap->FActive && bitmap->FTableState == tableState;
}
void KeepBitmapCurrent(TKDXCursor& cursor, bool wasCurrent, std::int32_t tableState) {
  auto* bitmap = dynamic_cast<TKDXRecordBitmap*>(cursor.FRecordBitmap.get());
  if (wasCurrent && bitmap && bitmap->FActive) bitmap->FTableState = tableState;
}
}  // namespace

void TKDXTableData::InsertRecord(TKDXCursor& cursor, TConstraintCheck check) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const bool wasCurrent = BitmapCurrent(cursor, FRecordManager->FTableState);
  TKDXPageItemID id;
  InsertRecord(cursor.FSession, cursor.FCurrentRecordBuffer, id, check);
  cursor.CurrentRecordID = id;
  cursor.FirstPosition = cursor.LastPosition = false;
  FollowChange(cursor, id, cursor.FCurrentRecordBuffer, false);
  KeepBitmapCurrent(cursor, wasCurrent, FRecordManager->FTableState);
}

void TKDXTableData::UpdateRecord(TKDXCursor& cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const bool wasCurrent = BitmapCurrent(cursor, FRecordManager->FTableState);
  UpdateRecord(cursor.FSession, cursor.CurrentRecordID, cursor.FCurrentRecordBuffer);
  FollowChange(cursor, cursor.CurrentRecordID, cursor.FCurrentRecordBuffer, false);
  KeepBitmapCurrent(cursor, wasCurrent, FRecordManager->FTableState);
}

void TKDXTableData::DeleteRecord(TKDXCursor& cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const bool wasCurrent = BitmapCurrent(cursor, FRecordManager->FTableState);
  const TKDXPageItemID victim = cursor.CurrentRecordID;
  // Where the cursor goes afterwards: the next record of its view, else the prior.
  std::vector<std::uint8_t> saved(cursor.FCurrentRecordBuffer, cursor.FCurrentRecordBuffer + FRecordBufferSize);
  cursor.FirstPosition = cursor.LastPosition = false;
  bool haveNeighbour = GetRecordBuffer(cursor, grmNext) == grrOK;
  if (!haveNeighbour) {
    cursor.CurrentRecordID = victim;
    cursor.FirstPosition = cursor.LastPosition = false;
    std::memcpy(cursor.FCurrentRecordBuffer, saved.data(), FRecordBufferSize);
    haveNeighbour = GetRecordBuffer(cursor, grmPrior) == grrOK;
  }
  const TKDXPageItemID neighbour = cursor.CurrentRecordID;
  cursor.CurrentRecordID = victim;
  cursor.FirstPosition = cursor.LastPosition = false;
  std::memcpy(cursor.FCurrentRecordBuffer, saved.data(), FRecordBufferSize);
  DeleteRecord(cursor.FSession, victim);
  FollowChange(cursor, victim, nullptr, true);
  KeepBitmapCurrent(cursor, wasCurrent, FRecordManager->FTableState);
  if (haveNeighbour && ReadRecordByID(SessionOf(cursor), neighbour, cursor.FCurrentRecordBuffer)) {
    cursor.CurrentRecordID = neighbour;
  } else {
    cursor.FirstPosition = true;
  }
}

}  // namespace kdx
