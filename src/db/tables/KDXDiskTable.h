#pragma once
// Tables of a disk database: each is a set of internal files and pages of
// the database file.
//
//   metadata file (transacted, zlib): field, index and constraint
//     definitions, then the roots of the record and BLOB page indexes
//   most-updated file (transacted): autoincrement counters, TableState,
//     record count
//   locks file (direct access): the table's lock bytes for shared use
//   record pages (type 10): slot bitmap, then fixed-size record slots
//   BLOB pages (type 11): small values packed several to a page, large
//     values spread over pages of their own
//
// Invariants:
//  1. Everything a change writes (record slot, page indexes, indexes, BLOB
//     pages, most-updated block) is a page change of the changing session:
//     it reaches the disk in one commit or not at all.
//  2. Every value read from a table page is bounded before use; a violation
//     raises kdxErrTableCorrupt and is never an out-of-bounds read.
//  3. The counters in memory equal the stored most-updated block plus the
//     session's pending changes; cancelling page changes reloads them.
//  4. A record buffer never carries a pointer: a BLOB value being edited is
//     reached through a handle in the table's registry, and a stale handle
//     finds nothing.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/btree/KDXPageIndex.h"
#include "db/core/KDXConst.h"
#include "db/storage/KDXInternalFile.h"
#include "db/storage/KDXMemPageManager.h"
#include "db/tables/KDXBaseEngine.h"
#include "db/tables/KDXMemBLOB.h"
#include "db/tables/KDXSharedUse.h"

namespace kdx {

struct TKDXCheckedTable;

class TKDXDiskDatabaseData;
class TKDXDiskTableData;

// Raises kdxErrTableCorrupt, naming the table and what is wrong.
[[noreturn]] void KDXTableCorrupt(const std::string& tableName, const std::string& why);

// The table's metadata stream: its definitions and the roots of its page
// indexes, decoded in place (definitions are not copied).
struct TKDXTableMetadata {
  TKDXFieldDefs Fields;
  TKDXIndexDefs Indexes;
  TKDXConstraintDefs Constraints;
  std::int32_t RecordPageIndexRoot = -1;
  std::int32_t BlobPageIndexRoot = -1;
  // The stream's errors, or kdxErrTableCorrupt, for bytes that do not hold together.
  void Decode(const std::string& tableName, const std::vector<std::uint8_t>& bytes);
};

// Slot geometry of record pages: N slots of the disk record size behind a
// bitmap of ceil(N/8) bytes, N = floor((D - 1) / (size + 1/8)) computed in
// integers and checked against the data size D.
struct TKDXRecordPageGeometry {
  std::int32_t MaxRecordsOnPage = 0;
  std::int32_t RecordDataOffset = 0;
  std::uint32_t RecordSize = 0;
  // kdxErrCannotCreateTable3 when no record fits, kdxErrInvalidNumberRecordsPage when the slots would overrun the page.
  static TKDXRecordPageGeometry For(std::uint16_t pageDataSize, std::uint32_t diskRecordSize);
};

// The layout of one pinned record page.
class TKDXSmallRecordPage {
 public:
  TKDXSmallRecordPage(TKDXPage& page, const TKDXRecordPageGeometry& geometry) : FPage(page), FGeometry(geometry) {}
  bool SlotUsed(std::int32_t slot) const;
  void SetSlotUsed(std::int32_t slot, bool used);
  std::uint8_t* Slot(std::int32_t slot) const;
  // First free slot, -1 when full.
  std::int32_t FindUnusedRecordSlot() const;
  std::int32_t GetRecordCount() const;
  // Next or prior used slot after / before `slot` (-1 / N to start at an
  // end); -1 when there is none.
  std::int32_t NextUsed(std::int32_t slot) const;
  std::int32_t PriorUsed(std::int32_t slot) const;
  // Number of used slots before `slot`.
  std::int32_t GetRecNoOnPage(std::int32_t slot) const;
  // Slot of the n-th used slot, -1 when there are fewer.
  std::int32_t SlotOfRecNo(std::int32_t n) const;

 private:
  TKDXPage& FPage;
  const TKDXRecordPageGeometry& FGeometry;
};

class TKDXDiskRecordManager : public TKDXBaseRecordManager {
 public:
  TKDXDiskRecordManager(TKDXDiskTableData& table, const TKDXRecordPageGeometry& geometry);
  void CreateRecordPageIndex(std::int32_t sessionID);
  // kdxErrTableCorrupt for a root that is no page of the file.
  void OpenRecordPageIndex(std::int32_t rootPageNo);
  std::int32_t RecordPageIndexRoot() const { return FRecordPageIndex->FRootPageNo; }
  TKDXBTreeRecordPageIndex& RecordPageIndex() { return *FRecordPageIndex; }
  const TKDXRecordPageGeometry& Geometry() const { return FGeometry; }

  void Empty(std::int32_t sessionID) override;
  bool AddRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, TKDXPageItemID& recordID) override;
  bool UpdateRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, const TKDXPageItemID& recordID) override;
  bool DeleteRecord(std::int32_t sessionID, TKDXPageItemID& recordID) override;
  void GetRecordBuffer(std::int32_t sessionID, TKDXNavigationInfo& info) override;
  int CompareRecordID(const TKDXPageItemID& id1, const TKDXPageItemID& id2) override;
  std::int64_t GetApproximateRecNo(std::int32_t sessionID, const TKDXPageItemID& recordID) override;
  // The log holds the counters before each change; the records themselves
  // come back with the session's cancelled pages.
  std::size_t UndoMark() const override { return FUndoLog.size(); }
  void UndoTo(std::size_t mark, bool observed) override;
  void ForgetUndo() override { FUndoLog.clear(); }

  // 1-based number in physical order, -1 when the record is not there.
  std::int64_t GetRecNo(std::int32_t sessionID, const TKDXPageItemID& id);
  bool SetRecNo(std::int32_t sessionID, std::int64_t recNo, TKDXPageItemID& id);
  // The page, pinned, when it is a live record page of this table; null otherwise.
  TKDXPagePin GetRecordPage(std::int32_t sessionID, std::int32_t pageNo);
  bool IsRecordPageValid(const TKDXPage& page) const;
  // kdxErrTableCorrupt unless every page the index lists is a record page
  // of this table holding as many records as the index counts on it (a
  // commit cut off between its page writes can leave them apart).
  void ValidateRecordPages(std::int32_t sessionID);
  // Walks the file's pages and builds a new page index, in `indexPages`,
  // from the pages that are record pages of this table, in use and not
  // freed; every page skipped goes to `log`, and those that held records
  // of the table (not freed, not empty) are counted in `lostPages`.
  // Returns the record count.
  std::int64_t RebuildRecordPageIndex(std::int32_t sessionID, TKDXPageManager& indexPages,
                                      std::vector<std::string>& log, std::int64_t& lostPages);

  // A copy into an empty table appends its records in stored form to new
  // pages filled one after the other, with no search for room: a page
  // enters the page index when full or closed. Returns the record's id.
  // `asStored`: the buffer holds the record as a page stores it (a record
  // of a table of the same layout), not as a memory record.
  TKDXPageItemID AppendRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, bool asStored = false);
  // Enters the page being filled in the page index (before a commit).
  // False when no page was being filled.
  bool CloseAppendPage(std::int32_t sessionID);

  // Highest record page this table data has seen: the bitmap numbering
  // must cover pages other sessions have not committed yet.
  std::int32_t FMaxRecordPageNo = -1;

 private:
  enum class Walk : std::uint8_t { Found, End, Invalid };
  struct Counters {
    std::int64_t RecordCount;
    std::int32_t TableState;
  };
  bool ReadSlot(std::int32_t sessionID, const TKDXPageItemID& id, std::uint8_t* recordBuffer);
  // The first used slot after (or before) `slot`, from `pageNo` on along
  // the record page index; its record goes to `recordBuffer` when given.
  // Invalid: `pageNo`, which the index need not list (`startListed`
  // false), is no record page of the table any more. A listed page that is
  // not one raises the table's corruption error.
  Walk FirstFrom(std::int32_t sessionID, std::int32_t pageNo, std::int32_t slot, bool forward, TKDXPageItemID& id,
                 std::uint8_t* recordBuffer, bool startListed);
  std::int32_t NeighbourPage(std::int32_t sessionID, std::int32_t pageNo, bool forward);
  void Log() { FUndoLog.push_back({FRecordCount, FTableState}); }

  TKDXDiskTableData& FTable;
  TKDXRecordPageGeometry FGeometry;
  std::unique_ptr<TKDXBTreeRecordPageIndex> FRecordPageIndex;
  std::vector<std::uint8_t> FDiskRecord;
  std::vector<Counters> FUndoLog;
  TKDXPagePin FAppendPage;
  std::int32_t FAppendUsed = 0;
};

// Compressed bytes of a BLOB value being edited, reached by handle.
struct TKDXDiskBLOBCache {
  std::int64_t NumBlocks = 0;
  std::int64_t UncompressedSize = 0;
  bool Modified = false;
  std::vector<std::uint8_t> BlobData;
};

// [0,2) BlobID [2,6) NumBlocks [6,14) CompressedSize [14,22) UncompressedSize
// [0,2) BLOB id, [2,6) number of blocks, [6,14) compressed size,
// [14,22) uncompressed size.
struct TKDXDiskBLOBHeader {
  static constexpr std::size_t kBlobID = 0, kNumBlocks = 2, kCompressedSize = 6, kUncompressedSize = 14, kSize = 22;
  std::uint16_t BlobID = 0;
  std::int32_t NumBlocks = 0;
  std::int64_t CompressedSize = 0;
  std::int64_t UncompressedSize = 0;
  void EncodeTo(std::uint8_t* dst) const;
  // kdxErrCorrupt for fewer than kSize bytes.
  static TKDXDiskBLOBHeader DecodeFrom(std::span<const std::uint8_t> src);
};

// One small value on a BLOB page: where its header starts, and the header.
struct TKDXSmallBlobEntry {
  std::size_t Offset;
  TKDXDiskBLOBHeader Header;
};
// The values of a small-BLOB page, each bounded by the data area
// (kdxErrTableCorrupt otherwise).
std::vector<TKDXSmallBlobEntry> KDXSmallBlobEntries(const std::string& table, const TKDXPage& page);
// The pages of the large value at `firstPage`: its data pages in order and
// the pages of its page list. `blobPage` pins a page once it is a BLOB page
// of the table; anything that does not hold together is kdxErrTableCorrupt.
void KDXLargeBlobPages(const std::string& table, std::int64_t dataSize, std::int32_t knownPageCount,
                       std::int32_t firstPage, const std::function<TKDXPagePin(std::int32_t)>& blobPage,
                       TKDXDiskBLOBHeader& header, std::vector<std::int32_t>& dataPages,
                       std::vector<std::int32_t>& listPages);

// BLOB values in pages of the table. Small values (compressed size + 24 <
// data size) share pages: [0,2) count, then header + bytes per value.
// A large value has pages of its own: the first holds the header, the
// page-list link [22,26) StartPageNo [26,28) StartOffset [28,32) ItemCount
// and data from 32; data continues from offset 0 of further pages; the list
// of the data pages (int32 each) follows the last data byte and continues in
// pages chained by NextPageNo.
class TKDXDiskBlobManager {
 public:
  static constexpr std::uint16_t kLargeBlobItem = 65535;
  explicit TKDXDiskBlobManager(TKDXDiskTableData& table);
  void CreateBlobPageIndex(std::int32_t sessionID);
  void OpenBlobPageIndex(std::int32_t rootPageNo);
  std::int32_t BlobPageIndexRoot() const { return FBlobPageIndex.FRootPageNo; }
  void DropBlobPageIndex(std::int32_t sessionID);

  // Stores the value; returns its address.
  TKDXPageItemID WriteBlob(std::int32_t sessionID, const TKDXDiskBLOBCache& value);
  // Reads the value at the address; kdxErrTableCorrupt for anything that
  // does not hold together.
  void ReadBlob(std::int32_t sessionID, const TKDXPageItemID& address, TKDXDiskBLOBCache& value);
  void DeleteBlob(std::int32_t sessionID, const TKDXPageItemID& address);

 private:
  TKDXPageItemID WriteSmall(std::int32_t sessionID, const TKDXDiskBLOBCache& value);
  TKDXPageItemID WriteLarge(std::int32_t sessionID, const TKDXDiskBLOBCache& value);
  bool ReadSmall(std::int32_t sessionID, const TKDXPageItemID& address, TKDXDiskBLOBCache& value);
  // Data pages of a large value, in order, with the list pages behind them.
  void LargePages(std::int32_t sessionID, std::int32_t firstPage, TKDXDiskBLOBHeader& header,
                  std::vector<std::int32_t>& dataPages, std::vector<std::int32_t>& listPages);
  // Pinned; kdxErrTableCorrupt unless it is a live BLOB page of the table.
  TKDXPagePin GetBlobPage(std::int32_t sessionID, std::int32_t pageNo);
  TKDXPagePin NewBlobPage(std::int32_t sessionID);

  TKDXDiskTableData& FTable;
  TKDXBTreeBlobPageIndex FBlobPageIndex;
};

class TKDXDiskTableData : public TKDXTableData {
 public:
  TKDXDiskTableData(TKDXDiskDatabaseData& database, std::string tableName);
  ~TKDXDiskTableData() override;

  // Creates the table's files and enters it in the table list in one commit
  // of the system session; the table data stays closed until a cursor opens it.
  void CreateTable(std::int32_t sessionID, const TKDXFieldDefs& fields, const TKDXConstraintDefs& constraints,
                   const TKDXIndexDefs& indexes) override;
  void OpenTable(TKDXCursor& cursor) override;
  void CloseTable(TKDXCursor& cursor) override;
  void EmptyTable(std::int32_t sessionID) override;
  void DeleteTable(TKDXCursor* cursor, bool designMode) override;
  void RenameTable(const std::string& newName, TKDXCursor* cursor) override;
  void RenameField(const std::string& oldName, const std::string& newName) override;
  std::int32_t AddIndex(const TKDXIndexDef& def, TKDXCursor* cursor) override;
  void DeleteIndex(std::int32_t indexID, TKDXCursor* cursor) override;
  KDXNativeErrorCode NoFieldsError() const override { return kdxErrErrorCreatingTable; }
  KDXNativeErrorCode UnsupportedConstraintError() const override { return kdxErrMemoryConstraintNotSupported; }

  void ApplyChanges(std::int32_t sessionID) override;
  void CancelChanges(std::int32_t sessionID) override;
  // Everything a change wrote is in the session's pages: cancelling them
  // takes it back whole, so no index has to be rebuilt. Inside a
  // transaction that takes the transaction's changes too (its commit will
  // refuse). Never raises.
  void UndoFailedChange(std::int32_t sessionID, std::size_t mark, const std::vector<std::int64_t>& counters,
                        bool touched) override;
  void Rollback(std::int32_t sessionID) override;
  // True when a failed change inside the session's transaction cost the
  // transaction its changes of this table (the commit must then refuse).
  bool TransactionLost(std::int32_t sessionID) const { return FLostTransactions.count(sessionID) != 0; }
  void ForgetLostTransaction(std::int32_t sessionID) { FLostTransactions.erase(sessionID); }

  // ---- Locks of shared use, on the table's locks file. Outside multi-user
  // mode they answer at once (and no record is locked by another session).
  bool LockTable(std::int32_t sessionID, TKDXLockType lockType, std::int32_t tryCount, std::uint32_t delayMS,
                 bool allowXIRWAfterSIRW = true);
  bool UnlockTable(std::int32_t sessionID, TKDXLockType lockType, bool ignoreIfNoLock);
  bool LockRecord(std::int32_t sessionID, const TKDXPageItemID& recordID, std::int32_t tryCount, std::uint32_t delayMS);
  bool UnlockRecord(std::int32_t sessionID, const TKDXPageItemID& recordID);
  bool IsRecordLocked(std::int32_t sessionID, const TKDXPageItemID& recordID);

  // Multi-user: a read holds ltS and starts from the stored counters.
  // Following a single-user writer: a read sees its last commit.
  bool BeforeRead(std::int32_t sessionID) override;
  void AfterRead(std::int32_t sessionID) noexcept override;

  bool IsOpened() const { return FRecordManager != nullptr; }
  std::int32_t TableID() const { return FTableID; }
  std::int32_t LocksFilePageNo() const { return FLocksFilePageNo; }
  TKDXDiskDatabaseData& DiskDatabase() { return FDiskDatabase; }
  TKDXDiskRecordManager& DiskRecordManager() { return static_cast<TKDXDiskRecordManager&>(*FRecordManager); }
  TKDXDiskBlobManager* BlobManager() { return FBlobManager.get(); }

  // ---- BLOB values of record buffers: the field holds the stored address
  // (6 bytes) and a handle (4 bytes) of a value being edited.
  std::unique_ptr<TKDXTableBLOBStream> InternalCreateBlobStream(std::int32_t sessionID, const std::uint8_t* record,
                                                                bool toInsert, TKDXBLOBOpenMode openMode,
                                                                std::int32_t fieldNo);
  void WriteBLOBFieldToRecordBuffer(std::uint8_t* record, std::int32_t fieldNo, TKDXTableBLOBStream& stream);
  void ClearBLOBFieldInRecordBuffer(std::uint8_t* record, std::int32_t fieldNo);
  // Releases the values a record buffer holds in edit; the stored ones stay.
  void ClearBlobsCacheInRecordBuffer(std::uint8_t* record);
  bool GetDirectBlobData(std::int32_t sessionID, const std::uint8_t* record, std::int32_t fieldNo,
                         TKDXBLOBDescriptor& descriptor, std::vector<std::uint8_t>& data);
  void SetDirectBlobData(std::uint8_t* record, std::int32_t fieldNo, const TKDXBLOBDescriptor& descriptor,
                         const std::vector<std::uint8_t>& data);
  std::size_t BLOBCacheCount() const { return FBlobCaches.size(); }

  std::int64_t GetBitmapRecordCount() override;
  std::int64_t GetBitmapRecNoByRecordID(const TKDXPageItemID& id) override;
  TKDXPageItemID GetRecordIDByBitmapRecNo(std::int64_t recNo) override;
  std::int64_t InternalGetRecNo(std::int32_t sessionID, const TKDXPageItemID& id) override;
  bool InternalSetRecNo(std::int32_t sessionID, std::int64_t recNo, TKDXPageItemID& id) override;
  double PhysicalScanCostFactor() const override;

  // ---- Files of the table.
  // The stored counters and the last record page after other processes
  // wrote, dropping cached pages they may have changed. A writer calls it
  // before it numbers a new record: loading the counters alone would leave
  // stale index pages cached and records of the other writer lost.
  void CatchUp(std::int32_t sessionID);
  // CatchUp before a change, where other processes may write: not again
  // once this session changed the table in its open transaction (see
  // BeforeChange).
  void CatchUpBeforeChange(std::int32_t sessionID);
  // Loads the counters; a block the session still owes the file (see
  // FMostUpdatedOwed) is written first, so what is read is what memory holds.
  void LoadMostUpdated(std::int32_t sessionID);
  void SaveMostUpdated(std::int32_t sessionID);
  // Writes the block a session's transaction owes the file: before its
  // commit writes any table's pages.
  void SaveOwedMostUpdated(std::int32_t sessionID);
  void LoadMetadataFile(std::int32_t sessionID);
  void SaveMetadataFile(std::int32_t sessionID);
  // Checks the most-updated block and the record page index against each
  // other and rebuilds what does not hold together, in the system session,
  // without committing. Returns what it did and skipped; record pages whose
  // records were lost are counted in FRepairLostPages.
  std::vector<std::string> ValidateAndRepairMostUpdatedAndRecordPageIndex();
  // Tries and pause of the table lock a cursor takes when it opens the table.
  std::int32_t FOpenLockTryCount = 50;
  std::uint32_t FOpenLockDelayMS = 100;
  // Repair mode: opening the table validates and, when needed, rebuilds.
  bool FIsRepairing = false;
  std::vector<std::string> FRepairLog;
  std::int64_t FRepairLostPages = 0;

 protected:
  std::unique_ptr<TKDXBaseRecordManager> CreateRecordManager() override;
  TKDXPageManager* TemporaryPageManager() override { return FTemporaryPageManager.get(); }
  // kdxErrTableBroken for a table opened for repair or whose state is lost.
  void BeforeChange(std::int32_t sessionID) override;
  void StoreRecordBLOBs(std::int32_t sessionID, const std::uint8_t* oldRecord, std::uint8_t* newRecord) override;
  void DeleteRecordBLOBs(std::int32_t sessionID, const std::uint8_t* oldRecord) override;
  void AfterRecordChange(const std::uint8_t* oldRecord, const std::uint8_t* newRecord, bool inTransaction) override;
  void AfterRollback() override;

 public:
  // Copies every record of `source` (a table of the same fields, of
  // another file) into this table, which must be empty and outside a
  // transaction: the records in their stored order into pages filled one
  // after the other, BLOB values as their stored bytes, autoincrement
  // counters raised as inserts raise them, then each index built from its
  // sorted keys (a duplicate in a unique or primary index raises its
  // constraint's error). Commits as it goes. `progress` hears the records
  // copied so far and answers false to stop (-1 then). `checked`, what a
  // check of the source verified while its file stayed held alone, gives
  // the indexes' orders when the records copied are the ones it met.
  std::int64_t TransferRecordsFrom(TKDXDiskTableData& source, std::int32_t sourceSessionID, std::int32_t sessionID,
                                   const std::function<bool(std::int64_t done)>& progress,
                                   const TKDXCheckedTable* checked = nullptr);

 private:
  // The index, empty, built from `entries` (short key and reference each,
  // in any order); `order`, when it names every entry, is tried first as
  // their sorted order, and sorting is left for when it is not. A `proven`
  // order (a checked tree's, over the same keys) is taken without
  // comparing keys, except a unique index's neighbours.
  void BuildIndexFrom(std::int32_t sessionID, TKDXIndexDef& def, TKDXBTreeRecordIndex& index,
                      const std::vector<std::uint8_t>& entries, std::vector<std::uint32_t> order, bool proven);
  friend class TKDXDiskRecordManager;
  friend class TKDXDiskBlobManager;
  TKDXDiskPageManager& DiskPM();
  void OpenFiles();
  TKDXTableSharedUse& SharedUse();
  void FreeManagers();
  // kdxErrTableBroken once the table's state in memory could not be
  // brought back after a failure; the table must be closed and reopened.
  void CheckUsable() const;
  // The counters and autoincrement values as stored now, into memory.
  void ReloadCounters(std::int32_t sessionID);
  std::vector<std::uint8_t> MostUpdatedBlock() const;
  std::vector<std::uint8_t> MetadataStream() const;
  TKDXPageItemID AddressOf(const std::uint8_t* record, std::int32_t fieldNo) const;
  void SetAddress(std::uint8_t* record, std::int32_t fieldNo, const TKDXPageItemID& address) const;
  std::uint32_t HandleOf(const std::uint8_t* record, std::int32_t fieldNo) const;
  void SetHandle(std::uint8_t* record, std::int32_t fieldNo, std::uint32_t handle) const;
  TKDXDiskBLOBCache* CacheOf(const std::uint8_t* record, std::int32_t fieldNo);
  std::uint32_t NewCache(TKDXDiskBLOBCache cache);
  void ReleaseCache(std::uint8_t* record, std::int32_t fieldNo);

  TKDXDiskDatabaseData& FDiskDatabase;
  std::int32_t FTableID = -1;
  std::int32_t FLocksFilePageNo = INVALID_PAGE_NO;
  std::unique_ptr<TKDXInternalDBTransactedAccessFile> FTableMetadataFile;
  std::unique_ptr<TKDXInternalDBTransactedAccessFile> FTableMostUpdatedFile;
  std::unique_ptr<TKDXDiskBlobManager> FBlobManager;
  std::unique_ptr<TKDXTemporaryPageManager> FTemporaryPageManager;
  bool FExclusive = false;
  std::int32_t FLastUsedTableState = -1;
  // What the files hold, so that a commit rewrites only what changed.
  std::vector<std::uint8_t> FStoredMostUpdated;
  // Sessions whose open transaction changed the counters without writing
  // them: inside a transaction the block goes to the file once, before the
  // commit (and before anything reads it back), not after every record.
  std::set<std::int32_t> FMostUpdatedOwed;
  std::vector<std::uint8_t> FStoredMetadata;
  std::string FBrokenReason;
  bool FMetadataDirty = false;
  // Opening read index pages before the counters: the first catch-up with
  // other processes cannot trust them.
  bool FPagesPredateCounters = false;
  // The mark of this table's read holds: a page checked against the disk
  // under a hold with this mark is trusted by the next. A catch-up that
  // drops cached pages clears it (-1) and the next hold draws a new one.
  std::int32_t FHoldMark = -1;
  std::set<std::int32_t> FLostTransactions;
  std::unordered_map<std::uint32_t, TKDXDiskBLOBCache> FBlobCaches;
  std::unique_ptr<TKDXTableSharedUse> FSharedUse;
  // The table lock each open cursor holds (ltIS, or ltX when exclusive).
  std::map<const TKDXCursor*, TKDXLockType> FCursorLocks;
  std::uint32_t FNextBlobHandle = 1;
};

}  // namespace kdx
