#pragma once
// Table data and its managers, shared by every storage kind: the field
// manager (autoincrement counters, defaults), the record manager (where a
// kind keeps its records), the index manager with the B-tree record
// indexes, and the constraint manager. A storage kind derives the table
// data and supplies a record manager and a page manager.
//
// A change to a table is all or nothing: when any step of an insert,
// update or delete fails, the record manager and the autoincrement counters
// return to where they were and the indexes lose the change.
//
// Inside a session's transaction nothing reaches the page manager before
// the commit; a rollback cancels the session's page changes and undoes its
// record changes through the record manager's undo log.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/btree/KDXBTree.h"
#include "db/tables/KDXDatabaseLock.h"
#include "db/tables/KDXRecordBitmap.h"
#include "db/core/KDXBase.h"
#include "db/core/KDXConst.h"
#include "platform/os/Env.h"

namespace kdx {

class TKDXPageManager;
class TKDXTableData;
class TKDXDatabaseData;

struct TKDXNavigationInfo {
  TKDXGetRecordMode GetRecordMode = grmCurrent;
  std::int32_t IndexID = -1;
  TKDXPageItemID RecordID;
  std::uint8_t* RecordBuffer = nullptr;
  bool FirstPosition = false;
  bool LastPosition = false;
  TKDXGetRecordResult GetRecordResult = grrOK;
};

// Spares a re-search of the cursor's position on sequential moves; stale by
// itself when the table state moves on.
struct TKDXIndexPositionCache {
  TKDXKeyPath Position;
  std::int32_t IndexID = -1;
  TKDXPageItemID RecordID;
  std::int32_t TableState = -1;
  // Whether it holds where `recordID` stands in the index `indexID` now.
  bool Holds(std::int32_t indexID, const TKDXPageItemID& recordID, std::int32_t tableState) const {
    return IndexID == indexID && RecordID == recordID && TableState == tableState;
  }
};

class TKDXBaseRecordManager {
 public:
  virtual ~TKDXBaseRecordManager() = default;
  virtual void Empty(std::int32_t sessionID) = 0;
  virtual bool AddRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, TKDXPageItemID& recordID) = 0;
  virtual bool UpdateRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer,
                            const TKDXPageItemID& recordID) = 0;
  virtual bool DeleteRecord(std::int32_t sessionID, TKDXPageItemID& recordID) = 0;
  virtual void GetRecordBuffer(std::int32_t sessionID, TKDXNavigationInfo& info) = 0;
  virtual int CompareRecordID(const TKDXPageItemID& id1, const TKDXPageItemID& id2) = 0;
  virtual std::int64_t GetApproximateRecNo(std::int32_t sessionID, const TKDXPageItemID& recordID) = 0;
  // Undo log of the record changes not yet made for good. A mark is the
  // log's length; undoing to a mark reverts every change logged since,
  // newest first, counters and ids included. `observed`: cursors may have
  // seen the undone changes, so the table state moves on rather than back.
  // A mark beyond the log (forgotten since) undoes nothing.
  virtual std::size_t UndoMark() const = 0;
  virtual void UndoTo(std::size_t mark, bool observed) = 0;
  virtual void ForgetUndo() = 0;

  bool ReadRecord(std::int32_t sessionID, const TKDXPageItemID& id, std::uint8_t* buffer);
  // Every record in physical order, read into `buffer` before `fn` sees its id.
  void ForEachRecord(std::int32_t sessionID, std::uint8_t* buffer,
                     const std::function<void(const TKDXPageItemID&)>& fn);

  std::int64_t FRecordCount = 0;
  std::int32_t FTableState = 0;
  std::uint32_t FRecordBufferSize = 0;
};

class TKDXBaseFieldManager {
 public:
  explicit TKDXBaseFieldManager(TKDXTableData& tableData) : FTableData(tableData) {}
  virtual ~TKDXBaseFieldManager() = default;
  void Assign(const TKDXFieldDefs& defs);
  void InitLastAutoIncValues();
  // kdxErrFieldNotFoundInGetNextAutoincValA / kdxErrFieldNotFoundInGetNextAutoincValB for a field number out of range;
  // kdxErrAutoincMaxValueExceededField when the counter passes the field's maximum or its type's range and the field
  // does not cycle.
  virtual std::int64_t GetNextAutoincVal(std::int32_t fieldNo);
  virtual std::int64_t GetNextAutoinc(TKDXBaseSession* session, std::int32_t fieldNo);
  virtual std::int64_t GetLastAutoinc(TKDXBaseSession* session, std::int32_t fieldNo);
  void UpdateLastAutoinc(TKDXBaseSession* session, std::int32_t fieldNo, std::int64_t value);
  virtual void ApplyAutoincsToRecordBuffer(TKDXBaseSession* session, std::uint8_t* recordBuffer);
  virtual void ApplyDefaultValuesToRecordBuffer(std::uint8_t* recordBuffer);
  bool CompareRecordBuffers(const std::uint8_t* buffer1, const std::uint8_t* buffer2) const;
  // Whether any field holds BLOB values; kdxErrBLOBBlockSizeShouldField for a BLOB field whose
  // block size is 0, which could never open its values.
  bool BlobFieldsPresent() const;

  TKDXFieldDefs FFieldDefs;
  TKDXTableData& FTableData;
  std::vector<std::int64_t> FLastAutoIncValues;
  bool FMultiUser = false;
};

// An index of a table; the B-tree record index is the one kind.
class TKDXIndex {
 public:
  TKDXIndex(const TKDXIndexDef& def, TKDXTableData& tableData);
  virtual ~TKDXIndex() = default;
  TKDXIndex(const TKDXIndex&) = delete;
  TKDXIndex& operator=(const TKDXIndex&) = delete;

  TKDXIndexDef FIndexDef;
  TKDXTableData& FTableData;
};

class TKDXBTreeRecordIndex;

class TKDXBaseIndexManager {
 public:
  // Temporary indexes keep their pages in `temporaryPageManager` (the
  // table's own manager when none is given); either way one allocation map
  // numbers each tree's pages, so a temporary page never lands on a live one.
  TKDXBaseIndexManager(TKDXTableData& tableData, TKDXPageManager& pageManager,
                       TKDXPageManager* temporaryPageManager = nullptr);
  ~TKDXBaseIndexManager();
  void CreateIndexDefs(const TKDXIndexDefs& defs);
  // Gives the definition an object id, builds the tree over the existing
  // records and returns the id.
  std::int32_t CreateIndex(std::int32_t sessionID, const TKDXIndexDef& def);
  // An index on the columns for the session alone, named
  // "TEMPORARY_INDEX_<n>", stamped with the table's current state.
  std::int32_t CreateTemporaryIndex(std::int32_t sessionID, const TKDXStringList& fieldNames,
                                    const TKDXStringList& caseList, const TKDXStringList& ascDescList);
  // An index that serves the columns, created as a temporary one when none does.
  std::int32_t FindOrCreateIndex(std::int32_t sessionID, const TKDXStringList& fieldNames,
                                 const TKDXStringList& ascDescList, const TKDXStringList& caseList, bool& created);
  std::int32_t FindIndex(std::int32_t sessionID, const TKDXStringList& fieldNames, const TKDXStringList& ascDescList,
                         const TKDXStringList& caseList) const;
  bool IsIndexExists(std::string_view name) const { return FIndexDefs.IsIndexExists(name); }
  void DropIndex(std::int32_t sessionID, std::int32_t indexID);
  // Drops the temporary indexes owned by the session.
  void DropTemporaryIndexes(std::int32_t sessionID);
  void DropAllIndexes(std::int32_t sessionID);
  void EmptyAllIndexes(std::int32_t sessionID);
  // Rebuilds every temporary index that missed changes of the table (a
  // failed change, another process); `changed` tells whether any was.
  void SynchronizeTemporaryIndexes(std::int32_t sessionID, bool& changed);
  void RebuildTemporaryIndex(std::int32_t sessionID, TKDXBTreeRecordIndex& index);
  // After the session's page changes were cancelled: every index is built
  // again from the records, the ones in `fresh` (created since the last
  // applied change, so their trees are gone) on new trees.
  void RebuildAfterCancel(std::int32_t sessionID, const std::vector<std::int32_t>& fresh, bool freshOnly);
  void RenameField(const std::string& oldName, const std::string& newName);
  // kdxErrIndexNotFound2 for an id without definition.
  TKDXBTreeRecordIndex& OpenIndex(std::int32_t indexID);
  TKDXBTreeRecordIndex* FindIndexByName(std::string_view name);
  void InsertRecord(std::int32_t sessionID, const std::uint8_t* record, const TKDXPageItemID& id);
  void DeleteRecord(std::int32_t sessionID, const std::uint8_t* record, const TKDXPageItemID& id);
  void UpdateRecord(std::int32_t sessionID, const std::uint8_t* oldRecord, const std::uint8_t* newRecord,
                    const TKDXPageItemID& id, bool before);

  // ---- A load's deferred entries. While a session defers, its
  // insertions keep each record's entries (key, reference, the record's
  // number in the batch) instead of placing them one by one; a flush sorts
  // them and builds them into each tree bottom-up (an empty tree, or one
  // the batch is large beside: merged with the tree's own entries) or
  // inserts them in order. A unique or primary index that would take a key
  // twice refuses the batch: the flush raises its constraint's error,
  // places nothing, and FDeferredRefused names the first record refused
  // (the caller rolls back).
  // `recordsPerBatch`: the records a batch is expected to hold, whose
  // entries get their room at the batch's first record (a growing buffer
  // would copy and touch anew what it held, at every growth).
  void BeginDeferring(std::int32_t sessionID, std::int64_t recordsPerBatch = 0);
  bool Deferring(std::int32_t sessionID) const { return FDeferringSession == sessionID; }
  void FlushDeferred(std::int32_t sessionID);
  // Forgets the entries kept (the records they name were rolled back),
  // keeping their room for the next batch; EndDeferring gives it back.
  void DropDeferred();
  void EndDeferring();
  std::int64_t DeferredCount() const { return FDeferredCount; }
  std::int64_t FDeferredRefused = -1;

  TKDXTableData& FTableData;
  TKDXIndexDefs FIndexDefs;
  std::vector<std::unique_ptr<TKDXBTreeRecordIndex>> FOpenIndexList;
  TKDXPageManager& FPageManager;
  TKDXPageManager& FTemporaryPageManager;
  bool FSynchronizingTemporaryIndexes = false;

 private:
  TKDXPageManager& PageManagerOf(const TKDXIndexDef& def) const {
    return def.FTemporary ? FTemporaryPageManager : FPageManager;
  }
  // Adds every stored record to a new or emptied index.
  void BuildIndex(std::int32_t sessionID, TKDXBTreeRecordIndex& index);
  // The deferred entries of one index into its tree; false (nothing
  // placed) when a unique index refuses a record, named in FDeferredRefused.
  bool PlaceDeferred(std::int32_t sessionID, TKDXIndexDef& def, TKDXBTreeRecordIndex& index,
                     std::vector<std::uint8_t>& entries);
  void KeepDeferred(const std::uint8_t* record, const TKDXPageItemID& id);
  std::int32_t FDeferringSession = -1;
  std::int64_t FDeferredCount = 0;
  std::int64_t FDeferredPerBatch = 0;
  std::vector<std::vector<std::uint8_t>> FDeferred;
  std::int32_t FTemporaryNameSeed = 0;
};

class TKDXBaseConstraintManager {
 public:
  explicit TKDXBaseConstraintManager(TKDXTableData& tableData) : FTableData(tableData) {}
  void Assign(const TKDXConstraintDefs& defs);
  // True when every constraint holds; with `raise` the first violation raises.
  bool CheckConstraints(std::int32_t sessionID, const std::uint8_t* newRecord, bool checkUniqueness, bool raise,
                        const TKDXPageItemID& recordID, bool inserting, const std::uint8_t* oldRecord);
  // A unique or primary index brings its constraint, named as the index.
  void AddConstraintFromIndex(const TKDXIndexDef& def);
  void DeleteConstraintForIndexID(std::int32_t indexID);

  TKDXConstraintDefs FConstraintDefs;
  TKDXTableData& FTableData;
};

class TKDXTableData : public TKDXRecordSource {
 public:
  TKDXTableData(TKDXDatabaseData& database, std::string tableName, TKDXPageManager* pageManager);
  ~TKDXTableData() override;
  TKDXTableData(const TKDXTableData&) = delete;
  TKDXTableData& operator=(const TKDXTableData&) = delete;

  // Builds the managers and the indexes; NoFieldsError() without fields,
  // UnsupportedConstraintError() for a foreign key or unknown constraint.
  virtual void CreateTable(std::int32_t sessionID, const TKDXFieldDefs& fields, const TKDXConstraintDefs& constraints,
                           const TKDXIndexDefs& indexes);
  virtual void EmptyTable(std::int32_t sessionID);
  // Each kind of table reports these two refusals under codes of its own.
  virtual KDXNativeErrorCode NoFieldsError() const { return kdxErrTableWithoutFields; }
  virtual KDXNativeErrorCode UnsupportedConstraintError() const { return kdxErrConstraintNotSupported; }
  // kdxErrCannotDeleteTable while a cursor other than `cursor` has the table open, except in
  // design mode; drops the indexes and the records. The database data
  // removes the table data afterwards (TKDXDatabaseData::DeleteTable).
  virtual void DeleteTable(TKDXCursor* cursor, bool designMode);
  // kdxErrCannotRenameTable2 while another cursor has the table open; kdxErrTableNameTaken when the database
  // already has a table of the new name.
  virtual void RenameTable(const std::string& newName, TKDXCursor* cursor);
  // kdxErrFieldNotFound2InRenameFieldA for an unknown field, kdxErrCannotRenameFieldInRenameFieldA when the new name is
  // taken; indexes and constraints follow the new name.
  virtual void RenameField(const std::string& oldName, const std::string& newName);
  // Builds the index over the records and, for a permanent unique or
  // primary index, adds its constraint; existing duplicates refuse the
  // index (kdxErrPrimaryKeyConstraintViolated / kdxErrConstraintUniqueViolated) and leave nothing behind. Returns the
  // id.
  virtual std::int32_t AddIndex(const TKDXIndexDef& def, TKDXCursor* cursor);
  // kdxErrIndexNotFound2 for an unknown id; kdxErrIndexInUse while another cursor moves along it.
  virtual void DeleteIndex(std::int32_t indexID, TKDXCursor* cursor);
  std::int32_t FindOrCreateIndex(TKDXCursor& cursor, const TKDXStringList& fieldNames,
                                 const TKDXStringList& ascDescList, const TKDXStringList& caseList, bool& created);
  // After a session's changes were cancelled: its temporary indexes are
  // rebuilt where they missed a change.
  virtual void Rollback(std::int32_t sessionID);
  // Stores the session's page changes, except inside its transaction. A
  // kind that keeps table files of its own brings them up to date first.
  virtual void ApplyChanges(std::int32_t sessionID);
  // Drops the session's page changes; a kind whose counters live in pages
  // takes them back from the stored state. Never raises from a kind's part:
  // it runs while a failed change unwinds.
  virtual void CancelChanges(std::int32_t sessionID);
  bool InTransaction(std::int32_t sessionID) const;
  // Whether an open transaction of another session has changed this table:
  // its pages are that session's until it ends, so without a lock manager
  // (single-user) no other session of the process may change the table
  // meanwhile.
  bool ChangedByOtherSessionTransaction(std::int32_t sessionID) const;
  // The end of the session's transaction, after the database stopped
  // counting it as open: commit stores its page changes and makes its record
  // changes final; rollback (after the page changes were cancelled) undoes
  // its record changes and autoincrement counters.
  void CommitTransaction(std::int32_t sessionID);
  void RollbackTransaction(std::int32_t sessionID);
  // Puts back what a change that failed half way did: the records to the
  // undo-log mark, the counters as given; outside a transaction the
  // session's page changes are cancelled, inside one (when `touched`) they
  // are cancelled and the indexes built again from the records.
  // Runs while the failure unwinds: an override must not raise.
  virtual void UndoFailedChange(std::int32_t sessionID, std::size_t mark, const std::vector<std::int64_t>& counters,
                                bool touched);

  // Whether an insert checks the record's constraints, or its caller has
  // just checked this very record under the table-data lock it still holds
  // (a cursor's post: a tree search per unique index, not to be made twice).
  enum class TConstraintCheck { Check, CheckedByCaller };
  // Autoincrements (insert), constraints, then the stored change; a
  // failure undoes everything and raises. The new id comes back in `id`.
  void InsertRecord(TKDXBaseSession* session, std::uint8_t* record, TKDXPageItemID& id,
                    TConstraintCheck check = TConstraintCheck::Check);
  // `newRecord` may be changed by the store (BLOB addresses of a disk table);
  // the const form stores a copy.
  void UpdateRecord(TKDXBaseSession* session, const TKDXPageItemID& id, std::uint8_t* newRecord);
  void UpdateRecord(TKDXBaseSession* session, const TKDXPageItemID& id, const std::uint8_t* newRecord);
  void DeleteRecord(TKDXBaseSession* session, const TKDXPageItemID& id);

  // Moves in physical order (index -1) or along an index.
  TKDXGetRecordResult GetRecordBuffer(std::int32_t sessionID, TKDXNavigationInfo& info);
  std::int64_t GetRecordCount() const { return FRecordManager->FRecordCount; }

  // ---- Cursors: their view (range, filters, distinct), navigation,
  // counts, record numbers and searches.
  virtual void OpenTable(TKDXCursor& cursor);
  virtual void CloseTable(TKDXCursor& cursor);
  // Insert, update and delete of the cursor's current record: the cursor
  // stands on the changed record (or, after a delete, on its neighbour) and
  // its record bitmap follows the change.
  void InsertRecord(TKDXCursor& cursor, TConstraintCheck check = TConstraintCheck::Check);
  void UpdateRecord(TKDXCursor& cursor);
  void DeleteRecord(TKDXCursor& cursor);
  bool IsRecordInRange(TKDXCursor& cursor, const std::uint8_t* record);
  bool IsRecordVisible(TKDXCursor& cursor, const std::uint8_t* record);
  // Where the cursor stands in `index`: known to the position cache, or to
  // be found by the key of its stored record, read into FStepRecord (the
  // buffer a caller gives receives the next record and may hold anything: a
  // data set passes a spare buffer), or gone from the table.
  enum class TCursorPlace { Cached, Stored, Gone };
  TCursorPlace PlaceCursor(TKDXCursor& cursor, TKDXBTreeRecordIndex& index, const TKDXIndexPositionCache& cache);
  // One step along the cursor's index while a range alone restricts it; false
  // when that cannot decide (the full search must).
  bool StepWithinRange(TKDXCursor& cursor, TKDXGetRecordMode mode);
  // Fills the cursor's current record buffer, id and end flags.
  TKDXGetRecordResult GetRecordBuffer(TKDXCursor& cursor, TKDXGetRecordMode mode);
  // A run of reads through one cursor: one walk, as a statement's. Within
  // it the moves of the cursor share holds of the read (BeforeRead to
  // AfterRead: in a shared file the table's read lock and one look at the
  // table's counters) instead of taking one each. A hold ends with the run,
  // at the walk's end (a move that finds no record or fails) and after
  // FReadRunRecords moves, so another process's commit to the table waits
  // for one hold at most; in between each hold sees the table as committed.
  // Runs of one cursor nest; a closing cursor ends its run. See TKDXReadRun.
  void BeginReadRun(TKDXCursor& cursor);
  void EndReadRun(TKDXCursor& cursor) noexcept;
  // Whether a hold of the cursor's run is taken now (for tests).
  bool ReadRunHeld(const TKDXCursor& cursor) const;
  std::int64_t FReadRunRecords = 4096;
  std::int64_t GetRecordCount(TKDXCursor& cursor);
  // 1-based; -1 before the first or after the last record, for an empty
  // view or when the current record is gone.
  std::int64_t GetRecNo(TKDXCursor& cursor);
  // False (cursor unchanged) when there is no such record in the view.
  bool SetRecNo(TKDXCursor& cursor, std::int64_t recNo);
  // The first record in the cursor's order for which the expression holds.
  bool Locate(TKDXCursor& cursor, TKDXExpression* expression);
  // kdxErrNoActiveIndexSetKey without a current index.
  bool FindKey(TKDXCursor& cursor, TKDXSearchCondition condition);
  // The next (or prior) visible record matching `expression` and
  // `condition` from the cursor's position or from an end, in the cursor's
  // order. With `buildBitmap` every match is marked in `bitmap` instead.
  bool FindRecord(TKDXCursor& cursor, TKDXExpression* expression, bool buildBitmap, TKDXRecordBitmap* bitmap,
                  TKDXPageItemID& id, bool forward, bool fromEnd, const TKDXScanSearchCondition* condition);
  TKDXRecordBitmap& CursorRecordBitmap(TKDXCursor& cursor);
  void BuildCursorRecordBitmap(TKDXCursor& cursor);

  // Bitmap numbering of the storage kind: the 0-based bitmap record number
  // of a record and back, and how many numbers there are.
  virtual std::int64_t GetBitmapRecordCount() = 0;
  virtual std::int64_t GetBitmapRecNoByRecordID(const TKDXPageItemID& id) = 0;
  virtual TKDXPageItemID GetRecordIDByBitmapRecNo(std::int64_t recNo) = 0;
  // The kind's own 1-based record number in physical order (-1 for none)
  // and back (false when out of range).
  virtual std::int64_t InternalGetRecNo(std::int32_t sessionID, const TKDXPageItemID& id) = 0;
  virtual bool InternalSetRecNo(std::int32_t sessionID, std::int64_t recNo, TKDXPageItemID& id) = 0;
  // Relative cost of reading one record in physical order against one
  // index entry: disk kinds pass records per page into it.
  virtual double PhysicalScanCostFactor() const { return 1.0; }

  // Around every read of a cursor (navigation, count, record numbers,
  // searches): a kind shared with other processes takes its read lock and
  // brings what it holds in memory up to date with the file first. False:
  // the read cannot be made now (the table is locked).
  virtual bool BeforeRead(std::int32_t sessionID) {
    (void)sessionID;
    return true;
  }
  virtual void AfterRead(std::int32_t sessionID) noexcept { (void)sessionID; }

  bool ReadRecordByID(std::int32_t sessionID, const TKDXPageItemID& id, std::uint8_t* buffer) override;
  std::uint32_t RecordBufferSize() const override { return FRecordBufferSize; }
  // Numbers of the fields that hold BLOB values.
  std::vector<std::int32_t> BLOBFieldNumbers() const;
  std::int32_t GetNewObjectId();
  void Lock() const;
  void Unlock() const;

  TKDXDatabaseData& FDatabaseData;
  std::string FTableName;
  TKDXPageManager* FPageManager;
  std::vector<TKDXCursor*> FCursorList;
  std::uint32_t FRecordBufferSize = 0;
  std::unique_ptr<TKDXBaseFieldManager> FFieldManager;
  std::unique_ptr<TKDXBaseIndexManager> FIndexManager;
  std::unique_ptr<TKDXBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TKDXBaseRecordManager> FRecordManager;
  bool FDisableTempFiles = false;

 protected:
  virtual std::unique_ptr<TKDXBaseRecordManager> CreateRecordManager() = 0;
  // First thing of every insert, update and delete: a kind refuses changes
  // it cannot take (a table opened for repair, one whose state is lost).
  virtual void BeforeChange(std::int32_t sessionID) { (void)sessionID; }
  // Whether the session has changed this table in its open transaction.
  bool ChangedInOpenTransaction(std::int32_t sessionID) const { return FTransactions.count(sessionID) != 0; }
  // The managers and indexes of a new table, without storing anything.
  void BuildManagers(std::int32_t sessionID, const TKDXFieldDefs& fields, const TKDXConstraintDefs& constraints,
                     const TKDXIndexDefs& indexes);
  // Whether the kind keeps records that can change after they are added.
  virtual bool IsAppendOnly() const { return false; }
  // Where temporary indexes keep their pages; the table's own manager
  // unless a kind keeps them apart.
  virtual TKDXPageManager* TemporaryPageManager() { return nullptr; }
  void SynchronizeBeforeChange(std::int32_t sessionID);
  // Called before an insert or update touches anything, with the stored
  // record (null for an insert) and the new one: a kind refuses BLOB
  // references the new record may not take over.
  virtual void BeforeRecordChange(const std::uint8_t* oldRecord, const std::uint8_t* newRecord) {
    (void)oldRecord;
    (void)newRecord;
  }
  // Called once a change is stored, with the record as it was (null for an
  // insert) and as it is now (null for a delete), so that a kind can release
  // the BLOB values the stored record no longer holds. Nothing is released
  // before the change can no longer fail; inside a transaction the release
  // waits for the commit, since a rollback brings the old record back.
  virtual void AfterRecordChange(const std::uint8_t* oldRecord, const std::uint8_t* newRecord, bool inTransaction) {
    (void)oldRecord;
    (void)newRecord;
    (void)inTransaction;
  }
  // Called once records may change (after the checks), so that a kind
  // that stores BLOB values apart writes the record's new values and drops
  // the ones the stored record gives up; a failure from here on is undone
  // with the rest of the change. `newRecord` takes the values' addresses.
  virtual void StoreRecordBLOBs(std::int32_t sessionID, const std::uint8_t* oldRecord, std::uint8_t* newRecord) {
    (void)sessionID;
    (void)oldRecord;
    (void)newRecord;
  }
  virtual void DeleteRecordBLOBs(std::int32_t sessionID, const std::uint8_t* oldRecord) {
    (void)sessionID;
    (void)oldRecord;
  }
  // The session's transaction ended; its record changes are final (commit)
  // or undone (rollback).
  virtual void AfterCommit() {}
  virtual void AfterRollback() {}

 private:
  struct ScanPlan;
  struct Search;
  // `distinctKey`: the record the cursor stood on, for a distinct move.
  // `found`, when given, takes the found record (the search read it).
  bool FindRecordImpl(TKDXCursor& cursor, TKDXExpression* expression, bool buildBitmap, TKDXRecordBitmap* bitmap,
                      TKDXPageItemID& id, bool forward, bool fromEnd, const TKDXScanSearchCondition* condition,
                      const std::uint8_t* distinctKey, std::uint8_t* found = nullptr);
  // Whether the cursor's bitmap can be walked as it is.
  bool BitmapUsable(TKDXCursor& cursor);
  // Bit of the cursor's current record in its bitmap, -1 when it has none.
  std::int64_t CursorBit(TKDXCursor& cursor, TKDXRecordBitmap& bitmap);
  bool RecordIDOfBit(TKDXCursor& cursor, const TKDXRecordBitmap& bitmap, std::int64_t bit, TKDXPageItemID& id);
  // After a change through `cursor`: its bitmap shows or hides the record,
  // or is dropped when its bits follow index positions.
  void FollowChange(TKDXCursor& cursor, const TKDXPageItemID& id, const std::uint8_t* record, bool removed);
  std::map<const TKDXCursor*, TKDXIndexPositionCache> FPositionCaches;
  struct ReadRun {
    std::int32_t Depth = 0;
    bool Held = false;
    std::int64_t Moves = 0;
  };
  std::map<const TKDXCursor*, ReadRun> FReadRuns;
  void EndReadRunHold(const TKDXCursor& cursor, ReadRun& run) noexcept;
  // GetRecordBuffer's move, between BeforeRead and AfterRead (its own or a run's hold).
  TKDXGetRecordResult MoveCursor(TKDXCursor& cursor, TKDXGetRecordMode mode);
  // The cursor's stored record when it places the cursor, and where an index
  // step lands before it is known to be in range.
  std::vector<std::uint8_t> FStepRecord;
  // Where each open transaction began in this table: the undo-log mark, the
  // autoincrement counters, and the indexes created since (their trees go
  // with a rollback).
  struct TransactionStart {
    std::size_t Mark = 0;
    std::vector<std::int64_t> Counters;
    std::vector<std::int32_t> CreatedIndexes;
  };
  std::map<std::int32_t, TransactionStart> FTransactions;
  // The session's start in this table, taken at its first change here.
  TransactionStart* TouchTransaction(std::int32_t sessionID);
  // kdxErrChangeInTransaction inside the session's transaction.
  void RefuseInTransaction(std::int32_t sessionID) const;
};

// A cursor's run of reads for as long as it lives (see BeginReadRun).
class TKDXReadRun {
 public:
  TKDXReadRun(TKDXTableData& table, TKDXCursor& cursor) : FTable(table), FCursor(cursor) {
    table.BeginReadRun(cursor);
  }
  ~TKDXReadRun() { FTable.EndReadRun(FCursor); }
  TKDXReadRun(const TKDXReadRun&) = delete;
  TKDXReadRun& operator=(const TKDXReadRun&) = delete;

 private:
  TKDXTableData& FTable;
  TKDXCursor& FCursor;
};

class TKDXDatabaseData {
 public:
  explicit TKDXDatabaseData(std::string name) : FDatabaseName(std::move(name)) {}
  virtual ~TKDXDatabaseData() = default;
  TKDXDatabaseData(const TKDXDatabaseData&) = delete;
  TKDXDatabaseData& operator=(const TKDXDatabaseData&) = delete;

  virtual std::unique_ptr<TKDXTableData> CreateTableData(const std::string& tableName) = 0;
  // The file system the tables' files live in, their spill files included.
  virtual kavel::os::Env& FileEnv() const { return kavel::os::Env::Posix(); }
  // Under the database lock; the first id is 1.
  virtual std::int32_t GetNewObjectId();
  TKDXTableData* FindTableData(std::string_view tableName) const;
  TKDXTableData& FindOrCreateTableData(const std::string& tableName);
  void DeleteTableData(std::string_view tableName);
  // The table data's DeleteTable (which may refuse), then the table data
  // is gone.
  virtual void DeleteTable(std::string_view tableName, TKDXCursor* cursor, bool designMode);
  // From here the session's changes wait for Commit or Rollback. kdxErrTransactionOpen
  // when it already has a transaction open.
  void StartTransaction(std::int32_t sessionID);
  bool InTransaction(std::int32_t sessionID) const;
  // Ends the session's transaction (if any) and stores its page changes of
  // every table; its record changes become final.
  // Places the index entries that loads of the session kept (a unique
  // index's refusal raises, the transaction still open).
  void FlushDeferredIndexes(std::int32_t sessionID);
  virtual void Commit(std::int32_t sessionID, bool flush);
  // Ends the session's transaction (if any): cancels its page changes of
  // every table and undoes its record changes, then lets each table
  // resynchronise the session's temporary indexes.
  virtual void Rollback(std::int32_t sessionID);

  // Re-entrant; knows its owner, so a commit waiting for table locks can
  // let every level go between tries (TKDXDatabaseLockRelease).
  mutable TKDXDatabaseLock FCSect;
  std::vector<std::unique_ptr<TKDXTableData>> FTableDataList;
  std::string FDatabaseName;
  std::int32_t FLastObjectID = 0;
  std::set<std::int32_t> FTransactionSessions;
};

}  // namespace kdx
