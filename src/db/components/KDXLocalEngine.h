#pragma once
// The local engine: the process-wide list of database data, the engine
// session that a connected database component holds, and the cursor that a
// table dataset holds.
//
// Locks are taken in this order and never the other way round:
//   1. DBDatas().Lock()          connect, disconnect, finding database data
//   2. database data FCSect      table-level operations of a cursor
//   3. table data (LockTableData) every record and BLOB stream operation
//   4. multi-user table and record locks of the lock manager, with tries;
//      the table-data lock is released between tries.
//
// Invariants:
//  1. A disk database data is in DBDatas while at least one session is
//     connected to it (and during the connect that creates it); a connect
//     that fails leaves it out, and its file closed, when it was the first.
//  2. Database data is found by the file's identity (device, inode) and the
//     session name, never by the spelling of the path.
//  3. Every lock a cursor operation takes is released on every path out of
//     it, except the edit locks that live from InternalEdit to post or
//     cancel and the write locks of a transaction or batch update, which
//     live until it ends.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/core/KDXBase.h"
#include "db/core/KDXConst.h"
#include "db/storage/KDXCipher.h"
#include "db/storage/KDXPage.h"
#include "db/tables/KDXBaseEngine.h"
#include "db/tables/KDXMemBLOB.h"
#include "platform/os/Env.h"

namespace kdx {

class TKDXDiskDatabaseData;
class TKDXDiskTableData;
class TKDXMemoryDatabaseData;
class TKDXTemporaryDatabaseData;
class TKDXLocalSession;
class TKDXLocalCursor;

// ---- DBDatas -----------------------------------------------------------------------

// Every database data alive in the process: the disk databases sessions
// opened, and the in-memory "MEMORY" and temporary "TEMP" databases, which
// live as long as the process. Thread-safe; the list owns the disk ones.
class TKDXDatabaseDataList {
 public:
  TKDXDatabaseDataList();
  ~TKDXDatabaseDataList();
  TKDXDatabaseDataList(const TKDXDatabaseDataList&) = delete;
  TKDXDatabaseDataList& operator=(const TKDXDatabaseDataList&) = delete;

  // Held across a find-or-create and the connect that follows it.
  std::recursive_mutex& Lock() { return FLock; }
  // The first that fits, or null.
  TKDXDatabaseData* Find(const std::function<bool(TKDXDatabaseData&, const std::string& sessionName)>& fits) const;
  TKDXDatabaseData& Add(std::unique_ptr<TKDXDatabaseData> data, std::string sessionName);
  // Removes and frees a disk database data; the process-wide ones stay.
  void Remove(TKDXDatabaseData* data);
  std::size_t Count() const;

  TKDXMemoryDatabaseData& MemDBData;
  TKDXTemporaryDatabaseData& TempDBData;

 private:
  struct Entry {
    TKDXDatabaseData* Data;
    std::string SessionName;
    std::unique_ptr<TKDXDatabaseData> Owned;
  };
  mutable std::recursive_mutex FLock;
  std::vector<Entry> FItems;
};

TKDXDatabaseDataList& DBDatas();
TKDXMemoryDatabaseData& MemDBData();
TKDXTemporaryDatabaseData& TempDBData();

// ---- Session -----------------------------------------------------------------------

// The engine session of one connected database component. FDatabaseName
// "MEMORY" or "TEMP" selects the process-wide in-memory or temporary
// database; anything else names a disk database by FDatabaseFileName.
class TKDXLocalSession : public TKDXBaseSession {
 public:
  explicit TKDXLocalSession(kavel::os::Env& env = kavel::os::Env::Posix());
  // Disconnects (rolling back an open transaction; cursors still open are
  // closed).
  ~TKDXLocalSession() override;

  bool GetConnected() const override { return FDatabaseData != nullptr; }
  // Connecting finds or creates the database data and joins it; kdxErrDatabasePasswordInvalid when
  // the database is open already under another password. A connect that
  // raises leaves the session disconnected and holding nothing.
  void SetConnected(bool value) override;
  bool GetSuppressDBHeaderErrors() const override;
  void SetSuppressDBHeaderErrors(bool value) override;
  // A new database file (never over an existing one: kdxErrCannotCreateDatabaseExists); kdxErrCannotCreateDatabaseOpen
  // while this process has the file open.
  void CreateDatabase() override;
  // The database component deletes and renames files itself.
  void DeleteDatabase() override {}
  void RenameDatabase(const std::string&) override {}
  // Both connect for the call when the session is not connected.
  void GetTablesList(TKDXStringList& list) override;
  // False only when the table is not there; any other failure raises.
  bool TableExists(const std::string& tableName) override;
  void StartTransaction() override;
  // kdxErrNotWithinTransaction without a transaction.
  void Commit(bool doFlushBuffers) override;
  void Rollback() override;
  void FlushBuffers() override;

  TKDXPassword& GetPassword() { return FPassword; }
  // Gives the unused pages at the end of the file back; kdxErrCannotTruncateDatabase unless the
  // database is open exclusively by this session alone.
  void TruncateDatabase();
  // Sessions connected to the file (all processes); 0 for the in-memory
  // and temporary databases.
  std::int32_t GetDBFileConnectionsCount();
  bool IsAppropriateDatabaseData(TKDXDatabaseData& data, const std::string& sessionName) const;
  TKDXDatabaseData* FindDatabaseData();
  TKDXDatabaseData& CreateDatabaseData();
  TKDXDatabaseData& FindOrCreateDatabaseData();
  // The connected disk database data, or null.
  TKDXDiskDatabaseData* DiskDatabaseData() const;
  kavel::os::Env& GetEnv() const { return *FEnv; }
  bool IsMemory() const;
  bool IsTemporary() const;

  TKDXDatabaseData* FDatabaseData = nullptr;
  TKDXPassword FPassword;
  std::int32_t FPageSize = DefaultPageSize;
  std::int32_t FPageCountInExtent = DefaultExtentPageCount;

 private:
  // `fn` on the connected database data, connecting for the call alone
  // when the session is not connected.
  template <class Fn>
  auto WithDatabaseData(Fn&& fn);
  static void ListTables(TKDXDatabaseData& data, TKDXStringList& list);
  // Joins the database data (under the DBDatas lock); undoes everything on failure.
  void Connect();
  void Disconnect() noexcept;
  // Drops a disk database data no session uses any more.
  void ReleaseIfUnused(TKDXDatabaseData& data) noexcept;

  friend class TKDXLocalCursor;
  kavel::os::Env* FEnv;
  // Cursors with a table open, closed by a disconnect.
  std::vector<TKDXLocalCursor*> FOpenCursors;
  // Identity of the file when it exists; set while looking up.
  bool FHaveIdentity = false;
  kavel::os::FileIdentity FIdentity;
};

// ---- BLOB stream ---------------------------------------------------------------------

class TKDXLocalCursor;

// The value of one BLOB field of a cursor's current record, held by a
// stream the table data made (FTemporaryStream).
class TKDXLocalBLOBStream : public TKDXCursorBLOBStream {
 public:
  TKDXLocalBLOBStream(TKDXLocalCursor& cursor, TKDXBLOBOpenMode openMode, std::int32_t fieldNo,
                      std::int32_t tableFieldNo, std::unique_ptr<TKDXTableBLOBStream> temporaryStream);
  // Leaves the cursor's list of open streams.
  ~TKDXLocalBLOBStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  // kdxErrCannotWriteReadOnlyBLOBStream on a read-only stream, kdxErrBLOBStreamClosed once closed.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TKDXSeekOrigin origin) override;
  std::int64_t GetSize() override;
  // kdxErrCannotResizeReadOnlyBLOBStream on a read-only stream, kdxErrBLOBStreamClosed once closed.
  void SetSize(std::int64_t newSize) override;

  TKDXTableBLOBStream& TemporaryStream() { return *FTemporaryStream; }
  // The field number in the cursor's field definitions.
  std::int32_t TableFieldNo() const { return FTableFieldNo; }
  bool IsWriteStream() const { return FOpenMode != bomRead; }
  bool ValueModified() const { return FTemporaryStream->Modified() || Modified(); }

 private:
  friend class TKDXLocalCursor;
  // The cursor let go of the stream (written into the record or dropped).
  void Detach() { FCursor = nullptr; }
  void CheckWritable(KDXNativeErrorCode readOnlyError);

  std::unique_ptr<TKDXTableBLOBStream> FTemporaryStream;
  std::int32_t FTableFieldNo;
};

// ---- Cursor ----------------------------------------------------------------------------

// Lock tries and pauses of the record operations; a test shortens them.
struct TKDXLocalCursorTimings {
  std::int32_t EditTableTries = 900;
  std::uint32_t EditTableDelayMS = 100;
  std::int32_t RecordTries = 15;
  std::uint32_t RecordDelayMS = 100;
  std::int32_t PostTableTries = 2250;
  std::uint32_t PostTableDelayMS = 40;
  std::int32_t DeleteTableTries = 900;
  std::uint32_t DeleteTableDelayMS = 100;
  std::int32_t BLOBTableTries = 2250;
  std::uint32_t BLOBTableDelayMS = 40;
};
TKDXLocalCursorTimings& LocalCursorTimings();

class TKDXLocalCursor : public TKDXCursor {
 public:
  // The dataset owns the current, edit and key buffers it points the
  // cursor at; the cursor's session must outlive it.
  explicit TKDXLocalCursor(TKDXLocalSession& session);
  // Closes the table.
  ~TKDXLocalCursor() override;

  // 1. Table
  void CreateTable(const TKDXFieldDefs& fieldDefs, const TKDXIndexDefs& indexDefs,
                   const TKDXConstraintDefs& constraintDefs) override;
  // Creates only a new table: one of that name, even one another process
  // has just made, is refused with the table data's error and kept.
  void CreateNewTable(const TKDXFieldDefs& fieldDefs, const TKDXIndexDefs& indexDefs,
                      const TKDXConstraintDefs& constraintDefs);
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const std::string& newName) override;
  void InternalInitFieldDefs() override;
  void OpenTableByFieldDefs(const TKDXFieldDefs* fieldDefs, const TKDXIndexDefs* indexDefs,
                            const TKDXConstraintDefs* constraintDefs) override;
  // For the SQL processor: a table data it holds already; reads the field
  // definitions at once.
  void OpenTable(TKDXTableData& tableData);
  void CloseTable() override;
  // As CloseTable, for paths that must not raise.
  void CloseTableQuietly() noexcept;
  // 2. Locking
  void LockTableData() override;
  void UnlockTableData() override;
  bool LockTable(TKDXLockType lockType, std::int32_t tryCount, std::uint32_t delayMS, bool allowXIRWAfterSIRW) override;
  bool UnlockTable(TKDXLockType lockType, bool ignoreIfNoLock) override;
  // 3. Structure
  void RenameField(const std::string& oldName, const std::string& newName) override;
  void AddIndex(const TKDXIndexDef& def) override;
  void DeleteIndex(const std::string& name) override;
  void DeleteAllIndexes() override;
  std::int32_t FindOrCreateIndex(const TKDXStringList& fieldNames, const TKDXStringList& ascDesc,
                                 const TKDXStringList& cases, bool& created) override;
  bool IndexExists(const std::string& name) override;
  // 4. Records
  void CopyFieldValue(std::int32_t srcFieldNo, bool directAccess, TKDXCursor& destCursor,
                      std::int32_t destFieldNo) override;
  void InternalInitRecord(std::uint8_t* buffer, bool insert) override;
  void FreeRecordBuffer(std::uint8_t*& buffer) override;
  std::int64_t GetRecordCount() override;
  TKDXGetRecordResult GetRecordBuffer(TKDXGetRecordMode mode) override;
  void SetRecNo(std::int64_t recNo) override;
  std::int64_t GetRecNo() override;
  std::int32_t CompareRecordsOrder(const TKDXPageItemID& recordID1, const TKDXPageItemID& recordID2) override;
  // 5. Navigation and editing
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInsert() override {}
  void InternalEdit() override;
  void InternalCancel(bool toInsert) override;
  void InternalPost(bool toInsert) override;
  void InternalDelete() override;
  bool IsRecordLocked() override;
  // 6. Views and searches
  void ApplyDistinct(const TKDXStringList& fieldNames, const TKDXStringList& ascDesc,
                     const TKDXStringList& caseSensitivity) override;
  // Parses through the SQL processor's filter parser (kdxErrNoFilterParser without one).
  void ActivateFilters(const std::string& text, bool caseInsensitive, bool partialKey) override;
  // A filter built by the caller (the cursor owns it from here).
  void ActivateFilterExpression(std::unique_ptr<TKDXExpression> expression);
  void DeactivateFilters() override;
  // Field equals value for every key field, nulls equal to nulls; strings
  // compared ignoring case and / or as prefixes on request.
  bool Locate(const TKDXStringList& keyFields, const std::vector<const TKDXVariant*>& keyValues, bool caseInsensitive,
              bool partialKey) override;
  bool FindKey(TKDXSearchCondition condition) override;
  bool IsAnyRecordMatchCondition(const std::string& fieldName, const std::string& op,
                                 const TKDXVariant& value) override;
  // 7. BLOBs
  std::unique_ptr<TKDXCursorBLOBStream> InternalCreateBlobStream(bool toInsert, bool toEdit, bool canDoGetRecordBuffer,
                                                                 TKDXBLOBOpenMode openMode,
                                                                 std::int32_t fieldNo) override;
  void InternalCloseBLOB(std::int32_t fieldNo) override;
  // Closes every open stream (or the write ones) into the current record.
  void ClearBLOBStreams(bool writeOnly) override;
  // 8. Other
  std::int64_t LastAutoincValue(std::int32_t fieldNo) override;
  void BeginBatchUpdate() override;
  void EndBatchUpdate() override;
  void CancelBatchUpdate() override;
  bool CheckConstraints(bool toInsert) override;

  TKDXTableData* TableData() const { return FTableData; }
  TKDXLocalSession& Session() const { return FLocalSession; }
  // Open streams, in the order they were made.
  const std::vector<TKDXLocalBLOBStream*>& BLOBStreams() const { return FBLOBStreams; }

  TKDXTableData* FTableData = nullptr;
  TKDXDatabaseData* FDatabaseData = nullptr;
  // Update: check uniqueness also inside a batch update.
  bool DoUniqueAndPrimaryKeysCheckOnUpdate = true;

 private:
  friend class TKDXLocalBLOBStream;
  enum class TStoredRead : std::uint8_t { Read, Gone, Locked };
  // The session's database data (kdxErrPointerNilInCreateTable while the session is not connected).
  TKDXDatabaseData& TakeDatabaseData();
  TKDXTableData& RequireTableData() const;
  bool TableExistsIn(TKDXDatabaseData& database) const;
  TKDXDiskTableData* DiskTable() const;
  bool IsMultiUser() const;
  bool IsTemporaryDatabase() const;
  bool InTransaction() const;
  std::int32_t SessionID() const { return FSession->FSessionID; }
  void OpenTableData(TKDXTableData& tableData);
  void CopyIndexDefs();
  // Waits between tries with this cursor's hold on the table data let go.
  void PauseReleasingTableData(std::uint32_t delayMS);
  bool LockTableReleasing(TKDXLockType lockType, std::int32_t tryCount, std::uint32_t delayMS);
  bool LockRecordReleasing(const TKDXPageItemID& id, std::int32_t tryCount, std::uint32_t delayMS);
  // Single-user: waits while another session of this process has a
  // transaction that changed the table, whose pages this one must not
  // write over; false when it did not end in time.
  bool WaitForOtherSessions(std::int32_t tryCount, std::uint32_t delayMS);
  void ReleaseTable(TKDXLockType lockType, bool ignoreIfNoLock) noexcept;
  void ReleaseRecord(const TKDXPageItemID& id) noexcept;
  void ReleaseEditLocks() noexcept;
  void DoInternalPost(bool toInsert);
  void DoInternalDelete();
  // The stored record as of now (what other processes committed included).
  TStoredRead ReadStoredRecord(const TKDXPageItemID& id, std::uint8_t* buffer);
  // The record as it was when the edit began: the data set's copy, else
  // the one InternalEdit read.
  const std::uint8_t* EditOriginal() const;
  TKDXPageItemID BookmarkID(const std::uint8_t* buffer) const;
  void SetBookmark(std::uint8_t* buffer, const TKDXPageItemID& id) const;
  std::int32_t TableFieldNo(std::int32_t visibleFieldNo) const;
  // Writes a modified write stream into the current record and lets it go.
  void CloseStream(TKDXLocalBLOBStream& stream);
  void DropWriteStreams();
  void ForgetStream(TKDXLocalBLOBStream& stream) noexcept;
  void EndBatch(bool apply);
  // The table data's BLOB calls by kind of table.
  std::unique_ptr<TKDXTableBLOBStream> MakeTableStream(const std::uint8_t* record, bool toInsert,
                                                       TKDXBLOBOpenMode openMode, std::int32_t fieldNo);
  void WriteBLOBField(std::uint8_t* record, std::int32_t fieldNo, TKDXTableBLOBStream& stream);
  void ClearBLOBField(std::uint8_t* record, std::int32_t fieldNo);
  void ClearBLOBFields(std::uint8_t* record);
  // Values a record buffer holds in edit; the stored ones stay.
  void ClearBLOBCaches(std::uint8_t* record);
  bool GetDirectBlob(const std::uint8_t* record, std::int32_t fieldNo, TKDXBLOBDescriptor& descriptor,
                     std::vector<std::uint8_t>& data);
  void SetDirectBlob(std::uint8_t* record, std::int32_t fieldNo, const TKDXBLOBDescriptor& descriptor,
                     const std::vector<std::uint8_t>& data);
  TKDXStringList ToTableFieldNames(const TKDXStringList& names) const;

  TKDXLocalSession& FLocalSession;
  std::unique_ptr<TKDXExpression> FOwnedFilter;
  std::vector<TKDXLocalBLOBStream*> FBLOBStreams;
  std::int32_t FTableDataLockDepth = 0;
  // The edit's locks (multi-user): its table lock (ltSIRW or ltXIRW) and record.
  bool FEditLocked = false;
  TKDXLockType FEditLockType = ltSIRW;
  TKDXPageItemID FEditRecordID;
  std::vector<std::uint8_t> FEditSnapshot;
  // Multi-user batch update: the write lock held until it ends.
  bool FBatchWriteLocked = false;
  bool FBatchStartedTransaction = false;
};

}  // namespace kdx
