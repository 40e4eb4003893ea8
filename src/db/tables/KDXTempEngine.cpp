/*
 * Keeps the rows of scratch tables. The record manager copies fixed-size records into an in-memory
 * cache capped from free memory, then into a page buffer of FRecordsPerPage records, writing each
 * full page to a temporary file; a record's number alone tells whether it sits in the cache, the
 * file or the page buffer. Records are only appended, and an undo log of the counts before each
 * add lets UndoTo drop the newest ones. The table data class appends each BLOB value, a 20-byte
 * header followed by the compressed bytes, to a per-table stream and keeps only its position in
 * the record. Its public BLOB methods that touch that stream take the database lock, because
 * reading a value relies on the stream position left by reading its header.
 */
#include "db/tables/KDXTempEngine.h"

#include <algorithm>
#include <cstring>

#include "db/btree/KDXBTree.h"
#include "db/core/KDXBytes.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXMemory.h"
#include "db/core/KDXStream.h"

namespace kdx {

void TKDXTempBLOBHeader::EncodeTo(std::span<std::uint8_t, kSize> out) const {
  SpanWriter w(out);
  w.I32At(kNumBlocks, NumBlocks);
  w.I64At(kUncompressedSize, UncompressedSize);
  w.I64At(kCompressedSize, CompressedSize);
}

TKDXTempBLOBHeader TKDXTempBLOBHeader::DecodeFrom(std::span<const std::uint8_t> in) {
  // Refuses input shorter than kSize before any field is read; bytes past the layout are ignored.
  const ByteReader r = KDXReader(in, "temporary BLOB header", kSize);
  return {r.I32At(kNumBlocks), r.I64At(kUncompressedSize), r.I64At(kCompressedSize)};
}

TKDXTemporaryRecordManager::TKDXTemporaryRecordManager(std::uint32_t recordBufferSize, bool disableTempFiles,
                                                       std::int32_t allocRecordsBy, std::int32_t recordsPerPage,
                                                       kavel::os::Env& env)
    : FRecordsPerPage(recordsPerPage > 0 ? recordsPerPage : 1),
      FEnv(env),
      FAllocRecordsBy(allocRecordsBy > 0 ? allocRecordsBy : 1000),
      FDisableTempFiles(disableTempFiles) {
  if (recordBufferSize == 0) KDXRaise(kdxErrInvalidRecordSizeInTKDXTemporaryRecordManager);
  FRecordBufferSize = recordBufferSize;
  // Caps the cache at a tenth of the free memory at construction, counted in whole records: with
  // 1,000,000 bytes free and 100-byte records the cap is 1000 records.
  FMaxCachedRecordCount = static_cast<std::int64_t>(MemoryManager().GetFreeMemorySize() / 10 / recordBufferSize);
  FPageSize = static_cast<std::int64_t>(FRecordsPerPage) * recordBufferSize;
  // The page buffer is a fixed FRecordsPerPage records long and is written out whole, so file
  // pages stay aligned on page boundaries.
  FTempPage.assign(static_cast<std::size_t>(FPageSize), 0);
}

TKDXTemporaryRecordManager::~TKDXTemporaryRecordManager() = default;

std::int64_t TKDXTemporaryRecordManager::RecordNumber(const TKDXPageItemID& id) {
  // PageNo carries the low 32 bits unsigned and PageItemNo the next 16, so numbers below 2^48
  // round-trip through RecordIDOf, and every number produced here is non-negative.
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(id.PageNo)) |
         (static_cast<std::int64_t>(id.PageItemNo) << 32);
}

TKDXPageItemID TKDXTemporaryRecordManager::RecordIDOf(std::int64_t number) {
  // Example: 0x100000005 gives PageNo 5 and PageItemNo 1; bits above 47 are dropped.
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(number & 0xFFFFFFFF)),
          static_cast<std::uint16_t>((number >> 32) & 0xFFFF)};
}

// Drops every record, the cache memory and the spill file, and bumps FTableState so the emptying
// counts as a change.
void TKDXTemporaryRecordManager::Empty(std::int32_t) {
  FUndoLog.clear();
  FRecordCount = 0;
  FCachedRecordCount = 0;
  FAllocatedRecordCount = 0;
  FCache.clear();
  FCache.shrink_to_fit();
  FTempPageRecordCount = 0;
  FTempPageFile.reset();
  ++FTableState;
}

void TKDXTemporaryRecordManager::SaveTempPage() {
  // Records already in the file are those neither cached nor in the page buffer; the full page
  // goes right after them.
  const std::int64_t position = (FRecordCount - FCachedRecordCount - FTempPageRecordCount) * FRecordBufferSize;
  try {
    FTempPageFile->WriteAt(position, FTempPage.data(), static_cast<std::size_t>(FPageSize));
  } catch (const std::exception&) {
    KDXRaise(kdxErrErrorWritingStreamInInternalWritePage);
  }
  // Cleared only after a successful write, so a failed save leaves the page's records readable
  // from the buffer.
  FTempPageRecordCount = 0;
}

bool TKDXTemporaryRecordManager::AddRecord(std::int32_t, const std::uint8_t* recordBuffer, TKDXPageItemID& recordID) {
  // Snapshot of the counts before this add, kept in the undo log on success and used to roll back
  // on failure.
  const UndoEntry before{FRecordCount, FCachedRecordCount, FTempPageRecordCount, FTableState};
  try {
    // With temp files disabled the cache is never capped and grows without bound; otherwise a full
    // cache sends this and every later record to the spill path.
    const bool spill = !FDisableTempFiles && FCachedRecordCount >= FMaxCachedRecordCount;
    if (!spill) {
      if (FCachedRecordCount >= FAllocatedRecordCount) {
        std::int64_t grow = FAllocRecordsBy;
        // Example: cap 2500, 2000 slots allocated, step 1000: grow by 500 so the cache never
        // passes the cap.
        if (!FDisableTempFiles) grow = std::min(grow, FMaxCachedRecordCount - FAllocatedRecordCount);
        FAllocatedRecordCount += std::max<std::int64_t>(grow, 1);
        FCache.resize(static_cast<std::size_t>(FAllocatedRecordCount) * FRecordBufferSize);
      }
      std::memcpy(FCache.data() + static_cast<std::size_t>(FCachedRecordCount) * FRecordBufferSize, recordBuffer,
                  FRecordBufferSize);
      ++FCachedRecordCount;
    } else {
      // The spill file is created on the first record that does not fit the cache.
      if (!FTempPageFile) FTempPageFile = FEnv.CreateTemporaryFile(kavel::os::TemporaryDirectory());
      // A full page is written only when the next record arrives, so once spilling starts the
      // buffer always holds between 1 and FRecordsPerPage records.
      if (FTempPageRecordCount == FRecordsPerPage) SaveTempPage();
      std::memcpy(FTempPage.data() + static_cast<std::size_t>(FTempPageRecordCount) * FRecordBufferSize, recordBuffer,
                  FRecordBufferSize);
      ++FTempPageRecordCount;
    }
  } catch (const std::exception&) {
    // Nothing of the record stays: the counts as they were, the cache as large as it really is.
    FCachedRecordCount = before.CachedRecordCount;
    FTempPageRecordCount = before.TempPageRecordCount;
    // The resize may have thrown after FAllocatedRecordCount was raised, so the slot count is
    // recomputed from the cache's real size.
    FAllocatedRecordCount = static_cast<std::int64_t>(FCache.size() / FRecordBufferSize);
    return false;
  }
  FUndoLog.push_back(before);
  // The id is the 0-based number before the increment, so ids follow the order of addition.
  recordID = RecordIDOf(FRecordCount);
  ++FRecordCount;
  ++FTableState;
  return true;
}

bool TKDXTemporaryRecordManager::ReadRecord(std::int64_t number, std::uint8_t* buffer) {
  if (number < 0 || number >= FRecordCount) return false;
  // Records are ordered cache first, then file, then page buffer.
  if (number < FCachedRecordCount) {
    std::memcpy(buffer, FCache.data() + static_cast<std::size_t>(number) * FRecordBufferSize, FRecordBufferSize);
    return true;
  }
  const std::int64_t spilled = number - FCachedRecordCount;
  // Example: 1000 cached, 1025 records, 5 in the page buffer: 20 are in the file, number 1022 is
  // buffer slot 2 and number 1007 is read at file offset 7 records.
  const std::int64_t inFile = FRecordCount - FCachedRecordCount - FTempPageRecordCount;
  if (spilled >= inFile) {
    std::memcpy(buffer, FTempPage.data() + static_cast<std::size_t>(spilled - inFile) * FRecordBufferSize,
                FRecordBufferSize);
    return true;
  }
  const std::int64_t position = spilled * FRecordBufferSize;
  try {
    FTempPageFile->ReadAt(position, buffer, FRecordBufferSize);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void TKDXTemporaryRecordManager::GetRecordBuffer(std::int32_t, TKDXNavigationInfo& info) {
  // An empty table reports EOF whatever the mode or position.
  if (FRecordCount == 0) {
    info.GetRecordResult = grrEOF;
    return;
  }
  std::int64_t n = -1;
  const std::int64_t current = RecordNumber(info.RecordID);
  // GetRecordResult is preset to what the call reports if no record is found; a successful read
  // overwrites it with grrOK.
  if (info.FirstPosition) {
    if (info.GetRecordMode == grmNext) n = 0;
    // Moving back from the first position finds nothing and gives BOF; any mode other than next or
    // prior gives grrError.
    info.GetRecordResult = info.GetRecordMode == grmPrior ? grrBOF : grrError;
  } else if (info.LastPosition) {
    if (info.GetRecordMode == grmPrior) n = FRecordCount - 1;
    info.GetRecordResult = info.GetRecordMode == grmNext ? grrEOF : grrError;
  } else if (info.GetRecordMode == grmNext) {
    n = current + 1 < FRecordCount ? current + 1 : -1;
    info.GetRecordResult = grrEOF;
  } else if (info.GetRecordMode == grmPrior) {
    n = current - 1;
    info.GetRecordResult = grrBOF;
  } else {
    // Any other mode rereads the current record when it still exists.
    n = current < FRecordCount ? current : -1;
    info.GetRecordResult = grrError;
  }
  if (n < 0) {
    // Running off either end parks the cursor on that end; a grrError outcome leaves both flags as
    // they were.
    if (info.GetRecordResult == grrEOF) info.LastPosition = true, info.FirstPosition = false;
    if (info.GetRecordResult == grrBOF) info.FirstPosition = true, info.LastPosition = false;
    return;
  }
  if (!ReadRecord(n, info.RecordBuffer)) {
    info.GetRecordResult = grrError;
    return;
  }
  info.RecordID = RecordIDOf(n);
  info.FirstPosition = info.LastPosition = false;
  info.GetRecordResult = grrOK;
}

int TKDXTemporaryRecordManager::CompareRecordID(const TKDXPageItemID& id1, const TKDXPageItemID& id2) {
  // Ids compare by record number, which is the order the records were added.
  const std::int64_t a = RecordNumber(id1), b = RecordNumber(id2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

std::int64_t TKDXTemporaryRecordManager::GetApproximateRecNo(std::int32_t, const TKDXPageItemID& recordID) {
  const std::int64_t n = RecordNumber(recordID);
  // Record numbers are 0-based, so the approximate number is 1-based, with -1 for an id past the
  // last record.
  return n < FRecordCount ? n + 1 : -1;
}

void TKDXTemporaryRecordManager::UndoTo(std::size_t mark, bool observed) {
  // A mark at or past the log's end has nothing after it to undo.
  if (mark >= FUndoLog.size()) return;
  // The entry holds the counts before the first add being undone.
  const UndoEntry e = FUndoLog[mark];
  FUndoLog.resize(mark);
  // The records of the page that was being filled may sit in the file by
  // now, the page buffer holding later ones: read them back first.
  std::vector<std::uint8_t> page(static_cast<std::size_t>(e.TempPageRecordCount) * FRecordBufferSize);
  const std::int64_t firstOfPage = e.RecordCount - e.TempPageRecordCount;
  // These reads use the current counts, which still know where each record lives. Example: 10 per
  // page, 7 in the buffer at the mark, then 5 adds: the fourth add saved the page, so those 7 now
  // come from the file while buffer slots 0 and 1 hold later records.
  for (std::int32_t i = 0; i < e.TempPageRecordCount; ++i)
    if (!ReadRecord(firstOfPage + i, page.data() + static_cast<std::size_t>(i) * FRecordBufferSize))
      KDXRaise(kdxErrErrorRetrievingRecord);
  // The records are gathered in a separate buffer first because reading buffer slots and writing
  // the front of the same buffer could overlap.
  if (!page.empty()) std::memcpy(FTempPage.data(), page.data(), page.size());
  // The cache is not shrunk: slots past the restored count are reused by later adds, and file
  // pages past the restored count are overwritten by later saves.
  FRecordCount = e.RecordCount;
  FCachedRecordCount = e.CachedRecordCount;
  FTempPageRecordCount = e.TempPageRecordCount;
  // When the undone state was observed the state moves forward past every earlier value; otherwise
  // it returns to its value before the first undone add.
  FTableState = observed ? FTableState + 1 : e.TableState;
}

TKDXTemporaryTableData::TKDXTemporaryTableData(TKDXDatabaseData& database, std::string tableName, bool disableTempFiles)
    : TKDXTableData(database, std::move(tableName), nullptr),
      FTemporaryPageManager(std::make_unique<TKDXTemporaryPageManager>(disableTempFiles, database.FileEnv())) {
  // The base is given no page manager and points at the temporary one, which this object owns.
  FPageManager = FTemporaryPageManager.get();
  FDisableTempFiles = disableTempFiles;
}

TKDXTemporaryTableData::~TKDXTemporaryTableData() = default;

void TKDXTemporaryTableData::CreateTable(std::int32_t sessionID, const TKDXFieldDefs& fields,
                                         const TKDXConstraintDefs& constraints, const TKDXIndexDefs& indexes) {
  std::lock_guard lock(FDatabaseData.FCSect);
  TKDXTableData::CreateTable(sessionID, fields, constraints, indexes);
  // The BLOB file exists only for tables with BLOB fields; the BLOB methods raise without it.
  if (FFieldManager->BlobFieldsPresent()) CreateBLOBFile();
}

void TKDXTemporaryTableData::CreateBLOBFile() {
  if (FDisableTempFiles) {
    auto memory = std::make_unique<TKDXMemoryStream>();
    // Memory store with 1 MiB blocks when temp files are disabled.
    memory->SetBlockSize(1048576);
    FBLOBFile = std::move(memory);
  } else {
    // Otherwise a temporary stream in the database's file environment; any previous BLOB file is
    // replaced either way.
    FBLOBFile = std::make_unique<TKDXTemporaryStream>(DefaultTemporaryLimit, false, std::string(),
                                                      FDatabaseData.FileEnv());
  }
}

void TKDXTemporaryTableData::DeleteBLOBFile() { FBLOBFile.reset(); }

void TKDXTemporaryTableData::EmptyTable(std::int32_t sessionID) {
  std::lock_guard lock(FDatabaseData.FCSect);
  const bool hadFile = FBLOBFile != nullptr;
  // Values are only appended, so emptying the table is the one point where the BLOB file is
  // dropped and restarted empty.
  DeleteBLOBFile();
  TKDXTableData::EmptyTable(sessionID);
  if (hadFile) CreateBLOBFile();
}

bool TKDXTemporaryTableData::ReadStoredHeader(const std::uint8_t* record, std::int32_t fieldNo,
                                              TKDXBLOBDescriptor& descriptor, std::int64_t& compressedSize,
                                              std::int64_t& dataPosition) {
  const TKDXFieldDef& field = BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo);
  // Defaults from the field definition are filled in even when no stored value is found.
  descriptor = FieldBLOBDescriptor(field);
  if (!record || CheckNullFlag(static_cast<std::uint32_t>(fieldNo), record)) return false;
  const std::int64_t position = LoadI64(record + field.FMemoryOffset);
  const std::int64_t fileSize = FBLOBFile->GetSize();
  // A position equal to the file size passes here but fails the header read below.
  if (position < 0 || position > fileSize || FBLOBFile->Seek(position, TKDXSeekOrigin::soBeginning) != position)
    KDXRaise(kdxErrCannotSetStreamPositionInReadStoredHeader, {position, FBLOBFile->GetPosition(), fileSize});
  std::uint8_t bytes[kBLOBHeaderSize];
  const std::int64_t got = FBLOBFile->Read(bytes, kBLOBHeaderSize);
  if (got != kBLOBHeaderSize)
    KDXRaise(kdxErrCannotReadStreamInReadStoredHeader, {position, fileSize, kBLOBHeaderSize, got});
  // The stream is left at dataPosition; callers read the compressed bytes from there, which is why
  // they hold the database lock across both steps.
  const TKDXTempBLOBHeader header = TKDXTempBLOBHeader::DecodeFrom(bytes);
  descriptor.NumBlocks = header.NumBlocks;
  descriptor.UncompressedSize = header.UncompressedSize;
  compressedSize = header.CompressedSize;
  dataPosition = position + kBLOBHeaderSize;
  // Example: file size 1000, value at 900: data starts at 920, so at most 80 compressed bytes are
  // accepted.
  if (descriptor.NumBlocks < 0 || descriptor.UncompressedSize < 0 || compressedSize < 0 ||
      compressedSize > fileSize - dataPosition)
    KDXRaise(kdxErrBLOBValueDamaged, {descriptor.NumBlocks, descriptor.UncompressedSize});
  return true;
}

std::unique_ptr<TKDXTableBLOBStream> TKDXTemporaryTableData::InternalCreateBlobStream(const std::uint8_t* record,
                                                                                      bool toInsert,
                                                                                      TKDXBLOBOpenMode openMode,
                                                                                      std::int32_t fieldNo) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (!FBLOBFile) KDXRaise(kdxErrNilPointerOccuredInInternalCreateBlobStream);
  TKDXBLOBDescriptor descriptor;
  std::int64_t compressedSize = 0, dataPosition = 0;
  // Inserting or writing always starts from an empty stream, so any stored value is not read.
  const bool fresh = toInsert || openMode == bomWrite;
  if (fresh || !ReadStoredHeader(record, fieldNo, descriptor, compressedSize, dataPosition)) {
    descriptor = FieldBLOBDescriptor(BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo));
    return std::make_unique<TKDXTableBLOBStream>(descriptor, FDisableTempFiles, FDatabaseData.FileEnv(), nullptr, 0);
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(compressedSize));
  // Reads from where ReadStoredHeader left the stream, right after the header.
  LoadDataFromStream(data.data(), compressedSize, *FBLOBFile, kdxErrCannotReadStreamInReadStoredHeader);
  return std::make_unique<TKDXTableBLOBStream>(descriptor, FDisableTempFiles, FDatabaseData.FileEnv(), data.data(), compressedSize);
}

void TKDXTemporaryTableData::AppendValue(std::uint8_t* record, std::int32_t fieldNo, std::int64_t numBlocks,
                                         std::int64_t uncompressed, const std::uint8_t* data,
                                         std::int64_t compressedSize) {
  const TKDXFieldDef& field = BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo);
  // Each value goes at the current end of the file; older values of the same field stay behind
  // unreachable.
  const std::int64_t position = FBLOBFile->Seek(0, TKDXSeekOrigin::soEnd);
  std::uint8_t header[kBLOBHeaderSize];
  TKDXTempBLOBHeader{static_cast<std::int32_t>(numBlocks), uncompressed, compressedSize}.EncodeTo(header);
  try {
    SaveDataToStream(header, kBLOBHeaderSize, *FBLOBFile, kdxErrCannotWriteStreamInAppendValue);
    SaveDataToStream(data, compressedSize, *FBLOBFile, kdxErrCannotWriteStreamInAppendValue);
  } catch (...) {
    // A value cut short must not be found by the next append's position.
    FBLOBFile->SetSize(position);
    throw;
  }
  std::uint8_t* p = record + field.FMemoryOffset;
  // The whole field area is cleared before its first 8 bytes take the position.
  std::memset(p, 0, field.FMemoryDataSize);
  StoreI64(p, position);
  SetNullFlag(false, static_cast<std::uint32_t>(fieldNo), record);
}

void TKDXTemporaryTableData::WriteBLOBFieldToRecordBuffer(std::uint8_t* record, std::int32_t fieldNo,
                                                          TKDXTableBLOBStream& stream) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (!FBLOBFile) KDXRaise(kdxErrNilPointerOccuredInWriteBLOBFieldToRecordBuffer);
  BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo);
  // An unmodified stream leaves the record and the file as they are.
  if (!stream.Modified()) return;
  // An empty value is stored as null rather than appended.
  if (stream.GetSize() == 0) {
    ClearBLOBFieldInRecordBuffer(record, fieldNo);
    return;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(stream.StoredSize()));
  stream.ReadStored(data.data());
  // The stream's size is passed as the uncompressed size, the stored bytes as the compressed data.
  AppendValue(record, fieldNo, stream.BLOBDescriptor().NumBlocks, stream.GetSize(), data.data(),
              static_cast<std::int64_t>(data.size()));
}

void TKDXTemporaryTableData::ClearBLOBFieldInRecordBuffer(std::uint8_t* record, std::int32_t fieldNo) {
  const TKDXFieldDef& field = BLOBFieldDef(FFieldManager->FFieldDefs, fieldNo);
  // Clears the stored position and marks the field null; the old value's bytes stay in the file.
  std::memset(record + field.FMemoryOffset, 0, field.FMemoryDataSize);
  SetNullFlag(true, static_cast<std::uint32_t>(fieldNo), record);
}

bool TKDXTemporaryTableData::GetDirectBlobData(const std::uint8_t* record, std::int32_t fieldNo,
                                               TKDXBLOBDescriptor& descriptor, std::vector<std::uint8_t>& data) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (!FBLOBFile) KDXRaise(kdxErrNilPointerOccuredInInternalCreateBlobStream);
  // Cleared first, so a false result always comes with empty data and the field's default
  // descriptor.
  data.clear();
  std::int64_t compressedSize = 0, dataPosition = 0;
  if (!ReadStoredHeader(record, fieldNo, descriptor, compressedSize, dataPosition)) return false;
  data.resize(static_cast<std::size_t>(compressedSize));
  LoadDataFromStream(data.data(), compressedSize, *FBLOBFile, kdxErrCannotReadStreamInReadStoredHeader);
  return true;
}

void TKDXTemporaryTableData::SetDirectBlobData(std::uint8_t* record, std::int32_t fieldNo,
                                               const TKDXBLOBDescriptor& descriptor,
                                               const std::vector<std::uint8_t>& data) {
  std::lock_guard lock(FDatabaseData.FCSect);
  if (!FBLOBFile) KDXRaise(kdxErrNilPointerOccuredInWriteBLOBFieldToRecordBuffer);
  if (data.empty()) {
    ClearBLOBFieldInRecordBuffer(record, fieldNo);
    return;
  }
  // The header holds the block count in 32 bits, so larger counts are refused along with a
  // non-positive uncompressed size.
  if (descriptor.NumBlocks < 0 || descriptor.NumBlocks > INT32_MAX || descriptor.UncompressedSize <= 0)
    KDXRaise(kdxErrBLOBValueDamaged, {descriptor.NumBlocks, descriptor.UncompressedSize});
  // The given bytes are appended as they are, already compressed.
  AppendValue(record, fieldNo, descriptor.NumBlocks, descriptor.UncompressedSize, data.data(),
              static_cast<std::int64_t>(data.size()));
}

std::unique_ptr<TKDXBaseRecordManager> TKDXTemporaryTableData::CreateRecordManager() {
  // Each record manager gets this table's page and growth sizes, 10 and 1000 unless changed before
  // the manager is made.
  return std::make_unique<TKDXTemporaryRecordManager>(FRecordBufferSize, FDisableTempFiles, FAllocRecordsBy,
                                                      FRecordsPerPage, FDatabaseData.FileEnv());
}

std::unique_ptr<TKDXTableData> TKDXTemporaryDatabaseData::CreateTableData(const std::string& tableName) {
  // A table takes the database's FDisableTempFiles as it is at the table's creation.
  return std::make_unique<TKDXTemporaryTableData>(*this, tableName, FDisableTempFiles);
}

TKDXTemporaryDatabaseData& TemporaryDatabase() {
  // Built on the first call; every caller shares this one instance.
  static TKDXTemporaryDatabaseData database;
  return database;
}

}  // namespace kdx
