#pragma once
// The data set over one table of a database: index selection, key search,
// ranges, master/detail and the table's maintenance.
//
// Ranges: SetRangeStart / SetRangeEnd (and the Edit forms) put the data set
// in the key-editing state, in which field assignments go to the range's
// key buffer; ApplyRange makes it the range in force and moves to its first
// record, unless the range in force is already that one. An index change,
// CancelRange and closing drop the range.
//
// Master/detail: while the master link is active, the range in force is
// the master's current key on the detail's current index, and a new detail
// record starts with the master's key in its index fields. A detail record
// cannot be inserted while the master has no posted current record (it
// would be stored under a key no master record has).
//
// Import, export, restructuring, batch moves and the SQL script are in
// KDXTableMoves.cpp.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/components/KDXDialogs.h"
#include "db/components/KDXDataSet.h"
#include "db/components/KDXTableMoves.h"
#include "db/core/KDXConst.h"

namespace kdx {

class TKDXLocalCursor;
struct TKDXCheckedTable;

class TKDXTable : public TKDXDataSet {
 public:
  explicit TKDXTable(std::string name = {});
  ~TKDXTable() override;

  // ---- Properties ----
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value);
  bool DisableTempFiles() const { return FDisableTempFiles; }
  void SetDisableTempFiles(bool value) { FDisableTempFiles = value; }
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool value) { FStoreDefs = value; }
  // Reads empty while a field list is selected, and the field list reads
  // empty while an index name is.
  std::string IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
  std::string IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
  void SetIndexName(const std::string& name) override { SetIndex(name, false); }
  void SetIndexFieldNames(const std::string& names) { SetIndex(names, !names.empty()); }
  // Whether the table exists; false only when it is not there (any other
  // failure, a lock timeout included, raises).
  bool Exists();

  // ---- Master/detail ----
  void SetMasterSource(kavel::dataset::TDataSource* source);
  kavel::dataset::TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
  void SetMasterFields(const std::string& names);
  const std::string& MasterFields() const { return FMasterLink.FieldNames(); }

  // ---- Keys ----
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const std::vector<TKDXKeyValue>& values);
  void FindNearest(const std::vector<TKDXKeyValue>& values);
  bool KeyExclusive() const;
  void SetKeyExclusive(bool value);
  std::int32_t KeyFieldCount() const;
  void SetKeyFieldCount(std::int32_t value);
  std::int32_t IndexFieldCount() const { return FIndexFieldCount; }
  kavel::dataset::TField& IndexFields(std::int32_t i) const;

  // ---- Ranges ----
  void SetRangeStart() override { SetKeyBuffer(kiRangeStart, true); }
  void SetRangeEnd() override { SetKeyBuffer(kiRangeEnd, true); }
  void EditRangeStart() override { SetKeyBuffer(kiRangeStart, false); }
  void EditRangeEnd() override { SetKeyBuffer(kiRangeEnd, false); }
  void SetRange(const std::vector<TKDXKeyValue>& startValues, const std::vector<TKDXKeyValue>& endValues);
  void ApplyRange() override;
  void CancelRange() override;

  void Post() override;
  void Cancel() override;

  // ---- Maintenance ----
  // From FieldDefs / IndexDefs, or from the advanced definitions when there
  // are any (corrected and checked first). An existing table of the name
  // is replaced.
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& newTableName);
  void AddIndex(const std::string& name, const std::string& fields,
                const std::vector<kavel::dataset::TIndexOption>& options = {}, const std::string& descFields = {},
                const std::string& caseInsFields = {});
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();
  void RenameField(const std::string& fieldName, const std::string& newFieldName);
  bool IndexExists(const std::string& name);
  // The number of an index over these fields, made when there is none.
  std::int32_t FindOrCreateIndex(const std::string& fields, const std::string& descFields = {},
                                 const std::string& caseInsFields = {}, bool* created = nullptr);
  std::int64_t LastAutoincValue(std::int32_t fieldIndex);
  std::int64_t LastAutoincValue(const std::string& fieldName);
  bool IsRecordLocked();
  void ApplyDistinct(const std::string& fields, const std::string& descFields = {},
                     const std::string& caseInsFields = {});
  // Re-reads the framework's index definitions from the cursor.
  void UpdateIndexDefs();

  // ---- Copy
  std::string CopyMessageName() const override { return FTableName; }
  bool ValidatesCopiedRecords() const override { return FIsRepairing; }
  // Copies the table's structure (with its indexes when `copyIndexes`) and
  // records as `newTableName` into the table's own database (empty file
  // name), the in-memory database ("MEMORY") or the database file named.
  // The copy is made under a temporary name and takes its own only when
  // complete: an abort, a failure or (without `ignoreErrors`) any record
  // problem drops it and answers false or raises; an existing table of the
  // name is replaced only then and only with `overwriteExistingTable`.
  // With `ignoreErrors` problems are appended to `log` instead of raised
  // and a copy with skipped records is kept, answering false. Autoincrement
  // counters go along: the copy never hands out a key the source gave. A
  // pending edit of the open table is refused, not posted or dropped.
  bool CopyTable(const std::string& newTableName, std::string& log, std::int32_t maxProgress, std::int32_t minProgress,
                 bool copyIndexes, bool overwriteExistingTable, bool ignoreErrors,
                 const std::string& destDatabasePassword, const std::string& destDatabaseFileName, bool& continueWork);
  bool CopyTable(const std::string& newTableName, const std::string& destDatabaseFileName = {},
                 const std::string& destDatabasePassword = {});
  // As CopyTable, into a database of this table's session by its name (an
  // open database component, or "MEMORY").
  bool CopyTableInto(const std::string& destDatabaseName, const std::string& newTableName, std::string& log,
                     std::int32_t maxProgress, std::int32_t minProgress, bool copyIndexes, bool overwriteExistingTable,
                     bool ignoreErrors, bool& continueWork);
  // Opens the table in repair mode and closes it again: a disk table checks
  // its counters and record page index against its record pages and
  // rebuilds them in memory, writing nothing into the file. Returns what it
  // found and rebuilt. The repair lasts while a cursor opened with
  // IsRepairing keeps the table open (the rebuild copies through one).
  struct TRepairFindings {
    std::vector<std::string> Lines;
    // Record pages of the table that could not be read: their records are lost.
    std::int64_t LostPages = 0;
  };
  TRepairFindings ValidateAndRepairMostUpdatedAndRecordPageIndex();
  bool IsRepairing() const { return FIsRepairing; }
  void SetIsRepairing(bool value);
  // Records the last CopyTable put into the copy.
  std::int64_t LastCopyRecordCount() const { return FLastCopyRecordCount; }
  // A copy from a disk table into a new disk table takes the stored
  // records as they are (values, BLOB bytes, counters) and builds the
  // copy's indexes from sorted keys, instead of inserting record by record
  // through the data set. A copy that must check or skip records (a
  // repair) does not.
  void SetCopyStoredRecords(bool value) { FCopyStoredRecords = value; }
  // What a check of this table verified while its file stayed held alone
  // (null: nothing): that copy then takes each index's order from it.
  void SetCopyChecked(const TKDXCheckedTable* checked) { FCopyChecked = checked; }
  TDataSetNotifyEvent BeforeCopy, AfterCopy;
  TKDXCopyProgressEvent OnCopyProgress;

  // ---- Import, export and batch moves
  // Each runs its Before, progress and After events; where one is not
  // assigned, the progress dialog stands in (none in SilentMode or for a
  // temporary table). A problem that is collected rather than raised is a
  // line of `log`; the answer is true when nothing was added to it.
  using TKDXMoveProgressEvent = std::function<void(TKDXDataSet& sender, std::int32_t percentDone, bool& continueWork)>;
  TDataSetNotifyEvent BeforeImport, AfterImport, BeforeExport, AfterExport;
  TDataSetNotifyEvent BeforeRestructure, AfterRestructure, BeforeBatchMove, AfterBatchMove;
  TKDXMoveProgressEvent OnImportProgress, OnExportProgress, OnRestructureProgress, OnBatchMoveProgress;

  // Creates this (closed) table with the source's structure and copies its
  // records in. `indexDefs` serve a source that is not a table of this
  // engine. The records arrive in a table of a temporary name, which takes
  // this table's name only when every record arrived: an abort or a failed
  // record leaves the table as it was (or absent).
  bool ImportTable(kavel::dataset::TDataSet& sourceTable, std::string& log,
                   const kavel::dataset::TIndexDefs& indexDefs);
  bool ImportTable(kavel::dataset::TDataSet& sourceTable);
  // Creates the destination's table with this table's structure through
  // `createTable` and copies the records out.
  bool ExportTable(kavel::dataset::TDataSet& destinationTable, const std::function<void()>& createTable,
                   std::string& log);
  bool ExportTable(kavel::dataset::TDataSet& destinationTable, const std::function<void()>& createTable);
  // Rebuilds this (closed) table with RestructureFieldDefs and
  // RestructureIndexDefs, keeping the records (a renamed field keeps its
  // values). Any failure leaves the table as it was under its name.
  bool RestructureTable(std::string& log);
  bool RestructureTable();
  // Copies of the definitions the table was opened with, for the caller to
  // edit before RestructureTable.
  TKDXAdvFieldDefs& RestructureFieldDefs() { return FRestructureFieldDefs; }
  TKDXAdvIndexDefs& RestructureIndexDefs() { return FRestructureIndexDefs; }
  // Merges the source's records into this table. Two records are equal
  // when every identifying field (the columns of the named index, else of
  // the primary index, else every non-BLOB field both have) holds the same
  // whole value. Raises the first error of a search, update or delete; a
  // refused insert is cancelled, logged and the move goes on. False when
  // an insert was refused or the move was aborted; an aborted or failed
  // bmtCopy leaves the table as it was.
  [[nodiscard]] bool BatchMove(kavel::dataset::TDataSet& sourceTableOrQuery, TKDXBatchMoveType moveType,
                               const std::string& dstTableIndexNameToIdentifyEqualRecords, std::string& log);
  [[nodiscard]] bool BatchMove(kavel::dataset::TDataSet& sourceTableOrQuery, TKDXBatchMoveType moveType,
                               const std::string& dstTableIndexNameToIdentifyEqualRecords = {});
  // The table as an SQL script (UTF-8). Values that cannot be written (NaN,
  // infinities) are written as NULL and named in `log` when one is given.
  // The file form writes a new file beside `fileName` and renames it over
  // `fileName` only when the whole script is written.
  void ExportToSQL(std::ostream& stream, std::string* log = nullptr);
  void ExportToSQL(const std::string& fileName, std::string* log = nullptr);
  std::string ExportToSQL();
  TKDXExportToSqlOptions& ExportToSqlOptions() { return FExportToSqlOptions; }

 protected:
  TKDXCursor* CreateHandle() override;
  void PrepareCursor() override { CheckMasterRange(); }
  void DoOnNewRecord() override;
  void InternalInsert() override;

 private:
  // A cursor of this table on the database's engine session, not open.
  std::unique_ptr<TKDXLocalCursor> NewCursor(bool forMaintenance);
  std::unique_ptr<TKDXLocalCursor> GetHandle();
  // The open cursor (after leaving edit state), else a temporary one
  // opened on the table.
  template <class F>
  void WithTableCursor(TKDXDBFlag flag, F&& step);
  template <class F>
  void HoldingDBFlag(TKDXDBFlag flag, F&& work);
  void CheckNotInTransaction(KDXNativeErrorCode code, const char* operation) const;
  std::string GetIndexParams(const std::string& value, bool fieldsIndex);
  void SetIndex(const std::string& value, bool fieldsIndex);
  void SwitchToIndex(const std::string& indexName);
  void SetKeyBuffer(TKDXKeyIndex index, bool clear);
  void PostKeyBuffer(bool commit);
  void SetKeyFields(TKDXKeyIndex index, const std::vector<TKDXKeyValue>& values);
  bool SetCursorRange();
  void SetLinkRanges(const std::vector<kavel::dataset::TField*>& masterFields);
  void CheckMasterRange();
  void MasterChanged();
  void MasterDisabled();
  // The shared table lock around a re-positioning, when it can be had.
  template <class F>
  void WithSharedTableLock(F&& step);
  void CheckKeyEditing() const;
  bool MasterLinkInUse() const;

  std::string FTableName;
  bool FExclusive = false;
  bool FTemporary = false;
  std::string FIndexName;
  bool FFieldsIndex = false;
  kavel::dataset::TMasterDataLink FMasterLink;
  bool FDisableTempFiles = false;
  bool FIsRepairing = false;

  // ---- Import, export and batch moves
  class TMoveProgress;
  class TBatchMover;
  // Key search by whole values: the record whose current-index columns
  // hold exactly `values` (prefix-equal keys are told apart).
  bool FindEqualRecord(const std::vector<kavel::dataset::TField*>& values);
  bool HoldsRangeKey(std::int32_t columns);
  // A closed table component of this one's database and kind.
  std::unique_ptr<TKDXTable> NewSibling(const std::string& tableName) const;
  // `fresh` (closed) takes this table's name; the old table is dropped.
  void ReplaceTableBy(TKDXTable& fresh);
  using TSQLSink = std::function<void(std::string_view)>;
  void WriteSQLScript(const TSQLSink& sink, std::string* log);
  TKDXExportToSqlOptions FExportToSqlOptions;

  // ---- Copy
  bool CopyRecordsIntoNewTable(const std::string& destDatabaseName, const std::string& newTableName, std::string& log,
                               std::int32_t maxProgress, std::int32_t minProgress, bool copyIndexes,
                               bool overwriteExistingTable, bool ignoreErrors, bool& continueWork);
  // The disk engine's copy of the stored records into `copy` (open); false
  // when either side is no disk table (the data set copy serves then).
  bool TransferStoredRecords(TKDXTable& copy, std::string& log, bool& go, const TKDXCopyProgressEvent& progress,
                             std::int32_t minProgress, std::int32_t maxProgress);
  std::int64_t FLastCopyRecordCount = 0;
  bool FCopyStoredRecords = false;
  const TKDXCheckedTable* FCopyChecked = nullptr;
  // The dialog of the default copy handlers, between BeforeCopy and AfterCopy.
  std::unique_ptr<TKDXProgressDialog> frmWait;
};

}  // namespace kdx
