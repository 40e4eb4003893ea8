#pragma once
// Table data and its managers, shared by every storage kind: the field
// manager (autoincrement counters, defaults), the record manager (where a
// kind keeps its records), the index manager with the B-tree record
// indexes, and the constraint manager. A storage kind derives the table
// data and supplies a record manager and a page manager.
//
// A change to a table is all or nothing: when any step of an insert,
// update or delete fails, the session's page changes are cancelled and the
// record manager and the autoincrement counters return to where they were.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/btree/KDXBTree.h"
#include "db/core/KDXBase.h"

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

// Counters a failed change restores.
struct TKDXRecordManagerState {
  std::int64_t RecordCount = 0;
  std::int32_t TableState = 0;
  std::int64_t First = 0, Last = 0;
  bool NoneDeleted = true;
};

class TKDXBaseRecordManager {
 public:
  virtual ~TKDXBaseRecordManager() = default;
  virtual void Empty(std::int32_t sessionID) = 0;
  virtual bool AddRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, TKDXPageItemID& recordID) = 0;
  virtual bool UpdateRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, const TKDXPageItemID& recordID) = 0;
  virtual bool DeleteRecord(std::int32_t sessionID, TKDXPageItemID& recordID) = 0;
  virtual void GetRecordBuffer(std::int32_t sessionID, TKDXNavigationInfo& info) = 0;
  virtual int CompareRecordID(const TKDXPageItemID& id1, const TKDXPageItemID& id2) = 0;
  virtual std::int64_t GetApproximateRecNo(std::int32_t sessionID, const TKDXPageItemID& recordID) = 0;
  // Undo support for failed changes: the state before, and putting it back
  // (with the record a failed insert added, or the old bytes of an update).
  virtual TKDXRecordManagerState SaveState() const = 0;
  virtual void RestoreState(const TKDXRecordManagerState& state, const TKDXPageItemID* addedID) = 0;

  bool ReadRecord(std::int32_t sessionID, const TKDXPageItemID& id, std::uint8_t* buffer);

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
  // 30402 / 30403 for a field number out of range; 20160 when the counter
  // passes the field's maximum or its type's range and the field does not cycle.
  virtual std::int64_t GetNextAutoincVal(std::int32_t fieldNo);
  virtual std::int64_t GetNextAutoinc(TKDXBaseSession* session, std::int32_t fieldNo);
  virtual std::int64_t GetLastAutoinc(TKDXBaseSession* session, std::int32_t fieldNo);
  void UpdateLastAutoinc(TKDXBaseSession* session, std::int32_t fieldNo, std::int64_t value);
  virtual void ApplyAutoincsToRecordBuffer(TKDXBaseSession* session, std::uint8_t* recordBuffer);
  virtual void ApplyDefaultValuesToRecordBuffer(std::uint8_t* recordBuffer);
  bool CompareRecordBuffers(const std::uint8_t* buffer1, const std::uint8_t* buffer2) const;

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
  TKDXBaseIndexManager(TKDXTableData& tableData, TKDXPageManager& pageManager);
  ~TKDXBaseIndexManager();
  void CreateIndexDefs(const TKDXIndexDefs& defs);
  // Gives the definition an object id, builds the tree over the existing
  // records and returns the id.
  std::int32_t CreateIndex(std::int32_t sessionID, const TKDXIndexDef& def);
  void DropIndex(std::int32_t sessionID, std::int32_t indexID);
  void EmptyAllIndexes(std::int32_t sessionID);
  // 20018 for an id without definition.
  TKDXBTreeRecordIndex& OpenIndex(std::int32_t indexID);
  TKDXBTreeRecordIndex* FindIndexByName(std::string_view name);
  void InsertRecord(std::int32_t sessionID, const std::uint8_t* record, const TKDXPageItemID& id);
  void DeleteRecord(std::int32_t sessionID, const std::uint8_t* record, const TKDXPageItemID& id);
  void UpdateRecord(std::int32_t sessionID, const std::uint8_t* oldRecord, const std::uint8_t* newRecord,
                    const TKDXPageItemID& id, bool before);

  TKDXTableData& FTableData;
  TKDXIndexDefs FIndexDefs;
  std::vector<std::unique_ptr<TKDXBTreeRecordIndex>> FOpenIndexList;
  TKDXPageManager& FPageManager;
};

class TKDXBaseConstraintManager {
 public:
  explicit TKDXBaseConstraintManager(TKDXTableData& tableData) : FTableData(tableData) {}
  void Assign(const TKDXConstraintDefs& defs);
  // True when every constraint holds; with `raise` the first violation raises.
  bool CheckConstraints(std::int32_t sessionID, const std::uint8_t* newRecord, bool checkUniqueness, bool raise,
                        const TKDXPageItemID& recordID, bool inserting, const std::uint8_t* oldRecord);

  TKDXConstraintDefs FConstraintDefs;
  TKDXTableData& FTableData;
};

class TKDXTableData : public TKDXRecordSource {
 public:
  TKDXTableData(TKDXDatabaseData& database, std::string tableName, TKDXPageManager* pageManager);
  ~TKDXTableData() override;
  TKDXTableData(const TKDXTableData&) = delete;
  TKDXTableData& operator=(const TKDXTableData&) = delete;

  // Builds the managers and the indexes; 10131 without fields.
  virtual void CreateTable(std::int32_t sessionID, const TKDXFieldDefs& fields, const TKDXConstraintDefs& constraints,
                           const TKDXIndexDefs& indexes);
  virtual void EmptyTable(std::int32_t sessionID);

  // Autoincrements (insert), constraints, then the stored change; a
  // failure undoes everything and raises. The new id comes back in `id`.
  void InsertRecord(TKDXBaseSession* session, std::uint8_t* record, TKDXPageItemID& id);
  void UpdateRecord(TKDXBaseSession* session, const TKDXPageItemID& id, const std::uint8_t* newRecord);
  void DeleteRecord(TKDXBaseSession* session, const TKDXPageItemID& id);

  // Moves in physical order (index -1) or along an index.
  TKDXGetRecordResult GetRecordBuffer(std::int32_t sessionID, TKDXNavigationInfo& info);
  std::int64_t GetRecordCount() const { return FRecordManager->FRecordCount; }

  bool ReadRecordByID(std::int32_t sessionID, const TKDXPageItemID& id, std::uint8_t* buffer) override;
  std::uint32_t RecordBufferSize() const override { return FRecordBufferSize; }
  std::int32_t GetNewObjectId();
  void Lock() const;
  void Unlock() const;

  TKDXDatabaseData& FDatabaseData;
  std::string FTableName;
  TKDXPageManager* FPageManager;
  std::uint32_t FRecordBufferSize = 0;
  std::unique_ptr<TKDXBaseFieldManager> FFieldManager;
  std::unique_ptr<TKDXBaseIndexManager> FIndexManager;
  std::unique_ptr<TKDXBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TKDXBaseRecordManager> FRecordManager;
  bool FDisableTempFiles = false;

 protected:
  virtual std::unique_ptr<TKDXBaseRecordManager> CreateRecordManager() = 0;
  // Whether the kind keeps records that can change after they are added.
  virtual bool IsAppendOnly() const { return false; }
  void ApplyChanges(std::int32_t sessionID);
  void CancelChanges(std::int32_t sessionID);
};

class TKDXDatabaseData {
 public:
  explicit TKDXDatabaseData(std::string name) : FDatabaseName(std::move(name)) {}
  virtual ~TKDXDatabaseData() = default;
  TKDXDatabaseData(const TKDXDatabaseData&) = delete;
  TKDXDatabaseData& operator=(const TKDXDatabaseData&) = delete;

  virtual std::unique_ptr<TKDXTableData> CreateTableData(const std::string& tableName) = 0;
  // Under the database lock; the first id is 1.
  virtual std::int32_t GetNewObjectId();
  TKDXTableData* FindTableData(std::string_view tableName) const;
  TKDXTableData& FindOrCreateTableData(const std::string& tableName);
  void DeleteTableData(std::string_view tableName);

  mutable std::recursive_mutex FCSect;
  std::vector<std::unique_ptr<TKDXTableData>> FTableDataList;
  std::string FDatabaseName;
  std::int32_t FLastObjectID = 0;
};

}  // namespace kdx
