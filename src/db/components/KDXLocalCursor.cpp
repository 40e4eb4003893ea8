/*
 * Implements the local engine's cursor, and its BLOB stream, over disk, in-memory and temporary
 * table data. Table-level operations take the database's critical section, close the cursor, act,
 * and close it again; record operations hold the table data lock through TableDataScope. In
 * multi-user disk tables, edits, posts and deletes take table and record locks with retries that
 * release the table data lock while they wait. They compare the stored record with the one shown
 * and report conflicts by setting FErrorCode rather than throwing. BLOB values go through
 * temporary table streams that the cursor tracks until they close into the record buffer.
 */
#include <algorithm>
#include <cstring>

#include "db/components/KDXLocalEngine.h"
#include "db/core/KDXBytes.h"
#include "db/core/KDXExcept.h"
#include "db/tables/KDXDiskDatabase.h"
#include "db/tables/KDXDiskTable.h"
#include "db/tables/KDXMemEngine.h"
#include "db/tables/KDXRecordIndex.h"
#include "db/tables/KDXTempEngine.h"
#include "platform/dataset/Types.h"
#include "platform/os/Clock.h"

namespace kdx {

namespace {

// The marker byte stored right after the six-byte record ID in a record buffer's bookmark area,
// written once a post has inserted the record.
constexpr auto kBookmarkInserted = static_cast<std::uint8_t>(kavel::dataset::TBookmarkFlag::bfInserted);

// The cursor's hold on its table data for one operation.
class TableDataScope {
 public:
  // LockTableData does nothing while the cursor has no table data, so such a scope takes no lock.
  explicit TableDataScope(TKDXCursor& cursor) : FCursor(cursor) { FCursor.LockTableData(); }
  ~TableDataScope() { FCursor.UnlockTableData(); }
  TableDataScope(const TableDataScope&) = delete;
  TableDataScope& operator=(const TableDataScope&) = delete;

 private:
  TKDXCursor& FCursor;
};

// Runs `fn` when the scope ends unless dismissed; `fn` must not raise.
template <class Fn>
class ScopeExit {
 public:
  explicit ScopeExit(Fn fn) : FFn(std::move(fn)) {}
  ~ScopeExit() {
    if (FActive) FFn();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  // Callers dismiss the guard once the guarded step has succeeded, so the function runs only on an
  // early return or an exception.
  void Dismiss() { FActive = false; }

 private:
  Fn FFn;
  bool FActive = true;
};

// A result code (-13 .. -1) the table data raised, or 0 for any other error.
std::int32_t ResultCodeOf(const EKDXException& e) {
  const std::int32_t code = e.NativeError();
  // Callers treat 0 as "rethrow the exception" and turn any code in the range into FErrorCode.
  return code <= kdxErrorAddingRecord && code >= kdxTableLocked ? code : 0;
}

// A read of the table between the kind's BeforeRead and AfterRead, so that
// a re-read sees what other processes committed.
class ReadScope {
 public:
  // BeforeRead's result is kept: AfterRead runs only if BeforeRead succeeded, and callers read a
  // false OK as a lock conflict.
  ReadScope(TKDXTableData& table, std::int32_t sessionID)
      : FTable(table), FSessionID(sessionID), FOK(table.BeforeRead(sessionID)) {}
  ~ReadScope() {
    if (FOK) FTable.AfterRead(FSessionID);
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;
  bool OK() const { return FOK; }

 private:
  TKDXTableData& FTable;
  std::int32_t FSessionID;
  bool FOK;
};

// The value of a field of a record buffer, linked (not copied).
void FieldVariant(const TKDXFieldDef& field, std::int32_t fieldNo, const std::uint8_t* record, TKDXVariant& value) {
  // A set null flag clears the variant to the field's type. Otherwise the variant points into the
  // record buffer and is valid only while that buffer is unchanged.
  if (CheckNullFlag(static_cast<std::uint32_t>(fieldNo), record)) {
    value.Clear(field.FBaseFieldType);
    return;
  }
  value.SetData(record + field.FMemoryOffset, field.FMemoryDataSize, false, field.FBaseFieldType);
}

// Field-against-value conditions over the table's record buffers, joined
// by AND: what Locate and IsAnyRecordMatchCondition search with.
class TKDXFieldConditions : public TKDXExpression {
 public:
  enum Op : std::uint8_t { opEqual, opNotEqual, opLess, opLessEqual, opGreater, opGreaterEqual };
  struct Condition {
    const TKDXFieldDef* Field;
    std::int32_t FieldNo;
    Op Operator;
    const TKDXVariant* Value;
    bool CaseInsensitive, Partial;
  };
  // Conditions hold pointers to field definitions and values, and both must outlive every
  // evaluation.
  void Add(Condition c) { FConditions.push_back(c); }
  // Nothing to bind: each condition already carries its field definition and field number.
  void BindToCursor(TKDXCursor*, void*) override {}
  bool EvaluateAsBoolean(const std::uint8_t* record) override {
    // The first failing condition rejects the record, and an empty list accepts every record.
    for (const Condition& c : FConditions)
      if (!Holds(c, record)) return false;
    return true;
  }
  void Evaluate(const std::uint8_t* record, TKDXVariant& result) override {
    result.SetDataAsBoolean(EvaluateAsBoolean(record));
  }

 private:
  static bool Holds(const Condition& c, const std::uint8_t* record) {
    TKDXVariant field;
    FieldVariant(*c.Field, c.FieldNo, record, field);
    const bool valueNull = c.Value == nullptr || c.Value->GetIsNull();
    if (field.GetIsNull() || valueNull) {
      // Locate finds a null by a null; an ordering never holds with a null.
      const bool bothNull = field.GetIsNull() && valueNull;
      // Example: a null field against a null value gives true for opEqual and false for
      // opNotEqual. A null field against 5 gives false for opEqual, true for opNotEqual and false
      // for opLess.
      return c.Operator == opEqual ? bothNull : c.Operator == opNotEqual ? !bothNull : false;
    }
    const TKDXCompareResult r = field.Compare(*c.Value, true, c.Partial, c.CaseInsensitive);
    // The non-strict operators are negations: opLessEqual holds unless the field is greater, and
    // opGreaterEqual holds unless it is lower.
    switch (c.Operator) {
      case opEqual: return r == cmprEqual;
      case opNotEqual: return r != cmprEqual;
      case opLess: return r == cmprLower;
      case opLessEqual: return r != cmprGreater;
      case opGreater: return r == cmprGreater;
      case opGreaterEqual: return r != cmprLower;
    }
    // Reached only for an Op value outside the enumerators.
    return false;
  }
  std::vector<Condition> FConditions;
};

TKDXFieldConditions::Op OperatorOf(const std::string& op) {
  // Both "<>" and "!=" mean not-equal. Matching is exact, so padded text or other spellings do not
  // match.
  static const std::pair<const char*, TKDXFieldConditions::Op> ops[] = {
      {"=", TKDXFieldConditions::opEqual},        {"<>", TKDXFieldConditions::opNotEqual},
      {"!=", TKDXFieldConditions::opNotEqual},    {"<", TKDXFieldConditions::opLess},
      {"<=", TKDXFieldConditions::opLessEqual},   {">", TKDXFieldConditions::opGreater},
      {">=", TKDXFieldConditions::opGreaterEqual}};
  for (const auto& [text, value] : ops)
    if (op == text) return value;
  // Any other text raises kdxErrUnknownComparisonOperator with the text as its argument.
  KDXRaise(kdxErrUnknownComparisonOperator, {op});
}

}  // namespace

TKDXLocalCursorTimings& LocalCursorTimings() {
  // Built on first use; every local cursor reads its retry counts and delays from this single
  // instance.
  static TKDXLocalCursorTimings timings;
  return timings;
}

// ======================= BLOB stream =======================

TKDXLocalBLOBStream::TKDXLocalBLOBStream(TKDXLocalCursor& cursor, TKDXBLOBOpenMode openMode, std::int32_t fieldNo,
                                         std::int32_t tableFieldNo,
                                         std::unique_ptr<TKDXTableBLOBStream> temporaryStream)
    : TKDXCursorBLOBStream(cursor, openMode, fieldNo),
      FTemporaryStream(std::move(temporaryStream)),
      FTableFieldNo(tableFieldNo) {
  // The cursor stream reports the same block size as the table stream it wraps.
  SetBlockSize(FTemporaryStream->BlockSize());
}

TKDXLocalBLOBStream::~TKDXLocalBLOBStream() {
  // While the stream is still attached, it removes itself from the cursor's list so that the
  // cursor keeps no pointer to a destroyed stream.
  if (FCursor) static_cast<TKDXLocalCursor*>(FCursor)->ForgetStream(*this);
}

// Reads, seeks and size queries go straight to the temporary stream without checking the cursor,
// so a detached stream stays readable.
std::int64_t TKDXLocalBLOBStream::Read(void* buffer, std::int64_t count) {
  return FTemporaryStream->Read(buffer, count);
}

std::int64_t TKDXLocalBLOBStream::Seek(std::int64_t offset, TKDXSeekOrigin origin) {
  return FTemporaryStream->Seek(offset, origin);
}

std::int64_t TKDXLocalBLOBStream::GetSize() { return FTemporaryStream->GetSize(); }

// A read-only stream raises the caller's error code. A stream with no cursor raises
// kdxErrBLOBStreamClosed, because its value could no longer reach a record.
void TKDXLocalBLOBStream::CheckWritable(KDXNativeErrorCode readOnlyError) {
  if (FOpenMode == bomRead) KDXRaise(readOnlyError);
  if (!FCursor) KDXRaise(kdxErrBLOBStreamClosed, {FFieldNo});
}

std::int64_t TKDXLocalBLOBStream::Write(const void* buffer, std::int64_t count) {
  CheckWritable(kdxErrCannotWriteReadOnlyBLOBStream);
  const std::int64_t written = FTemporaryStream->Write(buffer, count);
  // Only a write that stored at least one byte marks the stream modified.
  if (written > 0) SetModified(true);
  return written;
}

void TKDXLocalBLOBStream::SetSize(std::int64_t newSize) {
  CheckWritable(kdxErrCannotResizeReadOnlyBLOBStream);
  FTemporaryStream->SetSize(newSize);
  // Resizing marks both the table stream and this stream modified, even when the size does not
  // change.
  FTemporaryStream->SetModified(true);
  SetModified(true);
}

// ======================= cursor =======================

TKDXLocalCursor::TKDXLocalCursor(TKDXLocalSession& session) : FLocalSession(session) { FSession = &session; }

TKDXLocalCursor::~TKDXLocalCursor() {
  try {
    CloseTable();
  } catch (...) {  // a destructor cannot report; the table data frees itself with its database
  }
}

TKDXDatabaseData& TKDXLocalCursor::TakeDatabaseData() {
  // Refreshed from the session on every table operation, so the cursor follows the session's
  // current database. A missing database raises kdxErrPointerNilInCreateTable, whichever operation
  // asked.
  FDatabaseData = FLocalSession.FDatabaseData;
  if (!FDatabaseData) KDXRaise(kdxErrPointerNilInCreateTable);
  return *FDatabaseData;
}

// Null for memory and temporary table data; the locking paths use this to skip table and record
// locks.
TKDXDiskTableData* TKDXLocalCursor::DiskTable() const { return dynamic_cast<TKDXDiskTableData*>(FTableData); }

TKDXTableData& TKDXLocalCursor::RequireTableData() const {
  if (!FTableData) KDXRaise(kdxErrPointerNilInCursorTable);
  return *FTableData;
}

// Multi-user rules apply only to disk tables of a session opened in multi-user mode.
bool TKDXLocalCursor::IsMultiUser() const { return FLocalSession.FMultiUser && DiskTable() != nullptr; }

bool TKDXLocalCursor::IsTemporaryDatabase() const {
  // Compared by address with the process-wide temporary database.
  return FDatabaseData != nullptr && FDatabaseData == static_cast<TKDXDatabaseData*>(&TempDBData());
}

bool TKDXLocalCursor::InTransaction() const { return FLocalSession.FInTransaction; }

bool TKDXLocalCursor::TableExistsIn(TKDXDatabaseData& database) const {
  // A disk database answers from its file, so a table that is not loaded yet still counts. Other
  // databases know only the table data they have loaded.
  if (auto* disk = dynamic_cast<TKDXDiskDatabaseData*>(&database)) return disk->TableExists(FTableName);
  return database.FindTableData(FTableName) != nullptr;
}

// ---- table ----

void TKDXLocalCursor::CreateTable(const TKDXFieldDefs& fieldDefs, const TKDXIndexDefs& indexDefs,
                                  const TKDXConstraintDefs& constraintDefs) {
  TKDXDatabaseData& database = TakeDatabaseData();
  // Held across the delete and the create, so the two steps run together under the database's
  // section.
  std::lock_guard lock(database.FCSect);
  CloseTable();
  // Creating replaces: the table of that name goes first.
  if (TableExistsIn(database)) DeleteTable();
  CreateNewTable(fieldDefs, indexDefs, constraintDefs);
}

void TKDXLocalCursor::CreateNewTable(const TKDXFieldDefs& fieldDefs, const TKDXIndexDefs& indexDefs,
                                     const TKDXConstraintDefs& constraintDefs) {
  TKDXDatabaseData& database = TakeDatabaseData();
  std::lock_guard lock(database.FCSect);
  CloseTable();
  // Remembered so that a failed create removes only table data this call added, never data that
  // already existed.
  const bool fresh = database.FindTableData(FTableName) == nullptr;
  TKDXTableData& table = database.FindOrCreateTableData(FTableName);
  try {
    table.CreateTable(SessionID(), fieldDefs, constraintDefs, indexDefs);
  } catch (...) {
    if (fresh) database.DeleteTableData(FTableName);
    CloseTable();
    throw;
  }
  // The cursor ends closed: creating a table never leaves it open.
  CloseTable();
}

void TKDXLocalCursor::DeleteTable() {
  TKDXDatabaseData& database = TakeDatabaseData();
  std::lock_guard lock(database.FCSect);
  CloseTable();
  if (!TableExistsIn(database)) KDXRaise(kdxErrTableNotFoundInDeleteTable, {FTableName});
  const bool disk = dynamic_cast<TKDXDiskDatabaseData*>(&database) != nullptr;
  // A disk database may not have the table loaded yet, so its data is created from the file; other
  // databases must already hold it.
  TKDXTableData* table = disk ? &database.FindOrCreateTableData(FTableName) : database.FindTableData(FTableName);
  if (!table) KDXRaise(kdxErrTableNotFoundInDeleteTableData, {FTableName});
  // The session's autoincrement values of the table's fields go with it.
  if (table->FFieldManager) {
    const TKDXFieldDefs& fields = table->FFieldManager->FFieldDefs;
    // Each field's session object is looked up by the field's object ID, and fields without one
    // are skipped.
    for (std::int32_t i = 0; i < fields.GetCount(); ++i)
      if (TKDXSessionNamedObject* o = FSession->GetObjectByID(fields.GetFieldDef(i)->FObjectID))
        FSession->DeleteObject(o);
  }
  database.DeleteTable(FTableName, this, FIsDesignMode);
  CloseTable();
}

void TKDXLocalCursor::EmptyTable() {
  TKDXDatabaseData& database = TakeDatabaseData();
  std::lock_guard lock(database.FCSect);
  CloseTable();
  if (!TableExistsIn(database)) KDXRaise(kdxErrTableNotFoundInEmptyTable, {FTableName});
  TKDXTableData* table = database.FindTableData(FTableName);
  if (!table && dynamic_cast<TKDXDiskDatabaseData*>(&database)) table = &database.FindOrCreateTableData(FTableName);
  if (!table) KDXRaise(kdxErrTableNotFoundInEmptyTableData, {FTableName});
  // A disk table is emptied through its open managers.
  OpenTableData(*table);
  // If EmptyTable throws, the guard closes quietly so that a close failure cannot replace the
  // original error. On success the guard is dismissed and the normal close can report its own
  // errors.
  ScopeExit close([this] { CloseTableQuietly(); });
  table->EmptyTable(SessionID());
  close.Dismiss();
  CloseTable();
}

void TKDXLocalCursor::RenameTable(const std::string& newName) {
  TKDXDatabaseData& database = TakeDatabaseData();
  std::lock_guard lock(database.FCSect);
  CloseTable();
  if (!TableExistsIn(database)) KDXRaise(kdxErrTableNotFoundInRenameTable, {FTableName});
  // The exact same spelling is refused, while a change of letter case only skips the clash check
  // below.
  if (newName == FTableName) KDXRaise(kdxErrCannotRenameTableIntoItself, {FTableName});
  // A change of letter case alone renames the table into its own name.
  if (!SameName(newName, FTableName)) {
    // The clash check reuses TableExistsIn by swapping FTableName to the new name and back, and
    // raises only after the old name is restored.
    const std::string old = FTableName;
    FTableName = newName;
    const bool taken = TableExistsIn(database);
    FTableName = old;
    if (taken) KDXRaise(kdxErrTableAlreadyExistsInRenameTable, {newName});
  }
  TKDXTableData* table = database.FindTableData(FTableName);
  if (!table && dynamic_cast<TKDXDiskDatabaseData*>(&database)) table = &database.FindOrCreateTableData(FTableName);
  if (!table) KDXRaise(kdxErrTableNotFoundInRenameTableData, {FTableName});
  OpenTableData(*table);
  ScopeExit close([this] { CloseTableQuietly(); });
  table->RenameTable(newName, this);
  close.Dismiss();
  CloseTable();
  // Set only after the table data has renamed and closed, so a failed rename leaves the cursor's
  // name unchanged.
  FTableName = newName;
}

void TKDXLocalCursor::InternalInitFieldDefs() {
  // A closed cursor keeps the definitions it already has.
  if (!FTableData) return;
  FFieldDefs.Assign(FTableData->FFieldManager->FFieldDefs);
  InitBufferLayout();
  // While a projection is being set, the visible fields are left for the projection to fill.
  // Otherwise every table field is visible and maps to its own number, for example visible field 2
  // to table field 2.
  if (!FSettingProjection) {
    FVisibleFieldDefs.Assign(FFieldDefs);
    for (std::int32_t i = 0; i < FVisibleFieldDefs.GetCount(); ++i)
      FVisibleFieldDefs.GetFieldDef(i)->FFieldNoReference = i;
  }
  FConstraintDefs.Assign(FTableData->FConstraintManager->FConstraintDefs);
}

void TKDXLocalCursor::OpenTableByFieldDefs(const TKDXFieldDefs* fieldDefs, const TKDXIndexDefs* indexDefs,
                                           const TKDXConstraintDefs* constraintDefs) {
  // Opening an open cursor does nothing, even when different definitions are passed.
  if (FIsOpen) return;
  TKDXDatabaseData& database = TakeDatabaseData();
  std::lock_guard lock(database.FCSect);
  TKDXTableData* table = database.FindTableData(FTableName);
  bool fresh = false;
  if (!table) {
    if (dynamic_cast<TKDXDiskDatabaseData*>(&database)) {
      // Opening reads the table from the file (kdxErrTableDoesNotExistInOpenTable when it is not listed).
      table = &database.FindOrCreateTableData(FTableName);
      fresh = true;
    } else if (!FIsDesignMode) {
      KDXRaise(kdxErrTableNotFoundTable, {FTableName});
    } else {
      table = &database.FindOrCreateTableData(FTableName);
      fresh = true;
      try {
        const TKDXConstraintDefs noConstraints;
        const TKDXIndexDefs noIndexes;
        if (fieldDefs)
          table->CreateTable(SessionID(), *fieldDefs, constraintDefs ? *constraintDefs : noConstraints,
                             indexDefs ? *indexDefs : noIndexes);
      } catch (...) {
        database.DeleteTableData(FTableName);
        throw;
      }
    }
  }
  try {
    OpenTableData(*table);
  } catch (...) {
    // Fresh table data is dropped after a failed open only if no other cursor has opened it in the
    // meantime.
    if (fresh && table->FCursorList.empty()) database.DeleteTableData(FTableName);
    throw;
  }
}

void TKDXLocalCursor::OpenTable(TKDXTableData& tableData) {
  if (FIsOpen) return;
  TKDXDatabaseData& database = TakeDatabaseData();
  std::lock_guard lock(database.FCSect);
  OpenTableData(tableData);
  // Unlike OpenTableByFieldDefs, this also copies the field definitions into the cursor.
  InternalInitFieldDefs();
}

void TKDXLocalCursor::OpenTableData(TKDXTableData& tableData) {
  // Only the first cursor to open a disk table hands over its repair flag; later cursors share
  // whatever the first one set.
  if (auto* disk = dynamic_cast<TKDXDiskTableData*>(&tableData); disk && tableData.FCursorList.empty())
    disk->FIsRepairing = FIsRepairing;
  // The table data registers the cursor before the cursor records it, so a throwing OpenTable
  // leaves FTableData and FOpenCursors untouched.
  tableData.OpenTable(*this);
  FTableData = &tableData;
  FLocalSession.FOpenCursors.push_back(this);
  FTemporary = IsTemporaryDatabase();
  FInMemory = FDatabaseData == static_cast<TKDXDatabaseData*>(&MemDBData());
  // A fresh open is positioned before the first record.
  FirstPosition = true;
  LastPosition = false;
  CopyIndexDefs();
  FIsOpen = true;
}

void TKDXLocalCursor::CopyIndexDefs() {
  FIndexDefs.Assign(FTableData->FIndexManager->FIndexDefs);
  FConstraintDefs.Assign(FTableData->FConstraintManager->FConstraintDefs);
}

void TKDXLocalCursor::CloseTableQuietly() noexcept {
  try {
    CloseTable();
  } catch (...) {  // the failure that brought us here is the one to report
  }
}

void TKDXLocalCursor::CloseTable() {
  // Streams still out stay readable but leave the cursor.
  for (TKDXLocalBLOBStream* s : std::vector<TKDXLocalBLOBStream*>(FBLOBStreams)) ForgetStream(*s);
  if (FTableData) {
    TKDXTableData* table = FTableData;
    TKDXDatabaseData& database = table->FDatabaseData;
    std::lock_guard lock(database.FCSect);
    // Edit locks are released while FTableData is still set, because SessionID and DiskTable need
    // the table to find the locks.
    ReleaseEditLocks();
    // A batch left running is not half kept.
    if (FBatchUpdate) {
      try {
        CancelBatchUpdate();
      } catch (...) {
        // A failing cancel still clears the batch flag, so the closed cursor is not left in batch
        // mode.
        FBatchUpdate = false;
      }
    }
    // The cursor is detached and removed from the session's open list before the table data closes
    // it, so a throwing CloseTable still leaves the cursor closed.
    FTableData = nullptr;
    FIsOpen = false;
    auto& open = FLocalSession.FOpenCursors;
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
    table->CloseTable(*this);
    const bool disk = dynamic_cast<TKDXDiskTableData*>(table) != nullptr;
    // In design mode, a table that is not on disk is deleted when its cursor closes.
    if (FIsDesignMode && !disk) database.DeleteTable(FTableName, this, true);
  }
  // These resets also run when no table was open.
  FIsOpen = false;
  FOwnedFilter.reset();
  FFilterExpression = nullptr;
  FFieldDefs.Clear();
  if (!FSettingProjection) FVisibleFieldDefs.Clear();
  FIndexDefs.Clear();
  FConstraintDefs.Clear();
  FDistinctFieldCount = 0;
}

// ---- locking ----

void TKDXLocalCursor::LockTableData() {
  if (!FTableData) return;
  FTableData->Lock();
  ++FTableDataLockDepth;
}

void TKDXLocalCursor::UnlockTableData() {
  // FTableDataLockDepth counts the cursor's locks on its table data; an unlock at depth 0 is
  // ignored, so the count never goes negative.
  if (!FTableData || FTableDataLockDepth == 0) return;
  --FTableDataLockDepth;
  FTableData->Unlock();
}

bool TKDXLocalCursor::LockTable(TKDXLockType lockType, std::int32_t tryCount, std::uint32_t delayMS,
                                bool allowXIRWAfterSIRW) {
  if (!FTableData) KDXRaise(kdxErrPointerNilInLockTable);
  // Memory and temporary tables have no table locks, so locking them always succeeds.
  if (TKDXDiskTableData* disk = DiskTable())
    return disk->LockTable(SessionID(), lockType, tryCount, delayMS, allowXIRWAfterSIRW);
  return true;
}

bool TKDXLocalCursor::UnlockTable(TKDXLockType lockType, bool ignoreIfNoLock) {
  if (!FTableData) KDXRaise(kdxErrPointerNilInUnlockTable);
  if (TKDXDiskTableData* disk = DiskTable()) return disk->UnlockTable(SessionID(), lockType, ignoreIfNoLock);
  return true;
}

void TKDXLocalCursor::PauseReleasingTableData(std::uint32_t delayMS) {
  // Other threads of the process get at the table while this one waits.
  const std::int32_t depth = FTableDataLockDepth;
  // Example: at depth 2 the cursor unlocks twice, sleeps delayMS, then locks twice, ending at the
  // same depth.
  for (std::int32_t i = 0; i < depth; ++i) UnlockTableData();
  kavel::os::SleepMs(delayMS);
  for (std::int32_t i = 0; i < depth; ++i) LockTableData();
}

// Called only where IsMultiUser holds, so DiskTable is not null. Each try asks once with no delay
// and allows the XIRW-after-SIRW case. The first try is immediate, so 3 tries at 50 ms wait about
// 100 ms at most, and a count of 0 or less returns false.
bool TKDXLocalCursor::LockTableReleasing(TKDXLockType lockType, std::int32_t tryCount, std::uint32_t delayMS) {
  TKDXDiskTableData* disk = DiskTable();
  for (std::int32_t i = 0; i < tryCount; ++i) {
    if (i > 0) PauseReleasingTableData(delayMS);
    if (disk->LockTable(SessionID(), lockType, 1, 0, true)) return true;
  }
  return false;
}

bool TKDXLocalCursor::LockRecordReleasing(const TKDXPageItemID& id, std::int32_t tryCount, std::uint32_t delayMS) {
  TKDXDiskTableData* disk = DiskTable();
  for (std::int32_t i = 0; i < tryCount; ++i) {
    if (i > 0) PauseReleasingTableData(delayMS);
    if (disk->LockRecord(SessionID(), id, 1, 0)) return true;
  }
  return false;
}

bool TKDXLocalCursor::WaitForOtherSessions(std::int32_t tryCount, std::uint32_t delayMS) {
  // Used by single-user posts and deletes: succeeds as soon as no other session's transaction has
  // changed the table, pausing between tries.
  for (std::int32_t i = 0; i < tryCount; ++i) {
    if (i > 0) PauseReleasingTableData(delayMS);
    if (!FTableData->ChangedByOtherSessionTransaction(SessionID())) return true;
  }
  return false;
}

void TKDXLocalCursor::ReleaseTable(TKDXLockType lockType, bool ignoreIfNoLock) noexcept {
  try {
    if (TKDXDiskTableData* disk = DiskTable()) disk->UnlockTable(SessionID(), lockType, ignoreIfNoLock);
  } catch (...) {  // the lock ends with the session at the latest
  }
}

void TKDXLocalCursor::ReleaseRecord(const TKDXPageItemID& id) noexcept {
  try {
    if (TKDXDiskTableData* disk = DiskTable()) disk->UnlockRecord(SessionID(), id);
  } catch (...) {  // the lock ends with the session at the latest
  }
}

void TKDXLocalCursor::ReleaseEditLocks() noexcept {
  // FEditLocked is cleared before anything is released, so a second call does nothing.
  if (!FEditLocked) return;
  FEditLocked = false;
  ReleaseRecord(FEditRecordID);
  // An edit inside a transaction took ltXIRW, which belongs to the
  // transaction until it ends.
  if (FEditLockType == ltSIRW) ReleaseTable(ltSIRW, true);
}

// ---- structure ----

void TKDXLocalCursor::RenameField(const std::string& oldName, const std::string& newName) {
  // Without open table data, the base cursor handles the rename.
  if (!FTableData) {
    TKDXCursor::RenameField(oldName, newName);
    return;
  }
  std::lock_guard lock(FTableData->FDatabaseData.FCSect);
  FTableData->RenameField(oldName, newName);
  // Both field and index definitions are read again, since indexes name their fields.
  InternalInitFieldDefs();
  CopyIndexDefs();
}

void TKDXLocalCursor::AddIndex(const TKDXIndexDef& def) {
  RequireTableData();
  TableDataScope scope(*this);
  // Raises before any change when the name is already taken.
  if (FTableData->FIndexManager->IsIndexExists(def.FName)) KDXRaise(kdxErrIndexExists, {def.FName});
  FTableData->AddIndex(def, this);
  CopyIndexDefs();
}

void TKDXLocalCursor::DeleteIndex(const std::string& name) {
  RequireTableData();
  TableDataScope scope(*this);
  const TKDXIndexDef* def = FTableData->FIndexManager->FIndexDefs.GetIndexDefByName(name);
  if (!def) KDXRaise(kdxErrCannotDeleteIndexNotFound, {name});
  const std::int32_t id = def->FObjectID;
  FTableData->DeleteIndex(id, this);
  // If the deleted index was the cursor's current order, the cursor falls back to no index.
  if (FIndexID == id) SetIndexName({});
  CopyIndexDefs();
}

void TKDXLocalCursor::DeleteAllIndexes() {
  RequireTableData();
  TableDataScope scope(*this);
  // One by one, so that each takes its constraint and stored definition along.
  std::vector<std::int32_t> ids;
  const TKDXIndexDefs& defs = FTableData->FIndexManager->FIndexDefs;
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (!defs.GetIndexDef(i)->FTemporary) ids.push_back(defs.GetIndexDef(i)->FObjectID);
  for (const std::int32_t id : ids) {
    FTableData->DeleteIndex(id, this);
    if (FIndexID == id) SetIndexName({});
  }
  CopyIndexDefs();
}

TKDXStringList TKDXLocalCursor::ToTableFieldNames(const TKDXStringList& names) const {
  TKDXStringList out;
  for (const std::string& name : names) {
    const TKDXFieldDef* visible = FVisibleFieldDefs.GetFieldDefByName(name);
    // Maps a visible name through FFieldNoReference to the table field's name; a name that is not
    // visible or has no reference passes through unchanged.
    const TKDXFieldDef* field =
        visible && visible->FFieldNoReference >= 0 ? FFieldDefs.GetFieldDef(visible->FFieldNoReference) : nullptr;
    out.push_back(field ? field->FName : name);
  }
  return out;
}

std::int32_t TKDXLocalCursor::FindOrCreateIndex(const TKDXStringList& fieldNames, const TKDXStringList& ascDesc,
                                                const TKDXStringList& cases, bool& created) {
  RequireTableData();
  TableDataScope scope(*this);
  const std::int32_t id = FTableData->FindOrCreateIndex(*this, ToTableFieldNames(fieldNames), ascDesc, cases, created);
  CopyIndexDefs();
  return id;
}

bool TKDXLocalCursor::IndexExists(const std::string& name) {
  if (!FTableData) return false;
  TableDataScope scope(*this);
  return FTableData->FIndexManager->IsIndexExists(name);
}

// ---- records ----

std::int32_t TKDXLocalCursor::TableFieldNo(std::int32_t visibleFieldNo) const {
  // Turns a visible field number into a table field number, with no range check.
  return FVisibleFieldDefs.GetFieldDef(visibleFieldNo)->FFieldNoReference;
}

TKDXPageItemID TKDXLocalCursor::BookmarkID(const std::uint8_t* buffer) const {
  // The bookmark holds the page number in 4 bytes, then the item number in 2 bytes, starting at
  // FBookmarkOffset.
  return {LoadI32(buffer + FBookmarkOffset), LoadU16(buffer + FBookmarkOffset + 4)};
}

void TKDXLocalCursor::SetBookmark(std::uint8_t* buffer, const TKDXPageItemID& id) const {
  StoreI32(buffer + FBookmarkOffset, id.PageNo);
  StoreU16(buffer + FBookmarkOffset + 4, id.PageItemNo);
}

void TKDXLocalCursor::CopyFieldValue(std::int32_t srcFieldNo, bool directAccess, TKDXCursor& destCursor,
                                     std::int32_t destFieldNo) {
  // With directAccess both numbers are table field numbers; otherwise they are visible numbers
  // mapped to table fields. Range checks use the list that the numbers index.
  const TKDXFieldDefs& srcList = directAccess ? FFieldDefs : FVisibleFieldDefs;
  const TKDXFieldDefs& destList = directAccess ? destCursor.FFieldDefs : destCursor.FVisibleFieldDefs;
  if (srcFieldNo < 0 || srcFieldNo >= srcList.GetCount())
    KDXRaise(kdxErrInvalidFieldNumberInCopyFieldValueSource, {srcFieldNo, srcList.GetCount()});
  if (destFieldNo < 0 || destFieldNo >= destList.GetCount())
    KDXRaise(kdxErrInvalidFieldNumberInCopyFieldValueDest, {destFieldNo, destList.GetCount()});
  const std::int32_t from = directAccess ? srcFieldNo : srcList.GetFieldDef(srcFieldNo)->FFieldNoReference;
  const std::int32_t to = directAccess ? destFieldNo : destList.GetFieldDef(destFieldNo)->FFieldNoReference;
  const TKDXFieldDef& sf = *FFieldDefs.GetFieldDef(from);
  const TKDXFieldDef& df = *destCursor.FFieldDefs.GetFieldDef(to);
  std::uint8_t* dest = destCursor.FCurrentRecordBuffer;
  auto* destLocal = dynamic_cast<TKDXLocalCursor*>(&destCursor);
  const bool blobs = IsBLOBFieldType(sf.FBaseFieldType) && IsBLOBFieldType(df.FBaseFieldType) && destLocal;
  if (CheckNullFlag(static_cast<std::uint32_t>(from), FCurrentRecordBuffer)) {
    // A null source makes the destination null. A BLOB destination in a local cursor is cleared
    // through its table data instead of only having its flag set.
    if (blobs || (destLocal && IsBLOBFieldType(df.FBaseFieldType)))
      destLocal->ClearBLOBField(dest, to);
    else
      SetNullFlag(true, static_cast<std::uint32_t>(to), dest);
    return;
  }
  if (blobs) {
    // Compressed bytes can move as they are only into a field that cuts and
    // compresses values the same way; otherwise the value is decoded and
    // encoded again for the destination field.
    const bool sameEncoding = sf.FBLOBCompressionAlgorithm == df.FBLOBCompressionAlgorithm &&
                              sf.FBLOBCompressionMode == df.FBLOBCompressionMode &&
                              sf.FBLOBBlockSize == df.FBLOBBlockSize;
    if (sameEncoding) {
      TKDXBLOBDescriptor descriptor;
      std::vector<std::uint8_t> data;
      // A false result means there is no stored value, so the destination is cleared.
      if (GetDirectBlob(FCurrentRecordBuffer, from, descriptor, data))
        destLocal->SetDirectBlob(dest, to, descriptor, data);
      else
        destLocal->ClearBLOBField(dest, to);
      return;
    }
    // Decoding path: the whole value is read into memory, written through an insert-mode table
    // stream of the destination, and stored into the destination's record buffer.
    auto source = MakeTableStream(FCurrentRecordBuffer, false, bomRead, from);
    std::vector<std::uint8_t> value(static_cast<std::size_t>(source->GetSize()));
    source->SetPosition(0);
    if (!value.empty()) source->ReadBuffer(value.data(), value.size());
    auto target = destLocal->MakeTableStream(dest, true, bomWrite, to);
    target->SetSize(0);
    if (!value.empty()) target->WriteBuffer(value.data(), value.size());
    target->SetModified(true);
    destLocal->WriteBLOBField(dest, to, *target);
    return;
  }
  // A matching type and size allows a raw copy of the fixed-size bytes.
  if (sf.FBaseFieldType == df.FBaseFieldType && sf.FMemoryDataSize == df.FMemoryDataSize &&
      !IsBLOBFieldType(sf.FBaseFieldType)) {
    std::memcpy(dest + df.FMemoryOffset, FCurrentRecordBuffer + sf.FMemoryOffset, sf.FMemoryDataSize);
    SetNullFlag(false, static_cast<std::uint32_t>(to), dest);
    return;
  }
  // Every other pair converts through a variant, using table field numbers.
  TKDXVariant value;
  GetFieldValue(value, from, true);
  destCursor.SetFieldValue(value, to, true);
}

void TKDXLocalCursor::InternalInitRecord(std::uint8_t* buffer, bool insert) {
  const std::uint32_t flags = NullFlagBytes(static_cast<std::uint32_t>(FFieldDefs.GetCount()));
  // The null-flag bytes come first and are set to 0xFF so that every field starts null, followed
  // by zeros up to the bookmark. Only inserts into non-temporary tables get default values.
  std::memset(buffer, 0xFF, flags);
  std::memset(buffer + flags, 0, FBookmarkOffset - flags);
  if (insert && !FTemporary && FTableData) FTableData->FFieldManager->ApplyDefaultValuesToRecordBuffer(buffer);
}

void TKDXLocalCursor::FreeRecordBuffer(std::uint8_t*& buffer) {
  if (buffer && FTableData) {
    // BLOB caches are cleared under the table data lock before the base class frees the memory.
    TableDataScope scope(*this);
    ClearBLOBCaches(buffer);
  }
  TKDXCursor::FreeRecordBuffer(buffer);
}

std::int64_t TKDXLocalCursor::GetRecordCount() {
  TableDataScope scope(*this);
  return FTableData->GetRecordCount(*this);
}

TKDXGetRecordResult TKDXLocalCursor::GetRecordBuffer(TKDXGetRecordMode mode) {
  TableDataScope scope(*this);
  const TKDXGetRecordResult result = FTableData->GetRecordBuffer(*this, mode);
  // The bookmark is refreshed only on grrOK; any other result leaves the buffer's bookmark as it
  // was.
  if (result == grrOK) SetBookmark(FCurrentRecordBuffer, CurrentRecordID);
  return result;
}

void TKDXLocalCursor::SetRecNo(std::int64_t recNo) {
  TableDataScope scope(*this);
  FTableData->SetRecNo(*this, recNo);
}

std::int64_t TKDXLocalCursor::GetRecNo() {
  TableDataScope scope(*this);
  return FTableData->GetRecNo(*this);
}

std::int32_t TKDXLocalCursor::CompareRecordsOrder(const TKDXPageItemID& recordID1, const TKDXPageItemID& recordID2) {
  TableDataScope scope(*this);
  // With an index, records compare by the index's columns. A first record that cannot be read
  // sorts before and an unreadable second record sorts after; ties, and cursors without an index,
  // fall back to page number, then item number.
  if (FIndexID >= 0) {
    std::vector<std::uint8_t> a(FTableData->FRecordBufferSize), b(FTableData->FRecordBufferSize);
    const ReadScope read(*FTableData, SessionID());
    if (!read.OK() || !FTableData->ReadRecordByID(SessionID(), recordID1, a.data())) return -1;
    if (!FTableData->ReadRecordByID(SessionID(), recordID2, b.data())) return 1;
    TKDXBTreeRecordIndex& index = FTableData->FIndexManager->OpenIndex(FIndexID);
    const int c = index.CompareRecordBuffersByIndex(a.data(), b.data(), index.FIndexDef.GetColumnCount());
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // Example: {3,1} against {3,4} shares page 3 and gives -1 from the item numbers.
  if (recordID1.PageNo != recordID2.PageNo) return recordID1.PageNo < recordID2.PageNo ? -1 : 1;
  if (recordID1.PageItemNo != recordID2.PageItemNo) return recordID1.PageItemNo < recordID2.PageItemNo ? -1 : 1;
  return 0;
}

// ---- navigation and editing ----

void TKDXLocalCursor::InternalFirst() {
  // Only the flags change here; the record itself is read by a later GetRecordBuffer.
  FirstPosition = true;
  LastPosition = false;
}

void TKDXLocalCursor::InternalLast() {
  FirstPosition = false;
  LastPosition = true;
}

// Three outcomes: Locked when BeforeRead fails, Gone when the ID no longer reads, Read otherwise.
TKDXLocalCursor::TStoredRead TKDXLocalCursor::ReadStoredRecord(const TKDXPageItemID& id, std::uint8_t* buffer) {
  const ReadScope read(*FTableData, SessionID());
  if (!read.OK()) return TStoredRead::Locked;
  return FTableData->ReadRecordByID(SessionID(), id, buffer) ? TStoredRead::Read : TStoredRead::Gone;
}

void TKDXLocalCursor::InternalEdit() {
  TableDataScope scope(*this);
  FErrorCode = 0;
  FErrorMessage.clear();
  // An edit in the temporary database is refused with a code, not an exception.
  if (IsTemporaryDatabase()) {
    FErrorCode = kdxCannotUpdateTemporary;
    return;
  }
  const bool multiUser = IsMultiUser();
  // Inside a transaction the edit takes ltXIRW, which the transaction keeps. Outside one it takes
  // ltSIRW, which ReleaseEditLocks gives back.
  const TKDXLockType tableLock = InTransaction() ? ltXIRW : ltSIRW;
  const TKDXPageItemID id = CurrentRecordID;
  const TKDXLocalCursorTimings& t = LocalCursorTimings();
  if (multiUser) {
    if (!LockTableReleasing(tableLock, t.EditTableTries, t.EditTableDelayMS)) {
      FErrorCode = kdxTableLocked;
      return;
    }
    // A failed record lock gives the table lock back before the code is reported.
    if (!LockRecordReleasing(id, t.RecordTries, t.RecordDelayMS)) {
      ReleaseTable(tableLock, true);
      FErrorCode = kdxRecordLocked;
      return;
    }
  }
  // Released again unless the edit goes ahead (also when something raises).
  ScopeExit release([&] {
    if (!multiUser) return;
    ReleaseRecord(id);
    ReleaseTable(tableLock, true);
  });
  const std::uint32_t size = FTableData->FRecordBufferSize;
  // The shown values are kept and the stored record is read over them. If the read fails or the
  // two differ, the shown values are restored and the edit is refused with the conflict code.
  std::vector<std::uint8_t> kept(FCurrentRecordBuffer, FCurrentRecordBuffer + size);
  const TStoredRead read = ReadStoredRecord(id, FCurrentRecordBuffer);
  if (read != TStoredRead::Read) {
    std::memcpy(FCurrentRecordBuffer, kept.data(), size);
    FErrorCode = read == TStoredRead::Locked ? kdxTableLocked : kdxUpdateDeletedByOther;
    return;
  }
  if (!FTableData->FFieldManager->CompareRecordBuffers(FCurrentRecordBuffer, kept.data())) {
    std::memcpy(FCurrentRecordBuffer, kept.data(), size);
    FErrorCode = kdxUpdateModifiedByOther;
    return;
  }
  // What the post compares the stored record with.
  FEditSnapshot.assign(FCurrentRecordBuffer, FCurrentRecordBuffer + size);
  // From here the locks belong to the edit. FEditLocked is true only in multi-user mode, so
  // ReleaseEditLocks skips single-user edits.
  release.Dismiss();
  FEditLocked = multiUser;
  FEditLockType = tableLock;
  FEditRecordID = id;
}

void TKDXLocalCursor::InternalPost(bool toInsert) {
  TableDataScope scope(*this);
  FErrorCode = 0;
  FErrorMessage.clear();
  const bool multiUser = IsMultiUser();
  const bool inTransaction = InTransaction();
  const TKDXLocalCursorTimings& t = LocalCursorTimings();
  bool writeLocked = false;
  ScopeExit release([&] {
    if (!multiUser) return;
    // A post refused at its checks (-8) keeps the edit going, locks and all.
    if (!toInsert && FErrorCode != kdxCallerMessage) ReleaseEditLocks();
    // The write lock is kept while a batch holds it or a transaction runs; otherwise each post
    // releases it.
    if (writeLocked && !inTransaction && !FBatchWriteLocked) ReleaseTable(ltRW, false);
  });
  // A batch outside a transaction takes the write lock once, at its first post, and keeps it until
  // EndBatch.
  if (multiUser && !FBatchWriteLocked) {
    if (!LockTableReleasing(inTransaction ? ltXIRW : ltRW, t.PostTableTries, t.PostTableDelayMS)) {
      FErrorCode = kdxTableLocked;
      return;
    }
    writeLocked = true;
    if (FBatchUpdate && !inTransaction) FBatchWriteLocked = true;
  } else if (!multiUser && !WaitForOtherSessions(t.PostTableTries, t.PostTableDelayMS)) {
    FErrorCode = kdxTableLocked;
    return;
  }
  DoInternalPost(toInsert);
  // The snapshot is kept after a -8 refusal, so a retried post compares against the same original.
  if (!toInsert && FErrorCode != kdxCallerMessage) FEditSnapshot.clear();
}

void TKDXLocalCursor::DoInternalPost(bool toInsert) {
  TKDXBaseFieldManager& fields = *FTableData->FFieldManager;
  // The counters are saved so that a failed check gives back the autoincrement values the insert
  // used up.
  const std::vector<std::int64_t> counters = fields.FLastAutoIncValues;
  try {
    if (toInsert) {
      // Runs only for multi-user disk inserts, and before the autoincrement values are applied.
      if (TKDXDiskTableData* disk = DiskTable(); disk && IsMultiUser()) disk->CatchUpBeforeChange(SessionID());
      fields.ApplyAutoincsToRecordBuffer(FSession, FCurrentRecordBuffer);
    }
    if (!IsTemporaryDatabase()) {
      // Unique and primary keys are checked on every insert and on updates outside a batch; inside
      // a batch, only when DoUniqueAndPrimaryKeysCheckOnUpdate is set.
      const bool unique = toInsert || !FBatchUpdate || DoUniqueAndPrimaryKeysCheckOnUpdate;
      const std::uint8_t* old = toInsert ? nullptr : EditOriginal();
      FTableData->FConstraintManager->CheckConstraints(SessionID(), FCurrentRecordBuffer, unique, true,
                                                       BookmarkID(FCurrentRecordBuffer), toInsert, old);
    }
  } catch (const std::exception& e) {
    fields.FLastAutoIncValues = counters;
    // Any standard exception from these steps becomes result -8 carrying its text, which
    // EKDXEngineError then shows as the caller's message.
    FErrorCode = kdxCallerMessage;
    FErrorMessage = e.what();
    return;
  }
  // The table data checks again only a record that changed since: one
  // whose write BLOB streams close into it now.
  const bool streamsWritten = std::any_of(FBLOBStreams.begin(), FBLOBStreams.end(),
                                          [](const TKDXLocalBLOBStream* s) { return s->IsWriteStream(); });
  const auto check = IsTemporaryDatabase() || streamsWritten ? TKDXTableData::TConstraintCheck::Check
                                                             : TKDXTableData::TConstraintCheck::CheckedByCaller;
  // Write streams close into the record buffer before the insert or update reads it.
  ClearBLOBStreams(true);
  const std::uint32_t size = FTableData->FRecordBufferSize;
  if (toInsert) {
    try {
      FTableData->InsertRecord(*this, check);
    } catch (const EKDXException& e) {
      // Errors without a result code propagate; result codes become FErrorCode.
      if (!ResultCodeOf(e)) throw;
      FErrorCode = ResultCodeOf(e);
      return;
    }
    // After an insert, the bookmark gets the new record's ID and the inserted marker at offset 6.
    SetBookmark(FCurrentRecordBuffer, CurrentRecordID);
    FCurrentRecordBuffer[FBookmarkOffset + 6] = kBookmarkInserted;
    return;
  }
  CurrentRecordID = BookmarkID(FCurrentRecordBuffer);
  // The new values are kept and the stored record is read over the buffer and compared with the
  // edit's original. On any refusal the guard puts the new values back, so the pending changes
  // survive.
  std::vector<std::uint8_t> values(FCurrentRecordBuffer, FCurrentRecordBuffer + size);
  ScopeExit putBack([&] { std::memcpy(FCurrentRecordBuffer, values.data(), size); });
  const TStoredRead read = ReadStoredRecord(CurrentRecordID, FCurrentRecordBuffer);
  if (read != TStoredRead::Read) {
    FErrorCode = read == TStoredRead::Locked ? kdxTableLocked : kdxUpdateDeletedByOther;
    return;
  }
  const std::uint8_t* original = EditOriginal();
  if (original && !fields.CompareRecordBuffers(FCurrentRecordBuffer, original)) {
    FErrorCode = kdxUpdateModifiedByOther;
    return;
  }
  std::memcpy(FCurrentRecordBuffer, values.data(), size);
  putBack.Dismiss();
  try {
    FTableData->UpdateRecord(*this);
  } catch (const EKDXException& e) {
    if (!ResultCodeOf(e)) throw;
    FErrorCode = ResultCodeOf(e);
  }
}

const std::uint8_t* TKDXLocalCursor::EditOriginal() const {
  // A base-cursor edit buffer takes precedence over InternalEdit's snapshot. Without either there
  // is no original, and the modified-by-other check is skipped.
  if (FEditRecordBuffer) return FEditRecordBuffer;
  return FEditSnapshot.empty() ? nullptr : FEditSnapshot.data();
}

void TKDXLocalCursor::InternalDelete() {
  TableDataScope scope(*this);
  FErrorCode = 0;
  FErrorMessage.clear();
  const bool multiUser = IsMultiUser();
  const bool inTransaction = InTransaction();
  // The record ID comes from the shown buffer's bookmark.
  const TKDXPageItemID id = BookmarkID(FCurrentRecordBuffer);
  const TKDXLocalCursorTimings& t = LocalCursorTimings();
  bool writeLocked = false, recordLocked = false;
  if (multiUser && !FBatchWriteLocked) {
    if (!LockTableReleasing(inTransaction ? ltXIRW : ltRW, t.DeleteTableTries, t.DeleteTableDelayMS)) {
      FErrorCode = kdxTableLocked;
      return;
    }
    writeLocked = true;
    if (FBatchUpdate && !inTransaction) FBatchWriteLocked = true;
  } else if (!multiUser && !WaitForOtherSessions(t.DeleteTableTries, t.DeleteTableDelayMS)) {
    FErrorCode = kdxTableLocked;
    return;
  }
  ScopeExit release([&] {
    // The record lock is always released; the table lock is released only outside transactions and
    // batches.
    if (recordLocked) ReleaseRecord(id);
    if (writeLocked && !inTransaction && !FBatchWriteLocked) ReleaseTable(ltRW, false);
  });
  if (multiUser) {
    if (!LockRecordReleasing(id, t.RecordTries, t.RecordDelayMS)) {
      FErrorCode = kdxRecordLocked;
      return;
    }
    recordLocked = true;
  }
  DoInternalDelete();
}

void TKDXLocalCursor::DoInternalDelete() {
  if (IsTemporaryDatabase()) {
    FErrorCode = kdxCannotDeleteTemporary;
    return;
  }
  CurrentRecordID = BookmarkID(FCurrentRecordBuffer);
  const std::uint32_t size = FTableData->FRecordBufferSize;
  const std::vector<std::uint8_t> shown(FCurrentRecordBuffer, FCurrentRecordBuffer + size);
  // This guard is never dismissed, so the shown values are put back after every outcome, including
  // a successful delete.
  ScopeExit restore([&] { std::memcpy(FCurrentRecordBuffer, shown.data(), size); });
  std::vector<std::uint8_t> stored(size);
  // The stored record is read into a separate buffer, so the shown values stay available for the
  // comparison.
  const TStoredRead read = ReadStoredRecord(CurrentRecordID, stored.data());
  if (read != TStoredRead::Read) {
    FErrorCode = read == TStoredRead::Locked ? kdxTableLocked : kdxDeleteDeletedByOther;
    return;
  }
  if (!FTableData->FFieldManager->CompareRecordBuffers(stored.data(), shown.data())) {
    FErrorCode = kdxDeleteModifiedByOther;
    return;
  }
  try {
    FTableData->DeleteRecord(*this);
  } catch (const EKDXException& e) {
    if (!ResultCodeOf(e)) throw;
    FErrorCode = ResultCodeOf(e);
  }
}

void TKDXLocalCursor::InternalCancel(bool toInsert) {
  // The result of a failed post must not come back as the cancel's own.
  FErrorCode = 0;
  TableDataScope scope(*this);
  // Write streams are dropped without writing anything into the record.
  DropWriteStreams();
  if (DiskTable()) ClearBLOBCaches(FCurrentRecordBuffer);
  // An abandoned insert clears every non-null BLOB field in its buffer.
  if (toInsert) ClearBLOBFields(FCurrentRecordBuffer);
  FEditSnapshot.clear();
  // Only edits hold locks from InternalEdit; inserts have none to release.
  if (!toInsert) ReleaseEditLocks();
}

bool TKDXLocalCursor::IsRecordLocked() {
  TableDataScope scope(*this);
  TKDXDiskTableData* disk = DiskTable();
  // Tables that are not disk tables never report a locked record.
  return disk && disk->IsRecordLocked(SessionID(), BookmarkID(FCurrentRecordBuffer));
}

// ---- views and searches ----

void TKDXLocalCursor::ApplyDistinct(const TKDXStringList& fieldNames, const TKDXStringList& ascDesc,
                                    const TKDXStringList& caseSensitivity) {
  TableDataScope scope(*this);
  bool created = false;
  // Picks or builds an index on the named fields and makes it the cursor's order;
  // FDistinctFieldCount records how many fields were named.
  const std::int32_t id =
      FTableData->FindOrCreateIndex(*this, ToTableFieldNames(fieldNames), ascDesc, caseSensitivity, created);
  CopyIndexDefs();
  const TKDXIndexDef* def = static_cast<const TKDXIndexDef*>(FIndexDefs.GetDefByObjectId(id));
  FIndexName = def ? def->FName : std::string();
  FIndexID = id;
  FDistinctFieldCount = static_cast<std::int32_t>(fieldNames.size());
  DisableRecordBitmap();
}

void TKDXLocalCursor::ActivateFilters(const std::string& text, bool caseInsensitive, bool partialKey) {
  const TKDXFilterParser& parser = FilterParser();
  // Filtering by text needs a registered FilterParser, and raises without one.
  if (!parser) KDXRaise(kdxErrNoFilterParser, {text});
  ActivateFilterExpression(parser(*this, text, caseInsensitive, partialKey));
}

void TKDXLocalCursor::ActivateFilterExpression(std::unique_ptr<TKDXExpression> expression) {
  // The cursor owns the expression and FFilterExpression is the raw pointer to it; a null
  // expression clears the filter.
  if (expression) expression->BindToCursor(this, nullptr);
  FOwnedFilter = std::move(expression);
  FFilterExpression = FOwnedFilter.get();
  DisableRecordBitmap();
}

void TKDXLocalCursor::DeactivateFilters() {
  FFilterExpression = nullptr;
  FOwnedFilter.reset();
  DisableRecordBitmap();
}

bool TKDXLocalCursor::Locate(const TKDXStringList& keyFields, const std::vector<const TKDXVariant*>& keyValues,
                             bool caseInsensitive, bool partialKey) {
  TableDataScope scope(*this);
  TKDXFieldConditions conditions;
  for (std::size_t i = 0; i < keyFields.size(); ++i) {
    // Each key field becomes an equality condition. When there are fewer values than fields, the
    // extra fields search for null.
    const std::int32_t visible = FVisibleFieldDefs.GetDefNumberByName(keyFields[i]);
    if (visible < 0) KDXRaise(kdxErrFieldNotFoundInLocate, {keyFields[i]});
    const std::int32_t no = TableFieldNo(visible);
    conditions.Add({FFieldDefs.GetFieldDef(no), no, TKDXFieldConditions::opEqual,
                    i < keyValues.size() ? keyValues[i] : nullptr, caseInsensitive, partialKey});
  }
  if (!FTableData->Locate(*this, &conditions)) return false;
  // The bookmark is set only on a match; a miss leaves the buffer's bookmark untouched.
  SetBookmark(FCurrentRecordBuffer, CurrentRecordID);
  return true;
}

bool TKDXLocalCursor::FindKey(TKDXSearchCondition condition) {
  TableDataScope scope(*this);
  if (!FTableData->FindKey(*this, condition)) return false;
  SetBookmark(FCurrentRecordBuffer, CurrentRecordID);
  return true;
}

bool TKDXLocalCursor::IsAnyRecordMatchCondition(const std::string& fieldName, const std::string& op,
                                                const TKDXVariant& value) {
  TableDataScope scope(*this);
  const std::int32_t visible = FVisibleFieldDefs.GetDefNumberByName(fieldName);
  if (visible < 0) KDXRaise(kdxErrFieldNotFoundInMatchCondition, {fieldName});
  const std::int32_t no = TableFieldNo(visible);
  TKDXFieldConditions conditions;
  conditions.Add({FFieldDefs.GetFieldDef(no), no, OperatorOf(op), &value, false, false});
  // The search runs inside a read scope, and a failed BeforeRead raises instead of returning
  // false.
  const ReadScope read(*FTableData, SessionID());
  if (!read.OK()) KDXRaise(kdxErrTableLockedInMatchCondition);
  TKDXPageItemID id;
  return FTableData->FindRecord(*this, &conditions, false, nullptr, id, true, true, nullptr);
}

// ---- BLOBs ----

std::unique_ptr<TKDXTableBLOBStream> TKDXLocalCursor::MakeTableStream(const std::uint8_t* record, bool toInsert,
                                                                      TKDXBLOBOpenMode openMode, std::int32_t fieldNo) {
  // Dispatches by table kind: disk, then memory; any other table data is taken as temporary.
  if (auto* disk = dynamic_cast<TKDXDiskTableData*>(FTableData))
    return disk->InternalCreateBlobStream(SessionID(), record, toInsert, openMode, fieldNo);
  if (auto* memory = dynamic_cast<TKDXMemoryTableData*>(FTableData))
    return memory->InternalCreateBlobStream(record, toInsert, openMode, fieldNo);
  return static_cast<TKDXTemporaryTableData*>(FTableData)
      ->InternalCreateBlobStream(record, toInsert, openMode, fieldNo);
}

void TKDXLocalCursor::WriteBLOBField(std::uint8_t* record, std::int32_t fieldNo, TKDXTableBLOBStream& stream) {
  if (auto* disk = dynamic_cast<TKDXDiskTableData*>(FTableData))
    disk->WriteBLOBFieldToRecordBuffer(record, fieldNo, stream);
  else if (auto* memory = dynamic_cast<TKDXMemoryTableData*>(FTableData))
    memory->WriteBLOBFieldToRecordBuffer(record, fieldNo, stream);
  else
    static_cast<TKDXTemporaryTableData*>(FTableData)->WriteBLOBFieldToRecordBuffer(record, fieldNo, stream);
}

void TKDXLocalCursor::ClearBLOBField(std::uint8_t* record, std::int32_t fieldNo) {
  if (auto* disk = dynamic_cast<TKDXDiskTableData*>(FTableData))
    disk->ClearBLOBFieldInRecordBuffer(record, fieldNo);
  else if (auto* memory = dynamic_cast<TKDXMemoryTableData*>(FTableData))
    memory->ClearBLOBFieldInRecordBuffer(record, fieldNo);
  else
    static_cast<TKDXTemporaryTableData*>(FTableData)->ClearBLOBFieldInRecordBuffer(record, fieldNo);
}

void TKDXLocalCursor::ClearBLOBFields(std::uint8_t* record) {
  // A null field holds no value to clear.
  for (const std::int32_t fieldNo : FTableData->BLOBFieldNumbers())
    if (!CheckNullFlag(static_cast<std::uint32_t>(fieldNo), record)) ClearBLOBField(record, fieldNo);
}

void TKDXLocalCursor::ClearBLOBCaches(std::uint8_t* record) {
  // Temporary table data has nothing cleared here.
  if (auto* disk = dynamic_cast<TKDXDiskTableData*>(FTableData))
    disk->ClearBlobsCacheInRecordBuffer(record);
  else if (auto* memory = dynamic_cast<TKDXMemoryTableData*>(FTableData))
    memory->ClearBLOBFieldsInRecordBuffer(record);
}

bool TKDXLocalCursor::GetDirectBlob(const std::uint8_t* record, std::int32_t fieldNo, TKDXBLOBDescriptor& descriptor,
                                    std::vector<std::uint8_t>& data) {
  if (auto* disk = dynamic_cast<TKDXDiskTableData*>(FTableData))
    return disk->GetDirectBlobData(SessionID(), record, fieldNo, descriptor, data);
  if (auto* memory = dynamic_cast<TKDXMemoryTableData*>(FTableData))
    return memory->GetDirectBlobData(record, fieldNo, descriptor, data);
  return static_cast<TKDXTemporaryTableData*>(FTableData)->GetDirectBlobData(record, fieldNo, descriptor, data);
}

void TKDXLocalCursor::SetDirectBlob(std::uint8_t* record, std::int32_t fieldNo, const TKDXBLOBDescriptor& descriptor,
                                    const std::vector<std::uint8_t>& data) {
  if (auto* disk = dynamic_cast<TKDXDiskTableData*>(FTableData))
    disk->SetDirectBlobData(record, fieldNo, descriptor, data);
  else if (auto* memory = dynamic_cast<TKDXMemoryTableData*>(FTableData))
    memory->SetDirectBlobData(record, fieldNo, descriptor, data);
  else
    static_cast<TKDXTemporaryTableData*>(FTableData)->SetDirectBlobData(record, fieldNo, descriptor, data);
}

std::unique_ptr<TKDXCursorBLOBStream> TKDXLocalCursor::InternalCreateBlobStream(bool toInsert, bool toEdit,
                                                                                bool canDoGetRecordBuffer,
                                                                                TKDXBLOBOpenMode openMode,
                                                                                std::int32_t fieldNo) {
  TableDataScope scope(*this);
  bool sharedLock = false;
  // In multi-user mode a shared table lock is held only while the stream is created; failing to
  // get it returns null, not an error.
  if (IsMultiUser()) {
    const TKDXLocalCursorTimings& t = LocalCursorTimings();
    if (!LockTableReleasing(ltS, t.BLOBTableTries, t.BLOBTableDelayMS)) return nullptr;
    sharedLock = true;
  }
  ScopeExit release([&] {
    if (sharedLock) ReleaseTable(ltS, true);
  });
  // Only a plain read with no other streams open re-reads the current record. The position is
  // restored whether or not the read throws, and a record that cannot be read gives null.
  if (canDoGetRecordBuffer && !toInsert && !toEdit && FBLOBStreams.empty()) {
    // Browsing: the value is read from the record as stored now.
    void* position = SavePosition();
    TKDXGetRecordResult result = grrError;
    try {
      result = FTableData->GetRecordBuffer(*this, grmCurrent);
    } catch (...) {
      RestorePosition(position);
      FreePosition(position);
      throw;
    }
    RestorePosition(position);
    FreePosition(position);
    if (result != grrOK) return nullptr;
  }
  if (fieldNo < 0 || fieldNo >= FVisibleFieldDefs.GetCount())
    KDXRaise(kdxErrInvalidFieldNumberInCreateBlobStream, {fieldNo, FVisibleFieldDefs.GetCount()});
  const std::int32_t tableFieldNo = TableFieldNo(fieldNo);
  // Each table field allows one write stream at a time; read streams are not limited.
  if (openMode != bomRead)
    for (const TKDXLocalBLOBStream* s : FBLOBStreams)
      if (s->IsWriteStream() && s->TableFieldNo() == tableFieldNo)
        KDXRaise(kdxErrBLOBFieldAlreadyOpened, {fieldNo, FVisibleFieldDefs.GetFieldDef(fieldNo)->FName});
  auto stream = std::make_unique<TKDXLocalBLOBStream>(
      *this, openMode, fieldNo, tableFieldNo, MakeTableStream(FCurrentRecordBuffer, toInsert, openMode, tableFieldNo));
  // The cursor tracks the raw pointer, and the caller owns the stream.
  FBLOBStreams.push_back(stream.get());
  return stream;
}

void TKDXLocalCursor::ForgetStream(TKDXLocalBLOBStream& stream) noexcept {
  // Removing a stream that is not in the list does nothing, so both the destructor and CloseStream
  // may call this.
  FBLOBStreams.erase(std::remove(FBLOBStreams.begin(), FBLOBStreams.end(), &stream), FBLOBStreams.end());
  stream.Detach();
}

void TKDXLocalCursor::CloseStream(TKDXLocalBLOBStream& stream) {
  // Forgotten first: a failed write into the record leaves no stream behind.
  ForgetStream(stream);
  // Only a write stream whose value changed is written back, and its table stream is marked
  // modified first.
  if (stream.IsWriteStream() && stream.ValueModified()) {
    stream.TemporaryStream().SetModified(true);
    WriteBLOBField(FCurrentRecordBuffer, stream.TableFieldNo(), stream.TemporaryStream());
  }
}

void TKDXLocalCursor::InternalCloseBLOB(std::int32_t fieldNo) {
  TableDataScope scope(*this);
  if (fieldNo < 0 || fieldNo >= FVisibleFieldDefs.GetCount())
    KDXRaise(kdxErrInvalidFieldNumberInCloseBLOB, {fieldNo, FVisibleFieldDefs.GetCount()});
  const std::int32_t tableFieldNo = TableFieldNo(fieldNo);
  // Closes every stream of that table field, read and write alike. Iterates over a copy because
  // CloseStream shrinks the list.
  for (TKDXLocalBLOBStream* s : std::vector<TKDXLocalBLOBStream*>(FBLOBStreams))
    if (s->TableFieldNo() == tableFieldNo) CloseStream(*s);
}

void TKDXLocalCursor::ClearBLOBStreams(bool writeOnly) {
  TableDataScope scope(*this);
  for (TKDXLocalBLOBStream* s : std::vector<TKDXLocalBLOBStream*>(FBLOBStreams))
    if (!writeOnly || s->IsWriteStream()) CloseStream(*s);
}

void TKDXLocalCursor::DropWriteStreams() {
  // Unlike ClearBLOBStreams, nothing is written back into the record.
  for (TKDXLocalBLOBStream* s : std::vector<TKDXLocalBLOBStream*>(FBLOBStreams))
    if (s->IsWriteStream()) ForgetStream(*s);
}

// ---- other ----

std::int64_t TKDXLocalCursor::LastAutoincValue(std::int32_t fieldNo) {
  TableDataScope scope(*this);
  return FTableData->FFieldManager->GetLastAutoinc(FSession, fieldNo);
}

void TKDXLocalCursor::BeginBatchUpdate() {
  // Does nothing inside a session transaction, inside a running batch, or with no table open.
  if (InTransaction() || FBatchUpdate || !FTableData) return;
  TableDataScope scope(*this);
  // The batch's changes wait in the session's changes, as a transaction's.
  if (!FDatabaseData->InTransaction(SessionID())) {
    FDatabaseData->StartTransaction(SessionID());
    FBatchStartedTransaction = true;
  }
  FBatchUpdate = true;
}

void TKDXLocalCursor::EndBatch(bool apply) {
  // Inside a session transaction the batch keeps running.
  if (!FBatchUpdate || InTransaction()) return;
  TableDataScope scope(*this);
  if (FBatchStartedTransaction) {
    if (apply)
      FDatabaseData->Commit(SessionID(), false);  // refused for locks: the batch goes on
    else
      FDatabaseData->Rollback(SessionID());
  }
  FBatchStartedTransaction = false;
  FBatchUpdate = false;
  // The write lock taken at the batch's first post is released here.
  if (FBatchWriteLocked) {
    FBatchWriteLocked = false;
    ReleaseTable(ltRW, true);
  }
}

void TKDXLocalCursor::EndBatchUpdate() { EndBatch(true); }

void TKDXLocalCursor::CancelBatchUpdate() { EndBatch(false); }

bool TKDXLocalCursor::CheckConstraints(bool toInsert) {
  TableDataScope scope(*this);
  // Unlike the check inside a post, unique and primary keys are not checked here.
  return FTableData->FConstraintManager->CheckConstraints(SessionID(), FCurrentRecordBuffer, false, false,
                                                          BookmarkID(FCurrentRecordBuffer), toInsert,
                                                          toInsert ? nullptr : EditOriginal());
}

}  // namespace kdx
