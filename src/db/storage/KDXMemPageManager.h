#pragma once
// Page managers of the process-wide "MEMORY" and "TEMP" databases: index
// pages live in process memory (and, for temporary tables past their share
// of free memory, in a nameless temporary file). They keep the page manager's
// per-session changes, so a cancelled change leaves the stored pages as
// they were.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "db/storage/KDXPageManager.h"
#include "platform/os/Env.h"

namespace kdx {

class TKDXFileStream;
class TKDXStream;

inline constexpr std::uint16_t KDXMemoryPageSize = 4096;

class TKDXMemoryPageManager : public TKDXPageManager {
 public:
  // Smaller pages than the default serve tests that want deep trees.
  explicit TKDXMemoryPageManager(std::uint16_t pageSize = KDXMemoryPageSize);
  std::int32_t GetPageCount() override { return FAllocatedPageCount; }
  std::int32_t AllocatedPageCount() const { return FAllocatedPageCount; }
  bool IsAllocated(std::int32_t pageNo) const;
  // The stored pages with their allocation, little-endian: allocated count,
  // last allocated page number, allocation step (4 bytes each), page size,
  // header size (2 each), page count (4), the allocation map as a bit
  // array, then each allocated page in page order. Only committed pages
  // count: a session with pending page changes refuses both (kdxErrCannotFreeNonCommittedPages).
  // A failed write raises kdxErrWriteMemPagesAllocatedPageCount-kdxErrWriteMemPagesPages and a failed or inconsistent
  // read kdxErrReadMemPagesAllocatedPageCount-kdxErrReadMemPagesPages, one code per item; a failed load leaves the
  // pages as they were.
  void SaveToStream(TKDXStream& stream) const;
  void LoadFromStream(TKDXStream& stream);

 protected:
  void InternalAddPage(TKDXPage& page) override;
  void InternalRemovePage(std::int32_t pageNo) override;
  bool InternalReadPage(TKDXPage& page, TKDXPageCheck check) override;
  void InternalWritePage(TKDXPage& page) override;

 private:
  std::vector<bool> FAllocatedPageMap;
  std::int32_t FAllocatedPageCount = 0;
  std::int32_t FAllocateBy = 50;
  std::int32_t LastAllocatedPageNo = -1;
  std::int32_t FLowestFreeHint = 0;
  std::vector<std::vector<std::uint8_t>> FDataPtrs;
};

// One allocation map numbers every page, so a page kept in memory and a
// page kept in the file can never share a number: pages below
// MaxMemoryPageCount stay in memory, the others go to the file.
// The file is a nameless temporary file of `env`; a page that cannot be
// given room in it is not handed out, and a failed write raises with the
// system's error. A commit is all or nothing: one that fails part-way
// leaves every page as the last whole commit left it, the bytes the file
// may no longer hold kept in memory until the page is written again.
class TKDXTemporaryPageManager : public TKDXPageManager {
 public:
  explicit TKDXTemporaryPageManager(bool disableTempFiles, kavel::os::Env& env = kavel::os::Env::Posix());
  ~TKDXTemporaryPageManager() override;
  std::int32_t GetPageCount() override { return FAllocatedPageCount; }
  std::int32_t MaxMemoryPageCount() const { return FMaxMemoryPageCount; }
  bool HasPageFile() const { return FTempPageFile != nullptr; }
  bool IsAllocated(std::int32_t pageNo) const;
  void ApplyChanges(std::int32_t sessionID) override;

 protected:
  void InternalAddPage(TKDXPage& page) override;
  void InternalRemovePage(std::int32_t pageNo) override;
  bool InternalReadPage(TKDXPage& page, TKDXPageCheck check) override;
  void InternalWritePage(TKDXPage& page) override;

 private:
  bool InMemory(std::int32_t pageNo) const { return FDisableTempFiles || pageNo < FMaxMemoryPageCount; }
  // The committed bytes of an allocated page; false when the file ends first.
  bool ReadStored(std::int32_t pageNo, std::uint8_t* out);
  // Takes back a commit that failed part-way.
  void UndoApply(std::int32_t sessionID, const std::vector<std::int32_t>& added);

  std::vector<bool> FAllocatedPageMap;
  std::int32_t FAllocatedPageCount = 0;
  std::int32_t FLowestFreeHint = 0;
  std::unique_ptr<TKDXFileStream> FTempPageFile;
  std::int32_t FMaxMemoryPageCount = 0;
  std::vector<std::vector<std::uint8_t>> FMemoryPages;
  // During a commit: each page's bytes before its first write, and the
  // pages it gave back.
  struct TApplyUndo {
    std::map<std::int32_t, std::vector<std::uint8_t>> Before;
    std::vector<std::int32_t> Removed;
  };
  std::optional<TApplyUndo> FApplying;
  // Committed bytes of file pages whose copy in the file a failed commit
  // overwrote or tore; they are read from here until written again.
  std::map<std::int32_t, std::vector<std::uint8_t>> FUnwritten;
  kavel::os::Env& FEnv;
  bool FDisableTempFiles;
};

}  // namespace kdx
