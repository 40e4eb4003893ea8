#pragma once
// The in-memory database "MEMORY": tables whose records live in one block
// of process memory and whose indexes live on memory pages.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/btree/KDXBaseEngine.h"
#include "db/storage/KDXMemPageManager.h"

namespace kdx {

// Record id: page number = slot, item 0. Deleted slots are not reused while
// any record remains, so ids grow with insertion order.
class TKDXMemoryRecordManager : public TKDXBaseRecordManager {
 public:
  // 10011 for a record size of 0.
  TKDXMemoryRecordManager(std::uint32_t recordBufferSize, std::int32_t allocRecordsBy);
  void Empty(std::int32_t sessionID) override;
  bool AddRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, TKDXPageItemID& recordID) override;
  bool UpdateRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, const TKDXPageItemID& recordID) override;
  bool DeleteRecord(std::int32_t sessionID, TKDXPageItemID& recordID) override;
  void GetRecordBuffer(std::int32_t sessionID, TKDXNavigationInfo& info) override;
  int CompareRecordID(const TKDXPageItemID& id1, const TKDXPageItemID& id2) override;
  // Kept within [1, record count]; -1 for an empty table or an id outside.
  std::int64_t GetApproximateRecNo(std::int32_t sessionID, const TKDXPageItemID& recordID) override;
  TKDXRecordManagerState SaveState() const override;
  void RestoreState(const TKDXRecordManagerState& state, const TKDXPageItemID* addedID) override;

  // 1-based number of a live slot in slot order, -1 when there is none.
  std::int64_t GetTablePositionByRecordID(std::int32_t slot) const;
  // Slot of a 0-based record number, -1 when out of range.
  std::int32_t FindRecord(std::int64_t recNo) const;
  bool IsDeleted(std::int32_t slot) const;
  std::int32_t LastRecordID() const { return FLastRecordID; }

 private:
  void SetDeleted(std::int32_t slot, bool deleted);
  bool IsLive(std::int32_t slot) const;

  std::vector<std::uint8_t> FRecordBuffer;
  std::vector<std::uint8_t> FDeleteFlagBuffer;
  std::int32_t FAllocatedRecordCount = 0;
  std::int32_t FAllocRecordsBy;
  std::int32_t FFirstRecordID = 0;
  std::int32_t FLastRecordID = 0;
  std::uint8_t FBitsTable[256];
  bool FNoRecordsDeleted = true;
};

class TKDXMemoryTableData : public TKDXTableData {
 public:
  TKDXMemoryTableData(TKDXDatabaseData& database, std::string tableName);
  TKDXMemoryPageManager& PageManager() { return *FMemoryPageManager; }
  // Bits number slots; deleted slots keep their numbers while any record
  // remains, so the bitmap covers every slot up to the last live one.
  std::int64_t GetBitmapRecordCount() override;
  std::int64_t GetBitmapRecNoByRecordID(const TKDXPageItemID& id) override { return id.PageNo; }
  TKDXPageItemID GetRecordIDByBitmapRecNo(std::int64_t recNo) override {
    return {static_cast<std::int32_t>(recNo), 0};
  }
  std::int64_t InternalGetRecNo(std::int32_t sessionID, const TKDXPageItemID& id) override;
  bool InternalSetRecNo(std::int32_t sessionID, std::int64_t recNo, TKDXPageItemID& id) override;

  std::int32_t FAllocRecordsBy = 1000;

 protected:
  std::unique_ptr<TKDXBaseRecordManager> CreateRecordManager() override;

 private:
  std::unique_ptr<TKDXMemoryPageManager> FMemoryPageManager;
};

class TKDXMemoryDatabaseData : public TKDXDatabaseData {
 public:
  TKDXMemoryDatabaseData() : TKDXDatabaseData("MEMORY") {}
  std::unique_ptr<TKDXTableData> CreateTableData(const std::string& tableName) override;
};

// The process-wide in-memory database.
TKDXMemoryDatabaseData& MemoryDatabase();

}  // namespace kdx
