/*
 * Keeps a memory table's records as fixed-size slots in one growable byte array, with one
 * delete-flag bit per slot. Each change is logged so a transaction can be taken back. BLOB values
 * live in memory-manager blocks named by 32-bit handles kept in the record. The record manager's
 * FTableState advances on every change, and record bitmaps compare against it. Each BLOB block has
 * a Stored flag. BeforeRecordChange rejects a stored block taken up by another record.
 * AfterRecordChange marks the new value stored and frees or defers the dropped one, and
 * AfterCommit and AfterRollback settle the deferred frees.
 */
#include "db/tables/KDXMemEngine.h"

#include <cmath>
#include <cstring>

#include "db/btree/KDXBTree.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"

namespace kdx {

TKDXMemoryRecordManager::TKDXMemoryRecordManager(std::uint32_t recordBufferSize, std::int32_t allocRecordsBy)
    : FAllocRecordsBy(allocRecordsBy > 0 ? allocRecordsBy : 1000) {
  if (recordBufferSize == 0) KDXRaise(kdxErrInvalidRecordSizeInTKDXMemoryRecordManager);
  FRecordBufferSize = recordBufferSize;
  // FBitsTable[b] is the number of zero bits in b, that is, the live slots among the eight a
  // delete-flag byte covers. For example, 0x05 has two set bits, so it gives 6.
  for (int b = 0; b < 256; ++b)
    FBitsTable[b] = static_cast<std::uint8_t>(8 - __builtin_popcount(static_cast<unsigned>(b)));
}

bool TKDXMemoryRecordManager::IsDeleted(std::int32_t slot) const {
  // The slot's flag is bit slot % 8 of byte slot / 8, so slot 11 is bit 3 of byte 1. There is no
  // bounds check, so the slot must be below FAllocatedRecordCount.
  return (FDeleteFlagBuffer[static_cast<std::size_t>(slot) / 8] >> (slot % 8) & 1) != 0;
}

void TKDXMemoryRecordManager::SetDeleted(std::int32_t slot, bool deleted) {
  auto& byte = FDeleteFlagBuffer[static_cast<std::size_t>(slot) / 8];
  const auto bit = static_cast<std::uint8_t>(1u << (slot % 8));
  byte = static_cast<std::uint8_t>(deleted ? byte | bit : byte & ~bit);
}

bool TKDXMemoryRecordManager::IsLive(std::int32_t slot) const {
  return FRecordCount > 0 && slot >= FFirstRecordID && slot <= FLastRecordID && !IsDeleted(slot);
}

void TKDXMemoryRecordManager::Empty(std::int32_t) {
  // Clearing the undo log means a later UndoTo with any earlier mark returns at once, because the
  // mark is no longer below the log size.
  FUndoLog.clear();
  FRecordBuffer.clear();
  FDeleteFlagBuffer.clear();
  FAllocatedRecordCount = 0;
  FFirstRecordID = FLastRecordID = 0;
  FRecordCount = 0;
  FNoRecordsDeleted = true;
  ++FTableState;
}

bool TKDXMemoryRecordManager::AddRecord(std::int32_t, const std::uint8_t* recordBuffer, TKDXPageItemID& recordID) {
  // New ids always follow the last live slot, so deleted slots in the middle are never reused.
  // Once the table is empty, numbering restarts at 0.
  const std::int32_t id = FRecordCount == 0 ? 0 : FLastRecordID + 1;
  if (id < 0) return false;
  // The arrays grow by FAllocRecordsBy slots at a time. With 1000, slots 0 to 999 fit, and the
  // flag buffer becomes (1000 + 7) / 8 = 125 bytes whose new bytes start at 0, meaning live.
  if (id >= FAllocatedRecordCount) {
    FAllocatedRecordCount += FAllocRecordsBy;
    FRecordBuffer.resize(static_cast<std::size_t>(FAllocatedRecordCount) * FRecordBufferSize);
    FDeleteFlagBuffer.resize((static_cast<std::size_t>(FAllocatedRecordCount) + 7) / 8, 0);
  }
  // The log entry is written before any counter changes, so it captures the state the undo must
  // restore.
  Log(UndoEntry::Added, id);
  std::memcpy(FRecordBuffer.data() + static_cast<std::size_t>(id) * FRecordBufferSize, recordBuffer, FRecordBufferSize);
  SetDeleted(id, false);
  if (FRecordCount == 0) FFirstRecordID = id;
  FLastRecordID = id;
  ++FRecordCount;
  ++FTableState;
  recordID = {id, 0};
  return true;
}

bool TKDXMemoryRecordManager::UpdateRecord(std::int32_t, const std::uint8_t* recordBuffer,
                                           const TKDXPageItemID& recordID) {
  // Only a live slot between the first and last ids is updated. Its old bytes are logged first so
  // UndoTo can copy them back.
  if (!IsLive(recordID.PageNo)) return false;
  Log(UndoEntry::Updated, recordID.PageNo);
  std::memcpy(FRecordBuffer.data() + static_cast<std::size_t>(recordID.PageNo) * FRecordBufferSize, recordBuffer,
              FRecordBufferSize);
  ++FTableState;
  return true;
}

bool TKDXMemoryRecordManager::DeleteRecord(std::int32_t, TKDXPageItemID& recordID) {
  const std::int32_t slot = recordID.PageNo;
  if (!IsLive(slot)) return false;
  Log(UndoEntry::Deleted, slot);
  SetDeleted(slot, true);
  --FRecordCount;
  // The loops below move the first and last bounds onto live slots. They end because at least one
  // live record remains. When the last slot goes, recordID is rewritten to the new last live slot
  // so the caller learns it.
  if (FRecordCount == 0) {
    FFirstRecordID = FLastRecordID = 0;
  } else {
    if (slot == FFirstRecordID)
      while (IsDeleted(FFirstRecordID)) ++FFirstRecordID;
    if (slot == FLastRecordID) {
      while (IsDeleted(FLastRecordID)) --FLastRecordID;
      recordID = {FLastRecordID, 0};
    }
  }
  // After any delete, position lookups stop using slot arithmetic and count live bits instead.
  // Only Empty or an undo sets this flag back to true.
  FNoRecordsDeleted = false;
  ++FTableState;
  return true;
}

void TKDXMemoryRecordManager::GetRecordBuffer(std::int32_t, TKDXNavigationInfo& info) {
  if (FRecordCount == 0) {
    info.GetRecordResult = grrEOF;
    return;
  }
  // Each branch picks a slot and presets the result to report if none is found. At the first
  // position only grmNext finds a record, and grmPrior reports BOF. At the last position only
  // grmPrior finds one, and grmNext reports EOF. grmCurrent needs the id to be live.
  std::int32_t slot = -1;
  if (info.FirstPosition) {
    if (info.GetRecordMode == grmNext) slot = FFirstRecordID;
    info.GetRecordResult = info.GetRecordMode == grmPrior ? grrBOF : grrError;
  } else if (info.LastPosition) {
    if (info.GetRecordMode == grmPrior) slot = FLastRecordID;
    info.GetRecordResult = info.GetRecordMode == grmNext ? grrEOF : grrError;
  } else if (info.GetRecordMode == grmCurrent) {
    if (IsLive(info.RecordID.PageNo)) slot = info.RecordID.PageNo;
    info.GetRecordResult = grrError;
  } else if (info.GetRecordMode == grmNext) {
    slot = info.RecordID.PageNo + 1;
    while (slot <= FLastRecordID && IsDeleted(slot)) ++slot;
    if (slot > FLastRecordID) slot = -1;
    info.GetRecordResult = grrEOF;
  } else {
    // Clamping to FLastRecordID lets a prior move from beyond the end, such as from a slot just
    // deleted, land on the last live record.
    slot = std::min(info.RecordID.PageNo - 1, FLastRecordID);
    while (slot >= FFirstRecordID && IsDeleted(slot)) --slot;
    if (slot < FFirstRecordID) slot = -1;
    info.GetRecordResult = grrBOF;
  }
  // On EOF or BOF the cursor is parked at that end. On grrError the position flags are left as
  // they were.
  if (slot < 0) {
    if (info.GetRecordResult == grrEOF) {
      info.LastPosition = true;
      info.FirstPosition = false;
    } else if (info.GetRecordResult == grrBOF) {
      info.FirstPosition = true;
      info.LastPosition = false;
    }
    return;
  }
  std::memcpy(info.RecordBuffer, FRecordBuffer.data() + static_cast<std::size_t>(slot) * FRecordBufferSize,
              FRecordBufferSize);
  info.RecordID = {slot, 0};
  info.FirstPosition = info.LastPosition = false;
  info.GetRecordResult = grrOK;
}

int TKDXMemoryRecordManager::CompareRecordID(const TKDXPageItemID& id1, const TKDXPageItemID& id2) {
  return id1.PageNo < id2.PageNo ? -1 : (id1.PageNo > id2.PageNo ? 1 : 0);
}

std::int64_t TKDXMemoryRecordManager::GetApproximateRecNo(std::int32_t, const TKDXPageItemID& recordID) {
  const std::int32_t id = recordID.PageNo;
  if (FRecordCount == 0 || id < FFirstRecordID || id > FLastRecordID) return -1;
  // A single live record, or equal bounds, would make the division below zero by zero, so 1 is
  // returned directly.
  if (FRecordCount == 1 || FLastRecordID == FFirstRecordID) return 1;
  // Where the slot lies between the first and last live slots, scaled to the count.
  const double share = static_cast<double>(id - FFirstRecordID) / static_cast<double>(FLastRecordID - FFirstRecordID);
  // For example, with first 10, last 30, 5 records and id 20: share = 10 / 20 = 0.5, and 0.5 × 4 =
  // 2, giving record number 3.
  const auto n = static_cast<std::int64_t>(std::nearbyint(share * static_cast<double>(FRecordCount - 1))) + 1;
  return std::clamp<std::int64_t>(n, 1, FRecordCount);
}

std::int64_t TKDXMemoryRecordManager::GetTablePositionByRecordID(std::int32_t slot) const {
  // This also returns -1 when the table is empty.
  if (slot < 0 || slot >= FAllocatedRecordCount || IsDeleted(slot) || FRecordCount == 0) return -1;
  // With no deletions, slot n is record n + 1.
  if (FNoRecordsDeleted) return slot + 1;
  std::int64_t live = 0;
  const auto fullBytes = static_cast<std::size_t>(slot) / 8;
  // Whole flag bytes before the slot's byte are counted through FBitsTable. The slots of the
  // slot's own byte are then counted up to and including the slot. For slot 10 that is byte 0 plus
  // slots 8, 9 and 10.
  for (std::size_t b = 0; b < fullBytes; ++b) live += FBitsTable[FDeleteFlagBuffer[b]];
  for (std::int32_t s = static_cast<std::int32_t>(fullBytes * 8); s <= slot; ++s) live += IsDeleted(s) ? 0 : 1;
  return live;
}

std::int32_t TKDXMemoryRecordManager::FindRecord(std::int64_t recNo) const {
  if (recNo < 0 || recNo >= FRecordCount) return -1;
  // recNo is 0-based here, so without deletions it equals the slot.
  if (FNoRecordsDeleted) return static_cast<std::int32_t>(recNo);
  std::int64_t seen = 0;
  std::size_t b = 0;
  // Whole bytes are skipped while their live count keeps the total at or below recNo. The walk
  // then continues slot by slot. For example, with recNo 9, byte 0 holding 7 live slots and byte 1
  // holding 5, it stops with seen 7 at byte 1 and returns the third live slot from slot 8.
  for (; b < FDeleteFlagBuffer.size() && seen + FBitsTable[FDeleteFlagBuffer[b]] <= recNo; ++b)
    seen += FBitsTable[FDeleteFlagBuffer[b]];
  for (auto s = static_cast<std::int32_t>(b * 8); s < FAllocatedRecordCount; ++s)
    if (!IsDeleted(s) && seen++ == recNo) return s;
  return -1;
}

void TKDXMemoryRecordManager::Log(UndoEntry::Kind what, std::int32_t slot) {
  // This snapshots the counters and FTableState as they stand before the change. Only an update
  // also copies the slot's bytes, because undoing an add or delete just flips the flag.
  UndoEntry entry{what, slot, {}, FRecordCount, FTableState, FFirstRecordID, FLastRecordID, FNoRecordsDeleted};
  if (what == UndoEntry::Updated) {
    const auto* bytes = FRecordBuffer.data() + static_cast<std::size_t>(slot) * FRecordBufferSize;
    entry.OldBytes.assign(bytes, bytes + FRecordBufferSize);
  }
  FUndoLog.push_back(std::move(entry));
}

void TKDXMemoryRecordManager::UndoTo(std::size_t mark, bool observed) {
  // A mark at or past the log's end means nothing was logged since, so the state is left
  // untouched.
  if (mark >= FUndoLog.size()) return;
  // Entry mark holds the state from before the first change being undone.
  const std::int32_t stateAtMark = FUndoLog[mark].TableState;
  // Entries are undone newest first, so each older entry's saved counters overwrite later ones.
  // The counters end as they were before entry mark.
  while (FUndoLog.size() > mark) {
    const UndoEntry& e = FUndoLog.back();
    switch (e.What) {
      case UndoEntry::Added: SetDeleted(e.Slot, true); break;
      case UndoEntry::Updated:
        std::memcpy(FRecordBuffer.data() + static_cast<std::size_t>(e.Slot) * FRecordBufferSize, e.OldBytes.data(),
                    FRecordBufferSize);
        break;
      case UndoEntry::Deleted: SetDeleted(e.Slot, false); break;
    }
    FRecordCount = e.RecordCount;
    FFirstRecordID = e.First;
    FLastRecordID = e.Last;
    FNoRecordsDeleted = e.NoneDeleted;
    FUndoLog.pop_back();
  }
  // A state a bitmap was built at must never come back with other records.
  FTableState = observed ? FTableState + 1 : stateAtMark;
}

// ---- Table and database data ----

TKDXMemoryTableData::TKDXMemoryTableData(TKDXDatabaseData& database, std::string tableName)
    : TKDXTableData(database, std::move(tableName), nullptr),
      FMemoryPageManager(std::make_unique<TKDXMemoryPageManager>()) {
  // The base class's FPageManager points into FMemoryPageManager, which this object owns.
  FPageManager = FMemoryPageManager.get();
  // This flag is passed to every BLOB stream the table creates.
  FDisableTempFiles = true;
}

TKDXMemoryTableData::~TKDXMemoryTableData() {
  // Every block is released here, pending and stored alike.
  for (auto& b : FBLOBBlocks) {
    void* p = b.Data;
    MemoryManager().FreeAndNillMem(p);
  }
}

std::uint32_t TKDXMemoryTableData::HandleOf(const std::uint8_t* record, std::int32_t fieldNo) const {
  // A null field reads as handle 0 whatever bytes the field holds.
  if (CheckNullFlag(static_cast<std::uint32_t>(fieldNo), record)) return 0;
  return LoadU32(record + FFieldManager->FFieldDefs.GetFieldDef(fieldNo)->FMemoryOffset);
}

void TKDXMemoryTableData::SetHandle(std::uint8_t* record, std::int32_t fieldNo, std::uint32_t handle) const {
  std::uint8_t* p = record + FFieldManager->FFieldDefs.GetFieldDef(fieldNo)->FMemoryOffset;
  // The whole field area is zeroed before the handle is written. The null flag follows the handle,
  // so handle 0 makes the field null.
  std::memset(p, 0, kBlobMemoryDataSize);
  StoreU32(p, handle);
  SetNullFlag(handle == 0, static_cast<std::uint32_t>(fieldNo), record);
}

TKDXMemoryTableData::BLOBBlock& TKDXMemoryTableData::BlockOf(std::uint32_t handle, std::int32_t fieldNo) {
  // Handles are 1-based, with handle h naming entry h - 1. A freed entry has null Data and is
  // rejected.
  if (handle == 0 || handle > FBLOBBlocks.size() || !FBLOBBlocks[handle - 1].Data)
    KDXRaise(kdxErrInvalidBLOBHandle, {handle, fieldNo});
  return FBLOBBlocks[handle - 1];
}

std::uint32_t TKDXMemoryTableData::NewBlock(std::uint64_t size) {
  BLOBBlock block;
  block.Data = static_cast<std::uint8_t*>(MemoryManager().AllocMem(size));
  block.Size = size;
  // Freed handles are reused, last freed first, before the block list grows.
  if (!FFreeBLOBHandles.empty()) {
    const std::uint32_t handle = FFreeBLOBHandles.back();
    FFreeBLOBHandles.pop_back();
    FBLOBBlocks[handle - 1] = block;
    return handle;
  }
  FBLOBBlocks.push_back(block);
  return static_cast<std::uint32_t>(FBLOBBlocks.size());
}

void TKDXMemoryTableData::FreeBlock(std::uint32_t handle) {
  // The entry is reset to an empty block, so Data becomes null, Size 0 and Stored false. BlockOf
  // then rejects the handle until NewBlock reuses it.
  BLOBBlock& block = FBLOBBlocks[handle - 1];
  void* p = block.Data;
  MemoryManager().FreeAndNillMem(p);
  block = BLOBBlock{};
  FFreeBLOBHandles.push_back(handle);
}

void TKDXMemoryTableData::DropBufferValue(std::uint8_t* record, std::int32_t fieldNo) {
  const std::uint32_t handle = HandleOf(record, fieldNo);
  // Only a pending block is freed here. A stored one still belongs to a stored record, and
  // AfterRecordChange frees it once the change is stored.
  if (handle != 0 && !BlockOf(handle, fieldNo).Stored) FreeBlock(handle);
  SetHandle(record, fieldNo, 0);
}

std::unique_ptr<TKDXTableBLOBStream> TKDXMemoryTableData::InternalCreateBlobStream(const std::uint8_t* record,
                                                                                   bool toInsert,
                                                                                   TKDXBLOBOpenMode openMode,
                                                                                   std::int32_t fieldNo) {
  std::lock_guard lock(FDatabaseData.FCSect);
  // This raises for a non-BLOB field, or for a field without a block size, before any block is
  // touched.
  TKDXBLOBDescriptor descriptor = FieldBLOBDescriptor(BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo));
  const std::uint32_t handle = record ? HandleOf(record, fieldNo) : 0;
  // Inserting, write mode and a null value all give an empty stream. Otherwise the 12-byte block
  // header supplies NumBlocks and UncompressedSize, and the bytes after it are opened as the
  // stored blocks.
  if (toInsert || openMode == bomWrite || handle == 0)
    return std::make_unique<TKDXTableBLOBStream>(descriptor, FDisableTempFiles, FDatabaseData.FileEnv(), nullptr, 0);
  const BLOBBlock& block = BlockOf(handle, fieldNo);
  descriptor.NumBlocks = LoadI32(block.Data);
  descriptor.UncompressedSize = LoadI64(block.Data + 4);
  return std::make_unique<TKDXTableBLOBStream>(descriptor, FDisableTempFiles, FDatabaseData.FileEnv(), block.Data + kBLOBHeaderSize,
                                               static_cast<std::int64_t>(block.Size - kBLOBHeaderSize));
}

void TKDXMemoryTableData::WriteBLOBFieldToRecordBuffer(std::uint8_t* record, std::int32_t fieldNo,
                                                       TKDXTableBLOBStream& stream) {
  std::lock_guard lock(FDatabaseData.FCSect);
  BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo);
  // An unmodified stream leaves the value alone. A modified one first drops the record's pending
  // value, and an empty result leaves the field null.
  if (!stream.Modified()) return;
  DropBufferValue(record, fieldNo);
  if (stream.GetSize() == 0) return;
  const std::int64_t compressed = stream.StoredSize();
  // The block size is the header plus the compressed bytes. For example, 500 compressed bytes give
  // a 512-byte block.
  const std::uint32_t handle = NewBlock(kBLOBHeaderSize + static_cast<std::uint64_t>(compressed));
  BLOBBlock& block = FBLOBBlocks[handle - 1];
  try {
    stream.ReadStored(block.Data + kBLOBHeaderSize);
  } catch (const EKDXException&) {
    // The new block is freed so its handle is not lost. The field stays null because
    // DropBufferValue already ran.
    FreeBlock(handle);
    KDXRaise(kdxErrCannotReadStreamInWriteBLOBFieldToRecordBuffer, {0, compressed, stream.BlockSize(), 0});
  }
  // The header is written only after the data copy succeeds.
  StoreI32(block.Data, static_cast<std::int32_t>(stream.BLOBDescriptor().NumBlocks));
  StoreI64(block.Data + 4, stream.GetSize());
  SetHandle(record, fieldNo, handle);
}

void TKDXMemoryTableData::ClearBLOBFieldInRecordBuffer(std::uint8_t* record, std::int32_t fieldNo) {
  std::lock_guard lock(FDatabaseData.FCSect);
  BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo);
  // A null field has nothing to drop. A non-null field that reads handle 0 is inconsistent and
  // raises.
  if (CheckNullFlag(static_cast<std::uint32_t>(fieldNo), record)) return;
  if (HandleOf(record, fieldNo) == 0) KDXRaise(kdxErrNilPointerOccuredInClearBLOBFieldInRecordBuffer);
  DropBufferValue(record, fieldNo);
}

void TKDXMemoryTableData::ClearBLOBFieldsInRecordBuffer(std::uint8_t* record) {
  std::lock_guard lock(FDatabaseData.FCSect);
  for (const std::int32_t fieldNo : BLOBFieldNumbers()) DropBufferValue(record, fieldNo);
}

bool TKDXMemoryTableData::GetDirectBlobData(const std::uint8_t* record, std::int32_t fieldNo,
                                            TKDXBLOBDescriptor& descriptor, std::vector<std::uint8_t>& data) {
  std::lock_guard lock(FDatabaseData.FCSect);
  // Only the stored bytes are copied out, not expanded. The header's counts overwrite the field's
  // defaults in descriptor.
  descriptor = FieldBLOBDescriptor(BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo));
  data.clear();
  const std::uint32_t handle = HandleOf(record, fieldNo);
  if (handle == 0) return false;
  const BLOBBlock& block = BlockOf(handle, fieldNo);
  descriptor.NumBlocks = LoadI32(block.Data);
  descriptor.UncompressedSize = LoadI64(block.Data + 4);
  data.assign(block.Data + kBLOBHeaderSize, block.Data + block.Size);
  return true;
}

void TKDXMemoryTableData::SetDirectBlobData(std::uint8_t* record, std::int32_t fieldNo,
                                            const TKDXBLOBDescriptor& descriptor,
                                            const std::vector<std::uint8_t>& data) {
  std::lock_guard lock(FDatabaseData.FCSect);
  BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo);
  // The old value is dropped before validation, so a rejected descriptor still leaves the field
  // null.
  DropBufferValue(record, fieldNo);
  if (data.empty()) return;
  // NumBlocks must fit the 4-byte header slot.
  if (descriptor.NumBlocks < 0 || descriptor.NumBlocks > INT32_MAX || descriptor.UncompressedSize <= 0)
    KDXRaise(kdxErrBLOBValueDamaged, {descriptor.NumBlocks, descriptor.UncompressedSize});
  const std::uint32_t handle = NewBlock(kBLOBHeaderSize + data.size());
  BLOBBlock& block = FBLOBBlocks[handle - 1];
  StoreI32(block.Data, static_cast<std::int32_t>(descriptor.NumBlocks));
  StoreI64(block.Data + 4, descriptor.UncompressedSize);
  std::memcpy(block.Data + kBLOBHeaderSize, data.data(), data.size());
  SetHandle(record, fieldNo, handle);
}

void TKDXMemoryTableData::BeforeRecordChange(const std::uint8_t* oldRecord, const std::uint8_t* newRecord) {
  for (const std::int32_t fieldNo : BLOBFieldNumbers()) {
    const std::uint32_t after = HandleOf(newRecord, fieldNo);
    if (after == 0) continue;
    // A handle carried over unchanged from the old record passes, as when an update keeps a value.
    // A stored handle copied from some other record raises.
    const bool kept = oldRecord && HandleOf(oldRecord, fieldNo) == after;
    if (BlockOf(after, fieldNo).Stored && !kept) KDXRaise(kdxErrBLOBValueShared, {fieldNo});
  }
}

void TKDXMemoryTableData::AfterRecordChange(const std::uint8_t* oldRecord, const std::uint8_t* newRecord,
                                            bool inTransaction) {
  for (const std::int32_t fieldNo : BLOBFieldNumbers()) {
    const std::uint32_t before = oldRecord ? HandleOf(oldRecord, fieldNo) : 0;
    const std::uint32_t after = newRecord ? HandleOf(newRecord, fieldNo) : 0;
    // The new record's value becomes stored. The old record's value is then left alone if it is 0,
    // unchanged or no longer a live block. Otherwise it is deferred to commit inside a
    // transaction, or freed at once outside one.
    if (after != 0) BlockOf(after, fieldNo).Stored = true;
    if (before == 0 || before == after || before > FBLOBBlocks.size() || !FBLOBBlocks[before - 1].Data) continue;
    if (inTransaction)
      FDroppedInTransaction.push_back(before);
    else
      FreeBlock(before);
  }
}

void TKDXMemoryTableData::AfterCommit() {
  for (const std::uint32_t handle : FDroppedInTransaction)
    if (FBLOBBlocks[handle - 1].Data) FreeBlock(handle);
  FDroppedInTransaction.clear();
}

void TKDXMemoryTableData::AfterRollback() {
  // A rollback brings dropped records back, so deferred frees are cancelled. Every stored block
  // that no remaining record holds is then freed, while pending blocks are kept.
  FDroppedInTransaction.clear();
  const std::vector<std::int32_t> fields = BLOBFieldNumbers();
  if (fields.empty()) return;
  // held is indexed by handle, and index 0 is unused.
  std::vector<bool> held(FBLOBBlocks.size() + 1, false);
  std::vector<std::uint8_t> record(FRecordBufferSize, 0);
  // The callback reads handles from the buffer passed to ForEachRecord.
  FRecordManager->ForEachRecord(0, record.data(), [&](const TKDXPageItemID&) {
    for (const std::int32_t fieldNo : fields)
      if (const std::uint32_t handle = HandleOf(record.data(), fieldNo); handle != 0 && handle <= FBLOBBlocks.size())
        held[handle] = true;
  });
  for (std::uint32_t handle = 1; handle <= FBLOBBlocks.size(); ++handle) {
    BLOBBlock& block = FBLOBBlocks[handle - 1];
    if (block.Data && block.Stored && !held[handle]) FreeBlock(handle);
  }
}

void TKDXMemoryTableData::EmptyTable(std::int32_t sessionID) {
  std::lock_guard lock(FDatabaseData.FCSect);
  // Only values of stored records go: a value still pending in a record
  // buffer stays valid for the edit that holds it.
  for (std::uint32_t handle = 1; handle <= FBLOBBlocks.size(); ++handle)
    if (FBLOBBlocks[handle - 1].Data && FBLOBBlocks[handle - 1].Stored) FreeBlock(handle);
  TKDXTableData::EmptyTable(sessionID);
}

std::unique_ptr<TKDXBaseRecordManager> TKDXMemoryTableData::CreateRecordManager() {
  return std::make_unique<TKDXMemoryRecordManager>(FRecordBufferSize, FAllocRecordsBy);
}

std::int64_t TKDXMemoryTableData::GetBitmapRecordCount() {
  const auto& rm = static_cast<const TKDXMemoryRecordManager&>(*FRecordManager);
  // Bits are numbered by slot, so the count is the last live slot + 1, deleted slots included. A
  // last slot of 41 gives 42 bits.
  return rm.FRecordCount == 0 ? 0 : std::int64_t{rm.LastRecordID()} + 1;
}

std::int64_t TKDXMemoryTableData::InternalGetRecNo(std::int32_t, const TKDXPageItemID& id) {
  return static_cast<const TKDXMemoryRecordManager&>(*FRecordManager).GetTablePositionByRecordID(id.PageNo);
}

bool TKDXMemoryTableData::InternalSetRecNo(std::int32_t, std::int64_t recNo, TKDXPageItemID& id) {
  // Table record numbers are 1-based, while FindRecord takes a 0-based number.
  const std::int32_t slot = static_cast<const TKDXMemoryRecordManager&>(*FRecordManager).FindRecord(recNo - 1);
  if (slot < 0) return false;
  id = {slot, 0};
  return true;
}

std::unique_ptr<TKDXTableData> TKDXMemoryDatabaseData::CreateTableData(const std::string& tableName) {
  return std::make_unique<TKDXMemoryTableData>(*this, tableName);
}

TKDXMemoryDatabaseData& MemoryDatabase() {
  // This function-local static is created on the first call and shared by the whole process.
  static TKDXMemoryDatabaseData database;
  return database;
}

}  // namespace kdx
