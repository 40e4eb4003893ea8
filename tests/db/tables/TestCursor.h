/*
 * Wraps a table data in a cursor whose record and key buffers are vectors it owns, each sized to
 * the table's record buffer and zero-filled. The constructor opens the table for this cursor and
 * the destructor closes it. Record reads (count, record buffer, record number, key search) and
 * data lock and unlock pass straight to the table with the cursor as argument. Dataset-level
 * operations do nothing or return fixed values. First and Last only set the position flags that a
 * following GetRecordBuffer call starts from.
 */
#pragma once
// A cursor for driving a table data directly: it owns its record and key
// buffers and leaves every operation of the dataset layer unused, since
// these tests call the table data themselves.
#include <functional>
#include <vector>

#include "db/tables/KDXBaseEngine.h"
#include "db/core/KDXBase.h"

namespace kdx::test {

class TestCursor : public TKDXCursor {
 public:
  // `session` opens the table under its id (table locks are per session).
  explicit TestCursor(TKDXTableData& table, TKDXBaseSession* session = nullptr) : Table(table) {
    FSession = session;
    Current.assign(table.FRecordBufferSize, 0);
    Key.assign(table.FRecordBufferSize, 0);
    // The base cursor holds raw pointers into the vectors, so neither vector may be resized while
    // the cursor is alive.
    FCurrentRecordBuffer = Current.data();
    FKeyBuffer = Key.data();
    FTableName = table.FTableName;
    // Called last, once the session, both buffers and the table name are in place, so the table
    // sees a fully set-up cursor.
    table.OpenTable(*this);
  }
  ~TestCursor() override {
    Table.CloseTable(*this);
    // The members are destroyed before the base destructor runs, so the pointers are cleared here
    // to keep the base from seeing freed vectors.
    FCurrentRecordBuffer = nullptr;
    FKeyBuffer = nullptr;
  }
  void First() {
    FirstPosition = true;
    LastPosition = false;
  }
  void Last() {
    FirstPosition = false;
    LastPosition = true;
  }

  void CreateTable(const TKDXFieldDefs&, const TKDXIndexDefs&, const TKDXConstraintDefs&) override {}
  void DeleteTable() override {}
  void EmptyTable() override {}
  void RenameTable(const std::string&) override {}
  void InternalInitFieldDefs() override {}
  void OpenTableByFieldDefs(const TKDXFieldDefs*, const TKDXIndexDefs*, const TKDXConstraintDefs*) override {}
  void CloseTable() override {}
  void LockTableData() override { Table.Lock(); }
  void UnlockTableData() override { Table.Unlock(); }
  // Every table lock is reported as granted and nothing is taken, so tests that need real table
  // locks call the table data themselves.
  bool LockTable(TKDXLockType, std::int32_t, std::uint32_t, bool) override { return true; }
  bool UnlockTable(TKDXLockType, bool) override { return true; }
  void AddIndex(const TKDXIndexDef&) override {}
  void DeleteIndex(const std::string&) override {}
  void DeleteAllIndexes() override {}
  // Always answers -1, whatever lists are passed.
  std::int32_t FindOrCreateIndex(const TKDXStringList&, const TKDXStringList&, const TKDXStringList&, bool&) override {
    return -1;
  }
  bool IndexExists(const std::string&) override { return false; }
  void CopyFieldValue(std::int32_t, bool, TKDXCursor&, std::int32_t) override {}
  void InternalInitRecord(std::uint8_t*, bool) override {}
  std::int64_t GetRecordCount() override { return Table.GetRecordCount(*this); }
  TKDXGetRecordResult GetRecordBuffer(TKDXGetRecordMode mode) override { return Table.GetRecordBuffer(*this, mode); }
  void SetRecNo(std::int64_t recNo) override { Table.SetRecNo(*this, recNo); }
  std::int64_t GetRecNo() override { return Table.GetRecNo(*this); }
  std::int32_t CompareRecordsOrder(const TKDXPageItemID&, const TKDXPageItemID&) override { return 0; }
  void InternalFirst() override { First(); }
  void InternalLast() override { Last(); }
  void InternalInsert() override {}
  void InternalEdit() override {}
  void InternalCancel(bool) override {}
  void InternalPost(bool) override {}
  void InternalDelete() override {}
  bool IsRecordLocked() override { return false; }
  void ApplyDistinct(const TKDXStringList& fieldNames, const TKDXStringList&, const TKDXStringList&) override {
    // Only the number of field names counts; the other two lists are ignored.
    Distinct(static_cast<std::int32_t>(fieldNames.size()));
  }
  // Distinct on the first `fieldCount` columns of the current index.
  void Distinct(std::int32_t fieldCount) {
    FDistinctFieldCount = fieldCount;
    DisableRecordBitmap();
  }
  void ActivateFilters(const std::string&, bool, bool) override {}
  void DeactivateFilters() override {}
  bool Locate(const TKDXStringList&, const std::vector<const TKDXVariant*>&, bool, bool) override { return false; }
  bool FindKey(TKDXSearchCondition condition) override { return Table.FindKey(*this, condition); }
  bool IsAnyRecordMatchCondition(const std::string&, const std::string&, const TKDXVariant&) override { return false; }
  std::unique_ptr<TKDXCursorBLOBStream> InternalCreateBlobStream(bool, bool, bool, TKDXBLOBOpenMode,
                                                                 std::int32_t) override {
    return nullptr;
  }
  void InternalCloseBLOB(std::int32_t) override {}
  void ClearBLOBStreams(bool) override {}
  std::int64_t LastAutoincValue(std::int32_t) override { return 0; }
  void BeginBatchUpdate() override {}
  void EndBatchUpdate() override {}
  void CancelBatchUpdate() override {}
  bool CheckConstraints(bool) override { return true; }

  // Bound at construction; the table must outlive the cursor, since the destructor calls
  // CloseTable on it.
  TKDXTableData& Table;
  std::vector<std::uint8_t> Current, Key;
};

// A filter or locate expression over a record buffer.
class TestExpression : public TKDXExpression {
 public:
  explicit TestExpression(std::function<bool(const std::uint8_t*)> f) : F(std::move(f)) {}
  void BindToCursor(TKDXCursor*, void*) override {}
  // Evaluate leaves the variant untouched, so only boolean use of the expression gives a result.
  bool EvaluateAsBoolean(const std::uint8_t* record) override { return F(record); }
  void Evaluate(const std::uint8_t*, TKDXVariant&) override {}
  std::function<bool(const std::uint8_t*)> F;
};

}  // namespace kdx::test
