/*
 * Holds preview pages as metafiles whose bytes live in memory, in a temporary scratch stream, or
 * both, tracked per entry by state flags. At most FCacheSize pages stay in memory: GetCachedEntry
 * loads a page on demand and ReduceCacheEntries evicts the least fetched one, writing it out when
 * its storage copy is missing or stale. Edits flow from entries to the list and out through
 * OnSingleChange and OnMultipleChange. SaveToStream and LoadFromStream handle a block of tag, data
 * size, count and the images back to back.
 */
#include "preview/MetafileList.h"

#include <algorithm>
#include <cstring>

#include "platform/gdi/Bytes.h"
#include "platform/gdi/EmfFormat.h"
#include "preview/PreviewErrors.h"

namespace kavel::preview {
namespace {

// Bytes of a header needed to learn a metafile's total size.
constexpr size_t kSizeProbe = 52;

// Reads the first bytes of a metafile image into `probe` and returns the
// image's total size, which must fit in `limit` bytes and in what the stream
// still holds: a size is never trusted to allocate more than the file can give.
uint32_t ReadDeclaredSize(Stream& s, std::vector<uint8_t>& probe, int64_t limit) {
  probe.resize(kSizeProbe);
  // The limit shrinks to what the stream still holds, e.g. a limit of 10000 with 4000 bytes left
  // allows at most 4000.
  limit = std::min(limit, s.Size() - s.Position());
  if (limit < static_cast<int64_t>(kSizeProbe)) throw EPreviewLoadError();
  s.ReadBuffer(probe.data(), kSizeProbe);
  uint32_t total = 0;
  try {
    // Header format errors become load errors, so callers see one kind of failure.
    total = gdi::EmfHeader::DeclaredBytes(probe);
  } catch (const gdi::FormatError&) {
    throw EPreviewLoadError();
  }
  if (total > limit) throw EPreviewLoadError();
  return total;
}

// Reads one metafile image from the stream: its header gives its length.
std::vector<uint8_t> ReadImage(Stream& s, int64_t limit) {
  std::vector<uint8_t> bytes;
  const uint32_t total = ReadDeclaredSize(s, bytes, limit);
  bytes.resize(total);
  // The first kSizeProbe bytes are already in place from the probe; resize keeps them and only the
  // rest is read.
  s.ReadBuffer(bytes.data() + kSizeProbe, total - kSizeProbe);
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------- entry

TMetafileEntry::TMetafileEntry(TMetafileList* owner)
    : FOwner(owner), FMetafile(std::make_unique<gdi::Metafile>()), FStates(msInMemory) {
  Hook();
}

// A copied page starts dirty, since it has no storage copy yet.
TMetafileEntry::TMetafileEntry(TMetafileList* owner, const gdi::Metafile& metafile)
    : FOwner(owner), FMetafile(std::make_unique<gdi::Metafile>(metafile)), FStates(msInMemory | msDirty) {
  Hook();
}

TMetafileEntry::TMetafileEntry(TMetafileList* owner, int64_t offset, int64_t size)
    : FOwner(owner), FStates(msInStorage), FOffset(offset), FSize(size) {}

TMetafileEntry::~TMetafileEntry() = default;

gdi::Metafile& TMetafileEntry::Metafile() {
  if (!FMetafile) throw std::logic_error(PreviewMessage(PreviewText::PageNotInMemory));
  return *FMetafile;
}

void TMetafileEntry::Hook() {
  FMetafile->OnChange = [this] { MetafileChanged(); };
}

void TMetafileEntry::MetafileChanged() {
  // The owner is told only when the page has a storage copy or is already dirty; the first edit of
  // a page with neither just marks it dirty, which keeps SetBytes during loading silent.
  if (FSize != 0 || Has(msDirty)) FOwner->EntryChanged(this);
  FStates |= msDirty;
}

void TMetafileEntry::CopyToMemory(Stream& storage) {
  // Does nothing unless the page is in storage only.
  if (!Has(msInStorage) || Has(msInMemory)) return;
  storage.Seek(FOffset);
  std::vector<uint8_t> bytes = ReadImage(storage, FSize);
  FMetafile = std::make_unique<gdi::Metafile>(gdi::Metafile::FromBytes(std::move(bytes)));
  Hook();
  // msInStorage stays set and msDirty clear, so until the page is edited eviction can drop this
  // copy without writing; TouchCount restarts for the cache's ranking.
  FStates |= msInMemory;
  TouchCount = 0;
}

void TMetafileEntry::CopyToStorage(Stream& storage) {
  const auto& bytes = FMetafile->Bytes();
  // A page that is the scratch stream's last block is rewritten in place and the stream cut to its
  // new end, e.g. a 1000-byte page at 2000 in a 3000-byte stream rewritten as 800 bytes leaves
  // 2800; any other page is appended.
  if (FSize != 0 && storage.Size() == FOffset + FSize) {
    // The last block: rewrite in place and cut whatever the old copy left behind.
    storage.Seek(FOffset);
    storage.WriteBuffer(bytes.data(), bytes.size());
    FSize = storage.Position() - FOffset;
    storage.SetSize(storage.Position());
  } else {
    FOffset = storage.Size();
    storage.Seek(FOffset);
    storage.WriteBuffer(bytes.data(), bytes.size());
    FSize = static_cast<int64_t>(bytes.size());
  }
  // Afterwards the page is clean and in storage only, and its memory copy is released.
  FStates = static_cast<uint8_t>((FStates | msInStorage) & ~(msInMemory | msDirty));
  FMetafile.reset();
}

// ---------------------------------------------------------------- list

TMetafileList::TMetafileList() = default;

TMetafileList::~TMetafileList() { Reset(); }

void TMetafileList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count())
    throw std::out_of_range(PreviewMessage(PreviewText::ListIndexOutOfBounds, {std::to_string(index)}));
}

int32_t TMetafileList::InMemoryCount() const {
  int32_t n = 0;
  for (const auto& e : FEntries) n += e->Has(msInMemory) ? 1 : 0;
  return n;
}

Stream& TMetafileList::Storage() {
  if (!FStorage) FStorage = std::make_unique<TTemporaryFileStream>();
  return *FStorage;
}

void TMetafileList::SetCacheSize(int32_t size) {
  // At least one page is always allowed in memory; a smaller size evicts at once.
  if (size <= 0) size = 1;
  if (size == FCacheSize) return;
  FCacheSize = size;
  if (CachedCount() > FCacheSize) ReduceCacheEntries(FCacheSize);
}

void TMetafileList::ReduceCacheEntries(int32_t n) {
  while (CachedCount() > std::max(n, 0)) {
    // The least fetched page goes; among equals, the one that came in last.
    size_t victim = FCachedEntries.size() - 1;
    for (size_t i = FCachedEntries.size() - 1; i-- > 0;)
      if (FCachedEntries[i]->TouchCount < FCachedEntries[victim]->TouchCount) victim = i;
    TMetafileEntry* e = FCachedEntries[victim];
    // A dirty or never stored page is written out, which also frees its memory.
    if (e->Has(msDirty) || !e->Has(msInStorage)) {
      e->CopyToStorage(Storage());
    } else {
      // Its storage copy is current: drop the memory copy, so the cache bounds memory.
      e->FMetafile.reset();
      e->FStates &= static_cast<uint8_t>(~msInMemory);
    }
    FCachedEntries.erase(FCachedEntries.begin() + static_cast<std::ptrdiff_t>(victim));
  }
}

TMetafileEntry& TMetafileList::GetCachedEntry(int32_t index) {
  CheckIndex(index);
  TMetafileEntry& e = *FEntries[static_cast<size_t>(index)];
  if (!e.Has(msInMemory)) {
    // Room is made before loading, so the new page never pushes the cache past FCacheSize.
    if (CachedCount() >= FCacheSize) ReduceCacheEntries(FCacheSize - 1);
    e.CopyToMemory(Storage());
    FCachedEntries.push_back(&e);
  }
  // Every fetch counts, including fetches of pages already in memory; eviction ranks by this.
  ++e.TouchCount;
  return e;
}

TMetafileEntry& TMetafileList::Items(int32_t index) { return GetCachedEntry(index); }
gdi::Metafile& TMetafileList::Metafiles(int32_t index) { return GetCachedEntry(index).Metafile(); }

int32_t TMetafileList::Add(const gdi::Metafile& metafile) {
  Insert(Count(), metafile);
  return Count() - 1;
}

void TMetafileList::Insert(int32_t index, const gdi::Metafile& metafile) {
  // Out-of-range indexes are clamped rather than rejected, e.g. Insert(-5, m) puts the page first.
  index = std::clamp(index, 0, Count());
  ReduceCacheEntries(FCacheSize - 1);
  auto entry = std::make_unique<TMetafileEntry>(this, metafile);
  FCachedEntries.push_back(entry.get());
  FEntries.insert(FEntries.begin() + index, std::move(entry));
  DoMultipleChange(index, Count() - 1);
}

void TMetafileList::Delete(int32_t index) {
  CheckIndex(index);
  // Deleting the only page clears the list, which also drops the scratch stream.
  if (Count() == 1) {
    Clear();
    return;
  }
  TMetafileEntry* e = FEntries[static_cast<size_t>(index)].get();
  // Unlisted from the cache before the entry is destroyed, so no pointer to it remains.
  std::erase(FCachedEntries, e);
  // Only a page with a storage copy, in an existing scratch file, gives space back.
  if (FStorage && e->Has(msInStorage) && FStorage->Size() == e->FOffset + e->FSize) FStorage->SetSize(e->FOffset);
  FEntries.erase(FEntries.begin() + index);
  DoMultipleChange(index, Count() - 1);
}

void TMetafileList::Exchange(int32_t index1, int32_t index2) {
  if (index1 == index2) return;
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(FEntries[static_cast<size_t>(index1)], FEntries[static_cast<size_t>(index2)]);
  DoMultipleChange(std::min(index1, index2), std::max(index1, index2));
}

void TMetafileList::Move(int32_t index, int32_t newIndex) {
  if (index == newIndex) return;
  CheckIndex(index);
  CheckIndex(newIndex);
  auto entry = std::move(FEntries[static_cast<size_t>(index)]);
  FEntries.erase(FEntries.begin() + index);
  // newIndex is the final position after the erase, e.g. Move(0, 2) on A, B, C gives B, C, A.
  FEntries.insert(FEntries.begin() + newIndex, std::move(entry));
  DoMultipleChange(std::min(index, newIndex), std::max(index, newIndex));
}

void TMetafileList::Clear() {
  if (FEntries.empty()) return;
  Reset();
  DoMultipleChange(0, -1);
}

void TMetafileList::Reset() {
  FCachedEntries.clear();
  while (!FEntries.empty()) FEntries.pop_back();
  FStorage.reset();
}

void TMetafileList::EntryChanged(TMetafileEntry* entry) {
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].get() == entry) {
      DoSingleChange(static_cast<int32_t>(i));
      return;
    }
}

void TMetafileList::DoSingleChange(int32_t index) {
  if (OnSingleChange) OnSingleChange(*this, index);
}
void TMetafileList::DoMultipleChange(int32_t start, int32_t end) {
  if (OnMultipleChange) OnMultipleChange(*this, start, end);
}

// ---------------------------------------------------------------- page-list block

namespace {
void Report(const TMetafileList::TPageProgress& progress, int32_t done, int32_t total) {
  // A progress callback that returns false aborts by exception; without a callback nothing is
  // checked.
  if (progress && !progress(done, total)) throw EPreviewAborted();
}
}  // namespace

void TMetafileList::SaveToStream(Stream& stream, const TPageProgress& progress) {
  int64_t total = 0;
  // Clean stored pages count at their storage size, others at their metafile size; the block's
  // size field is 32-bit.
  for (const auto& e : FEntries)
    total += (e->Has(msInStorage) && !e->Has(msDirty)) ? e->FSize : static_cast<int64_t>(e->FMetafile->Size());
  if (total > INT32_MAX) throw EWriteError(PreviewMessage(PreviewText::PagesTooLarge));

  stream.WriteBuffer(kTag, sizeof kTag);
  const int64_t sizeAt = stream.Position();
  // The size goes in as a placeholder; size and count are rewritten after the pages, then the
  // stream returns to its end.
  stream.WriteInt32(0);
  stream.WriteInt32(Count());
  const int64_t dataStart = stream.Position();
  Report(progress, 0, Count());
  int32_t done = 0;
  for (const auto& e : FEntries) {
    if (e->Has(msInStorage) && !e->Has(msDirty)) {
      FStorage->Seek(e->FOffset);
      stream.CopyFrom(*FStorage, e->FSize);
    } else {
      const auto& bytes = e->FMetafile->Bytes();
      stream.WriteBuffer(bytes.data(), bytes.size());
    }
    Report(progress, ++done, Count());
  }
  const int64_t end = stream.Position();
  stream.Seek(sizeAt);
  stream.WriteInt32(static_cast<int32_t>(end - dataStart));
  stream.WriteInt32(Count());
  stream.Seek(end);
}

// A page file is outside bytes: every size and count read is checked against
// the bytes that follow before it sizes anything, so loading costs at most
// the file's own size in memory and time.
bool TMetafileList::LoadFromStream(Stream& stream, const TPageProgress& progress) {
  char tag[6];
  stream.ReadBuffer(tag, sizeof tag);
  // A wrong tag is not an error: false is returned, with the tag bytes already consumed.
  if (std::memcmp(tag, kTag, 4) != 0) return false;
  const int32_t dataSize = stream.ReadInt32();
  const int32_t count = stream.ReadInt32();
  if (dataSize < 0 || count < 0) throw EPreviewLoadError();
  // Each page needs at least a minimal header, so too many pages for the declared size fail before
  // any reading; the product is taken in 64 bits so a huge count cannot overflow.
  if (count > 0 && static_cast<int64_t>(count) * static_cast<int64_t>(gdi::kMinHeaderSize) > dataSize)
    throw EPreviewLoadError();
  if (count == 0 && dataSize != 0) throw EPreviewLoadError();

  // Everything is read and checked into a new store first, then taken over,
  // so a bad block leaves the pages as they were.
  std::vector<std::unique_ptr<TMetafileEntry>> entries;
  std::unique_ptr<Stream> storage;
  // left is the declared size not yet accounted for; no page may read past it.
  int64_t left = dataSize;
  Report(progress, 0, count);
  // Pages that all fit the cache are loaded into memory; otherwise they are copied into a new
  // scratch stream as storage-only entries and none is in memory.
  if (count <= FCacheSize) {
    for (int32_t i = 0; i < count; ++i) {
      std::vector<uint8_t> bytes = ReadImage(stream, left);
      left -= static_cast<int64_t>(bytes.size());
      auto e = std::make_unique<TMetafileEntry>(this);
      try {
        e->FMetafile->SetBytes(std::move(bytes));
      } catch (const gdi::FormatError&) {
        throw EPreviewLoadError();
      }
      e->FStates = msInMemory;  // setting the picture is loading, not a change
      entries.push_back(std::move(e));
      Report(progress, i + 1, count);
    }
  } else {
    storage = std::make_unique<TTemporaryFileStream>();
    std::vector<uint8_t> probe;
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t size = ReadDeclaredSize(stream, probe, left);
      const int64_t offset = storage->Position();
      // The probe bytes were already consumed from the stream, so they are written before the rest
      // is copied.
      storage->WriteBuffer(probe.data(), kSizeProbe);
      storage->CopyFrom(stream, size - static_cast<int64_t>(kSizeProbe));
      entries.push_back(std::make_unique<TMetafileEntry>(this, offset, size));
      left -= size;
      Report(progress, i + 1, count);
    }
  }
  // The pages must fill the declared size exactly.
  if (left != 0) throw EPreviewLoadError();

  // Clear reports the old pages gone before the new ones are taken over and reported.
  Clear();
  FEntries = std::move(entries);
  FStorage = std::move(storage);
  for (const auto& e : FEntries)
    if (e->Has(msInMemory)) FCachedEntries.push_back(e.get());
  if (Count() > 0) DoMultipleChange(0, Count() - 1);
  return true;
}

bool TMetafileList::LoadFromFile(const std::string& fileName) {
  auto file = FileStream::OpenRead(fileName);
  return LoadFromStream(*file);
}

void TMetafileList::SaveToFile(const std::string& fileName) {
  WriteFileReplacing(fileName, [this](Stream& s) { SaveToStream(s); });
}

}  // namespace kavel::preview
