#pragma once
// Table metadata (field, index and constraint definitions with their
// stored forms), field access on record buffers, scan search conditions,
// the abstract session and the abstract engine cursor.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/core/KDXStream.h"
#include "db/core/KDXTypes.h"
#include "db/core/KDXVariant.h"

namespace kdx {

class TKDXCursor;

// Filters, SQL filters and default values are expressions of the SQL
// processor; the cursor and the metadata only need this much of them.
class TKDXExpression {
 public:
  virtual ~TKDXExpression() = default;
  // Binds the expression to the cursor whose current record it reads.
  virtual void BindToCursor(TKDXCursor* cursor, void* parentQuery) = 0;
  virtual bool EvaluateAsBoolean(const std::uint8_t* recordBuffer) = 0;
  virtual void Evaluate(const std::uint8_t* recordBuffer, TKDXVariant& result) = 0;
};

class TKDXFieldDef;
// Installed by the SQL processor: turns a default value that is an
// expression into one, or gives none for a plain value.
using TKDXDefaultValueParser = std::function<std::unique_ptr<TKDXExpression>(const TKDXFieldDef&)>;
void SetDefaultValueParser(TKDXDefaultValueParser parser);

// Names in stored forms: a length byte and up to 255 8-bit characters.
void WriteShortString(TKDXStream& stream, std::string_view s);
std::string ReadShortString(TKDXStream& stream);
bool SameName(std::string_view a, std::string_view b) noexcept;  // ignoring case

// ---- Definitions -------------------------------------------------------------------

class TKDXMetaObjectDef {
 public:
  virtual ~TKDXMetaObjectDef() = default;
  virtual void Assign(const TKDXMetaObjectDef& source);
  virtual void LoadFromStream(TKDXStream& stream);
  virtual void SaveToStream(TKDXStream& stream) const;

  std::string FName;
  std::int32_t FObjectID = -1;
  std::string FSchemaName;
  std::int32_t FSchemaID = -1;
};

class TKDXMetaObjectDefs {
 public:
  TKDXMetaObjectDefs() = default;
  virtual ~TKDXMetaObjectDefs() = default;
  TKDXMetaObjectDefs(const TKDXMetaObjectDefs&) = delete;
  TKDXMetaObjectDefs& operator=(const TKDXMetaObjectDefs&) = delete;

  virtual std::int32_t GetCount() const { return static_cast<std::int32_t>(FDefsList.size()); }
  virtual TKDXMetaObjectDef* Add(std::unique_ptr<TKDXMetaObjectDef> def);
  // A new, empty definition of the list's kind; kdxErrMethodNotOverridedClass unless overridden.
  virtual std::unique_ptr<TKDXMetaObjectDef> InternalAddCreated();
  virtual void LoadFromStream(TKDXStream& stream);
  virtual void SaveToStream(TKDXStream& stream) const;
  virtual void Assign(const TKDXMetaObjectDefs& source);
  virtual void Delete(std::int32_t index);
  virtual void Insert(std::int32_t index, std::unique_ptr<TKDXMetaObjectDef> def);
  virtual void Move(std::int32_t from, std::int32_t to);
  virtual void Clear();

  // Bounded by the list it indexes; on every field and index access of a
  // record, so kept inline.
  TKDXMetaObjectDef* GetDef(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= FDefsList.size()) [[unlikely]]
      RaiseDefNumber(index);
    return FDefsList[static_cast<std::size_t>(index)].get();
  }
  void SetDef(std::int32_t index, const TKDXMetaObjectDef& def);
  std::int32_t GetDefNumberByName(std::string_view name) const;
  TKDXMetaObjectDef* GetDefByName(std::string_view name) const;
  std::int32_t GetDefNumberByObjectId(std::int32_t id) const;
  TKDXMetaObjectDef* GetDefByObjectId(std::int32_t id) const;
  TKDXMetaObjectDef* AddCreated();
  std::int32_t LoadedItemCount() const { return FLoadedItemCount; }

 protected:
  // The fewest bytes one stored definition takes: bounds a stored count.
  virtual std::uint64_t MinStoredDefSize() const { return 5; }
  virtual bool IsStored(const TKDXMetaObjectDef&) const { return true; }
  virtual const char* ClassName() const { return "TKDXMetaObjectDefs"; }
  std::uint32_t ReadCount(TKDXStream& stream) const;
  [[noreturn]] void RaiseDefNumber(std::int32_t index) const;

  std::vector<std::unique_ptr<TKDXMetaObjectDef>> FDefsList;
  std::int32_t FLoadedItemCount = 0;
};

class TKDXFieldDef : public TKDXMetaObjectDef {
 public:
  TKDXFieldDef() = default;
  void Assign(const TKDXMetaObjectDef& source) override;
  void LoadFromStream(TKDXStream& stream) override;
  void SaveToStream(TKDXStream& stream) const override;

  // Both types through the type table; kdxErrUnsupportedDataTypeInSetFieldDefDataTypeA /
  // kdxErrUnsupportedDataTypeInSetFieldDefDataTypeB when the other type has no row.
  void SetFieldDefDataType(TKDXAdvancedFieldType aft, std::int32_t size);
  void SetFieldDefDataType(TKDXBaseFieldType bft, std::int32_t size);
  void RecalcInternalSizes();
  void CreateDefaultValueExprIfNeeded();

  TKDXBaseFieldType FBaseFieldType = bftUnknown;
  TKDXAdvancedFieldType FAdvancedFieldType = aftUnknown;
  std::int32_t FFieldSize = 0;
  std::uint32_t FDiskDataSize = 0;
  std::uint32_t FMemoryDataSize = 0;
  std::uint32_t FDiskOffset = 0;
  std::uint32_t FMemoryOffset = 0;
  std::int32_t FFieldNoReference = -1;
  TKDXVariant FDefaultValue;
  std::unique_ptr<TKDXExpression> FDefaultValueExpr;
  std::uint8_t FBLOBCompressionAlgorithm = 0;
  std::uint8_t FBLOBCompressionMode = 0;
  std::int32_t FBLOBBlockSize = 102400;
  std::int64_t FAutoincIncrement = 1;
  std::int64_t FAutoincInitialValue = 0;
  std::int64_t FAutoincMinValue = 0;
  std::int64_t FAutoincMaxValue = INT64_MAX;
  bool FAutoincCycled = false;
};

class TKDXFieldDefs : public TKDXMetaObjectDefs {
 public:
  std::unique_ptr<TKDXMetaObjectDef> InternalAddCreated() override;
  void LoadFromStream(TKDXStream& stream) override;
  void Assign(const TKDXMetaObjectDefs& source) override;
  void Clear() override;
  virtual void RecalcFieldOffsets();

  TKDXFieldDef* GetFieldDef(std::int32_t index) const { return static_cast<TKDXFieldDef*>(GetDef(index)); }
  TKDXFieldDef* GetFieldDefByName(std::string_view name) const {
    return static_cast<TKDXFieldDef*>(GetDefByName(name));
  }
  std::uint32_t GetMemoryRecordBufferSize() const;
  std::uint32_t GetDiskRecordBufferSize() const;

 protected:
  std::uint64_t MinStoredDefSize() const override { return 5 + 6 + 33 + 2; }
  const char* ClassName() const override { return "TKDXFieldDefs"; }
};

struct TKDXIndexColumn {
  std::string FFieldName;
  bool FDescending = false;
  bool FCaseInsensitive = false;
  std::int32_t FMaxIndexedSize = 20;

  void LoadFromStream(TKDXStream& stream);
  void SaveToStream(TKDXStream& stream) const;
  bool operator==(const TKDXIndexColumn&) const = default;
};

enum TKDXIndexType : std::uint8_t { itBTree = 0, itAnotherOne = 1 };

using TKDXStringList = std::vector<std::string>;

class TKDXIndexDef : public TKDXMetaObjectDef {
 public:
  void Assign(const TKDXMetaObjectDef& source) override;
  void LoadFromStream(TKDXStream& stream) override;
  void SaveToStream(TKDXStream& stream) const override;

  std::int32_t GetColumnCount() const { return static_cast<std::int32_t>(FIndexColumns.size()); }
  void SetColumnCount(std::int32_t count);
  TKDXIndexColumn& GetIndexColumn(std::int32_t index);
  const TKDXIndexColumn& GetIndexColumn(std::int32_t index) const;
  // One column per name: "DESC" makes it descending, "NO_CASE"
  // case-insensitive.
  void AssignByNames(const TKDXStringList& fieldNames, const TKDXStringList& ascDescList,
                     const TKDXStringList& caseList);

  TKDXIndexType FIndexType = itBTree;
  std::vector<TKDXIndexColumn> FIndexColumns;
  bool FUnique = false;
  bool FPrimary = false;
  std::int32_t FRootPageNo = -1;
  bool FTemporary = false;
  std::int32_t FSessionID = -1;
  std::int32_t FTableState = 0;
  bool FNeedRebuild = false;
};

class TKDXIndexDefs : public TKDXMetaObjectDefs {
 public:
  std::unique_ptr<TKDXMetaObjectDef> InternalAddCreated() override;
  virtual TKDXIndexDef* GetIndexDef(std::int32_t index) const { return static_cast<TKDXIndexDef*>(GetDef(index)); }
  virtual void SetIndexDef(std::int32_t index, const TKDXIndexDef& def) { SetDef(index, def); }
  bool IsIndexExists(std::string_view name) const { return GetDefNumberByName(name) >= 0; }
  TKDXIndexDef* GetIndexDefByName(std::string_view name) const {
    return static_cast<TKDXIndexDef*>(GetDefByName(name));
  }
  // The object id of the first index that serves the request, or -1. A
  // missing list raises kdxErrNilPointerOccuredInFindIndexA-kdxErrNilPointerOccuredInFindIndexC; lists of different
  // lengths kdxErrDifferentListLengthsInFindIndexA / kdxErrDifferentListLengthsInFindIndexB.
  std::int32_t FindIndex(const TKDXStringList* fieldNames, const TKDXStringList* ascDescList,
                         const TKDXFieldDefs& fieldDefs, std::int32_t sessionID, const TKDXStringList* caseList) const;

 protected:
  std::uint64_t MinStoredDefSize() const override { return 5 + 11; }
  bool IsStored(const TKDXMetaObjectDef& def) const override {
    return !static_cast<const TKDXIndexDef&>(def).FTemporary;
  }
  const char* ClassName() const override { return "TKDXIndexDefs"; }
};

enum TKDXConstraintType : std::uint8_t { ctPK = 0, ctFK = 1, ctUnique = 2, ctNotNull = 3, ctCheck = 4 };

struct TKDXConstraintColumn {
  std::string Name;
  std::int32_t ObjectID = -1;
  bool operator==(const TKDXConstraintColumn&) const = default;
};

class TKDXConstraintDef : public TKDXMetaObjectDef {
 public:
  explicit TKDXConstraintDef(TKDXConstraintType type) : FConstraintType(type) {}
  void Assign(const TKDXMetaObjectDef& source) override;
  TKDXConstraintType FConstraintType;
};

class TKDXConstraintDefUnique : public TKDXConstraintDef {
 public:
  TKDXConstraintDefUnique() : TKDXConstraintDef(ctUnique) {}
  void Assign(const TKDXMetaObjectDef& source) override;
  void LoadFromStream(TKDXStream& stream) override;
  void SaveToStream(TKDXStream& stream) const override;

  std::string FTableSchemaName, FTableName, FIndexName;
  std::int32_t FTableSchemaObjectID = -1, FTableObjectID = -1, FIndexObjectID = -1;
  std::vector<TKDXConstraintColumn> Columns;

 protected:
  explicit TKDXConstraintDefUnique(TKDXConstraintType type) : TKDXConstraintDef(type) {}
};

class TKDXConstraintDefPrimary : public TKDXConstraintDefUnique {
 public:
  TKDXConstraintDefPrimary() : TKDXConstraintDefUnique(ctPK) {}
};

class TKDXConstraintDefNotNull : public TKDXConstraintDef {
 public:
  TKDXConstraintDefNotNull() : TKDXConstraintDef(ctNotNull) {}
  void Assign(const TKDXMetaObjectDef& source) override;
  void LoadFromStream(TKDXStream& stream) override;
  void SaveToStream(TKDXStream& stream) const override;

  std::string FTableSchemaName, FTableName, FColumnName;
  std::int32_t FTableSchemaObjectID = -1, FTableObjectID = -1, FColumnObjectID = -1;

 protected:
  explicit TKDXConstraintDefNotNull(TKDXConstraintType type) : TKDXConstraintDef(type) {}
};

class TKDXConstraintDefCheck : public TKDXConstraintDefNotNull {
 public:
  TKDXConstraintDefCheck() : TKDXConstraintDefNotNull(ctCheck) {}
  void Assign(const TKDXMetaObjectDef& source) override;
  void LoadFromStream(TKDXStream& stream) override;
  void SaveToStream(TKDXStream& stream) const override;

  TKDXVariant FMinValue;  // a null limit is not checked
  TKDXVariant FMaxValue;
};

class TKDXConstraintDefs : public TKDXMetaObjectDefs {
 public:
  void LoadFromStream(TKDXStream& stream) override;
  void SaveToStream(TKDXStream& stream) const override;
  void Assign(const TKDXMetaObjectDefs& source) override;

  TKDXConstraintDefNotNull* AddNotNull(std::string_view name, std::string_view column);
  TKDXConstraintDefCheck* AddCheck(std::string_view name, std::string_view column);
  TKDXConstraintDefPrimary* AddPK(std::string_view name, const TKDXStringList& columns);
  TKDXConstraintDefUnique* AddUnique(std::string_view name, const TKDXStringList& columns);
  TKDXConstraintDef* GetDef(std::int32_t index) const {
    return static_cast<TKDXConstraintDef*>(TKDXMetaObjectDefs::GetDef(index));
  }

 protected:
  std::uint64_t MinStoredDefSize() const override { return 1 + 5 + 12 + 3; }
  const char* ClassName() const override { return "TKDXConstraintDefs"; }
};

// ---- Field access on record buffers ------------------------------------------------

// Whether the field has a value, copying it (widened for the data set)
// when `destination` is given. Field numbers count from 0 and must be
// below the count (kdxErrInvalidFieldNumberInGetFieldDataA). With
// `nullStringAsBlank` (a database's setting) a null string reads as an
// empty one.
bool GetFieldData(std::int32_t fieldNo, const TKDXFieldDefs& fieldDefs, void* destination,
                  const std::uint8_t* recordBuffer, bool nullStringAsBlank = false);
// Stores a value (narrowed from the data set's form) or null when `source`
// is none or an empty string.
void SetFieldData(std::int32_t fieldNo, const TKDXFieldDefs& fieldDefs, const void* source, std::uint8_t* recordBuffer);
// Copies a disk-form record into a memory-form record and back.
void DiskRecordToMemoryRecord(const TKDXFieldDefs& fieldDefs, const std::uint8_t* disk, std::uint8_t* memory);
void MemoryRecordToDiskRecord(const TKDXFieldDefs& fieldDefs, const std::uint8_t* memory, std::uint8_t* disk);
// What no stored record can hold, in a memory-format record: a string
// without its end, a day or time of day out of range, a GUID that is not
// one. Empty when each value is one the engine could have written; a
// repair keeps no record of which it is not empty.
std::string StoredRecordProblem(const TKDXFieldDefs& fieldDefs, const std::uint8_t* recordBuffer);

// ---- Scan search conditions ----------------------------------------------------------

class TKDXScanSearchCondition {
 public:
  TKDXScanSearchCondition() = default;
  ~TKDXScanSearchCondition();
  TKDXScanSearchCondition(const TKDXScanSearchCondition&) = delete;
  TKDXScanSearchCondition& operator=(const TKDXScanSearchCondition&) = delete;

  // Copies everything and takes its own copy of the key buffer.
  void Assign(const TKDXScanSearchCondition& source);
  // Points at a key buffer the caller keeps (not freed here).
  void SetExternalKeyRecordBuffer(std::uint8_t* buffer, std::uint32_t size);

  TKDXExpression* Expression = nullptr;  // not owned
  TKDXSearchCondition Condition = scNone;
  std::uint8_t* KeyRecordBuffer = nullptr;
  std::uint32_t KeyRecordBufferSize = 0;
  std::int32_t KeyFieldCount = 0;
  std::int32_t IndexID = -1;
  bool CreatedFromExpression = false;
  std::vector<void*> ParentExpressions;
  std::vector<void*> ParentExpressionNodes;
  bool FExternalKeyRecordBuffer = false;
  bool PartialCompare = false;

 private:
  void FreeKeyBuffer();
};

class TKDXScanSearchConditionArray {
 public:
  // Adds a copy; a condition with neither an expression nor an index
  // raises kdxErrInvalidScanCondition.
  void AddCondition(const TKDXScanSearchCondition& condition);
  void AddExpression(TKDXExpression* expression);
  void Delete(std::int32_t index);
  std::int32_t Count() const { return static_cast<std::int32_t>(Items.size()); }

  std::vector<std::unique_ptr<TKDXScanSearchCondition>> Items;
};

// ---- Session ---------------------------------------------------------------------------

class TKDXSessionNamedObject {
 public:
  virtual ~TKDXSessionNamedObject() = default;
  std::int32_t FObjectID = -1;
  std::string FName;
};

class TKDXSessionNamedObjectSequenceValue : public TKDXSessionNamedObject {
 public:
  std::int64_t FValue = 0;
};

class TKDXBaseSession {
 public:
  TKDXBaseSession() = default;
  virtual ~TKDXBaseSession() = default;
  TKDXBaseSession(const TKDXBaseSession&) = delete;
  TKDXBaseSession& operator=(const TKDXBaseSession&) = delete;

  virtual bool GetConnected() const = 0;
  virtual void SetConnected(bool value) = 0;
  virtual bool GetSuppressDBHeaderErrors() const = 0;
  virtual void SetSuppressDBHeaderErrors(bool value) = 0;
  virtual void CreateDatabase() = 0;
  virtual void DeleteDatabase() = 0;
  virtual void RenameDatabase(const std::string& newName) = 0;
  virtual void GetTablesList(TKDXStringList& list) = 0;
  virtual bool TableExists(const std::string& tableName) = 0;
  // Takes ownership; replaces the object with the same id (or, for id -1,
  // the same name).
  virtual void SetObject(std::unique_ptr<TKDXSessionNamedObject> object);
  virtual TKDXSessionNamedObject* GetObjectByName(std::string_view name) const;
  virtual TKDXSessionNamedObject* GetObjectByID(std::int32_t id) const;
  virtual void DeleteObject(TKDXSessionNamedObject* object);
  virtual void StartTransaction() = 0;
  virtual void Commit(bool flush) = 0;
  virtual void Rollback() = 0;
  virtual void FlushBuffers() = 0;

  std::string FDatabaseName, FDatabaseFileName;
  std::int32_t FSessionID = -1;
  bool FInTransaction = false;
  bool FReadOnly = false, FExclusive = false, FInMemory = false;
  std::string FLogin;
  void* FSessionHandle = nullptr;
  std::int32_t FMaxSessionCount = 0;
  bool FRepairNeeded = false, FMultiUser = false;
  std::string FSessionName;

 protected:
  std::vector<std::unique_ptr<TKDXSessionNamedObject>> FSessionNamedObjectList;
};

// ---- Cursor ---------------------------------------------------------------------------------

// The per-cursor record bitmap belongs to the table data; the cursor only
// has to drop it when its view changes.
class TKDXCursorRecordBitmap {
 public:
  virtual ~TKDXCursorRecordBitmap() = default;
  virtual void Clear() = 0;
};

// How a session uses a table; the values are stored (byte rows of a
// table's locks file), so they never change.
enum TKDXLockType : std::uint8_t {
  ltIS = 0,    // an open cursor of the table
  ltS = 1,     // one read operation
  ltSIRW = 2,  // editing a record outside a transaction
  ltXIRW = 3,  // editing, posting or deleting inside a transaction
  ltRW = 4,    // posting or deleting outside a transaction; committing
  ltU = 5,     // the session's record lock in the table
  ltX = 6,     // exclusive use of the table (the locks file's file lock)
};
inline constexpr int KDXLockTypeCount = 7;

enum TKDXBLOBOpenMode : std::uint8_t { bomRead = 0, bomWrite = 1, bomReadWrite = 2 };

// A stream a cursor hands out on one BLOB field of its current record. The
// caller owns it; the cursor keeps track of it while it is open and closes
// it into the record (InternalCloseBLOB, ClearBLOBStreams) or drops it
// (cancel); destroying it while open drops it too, so a value is written
// into the record only by closing. A closed stream still reads what it
// held; it refuses writes.
class TKDXCursorBLOBStream : public TKDXStream {
 public:
  TKDXBLOBOpenMode OpenMode() const { return FOpenMode; }
  std::int32_t FieldNo() const { return FFieldNo; }
  bool IsOpen() const { return FCursor != nullptr; }
  // The data set's stream that wraps this one, or none.
  void* FUserBLOBStream = nullptr;

 protected:
  TKDXCursorBLOBStream(TKDXCursor& cursor, TKDXBLOBOpenMode openMode, std::int32_t fieldNo)
      : FOpenMode(openMode), FFieldNo(fieldNo), FCursor(&cursor) {}
  TKDXBLOBOpenMode FOpenMode;
  std::int32_t FFieldNo;
  TKDXCursor* FCursor;  // null once closed
};

// Filters are text in the SQL processor's language; the processor installs
// the parser. Without one, ActivateFilters refuses (kdxErrNoFilterParser).
using TKDXFilterParser = std::function<std::unique_ptr<TKDXExpression>(TKDXCursor& cursor, const std::string& text,
                                                                       bool caseInsensitive, bool partialKey)>;
void SetFilterParser(TKDXFilterParser parser);
const TKDXFilterParser& FilterParser();

enum TKDXGetRecordMode : std::uint8_t { grmCurrent = 0, grmNext = 1, grmPrior = 2 };
enum TKDXGetRecordResult : std::uint8_t { grrOK = 0, grrBOF = 1, grrEOF = 2, grrError = 3 };

// Size of the bookmark after the fields: record id (4 + 2) and a flag.
constexpr std::uint32_t kKDXBookmarkSize = 7;
// The data set framework's key header after a key buffer's fields.
constexpr std::uint32_t kKDXKeyHeaderSize = 6;

class TKDXCursor {
 public:
  using TFilterRecord = std::function<bool(const std::uint8_t* recordBuffer)>;

  TKDXCursor() = default;
  virtual ~TKDXCursor();
  TKDXCursor(const TKDXCursor&) = delete;
  TKDXCursor& operator=(const TKDXCursor&) = delete;

  // 1. Table
  virtual void CreateTable(const TKDXFieldDefs& fieldDefs, const TKDXIndexDefs& indexDefs,
                           const TKDXConstraintDefs& constraintDefs) = 0;
  virtual void DeleteTable() = 0;
  virtual void EmptyTable() = 0;
  virtual void RenameTable(const std::string& newName) = 0;
  virtual void InternalInitFieldDefs() = 0;
  // The definitions are used only where the table is created on opening
  // (an in-memory or temporary table in design mode); null otherwise.
  virtual void OpenTableByFieldDefs(const TKDXFieldDefs* fieldDefs, const TKDXIndexDefs* indexDefs,
                                    const TKDXConstraintDefs* constraintDefs) = 0;
  virtual void CloseTable() = 0;
  // 2. Locking
  virtual void LockTableData() = 0;
  virtual void UnlockTableData() = 0;
  virtual bool LockTable(TKDXLockType lockType, std::int32_t tryCount, std::uint32_t delayMS,
                         bool allowXIRWAfterSIRW) = 0;
  virtual bool UnlockTable(TKDXLockType lockType, bool ignoreIfNoLock) = 0;
  // 3. Structure
  virtual void RenameField(const std::string& oldName, const std::string& newName);
  virtual TKDXIndexDefs& GetIndexDefs() { return FIndexDefs; }
  virtual void AddIndex(const TKDXIndexDef& def) = 0;
  virtual void DeleteIndex(const std::string& name) = 0;
  virtual void DeleteAllIndexes() = 0;
  virtual std::int32_t FindOrCreateIndex(const TKDXStringList& fieldNames, const TKDXStringList& ascDesc,
                                         const TKDXStringList& cases, bool& created) = 0;
  virtual bool IndexExists(const std::string& name) = 0;
  // 4. Records
  // One field of the current record into the destination cursor's current
  // record; `directAccess`: both numbers count in all fields, otherwise in
  // the visible ones.
  virtual void CopyFieldValue(std::int32_t srcFieldNo, bool directAccess, TKDXCursor& destCursor,
                              std::int32_t destFieldNo) = 0;
  virtual void InternalInitRecord(std::uint8_t* buffer, bool insert) = 0;
  virtual void FreeRecordBuffer(std::uint8_t*& buffer);
  virtual std::int64_t GetRecordCount() = 0;
  virtual TKDXGetRecordResult GetRecordBuffer(TKDXGetRecordMode mode) = 0;
  virtual void SetRecNo(std::int64_t recNo) = 0;
  virtual std::int64_t GetRecNo() = 0;
  // -1, 0 or 1: the order of two records in the cursor's current order.
  virtual std::int32_t CompareRecordsOrder(const TKDXPageItemID& recordID1, const TKDXPageItemID& recordID2) = 0;
  // 5. Navigation and editing
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInsert() = 0;
  virtual void InternalEdit() = 0;
  virtual void InternalCancel(bool toInsert) = 0;
  virtual void InternalPost(bool toInsert) = 0;
  virtual void InternalDelete() = 0;
  virtual bool IsRecordLocked() = 0;
  // 6. Views and searches
  virtual void ApplyDistinct(const TKDXStringList& fieldNames, const TKDXStringList& ascDesc,
                             const TKDXStringList& caseSensitivity) = 0;
  // `text` is a filter in the SQL processor's language (see SetFilterParser).
  virtual void ActivateFilters(const std::string& text, bool caseInsensitive, bool partialKey) = 0;
  virtual void DeactivateFilters() = 0;
  virtual bool Locate(const TKDXStringList& keyFields, const std::vector<const TKDXVariant*>& keyValues,
                      bool caseInsensitive, bool partialKey) = 0;
  virtual bool FindKey(TKDXSearchCondition condition) = 0;
  // Whether any record of the table satisfies `field operator value`
  // ("=", "<>", "<", "<=", ">", ">=").
  virtual bool IsAnyRecordMatchCondition(const std::string& fieldName, const std::string& op,
                                         const TKDXVariant& value) = 0;
  // 7. BLOBs
  // A stream on one BLOB field of the current record (null when it cannot
  // be had now, e.g. the table is locked by another process).
  virtual std::unique_ptr<TKDXCursorBLOBStream> InternalCreateBlobStream(bool toInsert, bool toEdit,
                                                                         bool canDoGetRecordBuffer,
                                                                         TKDXBLOBOpenMode openMode,
                                                                         std::int32_t fieldNo) = 0;
  virtual void InternalCloseBLOB(std::int32_t fieldNo) = 0;
  virtual void ClearBLOBStreams(bool writeOnly) = 0;
  // 8. Other
  virtual std::int64_t LastAutoincValue(std::int32_t fieldNo) = 0;
  virtual void BeginBatchUpdate() = 0;
  virtual void EndBatchUpdate() = 0;
  virtual void CancelBatchUpdate() = 0;
  // Whether the current record passes the constraints (no uniqueness checks).
  virtual bool CheckConstraints(bool toInsert) = 0;

  // Lays out the record and key buffers over the field definitions.
  void InitBufferLayout();
  void SetIndexName(const std::string& name);
  bool GetFieldData(std::int32_t fieldNo, void* destination, const std::uint8_t* recordBuffer) const;
  void SetFieldData(std::int32_t fieldNo, const void* source, std::uint8_t* recordBuffer) const;
  // Reads / writes the current record's field through a variant; `direct`
  // counts in all fields, otherwise in the visible ones.
  void GetFieldValue(TKDXVariant& value, std::int32_t fieldNo, bool direct) const;
  void SetFieldValue(const TKDXVariant& value, std::int32_t fieldNo, bool direct);
  void ClearStringFieldsGarbage(std::uint8_t* recordBuffer) const;
  std::uint8_t* AllocateRecordBuffer() const;
  std::uint8_t* AllocateKeyRecordBuffer() const;
  void InternalInitKeyBuffer(std::uint8_t* buffer);
  void* SavePosition() const;
  void RestorePosition(const void* position);
  void FreePosition(void*& position) const;
  void ApplyProjection(const TKDXStringList& fieldNames, const TKDXStringList& aliases);
  void ApplyRange(std::uint8_t* startBuffer, std::uint8_t* endBuffer, bool startExclusive, bool endExclusive,
                  std::int32_t startKeyFieldCount, std::int32_t endKeyFieldCount);
  void ResetRange();
  void SetSQLFilter(TKDXExpression* expression, void* parentQuery, TKDXCursor* parentCursor);
  void DisableRecordBitmap();
  bool IsIndexApplied() const { return FIndexID != -1; }
  bool IsDistinctApplied() const { return FDistinctFieldCount > 0; }
  bool IsFilterApplied() const {
    return FFilterExpression != nullptr || FSQLFilterExpression != nullptr || static_cast<bool>(FilterRecord);
  }
  bool IsRangeApplied() const { return FRangeStartBuffer != nullptr || FRangeEndBuffer != nullptr; }
  bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied() || IsDistinctApplied(); }

  bool FSettingProjection = false;
  std::string FTableName, FIndexName;
  std::int32_t FIndexID = -1;
  bool FReadOnly = false, FExclusive = false, FInMemory = false, FTemporary = false;
  TKDXBaseSession* FSession = nullptr;
  bool FIsOpen = false, FPhysicalOrder = true;
  // A null string field reads as an empty string: the setting of the
  // database the cursor was opened through.
  bool FNullStringAsBlankString = false;
  std::uint8_t* FCurrentRecordBuffer = nullptr;
  std::uint8_t* FDistinctRecordBuffer = nullptr;
  std::uint8_t* FEditRecordBuffer = nullptr;
  TKDXConstraintDefs FConstraintDefs;
  TKDXFieldDefs FFieldDefs;
  TKDXFieldDefs FVisibleFieldDefs;
  TKDXIndexDefs FIndexDefs;
  std::unique_ptr<TKDXCursorRecordBitmap> FRecordBitmap;
  bool FTableLockedByCursor = false, FBatchUpdate = false, FDisableTempFiles = false, FIsRepairing = false;
  std::int32_t FErrorCode = 0;
  std::string FErrorMessage;
  bool FIsDesignMode = false;
  std::uint32_t FRecordBufferSize = 0, FRecordSize = 0, FKeyBufferSize = 0, FKeyOffset = 0;
  std::int32_t FKeyFieldCount = 0;
  std::uint32_t FFieldValuesOffset = 0, FCalculatedFieldsOffset = 0, FBookmarkOffset = 0;
  TKDXExpression* FFilterExpression = nullptr;
  TKDXExpression* FSQLFilterExpression = nullptr;
  std::uint8_t* FKeyBuffer = nullptr;
  std::uint8_t* FRangeStartBuffer = nullptr;
  std::uint8_t* FRangeEndBuffer = nullptr;
  bool FRangeStartExclusive = false, FRangeEndExclusive = false;
  std::int32_t FRangeStartKeyFieldCount = 0, FRangeEndKeyFieldCount = 0;
  std::int32_t FDistinctFieldCount = 0;
  TKDXPageItemID CurrentRecordID;
  bool FirstPosition = true, LastPosition = false;
  TFilterRecord FilterRecord;
  void* Dataset = nullptr;
};

}  // namespace kdx
