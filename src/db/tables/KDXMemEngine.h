#pragma once
// The in-memory database "MEMORY": tables whose records live in one block
// of process memory and whose indexes live on memory pages.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/core/KDXConst.h"
#include "db/tables/KDXBaseEngine.h"
#include "db/tables/KDXMemBLOB.h"
#include "db/storage/KDXMemPageManager.h"

namespace kdx {

// Record id: page number = slot, item 0. Deleted slots are not reused while
// any record remains, so ids grow with insertion order.
class TKDXMemoryRecordManager : public TKDXBaseRecordManager {
 public:
  // kdxErrInvalidRecordSizeInTKDXMemoryRecordManager for a record size of 0.
  TKDXMemoryRecordManager(std::uint32_t recordBufferSize, std::int32_t allocRecordsBy);
  void Empty(std::int32_t sessionID) override;
  bool AddRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, TKDXPageItemID& recordID) override;
  bool UpdateRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, const TKDXPageItemID& recordID) override;
  bool DeleteRecord(std::int32_t sessionID, TKDXPageItemID& recordID) override;
  void GetRecordBuffer(std::int32_t sessionID, TKDXNavigationInfo& info) override;
  int CompareRecordID(const TKDXPageItemID& id1, const TKDXPageItemID& id2) override;
  // Kept within [1, record count]; -1 for an empty table or an id outside.
  std::int64_t GetApproximateRecNo(std::int32_t sessionID, const TKDXPageItemID& recordID) override;
  std::size_t UndoMark() const override { return FUndoLog.size(); }
  void UndoTo(std::size_t mark, bool observed) override;
  void ForgetUndo() override { FUndoLog.clear(); }

  // 1-based number of a live slot in slot order, -1 when there is none.
  std::int64_t GetTablePositionByRecordID(std::int32_t slot) const;
  // Slot of a 0-based record number, -1 when out of range.
  std::int32_t FindRecord(std::int64_t recNo) const;
  bool IsDeleted(std::int32_t slot) const;
  std::int32_t LastRecordID() const { return FLastRecordID; }

 private:
  void SetDeleted(std::int32_t slot, bool deleted);
  bool IsLive(std::int32_t slot) const;

  // One change as it can be taken back: the slot, its bytes before an
  // update, and the counters before the change.
  struct UndoEntry {
    enum Kind : std::uint8_t { Added, Updated, Deleted } What;
    std::int32_t Slot;
    std::vector<std::uint8_t> OldBytes;
    std::int64_t RecordCount;
    std::int32_t TableState, First, Last;
    bool NoneDeleted;
  };
  void Log(UndoEntry::Kind what, std::int32_t slot);
  std::vector<UndoEntry> FUndoLog;

  std::vector<std::uint8_t> FRecordBuffer;
  std::vector<std::uint8_t> FDeleteFlagBuffer;
  std::int32_t FAllocatedRecordCount = 0;
  std::int32_t FAllocRecordsBy;
  std::int32_t FFirstRecordID = 0;
  std::int32_t FLastRecordID = 0;
  std::uint8_t FBitsTable[256];
  bool FNoRecordsDeleted = true;
};

// BLOB values: the field's first 4 bytes in a record hold a handle
// (little-endian, 0 = none) to a block of the memory manager laid out as
// [0,4) number of compressed blocks (int32), [4,12) uncompressed size
// (int64), then the compressed block stream.
//
// A value written into a record buffer is pending until a stored record
// takes it; replacing or clearing a pending value frees it at once, while a
// stored value is freed only when the change that drops it is stored (an
// update that replaced it, a delete, emptying the table). So a failed or
// cancelled edit never leaves a stored record pointing at a freed block.
class TKDXMemoryTableData : public TKDXTableData {
 public:
  TKDXMemoryTableData(TKDXDatabaseData& database, std::string tableName);
  ~TKDXMemoryTableData() override;
  void EmptyTable(std::int32_t sessionID) override;
  KDXNativeErrorCode NoFieldsError() const override { return kdxErrMemoryTableWithoutFields; }
  KDXNativeErrorCode UnsupportedConstraintError() const override { return kdxErrMemoryConstraintNotSupported; }

  // A stream on the value of BLOB field `fieldNo` of `record`; empty when
  // inserting, for bomWrite, without a record or for a null field.
  std::unique_ptr<TKDXTableBLOBStream> InternalCreateBlobStream(const std::uint8_t* record, bool toInsert,
                                                                TKDXBLOBOpenMode openMode, std::int32_t fieldNo);
  // Stores the stream's value in `record` (nothing for an unmodified
  // stream; an empty one makes the field null).
  void WriteBLOBFieldToRecordBuffer(std::uint8_t* record, std::int32_t fieldNo, TKDXTableBLOBStream& stream);
  // kdxErrNilPointerOccuredInClearBLOBFieldInRecordBuffer for a non-null field without a value.
  void ClearBLOBFieldInRecordBuffer(std::uint8_t* record, std::int32_t fieldNo);
  void ClearBLOBFieldsInRecordBuffer(std::uint8_t* record);
  // The compressed bytes and descriptor of a value, for copying records
  // between tables without expanding them; false for a null field.
  bool GetDirectBlobData(const std::uint8_t* record, std::int32_t fieldNo, TKDXBLOBDescriptor& descriptor,
                         std::vector<std::uint8_t>& data);
  // Stores compressed bytes as they are; a descriptor with no data makes
  // the field null.
  void SetDirectBlobData(std::uint8_t* record, std::int32_t fieldNo, const TKDXBLOBDescriptor& descriptor,
                         const std::vector<std::uint8_t>& data);
  // Values held in memory blocks, pending ones included.
  std::size_t BLOBBlockCount() const { return FBLOBBlocks.size() - FFreeBLOBHandles.size(); }
  TKDXMemoryPageManager& PageManager() { return *FMemoryPageManager; }
  // Bits number slots; deleted slots keep their numbers while any record
  // remains, so the bitmap covers every slot up to the last live one.
  std::int64_t GetBitmapRecordCount() override;
  std::int64_t GetBitmapRecNoByRecordID(const TKDXPageItemID& id) override { return id.PageNo; }
  TKDXPageItemID GetRecordIDByBitmapRecNo(std::int64_t recNo) override { return {static_cast<std::int32_t>(recNo), 0}; }
  std::int64_t InternalGetRecNo(std::int32_t sessionID, const TKDXPageItemID& id) override;
  bool InternalSetRecNo(std::int32_t sessionID, std::int64_t recNo, TKDXPageItemID& id) override;

  std::int32_t FAllocRecordsBy = 1000;

 protected:
  std::unique_ptr<TKDXBaseRecordManager> CreateRecordManager() override;
  // kdxErrInvalidBLOBHandle for a handle naming no block; kdxErrBLOBValueShared for a value another stored
  // record holds, which two records must never share.
  void BeforeRecordChange(const std::uint8_t* oldRecord, const std::uint8_t* newRecord) override;
  void AfterRecordChange(const std::uint8_t* oldRecord, const std::uint8_t* newRecord, bool inTransaction) override;
  void AfterCommit() override;
  // Values only undone records held are freed; the ones the records brought
  // back hold are kept.
  void AfterRollback() override;

 private:
  struct BLOBBlock {
    std::uint8_t* Data = nullptr;
    std::uint64_t Size = 0;
    bool Stored = false;
  };
  static constexpr std::uint32_t kBLOBHeaderSize = 12;
  std::uint32_t HandleOf(const std::uint8_t* record, std::int32_t fieldNo) const;
  void SetHandle(std::uint8_t* record, std::int32_t fieldNo, std::uint32_t handle) const;
  // kdxErrInvalidBLOBHandle for a handle that names no live block.
  BLOBBlock& BlockOf(std::uint32_t handle, std::int32_t fieldNo);
  std::uint32_t NewBlock(std::uint64_t size);
  void FreeBlock(std::uint32_t handle);
  // Drops the value a record buffer holds in the field unless a stored
  // record still holds it; the field becomes null.
  void DropBufferValue(std::uint8_t* record, std::int32_t fieldNo);

  std::unique_ptr<TKDXMemoryPageManager> FMemoryPageManager;
  std::vector<BLOBBlock> FBLOBBlocks;  // handle h is entry h - 1
  std::vector<std::uint32_t> FFreeBLOBHandles;
  // Values stored records dropped inside a transaction, freed at its commit.
  std::vector<std::uint32_t> FDroppedInTransaction;
};

class TKDXMemoryDatabaseData : public TKDXDatabaseData {
 public:
  TKDXMemoryDatabaseData() : TKDXDatabaseData("MEMORY") {}
  std::unique_ptr<TKDXTableData> CreateTableData(const std::string& tableName) override;
};

// The process-wide in-memory database.
TKDXMemoryDatabaseData& MemoryDatabase();

}  // namespace kdx
