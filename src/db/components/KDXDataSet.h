#pragma once
// The engine cursor as a data set of the dataset framework.
//
// A TKDXDataSet owns one engine cursor (FHandle) while open and hands it
// the framework's record buffers: before every engine call the cursor's
// current buffer is set to the buffer the call is about, and a record
// change leaves a result code in the cursor that Check raises as
// EKDXEngineError.
//
// Record buffer (allocated by the cursor, FRecordBufferSize bytes):
//   [0, FBookmarkOffset)          null flags and field values, cursor layout
//   FBookmarkOffset, 6 bytes      record id: page (int32 LE), item (uint16 LE)
//   FBookmarkOffset + 6, 1 byte   TKDXBookmarkFlag
//   FCalculatedFieldsOffset ...   calculated fields, held inline by the
//                                 framework (one has-value byte, the value)
// Calculated values live inside the buffer, wide strings included, so they
// are freed with it (nothing outlives the record it was calculated for).
//
// Key buffer (six per open data set, FKeyBufferSize bytes): the record
// part as above, then at FKeyOffset a 6-byte header:
//   modified (1), exclusive (1), key field count (int32 LE; 0: all).
//
// The database: while any TKDXDBFlag is set the data set holds its
// database component, joined through its session (FDatabase); clearing the
// last flag leaves it again.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/components/KDXAdvDefs.h"
#include "db/components/KDXDatabase.h"
#include "db/core/KDXBase.h"
#include "db/core/KDXConst.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DataSource.h"

namespace kdx {

enum TKDXDBFlag : std::uint8_t {
  dbfOpened,
  dbfPrepared,
  dbfExecSQL,
  dbfTable,
  dbfFieldList,
  dbfIndexList,
  dbfStoredProc,
  dbfExecProc,
  dbfProcDesc,
  dbfDatabase,
  dbfProvider,
  dbfRepair
};

enum TKDXBookmarkFlag : std::uint8_t { abfCurrent = 0, abfBOF = 1, abfEOF = 2, abfInserted = 3 };

enum TKDXKeyIndex : std::uint8_t { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };
constexpr std::size_t kKDXKeyBufferCount = 6;

enum class TLocateOption { loCaseInsensitive, loPartialKey };
enum class TFilterOption { foCaseInsensitive, foNoPartialCompare };

// One value of a key or search: a number, a text or null.
using TKDXKeyValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

class TKDXDataSet;

// A BLOB field's value as a stream of the framework: it forwards to the
// engine stream that the cursor hands out for the active record, and
// closes it into the record when it is destroyed.
class TKDXBLOBStream : public kavel::dataset::TStream {
 public:
  TKDXBLOBStream(kavel::dataset::TField& field, kavel::dataset::TBlobStreamMode mode);
  ~TKDXBLOBStream() override;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;
  // Closes the engine stream into the record; a failed write raises here.
  void Close() override;
  // False when the engine could not hand out a stream now (the table is
  // locked by another process); reads then see nothing, writes do nothing.
  bool HasEngineStream() const { return FBLOBStream != nullptr; }

 private:
  kavel::dataset::TField& FField;
  TKDXDataSet& FDataSet;
  std::unique_ptr<TKDXCursorBLOBStream> FBLOBStream;
  bool FModified = false;
  bool FClosed = false;
};

class TKDXDataSet : public kavel::dataset::TIndexedDataSet, public TKDXDatabaseClient {
 public:
  explicit TKDXDataSet(std::string name = {});
  ~TKDXDataSet() override;

  // ---- Properties ----
  std::string CurrentVersion() const { return "7.93 "; }
  void SetCurrentVersion(std::string value) { FCurrentVersion = std::move(value); }
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  TKDXCursor* Handle() const { return FHandle; }
  TKDXDatabase* Database() const { return FDatabase; }
  std::uint16_t DBFlags() const { return FDBFlags; }
  bool HasDBFlag(TKDXDBFlag flag) const { return (FDBFlags & (1u << flag)) != 0; }
  TKDXAdvFieldDefs& AdvFieldDefs() { return FAdvFieldDefs; }
  TKDXAdvIndexDefs& AdvIndexDefs() { return FAdvIndexDefs; }
  // A cursor made elsewhere (a query's result); used instead of creating
  // one and never freed here.
  void SetExternalHandle(TKDXCursor* cursor) { FExternalHandle = cursor; }

  // ---- Filters ----
  const std::string& Filter() const { return FFilterText; }
  void SetFilterText(const std::string& value);
  const std::vector<TFilterOption>& FilterOptions() const { return FFilterOptions; }
  void SetFilterOptions(std::vector<TFilterOption> value);
  void SetOnFilterRecord(std::function<void(kavel::dataset::TDataSet&, bool&)> handler);
  void SetFiltered(bool value) override;

  // ---- Searching ----
  bool Locate(const std::string& keyFields, const std::vector<TKDXKeyValue>& keyValues,
              const std::vector<TLocateOption>& options = {});
  // The result fields' texts of the first record with these values, or
  // nothing; the data set does not move.
  std::optional<std::vector<std::string>> Lookup(const std::string& keyFields,
                                                 const std::vector<TKDXKeyValue>& keyValues,
                                                 const std::string& resultFields);
  // First / next / prior / last record that the filter accepts while
  // Filtered is off.
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }

  // ---- Provider operations ----
  // What a provider that resolves changes through this data set asks of it:
  // SQL is the basis, names are quoted with the backquote, changes run in a
  // transaction of the database, and each change goes to OnUpdateRecord.
  using TUpdateRecordEvent = std::function<void(kavel::dataset::TDataSet& dataSet, kavel::dataset::TUpdateKind kind,
                                                kavel::dataset::TUpdateAction& action)>;
  TUpdateRecordEvent OnUpdateRecord;
  bool PSIsSQLSupported() const { return true; }
  bool PSIsSQLBased() const { return true; }
  std::string PSGetQuoteChar() const { return "`"; }
  bool PSInTransaction() const;
  void PSStartTransaction();
  // Commits (flushing) or rolls back the transaction PSStartTransaction began.
  void PSEndTransaction(bool commit);
  // True when OnUpdateRecord applied the change held in `delta`.
  bool PSUpdateRecord(kavel::dataset::TUpdateKind kind, kavel::dataset::TDataSet& delta);

  // ---- Framework overrides ----
  bool BookmarkValid(const kavel::dataset::TBookmark& bookmark) override;
  int CompareBookmarks(const kavel::dataset::TBookmark& a, const kavel::dataset::TBookmark& b) override;
  int RecordCount() override;
  int RecNo() override;
  void SetRecNo(int value) override;
  bool GetFieldData(const kavel::dataset::TField& field, void* buffer) override;
  void SetFieldData(kavel::dataset::TField& field, const void* buffer) override;
  std::unique_ptr<kavel::dataset::TStream> CreateBlobStream(kavel::dataset::TField& field,
                                                            kavel::dataset::TBlobStreamMode mode) override;
  // Re-reads the active record into `buffer`; false when there is none.
  bool GetCurrentRecord(kavel::dataset::TRecordBuffer buffer);
  bool IsIndexField(const kavel::dataset::TField& field) const;

  // ---- Own virtual operations ----
  void Disconnect() override { Close(); }
  virtual void SetDBFlag(TKDXDBFlag flag, bool value);

  // ---- Record copy ----
  // Progress of a record copy, in the range the caller gave; answering
  // false in `continueWork` stops the copy.
  using TKDXCopyProgressEvent = std::function<void(TKDXDataSet& sender, std::int32_t percentDone, bool& continueWork)>;
  // Appends every record of `sourceDataset` to `destinationDataset`, field
  // by field of the same name (by object id when restructuring a table),
  // and returns whether every record arrived whole. The source keeps its
  // position. With `ignoreErrors` a failed field is copied as Null, a
  // failed post or an unreadable source record is skipped, each logged
  // with a line of `log`, and the copy goes on (answering false); without
  // it the first error is passed on. Progress runs from `minProgress` to
  // `maxProgress`; an abort logs "Terminated by User.", clears
  // `continueWork` and answers false.
  bool InternalCopyRecords(kavel::dataset::TDataSet& sourceDataset, kavel::dataset::TDataSet& destinationDataset,
                           std::string& log, bool& continueWork, bool ignoreErrors, bool restructuringTable,
                           const TKDXCopyProgressEvent& progressEvent, std::int32_t minProgress,
                           std::int32_t maxProgress);
  // Source records the last InternalCopyRecords run by this data set found
  // unreadable and left out (each one a "corrupted and skipped" line).
  std::int64_t LastCopySkippedRecords() const { return FLastCopySkippedRecords; }
  // The name the messages of a copy give this data set's table.
  virtual std::string CopyMessageName() const { return Name(); }
  // Whether a copy out of this data set checks each record's stored values
  // first (a repair's source does), and what is wrong with the current
  // record's (empty: nothing).
  virtual bool ValidatesCopiedRecords() const { return false; }
  std::string StoredRecordProblem();

  // Index selection is the table's (TKDXTable); a data set over another
  // cursor has none.
  void SetIndexName(const std::string& name) override;
  void SetRangeStart() override;
  void SetRangeEnd() override;
  void EditRangeStart() override;
  void EditRangeEnd() override;
  void ApplyRange() override;
  void CancelRange() override;

 protected:
  friend class TKDXBLOBStream;

  virtual TKDXCursor* CreateHandle() { return nullptr; }
  virtual void DestroyHandle();
  virtual void PrepareCursor() {}

  // The framework's side.
  kavel::dataset::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(kavel::dataset::TRecordBuffer& buffer) override;
  int GetRecordSize() override;
  kavel::dataset::TGetResult GetRecord(kavel::dataset::TRecordBuffer buffer, kavel::dataset::TGetMode mode,
                                       bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(kavel::dataset::TRecordBuffer buffer) override;
  void InitRecord(kavel::dataset::TRecordBuffer buffer) override;
  void InternalAddRecord(kavel::dataset::TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void InternalPost() override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  void InternalSetToRecord(kavel::dataset::TRecordBuffer buffer) override;
  void InternalGotoBookmark(const kavel::dataset::TBookmark& bookmark) override;
  int BookmarkSize() const override { return static_cast<int>(kKDXBookmarkSize); }
  kavel::dataset::TBookmark GetBookmarkData(kavel::dataset::TRecordBuffer buffer) override;
  void SetBookmarkData(kavel::dataset::TRecordBuffer buffer, const kavel::dataset::TBookmark& data) override;
  kavel::dataset::TBookmarkFlag GetBookmarkFlag(kavel::dataset::TRecordBuffer buffer) override;
  void SetBookmarkFlag(kavel::dataset::TRecordBuffer buffer, kavel::dataset::TBookmarkFlag flag) override;
  bool GetCanModify() override { return !FReadOnly; }
  kavel::dataset::TRecordBuffer CalcArea(kavel::dataset::TRecordBuffer buffer) override;
  kavel::dataset::TRecordBuffer GetActiveRecordBuffer() override;
  void OpenCursor() override;
  void CloseCursor() override;

  // The open cursor; a closed data set raises the operation's nil-pointer
  // error (its code names the operation).
  TKDXCursor& Cursor(KDXNativeErrorCode nilCode) const;
  void CheckResult();
  // Joins / leaves the database through the session (dbfOpened & co).
  // Moves a database component of this dataset's name from the default
  // session into the dataset's own session when that is where it belongs.
  void CheckDBSessionName();
  void OpenDatabase();
  void CloseDatabase();
  // The current index's columns as 1-based cursor field numbers.
  void GetIndexInfo();
  const std::vector<std::uint16_t>& IndexFieldMap() const { return FIndexFieldMap; }
  kavel::dataset::TField* IndexFieldObject(std::size_t column) const;

  // Key buffers.
  std::uint8_t* KeyBuffer(TKDXKeyIndex index) const { return FKeyBuffers[index]; }
  bool KeyModified(const std::uint8_t* key) const { return key[FHandle->FKeyOffset] != 0; }
  void SetKeyModified(std::uint8_t* key, bool value) const { key[FHandle->FKeyOffset] = value ? 1 : 0; }
  bool KeyExclusiveOf(const std::uint8_t* key) const { return key[FHandle->FKeyOffset + 1] != 0; }
  void SetKeyExclusiveOf(std::uint8_t* key, bool value) const { key[FHandle->FKeyOffset + 1] = value ? 1 : 0; }
  std::int32_t KeyFieldCountOf(const std::uint8_t* key) const;
  void SetKeyFieldCountOf(std::uint8_t* key, std::int32_t count) const;
  void InitKeyBuffer(std::uint8_t* key) const;
  // Drops the range in force; true when there was one.
  bool ResetCursorRange();
  void CopyKeyBuffer(TKDXKeyIndex from, TKDXKeyIndex to) const;
  // Writes `source`'s value into the i-th index field of a key buffer,
  // converted to that field's type.
  void AssignToIndexField(std::uint8_t* key, std::size_t column, const kavel::dataset::TField& source);
  void AssignKeyValue(kavel::dataset::TField& field, const TKDXKeyValue& value);
  // `source`'s value into `target`, converted to its type.
  static void CopyFieldValue(const kavel::dataset::TField& source, kavel::dataset::TField& target);
  // As CopyFieldValue for a record being inserted or edited; between two
  // fields of this engine stored alike the stored bytes go over unchanged
  // (an EXTENDED, which the framework sees as a double, keeps its precision).
  static void CopyRecordFieldValue(const kavel::dataset::TField& source, kavel::dataset::TField& target);
  std::uint8_t* FKeyBuffer = nullptr;  // being edited in dsSetKey

  void ActivateFilters();
  void DeactivateFilters();
  bool LocateRecord(const std::string& keyFields, const std::vector<TKDXKeyValue>& keyValues,
                    const std::vector<TLocateOption>& options);
  bool FindRecord(bool restart, bool goForward);
  void CloseBlob(kavel::dataset::TField& field);
  std::unique_ptr<TKDXCursorBLOBStream> InternalCreateBlobStream(kavel::dataset::TField& field,
                                                                 kavel::dataset::TBlobStreamMode mode);
  // Defaults of Blob / Clob fields, written through a BLOB stream.
  void SetDefaultBlobFieldsValues();
  // Builds the cursor's engine definitions from the component's (tables
  // created from definitions, in-memory and temporary tables).
  // `temporary`: no constraints (tables of the temporary database).
  void BuildEngineDefsFromComponent(bool temporary, const std::string& tableName);
  // Field definitions of a persistent field missing from FieldDefs are added.
  void AddPersistentFieldsToFieldDefs();

  std::string FCurrentVersion;
  TKDXCursor* FHandle = nullptr;
  std::string FSessionName;
  kavel::dataset::TRecordBuffer FFilterBuffer = nullptr;
  std::int32_t FIndexFieldCount = 0;
  std::vector<std::uint16_t> FIndexFieldMap;
  std::uint32_t FKeySize = 0;
  std::uint16_t FDBFlags = 0;
  TKDXDatabase* FDatabase = nullptr;
  std::string FDatabaseName;
  bool FInMemory = false;
  bool FReadOnly = false;
  bool FStoreDefs = false;
  std::uint8_t* FEditRecordBuffer = nullptr;
  TKDXConstraintDefs FKDXConstraintDefs;
  TKDXFieldDefs FKDXFieldDefs;
  TKDXIndexDefs FKDXIndexDefs;
  TKDXCursor* FExternalHandle = nullptr;
  TKDXAdvIndexDefs FAdvIndexDefs{this};
  TKDXAdvFieldDefs FAdvFieldDefs;
  TKDXAdvIndexDefs FRestructureIndexDefs{this};
  TKDXAdvFieldDefs FRestructureFieldDefs;
  std::array<std::uint8_t*, kKDXKeyBufferCount> FKeyBuffers{};
  bool FIsRefreshing = false;
  bool FIgnoreDesignMode = false;
  std::string FFilterText;
  std::vector<TFilterOption> FFilterOptions;

 private:
  std::int64_t FLastCopySkippedRecords = 0;
  void FreeKeyBuffers();
  void FreeEditRecordBuffer();
  // Moves the cursor to a buffer's record for one step and back.
  template <class F>
  auto AtRecordOf(const std::uint8_t* recordId, F&& step);
};

// The query data set over the SQL processor. This engine has no SQL
// processor: opening or executing raises kdxErrSQLProcessorNotAvailable with the query's name.
class TKDXQuery : public TKDXDataSet {
 public:
  using TKDXDataSet::TKDXDataSet;
  bool IsQuery() const override { return true; }
  std::vector<std::string>& SQL() { return FSQL; }
  void ExecSQL();

 protected:
  TKDXCursor* CreateHandle() override;

 private:
  std::vector<std::string> FSQL;
};

}  // namespace kdx
