#pragma once
// Files inside the database: byte streams kept in chains of pages.
//
// Transacted files go through the page cache (so they commit and roll back
// with their session and are enciphered like other pages) and may be
// compressed. Direct-access files are fixed-size areas read and written
// straight on disk and never enciphered, so that their bytes can carry
// byte-range locks and other processes' writes are seen at once.
//
// Layout: the first page's data starts with the 10-byte file header, the
// stored bytes follow it and continue in the data areas of the pages
// linked by NextPageNo.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/storage/KDXCipher.h"
#include "db/storage/KDXPage.h"
#include "platform/os/Env.h"

namespace kdx {

class TKDXPageManager;
class TKDXDiskPageManager;
class TKDXPage;
class TKDXPagePin;

class TKDXInternalDBTransactedAccessFile {
 public:
  TKDXInternalDBTransactedAccessFile(TKDXPageManager& pageManager, std::uint16_t pageTypeID);

  std::int32_t CreateFile(std::int32_t sessionID);
  void OpenFile(std::int32_t startPageNo) { FStartPageNo = startPageNo; }
  void CloseFile() { FStartPageNo = INVALID_PAGE_NO; }
  void DeleteFile(std::int32_t sessionID, std::int32_t startPageNo);
  void InitFileHeader(std::int32_t sessionID);
  bool IsOpened() const { return FStartPageNo != INVALID_PAGE_NO; }
  std::int32_t StartPageNo() const { return FStartPageNo; }

  void GetFileSize(std::int32_t sessionID, std::int32_t& size, std::int32_t& decompressedSize,
                   std::uint8_t& compressionAlgorithm, bool& fileWasChanged, bool synchronizeAllowed);
  std::int32_t GetSize(std::int32_t sessionID);
  void SetFileSize(std::int32_t sessionID, std::int32_t newSize, std::uint8_t compressionAlgorithm,
                   std::int32_t decompressedSize);
  void ReadFile(std::int32_t sessionID, void* buffer, std::int32_t count, bool synchronizeAllowed);
  // Every byte of the file: the header and the data read under one pin of
  // the first page (one look at the disk for it in a shared file).
  std::vector<std::uint8_t> ReadAll(std::int32_t sessionID, bool synchronizeAllowed);
  void WriteFile(std::int32_t sessionID, const void* buffer, std::int32_t count, std::uint8_t algorithm = 0,
                 std::int32_t compressionMode = 0);
  std::int32_t GoToPage(std::int32_t sessionID, std::int32_t pagePosition);
  std::int32_t GetPageCountForDataSize(std::int64_t dataSize) const;
  void GetPageNoAndOffsetForPosition(std::int64_t position, std::int32_t& pagePosition, std::int32_t& offset) const;
  bool LockFile();
  bool UnlockFile();

 private:
  void CheckOpen(const char* operation) const;
  // The header of the first page, its sizes checked (kdxErrCorruptPage).
  TKDXInternalFileHeader CheckedHeader(const TKDXPage& first) const;
  // `count` bytes of the content from the pinned first page on.
  void ReadContent(std::int32_t sessionID, TKDXPagePin& first, const TKDXInternalFileHeader& header, void* buffer,
                   std::int32_t count, bool synchronizeAllowed);
  TKDXPageManager& LPageManager;
  std::int32_t FStartPageNo = INVALID_PAGE_NO;
  std::uint16_t FPageTypeID;
};

class TKDXInternalDBDirectAccessFile {
 public:
  TKDXInternalDBDirectAccessFile(TKDXDiskPageManager& pageManager, std::uint16_t pageTypeID);

  // Pages are added in the system session and reach the disk at its commit.
  std::int32_t CreateFile(std::int32_t size);
  void OpenFile(std::int32_t startPageNo);
  void DeleteFile(std::int32_t startPageNo);
  bool IsOpened() const { return FStartPageNo != INVALID_PAGE_NO; }
  std::int32_t StartPageNo() const { return FStartPageNo; }
  const std::vector<std::int32_t>& FilePages() const { return FFilePages; }
  std::int32_t FileSize() const { return FFileSize; }

  std::int32_t GetSize();
  void ReadBuffer(void* buffer, std::int32_t count, std::int32_t position);
  void WriteBuffer(const void* buffer, std::int32_t count, std::int32_t position);
  bool LockFile();
  bool UnlockFile();
  bool LockByte(std::int32_t byteNo);
  bool UnlockByte(std::int32_t byteNo);
  bool IsByteLocked(std::int32_t byteNo);
  bool IsRegionLocked(std::int32_t byteNo, std::int32_t byteCount);
  // The page header from disk; with skipFirstByte the signature's first
  // byte (a lock target of the start page) is not read and reads as 0.
  TKDXDiskPageHeader ReadPageHeader(std::int32_t pageNo, bool skipFirstByte);

 private:
  void CheckOpen(const char* operation) const;
  // Page number and page offset of file byte `byteNo`.
  std::pair<std::int32_t, std::uint16_t> Locate(std::int32_t byteNo) const;
  template <class Fn>
  void ForEachSpan(std::int32_t count, std::int32_t position, Fn&& fn);

  TKDXDiskPageManager& LPageManager;
  std::int32_t FStartPageNo = INVALID_PAGE_NO;
  std::uint16_t FPageTypeID;
  std::int32_t FFileSize = 0;
  std::vector<std::int32_t> FFilePages;
};

enum class TKDXDBFileType : std::uint8_t { dbftUnknown = 0, dbftTablesList = 1, dbftActiveSessionsList = 2 };

inline constexpr std::int32_t KDXFirstPageNoSystemDirectory = 2;

// The list of the database's own files, at page 2; system session only.
class TKDXSystemDirectory {
 public:
  explicit TKDXSystemDirectory(TKDXPageManager& pageManager);
  void CreateDirectory();
  void LoadDirectory();
  void SaveDirectory();
  void CreateFile(TKDXDBFileType fileType, std::int32_t firstPageNo);
  std::int32_t GetFileFirstPageNo(TKDXDBFileType fileType) const;
  struct Item {
    TKDXDBFileType FileID;
    std::int32_t FirstPageNo;
  };
  const std::vector<Item>& Items() const { return FItems; }

 private:
  TKDXInternalDBTransactedAccessFile FFile;
  std::vector<Item> FItems;
};

struct TKDXTableListItem {
  static constexpr std::size_t kSize = 272;
  std::string TableName;  // single-byte characters, at most 255
  std::int32_t TableID = 0;
  std::int32_t MetaDataFilePageNo = INVALID_PAGE_NO;
  std::int32_t MostUpdatedFilePageNo = INVALID_PAGE_NO;
  std::int32_t LocksFilePageNo = INVALID_PAGE_NO;
};

// The tables of the database in order of creation; system session only.
class TKDXTableListFile {
 public:
  explicit TKDXTableListFile(TKDXPageManager& pageManager);
  std::int32_t CreateFile();
  void OpenFile(std::int32_t startPageNo);
  void CloseFile() { FFile.CloseFile(); }
  std::int32_t GetStartPageNo() const { return FFile.StartPageNo(); }
  void Load();
  void Save();
  void AddTable(std::int32_t tableID, const std::string& tableName, std::int32_t locksFilePageNo,
                std::int32_t mostUpdatedFilePageNo, std::int32_t metaDataFilePageNo);
  void OpenTable(const std::string& tableName, std::int32_t& tableID, std::int32_t& locksFilePageNo,
                 std::int32_t& mostUpdatedFilePageNo, std::int32_t& metaDataFilePageNo) const;
  void RemoveTable(const std::string& tableName);
  void RenameTable(const std::string& tableName, const std::string& newTableName);
  bool TableExists(const std::string& tableName) const;
  std::vector<std::string> GetTablesList();
  const std::vector<TKDXTableListItem>& Items() const { return FItems; }

 private:
  std::ptrdiff_t Find(const std::string& tableName) const;
  TKDXInternalDBTransactedAccessFile FFile;
  std::vector<TKDXTableListItem> FItems;
};

// Upper case of a single-byte (Windows-1252) name, for table lookups.
std::string KDXUpperName(const std::string& name);

// Creates and populates a new database file (directory, sessions list,
// empty table list), commits it and closes it.
void KDXCreateDiskDatabase(const std::string& fileName, const TKDXPassword& password,
                           std::uint16_t extentPageCount = DefaultExtentPageCount,
                           std::uint16_t pageSize = DefaultPageSize,
                           std::int32_t maxSessionCount = DefaultMaxSessionCount,
                           kavel::os::Env& env = kavel::os::Env::Posix());

}  // namespace kdx
