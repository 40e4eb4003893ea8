#pragma once
// The B-tree record index: orders a table's records by the index columns
// and serves navigation, ranges, searches by condition, record numbers and
// uniqueness tests. Leaf references are record ids.
#include <cstdint>

#include "db/tables/KDXBaseEngine.h"
#include "db/btree/KDXBTree.h"
#include "db/tables/KDXRecordBitmap.h"

namespace kdx {

// State of a scan that continues over several calls.
struct TKDXIndexSearchInfo {
  bool Forward = true;
  bool Started = false;
  bool HasEnd = false;
  // The end bound not looked up yet (EndPosition unset): it is the start
  // condition, which the current entry matches.
  const TKDXScanSearchCondition* PendingEnd = nullptr;
  TKDXKeyPath EndPosition;
  TKDXKeyPath CurrentPosition;
};

class TKDXBTreeRecordIndex : public TKDXIndex {
 public:
  TKDXBTreeRecordIndex(const TKDXIndexDef& def, TKDXTableData& tableData, TKDXPageManager& pageManager);

  // A new empty tree (kdxErrIndexEntryTooLarge when fewer than three entries fit a page).
  void CreateIndex(std::int32_t sessionID);
  void OpenIndex();
  void DropIndex(std::int32_t sessionID);
  void EmptyIndex(std::int32_t sessionID);

  void InsertRecord(std::int32_t sessionID, const std::uint8_t* record, const TKDXPageItemID& id);
  // kdxErrIndexErrorInDeleteRecord when the entry is not there.
  void DeleteRecord(std::int32_t sessionID, const std::uint8_t* record, const TKDXPageItemID& id);
  void UpdateRecord(std::int32_t sessionID, const std::uint8_t* oldRecord, const std::uint8_t* newRecord,
                    const TKDXPageItemID& id, bool before);
  bool CanInsertRecord(std::int32_t sessionID, const std::uint8_t* record);
  bool CanUpdateRecord(std::int32_t sessionID, const std::uint8_t* oldRecord, const std::uint8_t* newRecord);
  int CompareRecordBuffersByIndex(const std::uint8_t* buffer1, const std::uint8_t* buffer2, std::int32_t fieldCount);

  // Moves next or prior from the navigation info's position (kdxErrInvalidGetRecordModeIndex for
  // grmCurrent); reads the record into the info's buffer.
  void GetRecordBuffer(std::int32_t sessionID, TKDXNavigationInfo& info, std::int32_t tableState,
                       TKDXIndexPositionCache* cache);
  // For a record no longer in the index: the first entry above (next) or
  // the last below (prior) the key of the info's record buffer.
  void GetClosestRecordBuffer(std::int32_t sessionID, TKDXNavigationInfo& info, std::int32_t tableState,
                              TKDXIndexPositionCache* cache);
  bool GetIndexPosition(std::int32_t sessionID, const TKDXPageItemID& id, TKDXKeyPath& path,
                        const std::uint8_t* record);
  // One step of a range scan: the record ids from the first entry matching
  // `start` to the last matching `end` (or `start` when no end is given).
  // kdxErrPointerNilInFindRecord without search info, kdxErrIndexError3 when a started search is restarted.
  // With `after` (the cursor's own position) the first step starts past it
  // when it lies at or beyond the found start in the moving direction.
  bool FindRecord(std::int32_t sessionID, bool restart, TKDXIndexSearchInfo* info, TKDXPageItemID& id,
                  const TKDXScanSearchCondition* end, const TKDXScanSearchCondition* start, bool forward,
                  const TKDXKeyPath* after = nullptr);
  // Whether a record satisfies one condition of this index (full values,
  // partial compare and the condition's key field count included).
  bool RecordMatchesCondition(const std::uint8_t* record, const TKDXScanSearchCondition& condition);
  // Of every run of visible records whose first `fieldCount` key fields are
  // equal, keeps the first in index order; kdxErrPointerNilInApplyDistinctToRecordBitmap without a bitmap.
  void ApplyDistinctToRecordBitmap(std::int32_t sessionID, TKDXRecordBitmap* bitmap, std::int32_t fieldCount);
  // 0-based position of the entry at `path` in index order.
  std::int64_t OrdinalOf(std::int32_t sessionID, const TKDXKeyPath& path) {
    return FTree.CountEntriesBeforeLeaf(sessionID, path) + path.Leaf().EntryNo;
  }
  // First or last entry matching one condition.
  // `ref`, when given, takes the found entry's reference.
  bool FindByCondition(std::int32_t sessionID, bool first, const TKDXScanSearchCondition& condition, TKDXKeyPath& path,
                       std::uint8_t* ref = nullptr);
  std::int64_t GetApproxRangeRecordCount(std::int32_t sessionID, const TKDXScanSearchCondition& c1,
                                         const TKDXScanSearchCondition& c2, std::int64_t total);
  static int CompareConditions(const TKDXScanSearchCondition& c1, const TKDXScanSearchCondition& c2);
  // 1-based number in index order, -1 when the record is not in the index.
  std::int64_t GetRecNoByRecordID(std::int32_t sessionID, const TKDXPageItemID& id, const std::uint8_t* record);
  // kdxErrCannotRetrieveRecordEmptyIndex for an empty index, kdxErrCannotSetRecNoGreaterRecordCountInGetRecordIDByRecNo
  // beyond the last entry.
  TKDXPageItemID GetRecordIDByRecNo(std::int32_t sessionID, std::int64_t recNo);
  TKDXPageItemID GetRecordIDByIndexPosition(std::int32_t sessionID, const TKDXKeyPath& path);
  std::int32_t GetMaxEntriesPerPage() const;
  std::int64_t CheckIntegrity(std::int32_t sessionID) { return FTree.CheckIntegrity(sessionID); }

  TKDXRecordKeyRef FKeyRef;
  TKDXBTree FTree;

 private:
  // Search key of a condition, with the compare field count and partial
  // compare set for as long as the guard lives.
  struct ConditionKey;
  // Reads the entry at `path` into the info and the cache after a move.
  void LandOn(std::int32_t sessionID, TKDXNavigationInfo& info, const TKDXKeyPath& path, std::int32_t tableState,
              TKDXIndexPositionCache* cache);
  void MoveFailed(TKDXNavigationInfo& info);
  // Full keys of CompareRecordBuffersByIndex and RecordMatchesCondition,
  // kept between calls: a range step compares every record with both
  // bounds, a search every candidate with its conditions.
  TKDXKeyBuffer FCompareKey1, FCompareKey2;
  // The ConditionKey's key, kept as well (a guard sets the key reference's
  // compare state, so two never live at once).
  TKDXKeyBuffer FConditionKey;
};

}  // namespace kdx
