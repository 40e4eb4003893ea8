#pragma once
// The temporary database "TEMP": append-only scratch tables that keep
// records in memory up to a tenth of the free memory at creation and spill
// the rest, in pages of records, to a nameless temporary file.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/core/KDXConst.h"
#include "db/tables/KDXBaseEngine.h"
#include "db/tables/KDXMemBLOB.h"
#include "db/storage/KDXMemPageManager.h"

#include "platform/os/Env.h"

namespace kdx {

// Record id: the record's 0-based number as a 48-bit little-endian integer.
class TKDXTemporaryRecordManager : public TKDXBaseRecordManager {
 public:
  // kdxErrInvalidRecordSizeInTKDXTemporaryRecordManager for a record size of 0. The spill file is made in `env`.
  TKDXTemporaryRecordManager(std::uint32_t recordBufferSize, bool disableTempFiles, std::int32_t allocRecordsBy,
                             std::int32_t recordsPerPage, kavel::os::Env& env = kavel::os::Env::Posix());
  ~TKDXTemporaryRecordManager() override;
  void Empty(std::int32_t sessionID) override;
  bool AddRecord(std::int32_t sessionID, const std::uint8_t* recordBuffer, TKDXPageItemID& recordID) override;
  bool UpdateRecord(std::int32_t, const std::uint8_t*, const TKDXPageItemID&) override { return false; }
  bool DeleteRecord(std::int32_t, TKDXPageItemID&) override { return false; }
  void GetRecordBuffer(std::int32_t sessionID, TKDXNavigationInfo& info) override;
  int CompareRecordID(const TKDXPageItemID& id1, const TKDXPageItemID& id2) override;
  std::int64_t GetApproximateRecNo(std::int32_t sessionID, const TKDXPageItemID& recordID) override;
  std::size_t UndoMark() const override { return FUndoLog.size(); }
  // Appends only: undoing forgets the records added since the mark, the
  // spill page being filled then read back when it was written out since.
  void UndoTo(std::size_t mark, bool observed) override;
  void ForgetUndo() override { FUndoLog.clear(); }

  static std::int64_t RecordNumber(const TKDXPageItemID& id);
  static TKDXPageItemID RecordIDOf(std::int64_t number);
  std::int64_t MaxCachedRecordCount() const { return FMaxCachedRecordCount; }
  std::int64_t CachedRecordCount() const { return FCachedRecordCount; }
  bool HasSpillFile() const { return FTempPageFile != nullptr; }

 private:
  bool ReadRecord(std::int64_t number, std::uint8_t* buffer);
  void SaveTempPage();

  std::int32_t FRecordsPerPage;
  std::int64_t FPageSize;
  std::int64_t FCachedRecordCount = 0;
  std::vector<std::uint8_t> FCache;
  std::int64_t FAllocatedRecordCount = 0;
  std::vector<std::uint8_t> FTempPage;
  std::int32_t FTempPageRecordCount = 0;
  // Spilled record pages, fixed-size and written in place: a nameless
  // temporary file is all this needs.
  std::unique_ptr<kavel::os::EnvFile> FTempPageFile;
  kavel::os::Env& FEnv;
  std::int64_t FMaxCachedRecordCount;
  std::int32_t FAllocRecordsBy;
  bool FDisableTempFiles;
  // The counts before each add not yet made for good.
  struct UndoEntry {
    std::int64_t RecordCount, CachedRecordCount;
    std::int32_t TempPageRecordCount, TableState;
  };
  std::vector<UndoEntry> FUndoLog;
};

// The descriptor before each value in a temporary table's BLOB file:
// [0,4) number of blocks, [4,12) uncompressed size, [12,20) compressed size.
struct TKDXTempBLOBHeader {
  static constexpr std::size_t kNumBlocks = 0, kUncompressedSize = 4, kCompressedSize = 12, kSize = 20;
  std::int32_t NumBlocks = 0;
  std::int64_t UncompressedSize = 0;
  std::int64_t CompressedSize = 0;

  void EncodeTo(std::span<std::uint8_t, kSize> out) const;
  // Raises kdxErrCorrupt when `in` is shorter than the layout; the values
  // are the caller's to check against the file.
  static TKDXTempBLOBHeader DecodeFrom(std::span<const std::uint8_t> in);
};

// BLOB values: the field's first 8 bytes in a record hold the value's
// position (little-endian) in the table's BLOB file, where a
// TKDXTempBLOBHeader is followed by the compressed block stream. Every
// write appends; the file only shrinks when the table is emptied.
class TKDXTemporaryTableData : public TKDXTableData {
 public:
  TKDXTemporaryTableData(TKDXDatabaseData& database, std::string tableName, bool disableTempFiles);
  ~TKDXTemporaryTableData() override;
  // Also creates the BLOB file when a field holds BLOBs.
  void CreateTable(std::int32_t sessionID, const TKDXFieldDefs& fields, const TKDXConstraintDefs& constraints,
                   const TKDXIndexDefs& indexes) override;
  // The BLOB file starts over empty.
  void EmptyTable(std::int32_t sessionID) override;
  KDXNativeErrorCode NoFieldsError() const override { return kdxErrTemporaryTableWithoutFields; }
  void CreateBLOBFile();
  void DeleteBLOBFile();
  TKDXStream* BLOBFile() { return FBLOBFile.get(); }

  // kdxErrNilPointerOccuredInInternalCreateBlobStream without a BLOB file;
  // kdxErrCannotSetStreamPositionInReadStoredHeader / kdxErrCannotReadStreamInReadStoredHeader when the stored value
  // cannot be reached or read.
  std::unique_ptr<TKDXTableBLOBStream> InternalCreateBlobStream(const std::uint8_t* record, bool toInsert,
                                                                TKDXBLOBOpenMode openMode, std::int32_t fieldNo);
  // kdxErrNilPointerOccuredInWriteBLOBFieldToRecordBuffer without a BLOB file; kdxErrCannotWriteStreamInAppendValue on
  // a short write.
  void WriteBLOBFieldToRecordBuffer(std::uint8_t* record, std::int32_t fieldNo, TKDXTableBLOBStream& stream);
  void ClearBLOBFieldInRecordBuffer(std::uint8_t* record, std::int32_t fieldNo);
  bool GetDirectBlobData(const std::uint8_t* record, std::int32_t fieldNo, TKDXBLOBDescriptor& descriptor,
                         std::vector<std::uint8_t>& data);
  void SetDirectBlobData(std::uint8_t* record, std::int32_t fieldNo, const TKDXBLOBDescriptor& descriptor,
                         const std::vector<std::uint8_t>& data);
  TKDXTemporaryPageManager& PageManager() { return *FTemporaryPageManager; }
  std::int64_t GetBitmapRecordCount() override { return FRecordManager->FRecordCount; }
  std::int64_t GetBitmapRecNoByRecordID(const TKDXPageItemID& id) override {
    return TKDXTemporaryRecordManager::RecordNumber(id);
  }
  TKDXPageItemID GetRecordIDByBitmapRecNo(std::int64_t recNo) override {
    return TKDXTemporaryRecordManager::RecordIDOf(recNo);
  }
  std::int64_t InternalGetRecNo(std::int32_t, const TKDXPageItemID& id) override {
    const std::int64_t n = TKDXTemporaryRecordManager::RecordNumber(id);
    return n >= 0 && n < FRecordManager->FRecordCount ? n + 1 : -1;
  }
  bool InternalSetRecNo(std::int32_t, std::int64_t recNo, TKDXPageItemID& id) override {
    if (recNo < 1 || recNo > FRecordManager->FRecordCount) return false;
    id = TKDXTemporaryRecordManager::RecordIDOf(recNo - 1);
    return true;
  }

  std::int32_t FRecordsPerPage = 10;
  std::int32_t FAllocRecordsBy = 1000;

 protected:
  std::unique_ptr<TKDXBaseRecordManager> CreateRecordManager() override;
  bool IsAppendOnly() const override { return true; }

 private:
  static constexpr auto kBLOBHeaderSize = static_cast<std::int64_t>(TKDXTempBLOBHeader::kSize);
  // Reads the descriptor of the value the field holds (false for none)
  // and checks it against the file before anything trusts it.
  bool ReadStoredHeader(const std::uint8_t* record, std::int32_t fieldNo, TKDXBLOBDescriptor& descriptor,
                        std::int64_t& compressedSize, std::int64_t& dataPosition);
  void AppendValue(std::uint8_t* record, std::int32_t fieldNo, std::int64_t numBlocks, std::int64_t uncompressed,
                   const std::uint8_t* data, std::int64_t compressedSize);

  std::unique_ptr<TKDXTemporaryPageManager> FTemporaryPageManager;
  std::unique_ptr<TKDXStream> FBLOBFile;
};

class TKDXTemporaryDatabaseData : public TKDXDatabaseData {
 public:
  TKDXTemporaryDatabaseData() : TKDXDatabaseData("TEMP") {}
  std::unique_ptr<TKDXTableData> CreateTableData(const std::string& tableName) override;
  kavel::os::Env& FileEnv() const override { return FEnv != nullptr ? *FEnv : kavel::os::Env::Posix(); }
  bool FDisableTempFiles = false;
  // Where the tables made from now on spill; the real file system when null.
  kavel::os::Env* FEnv = nullptr;
};

TKDXTemporaryDatabaseData& TemporaryDatabase();

}  // namespace kdx
