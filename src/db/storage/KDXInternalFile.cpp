/*
 * Stores small files of the database inside chains of pages. Each file starts at one page whose
 * data begins with a TKDXInternalFileHeader, and it continues through NextPageNo links.
 * TKDXInternalDBTransactedAccessFile works through a TKDXPageManager with a session; it can
 * compress the whole content on write and decompresses it on read. TKDXInternalDBDirectAccessFile
 * reads and writes regions of a disk page manager in place, caching its page chain so file bytes
 * map to page bytes for reads, writes and byte locks. TKDXSystemDirectory and TKDXTableListFile
 * hold their records in memory and persist them as fixed-size records in a transacted file.
 * KDXCreateDiskDatabase lays out a new database from these pieces.
 */
#include "db/storage/KDXInternalFile.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "db/storage/KDXCompression.h"
#include "db/storage/KDXDiskEngine.h"
#include "db/storage/KDXPageManager.h"
#include "db/core/KDXExcept.h"
#include "db/core/KDXDetailTexts.h"

namespace kdx {

namespace {

// A failure throws std::runtime_error with the library's own words, which
// the callers put inside their kdxErrTableFileCompressionError / kdxErrTableFileDecompressionError.
std::vector<std::uint8_t> CompressFileContent(std::uint8_t algorithm, std::int32_t mode,
                                              std::span<const std::uint8_t> data) {
  // acaNone and anything at or past KDXCompressionAlgorithmCount is refused before the codec is
  // reached, so the cast below only ever sees an algorithm inside the enumeration's range.
  if (algorithm == acaNone || algorithm >= KDXCompressionAlgorithmCount)
    throw std::runtime_error(KDXDetailText(KDXDetail::UnknownFileAlgorithm, {std::to_string(int{algorithm})}));
  // The codec takes the mode as one byte, so values outside 0..255 are refused rather than
  // truncated by the cast; 256 would otherwise silently become 0.
  if (mode < 0 || mode > 255) throw std::runtime_error("invalid compression mode " + std::to_string(mode));
  std::vector<std::uint8_t> out;
  std::string error;
  if (!KDXCompressToVector(static_cast<TKDXCompressionAlgorithm>(algorithm), static_cast<std::uint8_t>(mode), data, out,
                           &error))
    throw std::runtime_error(error);
  return out;
}

// Decodes stored bytes back to exactly decompressedSize bytes. Every failure, including a result
// of the wrong length, becomes a std::runtime_error for ReadContent to wrap in its own error.
std::vector<std::uint8_t> DecompressFileContent(std::uint8_t algorithm, std::span<const std::uint8_t> stored,
                                                std::size_t decompressedSize) {
  if (algorithm == acaNone || algorithm >= KDXCompressionAlgorithmCount)
    throw std::runtime_error(KDXDetailText(KDXDetail::UnknownFileAlgorithm, {std::to_string(int{algorithm})}));
  std::vector<std::uint8_t> out;
  // Empty stored input is refused before the codec is called.
  if (stored.empty()) throw std::runtime_error("no stored data");
  // The engine never stores a compressed file without its size; decoding
  // without one would only let a damaged header make us guess.
  if (decompressedSize == 0) throw std::runtime_error("compressed without a decompressed size");
  std::string error;
  if (!KDXDecompressToVector(static_cast<TKDXCompressionAlgorithm>(algorithm), stored,
                             static_cast<std::int64_t>(decompressedSize), out, &error))
    throw std::runtime_error(error);
  // The expected size is given to the codec and checked again afterwards, so a result of 90 bytes
  // for a header saying 100 is reported with both numbers.
  if (out.size() != decompressedSize)
    throw std::runtime_error(
        KDXDetailText(KDXDetail::DecompressedSize, {std::to_string(out.size()), std::to_string(decompressedSize)}));
  return out;
}

// Session under which the directory, table list, direct-access files and database creation in this
// file do their page work.
constexpr std::int32_t kSystemSession = TKDXPageManager::SystemSessionID;

}  // namespace

// ======================= transacted files =======================

TKDXInternalDBTransactedAccessFile::TKDXInternalDBTransactedAccessFile(TKDXPageManager& pageManager,
                                                                       std::uint16_t pageTypeID)
    : LPageManager(pageManager), FPageTypeID(pageTypeID) {}

// A file counts as closed while it has no start page; each public operation checks this first and
// names itself in the error.
void TKDXInternalDBTransactedAccessFile::CheckOpen(const char* operation) const {
  if (FStartPageNo == INVALID_PAGE_NO) KDXRaise(kdxErrCannotPerformOperationClosedInternalInCheckOpenB, {operation});
}

// Raises if this object already holds a file. Otherwise it adds one page under the session, writes
// a default file header into its data and remembers that page as the start page.
std::int32_t TKDXInternalDBTransactedAccessFile::CreateFile(std::int32_t sessionID) {
  if (FStartPageNo != INVALID_PAGE_NO) KDXRaise(kdxErrCannotCreateInternalFileInCreateFileB, {FStartPageNo});
  TKDXPagePin page = LPageManager.AddPage(sessionID, FPageTypeID);
  // The header takes the first kSize bytes of the page data, so content on the first page always
  // starts after it.
  TKDXInternalFileHeader{}.EncodeTo(page->PageDataSpan());
  page->SetDirty();
  FStartPageNo = page->PageNo();
  return FStartPageNo;
}

// Resets the first page in place. The page is fetched with ptAnyPage and TKDXPageCheck::IgnoreCRC,
// so it is accepted whatever type or checksum it carries, then given this file's page type and a
// default file header.
void TKDXInternalDBTransactedAccessFile::InitFileHeader(std::int32_t sessionID) {
  if (FStartPageNo == INVALID_PAGE_NO) KDXRaise(kdxErrInvalidPageNumberInInitFileHeader);
  TKDXPagePin page = LPageManager.GetPage(sessionID, FStartPageNo, ptAnyPage, true, TKDXPageCheck::IgnoreCRC);
  // InitHeader resets the page header, so the state is read before it and restored after it.
  const std::int32_t state = page->State();
  page->InitHeader();
  page->SetState(state);
  page->SetPageType(FPageTypeID);
  TKDXInternalFileHeader{}.EncodeTo(page->PageDataSpan());
  page->SetDirty();
}

// Frees every page from startPageNo to the end of its chain; the chain may belong to a file other
// than the one this object has open.
void TKDXInternalDBTransactedAccessFile::DeleteFile(std::int32_t sessionID, std::int32_t startPageNo) {
  std::unordered_set<std::int32_t> seen;
  for (std::int32_t pageNo = startPageNo; pageNo != INVALID_PAGE_NO;) {
    // A page number met twice means the chain loops; without the set, the walk would never end.
    if (!seen.insert(pageNo).second) KDXRaise(kdxErrChainCycle, {pageNo});
    std::int32_t next;
    {
      // The pin lives only inside this block, so the next link is read and the page released
      // before RemovePage runs.
      TKDXPagePin page = LPageManager.GetPage(sessionID, pageNo, FPageTypeID, true);
      next = page->NextPageNo();
    }
    LPageManager.RemovePage(sessionID, pageNo);
    pageNo = next;
  }
  // The object becomes closed only when the deleted chain is its own file.
  if (startPageNo == FStartPageNo) FStartPageNo = INVALID_PAGE_NO;
}

// Decodes the first page's header and raises kdxErrCorruptPage unless its sizes are plausible.
// ReadAll allocates DecompressedSize bytes straight from this header, and the read loops trust
// FileSize.
TKDXInternalFileHeader TKDXInternalDBTransactedAccessFile::CheckedHeader(const TKDXPage& first) const {
  const auto h = TKDXInternalFileHeader::DecodeFrom(first.PageDataSpan());
  // Sizes decide allocations: a stored size must fit in the file's pages,
  // a plain file's logical size is its stored size, and a compressed one
  // cannot expand beyond any ratio the codecs reach.
  const std::int64_t room = static_cast<std::int64_t>(LPageManager.KnownPageCount()) * LPageManager.PageDataSize();
  const bool plainSizesDiffer = h.CompressionAlgorithm == 0 && h.FileSize != h.DecompressedSize;
  // For example, a stored size of 100 bytes allows at most 100 * 4096 + 1048576 = 1458176
  // decompressed bytes; a stored size of 0 still allows 1048576.
  const std::int64_t maxExpanded = static_cast<std::int64_t>(h.FileSize) * 4096 + (1 << 20);
  if (h.FileHeaderSize != TKDXInternalFileHeader::kSize || h.FileSize < 0 || h.DecompressedSize < 0 ||
      h.FileSize > room || plainSizesDiffer || h.DecompressedSize > maxExpanded)
    KDXRaise(kdxErrCorruptPage, {FStartPageNo, std::string("bad internal file header")});
  return h;
}

// Returns the stored size, the logical (decompressed) size and the algorithm from the checked
// header. fileWasChanged is the first page's Reloaded() flag as the pin leaves it.
void TKDXInternalDBTransactedAccessFile::GetFileSize(std::int32_t sessionID, std::int32_t& size,
                                                     std::int32_t& decompressedSize, std::uint8_t& compressionAlgorithm,
                                                     bool& fileWasChanged, bool synchronizeAllowed) {
  CheckOpen("GetSize");
  TKDXPagePin page = LPageManager.GetPage(sessionID, FStartPageNo, FPageTypeID, synchronizeAllowed);
  const TKDXInternalFileHeader h = CheckedHeader(*page);
  size = h.FileSize;
  decompressedSize = h.DecompressedSize;
  compressionAlgorithm = h.CompressionAlgorithm;
  fileWasChanged = page->Reloaded();
}

// Returns the decompressed size, which is the count a caller passes to ReadFile to get the whole
// content; for a plain file it equals the stored size.
std::int32_t TKDXInternalDBTransactedAccessFile::GetSize(std::int32_t sessionID) {
  std::int32_t size = 0, decompressed = 0;
  std::uint8_t algorithm = 0;
  bool changed = false;
  GetFileSize(sessionID, size, decompressed, algorithm, changed, true);
  return decompressed;
}

// Pages needed for dataSize bytes after the first page's header, rounded up. With a page data size
// of 100 and kSize 10, 190 bytes need (190 + 10 + 99) / 100 = 2 pages and 191 bytes need 3; 0
// bytes still need 1.
std::int32_t TKDXInternalDBTransactedAccessFile::GetPageCountForDataSize(std::int64_t dataSize) const {
  const std::int64_t d = LPageManager.PageDataSize();
  return static_cast<std::int32_t>((dataSize + static_cast<std::int64_t>(TKDXInternalFileHeader::kSize) + d - 1) / d);
}

// Maps a content position to a chain index and an offset inside that page's data, counting the
// header as the first kSize bytes. With page data size 100 and kSize 10, position 95 becomes 105,
// which is page 1 at offset 5.
void TKDXInternalDBTransactedAccessFile::GetPageNoAndOffsetForPosition(std::int64_t position,
                                                                       std::int32_t& pagePosition,
                                                                       std::int32_t& offset) const {
  const std::int64_t at = position + static_cast<std::int64_t>(TKDXInternalFileHeader::kSize);
  pagePosition = static_cast<std::int32_t>(at / LPageManager.PageDataSize());
  offset = static_cast<std::int32_t>(at % LPageManager.PageDataSize());
}

// Follows NextPageNo pagePosition times from the start page and returns the page reached; position
// 0 is the start page itself. A chain shorter than asked raises with the step that found no
// successor.
std::int32_t TKDXInternalDBTransactedAccessFile::GoToPage(std::int32_t sessionID, std::int32_t pagePosition) {
  std::int32_t pageNo = FStartPageNo;
  for (std::int32_t step = 1; step <= pagePosition; ++step) {
    TKDXPagePin page = LPageManager.GetPage(sessionID, pageNo, FPageTypeID, true);
    pageNo = page->NextPageNo();
    if (pageNo == INVALID_PAGE_NO) KDXRaise(kdxErrErrorGettingThTableFile, {step});
  }
  return pageNo;
}

// Makes the chain long enough for newSize stored bytes and rewrites the header. Shrinking changes
// only the header: the extra pages stay linked and are walked again when a later size needs them.
void TKDXInternalDBTransactedAccessFile::SetFileSize(std::int32_t sessionID, std::int32_t newSize,
                                                     std::uint8_t compressionAlgorithm, std::int32_t decompressedSize) {
  CheckOpen("SetSize");
  std::int32_t stored = 0, decompressed = 0;
  std::uint8_t algorithm = 0;
  bool changed = false;
  GetFileSize(sessionID, stored, decompressed, algorithm, changed, true);
  // Page counts come from stored sizes, since only stored bytes occupy pages.
  const std::int32_t oldPages = GetPageCountForDataSize(stored);
  const std::int32_t newPages = GetPageCountForDataSize(newSize);
  if (newPages > oldPages) {
    // Pages of an earlier, longer size may still be linked; reuse them.
    std::int32_t last = GoToPage(sessionID, oldPages - 1);
    for (std::int32_t n = oldPages; n < newPages; ++n) {
      TKDXPagePin page = LPageManager.GetPage(sessionID, last, FPageTypeID, true);
      if (page->NextPageNo() != INVALID_PAGE_NO) {
        last = page->NextPageNo();
        continue;
      }
      // The new page is linked from the current last page, which is marked dirty because its link
      // changed.
      TKDXPagePin added = LPageManager.AddPage(sessionID, FPageTypeID);
      page->SetNextPageNo(added->PageNo());
      page->SetDirty();
      last = added->PageNo();
    }
  }
  // The header is rebuilt from defaults, so FileSize, DecompressedSize and CompressionAlgorithm
  // are replaced and every other header field takes its default value.
  TKDXPagePin start = LPageManager.GetPage(sessionID, FStartPageNo, FPageTypeID, true);
  TKDXInternalFileHeader h;
  h.FileSize = newSize;
  h.DecompressedSize = decompressedSize;
  h.CompressionAlgorithm = compressionAlgorithm;
  h.EncodeTo(start->PageDataSpan());
  start->SetDirty();
}

// Replaces the whole content: it compresses the plain bytes when an algorithm is given, resizes
// the chain for the stored bytes and copies them in page by page. FileSize records the stored
// length and DecompressedSize records count, so a plain write keeps the two equal, as
// CheckedHeader requires.
void TKDXInternalDBTransactedAccessFile::WriteFile(std::int32_t sessionID, const void* buffer, std::int32_t count,
                                                   std::uint8_t algorithm, std::int32_t compressionMode) {
  CheckOpen("WriteFile");
  if (count < 0) KDXRaise(kdxErrBadArgument, {"negative write size"});
  std::span<const std::uint8_t> plain(static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(count));
  std::vector<std::uint8_t> compressed;
  std::span<const std::uint8_t> stored = plain;
  if (count == 0) algorithm = 0;  // nothing to compress, and the codecs refuse empty input
  if (algorithm != 0) {
    try {
      compressed = CompressFileContent(algorithm, compressionMode, plain);
    } catch (const std::exception&) {
      KDXRaise(kdxErrTableFileCompressionError);
    }
    stored = compressed;
  }
  // The size is set before copying, so the chain already reaches as far as the loop below writes.
  SetFileSize(sessionID, static_cast<std::int32_t>(stored.size()), algorithm, count);
  std::size_t done = 0;
  std::int32_t pageNo = FStartPageNo;
  // Only the first page has the header before its content; later pages are filled from offset 0.
  std::size_t offset = TKDXInternalFileHeader::kSize;
  while (done < stored.size()) {
    TKDXPagePin page = LPageManager.GetPage(sessionID, pageNo, FPageTypeID, true);
    const std::size_t n = std::min(stored.size() - done, LPageManager.PageDataSize() - offset);
    std::memcpy(page->GetPageData() + offset, stored.data() + done, n);
    page->SetDirty();
    done += n;
    offset = 0;
    pageNo = page->NextPageNo();
    // If the chain ends while bytes remain, this raises with the page count reached instead of
    // fetching an invalid page number.
    if (done < stored.size() && pageNo == INVALID_PAGE_NO)
      KDXRaise(kdxErrErrorGettingThTableFile, {GetPageCountForDataSize(static_cast<std::int64_t>(done))});
  }
}

// Copies the first count bytes of the logical content into buffer; count may be smaller than the
// decompressed size.
void TKDXInternalDBTransactedAccessFile::ReadFile(std::int32_t sessionID, void* buffer, std::int32_t count,
                                                  bool synchronizeAllowed) {
  CheckOpen("ReadFile");
  TKDXPagePin first = LPageManager.GetPage(sessionID, FStartPageNo, FPageTypeID, synchronizeAllowed);
  ReadContent(sessionID, first, CheckedHeader(*first), buffer, count, synchronizeAllowed);
}

// Reads the whole logical content into a vector sized from the checked header.
std::vector<std::uint8_t> TKDXInternalDBTransactedAccessFile::ReadAll(std::int32_t sessionID,
                                                                      bool synchronizeAllowed) {
  CheckOpen("ReadFile");
  TKDXPagePin first = LPageManager.GetPage(sessionID, FStartPageNo, FPageTypeID, synchronizeAllowed);
  const TKDXInternalFileHeader h = CheckedHeader(*first);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(h.DecompressedSize));
  ReadContent(sessionID, first, h, bytes.data(), h.DecompressedSize, synchronizeAllowed);
  return bytes;
}

// Shared by ReadFile and ReadAll. It takes over the caller's pinned first page and its checked
// header and gathers stored bytes along the chain. For a compressed file it decodes them before
// copying count bytes out, leaving the caller's pin empty.
void TKDXInternalDBTransactedAccessFile::ReadContent(std::int32_t sessionID, TKDXPagePin& first,
                                                     const TKDXInternalFileHeader& header, void* buffer,
                                                     std::int32_t count, bool synchronizeAllowed) {
  const std::int32_t stored = header.FileSize, decompressed = header.DecompressedSize;
  const std::uint8_t algorithm = header.CompressionAlgorithm;
  if (count < 0 || decompressed < count) KDXRaise(kdxErrCannotReadInternalFile, {decompressed, count});
  // A plain read gathers only the count bytes asked for; a compressed read gathers all FileSize
  // stored bytes before decoding.
  const std::size_t wanted = algorithm != 0 ? static_cast<std::size_t>(stored) : static_cast<std::size_t>(count);
  // A plain read also needs the stored size to cover count; stored 50 with count 60 is refused
  // before any copy.
  if (algorithm == 0 && stored < count) KDXRaise(kdxErrCannotReadInternalFile, {stored, count});
  std::vector<std::uint8_t> gathered;
  std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
  // Plain content goes straight into the caller's buffer; compressed bytes go to a temporary
  // vector first.
  if (algorithm != 0) {
    gathered.resize(wanted);
    out = gathered.data();
  }
  std::size_t done = 0;
  std::size_t offset = TKDXInternalFileHeader::kSize;
  // The first page stays pinned from its header on: it was brought up to
  // date with the disk once, for the header.
  TKDXPagePin page = std::move(first);
  while (done < wanted) {
    const std::size_t n = std::min(wanted - done, LPageManager.PageDataSize() - offset);
    std::memcpy(out + done, page->GetPageData() + offset, n);
    done += n;
    offset = 0;
    const std::int32_t next = page->NextPageNo();
    // The loop stops once enough bytes are copied or the chain ends; the check below turns an
    // early end into an error.
    if (done >= wanted || next == INVALID_PAGE_NO) break;
    page = LPageManager.GetPage(sessionID, next, FPageTypeID, synchronizeAllowed);
  }
  // The error carries the bytes wanted, the bytes found and the count asked for.
  if (done < wanted) KDXRaise(kdxErrCannotReadInternalFile2, {wanted, done, count});
  if (algorithm == 0) return;
  std::vector<std::uint8_t> plain;
  try {
    plain = DecompressFileContent(algorithm, gathered, static_cast<std::size_t>(decompressed));
  } catch (const std::exception& e) {
    KDXRaise(kdxErrTableFileDecompressionError, {std::string(e.what())});
  }
  // Only the first count decoded bytes are copied; the decoder already produced exactly
  // decompressed bytes, and the check above made that at least count.
  std::memcpy(buffer, plain.data(), static_cast<std::size_t>(count));
}

// Locks byte 0 of the start page when the manager is a disk page manager. With any other manager
// no lock is taken and the call reports success.
bool TKDXInternalDBTransactedAccessFile::LockFile() {
  CheckOpen("LockFile");
  auto* disk = dynamic_cast<TKDXDiskPageManager*>(&LPageManager);
  return disk ? disk->LockPageByte(FStartPageNo, 0) : true;
}

// Releases the same byte LockFile takes, on the same start page.
bool TKDXInternalDBTransactedAccessFile::UnlockFile() {
  CheckOpen("UnlockFile");
  auto* disk = dynamic_cast<TKDXDiskPageManager*>(&LPageManager);
  return disk ? disk->UnlockPageByte(FStartPageNo, 0) : true;
}

// ======================= direct-access files =======================

TKDXInternalDBDirectAccessFile::TKDXInternalDBDirectAccessFile(TKDXDiskPageManager& pageManager,
                                                               std::uint16_t pageTypeID)
    : LPageManager(pageManager), FPageTypeID(pageTypeID) {}

void TKDXInternalDBDirectAccessFile::CheckOpen(const char* operation) const {
  if (FStartPageNo == INVALID_PAGE_NO) KDXRaise(kdxErrCannotPerformOperationClosedInternalInCheckOpenA, {operation});
}

// Allocates all the pages the given size needs at once, under the system session, and links them
// in order. FileSize is written only into the first page's header; no method of this class changes
// the size afterwards.
std::int32_t TKDXInternalDBDirectAccessFile::CreateFile(std::int32_t size) {
  if (FStartPageNo != INVALID_PAGE_NO) KDXRaise(kdxErrCannotCreateInternalFileInCreateFileA, {FStartPageNo});
  if (size < 0) KDXRaise(kdxErrBadArgument, {"negative file size"});
  const std::int64_t d = LPageManager.PageDataSize();
  const auto pages =
      static_cast<std::int32_t>((size + static_cast<std::int64_t>(TKDXInternalFileHeader::kSize) + d - 1) / d);
  std::vector<std::int32_t> numbers;
  TKDXPagePin previous;
  for (std::int32_t i = 0; i < pages; ++i) {
    TKDXPagePin page = LPageManager.AddPage(kSystemSession, FPageTypeID);
    page->SetEncryptionEnabled(false);
    if (i == 0) {
      TKDXInternalFileHeader h;
      h.FileSize = size;
      h.EncodeTo(page->PageDataSpan());
    }
    // Each page is linked from its predecessor while that predecessor is still pinned; this loop
    // gives the last page no link.
    if (previous) previous->SetNextPageNo(page->PageNo());
    numbers.push_back(page->PageNo());
    previous = std::move(page);
  }
  // Drops the pin on the last page, the only one still held after the loop.
  previous.Release();
  // Raised when the size calculation produced no pages; the object then stays closed.
  if (numbers.empty()) KDXRaise(kdxErrInvalidPageNumberInCreateFile);
  FStartPageNo = numbers.front();
  // FFilePages caches the chain in order, so Locate maps a byte to a page without reading links.
  FFilePages = std::move(numbers);
  FFileSize = size;
  return FStartPageNo;
}

// Reads the on-disk page header straight from the file region. With skipFirstByte the first byte
// is not read and stays zero in the decoded copy.
TKDXDiskPageHeader TKDXInternalDBDirectAccessFile::ReadPageHeader(std::int32_t pageNo, bool skipFirstByte) {
  std::uint8_t raw[TKDXDiskPageHeader::kSize] = {};
  const std::uint16_t from = skipFirstByte ? 1 : 0;
  LPageManager.ReadPageRegion(raw + from, pageNo, from, static_cast<std::uint16_t>(TKDXDiskPageHeader::kSize - from));
  return TKDXDiskPageHeader::DecodeFrom(raw);
}

namespace {
// The header of the direct-access file starting at `startPageNo`, from disk.
TKDXInternalFileHeader ReadDirectFileHeader(TKDXDiskPageManager& pm, std::int32_t startPageNo) {
  std::uint8_t raw[TKDXInternalFileHeader::kSize];
  // The internal file header is read from the bytes just after the page header, without pinning
  // the page.
  pm.ReadPageRegion(raw, startPageNo, KDXPageHeaderSize, TKDXInternalFileHeader::kSize);
  return TKDXInternalFileHeader::DecodeFrom(raw);
}
}  // namespace

// Reads the size from disk on every call, so it can differ from the FFileSize cached at open.
std::int32_t TKDXInternalDBDirectAccessFile::GetSize() {
  CheckOpen("GetSize");
  return ReadDirectFileHeader(LPageManager, FStartPageNo).FileSize;
}

// Raises kdxErrCorruptPage for a header this kind of file never has, a size
// its pages cannot hold or a broken page chain.
void TKDXInternalDBDirectAccessFile::OpenFile(std::int32_t startPageNo) {
  // The start page is set first; the catch below resets it, so a failed open leaves the object
  // closed with no cached pages.
  FStartPageNo = startPageNo;
  try {
    const TKDXInternalFileHeader header = ReadDirectFileHeader(LPageManager, startPageNo);
    const std::int32_t size = header.FileSize;
    // Written once by CreateFile and never compressed: its byte locks stand
    // for the bytes, so any other header is damage.
    if (header.FileHeaderSize != TKDXInternalFileHeader::kSize || header.CompressionAlgorithm != 0)
      KDXRaise(kdxErrCorruptPage, {startPageNo, "direct-access file header of " +
                                                    std::to_string(header.FileHeaderSize) + " bytes, compression " +
                                                    std::to_string(header.CompressionAlgorithm)});
    // The size is checked against the database's total page count before the chain walk, so a
    // damaged size cannot drive a walk over more pages than exist.
    const std::int32_t total = LPageManager.GetDbHeader().TotalPageCount;
    const std::int64_t d = LPageManager.PageDataSize();
    const std::int64_t needed =
        (static_cast<std::int64_t>(size) + static_cast<std::int64_t>(TKDXInternalFileHeader::kSize) + d - 1) / d;
    if (size < 0 || needed > total)
      KDXRaise(kdxErrCorruptPage, {startPageNo, "direct-access file of " + std::to_string(size) + " bytes"});
    std::vector<std::int32_t> pages;
    std::unordered_set<std::int32_t> seen;  // a chain of n pages is checked in O(n), not O(n^2)
    std::int32_t pageNo = startPageNo;
    std::int32_t next = INVALID_PAGE_NO;
    // Only as many pages as the size needs are walked; the link after the last of them is read but
    // not followed, and is kept in next.
    for (std::int64_t i = 0; i < needed; ++i) {
      // Each page must lie inside the database, must not be a page the free space manager reports
      // as PFS or EAM, and must not repeat, since a repeat means the chain loops.
      if (pageNo < 0 || pageNo >= total || LPageManager.FreeSpaceManager().IsPagePfsOrEam(pageNo) ||
          !seen.insert(pageNo).second)
        KDXRaise(kdxErrCorruptPage, {pageNo, std::string("bad direct-access chain")});
      const auto h = ReadPageHeader(pageNo, true);
      if (h.PageType != FPageTypeID) KDXRaise(kdxErrInvalidPageTypeBut, {h.PageType, FPageTypeID});
      pages.push_back(pageNo);
      next = h.NextPageNo;
      pageNo = next;
    }
    FFilePages = std::move(pages);
    FFileSize = size;
    // A one-page file with no successor is given the page's whole data room as its size, whatever
    // its header said; with page data size 100 and kSize 10 that is 90 bytes.
    if (FFilePages.size() == 1 && next == INVALID_PAGE_NO)
      FFileSize = static_cast<std::int32_t>(d - static_cast<std::int64_t>(TKDXInternalFileHeader::kSize));
  } catch (...) {
    FStartPageNo = INVALID_PAGE_NO;
    FFilePages.clear();
    throw;
  }
}

// Walks the chain on disk, checking range, repeats and page type for each page before removing it;
// the link comes from the header read before RemovePage.
void TKDXInternalDBDirectAccessFile::DeleteFile(std::int32_t startPageNo) {
  std::unordered_set<std::int32_t> seen;
  const std::int32_t total = LPageManager.GetDbHeader().TotalPageCount;
  for (std::int32_t pageNo = startPageNo; pageNo != INVALID_PAGE_NO;) {
    if (pageNo < 0 || pageNo >= total || !seen.insert(pageNo).second) KDXRaise(kdxErrChainCycle, {pageNo});
    const auto h = ReadPageHeader(pageNo, true);
    if (h.PageType != FPageTypeID) KDXRaise(kdxErrInvalidPageTypeBut, {h.PageType, FPageTypeID});
    LPageManager.RemovePage(kSystemSession, pageNo);
    pageNo = h.NextPageNo;
  }
  // The object becomes closed and drops its cached chain only when the deleted chain is its own
  // file.
  if (startPageNo == FStartPageNo) {
    FStartPageNo = INVALID_PAGE_NO;
    FFilePages.clear();
  }
}

// Maps a file byte to its page and an offset within the whole page, page header included. Byte 0
// is on the first page at KDXPageHeaderSize + kSize; with page data size 100 and kSize 10, byte 95
// is in FFilePages[1] at KDXPageHeaderSize + 5.
std::pair<std::int32_t, std::uint16_t> TKDXInternalDBDirectAccessFile::Locate(std::int32_t byteNo) const {
  const std::int64_t at = static_cast<std::int64_t>(byteNo) + static_cast<std::int64_t>(TKDXInternalFileHeader::kSize);
  const std::int64_t d = LPageManager.PageDataSize();
  const auto index = static_cast<std::size_t>(at / d);
  // byteNo equal to FFileSize passes this check as long as the cached chain has a page for it.
  if (byteNo < 0 || byteNo > FFileSize || index >= FFilePages.size())
    KDXRaise(kdxErrSeekPositionBiggerFileSize, {FFileSize, byteNo});
  return {FFilePages[index], static_cast<std::uint16_t>(KDXPageHeaderSize + at % d)};
}

// Splits count bytes from position into runs that each stay inside one page and calls fn with the
// page, the in-page offset, the run length and the bytes already done. Because offset includes the
// page header, PageSize() - offset is the room left up to the page end.
template <class Fn>
void TKDXInternalDBDirectAccessFile::ForEachSpan(std::int32_t count, std::int32_t position, Fn&& fn) {
  std::int32_t done = 0;
  while (done < count) {
    auto [pageNo, offset] = Locate(position + done);
    const auto n = static_cast<std::uint16_t>(std::min<std::int32_t>(count - done, LPageManager.PageSize() - offset));
    fn(pageNo, offset, n, done);
    done += n;
  }
}

// Bounds are checked against the FFileSize cached by open or create, in 64-bit arithmetic so
// position + count cannot overflow.
void TKDXInternalDBDirectAccessFile::ReadBuffer(void* buffer, std::int32_t count, std::int32_t position) {
  CheckOpen("DirectReadBuffer");
  if (count < 0 || position < 0 || static_cast<std::int64_t>(position) + count > FFileSize)
    KDXRaise(kdxErrSeekPositionBiggerFileSize, {FFileSize, position});
  auto* out = static_cast<std::uint8_t*>(buffer);
  ForEachSpan(count, position, [&](std::int32_t pageNo, std::uint16_t offset, std::uint16_t n, std::int32_t done) {
    LPageManager.ReadPageRegion(out + done, pageNo, offset, n);
  });
}

void TKDXInternalDBDirectAccessFile::WriteBuffer(const void* buffer, std::int32_t count, std::int32_t position) {
  CheckOpen("DirectWriteBuffer");
  // Unlike ReadBuffer, the limit here is the size read from the disk header on each call.
  const std::int32_t size = GetSize();
  if (count < 0 || position < 0 || static_cast<std::int64_t>(position) + count > size)
    KDXRaise(kdxErrCannotWriteAfterEndFile, {size, position, count});
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  ForEachSpan(count, position, [&](std::int32_t pageNo, std::uint16_t offset, std::uint16_t n, std::int32_t done) {
    LPageManager.WritePageRegion(in + done, pageNo, offset, n);
  });
}

// A whole-file lock is a lock on offset 0 of the start page.
bool TKDXInternalDBDirectAccessFile::LockFile() {
  CheckOpen("LockFile");
  return LPageManager.LockPageByte(FStartPageNo, 0);
}

bool TKDXInternalDBDirectAccessFile::UnlockFile() {
  CheckOpen("UnlockFile");
  return LPageManager.UnlockPageByte(FStartPageNo, 0);
}

// Locks the page byte that holds file byte byteNo, so callers lock by file position and never need
// page numbers.
bool TKDXInternalDBDirectAccessFile::LockByte(std::int32_t byteNo) {
  CheckOpen("LockByte");
  auto [pageNo, offset] = Locate(byteNo);
  return LPageManager.LockPageByte(pageNo, offset);
}

bool TKDXInternalDBDirectAccessFile::UnlockByte(std::int32_t byteNo) {
  CheckOpen("UnlockByte");
  auto [pageNo, offset] = Locate(byteNo);
  return LPageManager.UnlockPageByte(pageNo, offset);
}

bool TKDXInternalDBDirectAccessFile::IsByteLocked(std::int32_t byteNo) {
  CheckOpen("IsByteLocked");
  auto [pageNo, offset] = Locate(byteNo);
  return LPageManager.IsPageByteLocked(pageNo, offset);
}

// Reports whether any byte of the region is locked; a zero or negative count counts as unlocked.
// Once one run is found locked, the short-circuit skips the remaining queries, but Locate still
// checks every run's bounds.
bool TKDXInternalDBDirectAccessFile::IsRegionLocked(std::int32_t byteNo, std::int32_t byteCount) {
  CheckOpen("IsRegionLocked");
  if (byteCount <= 0) return false;
  bool locked = false;
  ForEachSpan(byteCount, byteNo, [&](std::int32_t pageNo, std::uint16_t offset, std::uint16_t n, std::int32_t) {
    locked = locked || LPageManager.IsPageRegionLocked(pageNo, offset, n);
  });
  return locked;
}

// ======================= system directory =======================

TKDXSystemDirectory::TKDXSystemDirectory(TKDXPageManager& pageManager) : FFile(pageManager, ptFileSystemDirectory) {}

// The directory must be the first file created in a new database. Its page has to be the fixed
// KDXFirstPageNoSystemDirectory, which LoadDirectory opens without any lookup.
void TKDXSystemDirectory::CreateDirectory() {
  const std::int32_t page = FFile.CreateFile(kSystemSession);
  if (page != KDXFirstPageNoSystemDirectory)
    KDXRaise(kdxErrErrorCreatingSystemDirectory, {page, KDXFirstPageNoSystemDirectory});
  FItems.clear();
}

// Reads the directory as 5-byte records, each one file-type byte followed by a 32-bit first page
// number; trailing bytes that do not fill a record are ignored.
void TKDXSystemDirectory::LoadDirectory() {
  FFile.OpenFile(KDXFirstPageNoSystemDirectory);
  const std::int32_t size = FFile.GetSize(kSystemSession);
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(size));
  FFile.ReadFile(kSystemSession, raw.data(), size, true);
  FItems.clear();
  for (std::size_t i = 0; i + 5 <= raw.size(); i += 5)
    FItems.push_back({static_cast<TKDXDBFileType>(raw[i]), KDXGetI32(raw.data() + i + 1)});
}

// Writes every item back in the same 5-byte layout, replacing the whole file content.
void TKDXSystemDirectory::SaveDirectory() {
  std::vector<std::uint8_t> raw(FItems.size() * 5);
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    raw[i * 5] = static_cast<std::uint8_t>(FItems[i].FileID);
    KDXPutI32(raw.data() + i * 5 + 1, FItems[i].FirstPageNo);
  }
  FFile.WriteFile(kSystemSession, raw.data(), static_cast<std::int32_t>(raw.size()));
}

// Only records the entry in memory, with no check for an existing entry of the same type;
// SaveDirectory persists it.
void TKDXSystemDirectory::CreateFile(TKDXDBFileType fileType, std::int32_t firstPageNo) {
  FItems.push_back({fileType, firstPageNo});
}

// Returns the first entry of that type, or INVALID_PAGE_NO when none is listed.
std::int32_t TKDXSystemDirectory::GetFileFirstPageNo(TKDXDBFileType fileType) const {
  for (const auto& item : FItems)
    if (item.FileID == fileType) return item.FirstPageNo;
  return INVALID_PAGE_NO;
}

// ======================= table list =======================

std::string KDXUpperName(const std::string& name) {
  // Upper-cases a name byte by byte for case-insensitive table-name matching. 'a'..'z' move down
  // by 32, the other branches move the listed high byte values to fixed counterparts, and every
  // other byte is copied unchanged.
  std::string out = name;
  for (char& c : out) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z')
      b = static_cast<unsigned char>(b - 32);
    else if (b >= 0xE0 && b <= 0xFE && b != 0xF7)
      b = static_cast<unsigned char>(b - 32);
    else if (b == 0x9A || b == 0x9C || b == 0x9E)
      b = static_cast<unsigned char>(b - 16);
    else if (b == 0xFF)
      b = 0x9F;
    c = static_cast<char>(b);
  }
  return out;
}

TKDXTableListFile::TKDXTableListFile(TKDXPageManager& pageManager) : FFile(pageManager, ptTableList) {}

// Starts an empty in-memory list and a new transacted file; the list reaches the file only through
// Save.
std::int32_t TKDXTableListFile::CreateFile() {
  FItems.clear();
  return FFile.CreateFile(kSystemSession);
}

// Refuses to open over a file that is already open, and loads the records at once.
void TKDXTableListFile::OpenFile(std::int32_t startPageNo) {
  if (FFile.IsOpened()) KDXRaise(kdxErrTableListFileAlreadyOpened);
  FFile.OpenFile(startPageNo);
  Load();
}

// Replaces the in-memory list with the file's records. Each kSize-byte record holds a length byte,
// the name bytes after it, and four 32-bit values at offsets 256, 260, 264 and 268; a trailing
// partial record is ignored.
void TKDXTableListFile::Load() {
  const std::int32_t size = FFile.GetSize(kSystemSession);
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(size));
  FFile.ReadFile(kSystemSession, raw.data(), size, true);
  FItems.clear();
  for (std::size_t i = 0; i + TKDXTableListItem::kSize <= raw.size(); i += TKDXTableListItem::kSize) {
    const std::uint8_t* p = raw.data() + i;
    TKDXTableListItem item;
    // The name is p[0] bytes taken from p + 1, so it is at most 255 bytes long.
    item.TableName.assign(reinterpret_cast<const char*>(p + 1), p[0]);
    item.TableID = KDXGetI32(p + 256);
    item.MetaDataFilePageNo = KDXGetI32(p + 260);
    item.MostUpdatedFilePageNo = KDXGetI32(p + 264);
    item.LocksFilePageNo = KDXGetI32(p + 268);
    FItems.push_back(std::move(item));
  }
}

void TKDXTableListFile::Save() {
  // The buffer starts zeroed, so unused name bytes and any bytes between fields are written as
  // zeros.
  std::vector<std::uint8_t> raw(FItems.size() * TKDXTableListItem::kSize, 0);
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    std::uint8_t* p = raw.data() + i * TKDXTableListItem::kSize;
    const auto& item = FItems[i];
    // Names longer than 255 bytes are cut to fit both the length byte and the slot before offset
    // 256.
    const std::size_t len = std::min<std::size_t>(item.TableName.size(), 255);
    p[0] = static_cast<std::uint8_t>(len);
    std::memcpy(p + 1, item.TableName.data(), len);
    KDXPutI32(p + 256, item.TableID);
    KDXPutI32(p + 260, item.MetaDataFilePageNo);
    KDXPutI32(p + 264, item.MostUpdatedFilePageNo);
    KDXPutI32(p + 268, item.LocksFilePageNo);
  }
  FFile.WriteFile(kSystemSession, raw.data(), static_cast<std::int32_t>(raw.size()));
}

// Returns the index of the first item whose name matches under KDXUpperName, or -1 if none does.
// The wanted name is cut to 255 bytes first, as stored names are.
std::ptrdiff_t TKDXTableListFile::Find(const std::string& tableName) const {
  const std::string wanted = KDXUpperName(tableName.substr(0, 255));
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (KDXUpperName(FItems[i].TableName) == wanted) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

bool TKDXTableListFile::TableExists(const std::string& tableName) const { return Find(tableName) >= 0; }

void TKDXTableListFile::AddTable(std::int32_t tableID, const std::string& tableName, std::int32_t locksFilePageNo,
                                 std::int32_t mostUpdatedFilePageNo, std::int32_t metaDataFilePageNo) {
  // Duplicates are refused using the same case-insensitive match.
  if (TableExists(tableName)) KDXRaise(kdxErrCannotCreateTable, {tableName});
  FItems.push_back({tableName.substr(0, 255), tableID, metaDataFilePageNo, mostUpdatedFilePageNo, locksFilePageNo});
}

void TKDXTableListFile::OpenTable(const std::string& tableName, std::int32_t& tableID, std::int32_t& locksFilePageNo,
                                  std::int32_t& mostUpdatedFilePageNo, std::int32_t& metaDataFilePageNo) const {
  const auto i = Find(tableName);
  if (i < 0) KDXRaise(kdxErrTableDoesNotExistInOpenTable, {tableName});
  const auto& item = FItems[static_cast<std::size_t>(i)];
  tableID = item.TableID;
  locksFilePageNo = item.LocksFilePageNo;
  mostUpdatedFilePageNo = item.MostUpdatedFilePageNo;
  metaDataFilePageNo = item.MetaDataFilePageNo;
}

void TKDXTableListFile::RemoveTable(const std::string& tableName) {
  const auto i = Find(tableName);
  if (i < 0) KDXRaise(kdxErrTableDoesNotExistInRemoveTable, {tableName});
  FItems.erase(FItems.begin() + i);
}

void TKDXTableListFile::RenameTable(const std::string& tableName, const std::string& newTableName) {
  const auto i = Find(tableName);
  if (i < 0) KDXRaise(kdxErrTableDoesNotExistInRenameTable, {tableName});
  const auto other = Find(newTableName);
  // Renaming to a name that matches only the table itself, such as a change of case, is allowed.
  if (other >= 0 && other != i) KDXRaise(kdxErrCannotCreateTable, {newTableName});
  FItems[static_cast<std::size_t>(i)].TableName = newTableName.substr(0, 255);
}

// Reloads from the file first, so in-memory changes not yet saved are replaced by the stored list.
std::vector<std::string> TKDXTableListFile::GetTablesList() {
  Load();
  std::vector<std::string> names;
  for (const auto& item : FItems) names.push_back(item.TableName);
  return names;
}

// ======================= new database =======================

void KDXCreateDiskDatabase(const std::string& fileName, const TKDXPassword& password, std::uint16_t extentPageCount,
                           std::uint16_t pageSize, std::int32_t maxSessionCount, kavel::os::Env& env) {
  // Creates the database file and its first files in a fixed order under the system session. The
  // directory comes first so it lands on its fixed page. The active sessions file of
  // maxSessionCount bytes and the table list follow, both registered in the directory, which is
  // saved before ApplyChanges.
  TKDXDiskPageManager pm;
  pm.DatabaseFile().SetEnv(env);
  pm.CreateAndOpenDatabase(fileName, password, extentPageCount, pageSize);
  try {
    TKDXSystemDirectory directory(pm);
    directory.CreateDirectory();
    TKDXInternalDBDirectAccessFile sessions(pm, ptActiveSessionList);
    directory.CreateFile(TKDXDBFileType::dbftActiveSessionsList, sessions.CreateFile(maxSessionCount));
    TKDXTableListFile tables(pm);
    directory.CreateFile(TKDXDBFileType::dbftTablesList, tables.CreateFile());
    directory.SaveDirectory();
    pm.ApplyChanges(kSystemSession);
  } catch (...) {
    try {
      pm.CancelChanges(kSystemSession);
    } catch (...) {
    }
    pm.CloseDatabase();
    throw;
  }
  pm.CloseDatabase();
}

}  // namespace kdx
