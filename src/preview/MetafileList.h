#pragma once
// The page store: one enhanced metafile per page, at most CacheSize of them
// counted in memory, the rest in an anonymous scratch file.
//
// Invariants:
//  1. Every cached entry is in memory; an entry leaves memory only through
//     eviction (ReduceCacheEntries), Delete or Reset.
//  2. An entry not in memory has a current storage copy (msInStorage), so an
//     evicted page is never lost: eviction writes every page whose memory copy
//     is dirty or has no storage copy, and frees the memory copy.
//  3. msDirty means the memory copy differs from the storage copy, or there is
//     no storage copy and the picture was changed.
//  4. The scratch file only grows at its end, except that the last block is
//     rewritten or cut in place.
//
// Page-list block (little-endian): "QZPLP" 0x05 | data size i32 | page count
// i32 | the pages' metafile images back to back (data size bytes).

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gdi/Metafile.h"
#include "preview/PreviewErrors.h"
#include "preview/Stream.h"

namespace kavel::preview {

class TMetafileList;

enum TMetafileState : uint8_t { msInMemory = 1, msInStorage = 2, msDirty = 4 };

class TMetafileEntry {
 public:
  // An empty page.
  explicit TMetafileEntry(TMetafileList* owner);
  // A copy of `metafile`, dirty.
  TMetafileEntry(TMetafileList* owner, const gdi::Metafile& metafile);
  // A page held only in storage.
  TMetafileEntry(TMetafileList* owner, int64_t offset, int64_t size);
  ~TMetafileEntry();
  TMetafileEntry(const TMetafileEntry&) = delete;
  TMetafileEntry& operator=(const TMetafileEntry&) = delete;

  // The page's picture; the entry must be in memory (fetch it through the store).
  gdi::Metafile& Metafile();
  uint8_t States() const { return FStates; }
  bool Has(TMetafileState s) const { return (FStates & s) != 0; }
  int64_t Offset() const { return FOffset; }
  int64_t SizeInStorage() const { return FSize; }
  int32_t TouchCount = 0;

 private:
  friend class TMetafileList;
  void Hook();
  void MetafileChanged();
  void CopyToMemory(Stream& storage);
  void CopyToStorage(Stream& storage);

  TMetafileList* FOwner;
  std::unique_ptr<gdi::Metafile> FMetafile;
  uint8_t FStates = 0;
  int64_t FOffset = 0;
  int64_t FSize = 0;
};

class TMetafileList {
 public:
  using TSingleChangeEvent = std::function<void(TMetafileList& sender, int32_t index)>;
  using TMultipleChangeEvent = std::function<void(TMetafileList& sender, int32_t startIndex, int32_t endIndex)>;

  TMetafileList();
  ~TMetafileList();
  TMetafileList(const TMetafileList&) = delete;
  TMetafileList& operator=(const TMetafileList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
  // Fetched through the cache. Throws std::out_of_range for a bad index.
  TMetafileEntry& Items(int32_t index);
  gdi::Metafile& Metafiles(int32_t index);

  int32_t CacheSize() const { return FCacheSize; }
  void SetCacheSize(int32_t size);

  int32_t Add(const gdi::Metafile& metafile);
  void Insert(int32_t index, const gdi::Metafile& metafile);
  void Delete(int32_t index);
  void Exchange(int32_t index1, int32_t index2);
  void Move(int32_t index, int32_t newIndex);
  void Clear();

  // Told (pages done, pages in all) before the first page and after each;
  // answering false stops the work with EPreviewAborted.
  using TPageProgress = std::function<bool(int32_t done, int32_t total)>;

  // False, changing nothing, when the tag does not match. A block whose tag
  // matches but whose contents do not hold together raises
  // EPreviewLoadError and also changes nothing; so does a stop.
  bool LoadFromStream(Stream& stream, const TPageProgress& progress = {});
  // Raises EWriteError before writing anything when the pages would not fit
  // the block's 32-bit size field.
  void SaveToStream(Stream& stream, const TPageProgress& progress = {});
  bool LoadFromFile(const std::string& fileName);
  // Writes a new file beside the old one and renames it over it.
  void SaveToFile(const std::string& fileName);

  TSingleChangeEvent OnSingleChange;
  TMultipleChangeEvent OnMultipleChange;

  // For tests and diagnostics.
  int32_t CachedCount() const { return static_cast<int32_t>(FCachedEntries.size()); }
  int32_t InMemoryCount() const;
  bool HasStorage() const { return FStorage != nullptr; }
  int64_t StorageSize() const { return FStorage ? FStorage->Size() : 0; }

  static constexpr char kTag[6] = {'Q', 'Z', 'P', 'L', 'P', 5};

 private:
  friend class TMetafileEntry;
  void ReduceCacheEntries(int32_t n);
  TMetafileEntry& GetCachedEntry(int32_t index);
  void Reset();
  void EntryChanged(TMetafileEntry* entry);
  void DoSingleChange(int32_t index);
  void DoMultipleChange(int32_t start, int32_t end);
  Stream& Storage();
  void CheckIndex(int32_t index) const;

  std::vector<std::unique_ptr<TMetafileEntry>> FEntries;
  std::vector<TMetafileEntry*> FCachedEntries;
  std::unique_ptr<Stream> FStorage;
  int32_t FCacheSize = 10;
};

}  // namespace kavel::preview
