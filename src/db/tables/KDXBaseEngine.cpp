#include "db/tables/KDXBaseEngine.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "db/tables/KDXRecordIndex.h"
#include "db/core/KDXExcept.h"
#include "db/storage/KDXPageManager.h"

namespace kdx {

namespace {
// Calls made without a session, such as design-time ones or cursorless ones, run as session 0.
std::int32_t SessionIDOf(const TKDXBaseSession* session) { return session ? session->FSessionID : 0; }

// Inclusive bounds of an autoincrement type; Signed tells ReadStoredInteger whether to sign-extend
// an explicit value.
struct AutoincRange {
  std::int64_t Min, Max;
  bool Signed;
};

// The values an autoincrement field of this type can hold.
AutoincRange RangeOf(const TKDXFieldDef& f) {
  // Any type not listed, plain 32-bit autoincrement included, gets the signed 32-bit range.
  switch (f.FAdvancedFieldType) {
    case aftAutoIncShortint: return {INT8_MIN, INT8_MAX, true};
    case aftAutoIncSmallint: return {INT16_MIN, INT16_MAX, true};
    case aftAutoIncByte: return {0, UINT8_MAX, false};
    case aftAutoIncWord: return {0, UINT16_MAX, false};
    case aftAutoIncCardinal: return {0, UINT32_MAX, false};
    case aftAutoIncLargeint: return {INT64_MIN, INT64_MAX, true};
    default: return {INT32_MIN, INT32_MAX, true};
  }
}

// Little-endian decode of at most 8 bytes. For size 2 with bytes FF FF, u is 0xFFFF; a signed type
// then ORs in all bits from 16 up and gives -1, while an unsigned type gives 65535. A size of 0
// gives 0.
std::int64_t ReadStoredInteger(const std::uint8_t* p, std::uint32_t size, bool isSigned) {
  std::uint64_t u = 0;
  for (std::uint32_t i = 0; i < size && i < 8; ++i) u |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  if (isSigned && size > 0 && size < 8 && (p[size - 1] & 0x80) != 0) u |= ~std::uint64_t{0} << (8 * size);
  return static_cast<std::int64_t>(u);
}

// Writes the low size bytes little-endian and drops the rest. For example, 300 (0x12C) written
// into 1 byte stores 0x2C.
void WriteStoredInteger(std::uint8_t* p, std::uint32_t size, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  for (std::uint32_t i = 0; i < size && i < 8; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}
}  // namespace

// ---- TKDXBaseRecordManager ----

bool TKDXBaseRecordManager::ReadRecord(std::int32_t sessionID, const TKDXPageItemID& id, std::uint8_t* buffer) {
  // grmCurrent with a RecordID reads that record directly. The result is false when the record is
  // gone, and UpdateRecord and DeleteRecord rely on that to detect a record another session
  // removed.
  TKDXNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = id;
  info.RecordBuffer = buffer;
  GetRecordBuffer(sessionID, info);
  return info.GetRecordResult == grrOK;
}

// Walks the records in the record manager's own order. Each step overwrites the same buffer before
// fn runs, so fn must copy anything it keeps. The walk stops at the first result other than grrOK,
// whether EOF or failure.
void TKDXBaseRecordManager::ForEachRecord(std::int32_t sessionID, std::uint8_t* buffer,
                                          const std::function<void(const TKDXPageItemID&)>& fn) {
  TKDXNavigationInfo info;
  info.RecordBuffer = buffer;
  // Set once before the loop and never reset here, so moving past the start is left to
  // GetRecordBuffer.
  info.FirstPosition = true;
  for (;;) {
    info.GetRecordMode = grmNext;
    GetRecordBuffer(sessionID, info);
    if (info.GetRecordResult != grrOK) return;
    fn(info.RecordID);
  }
}

// ---- TKDXBaseFieldManager ----

void TKDXBaseFieldManager::Assign(const TKDXFieldDefs& defs) {
  // Offsets are recalculated before anything reads FMemoryOffset, and the counters are reset,
  // because the new definitions may reorder or resize fields.
  FFieldDefs.Assign(defs);
  FFieldDefs.RecalcFieldOffsets();
  InitLastAutoIncValues();
}

// One slot per field. Non-autoincrement fields keep 0, and autoincrement fields start at their
// initial value, so with initial 0 and increment 1 the first generated value is 1. EmptyTable
// calls this to restart numbering.
void TKDXBaseFieldManager::InitLastAutoIncValues() {
  FLastAutoIncValues.assign(static_cast<std::size_t>(FFieldDefs.GetCount()), 0);
  for (std::int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TKDXFieldDef& f = *FFieldDefs.GetFieldDef(i);
    if (IsAutoincFieldType(f.FAdvancedFieldType))
      FLastAutoIncValues[static_cast<std::size_t>(i)] = f.FAutoincInitialValue;
  }
}

// The two checks differ: the first guards the definitions, and the second guards a counter vector
// that can be shorter when definitions changed without InitLastAutoIncValues.
std::int64_t TKDXBaseFieldManager::GetNextAutoincVal(std::int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FFieldDefs.GetCount()) KDXRaise(kdxErrFieldNotFoundInGetNextAutoincValA, {fieldNo});
  if (static_cast<std::size_t>(fieldNo) >= FLastAutoIncValues.size())
    KDXRaise(kdxErrFieldNotFoundInGetNextAutoincValB, {fieldNo});
  const TKDXFieldDef& f = *FFieldDefs.GetFieldDef(fieldNo);
  std::int64_t& counter = FLastAutoIncValues[static_cast<std::size_t>(fieldNo)];
  // An increment of 0 would repeat the same value forever, so it counts as 1.
  const std::int64_t step = f.FAutoincIncrement != 0 ? f.FAutoincIncrement : 1;
  const AutoincRange range = RangeOf(f);
  std::int64_t max = range.Max;
  // A field maximum of 0 means the field has no limit of its own. A nonzero maximum can only
  // narrow the type's range, never widen it.
  if (f.FAutoincMaxValue != 0) max = std::min(max, f.FAutoincMaxValue);
  std::int64_t next = 0;
  // The counter stops at the field's limit or its type's range; it never wraps.
  if (__builtin_add_overflow(counter, step, &next) || next > max || next < range.Min) {
    // The raise comes before the counter is written, so a refused value leaves the counter
    // unchanged. For an aftAutoIncByte field at 255 with step 1, next is 256 and passes the 255
    // limit.
    if (!f.FAutoincCycled) KDXRaise(kdxErrAutoincMaxValueExceededField, {f.FName});
    // A cycled counter restarts at FAutoincMinValue itself, not at that value plus the step.
    next = f.FAutoincMinValue;
  }
  // The value counts as used from here. If the insert fails later, ChangeGuard puts back the
  // counters it copied at the start.
  counter = next;
  return next;
}

// Takes the next value, then records it as the session's last value, in that order.
std::int64_t TKDXBaseFieldManager::GetNextAutoinc(TKDXBaseSession* session, std::int32_t fieldNo) {
  const std::int64_t value = GetNextAutoincVal(fieldNo);
  UpdateLastAutoinc(session, fieldNo, value);
  return value;
}

// The shared counter only moves up. With the counter at 5, an explicit 10 raises it to 10 and the
// next generated value is 11, while an explicit 3 leaves it at 5. fieldNo is not range-checked
// here, so callers must pass a valid slot.
void TKDXBaseFieldManager::UpdateLastAutoinc(TKDXBaseSession* session, std::int32_t fieldNo, std::int64_t value) {
  std::int64_t& counter = FLastAutoIncValues[static_cast<std::size_t>(fieldNo)];
  if (value > counter) counter = value;
  if (!session) return;
  // The session entry is keyed by the field's object ID, which is what GetLastAutoinc looks it up
  // by.
  auto sequence = std::make_unique<TKDXSessionNamedObjectSequenceValue>();
  sequence->FObjectID = FFieldDefs.GetFieldDef(fieldNo)->FObjectID;
  sequence->FName = FFieldDefs.GetFieldDef(fieldNo)->FName;
  sequence->FValue = value;
  session->SetObject(std::move(sequence));
}

// The session's own last value wins. Without one, single-user mode falls back to the shared
// counter, which may be an explicit value a record carried rather than a generated one.
std::int64_t TKDXBaseFieldManager::GetLastAutoinc(TKDXBaseSession* session, std::int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FFieldDefs.GetCount()) KDXRaise(kdxErrFieldNotFoundInGetNextAutoincValA, {fieldNo});
  const TKDXFieldDef& f = *FFieldDefs.GetFieldDef(fieldNo);
  if (session)
    if (auto* o = dynamic_cast<TKDXSessionNamedObjectSequenceValue*>(session->GetObjectByID(f.FObjectID)))
      return o->FValue;
  // In multi-user mode the shared counter is never used as a fallback.
  if (FMultiUser) KDXRaise(kdxErrNoSequenceLastValueSessionSequence, {f.FName});
  return FLastAutoIncValues[static_cast<std::size_t>(fieldNo)];
}

// A null flag marks a field that has no value yet, so a value is generated and the flag cleared. A
// field that already has a value feeds it to UpdateLastAutoinc, so later generated values go past
// it.
void TKDXBaseFieldManager::ApplyAutoincsToRecordBuffer(TKDXBaseSession* session, std::uint8_t* recordBuffer) {
  for (std::int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TKDXFieldDef& f = *FFieldDefs.GetFieldDef(i);
    if (!IsAutoincFieldType(f.FAdvancedFieldType)) continue;
    // The null-flag bit number of a field is its field number.
    const auto bit = static_cast<std::uint32_t>(i);
    std::uint8_t* p = recordBuffer + f.FMemoryOffset;
    if (CheckNullFlag(bit, recordBuffer)) {
      WriteStoredInteger(p, f.FMemoryDataSize, GetNextAutoinc(session, i));
      SetNullFlag(false, bit, recordBuffer);
    } else {
      // Signed fields sign-extend: an explicit -1 is -1, not 4294967295.
      UpdateLastAutoinc(session, i, ReadStoredInteger(p, f.FMemoryDataSize, RangeOf(f).Signed));
    }
  }
}

// Fields are filled in order, so a default expression for field i evaluates against a buffer that
// already holds the defaults of earlier fields. BLOB fields are skipped, and a null default leaves
// the field and its null flag as they were.
void TKDXBaseFieldManager::ApplyDefaultValuesToRecordBuffer(std::uint8_t* recordBuffer) {
  for (std::int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TKDXFieldDef& f = *FFieldDefs.GetFieldDef(i);
    if (IsBLOBFieldType(f.FBaseFieldType)) continue;
    TKDXVariant value;
    // An expression overrides the static default.
    if (f.FDefaultValueExpr) {
      f.FDefaultValueExpr->Evaluate(recordBuffer, value);
    } else {
      value.Assign(f.FDefaultValue);
    }
    if (value.GetIsNull()) continue;
    value.Cast(f.FBaseFieldType);
    std::uint8_t* dst = recordBuffer + f.FMemoryOffset;
    // Zero-filling first leaves the bytes after a shorter value at 0, which also ends strings.
    std::memset(dst, 0, f.FMemoryDataSize);
    std::uint32_t n = std::min(value.GetDataSize(), f.FMemoryDataSize);
    const std::uint32_t unit = IsWideStringFieldType(f.FBaseFieldType) ? 2 : 1;
    // A string that fills the whole field gives up its last unit to the terminator. For example,
    // an 11-byte varchar given 20 bytes copies 10, and a 22-byte wide string copies 20.
    if (IsStringFieldType(f.FBaseFieldType) && n == f.FMemoryDataSize) n -= unit;
    std::memcpy(dst, value.GetData(), n);
    SetNullFlag(false, static_cast<std::uint32_t>(i), recordBuffer);
  }
}

// Compares the null-flag bytes first. It then compares each field's FDiskDataSize bytes at its
// memory offset, so memory bytes beyond the disk size never count, while data bytes of null fields
// still do.
bool TKDXBaseFieldManager::CompareRecordBuffers(const std::uint8_t* buffer1, const std::uint8_t* buffer2) const {
  const std::uint32_t flags = NullFlagBytes(static_cast<std::uint32_t>(FFieldDefs.GetCount()));
  if (std::memcmp(buffer1, buffer2, flags) != 0) return false;
  for (std::int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TKDXFieldDef& f = *FFieldDefs.GetFieldDef(i);
    if (std::memcmp(buffer1 + f.FMemoryOffset, buffer2 + f.FMemoryOffset, f.FDiskDataSize) != 0) return false;
  }
  return true;
}

// The loop does not stop at the first BLOB field, so every BLOB field's block size is checked. The
// first one at or below 0 raises.
bool TKDXBaseFieldManager::BlobFieldsPresent() const {
  bool present = false;
  for (std::int32_t i = 0; i < FFieldDefs.GetCount(); ++i) {
    const TKDXFieldDef& f = *FFieldDefs.GetFieldDef(i);
    if (!IsBLOBFieldType(f.FBaseFieldType)) continue;
    if (f.FBLOBBlockSize <= 0) KDXRaise(kdxErrBLOBBlockSizeShouldField, {f.FName});
    present = true;
  }
  return present;
}

// ---- TKDXIndex / TKDXBaseIndexManager ----

TKDXIndex::TKDXIndex(const TKDXIndexDef& def, TKDXTableData& tableData) : FTableData(tableData) {
  // The index keeps its own copy of the definition and a reference to the table, so the table must
  // outlive it.
  FIndexDef.Assign(def);
}

// Without a temporary page manager, temporary indexes share the main one. ApplyChanges and
// CancelChanges compare the two pointers so they never act on it twice.
TKDXBaseIndexManager::TKDXBaseIndexManager(TKDXTableData& tableData, TKDXPageManager& pageManager,
                                           TKDXPageManager* temporaryPageManager)
    : FTableData(tableData),
      FPageManager(pageManager),
      FTemporaryPageManager(temporaryPageManager ? *temporaryPageManager : pageManager) {}

TKDXBaseIndexManager::~TKDXBaseIndexManager() = default;

void TKDXBaseIndexManager::CreateIndexDefs(const TKDXIndexDefs& defs) { FIndexDefs.Assign(defs); }

// Returns the new object ID, which OpenIndex, DropIndex and the constraints use as the index's
// key. If building throws, neither the definition nor the index is registered, but the tree pages
// it already allocated stay among the session's pending page changes for the caller to cancel.
std::int32_t TKDXBaseIndexManager::CreateIndex(std::int32_t sessionID, const TKDXIndexDef& def) {
  auto stored = std::make_unique<TKDXIndexDef>();
  stored->Assign(def);
  stored->FObjectID = FTableData.GetNewObjectId();
  auto index = std::make_unique<TKDXBTreeRecordIndex>(*stored, FTableData, PageManagerOf(*stored));
  index->CreateIndex(sessionID);
  index->FIndexDef.FObjectID = stored->FObjectID;
  BuildIndex(sessionID, *index);
  // The index works on its own copy of the definition, so the root page that CreateIndex and
  // BuildIndex settle on is copied back into the stored one.
  stored->FRootPageNo = index->FIndexDef.FRootPageNo;
  const std::int32_t id = stored->FObjectID;
  FIndexDefs.Add(std::move(stored));
  FOpenIndexList.push_back(std::move(index));
  return id;
}

// Fills the index from every current record, read in record order through one zeroed buffer of
// record size.
void TKDXBaseIndexManager::BuildIndex(std::int32_t sessionID, TKDXBTreeRecordIndex& index) {
  std::vector<std::uint8_t> record(FTableData.FRecordBufferSize, 0);
  FTableData.FRecordManager->ForEachRecord(
      sessionID, record.data(), [&](const TKDXPageItemID& id) { index.InsertRecord(sessionID, record.data(), id); });
}

// The seed keeps growing for the manager's lifetime, so if TEMPORARY_INDEX_1 exists the loop tries
// _2 and so on. Stamping the current table state makes SynchronizeTemporaryIndexes treat the new
// index as up to date.
std::int32_t TKDXBaseIndexManager::CreateTemporaryIndex(std::int32_t sessionID, const TKDXStringList& fieldNames,
                                                        const TKDXStringList& caseList,
                                                        const TKDXStringList& ascDescList) {
  TKDXIndexDef def;
  def.AssignByNames(fieldNames, ascDescList, caseList);
  do {
    def.FName = "TEMPORARY_INDEX_" + std::to_string(++FTemporaryNameSeed);
  } while (FIndexDefs.IsIndexExists(def.FName));
  def.FIndexType = itBTree;
  def.FTemporary = true;
  def.FUnique = def.FPrimary = false;
  def.FSessionID = sessionID;
  def.FTableState = FTableData.FRecordManager->FTableState;
  return CreateIndex(sessionID, def);
}

// Returns a negative value when no index matches, which FindOrCreateIndex tests for.
std::int32_t TKDXBaseIndexManager::FindIndex(std::int32_t sessionID, const TKDXStringList& fieldNames,
                                             const TKDXStringList& ascDescList, const TKDXStringList& caseList) const {
  return FIndexDefs.FindIndex(&fieldNames, &ascDescList, FTableData.FFieldManager->FFieldDefs, sessionID, &caseList);
}

// created tells the caller that a temporary index was just made, so it may need tracking or
// applying.
std::int32_t TKDXBaseIndexManager::FindOrCreateIndex(std::int32_t sessionID, const TKDXStringList& fieldNames,
                                                     const TKDXStringList& ascDescList, const TKDXStringList& caseList,
                                                     bool& created) {
  const std::int32_t found = FindIndex(sessionID, fieldNames, ascDescList, caseList);
  created = found < 0;
  return created ? CreateTemporaryIndex(sessionID, fieldNames, caseList, ascDescList) : found;
}

// IDs are gathered first because DropIndex deletes from FIndexDefs and would shift positions under
// a running loop.
void TKDXBaseIndexManager::DropTemporaryIndexes(std::int32_t sessionID) {
  std::vector<std::int32_t> ids;
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    const TKDXIndexDef& def = *FIndexDefs.GetIndexDef(i);
    if (def.FTemporary && def.FSessionID == sessionID) ids.push_back(def.FObjectID);
  }
  for (std::int32_t id : ids) DropIndex(sessionID, id);
}

// Drops from the last definition backward. Each DropIndex removes one definition, so the count
// reaches 0.
void TKDXBaseIndexManager::DropAllIndexes(std::int32_t sessionID) {
  while (FIndexDefs.GetCount() > 0) DropIndex(sessionID, FIndexDefs.GetIndexDef(FIndexDefs.GetCount() - 1)->FObjectID);
}

// Emptying and refilling may move the root page, so the stored definition is updated when it
// exists.
void TKDXBaseIndexManager::RebuildTemporaryIndex(std::int32_t sessionID, TKDXBTreeRecordIndex& index) {
  index.EmptyIndex(sessionID);
  BuildIndex(sessionID, index);
  if (auto* def = static_cast<TKDXIndexDef*>(FIndexDefs.GetDefByObjectId(index.FIndexDef.FObjectID)))
    def->FRootPageNo = index.FIndexDef.FRootPageNo;
}

// Indexes created in the transaction lost their tree pages with the cancelled changes, so
// CreateIndex gives them a new tree, while older ones are emptied and refilled. freshOnly is true
// on rollback, where only the fresh ones are rebuilt, and false after a failed change, where all
// are rebuilt.
void TKDXBaseIndexManager::RebuildAfterCancel(std::int32_t sessionID, const std::vector<std::int32_t>& fresh,
                                              bool freshOnly) {
  const std::int32_t state = FTableData.FRecordManager->FTableState;
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TKDXIndexDef& def = *FIndexDefs.GetIndexDef(i);
    const bool isFresh = std::find(fresh.begin(), fresh.end(), def.FObjectID) != fresh.end();
    if (freshOnly && !isFresh) continue;
    TKDXBTreeRecordIndex& index = OpenIndex(def.FObjectID);
    if (isFresh)
      index.CreateIndex(sessionID);
    else
      index.EmptyIndex(sessionID);
    BuildIndex(sessionID, index);
    def.FRootPageNo = index.FIndexDef.FRootPageNo;
    if (def.FTemporary) def.FTableState = state;
  }
}

// The flag blocks re-entry: a nested call returns at once with changed false. The flag is cleared
// on both the normal and the exception path.
void TKDXBaseIndexManager::SynchronizeTemporaryIndexes(std::int32_t sessionID, bool& changed) {
  changed = false;
  if (FSynchronizingTemporaryIndexes) return;
  FSynchronizingTemporaryIndexes = true;
  try {
    const std::int32_t state = FTableData.FRecordManager->FTableState;
    for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
      TKDXIndexDef& def = *FIndexDefs.GetIndexDef(i);
      if (!def.FTemporary || def.FTableState == state) continue;
      RebuildTemporaryIndex(sessionID, OpenIndex(def.FObjectID));
      def.FTableState = state;
      changed = true;
    }
  } catch (...) {
    FSynchronizingTemporaryIndexes = false;
    throw;
  }
  FSynchronizingTemporaryIndexes = false;
}

// Each open index holds its own copy of its definition, so both copies are renamed.
void TKDXBaseIndexManager::RenameField(const std::string& oldName, const std::string& newName) {
  auto rename = [&](TKDXIndexDef& def) {
    for (auto& c : def.FIndexColumns)
      if (SameName(c.FFieldName, oldName)) c.FFieldName = newName;
  };
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) rename(*FIndexDefs.GetIndexDef(i));
  for (auto& index : FOpenIndexList) rename(index->FIndexDef);
}

// Opens indexes lazily and raises for an unknown ID. The list holds unique_ptrs, so a returned
// reference stays valid as the list grows, until DropIndex or a clear removes that entry.
TKDXBTreeRecordIndex& TKDXBaseIndexManager::OpenIndex(std::int32_t indexID) {
  for (auto& index : FOpenIndexList)
    if (index->FIndexDef.FObjectID == indexID) return *index;
  auto* def = static_cast<TKDXIndexDef*>(FIndexDefs.GetDefByObjectId(indexID));
  if (!def) KDXRaise(kdxErrIndexNotFound2);
  FOpenIndexList.push_back(std::make_unique<TKDXBTreeRecordIndex>(*def, FTableData, PageManagerOf(*def)));
  return *FOpenIndexList.back();
}

// Returns null when no definition has that name.
TKDXBTreeRecordIndex* TKDXBaseIndexManager::FindIndexByName(std::string_view name) {
  const auto* def = FIndexDefs.GetIndexDefByName(name);
  return def ? &OpenIndex(def->FObjectID) : nullptr;
}

// An unknown ID makes OpenIndex raise before anything changes. Otherwise the tree goes first, then
// the open entry, then the definition.
void TKDXBaseIndexManager::DropIndex(std::int32_t sessionID, std::int32_t indexID) {
  OpenIndex(indexID).DropIndex(sessionID);
  FOpenIndexList.erase(std::remove_if(FOpenIndexList.begin(), FOpenIndexList.end(),
                                      [&](const auto& i) { return i->FIndexDef.FObjectID == indexID; }),
                       FOpenIndexList.end());
  FIndexDefs.Delete(FIndexDefs.GetDefNumberByObjectId(indexID));
}

// Opens every index, including ones not yet opened.
void TKDXBaseIndexManager::EmptyAllIndexes(std::int32_t sessionID) {
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i)
    OpenIndex(FIndexDefs.GetIndexDef(i)->FObjectID).EmptyIndex(sessionID);
}

// While deferring, the entry is kept for a later flush instead of being inserted now.
void TKDXBaseIndexManager::InsertRecord(std::int32_t sessionID, const std::uint8_t* record, const TKDXPageItemID& id) {
  if (Deferring(sessionID)) {
    KeepDeferred(record, id);
    return;
  }
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TKDXIndexDef& def = *FIndexDefs.GetIndexDef(i);
    OpenIndex(def.FObjectID).InsertRecord(sessionID, record, id);
    // Each index definition counts its own changes. For a temporary index,
    // SynchronizeTemporaryIndexes compares this count with the record manager's FTableState.
    ++def.FTableState;
  }
}

// The flush comes before deletion, so the entries being removed are in the trees.
void TKDXBaseIndexManager::DeleteRecord(std::int32_t sessionID, const std::uint8_t* record, const TKDXPageItemID& id) {
  if (Deferring(sessionID)) FlushDeferred(sessionID);  // the record's entries may be among the kept ones
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TKDXIndexDef& def = *FIndexDefs.GetIndexDef(i);
    OpenIndex(def.FObjectID).DeleteRecord(sessionID, record, id);
    ++def.FTableState;
  }
}

// TKDXTableData calls this twice, with before true before the record is written and false after.
// Only the second call bumps the state, so one update counts once.
void TKDXBaseIndexManager::UpdateRecord(std::int32_t sessionID, const std::uint8_t* oldRecord,
                                        const std::uint8_t* newRecord, const TKDXPageItemID& id, bool before) {
  if (Deferring(sessionID)) FlushDeferred(sessionID);
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TKDXIndexDef& def = *FIndexDefs.GetIndexDef(i);
    OpenIndex(def.FObjectID).UpdateRecord(sessionID, oldRecord, newRecord, id, before);
    if (!before) ++def.FTableState;
  }
}

// ---- TKDXBaseConstraintManager ----

void TKDXBaseConstraintManager::Assign(const TKDXConstraintDefs& defs) {
  // Foreign keys and any type past ctCheck are rejected before anything is assigned. A later
  // failed field lookup raises after the assignment.
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetDef(i)->FConstraintType == ctFK || defs.GetDef(i)->FConstraintType > ctCheck)
      KDXRaise(FTableData.UnsupportedConstraintError());
  FConstraintDefs.Assign(defs);
  for (std::int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
    TKDXConstraintDef& c = *FConstraintDefs.GetDef(i);
    // Check constraints are read through the not-null layout. FColumnObjectID holds the field
    // number, which CheckConstraints uses as both null-flag bit and field index.
    if (c.FConstraintType == ctNotNull || c.FConstraintType == ctCheck) {
      auto& n = static_cast<TKDXConstraintDefNotNull&>(c);
      n.FTableName = FTableData.FTableName;
      const std::int32_t no = FTableData.FFieldManager->FFieldDefs.GetDefNumberByName(n.FColumnName);
      if (no < 0) KDXRaise(kdxErrFieldNotFound2InAssignA, {n.FColumnName});
      n.FColumnObjectID = no;
      // For a not-null constraint on column QTY of table ORDERS, the generated name is
      // $C_NotNull$ORDERS$QTY.
      if (c.FName.empty())
        c.FName = std::string("$") + (c.FConstraintType == ctNotNull ? "C_NotNull" : "C_Check") + "$" +
                  FTableData.FTableName + "$" + n.FColumnName;
    } else {
      // Each unique or primary-key column is resolved to its field number, and an unknown column
      // raises.
      auto& u = static_cast<TKDXConstraintDefUnique&>(c);
      u.FTableName = FTableData.FTableName;
      for (auto& col : u.Columns) {
        col.ObjectID = FTableData.FFieldManager->FFieldDefs.GetDefNumberByName(col.Name);
        if (col.ObjectID < 0) KDXRaise(kdxErrFieldNotFound2InAssignB, {col.Name});
      }
    }
  }
}

namespace {
// The unique or primary index whose columns are the constraint's.
TKDXBTreeRecordIndex* IndexOfConstraint(TKDXTableData& table, const TKDXConstraintDefUnique& c) {
  // A named index wins and can give null when no index has that name. Otherwise the first unique
  // or primary index whose columns match in the same order is used, so (A,B) never matches (B,A).
  TKDXBaseIndexManager& indexes = *table.FIndexManager;
  if (!c.FIndexName.empty()) return indexes.FindIndexByName(c.FIndexName);
  for (std::int32_t i = 0; i < indexes.FIndexDefs.GetCount(); ++i) {
    const TKDXIndexDef& def = *indexes.FIndexDefs.GetIndexDef(i);
    if (!def.FUnique && !def.FPrimary) continue;
    if (def.FIndexColumns.size() != c.Columns.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < c.Columns.size(); ++k)
      same = same && SameName(def.FIndexColumns[k].FFieldName, c.Columns[k].Name);
    if (same) return &indexes.OpenIndex(def.FObjectID);
  }
  return nullptr;
}

// Casts a copy to varchar for the message and leaves v unchanged.
std::string LimitText(const TKDXVariant& v) {
  TKDXVariant s;
  s.Assign(v);
  s.Cast(bftVarchar);
  return s.GetDataAsAnsiString();
}
}  // namespace

// Indexes that are neither unique nor primary give no constraint. The constraint is linked to the
// index both by name and by object ID, and shares the index's name.
void TKDXBaseConstraintManager::AddConstraintFromIndex(const TKDXIndexDef& def) {
  if (!def.FUnique && !def.FPrimary) return;
  std::unique_ptr<TKDXConstraintDefUnique> c;
  if (def.FPrimary)
    c = std::make_unique<TKDXConstraintDefPrimary>();
  else
    c = std::make_unique<TKDXConstraintDefUnique>();
  c->FName = def.FName;
  c->FObjectID = FTableData.GetNewObjectId();
  c->FTableName = FTableData.FTableName;
  c->FIndexName = def.FName;
  c->FIndexObjectID = def.FObjectID;
  for (const auto& col : def.FIndexColumns) {
    const std::int32_t no = FTableData.FFieldManager->FFieldDefs.GetDefNumberByName(col.FFieldName);
    if (no < 0) KDXRaise(kdxErrFieldNotFound2InAssignB, {col.FFieldName});
    c->Columns.push_back({col.FFieldName, no});
  }
  FConstraintDefs.Add(std::move(c));
}

// Removes at most one constraint, the first one linked. It looks the index definition up, so it
// must run before DropIndex deletes it; with no definition, only the object-ID link can match.
void TKDXBaseConstraintManager::DeleteConstraintForIndexID(std::int32_t indexID) {
  const auto* index = static_cast<const TKDXIndexDef*>(FTableData.FIndexManager->FIndexDefs.GetDefByObjectId(indexID));
  for (std::int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
    const TKDXConstraintDef& c = *FConstraintDefs.GetDef(i);
    if (c.FConstraintType != ctPK && c.FConstraintType != ctUnique) continue;
    const auto& u = static_cast<const TKDXConstraintDefUnique&>(c);
    // A constraint declared with the table names its index by name, or
    // by nothing when its columns pick the index.
    bool linked = u.FIndexObjectID == indexID;
    // The index definition exists here, so OpenIndex cannot fail for an unknown ID.
    if (!linked && index) {
      linked = u.FIndexName.empty() ? IndexOfConstraint(FTableData, u) == &FTableData.FIndexManager->OpenIndex(indexID)
                                    : SameName(u.FIndexName, index->FName);
    }
    if (linked) {
      FConstraintDefs.Delete(i);
      return;
    }
  }
}

// Constraints are checked in order. With raise false the first violation returns false; with raise
// true it throws. A missing field or index, or an unknown constraint type, throws either way.
bool TKDXBaseConstraintManager::CheckConstraints(std::int32_t sessionID, const std::uint8_t* newRecord,
                                                 bool checkUniqueness, bool raise, const TKDXPageItemID&,
                                                 bool inserting, const std::uint8_t* oldRecord) {
  const TKDXFieldDefs& fields = FTableData.FFieldManager->FFieldDefs;
  // Reports one violation: with raise true it throws, otherwise it returns false for the caller to
  // pass on.
  auto violation = [&](KDXNativeErrorCode code, std::initializer_list<KDXFormatArg> args) {
    if (raise) KDXRaise(code, args);
    return false;
  };
  for (std::int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
    const TKDXConstraintDef& c = *FConstraintDefs.GetDef(i);
    switch (c.FConstraintType) {
      case ctPK:
      case ctUnique: {
        if (!checkUniqueness) break;
        const auto& u = static_cast<const TKDXConstraintDefUnique&>(c);
        if (c.FConstraintType == ctPK) {
          // Only a key with every column null is refused here. A partly null key goes on to the
          // index check.
          bool allNull = true;
          std::string names;
          for (const auto& col : u.Columns) {
            if (col.ObjectID < 0 || col.ObjectID >= fields.GetCount())
              KDXRaise(kdxErrFieldNotFoundInCheckConstraintsC, {col.ObjectID});
            allNull = allNull && CheckNullFlag(static_cast<std::uint32_t>(col.ObjectID), newRecord);
            names += (names.empty() ? "" : ",") + col.Name;
          }
          if (allNull) return violation(kdxErrConstraintViolated3InCheckConstraintsB, {c.FName, names});
        }
        TKDXBTreeRecordIndex* index = IndexOfConstraint(FTableData, u);
        if (!index) KDXRaise(kdxErrIndexNotFoundInCheckConstraints, {u.FIndexName.empty() ? c.FName : u.FIndexName});
        // An empty table has no entry to clash with, so the index is not asked.
        if (FTableData.GetRecordCount() == 0) break;
        // Inserts ask whether the new key fits. Updates also pass the old record to the index.
        const bool ok = inserting ? index->CanInsertRecord(sessionID, newRecord)
                                  : index->CanUpdateRecord(sessionID, oldRecord, newRecord);
        if (!ok)
          return violation(
              c.FConstraintType == ctPK ? kdxErrPrimaryKeyConstraintViolated : kdxErrConstraintUniqueViolated,
              {c.FName});
        break;
      }
      case ctNotNull: {
        const auto& n = static_cast<const TKDXConstraintDefNotNull&>(c);
        if (n.FColumnObjectID < 0 || n.FColumnObjectID >= fields.GetCount())
          KDXRaise(kdxErrFieldNotFoundInCheckConstraintsA, {n.FColumnObjectID});
        if (CheckNullFlag(static_cast<std::uint32_t>(n.FColumnObjectID), newRecord))
          return violation(kdxErrConstraintViolated3InCheckConstraintsA, {c.FName, n.FColumnName});
        break;
      }
      // A null value passes the check. The bounds are inclusive, because only a strictly greater
      // minimum or a strictly lower maximum fails. For example, with minimum 0, the value -5
      // compares as greater and is refused with the text of 0.
      case ctCheck: {
        const auto& k = static_cast<const TKDXConstraintDefCheck&>(c);
        if (k.FColumnObjectID < 0 || k.FColumnObjectID >= fields.GetCount())
          KDXRaise(kdxErrFieldNotFoundInCheckConstraintsB, {k.FColumnObjectID});
        if (CheckNullFlag(static_cast<std::uint32_t>(k.FColumnObjectID), newRecord)) break;
        const TKDXFieldDef& f = *fields.GetFieldDef(k.FColumnObjectID);
        const std::uint8_t* value = newRecord + f.FMemoryOffset;
        if (!k.FMinValue.GetIsNull() &&
            CompareValueBuffers(k.FMinValue.GetData(), value, k.FMinValue.GetDataType(), f.FBaseFieldType, false, false,
                                -1, false, 1024, k.FMinValue.GetDataSize(), f.FMemoryDataSize) == cmprGreater)
          return violation(kdxErrConstraintViolated2, {c.FName, k.FColumnName, LimitText(k.FMinValue)});
        if (!k.FMaxValue.GetIsNull() &&
            CompareValueBuffers(k.FMaxValue.GetData(), value, k.FMaxValue.GetDataType(), f.FBaseFieldType, false, false,
                                -1, false, 1024, k.FMaxValue.GetDataSize(), f.FMemoryDataSize) == cmprLower)
          return violation(kdxErrConstraintViolated, {c.FName, k.FColumnName, LimitText(k.FMaxValue)});
        break;
      }
      // Raises whatever the raise flag says.
      default: KDXRaise(kdxErrNotImplementedYetInCheckConstraints);
    }
  }
  return true;
}

// ---- TKDXTableData ----

TKDXTableData::TKDXTableData(TKDXDatabaseData& database, std::string tableName, TKDXPageManager* pageManager)
    : FDatabaseData(database), FTableName(std::move(tableName)), FPageManager(pageManager) {}

TKDXTableData::~TKDXTableData() = default;

// Expose the database-wide lock that every table operation in this file takes.
void TKDXTableData::Lock() const { FDatabaseData.FCSect.lock(); }
void TKDXTableData::Unlock() const { FDatabaseData.FCSect.unlock(); }
std::int32_t TKDXTableData::GetNewObjectId() { return FDatabaseData.GetNewObjectId(); }

// Returns an empty list before the field manager exists.
std::vector<std::int32_t> TKDXTableData::BLOBFieldNumbers() const {
  std::vector<std::int32_t> numbers;
  if (!FFieldManager) return numbers;
  const TKDXFieldDefs& defs = FFieldManager->FFieldDefs;
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (IsBLOBFieldType(defs.GetFieldDef(i)->FBaseFieldType)) numbers.push_back(i);
  return numbers;
}

// Inside a transaction nothing is applied. Commit and Rollback remove the session from the
// transaction set first, so the calls they make here do take effect.
void TKDXTableData::ApplyChanges(std::int32_t sessionID) {
  if (InTransaction(sessionID)) return;
  if (FPageManager) FPageManager->ApplyChanges(sessionID);
  TKDXPageManager* temporary = TemporaryPageManager();
  if (temporary && temporary != FPageManager) temporary->ApplyChanges(sessionID);
}
// Cancels unconditionally: every pending page change of the session goes, including earlier
// changes of an open transaction.
void TKDXTableData::CancelChanges(std::int32_t sessionID) {
  if (FPageManager) FPageManager->CancelChanges(sessionID);
  TKDXPageManager* temporary = TemporaryPageManager();
  if (temporary && temporary != FPageManager) temporary->CancelChanges(sessionID);
}

bool TKDXTableData::InTransaction(std::int32_t sessionID) const { return FDatabaseData.InTransaction(sessionID); }

// FTransactions holds only sessions that changed this table in a transaction, so any other key
// means another session's pending change.
bool TKDXTableData::ChangedByOtherSessionTransaction(std::int32_t sessionID) const {
  std::lock_guard lock(FDatabaseData.FCSect);
  return std::any_of(FTransactions.begin(), FTransactions.end(),
                     [sessionID](const auto& t) { return t.first != sessionID; });
}

// The first change in a transaction records the undo mark and a copy of the counters. Later calls
// return the same entry. Outside a transaction, or before a record manager exists, it returns
// null.
TKDXTableData::TransactionStart* TKDXTableData::TouchTransaction(std::int32_t sessionID) {
  if (!InTransaction(sessionID) || !FRecordManager) return nullptr;
  auto [it, fresh] = FTransactions.try_emplace(sessionID);
  if (fresh) {
    it->second.Mark = FRecordManager->UndoMark();
    it->second.Counters = FFieldManager->FLastAutoIncValues;
  }
  return &it->second;
}

void TKDXTableData::RefuseInTransaction(std::int32_t sessionID) const {
  // Structure changes are not in the undo log: a rollback could not take them back.
  if (InTransaction(sessionID)) KDXRaise(kdxErrChangeInTransaction, {FTableName});
}

// The ApplyChanges call acts because Database Commit has already removed the session. A table this
// session never touched stops right after applying.
void TKDXTableData::CommitTransaction(std::int32_t sessionID) {
  std::lock_guard lock(FDatabaseData.FCSect);
  ApplyChanges(sessionID);
  if (FTransactions.erase(sessionID) == 0 || !FRecordManager) return;
  FRecordManager->ForgetUndo();
  AfterCommit();
}

void TKDXTableData::RollbackTransaction(std::int32_t sessionID) {
  std::lock_guard lock(FDatabaseData.FCSect);
  auto it = FTransactions.find(sessionID);
  if (it == FTransactions.end()) return;
  // The start is moved out before erase would destroy it.
  const TransactionStart start = std::move(it->second);
  FTransactions.erase(it);
  if (!FRecordManager) return;
  FRecordManager->UndoTo(start.Mark, true);
  // Counters, position caches and indexes are all restored after the records are undone, so every
  // one of them matches the undone records.
  FFieldManager->FLastAutoIncValues = start.Counters;
  FPositionCaches.clear();
  // Indexes made during the transaction lost their trees with the page
  // changes; the others are back as they were when it began.
  FIndexManager->RebuildAfterCancel(sessionID, start.CreatedIndexes, true);
  // The final ApplyChanges stores the rebuilt trees, since the session is no longer in a
  // transaction.
  AfterRollback();
  ApplyChanges(sessionID);
}

// ChangeGuard calls this when a change fails. Outside a transaction, or for a table the
// transaction never touched, cancelling every pending page change of the session is exact.
void TKDXTableData::UndoFailedChange(std::int32_t sessionID, std::size_t mark,
                                     const std::vector<std::int64_t>& counters, bool touched) {
  FRecordManager->UndoTo(mark, false);
  FFieldManager->FLastAutoIncValues = counters;
  auto it = FTransactions.find(sessionID);
  if (!InTransaction(sessionID) || it == FTransactions.end()) {
    CancelChanges(sessionID);
    return;
  }
  // A failure before any record or index page changed needs only the record undo and counter reset
  // above.
  if (!touched) return;
  // The session's page changes carry the transaction's earlier changes too
  // and cannot be cancelled in part: all go, and the indexes are built again
  // from the records, which still hold those changes.
  CancelChanges(sessionID);
  FPositionCaches.clear();
  FIndexManager->RebuildAfterCancel(sessionID, it->second.CreatedIndexes, false);
}

void TKDXTableData::CreateTable(std::int32_t sessionID, const TKDXFieldDefs& fields,
                                const TKDXConstraintDefs& constraints, const TKDXIndexDefs& indexes) {
  std::lock_guard lock(FDatabaseData.FCSect);
  BuildManagers(sessionID, fields, constraints, indexes);
  ApplyChanges(sessionID);
}

// Order matters: fields get offsets and object IDs, then the buffer size is set before the record
// manager, and the index manager exists before indexes are created. An empty field list raises
// before anything is built.
void TKDXTableData::BuildManagers(std::int32_t sessionID, const TKDXFieldDefs& fields,
                                  const TKDXConstraintDefs& constraints, const TKDXIndexDefs& indexes) {
  if (fields.GetCount() == 0) KDXRaise(NoFieldsError());
  FFieldManager = std::make_unique<TKDXBaseFieldManager>(*this);
  FFieldManager->Assign(fields);
  for (std::int32_t i = 0; i < FFieldManager->FFieldDefs.GetCount(); ++i)
    FFieldManager->FFieldDefs.GetFieldDef(i)->FObjectID = GetNewObjectId();
  FRecordBufferSize = FFieldManager->FFieldDefs.GetMemoryRecordBufferSize();
  FRecordManager = CreateRecordManager();
  FIndexManager = std::make_unique<TKDXBaseIndexManager>(*this, *FPageManager, TemporaryPageManager());
  try {
    for (std::int32_t i = 0; i < indexes.GetCount(); ++i)
      FIndexManager->CreateIndex(sessionID, *indexes.GetIndexDef(i));
    // Constraints come after the indexes, and Assign runs inside the try, so a bad constraint also
    // cancels the new index pages.
    FConstraintManager = std::make_unique<TKDXBaseConstraintManager>(*this);
    FConstraintManager->Assign(constraints);
  } catch (...) {
    // Drops the open indexes whose pages are being cancelled. Their definitions remain in
    // FIndexDefs.
    FIndexManager->FOpenIndexList.clear();
    CancelChanges(sessionID);
    throw;
  }
}

namespace {
// True when any cursor other than the given one is open. With a null cursor, any open cursor
// counts.
bool OtherCursorOpen(const std::vector<TKDXCursor*>& cursors, const TKDXCursor* cursor) {
  return std::any_of(cursors.begin(), cursors.end(), [&](const TKDXCursor* c) { return c != cursor; });
}
}  // namespace

// Design mode skips the open-cursor check. The records and indexes go, but the table object stays
// for TKDXDatabaseData to remove.
void TKDXTableData::DeleteTable(TKDXCursor* cursor, bool designMode) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (!designMode && OtherCursorOpen(FCursorList, cursor)) KDXRaise(kdxErrCannotDeleteTable, {FTableName});
  if (!FRecordManager) return;
  const std::int32_t sessionID = cursor ? SessionIDOf(cursor->FSession) : 0;
  EmptyTable(sessionID);
  FIndexManager->DropAllIndexes(sessionID);
  ApplyChanges(sessionID);
}

// A name already held by this same table is allowed. Constraint table names follow the new name,
// while index definitions are left as they are.
void TKDXTableData::RenameTable(const std::string& newName, TKDXCursor* cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (OtherCursorOpen(FCursorList, cursor)) KDXRaise(kdxErrCannotRenameTable2, {FTableName});
  const TKDXTableData* other = FDatabaseData.FindTableData(newName);
  if (other && other != this) KDXRaise(kdxErrTableNameTaken, {FTableName, newName});
  FTableName = newName;
  if (cursor) cursor->FTableName = newName;
  if (!FConstraintManager) return;
  for (std::int32_t i = 0; i < FConstraintManager->FConstraintDefs.GetCount(); ++i) {
    TKDXConstraintDef& c = *FConstraintManager->FConstraintDefs.GetDef(i);
    if (c.FConstraintType == ctNotNull || c.FConstraintType == ctCheck)
      static_cast<TKDXConstraintDefNotNull&>(c).FTableName = newName;
    else
      static_cast<TKDXConstraintDefUnique&>(c).FTableName = newName;
  }
}

// taken equal to no lets a field be renamed to its own name, for example to change case. The old
// name is copied because FName is overwritten before indexes and constraints are searched for it.
void TKDXTableData::RenameField(const std::string& oldName, const std::string& newName) {
  std::lock_guard lock(FDatabaseData.FCSect);
  TKDXFieldDefs& fields = FFieldManager->FFieldDefs;
  const std::int32_t no = fields.GetDefNumberByName(oldName);
  if (no < 0) KDXRaise(kdxErrFieldNotFound2InRenameFieldA, {oldName});
  const std::int32_t taken = fields.GetDefNumberByName(newName);
  if (taken >= 0 && taken != no) KDXRaise(kdxErrCannotRenameFieldInRenameFieldA, {oldName, newName});
  const std::string was = fields.GetFieldDef(no)->FName;
  fields.GetFieldDef(no)->FName = newName;
  FIndexManager->RenameField(was, newName);
  for (std::int32_t i = 0; i < FConstraintManager->FConstraintDefs.GetCount(); ++i) {
    TKDXConstraintDef& c = *FConstraintManager->FConstraintDefs.GetDef(i);
    if (c.FConstraintType == ctNotNull || c.FConstraintType == ctCheck) {
      auto& n = static_cast<TKDXConstraintDefNotNull&>(c);
      if (SameName(n.FColumnName, was)) n.FColumnName = newName;
    } else {
      for (auto& col : static_cast<TKDXConstraintDefUnique&>(c).Columns)
        if (SameName(col.Name, was)) col.Name = newName;
    }
  }
}

// Refused inside a transaction and for a name already in use. Only an index that is not temporary,
// on a cursor that is not temporary, gets a constraint.
std::int32_t TKDXTableData::AddIndex(const TKDXIndexDef& def, TKDXCursor* cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const std::int32_t sessionID = cursor ? SessionIDOf(cursor->FSession) : 0;
  RefuseInTransaction(sessionID);
  if (FIndexManager->IsIndexExists(def.FName)) KDXRaise(kdxErrIndexExists, {def.FName});
  const bool permanent = !def.FTemporary && !(cursor && cursor->FTemporary);
  std::int32_t id = -1;
  try {
    id = FIndexManager->CreateIndex(sessionID, def);
    TKDXBTreeRecordIndex& index = FIndexManager->OpenIndex(id);
    // The new index returns records in key order, so duplicates are neighbours. With keys 1, 2, 2,
    // the third record equals the second on every key part and raises.
    if (def.FUnique || def.FPrimary) {
      // The records already there must obey the index before it may judge new ones.
      const std::int32_t parts = index.FKeyRef.GetPartCount();
      std::vector<std::uint8_t> prior(FRecordBufferSize, 0), record(FRecordBufferSize, 0);
      TKDXNavigationInfo info;
      info.IndexID = id;
      info.RecordBuffer = record.data();
      info.FirstPosition = true;
      bool first = true;
      for (;;) {
        info.GetRecordMode = grmNext;
        if (GetRecordBuffer(sessionID, info) != grrOK) break;
        if (!first && index.CompareRecordBuffersByIndex(prior.data(), record.data(), parts) == 0)
          KDXRaise(def.FPrimary ? kdxErrPrimaryKeyConstraintViolated : kdxErrConstraintUniqueViolated, {def.FName});
        first = false;
        // The info's buffer must keep the current record: the next step finds its place by that key.
        prior = record;
      }
    }
    if (permanent)
      FConstraintManager->AddConstraintFromIndex(
          *static_cast<TKDXIndexDef*>(FIndexManager->FIndexDefs.GetDefByObjectId(id)));
  } catch (...) {
    // Removes the half-made index from both lists, so a failed add leaves no definition behind.
    if (id >= 0) {
      auto& open = FIndexManager->FOpenIndexList;
      open.erase(std::remove_if(open.begin(), open.end(), [&](const auto& i) { return i->FIndexDef.FObjectID == id; }),
                 open.end());
      FIndexManager->FIndexDefs.Delete(FIndexManager->FIndexDefs.GetDefNumberByObjectId(id));
    }
    // The new tree's pages go with the session's other pending page changes.
    CancelChanges(sessionID);
    throw;
  }
  // Reached only when the index and its constraint were both added.
  ApplyChanges(sessionID);
  return id;
}

// Fails while any other cursor uses the index. The constraint is deleted first, because it finds
// its index through the definition that DropIndex removes.
void TKDXTableData::DeleteIndex(std::int32_t indexID, TKDXCursor* cursor) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const auto* def = static_cast<const TKDXIndexDef*>(FIndexManager->FIndexDefs.GetDefByObjectId(indexID));
  if (!def) KDXRaise(kdxErrIndexNotFound2);
  for (const TKDXCursor* c : FCursorList)
    if (c != cursor && c->FIndexID == indexID) KDXRaise(kdxErrIndexInUse, {def->FName});
  const std::int32_t sessionID = cursor ? SessionIDOf(cursor->FSession) : 0;
  RefuseInTransaction(sessionID);
  if (!def->FTemporary) FConstraintManager->DeleteConstraintForIndexID(indexID);
  FIndexManager->DropIndex(sessionID, indexID);
  FPositionCaches.clear();
  ApplyChanges(sessionID);
}

std::int32_t TKDXTableData::FindOrCreateIndex(TKDXCursor& cursor, const TKDXStringList& fieldNames,
                                              const TKDXStringList& ascDescList, const TKDXStringList& caseList,
                                              bool& created) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const std::int32_t sessionID = SessionIDOf(cursor.FSession);
  const std::int32_t id = FIndexManager->FindOrCreateIndex(sessionID, fieldNames, ascDescList, caseList, created);
  // A created index is listed with the transaction, so a rollback gives it a new tree after its
  // pages are cancelled.
  if (created)
    if (TransactionStart* start = TouchTransaction(sessionID)) start->CreatedIndexes.push_back(id);
  if (created) ApplyChanges(sessionID);
  return id;
}

// Runs for every table after RollbackTransaction, rebuilding temporary indexes that went stale.
void TKDXTableData::Rollback(std::int32_t sessionID) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (!FIndexManager) return;
  FPositionCaches.clear();
  bool changed = false;
  FIndexManager->SynchronizeTemporaryIndexes(sessionID, changed);
  if (changed) ApplyChanges(sessionID);
}

// Refused inside a transaction. Numbering restarts from the initial values, and indexes are
// emptied before the records.
void TKDXTableData::EmptyTable(std::int32_t sessionID) {
  std::lock_guard lock(FDatabaseData.FCSect);
  RefuseInTransaction(sessionID);
  FFieldManager->InitLastAutoIncValues();
  FIndexManager->EmptyAllIndexes(sessionID);
  FRecordManager->Empty(sessionID);
  ApplyChanges(sessionID);
}

// Takes no lock of its own.
bool TKDXTableData::ReadRecordByID(std::int32_t sessionID, const TKDXPageItemID& id, std::uint8_t* buffer) {
  return FRecordManager->ReadRecord(sessionID, id, buffer);
}

void TKDXTableData::SynchronizeBeforeChange(std::int32_t sessionID) {
  // A temporary index that missed a change (one that failed half way, or
  // made by another process) is rebuilt before it takes the next one.
  bool changed = false;
  FIndexManager->SynchronizeTemporaryIndexes(sessionID, changed);
  if (changed) ApplyChanges(sessionID);
}

namespace {
// Puts the counters, records and index pages back when a change fails half
// way; the session's earlier changes of an open transaction stay.
class ChangeGuard {
 public:
  // The mark and counters are taken after TouchTransaction and SynchronizeBeforeChange, so an undo
  // never removes the synchronisation's work. Without Done, the destructor undoes both on normal
  // exit and on unwinding.
  ChangeGuard(TKDXTableData& table, std::int32_t sessionID)
      : FTable(table),
        FSessionID(sessionID),
        FMark(table.FRecordManager->UndoMark()),
        FCounters(table.FFieldManager->FLastAutoIncValues) {}
  ~ChangeGuard() {
    if (!FDone) FTable.UndoFailedChange(FSessionID, FMark, FCounters, FTouched);
  }
  ChangeGuard(const ChangeGuard&) = delete;
  ChangeGuard& operator=(const ChangeGuard&) = delete;
  // From here records or index pages change.
  void Touching() { FTouched = true; }
  // Callers call Done before AfterRecordChange, so a throw from that later call does not undo the
  // stored change.
  void Done() {
    FDone = true;
    // Outside a transaction a stored change is final at once.
    if (!FTable.InTransaction(FSessionID)) FTable.FRecordManager->ForgetUndo();
  }

 private:
  TKDXTableData& FTable;
  std::int32_t FSessionID;
  std::size_t FMark;
  std::vector<std::int64_t> FCounters;
  bool FTouched = false, FDone = false;
};
}  // namespace

// Autoincrements are filled before the constraint check, so generated key values are checked too.
// Touching comes after the check, so a refused record leaves pages untouched.
void TKDXTableData::InsertRecord(TKDXBaseSession* session, std::uint8_t* record, TKDXPageItemID& id,
                                 TConstraintCheck check) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const std::int32_t sessionID = SessionIDOf(session);
  BeforeChange(sessionID);
  TouchTransaction(sessionID);
  SynchronizeBeforeChange(sessionID);
  ChangeGuard guard(*this, sessionID);
  FFieldManager->ApplyAutoincsToRecordBuffer(session, record);
  if (check == TConstraintCheck::Check)
    FConstraintManager->CheckConstraints(sessionID, record, true, true, id, true, nullptr);
  BeforeRecordChange(nullptr, record);
  guard.Touching();
  StoreRecordBLOBs(sessionID, nullptr, record);
  // AddRecord fills id with the new record's identifier, which the index entries then use.
  if (!FRecordManager->AddRecord(sessionID, record, id)) KDXRaiseResult(kdxErrorAddingRecord);
  FIndexManager->InsertRecord(sessionID, record, id);
  ApplyChanges(sessionID);
  guard.Done();
  AfterRecordChange(nullptr, record, InTransaction(sessionID));
}

// The other overload takes a writable buffer, so a const record is copied first.
void TKDXTableData::UpdateRecord(TKDXBaseSession* session, const TKDXPageItemID& id, const std::uint8_t* newRecord) {
  std::vector<std::uint8_t> copy(newRecord, newRecord + FRecordBufferSize);
  UpdateRecord(session, id, copy.data());
}

void TKDXTableData::UpdateRecord(TKDXBaseSession* session, const TKDXPageItemID& id, std::uint8_t* newRecord) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const std::int32_t sessionID = SessionIDOf(session);
  BeforeChange(sessionID);
  TouchTransaction(sessionID);
  SynchronizeBeforeChange(sessionID);
  if (IsAppendOnly()) KDXRaiseResult(kdxCannotUpdateTemporary);
  std::vector<std::uint8_t> old(FRecordBufferSize, 0);
  // A record that can no longer be read was deleted by someone else, and the update is refused
  // before any guard exists.
  if (!FRecordManager->ReadRecord(sessionID, id, old.data())) KDXRaiseResult(kdxUpdateDeletedByOther);
  ChangeGuard guard(*this, sessionID);
  FConstraintManager->CheckConstraints(sessionID, newRecord, true, true, id, false, old.data());
  BeforeRecordChange(old.data(), newRecord);
  guard.Touching();
  StoreRecordBLOBs(sessionID, old.data(), newRecord);
  // Index entries are moved in two steps around the record write. Only the second step counts as a
  // table-state change.
  FIndexManager->UpdateRecord(sessionID, old.data(), newRecord, id, true);
  if (!FRecordManager->UpdateRecord(sessionID, newRecord, id)) KDXRaiseResult(kdxErrorUpdatingRecord);
  FIndexManager->UpdateRecord(sessionID, old.data(), newRecord, id, false);
  ApplyChanges(sessionID);
  guard.Done();
  AfterRecordChange(old.data(), newRecord, InTransaction(sessionID));
}

// A record already gone returns quietly. Nothing is checked before pages change, so the guard is
// marked touched at once.
void TKDXTableData::DeleteRecord(TKDXBaseSession* session, const TKDXPageItemID& id) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const std::int32_t sessionID = SessionIDOf(session);
  BeforeChange(sessionID);
  TouchTransaction(sessionID);
  SynchronizeBeforeChange(sessionID);
  if (IsAppendOnly()) KDXRaiseResult(kdxCannotDeleteTemporary);
  std::vector<std::uint8_t> old(FRecordBufferSize, 0);
  // A record another cursor already removed leaves the indexes untouched.
  if (!FRecordManager->ReadRecord(sessionID, id, old.data())) return;
  ChangeGuard guard(*this, sessionID);
  guard.Touching();
  DeleteRecordBLOBs(sessionID, old.data());
  FIndexManager->DeleteRecord(sessionID, old.data(), id);
  // DeleteRecord takes a writable identifier, so the caller's const one is copied.
  TKDXPageItemID deleted = id;
  if (!FRecordManager->DeleteRecord(sessionID, deleted)) KDXRaiseResult(kdxErrorDeletingRecord);
  ApplyChanges(sessionID);
  guard.Done();
  AfterRecordChange(old.data(), nullptr, InTransaction(sessionID));
}

// An empty table reports EOF without moving. grmCurrent always reads by record ID, even when an
// index is set.
TKDXGetRecordResult TKDXTableData::GetRecordBuffer(std::int32_t sessionID, TKDXNavigationInfo& info) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (FRecordManager->FRecordCount == 0) return info.GetRecordResult = grrEOF;
  if (info.IndexID >= 0 && info.GetRecordMode != grmCurrent)
    FIndexManager->OpenIndex(info.IndexID).GetRecordBuffer(sessionID, info, FRecordManager->FTableState, nullptr);
  else
    FRecordManager->GetRecordBuffer(sessionID, info);
  return info.GetRecordResult;
}

// ---- TKDXDatabaseData ----

std::int32_t TKDXDatabaseData::GetNewObjectId() {
  // Pre-increment, so the first ID handed out is FLastObjectID plus 1.
  std::lock_guard lock(FCSect);
  return ++FLastObjectID;
}

// Name matching uses SameName, the same rule the rest of this file uses for names.
TKDXTableData* TKDXDatabaseData::FindTableData(std::string_view tableName) const {
  std::lock_guard lock(FCSect);
  for (const auto& t : FTableDataList)
    if (SameName(t->FTableName, tableName)) return t.get();
  return nullptr;
}

// The check and the add happen under one hold of the lock, so two callers cannot both create the
// same table.
TKDXTableData& TKDXDatabaseData::FindOrCreateTableData(const std::string& tableName) {
  std::lock_guard lock(FCSect);
  if (TKDXTableData* t = FindTableData(tableName)) return *t;
  FTableDataList.push_back(CreateTableData(tableName));
  return *FTableDataList.back();
}

// A table with no data object is ignored. At design time its data is cleared even when other
// cursors keep the object alive.
void TKDXDatabaseData::DeleteTable(std::string_view tableName, TKDXCursor* cursor, bool designMode) {
  std::lock_guard lock(FCSect);
  TKDXTableData* table = FindTableData(tableName);
  if (!table) return;
  table->DeleteTable(cursor, designMode);
  // At design time a table others still show stays until they close it.
  if (designMode && OtherCursorOpen(table->FCursorList, cursor)) return;
  DeleteTableData(tableName);
}

// Starting a second transaction for the same session raises.
void TKDXDatabaseData::StartTransaction(std::int32_t sessionID) {
  std::lock_guard lock(FCSect);
  if (!FTransactionSessions.insert(sessionID).second) KDXRaise(kdxErrTransactionOpen, {sessionID});
}

bool TKDXDatabaseData::InTransaction(std::int32_t sessionID) const {
  std::lock_guard lock(FCSect);
  return FTransactionSessions.count(sessionID) != 0;
}

// Tables without an index manager are skipped.
void TKDXDatabaseData::FlushDeferredIndexes(std::int32_t sessionID) {
  std::lock_guard lock(FCSect);
  for (auto& t : FTableDataList)
    if (t->FIndexManager) t->FIndexManager->FlushDeferred(sessionID);
}

// Deferred entries are flushed while the session is still in the transaction. The session is then
// removed, so CommitTransaction's ApplyChanges stores everything.
void TKDXDatabaseData::Commit(std::int32_t sessionID, bool) {
  std::lock_guard lock(FCSect);
  FlushDeferredIndexes(sessionID);
  FTransactionSessions.erase(sessionID);
  for (auto& t : FTableDataList) t->CommitTransaction(sessionID);
}

// Order matters: deferred entries are dropped, pending pages cancelled, records and new indexes
// restored, and stale temporary indexes rebuilt last.
void TKDXDatabaseData::Rollback(std::int32_t sessionID) {
  std::lock_guard lock(FCSect);
  FTransactionSessions.erase(sessionID);
  for (auto& t : FTableDataList)
    if (t->FIndexManager && t->FIndexManager->Deferring(sessionID)) t->FIndexManager->DropDeferred();
  for (auto& t : FTableDataList) t->CancelChanges(sessionID);
  for (auto& t : FTableDataList) t->RollbackTransaction(sessionID);
  for (auto& t : FTableDataList) t->Rollback(sessionID);
}

// Removes every table data object whose name matches and destroys it.
void TKDXDatabaseData::DeleteTableData(std::string_view tableName) {
  std::lock_guard lock(FCSect);
  FTableDataList.erase(std::remove_if(FTableDataList.begin(), FTableDataList.end(),
                                      [&](const auto& t) { return SameName(t->FTableName, tableName); }),
                       FTableDataList.end());
}

}  // namespace kdx
